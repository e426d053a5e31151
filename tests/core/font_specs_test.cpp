/*
 * Checks how font specs such as "RED +BOLD 10pt" are read, applied, matched and printed. A spec
 * goes through parse(), which yields a change (the values) and a mask (which of those values were
 * given), and the tests hand both on to the code that alters a font id, the four font bytes of a
 * stored header or a text run, or that filters runs by them. Removing effects follows different
 * rules for new text and for existing runs, so these have separate tables. Face names are looked
 * up in an item's face table, which SpecItem fills. The last test closes the circle: a font id
 * printed by FontToText must parse back to the same id.
 */
#include "core/font_specs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/font_table.h"
#include "core/signatures.h"
#include "core/status.h"

namespace {

// The shifts leave the higher components in place, so this counts on MakeRGB using the low byte of
// each argument: for 0x12AB34 the second argument is 0x12AB, of which 0xAB is the green part.
constexpr uint32_t W(uint32_t rrggbb) { return MakeRGB(rrggbb >> 16, rrggbb >> 8, rrggbb); }

// An item whose face table holds the standard faces and the given ones.
class SpecItem {
 public:
  // The faces take the same way as stored ones, built into a record and read back from it. With no
  // faces the record is a bare header and the item has the standard faces alone. The checks are
  // EXPECT because gtest's ASSERT macros return and cannot stand in a constructor.
  explicit SpecItem(std::vector<fontface_info> faces = {}) : item_(nullptr) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(BuildFontTableRecord(faces.data(), faces.size(), &bytes), 0);
    EXPECT_EQ(item_.RecordFontFaces(bytes.data(), bytes.data() + bytes.size()), 0);
  }
  QuelmRTItem* get() { return &item_; }

 private:
  QuelmRTItem item_;
};

// The struct starts zeroed and strncpy stops one byte short of the array, so a longer name is cut
// but stays terminated.
fontface_info face(uint8_t id, const char* name) {
  fontface_info f{};
  f.faceId = id;
  std::strncpy(f.name, name, sizeof f.name - 1);
  return f;
}

// Index 0 belongs to the first spec and index 1 to the second. A value in change means something
// only where the mask field of the same name is nonzero.
struct Parsed {
  fontchange_info change[2];
  fontmask_info mask[2];
};

Parsed parse(const char* spec1, const char* spec2 = nullptr, const QuelmRTItem* item = nullptr) {
  // Nothing is set beforehand, so whatever a test reads from the result has to be written by
  // ParseFontSpec, including the second entry when spec2 is null.
  Parsed p;
  EXPECT_EQ(ParseFontSpec(spec1, spec2, item, p.change, p.mask), 0) << spec1;
  return p;
}

fontid_info id(uint8_t face, uint8_t attributes, uint8_t color, uint8_t size) {
  return fontid_info{face, attributes, color, size};
}

ColorValue value(uint16_t flags, uint32_t rgb = 0) {
  return ColorValue{flags, RGBRed(rgb), RGBGreen(rgb), RGBBlue(rgb), 0};
}

// An empty record vector stands for "no colour record" and is passed as null with length 0. The
// code chooses which property is printed; the default prints the whole font.
std::string toText(const fontid_info& f, const std::vector<uint8_t>& record, const QuelmRTItem* item,
                   uint16_t code = kFontPropertyFont) {
  char out[kFontTextSize];
  // With the buffer full of 'x', a missing terminator shows up as trailing letters and cannot be
  // hidden by a zero that happened to be on the stack.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(FontToText(f, record.empty() ? nullptr : record.data(), record.size(), item, out, sizeof out, code), 0);
  return out;
}

// Lays out a colour record byte by byte, with the flags low byte first: 0x8000 becomes 0x00, 0x80.
// The three colour bytes follow, then a zero.
std::vector<uint8_t> colorRecord(uint16_t flags, uint32_t rgb) {
  return {static_cast<uint8_t>(SIG_CD_COLOR), kColorRecordLength, static_cast<uint8_t>(flags & 0xFF),
          static_cast<uint8_t>(flags >> 8), RGBRed(rgb), RGBGreen(rgb), RGBBlue(rgb), 0};
}

}  // namespace

