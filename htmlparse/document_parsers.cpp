// The document's outer shape: root, doctype, html, head with a title, then
// a body or a frameset; and the XML tree for input-xml.
#include <cstring>

#include "htmlparse/doctype_fixup.h"
#include "htmlparse/parse_arena.h"
#include "htmlparse/parser_steps.h"

using namespace treebuild;

namespace {

// Builds the document tree from the lexer's tokens, for HTML through ParseHtmlTree and for XML
// through ParseXmlTree. Each level reads tokens with NextToken and links, frees or drops them, or
// pushes one back so that another level reads it again. ParseHtmlRoot handles the head first, then
// a body or a frameset, inferring missing elements around a pushed-back token. The levels share
// state on the lexer: ParseDepth for nesting, SeenBodyEnd, and Versions, which loses the versions
// the content rules out. Elements are linked before their content is parsed, because content
// parsers look up through Parent.
htmlnode_info* NewRoot(htmllexer_info* lexer) {
  htmlnode_info* root = NewHtmlNode(lexer->Parser);
  if (root == nullptr) return nullptr;
  root->Type = NodeRoot;
  // The tree's nodes come from the lexer's pool: the root holds it too.
  if (lexer->Arena != nullptr) {
    root->Arena = lexer->Arena;
    root->Arena->Hold();
  }
  return root;
}

bool ReadyToParse(const htmllexer_info* lexer) {
  return lexer != nullptr && lexer->Parser != nullptr && lexer->Parser->Dictionaries != nullptr;
}

// The doctype goes to the root; a later one is dropped. False for any other token.
bool TakeDoctype(htmllexer_info* lexer, htmlnode_info* root, htmlnode_info* token, htmlnode_info** doctype) {
  if (token->Type != NodeDoctype) return false;
  if (*doctype == nullptr) {
    LinkLastChild(root, token);
    *doctype = token;
  } else {
    DropToken(lexer, root, token);
  }
  return true;
}

// A written start-end tag of html, head or body still gets its content.
htmlnode_info* AsContainer(htmlnode_info* token) {
  if (token->Type == NodeEmpty) token->Type = NodeStart;
  return token;
}

}  // namespace

htmlnode_info* ParseHtmlTree(htmllexer_info* lexer) {
  if (!ReadyToParse(lexer)) return nullptr;
  htmlnode_info* root = NewRoot(lexer);
  if (root == nullptr) return nullptr;
  const ParserTagGlobals& tags = Tags(lexer);
  lexer->HeadNode = nullptr;
  htmlnode_info* doctype = nullptr;
  htmlnode_info* token = nullptr;
  for (;;) {
    token = NextToken(lexer, ModeSkipWhite);
    // Input that ends before any start tag or text gives a root without an html element.
    if (token == nullptr) return root;
    if (InsertMiscNode(root, token) || TakeDoctype(lexer, root, token, &doctype)) continue;
    if (token->Type == NodeEnd) {
      DropToken(lexer, nullptr, token);
      continue;
    }
    break;
  }
  htmlnode_info* html = token;
  if (Is(token, tags.html) && IsStartish(token)) {
    AsContainer(html);
  } else {
    // The token belongs inside the missing html, so it goes back for ParseHtmlRoot to read. When
    // the input starts with a p tag, that tag goes back four times: for the html, for the head, at
    // the end of the head and for the body.
    PushBackToken(lexer);
    html = Infer(lexer, tags.html);
    if (html == nullptr) return root;
  }
  LinkLastChild(root, html);
  ++lexer->ParseDepth;
  ParseHtmlRoot(lexer, html, ModeSkipWhite);
  --lexer->ParseDepth;
  return root;
}

