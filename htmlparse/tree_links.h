// Linking and unlinking nodes of a parse tree. None of these allocates; only
// RemoveHtmlElement frees.
#pragma once
#include "htmlparse/html_nodes.h"

// node (not in a tree) becomes the last child of parent.
void LinkLastChild(htmlnode_info* parent, htmlnode_info* node);
// node (not in a tree) becomes the first child of parent; returns parent.
htmlnode_info* LinkFirstChild(htmlnode_info* parent, htmlnode_info* node);
// node leaves its parent and siblings and keeps its children; returns node.
htmlnode_info* UnlinkHtmlNode(htmlnode_info* node);
// Unlinks node, frees it with its subtree and returns its former next
// sibling, so that a sibling walk can go on. Null gives null.
htmlnode_info* RemoveHtmlElement(htmlnode_info* node);
// node is inserted just before sibling (which has a parent).
void LinkBeforeNode(htmlnode_info* sibling, htmlnode_info* node);
// node is inserted just after sibling (which has a parent); returns node.
htmlnode_info* LinkAfterNode(htmlnode_info* sibling, htmlnode_info* node);
// newParent takes node's place and node becomes its only child.
void InsertParentNode(htmlnode_info* node, htmlnode_info* newParent);
// node's children take its place; node is freed alone. *next is where a
// walk goes on: the first moved child, or node's former next sibling.
void UnwrapHtmlNode(htmlnode_info* node, htmlnode_info** next);
// node's children are replaced by its first child's children; that child
// (and any sibling after it) is freed.
void AdoptGrandchildren(htmlnode_info* node);
// Frees every child of node; returns node.
htmlnode_info* RemoveAllChildren(htmlnode_info* node);
// Every link of the tree under node agrees with its counterpart. The walk
// keeps no stack of its own, so any depth is checked in bounded space.
bool VerifyHtmlTreeLinks(const htmlnode_info* node);
// The same check, handing each node to visit as the walk reaches it (the
// root first, then down the first children and along the siblings), so
// that a look over the whole tree costs no walk of its own. A node is
// handed over only once the links that led to it were found to agree.
template <typename Visit>
bool VerifyHtmlTreeLinksVisiting(const htmlnode_info* root, Visit visit);

namespace treelinks {
bool RootLinksAgree(const htmlnode_info* n);
}

// One walk down the first children and along the siblings, each step
// checking the links that step relies on: a child found from its parent
// points back to it and has no previous sibling; a sibling found from a
// node points back to it and shares its parent; the walk leaves a chain
// only at the parent's last child, and a childless node has no last child.
// Together with the root's own links that is every link of every node
// agreeing with its counterpart, at a few compares a node.
template <typename Visit>
bool VerifyHtmlTreeLinksVisiting(const htmlnode_info* root, Visit visit) {
  if (root == nullptr) return true;
  if (!treelinks::RootLinksAgree(root)) return false;
  const htmlnode_info* n = root;
  visit(n);
  for (;;) {
    if (const htmlnode_info* child = n->FirstChild) {
      if (child->Parent != n || child->Previous != nullptr) return false;
      n = child;
      visit(n);
      continue;
    }
    if (n->LastChild != nullptr) return false;
    while (n != root && n->Next == nullptr) {
      const htmlnode_info* parent = n->Parent;
      if (parent->LastChild != n) return false;  // parent is n's walk parent, never null
      n = parent;
    }
    if (n == root) return true;
    const htmlnode_info* next = n->Next;
    if (next->Previous != n || next->Parent != n->Parent) return false;
    n = next;
    visit(n);
  }
}