TEST(FontSpecs, NullFirstSpecTouchesNothing) {
  Parsed p;
  // The fill pattern makes any write visible. The second spec is a valid "RED", which would put 2
  // into change[1].color, so finding 0xAB there shows that the null first spec stops the call
  // before either spec is read.
  std::memset(&p, 0xAB, sizeof p);
  EXPECT_EQ(ParseFontSpec(nullptr, "RED", nullptr, p.change, p.mask), STS_BAD_ARGUMENT);
  EXPECT_EQ(p.change[1].color, 0xAB);
  EXPECT_EQ(p.mask[0].face, 0xABABABABu);
}

// What each spec gives: the parts that are given and their values.
TEST(FontSpecs, ParseTable) {
  SpecItem item({face(5, "Arial"), face(6, "Courier New"), face(7, "Tahoma")});
  // Has the standard faces alone, so the same spec can be tried with and without a matching face
  // name: "Courier New" gives face 6 from the item above and the monospace family, 4, from this
  // one.
  SpecItem plainItem;
  // Rows to know when changing the parser: a later size replaces an earlier one ("12pt 14pt" gives
  // 14), sizes 0 and 300 are dropped while 100 is taken, and an explicit RGB colour reports
  // palette index 0 with the real colour in rgb. The rgb column is compared in each row, so a spec
  // that gives no colour has to leave it 0.
  struct Case {
    const char* spec;
    bool withFaces;
    int face;  // -1: not given
    int size;
    int color;
    uint32_t rgb;
  } cases[] = {
      {"RED +BOLD", true, -1, -1, 2, W(0xFF0000)},
      {"+BOLD", true, -1, -1, -1, 0},
      {"Arial 12pt", true, 5, 12, -1, 0},
      {"Arial 12pt", false, -1, 12, -1, 0},
      {"Arial Black 12", true, 5, 12, 0, 0},  // BLACK is a colour word
      {"sans-serif 10pt", true, 1, 10, -1, 0},
      {"Sans-Serif", false, -1, -1, -1, 0},  // families compare exactly
      {"monospace", false, 4, -1, -1, 0},
      {"serif", false, 0, -1, -1, 0},
      {"Courier New", false, 4, -1, -1, 0},  // "COURIER" when nothing longer matches
      {"Courier New", true, 6, -1, -1, 0},
      {"sans-serif Tahoma", true, 7, -1, -1, 0},  // a face name replaces the family
      {"12pt 14pt", true, -1, 14, -1, 0},
      {"300pt", true, -1, -1, -1, 0},
      {"0pt", true, -1, -1, -1, 0},
      {"100pt", true, -1, 100, -1, 0},
      {"COLOR5", true, -1, -1, 5, W(0xFF00FF)},
      {"COLOR5 RED", true, -1, -1, 2, W(0xFF0000)},
      {"COLOR 7 10pt", true, -1, 10, 7, W(0x00FFFF)},  // "COLOR 7" is read by the colour parser
      {"10pt COLOR 7", true, -1, 7, 7, W(0x00FFFF)},   // ... and its number, apart, as a size too
      {"COLOR300", true, -1, -1, -1, 0},  // beyond the palette: ignored
      {"COLOR 260 10pt", true, -1, 10, -1, 0},
      {"RGB12,34,56 10pt", true, -1, 10, 0, MakeRGB(12, 34, 56)},
      {"RGB 12, 34, 56", true, -1, -1, 0, MakeRGB(12, 34, 56)},
      {"rgb( 12, 34, 56) 9pt", true, -1, 9, 0, MakeRGB(12, 34, 56)},
      {"#12AB34 +BOLD", true, -1, -1, 0, W(0x12AB34)},
      {"12,34", true, -1, 12, -1, 0},   // 34 follows a comma directly
      {"12, 34", true, -1, 34, -1, 0},  // not directly: a size
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.spec, nullptr, c.withFaces ? item.get() : plainItem.get());
    const fontchange_info& ch = p.change[0];
    const fontmask_info& m = p.mask[0];
    // Mask and value are folded into one number: -1 stands for "not given", which keeps a given 0,
    // such as face 0 for "serif", apart from an absent one.
    EXPECT_EQ(m.face ? ch.face : -1, c.face) << c.spec;
    EXPECT_EQ(m.pointSize ? ch.pointSize : -1, c.size) << c.spec;
    EXPECT_EQ(m.color ? ch.color : -1, c.color) << c.spec;
    EXPECT_EQ(ch.rgb, c.rgb) << c.spec;
    // No second spec was passed, so its mask has to come back empty and not merely unwritten.
    EXPECT_EQ(p.mask[1].face | p.mask[1].color | p.mask[1].attributesSet, 0u) << c.spec;
  }
}

