// The tree builder: tokens in, a tolerant document tree out. Each tag has
// an element parser (named in the tag dictionary) that reads the tokens of
// its content; what is missing is inferred, what is misplaced is moved or
// dropped, and every such decision is reported.
//
// Element parsers call one another once per nesting level. The nesting is
// capped: below kMaxElementNesting running parsers an element's content is
// read flat (its start tags become childless elements), so any input parses
// in bounded stack space.
#pragma once
#include <cstdint>

#include "htmlparse/html_lexer.h"

constexpr uint32_t kMaxElementNesting = 256;

// Parses the lexer's document: XML when the option input-xml is set, else
// HTML. The tree's texts live in the lexer's buffer, so the lexer outlives
// the tree's readers. Null only when the root cannot be allocated.
htmlnode_info* ParseHTML(htmllexer_info* lexer);

// Document parsers.
htmlnode_info* ParseHtmlTree(htmllexer_info* lexer);
htmlnode_info* ParseXmlTree(htmllexer_info* lexer);
void ParseXmlNode(htmllexer_info* lexer, htmlnode_info* element, int mode);
void ParseHtmlRoot(htmllexer_info* lexer, htmlnode_info* html, int mode);
void ParseHeadContent(htmllexer_info* lexer, htmlnode_info* head, int mode);
void ParseTitleText(htmllexer_info* lexer, htmlnode_info* title, int mode);
void ParseScriptText(htmllexer_info* lexer, htmlnode_info* element, int mode);
void ParseBodyContent(htmllexer_info* lexer, htmlnode_info* body, int mode);
void ParseNoFramesContent(htmllexer_info* lexer, htmlnode_info* noframes, int mode);
void ParseFramesetContent(htmllexer_info* lexer, htmlnode_info* frameset, int mode);
void MoveDoctypeBeforeHtml(htmllexer_info* lexer, htmlnode_info* element, htmlnode_info* doctype);
bool IsJavaScriptNode(const htmlnode_info* element);
bool PreservesXmlSpace(const htmllexer_info* lexer, const htmlnode_info* element);

// Flow parsers.
void ParseBlockContent(htmllexer_info* lexer, htmlnode_info* block, int mode);
void ParseInlineContent(htmllexer_info* lexer, htmlnode_info* element, int mode);
void ParseListItems(htmllexer_info* lexer, htmlnode_info* list, int mode);
void ParseDefinitionList(htmllexer_info* lexer, htmlnode_info* dl, int mode);
void ParsePreformatted(htmllexer_info* lexer, htmlnode_info* pre, int mode);

// Table and form-control parsers.
void ParseTableContent(htmllexer_info* lexer, htmlnode_info* table, int mode);
void ParseTableSection(htmllexer_info* lexer, htmlnode_info* section, int mode);
void ParseTableRow(htmllexer_info* lexer, htmlnode_info* row, int mode);
void ParseColumnGroup(htmllexer_info* lexer, htmlnode_info* colgroup, int mode);
void ParseSelectContent(htmllexer_info* lexer, htmlnode_info* select, int mode);
void ParseOptionGroup(htmllexer_info* lexer, htmlnode_info* optgroup, int mode);
void ParseFieldText(htmllexer_info* lexer, htmlnode_info* field, int mode);
// Links node just before the nearest table above element; node is freed
// when there is none.
void MoveBeforeTable(htmlnode_info* element, htmlnode_info* node);
void EnsureRowHasCell(htmllexer_info* lexer, htmlnode_info* row);

// Shared steps.
// Parses element's content with its tag's parser (nothing for an empty
// element, a start-end tag or a tag without parser).
void ParseElementContent(htmllexer_info* lexer, htmlnode_info* element, int mode);
// A head-only element met elsewhere goes to the end of the head and is
// parsed there; any other token of it is dropped.
void MoveToHead(htmllexer_info* lexer, htmlnode_info* element, htmlnode_info* node);