void ParseHtmlRoot(htmllexer_info* lexer, htmlnode_info* html, int mode) {
  const ParserTagGlobals& tags = Tags(lexer);
  lexer->Parser->Options.InputXml = 0;
  lexer->SeenBodyEnd = 0;
  htmlnode_info* head = nullptr;
  while (head == nullptr) {
    htmlnode_info* token = NextToken(lexer, ModeSkipWhite);
    if (token == nullptr) {
      head = Infer(lexer, tags.head);
      break;
    }
    if (Is(token, tags.head)) {
      if (token->Type == NodeEnd) token->Implicit = true;  // "</head>" alone stands for the head
      token->Type = NodeStart;
      head = token;
    } else if (Is(token, tags.html) && token->Type == NodeEnd) {
      DropToken(lexer, html, token);
    } else if (!InsertMiscNode(html, token)) {
      PushBackToken(lexer);
      head = Infer(lexer, tags.head);
      break;
    }
  }
  if (head == nullptr) return;
  LinkLastChild(html, head);
  lexer->HeadNode = head;
  ParseElementContent(lexer, head, mode);

  htmlnode_info* frameset = nullptr;
  htmlnode_info* noframes = nullptr;
  htmlnode_info* body = nullptr;
  // The noframes sits under the frameset: that level counts toward the
  // nesting cap as well.
  auto parseNoFrames = [&](bool inferred) {
    ++lexer->ParseDepth;
    if (inferred) ParseInferred(lexer, html, noframes, mode);
    else ParseElementContent(lexer, noframes, mode);
    --lexer->ParseDepth;
  };
  // Parses the noframes under the frameset, made when there is none yet.
  auto enterNoFrames = [&](bool reportImplicit) {
    if (noframes == nullptr) {
      noframes = Infer(lexer, tags.noframes);
      if (noframes == nullptr) return;
      LinkLastChild(frameset, noframes);
      if (reportImplicit) ReportElementProblem(lexer, html, noframes, 10);
    }
    parseNoFrames(true);
  };
  // Runs until there is a body. After a frameset it goes on to the end of the input, since no
  // branch sets body once there is a frameset. Input that ends here gets no inferred body.
  while (body == nullptr) {
    htmlnode_info* token = NextToken(lexer, ModeSkipWhite);
    if (token == nullptr) return;
    if (Is(token, tags.html)) {
      if (token->Type != NodeStart && frameset == nullptr) ReportElementProblem(lexer, html, token, 3);
      FreeToken(lexer, token);
      continue;
    }
    if (InsertMiscNode(html, token)) continue;
    if (Is(token, tags.frameset)) {
      if (token->Type != NodeStart) {
        DropToken(lexer, html, token);
        continue;
      }
      // The first frameset is kept as the home for any noframes. A later one is reported but still
      // linked and parsed.
      const bool first = frameset == nullptr;
      if (first) frameset = token;
      else ReportMarkupError(lexer, html, token, 13);
      LinkLastChild(html, token);
      ParseElementContent(lexer, token, mode);
      // ParseFramesetContent may have linked a noframes of its own. The search goes from the last
      // child back, so if there are several, later content joins the last one.
      if (first && noframes == nullptr)
        for (htmlnode_info* c = frameset->LastChild; c != nullptr && noframes == nullptr; c = c->Previous)
          if (Is(c, tags.noframes)) noframes = c;
      continue;
    }
    if (Is(token, tags.noframes)) {
      if (token->Type != NodeStart) {
        DropToken(lexer, html, token);
        continue;
      }
      // Without a frameset the tag has no place here, so it is dropped and what follows it becomes
      // the content of an inferred body.
      if (frameset == nullptr) {
        DropToken(lexer, html, token);
        body = Infer(lexer, tags.body);
        break;
      }
      if (noframes != nullptr) {
        FreeToken(lexer, token);
      } else {
        LinkLastChild(frameset, token);
        noframes = token;
      }
      parseNoFrames(false);
      continue;
    }
    // Has to come before the fallback at the end of the loop, where a late head element would
    // otherwise start a body.
    if (IsStartish(token) && Has(token, ModelHead)) {
      MoveToHead(lexer, html, token);
      continue;
    }
    if (Is(token, tags.body)) {
      if (token->Type != NodeStart) {
        DropToken(lexer, html, token);
      } else if (frameset == nullptr) {
        body = token;
      } else {
        PushBackToken(lexer);
        enterNoFrames(true);
      }
      continue;
    }
    if (frameset != nullptr && Is(token, tags.frame)) {
      // A frame after the frameset has nowhere to go: a noframes would hand
      // it straight back.
      DropToken(lexer, html, token);
      continue;
    }
    // What is left is page content. Without a frameset it opens an inferred body; after one it
    // goes into the noframes, where ParseNoFramesContent infers the body for it.
    PushBackToken(lexer);
    if (frameset == nullptr) {
      body = Infer(lexer, tags.body);
      break;
    }
    if (noframes != nullptr) ReportElementProblem(lexer, html, token, 21);
    enterNoFrames(false);
  }
  if (body == nullptr) return;
  LinkLastChild(html, body);
  ParseElementContent(lexer, body, mode);
}