TEST(FontSpecs, StyleWordsAndTheirForms) {
  // The bits are 0x01 bold, 0x02 italic, 0x04 underline, 0x08 strikethrough, 0x10 superscript,
  // 0x20 subscript and 0x80 shadow. Emboss and extrude have no bit of their own: they are shadow
  // plus a script bit, 0x90 and 0xA0. This is why "+SUPERSCRIPT" also removes 0x80, as adding 0x10
  // to shadowed text would otherwise make it embossed. A bare word goes into set, while '+' and
  // '-' go into add and remove; after PLAIN the set value stays 0 and bare words add nothing to
  // it.
  struct Case {
    const char* spec;
    int set;  // -1: not given
    int add;
    int remove;
  } cases[] = {
      {"BOLD", 0x01, -1, -1},
      {"+BOLD -ITALIC", -1, 0x01, 0x02},
      {"Bold Italic Underline Strikethrough", 0x0F, -1, -1},
      {"Underlined Shadowed", 0x84, -1, -1},
      {"BOLDER", -1, -1, -1},  // a whole word only
      {"+SUPERSCRIPT", -1, 0x10, 0x80},
      {"+SUBSCRIPT", -1, 0x20, 0x80},
      {"-SUPERSCRIPT", -1, -1, 0x10},
      {"Superscript Embossed", 0x90, -1, -1},
      {"Subscript Extruded", 0xA0, -1, -1},
      {"-EMBOSS", -1, -1, 0x90},
      {"PLAIN", 0, -1, -1},
      {"PLAIN +BOLD", 0, 0x01, -1},
      {"PLAIN BOLD", 0, -1, -1},
      {"bold bold -bold", 0x01, -1, -1},  // only the first occurrence counts
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.spec);
    EXPECT_EQ(p.mask[0].attributesSet ? p.change[0].attributesSet : -1, c.set) << c.spec;
    EXPECT_EQ(p.mask[0].attributesAdd ? p.change[0].attributesAdd : -1, c.add) << c.spec;
    EXPECT_EQ(p.mask[0].attributesRemove ? p.change[0].attributesRemove : -1, c.remove) << c.spec;
  }
  Parsed plain = parse("PLAIN");
  // 0xE000 is the three highlight bits together, 0x8000, 0x4000 and 0x2000, so PLAIN takes
  // highlights away as well as attributes.
  EXPECT_EQ(plain.change[0].extendedRemove, 0xE000);
  EXPECT_TRUE(plain.mask[0].extendedSet && plain.mask[0].extendedRemove);

  // A bare highlight counts as set and as add at once. The added flags are joined, 0x8000 for
  // yellow and 0x0009 for the system colour giving 0x8009, and the same sum appears in the colour
  // value, ready to be stored with a run.
  Parsed hl = parse("HIGHLIGHTYELLOW -HIGHLIGHTPINK +SYSTEMCOLOR");
  EXPECT_EQ(hl.change[0].extendedAdd, 0x8009);
  EXPECT_EQ(hl.change[0].extendedRemove, 0x4000);
  EXPECT_EQ(hl.change[0].colorValue.flags, 0x8009);
  EXPECT_TRUE(hl.mask[0].extendedSet && hl.mask[0].extendedAdd && hl.mask[0].extendedRemove);
  EXPECT_EQ(parse("-SYSTEMCOLOR").change[0].extendedRemove, 0x0009);
}

TEST(FontSpecs, SecondSpecIsParsedOnItsOwn) {
  // What one spec names must not show in the other: the colour and size of the second leave the
  // first mask without a colour.
  Parsed p = parse("BOLD", "RED 10pt");
  EXPECT_EQ(p.mask[0].color, 0u);
  EXPECT_TRUE(p.mask[1].color && p.mask[1].pointSize);
  EXPECT_EQ(p.change[1].color, 2);
  EXPECT_EQ(p.change[1].pointSize, 10);
  // WINDOWTEXT in the second spec keeps the colour of the first.
  Parsed w = parse("BLUE", "WINDOWTEXT");
  EXPECT_EQ(w.change[1].color, 4);
  // With no earlier colour to keep, the same word falls back to index 0.
  EXPECT_EQ(parse("WINDOWTEXT").change[0].color, 0);
  Parsed empty = parse("BOLD", "");
  const fontmask_info none{};
  // An empty second spec behaves like a null one, and the whole mask is compared so that a field
  // added later is covered too.
  EXPECT_EQ(std::memcmp(&empty.mask[1], &none, sizeof none), 0);
}

