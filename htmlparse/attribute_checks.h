// Checks of a start tag's attributes: repeats, versions, unknown names, bad
// values, and the attributes a few elements must carry.
#pragma once
#include <cstdint>
#include <vector>

#include "htmlparse/html_lexer.h"

// A start tag of many attributes keeps one attribute per name for the names
// nothing reads past their latest occurrence (see IsCollapsibleRepeat); the
// checks still see every attribute written through this.
struct attrorder_info {
  // An attribute of a name that is never folded: the next such one of the
  // node's list.
  static constexpr uint32_t kListed = UINT32_MAX;
  // The tag had attributes enough to fold: each collapsible name is in the
  // node's list once.
  bool Folding = false;
  std::vector<htmlattr_info*> Slots;  // the kept attribute of each collapsible name
  // Of each attribute written, in source order: its slot, or kListed. Empty
  // when nothing was folded (the list is the tag as written).
  std::vector<uint32_t> Order;
};

// Whether only the latest of an attribute's repeats on one tag matters: the
// clean-up and the import look such a name up (the first in the list, which
// is the latest written) and never read on to the earlier ones, and its
// checks do not read its value. Server sections and nameless attributes
// never are.
bool IsCollapsibleRepeat(const htmlattr_info* attr);

// What the tokenizer runs on a known start tag (unless the input is XML):
// the tag's checker after a repeat pass, else every attribute one by one.
void CheckTagAttributes(htmllexer_info* lexer, htmlnode_info* node);
// The same for a tag read with order (the attributes as written).
void CheckTagAttributes(htmllexer_info* lexer, htmlnode_info* node, const attrorder_info& order);

void CheckRepeatedAttribute(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr);
void CheckRepeatedAttributes(htmllexer_info* lexer, htmlnode_info* node);
const attrdef_info* CheckAttribute(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr);
void CheckAllAttributes(htmllexer_info* lexer, htmlnode_info* node);
