// The row copy of AppendRow: which records of the template row are kept,
// and how each copied cell takes its text and options from the string
// staged for its column.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "builders/graphic_records.h"
#include "builders/builder_common.h"
#include "core/colors.h"
#include "core/font_specs.h"
#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/units.h"
#include "engine/chunk_types.h"
#include "engine/record_insertion.h"
#include "host/le_bytes.h"

namespace {

// The two bytes of the colour index lie past these 16, so code that writes the index first needs a
// record of at least 18 bytes.
constexpr uint32_t kCellLength = 16;  // column at 3, flags at 11, row span at 14, colour index at 16
constexpr uint8_t CELL_USES_COLOR = 0x01;
constexpr uint8_t CELL_MERGED = 0x08;
constexpr uint8_t CELL_CENTER = 0x20;
constexpr uint8_t CELL_BOTTOM = 0x80;
constexpr uint16_t kStagedColumns = 64;
constexpr uint16_t kMaxLabel = 127;
constexpr uint16_t kTextHead = 8;
constexpr uint32_t kAttributeHead = 26;

bool isTableBegin(uint16_t s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }

using le::wr16;

// Depends on copyCellColumn, which RowCopyRecord sets at each cell record outside nested tables.
// Null means that nothing is staged, and the callers then leave the cell's options as the template
// has them.
const char* stagedString(alterctx_info* c) {
  const uint16_t column = c->copyCellColumn;
  return column < kStagedColumns ? c->session->WorkState->TableStaging.cellTexts[column] : nullptr;
}

// The value of an option, whole: a value is never longer than its string,
// so nothing is cut.
bool optionValue(const char* options, const char* name, std::string* out) {
  std::vector<char> buffer(std::strlen(options) + 1);
  if (!GetPropertyValue(options, name, buffer.data(), buffer.size())) return false;
  out->assign(buffer.data());
  return true;
}

// Upper-cased colour text parsed to an index and RGB.
bool cellColor(const char* options, uint16_t* index, uint32_t* rgb) {
  std::string value;
  if (!optionValue(options, "CellColor=", &value)) return false;
  for (char& ch : value)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  // A colour that does not parse counts as no colour at all, so the cell keeps the one from the
  // template.
  return ParseColor(value.c_str(), index, rgb) == NOERROR;
}

// The cell's HTML attribute record (0xFF7B): six texts after a 26-byte
// head; an odd length gets a zero byte that its length field does not count.
STATUS writeCellAttributes(const char* options, alterctx_info* c) {
  static const char* const kNames[6] = {"CellHTMLID=",    "CellHTMLClass=", "CellHTMLStyle=",
                                        "CellHTMLTitle=", "CellHTMLOther=", "CellHTMLName="};
  // The zeroed head gives an absent option the length 0. The order of kNames fixes both the length
  // slot (bytes 4 to 14) and the order of the texts.
  std::vector<uint8_t> record(kAttributeHead, 0);
  for (int i = 0; i < 6; ++i) {
    std::string value;
    if (!optionValue(options, kNames[i], &value)) continue;
    // Stopping at 0xFFFE keeps the size within the 16-bit length field, even after the padding
    // byte.
    if (record.size() + value.size() > 0xFFFE) {
      std::snprintf(c->session->MessageBuffer, kMessageBufferSize, "%s",
                    "TARNO: Cell HTML attributes are too long.  Operation failed!");
      return STS_BAD_ARGUMENT;
    }
    // The length goes in before the text is appended, and data() is fetched anew each time because
    // the insert may move the buffer. With ID "ab" and Class "x", bytes 4 and 6 hold 2 and 1, the
    // length field says 29 and 30 bytes are written.
    wr16(record.data() + 4 + 2 * i, static_cast<uint16_t>(value.size()));
    record.insert(record.end(), value.begin(), value.end());
  }
  const auto length = static_cast<uint16_t>(record.size());
  wr16(record.data(), SIG_CD_CELL_HTML_ATTRIBUTES);
  wr16(record.data() + 2, length);
  if (length & 1u) record.push_back(0);
  return WriteRecord(record.data(), SIG_CD_CELL_HTML_ATTRIBUTES, static_cast<uint32_t>(record.size()), &c->writer);
}

// The options of a cell string written after its text.
STATUS writeCellOptions(const char* options, alterctx_info* c) {
  std::string value;
  STATUS s = NOERROR;
  // Height, tab label and row name belong to the row, so they are taken from the string of column
  // 0 alone; in any other column's string they are ignored.
  if (c->copyCellColumn == 0) {
    if (optionValue(options, "RowHeight=", &value)) {
      uint8_t record[4] = {static_cast<uint8_t>(SIG_CD_REC_E2), 4};
      wr16(record + 2, ClampToUnsigned16(InchTextToTwips(value.c_str())));
      s = WriteRecord(record, SIG_CD_REC_E2, sizeof record, &c->writer);
      if (s != NOERROR) return s;
    }
    if (optionValue(options, "TabLabel=", &value)) {
      s = WriteTableLabelRecord(2, value.c_str(), static_cast<uint16_t>(std::min<size_t>(value.size(), kMaxLabel)),
                                &c->writer);
      if (s != NOERROR) return s;
    }
    if (optionValue(options, "RowName=", &value)) {
      s = WriteTableLabelRecord(1, value.c_str(), static_cast<uint16_t>(std::min<size_t>(value.size(), kMaxLabel)),
                                &c->writer);
      if (s != NOERROR) return s;
    }
  }
  if (optionValue(options, "BackgroundImage=", &value)) {
    s = BuildGraphicRecords(3, GRAPHIC_TYPE_IMAGE_RESOURCE, value.c_str(), options, 1, c, 0, 0, nullptr, nullptr,
                            nullptr, nullptr, nullptr);
    if (s != NOERROR) return s;
  }
  uint16_t index = 0;
  uint32_t rgb = 0;
  // A colour with RGB 0 gets no record here; only the index that RowCopyRecord puts into the cell
  // record carries it.
  if (cellColor(options, &index, &rgb) && rgb != 0) {
    s = WriteColorRecord(static_cast<uint8_t>(SIG_CD_CELLCOLOR), rgb, 0, &c->writer);
    if (s != NOERROR) return s;
  }
  // All six option names share this prefix; without it in the string no attribute record is
  // written.
  if (FindTextNoCase(options, "CellHTML")) s = writeCellAttributes(options, c);
  return s;
}

}  // namespace

