// Nodes and attributes of the parse tree, as the tokenizer makes them, the
// element parsers link them, the clean-up reworks them and the HTML import
// reads them.
//
// Nodes, attributes and their texts come from the parser heap, or, for what
// the tokenizer reads, from the parse's pool (marked in Pooled); whoever
// frees a tree frees it with FreeHtmlNodeChain. An element or attribute
// name is changed with ReplaceNodeElement / ReplaceAttributeName, and an
// attribute value with ReplaceAttributeValue (never freed by hand: it may be
// pooled). A node's own text is a span
// of its lexer's text buffer, held as offsets so that it stays valid while
// the buffer grows.
#pragma once
#include <cstdint>

#include "htmlparse/parser_setup.h"

struct recnode_info;
struct htmlattr_info;
class htmlarena_info;

// Bits of Pooled: the parts of a node or attribute cut from its parse's
// pool (see parse_arena.h), which go with the pool, not one by one.
constexpr uint8_t kPooledNode = 0x1;      // the node itself
constexpr uint8_t kPooledElement = 0x2;   // its Element text, or its Tag's name text (never written through)
// Beside them, no pool bit: the node's HeldStyle is set (see NodeStyle).
constexpr uint8_t kNodeHoldsStyle = 0x4;
constexpr uint8_t kPooledAttribute = 0x1;  // the attribute itself
constexpr uint8_t kPooledName = 0x2;       // its Name text
constexpr uint8_t kPooledValue = 0x4;      // its Value text

enum HtmlNodeType : int {
  NodeRoot = 0,
  NodeDoctype = 1,
  NodeComment = 2,
  NodeProcessing = 3,
  NodeText = 4,
  NodeStart = 5,
  NodeEnd = 6,
  NodeEmpty = 7,  // a start-end tag
  NodeCdata = 8,
  NodeSection = 9,
  NodeAsp = 10,
  NodeJste = 11,
  NodePhp = 12,
};

// One declaration of a parsed style text: name and value are parser-heap
// texts, or parts of the declaration's own block when TextsWithin; a list
// is kept sorted by name and owns its texts.
struct styledecl_info {
  char* Name;
  char* Value;
  styledecl_info* Next;
  bool TextsWithin = false;
};

struct htmlnode_info {
  htmlnode_info* Parent;      // null for the root and for nodes not in a tree
  htmlnode_info* Previous;
  htmlnode_info* Next;
  htmlnode_info* FirstChild;
  htmlnode_info* LastChild;
  htmlattr_info* Attributes;   // a parsed start tag lists them last-first
  char* Element;               // element name; null for text and other non-elements
  uint32_t TextStart;          // span of the node's text in the lexer's buffer
  uint32_t TextEnd;
  HtmlNodeType Type;
  bool Closed;     // closed by its own end tag
  bool Implicit;   // inferred, not written
  bool LineBreak;  // a line break followed it in the source
  uint8_t Pooled;  // kPooledNode, kPooledElement, kNodeHoldsStyle (beside the flags: a node is cut per token, each byte counts)
  const tagdef_info* Tag;      // dictionary entry; null for unknown elements and non-elements
  // One field for three: only an element is retagged, and only while its
  // tree is built; only a parse's root holds the pool; only an element of a
  // built tree holds a parsed style (a node is cut per token: 8 bytes of a
  // million nodes each).
  union {
    const tagdef_info* PreviousTag;  // an element: the tag before it was retagged
    htmlarena_info* Arena;           // a parse's root (NodeRoot): the parse's pool
    styledecl_info* HeldStyle;       // with kNodeHoldsStyle: read through NodeStyle
  };
};
static_assert(sizeof(void*) != 8 || sizeof(htmlnode_info) == 88, "a node stands without padding");