void ParseHeadContent(htmllexer_info* lexer, htmlnode_info* head, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  int titles = 0;
  int bases = 0;
  while (htmlnode_info* token = NextToken(lexer, ModeSkipWhite)) {
    if (Is(token, tags.head) && IsEnd(token)) {
      FreeToken(lexer, token);
      head->Closed = true;
      break;
    }
    // Text ends the head. It goes back to the lexer, and ParseHtmlRoot then finds it as the first
    // body content.
    if (IsText(token)) {
      PushBackToken(lexer);
      break;
    }
    if (InsertMiscNode(head, token)) continue;
    if (token->Type == NodeDoctype) {
      MoveDoctypeBeforeHtml(lexer, head, token);
      continue;
    }
    // A known element that does not belong in the head ends it the same way. An unknown one has no
    // Tag, so it falls through to the drop at the end of the loop and the head stays open.
    if (IsElementToken(token) && token->Tag != nullptr && !Has(token, ModelHead)) {
      PushBackToken(lexer);
      break;
    }
    if (IsStartish(token) && Has(token, ModelHead)) {
      // The counters move only on their own tag. A second title raises titles to 2 and is
      // reported, yet it is linked like the first.
      if ((Is(token, tags.title) && ++titles > 1) || (Is(token, tags.base) && ++bases > 1))
        ReportElementProblem(lexer, head, token, 33);
      LinkLastChild(head, token);
      ParseElementContent(lexer, token, ModeSkipWhite);
      continue;
    }
    DropToken(lexer, head, token);
  }
  // Also reached when the input ends. The count covers titles read here, so a head closed before
  // its title gets an empty inferred one.
  if (titles == 0) {
    ReportElementProblem(lexer, head, nullptr, 12);
    if (htmlnode_info* title = Infer(lexer, tags.title)) LinkLastChild(head, title);
  }
}

void ParseTitleText(htmllexer_info* lexer, htmlnode_info* title, int) {
  while (htmlnode_info* token = NextToken(lexer, ModeMixed)) {
    if (IsOwnEnd(token, title)) {
      FreeToken(lexer, token);
      title->Closed = true;
      TrimElementSpaces(lexer, title);
      return;
    }
    if (IsText(token)) {
      if (title->FirstChild == nullptr) TrimLeadingSpace(lexer, title, token);
      // Trimming can leave nothing, say TextStart 40 and TextEnd 40, and such a text is freed so
      // that the tree gets no empty node.
      if (token->TextEnd > token->TextStart) LinkLastChild(title, token);
      else FreeToken(lexer, token);
      continue;
    }
    if (InsertMiscNode(title, token)) continue;
    if (IsElementToken(token) && token->Tag != nullptr) {
      ReportElementProblem(lexer, title, token, 2);
      PushBackToken(lexer);
      TrimElementSpaces(lexer, title);
      return;
    }
    DropToken(lexer, title, token);
  }
  ReportElementProblem(lexer, title, nullptr, 1);
}

void ParseScriptText(htmllexer_info* lexer, htmlnode_info* element, int) {
  if (htmlnode_info* text = ReadScriptContent(lexer, element)) LinkLastChild(element, text);
}

