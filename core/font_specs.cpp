/*
 * Translates between font descriptions in text and the engine's font ids. ParseFontSpec turns up
 * to two texts into pairs of a change and a mask: the change holds values, the mask says which of
 * them the text named. The apply functions write the masked values into a font, the match
 * functions compare them with one, and FontToText goes the other way. A text passes through its
 * steps in a fixed order (generic family, face names, numbers, colour, style words), and a later
 * step may overwrite an earlier result. Between the two texts only the colour index is carried
 * over.
 */
#include "core/font_specs.h"

#include <cstdio>
#include <cstring>

#include "core/option_strings.h"
#include "core/status.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isUpperHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Copy of a spec, cut to its working length, upper-cased or not.
void copySpec(const char* spec, char* out, bool toUpper) {
  size_t n = 0;
  for (; spec[n] && n < kFontSpecCopyLength; ++n) out[n] = toUpper ? upper(spec[n]) : spec[n];
  out[n] = '\0';
}

// Form of a style word: by the character just before it.
enum class WordForm { Absent, Bare, Add, Remove };
// The hit == text test must come before hit[-1] is read, as nothing precedes the start. The sign
// must touch the word: "+BOLD" is an add, while "+ BOLD" is a bare word because a blank precedes
// it.
WordForm formOf(const char* text, const char* hit) {
  if (!hit) return WordForm::Absent;
  if (hit == text) return WordForm::Bare;
  if (hit[-1] == '+') return WordForm::Add;
  if (hit[-1] == '-') return WordForm::Remove;
  return WordForm::Bare;
}

// One attribute word of a font text. Matching at a word start lets longer forms count, so
// "Shadowed" and "Strikethrough", which FontToText writes, are read back as SHADOW and STRIKE.
// letters is computed from word and must stay declared after it.
struct StyleWord {
  const char* word;
  bool wholeWord;  // otherwise found at a word start
  uint8_t bits;
  bool addAlsoRemovesEffect;
  uint32_t letters = TextLetters(word);
};
constexpr StyleWord kStyleWords[] = {
    {"BOLD", true, ATTR_BOLD, false},
    {"ITALIC", false, ATTR_ITALIC, false},
    {"UNDERLINE", false, ATTR_UNDERLINE, false},
    {"STRIKE", false, ATTR_STRIKE, false},
    {"SUPERSCRIPT", true, ATTR_SUPERSCRIPT, true},
    {"SUBSCRIPT", true, ATTR_SUBSCRIPT, true},
    {"EMBOSS", false, ATTR_EMBOSS, false},
    {"EXTRUDE", false, ATTR_EXTRUDE, false},
    {"SHADOW", false, ATTR_SHADOW, false},
};

// Highlight and system-colour words, which live in the colour value's flags and not in the
// attribute byte. SYSTEMCOLOR sets two bits, but its '-' form clears just the system bit there and
// leaves the RGB bit as it was.
struct ExtendedWord {
  const char* word;
  uint16_t bits;
  uint16_t clearedOnRemove;  // bits a '-' form clears in the colour value
  uint32_t letters = TextLetters(word);
};
constexpr ExtendedWord kExtendedWords[] = {
    {"HIGHLIGHTYELLOW", COLOR_HIGHLIGHT_YELLOW, COLOR_HIGHLIGHT_YELLOW},
    {"HIGHLIGHTPINK", COLOR_HIGHLIGHT_PINK, COLOR_HIGHLIGHT_PINK},
    {"HIGHLIGHTBLUE", COLOR_HIGHLIGHT_BLUE, COLOR_HIGHLIGHT_BLUE},
    {"SYSTEMCOLOR", COLOR_VALUE_SYSTEM | COLOR_VALUE_RGB, COLOR_VALUE_SYSTEM},
};

// Saturated decimal value of the digit run [p, end).
uint32_t runValue(const char* p, const char* end) {
  // Digits stop counting once the value reaches 100000, so a long run cannot overflow: "1234567"
  // gives 123456, still far above the largest point size of 100 and so ignored as a size.
  uint32_t value = 0;
  for (; p < end; ++p)
    if (value < 100000) value = value * 10 + static_cast<uint32_t>(*p - '0');
  return value;
}

