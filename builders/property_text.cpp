/*
 * Turns binary rich text records into "Name=value " property text and, in the last function, goes
 * the other way, patching a horizontal rule record from an option string. Each writer tests length
 * and signature first and returns NOERROR without output for a record that is not its own, so a
 * caller can offer it records of mixed kinds. The index picks one property, or the whole group
 * when it equals that group's property count. The done array, where a writer consults it, carries
 * over between calls, so the record offered first decides a property. Output goes through appendf;
 * a pair it refuses ends the writer with STS_OUT_OF_MEMORY, while pairs already written stay.
 */
#include "builders/property_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "builders/builder_common.h"
#include "builders/css_length.h"
#include "core/colors.h"
#include "core/font_specs.h"
#include "core/option_strings.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/engine_names.h"

namespace {

// The last field read or stored is the colour word at offset 14, so a record of 16 bytes holds all
// the fields used here.
constexpr uint32_t kRuleLength = 16;
constexpr uint32_t RULE_COLOR = 0x01;
constexpr uint32_t RULE_GRADIENT = 0x02;
constexpr uint32_t RULE_FIT = 0x04;
constexpr uint32_t RULE_NO_SHADOW = 0x08;

constexpr uint32_t kPreTableFixed = 44;
constexpr uint32_t PRETABLE_FIT = 0x01;
constexpr uint32_t PRETABLE_DROP_SHADOW = 0x04;
constexpr uint32_t PRETABLE_TABS_ON_PROGRAMMABLE = 0x80;
constexpr uint32_t PRETABLE_FIT_TO_WINDOW = 0x40;
constexpr uint16_t TABLE_FIT = 0x0001;
constexpr uint16_t TABLE_BORDER_GROOVE = 0x0004;
constexpr uint16_t TABLE_BORDER_RIDGE = 0x0008;
// The union of the seven bits listed in kStyles: 0x4000, 0x2000, 0x0800, 0x0400, 0x0200, 0x0100
// and 0x0080. Only a table with all seven set is "Solid", so a bit added to one place must be
// added to the other.
constexpr uint16_t TABLE_COLOR_STYLES = 0x6F80;

// Table property indexes.
constexpr uint16_t T_WIDTH = 0, T_ROWS = 1, T_CYCLE = 2, T_TRANSITION = 3, T_CELL_STYLE = 4, T_CELL_COLOR = 5,
                   T_COLOR_STYLE = 6, T_COLOR = 7, T_BODY_COLOR = 8, T_EFFECTS = 11, T_TABS_EQUAL = 26,
                   T_TAB_INDENT = 27, T_TAB_FONT = 28;

// The attribute makes the compiler check the arguments against the format: parameter 2 is the
// format, parameter 3 the first value.
bool appendf(proptext_info* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends a pair whole or not at all. The length does not count the terminator but the room does:
// with capacity 10 and length 4 the room is 6, so a pair of 5 characters fits and one of 6 is
// refused. A full buffer is turned away before the subtraction, which therefore cannot wrap.
bool appendf(proptext_info* out, const char* format, ...) {
  if (!out || !out->text || out->length >= out->capacity) return false;
  va_list args;
  va_start(args, format);
  const size_t room = out->capacity - out->length;
  const int n = std::vsnprintf(out->text + out->length, room, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= room) {
    out->text[out->length] = '\0';  // nothing of a pair that does not fit
    return false;
  }
  out->length += static_cast<size_t>(n);
  return true;
}

// The single error code for a refused pair; it also stands for a null buffer, not just a full one.
STATUS result(bool ok) { return ok ? static_cast<STATUS>(NOERROR) : STS_OUT_OF_MEMORY; }

// The property count serves as the "all" index, so callers pass it as the second argument and the
// property's own index as the third.
bool asked(uint16_t index, uint16_t all, uint16_t own) { return index == all || index == own; }
// A null done array means no tracking: every property counts as still open, and setDone does
// nothing.
bool notDone(const int32_t* done, uint16_t i) { return !done || done[i] == 0; }
void setDone(int32_t* done, uint16_t i) {
  if (done) done[i] = 1;
}

// A second byte of 0xFF belongs to a two-byte signature. Otherwise that byte is something else,
// such as the length 8 in the colour record built in WriteTableTabProperties, and only the first
// byte identifies the record. Null or shorter than two bytes gives 0.
uint16_t signatureOf(const uint8_t* record, uint32_t length) {
  if (!record || length < 2) return 0;
  return record[1] == 0xFF ? LoadWord(record) : record[0];
}

// The palette name of a table colour, else its RGB form.
void tableColorText(uint32_t rgb, char* out) {
  // Drops the top byte so that stray bits there cannot spoil the palette lookup.
  rgb &= 0xFFFFFF;
  const int entry = LowestPaletteIndex(rgb);
  // Black never takes a palette name and comes out as RGB0,0,0; the RGB form also serves colours
  // without a palette entry above 0 and entries whose name lookup fails.
  if (rgb != 0 && entry > 0 && ColorIndexToText(static_cast<uint16_t>(entry), out, 0) == NOERROR) return;
  std::snprintf(out, kColorTextSize, "RGB%d,%d,%d", RGBRed(rgb), RGBGreen(rgb), RGBBlue(rgb));
}

}  // namespace

// Takes the rule together with the record that follows it, since that one may hold the full colour
// value. FitToWindow, No3DShadow, Width and Height ignore done; only the two colours can be
// claimed by an earlier call.
STATUS WriteHorizontalRuleProperties(const uint8_t* rule, uint32_t ruleLength, const uint8_t* next,
                                     uint32_t nextLength, proptext_info* out, uint16_t index, int32_t* done) {
  if (ruleLength < kRuleLength || signatureOf(rule, ruleLength) != SIG_CD_HRULE) return NOERROR;
  const uint16_t all = kRulePropertyCount;
  const uint32_t flags = LoadLong(rule + 4);
  bool ok = true;
  // When the whole group is asked for, only a set switch is written. The 'No' form answers a
  // direct question for this one property; No3DShadow below works the same way.
  if (flags & RULE_FIT) {
    if (asked(index, all, 0)) ok = appendf(out, "FitToWindow='Yes' ");
  } else if (index == 0) {
    ok = appendf(out, "FitToWindow='No' ");
  }
  if (ok && (flags & RULE_NO_SHADOW)) {
    if (asked(index, all, 7)) ok = appendf(out, "No3DShadow='Yes' ");
  } else if (ok && index == 7) {
    ok = appendf(out, "No3DShadow='No' ");
  }
  // A rule without its own colour leaves the property open when all are asked for, so a later
  // source can still supply it. Only a direct question gets 'none' and closes it.
  if (ok && asked(index, all, 8) && notDone(done, 8)) {
    char color[kColorTextSize] = {};
    // The following record counts only if it is a colour record of at least 8 bytes; otherwise the
    // palette index in the rule itself names the colour.
    const bool colorRecord = next && nextLength >= 8 && signatureOf(next, nextLength) == SIG_CD_COLOR;
    if (flags & RULE_COLOR) {
      if (colorRecord) {
        const uint16_t valueFlags = LoadWord(next + 2);
        if (valueFlags & COLOR_VALUE_SYSTEM)
          std::strcpy(color, "system");
        else if (valueFlags & COLOR_VALUE_NONE)
          std::strcpy(color, "none");
        else
          ColorValueToText(LoadWord(rule + 12), next, nextLength, color);
      } else {
        ColorIndexToText(LoadWord(rule + 12), color, 0);
      }
      ok = appendf(out, "Color='%s' ", color);
      setDone(done, 8);
    } else if (index == 8) {
      ok = appendf(out, "Color='none' ");
      setDone(done, 8);
    }
  }
  if (ok && asked(index, all, 9) && notDone(done, 9)) {
    if (flags & RULE_GRADIENT) {
      char color[kColorTextSize] = {};
      ColorIndexToText(LoadWord(rule + 14), color, 0);
      ok = appendf(out, "GradientColor='%s' ", color);
      setDone(done, 9);
    } else if (index == 9) {
      ok = appendf(out, "GradientColor='none' ");
      setDone(done, 9);
    }
  }
  if (ok && asked(index, all, 10)) {
    // The same word has two units: a percentage when the rule fits the window (75 gives 75%), else
    // 1/1440 inch (2160 gives 1.5).
    if (flags & RULE_FIT)
      ok = appendf(out, "Width='%d%%' ", LoadWord(rule + 8));
    else
      ok = appendf(out, "Width='%3.1f' ", LoadWord(rule + 8) / 1440.0);
  }
  if (ok && asked(index, all, 11)) ok = appendf(out, "Height='%3.1f' ", LoadWord(rule + 10) / 1440.0);
  return result(ok);
}

// Meant to see the table before WriteTableBeginProperties does when both share a done array:
// width, row display and cell colour are claimed by whichever runs first, and this record tells
// more about them than the fixed answers given there.
STATUS WritePreTableProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                               int32_t* done) {
  if (length < kPreTableFixed || signatureOf(record, length) != SIG_CD_PRETABLEBEGIN) return NOERROR;
  const uint16_t all = kTablePropertyCount;
  const uint32_t flags = LoadLong(record + 4);
  bool ok = true;
  if (asked(index, all, T_WIDTH) && notDone(done, T_WIDTH)) {
    // The window bit matters only when the fit bit is set; without the fit bit the table is FIXED
    // whatever the other bit says.
    ok = appendf(out, "TableWidth=%s ", !(flags & PRETABLE_FIT)             ? "FIXED"
                                        : !(flags & PRETABLE_FIT_TO_WINDOW) ? "FIT_WITH_MARGINS"
                                                                            : "FIT_TO_WINDOW");
    setDone(done, T_WIDTH);
  }
  if (ok && asked(index, all, T_ROWS) && notDone(done, T_ROWS)) {
    const char* display = "BASIC";
    const char* side = "";
    switch (record[18]) {
      case 1: display = "ANIMATED Transition=ADVANCE_ON_CLICK"; break;
      case 2: display = "ANIMATED Transition=CONTINUALLY"; break;
      case 3: display = "ANIMATED Transition=ONCE"; break;
      case 6: display = "ANIMATED Transition=ONCE_ON_CLICK"; break;
      case 4:
        display = "TABBED";
        // Tested in this order, so the first set bit wins: 0x300 gives LEFT, not BOTTOM. With none
        // of the three set no TabSide is written.
        side = (flags & 0x100) ? " TabSide=LEFT" : (flags & 0x200) ? " TabSide=BOTTOM" : (flags & 0x400) ? " TabSide=RIGHT" : "";
        break;
      case 5: display = (flags & PRETABLE_TABS_ON_PROGRAMMABLE) ? "PROGRAMMABLE_TABBED" : "PROGRAMMABLE"; break;
      case 8: display = "CAPTIONS"; break;
      default: break;
    }
    // The animated forms already carry their Transition inside the RowDisplay pair, so that
    // property is closed too and is not given a second time.
    if (record[18] == 1 || record[18] == 2 || record[18] == 3 || record[18] == 6) setDone(done, T_TRANSITION);
    ok = appendf(out, "RowDisplay=%s%s ", display, side);
    setDone(done, T_ROWS);
  }
  char color[kColorTextSize] = {};
  if (ok && asked(index, all, T_BODY_COLOR) && notDone(done, T_BODY_COLOR)) {
    tableColorText(LoadLong(record + 24), color);
    ok = appendf(out, "TableBodyColor=%s ", color);
    setDone(done, T_BODY_COLOR);
  }
  if (ok && asked(index, all, T_COLOR) && notDone(done, T_COLOR)) {
    tableColorText(LoadLong(record + 28), color);
    ok = appendf(out, "TableColor=%s ", color);
    setDone(done, T_COLOR);
  }
  const uint8_t r = record[34], g = record[35], b = record[36];
  // Black is not written when all are asked for, and the property stays open;
  // WriteTableBeginProperties can then fill in RGB0,0,0. A direct question gets the colour even
  // when it is black.
  if (ok && notDone(done, T_CELL_COLOR) && (index == T_CELL_COLOR || (index == all && (r | g | b) != 0))) {
    ok = appendf(out, "CellBorderColor=RGB%d,%d,%d ", r, g, b);
    setDone(done, T_CELL_COLOR);
  }
  if (ok && (index == T_EFFECTS || (index == all && (flags & PRETABLE_DROP_SHADOW))))
    ok = appendf(out, "BorderEffects=%s ", (flags & PRETABLE_DROP_SHADOW) ? "DROP_SHADOW" : "NONE");
  return result(ok);
}