// Needs 15 bytes because the row span is read at byte 14; a shorter record is not refused. Spans
// of 0 and 1 pass, 2 is refused.
bool RowCopyRefusesCell(const uint8_t* record, uint16_t signature, uint32_t length) {
  if (!IsCellRecord(signature) || length < 15) return false;
  return (record[11] & CELL_MERGED) != 0 || record[14] > 1;
}

// Works as a small state machine over the records in their order: a cell record arms three pending
// flags, and the first paragraph, reference and text after it each use up one. With two paragraphs
// in a cell, the second finds its flag cleared and is left out. Whatever reaches the end is
// dropped, since *keep starts false.
STATUS RowCopyRecord(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c, bool* keep,
                     std::vector<uint8_t>* cell) {
  *keep = false;
  if (IsTableEndRecord(signature)) {
    // The check keeps the depth from going below zero at a table end whose begin was not counted.
    if (c->rowCopyNestedDepth > 0) --c->rowCopyNestedDepth;
    return NOERROR;
  }
  if (isTableBegin(signature)) {
    ++c->rowCopyNestedDepth;
    return NOERROR;
  }
  // Must come before the cell test: a nested cell would otherwise arm the flags again and change
  // the column whose string is used.
  if (c->rowCopyNestedDepth > 0) return NOERROR;

  if (IsCellRecord(signature)) {
    c->rowCopyPendingParagraph = c->rowCopyPendingReference = c->rowCopyPendingText = 1;
    c->copyCellColumn = length > 3 ? record[3] : 0;
    cell->assign(record, record + length);
    const char* options = stagedString(c);
    // Both colour index bytes (16 and 17) must exist; a shorter cell record is kept unchanged,
    // without its alignment option too.
    if (options && length >= kCellLength + 2) {
      uint8_t* bytes = cell->data();
      uint16_t index = 0;
      uint32_t rgb = 0;
      if (cellColor(options, &index, &rgb)) {
        wr16(bytes + 16, index);
        bytes[11] |= CELL_USES_COLOR;
      }
      if (const char* at = FindTextNoCase(options, "VertAlign=")) {
        at += std::strlen("VertAlign=");
        // Compares six letters only, because the value may be followed by further options in the
        // same string.
        if (strncasecmp(at, "Center", 6) == 0)
          bytes[11] |= CELL_CENTER;
        else if (strncasecmp(at, "Bottom", 6) == 0)
          bytes[11] |= CELL_BOTTOM;
      }
    }
    *keep = true;
    return NOERROR;
  }
  if (signature == SIG_CD_PARAGRAPH && c->rowCopyPendingParagraph) {
    c->rowCopyPendingParagraph = 0;
    *keep = true;
    return NOERROR;
  }
  if (signature == SIG_CD_PABREFERENCE && c->rowCopyPendingReference) {
    c->rowCopyPendingReference = 0;
    *keep = true;
    return NOERROR;
  }
  if (signature == SIG_CD_TEXT && c->rowCopyPendingText) {
    c->rowCopyPendingText = 0;
    // *keep stays false here because RowCopyCellText writes the replacement itself; keeping the
    // record as well would bring the template's text into the new row.
    return RowCopyCellText(record, length, c);
  }
  return NOERROR;
}

