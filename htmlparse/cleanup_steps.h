// Small steps the clean-up passes share. Used by the clean-up files only.
#pragma once
#include <vector>

#include "htmlparse/html_lexer.h"

namespace cleanup {

inline bool IsTag(const htmlnode_info* node, const char* name) {
  return node != nullptr && node->Tag != nullptr && node->Tag->Name[0] == name[0] && node->Tag->Name == name;
}
inline bool HasModel(const htmlnode_info* node, uint32_t model) {
  return node != nullptr && node->Tag != nullptr && (node->Tag->Model & model) != 0;
}
inline bool IsElement(const htmlnode_info* node) {
  return node != nullptr && (node->Type == NodeStart || node->Type == NodeEmpty);
}
inline htmlnode_info* SingleChild(const htmlnode_info* node) {
  return node->FirstChild != nullptr && node->FirstChild == node->LastChild ? node->FirstChild : nullptr;
}

// The tag row of a name: the parse's view when there is a parse, else the
// shared dictionary.
const tagdef_info* TagNamed(const htmllexer_info* lexer, const char* name);
// Renames an element (name and tag row) without a report; false, with the
// element unchanged, when memory runs out.
bool RenameElement(const htmllexer_info* lexer, htmlnode_info* node, const char* name);

// Every node of the subtree under top (top included), children before
// their parent. visit may change a node's own children, nothing else.
template <typename Visit>
void EachPostOrder(htmlnode_info* top, Visit visit) {
  if (top == nullptr) return;
  htmlnode_info* n = top;
  while (n->FirstChild != nullptr) n = n->FirstChild;
  while (n != nullptr) {
    htmlnode_info* after = nullptr;
    if (n != top) {
      if (n->Next != nullptr) {
        after = n->Next;
        while (after->FirstChild != nullptr) after = after->FirstChild;
      } else {
        after = n->Parent;
      }
    }
    visit(n);
    n = after;
  }
}

// A walk of a sibling chain and, where asked, of children. visit returns
// where the walk goes on at the node's level and sets *children to a chain
// walked first (null for none). The stack holds one entry per level.
template <typename Visit>
void WalkChain(htmlnode_info* chain, Visit visit) {
  std::vector<htmlnode_info*> resume;
  htmlnode_info* n = chain;
  for (;;) {
    if (n == nullptr) {
      if (resume.empty()) return;
      n = resume.back();
      resume.pop_back();
      continue;
    }
    htmlnode_info* children = nullptr;
    htmlnode_info* next = visit(n, &children);
    if (children != nullptr) {
      resume.push_back(next);
      n = children;
    } else {
      n = next;
    }
  }
}

}  // namespace cleanup
