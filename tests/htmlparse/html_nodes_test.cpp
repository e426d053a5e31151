// Nodes, attributes, the lexer record and its text buffer, and the release
// of node chains and trees.
#include "htmlparse/html_nodes.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "htmlparse/html_lexer.h"
#include "htmlparse/tree_links.h"
#include "support/parse_fixture.h"

namespace {

using testsupport::LexerUnderTest;

htmlnode_info* Element(htmlparser_info& parser, const char* name, HtmlNodeType type = NodeStart) {
  return testsupport::MakeElement(parser, name, type);
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

TEST(HtmlNodes, NewNodeIsAnEmptyText) {
  htmlnode_info* node = NewHtmlNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Type, NodeText);
  EXPECT_EQ(node->TextStart, 0u);
  EXPECT_EQ(node->TextEnd, 0u);
  EXPECT_EQ(node->Parent, nullptr);
  EXPECT_EQ(node->FirstChild, nullptr);
  EXPECT_EQ(node->Attributes, nullptr);
  EXPECT_EQ(node->Element, nullptr);
  EXPECT_EQ(node->Tag, nullptr);
  EXPECT_FALSE(node->Closed || node->Implicit || node->LineBreak);
  FreeHtmlNodeChain(node);
  FreeHtmlNodeChain(nullptr);

  htmlattr_info* attr = NewHtmlAttribute();
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->Name, nullptr);
  EXPECT_EQ(attr->Value, nullptr);
  EXPECT_EQ(attr->Quote, 0);
  FreeHtmlAttribute(attr);
}

TEST(HtmlNodes, AttributesAddFindAndRemove) {
  htmlparser_info parser;
  htmlnode_info* td = Element(parser, "td");
  // A parsed tag lists its attributes last-first: <td align=left align=right>.
  for (const char* value : {"left", "right"}) {
    htmlattr_info* a = NewHtmlAttribute();
    a->Name = DupParserText("align");
    a->Value = DupParserText(value);
    a->Quote = '"';
    a->Next = td->Attributes;
    td->Attributes = a;
  }
  htmlattr_info* align = FindNodeAttribute(td, "align");
  ASSERT_NE(align, nullptr);
  EXPECT_STREQ(align->Value, "right");  // the one written last
  EXPECT_EQ(FindNodeAttribute(td, "ALIGN"), nullptr);  // exact names

  // Added attributes go to the end, after every parsed one.
  htmlattr_info* width = AddNodeAttribute(td, "width", "50%", &parser);
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->Quote, '"');
  EXPECT_EQ(width->AttrDef, parser.Dictionaries->Attributes().width);
  htmlattr_info* bare = AddNodeAttribute(td, "nowrap", nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->Value, nullptr);
  EXPECT_NE(bare->AttrDef, nullptr);  // looked up in the shared dictionaries
  EXPECT_EQ(AddNodeAttribute(td, "x-unknown", "1")->AttrDef, nullptr);
  std::vector<std::string> order;
  for (htmlattr_info* a = td->Attributes; a; a = a->Next) order.push_back(std::string(a->Name) + "=" + (a->Value ? a->Value : "(none)"));
  EXPECT_EQ(order, (std::vector<std::string>{"align=right", "align=left", "width=50%", "nowrap=(none)", "x-unknown=1"}));

  RemoveNodeAttribute(td, align);
  EXPECT_STREQ(FindNodeAttribute(td, "align")->Value, "left");
  RemoveNodeAttribute(td, FindNodeAttribute(td, "x-unknown"));  // the last one
  htmlattr_info* stranger = NewHtmlAttribute();
  RemoveNodeAttribute(td, stranger);  // not in the list: nothing happens
  FreeHtmlAttribute(stranger);
  order.clear();
  for (htmlattr_info* a = td->Attributes; a; a = a->Next) order.push_back(a->Name);
  EXPECT_EQ(order, (std::vector<std::string>{"align", "width", "nowrap"}));
  FreeNodeAttributes(td);
  EXPECT_EQ(td->Attributes, nullptr);
  FreeHtmlNodeChain(td);
}

