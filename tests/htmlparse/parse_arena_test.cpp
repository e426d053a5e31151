// The parse's pool: tokens, their attributes, names and values come from
// it, it lives while the parse, a lexer or a tree holds it, and pooled names
// and values can still be replaced and freed one by one.
#include "htmlparse/parse_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "htmlparse/html_lexer.h"
#include "htmlparse/tree_links.h"
#include "htmlparse/tree_builder.h"
#include "support/tree_parse.h"

namespace {

struct Parse {
  std::unique_ptr<htmlparser_info> parser = std::make_unique<htmlparser_info>();
  std::string html;
  std::unique_ptr<htmlstream_info> stream;
  htmllexer_info* lexer = nullptr;
  htmlnode_info* root = nullptr;
  explicit Parse(std::string text) : html(std::move(text)) {
    stream = OpenHtmlMemoryStream(parser.get(), html.data(), static_cast<unsigned>(html.size()));
    lexer = CreateHtmlLexer(stream.get());
    stream->Lexer = lexer;
    root = ParseHtmlTree(lexer);
  }
};

htmlnode_info* Find(htmlnode_info* node, const char* element) {
  for (; node != nullptr; node = node->Next) {
    if (node->Element != nullptr && std::string(node->Element) == element) return node;
    if (htmlnode_info* found = Find(node->FirstChild, element)) return found;
  }
  return nullptr;
}

TEST(ParseArena, TokensAttributesAndNamesArePooled) {
  Parse p("<p class=x id='y' hidden>text<br></p>");
  ASSERT_NE(p.root, nullptr);
  EXPECT_NE(p.root->Arena, nullptr);
  htmlnode_info* para = Find(p.root, "p");
  ASSERT_NE(para, nullptr);
  EXPECT_EQ(para->Pooled, kPooledNode | kPooledElement);
  ASSERT_NE(para->Attributes, nullptr);
  int withValue = 0;
  for (htmlattr_info* a = para->Attributes; a != nullptr; a = a->Next) {
    // An attribute written without "=" has no value to pool.
    const bool hasValue = std::string(a->Name) != "hidden";
    EXPECT_EQ(a->Pooled, kPooledAttribute | kPooledName | (hasValue ? kPooledValue : 0)) << a->Name;
    EXPECT_EQ(a->Value != nullptr, hasValue) << a->Name;
    withValue += hasValue;
  }
  EXPECT_EQ(withValue, 2);
  ASSERT_NE(para->FirstChild, nullptr);
  EXPECT_EQ(para->FirstChild->Pooled, kPooledNode);
  EXPECT_EQ(LexerNodeText(p.lexer, para->FirstChild), "text");
  // The inferred elements are heap nodes, as anything made after the tokenizer.
  htmlnode_info* body = Find(p.root, "body");
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->Implicit);
  EXPECT_EQ(body->Pooled, 0);
  FreeHtmlNodeChain(p.root);
  DestroyHtmlLexer(p.lexer);
}

TEST(ParseArena, PooledNamesAndValuesAreReplacedOneByOne) {
  Parse p("<p class=x><b>bold</b></p>");
  htmlnode_info* para = Find(p.root, "p");
  ASSERT_NE(para, nullptr);
  ReplaceNodeElement(para, DupParserText("div"));
  EXPECT_STREQ(para->Element, "div");
  EXPECT_EQ(para->Pooled, kPooledNode);
  htmlattr_info* cls = FindNodeAttribute(para, "class");
  ASSERT_NE(cls, nullptr);
  ReplaceAttributeName(cls, DupParserText("title"));
  ReplaceAttributeValue(cls, DupParserText("new"));
  EXPECT_STREQ(cls->Name, "title");
  EXPECT_STREQ(cls->Value, "new");
  EXPECT_EQ(cls->Pooled, kPooledAttribute);
  // A heap value replaced again is freed (the leak check sees it), and a
  // refused copy (null) leaves the value.
  ReplaceAttributeValue(cls, DupParserText("newer"));
  ReplaceAttributeValue(cls, nullptr);
  EXPECT_STREQ(cls->Value, "newer");
  ReplaceNodeElement(para, nullptr);  // no memory: the name stays
  EXPECT_STREQ(para->Element, "div");
  // A pooled subtree unlinked and freed on its own, then an attribute.
  htmlnode_info* bold = Find(p.root, "b");
  ASSERT_NE(bold, nullptr);
  FreeHtmlNodeChain(UnlinkHtmlNode(bold));
  RemoveNodeAttribute(para, cls);
  EXPECT_EQ(para->Attributes, nullptr);
  FreeHtmlNodeChain(p.root);
  DestroyHtmlLexer(p.lexer);
}