// Supplies the table properties that are still open, with plain answers such as RowDisplay=BASIC
// where this record has no detail. Run before WritePreTableProperties on the same done array, it
// would close those properties and hide the richer values.
STATUS WriteTableBeginProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                                 int32_t* done) {
  const uint16_t sig = signatureOf(record, length);
  if (length < 14 || (sig != SIG_CD_TABLEBEGIN && sig != SIG_CD_NESTEDTABLEBEGIN)) return NOERROR;
  const uint16_t all = kTablePropertyCount;
  const uint16_t flags = LoadWord(record + 12);
  bool ok = true;
  if (asked(index, all, T_WIDTH) && notDone(done, T_WIDTH)) {
    ok = appendf(out, "TableWidth=%s ", (flags & TABLE_FIT) ? "FIT_WITH_MARGINS" : "FIXED");
    setDone(done, T_WIDTH);
  }
  if (ok && asked(index, all, T_ROWS) && notDone(done, T_ROWS)) {
    ok = appendf(out, "RowDisplay=BASIC ");
    setDone(done, T_ROWS);
  }
  if (ok && asked(index, all, T_COLOR_STYLE) && notDone(done, T_COLOR_STYLE)) {
    const char* style = "NONE";
    // All seven bits must be compared at once and before the loop, since a solid table would
    // otherwise match the first entry and read as Alternating_Rows.
    if ((flags & TABLE_COLOR_STYLES) == TABLE_COLOR_STYLES) {
      style = "Solid";
    } else {
      static const struct {
        uint16_t bit;
        const char* name;
      } kStyles[] = {{0x0800, "Alternating_Rows"}, {0x0400, "Alternating_Columns"}, {0x0080, "Left_Top"},
                     {0x0200, "Left"},             {0x2000, "Right_Top"},           {0x4000, "Right"},
                     {0x0100, "Top"}};
      // The order of the list decides when several bits are set: 0x0180 holds both 0x0080 and
      // 0x0100 and gives Left_Top, because that entry stands before Top.
      for (const auto& s : kStyles)
        if (flags & s.bit) {
          style = s.name;
          break;
        }
    }
    ok = appendf(out, "TableColorStyle=%s ", style);
    setDone(done, T_COLOR_STYLE);
  }
  // GROOVE wins over RIDGE when both bits are set. A table with neither writes nothing when all
  // are asked for; SOLID is the answer to a direct question only.
  if (ok && asked(index, all, T_CELL_STYLE) && notDone(done, T_CELL_STYLE)) {
    if (flags & TABLE_BORDER_GROOVE) {
      ok = appendf(out, "CellBorderStyle=GROOVE ");
      setDone(done, T_CELL_STYLE);
    } else if (flags & TABLE_BORDER_RIDGE) {
      ok = appendf(out, "CellBorderStyle=RIDGE ");
      setDone(done, T_CELL_STYLE);
    } else if (index == T_CELL_STYLE) {
      ok = appendf(out, "CellBorderStyle=SOLID ");
      setDone(done, T_CELL_STYLE);
    }
  }
  if (ok && asked(index, all, T_CELL_COLOR) && notDone(done, T_CELL_COLOR)) {
    ok = appendf(out, "CellBorderColor=RGB0,0,0 ");
    setDone(done, T_CELL_COLOR);
  }
  return result(ok);
}

