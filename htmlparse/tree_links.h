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
