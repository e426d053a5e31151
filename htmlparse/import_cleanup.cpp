// Clean-up passes of the import and the Word HTML clean-up.
#include "htmlparse/import_cleanup.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "htmlparse/cleanup_steps.h"
#include "htmlparse/inline_stack.h"
#include "htmlparse/tree_links.h"

using namespace cleanup;

namespace {

// The span test puts TextStart just below BufferLength before the byte is read, so the buffer is
// not read out of range. A no-break space takes two bytes in UTF-8 and does not match.
bool IsSingleBlankText(const htmllexer_info* lexer, const htmlnode_info* node) {
  return node != nullptr && node->Type == NodeText && node->TextEnd == node->TextStart + 1 &&
         node->TextEnd <= lexer->BufferLength && lexer->Buffer[node->TextStart] == ' ';
}

// A prefix test, so "if" also matches a section that reads "if !vml"; callers that tell the two
// apart must test the longer prefix first. Text shorter than the prefix compares unequal.
bool SectionBegins(const htmllexer_info* lexer, const htmlnode_info* node, std::string_view prefix) {
  return LexerNodeText(lexer, node).substr(0, prefix.size()) == prefix;
}

// False when the attribute is absent and also when it was written without a value; the comparison
// is exact, case included.
bool AttributeIs(const htmlnode_info* node, const char* name, const char* value) {
  const htmlattr_info* attr = FindNodeAttribute(node, name);
  return attr != nullptr && attr->Value != nullptr && std::strcmp(attr->Value, value) == 0;
}

// Leading white space, an optional sign and digits; no digits give 0.
long ReadRowspan(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long value = 0;
  // Digits past the cap are read but no longer added, so value stays below 1000000000 and cannot
  // overflow a 32-bit long: "12345678901" gives 123456789.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value < 100000000) value = value * 10 + (*p - '0');
  return negative ? -value : value;
}

bool IsRow(const htmlnode_info* node) { return IsTag(node, "tr") || IsTag(node, "th"); }

// A node between rows that no reader sees as content of the table (a
// comment, white space, a processing instruction): it does not end a run
// of rows.
bool BetweenRows(const htmlnode_info* node) {
  // False for null as well, which ends the sibling loop in ClampCellRowspans after the last node.
  return node != nullptr && node->Type != NodeStart && node->Type != NodeEmpty && node->Type != NodeEnd;
}

}  // namespace

bool HasSingleChild(const htmlnode_info* node) { return node != nullptr && SingleChild(node) != nullptr; }

// Only the direct parent counts: in b > b the inner one is unwrapped, while in b > i > b both b
// elements stay. The parent's Tag is tested because a root or an unknown element has none.
void StripNestedBoldItalic(htmlnode_info* chain) {
  WalkChain(chain, [](htmlnode_info* n, htmlnode_info** children) {
    if ((IsTag(n, "b") || IsTag(n, "i")) && n->Parent != nullptr && n->Parent->Tag != nullptr &&
        n->Parent->Tag->Name == n->Tag->Name) {
      htmlnode_info* next = nullptr;
      UnwrapHtmlNode(n, &next);
      return next;  // the former children are examined at this level
    }
    *children = n->FirstChild;
    return n->Next;
  });
}

// The first child alone decides: when it is a p, whatever follows it in the div moves up too. A
// div with any attribute stays, since unwrapping would lose the attribute.
void UnwrapParagraphDivs(htmlnode_info* chain) {
  WalkChain(chain, [](htmlnode_info* n, htmlnode_info** children) {
    if (IsTag(n, "div") && n->Attributes == nullptr && IsTag(n->FirstChild, "p")) {
      htmlnode_info* next = nullptr;
      UnwrapHtmlNode(n, &next);
      return next;
    }
    *children = n->FirstChild;
    return n->Next;
  });
}

