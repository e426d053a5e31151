// The flowing content: block containers, inline elements (with paragraphs
// and headings), lists, definition lists and preformatted text.
#include "htmlparse/parser_steps.h"

using namespace treebuild;

namespace {

bool IsTablePart(const htmlnode_info* node) { return Has(node, ModelTable | ModelRowGroup | ModelRowCell); }

// Goes by the parser a tag is bound to, not by its name, so whatever tag is read by ParseListItems
// counts. A null node or one with no tag is no list, and a dl is tested for separately by its
// callers.
bool IsList(const htmlnode_info* node) {
  return node != nullptr && node->Tag != nullptr && node->Tag->Parser == ElementParserId::ParseListItems;
}

// Restores the inline stack an object-like block raised its base for.
struct ObjectBase {
  htmllexer_info* lexer;
  bool active;
  uint32_t saved;
  ObjectBase(htmllexer_info* l, bool object) : lexer(l), active(object), saved(l->InlineBase) {
    // Entries already on the stack now lie below the base. With depth 3 and base 1, the base
    // becomes 3, the object's own entries go on above it, and Restore takes the stack back to 3
    // and the base to 1.
    if (active) lexer->InlineBase = lexer->InlineDepth;
  }
  // No destructor does this, so a way out of the block has to call it. The pop comes before the
  // base is lowered, or it would reach entries from outside the object. Clearing active makes a
  // second call do nothing.
  void Restore() {
    if (!active) return;
    PopInlineToBase(lexer);
    lexer->InlineBase = saved;
    active = false;
  }
};

// Whether the end tag token closes an inline element that element sits in
// (element itself included in the walk), through inline elements only and
// no link: a link's content is not carried on the inline stack.
bool ClosesInlineAncestor(const htmlnode_info* element, const htmlnode_info* token, const ParserTagGlobals& tags) {
  // Level 0 is the element itself, which must be inline but is not compared with the token; after
  // it at most kMisnestedReach ancestors are. For an i inside a b, an end tag b matches at level
  // 1. With a link between them the walk stops at the link and the answer is false.
  const htmlnode_info* n = element;
  for (uint32_t level = 0; n != nullptr && level <= kMisnestedReach; ++level, n = n->Parent) {
    if (!Has(n, ModelInline) || Has(n, ModelObject) || Is(n, tags.a)) return false;
    if (n != element && SameTag(n->Tag, token->Tag)) return true;
  }
  return false;
}

// An inline element whose end tag was not seen: something else ended it.
bool EndedEarly(const htmlnode_info* node) {
  // Closed is set where an element's own end tag is read, so a start tag node without it was ended
  // by a foreign end tag, by a block or by the end of the input.
  return node != nullptr && node->Type == NodeStart && !node->Closed && Has(node, ModelInline);
}

}  // namespace

