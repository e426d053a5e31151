// A memory stream's text runs are read straight from its bytes; the record
// stream reads the same bytes one character at a time. Both must give the
// same tokens, the same buffer and the same reports (with their lines and
// columns) in every mode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "htmlparse/dictionaries.h"
#include "htmlparse/tokenizer.h"
#include "htmlparse/tree_builder.h"
#include "support/token_dump.h"
#include "support/tree_parse.h"

namespace {

struct Outcome {
  std::string tokens;
  std::string buffer;
  std::vector<std::string> reports;
  int line = 0;
  int column = 0;
};

// A stream over input: from memory, read straight, or from one text
// record, read a character at a time (source keeps the record list).
std::unique_ptr<htmlstream_info> OpenInput(htmlparser_info* parser, const std::string& input, bool fromRecords,
                                           std::unique_ptr<PieceListSource>* source) {
  const auto* begin = reinterpret_cast<const uint8_t*>(input.data());
  if (!fromRecords) return OpenHtmlSpanStream(parser, begin, begin + input.size());
  richtextpiece_info piece;
  piece.Kind = RichTextPieceKind::Text;
  piece.Begin = begin;
  piece.End = begin + input.size();
  *source = std::make_unique<PieceListSource>(std::vector<richtextpiece_info>{piece});
  return OpenHtmlRichTextStream(parser, source->get(), nullptr);
}

// Tokens of input in mode, read from memory or from one text record.
// Detailed: each token also with the lexer's position after it, its tag
// entry, line break and white flags, and its attributes' entries and quotes.
std::string DetailedTokens(htmllexer_info* lexer, int mode) {
  std::string out;
  while (htmlnode_info* t = NextHtmlToken(lexer, mode)) {
    out += testsupport::DumpNode(lexer, t) + "@" + std::to_string(lexer->Line) + ":" + std::to_string(lexer->Column) +
           (t->Tag ? " tag " + t->Tag->Name : "") + (t->LineBreak ? " lb" : "") + (lexer->AfterWhite ? " aw" : "");
    for (const htmlattr_info* a = t->Attributes; a != nullptr; a = a->Next)
      out += std::string(" [") + (a->AttrDef ? a->AttrDef->Name : "?") + " " + std::to_string(a->Quote) + "]";
    out += "|";
    lexer->Token = nullptr;
    FreeHtmlNodeChain(t);
  }
  return out;
}

Outcome Tokenize(const std::string& input, int mode, bool fromRecords, int encoding, bool literalAttributes = false,
                 bool detailed = false) {
  htmlparser_info parser;
  parser.Options.CharEncoding = encoding;
  parser.Options.LiteralAttributes = literalAttributes;
  parser.Options.ShowWarnings = 1;
  std::unique_ptr<PieceListSource> source;
  std::unique_ptr<htmlstream_info> stream = OpenInput(&parser, input, fromRecords, &source);
  htmllexer_info* lexer = CreateHtmlLexer(stream.get());
  stream->Lexer = lexer;
  Outcome out;
  out.tokens = detailed ? DetailedTokens(lexer, mode) : testsupport::DumpTokens(lexer, mode);
  out.buffer.assign(lexer->Buffer ? lexer->Buffer : "", lexer->BufferLength);
  for (const auto& m : parser.Messages)
    out.reports.push_back(std::to_string(m.line) + ":" + std::to_string(m.column) + " " + m.text);
  out.line = stream->Line;
  out.column = stream->Column;
  DestroyHtmlLexer(lexer);
  return out;
}

TEST(DirectTextScan, MemoryStreamTokenizesAsTheCharacterReader) {
  const std::string long_line(70000, 'x');  // past the first buffer size
  const std::string inputs[] = {
      "plain words  and   blanks\nover\nlines <b>bold</b> tail",
      "a\r\nb\rc\n\rd\r\n\r\ne",
      "tab\there\t\tand  \t two",
      "  leading and trailing  \n",
      "x &amp; y &lt;z&gt; &unknown; &#233; & bare <br>\nnext",
      "text<!-- a comment -->\nafter<!-- x -->word",
      "<p>one\n<p>two</p>\n\n<pre>  kept\n  lines\t</pre>",
      "caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC na\xEFve \xFF end \x80\x9F ctrl\x01\x02 esc\x1B",
      "ends in text without a newline",
      "ends inside a tag <a href=\"x",
      "<script>if (a < b && c) x();\n</script> after",
      "a" + long_line + " b <i>c</i>\n" + long_line,
      // Tags and attributes: case folded names, quoted values with runs of
      // blanks, brackets, references and backslashes, unquoted values up to
      // "/>", white space and quotes, a value longer than one run.
      "<DIV Class=\"a  b   c\" ID=x1 data-x='q \"in\" q' title=\"a<b>c &amp; d\\\ne\">t</DIV>",
      "<a href=/path/to/x.html>x</a><br/><img src=a.png alt=\"\"/><input value=a\"b>",
      "<p align = center\nstyle=\"color:\tred;\r\n  margin: 0\">x</p>",
      "<span title=\"" + std::string(9000, 'v') + "  " + std::string(5000, 'w') + "\">x</span>",
      "<" + std::string(6000, 'n') + " " + std::string(5000, 'a') + "=1>",
      "<td nowrap width=50% bgcolor=#FFFFFF><font face=\"Arial, sans\">&nbsp;x</font>",
      "<a href=\"x",
      "<a href=x",
      "<abc",
      "<p class='ends",
      // Comments: dashes inside, a bad ending, line ends, the input ending inside.
      "a<!-- one - two -- three --->b<!--x\r\ny\nz-->c<!-- never closed - -",
      "<!-- " + std::string(9000, 'c') + " -->after",
      // Quoted values taken whole from the input, and those that are not
      // (blanks after blanks, tabs, line ends, the input ending inside);
      // markup the input ends inside after long runs comes back as read.
      "<p title=\"" + std::string(9000, 'v') + "\" class='a \"b\" c' id=\"\" lang=\"x  y\" dir=' r '>t</p>",
      "<p title=\"a\tb\" alt=\"x\r\ny\" data-a=\"&lt;\" data-b='q\\z'>t</p>",
      "<a title=\"" + std::string(10000, 'z') + "\r\n" + std::string(5000, 'y'),
      "<a b=c " + std::string(9000, 'd') + "\r",
      "<p title='" + std::string(5000, 'q') + "' x\r\n\xC3\xA9" + std::string(5000, 'r') + "\r",
      "<!-- " + std::string(9000, 'c') + "\r\n" + std::string(9000, 'd') + " - -\r",
      // UTF-8 in text: characters from U+00A0 on, C1 controls, overlong,
      // surrogate and out-of-range forms, sequences cut short by markup, a
      // blank, a line end or the end; reports after them show the columns.
      "\xC2\xA0\xC2\x80\xC2\x9F\xDF\xBF \xE0\xA0\x80\xE0\x9F\xBF \xED\x9F\xBF\xED\xA0\x80 \xEF\xBF\xBF &bogus; "
      "\xF0\x90\x80\x80\xF0\x8F\xBF\xBF \xF4\x8F\xBF\xBF\xF4\x90\x80\x80\xF5\x80 \xE2\x82<b>\xE2 \xC3\n\xC3\xA9\n&bogus; \xF0\x9F\x93",
      [] {  // a run of two-byte characters longer than the first buffer
        std::string text;
        for (int i = 0; i < 40000; ++i) text += "\xD0\x9F";
        return text + " \xE6\x9D\xB1&bogus;\xF0\x9F\x93\x88";
      }(),
  };
  const int modes[] = {ModeSkipWhite, ModeMixed, ModePre, ModeNoMarkup};
  const int encodings[] = {EncodingUtf8, EncodingLatin1, EncodingRaw, EncodingAscii, EncodingMac};
  for (const std::string& input : inputs)
    for (int mode : modes)
      for (int encoding : encodings)
        for (bool literal : {false, true}) {
          SCOPED_TRACE("mode " + std::to_string(mode) + " encoding " + std::to_string(encoding) + " literal " +
                       std::to_string(literal) + " input " + input.substr(0, 60));
          const Outcome direct = Tokenize(input, mode, false, encoding, literal);
          const Outcome perChar = Tokenize(input, mode, true, encoding, literal);
          EXPECT_FALSE(direct.tokens.empty());
          EXPECT_EQ(direct.tokens, perChar.tokens);
          EXPECT_EQ(direct.buffer, perChar.buffer);
          EXPECT_EQ(direct.reports, perChar.reports);
          EXPECT_EQ(direct.line, perChar.line);
          EXPECT_EQ(direct.column, perChar.column);
        }
}

// Tags read straight from memory in one piece must come out as the
// character reader makes them: the same node type, tag entry, names,
// values, quotes and attribute order, read up to the same place (the
// position of the token after each tag shows it), with the same reports.
TEST(DirectTextScan, TagsAsTheCharacterReader) {
  std::string many;  // past the count at which repeated names are folded
  for (int i = 0; i < 40; ++i) many += " a" + std::to_string(i % 3) + "=\"" + std::to_string(i) + "\"";
  std::string thirtyTwo;
  for (int i = 0; i < 32; ++i) thirtyTwo += " x" + std::to_string(i) + "=" + std::to_string(i);
  const std::string inputs[] = {
      "<p>a</p><P>b</P ><Br><br/><br /><BR CLEAR=ALL>x<hr noshade>y<hr noshade/>z",
      "text <b>bold</b>  <i> i </i>\n<u>u</u> tail </p>  </div>x",
      "<a  href = \"x.html\"  title='t'  >l</a ><a href=x.html>m</a><a href=x.html >n</a>",
      "<td nowrap width=50% bgcolor=#FFFFFF><input disabled value=\"\" checked/><img src=a.png alt=\"\"/>",
      "<p a\"b=1>x</p><p a/b>y<p a=>z<p a= >w<p a=b/>v<p =x>u<p a='x\"y'>t<p a=\"x'y\">s",
      "<p title=\"a  b\">x</p><p title=\"a b \">y</p><p title=\" \">z</p>",
      "<foo bar=1 baz>x</foo><FOO>y</Foo x=\"1\"><x-y:z a.b_c-d=1>z</x-y:z>",
      "<img src=x><table border=abc summary><tr><td colspan=x>c</td></tr></table><font size=+1>f</font>",
      "<nobr>n</nobr><wbr><layer>l</layer><spacer type=block>",
      "<p" + many + ">x</p><p" + thirtyTwo + ">y</p><p" + thirtyTwo + " z=1>w</p>",
      "<p>\nline</p>\n<br>\r\nnext<pre>\n kept\n</pre>\n<div>\r\n</div>\x0C<p>\x0Cf",
      "x<b>", "x</b>", "<b", "</b", "x<b x=1", "x</b x", "<b>\x01</b>", "<p a=\"\xC3\xA9\">x</p><p t=\"a\tb\">",
      "a <b>b</b> c <span style=\"color:#336699;font-size:11pt\">d</span>.</p>\n<ul><li>N</li></ul>\n",
      // Values read sixteen bytes at a time: blanks, stops and odd bytes on
      // either side of each sixteen, values of exactly sixteen and more.
      "<p title=\"" + std::string(15, 'x') + "  " + std::string(20, 'y') + "\">a</p><p title=\"" +
          std::string(15, 'x') + " " + std::string(16, 'z') + " q\">b</p><p title=\"" + std::string(16, 'x') +
          "\">c</p><p title='" + std::string(32, 'x') + "'>d</p><p title=\"" + std::string(16, 'x') + "&amp;\">e</p>",
      "<p title=\"" + std::string(17, 'x') + "\xC3\xA9\">a</p><p title=\"" + std::string(31, 'x') +
          "<\">b</p><p title=\"" + std::string(14, 'x') + "'\">c</p><p title='" + std::string(15, ' ') + "'>d</p>",
  };
  for (const std::string& input : inputs)
    for (int mode : {ModeSkipWhite, ModeMixed, ModePre, ModeNoMarkup})
      for (bool literal : {false, true}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " literal " + std::to_string(literal) + " input " +
                     input.substr(0, 60));
        const Outcome direct = Tokenize(input, mode, false, EncodingUtf8, literal, true);
        const Outcome perChar = Tokenize(input, mode, true, EncodingUtf8, literal, true);
        EXPECT_EQ(direct.tokens, perChar.tokens);
        EXPECT_EQ(direct.buffer, perChar.buffer);
        EXPECT_EQ(direct.reports, perChar.reports);
        EXPECT_EQ(direct.line, perChar.line);
        EXPECT_EQ(direct.column, perChar.column);
      }
  // The tags read whole still give what was written (attributes last first).
  const Outcome page = Tokenize(inputs[3], ModeMixed, false, EncodingUtf8, false, true);
  EXPECT_NE(page.tokens.find("<td bgcolor=\"#FFFFFF\" width=\"50%\" nowrap>"), std::string::npos) << page.tokens;
  EXPECT_NE(page.tokens.find("<img alt=\"\" src=\"a.png\"/>"), std::string::npos) << page.tokens;
}

