// The inline stack and the element-end steps.
#include "htmlparse/inline_stack.h"

#include <cstring>

#include "htmlparse/dictionaries.h"
#include "htmlparse/parser_messages.h"
#include "htmlparse/tree_links.h"

namespace {

// Names are literals: their length is known, and the length and the first
// letter settle most names without a compare of the whole.
template <size_t N>
bool TagNamed(const tagdef_info* tag, const char (&name)[N]) {
  // N counts the literal's closing zero, so "font" has N = 5 and is compared over 4 bytes. The
  // size test comes first and keeps the reads of Name within its text.
  return tag != nullptr && tag->Name.size() == N - 1 && tag->Name[0] == name[0] &&
         std::memcmp(tag->Name.data(), name, N - 1) == 0;
}
template <size_t N>
bool IsA(const htmlnode_info* node, const char (&name)[N]) {
  return node != nullptr && TagNamed(node->Tag, name);
}

// Counted elements lie above the stored ones, so a pop uses up the count first and frees a stored
// entry only when the count is 0. InlineBase is not checked here, so pops can take the depth below
// it.
void PopTop(htmllexer_info* lexer) {
  if (lexer->InlineOverflow > 0) {
    --lexer->InlineOverflow;
    return;
  }
  if (lexer->InlineDepth == 0) return;
  inlineentry_info& top = lexer->InlineStack[--lexer->InlineDepth];
  // A replay cursor must not outlive the entry it points at.
  if (lexer->ReplayCursor == &top) lexer->ReplayCursor = nullptr;
  FreeInlineEntry(top);
}

bool IsCarriedInline(const htmlnode_info* node) {
  return node->Tag != nullptr && (node->Tag->Model & ModelInline) != 0 && (node->Tag->Model & ModelObject) == 0;
}

}  // namespace

// A shared name belongs to the tag and is not freed. The fields are cleared so the slot keeps no
// pointer to freed memory.
void FreeInlineEntry(inlineentry_info& entry) {
  if (!entry.SharedElement) FreeParserBlock(entry.Element);
  FreeAttributeList(entry.Attributes);
  entry.Element = nullptr;
  entry.Attributes = nullptr;
  entry.SharedElement = false;
}

// Implicit nodes are not pushed: the start tags NextReplayedInline makes are implicit, and their
// entries are already on the stack.
void PushInlineElement(htmllexer_info* lexer, const htmlnode_info* node) {
  if (lexer == nullptr || node == nullptr || node->Implicit || !IsCarriedInline(node)) return;
  // A tag is carried once, however often it is nested; only font may have several entries at a
  // time.
  if (!TagNamed(node->Tag, "font") && IsInlinePushed(lexer, node)) return;
  // Once one element has been counted, later ones are counted too, even if a slot is free.
  // Otherwise a stored entry would lie above a counted one and PopTop would take them in the wrong
  // order.
  if (lexer->InlineDepth >= kInlineStackLimit || lexer->InlineOverflow > 0) {
    ++lexer->InlineOverflow;
    return;
  }
  if (lexer->InlineDepth == lexer->InlineCapacity) {
    if (lexer->ReplayCursor != nullptr) return;  // the array cannot move under an armed replay
    // Capacity goes 12, 24, 48, 96, and 96 already covers kInlineStackLimit.
    uint32_t capacity = (lexer->InlineCapacity == 0 ? 6 : lexer->InlineCapacity) * 2;
    void* grown = ReallocParserBlock(lexer->InlineStack, capacity * sizeof(inlineentry_info), lexer->Parser);
    if (grown == nullptr) return;
    lexer->InlineStack = static_cast<inlineentry_info*>(grown);
    lexer->InlineCapacity = capacity;
  }
  // The slot lies past the live entries until InlineDepth is raised at the end, so a failed copy
  // can be freed without the stack ever showing a half-filled entry.
  inlineentry_info& entry = lexer->InlineStack[lexer->InlineDepth];
  entry.Tag = node->Tag;
  // A name that is the tag's own text lives as long as the tag: no copy.
  entry.SharedElement = node->Element != nullptr && node->Element == node->Tag->Name.c_str();
  entry.Element = entry.SharedElement ? node->Element : DupParserText(node->Element, lexer->Parser);
  entry.Attributes = DupAttributeList(node->Attributes, lexer->Parser);
  // A null copy of something that was not null means the copy failed; the element is then not
  // carried at all.
  if ((node->Element != nullptr && entry.Element == nullptr) || (node->Attributes != nullptr && entry.Attributes == nullptr)) {
    FreeInlineEntry(entry);
    return;
  }
  ++lexer->InlineDepth;
}

