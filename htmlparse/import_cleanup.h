// Clean-up passes the import runs over a parsed tree, and the clean-up of
// the HTML that Word writes. Each pass takes a sibling chain (usually the
// root) and works in place; every walk keeps its own stack and visits each
// node a bounded number of times.
#pragma once
#include <cstddef>
#include <cstdint>

#include "htmlparse/html_lexer.h"

bool HasSingleChild(const htmlnode_info* node);

void StripNestedBoldItalic(htmlnode_info* chain);
void UnwrapParagraphDivs(htmlnode_info* chain);
void UnwrapRowGroups(htmlnode_info* chain);
void RemoveStrayLineBreaks(htmllexer_info* lexer, htmlnode_info* chain);
void UseLogicalEmphasis(htmlnode_info* chain);
void IndentListsToBlockquotes(htmlnode_info* chain);
void BlockquotesToIndentedDivs(htmlnode_info* chain);
void ClampCellRowspans(htmllexer_info* lexer, htmlnode_info* chain);
// Looks only at the chain's own nodes; the drivers hand it the root, so it
// changes nothing.
void UnwrapFormControls(htmllexer_info* lexer, htmlnode_info* chain);

bool IsWordHtml(const htmlnode_info* root);
void DropConditionalSections(htmllexer_info* lexer, htmlnode_info* chain);
// Removes marker and what follows it up to its matching end marker;
// returns the node after that end, or null at the end of the chain.
htmlnode_info* DropToConditionalEnd(htmllexer_info* lexer, htmlnode_info* marker);
void CleanWordHtml(htmllexer_info* lexer, htmlnode_info* chain);
void StripWordAttributes(htmlnode_info* element);
void NbspToBlanks(htmllexer_info* lexer, htmlnode_info* chain);

// One character of a UTF-8 sequence of at most length bytes: *count gets
// the number of continuation bytes taken. A byte that does not start a
// complete sequence is returned as itself with count 0.
uint32_t DecodeUtf8Sequence(const unsigned char* bytes, size_t length, int* count);
// Writes character (1 to 5 bytes) to buffer, which holds at least 5 bytes;
// returns the position after it.
unsigned char* EncodeUtf8Char(unsigned char* buffer, uint32_t character);