// Unwrapping makes the rows of neighbouring groups siblings in one chain, and it is along such a
// chain that ClampCellRowspans counts rows.
void UnwrapRowGroups(htmlnode_info* chain) {
  WalkChain(chain, [](htmlnode_info* n, htmlnode_info** children) {
    if (IsElement(n) && HasModel(n, ModelRowGroup)) {
      htmlnode_info* next = nullptr;
      UnwrapHtmlNode(n, &next);
      return next;
    }
    *children = n->FirstChild;
    return n->Next;
  });
}

void RemoveStrayLineBreaks(htmllexer_info* lexer, htmlnode_info* chain) {
  if (lexer == nullptr) return;
  WalkChain(chain, [lexer](htmlnode_info* n, htmlnode_info** children) {
    // Taken before anything is removed, since the blank after a br may go; it is then moved on to
    // the node after that blank.
    htmlnode_info* next = n->Next;
    if (!HasModel(n, ModelRowCell)) {
      // All three must stand in a row: the br, a text of exactly one blank, and a node that breaks
      // the paragraph. Only the blank is removed here, not the br.
      if (IsTag(n, "br") && IsSingleBlankText(lexer, next) && HasModel(next->Next, BreaksParagraph)) {
        next = RemoveHtmlElement(next);
      }
      if (IsTag(n, "li")) {
        // An item's last break shows no line, also at the end of the runs
        // (spans, fonts) that close the item: else it comes back only
        // where it stood directly in the item.
        htmlnode_info* last = n->LastChild;
        // Goes down the last children, so in li > span > (text, br) it reaches the br. The br test
        // comes first, so the walk stops on the br itself; an empty run ends it with null.
        while (last != nullptr && !IsTag(last, "br") && IsElement(last) && HasModel(last, ModelInline))
          last = last->LastChild;
        if (IsTag(last, "br")) RemoveHtmlElement(last);
      }
    } else if ((IsTag(n, "td") || IsTag(n, "th")) && n->LastChild != nullptr) {
      htmlnode_info* last = n->LastChild;
      // At most one break is removed per cell, so a cell that ends in two keeps the first. The
      // children are handed to the walk only afterwards, so it never meets a removed node.
      if (IsTag(last, "br")) RemoveHtmlElement(last);
      // A cell's last break shows no line: alone in a font run or in a
      // span (the export's form of a run) it goes with its run.
      else if ((IsTag(last, "font") || IsTag(last, "span")) && IsTag(SingleChild(last), "br"))
        RemoveHtmlElement(last);
    }
    *children = n->FirstChild;
    return next;
  });
}

void UseLogicalEmphasis(htmlnode_info* chain) {
  WalkChain(chain, [](htmlnode_info* n, htmlnode_info** children) {
    if (IsTag(n, "i")) RenameElement(nullptr, n, "em");
    else if (IsTag(n, "b")) RenameElement(nullptr, n, "strong");
    *children = n->FirstChild;
    return n->Next;
  });
}

// Works from the inside out, so nested lists are already blockquotes when the outer list is looked
// at. A list qualifies only when its single child is an inferred item, one that was not written in
// the source.
void IndentListsToBlockquotes(htmlnode_info* chain) {
  for (htmlnode_info* top = chain; top != nullptr; top = top->Next) {
    EachPostOrder(top, [](htmlnode_info* n) {
      if (n->Tag == nullptr || n->Tag->Parser != ElementParserId::ParseListItems) return;
      htmlnode_info* only = SingleChild(n);
      if (only == nullptr || !only->Implicit) return;
      if (!RenameElement(nullptr, n, "blockquote")) return;
      // This mark is what BlockquotesToIndentedDivs looks for; a blockquote written in the source
      // lacks it and is not turned into a div.
      n->Implicit = true;
      AdoptGrandchildren(n);
    });
  }
}