TEST(HtmlNodes, AttributeListCopiesOwnTheirParts) {
  LexerUnderTest t;
  htmlparser_info& parser = t.parser;
  htmlnode_info* img = Element(parser, "img", NodeEmpty);
  AddNodeAttribute(img, "src", "a.gif", &parser);
  AddNodeAttribute(img, "ismap", nullptr, &parser);
  // A server section written among the attributes.
  htmlattr_info* asp = NewHtmlAttribute();
  asp->Quote = '"';
  asp->ServerNode = NewHtmlNode();
  asp->ServerNode->Type = NodeAsp;
  asp->ServerNode->TextStart = 3;
  asp->ServerNode->TextEnd = 9;
  img->Attributes->Next->Next = asp;
  img->Attributes->Quote = '\'';

  htmlattr_info* copy = DupAttributeList(img->Attributes, &parser);
  ASSERT_NE(copy, nullptr);
  const htmlattr_info* a = img->Attributes;
  for (const htmlattr_info* c = copy; c || a; c = c->Next, a = a->Next) {
    ASSERT_TRUE(c && a);
    EXPECT_EQ(c->Quote, a->Quote);
    EXPECT_EQ(c->AttrDef, a->AttrDef);
    if (a->Name) {
      EXPECT_NE(c->Name, a->Name);
      EXPECT_STREQ(c->Name, a->Name);
    } else {
      EXPECT_EQ(c->Name, nullptr);
    }
    if (a->Value) EXPECT_STREQ(c->Value, a->Value);
    else EXPECT_EQ(c->Value, nullptr);
    if (a->ServerNode) {
      ASSERT_NE(c->ServerNode, nullptr);
      EXPECT_NE(c->ServerNode, a->ServerNode);  // each list owns its own
      EXPECT_EQ(c->ServerNode->Type, NodeAsp);
      EXPECT_EQ(c->ServerNode->TextStart, 3u);
      EXPECT_EQ(c->ServerNode->TextEnd, 9u);
    }
  }
  EXPECT_EQ(copy->AttrDef, parser.Dictionaries->Attributes().src);
  EXPECT_EQ(DupAttributeList(nullptr, &parser), nullptr);

  // The clone for the inline replay: the node's identity without links.
  img->Closed = true;
  img->Implicit = true;
  htmlnode_info parent{};
  img->Parent = &parent;
  AppendLexerText(t.lexer, "xyz");
  htmlnode_info* clone = CloneHtmlNode(t.lexer, img);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->Parent, &parent);
  EXPECT_EQ(clone->Type, NodeEmpty);
  EXPECT_TRUE(clone->Closed);
  EXPECT_TRUE(clone->Implicit);
  EXPECT_EQ(clone->Tag, parser.Dictionaries->Tags().img);
  EXPECT_STREQ(clone->Element, "img");
  EXPECT_NE(clone->Element, img->Element);
  EXPECT_STREQ(clone->Attributes->Name, "src");
  EXPECT_EQ(clone->TextStart, 3u);
  EXPECT_EQ(clone->TextEnd, 3u);
  EXPECT_EQ(clone->Next, nullptr);
  EXPECT_EQ(clone->FirstChild, nullptr);
  img->Parent = nullptr;
  FreeHtmlNodeChain(clone);
  FreeAttributeList(copy);
  FreeHtmlNodeChain(img);
}

