// The parser's reports: counts and their caps, when a report is written,
// every message text with its line and column, the advice, banner and
// doctype report, and the name/id check of anchors.
#include "htmlparse/parser_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "htmlparse/tree_links.h"
#include "support/parse_fixture.h"

namespace {

using testsupport::LexerUnderTest;
using testsupport::MakeElement;
using testsupport::MakeTextNode;

// A message file the test reads back.
struct MessageFile {
  // The temporary file is deleted when it is closed, so the destructor is the whole cleanup. It
  // guards against std::tmpfile() having returned null; Text() does not, and needs an open file.
  FILE* file = std::tmpfile();
  ~MessageFile() {
    if (file) std::fclose(file);
  }
  // Returns all that was written since the file was made, not just what is new since the last
  // call, so a second call repeats the earlier lines. C streams need a flush or a seek between
  // writing and reading: hence the flush and rewind before the loop, and the seek to the end after
  // it, which lets later reports append.
  std::string Text() {
    std::fflush(file);
    std::rewind(file);
    std::string out;
    for (int c; (c = std::fgetc(file)) != EOF;) out.push_back(static_cast<char>(c));
    std::fseek(file, 0, SEEK_END);
    return out;
  }
};

// Nodes a report can name.
struct Nodes {
  // Kept by reference, so the lexer under test must be declared before its Nodes; it is then
  // destroyed after them.
  LexerUnderTest& t;
  htmlnode_info* p;
  htmlnode_info* endB;
  htmlnode_info* text;
  htmlnode_info* doctype;
  htmlnode_info* comment;
  htmlnode_info* listing;
  htmlnode_info* table;
  htmlnode_info* br;
  // Owns the nodes: Keep() adds each one as it is made and the destructor frees each as a chain of
  // its own. A test must not link two of them together or free one itself, or a node would be
  // freed twice.
  std::vector<htmlnode_info*> all;

