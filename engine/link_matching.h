// Link and wiki matching: finding key words in the text of a TEXT record,
// and reading a delimited wiki text into the link it stands for.
#pragma once
#include <cstdint>
#include <string>

constexpr uint16_t kTextStart = 8;  // text of a TEXT record begins after its header and font id
constexpr uint16_t kMaxMatchKey = 80;

enum MatchKind : uint16_t { MATCH_WHOLE_WORD = 1, MATCH_STARTS = 2, MATCH_ENDS = 3, MATCH_SUBSTRING = 4 };

// Per letter a..z, the first position from `from` (up to length - minKey)
// where a word beginning with that letter starts, or where the letter stands
// at all when wordStartsOnly is off; the record length for none.
void BuildLetterTable(const uint8_t* record, uint16_t length, uint16_t from, uint16_t minKey, bool wordStartsOnly,
                      uint16_t table[26]);

// Moves an every-letter table (wordStartsOnly off) on to a later `from`:
// only entries before it are looked for again, each from `from` on, so a
// record's matches cost one pass over its text per letter at most.
void AdvanceLetterTable(const uint8_t* record, uint16_t length, uint16_t from, uint16_t minKey, uint16_t table[26]);

// The first match of the key at or after *scan that passes the kind's word
// test (a position whose test fails is passed over). With extend, starts
// grow forward over letters, ends backward (not before `start`), whole words
// both. True with [*matchStart, *matchEnd); *scan is left at the match.
bool FindKeyMatch(const uint8_t* record, uint16_t length, uint16_t start, uint16_t* scan, const char* key,
                  uint16_t keyLength, uint16_t kind, bool extend, uint16_t* matchStart, uint16_t* matchEnd);

// What a delimited wiki text stands for.
struct wikilink_info {
  enum Kind { NONE, URL, PAGE } kind = NONE;
  std::string display;  // the link's visible text
  std::string url;      // URL links
  std::string target;   // the whole target (before "|")
  std::string page;     // page links: the name looked up
  std::string anchor;   // text after the last "#", when there is one
};

struct wikisettings_info {
  char open[2];
  char close[2];
  const char* tag;            // without its colon; null or empty for none
  const char* searchAddress;  // "google:" texts
  const char* helpAddress;    // "tarno:" texts
};

// Reads the text of a TEXT record (record bytes, record length) that holds
// one delimited wiki text; false when it is none.
bool ParseWikiText(const uint8_t* record, uint16_t length, const wikisettings_info& settings, wikilink_info* out);

// Every byte outside the unreserved set as %XX; a blank as blankForm.
std::string PercentEncode(const std::string& text, const char* blankForm);

// The options of a wiki page link: class, title (the whole target) and, with
// an anchor, the anchor with blanks, ':' and '"' made '_'. Values are quoted
// so that no character of the target ends them.
std::string WikiLinkOptions(const wikilink_info& link);

struct alteremit_info;
struct alterctx_info;
// The per-record cases of actions 2386 (link matching in the mode of the
// sub-code) and 2816 (wiki matching).
uint16_t LinkMatchingCase(alteremit_info* emit, alterctx_info* context);
uint16_t WikiMatchingCase(alteremit_info* emit, alterctx_info* context);