TEST(HtmlLexer, NewLexerAndTokenNodes) {
  LexerUnderTest t;
  htmllexer_info* lexer = t.lexer;
  ASSERT_NE(lexer, nullptr);
  EXPECT_EQ(lexer->Input, t.stream.get());
  EXPECT_EQ(lexer->Parser, &t.parser);
  EXPECT_EQ(lexer->Line, 1);
  EXPECT_EQ(lexer->Column, 1);
  EXPECT_EQ(lexer->Versions, 0x1DFu);
  EXPECT_EQ(lexer->Warnings, 0u);
  EXPECT_EQ(lexer->Errors, 0u);
  EXPECT_FALSE(lexer->KeepBlocksOut);
  EXPECT_EQ(lexer->Buffer, nullptr);
  EXPECT_EQ(lexer->BufferCapacity, 0u);
  EXPECT_EQ(lexer->InlineStack, nullptr);
  EXPECT_EQ(lexer->MessageFile, nullptr);

  AppendLexerText(lexer, "<p>hello");
  lexer->TokenStart = 3;
  lexer->TokenEnd = 8;
  htmlnode_info* text = NewTextToken(lexer);
  EXPECT_EQ(text->Type, NodeText);
  EXPECT_EQ(LexerNodeText(lexer, text), "hello");
  htmlnode_info* comment = NewCommentToken(lexer);
  EXPECT_EQ(comment->Type, NodeComment);
  EXPECT_EQ(LexerNodeText(lexer, comment), "hello");
  htmlnode_info* br = NewLineBreakText(lexer);
  EXPECT_EQ(br->Type, NodeText);
  EXPECT_EQ(LexerNodeText(lexer, br), "\n");
  EXPECT_EQ(t.Buffer(), "<p>hello\n");

  lexer->TokenStart = 0;
  lexer->TokenEnd = 3;
  htmlnode_info* p = InferHtmlElement(lexer, "p");
  EXPECT_EQ(p->Type, NodeStart);
  EXPECT_TRUE(p->Implicit);
  EXPECT_STREQ(p->Element, "p");
  EXPECT_EQ(p->Tag, t.parser.Dictionaries->Tags().p);
  EXPECT_EQ(p->TextStart, 0u);
  EXPECT_EQ(p->TextEnd, 3u);
  htmlnode_info* odd = InferHtmlElement(lexer, "blah");
  EXPECT_EQ(odd->Tag, nullptr);
  t.parser.Options.InputXml = 1;
  htmlnode_info* xml = InferHtmlElement(lexer, "Blah");
  EXPECT_EQ(xml->Tag, t.parser.Dictionaries->XmlTag());

  // A span the buffer does not hold reads as empty, never past the buffer.
  htmlnode_info* wild = NewHtmlNode();
  wild->TextStart = 5;
  wild->TextEnd = 500;
  EXPECT_EQ(LexerNodeText(lexer, wild), "");
  for (htmlnode_info* n : {text, comment, br, p, odd, xml, wild}) FreeHtmlNodeChain(n);
}

TEST(HtmlLexer, CharactersAreStoredByEncoding) {
  struct Case {
    int encoding;
    int code;
    const char* bytes;
  };
  const Case cases[] = {
      {EncodingLatin1, 0xE9, "C3 A9 "},
      {EncodingRaw, 0xE9, "E9 "},
      {EncodingRaw, 0x20AC, "AC "},  // raw keeps the low eight bits
      {EncodingUtf8, 'a', "61 "},
      {EncodingUtf8, 0x7FF, "DF BF "},
      {EncodingUtf8, 0x20AC, "E2 82 AC "},
      {EncodingUtf8, 0xFFFF, "EF BF BF "},
      {EncodingUtf8, 0x1F600, "F0 9F 98 80 "},
      {EncodingUtf8, 0x10FFFF, "F4 8F BF BF "},
      // Never a malformed sequence: beyond Unicode and surrogates give U+FFFD.
      {EncodingUtf8, 0x110000, "EF BF BD "},
      {EncodingUtf8, 0x7FFFFFFF, "EF BF BD "},
      {EncodingUtf8, 0xD800, "EF BF BD "},
      {EncodingLatin1, -1, "EF BF BD "},
      {EncodingUtf8, 0, "00 "},
  };
  for (const Case& c : cases) {
    LexerUnderTest t(c.encoding);
    ASSERT_TRUE(AppendLexerChar(t.lexer, c.code));
    EXPECT_EQ(Hex(t.Buffer()), c.bytes) << c.code << " in " << c.encoding;
    EXPECT_EQ(t.lexer->Buffer[t.lexer->BufferLength], '\0');
  }
  LexerUnderTest t(EncodingLatin1);
  AppendLexerText(t.lexer, "\xE9t\xE9");  // text bytes are characters 0-255
  EXPECT_EQ(t.Buffer(), "\xC3\xA9t\xC3\xA9");
}