// A digit run that starts right after "RGB", with blanks and one '(' allowed between.
bool followsRgb(const char* text, const char* run) {
  const char* p = run;
  while (p > text && isBlank(p[-1])) --p;
  if (p > text && p[-1] == '(') --p;
  while (p > text && isBlank(p[-1])) --p;
  return p - text >= 3 && std::strncmp(p - 3, "RGB", 3) == 0;
}

// A digit run inside the hexadecimal digits directly after a '#'.
bool withinHexColor(const char* text, const char* run) {
  const char* p = run;
  while (p > text && isUpperHex(p[-1])) --p;
  return p > text && p[-1] == '#';
}

// Step over the numbers of a spec: colour numbers, COLORn and point sizes.
void readNumbers(const char* copy, fontchange_info& change, fontmask_info& mask) {
  // In "RGB(10, 20, 30) 12PT" the 10 follows RGB, 20 and 30 each follow a comma that touches the
  // previous colour number, and 12 follows a bracket and a blank, so it alone becomes the point
  // size.
  const char* lastRgbRunEnd = nullptr;
  for (const char* p = copy; *p;) {
    if (!isDigit(*p)) {
      ++p;
      continue;
    }
    const char* end = p;
    while (isDigit(*end)) ++end;
    const uint32_t value = runValue(p, end);

    // A run is a number of an RGB colour when it follows "RGB", or follows a
    // comma (and blanks) right after another number of that colour.
    const char* beforeBlanks = p;
    while (beforeBlanks > copy && isBlank(beforeBlanks[-1])) --beforeBlanks;
    const bool afterRgbComma = beforeBlanks > copy && beforeBlanks[-1] == ',' && lastRgbRunEnd &&
                               beforeBlanks - 1 == lastRgbRunEnd;
    const bool rgbNumber = followsRgb(copy, p) || afterRgbComma;
    if (rgbNumber) lastRgbRunEnd = end;

    // A comma directly before a digit also marks colour text, so "BOLD,12" sets no point size
    // while "BOLD, 12" sets 12.
    const bool colourText = (p > copy && p[-1] == ',') || rgbNumber || withinHexColor(copy, p);
    if (colourText) {
      // part of a colour text: read by the colour parser
    } else if (p - copy >= 5 && std::strncmp(p - 5, "COLOR", 5) == 0) {
      // Beyond the palette a COLOR number names no colour: it is ignored.
      if (value < kPaletteSize) {
        change.color = static_cast<uint8_t>(value);
        mask.color = 1;
      }
    } else if (value >= 1 && value <= 100) {
      change.pointSize = static_cast<uint8_t>(value);
      mask.pointSize = 1;
    }
    p = end;
  }
}

// A font spec's words are searched for only when it holds their letters
// (copyLetters): most specs name few of them.
void readFaceNames(const char* copy, uint32_t copyLetters, const QuelmRTItem* item, fontchange_info& change,
                   fontmask_info& mask) {
  if (!item || !item->state) return;
  const itemstate_info& st = *item->state;
  // The longest name found wins, whatever the table order: with Sans and Sans Mono both stored,
  // "SANS MONO 10" gives the face of Sans Mono. Between names of equal length the first stays.
  size_t longest = 0;
  const uint16_t count = st.faceCount < kMaxFaces ? st.faceCount : kMaxFaces;
  for (uint16_t i = 0; i < count; ++i) {
    // The name's letters are read off as it is copied: a name with a letter
    // the font text lacks is passed over without a search.
    const char* stored = st.faces[i].name;
    char name[sizeof st.faces[i].name];
    size_t length = 0;
    uint32_t letters = 0;
    // Stops one short of the field size, so the terminator fits even if the stored name fills its
    // field.
    for (; length < sizeof name - 1 && stored[length]; ++length) {
      const char c = upper(stored[length]);
      name[length] = c;
      if (c >= 'A' && c <= 'Z') letters |= 1u << (c - 'A');
    }
    name[length] = '\0';
    if (length == 0) continue;
    if (length > longest && MayHoldNoCase(copyLetters, letters) && FindTextNoCase(copy, name)) {
      longest = length;
      change.face = st.faces[i].faceId;
      mask.face = 1;
    }
  }
}

