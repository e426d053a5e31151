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

// Tokens of input in mode, read from memory or from one text record.
Outcome Tokenize(const std::string& input, int mode, bool fromRecords, int encoding, bool literalAttributes = false) {
  htmlparser_info parser;
  parser.Options.CharEncoding = encoding;
  parser.Options.LiteralAttributes = literalAttributes;
  parser.Options.ShowWarnings = 1;
  const auto* begin = reinterpret_cast<const uint8_t*>(input.data());
  std::unique_ptr<PieceListSource> source;
  std::unique_ptr<htmlstream_info> stream;
  if (fromRecords) {
    richtextpiece_info piece;
    piece.Kind = RichTextPieceKind::Text;
    piece.Begin = begin;
    piece.End = begin + input.size();
    source = std::make_unique<PieceListSource>(std::vector<richtextpiece_info>{piece});
    stream = OpenHtmlRichTextStream(&parser, source.get(), nullptr);
  } else {
    stream = OpenHtmlSpanStream(&parser, begin, begin + input.size());
  }
  htmllexer_info* lexer = CreateHtmlLexer(stream.get());
  stream->Lexer = lexer;
  Outcome out;
  out.tokens = testsupport::DumpTokens(lexer, mode);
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

TEST(DirectTextScan, WholeTreeAsTheCharacterReader) {
  const std::string page =
      "<html><head><title>T  i\tt</title></head>\r\n<body>\n<h1>Head &amp; more</h1>\n"
      "<p>Some text\nover two lines <a href=\"a.html\">link</a>.\n<ul>\n<li>one\n<li>two &#8364;\n</ul>\n"
      "<pre>\n  x = 1;\n\ty = 2;\n</pre>\n<table><tr><td>c\xC3\xA9ll</td></tr></table>\n"
      "<script type=\"text/javascript\">\n<!--\nif (a < b && c > d) w(\"</b>\");\n// -->\n</script>\n"
      "<style>p > a { color: red }</style><!-- note -- bad -->"
      "<script>x = '</scr' + 'ipt>'; y = 1 </notscript> z\n</script></body></html>\n";
  auto parse = [&](bool fromRecords) {
    htmlparser_info parser;
    const auto* begin = reinterpret_cast<const uint8_t*>(page.data());
    richtextpiece_info piece;
    piece.Kind = RichTextPieceKind::Text;
    piece.Begin = begin;
    piece.End = begin + page.size();
    PieceListSource source({piece});
    std::unique_ptr<htmlstream_info> stream = fromRecords ? OpenHtmlRichTextStream(&parser, &source, nullptr)
                                                          : OpenHtmlSpanStream(&parser, begin, begin + page.size());
    htmllexer_info* lexer = CreateHtmlLexer(stream.get());
    stream->Lexer = lexer;
    htmlnode_info* root = ParseHtmlTree(lexer);
    std::string tree = root ? testsupport::DumpParsedTree(lexer, root) : "";
    for (const auto& m : parser.Messages) tree += std::string("\n").append(std::to_string(m.line)) + ":" + std::to_string(m.column) + " " + m.text;
    FreeHtmlNodeChain(root);
    DestroyHtmlLexer(lexer);
    return tree;
  };
  const std::string direct = parse(false);
  EXPECT_NE(direct.find("\"Head & more\""), std::string::npos) << direct;
  EXPECT_EQ(direct, parse(true));
}

}  // namespace