TEST(HtmlLexer, BufferGrowsByDoubling) {
  LexerUnderTest t;
  htmllexer_info* lexer = t.lexer;
  ASSERT_TRUE(AppendLexerByte(lexer, 'a'));
  EXPECT_EQ(lexer->BufferCapacity, 8192u);
  for (int i = 1; i < 8191; ++i) ASSERT_TRUE(AppendLexerByte(lexer, 'a'));
  EXPECT_EQ(lexer->BufferLength, 8191u);
  EXPECT_EQ(lexer->BufferCapacity, 8192u);
  ASSERT_TRUE(AppendLexerByte(lexer, 'b'));  // the 8192nd byte
  EXPECT_EQ(lexer->BufferCapacity, 16384u);
  EXPECT_EQ(lexer->BufferLength, 8192u);
  EXPECT_EQ(lexer->Buffer[8191], 'b');
  EXPECT_EQ(lexer->Buffer[8192], '\0');
  // Cutting a token back and appending again reuses the room.
  lexer->BufferLength = 10;
  ASSERT_TRUE(AppendLexerByte(lexer, 'c'));
  EXPECT_STREQ(lexer->Buffer + 9, "ac");
  EXPECT_EQ(lexer->BufferCapacity, 16384u);
}

TEST(HtmlLexer, BufferPastItsLimitIsRefusedUnwritten) {
  LexerUnderTest t;
  htmllexer_info* lexer = t.lexer;
  ASSERT_TRUE(AppendLexerText(lexer, "abc"));
  const uint32_t length = lexer->BufferLength;
  const char* buffer = lexer->Buffer;
  // A parse whose text would pass the limit: the growth is refused before
  // anything is written.
  lexer->BufferLength = kLexerBufferLimit - 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(AppendLexerByte(lexer, 'x'));
  EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with("Fatal error: Out of memory!\n"));
  EXPECT_TRUE(t.parser.OutOfMemory);
  EXPECT_EQ(lexer->BufferLength, kLexerBufferLimit - 1);
  EXPECT_EQ(lexer->Buffer, buffer);
  EXPECT_EQ(lexer->BufferCapacity, 8192u);
  lexer->BufferLength = length;
  EXPECT_EQ(std::string(lexer->Buffer), "abc");
}

// The lexer frees what it still owns: a token the tree never took, a
// deferred token, the inline stack entries and the generated classes.
TEST(HtmlLexer, DestroyFreesWhatTheLexerOwns) {
  htmlparser_info parser;
  auto stream = OpenHtmlMemoryStream(&parser, "x", 0);
  htmllexer_info* lexer = CreateHtmlLexer(stream.get());
  ASSERT_NE(lexer, nullptr);
  lexer->Token = Element(parser, "b");
  AddNodeAttribute(lexer->Token, "class", "k", &parser);
  lexer->TokenPushed = true;
  lexer->DeferredNode = Element(parser, "i");
  lexer->InlineCapacity = 12;
  lexer->InlineStack = static_cast<inlineentry_info*>(AllocParserBlock(12 * sizeof(inlineentry_info)));
  for (const char* name : {"b", "i", "font"}) {
    inlineentry_info& e = lexer->InlineStack[lexer->InlineDepth++];
    e.Tag = LookupTagDef(parser, name);
    e.Element = DupParserText(name);
    e.SharedElement = false;
    e.Attributes = nullptr;
    htmlnode_info holder{};
    AddNodeAttribute(&holder, "color", "red");
    e.Attributes = holder.Attributes;
  }
  for (int i = 0; i < 2; ++i) {
    auto* c = static_cast<classstyle_info*>(AllocParserBlock(sizeof(classstyle_info)));
    c->TagName = DupParserText("p");
    c->ClassName = DupParserText(i ? "c2" : "c1");
    c->Properties = DupParserText("color: red");
    c->Next = lexer->ClassStyles;
    lexer->ClassStyles = c;
  }
  AppendLexerText(lexer, "text");
  DestroyHtmlLexer(lexer);  // the leak checker sees anything left behind
  DestroyHtmlLexer(nullptr);

  // A token that is in the tree is the tree's: the lexer leaves it.
  auto stream2 = OpenHtmlMemoryStream(&parser, "x", 0);
  htmllexer_info* second = CreateHtmlLexer(stream2.get());
  htmlnode_info* root = NewHtmlNode();
  root->Type = NodeRoot;
  htmlnode_info* p = Element(parser, "p");
  LinkLastChild(root, p);
  second->Token = p;
  second->TokenPushed = true;
  DestroyHtmlLexer(second);
  EXPECT_STREQ(root->FirstChild->Element, "p");
  FreeHtmlNodeChain(root);
}