// With no attributes the answer is true. With some, a language or type whose value contains
// "javascript" in any case is needed, so a type of "text/javascript" passes and a src alone does
// not.
bool IsJavaScriptNode(const htmlnode_info* element) {
  if (element == nullptr) return false;
  if (element->Attributes == nullptr) return true;
  for (const htmlattr_info* a = element->Attributes; a != nullptr; a = a->Next) {
    if (a->Name == nullptr || a->Value == nullptr) continue;
    if ((CompareParserTextNoCase(a->Name, "language") == 0 || CompareParserTextNoCase(a->Name, "type") == 0) &&
        ContainsParserTextNoCase(a->Value, "javascript"))
      return true;
  }
  return false;
}

void ParseBodyContent(htmllexer_info* lexer, htmlnode_info* body, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  const parseroptions_info& options = lexer->Parser->Options;
  // Allows one StartInlineReplay per run of inline content; a block start turns it on again.
  // Without it, each text or inline tag in the run would ask for another replay.
  bool replayCheck = true;
  int mode = ModeSkipWhite;
  // Read from Parent, so the body must be linked under its noframes before this is called, as
  // ParseNoFramesContent does.
  const bool inNoFrames = Is(body->Parent, tags.noframes);
  while (htmlnode_info* token = NextToken(lexer, mode)) {
    if (Is(token, tags.body) && IsEnd(token)) {
      body->Closed = true;
      TrimElementSpaces(lexer, body);
      FreeToken(lexer, token);
      // Outside a noframes the loop goes on, and content after the end tag still joins this body.
      // Setting 1 makes the first such token other than a lone blank report 22, and the 2 set
      // there keeps the following ones quiet.
      lexer->SeenBodyEnd = 1;
      mode = ModeSkipWhite;
      if (inNoFrames) return;
      continue;
    }
    // ParseBlockContent is called directly here, so this branch raises and lowers ParseDepth
    // itself; at the cap ParseElementContent is called instead.
    if (Is(token, tags.noframes) && token->Type == NodeStart) {
      LinkLastChild(body, token);
      if (lexer->ParseDepth >= kMaxElementNesting) {
        ParseElementContent(lexer, token, mode);
      } else {
        ++lexer->ParseDepth;
        ParseBlockContent(lexer, token, mode);
        --lexer->ParseDepth;
      }
      continue;
    }
    if (inNoFrames && ((Is(token, tags.noframes) && IsEnd(token)) || Is(token, tags.frame) || Is(token, tags.frameset))) {
      TrimElementSpaces(lexer, body);
      PushBackToken(lexer);
      return;
    }
    if (Is(token, tags.html)) {
      if (IsStartish(token)) ReportElementProblem(lexer, body, token, 3);
      FreeToken(lexer, token);
      continue;
    }
    if (InsertMiscNode(body, token)) continue;
    if (lexer->SeenBodyEnd == 1 && !(IsText(token) && IsSingleBlank(lexer, token))) {
      ReportElementProblem(lexer, body, token, 22);
      lexer->SeenBodyEnd = 2;
    }
    if (token->Type == NodeDoctype) {
      MoveDoctypeBeforeHtml(lexer, body, token);
      continue;
    }
    if (IsText(token)) {
      const bool blank = IsSingleBlank(lexer, token);
      if (mode == ModeSkipWhite && blank) {
        FreeToken(lexer, token);
        continue;
      }
      if (options.EncloseText && !blank) {
        PushBackToken(lexer);
        if (htmlnode_info* p = Infer(lexer, tags.p)) {
          LinkLastChild(body, p);
          ParseInferred(lexer, body, p, mode);
        }
        mode = ModeMixed;
        continue;
      }
      // Bare text in the body rules out these two versions. If Versions held VersionStrict and
      // VersionLoose, only VersionLoose is left, and ApplyXhtmlDoctype then writes the
      // Transitional doctype.
      lexer->Versions &= ~(VersionHtml20 | VersionStrict);
      mode = ModeMixed;
      if (replayCheck) {
        replayCheck = false;
        if (StartInlineReplay(lexer, token) > 0) continue;
      }
      LinkLastChild(body, token);
      continue;
    }
    if (!IsElementToken(token) || token->Tag == nullptr || Is(token, tags.param)) {
      DropUnknownKeepingId(lexer, body, token);
      continue;
    }
    lexer->KeepBlocksOut = false;
    bool inferred = false;
    if (!Has(token, ModelBlock | ModelInline)) {
      if (!Has(token, ModelHead)) ReportElementProblem(lexer, body, token, 6);
      if (Has(token, ModelHtml)) {
        // Attributes of a body tag that comes after the body was inferred move over to it. The
        // token's pointer is cleared so that freeing the token does not take them along.
        if (Is(token, tags.body) && body->Implicit && body->Attributes == nullptr) {
          body->Attributes = token->Attributes;
          token->Attributes = nullptr;
        }
        FreeToken(lexer, token);
        continue;
      }
      if (Has(token, ModelHead)) {
        MoveToHead(lexer, body, token);
        continue;
      }
      // A list item, definition item or table part without its parent gets one inferred. The token
      // goes back to become the wrapper's first content, while the wrapper takes its place in the
      // code below.
      htmlnode_info* wrapper = nullptr;
      if (Has(token, ModelListItem)) wrapper = InferNoIndentList(lexer);
      else if (Has(token, ModelDefItem)) wrapper = Infer(lexer, tags.dl);
      else if (Has(token, ModelTable | ModelRowGroup | ModelRowCell)) wrapper = Infer(lexer, tags.table);
      else if (Has(token, ModelField)) {
        FreeToken(lexer, token);
        continue;
      } else {
        // A frames element ends a body inside noframes; anywhere else it is
        // dropped, so it never ends the document.
        if (inNoFrames && Has(token, ModelFrames)) {
          PushBackToken(lexer);
          return;
        }
        FreeToken(lexer, token);
        continue;
      }
      PushBackToken(lexer);
      if (wrapper == nullptr) return;
      lexer->KeepBlocksOut = true;
      token = wrapper;
      inferred = true;
    }
    if (IsEnd(token)) {
      if (Is(token, tags.br)) {
        token->Type = NodeStart;
      } else if (Is(token, tags.p)) {
        // A stray p end tag becomes two br elements: the token itself, linked here, and an
        // inferred one that goes on to the start-tag code.
        RetagHtmlNode(lexer, token, tags.br);
        LinkLastChild(body, token);
        token = Infer(lexer, tags.br);
        if (token == nullptr) return;
      } else if (Has(token, ModelInline)) {
        PopInlineElement(lexer, token);
        DropToken(lexer, body, token);
        continue;
      }
    }
    if (IsStartish(token)) {
      if (!Has(token, ModelInline) || Has(token, ModelMixed)) {
        replayCheck = true;
        mode = ModeSkipWhite;
      } else {
        // Directly in the body an img rules out only VersionStrict; other inline tags rule out
        // VersionHtml20 as well.
        lexer->Versions &= Is(token, tags.img) ? ~VersionStrict : ~(VersionHtml20 | VersionStrict);
        mode = ModeMixed;
        if (replayCheck && !token->Implicit) {
          replayCheck = false;
          if (StartInlineReplay(lexer, token) > 0) continue;
        }
      }
      if (token->Implicit) ReportElementProblem(lexer, body, token, 10);
      LinkLastChild(body, token);
      if (inferred) ParseInferred(lexer, body, token, mode);
      else ParseElementContent(lexer, token, mode);
      continue;
    }
    DropToken(lexer, body, token);
  }
}

