// The questions the import's element rules ask of the parsed tree: an
// attribute's value, the nearest ancestor of a kind, the first text below a
// node, an element below a chain, a text node's text in the host set. They
// only read the tree; attribute values come back as parser-heap copies
// (FreeParserBlock), everything else points into the tree. Every walk keeps
// its own stack, so any depth of tree is searched in bounded stack space.
#pragma once
#include <strings.h>

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "htmlparse/html_nodes.h"
#include "htmlparse/parser_setup.h"

struct htmlimport_info;

// Two element or attribute names equal without regard to case: the first
// characters settle most mismatches before the whole names are compared.
inline bool SameNameNoCase(const char* a, const char* b) {
  if ((static_cast<unsigned char>(a[0]) | 0x20) != (static_cast<unsigned char>(b[0]) | 0x20)) return false;
  // Names are short and mostly in one case: compared here (ASCII letters
  // folded, as strcasecmp folds them in the C locale).
  for (;; ++a, ++b) {
    if (*a == *b) {
      if (!*a) return true;
      continue;
    }
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(*a) != lower(*b)) return false;
  }
}

// A parser-heap value (an attribute or style value), freed when it goes out
// of scope.
struct HeapText {
  char* text = nullptr;
  HeapText() = default;
  explicit HeapText(char* t) : text(t) {}
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
  ~HeapText() { reset(nullptr); }
  void reset(char* t) {
    if (text) FreeParserBlock(text);
    text = t;
  }
  explicit operator bool() const { return text != nullptr; }
  bool filled() const { return text && *text; }
};

// The first attribute named name (without regard to case), or null.
htmlattr_info* FindAttribute(const htmlnode_info* node, const char* name);
// A copy of the attribute's value ("" for an attribute without one); null
// when there is no such attribute.
char* GetAttributeValue(const htmlnode_info* node, const char* name);
// The attribute on node; else on its nearest ancestor named first; else on
// that ancestor's nearest ancestor named second; null when none has it.
const htmlattr_info* FindInheritedAttribute(const htmlnode_info* node, const char* name, const char* first,
                                           const char* second);
// A copy of FindInheritedAttribute's value ("" for an attribute without one).
char* GetInheritedAttributeValue(const htmlnode_info* node, const char* name, const char* first,
                                 const char* second);
// Start-tag ancestors named name or second (never node itself).
uint16_t CountAncestors(const htmlnode_info* node, const char* name, const char* second);
htmlnode_info* FindAncestor(const htmlnode_info* node, const char* name, const char* second);
// The first text node with text below node (node itself first) after the
// text node after, and ending beyond minimum (0: any).
htmlnode_info* FindTextNode(htmlnode_info* node, const htmlnode_info* after, uint16_t minimum);
// An element named name or second: the chain from first, then each member's
// subtree in chain order. With after given, candidates up to and including
// after are passed over; *seen is set once after has been passed.
htmlnode_info* FindElement(htmlnode_info* first, const char* name, const char* second, const htmlnode_info* after,
                           int* seen);
// In the same order, the first element named element whose attribute has
// value (both compared without regard to case).
htmlnode_info* FindElementWithAttribute(htmlnode_info* first, const char* element, const char* attribute,
                                        const char* value);
// An attribute's name and the value it is to hold.
struct attrpair_info {
  const char* name;
  const char* value;
};
// What FindElementWithAttribute finds for wanted, else what it finds for
// otherwise: both looked for in one walk.
htmlnode_info* FindElementWithEitherAttribute(htmlnode_info* first, const char* element, const attrpair_info& wanted,
                                              const attrpair_info& otherwise);
// FindElementWithEitherAttribute from the first child of every element of
// a tree, answered for the whole tree in one walk: the look-up asked of each
// block of a deep nesting would otherwise search everything below it. Valid
// while the tree is unchanged.
class elementpairindex_info {
 public:
  // Throws std::bad_alloc when memory runs out.
  elementpairindex_info(htmlnode_info* root, const char* element, const attrpair_info& wanted,
                        const attrpair_info& otherwise);
  const htmlnode_info* Root() const { return root_; }
  // What FindElementWithEitherAttribute(node->FirstChild, ...) finds.
  htmlnode_info* Below(const htmlnode_info* node) const;

 private:
  struct Found {
    htmlnode_info* wanted;
    htmlnode_info* otherwise;
  };
  const htmlnode_info* root_;
  std::unordered_map<const htmlnode_info*, Found> below_;  // only where either is found
};

// The set of the parse's text and attribute values: UTF-8, whatever set the
// page was written in (the parser reads it into UTF-8), or 0 when the parse
// read its input raw and the bytes go as they stand.
uint16_t ParsedTextCharset(const htmlimport_info* import);
// The text of a text node translated from the parse's set into the host set
// (raw bytes when that fails), at most size - 1 bytes and a NUL; the
// fallback ("" when null) for anything else. Returns the bytes written.
uint16_t CopyTextNodeText(const htmlimport_info* import, const htmlnode_info* node, char* buffer, uint16_t size,
                          const char* fallback);
// A text node's text when it goes into the host set as it stands (the
// parse's set is UTF-8 and the text reads the same in both); empty
// otherwise. It points into the parse.
std::string_view HostSameNodeText(const htmlimport_info* import, const htmlnode_info* node);

// A text node of blanks only (line ends among them).
bool IsBlankText(const htmlimport_info* import, const htmlnode_info* node);
// The same of a text in hand: the C locale's white space (what isspace
// answers there), without a library call per character.
inline bool IsBlankString(std::string_view text) {
  for (const char ch : text)
    if (ch != ' ' && (ch < '\t' || ch > '\r')) return false;
  return true;
}
// An a element that shows nothing (no children, or blank text only), or an
// inline element with an id that shows nothing.
bool IsEmptyAnchor(const htmlimport_info* import, const htmlnode_info* node);
// The next sibling a reader sees something of, or null: an empty anchor, a
// comment or blanks between two blocks show nothing.
const htmlnode_info* NextShownSibling(const htmlimport_info* import, const htmlnode_info* node);
// A node whose first shown child is a ul or ol.
bool OpensWithList(const htmlimport_info* import, const htmlnode_info* node);
