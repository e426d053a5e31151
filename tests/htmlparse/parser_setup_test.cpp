// Per-parse context, set-up and tear-down, parser heap and text operations.
#include "htmlparse/parser_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "htmlparse/input_stream.h"

// A refused allocation must come back as null here rather than stop the
// program, so that the parser heap's failure road can be tested.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

TEST(ParserSetup, EachParseStartsFromTheDefaultOptions) {
  htmlparser_info parser;
  EXPECT_EQ(parser.Options.CharEncoding, EncodingUtf8);
  EXPECT_EQ(parser.Options.TabSize, 4);
  EXPECT_EQ(parser.Options.Wrap, 68);
  EXPECT_EQ(parser.Options.Quiet, 1);
  EXPECT_EQ(parser.Options.Word2000, 1);
  EXPECT_EQ(parser.Options.QuoteAmpersand, 1);
  EXPECT_EQ(parser.Options.OutputXhtml, 0);

  // Settings of one import never reach the next: output-xhtml and a raw
  // encoding are gone after the reset, like every other option.
  parser.Options.OutputXhtml = 1;
  parser.Options.CharEncoding = EncodingRaw;
  parser.Options.Indent = 1;
  parser.Options.Wrap = 0x7FFFFFFF;
  parser.Options.HasErrorFile = true;
  parser.Options.ErrorFile = "errs.txt";
  parser.TotalErrors = 3;
  parser.TotalWarnings = 9;
  parser.Warnings = 2;
  parser.OutOfMemory = true;
  DeclareInlineTag(&parser, "o:p");
  ResetParserForParse(&parser);
  EXPECT_EQ(parser.Options.OutputXhtml, 0);
  EXPECT_EQ(parser.Options.CharEncoding, EncodingUtf8);
  EXPECT_EQ(parser.Options.Indent, 0);
  EXPECT_EQ(parser.Options.Wrap, 68);
  EXPECT_FALSE(parser.Options.HasErrorFile);
  EXPECT_EQ(parser.TotalErrors, 0u);
  EXPECT_EQ(parser.TotalWarnings, 0u);
  EXPECT_EQ(parser.Warnings, 0u);
  EXPECT_FALSE(parser.OutOfMemory);
  EXPECT_EQ(parser.InputFile, nullptr);
  EXPECT_EQ(parser.MessageFile, nullptr);
  EXPECT_EQ(LookupTagDef(parser, "o:p"), nullptr);
}

TEST(ParserSetup, TablesSurviveFreeWhileAParseHoldsThem) {
  EXPECT_EQ(InitHTMLParser(1), 0);
  EXPECT_EQ(InitHTMLParser(1), 0);  // a second set-up reuses the tables
  htmlparser_info running;
  const tagdef_info* p = LookupTagDef(running, "p");
  ASSERT_NE(p, nullptr);
  FreeHTMLParserTables();
  FreeHTMLParserTables();  // a second call frees nothing
  // The running parse still reads its own reference.
  EXPECT_EQ(LookupTagDef(running, "p"), p);
  EXPECT_EQ(p->Model, 0x408008u);
  // A later parse gets tables again.
  htmlparser_info later;
  ASSERT_NE(later.Dictionaries, nullptr);
  EXPECT_NE(LookupTagDef(later, "p"), nullptr);
  EXPECT_EQ(InitHTMLParser(0), 0);
}

TEST(ParserSetup, DeclaredTagsBelongToTheirParse) {
  htmlparser_info word;
  htmlparser_info other;
  const tagdef_info* op = DeclareInlineTag(&word, "o:p");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Model, 0x140010u);
  EXPECT_EQ(op->Versions, 0x1C0u);
  EXPECT_EQ(op->Parser, ElementParserId::ParseBlockContent);
  EXPECT_EQ(LookupTagDef(word, "o:p"), op);
  EXPECT_EQ(DeclareInlineTag(&word, "o:p"), op);  // declared again: the same entry
  EXPECT_EQ(LookupTagDef(other, "o:p"), nullptr);
  EXPECT_EQ(SharedParserDictionaries()->LookupTagDef("o:p"), nullptr);

  // A built-in name gets a private copy with the model OR-ed in; the shared
  // entry (and every other parse) keeps its own.
  const tagdef_info* span = DeclarePreTag(&word, "span");
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(span->Model, 0x10u | 0x140008u);
  EXPECT_EQ(span->Parser, ElementParserId::ParsePreformatted);
  EXPECT_EQ(LookupTagDef(other, "span")->Model, 0x10u);
  EXPECT_EQ(DeclareBlockTag(&word, "x:b")->Model, 0x140008u);
  EXPECT_EQ(DeclareEmptyTag(&word, "x:e")->Model, 0x140001u);
  EXPECT_EQ(DeclareInlineTag(&word, ""), nullptr);
  EXPECT_EQ(DeclareInlineTag(nullptr, "x"), nullptr);
}

