/*
 * Builds a whole table as a run of records and applies table, tab and border options to single
 * records, new or existing. A build checks its input, prepares the pre-table, tab font, border and
 * table begin records in memory, and then writes margin paragraph, pre-table block, table begin,
 * cells, timer and table end. The same option appliers serve both uses and take a flag that says
 * whether the record is new. Option values are read into one session slot that the next read
 * overwrites, so a value must be used or copied before another option is asked for. Column widths
 * and cell texts come from the session's table staging.
 */
#include "builders/table_records.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "builders/builder_common.h"
#include "builders/graphic_records.h"
#include "core/colors.h"
#include "core/font_specs.h"
#include "core/messages.h"
#include "core/option_strings.h"
#include "core/paragraphs.h"
#include "core/picture_records.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/units.h"
#include "core/alter_contract.h"
#include "core/upward_hooks.h"

namespace {

constexpr uint32_t kWorkBlockSize = 4096;
constexpr uint32_t kBorderImageHeadLength = 26;
constexpr uint32_t kReplicaIdLength = 8;
// Left margins in twips, 1440 to the inch: one inch by default, three quarters of an inch for a
// table fitted to the window.
constexpr uint16_t kDefaultLeftMargin = 1440;
constexpr uint16_t kFitToWindowLeftMargin = 1080;
// The full table width on the scale in which a cell's share is stored; a column half as wide as
// its table gets 14400.
constexpr uint32_t kTwipsWidthScale = 28800;

// Pre-table flags.
constexpr uint32_t PRETABLE_FIT = 0x01;
constexpr uint32_t PRETABLE_DROP_SHADOW = 0x04;
constexpr uint32_t PRETABLE_PROGRAMMABLE = 0x08;
constexpr uint32_t PRETABLE_CELL_BORDER_COLOR = 0x20;
constexpr uint32_t PRETABLE_FIT_TO_WINDOW = 0x40;
constexpr uint32_t PRETABLE_TABS_ON_PROGRAMMABLE = 0x80;
constexpr uint32_t PRETABLE_TABS_LEFT = 0x100;
constexpr uint32_t PRETABLE_TABS_BOTTOM = 0x200;
constexpr uint32_t PRETABLE_TABS_RIGHT = 0x400;
// Tabs on top have no bit of their own: none of these three set means Top.
constexpr uint32_t PRETABLE_TAB_SIDES = PRETABLE_TABS_LEFT | PRETABLE_TABS_BOTTOM | PRETABLE_TABS_RIGHT;

// Row display kinds of the pre-table record.
constexpr uint8_t ROWS_BASIC = 0;
// The animated displays are the kinds 1, 2, 3 and 6, which applyPreTable stores as plain numbers.
constexpr uint8_t ROWS_TABBED = 4;
constexpr uint8_t ROWS_PROGRAMMABLE = 5;
constexpr uint8_t ROWS_CAPTIONS = 8;

// Table begin flags.
constexpr uint16_t TABLE_FIT = 0x0001;
constexpr uint16_t TABLE_BUILT = 0x0002;
constexpr uint16_t TABLE_BORDER_GROOVE = 0x0004;
constexpr uint16_t TABLE_BORDER_RIDGE = 0x0008;
constexpr uint16_t TABLE_ROWS_SHOWN = 0x0040;
// The union of the single colour style bits listed in applyTableBegin, so it both sets SOLID and
// clears every style for NONE.
constexpr uint16_t TABLE_COLOR_STYLES = 0x6F80;

// Cell flags.
constexpr uint8_t CELL_COLOR_INDEX = 0x01;
constexpr uint8_t CELL_DEFAULT_FLAGS = 0x02;
constexpr uint8_t CELL_VALIGN_CENTER = 0x20;
constexpr uint8_t CELL_VALIGN_BOTTOM = 0x80;

// Paragraph definition flags the table's definitions change.
constexpr uint16_t kListFlags = PABFLAG_BULLET | PABFLAG_NUMBERED;
constexpr uint16_t kColumnPabFlags = 0x0086;
constexpr uint16_t kMarginPabFlags2 = 0x0494;
constexpr uint16_t kColumnPabFlags2 = 0x0440;
constexpr size_t kPabCopiedBytes = 70;

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char may
// hold.
bool startsWithNoCase(const char* text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (std::strlen(text) < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Reads an option into the session's second value slot.
bool readOption(LSXLsiSession* s, const char* options, const char* name) {
  // False for null options as well as for a missing name. The value lies in the slot only until
  // the next read.
  return options && GetPropertyValue(options, name, s->ValueSlot2, kValueSlotSize) != 0;
}
// The same from a string whose names were found once.
bool readOption(LSXLsiSession* s, const optionnames_info& options, const char* name) {
  return options.options && GetIndexedPropertyValue(options, name, s->ValueSlot2, kValueSlotSize) != 0;
}
// Finds the names of options once; options inside the value slot, which
// each read rewrites, are searched afresh every time.
void indexOptions(LSXLsiSession* s, const char* options, optionnames_info* names) {
  // The addresses are compared as integers, because ordering pointers into unrelated objects is
  // not defined by the language.
  const auto at = reinterpret_cast<uintptr_t>(options), slot = reinterpret_cast<uintptr_t>(s->ValueSlot2);
  IndexOptionNames(at >= slot && at < slot + kValueSlotSize ? nullptr : options, names);
  // The string is kept even when no names were indexed, as the lookups still need it to search.
  names->options = options;
}
const char* value(LSXLsiSession* s) { return s->ValueSlot2; }

// The option value just read as a whole number (thicknesses, margins in
// twips, milliseconds): never negative.
STATUS countValue(LSXLsiSession* s, const char* name, uint32_t* out) {
  errno = 0;
  // Reading stops at the first character that is no digit, and text without a number gives 0:
  // "12px" is 12, "abc" is 0. Values above the 32-bit range are held at its top.
  const long long n = std::strtoll(value(s), nullptr, 10);
  if (n < 0) {
    char message[kMessageBufferSize];
    std::snprintf(message, sizeof message, "TARNO: Negative value for %.64s.  Operation failed!", name);
    return RefuseOption(s, message);
  }
  *out = static_cast<uint32_t>(std::min<long long>(n, UINT32_MAX));
  return NOERROR;
}

// Options is either a plain string or a string with indexed names; the matching readOption is
// picked by its type. When the option is missing, *out is left alone, so the caller's default
// stands.
template <typename Options>
STATUS readCount(LSXLsiSession* s, const Options& options, const char* name, bool* present, uint32_t* out) {
  *present = readOption(s, options, name);
  if (!*present) return NOERROR;
  return countValue(s, name, out);
}

// A border thickness: "thin", "medium", "thick" or a whole number.
template <typename Options>
STATUS readThickness(LSXLsiSession* s, const Options& options, const char* name, bool* present, uint16_t* out) {
  *present = readOption(s, options, name);
  // A missing option leaves *out untouched; ApplyBorderProperties relies on that to let a side
  // fall back to the common thickness.
  if (!*present) return NOERROR;
  if (EqualsNoCase(value(s), "thin")) {
    *out = 2;
  } else if (EqualsNoCase(value(s), "medium")) {
    *out = 4;
  } else if (EqualsNoCase(value(s), "thick")) {
    *out = 6;
  } else {
    // A plain number goes through countValue, so a negative thickness is refused, while one too
    // large for the 16-bit field is clamped.
    uint32_t n = 0;
    STATUS status = countValue(s, name, &n);
    if (status != NOERROR) return status;
    *out = ClampToUnsigned16(n);
  }
  return NOERROR;
}

// Six bytes in all: the flag word, then red, green and blue in that order, then a zero.
void storeColorValue(uint8_t* at, uint16_t flags, uint32_t rgb) {
  StoreWord(at, flags);
  at[2] = RGBRed(rgb);
  at[3] = RGBGreen(rgb);
  at[4] = RGBBlue(rgb);
  at[5] = 0;
}

STATUS applyTableBegin(LSXLsiSession* s, uint8_t* record, const optionnames_info& options) {
  // The word is loaded and changed rather than rebuilt, so bits that no option names survive in an
  // existing record.
  uint16_t flags = LoadWord(record + 12);
  // The prefix test lets FIT_TO_WINDOW count as a fitted table too.
  if (readOption(s, options, "TableWidth=") && startsWithNoCase(value(s), "FIT")) flags |= TABLE_FIT;
  if (readOption(s, options, "RowDisplay=")) {
    if (EqualsNoCase(value(s), "BASIC"))
      flags &= static_cast<uint16_t>(~TABLE_ROWS_SHOWN);
    else
      flags |= TABLE_ROWS_SHOWN;
  } else if (readOption(s, options, "TabSide=")) {
    flags |= TABLE_ROWS_SHOWN;
  }
  if (readOption(s, options, "CellBorderStyle=")) {
    if (startsWithNoCase(value(s), "Groove") || startsWithNoCase(value(s), "Emboss"))
      flags |= TABLE_BORDER_GROOVE;
    else if (startsWithNoCase(value(s), "Ridge") || startsWithNoCase(value(s), "Extrude"))
      flags |= TABLE_BORDER_RIDGE;
    else
      flags &= static_cast<uint16_t>(~(TABLE_BORDER_GROOVE | TABLE_BORDER_RIDGE));
  }
  if (readOption(s, options, "TableColorStyle=")) {
    static const struct {
      const char* name;
      uint16_t bits;
    } kStyles[] = {{"SOLID", TABLE_COLOR_STYLES},   {"ALTERNATING_ROWS", 0x0800}, {"ALTERNATING_COLUMNS", 0x0400},
                   {"LEFT_TOP", 0x0080},            {"LEFT", 0x0200},             {"RIGHT_TOP", 0x2000},
                   {"RIGHT", 0x4000},               {"TOP", 0x0100}};
    if (EqualsNoCase(value(s), "NONE")) {
      flags &= static_cast<uint16_t>(~TABLE_COLOR_STYLES);
    } else {
      // Names are matched whole, so LEFT and LEFT_TOP stay apart in whatever order they are
      // listed. An unknown style changes nothing.
      for (const auto& style : kStyles)
        if (EqualsNoCase(value(s), style.name)) {
          flags |= style.bits;
          break;
        }
    }
  }
  StoreWord(record + 12, flags);
  return NOERROR;
}

STATUS applyTabFont(LSXLsiSession* s, alterctx_info* c, uint8_t* record, const char* options, int newRecord) {
  bool present = false;
  uint16_t indent = 0;
  STATUS status = ReadLengthOption(s, options, "TabIndent=", &present, &indent);
  if (status != NOERROR) return status;
  // Indent and equal-width setting are stored before the test for the font, so they apply even to
  // a record that takes no TabFont=.
  if (present) StoreWord(record + 14, indent);
  if (readOption(s, options, "TabsEqual=")) StoreWord(record + 12, EqualsNoCase(value(s), "YES") ? 1 : 0);
  // The font fields from byte 48 on are used only when the word at 40 is at least 14, the value
  // preparePreTable puts into a new record.
  if (LoadWord(record + 40) < 14 || !readOption(s, options, "TabFont=")) return NOERROR;
  if (newRecord) {
    // Defaults for the parts of the font that the option text does not name; byte 51, the point
    // size, starts at 10.
    record[48] = 1;
    record[49] = 0;
    record[50] = 0;
    record[51] = 10;
  }
  SessionWorkState* ws = s->WorkState;
  ws->TextColorRGB = 0;
  fontchange_info changes[2] = {};
  fontmask_info masks[2] = {};
  // The context may be null here, and then no item is passed to the parser. Only the first of the
  // two parsed changes is applied below.
  status = ParseFontSpec(value(s), nullptr, c ? c->writer.item : nullptr, changes, masks);
  if (status != NOERROR) return status;
  uint32_t rgb = 0;
  uint16_t colorFlags = 0;
  ApplyFontChangeToBytes(record + 48, &rgb, &colorFlags, changes[0], masks[0]);
  if (record[51] == 0) record[51] = 10;  // the point size
  // A font given with a palette colour has no RGB value yet. The index in byte 50 is looked up,
  // and only if it lies inside the palette.
  if (rgb == 0 && record[50] < kPaletteSize) rgb = ColorPalette[record[50]];
  storeColorValue(record + 56, COLOR_VALUE_RGB, rgb);
  return NOERROR;
}

STATUS applyPreTable(LSXLsiSession* s, uint8_t* record, uint32_t capacity, const optionnames_info& options,
                     int newRecord) {
  // Flags and kind are worked on in local copies and stored at the end, so an option refused on
  // the way leaves both as they were in the record.
  uint32_t flags = LoadLong(record + 4);
  uint8_t kind = record[18];
  const uint32_t notProgrammableTabs = ~PRETABLE_TABS_ON_PROGRAMMABLE;
  if (readOption(s, options, "RowDisplay=")) {
    // Copied because reading Transition= below overwrites the slot the value lies in.
    const std::string display = value(s);
    bool known = true;
    bool tabbedProgrammable = false;
    if (EqualsNoCase(display.c_str(), "BASIC")) {
      kind = ROWS_BASIC;
    } else if (EqualsNoCase(display.c_str(), "TABBED")) {
      kind = ROWS_TABBED;
    } else if (EqualsNoCase(display.c_str(), "TABBED_PROGRAMMABLE") ||
               EqualsNoCase(display.c_str(), "PROGRAMMABLE_TABBED")) {  // the form the write-back uses
      kind = ROWS_PROGRAMMABLE;
      flags |= PRETABLE_PROGRAMMABLE | PRETABLE_TABS_ON_PROGRAMMABLE;
      tabbedProgrammable = true;
    } else if (EqualsNoCase(display.c_str(), "PROGRAMMABLE")) {
      kind = ROWS_PROGRAMMABLE;
      flags |= PRETABLE_PROGRAMMABLE;
    } else if (EqualsNoCase(display.c_str(), "ANIMATED")) {
      // A missing Transition= means advance on click. An unknown one keeps the kind the record
      // had.
      if (!readOption(s, options, "Transition=") || EqualsNoCase(value(s), "ADVANCE_ON_CLICK"))
        kind = 1;
      else if (EqualsNoCase(value(s), "CONTINUALLY"))
        kind = 2;
      else if (EqualsNoCase(value(s), "ONCE"))
        kind = 3;
      else if (EqualsNoCase(value(s), "ONCE_ON_CLICK"))
        kind = 6;
    } else if (EqualsNoCase(display.c_str(), "CAPTIONS")) {
      kind = ROWS_CAPTIONS;
    } else {
      known = false;
    }
    // Changing an existing record to another known display drops the tabs of a programmable table.
    // A new record has no such bit to drop, and an unknown display name changes nothing.
    if (known && !newRecord && !tabbedProgrammable) flags &= notProgrammableTabs;
  } else if (readOption(s, options, "TabSide=") && !(flags & PRETABLE_TABS_ON_PROGRAMMABLE)) {
    // A tab side alone makes the table tabbed, unless it is a programmable table with tabs, which
    // keeps its kind.
    kind = ROWS_TABBED;
  }
  // The side is read again because the slot may hold another option by now. It counts only for
  // rows that show tabs: TabSide= next to RowDisplay='BASIC' is ignored.
  if ((kind == ROWS_TABBED || (flags & PRETABLE_TABS_ON_PROGRAMMABLE)) && readOption(s, options, "TabSide=")) {
    uint32_t side = 0;
    bool known = true;
    if (EqualsNoCase(value(s), "Left"))
      side = PRETABLE_TABS_LEFT;
    else if (EqualsNoCase(value(s), "Bottom"))
      side = PRETABLE_TABS_BOTTOM;
    else if (EqualsNoCase(value(s), "Right"))
      side = PRETABLE_TABS_RIGHT;
    else if (!EqualsNoCase(value(s), "Top"))
      known = false;
    if (known) {
      // An existing record loses its old side first, or two sides would be set at once. This is
      // also how Top, whose side value is 0, takes effect.
      if (!newRecord) flags &= ~PRETABLE_TAB_SIDES;
      flags |= side;
    }
  }
  if (readOption(s, options, "BorderEffects=")) {
    if (EqualsNoCase(value(s), "DROP_SHADOW"))
      flags |= PRETABLE_DROP_SHADOW;
    else
      flags &= ~PRETABLE_DROP_SHADOW;
  }
  uint16_t index = 0;
  uint32_t rgb = 0;
  // An unreadable colour counts as no colour at all, and black clears the flag though its value is
  // stored.
  if (readOption(s, options, "CellBorderColor=") && ParseColor(value(s), &index, &rgb) == NOERROR) {
    if (rgb != 0)
      flags |= PRETABLE_CELL_BORDER_COLOR;
    else
      flags &= ~PRETABLE_CELL_BORDER_COLOR;
    storeColorValue(record + 32, static_cast<uint16_t>(LoadWord(record + 32) | COLOR_VALUE_RGB), rgb);
  } else if (newRecord) {
    // A new record without a border colour still has its colour field marked as RGB, with the
    // value left at black.
    StoreWord(record + 32, COLOR_VALUE_RGB);
  }
  // Two greys stand in for a new styled table. They must be stored before TableColor= and
  // TableBodyColor= are read, so that colours given by name replace them.
  if (readOption(s, options, "TableColorStyle=") && !EqualsNoCase(value(s), "NONE") && newRecord) {
    StoreLong(record + 28, 0xC0C0C0);
    StoreLong(record + 24, 0x808080);
  }
  if (readOption(s, options, "TableColor=")) StoreLong(record + 28, ParseColorText(value(s)));
  if (readOption(s, options, "TableBodyColor=")) StoreLong(record + 24, ParseColorText(value(s)));
  bool present = false;
  uint16_t height = 0;
  // ReadLengthOption takes the plain string, not the indexed names.
  STATUS status = ReadLengthOption(s, options.options, "MinRowHeight=", &present, &height);
  if (status != NOERROR) return status;
  if (present) StoreWord(record + 20, height);
  if (readOption(s, options, "TableName=")) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(value(s)));
    // The name follows the fixed part and is padded to an even length. "Sales" has 5 characters
    // and takes 6 bytes; the last is a zero, and both the name length at 38 and the record length
    // at 2 count it.
    const uint32_t padded = n + (n & 1u);
    // Checked before the copy: capacity is the size of the caller's whole buffer, so fixed part
    // and padded name together must fit.
    if (kPreTableLength + padded > capacity)
      return RefuseOption(s, "TARNO: Table name too long.  Operation failed!");
    std::memcpy(record + kPreTableLength, value(s), n);
    if (padded != n) record[kPreTableLength + n] = 0;
    StoreWord(record + 38, static_cast<uint16_t>(padded));
    StoreWord(record + 2, static_cast<uint16_t>(kPreTableLength + padded));
  }
  if (readOption(s, options, "TableWidth=")) {
    if (startsWithNoCase(value(s), "FIT")) {
      flags |= PRETABLE_FIT;
      if (EqualsNoCase(value(s), "FIT_TO_WINDOW")) flags |= PRETABLE_FIT_TO_WINDOW;
    } else if (!newRecord) {
      // Only an existing record can have the fit flags to lose; a new one starts without them.
      flags &= ~(PRETABLE_FIT | PRETABLE_FIT_TO_WINDOW);
    }
  }
  StoreLong(record + 4, flags);
  record[18] = kind;
  return NOERROR;
}

// Side values of CellBorder=: none 0, single 1, double 2; -1 for any other character.
int borderSide(char ch) {
  switch (ch) {
    case '0': case 'N': case 'n': return 0;
    case '1': case 'S': case 's': return 1;
    case '2': case 'D': case 'd': return 2;
    default: return -1;
  }
}

}  // namespace

