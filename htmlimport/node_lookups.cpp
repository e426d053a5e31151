#include "htmlimport/node_lookups.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/host_charset.h"
#include "htmlimport/host_same_text.h"
#include "htmlimport/import_context.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlparse/html_lexer.h"

namespace {

bool named(const htmlnode_info* node, const char* name) {
  return node->Element && name && SameNameNoCase(node->Element, name);
}
bool namedEither(const htmlnode_info* node, const char* name, const char* second) {
  return named(node, name) || (second && named(node, second));
}
bool hasText(const htmlnode_info* node) { return node->Type == NodeText && node->TextStart < node->TextEnd; }

// The chains a search still has to go through, one entry a level: held
// in place for the depths of ordinary pages, so that most look-ups take no
// heap block; deeper levels go to the heap.
class ChainStack {
 public:
  explicit ChainStack(htmlnode_info* first) { push(first); }
  bool empty() const { return size_ == 0; }
  htmlnode_info*& back() { return size_ <= kHeld ? held_[size_ - 1] : deeper_[size_ - 1 - kHeld]; }
  void pop() {
    if (size_ > kHeld) deeper_.pop_back();
    --size_;
  }
  void push(htmlnode_info* n) {
    if (size_ < kHeld) held_[size_] = n;
    else deeper_.push_back(n);
    ++size_;
  }

 private:
  static constexpr size_t kHeld = 48;
  htmlnode_info* held_[kHeld];
  std::vector<htmlnode_info*> deeper_;
  size_t size_ = 0;
};

// Visits the chain from first, then each member's subtree in chain order,
// each subtree the same way; stops at the first node visit accepts.
template <typename Accept>
htmlnode_info* searchChains(htmlnode_info* first, Accept accept) {
  auto scanChain = [&](htmlnode_info* chain) -> htmlnode_info* {
    for (htmlnode_info* s = chain; s; s = s->Next)
      if (accept(s)) return s;
    return nullptr;
  };
  if (htmlnode_info* r = scanChain(first)) return r;
  // Each entry: the next member of a chain whose subtree is still to be searched.
  ChainStack pending(first);
  while (!pending.empty()) {
    htmlnode_info* m = pending.back();
    while (m && !m->FirstChild) m = m->Next;
    if (!m) {
      pending.pop();
      continue;
    }
    pending.back() = m->Next;
    if (htmlnode_info* r = scanChain(m->FirstChild)) return r;
    pending.push(m->FirstChild);
  }
  return nullptr;
}

}  // namespace

htmlattr_info* FindAttribute(const htmlnode_info* node, const char* name) {
  if (!node || !name) return nullptr;
  for (htmlattr_info* a = node->Attributes; a; a = a->Next)
    if (a->Name && SameNameNoCase(a->Name, name)) return a;
  return nullptr;
}

char* GetAttributeValue(const htmlnode_info* node, const char* name) {
  const htmlattr_info* a = FindAttribute(node, name);
  if (!a) return nullptr;
  return DupParserText(a->Value ? a->Value : "");
}

htmlnode_info* FindAncestor(const htmlnode_info* node, const char* name, const char* second) {
  if (!node || !name || !*name) return nullptr;
  for (htmlnode_info* p = node->Parent; p; p = p->Parent)
    if (p->Type == NodeStart && namedEither(p, name, second)) return p;
  return nullptr;
}

uint16_t CountAncestors(const htmlnode_info* node, const char* name, const char* second) {
  if (!node || !name || !*name) return 0;
  uint16_t count = 0;
  for (const htmlnode_info* p = node->Parent; p; p = p->Parent)
    if (p->Type == NodeStart && namedEither(p, name, second) && count < 0xFFFF) ++count;
  return count;
}

const htmlattr_info* FindInheritedAttribute(const htmlnode_info* node, const char* name, const char* first,
                                           const char* second) {
  const htmlattr_info* found = FindAttribute(node, name);
  if (found || !first) return found;
  const htmlnode_info* outer = FindAncestor(node, first, nullptr);
  if (!outer) return nullptr;
  found = FindAttribute(outer, name);
  if (found || !second) return found;
  const htmlnode_info* outermost = FindAncestor(outer, second, nullptr);
  return outermost ? FindAttribute(outermost, name) : nullptr;
}

char* GetInheritedAttributeValue(const htmlnode_info* node, const char* name, const char* first,
                                 const char* second) {
  const htmlattr_info* found = FindInheritedAttribute(node, name, first, second);
  return found ? DupParserText(found->Value ? found->Value : "") : nullptr;
}

