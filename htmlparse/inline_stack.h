// The inline stack (inline elements still open at a block boundary, started
// again inside the next block) and the steps every element parser takes
// when an element ends.
#pragma once
#include "htmlparse/html_lexer.h"

// Most inline elements the stack carries at once. Deeper ones are counted,
// not carried, so each block start replays a bounded number of elements and
// a document of many unclosed inline elements parses in linear time.
constexpr uint32_t kInlineStackLimit = 64;

void PushInlineElement(htmllexer_info* lexer, const htmlnode_info* node);
void PopInlineElement(htmllexer_info* lexer, const htmlnode_info* node);
// How far up an inline end tag looks for the element it closes, through
// inline elements opened inside it (<b>x<i>y</b>): a bound, so a hostile
// nesting costs a constant per end tag.
constexpr uint32_t kMisnestedReach = 12;
// The entry of an inline element that its own end tag closes, when that end
// tag closed elements inside it early (<b>x<i>y</b>z): their entries, above
// it, stay and are replayed right away, so the text after the end tag keeps
// them and loses the closed one, as a browser shows it.
void PopOwnInlineEntry(htmllexer_info* lexer, const htmlnode_info* node);
bool IsInlinePushed(const htmllexer_info* lexer, const htmlnode_info* node);
// Arms a replay of the entries above the base, node waiting behind them.
// Returns their count (0 or less: nothing armed).
int StartInlineReplay(htmllexer_info* lexer, htmlnode_info* node);
void CancelInlineReplay(htmllexer_info* lexer);
// The next replayed implicit start tag, or the deferred token after them.
htmlnode_info* NextReplayedInline(htmllexer_info* lexer);

// Renames node to tag (reported), keeping attributes and children.
void RetagHtmlNode(htmllexer_info* lexer, htmlnode_info* node, const tagdef_info* tag);
// Comments, processing instructions and sections stay where they occur.
bool InsertMiscNode(htmlnode_info* element, htmlnode_info* node);
bool HasAncestorTag(const htmlnode_info* node, const tagdef_info* tag);
bool CanPruneElement(const htmllexer_info* lexer, const htmlnode_info* element);
// A leading blank of text (element's first child) leaves the text; for an
// inline element it moves in front of the element.
void TrimLeadingSpace(htmllexer_info* lexer, htmlnode_info* element, htmlnode_info* text);
void TrimEmptyElement(htmllexer_info* lexer, htmlnode_info* element);
// Removes the empty div TrimEmptyElement held at the body's end, now that
// content follows it.
void ReleaseHeldEmptyDiv(htmllexer_info* lexer);
void TrimElementSpaces(htmllexer_info* lexer, htmlnode_info* element);
// The same, for an element about to take a br: its last blank ends the
// line, in a cell too, and does not come back at the next line's start.
void TrimSpacesBeforeBreak(htmllexer_info* lexer, htmlnode_info* element);