// The least length of 62 is the end of the six colour bytes that start at offset 56, the furthest
// field read here.
STATUS WriteTableTabProperties(const uint8_t* record, uint32_t length, const QuelmRTItem* item,
                               proptext_info* out, uint16_t index, int32_t* done) {
  if (length < 62 || signatureOf(record, length) != SIG_CD_TABFONT) return NOERROR;
  const uint16_t all = kTablePropertyCount;
  bool ok = true;
  const uint16_t indent = LoadWord(record + 14);
  // A zero indent is written only on a direct question; otherwise it is left out and stays open in
  // done. The value is in 1/1440 inch, so 720 gives "0.50". TabsEqual below treats zero alike.
  if (asked(index, all, T_TAB_INDENT) && notDone(done, T_TAB_INDENT) && (indent != 0 || index == T_TAB_INDENT)) {
    ok = appendf(out, "TabIndent=\"%4.2f\" ", indent / 1440.0);
    setDone(done, T_TAB_INDENT);
  }
  const uint16_t equal = LoadWord(record + 12);
  if (ok && asked(index, all, T_TABS_EQUAL) && notDone(done, T_TABS_EQUAL) &&
      (equal != 0 || index == T_TABS_EQUAL)) {
    ok = appendf(out, "TabsEqual=%s ", equal ? "Yes" : "No");
    setDone(done, T_TABS_EQUAL);
  }
  if (ok && asked(index, all, T_TAB_FONT) && notDone(done, T_TAB_FONT) && LoadWord(record + 40) > 13) {
    // The tab font's colour value handed on as the colour record it stands for.
    uint8_t color[8] = {static_cast<uint8_t>(SIG_CD_COLOR), 8};
    // Fills the bytes after the signature and the length byte, making up the 8 bytes the header
    // announces.
    std::memcpy(color + 2, record + 56, 6);
    const fontid_info font{record[48], record[49], record[50], record[51]};
    char text[kFontTextSize] = {};
    FontToText(font, color, sizeof color, item, text, sizeof text, kFontPropertyFont);
    // A blank closes the pair, so that a pair after it is found.
    ok = appendf(out, "TabFont='%s' ", text);
    setDone(done, T_TAB_FONT);
  }
  return result(ok);
}