htmlnode_info* FindTextNode(htmlnode_info* node, const htmlnode_info* after, uint16_t minimum) {
  if (!node) return nullptr;
  if (hasText(node)) {
    if (node != after) return node;
    after = nullptr;
  }
  // One frame per level of the search, with the after and minimum that
  // level has narrowed for the children it looks at later.
  struct Frame {
    htmlnode_info* next;  // the child to look at next
    const htmlnode_info* after;
    uint32_t minimum;  // held in 32 bits, so that long documents compare right
  };
  std::vector<Frame> stack{{node->FirstChild, after, minimum}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    htmlnode_info* c = f.next;
    if (!c) {
      stack.pop_back();
      continue;
    }
    f.next = c->Next;
    if (hasText(c) && (f.minimum == 0 || c->TextEnd > f.minimum)) {
      if (c != f.after) {
        // Handed up through every level whose minimum it passes; a level
        // it does not pass goes on with its next child.
        bool accepted = true;
        while (stack.size() > 1) {
          stack.pop_back();
          if (!(c->TextEnd > stack.back().minimum)) {
            accepted = false;
            break;
          }
        }
        if (accepted) return c;
        continue;
      }
      f.minimum = std::max(f.minimum, f.after->TextEnd);
      f.after = nullptr;
    }
    // Text nodes have no children: only elements are searched below.
    if (c->FirstChild) stack.push_back({c->FirstChild, f.after, f.minimum});
  }
  return nullptr;
}

htmlnode_info* FindElement(htmlnode_info* first, const char* name, const char* second, const htmlnode_info* after,
                           int* seen) {
  int localSeen = 0;
  int* flag = seen ? seen : &localSeen;
  return searchChains(first, [&](htmlnode_info* s) {
    if (!namedEither(s, name, second)) return false;
    if (after && !*flag) {
      if (s == after) *flag = 1;
      return false;
    }
    return true;
  });
}

htmlnode_info* FindElementWithAttribute(htmlnode_info* first, const char* element, const char* attribute,
                                        const char* value) {
  if (!element || !attribute || !value) return nullptr;
  return searchChains(first, [&](htmlnode_info* s) {
    if (!named(s, element)) return false;
    const htmlattr_info* a = FindAttribute(s, attribute);
    return a && a->Value && strcasecmp(a->Value, value) == 0;
  });
}

htmlnode_info* FindElementWithEitherAttribute(htmlnode_info* first, const char* element, const attrpair_info& wanted,
                                              const attrpair_info& otherwise) {
  if (!element || !wanted.name || !wanted.value || !otherwise.name || !otherwise.value) return nullptr;
  auto holds = [](const htmlnode_info* s, const attrpair_info& pair) {
    const htmlattr_info* a = FindAttribute(s, pair.name);
    return a && a->Value && strcasecmp(a->Value, pair.value) == 0;
  };
  // One walk in the order of the two searches: the first holding the
  // wanted pair, else the first that held the other.
  htmlnode_info* second = nullptr;
  htmlnode_info* found = searchChains(first, [&](htmlnode_info* s) {
    if (!named(s, element)) return false;
    if (holds(s, wanted)) return true;
    if (!second && holds(s, otherwise)) second = s;
    return false;
  });
  return found ? found : second;
}

elementpairindex_info::elementpairindex_info(htmlnode_info* root, const char* element, const attrpair_info& wanted,
                                             const attrpair_info& otherwise)
    : root_(root) {
  if (!root || !element || !wanted.name || !wanted.value || !otherwise.name || !otherwise.value) return;
  auto holds = [element](const htmlnode_info* s, const attrpair_info& pair) {
    if (!named(s, element)) return false;
    const htmlattr_info* a = FindAttribute(s, pair.name);
    return a && a->Value && strcasecmp(a->Value, pair.value) == 0;
  };
  // The tree in document order, then answered from its end: a node's
  // children are answered before it. The search from a first child looks
  // at the whole chain, then below each member in turn, so the first of
  // each kind is the first child that holds it, else the first found
  // below a child.
  // Most trees hold neither: one plain walk tells, and their index stays
  // empty.
  bool any = false;
  for (htmlnode_info* n = root; n && !any;) {
    any = holds(n, wanted) || holds(n, otherwise);
    if (n->FirstChild) {
      n = n->FirstChild;
      continue;
    }
    while (n != root && !n->Next) n = n->Parent;
    n = n == root ? nullptr : n->Next;
  }
  if (!any) return;
  std::vector<htmlnode_info*> order;
  for (htmlnode_info* n = root; n;) {
    order.push_back(n);
    if (n->FirstChild) {
      n = n->FirstChild;
      continue;
    }
    while (n != root && !n->Next) n = n->Parent;
    n = n == root ? nullptr : n->Next;
  }
  for (auto at = order.rbegin(); at != order.rend(); ++at) {
    Found found{nullptr, nullptr};
    for (htmlnode_info* c = (*at)->FirstChild; c && !found.wanted; c = c->Next) {
      if (holds(c, wanted)) found.wanted = c;
      else if (!found.otherwise && holds(c, otherwise)) found.otherwise = c;
    }
    for (htmlnode_info* c = (*at)->FirstChild; c && !found.wanted; c = c->Next) {
      const auto below = below_.find(c);
      if (below == below_.end()) continue;
      found.wanted = below->second.wanted;
      if (!found.otherwise) found.otherwise = below->second.otherwise;
    }
    if (found.wanted || found.otherwise) below_.emplace(*at, found);
  }
}