struct htmlattr_info {
  htmlattr_info* Next;
  const attrdef_info* AttrDef;  // null when the name is not in the dictionary
  // A server section written among the attributes (<% %> or <? ?>). Such an
  // attribute has no name and no value. Each attribute owns its node, so a
  // copy of an attribute list copies these nodes as well.
  htmlnode_info* ServerNode;  // its type tells which (NodeAsp or NodePhp)
  char* Name;   // parser-heap text
  char* Value;  // parser-heap or pooled text; null when written without "="
  // Beside each other, so that a tag of a million attributes costs no
  // padding between them.
  uint8_t Quote;   // 34 or 39: the quote the value was written with; 34 when unquoted or absent
  uint8_t Pooled;  // kPooledAttribute, kPooledName, kPooledValue
};
static_assert(sizeof(void*) != 8 || sizeof(htmlattr_info) == 48, "an attribute stands without padding");

// ---------------------------------------------------------------------------
// Nodes.

// A node with every field zero or null but Type, which is NodeText. Null
// when the parser heap refuses it (reported to parser when given).
htmlnode_info* NewHtmlNode(htmlparser_info* parser = nullptr);

// Frees node and every sibling after it, each with its attributes, element
// name, style cache and whole subtree (not RecordAnchor). The walk keeps no
// stack, so any depth is freed in bounded stack space. To free one node of
// a tree, unlink it first.
void FreeHtmlNodeChain(htmlnode_info* node);

// The import's parsed inline style of a node of a built tree, freed with
// the node; null when none is held.
inline styledecl_info* NodeStyle(const htmlnode_info* node) {
  return (node->Pooled & kNodeHoldsStyle) != 0 ? node->HeldStyle : nullptr;
}
// The node takes list as its parsed inline style (any it held goes). False,
// list untouched, for a parse's root, which holds its pool there.
bool HoldNodeStyle(htmlnode_info* node, styledecl_info* list);
// Frees the parsed inline style the node holds, if any.
void DropNodeStyle(htmlnode_info* node);
// Retags an element: its tag goes to PreviousTag (a held style goes first).
void KeepPreviousTag(htmlnode_info* node);

// ---------------------------------------------------------------------------
// Attributes.

htmlattr_info* NewHtmlAttribute(htmlparser_info* parser = nullptr);
// Frees the attribute with its name, value and server-section node.
void FreeHtmlAttribute(htmlattr_info* attr);
// Frees a whole attribute list.
void FreeAttributeList(htmlattr_info* list);
// Appends a new attribute with copies of name and value (value may be
// null), quote 34 and its dictionary entry, at the END of the node's list.
// Null when memory runs out (nothing is added then). Names are looked up in
// the parse's dictionaries, or the shared ones when no parse is given.
htmlattr_info* AddNodeAttribute(htmlnode_info* node, const char* name, const char* value,
                                htmlparser_info* parser = nullptr);
// The first attribute in the node's list whose name equals name exactly.
htmlattr_info* FindNodeAttribute(const htmlnode_info* node, const char* name);
// Unlinks attr from the node's list and frees it.
void RemoveNodeAttribute(htmlnode_info* node, htmlattr_info* attr);
void FreeNodeAttributes(htmlnode_info* node);
// A copy of a list in the same order: own name and value texts, dictionary
// entry looked up again, quote kept, server-section nodes copied. Null for
// an empty list, and on a refused allocation (with parser->OutOfMemory set).
htmlattr_info* DupAttributeList(const htmlattr_info* list, htmlparser_info* parser = nullptr);

// Gives a node a new element name (a parser-heap text, taken over) and
// frees the old one; does nothing when name is null.
void ReplaceNodeElement(htmlnode_info* node, char* name);
// The same for an attribute's name.
void ReplaceAttributeName(htmlattr_info* attr, char* name);
// The same for an attribute's value.
void ReplaceAttributeValue(htmlattr_info* attr, char* value);

// Frees a style declaration list with its texts.
void FreeStyleDeclarations(styledecl_info* list);