// Reads tokens until the block's own end tag, a token that belongs further out, or the end of the
// input. A token the block cannot hold is pushed back before returning, so the caller's loop reads
// it again and decides for itself. The caller's mode is ignored: white space is skipped until text
// or an inline element turns the mode to ModeMixed.
void ParseBlockContent(htmllexer_info* lexer, htmlnode_info* block, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  if (Has(block, ModelEmpty)) return;
  if (Is(block, tags.form) && HasAncestorTag(block, block->Tag)) ReportElementProblem(lexer, block, block, 20);
  ObjectBase objectBase(lexer, Has(block, ModelObject));
  const bool mixed = Has(block, ModelMixed);
  const bool optionalEnd = Has(block, ModelOptEnd);
  const bool cell = Has(block, ModelRowCell);
  // A block without mixed content asks at once for the open inline elements to be replayed; a
  // mixed one waits until an inline start tag turns up in the loop.
  if (!mixed) StartInlineReplay(lexer, nullptr);
  // Allows one replay attempt for a run of text and inline content. It is raised again after a
  // child block, since the content behind that block is a new run.
  bool replayCheck = true;
  int mode = ModeSkipWhite;
  auto endBlock = [&]() {
    objectBase.Restore();
    EndElement(lexer, block);
  };
  while (htmlnode_info* token = NextToken(lexer, mode)) {
    if (InsertMiscNode(block, token)) continue;
    if (IsOwnEnd(token, block)) {
      FreeToken(lexer, token);
      objectBase.Restore();
      block->Closed = true;
      EndElement(lexer, block);
      return;
    }
    // These never end the block: both kinds of tag are thrown away, and only the start tags are
    // reported.
    if (Is(token, tags.html) || Is(token, tags.head) || Is(token, tags.body)) {
      if (IsStartish(token)) ReportElementProblem(lexer, block, token, 3);
      FreeToken(lexer, token);
      continue;
    }
    if (IsEnd(token)) {
      if (token->Tag == nullptr) {
        DropToken(lexer, block, token);
        continue;
      }
      // An end tag br counts as a start tag from here on and is linked further down like a normal
      // br.
      if (Is(token, tags.br)) {
        token->Type = NodeStart;
      } else if (Is(token, tags.p)) {
        // An end tag p leaves two line breaks: this node, linked at once, and an inferred br that
        // takes its place as the current token. The test comes before the one for ancestors, so
        // this happens even with a p open further out.
        RetagHtmlNode(lexer, token, tags.br);
        LinkLastChild(block, token);
        token = Infer(lexer, tags.br);
        if (token == nullptr) break;
      } else if (EndMatchesAncestor(token, block)) {
        // The tag travels outward one parser at a time. In a ul holding an li holding a div, an
        // end tag ul makes the div push it back and end, then the li does the same, and the ul
        // reads it as its own.
        if (!optionalEnd) ReportElementProblem(lexer, block, token, 2);
        PushBackToken(lexer);
        endBlock();
        return;
      } else if (lexer->OutsideTable && (Has(token, ModelTable) || Is(token, tags.table))) {
        PushBackToken(lexer);
        endBlock();
        return;
      }
    }
    if (IsText(token)) {
      // The text is pushed back, not linked, so that the inferred paragraph reads it as its first
      // content. A single blank gets no paragraph and is handled as plain text below.
      if (lexer->Parser->Options.EncloseBlockText && !IsSingleBlank(lexer, token)) {
        PushBackToken(lexer);
        if (htmlnode_info* p = Infer(lexer, tags.p)) {
          LinkLastChild(block, p);
          ParseInferred(lexer, block, p, ModeMixed);
        }
        continue;
      }
      mode = ModeMixed;
      if (replayCheck) {
        replayCheck = false;
        // A result above 0 means inline elements have to come first, so the loop goes round
        // without linking the text here.
        if (!mixed && StartInlineReplay(lexer, token) > 0) continue;
      }
      LinkLastChild(block, token);
      // Text standing directly in a block rules the strict versions out for the whole document.
      lexer->Versions &= ~VersionStrict;
      continue;
    }
    if (Is(token, tags.param)) {
      if (IsStartish(token) && Has(block, ModelParams)) LinkLastChild(block, token);
      else DropToken(lexer, block, token);
      continue;
    }
    if (Is(token, tags.area)) {
      if (IsStartish(token) && Is(block, tags.map)) LinkLastChild(block, token);
      else DropToken(lexer, block, token);
      continue;
    }
    // Past this test the token is an element with a known tag, which the cases below rely on.
    if (!IsElementToken(token) || token->Tag == nullptr) {
      DropUnknownKeepingId(lexer, block, token);
      continue;
    }
    bool inferred = false;
    if (!Has(token, ModelInline)) {
      // End tags that match an open ancestor have left already, so this one closes nothing.
      if (IsEnd(token)) {
        DropToken(lexer, block, token);
        continue;
      }
      if (lexer->OutsideTable && !cell && IsTablePart(token)) {
        // Moved-out content ends where the table goes on.
        PushBackToken(lexer);
        endBlock();
        return;
      }
      if (cell) {
        if (IsHeadOnly(token)) {
          MoveToHead(lexer, block, token);
          continue;
        }
        // An item needs a list around it. The item goes back to the lexer and the inferred list
        // becomes the current token, whose parser then reads the item.
        if (Has(token, ModelListItem | ModelDefItem)) {
          PushBackToken(lexer);
          token = Has(token, ModelListItem) ? InferNoIndentList(lexer) : Infer(lexer, tags.dl);
          if (token == nullptr) break;
          // While this is set, the two list parsers hand a block start tag back instead of
          // wrapping it in an inferred li or dd, so the block lands beside the inferred list and
          // not inside it.
          lexer->KeepBlocksOut = true;
          inferred = true;
        } else if (!Has(token, ModelBlock)) {
          // What is neither inline nor block ends the cell, as when a second td follows an open
          // one; the caller reads it next.
          PushBackToken(lexer);
          EndElement(lexer, block);
          return;
        }
      } else if (!Has(token, ModelBlock)) {
        if (!optionalEnd && !block->Implicit) ReportElementProblem(lexer, block, token, 2);
        if (IsHeadOnly(token)) {
          MoveToHead(lexer, block, token);
          continue;
        }
        PushBackToken(lexer);
        // A container is inferred only when the parent is not already the right one. For a second
        // li inside an open li of a ul, the parent is a list, so neither case applies and the
        // block ends, leaving the new li to the ul. A dt in that same li does get an inferred dl.
        if (Has(token, ModelListItem) && !IsList(block->Parent)) {
          token = InferNoIndentList(lexer);
        } else if (Has(token, ModelDefItem) && !Is(block->Parent, tags.dl)) {
          token = Infer(lexer, tags.dl);
        } else if (Has(token, ModelTable | ModelRowGroup | ModelRowCell)) {
          token = Infer(lexer, tags.table);
        } else {
          endBlock();
          return;
        }
        if (token == nullptr) break;
        inferred = true;
      } else if (lexer->KeepBlocksOut) {
        // Here a block start tag ends the block instead of nesting in it. ParsePreformatted
        // depends on this while it reads a block that split its pre.
        if (!optionalEnd) ReportElementProblem(lexer, block, token, 2);
        PushBackToken(lexer);
        endBlock();
        return;
      }
    }
    if (IsStartish(token)) {
      if (Has(token, ModelInline)) {
        mode = ModeMixed;
        // An implicit start tag does not ask for a replay and leaves replayCheck as it was for the
        // next explicit one.
        if (!token->Implicit && replayCheck) {
          replayCheck = false;
          if (StartInlineReplay(lexer, token) > 0) continue;
        }
      } else {
        replayCheck = true;
        mode = ModeSkipWhite;
      }
      if (Is(token, tags.br)) TrimSpacesBeforeBreak(lexer, block);
      LinkLastChild(block, token);
      if (token->Implicit) ReportElementProblem(lexer, block, token, 10);
      // An inferred container has its first content waiting as a pushed back token, whereas a real
      // start tag is followed by new input.
      if (inferred) ParseInferred(lexer, block, token, ModeSkipWhite);
      else ParseElementContent(lexer, token, ModeSkipWhite);
      continue;
    }
    // The tag closes nothing in this block, but its element may still be on the inline stack and
    // would otherwise be opened again in later blocks.
    if (IsEnd(token) && Has(token, ModelInline)) PopInlineElement(lexer, token);
    DropToken(lexer, block, token);
  }
  // Reached when the input has run out, and also when a needed element could not be inferred.
  if (!optionalEnd) ReportElementProblem(lexer, block, nullptr, 1);
  objectBase.Restore();
  EndElement(lexer, block);
}