// The colour parser reads the whole spec. The highlight and system-colour
// words are style words, not colour words; blanking them keeps a colour word
// inside them ("HIGHLIGHTYELLOW YELLOW") from hiding the colour that follows.
void readColour(const char* copy, uint32_t copyLetters, uint16_t* previous, fontchange_info& change,
                fontmask_info& mask) {
  char colourText[kFontSpecCopyLength + 1];
  // Copies the whole buffer and not just the string, so copy must point to at least
  // kFontSpecCopyLength + 1 bytes, as ParseFontSpec's buffer does.
  std::memcpy(colourText, copy, sizeof colourText);
  for (const ExtendedWord& w : kExtendedWords) {
    if (!MayHoldNoCase(copyLetters, w.letters)) continue;
    if (const char* hit = FindWordStartNoCase(colourText, w.word))
      std::memset(colourText + (hit - colourText), ' ', std::strlen(w.word));
  }
  uint32_t rgb = 0;
  // previous carries the index of the first text's colour into the second text's parse, and after
  // a success holds the index found here. When no colour can be read, an index set by readNumbers
  // stays.
  if (ParseColor(colourText, previous, &rgb) == NOERROR) {
    change.color = static_cast<uint8_t>(*previous);
    change.rgb = rgb;
    mask.color = 1;
  }
}

void readStyleWords(const char* copy, uint32_t copyLetters, fontchange_info& change, fontmask_info& mask) {
  // A word is looked up once, so one hit decides its form. "BOLD +ITALIC -UNDERLINE" fills all
  // three masks: set with bold, add with italic, remove with underline. The apply functions then
  // work in that order.
  for (const StyleWord& w : kStyleWords) {
    if (!MayHoldNoCase(copyLetters, w.letters)) continue;
    const char* hit = w.wholeWord ? FindWholeWordNoCase(copy, w.word) : FindWordStartNoCase(copy, w.word);
    switch (formOf(copy, hit)) {
      case WordForm::Absent:
        break;
      case WordForm::Bare:
        change.attributesSet |= w.bits;
        mask.attributesSet = 1;
        break;
      case WordForm::Add:
        change.attributesAdd |= w.bits;
        mask.attributesAdd = 1;
        if (w.addAlsoRemovesEffect) {
          change.attributesRemove |= ATTR_EFFECT;
          mask.attributesRemove = 1;
        }
        break;
      case WordForm::Remove:
        change.attributesRemove |= w.bits;
        mask.attributesRemove = 1;
        break;
    }
  }
  for (const ExtendedWord& w : kExtendedWords) {
    if (!MayHoldNoCase(copyLetters, w.letters)) continue;
    switch (formOf(copy, FindWordStartNoCase(copy, w.word))) {
      case WordForm::Absent:
        break;
      case WordForm::Bare:
        change.extendedAdd |= w.bits;
        change.colorValue.flags |= w.bits;
        mask.extendedSet = 1;
        break;
      case WordForm::Add:
        change.extendedAdd |= w.bits;
        change.colorValue.flags |= w.bits;
        mask.extendedAdd = 1;
        break;
      case WordForm::Remove:
        change.extendedRemove |= w.bits;
        change.colorValue.flags &= static_cast<uint16_t>(~w.clearedOnRemove);
        mask.extendedRemove = 1;
        break;
    }
  }
  // Comes last so that it wipes the bare words wherever they stand: "BOLD PLAIN" ends with an
  // empty set. Adds survive, so "PLAIN +BOLD" clears the attributes and then adds bold.
  if (MayHoldNoCase(copyLetters, TextLetters("PLAIN")) && FindWholeWordNoCase(copy, "PLAIN")) {
    change.attributesSet = 0;
    mask.attributesSet = 1;
    change.colorValue.flags &= 0x1FFF;
    mask.extendedSet = 1;
    change.extendedRemove |= COLOR_HIGHLIGHTS_IN_USE;
    mask.extendedRemove = 1;
  }
}

