// Highlighting, replacing, linking and finding matches over stored items:
// every edit is saved and read back from the note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_formula.h"
#include "host/host_mem.h"

namespace altertest {
namespace {

using namespace testsupport;

uint16_t sig(const Bytes& r) { return r[1] == 0xFF ? get16(r.data()) : r[0]; }
std::string textOf(const Bytes& r) { return std::string(r.begin() + 8, r.begin() + get16(r.data() + 2)); }
Bytes fontOf(const Bytes& r) { return Bytes(r.begin() + 4, r.begin() + 8); }
std::string visibleText(const std::vector<Bytes>& records) {
  std::string text;
  for (const Bytes& r : records)
    if (sig(r) == SIG_CD_TEXT) text += textOf(r);
  return text;
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
Bytes effect(uint8_t face, uint8_t attributes) {
  Bytes b = textEffect();
  b[4] = face;
  b[5] = attributes;
  b[7] = 10;
  return b;
}
Bytes padded(Bytes b) {
  if (b.size() & 1) b.push_back(0);
  put16(b, 2, static_cast<uint16_t>(b.size()));
  return b;
}
Bytes withText(uint16_t signature, size_t head, const std::string& text) {
  Bytes b = wordRecord(signature, static_cast<uint16_t>(head));
  b.insert(b.end(), text.begin(), text.end());
  return padded(b);
}
Bytes hotspotWithData(uint16_t type, uint32_t flags, const std::string& data) {
  Bytes b = withText(SIG_CD_HOTSPOTBEGIN2, 12, data);
  put16(b, 4, type);
  put32(b, 6, flags);
  put16(b, 10, static_cast<uint16_t>(data.size()));
  return b;
}
Bytes sectionBar(uint32_t flags, const std::string& title) {
  Bytes b = withText(SIG_CD_SECTION_BAR, 12, title);
  put32(b, 4, flags);
  return b;
}
Bytes tabLabel(const std::string& label) {
  Bytes b = wordRecord(SIG_CD_TABLELABEL, 140);
  std::copy(label.begin(), label.end(), b.begin() + 4);
  return b;
}
Bytes resourceUrl(const std::string& url) {
  Bytes b = withText(SIG_CD_RESOURCE, 26, url);
  put16(b, 8, 1);
  put16(b, 12, static_cast<uint16_t>(url.size()));
  return b;
}
// The text a formula's compiled form reads as, or "" when it does not.
std::string formulaText(const uint8_t* compiled, size_t length) {
  DHANDLE h = 0;
  uint16_t n = 0;
  if (HostFormulaToText(reinterpret_cast<const char*>(compiled), static_cast<uint16_t>(length), 0, &h, &n) != NOERROR)
    return "";
  std::string text(static_cast<const char*>(HostMemLock(h)), n);
  HostMemUnlock(h);
  HostMemFree(h);
  DHANDLE again = 0;
  uint16_t againLength = 0;
  EXPECT_EQ(HostFormulaCompile(nullptr, text.data(), n, &again, &againLength), NOERROR) << text;
  if (again) HostMemFree(again);
  return text;
}

class TextReplaceTest : public AlterationTest {
 protected:
  QuelmRTChunk* over(const std::vector<Bytes>& records, const char* definition = "Everything") {
    id_ = storeItem(records);
    connect(id_);
    return chunk(definition);
  }
  std::vector<Bytes> stored() { return splitRecords(reloadBody(id_)); }
  void replace(QuelmRTChunk* c, const char* search, const char* replacement, uint16_t scope,
               uint16_t action = ACT_REPLACE_TEXT_QUICK) {
    c->lastStatus = NOERROR;
    c->AlterRichText(action, 0, static_cast<uint16_t>(std::strlen(search)), scope, 0, replacement, search, nullptr,
                     nullptr);
  }
  uint32_t id_ = 0;
};

const Bytes kPlainHead = {0x85, 0xFF, 0, 0, 1, 0, 0, 10};

// A run "a cat sat" with a highlight font without colour: three runs, the
// match alone in the changed font.
TEST_F(TextReplaceTest, HighlightTextCutsTheRunAroundTheMatch) {
  QuelmRTChunk* c = over({paragraph(), textRecord("a cat sat")});
  item_->FreeItemText(item_->HighlightFont);
  item_->HighlightFont = strdup("+BOLD");
  c->AlterRichText(ACT_HIGHLIGHT_TEXT, 0, 3, 0, 0, nullptr, "cat", nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  const auto out = stored();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1], textRecord("a "));
  EXPECT_EQ(out[2], textRecord("cat", 1, 0x01));
  EXPECT_EQ(out[3], textRecord(" sat"));
  // The item's own text header is not the highlighted run's.
  EXPECT_NE(Bytes(item_->state->defaultTextHeader + 4, item_->state->defaultTextHeader + 8), fontOf(out[2]));

  // The default highlight font has a colour: the match is bracketed with it.
  c = over({paragraph(), textRecord("a cat sat")});
  c->AlterRichText(ACT_HIGHLIGHT_TEXT, 0, 3, 0, 0, nullptr, "cat", nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  const auto red = stored();
  std::vector<uint16_t> sigs;
  for (const Bytes& r : red) sigs.push_back(sig(r));
  EXPECT_EQ(sigs, (std::vector<uint16_t>{SIG_CD_PARAGRAPH, SIG_CD_TEXT, SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR,
                                         SIG_CD_END, SIG_CD_TEXT}));
  EXPECT_EQ(textOf(red[3]), "cat");
  EXPECT_EQ(red[3][5] & 0x01, 0x01);
  EXPECT_EQ(red[4][4], 0xFF);  // red
  EXPECT_EQ(get16(red[2].data() + 4), SIG_CD_TEXT);
}

TEST_F(TextReplaceTest, ReplaceGivesOneRunPerPiece) {
  QuelmRTChunk* c = over({paragraph(), textRecord("banana", 4, 0x02, 0, 12)});
  replace(c, "a", "bb", 0x01);
  ASSERT_EQ(c->lastStatus, NOERROR);
  const auto out = stored();
  ASSERT_EQ(out.size(), 7u);
  const char* pieces[] = {"b", "bb", "n", "bb", "n", "bb"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i + 1], textRecord(pieces[i], 4, 0x02, 0, 12)) << i;
  EXPECT_STREQ(session_->ValueSlot1, "a");

  // With the permanent pen the replacements take its font, the rest keeps the run's.
  c = over({paragraph(), textRecord("banana", 4, 0x02, 0, 12)});
  item_->PermanentPen = 1;
  replace(c, "n", "N", 0x01);
  ASSERT_EQ(c->lastStatus, NOERROR);
  const auto pen = stored();
  EXPECT_EQ(visibleText(pen), "baNaNa");
  for (const Bytes& r : pen) {
    if (sig(r) != SIG_CD_TEXT) continue;
    if (textOf(r) == "N") {
      EXPECT_EQ(r[5] & 0x01, 0x01);
    } else {
      EXPECT_EQ(fontOf(r), (Bytes{4, 0x02, 0, 12}));
    }
  }
}

// The twin action takes as many bytes of the replacement as each match and
// gives it the font of the chunk's font-spec slot.
TEST_F(TextReplaceTest, TwinActionTakesTheMatchLengthAndTheSlotFont) {
  QuelmRTChunk* c = over({paragraph(), textRecord("banana")});
  c->SetEventRetString(2, "+ITALIC", 7);
  replace(c, "an", "xyz", 0x01, ACT_IMPORT_TEXT);
  ASSERT_EQ(c->lastStatus, NOERROR);
  const auto out = stored();
  EXPECT_EQ(visibleText(out), "bxyxya");
  for (const Bytes& r : out) {
    if (sig(r) != SIG_CD_TEXT) continue;
    EXPECT_EQ(r[5], textOf(r) == "xy" ? 0x02 : 0x00) << textOf(r);
  }
}

// Runs in several fonts: each piece keeps its own run's font; a match never
// spans two runs.
TEST_F(TextReplaceTest, SearchTableOverRunsInSeveralFonts) {
  const std::vector<Bytes> runs = {paragraph(), textRecord("The Quick ", 1), textRecord("brown fox", 4, 0x01),
                                   effect(2, 0x02), textRecord(" quickly jumps", 2, 0x02), textRecord(" foxes")};
  struct Case {
    const char* search;
    const char* replacement;
    bool wildcards;
    bool wholeWords;
    bool caseSensitive;
    const char* text;
  } cases[] = {
      {"quick", "slow", false, false, false, "The slow brown fox slowly jumps foxes"},
      {"quick", "slow", false, true, false, "The slow brown fox quickly jumps foxes"},
      {"quick", "slow", false, false, true, "The Quick brown fox slowly jumps foxes"},
      {"fox", "cat", false, true, false, "The Quick brown cat quickly jumps foxes"},
      {"b*n", "green", true, false, false, "The Quick green fox quickly jumps foxes"},
      {"j?mps", "hops", true, false, false, "The Quick brown fox quickly hops foxes"},
      {"x f", "-", false, false, false, "The Quick brown fox quickly jumps foxes"},  // across two runs: no match
      {"e", "", false, false, false, "Th Quick brown fox quickly jumps foxs"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.search);
    QuelmRTChunk* c = over(runs);
    c->TextWildcards = k.wildcards;
    c->SearchWordBoundaries = k.wholeWords;
    c->CaseSensitive = k.caseSensitive;
    replace(c, k.search, k.replacement, 0x01);
    ASSERT_EQ(c->lastStatus, NOERROR);
    const auto out = stored();
    EXPECT_EQ(visibleText(out), k.text);
    // Every piece carries the font of the run it came from.
    for (const Bytes& r : out) {
      if (sig(r) != SIG_CD_TEXT) continue;
      const std::string t = textOf(r);
      const Bytes font = fontOf(r);
      if (t.find("brown") != std::string::npos || t.find("green") != std::string::npos) {
        EXPECT_EQ(font, (Bytes{4, 0x01, 0, 10})) << t;
      }
      if (t.find("jumps") != std::string::npos || t.find("hops") != std::string::npos) {
        EXPECT_EQ(font, (Bytes{2, 0x02, 0, 10})) << t;
      }
    }
    // The text-effects record goes with every piece in the run's own look.
    for (size_t i = 0; i + 1 < out.size(); ++i) {
      if (sig(out[i]) != SIG_CD_TEXTEFFECT) continue;
      EXPECT_EQ(fontOf(out[i + 1]), (Bytes{2, 0x02, 0, 10}));
    }
  }
}

// A run without the search text, and an empty run, come back as they were.
TEST_F(TextReplaceTest, UntouchedAndEmptyRunsSurvive) {
  const std::vector<Bytes> records = {paragraph(), textRecord("", 3, 0, 0, 14), paragraph(),
                                      beginRecord(0, SIG_CD_TEXT), textRecord("no match", 2), byteRecord(0xD2, 8),
                                      endRecord(0, SIG_CD_TEXT), paragraph(), textRecord("", 5, 0x04, 0, 18)};
  for (uint16_t action : {ACT_HIGHLIGHT_TEXT, ACT_REPLACE_TEXT_QUICK}) {
    SCOPED_TRACE(action);
    QuelmRTChunk* c = over(records);
    c->AlterRichText(action, 0, 3, 0x01, 0, "x", "zzz", nullptr, nullptr);
    ASSERT_EQ(c->lastStatus, NOERROR);
    EXPECT_EQ(stored(), records);
  }
}

// The scope words' bits on one item with every kind of content: only the
// kinds of the scope change, with even lengths; the rest stays byte for byte.
TEST_F(TextReplaceTest, EveryScopeOnAStoredItem) {
  const std::vector<Bytes> records = {
      paragraph(),
      textRecord("old text "),                                                        // 1 text run
      hotspotWithData(1, 0, "old popup"), textRecord("pop"), hotspotEnd(),             // 2 pop-up
      hotspotWithData(11, 0x1000, "http://old.example/"), textRecord("link"), hotspotEnd(),  // 5 URL hotspot
      hotspotWithData(3, 0x10, "@Command([Compose]; \"old\")"), textRecord("btn"), hotspotEnd(),  // 8 formula
      sectionBar(0, "old section"),                                                   // 11
      sectionBar(0x2000, "\"old\" + Subject"),                                        // 12 computed title
      withText(SIG_CD_PABHIDE, 14, "Subject = \"old\""),                              // 13
      withText(SIG_CD_BUTTON, 16, "old button"),                                      // 14
      tabLabel("old tab"),                                                            // 15
      resourceUrl("http://old.example/res"),                                          // 16
      textRecord(" end"),
  };
  // Index (after the paragraph) of each kind, and the scope bits that reach it.
  struct Kind {
    size_t index;
    uint16_t bits;
    size_t textAt;
    bool formula;
  } kinds[] = {{2, 0x02, 12, false}, {5, 0x10, 12, false}, {8, 0x04, 12, true}, {11, 0x02, 12, false},
               {12, 0x04, 12, true}, {13, 0x08, 14, true}, {14, 0x02, 16, false}, {15, 0x02, 4, false},
               {16, 0x12, 26, false}};
  for (uint16_t scope : {0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}) {
    SCOPED_TRACE(scope);
    QuelmRTChunk* c = over(records);
    replace(c, "old", "newer", scope);
    ASSERT_EQ(c->lastStatus, NOERROR);
    const Bytes body = reloadBody(id_);
    const auto out = splitRecords(body);
    EXPECT_EQ(storedBytes(out), body);
    // The text run splits in two under TEXT; everything else keeps its place.
    std::vector<Bytes> rest = out;
    if (scope & 0x01) {
      ASSERT_GE(rest.size(), 3u);
      EXPECT_EQ(rest[1], textRecord("newer"));
      EXPECT_EQ(rest[2], textRecord(" text "));
      rest.erase(rest.begin() + 2);
    } else {
      EXPECT_EQ(rest[1], records[1]);
    }
    ASSERT_EQ(rest.size(), records.size());
    for (size_t i = 2; i < records.size(); ++i) {
      SCOPED_TRACE(i);
      const Kind* kind = nullptr;
      for (const Kind& k : kinds)
        if (k.index == i) kind = &k;
      if (kind) {  // every record that a scope may rebuild stays of even length
        EXPECT_EQ(rest[i].size() % 2, 0u);
        EXPECT_EQ(get16(rest[i].data() + 2) % 2, 0);
      }
      if (!kind || !(kind->bits & scope)) {
        EXPECT_EQ(rest[i], records[i]);
        continue;
      }
      const Bytes& r = rest[i];
      size_t end = r.size();
      if (i == 2 || i == 5 || i == 8) end = kind->textAt + get16(r.data() + 10);
      if (i == 16) end = kind->textAt + get16(r.data() + 12);
      std::string text(r.begin() + static_cast<long>(kind->textAt), r.begin() + static_cast<long>(end));
      if (kind->formula) text = formulaText(r.data() + kind->textAt, end - kind->textAt);
      text = text.substr(0, text.find('\0'));
      EXPECT_NE(text.find("newer"), std::string::npos) << text;
      EXPECT_EQ(text.find("old"), std::string::npos) << text;
    }
  }
}

// A replacement the same length as the match keeps the record's length; a
// longer one gives a longer record, made even.
TEST_F(TextReplaceTest, PopupTextInPlaceOrLonger) {
  const Bytes popup = hotspotWithData(1, 0x10000, "say old");
  QuelmRTChunk* c = over({paragraph(), popup, textRecord("p"), hotspotEnd()});
  replace(c, "old", "new", 0x02);
  ASSERT_EQ(c->lastStatus, NOERROR);
  auto out = stored();
  Bytes expected = hotspotWithData(1, 0, "say new");
  EXPECT_EQ(out[1], expected);

  c = over({paragraph(), popup, textRecord("p"), hotspotEnd()});
  replace(c, "old", "newest", 0x02);
  ASSERT_EQ(c->lastStatus, NOERROR);
  out = stored();
  EXPECT_EQ(out[1], hotspotWithData(1, 0, "say newest"));
  EXPECT_EQ(get16(out[1].data() + 2), 22);
}

// A tab label that would grow past its 127 bytes is refused: the item
// stays as it was.
TEST_F(TextReplaceTest, TabLabelThatWouldNotFitIsRefused) {
  std::string label(117, 'x');
  for (int i = 0; i < 10; ++i) label += "1";
  const std::vector<Bytes> records = {paragraph(), textRecord("a"), tabLabel(label)};
  QuelmRTChunk* c = over(records);
  replace(c, "1", "22", 0x02);
  EXPECT_EQ(c->lastStatus, STS_OUT_OF_MEMORY);
  EXPECT_EQ(stored(), records);
  // Ten matches in a shorter label fit exactly.
  c = over({paragraph(), textRecord("a"), tabLabel(std::string(107, 'x') + std::string(10, '1'))});
  replace(c, "1", "22", 0x02);
  ASSERT_EQ(c->lastStatus, NOERROR);
  const auto out = stored();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[2].data() + 4)), std::string(107, 'x') + std::string(20, '2'));
  EXPECT_EQ(out[2].size(), 140u);
}

