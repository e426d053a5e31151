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

#include "htmlparse/html_lexer.h"

// Adds the declarations of text ("name: value; ...") to list (may be null)
// and returns the list's new head. A name keeps its first value.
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