// Keeps a run's effect from being taken apart by a removal that names
// another effect (removing shadow from an embossed run must not leave
// superscript behind). Returns the bits that may be removed.
uint8_t protectEffect(uint8_t attributes, uint8_t remove) {
  // The effects share bits: 0x10 superscript, 0x20 subscript, 0x80 shadow, 0x90 emboss, 0xA0
  // extrude. Clearing bits blindly would turn one effect into another, so each test compares under
  // a mask that covers the bits of the effect in question.
  auto names = [](uint8_t bits, uint8_t test, uint8_t value) { return (bits & test) == value; };
  const bool removeExtrude = names(remove, 0xA0, 0xA0);
  const bool removeEmboss = names(remove, 0x90, 0x90);
  const bool removeShadow = names(remove, 0xB0, 0x80);
  auto without = [remove](uint8_t bits) { return static_cast<uint8_t>(remove & ~bits); };

  if (names(attributes, 0xA0, 0x20) && removeExtrude) return without(0xA0);  // subscript run
  // Run 0x11 with removal 0x92: the run is superscript and the removal names emboss, so 0x90 is
  // held back and 0x02 alone is removed.
  if (names(attributes, 0x90, 0x10) && removeEmboss) return without(0x90);   // superscript run
  if (names(attributes, 0xB0, 0x80)) {                                       // shadowed run
    if (removeEmboss) return without(0x90);
    if (removeExtrude) return without(0xA0);
  }
  if (names(attributes, 0x90, 0x90)) {  // embossed run
    if (names(remove, 0x90, 0x10)) return without(0x10);
    if (removeShadow) return without(0x80);
    if (removeExtrude) return without(0xA0);
  }
  if (names(attributes, 0xA0, 0xA0)) {  // extruded run
    if (names(remove, 0xA0, 0x20)) return without(0x20);
    if (removeShadow) return without(0x80);
    if (removeEmboss) return without(0x90);
  }
  return remove;
}

void appendText(char* dest, size_t destSize, size_t* used, const char* text) {
  if (*used >= destSize) return;
  int n = std::snprintf(dest + *used, destSize - *used, "%s", text);
  if (n < 0) return;
  *used += static_cast<size_t>(n);
  // snprintf returns the length it wanted, so used can pass the end. With destSize 8, "Bold "
  // gives 5 and "Italic " then 12, which is cut back to 7, the place of the NUL; later calls add
  // nothing.
  if (*used >= destSize) *used = destSize - 1;
}

}  // namespace

STATUS ParseFontSpec(const char* spec1, const char* spec2, const QuelmRTItem* item, fontchange_info change[2],
                     fontmask_info mask[2]) {
  if (!spec1 || !change || !mask) return STS_BAD_ARGUMENT;
  // Both pairs are cleared even if spec2 is null or empty: an all-zero mask changes nothing when
  // applied and lets any font through when matched. Words that are not recognised are skipped
  // without an error.
  std::memset(change, 0, 2 * sizeof(fontchange_info));
  std::memset(mask, 0, 2 * sizeof(fontmask_info));

  // The first spec's colour parse sees no earlier colour.
  uint16_t previousIndex = 0;
  const char* specs[2] = {spec1, spec2};
  for (int k = 0; k < 2; ++k) {
    const char* spec = specs[k];
    if (!spec || !*spec) continue;
    fontchange_info& c = change[k];
    fontmask_info& m = mask[k];

    char copy[kFontSpecCopyLength + 1];
    copySpec(spec, copy, false);
    // Generic families compare exactly, before anything is upper-cased.
    if (std::strstr(copy, "sans-serif")) {
      // Tested before "serif", which is part of this text and would otherwise give face 0.
      c.face = 1, m.face = 1;
    } else if (std::strstr(copy, "serif") || std::strstr(copy, "cursive") || std::strstr(copy, "fantasy")) {
      c.face = 0, m.face = 1;
    } else if (std::strstr(copy, "monospace")) {
      c.face = 4, m.face = 1;
    }
    copySpec(spec, copy, true);

    const uint32_t letters = TextLetters(copy);
    readFaceNames(copy, letters, item, c, m);
    readNumbers(copy, c, m);
    readColour(copy, letters, &previousIndex, c, m);
    readStyleWords(copy, letters, c, m);
  }
  return NOERROR;
}