// Packs four sides, given in the order top, bottom, left, right, into two bits each in the byte
// and four bits each in the word. "2100" gives 0x20 + 0x40 = 0x60 and 0x200 + 0x1000 = 0x1200; "S"
// alone gives 0x55 and 0x1111. An empty text, or one starting with an unknown character, gives no
// border at all.
void CellBorderBits(const char* text, uint8_t* borderByte, uint16_t* borderWord) {
  int sides[4] = {};
  sides[0] = borderSide(text[0]);
  if (sides[0] < 0) {
    *borderByte = 0;
    *borderWord = 0;
    return;
  }
  // Once the terminator has been seen, the text is not indexed any further, so a short text is
  // never read past its end.
  bool ended = false;
  for (int i = 1; i < 4; ++i) {
    // The text may end early: the remaining sides repeat the one before.
    const char ch = ended ? '\0' : text[i];
    if (ch == '\0') ended = true;
    const int side = borderSide(ch);
    sides[i] = side < 0 ? sides[i - 1] : side;
  }
  const int t = sides[0], b = sides[1], l = sides[2], r = sides[3];
  *borderByte = static_cast<uint8_t>(t * 0x10 + b * 0x40 + l + r * 0x04);
  *borderWord = static_cast<uint16_t>(t * 0x100 + b * 0x1000 + l + r * 0x10);
}