// Reads inline elements, and also paragraphs, headings and dt. The variable element does not stay
// the same node: when a breaker splits a heading or dt, reading goes on in a copy, and the lambda
// below captures element by reference so that it finishes the copy. Flags worked out once before
// the loop stay right because the copy has the same tag.
void ParseInlineContent(htmllexer_info* lexer, htmlnode_info* element, int mode) {
  const ParserTagGlobals& tags = Tags(lexer);
  if (Has(element, ModelEmpty)) return;
  // A link with no attributes is taken out before anything is read into it, so its content falls
  // to the parent. Returning at once matters, since the node is no longer in the tree.
  if (Is(element, tags.a) && element->Attributes == nullptr) {
    ReportElementProblem(lexer, element->Parent, element, 3);
    RemoveHtmlElement(element);
    return;
  }
  // Blocks take up the open inline elements, while inline elements are put on the stack for later
  // blocks. For a p holding an unclosed b, followed by a second p, the b was pushed in the first
  // and is replayed in the second. Links and spans are not pushed here and so do not carry over.
  if (Has(element, ModelBlock) || Is(element, tags.dt)) StartInlineReplay(lexer, nullptr);
  else if (!Is(element, tags.a) && !Is(element, tags.span)) PushInlineElement(lexer, element);
  if (Is(element, tags.nobr)) lexer->LayoutProblems |= LayoutNobrUsed;
  else if (Is(element, tags.font)) lexer->LayoutProblems |= LayoutFontUsed;
  // Only ModePre is passed on from outside; whatever else the caller gave becomes ModeMixed.
  if (mode != ModePre) mode = ModeMixed;
  const bool optionalEnd = Has(element, ModelOptEnd);
  // These four may hold another of their own kind without the repeated start tag being reported or
  // read as an end tag.
  const bool nestable = Is(element, tags.a) || Is(element, tags.font) || Is(element, tags.big) || Is(element, tags.small);
  auto endInline = [&]() {
    if (mode != ModePre) TrimElementSpaces(lexer, element);
    TrimEmptyElement(lexer, element);
  };
  // A heading read on inside a center or div that breaks it sits a level
  // deeper each time: those levels count toward the nesting cap until the
  // heading is done.
  struct WrapLevels {
    htmllexer_info* lexer;
    uint32_t count = 0;
    // Runs on each return, so no way out can leave the added levels in ParseDepth.
    ~WrapLevels() { lexer->ParseDepth -= count; }
  } wrapLevels{lexer};
  while (htmlnode_info* token = NextToken(lexer, mode)) {
    if (InsertMiscNode(element, token)) continue;
    if (IsOwnEnd(token, element)) {
      // Take an i inside a b, ended by an end tag b. The i hands the tag back and stays on the
      // stack, then the b reads it as its own. Only the entry of the b may go now, because the i
      // above it has to be replayed for the text that follows.
      if (Has(element, ModelInline) && !Is(element, tags.a)) {
        // An inline element inside that this end tag ended early goes on.
        if (EndedEarly(element->LastChild)) PopOwnInlineEntry(lexer, element);
        else PopInlineElement(lexer, element);
      }
      FreeToken(lexer, token);
      TrimElementSpaces(lexer, element);
      element->Closed = true;
      if (mode != ModePre) TrimElementSpaces(lexer, element);
      TrimEmptyElement(lexer, element);
      return;
    }
    if (token->Type == NodeStart && !token->Implicit && !element->Implicit && !nestable &&
        SameTag(token->Tag, element->Tag) && IsInlinePushed(lexer, token)) {
      // A plain b start tag after some content in an open b is taken for a mistyped end tag: it is
      // turned into one, pushed back, and read next as the element's own end. With attributes, or
      // as the first thing in the element, it is only reported and then nested.
      if (element->FirstChild != nullptr && token->Attributes == nullptr) {
        ReportElementProblem(lexer, element, token, 19);
        token->Type = NodeEnd;
        PushBackToken(lexer);
        continue;
      }
      ReportElementProblem(lexer, element, token, 4);
    }
    if (IsText(token)) {
      const bool afterBreak = Is(element->LastChild, tags.br) && lexer->AfterWhite;
      if (token->TextEnd == token->TextStart || (afterBreak && IsSingleBlank(lexer, token))) FreeToken(lexer, token);
      else LinkLastChild(element, token);
      continue;
    }
    if (Is(token, tags.html)) {
      if (IsStartish(token)) {
        DropToken(lexer, element, token);
        continue;
      }
      PushBackToken(lexer);
      endInline();
      return;
    }
    // A paragraph cannot stand in preformatted text or a dt, so it becomes a line break and the
    // element stays open. Without this case the p would end the element further down as a block.
    if (Is(token, tags.p) && token->Type == NodeStart &&
        (mode == ModePre || Is(element, tags.dt) || HasAncestorTag(element, tags.dt))) {
      MakeBreak(lexer, token);
      TrimElementSpaces(lexer, element);
      LinkLastChild(element, token);
      continue;
    }
    if (!IsElementToken(token) || token->Tag == nullptr || Is(token, tags.param)) {
      DropUnknownKeepingId(lexer, element, token);
      continue;
    }
    if (IsEnd(token) && Is(token, tags.br)) token->Type = NodeStart;
    if (IsEnd(token) && Has(token, ModelInline) && !Is(token, tags.a) && !Has(token, ModelObject) &&
        Has(element, ModelInline)) {
      // The end tag of an inline element this one sits in: this one ends
      // with it and stays on the stack, to go on after it.
      if (ClosesInlineAncestor(element, token, tags)) {
        ReportElementProblem(lexer, element, token, 2);
        PushBackToken(lexer);
        endInline();
        return;
      }
      // No enclosing inline element matches within reach, so the tag is taken as a wrong end tag
      // for this one. In a b holding x, an end tag i closes the b and is used up, not pushed back.
      // A link stays open instead and just the tag is dropped.
      PopInlineElement(lexer, nullptr);
      if (Is(element, tags.a)) {
        DropToken(lexer, element, token);
        continue;
      }
      ReportElementProblem(lexer, element, token, 5);
      FreeToken(lexer, token);
      endInline();
      return;
    }
    if (lexer->OutsideTable && IsEnd(token) && (Has(token, ModelTable) || Is(token, tags.table))) {
      PushBackToken(lexer);
      EndElement(lexer, element);
      return;
    }
    // With a p open further out the tag falls through to the ancestor test and ends this element;
    // with none it only leaves a line break.
    if (IsEnd(token) && Is(token, tags.p) && !HasAncestorTag(element, tags.p)) {
      RetagHtmlNode(lexer, token, tags.br);
      TrimElementSpaces(lexer, element);
      LinkLastChild(element, token);
      continue;
    }
    const bool heading = Has(element, ModelHeading);
    // Headings do not nest. A second h2 start tag in an h2 is read as its end tag and freed, while
    // an h3 tag ends the h2 and goes back to the caller to be handled there.
    if (heading && Has(token, ModelHeading)) {
      if (SameTag(token->Tag, element->Tag)) {
        ReportElementProblem(lexer, element, token, 5);
        FreeToken(lexer, token);
      } else {
        ReportElementProblem(lexer, element, token, 2);
        PushBackToken(lexer);
      }
      EndElement(lexer, element);
      return;
    }
    // A center, div or hr in a heading, or an hr in a dt, breaks the element:
    // it stands beside the element (inside a new dd for a dt), and reading
    // goes on in a copy of the element after it.
    const bool splitsHeading = heading && (Is(token, tags.center) || Is(token, tags.div) || Is(token, tags.hr));
    const bool splitsTerm = Is(element, tags.dt) && Is(token, tags.hr) && IsStartish(token);
    if (splitsHeading || splitsTerm) {
      if (!IsStartish(token)) {
        DropToken(lexer, element, token);
        continue;
      }
      ReportElementProblem(lexer, element, token, 6);
      // At the cap the breaker stands beside the heading instead.
      const bool wraps = splitsHeading && !Is(token, tags.hr) && lexer->ParseDepth < kMaxElementNesting;
      if (wraps) {
        ++lexer->ParseDepth;
        ++wrapLevels.count;
      }
      // This is the node that stands beside the element: the token itself, or for a dt a new dd
      // with the hr inside it.
      htmlnode_info* breaker = token;
      if (splitsTerm) {
        breaker = Infer(lexer, tags.dd);
        if (breaker == nullptr) {
          FreeToken(lexer, token);
          return;
        }
        LinkLastChild(breaker, token);
      }
      // With nothing read yet there is nothing to split, so the breaker goes around or before the
      // element and the same element reads on.
      if (element->FirstChild == nullptr) {
        if (wraps) InsertParentNode(element, breaker);
        else LinkBeforeNode(element, breaker);
        continue;
      }
      // An h1 with a, a div start tag, b, a div end tag and c becomes an h1 with a, then a div
      // holding a copy of the h1 with b and c; the div's end tag is dropped because the copy sits
      // inside it. With an hr the copy follows the hr as a sibling.
      LinkAfterNode(element, breaker);
      TrimElementSpaces(lexer, element);
      htmlnode_info* copy = CloneHtmlNode(lexer, element);
      if (copy == nullptr) return;
      copy->Parent = nullptr;
      if (wraps) LinkLastChild(breaker, copy);
      else LinkAfterNode(breaker, copy);
      element = copy;
      continue;
    }
    if (EndMatchesAncestor(token, element)) {
      if (!optionalEnd && !element->Implicit) ReportElementProblem(lexer, element, token, 2);
      if (Is(element, tags.a)) PopInlineElement(lexer, element);
      PushBackToken(lexer);
      EndElement(lexer, element);
      return;
    }
    if (!Has(token, ModelInline)) {
      if (token->Type != NodeStart) {
        DropToken(lexer, element, token);
        continue;
      }
      if (!optionalEnd) ReportElementProblem(lexer, element, token, 2);
      if (IsHeadOnly(token)) {
        MoveToHead(lexer, element, token);
        continue;
      }
      // A block ends the link. If the block is a heading and the link is still empty, the link is
      // removed altogether, which loses no content because nothing was linked into it.
      if (Is(element, tags.a)) {
        if (!Has(token, ModelHeading)) {
          PopInlineElement(lexer, element);
        } else if (element->FirstChild == nullptr) {
          PushBackToken(lexer);
          RemoveHtmlElement(element);
          return;
        }
      }
      PushBackToken(lexer);
      EndElement(lexer, element);
      return;
    }
    if (IsStartish(token)) {
      if (token->Implicit) ReportElementProblem(lexer, element, token, 10);
      if (Is(token, tags.br)) TrimSpacesBeforeBreak(lexer, element);
      LinkLastChild(element, token);
      // Passing the mode down keeps white space intact in inline elements nested inside a pre.
      ParseElementContent(lexer, token, mode);
      continue;
    }
    DropToken(lexer, element, token);
  }
  if (!optionalEnd) ReportElementProblem(lexer, element, nullptr, 1);
  TrimEmptyElement(lexer, element);
}

