// The tokenizer: characters of the lexer's stream in, one node at a time
// out (text, tags, comments, doctype, processing instructions, CDATA,
// marked sections, server sections). All text goes into the lexer's buffer.
#pragma once
#include "htmlparse/attribute_checks.h"
#include "htmlparse/html_lexer.h"

// White-space modes of NextHtmlToken.
constexpr int ModeSkipWhite = 0;  // leading white dropped, then as ModeMixed
constexpr int ModeMixed = 1;      // white collapsed to one blank
constexpr int ModePre = 2;        // white kept
constexpr int ModeNoMarkup = 3;   // white kept, no references, only an end tag is markup

// Tokenizer states (the lexer's State).
constexpr int ScanText = 0;
constexpr int ScanMarkupStart = 1;
constexpr int ScanEndTag = 2;
constexpr int ScanStartTag = 3;
constexpr int ScanComment = 4;
constexpr int ScanDoctype = 5;
constexpr int ScanProcessing = 6;
constexpr int ScanCdata = 8;
constexpr int ScanSection = 9;
constexpr int ScanAsp = 10;
constexpr int ScanJste = 11;
constexpr int ScanPhp = 12;
// A tag's "<" (ScanStartName) or "</" (ScanEndName) was read straight from
// the memory input, not captured; its name's first letter is next.
constexpr int ScanStartName = 13;
constexpr int ScanEndName = 14;

// The next token (also kept in the lexer's Token), or null at the end of
// input. Markup the input ends inside comes back as text.
htmlnode_info* NextHtmlToken(htmllexer_info* lexer, int mode);
// The next NextHtmlToken returns the current token again.
void PushBackToken(htmllexer_info* lexer);
// The raw content of a script-like container up to its own end tag.
htmlnode_info* ReadScriptContent(htmllexer_info* lexer, const htmlnode_info* container);

// Steps of a start tag. The attributes, last first; with order given, a tag
// of many attributes keeps only the latest of a collapsible name's repeats
// and order tells the checks what was written (see attrorder_info).
htmlattr_info* ParseTagAttributes(htmllexer_info* lexer, bool* isEmpty, attrorder_info* order = nullptr);
// Expands the reference whose '&' was just stored.
void ParseEntityReference(htmllexer_info* lexer, int mode);

// An element node of type over the current token span, with its tag.
htmlnode_info* NewTagToken(htmllexer_info* lexer, HtmlNodeType type);
bool ExpectsContent(const htmlnode_info* node);
bool IsWellFormedAttributeName(const char* name);
void ReplaceLastChar(htmllexer_info* lexer, int c);