// A null node pops the top whatever it is, and a node that is not carried pops nothing. Except for
// an a, the tag of the top is not compared with the node: callers that need the matching entry use
// PopOwnInlineEntry.
void PopInlineElement(htmllexer_info* lexer, const htmlnode_info* node) {
  if (lexer == nullptr) return;
  if (node != nullptr) {
    if (!IsCarriedInline(node)) return;
    if (IsA(node, "a")) {
      // The count must go first, or PopTop would only lower it and leave the stored entries alone.
      // The loop then pops down to and including the nearest a: b, a, i becomes b. Without an a on
      // the stack, it empties the stack.
      lexer->InlineOverflow = 0;
      while (lexer->InlineDepth > 0) {
        // Read before the pop, which frees the entry.
        bool wasA = TagNamed(lexer->InlineStack[lexer->InlineDepth - 1].Tag, "a");
        PopTop(lexer);
        if (wasA) break;
      }
      return;
    }
  }
  PopTop(lexer);
}

// Trace for <b>x<i>y</b>z with base 0: the stack is b, i and the top is not b, so the search finds
// b at 0. It is freed, i moves down to 0, the depth becomes 1, and the cursor on 0 makes the next
// NextReplayedInline call return an implicit i.
void PopOwnInlineEntry(htmllexer_info* lexer, const htmlnode_info* node) {
  if (lexer == nullptr || node == nullptr) return;
  const uint32_t depth = lexer->InlineDepth;
  uint32_t at = depth;
  // The search runs only when nothing is counted above the stack and no replay or deferred token
  // is pending, since the removal shifts entries and sets the cursor anew.
  if (lexer->InlineOverflow == 0 && node->Tag != nullptr && depth > lexer->InlineBase &&
      lexer->ReplayCursor == nullptr && lexer->DeferredNode == nullptr &&
      lexer->InlineStack[depth - 1].Tag != node->Tag) {
    // k is lowered before the compare, so the search starts just below the top, looks at no more
    // than kMisnestedReach entries and never goes below InlineBase.
    for (uint32_t k = depth - 1; k > lexer->InlineBase && depth - k <= kMisnestedReach;) {
      if (lexer->InlineStack[--k].Tag == node->Tag) {
        at = k;
        break;
      }
    }
  }
  // Either the top is the element's own entry or no match was found in reach: both take the
  // ordinary pop.
  if (at == depth) {
    PopInlineElement(lexer, node);
    return;
  }
  FreeInlineEntry(lexer->InlineStack[at]);
  // The entries move as raw bytes and their pointers move with them. The last slot then duplicates
  // the one below it, so it is reset without being freed.
  std::memmove(static_cast<void*>(lexer->InlineStack + at), lexer->InlineStack + at + 1,
               (depth - 1 - at) * sizeof(inlineentry_info));
  lexer->InlineStack[depth - 1] = inlineentry_info{};
  lexer->InlineDepth = depth - 1;
  lexer->ReplayCursor = &lexer->InlineStack[at];
}

bool IsInlinePushed(const htmllexer_info* lexer, const htmlnode_info* node) {
  if (lexer == nullptr || node == nullptr || node->Tag == nullptr) return false;
  // Looks through the whole stack, below InlineBase too, and compares tag pointers, not names.
  for (uint32_t i = 0; i < lexer->InlineDepth; ++i)
    if (lexer->InlineStack[i].Tag == node->Tag) return true;
  return false;
}

int StartInlineReplay(htmllexer_info* lexer, htmlnode_info* node) {
  if (lexer == nullptr) return 0;
  // Signed, because pops may have taken the depth below the base. With a count of 0 or less node
  // is not stored, and the caller still has to handle it.
  int count = static_cast<int>(lexer->InlineDepth) - static_cast<int>(lexer->InlineBase);
  if (count > 0) {
    lexer->ReplayCursor = &lexer->InlineStack[lexer->InlineBase];
    lexer->DeferredNode = node;
  }
  return count;
}

// The entries stay on the stack, so a later block can still replay them.
void CancelInlineReplay(htmllexer_info* lexer) {
  if (lexer == nullptr) return;
  lexer->ReplayCursor = nullptr;
  lexer->DeferredNode = nullptr;
}

