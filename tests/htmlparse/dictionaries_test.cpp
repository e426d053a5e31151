// The tag, attribute and entity dictionaries, the character classes, and the
// entity look-ups by name, by code and by host text.
#include "htmlparse/dictionaries.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "htmlparse/host_char.h"
#include "htmlparse/import_cleanup.h"

namespace {

// The function-local static keeps a reference to the shared tables until the process ends. Entries
// reached through Dict() therefore stay valid even after a test calls ReleaseParserDictionaries,
// as the last test here does.
const parserdictionaries_info& Dict() {
  static auto dict = SharedParserDictionaries();
  return *dict;
}

// Each expected value is a union of class bits, so one character can be in several classes. A
// digit is 0x5, which is 0x4 shared with letters and the four punctuation marks plus 0x1 of its
// own. Lower-case letters have 0x26 and upper-case ones 0x46, differing only in 0x20 against 0x40.
TEST(CharClasses, ClassesOfTheSixLists) {
  struct Case {
    int c;
    uint32_t bits;
  };
  const Case cases[] = {{'\r', 0x18}, {'\n', 0x18}, {'\f', 0x18}, {' ', 0x8},  {'\t', 0x8}, {'-', 0x4},
                        {'.', 0x4},   {':', 0x4},   {'_', 0x4},   {'0', 0x5},  {'9', 0x5},  {'a', 0x26},
                        {'z', 0x26},  {'A', 0x46},  {'Z', 0x46},  {'<', 0},    {0, 0},      {127, 0},
                        {128, 0},     {0xE9, 0},    {-1, 0},      {0x20AC, 0}};
  // Codes outside ASCII, including the negative -1, must answer 0. CharClassOf takes an int, so it
  // has to range-check before using the code as an index.
  for (const Case& c : cases) EXPECT_EQ(CharClassOf(c.c), c.bits) << c.c;
  EXPECT_TRUE(IsWhiteChar('\n'));
  // The no-break space is not white and the Arabic-Indic digit 0x663 is not a digit, although
  // Unicode-aware functions may say otherwise.
  EXPECT_FALSE(IsWhiteChar(0xA0));
  EXPECT_TRUE(IsDigitChar('7'));
  EXPECT_FALSE(IsDigitChar(0x663));
  EXPECT_TRUE(IsLetterChar('q'));
  EXPECT_EQ(LowerChar('Q'), 'q');
  EXPECT_EQ(LowerChar('q'), 'q');
  EXPECT_EQ(LowerChar(0xC9), 0xC9);  // ASCII only
  EXPECT_EQ(UpperChar('q'), 'Q');
  // With both flags false the character is lowered. The second argument asks for upper case
  // instead, and the third keeps 'Q' as it was written.
  EXPECT_EQ(FoldNameChar('Q', false, false), 'q');
  EXPECT_EQ(FoldNameChar('q', true, false), 'Q');
  EXPECT_EQ(FoldNameChar('Q', false, true), 'Q');
}

TEST(Dictionaries, HashRule) {
  // The hash starts at 0 and multiplies by 31 before adding each byte, so a one-letter name is its
  // own code modulo the chain count: 'p' is 112, below 397.
  EXPECT_EQ(HashParserName("p", 397), 112u);
  // Worked out, the sum is 3213227, and modulo 397 that is chain 306.
  EXPECT_EQ(HashParserName("html", 397), (((104u * 31 + 116) * 31 + 109) * 31 + 108) % 397);
  // Unsigned wrap-around on long names.
  std::string longName(64, 'z');
  // The modulus is taken once, after the 32-bit sum has wrapped. Reducing at each character would
  // give another chain for names long enough to overflow, so a rewritten hash must keep both the
  // width and this order.
  uint32_t h = 0;
  for (char c : longName) h = static_cast<uint8_t>(c) + 31u * h;
  EXPECT_EQ(HashParserName(longName.c_str(), 797), h % 797);
}

TEST(TagDictionary, BuiltWhole) {
  EXPECT_TRUE(Dict().Complete());
  // Installing a name a second time updates its entry instead of adding one, so the two repeated
  // rows do not raise the count.
  EXPECT_EQ(Dict().TagCount(), 114u);  // 116 rows, ilayer and nolayer twice
  EXPECT_EQ(Dict().AttributeCount(), 150u);
  EXPECT_EQ(Dict().EntityCount(), 252u);
  // Both rows of a repeated name are compared with the one entry that name has, so the loop also
  // requires the repeated rows to agree with each other.
  for (const builtintag_row& row : BuiltinTags) {
    const tagdef_info* tag = Dict().LookupTagDef(row.name);
    ASSERT_NE(tag, nullptr) << row.name;
    EXPECT_EQ(tag->Name, row.name);
    EXPECT_EQ(tag->Versions, row.versions) << row.name;
    EXPECT_EQ(tag->Model, row.model) << row.name;
    EXPECT_EQ(tag->Parser, row.parser) << row.name;
    EXPECT_EQ(tag->Checker, row.checker) << row.name;
  }
}

// The expected values are written out here rather than read from BuiltinTags. The test above only
// shows that the dictionary copies its table; this one fails when a row of the table itself
// changes.
TEST(TagDictionary, RowsOfTheTable) {
  struct Case {
    const char* name;
    uint32_t versions, model;
    ElementParserId parser;
    TagCheckerId checker;
  };
  const Case cases[] = {
      {"html", 0x1f, 0x208002, ElementParserId::ParseHtmlRoot, TagCheckerId::CheckHtmlAttributes},
      {"style", 0x1e, 0x4, ElementParserId::ParseScriptText, TagCheckerId::CheckStyleAttributes},
      {"server", 0x40, 0x2001c, ElementParserId::ParseScriptText, TagCheckerId::None},
      {"frameset", 0x10, 0x2002, ElementParserId::ParseFramesetContent, TagCheckerId::None},
      {"h4", 0x1f, 0x404008, ElementParserId::ParseInlineContent, TagCheckerId::None},
      {"menu", 0x1a, 0x80008, ElementParserId::ParseListItems, TagCheckerId::None},
      {"plaintext", 0x1f, 0x80008, ElementParserId::ParsePreformatted, TagCheckerId::None},
      {"isindex", 0x1a, 0x9, ElementParserId::None, TagCheckerId::None},
      {"nolayer", 0x40, 0x20018, ElementParserId::ParseBlockContent, TagCheckerId::None},
      {"li", 0x1f, 0x48020, ElementParserId::ParseBlockContent, TagCheckerId::None},
      {"colgroup", 0x1c, 0x8080, ElementParserId::ParseColumnGroup, TagCheckerId::None},
      {"tfoot", 0x1c, 0x8180, ElementParserId::ParseTableSection, TagCheckerId::None},
      {"th", 0x1e, 0x48200, ElementParserId::ParseBlockContent, TagCheckerId::CheckCellAttributes},
      {"bdo", 0x1c, 0x10, ElementParserId::ParseInlineContent, TagCheckerId::None},
      {"img", 0x1f, 0x10011, ElementParserId::None, TagCheckerId::CheckImgAttributes},
      {"object", 0x1c, 0x11814, ElementParserId::ParseBlockContent, TagCheckerId::None},
      {"servlet", 0x100, 0x11810, ElementParserId::ParseBlockContent, TagCheckerId::None},
      {"wbr", 0x1c0, 0x11, ElementParserId::None, TagCheckerId::None},
      {"marquee", 0x80, 0x8010, ElementParserId::ParseInlineContent, TagCheckerId::None},
      {"map", 0x1e, 0x10, ElementParserId::ParseBlockContent, TagCheckerId::CheckIdNameAttributes},
      {"area", 0x1f, 0x9, ElementParserId::None, TagCheckerId::CheckAreaAttributes},
      {"select", 0x1f, 0x410, ElementParserId::ParseSelectContent, TagCheckerId::None},
      {"optgroup", 0x1c, 0x8400, ElementParserId::ParseOptionGroup, TagCheckerId::None},
      {"basefont", 0x1a, 0x11, ElementParserId::None, TagCheckerId::None},
      {"v:imagedata", 0x1f, 0x810011, ElementParserId::None, TagCheckerId::None},
      {"w:wrap", 0x1f, 0x810011, ElementParserId::None, TagCheckerId::None},
  };
  for (const Case& c : cases) {
    const tagdef_info* tag = Dict().LookupTagDef(c.name);
    ASSERT_NE(tag, nullptr) << c.name;
    EXPECT_EQ(tag->Versions, c.versions) << c.name;
    EXPECT_EQ(tag->Model, c.model) << c.name;
    EXPECT_EQ(tag->Parser, c.parser) << c.name;
    EXPECT_EQ(tag->Checker, c.checker) << c.name;
  }
  // Look-ups are exact.
  EXPECT_EQ(Dict().LookupTagDef("P"), nullptr);
  // Case is not folded by the look-up, so a caller must pass the name already in lower case.
  EXPECT_NE(Dict().LookupTagDef("p"), nullptr);
  // A prefix gives a name no special treatment: v:imagedata is found because it has a row, and o:p
  // has none.
  EXPECT_EQ(Dict().LookupTagDef("o:p"), nullptr);
  // The empty name finds nothing even though the entry from XmlTag() has an empty name, because
  // that entry is kept outside the chains.
  EXPECT_EQ(Dict().LookupTagDef(""), nullptr);
  EXPECT_EQ(Dict().LookupTagDef(nullptr), nullptr);
}

// The set is gathered from the models in the dictionary and compared whole, so a tag that gains
// the BreaksParagraph bit fails the test just as one that loses it does.
TEST(TagDictionary, ParagraphBreakersAreExactlyTheListedOnes) {
  std::set<std::string> breakers;
  for (const builtintag_row& row : BuiltinTags)
    if (Dict().LookupTagDef(row.name)->Model & BreaksParagraph) breakers.insert(row.name);
  EXPECT_EQ(breakers, (std::set<std::string>{"p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "pre",
                                             "blockquote", "div", "align", "center"}));
}

TEST(TagDictionary, WellKnownEntries) {
  const ParserTagGlobals& g = Dict().Tags();
  // The struct is read as a plain array of pointers. This works only while ParserTagGlobals holds
  // nothing but tag pointers, kWellKnownTagCount of them; a member of another kind would shift or
  // break the walk.
  const tagdef_info* const* slots = reinterpret_cast<const tagdef_info* const*>(&g);
  std::set<const tagdef_info*> distinct;
  for (size_t i = 0; i < kWellKnownTagCount; ++i) {
    ASSERT_NE(slots[i], nullptr) << i;
    distinct.insert(slots[i]);
  }
  // Equal sizes mean that no two fields point to the same tag, which would happen if a name were
  // repeated where the fields are filled.
  EXPECT_EQ(distinct.size(), kWellKnownTagCount);
  // Non-null and distinct slots could still be in the wrong order, so a few fields are matched
  // with their names. A colon in a tag name becomes an underscore in the field name.
  EXPECT_EQ(g.p, Dict().LookupTagDef("p"));
  EXPECT_EQ(g.h6->Name, "h6");
  EXPECT_EQ(g.blockquote->Name, "blockquote");
  EXPECT_EQ(g.v_imagedata->Name, "v:imagedata");
  EXPECT_EQ(g.w_wrap->Name, "w:wrap");
  EXPECT_EQ(g.colgroup->Name, "colgroup");

  // This entry stands alone: it has no name, parser or checker, and its null Next shows that it is
  // linked into no chain.
  const tagdef_info* xml = Dict().XmlTag();
  EXPECT_TRUE(xml->Name.empty());
  EXPECT_EQ(xml->Versions, 0x1Fu);
  EXPECT_EQ(xml->Model, ModelBlock);
  EXPECT_EQ(xml->Parser, ElementParserId::None);
  EXPECT_EQ(xml->Checker, TagCheckerId::None);
  EXPECT_EQ(xml->Next, nullptr);
}

TEST(AttributeDictionary, RowsKindsAndWellKnownEntries) {
  struct Case {
    const char* name;
    uint32_t versions;
    AttrCheckerId checker;
  };
  const Case cases[] = {
      {"frameborder", 0x10, AttrCheckerId::None},       {"accept-charset", 0x1c, AttrCheckerId::None},
      {"gridy", 0x1c0, AttrCheckerId::None},            {"xml:lang", 0x20, AttrCheckerId::None},
      {"last_visit", 0x40, AttrCheckerId::None},        {"object", 0x8, AttrCheckerId::None},
      {"topmargin", 0x80, AttrCheckerId::None},         {"align", 0x1f, AttrCheckerId::CheckAlignValue},
      {"background", 0x1a, AttrCheckerId::CheckUrlValue}, {"lowsrc", 0x1c0, AttrCheckerId::CheckUrlValue},
      {"datasrc", 0x80, AttrCheckerId::CheckUrlValue},  {"valign", 0x1e, AttrCheckerId::CheckValignValue},
      {"noresize", 0x10, AttrCheckerId::CheckBoolValue}, {"usemap", 0x1f, AttrCheckerId::CheckBoolValue},
      {"id", 0x1c, AttrCheckerId::CheckIdValue},        {"name", 0x1f, AttrCheckerId::CheckNameValue},
      {"onunload", 0x1c, AttrCheckerId::CheckScriptValue},
      {"ondatasetcomplete", 0x80, AttrCheckerId::CheckScriptValue},
  };
  for (const Case& c : cases) {
    const attrdef_info* a = Dict().LookupAttributeDef(c.name);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->Versions, c.versions) << c.name;
    EXPECT_EQ(a->Checker, c.checker) << c.name;
  }
  // The three predicates return bool, so adding them counts the rows in each kind. The totals
  // below catch a name that is in a predicate's list but spelled differently in the table, since
  // it would match no row.
  size_t url = 0, script = 0, boolean = 0;
  for (const builtinattr_row& row : BuiltinAttributes) {
    url += IsUrlAttribute(row.name);
    script += IsScriptAttribute(row.name);
    boolean += IsBooleanAttribute(row.name);
    const attrdef_info* a = Dict().LookupAttributeDef(row.name);
    // Only these three attributes may have NoWrap set; for every other row the flag must be false.
    bool noWrap = std::strcmp(row.name, "alt") == 0 || std::strcmp(row.name, "value") == 0 ||
                  std::strcmp(row.name, "content") == 0;
    EXPECT_EQ(a->NoWrap, noWrap) << row.name;
    EXPECT_FALSE(a->Literal);
  }
  EXPECT_EQ(url, 12u);
  EXPECT_EQ(script, 26u);
  EXPECT_EQ(boolean, 18u);
  // The predicates match the exact lower-case name, as the dictionary look-ups do, and accept a
  // null name.
  EXPECT_FALSE(IsUrlAttribute("HREF"));
  EXPECT_FALSE(IsScriptAttribute(nullptr));