STATUS WriteTimerProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                            int32_t* done) {
  if (length < 6 || signatureOf(record, length) != SIG_CD_TIMER) return NOERROR;
  if (!asked(index, kTablePropertyCount, T_CYCLE)) return NOERROR;
  setDone(done, T_CYCLE);
  // Read as signed 32 bits before widening, so that 0xFFFFFFFF prints as -1 also where long has 64
  // bits.
  return result(appendf(out, "RowCycleMilliseconds=%ld ", static_cast<long>(static_cast<int32_t>(LoadLong(record + 2)))));
}

namespace {

// Layer property indexes.
constexpr uint16_t L_TOP = 0, L_LEFT = 1, L_SCHEME = 8, L_ZINDEX = 9, L_LEFT_OFFSET = 10, L_RIGHT_OFFSET = 11,
                   L_IMAGE = 12, L_REPEAT = 13, L_COLOR = 14, L_WIDTH = 15, L_HEIGHT = 16;

// Joins both tests for the layer writers: the property is wanted and no earlier record has
// supplied it.
bool layerAsked(uint16_t index, uint16_t own, const int32_t* done) {
  return asked(index, kLayerPropertyCount, own) && notDone(done, own);
}

// Copied byte by byte because a field inside a record need not be aligned for a double.
double loadDouble(const uint8_t* at) {
  double v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// A whole number of the offset, cut toward zero and held inside 32 bits.
long offsetValue(double v) {
  // Written as a negated range test so that NaN, which fails every comparison, also ends up as 0.
  // Values outside the range, and -2147483648 itself, give 0 as well, since converting a double
  // that does not fit is undefined. -3.7 gives -3.
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return static_cast<long>(v);
}

// Formats the stored CSS length through a string and quotes the result, for the four layer
// properties Top, Left, Width and Height.
bool lengthPair(proptext_info* out, const char* name, const uint8_t* at) {
  std::string text;
  FormatCSSLength(LoadCSSLength(at), text);
  return appendf(out, "%s='%s' ", name, text.c_str());
}

}  // namespace

// The least length of 72 covers the second of the two 8-byte offsets, which starts at 64. The
// pairs come out in the order of the code, ZIndex first and Left last, not in the order of their
// indexes.
STATUS WriteLayerPositionProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                                    int32_t* done) {
  if (signatureOf(record, length) != SIG_CD_POSITIONING || length < 72) return NOERROR;
  bool ok = true;
  if (layerAsked(index, L_ZINDEX, done)) {
    ok = appendf(out, "ZIndex=%d ", static_cast<int32_t>(LoadLong(record + 4)));
    setDone(done, L_ZINDEX);
  }
  if (ok && layerAsked(index, L_SCHEME, done)) {
    static const char* const kSchemes[4] = {"static", "absolute", "relative", "fixed"};
    // A scheme byte of 4 or more would read past the table, so it falls back to "absolute".
    ok = appendf(out, "Scheme=%s ", record[2] < 4 ? kSchemes[record[2]] : "absolute");
    setDone(done, L_SCHEME);
  }
  if (ok && layerAsked(index, L_LEFT_OFFSET, done)) {
    ok = appendf(out, "BrowserLeftOffset=%ld ", offsetValue(loadDouble(record + 56)));
    setDone(done, L_LEFT_OFFSET);
  }
  if (ok && layerAsked(index, L_RIGHT_OFFSET, done)) {
    ok = appendf(out, "BrowserRightOffset=%ld ", offsetValue(loadDouble(record + 64)));
    setDone(done, L_RIGHT_OFFSET);
  }
  if (ok && layerAsked(index, L_TOP, done)) {
    ok = lengthPair(out, "Top", record + 8);
    setDone(done, L_TOP);
  }
  if (ok && layerAsked(index, L_LEFT, done)) {
    ok = lengthPair(out, "Left", record + 20);
    setDone(done, L_LEFT);
  }
  return result(ok);
}