// Called repeatedly, it hands out one entry per call, from the cursor up to the top, and then the
// deferred node once. With base 1 and depth 3 it returns entries 1 and 2, then the deferred node,
// then null.
htmlnode_info* NextReplayedInline(htmllexer_info* lexer) {
  if (lexer == nullptr) return nullptr;
  if (lexer->ReplayCursor != nullptr && lexer->ReplayCursor >= lexer->InlineStack + lexer->InlineDepth)
    lexer->ReplayCursor = nullptr;  // the entries it pointed at were popped
  if (lexer->ReplayCursor == nullptr) {
    htmlnode_info* deferred = lexer->DeferredNode;
    lexer->DeferredNode = nullptr;
    return deferred;
  }
  // With no token waiting, the new tag takes the input's present position; otherwise the lexer
  // keeps the line and column it has.
  if (lexer->DeferredNode == nullptr && lexer->Input != nullptr) {
    lexer->Line = lexer->Input->Line;
    lexer->Column = lexer->Input->Column;
  }
  inlineentry_info* entry = lexer->ReplayCursor;
  htmlnode_info* node = NewSpanNode(lexer, NodeStart, lexer->TokenStart, lexer->TokenStart);
  inlineentry_info* top = lexer->InlineStack + lexer->InlineDepth - 1;
  // The cursor moves on before the null test, so a failed allocation does not make the same entry
  // come up again.
  lexer->ReplayCursor = entry < top ? entry + 1 : nullptr;
  if (node == nullptr) return nullptr;
  node->Implicit = true;
  node->Tag = entry->Tag;
  // Copies, because the entry keeps its own name and attributes for the next block's replay.
  node->Element = DupParserText(entry->Element, lexer->Parser);
  node->Attributes = DupAttributeList(entry->Attributes, lexer->Parser);
  return node;
}

// The name is copied before anything changes, so a failed copy leaves the node as it was. The node
// becomes implicit, and PushInlineElement therefore ignores it from then on.
void RetagHtmlNode(htmllexer_info* lexer, htmlnode_info* node, const tagdef_info* tag) {
  if (node == nullptr || tag == nullptr) return;
  char* name = DupParserText(tag->Name.c_str(), lexer ? lexer->Parser : nullptr);
  if (name == nullptr) return;
  if (lexer != nullptr) {
    // A temporary node that only shows the report what the element turns into; it is never linked
    // into the tree.
    htmlnode_info replacement{};
    replacement.Type = NodeStart;
    replacement.Tag = tag;
    replacement.Element = name;
    ReportElementProblem(lexer, node, &replacement, 15);
  }
  // Must run before Tag is overwritten.
  KeepPreviousTag(node);
  node->Tag = tag;
  node->Type = NodeStart;
  node->Implicit = true;
  ReplaceNodeElement(node, name);
}

// False means node was not linked and the caller still has to place it.
bool InsertMiscNode(htmlnode_info* element, htmlnode_info* node) {
  if (element == nullptr || node == nullptr) return false;
  switch (node->Type) {
    case NodeComment:
    case NodeProcessing:
    case NodeCdata:
    case NodeSection:
    case NodeAsp:
    case NodeJste:
    case NodePhp:
      LinkLastChild(element, node);
      return true;
    default:
      return false;
  }
}

void ReleaseHeldEmptyDiv(htmllexer_info* lexer) {
  htmlnode_info* held = lexer->HeldEmptyDiv;
  if (held == nullptr) return;
  // Cleared before the removal, so the lexer never points at a removed div.
  lexer->HeldEmptyDiv = nullptr;
  ReportElementProblem(lexer, held, nullptr, 18);
  RemoveHtmlElement(held);
}

bool HasAncestorTag(const htmlnode_info* node, const tagdef_info* tag) {
  if (node == nullptr || tag == nullptr) return false;
  // Starts at the parent: the node's own tag does not count.
  for (const htmlnode_info* n = node->Parent; n != nullptr; n = n->Parent)
    if (n->Tag == tag) return true;
  return false;
}