// Bare attribute words replace the whole attribute byte, then adds and removals follow. rgbOut and
// flagsOut are written only under their masks, so a caller must give them a value beforehand. Of
// the three extended masks just extendedSet is read here.
STATUS ApplyFontChange(fontid_info* fontId, uint32_t* rgbOut, uint16_t* flagsOut, const fontchange_info& change,
                       const fontmask_info& mask) {
  if (!fontId) return NOERROR;
  if (mask.face) fontId->face = change.face;
  if (mask.pointSize) fontId->pointSize = change.pointSize;
  if (mask.color) {
    fontId->color = change.color;
    if (rgbOut) *rgbOut = change.rgb;
  }
  if (mask.extendedSet && flagsOut) *flagsOut = change.colorValue.flags & COLOR_HIGHLIGHT_GROUP;
  if (mask.attributesSet) fontId->attributes = change.attributesSet;
  if (mask.attributesAdd) fontId->attributes |= change.attributesAdd;
  if (mask.attributesRemove) fontId->attributes &= static_cast<uint8_t>(~change.attributesRemove);
  return NOERROR;
}

STATUS ApplyFontChangeToBytes(uint8_t* font, uint32_t* rgbOut, uint16_t* flagsOut, const fontchange_info& change,
                              const fontmask_info& mask) {
  if (!font) return NOERROR;
  // The braces rely on fontid_info declaring face, attributes, color and pointSize in the order of
  // the four bytes; the write-back below goes by field name.
  fontid_info id{font[0], font[1], font[2], font[3]};
  const STATUS status = ApplyFontChange(&id, rgbOut, flagsOut, change, mask);
  font[0] = id.face;
  font[1] = id.attributes;
  font[2] = id.color;
  font[3] = id.pointSize;
  return status;
}

// The variant for a text run with its own colour value. Highlights and system colour go before the
// colour step, which looks at the system flag they may have set. change is not const: when
// runValue is null, an RGB colour is handed back in change.colorValue. The two outputs tell the
// caller whether a colour value and an effect are present afterwards.
STATUS ApplyFontChangeToRun(fontid_info* fontId, ColorValue* runValue, uint32_t* hasColorValue,
                            uint32_t* hasEffect, fontchange_info& change, const fontmask_info& mask) {
  if (hasColorValue) *hasColorValue = 0;
  if (hasEffect) *hasEffect = 0;
  if (!fontId) return NOERROR;
  if (mask.face) fontId->face = change.face;
  if (mask.pointSize) fontId->pointSize = change.pointSize;

  const uint16_t changeFlags = change.colorValue.flags;
  if (runValue) {
    if (mask.extendedSet) {
      // Set merely ORs its bits in, so highlights already on the run stay; PLAIN relies on
      // extendedRemove to clear them.
      runValue->flags |= changeFlags & COLOR_HIGHLIGHT_GROUP;
      if (changeFlags & COLOR_VALUE_SYSTEM) runValue->flags |= COLOR_VALUE_SYSTEM | COLOR_VALUE_RGB;
    }
    if (mask.extendedAdd) {
      runValue->flags |= change.extendedAdd & COLOR_HIGHLIGHT_GROUP;
      if (change.extendedAdd & COLOR_VALUE_SYSTEM) runValue->flags |= COLOR_VALUE_SYSTEM | COLOR_VALUE_RGB;
    }
    if (mask.extendedRemove) {
      runValue->flags &= static_cast<uint16_t>(~(change.extendedRemove & COLOR_HIGHLIGHT_GROUP));
      if (change.extendedRemove & COLOR_VALUE_SYSTEM) runValue->flags &= static_cast<uint16_t>(~COLOR_VALUE_SYSTEM);
    }
  }

  if (mask.color) {
    fontId->color = change.color;
    if (runValue) {
      const bool wantsSystem = ((change.extendedAdd | changeFlags) & COLOR_VALUE_SYSTEM) != 0;
      if (change.color != 0 && change.rgb == 0) {
        // a palette colour only: the run's value stays
      } else if (change.color == 0 && change.rgb == 0 && !(runValue->flags & COLOR_VALUE_SYSTEM)) {
        // Index 0 with RGB 0 and no system flag needs no RGB value: the flag goes and the index
        // alone holds the colour.
        runValue->flags &= static_cast<uint16_t>(~COLOR_VALUE_RGB);
      } else {
        if (change.rgb != 0 || wantsSystem) {
          runValue->flags |= COLOR_VALUE_RGB;
          runValue->flags &= static_cast<uint16_t>(~COLOR_VALUE_NONE);
        }
        // A run with the system flag that is given index 0 and RGB 0 also comes here: without a
        // system word in the change the flag is dropped, and the colour becomes 0, 0, 0.
        if (!wantsSystem) runValue->flags &= static_cast<uint16_t>(~COLOR_VALUE_SYSTEM);
        runValue->red = RGBRed(change.rgb);
        runValue->green = RGBGreen(change.rgb);
        runValue->blue = RGBBlue(change.rgb);
        runValue->pad = 0;
      }
    }
  }

  uint32_t has = 0;
  if (runValue) {
    has = runValue->flags != 0;
  } else {
    // Counts bits that are wanted and not removed: "+HIGHLIGHTPINK" gives 1, "-HIGHLIGHTPINK"
    // gives 0.
    has = ((changeFlags | change.extendedAdd) & static_cast<uint16_t>(~change.extendedRemove)) != 0;
    if (change.rgb != 0) {
      has = 1;
      change.colorValue.flags = COLOR_VALUE_RGB;
      change.colorValue.red = RGBRed(change.rgb);
      change.colorValue.green = RGBGreen(change.rgb);
      change.colorValue.blue = RGBBlue(change.rgb);
      change.colorValue.pad = 0;
    }
  }
  if (hasColorValue) *hasColorValue = has;

  if (mask.attributesSet) fontId->attributes = change.attributesSet;
  if (mask.attributesAdd) fontId->attributes |= change.attributesAdd;
  if (mask.attributesRemove) {
    // The attributes already hold the set and added bits at this point, so the protection judges
    // the run's new effect.
    uint8_t remove = protectEffect(fontId->attributes, change.attributesRemove);
    fontId->attributes &= static_cast<uint8_t>(~remove);
  }
  if (hasEffect) *hasEffect = (fontId->attributes & ATTR_EFFECT) ? 1 : 0;
  return NOERROR;
}