// The two lengths start 12 bytes apart, at 2 and 14, and the second ends at 26, the least length
// accepted.
STATUS WriteLayerBoxProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                               int32_t* done) {
  if (signatureOf(record, length) != SIG_CD_BOXSIZE || length < 26) return NOERROR;
  bool ok = true;
  if (layerAsked(index, L_WIDTH, done)) {
    ok = lengthPair(out, "Width", record + 2);
    setDone(done, L_WIDTH);
  }
  if (ok && layerAsked(index, L_HEIGHT, done)) {
    ok = lengthPair(out, "Height", record + 14);
    setDone(done, L_HEIGHT);
  }
  return result(ok);
}

// One call yields at most one pair, because the colour, the repeat mode and the image come from
// three different kinds of record; a full background takes a call for each record. A record too
// short for its kind writes nothing.
STATUS WriteLayerBackgroundProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                                      int32_t* done) {
  const uint16_t sig = signatureOf(record, length);
  bool ok = true;
  if (sig == SIG_CD_BACKGROUND_COLOR && length >= 8 && layerAsked(index, L_COLOR, done)) {
    char color[kColorTextSize];
    tableColorText(MakeRGB(record[4], record[5], record[6]), color);
    ok = appendf(out, "BackgroundColor=%s ", color);
    setDone(done, L_COLOR);
  } else if (sig == SIG_CD_LAYER_BACKGROUND && length >= 3 && layerAsked(index, L_REPEAT, done)) {
    static const char* const kRepeats[7] = {"tile", "once", "vertical", "horizontal", "tile", "size", "centered"};
    ok = appendf(out, "BackgroundRepeat=%s ", record[2] < 7 ? kRepeats[record[2]] : "tile");
    setDone(done, L_REPEAT);
  } else if (sig == SIG_CD_RESOURCE && length >= 34 && layerAsked(index, L_IMAGE, done)) {
    // Server, path and replica id stand before the name.
    const uint32_t at = 34u + LoadWord(record + 14) + LoadWord(record + 16);
    const uint32_t n = LoadWord(record + 12);
    // The start is compared first so that length - at cannot wrap below zero. With preceding parts
    // of 5 and 8 bytes the name starts at 47. A name that runs past the record is dropped whole,
    // and the property stays open for another record.
    if (at <= length && n <= length - at) {
      // The name in the record is not relied on to end in a zero byte, so it is copied into a
      // string before it is printed with %s.
      const std::string name(reinterpret_cast<const char*>(record + at), n);
      const char quote = ChooseQuoteChar(name.data(), name.size());
      ok = appendf(out, "BackgroundImage=%c%s%c ", quote, name.c_str(), quote);
      setDone(done, L_IMAGE);
    }
  }
  return result(ok);
}