namespace {

// One 0xFF82 record copied from the run's current definition: its first 70
// bytes, zero beyond, its length kept (at most 90).
_CDPABDEFEXT tableParagraph(const alterctx_info* c) {
  _CDPABDEFEXT pab{};
  std::memcpy(&pab, &c->currentPab, kPabCopiedBytes);
  uint16_t length = c->currentPab.pab.length;
  // Held within both bounds because writePab writes as many bytes as this length says, straight
  // out of the structure.
  if (length < kPabBaseLength) length = kPabBaseLength;
  if (length > kPabFullLength) length = kPabFullLength;
  pab.pab.length = length;
  pab.pab.signature = SIG_CD_PABDEFINITION;
  return pab;
}

STATUS writePab(const _CDPABDEFEXT& pab, alterctx_info* c) {
  return WriteRecord(reinterpret_cast<const uint8_t*>(&pab), SIG_CD_PABDEFINITION, pab.pab.length, &c->writer);
}

// Everything the build reads that can be wrong, looked at before the first
// record goes out, so that a refusal writes nothing.
struct tableinput_info {
  const char* options;
  bool wantsMargin;
  uint16_t leftMargin;
  uint16_t columnSpacing;
  uint16_t rowSpacing;
  bool hasTimer;
  uint32_t rowCycle;
  uint8_t borderByte;
  uint16_t borderWord;
};

// Looks at every option that could refuse the table and keeps the values the build needs later.
// Cell strings are checked here too, since they are otherwise read only when their cell is being
// written, after records have gone out.
STATUS checkTableInput(uint16_t columns, uint16_t rows, alterctx_info* c, tableinput_info* in) {
  LSXLsiSession* s = c->session;
  // Row and column numbers are stored in single bytes, and the column masks of the pre-table
  // record have 64 bits.
  if (columns < 1 || columns > kMaxTableColumns || rows < 1 || rows > kMaxTableRows)
    return RefuseOption(s, "TARNO: A table has 1 to 64 columns and 1 to 255 rows.  Operation failed!");
  if (c->writer.tableLevel >= kMaxTableLevel) {
    // The writer's own refusal, given before anything is written.
    RefuseOption(s, "TARNO: Tables cannot be nested more than nine deep.  Operation failed!");
    // The caller gets the refused-record status rather than the one RefuseOption returns, with the
    // writer's error code set to match.
    c->writer.errorCode = ERRC_RECORD_REFUSED;
    return STS_RECORD_REFUSED;
  }
  const char* options = in->options;
  STATUS status = CheckOptionQuotes(s, options);
  if (status != NOERROR) return status;
  const tablestaging_info& staging = s->WorkState->TableStaging;
  // Summed in 32 bits, since up to 64 column widths can exceed the 16-bit range that the test
  // below guards.
  uint32_t right = 0;
  for (uint16_t col = 0; col < columns; ++col) right += staging.columnWidths[col];
  bool present = false;
  // Stands when TableMarginLeft= is not given.
  in->leftMargin = kDefaultLeftMargin;
  status = ReadLengthOption(s, options, "TableMarginLeft=", &present, &in->leftMargin);
  if (status != NOERROR) return status;
  // The flag of the writer's own level: the cell the table starts in.
  in->wantsMargin = options && (present || readOption(s, options, "TableMarginRight=") ||
                                c->writer.awaitingColumnDefinition[std::clamp(c->writer.tableLevel, 0, kMaxTableLevel)]);
  // A fit-to-window table starts at 1080 whatever margin was asked for, so the larger of the two
  // is tested. Cell edges are stored as 16-bit words: with the default margin of 1440 the columns
  // may add up to 64095 twips.
  if (right + std::max<uint32_t>(in->leftMargin, kFitToWindowLeftMargin) > 0xFFFF)
    return RefuseOption(s, "TARNO: Table wider than the page allows.  Operation failed!");
  if (readOption(s, options, "TableMarginRight=") && InchTextToTwips(value(s)) < 0)
    return RefuseOption(s, "TARNO: Negative length for TableMarginRight=.  Operation failed!");
  status = ReadLengthOption(s, options, "ColumnSpacing=", &present, &in->columnSpacing);
  if (status == NOERROR) status = ReadLengthOption(s, options, "RowSpacing=", &present, &in->rowSpacing);
  if (status == NOERROR) status = readCount(s, options, "RowCycleMilliseconds=", &in->hasTimer, &in->rowCycle);
  if (status != NOERROR) return status;
  // Single lines on all four sides, the same pair that CellBorder='S' would give.
  in->borderByte = 0x55;
  in->borderWord = 0x1111;
  if (readOption(s, options, "CellBorder=")) CellBorderBits(value(s), &in->borderByte, &in->borderWord);
  for (uint16_t col = 0; col < columns; ++col) {
    const char* cell = staging.cellTexts[col];
    if (!cell) continue;
    status = CheckOptionQuotes(s, cell);
    if (status != NOERROR) return status;
    uint16_t ignored = 0;
    // Row heights are taken from the first column only, so only its string is checked for one.
    if (col == 0) {
      status = ReadLengthOption(s, cell, "RowHeight=", &present, &ignored);
      if (status != NOERROR) return status;
    }
    // The background image reference must fit one record.
    if (readOption(s, cell, "BackgroundImage=") && *value(s)) {
      // The image name is measured before FilePath= is read into the same slot.
      size_t length = kBorderImageHeadLength + kReplicaIdLength + std::strlen(value(s));
      if (readOption(s, cell, "FilePath=")) length += std::strlen(value(s));
      if (length + 1 > kValueSlotSize)
        return RefuseOption(s, "TARNO: Cell background image reference too long.  Operation failed!");
    }
  }
  return NOERROR;
}

}  // namespace