TEST(FontSpecs, OnlyTheFirst99CharactersAreRead) {
  // 97 blanks put the 'D' of "RED" at character 100, one too far. With 96 blanks the word ends
  // exactly at character 99 and is read.
  std::string spec(97, ' ');
  EXPECT_EQ(parse((spec + "RED").c_str()).mask[0].color, 0u);  // "RE" is all that is left
  EXPECT_EQ(parse((spec.substr(1) + "RED").c_str()).change[0].color, 2);
  // Text far beyond the limit is no error: parse() still expects status 0, and the BOLD after it
  // is simply not seen.
  std::string longSpec(5000, 'x');
  EXPECT_EQ(parse((longSpec + " BOLD").c_str()).mask[0].attributesSet, 0u);
}

TEST(FontSpecs, ApplyToNewText) {
  // The rows fix the order of the steps: set comes first, then remove and add. "PLAIN +BOLD" on
  // 0x06 goes to 0x00 and then to 0x01, and "+SUPERSCRIPT" on 0x80 loses the shadow and ends as
  // 0x10. Parts not given keep their old value.
  struct Case {
    const char* spec;
    fontid_info before;
    fontid_info after;
  } cases[] = {
      {"RED +BOLD", id(1, 0x02, 4, 10), id(1, 0x03, 2, 10)},
      {"BOLD", id(1, 0x02, 2, 10), id(1, 0x01, 2, 10)},
      {"+SUPERSCRIPT", id(1, 0x80, 0, 10), id(1, 0x10, 0, 10)},
      {"-SHADOW", id(1, 0x90, 0, 10), id(1, 0x10, 0, 10)},  // the plain bit removal
      {"PLAIN +BOLD", id(1, 0x06, 0, 10), id(1, 0x01, 0, 10)},
      {"sans-serif 14pt", id(0, 0, 0, 10), id(1, 0, 0, 14)},
      {"nothing known", id(3, 0x05, 7, 9), id(3, 0x05, 7, 9)},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.spec);
    fontid_info f = c.before;
    EXPECT_EQ(ApplyFontChange(&f, nullptr, nullptr, p.change[0], p.mask[0]), 0);
    EXPECT_EQ(std::memcmp(&f, &c.after, sizeof f), 0) << c.spec;
  }
  // Highlights: the bare word sets the flags of new text, the '+' form does not.
  fontid_info f = id(1, 0, 0, 10);
  // Both start with values that no spec here produces, so an output left alone can be told from
  // one that was written.
  uint32_t rgb = 1;
  uint16_t flags = 0x1234;
  Parsed yellow = parse("HIGHLIGHTYELLOW");
  ApplyFontChange(&f, &rgb, &flags, yellow.change[0], yellow.mask[0]);
  // The flags are replaced as a whole; nothing of 0x1234 remains.
  EXPECT_EQ(flags, 0x8000);
  EXPECT_EQ(rgb, 1u);  // no colour given
  flags = 0x1234;
  Parsed plus = parse("+HIGHLIGHTYELLOW");
  ApplyFontChange(&f, &rgb, &flags, plus.change[0], plus.mask[0]);
  EXPECT_EQ(flags, 0x1234);
  Parsed red = parse("PLAIN RED");
  flags = 0x8000;
  ApplyFontChange(&f, &rgb, &flags, red.change[0], red.mask[0]);
  // PLAIN sets the extended flags to none, which clears the yellow highlight left from before.
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(rgb, W(0xFF0000));
}