void ParseNoFramesContent(htmllexer_info* lexer, htmlnode_info* noframes, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  lexer->AccessProblems |= 0x20;
  while (htmlnode_info* token = NextToken(lexer, ModeSkipWhite)) {
    if (IsOwnEnd(token, noframes)) {
      FreeToken(lexer, token);
      noframes->Closed = true;
      TrimElementSpaces(lexer, noframes);
      return;
    }
    if (Is(token, tags.frame) || Is(token, tags.frameset)) {
      ReportElementProblem(lexer, noframes, token, 2);
      TrimElementSpaces(lexer, noframes);
      PushBackToken(lexer);
      return;
    }
    if (Is(token, tags.html)) {
      if (IsStartish(token)) ReportElementProblem(lexer, noframes, token, 3);
      FreeToken(lexer, token);
      continue;
    }
    if (InsertMiscNode(noframes, token)) continue;
    if (Is(token, tags.body) && token->Type == NodeStart) {
      LinkLastChild(noframes, token);
      ParseElementContent(lexer, token, ModeSkipWhite);
      continue;
    }
    // Content without a body gets an inferred one. When ParseBodyContent stops at a noframes end
    // tag it has pushed the tag back, so the next turn of this loop reads it and closes the
    // element.
    if (IsText(token) || (IsElementToken(token) && token->Tag != nullptr)) {
      PushBackToken(lexer);
      htmlnode_info* body = Infer(lexer, tags.body);
      if (body == nullptr) return;
      if (lexer->Parser->Options.OutputXml) ReportElementProblem(lexer, noframes, body, 10);
      LinkLastChild(noframes, body);
      ParseInferred(lexer, noframes, body, ModeSkipWhite);
      continue;
    }
    DropToken(lexer, noframes, token);
  }
  ReportElementProblem(lexer, noframes, nullptr, 1);
}