// Applies the border options to one border record. Each option changes its own fields, so a call
// on an existing record keeps what the string does not mention. Other signatures pass through
// unchanged with NOERROR.
STATUS ApplyBorderProperties(LSXLsiSession* s, uint16_t signature, uint8_t* record, const char* options,
                             int newRecord) {
  if (signature != SIG_CD_BORDERINFO || !s || !record) return NOERROR;
  if (newRecord) {
    // A new record starts with a shadow width of 12 and with no thickness on any side; the options
    // below build on that.
    StoreWord(record + 24, 12);
    for (int side = 0; side < 4; ++side) StoreWord(record + 10 + 2 * side, 0);
  }
  // Every key below holds one of these words: an option string without a
  // word skips that word's keys, each of which would search it in vain.
  const bool border = FindTextNoCase(options, "Border") != nullptr;
  const bool thickness = border && FindTextNoCase(options, "BorderThickness") != nullptr;
  const bool outer = FindTextNoCase(options, "Outer") != nullptr;
  optionnames_info names;
  indexOptions(s, options, &names);
  if (border && readOption(s, names, "BorderStyle=")) {
    // A name's place in this list is the number stored in the record, so the order is fixed: NONE
    // is 0, SOLID 1, IMAGE 10. writePreTable compares with 10 to recognise an image border.
    static const char* const kStyles[] = {"NONE",   "SOLID",  "DOUBLE", "INSET",   "OUTSET", "RIDGE",
                                          "GROOVE", "DOTTED", "DASHED", "PICTURE", "IMAGE"};
    for (uint16_t style = 0; style < std::size(kStyles); ++style) {
      if (!EqualsNoCase(value(s), kStyles[style])) continue;
      StoreWord(record + 8, style);
      // NONE also removes the thicknesses. It runs before the thickness options, so a thickness
      // given in the same string is still stored.
      if (style == 0)
        for (int side = 0; side < 4; ++side) StoreWord(record + 10 + 2 * side, 0);
      break;
    }
  }
  // Top, left, bottom, right: each from its own key, else from the common one.
  static const char* const kSides[4] = {"BorderThicknessTop=", "BorderThicknessLeft=", "BorderThicknessBottom=",
                                        "BorderThicknessRight="};
  bool present = false;
  STATUS status = NOERROR;
  if (thickness) {
    uint16_t common = 0;
    status = readThickness(s, names, "BorderThickness=", &present, &common);
    if (status != NOERROR) return status;
    const bool hasCommon = present;
    for (int side = 0; side < 4; ++side) {
      // Each side starts from the common width, and its own key overrides it: a common "medium"
      // with "thick" for the left gives 4, 6, 4, 4. Without a common key, sides that are not named
      // keep the record's value.
      uint16_t width = common;
      status = readThickness(s, names, kSides[side], &present, &width);
      if (status != NOERROR) return status;
      if (present || hasCommon) StoreWord(record + 10 + 2 * side, width);
    }
  }
  static const char* const kOuter[4] = {"OuterTop=", "OuterLeft=", "OuterBottom=", "OuterRight="};
  for (int side = 0; side < 4 && outer; ++side) {
    uint32_t n = 0;
    status = readCount(s, names, kOuter[side], &present, &n);
    if (status != NOERROR) return status;
    // The outer widths follow the same side order as the thicknesses, at 34, 36, 38 and 40.
    if (present) StoreWord(record + 34 + 2 * side, ClampToUnsigned16(n));
  }
  if (border && readOption(s, names, "BorderEffects=")) {
    if (EqualsNoCase(value(s), "DROP_SHADOW")) {
      StoreWord(record + 22, static_cast<uint16_t>(LoadWord(record + 22) | 0x0001));
      // The shadow width is read only with DROP_SHADOW. An existing record that gets no
      // BorderShadow= keeps the width it has.
      uint32_t width = 0;
      status = readCount(s, names, "BorderShadow=", &present, &width);
      if (status != NOERROR) return status;
      if (present)
        StoreWord(record + 24, ClampToUnsigned16(width));
      else if (newRecord)
        StoreWord(record + 24, 12);
    } else if (EqualsNoCase(value(s), "NONE")) {
      // Turning the shadow off clears its width as well as its bit.
      StoreWord(record + 22, static_cast<uint16_t>(LoadWord(record + 22) & ~0x0001u));
      StoreWord(record + 24, 0);
    }
  }
  uint16_t index = 0;
  uint32_t rgb = 0;
  if (border && readOption(s, names, "BorderColor=") && ParseColor(value(s), &index, &rgb) == NOERROR)
    storeColorValue(record + 42, static_cast<uint16_t>(LoadWord(record + 42) | COLOR_VALUE_RGB), rgb);
  uint32_t padding = 0;
  status = readCount(s, names, "PaddingLeft=", &present, &padding);
  if (status != NOERROR) return status;
  if (present) StoreWord(record + 28, ClampToUnsigned16(padding));
  return NOERROR;
}