// The change lands in bytes 4 to 7 of a stored text header (face, attributes,
// colour, point size) and nowhere else.
TEST(FontSpecs, ApplyToTextHeaderBytes) {
  struct Case {
    const char* spec;
    uint8_t font[4];
    uint8_t after[4];
    uint32_t rgb;
  } cases[] = {
      {"sans-serif", {0, 0x02, 4, 10}, {1, 0x02, 4, 10}, 0},            // face id
      {"14pt", {1, 0x02, 4, 10}, {1, 0x02, 4, 14}, 0},                  // size
      {"+BOLD -ITALIC", {1, 0x02, 4, 10}, {1, 0x01, 4, 10}, 0},         // style
      {"RED", {1, 0x02, 4, 10}, {1, 0x02, 2, 10}, W(0xFF0000)},         // colour
      {"serif 9pt PLAIN BLUE", {1, 0x07, 0, 10}, {0, 0x00, 4, 9}, W(0x0000FF)},
      {"nothing known", {3, 0x05, 7, 9}, {3, 0x05, 7, 9}, 0},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.spec);
    // The four bytes in front and the two 0xEE bytes behind are guards. The comparison covers all
    // ten, so a write outside the font bytes fails the test.
    uint8_t header[10] = {0x85, 0xFF, 0x08, 0x00, c.font[0], c.font[1], c.font[2], c.font[3], 0xEE, 0xEE};
    uint32_t rgb = 0;
    uint16_t flags = 0;
    EXPECT_EQ(ApplyFontChangeToBytes(header + 4, &rgb, &flags, p.change[0], p.mask[0]), 0) << c.spec;
    const uint8_t expected[10] = {0x85, 0xFF, 0x08, 0x00, c.after[0], c.after[1], c.after[2], c.after[3], 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(header, expected, sizeof header), 0)
        << c.spec << ": " << int(header[4]) << ' ' << int(header[5]) << ' ' << int(header[6]) << ' ' << int(header[7]);
    EXPECT_EQ(rgb, c.rgb) << c.spec;
    // The same change through the font id gives the same bytes.
    fontid_info f = id(c.font[0], c.font[1], c.font[2], c.font[3]);
    ApplyFontChange(&f, nullptr, nullptr, p.change[0], p.mask[0]);
    EXPECT_EQ(std::memcmp(&f, header + 4, 4), 0) << c.spec;
  }
  // A null font is accepted as nothing to change and gives 0, unlike the null spec, which
  // ParseFontSpec refuses.
  EXPECT_EQ(ApplyFontChangeToBytes(nullptr, nullptr, nullptr, fontchange_info{}, fontmask_info{}), 0);
}

// Removing one effect from a run that carries another keeps the run's effect.
TEST(FontSpecs, ApplyToRunProtectsEffects) {
  // Emboss (0x90) and extrude (0xA0) share bits with shadow and the scripts, so an effect is
  // removed only when it is the run's whole effect. Taking 0x10 out of 0x90 bit by bit would leave
  // 0x80 and turn an embossed run into a shadowed one; the run stays 0x90 instead. Other
  // attributes are still plain bits: 0x21 without 0x01 is 0x20.
  struct Case {
    uint8_t run;
    uint8_t remove;
    uint8_t result;
  } cases[] = {
      {0x20, 0xA0, 0x20}, {0x10, 0x90, 0x10},  // script runs keep their script bit
      {0x80, 0x90, 0x80}, {0x80, 0xA0, 0x80},  // shadow
      {0x90, 0x10, 0x90}, {0x90, 0x80, 0x90}, {0x90, 0xA0, 0x90},  // emboss
      {0xA0, 0x20, 0xA0}, {0xA0, 0x80, 0xA0}, {0xA0, 0x90, 0xA0},  // extrude
      {0x90, 0x90, 0x00}, {0xA0, 0xA0, 0x00}, {0x80, 0x80, 0x00},
      {0x21, 0x01, 0x20}, {0x10, 0x80, 0x10},
  };
  for (const Case& c : cases) {
    fontchange_info change{};
    fontmask_info mask{};
    change.attributesRemove = c.remove;
    mask.attributesRemove = 1;
    fontid_info f = id(1, c.run, 0, 10);
    // 9 is neither of the possible answers, so both outputs have to be written even when the run
    // does not change.
    uint32_t hasValue = 9, hasEffect = 9;
    ApplyFontChangeToRun(&f, nullptr, &hasValue, &hasEffect, change, mask);
    EXPECT_EQ(f.attributes, c.result) << std::hex << int(c.run) << " - " << int(c.remove);
    // The effect report follows bit 0x80, which shadow, emboss and extrude have in common; a
    // script bit alone reports 0.
    EXPECT_EQ(hasEffect, (c.result & 0x80) ? 1u : 0u);
    EXPECT_EQ(hasValue, 0u);
  }
  // "+SUPERSCRIPT" on a shadowed run reads as emboss and keeps its effect bit.
  Parsed sup = parse("+SUPERSCRIPT");
  fontid_info f = id(1, 0x80, 0, 10);
  ApplyFontChangeToRun(&f, nullptr, nullptr, nullptr, sup.change[0], sup.mask[0]);
  // The parsed change asks to remove 0x80 and to add 0x10. The removal is held back on a run, so
  // 0x80 and 0x10 join to 0x90, whereas new text ends as 0x10.
  EXPECT_EQ(f.attributes, 0x90);
  Parsed noShadow = parse("-SHADOW");
  f = id(1, 0x90, 0, 10);
  ApplyFontChangeToRun(&f, nullptr, nullptr, nullptr, noShadow.change[0], noShadow.mask[0]);
  EXPECT_EQ(f.attributes, 0x90);
}