// Freeing the first child of an element frees all of its children (with
// their subtrees); the element itself stays.
TEST(HtmlTree, FreeingAChainFreesTheSiblingsAfterIt) {
  htmlparser_info parser;
  htmlnode_info* div = Element(parser, "div");
  for (int i = 0; i < 5; ++i) {
    htmlnode_info* p = Element(parser, "p");
    AddNodeAttribute(p, "class", "x");
    LinkLastChild(div, p);
    for (int j = 0; j < 3; ++j) {
      htmlnode_info* b = Element(parser, "b");
      LinkLastChild(p, b);
      LinkLastChild(b, NewHtmlNode());
    }
    auto* style = static_cast<styledecl_info*>(AllocParserBlock(sizeof(styledecl_info)));
    *style = {DupParserText("color"), DupParserText("red"), nullptr};
    ASSERT_TRUE(HoldNodeStyle(p, style));
  }
  // From the second child on: four children go, the first stays; the
  // caller mends the parent's links.
  htmlnode_info* first = div->FirstChild;
  FreeHtmlNodeChain(first->Next);
  first->Next = nullptr;
  div->LastChild = first;
  EXPECT_STREQ(div->FirstChild->Element, "p");
  EXPECT_EQ(div->FirstChild->FirstChild->Next->Next->FirstChild->Type, NodeText);
  // From the first child: all of them.
  FreeHtmlNodeChain(div->FirstChild);
  div->FirstChild = div->LastChild = nullptr;
  FreeHtmlNodeChain(div);
}

// A parsed style shares its room with the retag's tag and the root's pool:
// the root holds none, a retag lets the style go first (the sanitizer
// counts a leak), and the tag kept then reads as before.
TEST(HtmlTree, HeldStylesShareTheirRoomSafely) {
  htmlparser_info parser;
  const auto style = [](const char* name, const char* value) {
    auto* list = static_cast<styledecl_info*>(AllocParserBlock(sizeof(styledecl_info)));
    *list = {DupParserText(name), DupParserText(value), nullptr};
    return list;
  };
  htmlnode_info* root = NewHtmlNode(&parser);
  root->Type = NodeRoot;
  styledecl_info* refused = style("color", "red");
  EXPECT_FALSE(HoldNodeStyle(root, refused));
  EXPECT_EQ(NodeStyle(root), nullptr);
  FreeStyleDeclarations(refused);

  htmlnode_info* b = Element(parser, "b");
  LinkLastChild(root, b);
  EXPECT_EQ(NodeStyle(b), nullptr);
  ASSERT_TRUE(HoldNodeStyle(b, style("font-family", "Москва 中文")));
  ASSERT_TRUE(HoldNodeStyle(b, style("color", "€")));  // the first goes
  ASSERT_NE(NodeStyle(b), nullptr);
  EXPECT_STREQ(NodeStyle(b)->Name, "color");
  const tagdef_info* tag = b->Tag;
  KeepPreviousTag(b);
  EXPECT_EQ(NodeStyle(b), nullptr);
  EXPECT_EQ(b->PreviousTag, tag);
  ASSERT_TRUE(HoldNodeStyle(b, style("margin", "0")));
  DropNodeStyle(b);
  EXPECT_EQ(NodeStyle(b), nullptr);
  ASSERT_TRUE(HoldNodeStyle(b, style("margin", "1em")));  // freed with the tree
  FreeHtmlNodeChain(root);
}