// Picks the applier by the record's signature, for building a table as well as for changing one.
// Only the pre-table record can grow, by its table name, so only its applier uses the capacity. A
// signature that is not listed is left alone and answers NOERROR.
STATUS ApplyTableProperties(LSXLsiSession* s, alterctx_info* c, uint16_t signature, uint8_t* record,
                            uint32_t capacity, const char* options, int newRecord) {
  if (!s || !record) return STS_BAD_ARGUMENT;
  // The table and pre-table records read many names of the string.
  optionnames_info names;
  // The tab font applier searches the plain string, and the border applier makes its own index, so
  // neither gets one here.
  if (signature != SIG_CD_TABFONT && signature != SIG_CD_BORDERINFO) indexOptions(s, options, &names);
  switch (signature) {
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
      return applyTableBegin(s, record, names);
    case SIG_CD_TABFONT:
      return applyTabFont(s, c, record, options, newRecord);
    case SIG_CD_PRETABLEBEGIN:
      return applyPreTable(s, record, capacity, names, newRecord);
    case SIG_CD_BORDERINFO:
      return ApplyBorderProperties(s, signature, record, options, newRecord);
    default:
      return NOERROR;
  }
}

namespace {

// The border image reference (0xFF5B): server, file path, replica id and
// image name behind a 26-byte head. Its length field does not count the
// pad byte that makes it even for the writer.
STATUS writeBorderImage(alterctx_info* c, const char* options) {
  LSXLsiSession* s = c->session;
  // Four separate copies, since each read replaces the value before it.
  std::string server, path, replica, image;
  if (readOption(s, options, "BorderServer=")) server = value(s);
  if (readOption(s, options, "BorderFilePath=")) path = value(s);
  if (readOption(s, options, "BorderReplica=")) replica = value(s);
  // The caller has just found this option, so the answer is not tested. It is read once more
  // because the three reads above have overwritten its value.
  readOption(s, options, "BorderImage=");
  image = value(s);
  const uint32_t length =
      kBorderImageHeadLength + static_cast<uint32_t>(server.size() + path.size() + image.size()) + kReplicaIdLength;
  // The extra byte is the pad that an odd length needs.
  if (length + 1 > kValueSlotSize)
    return RefuseOption(s, "TARNO: Border image reference too long.  Operation failed!");
  // Built in the first value slot; the option reads use the second one, so they do not disturb the
  // record.
  auto* record = reinterpret_cast<uint8_t*>(s->ValueSlot1);
  // Clears the pad byte and the parts of the head that are not filled in below.
  std::memset(record, 0, length + 1);
  StoreWord(record, SIG_CD_BORDER_IMAGE_REF);
  StoreWord(record + 2, static_cast<uint16_t>(length));
  StoreLong(record + 4, path.empty() ? 0 : 0x0C);
  StoreWord(record + 8, 3);
  StoreWord(record + 10, 19);
  StoreWord(record + 12, static_cast<uint16_t>(image.size()));
  StoreWord(record + 14, static_cast<uint16_t>(server.size()));
  StoreWord(record + 16, static_cast<uint16_t>(path.size()));
  PutResourceReferenceTexts(record + kBorderImageHeadLength, server, path, replica, image);
  return WriteRecord(record, SIG_CD_BORDER_IMAGE_REF, length + (length & 1u), &c->writer);
}

// The records of the pre-table block, made before anything is written.
struct pretable_info {
  // True when the pre-table record stands between a begin and an end record; the border and HTML
  // attribute records are written only then.
  bool bracketed = false;
  bool tabFont = false;
  bool border = false;
  // Larger than the fixed record, to leave room for the table name appended to it.
  uint8_t preTable[kWorkBlockSize] = {};
  uint8_t tabFontRecord[kTabFontLength] = {};
  uint8_t borderRecord[kBorderLength] = {};
};

STATUS preparePreTable(uint16_t columns, uint16_t rows, alterctx_info* c, const char* options, pretable_info* p) {
  LSXLsiSession* s = c->session;
  const tablestaging_info& staging = s->WorkState->TableStaging;
  // Any one border option is enough to ask for a border record; the options themselves are read
  // later by ApplyBorderProperties.
  const bool borderKeys = readOption(s, options, "BorderColor=") || readOption(s, options, "BorderStyle=") ||
                          readOption(s, options, "BorderEffects=") || FindTextNoCase(options, "BorderThickness");
  p->tabFont = readOption(s, options, "TabIndent=") || readOption(s, options, "TabFont=") ||
               readOption(s, options, "TabsEqual=");
  // A plain table with none of these options gets a bare pre-table record without a bracket.
  p->bracketed = borderKeys || p->tabFont || readOption(s, options, "TableName=") ||
                 FindTextNoCase(options, "TableHTML");
  p->border = p->bracketed && borderKeys;

  uint8_t* pre = p->preTable;
  StoreWord(pre, SIG_CD_PRETABLEBEGIN);
  StoreWord(pre + 2, static_cast<uint16_t>(kPreTableLength));
  pre[8] = static_cast<uint8_t>(rows);
  pre[9] = static_cast<uint8_t>(columns);
  uint32_t masks[2] = {};
  // One bit per column whose width is marked: column 37 is bit 5 of the second mask.
  for (uint16_t col = 0; col < std::min<uint16_t>(columns, kMaxTableColumns); ++col)
    if (staging.widthMarks[col]) masks[col / 32] |= 1u << (col % 32);
  StoreLong(pre + 10, masks[0]);
  StoreLong(pre + 14, masks[1]);
  // Comes after the fixed fields, because a table name makes the applier rewrite the record length
  // stored above.
  STATUS status = ApplyTableProperties(s, c, SIG_CD_PRETABLEBEGIN, pre, sizeof p->preTable, options, 1);
  if (status != NOERROR) return status;

  if (p->tabFont) {
    uint8_t* tab = p->tabFontRecord;
    StoreWord(tab, SIG_CD_TABFONT);
    StoreWord(tab + 2, static_cast<uint16_t>(kTabFontLength));
    // Without this value applyTabFont would skip TabFont=.
    StoreWord(tab + 40, 14);
    tab[48] = 1;
    tab[51] = 10;
    status = ApplyTableProperties(s, c, SIG_CD_TABFONT, tab, kTabFontLength, options, 1);
    if (status != NOERROR) return status;
  }
  if (p->border) {
    uint8_t* border = p->borderRecord;
    StoreWord(border, SIG_CD_BORDERINFO);
    StoreWord(border + 2, static_cast<uint16_t>(kBorderLength));
    StoreWord(border + 24, 12);
    for (int side = 0; side < 4; ++side) StoreWord(border + 10 + 2 * side, 1);
    status = ApplyBorderProperties(s, SIG_CD_BORDERINFO, border, options, 1);
    if (status != NOERROR) return status;
  }
  return NOERROR;
}

STATUS writePreTable(alterctx_info* c, const char* options, pretable_info* p) {
  LSXLsiSession* s = c->session;
  STATUS status = NOERROR;
  // The bracket opens before the pre-table record and closes after the last record that belongs to
  // it. A failure on the way returns at once and writes no end record.
  if (p->bracketed) status = WriteBeginRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_PRETABLEBEGIN, &c->writer);
  if (status == NOERROR)
    status = WriteRecord(p->preTable, SIG_CD_PRETABLEBEGIN, LoadWord(p->preTable + 2), &c->writer);
  if (status == NOERROR && p->tabFont)
    status = WriteRecord(p->tabFontRecord, SIG_CD_TABFONT, kTabFontLength, &c->writer);
  if (status != NOERROR || !p->bracketed) return status;
  if (p->border) {
    status = WriteRecord(p->borderRecord, SIG_CD_BORDERINFO, kBorderLength, &c->writer);
    // Style 10 is IMAGE; only then is the image reference written, directly after its border
    // record.
    if (status == NOERROR && LoadWord(p->borderRecord + 8) == 10 && readOption(s, options, "BorderImage="))
      status = writeBorderImage(c, options);
    if (status != NOERROR) return status;
  }
  // A table name alone is enough to write the attribute record, even without any TableHTML option.
  if (FindTextNoCase(options, "TableHTML") || FindTextNoCase(options, "TableName=")) {
    status = WriteIdNameRecord(&c->writer, SIG_CD_HTML_ATTRIBUTES, "Table", options, nullptr);
    if (status != NOERROR) return status;
  }
  return WriteEndRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_PRETABLEBEGIN, &c->writer);
}