namespace {
// Set asks for an equal byte, add for at least one of its bits, remove for none of its bits:
// "+BOLD +ITALIC" also matches a run that is just italic.
bool attributesMatch(uint8_t attributes, const fontchange_info& change, const fontmask_info& mask) {
  if (mask.attributesSet && attributes != change.attributesSet) return false;
  if (mask.attributesAdd && !(attributes & change.attributesAdd)) return false;
  if (mask.attributesRemove && (attributes & change.attributesRemove)) return false;
  return true;
}
}  // namespace

int FontMatchesSpec(const fontid_info& fontId, const fontchange_info& change, const fontmask_info& mask) {
  if (mask.face && fontId.face != change.face) return 0;
  if (mask.pointSize && fontId.pointSize != change.pointSize) return 0;
  if (mask.color && fontId.color != change.color) return 0;
  return attributesMatch(fontId.attributes, change, mask) ? 1 : 0;
}

int TextRunMatchesFontSpec(const fontid_info& fontId, const ColorValue* runValue, const fontchange_info& change,
                           const fontmask_info& mask) {
  if (mask.face && fontId.face != change.face) return 0;
  if (mask.pointSize && fontId.pointSize != change.pointSize) return 0;
  if (mask.color) {
    // A run whose value holds an RGB where the font spec's does not (or the other
    // way round) is judged by its RGB; otherwise by its palette index.
    if (runValue && ((runValue->flags ^ change.colorValue.flags) & COLOR_VALUE_RGB)) {
      // A colour read by ParseFontSpec fills change.rgb but does not set the RGB flag, so a run
      // with an RGB value lands here unless the text also named the system colour. An equal RGB or
      // an equal palette index is enough.
      const uint32_t runRgb = ColorValueRGB(*runValue);
      const bool rgbEqual = (runValue->flags & COLOR_VALUE_RGB) && runRgb == change.rgb;
      const bool paletteEqual = StandardColorIndex(runRgb) == change.color;
      if (!rgbEqual && !paletteEqual) return 0;
    } else if (fontId.color != change.color) {
      return 0;
    }
  }
  if (!attributesMatch(fontId.attributes, change, mask)) return 0;
  // A missing colour value counts as no flags: it fails "+HIGHLIGHTPINK" and passes
  // "-HIGHLIGHTPINK".
  const uint16_t runFlags = runValue ? runValue->flags : 0;
  if (mask.extendedSet && (runFlags & COLOR_HIGHLIGHT_GROUP) != (change.colorValue.flags & COLOR_HIGHLIGHT_GROUP))
    return 0;
  if (mask.extendedAdd && !(runValue && (runFlags & change.extendedAdd))) return 0;
  if (mask.extendedRemove && (runFlags & change.extendedRemove)) return 0;
  return 1;
}