STATUS WriteImageMapProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index) {
  if (length < 34 || signatureOf(record, length) != SIG_CD_IMAGEMAP) return NOERROR;
  if (!asked(index, kImageMapPropertyCount, 0)) return NOERROR;
  // A stated name length beyond the record is cut to the bytes that remain after the 34-byte head;
  // the precision in %.*s then keeps the print within them.
  const uint32_t n = std::min<uint32_t>(LoadWord(record + 8), length - 34);
  const char* name = reinterpret_cast<const char*>(record + 34);
  const char quote = ChooseQuoteChar(name, n);
  return result(appendf(out, "MapName=%c%.*s%c ", quote, static_cast<int>(n), name, quote));
}

STATUS WriteImageMapAreaProperties(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index) {
  if (length < 12 || signatureOf(record, length) != SIG_CD_IMAGEMAP_AREA) return NOERROR;
  const uint16_t all = kMapAreaPropertyCount;
  bool ok = true;
  if (asked(index, all, 6)) {
    static const char* const kShapes[] = {"rectangle", "rectangle", "circle", "polygon", "default"};
    const uint16_t shape = LoadWord(record + 8);
    // Shapes 0 and 1 are both rectangles, and a number above 4 is mapped to entry 0, which keeps
    // the lookup inside the table.
    ok = appendf(out, "Shape=%s ", kShapes[shape <= 4 ? shape : 0]);
  }
  if (ok && asked(index, all, 7)) ok = appendf(out, "TabIndex=%d ", LoadWord(record + 10));
  return result(ok);
}

