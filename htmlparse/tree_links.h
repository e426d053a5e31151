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
