// What CSS does to the text runs of an imported page, judged on the stored
// item read back: each run's text, point size, attribute bits, face and RGB
// colour. Sizes in every CSS form, the text properties a block hands down
// to the text inside it, and style text with comments and quoted values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "import_fixture.h"
#include "support/records.h"

namespace importtest {
namespace {

using testsupport::Bytes;
using testsupport::get16;

struct StoredRun {
  std::string text;  // UTF-8
  uint8_t face = 0, bits = 0, size = 0;
  std::string color;  // "#rrggbb" from the run's RGB colour record, else empty
};

constexpr uint8_t kBold = 0x01, kItalic = 0x02, kUnderline = 0x04, kStrike = 0x08;

class CssTextStylesTest : public altertest::AlterationTest {
 protected:
  // The text runs of html imported into an empty item, read back.
  std::vector<StoredRun> runs(const std::string& html) {
    const uint32_t id = storeItem({testsupport::textRecord("")});
    connect(id);
    EXPECT_EQ(chunk("Everything")->AppendHTML("INLINE", html.c_str(), ""), NOERROR) << html;
    std::vector<StoredRun> out;
    size_t bracketFrom = 0;  // the first run inside the open BEGIN/END bracket
    bool inBracket = false;
    for (const Bytes& r : splitRecords(reloadBody(id))) {
      const uint16_t signature = get16(r.data());
      if (signature == SIG_CD_TEXT && get16(r.data() + 2) > 8) {
        out.push_back({ReaderText(r), r[4], r[5], r[7], ""});
      } else if (r[0] == SIG_CD_BEGIN) {
        inBracket = true;
        bracketFrom = out.size();
      } else if (r[0] == SIG_CD_END) {
        inBracket = false;
      } else if (r[0] == SIG_CD_COLOR && inBracket && (get16(r.data() + 2) & 0x0001)) {
        char rgb[8];
        std::snprintf(rgb, sizeof rgb, "#%02x%02x%02x", r[4], r[5], r[6]);
        for (size_t i = bracketFrom; i < out.size(); ++i) out[i].color = rgb;
      }
    }
    return out;
  }
  // The run that holds word (a failure when none does).
  StoredRun runWith(const std::string& html, const std::string& word) {
    for (const StoredRun& r : runs(html))
      if (r.text.find(word) != std::string::npos) return r;
    ADD_FAILURE() << "no run holds \"" << word << "\" in " << html;
    return {};
  }
};

// Font sizes: pt and px as written, keywords on CSS's scale around the
// size of body text (10 pt), em, rem and % of the size inherited (or of the
// root's), inherit/initial/unset and unknown values leave the size alone,
// and nothing below 6 pt unless it was asked for in pt or px.
TEST_F(CssTextStylesTest, FontSizesInEveryForm) {
  struct Case {
    const char* html;
    int points;
    const char* word = "W";
  } const cases[] = {
      // pt and px stand as before, small ones too
      {"<p style='font-size:9pt'>W</p>", 9},
      {"<p style='font-size:14px'>W</p>", 11},
      {"<p style='font-size:4pt'>W</p>", 4},
      {"<p style='font-size:5px'>W</p>", 4},
      // the rest used to give 0, 1 or 90 points
      {"<p>a <code style='font-size:inherit'>W</code></p>", 10},
      {"<style>code{font-size:inherit}</style><p>a <code>W</code></p>", 10},
      {"<div style='font-size:14pt'><code style='font-size:inherit'>W</code></div>", 14},
      {"<div style='font-size:14pt'><span style='font-size:initial'>W</span></div>", 14},
      {"<div style='font-size:14pt'><span style='font-size:unset'>W</span></div>", 14},
      {"<div style='font-size:14pt'><span style='font-size:calc(1em + 2px)'>W</span></div>", 14},
      {"<p style='font-size:bogus'>W</p>", 10},
      {"<p style='font-size:xx-small'>W</p>", 6},
      {"<p style='font-size:x-small'>W</p>", 8},
      {"<p style='font-size:small'>W</p>", 9},
      {"<p style='font-size:medium'>W</p>", 10},
      {"<p style='font-size:LARGE'>W</p>", 12},
      {"<p style='font-size:x-large'>W</p>", 15},
      {"<p style='font-size:xx-large'>W</p>", 20},
      {"<div style='font-size:12pt'><span style='font-size:larger'>W</span></div>", 14},
      {"<div style='font-size:12pt'><span style='font-size:smaller'>W</span></div>", 10},
      {"<p style='font-size:larger'>W</p>", 12},
      {"<p style='font-size:1.2em'>W</p>", 12},
      {"<div style='font-size:20pt'><span style='font-size:1.5em'>W</span></div>", 30},
      {"<div style='font-size:20px'><span style='font-size:.8em'>W</span></div>", 12},
      {"<p style='font-size:90%'>W</p>", 9},
      {"<div style='font-size:16pt'><p style='font-size:150%'>W</p></div>", 24},
      {"<div style='font-size:80%'><p style='font-size:150%'>W</p></div>", 12},
      {"<p style='font-size:0.8rem'>W</p>", 8},
      {"<html style='font-size:15pt'><body><div style='font-size:8pt'><span style='font-size:2rem'>W</span>"
       "</div></body></html>",
       30},
      {"<p style='font-size:1in'>W</p>", 72},
      {"<p style='font-size:12pt !important'>W</p>", 12},
      {"<style>p{font-size:small}</style><p>a <code style='font-size:120%'>W</code></p>", 11},
      // no text below a readable size unless asked for in pt or px
      {"<p style='font-size:0.2em'>W</p>", 6},
      {"<p style='font-size:1%'>W</p>", 6},
      {"<div style='font-size:x-small'><span style='font-size:smaller'><b style='font-size:smaller'>W</b>"
       "</span></div>",
       6},
      {"<p style='font-size:-2em'>W</p>", 10},
      // a font element's size is the size relative values scale
      {"<font size=5><span style='font-size:50%'>W</span></font>", 9},
      {"<div style='font-size:50%'><font size=5>W</font></div>", 18},
      // a heading's size stands
      {"<h2><span style='font-size:small'>W</span></h2>", 16},
      // text outside ASCII is sized the same
      {"<p>Text <code style='font-size:0.8em'>Привет €</code></p>", 8, "Привет €"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(int{runWith(c.html, c.word).size}, c.points);
  }
}

// The text properties a block sets reach the text inside it through every
// ancestor, paragraphs, lists and table parts included, from style
// attributes and style sheets alike; what an element sets itself wins, and
// a link keeps its own colour.
TEST_F(CssTextStylesTest, BlocksHandTheirTextPropertiesDown) {
  struct Case {
    const char* html;
    const char* word;
    const char* color;  // "" none
    uint8_t bits;       // bold, italic, underline and strike
    int points = 10;
    const char* sameFaceAs = nullptr;  // a word whose run has the face this one must have
  } const cases[] = {
      {"<div style='color:#c00000'><b>red bold</b> red plain</div>", "red bold", "#c00000", kBold},
      {"<div style='color:#c00000'><b>red bold</b> red plain</div>", "red plain", "#c00000", 0},
      {"<body style='color:#0000ff'><p>blue <i>too</i></p></body>", "blue", "#0000ff", 0},
      {"<body style='color:#0000ff'><p>blue <i>too</i></p></body>", "too", "#0000ff", kItalic},
      {"<body style='color:#c00000'><p>Привет €</p></body>", "Привет €", "#c00000", 0},
      {"<table><tr><td style='color:#c00000'><p>cell para</p></td></tr></table>", "cell para", "#c00000", 0},
      {"<div style='color:#c00000'><table><tr><td>in cell</td></tr></table></div>", "in cell", "#c00000", 0},
      {"<body style='font-weight:bold'><p>heavy</p></body>", "heavy", "", kBold},
      {"<ul style='font-style:italic'><li><p>slanted</p></li></ul>", "slanted", "", kItalic},
      {"<div style='font-weight:bold;font-style:italic;text-decoration:underline'><table><tr><td><p>all</p></td>"
       "</tr></table></div>",
       "all", "", kBold | kItalic | kUnderline},
      {"<body style='font-size:12pt'><div style='font-size:1.5em'><p>grown</p></div></body>", "grown", "", 0, 18},
      {"<div style='font-family:Georgia'><table><tr><td><p>serif</p></td></tr></table></div>"
       "<p><span style='font-family:Georgia'>ref</span></p>",
       "serif", "", 0, 10, "ref"},
      // style sheets alike
      {"<style>body{color:#008000}</style><p>green</p>", "green", "#008000", 0},
      {"<style>td{color:#800080;font-weight:bold}</style><table><tr><td><p>sheet cell</p></td></tr></table>",
       "sheet cell", "#800080", kBold},
      {"<style>.note{color:#c00000;text-decoration:line-through}</style><div class=note><table><tr><td>noted"
       "</td></tr></table></div>",
       "noted", "#c00000", kStrike},
      // the nearest value wins; a link keeps its own colour
      {"<body style='color:#c00000'><p style='color:#0000ff'>own blue</p></body>", "own blue", "#0000ff", 0},
      {"<body style='font-weight:bold'><p style='font-weight:normal'>plain</p></body>", "plain", "", 0},
      {"<body style='color:#c00000'><p><a href='http://example.com/'>link</a></p></body>", "link", "",
       kUnderline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const StoredRun run = runWith(c.html, c.word);
    EXPECT_EQ(run.color, c.color) << c.word;
    EXPECT_EQ(run.bits & (kBold | kItalic | kUnderline | kStrike), int{c.bits}) << c.word;
    EXPECT_EQ(int{run.size}, c.points) << c.word;
    if (c.sameFaceAs) {
      EXPECT_EQ(run.face, runWith(c.html, c.sameFaceAs).face) << c.word;
      EXPECT_NE(run.face, runWith("<p>x</p>", "x").face) << c.word;
    }
  }
}

// Style text as CSS reads it: comments are blanks wherever they stand, and
// a ';', '{' or '}' inside quotes ends no declaration, block or rule.
TEST_F(CssTextStylesTest, CommentsAndQuotedValuesInStyleText) {
  struct Case {
    const char* html;
    const char* color;
    uint8_t bits = 0;
  } const cases[] = {
      {"<p style='/* c */ color: #008000'>W</p>", "#008000"},
      {"<p style='color: /* red */ #008000'>W</p>", "#008000"},
      {"<p style='color: #008000; /* font-size: 30pt */ font-weight: bold'>W</p>", "#008000", kBold},
      {"<p style=\"font-family: 'a;color:#00ff00'; color: #800000\">W</p>", "#800000"},
      {"<p style='font-family: \"x\\\";color:#00ff00\"; color: #800000'>W</p>", "#800000"},
      {"<style>p { /* note */ color: #0000ff }</style><p>W</p>", "#0000ff"},
      {"<style>p { color: #0000ff /* } q { */; font-weight: bold }</style><p>W</p>", "#0000ff", kBold},
      {"<style>p { font-family: \"x}y\"; color: #800000 }</style><p>W</p>", "#800000"},
      {"<style>p { content: \"a;b\"; color: #008000 }</style><p>W</p>", "#008000"},
      {"<style>h1, /* both */ p { color: #c00000 }</style><p>W</p>", "#c00000"},
      {"<style>@import url(\"a;b.css\"); p { color: #008000 }</style><p>W</p>", "#008000"},
      {"<style>/* don't */ p { color: #008000 }</style><p>W</p>", "#008000"},
      {"<p style=\"font-family: Ben's Type; color: #008000\">W</p>", "#008000"},  // a quote inside a word
      {"<style>p { font-family: 'unclosed\n  ; color: #008000 }</style><p>W</p>", "#008000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const StoredRun run = runWith(c.html, "W");
    EXPECT_EQ(run.color, c.color);
    EXPECT_EQ(run.bits & (kBold | kItalic | kUnderline | kStrike), int{c.bits});
  }
}

}  // namespace
}  // namespace importtest