  explicit Nodes(LexerUnderTest& lexer) : t(lexer) {
    p = Keep(MakeElement(t.parser, "p"));
    // The node type, not the element name, decides how a message shows a node: NodeEnd puts the
    // slash in "</b>", while NodeEmpty below still reads as a plain "<br>".
    endB = Keep(MakeElement(t.parser, "b", NodeEnd));
    text = Keep(MakeTextNode(t.lexer, NodeText, "hello"));
    doctype = Keep(MakeTextNode(t.lexer, NodeDoctype, "html"));
    comment = Keep(MakeTextNode(t.lexer, NodeComment, "c"));
    listing = Keep(MakeElement(t.parser, "listing"));
    table = Keep(MakeElement(t.parser, "table"));
    br = Keep(MakeElement(t.parser, "br", NodeEmpty));
  }
  ~Nodes() {
    for (htmlnode_info* n : all) FreeHtmlNodeChain(n);
  }
  htmlnode_info* Keep(htmlnode_info* n) {
    all.push_back(n);
    return n;
  }
};

// A doctype and a text node are named by their kind, not by their content: the doctype's "html"
// and the text's "hello" do not show up. A comment and a null node give an empty string, so a
// message may put the result in without a check of its own.
TEST(ParserMessages, NodesAreNamedForMessages) {
  LexerUnderTest t;
  Nodes n(t);
  EXPECT_EQ(DescribeNodeForMessage(n.p), "<p>");
  EXPECT_EQ(DescribeNodeForMessage(n.br), "<br>");
  EXPECT_EQ(DescribeNodeForMessage(n.endB), "</b>");
  EXPECT_EQ(DescribeNodeForMessage(n.doctype), "<!DOCTYPE>");
  EXPECT_EQ(DescribeNodeForMessage(n.text), "plain text");
  EXPECT_EQ(DescribeNodeForMessage(n.comment), "");  // no element name
  EXPECT_EQ(DescribeNodeForMessage(nullptr), "");
}

// Every message text, as kept and as written with its position.
TEST(ParserMessages, EveryMessageText) {
  // One call of a report function and the text it must give. The nodes come in as an argument
  // because each case runs against a fresh lexer, and a lambda in the table could not hold nodes
  // that do not exist yet.
  struct Case {
    std::function<void(htmllexer_info*, Nodes&)> report;
    const char* text;
  };
  using L = htmllexer_info*;
  // The number in a call is the problem code, and each report function reads it in its own way: 8
  // is an image map for an attribute but an unexpected tag for an element. Some codes also depend
  // on the nodes: 15 says "obsolete" for <listing> but not for <table>, and 8 and 33 drop the "in
  // <p>" part when the first node is null. An empty text stands for a code the function has no
  // words for.
  const Case cases[] = {
      {[](L l, Nodes&) { ReportIllegalChar(l, 1, 0x93); }, "Warning: replacing illegal character code 147"},
      {[](L l, Nodes&) { ReportEntityProblem(l, 1, "&copy"); }, "Warning: entity \"&copy\" doesn't end in ';'"},
      {[](L l, Nodes&) { ReportEntityProblem(l, 2, "&T"); }, "Warning: unescaped & or unknown entity \"&T\""},
      {[](L l, Nodes&) { ReportEntityProblem(l, 3, "&"); }, "Warning: unescaped & which should be written as &amp;"},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, "colour", 1); }, "Warning: unknown attribute \"colour\""},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, "alt", 2); }, "Warning: <p> lacks \"alt\" attribute"},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, "align", 3); }, "Warning: <p> attribute \"align\" lacks value"},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, "middle", 4); },
       "Warning: <p> unknown attribute value \"middle\""},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, nullptr, 5); }, "Error: <p> missing '>' for end of tag"},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, "x", 6); }, "Warning: <p> proprietary attribute value \"x\""},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, "id", 7); }, "Warning: <p> repeated attribute \"id\""},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, nullptr, 8); },
       "Warning: <p> should use client-side image map"},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, "xml:lang", 9); },
       "Warning: <p> has XML attribute \"xml:lang\""},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, nullptr, 10); },
       "Warning: <p> unexpected or duplicate quote mark"},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, nullptr, 11); },
       "Warning: <p> id and name attribute value mismatch"},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, nullptr, 31); },
       "Warning: end of file while parsing attributes"},
      {[](L l, Nodes& n) { ReportAttributeProblem(l, n.p, "x", 12); }, ""},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.text, 1); }, "Warning: missing </p>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.table, 2); }, "Warning: missing </p> before <table>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.endB, 3); }, "Warning: discarding unexpected </b>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.endB, 4); }, "Warning: nested emphasis </b>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.endB, 5); }, "Warning: replacing unexpected </b> by </p>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.table, 6); },
       "Warning: <table> isn't allowed in <p> elements"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.table, 7); }, "Warning: missing <table>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.endB, 8); }, "Warning: unexpected </b> in <p>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.endB, 8); }, "Warning: unexpected </b>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.endB, 9); }, "Warning: using <br> in place of </b>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.table, 10); }, "Warning: inserting implicit <table>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, nullptr, 12); }, "Warning: inserting missing 'title' element"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.p, 14); }, "Warning: <p> can't be nested"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.listing, n.p, 15); },
       "Warning: replacing obsolete element <listing> by <p>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.table, n.p, 15); }, "Warning: replacing element <table> by <p>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.br, 16); }, "Warning: <br> is not approved by W3C"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, nullptr, 18); }, "Warning: trimming empty <p>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.p, 19); }, "Warning: <p> is probably intended as </p>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, nullptr, 20); }, "Warning: <p> shouldn't be nested"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.p, 21); }, "Warning: <p> not inside 'noframes' element"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.text, 22); }, "Warning: content occurs after end of body"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.doctype, 23); },
       "Warning: html doctype doesn't match content"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.comment, 24); },
       "Warning: adjacent hyphens within comment"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.comment, 25); }, "Warning: expecting -- or >"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.comment, 26); },
       "Warning: XML comments can't contain --"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.p, n.endB, 27); },
       "Warning: '<' + '/' + letter not allowed here"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.p, 28); },
       "Warning: html namespace doesn't match content"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.doctype, 29); },
       "Warning: <!DOCTYPE> isn't allowed after elements"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.doctype, 30); },
       "Warning: expected \"html PUBLIC\" or \"html SYSTEM\""},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.table, nullptr, 31); }, "Warning: unexpected end of file<table>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.doctype, 32); },
       "Warning: SYSTEM, PUBLIC, W3C, DTD, EN must be upper case"},
      {[](L l, Nodes& n) { ReportElementProblem(l, n.table, n.p, 33); }, "Warning: too many p elements in <table>"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.p, 33); }, "Warning: too many p elements"},
      {[](L l, Nodes& n) { ReportElementProblem(l, nullptr, n.p, 11); }, ""},
      {[](L l, Nodes& n) { ReportMarkupError(l, n.p, n.endB, 8); }, "Warning: unexpected </b> in <p>"},
      {[](L l, Nodes& n) { ReportMarkupError(l, nullptr, n.endB, 8); }, "Warning: unexpected </b>"},
      {[](L l, Nodes& n) { ReportMarkupError(l, nullptr, n.p, 11); }, "Error: missing quotemark for attribute value"},
      {[](L l, Nodes& n) { ReportMarkupError(l, nullptr, n.p, 13); }, "Error: repeated FRAMESET element"},
      {[](L l, Nodes& n) { ReportMarkupError(l, nullptr, n.p, 17); }, "Error: <p> is not recognized!"},
      {[](L l, Nodes& n) { ReportMarkupError(l, nullptr, n.p, 2); }, ""},
  };
  // Each case gets its own lexer, parser and file. An element problem is written just when it is
  // the lexer's first problem, so with a shared lexer the later cases would be counted but not
  // written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LexerUnderTest t;
    Nodes nodes(t);
    MessageFile out;
    t.lexer->MessageFile = out.file;
    // Warnings are not written by default; without this the file would stay empty for nearly every
    // case.
    t.parser.Options.ShowWarnings = 1;
    t.lexer->Line = 12;
    t.lexer->Column = 34;
    t.stream->Line = 12;  // where a report about the end of the input looks
    t.stream->Column = 34;
    c.report(t.lexer, nodes);
    // Holds for the cases with an empty text too: a code without words is still kept as a message,
    // and its line is written with the position alone.
    ASSERT_EQ(t.parser.Messages.size(), 1u);
    const parsermessage_info& m = t.parser.Messages[0];
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.line, 12);
    EXPECT_EQ(m.column, 34);
    EXPECT_TRUE(m.written);
    const std::string line = std::string("line 12 column 34 - ") + c.text + "\n";
    EXPECT_EQ(FormatParserMessage(&t.parser, m), line);
    EXPECT_EQ(out.Text(), line);
  }
}