// Builds the text in the order attributes, colour, size, face; code picks one part or, with
// kFontPropertyFont, all of them. The parts before the face end with a blank, which is trimmed if
// it comes last. Text that does not fit is cut to destSize.
STATUS FontToText(const fontid_info& fontId, const uint8_t* record, size_t recordSize, const QuelmRTItem* item,
                  char* dest, size_t destSize, uint16_t code) {
  if (!dest || destSize == 0) return NOERROR;
  dest[0] = '\0';
  size_t used = 0;
  const bool all = code == kFontPropertyFont;
  const bool haveRecord = record && recordSize >= kColorRecordLength;
  uint16_t recordFlags = 0;
  if (haveRecord) std::memcpy(&recordFlags, record + 2, sizeof recordFlags);
  const uint8_t a = fontId.attributes;

  if (all || code == kFontPropertyTextAttributes) {
    if (a == 0 && !(recordFlags & COLOR_HIGHLIGHT_GROUP)) {
      appendText(dest, destSize, &used, "Plain ");
    } else {
      struct Word {
        bool present;
        const char* text;
      };
      // The last three compare under a mask because effects share bits: 0x90 stays 0x90 under
      // 0xB0, so it counts as embossed and not also as shadowed.
      const Word words[] = {
          {(a & ATTR_BOLD) != 0, "Bold "},
          {(a & ATTR_ITALIC) != 0, "Italic "},
          {(a & ATTR_UNDERLINE) != 0, "Underline "},
          {(a & ATTR_STRIKE) != 0, "Strikethrough "},
          {(a & ATTR_SUPERSCRIPT) != 0, "Superscript "},
          {(a & ATTR_SUBSCRIPT) != 0, "Subscript "},
          {(recordFlags & COLOR_HIGHLIGHT_YELLOW) != 0, "HighlightYellow "},
          {(recordFlags & COLOR_HIGHLIGHT_PINK) != 0, "HighlightPink "},
          {(recordFlags & COLOR_HIGHLIGHT_BLUE) != 0, "HighlightBlue "},
          {(a & 0xB0) == ATTR_SHADOW, "Shadowed "},
          {(a & 0x90) == ATTR_EMBOSS, "Embossed "},
          {(a & 0xA0) == ATTR_EXTRUDE, "Extruded "},
      };
      for (const Word& w : words)
        if (w.present) appendText(dest, destSize, &used, w.text);
    }
  }
  if (all || code == kFontPropertyFontColor) {
    char colour[kColorTextSize];
    ColorValueToText(fontId.color, haveRecord ? record : nullptr, haveRecord ? recordSize : 0, colour);
    appendText(dest, destSize, &used, colour);
    appendText(dest, destSize, &used, " ");
  }
  if (all || code == kFontPropertyPointSize) {
    // The largest byte value gives "255pt ", 6 characters and a NUL, which fits.
    char size[8];
    std::snprintf(size, sizeof size, "%upt ", static_cast<unsigned>(fontId.pointSize));
    appendText(dest, destSize, &used, size);
  }
  if ((all || code == kFontPropertyFontFace) && item) {
    char name[32];
    if (item->FindFaceByID(fontId.face, name)) appendText(dest, destSize, &used, name);
  }
  if (used > 0 && dest[used - 1] == ' ') dest[used - 1] = '\0';
  return NOERROR;
}