  const ParserAttributeGlobals& g = Dict().Attributes();
  // As with the tags, this cast relies on ParserAttributeGlobals being made up of attribute
  // pointers alone.
  const attrdef_info* const* slots = reinterpret_cast<const attrdef_info* const*>(&g);
  for (size_t i = 0; i < kWellKnownAttributeCount; ++i) ASSERT_NE(slots[i], nullptr) << i;
  EXPECT_EQ(g.href->Name, "href");
  EXPECT_EQ(g.datafld->Name, "datafld");
  EXPECT_EQ(g.height->Name, "height");
}

TEST(AttributeDictionary, InstallingAgainReplacesAndClears) {
  hashdict_info<attrdef_info, kAttributeChainCount> dict;
  attrdef_info* a = InstallAttributeDef(dict, "alt", 0x1f, AttrCheckerId::None);
  a->NoWrap = true;
  a->Literal = true;
  // The same pointer comes back, so code holding the entry sees the new values. The flags set by
  // hand above must be cleared, or a redefined attribute would keep the old one's wrapping
  // behaviour.
  EXPECT_EQ(InstallAttributeDef(dict, "alt", 0x2, AttrCheckerId::CheckUrlValue), a);
  EXPECT_EQ(a->Versions, 0x2u);
  EXPECT_EQ(a->Checker, AttrCheckerId::CheckUrlValue);
  EXPECT_FALSE(a->NoWrap);
  EXPECT_FALSE(a->Literal);
  EXPECT_EQ(dict.size(), 1u);

  hashdict_info<tagdef_info, kTagChainCount> tags;
  tagdef_info* t = InstallTagDef(tags, "x", 0x1, 0x10, ElementParserId::ParseInlineContent, TagCheckerId::None);
  // A second install of a tag replaces the versions, parser and checker but adds to the model:
  // 0x10 from the first call and 0x8 from this one give 0x18. To drop a model bit, installing
  // again is not enough.
  InstallTagDef(tags, "x", 0x40, 0x8, ElementParserId::ParseBlockContent, TagCheckerId::CheckHrAttributes);
  EXPECT_EQ(t->Versions, 0x40u);
  EXPECT_EQ(t->Model, 0x18u);
  EXPECT_EQ(t->Parser, ElementParserId::ParseBlockContent);
  EXPECT_EQ(t->Checker, TagCheckerId::CheckHrAttributes);
  // The clean-up bits follow the entry's name, parser and model.
  EXPECT_EQ(CleanupTagBit(t), 0u);
  // The list bit comes from the new parser and the row-group bit from the model, so the bits must
  // be worked out again on every install, not only on the first.
  InstallTagDef(tags, "x", 0x40, ModelRowGroup, ElementParserId::ParseListItems, TagCheckerId::None);
  EXPECT_EQ(CleanupTagBit(t), CleanupList | CleanupRowGroup);
  // The parser is None and the model 0 here, so the name alone gives td its bit.
  EXPECT_EQ(CleanupTagBit(InstallTagDef(tags, "td", 0, 0, ElementParserId::None, TagCheckerId::None)), CleanupCell);
  // A new entry goes to the front of its chain.
  tagdef_info* u = nullptr;
  // The loop looks for some name that falls in the same chain as "x", so the test does not depend
  // on the value of kTagChainCount. Only the colliding name is installed; the ones tried before it
  // leave the dictionary as it was.
  for (int i = 0; i < 2000 && u == nullptr; ++i) {
    std::string name = std::string("t").append(std::to_string(i));
    if (HashParserName(name.c_str(), kTagChainCount) == HashParserName("x", kTagChainCount))
      u = InstallTagDef(tags, name.c_str(), 0, 0, ElementParserId::None, TagCheckerId::None);
  }
  // Without a collision the two checks below would have nothing to compare, so the test stops
  // here.
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(tags.chains()[HashParserName("x", kTagChainCount)], u);
  EXPECT_EQ(u->Next, t);
}

