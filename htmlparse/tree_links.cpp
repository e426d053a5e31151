// Linking and unlinking nodes of a parse tree.
#include "htmlparse/tree_links.h"

void LinkLastChild(htmlnode_info* parent, htmlnode_info* node) {
  if (parent == nullptr || node == nullptr) return;
  node->Parent = parent;
  node->Previous = parent->LastChild;
  if (parent->LastChild != nullptr) parent->LastChild->Next = node;
  else parent->FirstChild = node;
  parent->LastChild = node;
}

htmlnode_info* LinkFirstChild(htmlnode_info* parent, htmlnode_info* node) {
  if (parent == nullptr || node == nullptr) return parent;
  node->Parent = parent;
  node->Previous = nullptr;
  node->Next = parent->FirstChild;
  if (parent->FirstChild != nullptr) parent->FirstChild->Previous = node;
  else parent->LastChild = node;
  parent->FirstChild = node;
  return parent;
}

htmlnode_info* UnlinkHtmlNode(htmlnode_info* node) {
  if (node == nullptr) return nullptr;
  if (node->Previous != nullptr) node->Previous->Next = node->Next;
  else if (node->Parent != nullptr) node->Parent->FirstChild = node->Next;
  if (node->Next != nullptr) node->Next->Previous = node->Previous;
  else if (node->Parent != nullptr) node->Parent->LastChild = node->Previous;
  node->Parent = nullptr;
  node->Previous = nullptr;
  node->Next = nullptr;
  return node;
}

htmlnode_info* RemoveHtmlElement(htmlnode_info* node) {
  if (node == nullptr) return nullptr;
  htmlnode_info* next = node->Next;
  FreeHtmlNodeChain(UnlinkHtmlNode(node));
  return next;
}
