/*
 * Runs the text scans behind link matching and wiki matching on single text records built in
 * memory, with no stored note. Positions are byte offsets from the start of the record, so the
 * first character stands at kTextStart and the record length means "nowhere". Key searches are
 * repeated from the end of each match, as a scan over a longer text needs, and the letter tables
 * are compared with offsets counted by hand and with tables built afresh. Wiki texts are parsed
 * one record at a time, and the resulting link is compared field by field.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/link_matching.h"

namespace {
// A TEXT record: signature, length, font id, then the text.
std::vector<uint8_t> textRecord(const std::string& text) {
  // The vector starts out zeroed, so the font id between the length and the text is 0.
  std::vector<uint8_t> r(kTextStart + text.size());
  // The length covers the header as well as the text, and the scans take the same number as the
  // end of the text.
  uint16_t signature = 0xFF85, length = static_cast<uint16_t>(r.size());
  std::memcpy(r.data(), &signature, 2);
  std::memcpy(r.data() + 2, &length, 2);
  std::memcpy(r.data() + kTextStart, text.data(), text.size());
  return r;
}

// Every match of the key in the text, as the scan finds them one after the other.
std::vector<std::string> matches(const std::string& text, const char* key, uint16_t kind, bool extend) {
  // Drives FindKeyMatch until it reports no further match and collects the matched bytes as the
  // text spells them, so "ART" comes back in capitals for the key "art".
  auto r = textRecord(text);
  uint16_t length = static_cast<uint16_t>(r.size());
  std::vector<std::string> found;
  // start is where the search may begin; scan is passed by address, so the search keeps its own
  // place in it between calls.
  uint16_t start = kTextStart, scan = kTextStart, first = 0, end = 0;
  while (FindKeyMatch(r.data(), length, start, &scan, key, static_cast<uint16_t>(std::strlen(key)), kind, extend,
                      &first, &end)) {
    found.emplace_back(reinterpret_cast<const char*>(r.data()) + first, end - first);
    // Both positions move behind the match. Matches therefore do not overlap, and a match that
    // grew to a whole word is passed over as a whole.
    start = scan = end;
  }
  return found;
}
}  // namespace

TEST(LinkMatching, KindsAndExtendInOneTable) {
  using V = std::vector<std::string>;
  // One row is a text, a key, the kind of match and whether a match grows to its word. Growing
  // goes forward for MATCH_STARTS, "art" to "artist", and backward for MATCH_ENDS, "art" to
  // "apart". In "smart-art" the hyphen bounds a word, so only the second "art" is whole.
  struct Case {
    const char* text;
    const char* key;
    uint16_t kind;
    bool extend;
    V found;
  } cases[] = {
      {"the art of art", "art", MATCH_WHOLE_WORD, false, V{"art", "art"}},
      {"apart art", "art", MATCH_WHOLE_WORD, false, V{"art"}},  // the failed first place does not end the scan
      {"Art, ART!", "art", MATCH_WHOLE_WORD, false, V{"Art", "ART"}},
      {"artist apart art", "art", MATCH_STARTS, false, V{"art", "art"}},
      {"artist apart", "art", MATCH_STARTS, true, V{"artist"}},
      {"apart artist", "art", MATCH_ENDS, false, V{"art"}},
      {"x apart artist", "art", MATCH_ENDS, true, V{"apart"}},
      {"apartment start", "art", MATCH_SUBSTRING, false, V{"art", "art"}},
      {"apartment", "art", MATCH_SUBSTRING, true, V{"art"}},  // substrings do not grow
      {"smart-art", "art", MATCH_WHOLE_WORD, true, V{"art"}},
      {"ar", "art", MATCH_SUBSTRING, false, V{}},  // a key longer than the text
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the check below is the same line for all rows.
    SCOPED_TRACE(std::string(c.text) + " / kind " + std::to_string(c.kind));
    EXPECT_EQ(matches(c.text, c.key, c.kind, c.extend), c.found);
  }
}

// A letter table gives, for each letter from a to z, the first offset where a key beginning with
// it could match, or the record length when there is none. Case is folded: the capital in "Bat"
// counts as b.
TEST(LinkMatching, LetterTableWordStartsThenEveryLetter) {
  auto r = textRecord("start Bat cax");
  uint16_t length = static_cast<uint16_t>(r.size());
  uint16_t table[26];
  // The 2 is the shortest key length and true asks for word starts only. In "start Bat cax" the
  // words begin at 0, 6 and 10 behind kTextStart.
  BuildLetterTable(r.data(), length, kTextStart, 2, true, table);
  EXPECT_EQ(table['s' - 'a'], kTextStart);
  EXPECT_EQ(table['b' - 'a'], kTextStart + 6);
  EXPECT_EQ(table['c' - 'a'], kTextStart + 10);
  EXPECT_EQ(table['a' - 'a'], length);  // no word begins with a
  EXPECT_EQ(table['t' - 'a'], length);
  // The search now starts inside "start", at its first t, and false lets letters within words
  // count. The table is filled anew, so nothing of the word-start table remains.
  BuildLetterTable(r.data(), length, kTextStart + 1, 2, false, table);
  EXPECT_EQ(table['a' - 'a'], kTextStart + 2);  // after a link: every letter counts
  EXPECT_EQ(table['t' - 'a'], kTextStart + 1);
  EXPECT_EQ(table['b' - 'a'], kTextStart + 6);
  EXPECT_EQ(table['x' - 'a'], length);  // no key of the minimum length fits after it
  auto tail = textRecord("the art");
  // The a stands at 4 and a key of three bytes ends at 7, exactly the length of "the art", so this
  // last possible place must still be entered.
  BuildLetterTable(tail.data(), static_cast<uint16_t>(tail.size()), kTextStart, 3, true, table);
  EXPECT_EQ(table['a' - 'a'], kTextStart + 4);  // a key that ends the text is still looked for
}

// Moving the every-letter table on gives what building it afresh gives.
TEST(LinkMatching, LetterTableMovesOnAsItWouldBeBuilt) {
  // The text mixes capitals, punctuation and the whole alphabet, so each letter has a place at
  // first and loses it at a different step.
  auto r = textRecord("Zebra, quartz; jinx: abcdefghijklmnopqrstuvwxyz ZZ end");
  const uint16_t length = static_cast<uint16_t>(r.size());
  uint16_t moved[26], fresh[26];
  BuildLetterTable(r.data(), length, kTextStart, 2, false, moved);
  // Steps of three cut words at arbitrary places. The text has 54 characters, so the last round
  // starts exactly at the record's end, where no letter has a place left.
  for (uint16_t from = kTextStart; from <= length; from = static_cast<uint16_t>(from + 3)) {
    SCOPED_TRACE(from);
    // The same table is moved on in each round and not reset, so a wrong entry is carried into the
    // later comparisons.
    AdvanceLetterTable(r.data(), length, from, 2, moved);
    BuildLetterTable(r.data(), length, from, 2, false, fresh);
    EXPECT_TRUE(std::equal(moved, moved + 26, fresh));
  }
}

TEST(WikiMatching, TextsGiveTheirLinks) {
  // One row is a text with an optional tag and the link it must give. A URL's display text drops
  // the scheme and the part from '#', and a text after '|' replaces it. In the options, a title
  // that holds both kinds of quotes is set between bars, and the anchor has its space turned into
  // an underscore.
  struct Case {
    const char* text;
    const char* tag;
    wikilink_info::Kind kind;
    const char* display;
    const char* url;
    const char* page;
    const char* options;
  } cases[] = {
      {"((Home))", nullptr, wikilink_info::PAGE, "Home", "", "Home", "Class='WikiLink$3' Title='Home' "},
      {"((Home|start page))", nullptr, wikilink_info::PAGE, "start page", "", "Home",
       "Class='WikiLink$3' Title='Home' "},
      {"((Home#Part two))", nullptr, wikilink_info::PAGE, "Home", "", "Home",
       "Class='WikiLink$3' Title='Home#Part two' Anchor='Part_two'"},
      {"((it's \"x\"|y))", nullptr, wikilink_info::PAGE, "y", "", "it's \"x\"",
       "Class='WikiLink$3' Title=|it's \"x\"| "},
      {"((http://example.com/a/b#sec))", nullptr, wikilink_info::URL, "example.com/a/b",
       "http://example.com/a/b#sec", "", ""},
      {"((https://ex.org|Ex))", nullptr, wikilink_info::URL, "Ex", "https://ex.org", "", ""},
      {"((file:///tmp/x))", nullptr, wikilink_info::URL, "tmp/x", "file:///tmp/x", "", ""},
      {"((mailto:x))", nullptr, wikilink_info::URL, "x", "mailto:x", "", ""},
      {"((google:two words))", nullptr, wikilink_info::URL, "two words", "https://search.test/?q=two%20words", "",
       ""},
      {"((google:a&b#c+\"d\"))", nullptr, wikilink_info::URL, "a&b#c+\"d\"",
       "https://search.test/?q=a%26b%23c%2B%22d%22", "", ""},
      {"((google:Größe €))", nullptr, wikilink_info::URL, "Größe €",
       "https://search.test/?q=Gr%C3%B6%C3%9Fe%20%E2%82%AC", "", ""},
      {"((tarno:link it's))", nullptr, wikilink_info::URL, "link it's", "https://help.test/link+it%27s", "", ""},
      {"((Topic:Home))", "Topic", wikilink_info::PAGE, "Home", "", "Home", "Class='WikiLink$3' Title='Home' "},
      {"((topic;Home))", "Topic", wikilink_info::PAGE, "Home", "", "Home", "Class='WikiLink$3' Title='Home' "},
      {"((Other:Home))", "Topic", wikilink_info::NONE, "", "", "", ""},
      {"((H))", nullptr, wikilink_info::PAGE, "H", "", "H", "Class='WikiLink$3' Title='H' "},  // 13 bytes
      {"(())", nullptr, wikilink_info::NONE, "", "", "", ""},  // 12 bytes: too short
      {"(Home))", nullptr, wikilink_info::NONE, "", "", "", ""},
      {"((Home)", nullptr, wikilink_info::NONE, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The last two strings are the bases for the google: and tarno: prefixes. The first
    // percent-encodes the UTF-8 bytes, so a space becomes %20; the second writes a space as '+'.
    wikisettings_info settings{{'(', '('}, {')', ')'}, c.tag, "https://search.test/?", "https://help.test/"};
    auto r = textRecord(c.text);
    wikilink_info link;
    bool parsed = ParseWikiText(r.data(), static_cast<uint16_t>(r.size()), settings, &link);
    EXPECT_EQ(parsed, c.kind != wikilink_info::NONE);
    // A text that gives no link leaves nothing to compare; such rows only check that the parser
    // says so.
    if (!parsed) continue;
    EXPECT_EQ(link.kind, c.kind);
    EXPECT_EQ(link.display, c.display);
    EXPECT_EQ(link.url, c.url);
    EXPECT_EQ(link.page, c.page);
    if (c.kind == wikilink_info::PAGE) {
      EXPECT_EQ(WikiLinkOptions(link), c.options);
    }
  }
}

TEST(WikiMatching, OtherDelimitersAndTrailingCloseCharacters) {
  wikisettings_info settings{{'[', '['}, {']', ']'}, nullptr, "", ""};
  // Three brackets end the text. The last two are the closing pair, which leaves "Page|shown]",
  // and the remaining bracket is then trimmed from the display text.
  auto r = textRecord("[[Page|shown]]]");
  wikilink_info link;
  // The last two characters close; the display text loses trailing ']' characters.
  ASSERT_TRUE(ParseWikiText(r.data(), static_cast<uint16_t>(r.size()), settings, &link));
  EXPECT_EQ(link.display, "shown");
  EXPECT_EQ(link.page, "Page");
}