TEST(Dictionaries, ShortAndLongNamesAreFoundAsTheirChainsHoldThem) {
  // Every entry is found by its name, whatever its length.
  const auto dict = SharedParserDictionaries();
  ASSERT_NE(dict, nullptr);
  for (const builtintag_row& row : BuiltinTags) {
    const tagdef_info* tag = dict->LookupTagDef(row.name);
    ASSERT_NE(tag, nullptr) << row.name;
    EXPECT_EQ(tag->Name, row.name);
  }
  for (const builtinattr_row& row : BuiltinAttributes) {
    const attrdef_info* attr = dict->LookupAttributeDef(row.name);
    ASSERT_NE(attr, nullptr) << row.name;
    EXPECT_EQ(attr->Name, row.name);
  }
  // The unknown names surround the eight-byte limit: eight letters, nine letters, and known names
  // with one letter added on either side of it. A look-up that compared only the first eight bytes
  // would wrongly accept "blockquotex" as blockquote.
  for (const char* unknown : {"", "q1", "divv", "abcdefgh", "abcdefghi", "DIV", "blockquotex"})
    EXPECT_EQ(dict->LookupTagDef(unknown), nullptr) << unknown;
  EXPECT_EQ(dict->LookupTagDef("blockquote"), dict->Tags().blockquote);  // past eight bytes
  EXPECT_EQ(dict->LookupAttributeDef("longdesc"), dict->Attributes().longdesc);  // eight exactly

  // A small dictionary filled past what its table of short names holds:
  // the chains answer, and a name added again is found as its newest entry.
  hashdict_info<entitynode_info, 3> small;
  std::vector<entitynode_info*> added;
  for (int i = 0; i < 40; ++i) added.push_back(small.Add(("e" + std::to_string(i)).c_str()));
  added.push_back(small.Add("a-name-past-eight"));
  // Comparing pointers, not just names, also shows that entries do not move while the dictionary
  // grows.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(small.Lookup(("e" + std::to_string(i)).c_str()), added[i]) << i;
  EXPECT_EQ(small.Lookup("a-name-past-eight"), added.back());
  EXPECT_EQ(small.Lookup("e40"), nullptr);
  // Add never merges, unlike the Install functions: each call makes a new entry, and the newer one
  // hides the older.
  hashdict_info<entitynode_info, 3> again;
  entitynode_info* first = again.Add("amp");
  entitynode_info* second = again.Add("amp");
  EXPECT_NE(first, second);
  EXPECT_EQ(again.Lookup("amp"), second);
  // The empty name must miss before it is added and be found afterwards, so it cannot be confused
  // with an unused place in the table of short names.
  EXPECT_EQ(again.Lookup(""), nullptr);
  again.Add("");
  EXPECT_NE(again.Lookup(""), nullptr);
  // Clear has to empty the table of short names along with the chains; otherwise this look-up
  // could still return an entry that is gone.
  again.Clear();
  EXPECT_EQ(again.Lookup("amp"), nullptr);
}

