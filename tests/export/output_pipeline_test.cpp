#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/process_settings.h"
#include "core/session.h"
#include "core/rt_chunk.h"
#include "core/export_contract.h"
#include "export/generation_context.h"
#include "export/output_pipeline.h"
#include "host/host_env.h"
#include "host/host_ini.h"
#include "host/host_mem.h"
#include "host/host_textlist.h"
#include "support/host_fixture.h"

namespace {
std::vector<std::string> collected;
uint16_t collect(QuelmRTChunk*, const char* text, uint16_t length) {
  collected.emplace_back(text, length);
  return 0;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class OutputPipelineTest : public testsupport::HostFixture {
 protected:
  void SetUp() override {
    testsupport::HostFixture::SetUp();
    collected.clear();
    host::setIniOverride("$TarnoTempDirectory", dataDir() + "/");
    session_.InitializeSettings();
    chunk_.state->ActOnText = &collect;
    ctx_ = CreateGenerationContext(&session_);
    ctx_->chunk = &chunk_;
    ctx_->buffer = buffer_.data();
    ctx_->bufferSize = static_cast<uint32_t>(buffer_.size());
    ctx_->cursor = ctx_->buffer;
    ctx_->charset = CHARSET_LATIN1;
    ctx_->kind = GEN_KIND_HTML;
  }
  void TearDown() override {
    FreeGenerationContext(ctx_);
    SpillKeptInMemory = keptInMemory_;
    testsupport::HostFixture::TearDown();
  }

  // An empty buffer, as the entry point leaves it before a document.
  void reset() {
    std::fill(buffer_.begin(), buffer_.end(), '\0');
    ctx_->cursor = ctx_->buffer;
    ctx_->textBytes = 0;
    ctx_->keptBytes = 0;
  }
  // A second MIME generation of the session, writing into buffer.
  xmlgen_info* mimeGeneration(std::vector<char>& buffer, uint16_t part) {
    xmlgen_info* other = CreateGenerationContext(&session_);
    other->buffer = buffer.data();
    other->bufferSize = kOutputBufferSize;
    other->cursor = other->buffer;
    other->mimeMode = 1;
    other->partNumber = part;
    return other;
  }
  void put(const std::string& text) { ASSERT_EQ(AppendOutput(ctx_, text.data(), text.size()), NOERROR); }
  std::string buffered() const { return std::string(ctx_->buffer, ctx_->textBytes); }
  static std::string spilled(const xmlgen_info* ctx) { return {ctx->spillText.begin(), ctx->spillText.end()}; }
  // Spill parts go to their file from the first byte (the file road).
  void spillToFile() { SpillKeptInMemory = 0; }

  LSXLsiSession session_;
  QuelmRTChunk chunk_{nullptr, nullptr};
  std::vector<char> buffer_ = std::vector<char>(kOutputBufferSize, '\0');
  xmlgen_info* ctx_ = nullptr;
  const size_t keptInMemory_ = SpillKeptInMemory;
};

struct EncodeCase {
  std::string in;
  bool file;
  std::string out;
};

TEST_F(OutputPipelineTest, QuotedPrintableEscapes) {
  const EncodeCase cases[] = {
      {"a\nb", false, "a=0Ab"},         {"x=y", false, "x=3Dy"},       {"\xE9", false, "=E9"},
      {"a\tb c", false, "a\tb c"},      {std::string("a\0b", 3), false, "a=0D=0Ab"},
      {std::string("a\0b", 3), true, "a=0Ab"}, {"~}", false, "~}"},        {"\x7F\r", false, "=7F=0D"},
  };
  FILE* file = std::tmpfile();
  for (const EncodeCase& c : cases) {
    std::fill(buffer_.begin(), buffer_.end(), '\0');
    std::memcpy(ctx_->buffer, c.in.data(), c.in.size());
    ctx_->textBytes = static_cast<uint16_t>(c.in.size());
    ctx_->transferEncoding = TRANSFER_QUOTED_PRINTABLE;
    ctx_->outputFile = c.file ? file : nullptr;
    ASSERT_EQ(EncodeOutputTransfer(ctx_, 0), NOERROR);
    EXPECT_EQ(buffered(), c.out) << c.in;
    EXPECT_EQ(ctx_->buffer[ctx_->textBytes], '\0');
  }
  ctx_->outputFile = nullptr;
  std::fclose(file);
}

std::string wrap(const std::string& text, uint16_t L, bool qp, LineEnd end = LineEnd::CrLf, bool nl = false) {
  linewrap_info s{L, qp, end, nl};
  std::vector<char> block(LineBlockSize(L));
  std::string out;
  WrapOutputLines(reinterpret_cast<const uint8_t*>(text.data()), text.size(), s, block.data(), block.size(), out);
  return out;
}

TEST_F(OutputPipelineTest, LongRunIsCutAtTheLineLength) {
  std::string letters(200, 'q');
  // Plain text has no place for a line end in it: a line end would show as a blank.
  EXPECT_EQ(wrap(letters, 72, false), letters + "\r\n");
  // Encoded text is cut anywhere: its soft breaks vanish when it is decoded.
  EXPECT_EQ(wrap(letters, 72, true),
            std::string(72, 'q') + "=\r\n" + std::string(72, 'q') + "=\r\n" + std::string(56, 'q') + "=\r\n");
}

TEST_F(OutputPipelineTest, QuotedPrintableNeverSplitsAnEscape) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "ab=3D";
  std::string out = wrap(text, 72, true);
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    line.pop_back();  // CR
    EXPECT_LE(line.size(), 76u);
    ASSERT_EQ(line.back(), '=');
    std::string body = line.substr(0, line.size() - 1);
    for (size_t k = 0; k < body.size(); ++k)
      if (body[k] == '=') {
        EXPECT_LE(k + 3, body.size()) << line;
      }
  }
}