TEST(ParserSetup, TagForElementFollowsTheParse) {
  htmlparser_info parser;
  EXPECT_EQ(TagForElement(parser, "table"), parser.Dictionaries->Tags().table);
  EXPECT_EQ(TagForElement(parser, "TABLE"), nullptr);
  EXPECT_EQ(TagForElement(parser, nullptr), nullptr);
  EXPECT_EQ(TagParserOf(parser, "table"), ElementParserId::ParseTableContent);
  EXPECT_EQ(TagParserOf(parser, "br"), ElementParserId::None);
  EXPECT_EQ(TagParserOf(parser, "nosuch"), ElementParserId::None);
  EXPECT_EQ(LookupAttributeDef(parser, "href"), parser.Dictionaries->Attributes().href);
  parser.Options.InputXml = 1;
  const tagdef_info* xml = TagForElement(parser, "anything");
  EXPECT_EQ(xml, parser.Dictionaries->XmlTag());
  EXPECT_EQ(TagForElement(parser, "p"), xml);
  EXPECT_EQ(TagForElement(parser, nullptr), xml);
}

// Two parses on two threads with different options read the same bytes
// each by its own encoding, again and again.
TEST(ParserSetup, TwoParsesOnTwoThreadsDoNotMeet) {
  const std::string input = "\xC3\xA9\x93\t!";
  auto run = [&](int encoding, std::vector<int>* first, bool* same) {
    *same = true;
    for (int round = 0; round < 200; ++round) {
      htmlparser_info parser;
      parser.Options.CharEncoding = encoding;
      parser.Options.TabSize = encoding == EncodingRaw ? 2 : 8;
      if (round % 3 == 0) DeclareInlineTag(&parser, "o:p");
      auto s = OpenHtmlMemoryStream(&parser, input.data(), static_cast<unsigned>(input.size()));
      std::vector<int> got;
      for (int c; (c = ReadHtmlChar(s.get())) != kEndOfInput;) got.push_back(c);
      if (round == 0) *first = got;
      else if (got != *first) *same = false;
      if (LookupTagDef(parser, "p") == nullptr) *same = false;
    }
  };
  std::vector<int> a, b;
  bool sameA = false, sameB = false;
  std::thread ta(run, EncodingUtf8, &a, &sameA);
  std::thread tb(run, EncodingRaw, &b, &sameB);
  ta.join();
  tb.join();
  EXPECT_TRUE(sameA);
  EXPECT_TRUE(sameB);
  EXPECT_EQ(a, (std::vector<int>{0xE9, 0x201C, ' ', ' ', ' ', ' ', ' ', ' ', '!'}));  // to column 9
  EXPECT_EQ(b, (std::vector<int>{0xC3, 0xA9, 0x93, ' ', '!'}));  // to column 5
}

TEST(ParserHeap, RefusedBlockIsReportedAndStopsTheParse) {
  htmlparser_info parser;
  FILE* input = std::tmpfile();
  parser.InputFile = input;
  testing::internal::CaptureStderr();
  void* block = AllocParserBlock(SIZE_MAX - 64, &parser);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(block, nullptr);
  // (the address sanitizer may add its own warning line before ours)
  EXPECT_TRUE(err.ends_with("Fatal error: Out of memory!\n")) << err;
  EXPECT_TRUE(parser.OutOfMemory);
  EXPECT_EQ(parser.InputFile, nullptr);  // closed, so the driver does not close it again

  // A refused resize keeps the old block for its owner to free.
  void* small = AllocParserBlock(16, &parser);
  ASSERT_NE(small, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReallocParserBlock(small, SIZE_MAX - 64, &parser), nullptr);
  EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with("Fatal error: Out of memory!\n"));
  EXPECT_EQ(FreeParserBlock(small), 0);
  EXPECT_EQ(FreeParserBlock(nullptr), 0);

  // Standard input is never closed.
  parser.InputFile = stdin;
  testing::internal::CaptureStderr();
  ReportParserFatal("Out of memory!", &parser);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(parser.InputFile, nullptr);
  EXPECT_FALSE(std::ferror(stdin));

  void* grown = ReallocParserBlock(nullptr, 8, nullptr);
  ASSERT_NE(grown, nullptr);
  FreeParserBlock(grown);
}