TEST(ParserMessages, PositionPrefixes) {
  htmlparser_info parser;
  EXPECT_EQ(ParserMessagePosition(&parser, 3, 7), "line 3 column 7 - ");
  // Without a parser there are no options to ask, so the plain form is used.
  EXPECT_EQ(ParserMessagePosition(nullptr, 1, 1), "line 1 column 1 - ");
  parser.Options.GnuEmacs = 1;
  // The banner call is what tells the parser the document's name, which the Emacs form of the
  // position needs. It keeps the name even though the null file means that no banner is written.
  ReportParseBanner(&parser, nullptr, "4th August 2000", "mail.htm");
  EXPECT_EQ(ParserMessagePosition(&parser, 3, 7), "mail.htm:3:7: ");

  // Non-ASCII text in a message passes as it is, never as a format.
  LexerUnderTest t;
  t.parser.Options.GnuEmacs = 1;
  t.parser.Options.ShowWarnings = 1;
  ReportParseBanner(&t.parser, nullptr, "v", "Почта €.htm");
  MessageFile out;
  t.lexer->MessageFile = out.file;
  t.lexer->Line = 2;
  t.lexer->Column = 9;
  // The text holds "%s" and "%n" on purpose. If it ever reached a printf function as the format,
  // those would read arguments that were not passed, and "%n" would even write through one. It
  // must come out unchanged, along with the UTF-8 bytes around it.
  ReportEntityProblem(t.lexer, 2, "&日本%s%n");
  EXPECT_EQ(out.Text(), "Почта €.htm:2:9: Warning: unescaped & or unknown entity \"&日本%s%n\"\n");
}