// Only li elements, and the nodes InsertMiscNode takes, become direct children of the list. Other
// content is pushed back and read by an inferred li, unless it has to leave the list. The mode
// given by the caller is not used.
void ParseListItems(htmllexer_info* lexer, htmlnode_info* list, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  if (Has(list, ModelEmpty)) return;
  // Stops a pending replay, so that inline elements are not opened between the items; the items
  // ask for their own.
  lexer->ReplayCursor = nullptr;
  // An obsolete list becomes a ul only when it ends. Until then it needs its old tag, because its
  // own end tag is recognised by that tag. The change also has to come before TrimEmptyElement,
  // which may remove the list.
  auto retag = [&]() {
    if (Has(list, ModelObsolete)) RetagHtmlNode(lexer, list, tags.ul);
  };
  while (htmlnode_info* token = NextToken(lexer, ModeSkipWhite)) {
    if (InsertMiscNode(list, token)) continue;
    if (IsOwnEnd(token, list)) {
      FreeToken(lexer, token);
      retag();
      list->Closed = true;
      TrimEmptyElement(lexer, list);
      return;
    }
    if (Is(token, tags.li) && IsStartish(token)) {
      LinkLastChild(list, token);
      ParseElementContent(lexer, token, ModeSkipWhite);
      continue;
    }
    // Covers a nested list written after a closed li instead of inside it: the ul joins the li
    // before it. If that li is empty, or there is none, the list is wrapped in an inferred li
    // below.
    if (token->Type == NodeStart && (Is(token, tags.ul) || Is(token, tags.ol))) {
      htmlnode_info* last = list->LastChild;
      if (Is(last, tags.li) && last->FirstChild != nullptr) {
        // The list goes into the item before it, a level below the items:
        // that level counts toward the nesting cap as well.
        LinkLastChild(last, token);
        ++lexer->ParseDepth;
        ParseElementContent(lexer, token, ModeSkipWhite);
        --lexer->ParseDepth;
        continue;
      }
    }
    if (IsText(token) || (IsStartish(token) && token->Tag != nullptr)) {
      PushBackToken(lexer);
      // The token has been pushed back already, so returning hands it to the caller, which places
      // the block or table part outside the list.
      if (!IsText(token) && ((Has(token, ModelBlock) && lexer->KeepBlocksOut) || (lexer->OutsideTable && IsTablePart(token)))) {
        ReportElementProblem(lexer, list, token, 2);
        retag();
        TrimEmptyElement(lexer, list);
        return;
      }
      htmlnode_info* li = Infer(lexer, tags.li);
      if (li == nullptr) return;
      // The author wrote no item here, so the inferred one is shown without a marker.
      AddNodeAttribute(li, "style", "list-style: none", lexer->Parser);
      LinkLastChild(list, li);
      ReportElementProblem(lexer, list, li, 7);
      ParseInferred(lexer, list, li, ModeSkipWhite);
      continue;
    }
    if (IsEnd(token)) {
      if (Is(token, tags.form)) {
        ReportElementProblem(lexer, list, token, 3);
        lexer->FormProblems = 1;
        FreeToken(lexer, token);
        continue;
      }
      // The element is taken off the inline stack although nothing is closed here, so that later
      // items do not replay it.
      if (Has(token, ModelInline)) {
        ReportElementProblem(lexer, list, token, 3);
        PopInlineElement(lexer, token);
        FreeToken(lexer, token);
        continue;
      }
      if (EndMatchesAncestor(token, list)) {
        ReportElementProblem(lexer, list, token, 2);
        PushBackToken(lexer);
        retag();
        TrimEmptyElement(lexer, list);
        return;
      }
    }
    DropToken(lexer, list, token);
  }
  retag();
  ReportElementProblem(lexer, list, nullptr, 1);
  TrimEmptyElement(lexer, list);
}