TEST(FontSpecs, ApplyToRunColourValue) {
  // Flag 0x0001 says that the value holds an RGB colour. BLACK only drops this flag and leaves the
  // old colour bytes behind, which is why its row still expects red in rgb. A bare highlight word
  // adds to the run's highlights here: pink on 0x8000 gives 0xC000. The last column is 1 while any
  // flag is left and 0 once they are all gone.
  struct Case {
    const char* spec;
    bool hasValue;
    ColorValue before;
    uint16_t flags;  // of the run's value afterwards
    uint32_t rgb;
    uint32_t hasColorValue;
  } cases[] = {
      {"RED", true, value(0x0000), 0x0001, W(0xFF0000), 1},
      {"RED", true, value(0x0005, W(0x123456)), 0x0001, W(0xFF0000), 1},
      {"BLACK", true, value(0x0001, W(0xFF0000)), 0x0000, W(0xFF0000), 0},  // RGB flag dropped
      {"COLOR7", true, value(0x0001, W(0x112233)), 0x0001, W(0x00FFFF), 1},
      {"+HIGHLIGHTYELLOW", true, value(0x0001, W(0x112233)), 0x8001, W(0x112233), 1},
      {"-HIGHLIGHTYELLOW", true, value(0xC001, W(0x112233)), 0x4001, W(0x112233), 1},
      {"HIGHLIGHTPINK", true, value(0x8000), 0xC000, 0, 1},
      {"SYSTEMCOLOR", true, value(0x0000), 0x0009, 0, 1},
      {"-SYSTEMCOLOR", true, value(0x0009, W(0x010101)), 0x0001, W(0x010101), 1},
      {"PLAIN", true, value(0xE001, W(0x010101)), 0x0001, W(0x010101), 1},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.spec);
    fontid_info f = id(1, 0, 0, 10);
    ColorValue v = c.before;
    uint32_t hasValue = 9;
    ApplyFontChangeToRun(&f, &v, &hasValue, nullptr, p.change[0], p.mask[0]);
    EXPECT_EQ(v.flags, c.flags) << c.spec;
    EXPECT_EQ(ColorValueRGB(v), c.rgb) << c.spec;
    EXPECT_EQ(hasValue, c.hasColorValue) << c.spec;
  }
  // A run without a colour value: the change's own value is filled in for the caller.
  Parsed rgb = parse("RGB1,2,3");
  fontid_info f = id(1, 0, 9, 10);
  uint32_t hasValue = 0;
  // There is no value to update, so hasValue of 1 tells the caller to store the change's own
  // colorValue with the run. The palette index goes from 9 to 0, since the colour now lives in the
  // RGB value.
  ApplyFontChangeToRun(&f, nullptr, &hasValue, nullptr, rgb.change[0], rgb.mask[0]);
  EXPECT_EQ(hasValue, 1u);
  EXPECT_EQ(f.color, 0);
  EXPECT_EQ(rgb.change[0].colorValue.flags, COLOR_VALUE_RGB);
  EXPECT_EQ(ColorValueRGB(rgb.change[0].colorValue), MakeRGB(1, 2, 3));
  Parsed hl = parse("HIGHLIGHTBLUE");
  ApplyFontChangeToRun(&f, nullptr, &hasValue, nullptr, hl.change[0], hl.mask[0]);
  EXPECT_EQ(hasValue, 1u);
  Parsed bold = parse("BOLD");
  ApplyFontChangeToRun(&f, nullptr, &hasValue, nullptr, bold.change[0], bold.mask[0]);
  // The 1 left over from the call before has to be overwritten: an attribute change gives the run
  // no need for a colour value.
  EXPECT_EQ(hasValue, 0u);
}