TEST(ParserText, DuplicatesAndCopiesStayInBounds) {
  char* d = DupParserText("abc");
  EXPECT_STREQ(d, "abc");
  FreeParserBlock(d);
  EXPECT_EQ(DupParserText(nullptr), nullptr);

  struct NCase {
    const char* text;
    int n;
    const char* want;
  };
  for (const NCase& c : {NCase{"abcdef", 3, "abc"}, NCase{"ab", 10, "ab"}, NCase{"abc", 0, ""}}) {
    char* copy = DupParserTextN(c.text, c.n);
    EXPECT_STREQ(copy, c.want) << c.text << " " << c.n;
    FreeParserBlock(copy);
  }
  EXPECT_EQ(DupParserTextN("abc", -1), nullptr);
  EXPECT_EQ(DupParserTextN(nullptr, 3), nullptr);

  char buf[6];
  EXPECT_TRUE(CopyParserText(buf, sizeof buf, "hello", -1));
  EXPECT_STREQ(buf, "hello");
  EXPECT_FALSE(CopyParserText(buf, sizeof buf, "toolong", -1));
  EXPECT_STREQ(buf, "toolo");
  std::memcpy(buf, "xxxxx", 6);
  EXPECT_TRUE(CopyParserText(buf, sizeof buf, "ab", 2));  // n bytes, no NUL added
  EXPECT_STREQ(buf, "abxxx");
  EXPECT_TRUE(CopyParserText(buf, sizeof buf, "q", 4));  // stops after the NUL
  EXPECT_STREQ(buf, "q");
  EXPECT_FALSE(CopyParserText(buf, sizeof buf, "abcdefgh", 8));
  EXPECT_FALSE(CopyParserText(nullptr, 4, "a", -1));
  EXPECT_FALSE(CopyParserText(buf, sizeof buf, nullptr, -1));

  char line[8] = "ab";
  EXPECT_TRUE(AppendParserText(line, sizeof line, "cde"));
  EXPECT_STREQ(line, "abcde");
  EXPECT_FALSE(AppendParserText(line, sizeof line, "fghij"));
  EXPECT_STREQ(line, "abcdefg");
  EXPECT_EQ(ParserTextLength("abcd"), 4u);
  EXPECT_EQ(ParserTextLength(nullptr), 0u);
}

TEST(ParserText, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    int n;
    int exact, noCase, exactN, noCaseN;
  };
  const Case cases[] = {
      {"abc", "abc", 3, 0, 0, 0, 0},
      {"abc", "abd", 2, -1, -1, 0, 0},
      {"ABC", "abc", 3, -1, 0, -1, 0},
      {"abc", "ab", 3, 1, 1, 1, 1},
      {"ab", "abc", 2, -1, -1, 0, 0},
      {"Zeta", "alpha", 1, -1, -1, -1, 1},  // folding changes the order only for the N form
      {"a\xE9", "a", 2, -1, -1, -1, -1},     // signed bytes: 0xE9 is below NUL
      {"", "", 5, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareParserText(c.a, c.b), c.exact) << c.a << " / " << c.b;
    EXPECT_EQ(CompareParserTextNoCase(c.a, c.b), c.noCase) << c.a << " / " << c.b;
    EXPECT_EQ(CompareParserTextN(c.a, c.b, c.n), c.exactN) << c.a << " / " << c.b;
    EXPECT_EQ(CompareParserTextNoCaseN(c.a, c.b, c.n), c.noCaseN) << c.a << " / " << c.b;
  }
  EXPECT_EQ(CompareParserTextNoCase("ABD", "abc"), -1);  // sign from the unfolded bytes

  EXPECT_TRUE(ContainsParserTextNoCase("text/HTML; charset", "html"));
  EXPECT_TRUE(ContainsParserTextNoCase("abc", "ABC"));
  EXPECT_FALSE(ContainsParserTextNoCase("ab", "abc"));
  EXPECT_FALSE(ContainsParserTextNoCase("mso-list", "msox"));
  EXPECT_FALSE(ContainsParserTextNoCase(nullptr, "a"));
}

}  // namespace