// ---------------------------------------------------------------------------
// Entities.

TEST(EntityDictionary, OrderAndRowsWithoutHostText) {
  EXPECT_STREQ(BuiltinEntities[0].Name, "nbsp");
  // The table gives nbsp the code 32, not 160. The look-ups by code further down depend on this.
  EXPECT_EQ(BuiltinEntities[0].Code, 32);
  EXPECT_STREQ(BuiltinEntities[kBuiltinEntityCount - 1].Name, "euro");
  size_t diams = 0;
  // The position of diams is searched for, so rows may be added before it. What is fixed is the
  // order of the five rows that follow it.
  for (size_t i = 0; i < kBuiltinEntityCount; ++i)
    if (std::strcmp(BuiltinEntities[i].Name, "diams") == 0) diams = i;
  const char* after[] = {"quot", "amp", "lt", "gt", "OElig"};
  const int codes[] = {34, 38, 60, 62, 338};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_STREQ(BuiltinEntities[diams + 1 + k].Name, after[k]);
    EXPECT_EQ(BuiltinEntities[diams + 1 + k].Code, codes[k]);
  }
  // Rows without host text can never be found by FindEntityByHostText, so the set of them is
  // pinned exactly.
  std::set<std::string> without;
  std::set<std::string> names;
  for (const entitydef_info& row : BuiltinEntities) {
    names.insert(row.Name);
    if (row.HostText == nullptr) without.insert(row.Name);
    else EXPECT_GE(row.HostLength, 1u);
    EXPECT_EQ(Dict().LookupEntityDef(row.Name)->Code, row.Code) << row.Name;
  }
  // Equal counts mean that no entity name is repeated, so no row replaces or hides another in the
  // dictionary.
  EXPECT_EQ(names.size(), kBuiltinEntityCount);
  EXPECT_EQ(without, (std::set<std::string>{"nbsp", "quot", "amp", "lt", "gt"}));
}