// A sent message writes the same inline style on every element: the pool
// holds each such text once, and a value replaced on one element leaves
// the others as they were.
TEST(ParseArena, RepeatedInlineStylesShareOneText) {
  Parse p("<p style=\"font-size: 10pt; \">Привет</p><p style='font-size: 10pt; '>日本語</p>"
          "<p style=\"color: red\">😀</p><p title=\"font-size: 10pt; \">€</p>");
  std::vector<htmlattr_info*> attrs;
  for (htmlnode_info* para = Find(p.root, "p"); para != nullptr; para = para->Next) {
    ASSERT_NE(para->Attributes, nullptr);
    attrs.push_back(para->Attributes);
  }
  ASSERT_EQ(attrs.size(), 4u);
  for (const htmlattr_info* a : attrs) EXPECT_EQ(a->Pooled, kPooledAttribute | kPooledName | kPooledValue);
  EXPECT_STREQ(attrs[0]->Value, "font-size: 10pt; ");
  EXPECT_EQ(attrs[1]->Value, attrs[0]->Value);  // one text for both
  EXPECT_STREQ(attrs[2]->Value, "color: red");
  // Another attribute's value of the same bytes is its own.
  EXPECT_NE(attrs[3]->Value, attrs[0]->Value);
  EXPECT_STREQ(attrs[3]->Value, "font-size: 10pt; ");
  ReplaceAttributeValue(attrs[0], DupParserText("color: blue"));
  EXPECT_STREQ(attrs[0]->Value, "color: blue");
  EXPECT_STREQ(attrs[1]->Value, "font-size: 10pt; ");
  FreeHtmlNodeChain(p.root);
  DestroyHtmlLexer(p.lexer);
}

// A node is cut per token: the root's pool and an element's tag before a
// retag share one field, as no node has both.
TEST(ParseArena, NodesTakeNoMoreThan104Bytes) {
  EXPECT_LE(sizeof(htmlnode_info), 104u);
  Parse p("<p>Ярлык</p>");
  ASSERT_NE(p.root, nullptr);
  EXPECT_EQ(p.root->Type, NodeRoot);
  EXPECT_NE(p.root->Arena, nullptr);
  htmlnode_info* para = Find(p.root, "p");
  ASSERT_NE(para, nullptr);
  EXPECT_EQ(para->PreviousTag, nullptr);
  FreeHtmlNodeChain(p.root);
  DestroyHtmlLexer(p.lexer);
}

TEST(ParseArena, PoolLivesWhileAnyHolderDoes) {
  // A long attribute name and value, each larger than a pool block.
  const std::string page = "<p a=1 b=2>one <i>two</i></p><p " + std::string(70000, 'k') + "=" +
                           std::string(70000, 'v') + ">three";
  {  // the tree outlives the parse and the lexer
    Parse p(page);
    htmlnode_info* root = p.root;
    DestroyHtmlLexer(p.lexer);
    p.parser.reset();
    htmlnode_info* para = Find(root, "p");
    ASSERT_NE(para, nullptr);
    EXPECT_STREQ(para->Attributes->Name, "b");
    htmlnode_info* second = para->Next;
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->Attributes, nullptr);
    EXPECT_EQ(std::string(second->Attributes->Name), std::string(70000, 'k'));
    EXPECT_EQ(std::string(second->Attributes->Value), std::string(70000, 'v'));
    FreeHtmlNodeChain(root);
  }
  {  // the lexer, holding a token handed back, outlives the parse and the tree
    Parse p(page);
    htmlnode_info* token = NewTokenNode(p.lexer, NodeText, 0, 0);
    ASSERT_NE(token, nullptr);
    p.lexer->Token = token;
    p.lexer->TokenPushed = true;
    FreeHtmlNodeChain(p.root);
    p.parser.reset();
    DestroyHtmlLexer(p.lexer);
  }
  {  // a parse without a lexer's pool: its nodes are heap nodes
    htmlparser_info parser;
    htmllexer_info* lexer = CreateHtmlLexer(nullptr);
    ASSERT_NE(lexer, nullptr);
    EXPECT_EQ(lexer->Arena, nullptr);
    htmlnode_info* node = NewTokenNode(lexer, NodeText, 0, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Pooled, 0);
    FreeHtmlNodeChain(node);
    DestroyHtmlLexer(lexer);
  }
}

// A token the tree builder let go is the next token's memory; a piece of
// another size is never handed out for it. A pool let go with pieces still
// waiting hands its blocks on clean (the sanitizer sees any that is not).
TEST(ParseArena, DroppedTokensAreTakenAgain) {
  htmlarena_info* arena = htmlarena_info::Create(nullptr);
  ASSERT_NE(arena, nullptr);
  void* first = arena->Take(sizeof(htmlnode_info), nullptr);
  void* second = arena->Take(sizeof(htmlnode_info), nullptr);
  arena->Recycle(first, sizeof(htmlnode_info));
  arena->Recycle(second, sizeof(htmlnode_info));
  EXPECT_EQ(arena->TakeRecycled(sizeof(htmlnode_info) / 2), nullptr);
  EXPECT_EQ(arena->TakeRecycled(sizeof(htmlnode_info)), second);
  arena->Recycle(second, sizeof(htmlnode_info) / 2);  // another size: not kept
  EXPECT_EQ(arena->TakeRecycled(sizeof(htmlnode_info)), first);
  EXPECT_EQ(arena->TakeRecycled(sizeof(htmlnode_info)), nullptr);
  arena->Recycle(first, sizeof(htmlnode_info));
  htmlarena_info::Release(arena);
  // End tags by the thousand, parsed after that pool went: every element whole.
  std::string page;
  for (int i = 0; i < 5000; ++i) page += "<p><b>b" + std::to_string(i) + "</b> <i>i</i></p>\n";
  for (int round = 0; round < 2; ++round) {
    Parse p(page);
    ASSERT_NE(p.root, nullptr);
    int paragraphs = 0;
    for (htmlnode_info* para = Find(p.root, "p"); para != nullptr; para = para->Next) {
      if (para->Element == nullptr) continue;
      ASSERT_NE(para->FirstChild, nullptr);
      ASSERT_STREQ(para->FirstChild->Element, "b");
      ASSERT_EQ(LexerNodeText(p.lexer, para->FirstChild->FirstChild), std::string("b").append(std::to_string(paragraphs)));
      ++paragraphs;
    }
    EXPECT_EQ(paragraphs, 5000);
    FreeHtmlNodeChain(p.root);
    DestroyHtmlLexer(p.lexer);
  }
}