// Bare text gets an inferred dt, and inline elements and blocks an inferred dd. The variable dl
// may move on to a new list when a center splits the old one. The caller's mode is used only for
// the content of such a center.
void ParseDefinitionList(htmllexer_info* lexer, htmlnode_info* dl, int mode) {
  const ParserTagGlobals& tags = Tags(lexer);
  if (Has(dl, ModelEmpty)) return;
  lexer->ReplayCursor = nullptr;
  while (htmlnode_info* token = NextToken(lexer, ModeSkipWhite)) {
    if (InsertMiscNode(dl, token)) continue;
    if (IsOwnEnd(token, dl)) {
      FreeToken(lexer, token);
      dl->Closed = true;
      TrimEmptyElement(lexer, dl);
      return;
    }
    bool inferred = false;
    if (IsText(token)) {
      PushBackToken(lexer);
      token = Infer(lexer, tags.dt);
      if (token == nullptr) return;
      ReportElementProblem(lexer, dl, token, 7);
      inferred = true;
    } else if (IsEnd(token) && Is(token, tags.form)) {
      ReportElementProblem(lexer, dl, token, 3);
      lexer->FormProblems = 1;
      FreeToken(lexer, token);
      continue;
    } else if (EndMatchesAncestor(token, dl)) {
      ReportElementProblem(lexer, dl, token, 2);
      PushBackToken(lexer);
      TrimEmptyElement(lexer, dl);
      return;
    } else if (IsStartish(token) && Is(token, tags.center)) {
      // The center moves out beside the list, which goes on after it.
      htmlnode_info* next = Infer(lexer, tags.dl);
      // The second list is made before the tree is touched, so a failure here leaves the list as
      // it was.
      if (next == nullptr) {
        FreeToken(lexer, token);
        return;
      }
      // A list with items gives list, center, list. An empty one first serves as the place to put
      // the center and is then removed, giving center, list; removing it first would lose that
      // place.
      if (dl->FirstChild != nullptr) {
        LinkAfterNode(dl, token);
      } else {
        LinkBeforeNode(dl, token);
        RemoveHtmlElement(dl);
      }
      LinkAfterNode(token, next);
      ParseElementContent(lexer, token, mode);
      // Later items, and the end tag of the original list, now belong to the new list.
      dl = next;
      continue;
    } else if (!IsElementToken(token) || token->Tag == nullptr) {
      DropToken(lexer, dl, token);
      continue;
    } else if (!Is(token, tags.dt) && !Is(token, tags.dd)) {
      PushBackToken(lexer);
      if (Has(token, ModelInline) || (Has(token, ModelBlock) && !lexer->KeepBlocksOut)) {
        token = Infer(lexer, tags.dd);
        if (token == nullptr) return;
        ReportElementProblem(lexer, dl, token, 7);
        inferred = true;
      } else {
        // A block that KeepBlocksOut turns away leaves without a report; other elements that do
        // not fit are reported before the list ends.
        if (!Has(token, ModelBlock)) ReportElementProblem(lexer, dl, token, 6);
        TrimEmptyElement(lexer, dl);
        return;
      }
    }
    // An open dt or dd reads its own end tag, so one that gets here has nothing to close.
    if (IsEnd(token)) {
      DropToken(lexer, dl, token);
      continue;
    }
    LinkLastChild(dl, token);
    if (inferred) ParseInferred(lexer, dl, token, ModeSkipWhite);
    else ParseElementContent(lexer, token, ModeSkipWhite);
  }
  ReportElementProblem(lexer, dl, nullptr, 1);
  TrimEmptyElement(lexer, dl);
}

