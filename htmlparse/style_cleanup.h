// Style declarations and the presentation-to-CSS clean-up: the small CSS
// declaration toolkit the import reads style attributes with, and the pass
// that turns presentational markup (center, font, align, indenting lists,
// lone b or i children) into style properties and, with the option clean,
// style attributes into generated classes.
//
// Every walk keeps its own stack and visits each node a bounded number of
// times. Values taken from attributes lose the characters that would end a
// declaration or a rule (quotes, ";", "{", "}", "<") before they reach CSS.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "htmlparse/html_lexer.h"

// CSS text as its readers take it: a comment is white space, and nothing
// inside quotes ends a declaration, a block or a rule.
//
// The text with each comment outside quotes as one blank, into out; false
// (out untouched) when there is no comment.
bool CssWithoutComments(const char* text, size_t length, std::string* out);
// True when the character at is a quote that opens a string: one that
// follows a word character (as in "it's") is part of the word.
bool OpensCssString(const char* text, size_t at);
// Where the quoted text that opens at from ends: after its closing quote,
// at the end of its line when it is not closed there, else length. A
// backslash takes the character after it along.
size_t SkipCssQuoted(const char* text, size_t from, size_t length);
// The first c at or after from that lies outside quotes; length when none.
size_t FindCssOutsideQuotes(const char* text, size_t from, size_t length, char c);

// Adds the declarations of text ("name: value; ...") to list (may be null)
// and returns the list's new head. A name keeps its first value. Comments
// count as blanks; a ';' inside quotes belongs to the value.
styledecl_info* ParseStyleDeclarations(styledecl_info* list, const char* text);
// Inserts copies at the sorted place unless the name is there already.
styledecl_info* InsertStyleDeclaration(styledecl_info* list, const char* name, const char* value);
// "name: value; name: value" as a new parser-heap text (null on no memory).
char* FormatStyleDeclarations(const styledecl_info* list);
// The union of both texts, sorted by name; old's value wins.
char* MergeStyleText(const char* old, const char* added);

void AddStyleProperty(htmlnode_info* node, const char* text);
void MergeChildStyle(htmlnode_info* parent, const htmlnode_info* child);
void AppendClassName(htmlnode_info* node, const char* name);

// A font size attribute as a CSS value ("120%", "smaller", ...) written to
// out; false when the size maps to none (3, or an empty text).
bool MapFontSize(const char* text, char* out, size_t outSize);
void FontAttributesToCss(htmllexer_info* lexer, htmlnode_info* node, const htmlattr_info* attributes);
void AlignToTextAlign(htmlnode_info* node);

// One rule set on one element (and on a list that takes its place);
// returns the node standing where node stood, or null when it went.
htmlnode_info* ApplyPresentationRules(htmllexer_info* lexer, htmlnode_info* node);
// The rules over the whole subtree, children before their parent.
htmlnode_info* CleanPresentationTree(htmllexer_info* lexer, htmlnode_info* node);
void StyleAttributesToClasses(htmllexer_info* lexer, htmlnode_info* root);
void AddClassStyleSheet(htmllexer_info* lexer, htmlnode_info* root);
void ConvertPresentationToCss(htmllexer_info* lexer, htmlnode_info* root);

htmlnode_info* FindHeadOfRoot(htmlnode_info* root);
htmlnode_info* FindBodyOfRoot(htmlnode_info* root);

// The parse's next generated class number (the next class is "c<n>").
uint32_t NextClassNumber(const htmllexer_info* lexer);