// ICU's reader of the host character set judges the host-text column and
// the code column together: the first character of each row's host bytes
// is the row's character.
std::vector<uint32_t> IcuDecodeHost(const uint8_t* bytes, size_t length) {
  // If the converter cannot be opened, err stops the loop below before its first read and the
  // result is empty. An error during reading ends the loop after that call's value has been added.
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("LMBCS-1", &err);
  EXPECT_TRUE(U_SUCCESS(err));
  std::vector<uint32_t> out;
  const char* src = reinterpret_cast<const char*>(bytes);
  const char* end = src + length;
  while (src < end && U_SUCCESS(err)) out.push_back(static_cast<uint32_t>(ucnv_getNextUChar(cnv, &src, end, &err)));
  ucnv_close(cnv);
  return out;
}

TEST(EntityDictionary, HostTextsDecodeToTheirCodes) {
  for (const entitydef_info& row : BuiltinEntities) {
    if (row.HostText == nullptr) continue;
    const uint8_t* host = reinterpret_cast<const uint8_t*>(row.HostText);
    std::vector<uint32_t> icu = IcuDecodeHost(host, row.HostLength);
    ASSERT_FALSE(icu.empty()) << row.Name;
    // Only the first character is compared, since a row's host text may hold more than one.
    EXPECT_EQ(icu[0], static_cast<uint32_t>(row.Code)) << row.Name;
    size_t used = 0;
    EXPECT_EQ(DecodeHostChar(host, row.HostLength, &used), static_cast<uint32_t>(row.Code)) << row.Name;
    // The first byte alone determines the length of a host character, and the decoder must consume
    // exactly that many bytes. Callers use HostCharLength to cut out one character before looking
    // it up.
    EXPECT_EQ(used, HostCharLength(host[0])) << row.Name;
  }
}