TEST(ParserMessages, WithTheDefaultsNothingIsWrittenButEverythingCounts) {
  LexerUnderTest t;
  Nodes n(t);
  MessageFile out;
  t.lexer->MessageFile = out.file;
  // Three reports here and one from each of the next three calls make the six warnings and six
  // kept messages checked below.
  for (int i = 0; i < 3; ++i) ReportElementProblem(t.lexer, n.p, nullptr, 1);  // three unclosed elements
  ReportEntityProblem(t.lexer, 3, "&");
  ReportIllegalChar(t.lexer, 1, 0x80);
  ReportAttributeProblem(t.lexer, n.p, "x", 7);
  EXPECT_EQ(t.lexer->Warnings, 6u);
  EXPECT_EQ(t.lexer->Errors, 0u);
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(t.lexer->CharProblems, 0u);  // set only when the message is written
  EXPECT_EQ(t.parser.Messages.size(), 6u);
  for (const parsermessage_info& m : t.parser.Messages) EXPECT_FALSE(m.written);

  // Without a message file nothing is written even with show-warnings.
  LexerUnderTest quiet;
  quiet.parser.Options.ShowWarnings = 1;
  ReportElementProblem(quiet.lexer, nullptr, nullptr, 22);
  EXPECT_EQ(quiet.lexer->Warnings, 1u);
  // The flag tells that the message was due to be written, not that any bytes went out: here it is
  // true with no file to take them.
  EXPECT_TRUE(quiet.parser.Messages[0].written);
}

TEST(ParserMessages, ErrorsStopAtSeven) {
  LexerUnderTest t;
  Nodes n(t);
  MessageFile out;
  t.lexer->MessageFile = out.file;
  // Each call counts as a warning as well as an error. The warnings go on to eight while the
  // errors stop at seven, and the eighth message is kept but not written.
  for (int i = 0; i < 8; ++i) ReportMarkupError(t.lexer, nullptr, n.p, 17);
  EXPECT_EQ(t.lexer->Errors, 7u);
  EXPECT_EQ(t.lexer->Warnings, 8u);
  // Written whenever an error was counted, show-warnings or not: seven lines.
  std::string text = out.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
  EXPECT_FALSE(t.parser.Messages[7].written);

  // A missing '>' is an error without show-warnings, written until the
  // errors reach seven.
  LexerUnderTest a;
  MessageFile aout;
  a.lexer->MessageFile = aout.file;
  Nodes an(a);
  // Code 5 is the attribute problem that counts as an error, and it too adds to both counts.
  ReportAttributeProblem(a.lexer, an.p, nullptr, 5);
  EXPECT_EQ(a.lexer->Errors, 1u);
  EXPECT_EQ(a.lexer->Warnings, 1u);
  EXPECT_EQ(aout.Text(), "line 1 column 1 - Error: <p> missing '>' for end of tag\n");
  ReportAttributeProblem(a.lexer, an.p, "x", 7);  // a warning without show-warnings: not written
  // The count stood at one error, so the first six calls bring it to seven and the last two add
  // none. Warnings have no such stop: two before the loop and eight in it make ten.
  for (int i = 0; i < 8; ++i) ReportAttributeProblem(a.lexer, an.p, nullptr, 5);
  EXPECT_EQ(a.lexer->Errors, 7u);
  EXPECT_EQ(a.lexer->Warnings, 10u);
  text = aout.Text();
  // The one line from before the loop and those for errors two to six make six. This differs from
  // ReportMarkupError above, which still writes its seventh.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);  // the seventh error is counted, not written
}

TEST(ParserMessages, OnlyTheFirstElementProblemIsWritten) {
  LexerUnderTest t;
  Nodes n(t);
  MessageFile out;
  t.lexer->MessageFile = out.file;
  t.parser.Options.ShowWarnings = 1;
  t.lexer->Line = 4;
  t.lexer->Column = 2;
  ReportElementProblem(t.lexer, n.p, n.table, 2);
  ReportElementProblem(t.lexer, n.p, nullptr, 1);  // counted, not written
  EXPECT_EQ(t.lexer->Warnings, 2u);
  EXPECT_EQ(out.Text(), "line 4 column 2 - Warning: missing </p> before <table>\n");
  // Attribute warnings are written while the errors are below seven.
  ReportAttributeProblem(t.lexer, n.p, "id", 7);
  EXPECT_EQ(out.Text(),
            "line 4 column 2 - Warning: missing </p> before <table>\n"
            "line 4 column 2 - Warning: <p> repeated attribute \"id\"\n");

  // After an earlier problem of another kind an element problem is not the
  // document's first.
  LexerUnderTest second;
  second.parser.Options.ShowWarnings = 1;
  ReportEntityProblem(second.lexer, 3, "&");
  // Messages[1] below is this report. It is the first element problem but the second problem of
  // all, which is enough to keep it out of the file.
  ReportElementProblem(second.lexer, nullptr, nullptr, 22);
  EXPECT_FALSE(second.parser.Messages[1].written);
}