// The column definition of row 0, fitted into its cell.
_CDPABDEFEXT columnParagraph(const alterctx_info* c, uint16_t id, uint16_t leftEdge, uint16_t rightEdge) {
  // Starts from the run's current definition, so the cells take over what is not replaced here.
  _CDPABDEFEXT pab = tableParagraph(c);
  pab.pab.id = id;
  // Every cell's paragraphs stand in from the cell's own left edge by the
  // same inset: the margin of the paragraph before the table is measured
  // from the page, and kept it would push the first column's text away
  // from its edge (a fit-to-window table starts left of the body's inch).
  FitParagraphIntoCell(&pab, leftEdge, rightEdge);
  // A bullet or number on the paragraph before the table must not carry over into every cell.
  pab.pab.flags = static_cast<uint16_t>((pab.pab.flags | kColumnPabFlags) & ~kListFlags);
  pab.pab.flags2 = kColumnPabFlags2;
  pab.rightMarginPercent = 100;
  return pab;
}

// What one column's cell string asks of each of its cells.
struct cellstyle_info {
  // Separates a cell without any string, which gets an empty text, from one whose string asks for
  // nothing special.
  bool hasString = false;
  uint8_t flags = CELL_DEFAULT_FLAGS;
  uint16_t colorIndex = 0;
  uint32_t colorRgb = 0;
  bool colored = false;
};