namespace {
// Shared by the alternate text and the caption, which both keep their text length at offset 4 and
// differ in where the text starts. A length beyond the record is cut to what is there; an empty
// text still writes the pair, with nothing between its quotes.
STATUS quotedText(const uint8_t* record, uint32_t length, uint16_t signature, uint32_t textAt, const char* name,
                  proptext_info* out, uint16_t index, uint16_t own, int32_t* done) {
  if (length < textAt || signatureOf(record, length) != signature) return NOERROR;
  if (!asked(index, kGraphicPropertyCount, own) || !notDone(done, own)) return NOERROR;
  const uint32_t n = std::min<uint32_t>(LoadWord(record + 4), length - textAt);
  const char* text = reinterpret_cast<const char*>(record + textAt);
  const char quote = ChooseQuoteChar(text, n);
  // Marked before the append, so the property counts as supplied even when the pair does not fit.
  setDone(done, own);
  return result(appendf(out, "%s=%c%.*s%c ", name, quote, static_cast<int>(n), text, quote));
}
}  // namespace

// The text starts after 12 bytes here and after 28 in the caption record; both properties share
// one index range, 0 for this one and 1 for the caption.
STATUS WriteAltTextProperty(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                            int32_t* done) {
  return quotedText(record, length, SIG_CD_ALTTEXT, 12, "AltText", out, index, 0, done);
}

STATUS WriteCaptionProperty(const uint8_t* record, uint32_t length, proptext_info* out, uint16_t index,
                            int32_t* done) {
  return quotedText(record, length, SIG_CD_CAPTION, 28, "Caption", out, index, 1, done);
}