TEST_F(OutputPipelineTest, PlainLinesEndOnlyAtWhiteSpaceOrBetweenAttributes) {
  struct Case {
    std::string text;
    uint16_t L;
    std::string lines;
  } cases[] = {
      // Between attributes, never inside a quoted value; at the text's blanks.
      {std::string(30, 'x') + "<span title=\"a b c d e f g h i j k l m n o p\">text", 40,
       std::string(30, 'x') + "<span\n title=\"a b c d e f g h i j k l m n o p\">text\n"},
      {"<p>aaa</p> bbb ccc ddd eee fff", 20, "<p>aaa</p> bbb ccc\n ddd eee fff\n"},
      {"<p>one two three four five six</p> seven eight", 40, "<p>one two three four five six</p> seven\n eight\n"},
      // Character references, escapes and adjacent runs carry no white space.
      {"&#20013;&#25991;&#20013;&#25991;&#20013;&#25991;", 10, "&#20013;&#25991;&#20013;&#25991;&#20013;&#25991;\n"},
      {"&#1046;&#1091;&#1082; &lt;&lt;&lt;&lt;&lt;&gt;", 8, "&#1046;&#1091;&#1082;\n &lt;&lt;&lt;&lt;&lt;&gt;\n"},
      {"are&nbsp;</span><span class='b'><strong>important</strong></span><span>, some", 30,
       "are&nbsp;</span><span\n class='b'><strong>important</strong></span><span>,\n some\n"},
      // A quote inside an attribute value of the other kind ends nothing.
      {"<a title=\"it's a b\" href='x y'>go</a> on", 4, "<a\n title=\"it's a b\"\n href='x y'>go</a>\n on\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap(c.text, c.L, false, LineEnd::Lf), c.lines) << c.text;
}

// Flushes that end inside a tag, a quoted value or a run of character
// references add no line end there; the next flush goes on with the line.
TEST_F(OutputPipelineTest, AFlushEndsNoLineWhereTheTextHasNoWhiteSpace) {
  const std::vector<std::string> pieces = {"<div><span style=\"font-size: 10pt; ", "color: red\">&#20013;&#25991;",
                                           "&#20013;</span><b>x</b>y z", "<i title=\"a b\">w</i></div>"};
  std::string path = dataDir() + "/pieces.htm";
  FILE* f = std::fopen(path.c_str(), "wb");
  ctx_->outputFile = f;
  ctx_->flags = GEN_LINES_CRLF;
  ctx_->lineLength = 20;
  for (const std::string& p : pieces) {
    put(p);
    ASSERT_EQ(RunFlushSequence(ctx_, 0), NOERROR);
  }
  ASSERT_EQ(RunFlushSequence(ctx_, 1), NOERROR);
  std::fclose(f);
  ctx_->outputFile = nullptr;
  EXPECT_EQ(readFile(path),
            "<div><span\n style=\"font-size: 10pt; color: red\">&#20013;&#25991;&#20013;</span><b>x</b>y\n z<i\n"
            " title=\"a b\">w</i></div>\n");
}

// The lines of wrapped text, each without its CR LF or LF.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}
size_t longestLine(const std::string& text) {
  size_t longest = 0;
  for (const std::string& line : linesOf(text)) longest = std::max(longest, line.size());
  return longest;
}
std::string without(std::string text, const std::string& part) {
  for (size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
  return text;
}
std::string repeated(const std::string& unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Text without white space still ends its lines by the mail line limit,
// where no reader sees it: before a tag's ">" (an empty element's "/>"
// stays whole), else inside an empty comment between character
// references or letters; plain text between whole characters. Never
// inside a reference or a character of several bytes.
TEST_F(OutputPipelineTest, NoLineOutgrowsTheMailLimit) {
  HostCharset* utf8 = nullptr;
  ASSERT_EQ(HostCharsetLoad(CHARSET_UTF8, &utf8), NOERROR);
  struct Case {
    const char* name;
    std::string text;
    bool plainText;
    const HostCharset* charset;  // null: the host set
    std::string inserted;        // what the cuts add besides their line ends
    size_t unit;                 // every line but a comment's ends holds whole units of this many bytes
  } cases[] = {
      {"references", repeated("&#20013;", 3000), false, nullptr, "<!--\r\n-->", 8},
      {"Latin-1 letters", repeated("\xE9", 3000), false, nullptr, "<!--\r\n-->", 1},
      {"tags", "<p>" + repeated("<i></i>", 400) + "</p>", false, nullptr, "\r\n", 0},
      {"empty elements", repeated("<br/>", 600), false, nullptr, "\r\n", 0},
      {"UTF-8 plain text", repeated("\xD0\x96", 1500), true, utf8, "\r\n", 2},
      {"host plain text", repeated("\x14\x4E\x2D", 1000), true, nullptr, "\r\n", 3},
      // The euro sign's middle byte in the host set is 0x20: no blank to cut at.
      {"host euro signs", repeated("\x14\x20\xAC", 1000), true, nullptr, "\r\n", 3},
      {"a long quoted value", "<a title=\"" + std::string(3000, 'x') + "\">t</a>", false, nullptr, "\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    linewrap_info s{72, false, LineEnd::CrLf, false};
    s.charset = c.charset;
    s.plainText = c.plainText;
    std::vector<char> block(LineBlockSize(72));
    std::string out;
    WrapOutputLines(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), s, block.data(), block.size(),
                    out);
    EXPECT_LE(longestLine(out), kMailLineMax);
    EXPECT_GE(linesOf(out).size(), 3u);
    EXPECT_TRUE(without(out, c.inserted) == without(c.text + "\r\n", c.inserted)) << out.substr(0, 2000);
    if (c.unit)
      for (std::string line : linesOf(out)) {
        if (line.rfind("-->", 0) == 0) line.erase(0, 3);
        if (line.size() >= 4 && line.compare(line.size() - 4, 4, "<!--") == 0) line.resize(line.size() - 4);
        EXPECT_EQ(line.size() % c.unit, 0u) << line;
      }
  }
  // Tags are cut before their ">"; an empty element keeps its "/>".
  std::string out = wrap(repeated("<br/>", 600), 72, false);
  EXPECT_NE(out.find("<br\r\n/>"), std::string::npos);
  EXPECT_EQ(out.find("/\r\n>"), std::string::npos);
  // No comment inside a style element, nor inside an attribute value.
  out = wrap("<style>" + repeated("a{b:c}", 300) + "</style>" + repeated("&#1046;", 300), 72, false);
  ASSERT_NE(out.find("</style"), std::string::npos);
  EXPECT_GT(out.find("<!--"), out.find("</style"));
  EXPECT_NE(out.find("<!--"), std::string::npos);
  EXPECT_LE(longestLine(out), kMailLineMax);
  HostCharsetFree(utf8);
}

// Over many flushes the limit counts the line an earlier flush left open.
TEST_F(OutputPipelineTest, TheMailLimitHoldsAcrossFlushes) {
  ctx_->flags = GEN_LINES_CRLF | GEN_OUTPUT_TO_EVENT;
  ctx_->lineLength = 72;
  // The first flush leaves 995 bytes open: too few for "<!--" behind them.
  std::string text;
  for (int i = 0; i < 40; ++i) {
    const std::string piece = (i == 0 ? "<p>" + repeated("&#25991;", 124) : repeated("&#25991;", 37 + i % 5));
    text += piece;
    put(piece);
    ASSERT_EQ(RunFlushSequence(ctx_, 0), NOERROR);
  }
  ASSERT_EQ(RunFlushSequence(ctx_, 1), NOERROR);
  std::string out;
  for (const std::string& piece : collected) out += piece;
  out += buffered();
  EXPECT_LE(longestLine(out), kMailLineMax);
  EXPECT_EQ(without(without(out, "<!--\r\n-->"), "\r\n"), text);
  // Every line end but the last lies in a comment or before a tag's ">".
  for (size_t at = out.find("\r\n"); at + 2 < out.size(); at = out.find("\r\n", at + 2))
    EXPECT_TRUE(out.compare(at + 2, 3, "-->") == 0 || out[at + 2] == '>') << out.substr(at - 20, 40);
}

// CR LF output ends every line with CR LF, the text's own line feeds too.
TEST_F(OutputPipelineTest, LineFeedsOfTheTextEndLinesAsAsked) {
  const std::string text = "<ul><li>a</ul>\n<p>b</p>\r\n<p>c</p>\n";
  EXPECT_EQ(wrap(text, 72, false), "<ul><li>a</ul>\r\n<p>b</p>\r\n<p>c</p>\r\n\r\n");
  EXPECT_EQ(wrap(text, 72, false, LineEnd::Lf), text + "\n");
  // A CR that one flush ends with and the LF the next begins with stay one line end.
  ctx_->flags = GEN_LINES_CRLF | GEN_OUTPUT_TO_EVENT;
  ctx_->lineLength = 72;
  put("<p>a</p>\r");
  ASSERT_EQ(RunFlushSequence(ctx_, 0), NOERROR);
  put("\n<p>b</p>\n");
  ASSERT_EQ(RunFlushSequence(ctx_, 1), NOERROR);
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected[0] + buffered(), "<p>a</p>\r\n<p>b</p>\r\n\r\n");
}

// Plain lines gather in a block before they join the output: texts of many
// lines, and a line longer than the block, come out whole and in order.
TEST_F(OutputPipelineTest, PlainOutputLongerThanItsBlockComesOutWhole) {
  const std::string word(10000, 'w');
  struct Case {
    std::string text;
    uint16_t L;
    LineEnd end;
    std::string lines;
  } cases[] = {
      {"ab" + repeated(" ab", 2999), 2, LineEnd::CrLf, "ab\r\n" + repeated(" ab\r\n", 2999)},
      {repeated("<p>x</p>\n", 900), 72, LineEnd::Lf, repeated("<p>x</p>\n", 900) + "\n"},
      {"a " + word + " b", 72, LineEnd::None, "a " + word + " b"},
      // Lines of 901 bytes, within the mail limit.
      {std::string("a").append(repeated(std::string(" ").append(900, 'v'), 6)), 72, LineEnd::Lf,
       std::string("a\n").append(repeated(std::string(" ").append(900, 'v') + "\n", 6))},
  };
  for (const Case& c : cases) EXPECT_TRUE(wrap(c.text, c.L, false, c.end) == c.lines) << c.text.substr(0, 40);
}

TEST_F(OutputPipelineTest, NlModeTurnsLineFeedsIntoNul) {
  std::string out = wrap("ab\ncd", 40, false, LineEnd::Nul, true);
  EXPECT_EQ(out, std::string("ab\0cd\0", 6));
}

TEST_F(OutputPipelineTest, QuotedPrintableClosingBlankIsEncoded) {
  std::string out = wrap("<b>x</b> " + std::string(30, 'y'), 20, true);
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    line.pop_back();
    EXPECT_NE(line[line.size() - 2], ' ') << line;
  }
  EXPECT_EQ(out.substr(0, out.find('\r')), "<b>x</b>=20=");
}

// The whole sequence on random bytes, judged by Python's decoder: kept in
// memory with one final flush (CR LF lines), or written to a caller's file
// over several flushes (LF lines).
TEST_F(OutputPipelineTest, QuotedPrintableRoundTripsThroughQuopri) {
  if (std::system("python3 -c 'import quopri' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is needed";
  std::mt19937 rng(20240611);
  const std::string special = "<>;/ =\t\r\n";
  const int rounds = 24;
  for (int round = 0; round < rounds; ++round) {
    reset();
    ctx_->transferEncoding = TRANSFER_QUOTED_PRINTABLE;
    ctx_->flags = GEN_LINES_CRLF;
    ctx_->lineLength = static_cast<uint16_t>(round % 3 == 0 ? 76 : (round % 3 == 1 ? 72 : 20));
    size_t length = 1 + rng() % 6000;
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      uint32_t pick = rng() % 10;
      char c;
      if (pick < 4)
        c = special[rng() % special.size()];
      else if (pick < 7)
        c = static_cast<char>('a' + rng() % 26);
      else
        c = static_cast<char>(1 + rng() % 255);
      text.push_back(c);
    }
    std::string base = dataDir() + "/qp" + std::to_string(round);
    std::ofstream(base + ".in", std::ios::binary) << text;
    if (round % 2 == 0) {
      put(text);
      ASSERT_EQ(RunFlushSequence(ctx_, 1), NOERROR);
      std::ofstream(base + ".qp", std::ios::binary) << buffered();
    } else {
      FILE* f = std::fopen((base + ".qp").c_str(), "wb");
      ctx_->outputFile = f;
      for (size_t at = 0; at < text.size(); at += 997) {
        put(text.substr(at, 997));
        ASSERT_EQ(RunFlushSequence(ctx_, 0), NOERROR);
      }
      ASSERT_EQ(RunFlushSequence(ctx_, 1), NOERROR);
      ctx_->outputFile = nullptr;
      std::fclose(f);
    }
  }
  std::string cmd =
      "python3 -c \"import quopri,sys\n"
      "bad=[]\n"
      "for r in range(int(sys.argv[2])):\n"
      "  raw=open('%s/qp%d.in'%(sys.argv[1],r),'rb').read(); enc=open('%s/qp%d.qp'%(sys.argv[1],r),'rb').read()\n"
      "  lines=enc.split(b'\\n')\n"
      "  ok=enc.endswith(b'\\n') and all(len(l.rstrip(b'\\r'))<=76 for l in lines)\n"
      "  ok=ok and all(l.endswith(b'\\r') for l in lines[:-1]) == (r%2==0)\n"
      "  if not ok or quopri.decodestring(enc)!=raw: bad.append(r)\n"
      "print('failing rounds', bad) if bad else None\n"
      "sys.exit(1 if bad else 0)\" " +
      dataDir() + " " + std::to_string(rounds);
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Pieces flushed to a caller's file, to the callback, or kept in memory.
std::string driveUnwrapped(xmlgen_info* ctx, const std::vector<std::string>& pieces, bool final) {
  for (const std::string& p : pieces) {
    EXPECT_EQ(AppendOutput(ctx, p.data(), p.size()), NOERROR);
    EXPECT_EQ(RunFlushSequence(ctx, 0), NOERROR);
  }
  if (final) {
    EXPECT_EQ(RunFlushSequence(ctx, 1), NOERROR);
  }
  return std::string(ctx->buffer, ctx->textBytes);
}

TEST_F(OutputPipelineTest, FileCallbackAndMemoryGiveTheSameText) {
  const std::vector<std::string> pieces = {"<p>Hello, ", "world; caf\x82 ", "<b>bold</b></p>", "<p>end</p>"};
  std::string expected;
  for (const std::string& p : pieces) expected += p;
  // The host set's 0x82 is U+00E9; Latin-1 gives one byte.
  std::string latin1 = expected;
  latin1[latin1.find('\x82')] = '\xE9';

  ctx_->flags = GEN_TRANSLATION;
  std::string memory = driveUnwrapped(ctx_, pieces, true);
  EXPECT_EQ(memory, latin1);

  FreeGenerationContext(ctx_);
  ctx_ = CreateGenerationContext(&session_);
  ctx_->chunk = &chunk_;
  ctx_->buffer = buffer_.data();
  ctx_->bufferSize = static_cast<uint32_t>(buffer_.size());
  std::fill(buffer_.begin(), buffer_.end(), '\0');
  ctx_->cursor = ctx_->buffer;
  ctx_->charset = CHARSET_LATIN1;
  ctx_->flags = GEN_TRANSLATION | GEN_OUTPUT_TO_EVENT;
  std::string left = driveUnwrapped(ctx_, pieces, true);
  std::string viaCallback;
  for (const std::string& s : collected) viaCallback += s;
  EXPECT_EQ(collected.size(), pieces.size());
  EXPECT_EQ(viaCallback + left, latin1);

  std::string path = dataDir() + "/out.htm";
  FILE* f = std::fopen(path.c_str(), "wb");
  ctx_->outputFile = f;
  ctx_->flags = GEN_TRANSLATION;
  reset();
  EXPECT_EQ(driveUnwrapped(ctx_, pieces, true), "");
  std::fclose(f);
  ctx_->outputFile = nullptr;
  EXPECT_EQ(readFile(path), latin1);
}

TEST_F(OutputPipelineTest, WrappedTextIsTheSameInFileAndMemory) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "<td class=\"c\">cell " + std::to_string(i) + "</td> ";
  ctx_->flags = GEN_LINES_CRLF;
  ctx_->lineLength = 72;
  put(text);
  ASSERT_EQ(RunFlushSequence(ctx_, 1), NOERROR);
  std::string memory = buffered();
  EXPECT_NE(memory.find("\r\n"), std::string::npos);

  std::string path = dataDir() + "/wrapped.htm";
  FILE* f = std::fopen(path.c_str(), "wb");
  ctx_->outputFile = f;
  reset();
  put(text);
  ASSERT_EQ(RunFlushSequence(ctx_, 1), NOERROR);
  std::fclose(f);
  ctx_->outputFile = nullptr;
  std::string unix = memory;
  for (size_t at; (at = unix.find("\r\n")) != std::string::npos;) unix.erase(at, 1);
  EXPECT_EQ(readFile(path), unix);

  collected.clear();
  ctx_->flags |= GEN_OUTPUT_TO_EVENT;
  reset();
  put(text);
  ASSERT_EQ(RunFlushSequence(ctx_, 0), NOERROR);
  ASSERT_EQ(collected.size(), 1u);
  // A flush that is not the last leaves its last line open for the next.
  EXPECT_EQ(collected[0] + "\r\n", memory);
  EXPECT_EQ(ctx_->textBytes, 0);
}

// Text still in the host set is written to the caller's file in UTF-8,
// wrapped or not; text already in the output set is written as it is.
TEST_F(OutputPipelineTest, OneTranslationForTheCallersFile) {
  std::string path = dataDir() + "/t.htm";
  for (uint16_t L : {uint16_t(0), uint16_t(72)}) {
    for (bool translation : {false, true}) {
      FILE* f = std::fopen(path.c_str(), "wb");
      ctx_->outputFile = f;
      ctx_->lineLength = L;
      ctx_->flags = translation ? GEN_TRANSLATION : 0;
      reset();
      put("caf\x82");
      ASSERT_EQ(RunFlushSequence(ctx_, 1), NOERROR);
      std::fclose(f);
      ctx_->outputFile = nullptr;
      EXPECT_EQ(readFile(path), translation ? "caf\xE9" : "caf\xC3\xA9") << L << translation;
    }
  }
}

TEST_F(OutputPipelineTest, CallbackOnlyForNonFinalFlushes) {
  ctx_->flags = GEN_OUTPUT_TO_EVENT;
  put("first");
  ASSERT_EQ(FlushOutput(ctx_, 0), NOERROR);
  EXPECT_EQ(collected, std::vector<std::string>{"first"});
  EXPECT_EQ(ctx_->cursor, ctx_->buffer);
  put("last");
  ASSERT_EQ(FlushOutput(ctx_, 1), NOERROR);
  EXPECT_EQ(collected.size(), 1u);
  EXPECT_EQ(buffered(), "last");
  EXPECT_EQ(ctx_->cursor, ctx_->buffer + 4);
}

TEST_F(OutputPipelineTest, SpillFileIsPrivateAndKeepsItsName) {
  // A planted file of the attachment's name in the temporary directory stays untouched.
  std::string planted = TempDirectory() + "MP2_0.htm";
  std::ofstream(planted) << "planted";
  spillToFile();
  ctx_->mimeMode = 1;
  ctx_->partNumber = 2;
  put("<p>one</p>");
  ASSERT_EQ(FlushOutput(ctx_, 0), NOERROR);
  ASSERT_GE(ctx_->spillFd, 0);
  EXPECT_EQ(ctx_->spillName, "MP2_0.htm");
  EXPECT_EQ(ctx_->spillCount, 1);
  EXPECT_EQ(ctx_->spillPath.rfind(TempDirectory(), 0), 0u);
  EXPECT_NE(ctx_->spillPath, planted);
  put("<p>two</p>");
  ASSERT_EQ(FlushOutput(ctx_, 0), NOERROR);
  put("<p>end</p>");
  ASSERT_EQ(FlushOutput(ctx_, 1), NOERROR);  // the last flush still goes to the open spill file
  ASSERT_EQ(CloseSpillFile(ctx_), NOERROR);
  EXPECT_EQ(readFile(ctx_->spillPath), "<p>one</p><p>two</p><p>end</p>");
  EXPECT_EQ(readFile(planted), "planted");

  // A second generation gets its own file under the same name.
  std::vector<char> otherBuffer(kOutputBufferSize, '\0');
  xmlgen_info* other = mimeGeneration(otherBuffer, 2);
  ASSERT_EQ(AppendOutput(other, "x", 1), NOERROR);
  ASSERT_EQ(FlushOutput(other, 0), NOERROR);
  EXPECT_EQ(other->spillName, "MP2_0.htm");
  EXPECT_NE(other->spillPath, ctx_->spillPath);
  std::string otherPath = other->spillPath;
  EXPECT_TRUE(std::ifstream(otherPath).good());
  // A generation that ends without attaching its file takes the file with it.
  FreeGenerationContext(other);
  EXPECT_FALSE(std::ifstream(otherPath).good());
  EXPECT_EQ(readFile(ctx_->spillPath), "<p>one</p><p>two</p><p>end</p>");
}

// A small part stays in memory until it outgrows the limit: then its file
// is made and takes the text held so far, and every later flush.
TEST_F(OutputPipelineTest, SpillPartMovesFromMemoryToItsFile) {
  SpillKeptInMemory = 15;
  ctx_->mimeMode = 1;
  ctx_->partNumber = 2;
  put("<p>one</p>");
  ASSERT_EQ(FlushOutput(ctx_, 0), NOERROR);
  EXPECT_TRUE(ctx_->spilling);
  EXPECT_EQ(ctx_->spillFd, -1);
  EXPECT_TRUE(ctx_->spillPath.empty());
  EXPECT_EQ(spilled(ctx_), "<p>one</p>");
  EXPECT_EQ(ctx_->spillName, "MP2_0.htm");
  EXPECT_EQ(buffered(), "");
  put("<p>two</p>");
  ASSERT_EQ(FlushOutput(ctx_, 0), NOERROR);
  ASSERT_GE(ctx_->spillFd, 0);
  EXPECT_EQ(ctx_->spillPath.rfind(TempDirectory(), 0), 0u);
  put("<p>end</p>");
  ASSERT_EQ(FlushOutput(ctx_, 1), NOERROR);
  EXPECT_EQ(CloseSpillFile(ctx_), NOERROR);
  EXPECT_EQ(readFile(ctx_->spillPath), "<p>one</p><p>two</p><p>end</p>");
  EXPECT_FALSE(ctx_->spilling);
  ::unlink(ctx_->spillPath.c_str());

  // Within the limit the whole part stays in memory, through the close.
  std::vector<char> otherBuffer(kOutputBufferSize, '\0');
  xmlgen_info* other = mimeGeneration(otherBuffer, 3);
  SpillKeptInMemory = 64;
  for (const char* text : {"<p>a</p>", "<p>b</p>", "<p>c</p>"}) {
    ASSERT_EQ(AppendOutput(other, text, std::strlen(text)), NOERROR);
    ASSERT_EQ(FlushOutput(other, 0), NOERROR);
  }
  EXPECT_EQ(CloseSpillFile(other), NOERROR);
  EXPECT_EQ(other->spillFd, -1);
  EXPECT_TRUE(other->spillPath.empty());
  EXPECT_EQ(spilled(other), "<p>a</p><p>b</p><p>c</p>");
  EXPECT_EQ(other->spillName, "MP3_0.htm");
  FreeGenerationContext(other);
}

TEST_F(OutputPipelineTest, WriteErrorsAreReported) {
  FILE* full = std::fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "/dev/full is needed";
  ctx_->outputFile = full;
  ctx_->flags = GEN_TRANSLATION;
  put("text that cannot be written");
  EXPECT_EQ(RunFlushSequence(ctx_, 1), ERR_HOST_IO);
  EXPECT_EQ(ctx_->outputStatus, ERR_HOST_IO);
  ctx_->outputFile = nullptr;
  std::fclose(full);
}

// A flush takes no memory of the session: each such allocation searches the
// session's block list, which grows with the document, so a flush per few
// KB would make a long document's cost grow with its square.
TEST_F(OutputPipelineTest, LinesTakeNoMemoryOfTheSession) {
  for (const bool encoded : {false, true}) {
    auto flushed = [&](bool failing) {
      ctx_->lineLength = 8;
      ctx_->flags = GEN_LINES_CRLF;
      ctx_->transferEncoding = encoded ? TRANSFER_QUOTED_PRINTABLE : 0;
      put("plain text in lines, long enough for several");
      if (failing) host::failNth(host::Fault::MemObjAlloc, 1);
      EXPECT_EQ(FlushOutput(ctx_, 1), NOERROR) << encoded;
      host::clearFaults();
      std::string text(ctx_->buffer);
      std::memset(ctx_->buffer, 0, ctx_->bufferSize);
      ctx_->cursor = ctx_->buffer;
      ctx_->keptBytes = ctx_->textBytes = 0;
      ctx_->outputExtent = 0;
      ctx_->wrapState = {};
      return text;
    };
    const std::string expected = flushed(false);
    EXPECT_EQ(flushed(true), expected) << encoded;
    if (!encoded) {
      EXPECT_EQ(expected, "plain\r\n text in\r\n lines,\r\n long\r\n enough\r\n for\r\n several\r\n");
    }
    if (encoded) {
      EXPECT_NE(expected.find("=\r\n"), std::string::npos) << expected;  // soft line breaks
    }
  }
}

// A spill part whose text the system did not take fails the flush or the
// close: the conversion must not attach a part that lost text.
TEST_F(OutputPipelineTest, SpillWriteThatFailsIsReported) {
  spillToFile();
  ctx_->mimeMode = 1;
  ctx_->partNumber = 2;
  put("<p>one</p>");
  ASSERT_EQ(FlushOutput(ctx_, 0), NOERROR);
  ASSERT_GE(ctx_->spillFd, 0);
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "/dev/full is needed";
  ASSERT_GE(::dup2(full, ctx_->spillFd), 0);  // the disk is full from here on
  ::close(full);
  // Flushes are gathered for the file: the refusal shows when they go to it,
  // at the latest at the close.
  put("<p>two</p>");
  ASSERT_EQ(FlushOutput(ctx_, 0), NOERROR);
  EXPECT_EQ(CloseSpillFile(ctx_), ERR_HOST_IO);
  EXPECT_EQ(ctx_->outputStatus, ERR_HOST_IO);
  ::unlink(ctx_->spillPath.c_str());
}

// Flushes go to the file a block at a time, in order, whatever their sizes;
// one the system refuses on the way fails its own flush.
TEST_F(OutputPipelineTest, SpillFileTakesEveryFlushInOrder) {
  spillToFile();
  ctx_->mimeMode = 1;
  ctx_->partNumber = 2;
  std::string expected;
  const size_t sizes[] = {10, 40000, 30000, 1, 65000, 65000, 65000, 7, 20000};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string text(sizes[i], static_cast<char>('a' + i));
    put(text);
    expected += text;
    ASSERT_EQ(FlushOutput(ctx_, 0), NOERROR) << i;
  }
  ASSERT_EQ(CloseSpillFile(ctx_), NOERROR);
  const std::string written = readFile(ctx_->spillPath);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  ::unlink(ctx_->spillPath.c_str());

  std::vector<char> otherBuffer(kOutputBufferSize, '\0');
  xmlgen_info* other = mimeGeneration(otherBuffer, 3);
  ASSERT_EQ(AppendOutput(other, "x", 1), NOERROR);
  ASSERT_EQ(FlushOutput(other, 0), NOERROR);
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "/dev/full is needed";
  ASSERT_GE(::dup2(full, other->spillFd), 0);
  ::close(full);
  STATUS status = NOERROR;
  for (int i = 0; i < 3 && status == NOERROR; ++i) {
    const std::string text(60000, 'y');
    ASSERT_EQ(AppendOutput(other, text.data(), text.size()), NOERROR);
    status = FlushOutput(other, 0);
  }
  EXPECT_EQ(status, ERR_HOST_IO);
  EXPECT_EQ(other->outputStatus, ERR_HOST_IO);
  FreeGenerationContext(other);
}

TEST_F(OutputPipelineTest, SpillCloseThatFailsIsReported) {
  EXPECT_EQ(CloseSpillFile(ctx_), NOERROR);  // no spill file: nothing to close
  spillToFile();
  ctx_->mimeMode = 1;
  ctx_->partNumber = 2;
  put("<p>one</p>");
  ASSERT_EQ(FlushOutput(ctx_, 0), NOERROR);
  ASSERT_GE(ctx_->spillFd, 0);
  ASSERT_EQ(CloseSpillFile(ctx_), NOERROR);
  EXPECT_EQ(ctx_->spillFd, -1);
  EXPECT_EQ(ctx_->outputStatus, NOERROR);
  EXPECT_EQ(readFile(ctx_->spillPath), "<p>one</p>");
  ::unlink(ctx_->spillPath.c_str());

  // The system refuses the close (here: its descriptor is gone).
  put("<p>two</p>");
  ASSERT_EQ(FlushOutput(ctx_, 0), NOERROR);
  ASSERT_GE(ctx_->spillFd, 0);
  ::close(ctx_->spillFd);
  EXPECT_EQ(CloseSpillFile(ctx_), ERR_HOST_IO);
  EXPECT_EQ(ctx_->spillFd, -1);
  EXPECT_EQ(ctx_->outputStatus, ERR_HOST_IO);
  ::unlink(ctx_->spillPath.c_str());
}

TEST_F(OutputPipelineTest, EncodingThatDoesNotFitIsRefused) {
  ctx_->bufferSize = 64;
  put(std::string(30, '='));
  ctx_->transferEncoding = TRANSFER_QUOTED_PRINTABLE;
  EXPECT_EQ(EncodeOutputTransfer(ctx_, 0), 263);
  EXPECT_EQ(std::string(ctx_->buffer), std::string(30, '='));
}

TEST_F(OutputPipelineTest, PointSizeToHtmlSize) {
  ctx_->Font1 = 8, ctx_->Font2 = 10, ctx_->Font3 = 12, ctx_->Font4 = 14, ctx_->Font5 = 18, ctx_->Font6 = 24;
  const std::pair<uint16_t, uint16_t> cases[] = {{8, 1}, {9, 2}, {24, 6}, {25, 7}, {0, 1}, {13, 4}, {255, 7}};
  for (auto [points, size] : cases) EXPECT_EQ(PointSizeToHTMLSize(ctx_, points), size) << points;
}

class TextListTest : public testsupport::HostFixture {
 protected:
  DHANDLE make(const std::vector<std::string>& entries) {
    DHANDLE h = 0;
    EXPECT_EQ(HostTextListAlloc(&h), NOERROR);
    for (const std::string& e : entries)
      EXPECT_EQ(HostTextListAddEntry(h, e.data(), static_cast<uint16_t>(e.size())), NOERROR);
    return h;
  }
};

TEST_F(TextListTest, JoinsWithSeparator) {
  DHANDLE h = make({"a", "b", "c"});
  char out[64];
  EXPECT_EQ(JoinTextList(h, out, sizeof out, ", "), 7);
  EXPECT_STREQ(out, "a, b, c");
  HostMemFree(h);
  h = make({});
  std::strcpy(out, "junk");
  EXPECT_EQ(JoinTextList(h, out, sizeof out, ", "), 0);
  EXPECT_STREQ(out, "");
  HostMemFree(h);
}

TEST_F(TextListTest, CutsAtTheCapacityOnACharacterBoundary) {
  // "ab" then a three-byte host character (group 0x14).
  DHANDLE h = make({"ab", std::string("\x14\x20\xAC", 3) + "z"});
  char out[6];
  EXPECT_EQ(JoinTextList(h, out, sizeof out, ";"), 3);  // "ab;" and no part of the character
  EXPECT_STREQ(out, "ab;");
  char wide[8];
  EXPECT_EQ(JoinTextList(h, wide, sizeof wide, ";"), 7);
  HostMemFree(h);
}

TEST_F(TextListTest, DamagedListEndsTheJoinWithAStatus) {
  DHANDLE h = make({"one", "two"});
  auto* p = static_cast<uint8_t*>(HostMemLock(h));
  uint16_t huge = 0xFFF0;
  std::memcpy(p + 4, &huge, 2);  // the second entry's length runs past the block
  HostMemUnlock(h);
  char out[64];
  EXPECT_EQ(JoinTextList(h, out, sizeof out, "+"), ERR(ERR_HOST_CORRUPT));
  EXPECT_STREQ(out, "one");
  HostMemFree(h);
  EXPECT_EQ(JoinTextList(h, out, sizeof out, "+"), ERR(ERR_HOST_BAD_HANDLE));
}

TEST_F(TextListTest, FullListRefusesAnEntry) {
  DHANDLE h = make({});
  std::string big(30000, 'x');
  EXPECT_EQ(HostTextListAddEntry(h, big.data(), 30000), NOERROR);
  EXPECT_EQ(HostTextListAddEntry(h, big.data(), 30000), NOERROR);
  EXPECT_EQ(HostTextListAddEntry(h, big.data(), 30000), ERR_HOST_LIST_FULL);
  const void* v = HostMemLock(h);
  EXPECT_EQ(HostTextListValueSize(v, HostMemSize(h)), 2u + 4u + 60000u);
  HostMemUnlock(h);
  HostMemFree(h);
}
}  // namespace

// A part past the memory limit whose file cannot be made stays whole in
// memory: the message is not lost for want of a scratch directory.
TEST_F(OutputPipelineTest, SpillPartWithNoFileStaysInMemory) {
  SpillKeptInMemory = 15;
  ctx_->mimeMode = 1;
  ctx_->partNumber = 4;
  ctx_->spillDirectory = dataDir() + "/no-such-directory/below";
  for (const char* text : {"<p>one</p>", "<p>two</p>", "<p>three</p>"}) {
    put(text);
    ASSERT_EQ(FlushOutput(ctx_, 0), NOERROR) << text;
  }
  put("<p>end</p>");
  ASSERT_EQ(FlushOutput(ctx_, 1), NOERROR);
  EXPECT_TRUE(ctx_->spillPath.empty());
  EXPECT_EQ(CloseSpillFile(ctx_), NOERROR);
  EXPECT_EQ(ctx_->spillFd, -1);
  EXPECT_EQ(spilled(ctx_), "<p>one</p><p>two</p><p>three</p><p>end</p>");
}
