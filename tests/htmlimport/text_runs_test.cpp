// Text runs and font elements: the runs of small documents as record
// streams (golden), the text as a reader gets it back from the host set,
// and a font stack deeper than the context's own levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/upward_hooks.h"
#include "builders/link_records.h"
#include "core/colors.h"
#include "core/record_writer.h"
#include "host/host_charset.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/font_stack.h"
#include "htmlimport/host_same_text.h"
#include "htmlimport/import_options.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/tree_conversion.h"
#include "htmlparse/html_lexer.h"
#include "import_fixture.h"
#include "support/golden_files.h"
#include "support/record_dump.h"

namespace importtest {
namespace {

using testsupport::DumpRecords;

bool isRunRecord(const Bytes& r) {
  const uint16_t signature = get16(r.data());
  if (signature == SIG_CD_TEXT || signature == SIG_CD_BIDI_TEXT) return get16(r.data() + 2) > 8;
  return r[0] == 0xD2 || r[0] == 0xDD || r[0] == 0xDE;
}


class TextRunsTest : public ImportTest {
 protected:
  htmlimport_info* parse(const std::string& html, const char* keywords = "indent", const char* options = nullptr) {
    htmlimport_info* im = context();
    SetUpImportFonts(ctx_.get(), im, "");
    im->ImportOptions = const_cast<char*>(options);
    EXPECT_EQ(ParseHTMLText(html.c_str(), 0, keywords, im), NOERROR);
    return im;
  }
  // The run records (text, colour and their brackets) a whole walk writes.
  std::vector<Bytes> runs(const std::string& html, const char* keywords = "indent", const char* options = nullptr) {
    htmlimport_info* im = parse(html, keywords, options);
    SetImportCapture(&ctx_->writer, im);
    const size_t before = written().size();
    ConvertHTMLTree("indent", ctx_.get(), im);
    im->ImportOptions = nullptr;
    std::vector<Bytes> out;
    const std::vector<Bytes> all = written();
    for (size_t i = before; i < all.size(); ++i)
      if (isRunRecord(all[i])) out.push_back(all[i]);
    return out;
  }
  // The text nodes of a parse in document order.
  static void textNodes(htmlnode_info* n, std::vector<htmlnode_info*>* out) {
    for (; n; n = n->Next) {
      if (n->Type == NodeText) out->push_back(n);
      textNodes(n->FirstChild, out);
    }
  }
  static std::vector<std::string> texts(const std::vector<Bytes>& records) {
    std::vector<std::string> out;
    for (const Bytes& r : records)
      if (get16(r.data()) == SIG_CD_TEXT || get16(r.data()) == SIG_CD_BIDI_TEXT) out.push_back(ReaderText(r));
    return out;
  }
};

// Compares every case's dump with the golden file; CORVANE_UPDATE_GOLDEN
// writes it anew.
void expectGolden(const std::string& name, const std::string& got) {
  const std::string path = testsupport::GoldenPath(name);
  if (std::getenv("CORVANE_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
  EXPECT_EQ(got, testsupport::ReadFileBytes(path)) << path;
}

const char* const kNonAscii = "Кириллица 中文字 € 😀";

TEST_F(TextRunsTest, GoldenRunStreams) {
  std::string nested;
  const char* const colors[] = {"red", "blue", "green", "#123456"};
  for (int i = 0; i < 12; ++i)
    nested += "<font size=\"" + std::to_string(1 + i % 7) + "\" color=\"" + colors[i % 4] + "\">L" +
              std::to_string(i);
  for (int i = 11; i >= 0; --i) nested += "</font>e" + std::to_string(i);

  struct Case {
    const char* name;
    std::string html;
  } const cases[] = {
      {"nested fonts", nested},
      {"face and colour", "<font face=\"Courier New, mono\"><font color=\"red\">Red text</font> plain</font>"},
      {"non-ASCII", std::string("<p>") + kNonAscii + "</p>"},
      {"style sheet",
       "<html><head><style>.k { font-weight: bold; font-style: italic; color: #00ff00; font-size: 16px }"
       " p.h { background-color: yellow } span.t { font-family: 'Times New Roman', serif }</style></head><body>"
       "<p><span class=\"k\">sheet</span> <span class=\"t\">times</span></p><p class=\"h\">marked</p></body></html>"},
      {"inline style",
       "<p><span style=\"text-decoration: line-through; font-size: 9pt\">struck</span>"
       "<span style=\"font: italic bold 14pt Georgia, serif\">short</span>"
       "<span style=\"direction: rtl; color: blue\">rtl</span></p>"},
      {"phrase elements", "<p><b>b</b><i>i</i><u>u</u><s>s</s><sub>2</sub><sup>3</sup><tt>tt</tt></p>"},
      {"white space", "<p>one   <b>two</b>  <i> three </i>\n\nfour<span>five</span> <span>six</span></p>"},
  };
  std::string dump;
  for (const Case& k : cases) dump += std::string("== ") + k.name + "\n" + DumpRecords(runs(k.html));
  expectGolden("import_text_runs.records", dump);
}

// The font of single runs: sizes, links, highlights.
TEST_F(TextRunsTest, RunFontsFromTheCascade) {
  struct Case {
    const char* html;
    uint8_t attributes, color, size;
    int colorFlags;  // -1: no COLOR record
  } const cases[] = {
      {"<p><span style=\"font-size: 14px\">a</span></p>", 0, 0, 11, -1},
      {"<p><span style=\"font-size: 13px\">a</span></p>", 0, 0, 10, -1},
      {"<p><span style=\"font-size: 9pt\">a</span></p>", 0, 0, 9, -1},
      {"<p><span style=\"font-size: small\">a</span></p>", 0, 0, 9, -1},  // CSS's small, not 0 points
      {"<p><a href=\"http://a.b/\">a</a></p>", 0x04, 4, 10, -1},
      {"<p><a href=\"http://a.b/\" style=\"color: green\">a</a></p>", 0x04, 9, 10, 0x0001},
      {"<p><span style=\"background-color: #123456\">a</span></p>", 0, 0, 10, -1},
      {"<p><span style=\"background-color: pink\">a</span></p>", 0, 0, 10, 0x4000},
      {"<p><u><span style=\"text-decoration: none\">a</span></u></p>", 0x04, 0, 10, -1},
      {"<p><b><span style=\"font-weight: lighter\">a</span></b></p>", 0, 0, 10, -1},
      {"<p><span style=\"font-weight: 700\">a</span></p>", 0, 0, 10, -1},
  };
  for (const Case& k : cases) {
    const std::vector<Bytes> records = runs(k.html);
    const Bytes* text = nullptr;
    const Bytes* color = nullptr;
    for (const Bytes& r : records) {
      if (get16(r.data()) == SIG_CD_TEXT) text = &r;
      if (r[0] == 0xD2) color = &r;
    }
    ASSERT_NE(text, nullptr) << k.html;
    EXPECT_EQ((*text)[5], k.attributes) << k.html;
    EXPECT_EQ((*text)[6], k.color) << k.html;
    EXPECT_EQ((*text)[7], k.size) << k.html;
    EXPECT_EQ(color ? get16(color->data() + 2) : -1, k.colorFlags) << k.html;
  }
}

// The font shorthand as pages write it: the size read like font-size, a
// line height after a slash passed over (the faces: RunFacesTest).
TEST_F(TextRunsTest, FontShorthandReadAsCssWritesIt) {
  struct Case {
    const char* value;
    uint8_t attributes, size;
  } const cases[] = {
      {"13px/1.4 Helvetica, Arial, sans-serif", 0, 10}, {"bold 1.5em Georgia, serif", 0x01, 15},
      {"small 'Times New Roman'", 0, 9},                {"italic 12pt/20px Verdana", 0x02, 12},
      {"italic bold 14pt Georgia, serif", 0x03, 14},    {"normal small-caps 600 120% / 1.5 Tahoma", 0x01, 12},
      {"x-large Courier New", 0, 15},                   {"oblique 10px serif", 0x02, 8},
  };
  for (const Case& k : cases) {
    const std::vector<Bytes> records = runs(std::string("<p><span style=\"font: ") + k.value + "\">a</span></p>");
    const Bytes* text = nullptr;
    for (const Bytes& r : records)
      if (get16(r.data()) == SIG_CD_TEXT) text = &r;
    ASSERT_NE(text, nullptr) << k.value;
    EXPECT_EQ((*text)[5], k.attributes) << k.value;
    EXPECT_EQ((*text)[7], k.size) << k.value;
  }
}

// Runs of one page each get their own colour, whatever colours came before:
// as ParseColor reads each value alone.
TEST_F(TextRunsTest, EachRunGetsItsOwnColourInAnyOrder) {
  const char* const colors[] = {"#336699", "#336699", "red", "#336699", "windowtext", "green", "#ABC", "red"};
  std::string html = "<p>";
  for (const char* c : colors) html += std::string("<span style=\"color: ") + c + "\">x</span> ";
  const std::vector<Bytes> records = runs(html + "</p>");
  size_t run = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (get16(records[i].data()) != SIG_CD_TEXT || records[i][8] != 'x') continue;
    ASSERT_LT(run, std::size(colors));
    uint16_t index = 0;
    uint32_t rgb = 0;
    ASSERT_EQ(ParseColor(colors[run], &index, &rgb), NOERROR) << colors[run];
    EXPECT_EQ(records[i][6], index) << colors[run];
    ASSERT_LT(i + 1, records.size());
    const Bytes& color = records[i + 1];
    ASSERT_EQ(color[0], 0xD2) << colors[run];
    EXPECT_EQ(color[4] | color[5] << 8 | color[6] << 16, static_cast<int>(rgb)) << colors[run];
    ++run;
  }
  EXPECT_EQ(run, std::size(colors));
}

// In a heading the heading's size wins over CSS, and the run is bold.
TEST_F(TextRunsTest, HeadingSizeComesFirst) {
  htmlimport_info* im = parse("<h2>x <span style=\"font-size: 9pt\">small</span></h2>");
  std::vector<htmlnode_info*> nodes;
  textNodes(im->ParseRoot, &nodes);
  ASSERT_EQ(nodes.size(), 2u);
  im->HeadingPointSize = 16;
  ASSERT_EQ(ImportTextNode(ctx_.get(), im, nodes[1]), NOERROR);
  const std::vector<Bytes> records = pendingRecords(im);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][5], 0x01);
  EXPECT_EQ(records[0][7], 16);
}

// Pre text keeps its line ends as line breaks (NUL), is monospace, and is
// translated like any text.
TEST_F(TextRunsTest, GoldenPreText) {
  htmlimport_info* im = parse(std::string("<pre>first  line\n  ") + kNonAscii + "\nlast</pre>");
  std::vector<htmlnode_info*> nodes;
  textNodes(im->ParseRoot, &nodes);
  ASSERT_EQ(nodes.size(), 1u);
  im->InPre = 1;
  ASSERT_EQ(ImportTextNode(ctx_.get(), im, nodes[0]), NOERROR);
  const std::vector<Bytes> records = pendingRecords(im);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(ReaderText(records[0]), std::string("first  line") + '\0' + "  " + kNonAscii + '\0' + "last");
  EXPECT_EQ(records[0][4], 4);  // monospace
  expectGolden("import_pre_text.records", DumpRecords(records));
}

// The buffer of a parse holds UTF-8 unless the parse read its input raw:
// the runs are translated whatever the document's meta says.
TEST_F(TextRunsTest, NonAsciiTextWithAndWithoutCharsetReachesTheHostSet) {
  const std::string body = std::string("<p>") + kNonAscii + "</p>";
  const std::vector<Bytes> plain = runs(body);
  ASSERT_EQ(texts(plain), std::vector<std::string>{kNonAscii});
  const char* const metas[] = {
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">",
      "<meta charset=\"windows-1251\">",
  };
  for (const char* meta : metas)
    EXPECT_EQ(runs(std::string("<html><head>") + meta + "</head><body>" + body + "</body></html>"), plain) << meta;

  // A latin-1 parse reads latin-1 bytes; the runs still hold the host set.
  EXPECT_EQ(texts(runs("<p>caf\xE9 \xA3</p>", "indent", "Charset=latin1")), std::vector<std::string>{"café £"});
  // A raw parse: the bytes as they came.
  const std::vector<Bytes> raw = runs("<p>caf\xE9</p>", "indent CharEncoding=raw");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(std::string(raw[0].begin() + 8, raw[0].end()), "caf\xE9");
}

// Text that reads the same in UTF-8 and in the host set is copied, the rest
// translated: the run holds what a translation of the whole text gives,
// wherever the plain stretches begin and end.
TEST_F(TextRunsTest, PlainStretchesAndTranslatedCharactersGiveTheWholeTranslation) {
  struct Case {
    const char* text;
    bool pre;
  } const cases[] = {
      {"plain ascii text longer than one word of eight", false},
      {"ascii then \xC3\xA9t\xC3\xA9 then ascii again", false},
      {"\xE2\x82\xAC first, then a long stretch of ascii", false},
      {"controls \x01\x0B\x0C\x7F and \x1F in text", false},
      {"tabs\tin\tpre text\nand \xD0\x96 lines\r\nend", true},
      {"\xF0\x9F\x98\x80", false},
      {"x", false},
      // Many short stretches each way, and broken sequences cut short by plain text.
      {"\xC3\xA9\xC3\xA9x\xD0\x96y\xE2\x82\xAC" "z\x01w\xF0\x9F\x98\x80!\xC3\xA9", false},
      {"a\xC3 b \xE2\x82 c \xE2\x82\xAC d \xF0\x9F e \x80\x80 f \xFF", false},
  };
  HostCharset* set = nullptr;
  ASSERT_EQ(HostCharsetLoad(CHARSET_UTF8, &set), NOERROR);
  for (const Case& k : cases) {
    const std::string html = std::string(k.pre ? "<pre>" : "<p>") + k.text + (k.pre ? "</pre>" : "</p>");
    htmlimport_info* im = parse(html);
    std::vector<htmlnode_info*> nodes;
    textNodes(im->ParseRoot, &nodes);
    ASSERT_EQ(nodes.size(), 1u) << k.text;
    const std::string_view source = LexerNodeText(im->ParseLexer, nodes[0]);
    // The reference: one translation per line of the whole text.
    std::string expected;
    size_t start = 0;
    for (size_t i = 0; i <= source.size(); ++i) {
      const bool lineEnd = k.pre && i < source.size() && (source[i] == '\r' || source[i] == '\n');
      if (i < source.size() && !lineEnd) continue;
      char out[256];
      const uint16_t n = HostCharsetTranslate(XLATE_SET_TO_HOST, set, source.data() + start,
                                              static_cast<uint16_t>(i - start), out, sizeof out);
      expected.append(out, n);
      if (lineEnd) expected += '\0';
      start = i + 1;
    }
    im->InPre = k.pre ? 1 : 0;
    ASSERT_EQ(ImportTextNode(ctx_.get(), im, nodes[0]), NOERROR);
    const std::vector<Bytes> records = pendingRecords(im);
    ASSERT_EQ(records.size(), 1u) << k.text;
    EXPECT_EQ(std::string(records[0].begin() + 8, records[0].end()), expected) << k.text;
  }
  HostCharsetFree(set);
}

TEST(HostSameText, PrefixEndsAtTheFirstByteThatNeedsTranslation) {
  struct Case {
    std::string text;
    size_t prefix;
  } const cases[] = {
      {"", 0},
      {"abc", 3},
      {"0123456789abcdef!", 17},
      {std::string("tab\tLF\nCR\rNUL") + '\0' + "end", 17},
      {"seven77\x80", 7},
      {"eight888\x01", 8},
      {"0123456789abcde\x1F", 15},
      {"\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x0C", 8},
      {"\xC3\xA9 after", 0},
      {"word\x1Bword", 4},
  };
  for (const Case& k : cases)
    EXPECT_EQ(HostSameTextPrefix(k.text.data(), k.text.size()), k.prefix) << k.text;
}

// Every length around the word size, with one byte of each kind at every
// place, against a byte-by-byte reading.
TEST(HostSameText, PrefixAgreesWithAByteByByteReadingAtEveryLengthAndPlace) {
  auto byByte = [](const std::string& t) {
    size_t i = 0;
    for (; i < t.size(); ++i) {
      const auto b = static_cast<uint8_t>(t[i]);
      if (!((b >= 0x20 && b < 0x80) || b == '\t' || b == '\n' || b == '\r' || b == 0)) break;
    }
    return i;
  };
  for (size_t length = 1; length <= 25; ++length) {
    for (const char odd : {'\x80', '\xC3', '\x1F', '\x01', '\t', '\0', '\x7F', ' '}) {
      for (size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = odd;
        // Read from a block of its own size, so a read past the end is caught.
        const std::unique_ptr<char[]> block(new char[length]);
        std::memcpy(block.get(), text.data(), length);
        EXPECT_EQ(HostSameTextPrefix(block.get(), length), byByte(text))
            << "length " << length << " byte " << static_cast<int>(static_cast<uint8_t>(odd)) << " at " << at;
      }
    }
  }
}

// A text longer than one record holds is split, never cut.
// Plain ASCII pieces, translated ones and both mixed alike.
TEST_F(TextRunsTest, LongTextIsSplitWithoutLoss) {
  for (const char* filler : {"Ж€😀 ", "plain words ", "plain then Ж "}) {
    std::string text;
    while (text.size() < 70000) text += filler;
    const std::vector<std::string> got = texts(runs("<p>" + text + "</p>"));
    ASSERT_GT(got.size(), 1u) << filler;
    std::string joined;
    for (const std::string& t : got) joined += t;
    text.pop_back();  // the trailing blank is collapsed away
    EXPECT_EQ(joined, text) << filler;
  }
}

// Font elements nested deeper than the context's own stack levels: each
// end brings back the font of its own enclosing element.
TEST_F(TextRunsTest, FontStackGrowsBeyondTenLevels) {
  std::string html;
  const int depth = 25;
  for (int i = 0; i < depth; ++i) html += "<font size=\"" + std::to_string(1 + i % 7) + "\">x";
  htmlimport_info* im = parse(html);
  std::vector<htmlnode_info*> fonts;
  for (htmlnode_info* n = im->ParseRoot; n;) {
    htmlnode_info* next = nullptr;
    for (htmlnode_info* c = n->FirstChild; c; c = c->Next) {
      if (c->Element && std::string(c->Element) == "font") fonts.push_back(c);
      if (c->FirstChild) next = c;
    }
    n = next;
  }
  ASSERT_EQ(fonts.size(), static_cast<size_t>(depth));
  uint8_t* font = CurrentImportFont(ctx_.get());
  const uint8_t sizes[8] = {10, 8, 10, 12, 14, 18, 24, 32};
  for (htmlnode_info* f : fonts) PushFont(ctx_.get(), im, f);
  EXPECT_EQ(im->FontDepth, depth);
  for (int i = depth - 1; i >= 0; --i) {
    EXPECT_EQ(font[3], sizes[1 + i % 7]) << i;
    PopFont(ctx_.get(), im, fonts[i]);
  }
  EXPECT_EQ(im->FontDepth, 0);
  EXPECT_EQ(font[3], 10);
  FreeFontStack(im);
  EXPECT_EQ(im->WalkStatus, NOERROR);
}

// The font colour text follows the innermost open font element.
TEST_F(TextRunsTest, FontEndTakesTheEnclosingColour) {
  htmlimport_info* im = parse("<font color=\"red\"><font color=\"blue\">x</font>y</font>");
  htmlnode_info* outer = FindElement(im->ParseRoot, "font", nullptr, nullptr, nullptr);
  ASSERT_NE(outer, nullptr);
  htmlnode_info* inner = outer->FirstChild;
  PushFont(ctx_.get(), im, outer);
  EXPECT_STREQ(im->FontColorText, "red");
  PushFont(ctx_.get(), im, inner);
  EXPECT_STREQ(im->FontColorText, "blue");
  PopFont(ctx_.get(), im, inner);
  EXPECT_STREQ(im->FontColorText, "red");
  PopFont(ctx_.get(), im, outer);
  EXPECT_STREQ(im->FontColorText, "");
}

// A link builder writes the anchor's text through the import: the link's
// style, underlined and blue.
TEST_F(TextRunsTest, LinkBuildersWriteTheAnchorsTextNode) {
  htmlimport_info* im = parse("<a href=\"http://example.org/\">Пример</a>");
  std::vector<htmlnode_info*> nodes;
  textNodes(im->ParseRoot, &nodes);
  ASSERT_EQ(nodes.size(), 1u);
  im->LinkTextNode = nodes[0];
  SetImportCapture(&ctx_->writer, im);
  ASSERT_EQ(BuildURLLinkHotspot("ignored", 0, "http://example.org/", 0, ctx_.get()), NOERROR);
  SetImportCapture(&ctx_->writer, nullptr);
  std::vector<Bytes> text;
  for (const Bytes& r : pendingRecords(im))
    if (get16(r.data()) == SIG_CD_TEXT) text.push_back(r);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(ReaderText(text[0]), "Пример");
  EXPECT_EQ(text[0][5], 0x04);  // underline
  EXPECT_EQ(text[0][6], 4);     // blue
}

// A tag of many attributes keeps only the latest of a repeated name nothing
// reads past its latest (title here); the font attributes, applied one
// after another, keep every occurrence. The runs are those of the tag with
// the earlier titles left out.
TEST_F(TextRunsTest, ALongTagImportsAsItsLatestAttributes) {
  auto titles = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += " title=\"t" + std::to_string(i) + "\"";
    return out;
  };
  for (const std::string font : {" size=\"+1\" size=\"+1\" color=red color=blue", " size=\"+1\" color=blue"}) {
    const std::string body = ">Кириллица € <b>x</b></font> after</p>";
    const std::string many = "<p" + titles(40) + "><font" + titles(40) + font + titles(3) + body;
    const std::string latest = "<p title=\"t39\"><font" + font + " title=\"t2\"" + body;
    const std::vector<Bytes> got = runs(many);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(DumpRecords(got), DumpRecords(runs(latest))) << font;
  }
  // The size written twice is applied twice, as on a short tag.
  const std::string twice = "<p><font" + titles(40) + " size=\"+1\" size=\"+1\">x</font></p>";
  const std::string once = "<p><font" + titles(40) + " size=\"+1\">x</font></p>";
  EXPECT_NE(DumpRecords(runs(twice)), DumpRecords(runs(once)));
}

}  // namespace
}  // namespace importtest