TEST(HostChar, AgreesWithIcuOnSingleBytesAndUnicodeGroup) {
  // Values below 0x20 are left out because some of them, such as 0x01 and 0x14, begin longer forms
  // and are not characters by themselves.
  for (int b = 0x20; b <= 0xFF; ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    size_t used = 0;
    EXPECT_EQ(DecodeHostChar(&byte, 1, &used), IcuDecodeHost(&byte, 1).at(0)) << b;
    EXPECT_EQ(used, 1u);
    if (b >= 0x80) {
      uint8_t grouped[2] = {0x01, byte};  // group 1 with a high byte: the same character
      EXPECT_EQ(DecodeHostChar(grouped, 2, &used), IcuDecodeHost(grouped, 2).at(0)) << b;
    }
  }
  // After 0x14 come the two bytes of a Unicode unit, high byte first: 0x20 and 0xAC make 0x20AC,
  // the euro sign.
  const uint8_t unicode[3] = {0x14, 0x20, 0xAC};
  EXPECT_EQ(DecodeHostChar(unicode, 3, nullptr), 0x20ACu);
  EXPECT_EQ(IcuDecodeHost(unicode, 3).at(0), 0x20ACu);

  // Cut short or unknown: the replacement character, never a read past n.
  size_t used = 0;
  // Two of the three bytes are given, and both count as used, so a loop that advances by used
  // still reaches the end of cut-off input.
  EXPECT_EQ(DecodeHostChar(unicode, 2, &used), 0xFFFDu);
  EXPECT_EQ(used, 2u);
  const uint8_t unknown[2] = {0x0F, 0x41};
  EXPECT_EQ(DecodeHostChar(unknown, 2, &used), 0xFFFDu);
  // A null pointer is never read, whatever length comes with it, and used is set to 0 instead of
  // keeping its earlier value.
  EXPECT_EQ(DecodeHostChar(nullptr, 4, &used), 0xFFFDu);
  EXPECT_EQ(used, 0u);
}