bool CanPruneElement(const htmllexer_info* lexer, const htmlnode_info* element) {
  if (element == nullptr) return false;
  // Text passes whatever it holds, so callers must ask only about text they mean to drop, as
  // TrimTrailingSpace does once its range is empty.
  if (element->Type == NodeText) return true;
  if (element->FirstChild != nullptr) return false;
  if (IsA(element, "a") && element->Attributes != nullptr) return false;
  const bool dropEmptyParas = lexer == nullptr || lexer->Parser == nullptr || lexer->Parser->Options.DropEmptyParas != 0;
  if (IsA(element, "p") && !dropEmptyParas) return false;
  // An empty span or font that is the only child of a div or p stays.
  if ((IsA(element, "span") || IsA(element, "font")) && element->Parent != nullptr &&
      (IsA(element->Parent, "div") || IsA(element->Parent, "p")) && element->Previous == nullptr &&
      element->Next == nullptr)
    return false;
  // Row cells, applet, object and elements with an id or name stay even when empty, as does an
  // element without a tag.
  if (element->Tag != nullptr && (element->Tag->Model & ModelRowCell) == 0 && !IsA(element, "applet") &&
      !IsA(element, "object") &&
      (element->Attributes == nullptr ||
       (FindNodeAttribute(element, "id") == nullptr && FindNodeAttribute(element, "name") == nullptr)))
    return true;
  return false;
}

// The element may be gone from the tree on return, so callers must not use it afterwards without
// knowing it stayed.
void TrimEmptyElement(htmllexer_info* lexer, htmlnode_info* element) {
  if (element == nullptr) return;
  if (CanPruneElement(lexer, element)) {
    // An empty div may end the body: it is held, and goes only when content
    // follows it (ReleaseHeldEmptyDiv).
    if (lexer != nullptr && IsA(element, "div") && IsA(element->Parent, "body")) {
      // Only one div is held at a time: the newer one follows the older, which can therefore go.
      ReleaseHeldEmptyDiv(lexer);
      lexer->HeldEmptyDiv = element;
      return;
    }
    if (element->Type != NodeText && lexer != nullptr) ReportElementProblem(lexer, element, nullptr, 18);
    RemoveHtmlElement(element);
    return;
  }
  // Reached by an empty p that may not be pruned, because empty paragraphs are kept or it has an
  // id or name. It turns into two br elements, and the first keeps the attributes.
  if (IsA(element, "p") && element->FirstChild == nullptr && lexer != nullptr && lexer->Parser != nullptr &&
      element->Parent != nullptr) {
    const tagdef_info* br = TagForElement(*lexer->Parser, "br");
    if (br == nullptr) return;
    RetagHtmlNode(lexer, element, br);
    htmlnode_info* second = InferHtmlElement(lexer, "br");
    if (second != nullptr) LinkAfterNode(element, second);
  }
}

namespace {

bool IsTextNode(const htmlnode_info* n) { return n != nullptr && n->Type == NodeText; }

// Before a break the blank ends a line, where a browser shows none; a
// cell keeps a lone blank only as its content. A no-break space owed after
// the element would come back a plain blank: it stays where it stands.
void TrimTrailingSpace(htmllexer_info* lexer, htmlnode_info* element, htmlnode_info* text, bool beforeBreak) {
  // Also stops at a text that TrimLeadingSpace has just emptied, when the first and last child are
  // the same node.
  if (text->TextStart >= text->TextEnd || text->TextEnd > lexer->BufferLength) return;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(lexer->Buffer);
  // Width in bytes of the closing blank: 1 for a space, 2 for a no-break space as C2 A0, 1 for a
  // lone A0 when the input encoding ranks below EncodingUtf8.
  uint32_t width = 0;
  if (b[text->TextEnd - 1] == ' ') width = 1;
  else if (text->TextEnd - text->TextStart >= 2 && b[text->TextEnd - 2] == 0xC2 && b[text->TextEnd - 1] == 0xA0) width = 2;
  else if (lexer->Input && lexer->Input->Encoding < EncodingUtf8 && b[text->TextEnd - 1] == 0xA0) width = 1;
  if (width == 0) return;
  if (!beforeBreak && (IsA(element, "td") || IsA(element, "th"))) {
    if (text->TextEnd - text->TextStart > width) text->TextEnd -= width;
    return;
  }
  if (!beforeBreak && b[text->TextEnd - 1] != ' ') return;
  text->TextEnd -= width;
  // In <b>x </b>y the blank leaves the b and is owed to what follows, so the words stay apart.
  lexer->SpacePending = true;
  if (text->TextEnd == text->TextStart) TrimEmptyElement(lexer, text);
}

}  // namespace