void ParseFramesetContent(htmllexer_info* lexer, htmlnode_info* frameset, int) {
  const ParserTagGlobals& tags = Tags(lexer);
  lexer->AccessProblems |= 0x10;
  while (htmlnode_info* token = NextToken(lexer, ModeSkipWhite)) {
    if (IsOwnEnd(token, frameset)) {
      FreeToken(lexer, token);
      frameset->Closed = true;
      TrimElementSpaces(lexer, frameset);
      return;
    }
    if (InsertMiscNode(frameset, token)) continue;
    if (IsStartish(token) && Has(token, ModelHead)) {
      MoveToHead(lexer, frameset, token);
      continue;
    }
    bool inferred = false;
    // From here token is the inferred noframes, which is linked and parsed below, and the
    // pushed-back body tag is what it reads first.
    if (Is(token, tags.body)) {
      PushBackToken(lexer);
      token = Infer(lexer, tags.noframes);
      if (token == nullptr) return;
      ReportElementProblem(lexer, frameset, token, 10);
      inferred = true;
    }
    if (Has(token, ModelFrames) && token->Type == NodeStart) {
      lexer->KeepBlocksOut = false;
      LinkLastChild(frameset, token);
      if (inferred) ParseInferred(lexer, frameset, token, ModeMixed);
      else ParseElementContent(lexer, token, ModeMixed);
      continue;
    }
    if (Has(token, ModelFrames) && token->Type == NodeEmpty) {
      LinkLastChild(frameset, token);
      continue;
    }
    DropToken(lexer, frameset, token);
  }
  ReportElementProblem(lexer, frameset, nullptr, 1);
}

// Climbs from element through Parent to the html. If there is none, or it is not linked under a
// parent, the doctype has no place to go and is freed.
void MoveDoctypeBeforeHtml(htmllexer_info* lexer, htmlnode_info* element, htmlnode_info* doctype) {
  ReportElementProblem(lexer, element, doctype, 29);
  htmlnode_info* html = element;
  while (html != nullptr && !Is(html, Tags(lexer).html)) html = html->Parent;
  if (html != nullptr && html->Parent != nullptr) LinkBeforeNode(html, doctype);
  else FreeToken(lexer, doctype);
}

// ---------------------------------------------------------------------------
// XML.