TEST(FontSpecs, MatchingAsAFilter) {
  // A bare highlight asks for exactly that set of highlights, so yellow refuses 0xC000, while the
  // '+' form only asks that the bit be present. For colours an RGB value outranks the palette
  // index: index 0 with RGB red matches RED, and index 2 with 0xFF0001 does not. PLAIN wants
  // neither attributes nor highlights.
  struct Case {
    const char* spec;
    fontid_info run;
    bool hasValue;
    ColorValue v;
    int matches;
  } cases[] = {
      {"PLAIN", id(1, 0, 0, 10), false, {}, 1},
      {"PLAIN", id(1, 0, 0, 10), true, value(0x8000), 0},
      {"PLAIN", id(1, 0x01, 0, 10), false, {}, 0},
      {"HIGHLIGHTYELLOW", id(1, 0, 0, 10), true, value(0x8000), 1},
      {"HIGHLIGHTYELLOW", id(1, 0, 0, 10), true, value(0xC000), 0},
      {"HIGHLIGHTYELLOW", id(1, 0, 0, 10), false, {}, 0},
      {"+HIGHLIGHTYELLOW", id(1, 0, 0, 10), true, value(0xC000), 1},
      {"+HIGHLIGHTYELLOW", id(1, 0, 0, 10), false, {}, 0},
      {"-HIGHLIGHTYELLOW", id(1, 0, 0, 10), false, {}, 1},
      {"-HIGHLIGHTYELLOW", id(1, 0, 0, 10), true, value(0x8000), 0},
      {"RED", id(1, 0, 2, 10), false, {}, 1},
      {"RED", id(1, 0, 2, 10), true, value(0x8000), 1},  // a value holding no RGB
      {"RED", id(1, 0, 0, 10), true, value(0x0001, W(0xFF0000)), 1},
      {"RED", id(1, 0, 2, 10), true, value(0x0001, W(0xFF0001)), 0},
      {"RED", id(1, 0, 3, 10), false, {}, 0},
      {"+BOLD", id(1, 0x03, 0, 10), false, {}, 1},
      {"+BOLD", id(1, 0x02, 0, 10), false, {}, 0},
      {"-ITALIC", id(1, 0x02, 0, 10), false, {}, 0},
      {"BOLD 10pt", id(1, 0x01, 0, 10), false, {}, 1},
      {"BOLD 10pt", id(1, 0x01, 0, 12), false, {}, 0},
      {"", id(9, 0xFF, 9, 9), false, {}, 1},  // a spec that names nothing accepts every run
  };
  for (const Case& c : cases) {
    // The empty spec is handed over as a single blank, which likewise names nothing.
    Parsed p = parse(c.spec[0] ? c.spec : " ");
    EXPECT_EQ(TextRunMatchesFontSpec(c.run, c.hasValue ? &c.v : nullptr, p.change[0], p.mask[0]), c.matches)
        << c.spec;
  }
  Parsed red = parse("RED +BOLD");
  // This form sees the font id alone, without a colour value, and every part of the spec has to
  // hold: a wrong colour or a missing bold is enough for 0.
  EXPECT_EQ(FontMatchesSpec(id(1, 0x01, 2, 10), red.change[0], red.mask[0]), 1);
  EXPECT_EQ(FontMatchesSpec(id(1, 0x01, 4, 10), red.change[0], red.mask[0]), 0);
  EXPECT_EQ(FontMatchesSpec(id(1, 0x00, 2, 10), red.change[0], red.mask[0]), 0);
}