void TrimLeadingSpace(htmllexer_info* lexer, htmlnode_info* element, htmlnode_info* text) {
  if (lexer == nullptr || element == nullptr || text == nullptr || lexer->Buffer == nullptr) return;
  if (text->TextStart >= text->TextEnd || text->TextEnd > lexer->BufferLength) return;
  if (lexer->Buffer[text->TextStart] != ' ') return;
  // Elements with ModelField do not count as inline here, so no blank is moved out in front of
  // them.
  auto inlineRun = [](const htmlnode_info* n) {
    return n != nullptr && n->Tag != nullptr && (n->Tag->Model & ModelInline) != 0 && (n->Tag->Model & ModelField) == 0;
  };
  // An element that holds only the blank and opens the inline elements
  // around it: the blank stands in front of the outermost of them, so
  // "a<em><span> </span>b</em>" keeps the blank between its words.
  if (text->TextEnd - text->TextStart == 1 && !text->Next) {
    // In the example, outer climbs from span to em, as span is em's first child, and stops there
    // because "a" comes before em. If no sibling comes before the outermost element, element stays
    // as it was.
    htmlnode_info* outer = element;
    while (inlineRun(outer) && outer->Parent != nullptr && outer->Parent->FirstChild == outer && inlineRun(outer->Parent))
      outer = outer->Parent;
    if (outer != element && outer->Parent != nullptr && outer->Parent->FirstChild != outer) element = outer;
  }
  if (inlineRun(element) && element->Parent != nullptr && element->Parent->FirstChild != element) {
    // A previous text takes the blank by growing one byte over the buffer, unless it already ends
    // in one: "a <b> c</b>" keeps a single blank.
    htmlnode_info* previous = element->Previous;
    if (IsTextNode(previous) && previous->TextEnd < lexer->BufferLength) {
      if (previous->TextEnd == previous->TextStart || lexer->Buffer[previous->TextEnd - 1] != ' ')
        lexer->Buffer[previous->TextEnd++] = ' ';
    } else if (element->TextStart < lexer->BufferLength) {
      lexer->Buffer[element->TextStart] = ' ';
      // Without a previous text that can grow, the blank becomes a text node of its own, one byte
      // long at the element's old start.
      htmlnode_info* blank = NewSpanNode(lexer, NodeText, element->TextStart, element->TextStart + 1);
      if (blank != nullptr) LinkBeforeNode(element, blank);
    }
    ++element->TextStart;
  }
  // The blank leaves the text even if it was put nowhere, as at the start of a block. A text of
  // one blank is left empty, not removed.
  ++text->TextStart;
}

namespace {

// A text that TrimLeadingSpace would trim: most are not, and this asks
// without the call.
bool BeginsWithBlank(const htmllexer_info* lexer, const htmlnode_info* text) {
  return text->TextStart < text->TextEnd && text->TextEnd <= lexer->BufferLength && lexer->Buffer[text->TextStart] == ' ';
}

void TrimSpaces(htmllexer_info* lexer, htmlnode_info* element, bool beforeBreak) {
  if (lexer == nullptr || element == nullptr || lexer->Buffer == nullptr) return;
  htmlnode_info* first = element->FirstChild;
  if (IsTextNode(first)) {
    if (IsA(element, "span") || IsA(element, "font")) {
      // The face must equal monospace in any letter case, while the style need only contain it in
      // lower case. This is tested only when the first child is text.
      const htmlattr_info* face = FindNodeAttribute(element, "face");
      const htmlattr_info* style = FindNodeAttribute(element, "style");
      bool mono = (face && face->Value && CompareParserTextNoCase(face->Value, "monospace") == 0) ||
                  (style && style->Value && std::strstr(style->Value, "monospace") != nullptr);
      // A monospaced run keeps its blanks (the lines of pre text), but not
      // one that a break ends: no browser shows it, and the same line read
      // back bare would lose it a trip later.
      if (mono && !beforeBreak) return;
      if (!mono) TrimLeadingSpace(lexer, element, first);
    } else if (BeginsWithBlank(lexer, first) && !IsA(element, "pre")) {
      // A pre keeps its leading blank, but its last text still goes through TrimTrailingSpace.
      TrimLeadingSpace(lexer, element, first);
    }
  }
  // Handled after the leading blank, since the same text may be both first and last and its start
  // may have moved.
  htmlnode_info* last = element->LastChild;
  if (IsTextNode(last)) TrimTrailingSpace(lexer, element, last, beforeBreak);
}

}  // namespace

void TrimElementSpaces(htmllexer_info* lexer, htmlnode_info* element) { TrimSpaces(lexer, element, false); }

// The blank is not owed after the break either: a line's start shows none.
void TrimSpacesBeforeBreak(htmllexer_info* lexer, htmlnode_info* element) {
  TrimSpaces(lexer, element, true);
  // Clears a blank owed from earlier as well, not only the one this call trimmed.
  if (lexer != nullptr) lexer->SpacePending = false;
}