TEST(DirectTextScan, WholeTreeAsTheCharacterReader) {
  const std::string pages[] = {
      "<html><head><title>T  i\tt</title></head>\r\n<body>\n<h1>Head &amp; more</h1>\n"
      "<p>Some text\nover two lines <a href=\"a.html\">link</a>.\n<ul>\n<li>one\n<li>two &#8364;\n</ul>\n"
      "<pre>\n  x = 1;\n\ty = 2;\n</pre>\n<table><tr><td>c\xC3\xA9ll</td></tr></table>\n"
      "<script type=\"text/javascript\">\n<!--\nif (a < b && c > d) w(\"</b>\");\n// -->\n</script>\n"
      "<style>p > a { color: red }</style><!-- note -- bad -->"
      "<script>x = '</scr' + 'ipt>'; y = 1 </notscript> z\n</script></body></html>\n",
      // Inline elements carried over block boundaries and replayed, stray
      // and misnested end tags, unknown and declared tags.
      "<body>x <b>bold <i>both<p>para</i> still</b> after <u>u<div>d</u></div>\n</em>e</x-note> "
      "<x-note a=1>n</x-note> <mark>m</mark> <table><tr><td>c<b>x</td></tr></table>y</b>z</body>",
      // The received mail's shape: text, then a tag, again and again.
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>"
      "<body style=\"font-family:Arial\"><p><img src=\"cid:pic1\" alt=\"chart\" width=\"320\" height=\"240\"></p>\n"
      "<p>Quarterly figures, section 1: the <b>totals</b> rose by <i>four per cent</i>, see <a "
      "href=\"https://example.com/r/1\">the report</a>. Caf\xC3\xA9, \xE2\x82\xAC 12, <span "
      "style=\"color:#336699;font-size:11pt\">notes follow</span>.</p>\n<ul><li>North</li><li>South <u>and</u> "
      "East</li></ul>\n<table border=\"1\"><tr><td>Region</td><td>Sales</td></tr></table>\n</body></html>\n",
  };
  auto parse = [](const std::string& page, bool fromRecords, bool declared) {
    htmlparser_info parser;
    parser.Options.ShowWarnings = 1;
    if (declared) {
      DeclareInlineTag(&parser, "x-note");
      DeclareBlockTag(&parser, "mark");
    }
    std::unique_ptr<PieceListSource> source;
    std::unique_ptr<htmlstream_info> stream = OpenInput(&parser, page, fromRecords, &source);
    htmllexer_info* lexer = CreateHtmlLexer(stream.get());
    stream->Lexer = lexer;
    htmlnode_info* root = ParseHtmlTree(lexer);
    std::string tree = root ? testsupport::DumpParsedTree(lexer, root) : "";
    for (const auto& m : parser.Messages) tree += std::string("\n").append(std::to_string(m.line)) + ":" + std::to_string(m.column) + " " + m.text;
    FreeHtmlNodeChain(root);
    DestroyHtmlLexer(lexer);
    return tree;
  };
  for (const std::string& page : pages)
    for (bool declared : {false, true}) {
      SCOPED_TRACE(page.substr(0, 60) + (declared ? " declared" : ""));
      EXPECT_EQ(parse(page, false, declared), parse(page, true, declared));
    }
  EXPECT_NE(parse(pages[0], false, false).find("\"Head & more\""), std::string::npos);
  EXPECT_NE(parse(pages[1], false, true), parse(pages[1], false, false));  // the declared tags count
}

}  // namespace