// A formula that no longer compiles keeps the record and reports the host's status.
TEST_F(TextReplaceTest, FormulaThatNoLongerCompilesKeepsTheItem) {
  const std::vector<Bytes> records = {paragraph(), textRecord("a"), withText(SIG_CD_PABHIDE, 14, "Subject = \"old\"")};
  QuelmRTChunk* c = over(records);
  replace(c, "\"old\"", "(", 0x08);
  EXPECT_EQ(c->lastStatus, ERR_HOST_FORMULA_SYNTAX);
  EXPECT_EQ(stored(), records);
}

TEST_F(TextReplaceTest, MatchesBecomeLinks) {
  QuelmRTChunk* c = over({paragraph(), textRecord("see www.example.com now", 3)});
  c->AlterRichText(2385, 0, 15, 0, 0, nullptr, "www.example.com", nullptr, nullptr);
  ASSERT_EQ(c->lastStatus, NOERROR);
  const auto out = stored();
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[1], textRecord("see ", 3));
  EXPECT_EQ(out.back(), textRecord(" now", 3));
  bool url = false;
  for (const Bytes& r : out)
    if (sig(r) == SIG_CD_RESOURCE && get16(r.data() + 8) == 1) {
      const std::string target(r.begin() + 26 + get16(r.data() + 14) + get16(r.data() + 16),
                               r.begin() + 26 + get16(r.data() + 14) + get16(r.data() + 16) + get16(r.data() + 12));
      EXPECT_EQ(target, "www.example.com");
      url = true;
    }
  EXPECT_TRUE(url);
  EXPECT_NE(visibleText(out).find("www.example.com"), std::string::npos);
}