TEST(EntityLookups, EntityCodeOf) {
  struct Case {
    const char* text;
    int code;
  };
  // Numbers are read leniently: a leading space, a sign or a second 0x is accepted, reading stops
  // at the first character that does not fit, and overflow is held at INT_MAX. Names are strict:
  // they need the ampersand, their exact case and no semicolon. Whatever cannot be read gives 0.
  const Case cases[] = {
      {"&#x41", 65},  {"&#X41", 65},      // HTML allows the upper-case X
      {"&#65abc", 65}, {"&#65", 65},      {"&#x20ac", 0x20AC}, {"&#x0x41", 65},
      {"&# 65", 65},   {"&#-5", -5},      {"&#", 0},           {"&#x", 0},
      {"&#xg", 0},     {"&#abc", 0},      {"&#99999999999999", INT_MAX},
      {"&nbsp", 32},   {"&NBSP", 0},      {"&amp", 38},        {"&euro", 8364},
      {"&Alpha", 913}, {"&alpha", 945},   {"&amp;", 0},        {"&nosuch", 0},
      {"&", 0},        {"amp", 0},        {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(EntityCodeOf(c.text), c.code) << c.text;
  EXPECT_EQ(EntityCodeOf(nullptr), 0);
}

TEST(EntityLookups, FindEntityNameByCode) {
  struct Case {
    int code;
    const char* name;
  };
  // Code 32 finds nbsp and 160 finds nothing, because the table stores nbsp under 32. A caller
  // that wants a name for a real no-break space must map it first.
  const Case cases[] = {{32, "nbsp"}, {160, nullptr}, {38, "amp"},   {8364, "euro"},   {233, "eacute"},
                        {9674, "loz"}, {977, "thetasym"}, {0, nullptr}, {-1, nullptr}, {0x1F600, nullptr}};
  for (const Case& c : cases) {
    const char* got = FindEntityNameByCode(c.code);
    if (c.name == nullptr) EXPECT_EQ(got, nullptr) << c.code;
    else EXPECT_STREQ(got, c.name) << c.code;
  }
}

TEST(EntityLookups, FindEntityByHostText) {
  struct Case {
    // A std::string can carry zero bytes, but a plain literal would end at the first one. The row
    // for the Unicode unit 00E9 therefore gives its length, 3.
    std::string bytes;
    const char* name;
  };
  const Case cases[] = {
      {"\x82", "eacute"},             // one byte: rows before it compare by bytes only
      {"\x01\x82", "eacute"},         // the same character in its group-1 form
      {std::string("\x14\x00\xE9", 3), "eacute"},  // and as a Unicode unit
      {"\x90", "Eacute"},             // case is kept apart
      {"\xAD", "iexcl"},
      {"\x14\x20\xAC", "euro"},
      {"\x01\x76", "trade"},
      {"\x02\xA4", "Alpha"},
      {"\x02\x77", "asymp"},          // the first character of its host bytes
      {"\x10\x81\xC8", "and"},
      {"\x14\x21\x22", "trade"},      // another form of a group-1 extra
      {"\x07", "bull"},               // one byte that names a group-1 extra
      {"\xFF", nullptr},              // no-break space: nbsp has no host bytes
      {"\x14\x26\x00", nullptr},
      {"\x14\x20", nullptr},          // cut short
      {"\x0F\x41", nullptr},
  };
  for (const Case& c : cases) {
    // The look-up goes by the character, not by one fixed spelling: 0x82, 0x01 0x82 and 0x14 0x00
    // 0xE9 all find eacute.
    const char* got = FindEntityByHostText(nullptr, c.bytes.data(), static_cast<uint16_t>(c.bytes.size()));
    std::string label;
    // The bytes are printed as numbers because many are not readable text; unsigned char makes
    // 0x82 appear as 130 and not as a negative number.
    for (unsigned char b : c.bytes) label += std::to_string(b) + " ";
    if (c.name == nullptr) EXPECT_EQ(got, nullptr) << label;
    else EXPECT_STREQ(got, c.name) << label;
  }
  EXPECT_EQ(FindEntityByHostText(nullptr, nullptr, 1), nullptr);
  EXPECT_EQ(FindEntityByHostText(nullptr, "\x82", 0), nullptr);

  // Every row's own host character finds that row or an earlier row of the
  // same character.
  for (const entitydef_info& row : BuiltinEntities) {
    if (row.HostText == nullptr) continue;
    // The look-up is given just the first character of the row's text, cut to the length its lead
    // byte sets.
    uint16_t n = static_cast<uint16_t>(HostCharLength(static_cast<uint8_t>(row.HostText[0])));
    const char* got = FindEntityByHostText(nullptr, row.HostText, n);
    ASSERT_NE(got, nullptr) << row.Name;
    // The codes are compared rather than the names, since an earlier row with the same character
    // is a correct answer too. EntityCodeOf expects the ampersand, so it is put back in front.
    EXPECT_EQ(EntityCodeOf((std::string("&") + got).c_str()), row.Code) << row.Name;
  }
}

TEST(Dictionaries, SharedTablesAreBuiltOnceForAllThreads) {
  auto a = SharedParserDictionaries();
  auto b = SharedParserDictionaries();
  EXPECT_EQ(a.get(), b.get());
  // This gives up only the shared holder's reference. The tables behind a and b stay until those
  // two are gone, and the next call must still hand out a complete set.
  ReleaseParserDictionaries();
  auto c = SharedParserDictionaries();
  ASSERT_NE(c, nullptr);
  EXPECT_NE(a->LookupTagDef("p"), nullptr);  // the old tables live while held
  EXPECT_NE(c->LookupTagDef("p"), nullptr);
}

}  // namespace