// Beyond returning the style, this sets up the text that follows: the colour goes to the work
// state and the font to the item's default text header. writeCellContent reads both, so it has to
// run after this for the same cell.
cellstyle_info readCellStyle(alterctx_info* c, const char* cell) {
  LSXLsiSession* s = c->session;
  SessionWorkState* ws = s->WorkState;
  cellstyle_info style;
  if (!cell) return style;
  style.hasString = true;
  uint16_t index = 0;
  uint32_t rgb = 0;
  if (readOption(s, cell, "CellColor=") && ParseColor(value(s), &index, &rgb) == NOERROR) {
    style.colorIndex = index;
    style.colorRgb = rgb;
    style.colored = true;
    style.flags |= CELL_COLOR_INDEX;
  } else {
    style.flags &= static_cast<uint8_t>(~CELL_COLOR_INDEX);
  }
  // Reset for each cell with a string, so that a text colour from the cell before does not reach
  // this one.
  ws->TextColorRGB = 0;
  if (readOption(s, cell, "TextFont=") &&
      ParseFontSpec(value(s), nullptr, c->writer.item, c->fontChanges, c->fontMasks) == NOERROR) {
    // The font is changed in the item's own header and not in a copy, so texts written later with
    // that header have it too.
    uint8_t* header = c->writer.item->state->defaultTextHeader;
    uint32_t textRgb = 0;
    uint16_t textFlags = 0;
    ApplyFontChangeToBytes(header + 4, &textRgb, &textFlags, c->fontChanges[0], c->fontMasks[0]);
    ws->TextColorRGB = textRgb;
    ws->TextColorFlags = textFlags;
  }
  // A value that is neither Center nor Bottom adds no bit.
  if (readOption(s, cell, "VertAlign=")) {
    if (startsWithNoCase(value(s), "Center"))
      style.flags |= CELL_VALIGN_CENTER;
    else if (startsWithNoCase(value(s), "Bottom"))
      style.flags |= CELL_VALIGN_BOTTOM;
  }
  return style;
}

// The text of a cell and what follows it: labels in the first column, the
// cell colour and the cell's HTML attributes.
STATUS writeCellContent(alterctx_info* c, const char* cell, uint16_t column, const cellstyle_info& style) {
  LSXLsiSession* s = c->session;
  SessionWorkState* ws = s->WorkState;
  const uint8_t* header = c->writer.item->state->defaultTextHeader;
  // A text colour puts the run between a begin and an end record, with the colour record just
  // before the end. A value of 0 means no colour, and the text goes out alone.
  const uint32_t textRgb = ws->TextColorRGB;
  STATUS status = NOERROR;
  if (textRgb) status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_TEXT, &c->writer);
  if (status != NOERROR) return status;
  // A cell string without Text= is itself the text of the cell.
  const char* text = readOption(s, cell, "Text=") ? value(s) : cell;
  status = WriteTextRun(text, static_cast<uint32_t>(std::strlen(text)), header, &c->writer);
  if (status == NOERROR && textRgb) {
    status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), textRgb, ws->TextColorFlags, &c->writer);
    if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_TEXT, &c->writer);
  }
  if (status != NOERROR) return status;
  // Row height, tab label and row name belong to a whole row, so they are taken from its first
  // cell only. The column's string serves all rows, hence each row gets them again.
  if (column == 0) {
    bool present = false;
    uint16_t height = 0;
    status = ReadLengthOption(s, cell, "RowHeight=", &present, &height);
    if (status == NOERROR && present) {
      uint8_t record[4] = {static_cast<uint8_t>(SIG_CD_REC_E2), 4};
      StoreWord(record + 2, height);
      status = WriteRecord(record, SIG_CD_REC_E2, sizeof record, &c->writer);
    }
    if (status == NOERROR && readOption(s, cell, "TabLabel="))
      status = WriteTableLabelRecord(2, value(s), static_cast<uint16_t>(std::min<size_t>(std::strlen(value(s)), 127)),
                                     &c->writer);
    if (status == NOERROR && readOption(s, cell, "RowName="))
      status = WriteTableLabelRecord(1, value(s), static_cast<uint16_t>(std::min<size_t>(std::strlen(value(s)), 127)),
                                     &c->writer);
    if (status != NOERROR) return status;
  }
  if (readOption(s, cell, "BackgroundImage=") && *value(s)) {
    // Copied because the builder is also given the cell string, and any option read replaces the
    // slot.
    const std::string image = value(s);
    status = BuildGraphicRecords(3, GRAPHIC_TYPE_IMAGE_RESOURCE, image.c_str(), cell, 1, c, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    if (status != NOERROR) return status;
  }
  // Black writes no colour record; the cell then has only the colour index and the flag in its
  // cell record.
  if (style.colored && style.colorRgb != 0) {
    status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_CELLCOLOR), style.colorRgb, COLOR_VALUE_RGB, &c->writer);
    if (status != NOERROR) return status;
  }
  if (FindTextNoCase(cell, "CellHTML"))
    status = WriteIdNameRecord(&c->writer, SIG_CD_CELL_HTML_ATTRIBUTES, "Cell", cell, nullptr);
  return status;
}

// Writes the cells row by row; each gets a cell record, a paragraph, a reference to its column's
// definition and a text, even if empty. The definitions themselves go out once, with row 0, and
// later rows refer to them.
STATUS writeCells(uint16_t columns, uint16_t rows, alterctx_info* c, const tableinput_info& in, uint16_t leftMargin,
                  uint16_t baseId) {
  LSXLsiSession* s = c->session;
  const tablestaging_info& staging = s->WorkState->TableStaging;
  // The table begin record is already out, so the writer's level counts this table too: 1 is an
  // outermost table. BuildTableRecords asks for a level above 0 because it tests before that
  // record.
  const bool nested = c->writer.tableLevel > 1;
  const int level = c->writer.tableLevel;
  for (uint16_t row = 0; row < rows; ++row) {
    // Every row starts again at the table's left margin. With a margin of 1440 and widths of 2000
    // and 3000 the cells span 1440 to 3440 and 3440 to 6440.
    uint32_t edge = leftMargin;
    for (uint16_t col = 0; col < columns; ++col) {
      const uint16_t width = staging.columnWidths[col];
      const char* cell = staging.cellTexts[col];
      const cellstyle_info style = readCellStyle(c, cell);
      uint8_t record[kTableCellLength] = {};
      record[0] = static_cast<uint8_t>(nested ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL);
      record[1] = kTableCellLength;
      record[2] = static_cast<uint8_t>(row);
      record[3] = static_cast<uint8_t>(col);
      StoreWord(record + 4, static_cast<uint16_t>(edge));
      StoreWord(record + 6, static_cast<uint16_t>(edge + width));
      // The cell's share of the table width: 2880 twips in a table of 5760 gives 2880 * 28800 /
      // 5760 = 14400. A table width of 0 must not reach the division.
      if (staging.autoFit && staging.tableWidth)
        StoreWord(record + 8, ClampToUnsigned16(static_cast<int64_t>(width) * kTwipsWidthScale / staging.tableWidth));
      record[10] = in.borderByte;
      record[11] = style.flags;
      StoreWord(record + 12, in.borderWord);
      record[14] = 1;
      record[15] = 1;
      StoreWord(record + 16, style.colorIndex);
      // Kept before the edge moves on, because the column definition of row 0 needs both sides of
      // the cell.
      const uint16_t leftEdge = static_cast<uint16_t>(edge);
      edge += width;
      STATUS status = WriteRecord(record, nested ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL, sizeof record,
                                  &c->writer);
      if (status == NOERROR) status = WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer);
      if (status != NOERROR) return status;
      // The writer's storage for this column's definition at this level; row 0 fills it, and the
      // rows after read the id back from it.
      uint8_t* slot = ColumnPab(&c->writer, level, col);
      if (row == 0) {
        // baseId itself is kept for the margin paragraph, so the columns count from one above it:
        // base 22 gives 23, 24 and so on.
        const _CDPABDEFEXT pab =
            columnParagraph(c, static_cast<uint16_t>(baseId + col + 1), leftEdge, static_cast<uint16_t>(edge));
        status = writePab(pab, c);
        if (status != NOERROR) return status;
        std::memcpy(slot, &pab, kPabSlotSize);
      }
      // The column's id is handed to the writer for this one reference and withdrawn straight
      // after. The run's shared reference record is not changed by it.
      c->writer.pendingParagraphId = LoadWord(slot + 4);
      status = WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, &c->writer);
      c->writer.pendingParagraphId = 0;
      if (status != NOERROR) return status;
      if (!style.hasString) {
        status = WriteTextRun("", 0, c->writer.item->state->defaultTextHeader, &c->writer);
      } else {
        status = writeCellContent(c, cell, col, style);
      }
      if (status != NOERROR) return status;
    }
  }
  return NOERROR;
}

}  // namespace