// Writes up to six HTML attributes from one record. The caller sets the name prefix, the first of
// six consecutive indexes and the index that means all, so the same code serves several property
// groups.
STATUS WriteIdNameProperties(const uint8_t* record, uint32_t length, proptext_info* out, const char* prefix,
                             uint16_t index, uint16_t firstIndex, uint16_t allIndex, int32_t* done) {
  const uint16_t sig = signatureOf(record, length);
  if (length < kIdNameHeadLength || (sig != SIG_CD_HTML_ATTRIBUTES && sig != 0xFF7B)) return NOERROR;
  // The six go together: if even one was supplied earlier, this record is passed over whole, so
  // attributes of two records are not mixed.
  for (int k = 0; k < 6; ++k)
    if (!notDone(done, static_cast<uint16_t>(firstIndex + k))) return NOERROR;
  static const char* const kNames[6] = {"Id", "Class", "Style", "Title", "Other", "Name"};
  uint32_t at = kIdNameHeadLength;
  bool ok = true;
  for (int k = 0; k < 6 && ok; ++k) {
    // Six length words stand from offset 4 on, and the texts follow the head back to back in the
    // same order. Lengths of 3, 0 and 5 put Id at the head's end, Class empty and Style 3 bytes
    // further. Each length is cut to what is left of the record.
    const uint32_t n = std::min<uint32_t>(LoadWord(record + 4 + 2 * k), length - std::min(at, length));
    const char* text = reinterpret_cast<const char*>(record + std::min(at, length));
    // Empty attributes are left out when all are asked for, but a direct question gets an empty
    // pair.
    if ((index == allIndex && n > 0) || index == firstIndex + k) {
      // Quoted with a character the value does not hold, so that quotes and
      // pairs inside it read back as its own text.
      const char quote = ChooseQuoteChar(text, n);
      ok = appendf(out, "%sHTML%s=%c%.*s%c ", prefix, kNames[k], quote, static_cast<int>(n), text, quote);
      setDone(done, static_cast<uint16_t>(firstIndex + k));
    }
    // Moves on for attributes that were not written too, since the next text is found only by
    // adding up the lengths before it.
    at += n;
  }
  return result(ok);
}

// Changes the rule record in place and touches only what the options name; a missing option, or a
// value that is not understood, keeps what the record had. It returns NOERROR in these cases too,
// so a caller cannot tell from the status whether anything changed.
STATUS ApplyHorizontalRuleProperties(LSXLsiSession* session, uint16_t signature, uint8_t* rule, uint32_t length,
                                     const char* options) {
  if (signature != SIG_CD_HRULE || !rule || length < kRuleLength || !options || !session) return NOERROR;
  // A scratch buffer of the session, overwritten by each option found; anything a caller keeps in
  // that slot is lost.
  char* value = session->ValueSlot2;
  uint32_t flags = LoadLong(rule + 4);
  struct {
    const char* name;
    uint32_t bit;
  } const kSwitches[] = {{"FitToWindow=", RULE_FIT}, {"No3DShadow=", RULE_NO_SHADOW}};
  for (const auto& sw : kSwitches) {
    if (!GetPropertyValue(options, sw.name, value, kValueSlotSize)) continue;
    // Values other than Yes and No, in either case of letters, leave the bit as it was.
    if (EqualsNoCase(value, "Yes")) flags |= sw.bit;
    else if (EqualsNoCase(value, "No")) flags &= ~sw.bit;
  }
  struct {
    const char* name;
    uint32_t at;
    uint32_t bit;
  } const kColors[] = {{"Color=", 12, RULE_COLOR}, {"GradientColor=", 14, RULE_GRADIENT}};
  for (const auto& c : kColors) {
    if (!GetPropertyValue(options, c.name, value, kValueSlotSize)) continue;
    if (EqualsNoCase(value, "none")) {
      // The colour word is reset along with its flag, so no old palette index stays behind in a
      // rule without that colour.
      StoreWord(rule + c.at, 0xFFFF);
      flags &= ~c.bit;
      continue;
    }
    // Starts from the index now in the record. If the text does not parse, nothing is stored and
    // both the old colour and its flag remain.
    uint16_t index = LoadWord(rule + c.at);
    uint32_t rgb = 0;
    if (ParseColor(value, &index, &rgb) != NOERROR) continue;
    StoreWord(rule + c.at, index);
    flags |= c.bit;
  }
  // The flags are gathered in a local copy and written back once, after the switches and the
  // colours have both had their say.
  StoreLong(rule + 4, flags);
  return NOERROR;
}