STATUS RowCopyAfterReference(alterctx_info* c) {
  return WriteTextRun("", 0, c->writer.item->state->defaultTextHeader, &c->writer);
}

// Builds the new run on the template run's 8-byte head, so that the copied cell keeps its font
// unless TextFont changes it. The template's own characters are never copied.
STATUS RowCopyCellText(const uint8_t* record, uint32_t length, alterctx_info* c) {
  uint8_t header[kTextHead];
  if (length >= kTextHead) {
    std::memcpy(header, record, kTextHead);
  } else {
    std::memcpy(header, c->writer.item->state->defaultTextHeader, kTextHead);
  }
  wr16(header, SIG_CD_TEXT);
  // The copied head still holds the length of the template's run, while the empty run written
  // below has just these 8 bytes.
  wr16(header + 2, kTextHead);
  const char* options = stagedString(c);
  if (!options) return WriteRecord(header, SIG_CD_TEXT, kTextHead, &c->writer);  // an empty run in its font

  SessionWorkState* ws = c->session->WorkState;
  // The colour lives in the session and outlasts this cell; without the reset, a cell with no font
  // option would take the colour of an earlier one.
  ws->TextColorRGB = 0;
  std::string text;
  const bool hasText = optionValue(options, "Text=", &text);
  std::string fontSpec;
  if (hasText && optionValue(options, "TextFont=", &fontSpec)) {
    fontchange_info changes[2] = {};
    fontmask_info masks[2] = {};
    // A font text that fails to parse is passed over: the run keeps the template's font and the
    // copy goes on.
    if (ParseFontSpec(fontSpec.c_str(), nullptr, c->writer.item, changes, masks) == NOERROR) {
      uint32_t rgb = 0;
      uint16_t flags = 0;
      ApplyFontChangeToBytes(header + 4, &rgb, &flags, changes[0], masks[0]);
      ws->TextColorRGB = rgb;
      ws->TextColorFlags = flags;
    }
  }
  // A string without "Text=" is itself the cell's text, so a staged "Total" is written as it
  // stands.
  if (!hasText) text = options;
  const uint32_t rgb = ws->TextColorRGB;
  STATUS s = NOERROR;
  // A coloured run is written as BEGIN, text, colour record, END; with RGB 0 the text stands
  // alone.
  if (rgb) s = WriteBeginRecord(0, SIG_CD_TEXT, &c->writer);
  // The run length is 16 bits wide, so text past 65535 bytes is cut.
  if (s == NOERROR)
    s = WriteTextRun(text.c_str(), static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF)), header, &c->writer);
  if (s == NOERROR && rgb) {
    s = WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), rgb, ws->TextColorFlags, &c->writer);
    if (s == NOERROR) s = WriteEndRecord(0, SIG_CD_TEXT, &c->writer);
  }
  // Comes after the END, so that the option records stay outside the text's colour bracket.
  if (s == NOERROR) s = writeCellOptions(options, c);
  return s;
}