TEST(ParserMessages, ProblemBitsAndEndOfInputPositions) {
  for (const char* name : {"layer", "spacer", "nobr", "blink"}) {
    LexerUnderTest t;
    t.parser.Options.ShowWarnings = 1;
    htmlnode_info* node = MakeElement(t.parser, name);
    ReportElementProblem(t.lexer, nullptr, node, 16);
    // All four names go through the same report with code 16, but "blink" has no layout bit, so
    // for it the field must stay zero. The comparison is of the whole field, so a stray extra bit
    // fails as well.
    const uint32_t want = std::string(name) == "layer"    ? LayoutLayerUsed
                          : std::string(name) == "spacer" ? LayoutSpacerUsed
                          : std::string(name) == "nobr"   ? LayoutNobrUsed
                                                          : 0u;
    EXPECT_EQ(t.lexer->LayoutProblems, want) << name;
    ReportElementProblem(t.lexer, nullptr, node, 16);  // not written: no further bit
    FreeHtmlNodeChain(node);
  }
  {  // not written, so no bit
    LexerUnderTest t;
    htmlnode_info* layer = MakeElement(t.parser, "layer");
    ReportElementProblem(t.lexer, nullptr, layer, 16);
    EXPECT_EQ(t.lexer->LayoutProblems, 0u);
    // The same rule for the attribute report: its access bit is set along with the written line,
    // and with show-warnings off there is none.
    ReportAttributeProblem(t.lexer, layer, nullptr, 8);
    EXPECT_EQ(t.lexer->AccessProblems, 0u);
    FreeHtmlNodeChain(layer);
  }
  LexerUnderTest t;
  t.parser.Options.ShowWarnings = 1;
  ReportAttributeProblem(t.lexer, nullptr, nullptr, 8);
  EXPECT_EQ(t.lexer->AccessProblems, AccessServerImageMap);
  // The second problem of this lexer, yet its bit is set. Bits come with written messages, so
  // illegal characters, unlike element problems, need not be first.
  ReportIllegalChar(t.lexer, 1, 0x85);
  EXPECT_EQ(t.lexer->CharProblems, CharIllegalReplaced);

  // A report about the end of the input names the stream's position.
  t.lexer->Line = 1;
  t.lexer->Column = 1;
  // The stream is put far from the lexer's 1:1 so that the two positions can be told apart in the
  // result.
  t.stream->Line = 40;
  t.stream->Column = 3;
  ReportAttributeProblem(t.lexer, nullptr, nullptr, 31);
  // The report moves the lexer itself to the stream's position, not just the message, so the
  // lexer's old line is gone afterwards.
  EXPECT_EQ(t.lexer->Line, 40);
  EXPECT_EQ(t.parser.Messages.back().column, 3);
}

TEST(ParserMessages, IllegalCharacterFromTheStreamCountsInTheLexer) {
  htmlparser_info parser;
  parser.Options.CharEncoding = EncodingLatin1;
  // The length of 0 does not stand for empty input here: the byte 0x93 at the end of the literal
  // has to be read for the expected message to appear.
  auto stream = OpenHtmlMemoryStream(&parser, "ab\n\x93", 0);
  htmllexer_info* lexer = CreateHtmlLexer(stream.get());
  // The lexer is made from the stream, so the link back can be set only afterwards. It must be in
  // place before the first read, as it is how a problem found while reading characters is counted
  // in the lexer and not in the parser.
  stream->Lexer = lexer;
  lexer->Line = 2;
  lexer->Column = 1;
  // The characters are not used; reading to the end is what makes the stream meet the bad byte and
  // report it.
  for (int c; (c = ReadHtmlChar(stream.get())) != kEndOfInput;) {
  }
  EXPECT_EQ(lexer->Warnings, 1u);
  // The parser has a warning count of its own. It must stay at zero, or the same problem would be
  // counted in two places.
  EXPECT_EQ(parser.Warnings, 0u);
  ASSERT_EQ(parser.Messages.size(), 1u);
  EXPECT_EQ(FormatParserMessage(&parser, parser.Messages[0]),
            "line 2 column 1 - Warning: replacing illegal character code 147\n");
  DestroyHtmlLexer(lexer);
}

