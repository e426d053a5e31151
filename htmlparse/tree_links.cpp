// Linking and unlinking nodes of a parse tree.
#include "htmlparse/tree_links.h"

// The steps below write the neighbour's pointer and the parent's end pointer by hand. node->Next
// is not written here, so node must arrive with a null Next, as UnlinkHtmlNode leaves it;
// otherwise the sibling chain would run on past LastChild. A null argument leaves everything
// unchanged.
void LinkLastChild(htmlnode_info* parent, htmlnode_info* node) {
  if (parent == nullptr || node == nullptr) return;
  node->Parent = parent;
  node->Previous = parent->LastChild;
  if (parent->LastChild != nullptr) parent->LastChild->Next = node;
  else parent->FirstChild = node;
  parent->LastChild = node;
}

// Unlike LinkLastChild this writes all three links of node, so stale sibling pointers in it do no
// harm. In an empty parent node becomes the last child as well.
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
  // Each side is closed through the neighbour or, at an end of the chain, through the parent's end
  // pointer. This reads node's own links, so they are cleared only afterwards. A root without
  // siblings passes through unchanged.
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
  // Read before unlinking, which clears Next, and before the node's memory is gone. The cleared
  // Next also keeps the following siblings out of the chain that is freed.
  htmlnode_info* next = node->Next;
  FreeHtmlNodeChain(UnlinkHtmlNode(node));
  return next;
}

// A sibling without a parent is refused and node stays unlinked, still owned by the caller. The
// parent's LastChild never changes here, because sibling remains behind node.
void LinkBeforeNode(htmlnode_info* sibling, htmlnode_info* node) {
  if (sibling == nullptr || node == nullptr || sibling->Parent == nullptr) return;
  htmlnode_info* parent = sibling->Parent;
  node->Parent = parent;
  node->Previous = sibling->Previous;
  node->Next = sibling;
  if (sibling->Previous != nullptr) sibling->Previous->Next = node;
  else parent->FirstChild = node;
  sibling->Previous = node;
}

// The return value is node even when nothing was linked, so it does not tell whether the insertion
// happened.
htmlnode_info* LinkAfterNode(htmlnode_info* sibling, htmlnode_info* node) {
  if (sibling == nullptr || node == nullptr || sibling->Parent == nullptr) return node;
  htmlnode_info* parent = sibling->Parent;
  node->Parent = parent;
  node->Previous = sibling;
  node->Next = sibling->Next;
  if (sibling->Next != nullptr) sibling->Next->Previous = node;
  else parent->LastChild = node;
  sibling->Next = node;
  return node;
}

// Wrapping B of A, B, C in P gives A, P, C with B inside P. node may be a root, in which case
// newParent becomes the root. Any children newParent had are overwritten, not kept, so it should
// come in childless.
void InsertParentNode(htmlnode_info* node, htmlnode_info* newParent) {
  if (node == nullptr || newParent == nullptr) return;
  htmlnode_info* parent = node->Parent;
  newParent->Parent = parent;
  newParent->Previous = node->Previous;
  newParent->Next = node->Next;
  // The neighbours are redirected while node still holds its old links; node's sibling pointers
  // are cleared only after that.
  if (node->Previous != nullptr) node->Previous->Next = newParent;
  else if (parent != nullptr) parent->FirstChild = newParent;
  if (node->Next != nullptr) node->Next->Previous = newParent;
  else if (parent != nullptr) parent->LastChild = newParent;
  node->Parent = newParent;
  node->Previous = nullptr;
  node->Next = nullptr;
  newParent->FirstChild = node;
  newParent->LastChild = node;
}

// With siblings A, N, B and N holding x and y, the result is A, x, y, B and *next is x. With N
// childless it is A, B and *next is B.
void UnwrapHtmlNode(htmlnode_info* node, htmlnode_info** next) {
  if (node == nullptr) {
    if (next != nullptr) *next = nullptr;
    return;
  }
  htmlnode_info* first = node->FirstChild;
  htmlnode_info* last = node->LastChild;
  htmlnode_info* parent = node->Parent;
  htmlnode_info* after = node->Next;
  if (first != nullptr) {
    // Every moved child needs the new parent, but among the sibling links only the outer two
    // change: the first child's Previous and the last child's Next.
    for (htmlnode_info* c = first; c != nullptr; c = c->Next) c->Parent = parent;
    first->Previous = node->Previous;
    last->Next = node->Next;
    if (node->Previous != nullptr) node->Previous->Next = first;
    else if (parent != nullptr) parent->FirstChild = first;
    if (node->Next != nullptr) node->Next->Previous = last;
    else if (parent != nullptr) parent->LastChild = last;
    // The node must let go of its siblings and children before it is freed, or the free would take
    // the nodes just moved with it.
    node->Parent = node->Previous = node->Next = nullptr;
    node->FirstChild = node->LastChild = nullptr;
  } else {
    UnlinkHtmlNode(node);
  }
  FreeHtmlNodeChain(node);
  if (next != nullptr) *next = first != nullptr ? first : after;
}

// With node holding A and B, and A holding x and y, node ends up with x and y while A and B are
// freed. If A is childless, node ends up empty.
void AdoptGrandchildren(htmlnode_info* node) {
  if (node == nullptr || node->FirstChild == nullptr) return;
  htmlnode_info* child = node->FirstChild;
  node->FirstChild = child->FirstChild;
  node->LastChild = child->LastChild;
  for (htmlnode_info* c = node->FirstChild; c != nullptr; c = c->Next) c->Parent = node;
  // The adopted nodes are cut off from child so that freeing it spares them. Its Next is kept on
  // purpose: the siblings after it go in the same free.
  child->FirstChild = child->LastChild = nullptr;
  child->Parent = nullptr;
  child->Previous = nullptr;
  FreeHtmlNodeChain(child);
}

htmlnode_info* RemoveAllChildren(htmlnode_info* node) {
  if (node == nullptr) return nullptr;
  htmlnode_info* first = node->FirstChild;
  // node forgets its children before they are freed, so it never points at released memory.
  node->FirstChild = node->LastChild = nullptr;
  if (first != nullptr) {
    for (htmlnode_info* c = first; c != nullptr; c = c->Next) c->Parent = nullptr;
    FreeHtmlNodeChain(first);
  }
  return node;
}

// One node's own links: siblings point back, and the ends of a sibling
// chain are the parent's first and last child.
bool treelinks::RootLinksAgree(const htmlnode_info* n) {
  if (n->Previous != nullptr && n->Previous->Next != n) return false;
  if (n->Next != nullptr && n->Next->Previous != n) return false;
  // A node without a parent is held only to the back pointers of its siblings; the end-of-chain
  // checks need a parent to compare with.
  if (n->Parent != nullptr) {
    if (n->Previous == nullptr && n->Parent->FirstChild != n) return false;
    if (n->Next == nullptr && n->Parent->LastChild != n) return false;
    if (n->Previous != nullptr && n->Previous->Parent != n->Parent) return false;
  }
  if ((n->FirstChild == nullptr) != (n->LastChild == nullptr)) return false;
  if (n->FirstChild != nullptr && (n->FirstChild->Parent != n || n->FirstChild->Previous != nullptr)) return false;
  if (n->LastChild != nullptr && (n->LastChild->Parent != n || n->LastChild->Next != nullptr)) return false;
  return true;
}

// Passes a visitor that does nothing, so only the link checks remain. A null root counts as a
// consistent tree.
bool VerifyHtmlTreeLinks(const htmlnode_info* root) {
  return VerifyHtmlTreeLinksVisiting(root, [](const htmlnode_info*) {});
}