// A match longer than a link address can be is refused and the item kept.
TEST_F(TextReplaceTest, MatchTooLongForALinkIsRefused) {
  const std::vector<Bytes> records = {paragraph(), textRecord("see a" + std::string(5000, 'x') + "b now", 3)};
  QuelmRTChunk* c = over(records);
  c->TextWildcards = 1;
  c->AlterRichText(2385, 0, 3, 0, 0, nullptr, "a*b", nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, STS_OUT_OF_MEMORY);
  EXPECT_EQ(stored(), records);
}

TEST_F(TextReplaceTest, LastMatchAndFontQuery) {
  QuelmRTChunk* c = over({paragraph(), textRecord("one cat1 "), textRecord("cat2 and cat3", 4, 0x01, 0, 12)});
  std::strcpy(session_->ValueSlot1, "before");
  c->TextWildcards = 1;
  c->AlterRichText(2398, 0, 4, 0, 0, nullptr, "cat?", nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, NOERROR);
  EXPECT_STREQ(session_->ValueSlot1, "cat3");
  c->AlterRichText(2398, 0, 3, 0, 0, nullptr, "dog", nullptr, nullptr);
  EXPECT_STREQ(session_->ValueSlot1, "cat3");

  // The font of the first run of the target, without a trailing blank.
  QuelmRTChunk* first = chunk("Everything");
  EXPECT_EQ(first->GetPropertyNumber("PointSize"), 10);
  char attributes[64] = {};
  first->GetPropertyText("TextAttributes", attributes, sizeof attributes);
  EXPECT_STREQ(attributes, "Plain");
  char size[32] = {};
  first->GetPropertyText("PointSize", size, sizeof size);
  EXPECT_STREQ(size, "10pt");
}

}  // namespace
}  // namespace altertest
