/*
 * Checks how text records become HTML or XHTML. The fixture's text, color and add calls append
 * records to list_; render, or prepare followed by PrXMLStr and output, turns that list into
 * markup under an option string. With OutputToEvent set, pieces go on the way to the collect
 * callback, which gathers them in a global vector, and only the remainder is returned, so the full
 * text is the pieces followed by the rest. A test that renders several inputs has to empty list_
 * and collected between them.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/status.h"
#include "export/generation_context.h"
#include "export/text_runs.h"
#include "generator_fixture.h"

namespace {
using testsupport::Bytes;

class TextRunTest : public testsupport::GeneratorTest {};

struct TextCase {
  const char* name;
  const char* options;  // after "Generation=Fragment"
  // A std::string rather than a pointer, because a text may contain the zero byte that stands for
  // a line break.
  std::string text;
  const char* html;
};

// Bytes are in the host's character set: 0x82 is a code page letter, 0x01 starts a two-byte
// character, and 0x14 is followed by a UTF-16 unit, high byte first. D83D DE00 is 0x10000 + 0x3D *
// 0x400 + 0x200 = 128512. Texts with a zero byte give their length, since the literal would
// otherwise end there; the count must be corrected when such a text changes.
const TextCase kTextCases[] = {
    {"CodePageLetterByName", "", "caf\x82", "caf&eacute;"},
    {"CodePageByCodeWithXmlEntities", "UseXMLEntities=Yes", "caf\x82 \x9c", "caf&#233; &#163;"},
    {"GroupOneExtra", "", "wait\x01\x28", "wait&hellip;"},
    {"GroupOneExtraByCode", "UseXMLEntities=Yes", "\x01\x28", "&#8230;"},
    {"Euro", "", "\x14\x20\xac", "&euro;"},
    {"EuroByCode", "UseXMLEntities=Yes", "\x14\x20\xac", "&#8364;"},
    {"TradeByCode", "UseXMLEntities=Yes ExtendedSpecialCharacters=No", "\x01\x76", "&#8482;"},
    {"Group14WithoutAName", "", "\x14\x04\x10\x14\x4e\x2d", "&#1040;&#20013;"},
    // Beyond U+FFFF: the host's surrogate pair is one character reference.
    {"BeyondTheBmp", "", std::string("\x14\xd8\x3d\x14\xde\x00!", 7), "&#128512;!"},
    {"BeyondTheBmpWithXmlEntities", "UseXMLEntities=Yes", std::string("\x14\xd8\x40\x14\xdc\x00", 6), "&#131072;"},
    {"Group14Control", "", std::string("\x14\x00\x07", 3), "&#65533;"},
    {"CutCharacter", "", "a\x14\x04", "a&#65533;"},
    {"Markup", "", "a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;"},
    // Runs of words and blanks are taken eight bytes at a time: what ends
    // them may stand at any place of such a group.
    {"MarkupAtEveryPlaceOfLongRuns", "", "abcdefg<abcdefgh>a bcdefgh&ab\"cdefghij klm<",
     "abcdefg&lt;abcdefgh&gt;a bcdefgh&amp;ab&quot;cdefghij klm&lt;"},
    {"CodePageLetterAfterLongRuns", "", "one two three four five six seven\x82", "one two three four five six seven&eacute;"},
    {"TabInALongRun", "PreserveTabs=No", "abcdefghijk\tlmnopqrstu", "abcdefghijk lmnopqrstu"},
    {"DeleteByteInALongRun", "", "abcdefgh\x7fijklmnop", "abcdefgh\x7fijklmnop"},
    {"SpacesPreservedInLongRuns", "PreserveSpaces=Yes", "abcdefgh ijklmnop  qrstuvwx ",
     "abcdefgh ijklmnop&nbsp;&nbsp;qrstuvwx&nbsp;"},
    // Blanks that stand for themselves are taken eight bytes at a time in
    // space mode too: a doubled blank across a group's end, a group ending
    // in a single blank, and a text whose last byte ends a group.
    {"SpacesPreservedAtEveryPlaceOfLongRuns", "PreserveSpaces=Yes", "abcdefg  hijklmn opqrstuv w x  yzabcde ",
     "abcdefg&nbsp;&nbsp;hijklmn opqrstuv w x&nbsp;&nbsp;yzabcde&nbsp;"},
    {"SpacesPreservedGroupEndsInABlank", "PreserveSpaces=Yes", "abcdefg hijklmn", "abcdefg hijklmn"},
    {"SpacesPreservedThreeInARow", "PreserveSpaces=Yes", "ab   cdefghijk   l", "ab&nbsp;&nbsp;&nbsp;cdefghijk&nbsp;&nbsp;&nbsp;l"},
    {"LineBreak", "", std::string("a\0b", 3), "a<br />b"},
    {"TabsPreserved", "PreserveTabs=Yes", "a\tb", "a&nbsp;&nbsp;&nbsp;b"},
    {"TabsAsBlank", "PreserveTabs=No", "a\tb", "a b"},
    {"SpacesPreserved", "PreserveSpaces=Yes", "a  b c ", "a&nbsp;&nbsp;b c&nbsp;"},
    {"SpacesCollapsedByTheReader", "", "a  b ", "a  b "},
    {"Link", "MakeURLHotspots=Yes", "see http://a.bc/d?x=1&y=2 now",
     "see <a href=\"http://a.bc/d?x=1&amp;y=2\">http://a.bc/d?x=1&amp;y=2</a> now"},
    {"LinkAtTheEnd", "MakeURLHotspots=Yes", "go https://ex.org", "go <a href=\"https://ex.org\">https://ex.org</a>"},
    {"ShortAddressIsNoLink", "MakeURLHotspots=Yes", "x http://ab", "x http://ab"},
    {"LinkEndsAtAQuote", "MakeURLHotspots=Yes", "http://abc.de\"x", "<a href=\"http://abc.de\">http://abc.de</a>&quot;x"},
    {"LinkEndsAtALineBreak", "MakeURLHotspots=Yes", std::string("http://abc.de\0x", 15),
     "<a href=\"http://abc.de\">http://abc.de</a><br />x"},
    {"LinkEndsAtAnOtherCharacter", "MakeURLHotspots=Yes", "(http://abc.de)", "(<a href=\"http://abc.de\">http://abc.de</a>)"},
    {"Mailto", "MakeURLHotspots=Yes", "mailto:a@b.cd", "<a href=\"mailto:a@b.cd\">mailto:a@b.cd</a>"},
    {"Skype", "MakeURLHotspots=Yes", "skype:someone", "<a href=\"skype:someone\">skype:someone</a>"},
    {"NoLinksWithoutTheOption", "", "http://abc.de", "http://abc.de"},
    {"ExtraLinkParameters", "MakeURLHotspots=Yes ExtraURLHotspotParams=target=_blank", "http://abc.de",
     "<a target=_blank href=\"http://abc.de\">http://abc.de</a>"},
};

TEST_F(TextRunTest, Characters) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.name);
    // The records are released first and the list head is then reset, so that the next case starts
    // from an empty list. Without this the output would still contain the earlier texts.
    FreeRecordListContents(&session_, &list_);
    list_ = reclist_info{};
    text(c.text);
    EXPECT_EQ(render(std::string("Generation=Fragment ") + c.options), c.html);
  }
}

// In space mode every blank of a monospaced run is a fixed one.
TEST_F(TextRunTest, SpacesPreservedInAMonospacedRun) {
  // The second argument is the font face, and 4 is the monospaced one. In the default face the
  // same option leaves a single blank between words as it is.
  text("abcdefg hijklmn opq", 4);
  const std::string html = render("Generation=Fragment PreserveSpaces=Yes");
  EXPECT_NE(html.find("abcdefg&nbsp;hijklmn&nbsp;opq"), std::string::npos) << html;
}

TEST_F(TextRunTest, HtmlLineBreak) {
  text(std::string("a\0b", 3));
  // The kind passed here overrides render's default, under which the same text gives the XHTML
  // form of the break.
  EXPECT_EQ(render("Generation=Fragment", GEN_KIND_HTML), "a<br>b");
}

TEST_F(TextRunTest, OneOpeningForRecordsOfOneFont) {
  text("ab", 1, ATTR_BOLD, 2, 12);
  // An empty record in the same font neither closes the run nor adds a break, so "ab" and "cd"
  // share one opening. "ef" comes out bare because its font asks for nothing beyond the defaults.
  text("", 1, ATTR_BOLD, 2, 12);
  text("cd", 1, ATTR_BOLD, 2, 12);
  text("ef", 1, 0, 0, 10);
  add(testsupport::wordRecord(0xFFE4, 10));  // a bidirectional text of the same font is a run of its own
  // The record is 10 bytes: a 4-byte head, the 4-byte font and two characters. Copying the font
  // from the first record makes the direction the only difference, so the split into a new run is
  // due to that alone.
  std::memcpy(list_.tail->data + 4, list_.head->data + 4, 4);
  std::memcpy(list_.tail->data + 8, "gh", 2);
  EXPECT_EQ(render(),
            "<span style=\"font-size: 12pt; color: rgb(255,0,0); \"><b>abcd</b></span>ef"
            "<span style=\"font-size: 12pt; color: rgb(255,0,0); direction: rtl;\"><b>gh</b></span>");
}

TEST_F(TextRunTest, ColourRecordAfterTheText) {
  text("hi");
  // The record follows the text it colours. The highlight bits and the RGB bit are combined in one
  // value, and both show up in the same style.
  color(COLOR_HIGHLIGHT_YELLOW | COLOR_VALUE_RGB, 1, 2, 3);
  // The value's own colour is no palette colour, and not the default's.
  EXPECT_EQ(render(), "<span style=\"background: #ffffc2;color: rgb(1,2,3); \">hi</span>");
}

TEST_F(TextRunTest, EmptyTextAloneInItsParagraph) {
  add(testsupport::pabReference(1));
  text("");
  add(testsupport::pabReference(1));
  text("x");
  // The text alone, without the paragraph blocks around it.
  const generator_renderers none{};
  for (const char* options : {"Generation=Fragment", "Generation=Fragment StandardFontTags=Yes"}) {
    prepare(options);
    // Set after prepare, which builds the context, and pointing at an empty table, so that the
    // text writer runs without the other record writers.
    ctx_->renderers = &none;
    EXPECT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), 0);
    // An empty text that fills its paragraph becomes a break to keep the line's height, but not
    // with the standard font tags.
    EXPECT_EQ(output(), std::string(options).find("Standard") == std::string::npos ? "<br />x" : "x") << options;
  }
}

TEST_F(TextRunTest, EmptyTextBeforeAHotspotIsNoBreak) {
  add(testsupport::pabReference(1));
  // The paragraph goes on with a hotspot, so this text is not alone in it and must leave no
  // output, unlike in the test above.
  text("");
  add(testsupport::hotspotBegin(1));
  EXPECT_EQ(render(), "");
}

TEST_F(TextRunTest, ParagraphBreaksBetweenTexts) {
  text("one");
  add(testsupport::paragraph());
  text("two");
  EXPECT_EQ(render(), "one<br />two");
}

// The callback is a plain function with no argument for test state, so the pieces have to be kept
// in a global. Each use clears it first.
std::vector<std::string> collected;
uint16_t collect(QuelmRTChunk*, const char* text, uint16_t length) {
  // The piece is copied by its length, as the buffer may be reused once the call returns.
  collected.emplace_back(text, length);
  return 0;
}

TEST_F(TextRunTest, LongTextIsFlushedOnTheWayAndComesOutWhole) {
  std::string words;
  for (int i = 0; i < 400; ++i) words += "word & http://x.example/" + std::to_string(i) + " ";
  text(words.substr(0, 9000));
  text(words.substr(9000), 4);
  const std::string whole = render("Generation=Fragment MakeURLHotspots=Yes");
  collected.clear();
  chunk_.state->ActOnText = &collect;
  std::string pieces;
  // The one-element list makes render finish, and collected fill up, before the loop body starts.
  // The rest is then appended behind the pieces.
  for (const std::string& s : {render("Generation=Fragment MakeURLHotspots=Yes OutputToEvent=300")}) {
    for (const std::string& c : collected) {
      // A piece may pass the threshold of 300 by a little, since references and links are not
      // split. The longest link here takes 55 characters.
      EXPECT_LE(c.size(), 300u + 60u);
      pieces += c;
    }
    pieces += s;
  }
  EXPECT_GT(collected.size(), 20u);
  EXPECT_EQ(pieces, whole);
}

// Plain words and blanks without links: the flushes fall inside long runs.
TEST_F(TextRunTest, LongPlainTextIsFlushedOnTheWayAndComesOutWhole) {
  std::string words;
  // Numbers divisible by 7 are followed by markup, which interrupts the long plain stretches now
  // and then.
  for (int i = 0; i < 600; ++i) words += "plain words " + std::to_string(i) + (i % 7 ? " " : " <&> ");
  text(words.substr(0, 6000));
  text(words.substr(6000));
  const std::string whole = render("Generation=Fragment");
  collected.clear();
  chunk_.state->ActOnText = &collect;
  const std::string rest = render("Generation=Fragment OutputToEvent=300");
  std::string pieces;
  for (const std::string& c : collected) {
    EXPECT_LE(c.size(), 300u + 60u);
    pieces += c;
  }
  EXPECT_GT(collected.size(), 20u);
  EXPECT_EQ(pieces + rest, whole);
  // Equality alone would also hold if both renderings lost the end of the text. The last number is
  // 599, and 599 % 7 is 4, so a plain blank follows it.
  EXPECT_NE(whole.find("plain words 599 "), std::string::npos);
}

// Without links the writer copies spans of words and blanks; with links on
// it takes one character at a time. Over texts without an address both
// write the same bytes, and the flushes cut them at the same places.
class SpanRoadTest : public TextRunTest {
 protected:
  // The flushed pieces and the rest, the status last.
  std::vector<std::string> pieces(const std::string& options, size_t bufferSize = 65406) {
    collected.clear();
    chunk_.state->ActOnText = &collect;
    prepare("Generation=Fragment " + options, GEN_KIND_XHTML, bufferSize);
    const STATUS status = PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE);
    std::vector<std::string> all = collected;
    // Keeping the pieces apart matters: two results are equal only if the flushes cut at the same
    // places, and the rest and the status agree too.
    all.push_back(output());
    all.push_back(std::to_string(status));
    return all;
  }
  std::vector<std::string> expectSameOnBothRoads(const std::string& options) {
    const std::vector<std::string> spans = pieces(options);
    // Turning links on selects the path that goes character by character, so the texts given here
    // must not contain an address, which would rightly come out different.
    EXPECT_EQ(spans, pieces(options + " MakeURLHotspots=Yes")) << options;
    return spans;
  }
};

// No piece contains a colon, so no random sequence of them can form an address. A new piece has to
// keep to that.
const std::string kSpanPieces[] = {" ", "  ", "   ", "\t", std::string("\0", 1), "<&>\"", "\x7f", "\x01\x28", "\x82",
                                   "\x14\x20\xac", "\x14\x4e\x2d", std::string("\x14\xd8\x3d\x14\xde\x00", 6),
                                   "\x05", "a", "word", "ab cd", "abcdefghijklmnopqrstuvwxyz"};

TEST_F(SpanRoadTest, ShortTexts) {
  std::vector<std::string> texts;
  for (const std::string& p : kSpanPieces) {
    // Puts the piece alone, at the start, at the end, between short words, doubled, before blanks
    // and amid longer words, so that it meets different positions in the groups of eight.
    texts.insert(texts.end(), {p, p + "abcdefghijklmnopqr", "abcdefghijklmnopq" + p, "xy" + p + "z " + p + p + " ",
                               p + "  ", "one two three four five" + p + "six seven eight  "});
  }
  texts.push_back("a\x14\x04");  // a character cut short by the end
  for (const char* options : {"", "PreserveSpaces=Yes", "PreserveSpaces=Yes PreserveTabs=Yes", "UseXMLEntities=Yes"}) {
    for (uint8_t face : {1, 4}) {
      FreeRecordListContents(&session_, &list_);
      list_ = reclist_info{};
      for (const std::string& t : texts) {
        text(t, face);
        add(testsupport::paragraph());
      }
      SCOPED_TRACE(face);
      // Nothing is flushed under these options, so the first entry is the whole output. The check
      // after it makes sure that the two paths do not agree merely by both writing nothing.
      const std::string html = expectSameOnBothRoads(options).front();
      EXPECT_NE(html.find("xy&lt;&amp;&gt;&quot;z"), std::string::npos) << html;
    }
  }
}

// Long texts of every kind of character, so that flushes fall at every
// place: on words, lone blanks, fixed blanks and references.
TEST_F(SpanRoadTest, FlushesOfLongTexts) {
  // The seed is fixed so that a failing round can be run again with the same texts.
  std::mt19937 random(77);
  for (int round = 0; round < 8; ++round) {
    FreeRecordListContents(&session_, &list_);
    list_ = reclist_info{};
    for (int r = 0; r < 3; ++r) {
      std::string t;
      while (t.size() < 3000) t += kSpanPieces[random() % std::size(kSpanPieces)];
      text(t, round % 2 ? 4 : 1);
    }
    for (const char* options : {"OutputToEvent=300", "OutputToEvent=300 PreserveSpaces=Yes", "OutputToEvent=80"}) {
      SCOPED_TRACE(round);
      // The count includes the rest and the status. Three records of at least 3000 bytes, cut at
      // about 300, give some 30 pieces.
      EXPECT_GT(expectSameOnBothRoads(options).size(), 20u);  // flushed on the way
    }
  }
}

// A buffer that fills up, at every place of the repeated characters: the
// same bytes stand in it and the same failure is reported.
TEST_F(SpanRoadTest, FullBuffer) {
  for (const std::string& unit : {std::string("words and blanks "), std::string("a   "), std::string("ab<\x82")}) {
    // Leading letters move the point where the buffer ends through the repeated unit. For the unit
    // of 17 characters the shifts run from 0 to 39, more than two units.
    for (size_t shift = 0; shift < 2 * unit.size() + 6; ++shift) {
      FreeRecordListContents(&session_, &list_);
      list_ = reclist_info{};
      std::string t(shift, 'x');
      while (t.size() < 6000) t += unit;
      text(t);
      for (const char* options : {"OutputToEvent=No", "OutputToEvent=No PreserveSpaces=Yes"}) {
        SCOPED_TRACE(unit + std::to_string(shift));
        // With flushing off, 6000 bytes of text cannot fit in a buffer of 4096, so the status at
        // the end must be the memory error. The entry before it is what the buffer held at that
        // moment.
        const std::vector<std::string> spans = pieces(options, 4096);
        EXPECT_EQ(spans.back(), std::to_string(STS_OUT_OF_MEMORY));
        EXPECT_EQ(spans, pieces(std::string(options) + " MakeURLHotspots=Yes", 4096)) << options;
      }
    }
  }
}

TEST_F(TextRunTest, ARunThatDoesNotFitIsReported) {
  text(std::string(2000, '<'));
  // Each character grows to a four-byte reference, so 2000 of them need 8000 bytes against a
  // buffer of 4096 that is not flushed.
  prepare("Generation=Fragment OutputToEvent=No", GEN_KIND_XHTML, 4096);
  EXPECT_EQ(PrXMLStr(ctx_, 0, 0, 0), STS_OUT_OF_MEMORY);
}

// Random bytes in text records of random fonts: the XHTML is well formed.
TEST_F(TextRunTest, AnyBytesGiveWellFormedXhtml) {
  std::mt19937 random(1234);
  const char* const optionSets[] = {"", "MakeURLHotspots=Yes PreserveSpaces=Yes PreserveTabs=Yes",
                                    "UseXMLEntities=Yes StandardFontTags=Yes", "HybridFontTags=Yes WAICompliant=Yes",
                                    "Generation=Fragment MakeURLHotspots=Yes"};
  for (int round = 0; round < 24; ++round) {
    FreeRecordListContents(&session_, &list_);
    list_ = reclist_info{};
    const int records = 1 + static_cast<int>(random() % 6);
    for (int r = 0; r < records; ++r) {
      std::string bytes;
      const int n = static_cast<int>(random() % 300);
      for (int i = 0; i < n; ++i) {
        // Addresses would hardly arise from random bytes, so one is started before about one byte
        // in 40; what follows it is then random as well.
        if (random() % 40 == 0) bytes += "http://";
        bytes.push_back(static_cast<char>(random() % 256));
      }
      // In order: face 0 to 5, attribute bits 0 to 63, colour 0 to 19 and size 6 to 35.
      text(bytes, static_cast<uint8_t>(random() % 6), static_cast<uint8_t>(random() % 64),
           static_cast<uint8_t>(random() % 20), static_cast<uint8_t>(6 + random() % 30));
      if (random() % 3 == 0) color(static_cast<uint16_t>(random()), 1, 2, 3);
      if (random() % 3 == 0) add(testsupport::paragraph());
    }
    const char* options = optionSets[round % 5];
    std::string html = render(options);
    const bool fragment = std::strstr(options, "Fragment") != nullptr;
    // A fragment has no body element around it, so the end of a head and a body are added before
    // it is judged. The other output already has its body open and only needs it closed.
    std::string body = fragment ? "</head><body><div>" + html + "</div></body>" : html + "</body>";
    EXPECT_EQ(testsupport::XmllintComplaint(body), "") << options << "\n" << html;
  }
}
}  // namespace

namespace {
// The random test passes on an empty complaint, which means something only if the judge does
// complain. Besides an unclosed element and an unknown entity, it must refuse a reference to
// character 1, which XML 1.0 does not allow even in that form.
TEST(XmllintJudge, RefusesWhatIsNotWellFormed) {
  EXPECT_EQ(testsupport::XmllintComplaint("</head><body><p>&eacute;&#233;</p></body>"), "");
  EXPECT_NE(testsupport::XmllintComplaint("</head><body><b></body>"), "");
  EXPECT_NE(testsupport::XmllintComplaint("</head><body>&bogus;</body>"), "");
  EXPECT_NE(testsupport::XmllintComplaint("</head><body>&#1;</body>"), "");
}
}  // namespace