htmlnode_info* elementpairindex_info::Below(const htmlnode_info* node) const {
  const auto found = below_.find(node);
  if (found == below_.end()) return nullptr;
  return found->second.wanted ? found->second.wanted : found->second.otherwise;
}

uint16_t ParsedTextCharset(const htmlimport_info* import) {
  const htmllexer_info* lexer = import ? import->ParseLexer : nullptr;
  return lexer && lexer->Input && lexer->Input->Encoding == EncodingRaw ? 0 : CHARSET_UTF8;
}

uint16_t CopyTextNodeText(const htmlimport_info* import, const htmlnode_info* node, char* buffer, uint16_t size,
                          const char* fallback) {
  if (!buffer || size == 0) return 0;
  const uint16_t room = static_cast<uint16_t>(size - 1);
  if (!fallback) fallback = "";
  if (!node || !hasText(node) || !import || !import->ParseLexer) {
    const size_t n = std::min<size_t>(std::strlen(fallback), room);
    std::memcpy(buffer, fallback, n);
    buffer[n] = '\0';
    return static_cast<uint16_t>(n);
  }
  const std::string_view text = LexerNodeText(import->ParseLexer, node);
  // 0xFFFF would mean "up to the NUL" to the translator.
  const uint16_t inLength = static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFE));
  // Read as the text runs read it: translated a second time from the page's
  // own set, a Latin-1 page's link texts came in garbled ("Ãœberblick").
  const uint16_t charset = ParsedTextCharset(import);
  // UTF-8 text that reads the same in the host set is copied as the
  // translator would write it.
  if (charset == CHARSET_UTF8 && HostSameTextPrefix(text.data(), inLength) == inLength) {
    const uint16_t written = std::min(inLength, room);
    std::memcpy(buffer, text.data(), written);
    buffer[written] = '\0';
    return written;
  }
  HostCharset* set = nullptr;
  uint16_t written = 0;
  if (!charset) {
    // Raw bytes stand as they are.
  } else if (const STATUS loaded = HostCharsetLoad(charset, &set)) {
    // Untranslated text is no text to store: the import fails. The import
    // is the session's buffer, never a constant one.
    NoteStatus(const_cast<htmlimport_info*>(import), loaded);
    set = nullptr;
  } else if (inLength) {
    written = HostCharsetTranslate(XLATE_SET_TO_HOST, set, text.data(), inLength, buffer, room);
  }
  if (written == 0) {
    written = static_cast<uint16_t>(std::min<size_t>(text.size(), room));
    std::memcpy(buffer, text.data(), written);
  }
  buffer[written] = '\0';
  if (set) HostCharsetFree(set);
  return written;
}

std::string_view HostSameNodeText(const htmlimport_info* import, const htmlnode_info* node) {
  if (!import || !import->ParseLexer || !node || !hasText(node)) return {};
  if (ParsedTextCharset(import) != CHARSET_UTF8) return {};
  const std::string_view text = LexerNodeText(import->ParseLexer, node);
  return HostSameTextPrefix(text.data(), text.size()) == text.size() ? text : std::string_view();
}

bool IsBlankText(const htmlimport_info* import, const htmlnode_info* node) {
  if (!node || node->Type != NodeText || !import || !import->ParseLexer) return false;
  return IsBlankString(LexerNodeText(import->ParseLexer, node));
}

bool IsEmptyAnchor(const htmlimport_info* import, const htmlnode_info* node) {
  if (!node || node->Type != NodeStart || !node->Element) return false;
  // An empty inline element's id is an anchor as an a element's is.
  const bool idAnchor = node->Tag && (node->Tag->Model & ModelInline) &&
                        !(node->Tag->Model & (ModelEmpty | ModelImage)) && FindAttribute(node, "id");
  if (!idAnchor && !SameNameNoCase(node->Element, "a")) return false;
  for (const htmlnode_info* c = node->FirstChild; c; c = c->Next)
    if (!IsBlankText(import, c)) return false;
  return true;
}

const htmlnode_info* NextShownSibling(const htmlimport_info* import, const htmlnode_info* node) {
  for (const htmlnode_info* s = node ? node->Next : nullptr; s; s = s->Next) {
    if (s->Type == NodeComment || IsBlankText(import, s) || IsEmptyAnchor(import, s)) continue;
    return s;
  }
  return nullptr;
}

bool OpensWithList(const htmlimport_info* import, const htmlnode_info* node) {
  const htmlnode_info* first = node ? node->FirstChild : nullptr;
  if (first && (first->Type == NodeComment || IsBlankText(import, first))) first = NextShownSibling(import, first);
  return first && (named(first, "ul") || named(first, "ol"));
}