TEST(HtmlTree, LinkUnlinkAndRemove) {
  htmlparser_info parser;
  htmlnode_info* root = NewHtmlNode();
  root->Type = NodeRoot;
  htmlnode_info* a = Element(parser, "a");
  htmlnode_info* b = Element(parser, "b");
  htmlnode_info* c = Element(parser, "i");
  LinkLastChild(root, b);
  EXPECT_EQ(LinkFirstChild(root, a), root);
  LinkLastChild(root, c);
  EXPECT_EQ(root->FirstChild, a);
  EXPECT_EQ(root->LastChild, c);
  EXPECT_EQ(a->Next, b);
  EXPECT_EQ(b->Previous, a);
  EXPECT_EQ(c->Parent, root);
  LinkLastChild(b, NewHtmlNode());

  EXPECT_EQ(RemoveHtmlElement(b), c);  // b and its text go; the walk goes on at c
  EXPECT_EQ(a->Next, c);
  EXPECT_EQ(c->Previous, a);
  EXPECT_EQ(UnlinkHtmlNode(a), a);
  EXPECT_EQ(root->FirstChild, c);
  EXPECT_EQ(a->Parent, nullptr);
  EXPECT_EQ(a->Next, nullptr);
  EXPECT_EQ(RemoveHtmlElement(c), nullptr);
  EXPECT_EQ(root->FirstChild, nullptr);
  EXPECT_EQ(root->LastChild, nullptr);
  EXPECT_EQ(RemoveHtmlElement(nullptr), nullptr);
  FreeHtmlNodeChain(a);
  // A new first child of an empty parent is its last child too.
  LinkFirstChild(root, Element(parser, "p"));
  EXPECT_EQ(root->FirstChild, root->LastChild);
  FreeHtmlNodeChain(root);
}

// A chain of 100,000 elements, each inside the one before, with attributes,
// texts and a style cache: built and freed in bounded stack.
htmlnode_info* BuildDeepChain(htmlparser_info& parser, int depth) {
  htmlnode_info* root = NewHtmlNode(&parser);
  root->Type = NodeRoot;
  htmlnode_info* at = root;
  for (int i = 0; i < depth; ++i) {
    htmlnode_info* node = Element(parser, (i % 3) ? "div" : "b");
    AddNodeAttribute(node, "id", std::to_string(i).c_str(), &parser);
    if (i % 1000 == 0) {
      auto* style = static_cast<styledecl_info*>(AllocParserBlock(sizeof(styledecl_info)));
      *style = {DupParserText("margin"), DupParserText("0"), nullptr};
      EXPECT_TRUE(HoldNodeStyle(node, style));
    }
    LinkLastChild(at, node);
    if (i % 7 == 0) LinkLastChild(at, NewHtmlNode(&parser));  // a text sibling after it
    at = node;
  }
  return root;
}

TEST(HtmlTree, DeepChainIsFreedInBoundedStack) {
  htmlparser_info parser;
  htmlnode_info* root = BuildDeepChain(parser, 100000);
  int depth = 0;
  for (htmlnode_info* n = root; n->FirstChild; n = n->FirstChild) ++depth;
  EXPECT_EQ(depth, 100000);
  FreeHtmlNodeChain(root);  // on the default stack
}

TEST(HtmlTree, DeepChainIsFreedOnASmallStack) {
  // The same on a thread with a 64 KiB stack: a walk that recursed per level
  // would need far more.
  struct Job {
    htmlnode_info* root;
    bool done = false;
  } job{nullptr};
  htmlparser_info parser;
  job.root = BuildDeepChain(parser, 100000);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    FreeHtmlNodeChain(j->root);
    j->done = true;
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.done);
}

}  // namespace
