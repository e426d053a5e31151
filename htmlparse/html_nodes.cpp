// Nodes and attributes: making, copying and freeing them.
#include "htmlparse/html_nodes.h"

#include <cstring>
#include <new>

#include "htmlparse/parse_arena.h"

namespace {

const attrdef_info* AttributeDefFor(const char* name, htmlparser_info* parser) {
  if (name == nullptr) return nullptr;
  if (parser != nullptr) return LookupAttributeDef(*parser, name);
  auto dict = SharedParserDictionaries();
  return dict ? dict->LookupAttributeDef(name) : nullptr;
}

// Frees one node's own parts and the node; its children and siblings are
// the caller's business.
void FreeNodeAlone(htmlnode_info* node) {
  // Most nodes have neither: no call for them.
  if (node->Attributes != nullptr) FreeAttributeList(node->Attributes);
  if ((node->Pooled & kNodeHoldsStyle) != 0) FreeStyleDeclarations(node->HeldStyle);
  // A text node has no element name: no call for it either.
  if ((node->Pooled & kPooledElement) == 0 && node->Element != nullptr) FreeParserBlock(node->Element);
  if ((node->Pooled & kPooledNode) == 0) FreeParserBlock(node);
}

// A copy of a server-section node: its type and text span, no links.
bool CopyServerNode(const htmlnode_info* from, htmlnode_info** to, htmlparser_info* parser) {
  *to = nullptr;
  if (from == nullptr) return true;
  htmlnode_info* copy = NewHtmlNode(parser);
  if (copy == nullptr) return false;
  copy->Type = from->Type;
  copy->TextStart = from->TextStart;
  copy->TextEnd = from->TextEnd;
  *to = copy;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Nodes.

htmlnode_info* NewHtmlNode(htmlparser_info* parser) {
  void* block = AllocParserBlock(sizeof(htmlnode_info), parser);
  if (block == nullptr) return nullptr;
  htmlnode_info* node = new (block) htmlnode_info{};
  node->Type = NodeText;
  return node;
}

void FreeHtmlNodeChain(htmlnode_info* node) {
  // The tree is read as a binary one (first child on the left, next sibling
  // on the right) and freed by rotations: a node with a child hands its
  // first child the place in front of it, so the walk needs no stack and
  // never runs along a sibling list twice to find its end.
  // A root's pool is let go after the walk, which may still read its nodes.
  htmlarena_info* pool = nullptr;
  while (node != nullptr) {
    htmlnode_info* child = node->FirstChild;
    if (child != nullptr) {
      node->FirstChild = child->Next;
      child->Next = node;
      node = child;
      continue;
    }
    htmlnode_info* next = node->Next;
    if (node->Type == NodeRoot && node->Arena != nullptr) {
      if (pool != nullptr) htmlarena_info::Release(pool);  // a chain of roots: the one before is walked
      pool = node->Arena;
    }
    FreeNodeAlone(node);
    node = next;
  }
  if (pool != nullptr) htmlarena_info::Release(pool);
}

// ---------------------------------------------------------------------------
// Attributes.

htmlattr_info* NewHtmlAttribute(htmlparser_info* parser) {
  void* block = AllocParserBlock(sizeof(htmlattr_info), parser);
  if (block == nullptr) return nullptr;
  return new (block) htmlattr_info{};
}

void FreeHtmlAttribute(htmlattr_info* attr) {
  if (attr == nullptr) return;
  // Server-section nodes are rare: no call for an attribute without them.
  if (attr->ServerNode != nullptr) FreeHtmlNodeChain(attr->ServerNode);
  if ((attr->Pooled & kPooledName) == 0) FreeParserBlock(attr->Name);
  if ((attr->Pooled & kPooledValue) == 0) FreeParserBlock(attr->Value);
  if ((attr->Pooled & kPooledAttribute) == 0) FreeParserBlock(attr);
}

void FreeAttributeList(htmlattr_info* list) {
  while (list != nullptr) {
    htmlattr_info* next = list->Next;
    FreeHtmlAttribute(list);
    list = next;
  }
}

htmlattr_info* AddNodeAttribute(htmlnode_info* node, const char* name, const char* value, htmlparser_info* parser) {
  if (node == nullptr) return nullptr;
  htmlattr_info* attr = NewHtmlAttribute(parser);
  if (attr == nullptr) return nullptr;
  attr->Quote = '"';
  attr->Name = DupParserText(name, parser);
  attr->Value = DupParserText(value, parser);
  if ((name != nullptr && attr->Name == nullptr) || (value != nullptr && attr->Value == nullptr)) {
    FreeHtmlAttribute(attr);
    return nullptr;
  }
  attr->AttrDef = AttributeDefFor(name, parser);
  htmlattr_info** link = &node->Attributes;
  while (*link != nullptr) link = &(*link)->Next;
  *link = attr;
  return attr;
}

htmlattr_info* FindNodeAttribute(const htmlnode_info* node, const char* name) {
  if (node == nullptr || name == nullptr) return nullptr;
  for (htmlattr_info* attr = node->Attributes; attr != nullptr; attr = attr->Next)
    if (attr->Name != nullptr && std::strcmp(attr->Name, name) == 0) return attr;
  return nullptr;
}

void RemoveNodeAttribute(htmlnode_info* node, htmlattr_info* attr) {
  if (node == nullptr || attr == nullptr) return;
  for (htmlattr_info** link = &node->Attributes; *link != nullptr; link = &(*link)->Next) {
    if (*link == attr) {
      *link = attr->Next;
      FreeHtmlAttribute(attr);
      return;
    }
  }
}

void FreeNodeAttributes(htmlnode_info* node) {
  if (node == nullptr) return;
  FreeAttributeList(node->Attributes);
  node->Attributes = nullptr;
}

htmlattr_info* DupAttributeList(const htmlattr_info* list, htmlparser_info* parser) {
  htmlattr_info* head = nullptr;
  htmlattr_info** tail = &head;
  for (const htmlattr_info* from = list; from != nullptr; from = from->Next) {
    htmlattr_info* copy = NewHtmlAttribute(parser);
    if (copy == nullptr) {
      FreeAttributeList(head);  // no half list
      return nullptr;
    }
    *tail = copy;  // linked at once, so a failure below frees it with the rest
    tail = &copy->Next;
    copy->Quote = from->Quote;
    copy->Name = DupParserText(from->Name, parser);
    copy->Value = DupParserText(from->Value, parser);
    copy->AttrDef = AttributeDefFor(from->Name, parser);
    bool ok = (from->Name == nullptr || copy->Name != nullptr) && (from->Value == nullptr || copy->Value != nullptr) &&
              CopyServerNode(from->ServerNode, &copy->ServerNode, parser);
    if (!ok) {
      FreeAttributeList(head);
      return nullptr;
    }
  }
  return head;
}

void ReplaceNodeElement(htmlnode_info* node, char* name) {
  if (node == nullptr || name == nullptr) return;
  if ((node->Pooled & kPooledElement) == 0) FreeParserBlock(node->Element);
  node->Element = name;
  node->Pooled &= static_cast<uint8_t>(~kPooledElement);
}

void ReplaceAttributeName(htmlattr_info* attr, char* name) {
  if (attr == nullptr || name == nullptr) return;
  if ((attr->Pooled & kPooledName) == 0) FreeParserBlock(attr->Name);
  attr->Name = name;
  attr->Pooled &= static_cast<uint8_t>(~kPooledName);
}

void ReplaceAttributeValue(htmlattr_info* attr, char* value) {
  if (attr == nullptr || value == nullptr) return;
  if ((attr->Pooled & kPooledValue) == 0) FreeParserBlock(attr->Value);
  attr->Value = value;
  attr->Pooled &= static_cast<uint8_t>(~kPooledValue);
}

void FreeStyleDeclarations(styledecl_info* list) {
  while (list != nullptr) {
    styledecl_info* next = list->Next;
    if (!list->TextsWithin) {
      FreeParserBlock(list->Name);
      FreeParserBlock(list->Value);
    }
    FreeParserBlock(list);
    list = next;
  }
}

bool HoldNodeStyle(htmlnode_info* node, styledecl_info* list) {
  if (node->Type == NodeRoot) return false;
  DropNodeStyle(node);
  node->HeldStyle = list;
  node->Pooled |= kNodeHoldsStyle;
  return true;
}

void DropNodeStyle(htmlnode_info* node) {
  if ((node->Pooled & kNodeHoldsStyle) == 0) return;
  FreeStyleDeclarations(node->HeldStyle);
  node->HeldStyle = nullptr;
  node->Pooled &= static_cast<uint8_t>(~kNodeHoldsStyle);
}

void KeepPreviousTag(htmlnode_info* node) {
  DropNodeStyle(node);
  node->PreviousTag = node->Tag;
}