TEST(ParserMessages, KeptMessagesAreCappedCountsAreNot) {
  LexerUnderTest t;
  // Goes 50 past the limit: a document with endless problems must not grow the message list
  // without end, but its count must stay true.
  for (size_t i = 0; i < kMaxKeptParserMessages + 50; ++i) ReportEntityProblem(t.lexer, 3, "&");
  EXPECT_EQ(t.lexer->Warnings, kMaxKeptParserMessages + 50);
  EXPECT_EQ(t.parser.Messages.size(), kMaxKeptParserMessages);
}

TEST(ParserMessages, AdviceBannerAndReportsToTheFile) {
  LexerUnderTest t;
  MessageFile out;
  t.lexer->MessageFile = out.file;
  ReportMarkupAdvice(t.lexer);
  EXPECT_EQ(out.Text(), "");  // no layout problems: nothing
  // The order of the bits does not matter. The advice has an order of its own: layer, spacer,
  // font, nobr, page colours. The earlier call wrote nothing, so the text below is from this one
  // call.
  t.lexer->LayoutProblems = LayoutSpacerUsed | LayoutLayerUsed | LayoutNobrUsed | LayoutFontUsed | LayoutPageColours;
  ReportMarkupAdvice(t.lexer);
  EXPECT_EQ(out.Text(),
            "The Cascading Style Sheets (CSS) Positioning mechanism\n"
            "is recommended in preference to the proprietary <LAYER>\n"
            "element due to limited vendor support for LAYER.\n\n"
            "You are recommended to use CSS for controlling white\n"
            "space (e.g. for indentation, margins and line spacing).\n"
            "The proprietary <SPACER> element has limited vendor support.\n\n"
            "You are recommended to use CSS to specify the font and\n"
            "properties such as its size and color. This will reduce\n"
            "the size of HTML files and make them easier maintain\n"
            "compared with using <FONT> elements.\n\n"
            "You are recommended to use CSS to control line wrapping.\n"
            "Use \"white-space: nowrap\" to inhibit wrapping in place\n"
            "of inserting <NOBR>...</NOBR> into the markup.\n\n"
            "You are recommended to use CSS to specify page and link colors\n");

  MessageFile banner;
  ReportParseBanner(&t.parser, banner.file, "4th August 2000", "inline text");
  // The name "stdin" is special: it is shown as console input and not in quotes like other names.
  ReportParseBanner(&t.parser, banner.file, "4th August 2000", "stdin");
  ReportFixBeforeLoading(banner.file);
  // The two trailers add nothing: the expected text ends with the line written by the call before
  // them.
  ReportParseTrailer(banner.file, t.lexer);
  ReportConversionTrailer(banner.file);
  EXPECT_EQ(banner.Text(),
            "\nHTMLSift (vers 4th August 2000) Parsing \"inline text\"\n"
            "\nHTMLSift (vers 4th August 2000) Parsing console input (stdin)\n"
            "This document has errors that must be fixed before loading.\n");
  // Nothing is compared here; the two calls have to return without touching the null file.
  ReportFixBeforeLoading(nullptr);
  WriteParserMessage(nullptr, "%s", "nothing");
}