// Reads text and inline elements in ModePre so that white space is kept. A block cannot stay
// inside: for a, hr, b the result is a pre with a, the hr, and a second pre with b, and the
// variable pre then names the second one.
void ParsePreformatted(htmllexer_info* lexer, htmlnode_info* pre, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  if (Has(pre, ModelEmpty)) return;
  if (Has(pre, ModelObsolete)) RetagHtmlNode(lexer, pre, tags.pre);
  StartInlineReplay(lexer, nullptr);
  while (htmlnode_info* token = NextToken(lexer, ModePre)) {
    if (InsertMiscNode(pre, token)) continue;
    if (IsOwnEnd(token, pre)) {
      FreeToken(lexer, token);
      TrimElementSpaces(lexer, pre);
      pre->Closed = true;
      TrimEmptyElement(lexer, pre);
      return;
    }
    if (Is(token, tags.html)) {
      if (IsStartish(token)) DropToken(lexer, pre, token);
      else FreeToken(lexer, token);
      continue;
    }
    if (IsText(token)) {
      if (pre->FirstChild == nullptr) {
        // A line feed right after the start tag is not part of the content in HTML. Only the start
        // of the text range moves, the buffer is left alone: a line feed and x becomes x, and a
        // lone line feed leaves an empty range, which is freed. The length tests come first so
        // that the buffer is not read out of range.
        if (token->TextEnd > token->TextStart && token->TextEnd <= lexer->BufferLength &&
            lexer->Buffer[token->TextStart] == '\n')
          ++token->TextStart;
        if (token->TextEnd == token->TextStart) {
          FreeToken(lexer, token);
          continue;
        }
      }
      LinkLastChild(pre, token);
      continue;
    }
    if (Is(token, tags.p) && token->Type == NodeStart) {
      ReportElementProblem(lexer, pre, token, 9);
      TrimElementSpaces(lexer, pre);
      RetagHtmlNode(lexer, token, tags.br);
      LinkLastChild(pre, token);
      continue;
    }
    if (IsHeadOnly(token)) {
      MoveToHead(lexer, pre, token);
      continue;
    }
    if (IsEnd(token)) {
      if (Is(token, tags.form)) {
        ReportElementProblem(lexer, pre, token, 3);
        lexer->FormProblems = 1;
        FreeToken(lexer, token);
        continue;
      }
      if (EndMatchesAncestor(token, pre)) {
        ReportElementProblem(lexer, pre, token, 2);
        PushBackToken(lexer);
        EndElement(lexer, pre);
        return;
      }
    }
    if (IsElementToken(token) && token->Tag != nullptr && !Has(token, ModelInline)) {
      if (token->Type != NodeStart) {
        DropToken(lexer, pre, token);
        continue;
      }
      // A block splits the pre: the block, then a new pre for the rest.
      ReportElementProblem(lexer, pre, token, 2);
      // While the block is read, the next block start tag ends it and comes back to this loop,
      // instead of nesting in a block that only stands here because it split the pre.
      lexer->KeepBlocksOut = true;
      htmlnode_info* block = token;
      bool inferred = false;
      // Items and table parts cannot stand alone, so the token goes back and an inferred container
      // takes its place as the block.
      if (Has(token, ModelListItem | ModelDefItem | ModelTable | ModelRowGroup | ModelRowCell)) {
        PushBackToken(lexer);
        block = Has(token, ModelListItem)  ? InferNoIndentList(lexer)
                : Has(token, ModelDefItem) ? Infer(lexer, tags.dl)
                                           : Infer(lexer, tags.table);
        if (block == nullptr) return;
        inferred = true;
      }
      htmlnode_info* rest = Infer(lexer, tags.pre);
      // Nothing is linked yet, so the block has to be released here. An inferred container is a
      // node of its own, while the token it was made for is back with the lexer and is not freed.
      if (rest == nullptr) {
        if (!inferred) FreeToken(lexer, block);
        else FreeHtmlNodeChain(block);
        return;
      }
      LinkAfterNode(pre, block);
      LinkAfterNode(block, rest);
      // Must follow the linking, because an empty pre may be removed here and the block is placed
      // by its position.
      TrimEmptyElement(lexer, pre);
      pre = rest;
      if (inferred) ParseInferred(lexer, pre, block, ModeSkipWhite);
      else ParseElementContent(lexer, block, ModeSkipWhite);
      lexer->KeepBlocksOut = false;
      continue;
    }
    if (IsElementToken(token) && IsStartish(token) && Has(token, ModelInline)) {
      if (Is(token, tags.br)) TrimElementSpaces(lexer, pre);
      LinkLastChild(pre, token);
      ParseElementContent(lexer, token, ModePre);
      continue;
    }
    DropToken(lexer, pre, token);
  }
  ReportElementProblem(lexer, pre, nullptr, 1);
  TrimEmptyElement(lexer, pre);
}