// Folds a run of blockquotes, each the single child of the one before, into one div whose margin
// is 2em per level: three levels give "margin-left: 6em". Only the outermost needs the Implicit
// mark; the ones folded into it are not tested for it.
void BlockquotesToIndentedDivs(htmlnode_info* chain) {
  WalkChain(chain, [](htmlnode_info* n, htmlnode_info** children) {
    if (IsTag(n, "blockquote") && n->Implicit) {
      int depth = 1;
      while (IsTag(SingleChild(n), "blockquote")) {
        AdoptGrandchildren(n);
        ++depth;
      }
      if (RenameElement(nullptr, n, "div")) {
        char margin[32];
        std::snprintf(margin, sizeof margin, "margin-left: %dem", 2 * depth);
        AddNodeAttribute(n, "style", margin);
      }
    }
    *children = n->FirstChild;
    return n->Next;
  });
}

void ClampCellRowspans(htmllexer_info* lexer, htmlnode_info* chain) {
  (void)lexer;
  // Rows from each row to the end of its run of rows, filled once per row,
  // so a table of many spanning cells costs its size, not rows x cells.
  std::unordered_map<const htmlnode_info*, long> rowsFrom;
  // Returns the number of rows from row to the end of its run, row included. It goes forward until
  // the run ends or a row with a known count turns up, then fills the counts backwards: for three
  // new rows the last gets 1, the middle 2 and the first 3. The pass moves and removes no rows, so
  // stored counts stay right.
  auto rowsFromRow = [&rowsFrom](const htmlnode_info* row) {
    std::vector<const htmlnode_info*> open;
    const htmlnode_info* r = row;
    long known = 0;
    for (; IsRow(r) || BetweenRows(r); r = r->Next) {
      if (!IsRow(r)) continue;
      auto it = rowsFrom.find(r);
      if (it != rowsFrom.end()) {
        known = it->second;
        break;
      }
      open.push_back(r);
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it) rowsFrom[*it] = ++known;
    return rowsFrom[row];
  };
  WalkChain(chain, [&](htmlnode_info* n, htmlnode_info** children) {
    if (IsTag(n, "td") || IsTag(n, "th")) {
      if (htmlattr_info* span = FindNodeAttribute(n, "rowspan")) {
        const long value = ReadRowspan(span->Value);
        // Covers a missing value, text without digits, zero and negative numbers, all of which
        // ReadRowspan gives as 1 or less; the attribute is dropped for each.
        if (value <= 1) {
          RemoveNodeAttribute(n, span);
        } else if (IsRow(n->Parent)) {
          const long count = rowsFromRow(n->Parent);
          // With three rows left, a rowspan of 5 becomes 3; in the last row count is 1 and the
          // attribute just goes. A span that fits is left as written. The new attribute goes to
          // the end of the list, so the order of attributes can change.
          if (count < value) {
            RemoveNodeAttribute(n, span);
            if (count > 1) {
              char text[24];
              std::snprintf(text, sizeof text, "%ld", count);
              AddNodeAttribute(n, "rowspan", text);
            }
          }
        }
      }
    }
    *children = n->FirstChild;
    return n->Next;
  });
}

// Form controls need no unwrapping here: the drivers give this pass the
// root, whose chain holds no control.
void UnwrapFormControls(htmllexer_info* lexer, htmlnode_info* chain) {
  (void)lexer;
  (void)chain;
}

// The first html element among the root's direct children decides; later ones are not looked at.
// CleanWordHtml makes the same xmlns:o test for itself.
bool IsWordHtml(const htmlnode_info* root) {
  for (const htmlnode_info* c = root != nullptr ? root->FirstChild : nullptr; c != nullptr; c = c->Next)
    if (IsTag(c, "html")) return FindNodeAttribute(c, "xmlns:o") != nullptr;
  return false;
}