// A long document fills many blocks, kept for the
// next parse when the tree goes (beyond the first few with their pages given
// back lazily): parses one after another and side by side each read every
// paragraph whole.
TEST(ParseArena, LongDocumentsOverLargeBlocksKeepEveryNode) {
  constexpr int kParagraphs = 80000;  // some 27 MB of pool: more blocks than are kept in memory
  std::string page;
  for (int i = 0; i < kParagraphs; ++i) page += "<p class=c" + std::to_string(i % 7) + ">para " + std::to_string(i) + "</p>";
  auto checkAll = [&](const Parse& p) {
    htmlnode_info* para = Find(p.root, "p");
    int seen = 0;
    for (; para != nullptr; para = para->Next) {
      if (para->Element == nullptr || std::string(para->Element) != "p") continue;
      ASSERT_NE(para->FirstChild, nullptr);
      ASSERT_EQ(LexerNodeText(p.lexer, para->FirstChild), std::string("para ").append(std::to_string(seen))) << seen;
      ASSERT_NE(para->Attributes, nullptr);
      ASSERT_EQ(std::string(para->Attributes->Value), std::string("c").append(std::to_string(seen % 7))) << seen;
      ++seen;
    }
    EXPECT_EQ(seen, kParagraphs);
  };
  for (int round = 0; round < 2; ++round) {
    Parse p(page);
    ASSERT_NE(p.root, nullptr);
    checkAll(p);
    FreeHtmlNodeChain(p.root);
    DestroyHtmlLexer(p.lexer);
  }
  Parse first(page), second(page);
  checkAll(first);
  checkAll(second);
  for (Parse* p : {&first, &second}) {
    FreeHtmlNodeChain(p->root);
    DestroyHtmlLexer(p->lexer);
  }
}

// A large parse's blocks are kept for the next parse, but only one with its
// pages: the work after the parse does not run beside megabytes no one uses.
TEST(ParseArena, ALargeParseLeavesOneBlockInMemory) {
  std::string page;
  for (int i = 0; i < 40000; ++i) page += "<p class=c>Привет 日本語 " + std::to_string(i) + "</p>";  // many blocks
  {
    Parse p(page);
    ASSERT_NE(p.root, nullptr);
    FreeHtmlNodeChain(p.root);
    DestroyHtmlLexer(p.lexer);
  }
  EXPECT_EQ(ParseBlocksKeptInMemory(), 1u);
  // The next parse, small, takes the one in memory and gives it back.
  {
    Parse small("<p>€ 😀</p>");
    ASSERT_NE(small.root, nullptr);
    EXPECT_EQ(ParseBlocksKeptInMemory(), 0u);
    FreeHtmlNodeChain(small.root);
    DestroyHtmlLexer(small.lexer);
  }
  EXPECT_EQ(ParseBlocksKeptInMemory(), 1u);
}

// The block a thread let go stays with it for its next parse (its lines may
// still be in that processor's cache); another thread does not take it.
TEST(ParseArena, AThreadKeepsTheBlockItLetGoForItsNextParse) {
  // Blocks are as large as and aligned to a large page: a pooled node lies
  // in the block that starts at its address rounded down.
  const auto blockOf = [](const std::string& html) {
    Parse p(html);
    htmlnode_info* para = p.root ? Find(p.root, "p") : nullptr;
    const uintptr_t block = para ? reinterpret_cast<uintptr_t>(para) & ~((uintptr_t{2} << 20) - 1) : 0;
    FreeHtmlNodeChain(p.root);
    DestroyHtmlLexer(p.lexer);
    return block;
  };
  const uintptr_t mine = blockOf("<p>Привет, мир € 😀</p>");
  ASSERT_NE(mine, 0u);
  uintptr_t other = 0;
  std::thread([&] { other = blockOf("<p>日本語のメール</p>"); }).join();
  ASSERT_NE(other, 0u);
  EXPECT_NE(other, mine);
  EXPECT_EQ(blockOf("<p>مرحبا بالعالم</p>"), mine);
}

}  // namespace