// Refusals come first, records second: until the first WriteRecord the output is untouched, and
// after it a failure ends the build with what has been written so far. Each later step runs only
// while the status is NOERROR, but the prepared block is freed on both paths.
STATUS BuildTableRecords(uint16_t columns, uint16_t rows, alterctx_info* c) {
  if (!c || !c->session || !c->session->WorkState || !c->writer.item) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = c->session;
  tableinput_info in{};
  in.options = c->text1;
  const char* options = in.options;
  STATUS status = checkTableInput(columns, rows, c, &in);
  if (status != NOERROR) return status;

  // Every record whose options can be refused is made before the first write.
  auto* pre = static_cast<pretable_info*>(TRACKED_ALLOC(s, sizeof(pretable_info), 1));
  if (!pre) return STS_OUT_OF_MEMORY;
  // The allocation gives raw memory; this runs the member defaults. The members are plain flags
  // and byte arrays, so freeing the block needs no destructor call.
  new (pre) pretable_info();
  status = options ? preparePreTable(columns, rows, c, options, pre) : NOERROR;
  uint8_t begin[kTableBeginLength] = {};
  const bool nested = c->writer.tableLevel > 0;
  uint16_t leftMargin = in.leftMargin;
  if (status == NOERROR) {
    // Moves the table's own edge only. The margin paragraph below still uses the margin from the
    // options.
    if (readOption(s, options, "TableWidth=") && startsWithNoCase(value(s), "FIT") &&
        EqualsNoCase(value(s), "FIT_TO_WINDOW"))
      leftMargin = kFitToWindowLeftMargin;
    begin[0] = static_cast<uint8_t>(nested ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN);
    begin[1] = kTableBeginLength;
    StoreWord(begin + 2, leftMargin);
    StoreWord(begin + 4, 40);
    StoreWord(begin + 6, 60);
    StoreWord(begin + 8, in.columnSpacing);
    StoreWord(begin + 10, in.rowSpacing);
    uint16_t flags = TABLE_BUILT;
    // Without options the staging decides whether the table is fitted; with options TableWidth=
    // does.
    if (!options && s->WorkState->TableStaging.autoFit) flags |= TABLE_FIT;
    StoreWord(begin + 12, flags);
    status = ApplyTableProperties(s, c, begin[0], begin, sizeof begin, options, 1);
  }
  if (status != NOERROR) {
    TrackedFree(s, pre);
    return status;
  }

  status = WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer);
  const uint16_t startId = c->writer.tableLevel > 0 ? c->writer.tableStartIds[c->writer.tableLevel] : 0;
  // The ids must lie clear of the enclosing table's start id as well as of every definition in the
  // input: a start id of 20 and a highest id of 18 give max(22, 19) = 22.
  const uint16_t baseId = static_cast<uint16_t>(
      std::max<uint32_t>(startId + 2u, FindHighestPabID(c->inputList) + 1u));
  if (status == NOERROR && in.wantsMargin) {
    _CDPABDEFEXT pab = tableParagraph(c);
    pab.pab.id = baseId;
    pab.pab.leftMargin = in.leftMargin;
    pab.pab.firstLineLeftMargin = in.leftMargin;
    pab.pab.rightMargin = 0;
    pab.leftMarginOffset = in.leftMargin;
    pab.firstLineLeftMarginOffset = in.leftMargin;
    pab.rightMarginPercent = 100;
    pab.pab.flags = static_cast<uint16_t>(pab.pab.flags & ~kListFlags);
    pab.pab.flags2 = kMarginPabFlags2;
    status = writePab(pab, c);
    // The shared reference record keeps this id, so the reference after the table end also names
    // the margin definition.
    StoreWord(c->currentPabRef + 2, baseId);
    if (status == NOERROR) status = WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, &c->writer);
  }
  if (status == NOERROR && options) status = writePreTable(c, options, pre);
  TrackedFree(s, pre);
  if (status == NOERROR)
    status = WriteRecord(begin, nested ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN, sizeof begin, &c->writer);
  if (status == NOERROR) status = writeCells(columns, rows, c, in, leftMargin, baseId);
  if (status == NOERROR && in.hasTimer) {
    uint8_t timer[14] = {static_cast<uint8_t>(SIG_CD_TIMER), 14};
    StoreLong(timer + 2, in.rowCycle);
    status = WriteRecord(timer, SIG_CD_TIMER, sizeof timer, &c->writer);
  }
  if (status == NOERROR) {
    // Asked of the writer again: its level still counts this table, so more than 1 means nested.
    const uint16_t endSignature = c->writer.tableLevel > 1 ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND;
    uint8_t end[kTableEndLength] = {static_cast<uint8_t>(endSignature), kTableEndLength};
    status = WriteRecord(end, endSignature, sizeof end, &c->writer);
  }
  // The table is followed by a paragraph of its own with a reference and an empty text, so that
  // later output does not continue inside the last cell.
  if (status == NOERROR) status = WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer);
  if (status == NOERROR) status = WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, &c->writer);
  c->writer.pendingParagraphId = 0;
  if (status == NOERROR) status = WriteTextRun("", 0, c->writer.item->state->defaultTextHeader, &c->writer);
  return status;
}

// Gives the core a pointer to ApplyBorderProperties, so that code there can apply border options
// without depending on this builder.
void InstallPictureBorderApplier() { SetBorderApplier(&ApplyBorderProperties); }