TEST(ParserMessages, DoctypeReport) {
  {
    LexerUnderTest t;
    MessageFile out;
    // Two quoted strings, to show that the report takes the first, the public identifier, and
    // leaves out "x.dtd".
    htmlnode_info* doctype = MakeTextNode(t.lexer, NodeDoctype, "html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"x.dtd\"");
    // No document is parsed here, so what the tokenizer would have found is put into the lexer by
    // hand; the two blocks below do the same with other fields.
    t.lexer->DoctypeVersion = VersionStrict;
    ReportDoctypeVersion(out.file, t.lexer, "rich text", doctype);
    EXPECT_EQ(out.Text(),
              "\nrich text: Doctype given is \"-//W3C//DTD HTML 4.01//EN\""
              "\nrich text: Document content looks like HTML 4.01\n");
    FreeHtmlNodeChain(doctype);
  }
  {  // no doctype; content of no HTML version
    LexerUnderTest t;
    MessageFile out;
    t.lexer->Versions = VersionExtB;
    // A null doctype leaves out the "Doctype given" line altogether, and the content line stands
    // alone.
    ReportDoctypeVersion(out.file, t.lexer, "inline text", nullptr);
    EXPECT_EQ(out.Text(), "\ninline text: Document content looks like HTML proprietary\n");
  }
  {  // a doctype without a quoted identifier is shown whole
    LexerUnderTest t;
    MessageFile out;
    htmlnode_info* doctype = MakeTextNode(t.lexer, NodeDoctype, "html");
    t.lexer->XmlnsSeen = true;
    ReportDoctypeVersion(out.file, t.lexer, "f.htm", doctype);
    // The quotes around html are added by the report, as the node's text has none. The content
    // line does not follow the doctype: with XmlnsSeen set it names XHTML.
    EXPECT_EQ(out.Text(), "\nf.htm: Doctype given is \"html\"\nf.htm: Document content looks like XHTML 1.0 Strict\n");
    FreeHtmlNodeChain(doctype);
  }
}

TEST(ParserMessages, AnchorNameAndId) {
  struct Case {
    const char* name;  // null: no such attribute; "" with hasValue false: no value
    const char* id;
    // Decides whether a missing id is made from the name. The same anchor, name "x" and no id,
    // stays as it is when this is false and gets id "x" when it is true.
    bool outputXml;
    bool mismatch;
    const char* addedId;  // the id appended, or null
  };
  // The last case has both conditions at once: XML output, but an id that differs from the name.
  // The mismatch is reported and the id is neither replaced nor joined by a second one.
  const Case cases[] = {
      {"x", "y", false, true, nullptr},  {"x", "x", false, false, nullptr}, {"x", nullptr, false, false, nullptr},
      {"x", nullptr, true, false, "x"},  {"x", "x", true, false, nullptr},  {nullptr, "y", true, false, nullptr},
      {"x", "y", true, true, nullptr},
  };
  for (const Case& c : cases) {
    LexerUnderTest t;
    t.parser.Options.OutputXml = c.outputXml;
    htmlnode_info* a = MakeElement(t.parser, "a");
    if (c.name) AddNodeAttribute(a, "name", c.name, &t.parser);
    if (c.id) AddNodeAttribute(a, "id", c.id, &t.parser);
    CheckAnchorNameId(t.lexer, a);
    // The names printed on a failure may be null; gtest shows a null C string as "(null)".
    EXPECT_EQ(t.lexer->Warnings, c.mismatch ? 1u : 0u) << c.name << "/" << c.id;
    if (c.mismatch) {
      EXPECT_EQ(t.parser.Messages[0].text, "Warning: <a> id and name attribute value mismatch");
    }
    // Counted by walking the whole list, since a lookup by name would find one id and could not
    // show a duplicate.
    int ids = 0;
    for (htmlattr_info* attr = a->Attributes; attr; attr = attr->Next) ids += std::string(attr->Name) == "id";
    EXPECT_EQ(ids, (c.id || c.addedId) ? 1 : 0) << c.name << "/" << c.id;  // never a second id
    if (c.addedId) {
      EXPECT_STREQ(FindNodeAttribute(a, "id")->Value, c.addedId);
    }
    FreeHtmlNodeChain(a);
  }
  // A name without a value against an empty id: both empty, no mismatch.
  LexerUnderTest t;
  htmlnode_info* a = MakeElement(t.parser, "a");
  // Null is an attribute with no value and "" is a value with no characters. The check has to
  // treat them as equal, and must not hand the null to a string comparison.
  AddNodeAttribute(a, "name", nullptr, &t.parser);
  AddNodeAttribute(a, "id", "", &t.parser);
  CheckAnchorNameId(t.lexer, a);
  EXPECT_EQ(t.lexer->Warnings, 0u);
  FreeHtmlNodeChain(a);
}

}  // namespace