// Removes marker, which must be an opening conditional, and its following siblings up to and
// including the matching endif, and returns the node after that. For if, p, if, endif, endif, x
// the count runs 1, 2, 1, 0 and x is returned. Without a matching endif every later sibling goes
// and the result is null. Conditionals inside the children of a sibling are not counted.
htmlnode_info* DropToConditionalEnd(htmllexer_info* lexer, htmlnode_info* marker) {
  if (lexer == nullptr || marker == nullptr) return nullptr;
  // A count of open conditionals in place of one call per nesting level.
  size_t open = 1;
  htmlnode_info* n = RemoveHtmlElement(marker);
  while (n != nullptr) {
    if (n->Type == NodeSection && SectionBegins(lexer, n, "if")) {
      ++open;
    } else if (n->Type == NodeSection && SectionBegins(lexer, n, "endif")) {
      n = RemoveHtmlElement(n);
      if (--open == 0) return n;
      continue;
    }
    n = RemoveHtmlElement(n);
  }
  return nullptr;
}

void DropConditionalSections(htmllexer_info* lexer, htmlnode_info* chain) {
  if (lexer == nullptr) return;
  WalkChain(chain, [lexer](htmlnode_info* n, htmlnode_info** children) {
    if (n->Type != NodeSection) {
      *children = n->FirstChild;
      return n->Next;
    }
    // Must come before the plain "if" test, which would match too and drop the content. Here the
    // marker and what follows it stay, and the walk goes on; the endif met later is removed by the
    // last line as a section of its own.
    if (SectionBegins(lexer, n, "if !vml")) return n->Next;
    if (SectionBegins(lexer, n, "if")) return DropToConditionalEnd(lexer, n);
    return RemoveHtmlElement(n);
  });
}

void StripWordAttributes(htmlnode_info* element) {
  if (element == nullptr) return;
  const bool cell = IsTag(element, "td") || IsTag(element, "tr") || IsTag(element, "th");
  for (htmlattr_info* a = element->Attributes; a != nullptr;) {
    // Read before the attribute is freed. The names are compared with case, "x:" as a prefix;
    // width and height go only from table cells and rows.
    htmlattr_info* next = a->Next;
    if (a->Name != nullptr &&
        (std::strcmp(a->Name, "lang") == 0 || std::strncmp(a->Name, "x:", 2) == 0 ||
         (cell && (std::strcmp(a->Name, "width") == 0 || std::strcmp(a->Name, "height") == 0))))
      RemoveNodeAttribute(element, a);
    a = next;
  }
}

// Returns the code point and sets count to the number of bytes after the lead, so a caller moves
// on by count + 1. For C2 A0 the lead gives 2, and (2 << 6) | 0x20 is 0xA0 with count 1. A
// malformed or cut sequence gives the lead byte's own value with count 0, so a caller always gets
// past it. The old five- and six-byte forms are read as well.
uint32_t DecodeUtf8Sequence(const unsigned char* bytes, size_t length, int* count) {
  if (count != nullptr) *count = 0;
  if (bytes == nullptr || length == 0) return 0;
  const unsigned char lead = bytes[0];
  int more = 0;
  uint32_t value = lead;
  if ((lead & 0xE0) == 0xC0) more = 1, value = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0) more = 2, value = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0) more = 3, value = lead & 0x07;
  else if ((lead & 0xFC) == 0xF8) more = 4, value = lead & 0x03;
  else if ((lead & 0xFE) == 0xFC) more = 5, value = lead & 0x01;
  if (more == 0) return lead;
  // length includes the lead, so a sequence with "more" following bytes needs at least more + 1.
  if (static_cast<size_t>(more) >= length) return lead;  // cut short: the byte stands alone
  for (int k = 1; k <= more; ++k) {
    if ((bytes[k] & 0xC0) != 0x80) return lead;
    value = (value << 6) | (bytes[k] & 0x3F);
  }
  if (count != nullptr) *count = more;
  return value;
}