htmlnode_info* ParseXmlTree(htmllexer_info* lexer) {
  if (!ReadyToParse(lexer)) return nullptr;
  htmlnode_info* root = NewRoot(lexer);
  if (root == nullptr) return nullptr;
  // Set before the first NextToken, so that the whole input is read as XML.
  lexer->Parser->Options.InputXml = 1;
  htmlnode_info* doctype = nullptr;
  while (htmlnode_info* token = NextToken(lexer, ModeSkipWhite)) {
    if (IsEnd(token)) {
      ReportElementProblem(lexer, root, token, 8);
      FreeToken(lexer, token);
    } else if (InsertMiscNode(root, token) || TakeDoctype(lexer, root, token, &doctype)) {
    } else if (token->Type == NodeStart) {
      LinkLastChild(root, token);
      // At the cap the element stays in the tree but its content is not parsed under it; those
      // tokens are handled by this loop.
      if (lexer->ParseDepth >= kMaxElementNesting) continue;
      ++lexer->ParseDepth;
      ParseXmlNode(lexer, token, ModeSkipWhite);
      --lexer->ParseDepth;
    } else {
      FreeToken(lexer, token);
    }
  }
  if (doctype != nullptr && !DoctypeKeywordsInCase(lexer, doctype)) ReportElementProblem(lexer, root, doctype, 32);
  // Left to the end, so that the declaration goes in front of every node already linked.
  if (lexer->Parser->Options.AddXmlPi) EnsureXmlDeclaration(lexer, root);
  return root;
}

void ParseXmlNode(htmllexer_info* lexer, htmlnode_info* element, int mode) {
  if (element->Element != nullptr && CompareParserTextNoCase(element->Element, "xsl:text") == 0) return;
  // The mode is passed to the children, so everything below an element that preserves space is
  // read the same way, and a child cannot turn it off.
  if (PreservesXmlSpace(lexer, element)) mode = ModePre;
  while (htmlnode_info* token = NextToken(lexer, mode)) {
    if (IsEnd(token)) {
      // Names are compared with case, so an "Item" end tag does not close "item". A mismatched end
      // tag is reported and freed, and the element stays open.
      if (token->Element != nullptr && element->Element != nullptr &&
          CompareParserText(token->Element, element->Element) == 0) {
        FreeToken(lexer, token);
        element->Closed = true;
        break;
      }
      ReportMarkupError(lexer, element, token, 8);
      FreeToken(lexer, token);
      continue;
    }
    LinkLastChild(element, token);
    if (token->Type != NodeStart) continue;
    if (lexer->ParseDepth >= kMaxElementNesting) {
      // Too deep: its content joins this element.
      ReportElementProblem(lexer, element, token, 6);
      continue;
    }
    ++lexer->ParseDepth;
    ParseXmlNode(lexer, token, mode);
    --lexer->ParseDepth;
  }
  if (mode == ModePre) return;
  htmlnode_info* first = element->FirstChild;
  // Takes off one space. A text " a " at 10 to 13 starts at 11 after this and ends at 12 after the
  // step below. The bounds are tested first, because the offset then indexes Buffer.
  if (IsText(first) && first->TextEnd > first->TextStart && first->TextEnd <= lexer->BufferLength &&
      lexer->Buffer[first->TextStart] == ' ') {
    if (++first->TextStart == first->TextEnd) RemoveHtmlElement(first);
  }
  // Read only now, because a lone " " has just been emptied and removed, so the last child may be
  // gone or be another node.
  htmlnode_info* last = element->LastChild;
  if (IsText(last) && last->TextEnd > last->TextStart && last->TextEnd <= lexer->BufferLength &&
      lexer->Buffer[last->TextEnd - 1] == ' ') {
    if (--last->TextEnd == last->TextStart) RemoveHtmlElement(last);
  }
}

bool PreservesXmlSpace(const htmllexer_info* lexer, const htmlnode_info* element) {
  if (element == nullptr) return false;
  // When present, the attribute alone decides and beats the element name: an xml:space of
  // "default" on a pre gives false. The value must match "preserve" exactly.
  if (const htmlattr_info* space = FindNodeAttribute(element, "xml:space"))
    return space->Value != nullptr && std::strcmp(space->Value, "preserve") == 0;
  const char* name = element->Element;
  if (name == nullptr) return false;
  if (CompareParserTextNoCase(name, "pre") == 0 || CompareParserTextNoCase(name, "script") == 0 ||
      CompareParserTextNoCase(name, "style") == 0 || CompareParserTextNoCase(name, "xsl:text") == 0)
    return true;
  return lexer != nullptr && lexer->Parser != nullptr &&
         TagParserOf(*lexer->Parser, name) == ElementParserId::ParsePreformatted;
}