TEST(FontSpecs, FontToText) {
  SpecItem item({face(5, "Arial")});
  // The whole font prints in a fixed order: attributes, colour, size, face.
  EXPECT_EQ(toText(id(1, 0x05, 2, 10), {}, item.get()), "Bold Underline Red 10pt Default Sans Serif");
  EXPECT_EQ(toText(id(1, 0x00, 2, 10), {}, item.get(), kFontPropertyTextAttributes), "Plain");
  // A highlight counts as a text attribute, so "Plain" is not printed once the record carries one.
  EXPECT_EQ(toText(id(1, 0x00, 2, 10), colorRecord(0x8000, 0), item.get(), kFontPropertyTextAttributes),
            "HighlightYellow");
  EXPECT_EQ(toText(id(1, 0x90, 2, 10), {}, item.get(), kFontPropertyTextAttributes), "Superscript Embossed");
  // 0xB0 contains both 0x90 and 0xA0, so both scripts and both effects are named. Shadow is named
  // only when no script bit goes with it.
  EXPECT_EQ(toText(id(1, 0xB0, 2, 10), {}, item.get(), kFontPropertyTextAttributes),
            "Superscript Subscript Embossed Extruded");
  EXPECT_EQ(toText(id(1, 0x80, 2, 10), {}, item.get(), kFontPropertyTextAttributes), "Shadowed");
  EXPECT_EQ(toText(id(5, 0, 2, 10), {}, item.get(), kFontPropertyFontFace), "Arial");
  EXPECT_EQ(toText(id(4, 0, 2, 10), {}, item.get(), kFontPropertyFontFace), "Default Monospace");
  EXPECT_EQ(toText(id(200, 0, 2, 10), {}, item.get(), kFontPropertyFontFace), "");
  EXPECT_EQ(toText(id(5, 0, 2, 12), {}, item.get(), kFontPropertyPointSize), "12pt");
  // The record's RGB colour wins over palette index 2 and is printed as numbers.
  EXPECT_EQ(toText(id(5, 0, 2, 12), colorRecord(0x0001, W(0xFF0001)), item.get(), kFontPropertyFontColor),
            "RGB255,0,1");
  // A small destination is filled, never passed.
  char small[8];
  FontToText(id(1, 0x05, 2, 10), nullptr, 0, item.get(), small, sizeof small, kFontPropertyFont);
  // Eight bytes hold seven characters and the terminator, even if that cuts a word.
  EXPECT_STREQ(small, "Bold Un");
}

// What FontToText writes reads back to the same font id (and highlights).
TEST(FontSpecs, PrintedSpecsReadBack) {
  // Face 9 has a name that starts with a family word, so reading it back as 9 and not as the
  // monospace family shows that the longer face name wins.
  SpecItem item({face(5, "Arial"), face(6, "Tahoma"), face(9, "Courier New")});
  struct Case {
    fontid_info f;
    uint16_t recordFlags;  // 0: no colour record
  } cases[] = {
      {id(1, 0x05, 2, 10), 0},        {id(5, 0x00, 0, 12), 0},      {id(6, 0x0F, 9, 8), 0},
      {id(9, 0x90, 20, 36), 0},       {id(0, 0xA0, 239, 100), 0},   {id(4, 0x80, 15, 1), 0},
      {id(5, 0x12, 6, 11), 0x8000},   {id(6, 0x00, 4, 10), 0x2000}, {id(5, 0x01, 13, 10), 0x4000},
      {id(2, 0xB0, 12, 24), 0x8000},
  };
  for (int vocabulary : {0, 1}) {
    // The vocabulary is global and changes the colour words in use. It is saved here and put back
    // below so that later tests do not inherit it.
    int32_t saved = ColorVocabulary;
    ColorVocabulary = vocabulary;
    for (const Case& c : cases) {
      std::vector<uint8_t> record;
      // The flags carry a highlight without the RGB flag, so the colour still has to be printed
      // from the palette index.
      if (c.recordFlags) record = colorRecord(c.recordFlags, ColorPalette[c.f.color]);
      std::string text = toText(c.f, record, item.get());
      Parsed p = parse(text.c_str(), nullptr, item.get());
      // Text with a highlight but no attribute word leaves the attributes
      // as they were, so the run read back starts without any.
      fontid_info back = id(3, 0x00, 77, 55);
      uint16_t flags = 0;
      ApplyFontChange(&back, nullptr, &flags, p.change[0], p.mask[0]);
      // Face 3, colour 77 and size 55 occur in none of the cases, so equality means that the text
      // supplied all three. EXPECT lets the loop run on to the line that restores the vocabulary.
      EXPECT_EQ(std::memcmp(&back, &c.f, sizeof back), 0) << text;
      EXPECT_EQ(flags, c.recordFlags & 0xE000) << text;
    }
    ColorVocabulary = saved;
  }
}