// Writes one to five bytes without a terminating zero and returns the place after the last one, so
// calls can be chained; the caller provides the room. 0xA0 is written as C2 A0.
unsigned char* EncodeUtf8Char(unsigned char* buffer, uint32_t c) {
  if (c < 0x80) {
    *buffer++ = static_cast<unsigned char>(c);
  } else if (c < 0x800) {
    *buffer++ = static_cast<unsigned char>(0xC0 | (c >> 6));
    *buffer++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else if (c <= 0xFFFF) {
    *buffer++ = static_cast<unsigned char>(0xE0 | (c >> 12));
    *buffer++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    *buffer++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else if (c <= 0x1FFFFF) {
    *buffer++ = static_cast<unsigned char>(0xF0 | (c >> 18));
    *buffer++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    *buffer++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    *buffer++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else {
    *buffer++ = static_cast<unsigned char>(0xF8 | ((c >> 24) & 0x03));
    *buffer++ = static_cast<unsigned char>(0x80 | ((c >> 18) & 0x3F));
    *buffer++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    *buffer++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    *buffer++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  }
  return buffer;
}

// Works in place in the lexer's buffer: each no-break space shrinks from two bytes to one, the
// rest of the text moves down and TextEnd is pulled back. The four bytes a, C2, A0, b become "a b"
// with TextEnd one lower. Since write never passes read, unread bytes are not overwritten, and
// other nodes' offsets stay valid.
void NbspToBlanks(htmllexer_info* lexer, htmlnode_info* chain) {
  if (lexer == nullptr || lexer->Buffer == nullptr) return;
  WalkChain(chain, [lexer](htmlnode_info* n, htmlnode_info** children) {
    if (n->Type == NodeText && n->TextStart < n->TextEnd && n->TextEnd <= lexer->BufferLength) {
      auto* b = reinterpret_cast<unsigned char*>(lexer->Buffer);
      uint32_t write = n->TextStart;
      for (uint32_t read = n->TextStart; read < n->TextEnd;) {
        int extra = 0;
        const uint32_t c = DecodeUtf8Sequence(b + read, n->TextEnd - read, &extra);
        const uint32_t width = static_cast<uint32_t>(extra) + 1;
        // The width matters: a stray A0 byte also decodes to 0xA0, but with width 1, and is copied
        // unchanged like other malformed bytes.
        if (c == 0xA0 && width == 2) {
          b[write++] = ' ';
        } else {
          std::memmove(b + write, b + read, width);
          write += width;
        }
        read += width;
      }
      n->TextEnd = write;
    }
    *children = n->FirstChild;
    return n->Next;
  });
}

// The Word clean-up walks with one frame per chain: each keeps the list or
// pre it is filling, and what to do with its owner once its chain is done.
void CleanWordHtml(htmllexer_info* lexer, htmlnode_info* chain) {
  if (lexer == nullptr) return;
  enum class Then { Nothing, UnwrapSpan, UnwrapCode };
  struct Frame {
    htmlnode_info* next;
    htmlnode_info* current = nullptr;  // the generated ul or pre being filled
    bool blanksDone = false;           // no-break spaces of the rest of the chain converted
    Then then = Then::Nothing;
    htmlnode_info* owner = nullptr;
    htmlnode_info* newline = nullptr;
  };
  std::vector<Frame> stack;
  stack.push_back({chain});
  while (!stack.empty()) {
    // An index, not a reference: push_back may move the frames, so every access goes through
    // stack[top], and next is set before a child frame is pushed.
    const size_t top = stack.size() - 1;
    htmlnode_info* n = stack[top].next;
    if (n == nullptr) {
      // Copied out before the pop. The owner is unwrapped only now, when its children have been
      // cleaned; its parent frame already points past it, so they are not walked twice.
      Frame done = stack.back();
      stack.pop_back();
      if (done.then == Then::UnwrapSpan) {
        htmlnode_info* ignored = nullptr;
        UnwrapHtmlNode(done.owner, &ignored);
      } else if (done.then == Then::UnwrapCode) {
        // Read before the unwrapping takes the paragraph out of the tree. The line break is then
        // added after the paragraph's former children, so each Code paragraph ends its own line in
        // the pre.
        htmlnode_info* pre = done.owner->Parent;
        htmlnode_info* ignored = nullptr;
        UnwrapHtmlNode(done.owner, &ignored);
        if (done.newline != nullptr) LinkLastChild(pre, done.newline);
      }
      continue;
    }
    if (IsTag(n, "style") || IsTag(n, "meta")) {
      stack[top].next = RemoveHtmlElement(n);
      continue;
    }
    if (IsTag(n, "span")) {
      // Pushed even when the span is empty, so that it is still unwrapped. The outer frame's
      // current is left alone, so a span between two bullets does not split their list.
      stack[top].next = n->Next;
      Frame inner{n->FirstChild};
      inner.then = Then::UnwrapSpan;
      inner.owner = n;
      stack.push_back(inner);
      continue;
    }
    if (IsTag(n, "html")) {
      if (FindNodeAttribute(n, "xmlns:o") == nullptr) {
        stack[top].next = nullptr;  // not Word's: this chain is left alone
        continue;
      }
      FreeNodeAttributes(n);
    } else if ((IsTag(n, "link") && AttributeIs(n, "rel", "File-List")) || (IsTag(n, "p") && n->FirstChild == nullptr)) {
      stack[top].next = RemoveHtmlElement(n);
      continue;
    } else if (IsTag(n, "p") && AttributeIs(n, "class", "MsoListBullet")) {
      htmlnode_info* after = n->Next;
      const tagdef_info* li = TagNamed(lexer, "li");
      RetagHtmlNode(lexer, n, li);
      if (!IsTag(stack[top].current, "ul")) {
        htmlnode_info* ul = InferHtmlElement(lexer, "ul");
        if (ul == nullptr) {
          stack[top].next = after;
          continue;
        }
        // The ul takes its place before n while n is still linked there; n then moves into it.
        // Following bullets find the ul in current and are added to it.
        LinkBeforeNode(n, ul);
        stack[top].current = ul;
      }
      StripWordAttributes(n);
      LinkLastChild(stack[top].current, UnlinkHtmlNode(n));
      stack[top].next = after;
      // The item's content gets a frame of its own, with its own current, so lists or pre blocks
      // made inside it do not mix with the one being filled here.
      if (n->FirstChild != nullptr) stack.push_back({n->FirstChild});
      continue;
    } else if (IsTag(n, "p") && AttributeIs(n, "class", "Code")) {
      htmlnode_info* newline = NewLineBreakText(lexer);
      if (!stack[top].blanksDone) {
        // One call covers the rest of the chain with its subtrees, so the flag keeps a long run of
        // Code paragraphs from converting the same siblings again for each.
        NbspToBlanks(lexer, n);  // n and every sibling after it
        stack[top].blanksDone = true;
      }
      if (!IsTag(stack[top].current, "pre")) {
        htmlnode_info* pre = InferHtmlElement(lexer, "pre");
        if (pre == nullptr) {
          // The line break is linked nowhere yet, so it must be freed here.
          FreeHtmlNodeChain(newline);
          stack[top].next = n->Next;
          continue;
        }
        LinkBeforeNode(n, pre);
        stack[top].current = pre;
      }
      htmlnode_info* after = n->Next;
      LinkLastChild(stack[top].current, UnlinkHtmlNode(n));
      stack[top].next = after;
      Frame inner{n->FirstChild};
      inner.then = Then::UnwrapCode;
      inner.owner = n;
      inner.newline = newline;
      stack.push_back(inner);
      continue;
    }
    // Any node that gets this far ends the run, text between two paragraphs included: the next
    // bullet or Code paragraph starts a new ul or pre.
    stack[top].current = nullptr;
    if (IsElement(n)) StripWordAttributes(n);
    stack[top].next = n->Next;
    if (n->FirstChild != nullptr) stack.push_back({n->FirstChild});
  }
}
