// Checks of a start tag's attributes: repeats, versions, unknown names, bad
// values, and the attributes a few elements must carry.
#pragma once
#include "htmlparse/html_lexer.h"

// What the tokenizer runs on a known start tag (unless the input is XML):
// the tag's checker after a repeat pass, else every attribute one by one.
void CheckTagAttributes(htmllexer_info* lexer, htmlnode_info* node);

void CheckRepeatedAttribute(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr);
void CheckRepeatedAttributes(htmllexer_info* lexer, htmlnode_info* node);
const attrdef_info* CheckAttribute(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr);
void CheckAllAttributes(htmllexer_info* lexer, htmlnode_info* node);
