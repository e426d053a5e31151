/*
 * Writes the records that open a collapsible section. Options are first turned into title flags
 * and a border style, then the title's paragraph definition is chosen, and only then do records go
 * out: paragraph, reference, hotspot begin, the bracketed title record and the paragraph where the
 * content starts. Option values pass through one session slot that each read overwrites, and the
 * title record is assembled in the run's scratch area, so neither may be relied on across a later
 * read or build.
 */
#include "builders/section_records.h"

#include <cstdio>
#include <cstring>

#include "builders/builder_common.h"
#include "core/font_specs.h"
#include "core/option_strings.h"
#include "core/paragraphs.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"

namespace {

constexpr uint32_t kTitleHeadLength = 14;     // header, flags, font id, colour index
constexpr uint16_t kSectionHotspotType = 12;
constexpr uint32_t kSectionHotspotFlags = 8;
constexpr uint32_t kHotspotBeginLength = 12;
constexpr uint32_t kSectionStyleLength = 14;
constexpr uint32_t kReplyQuotationStyle = 19;
constexpr uint32_t kBorderStyleShift = 28;
constexpr uint32_t kGradientBorder = 7;
const char* const kReplyParagraph = "Justify='Left' ShiftLeftOffset='-0.25in' ";

// What BorderStyle= makes of a section: the border style value, the extra
// title flags and the section style record (0: none).
struct sectionstyle_info {
  uint32_t border = 1;
  uint32_t flags = 0;
  uint32_t styleRecord = 0;
  bool replyQuotation = false;
};

// Setting bit 0x20 folds ASCII upper and lower case, which is enough for a prefix of letters: "two
// pixels" matches "TWO". A text that ends before the prefix does not match.
bool startsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (!*text || (*text | 0x20) != (*prefix | 0x20)) return false;
  return true;
}

// An unknown name passes every test and keeps the defaults, which equal "None": border 1, no extra
// flags and no style record.
sectionstyle_info borderStyle(const char* value) {
  sectionstyle_info style;
  auto is = [&](const char* name) { return EqualsNoCase(value, name); };
  if (is("None")) {
    style.border = 1;
  } else if (is("PostReply")) {
    style.border = 0;
    style.flags = SECTION_REPLY_QUOTATION | SECTION_EXPAND_READING;
    style.styleRecord = kReplyQuotationStyle;
    style.replyQuotation = true;
  } else if (is("Single")) {
    style.border = 2;
  } else if (is("Double")) {
    style.border = 3;
  } else if (is("Triple")) {
    style.border = 4;
  } else if (startsWithNoCase(value, "TWO")) {
    style.border = 5;
  } else if (is("Shadow") || is("Box")) {
    style.border = 0;
  } else if (is("Caption") || is("WindowCaption")) {
    style.border = 6;
  } else if (is("Gradient")) {
    style.border = kGradientBorder;
  } else if (is("TAB")) {
    style.border = kGradientBorder;
    // TAB and DIAGTAB share the gradient border value, so only this number, 1 or 2, tells them
    // apart in the style record.
    style.styleRecord = 1;
  } else if (is("DIAGTAB")) {
    style.border = kGradientBorder;
    style.styleRecord = 2;
  }
  return style;
}

// The display flags of the title record from the options.
uint32_t titleFlags(LSXLsiSession* s, const char* options, sectionstyle_info* style) {
  uint32_t flags = SECTION_ALWAYS;
  char* value = s->ValueSlot2;
  if (options && GetPropertyValue(options, "BorderStyle=", value, kValueSlotSize)) *style = borderStyle(value);
  // The border value sits in the bits from 28 up: the default 1 gives 0x10000000 and the
  // gradient's 7 gives 0x70000000.
  flags |= style->border << kBorderStyleShift;
  flags |= style->flags;
  if (!options) return flags;
  static const struct {
    const char* name;
    uint32_t flag;
  } kYes[] = {{"EditorsOnly=", 0x1},     {"Expanded=", 0x2},           {"PreviewOnly=", 0x4},
              {"BorderInvisible=", 0x1000}, {"TitleHiddenExpanded=", 0x4000}};
  // These options only add bits; a value other than Yes leaves the flag as it is.
  for (const auto& option : kYes)
    if (GetPropertyValue(options, option.name, value, kValueSlotSize) && EqualsNoCase(value, "Yes"))
      flags |= option.flag;
  // Expand and collapse rules: reading, preview, editing, printing.
  static const char* const kRules[4] = {"ExpandReading=", "ExpandPreview=", "ExpandEditing=", "ExpandPrinting="};
  // Each rule has two bits, expand at 4 + i and collapse at 8 + i: ExpandEditing= is i = 2 and
  // sets 0x40 or 0x400. Another value sets neither.
  for (uint32_t i = 0; i < 4; ++i) {
    if (!GetPropertyValue(options, kRules[i], value, kValueSlotSize)) continue;
    if (EqualsNoCase(value, "Auto-Expand"))
      flags |= 0x10u << i;
    else if (EqualsNoCase(value, "Auto-Collapse"))
      flags |= 0x100u << i;
  }
  return flags;
}

STATUS writeEmptyText(alterctx_info* c) {
  return WriteTextRun("", 0, c->writer.item->state->defaultTextHeader, &c->writer);
}

}  // namespace

STATUS BuildSectionRecords(alterctx_info* c) {
  if (!c || !c->session || !c->session->WorkState || !c->writer.item) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = c->session;
  SessionWorkState* ws = s->WorkState;
  const char* options = ws->CallOptions;
  const char* title = c->text1 ? c->text1 : "";
  const size_t titleLength = std::strlen(title);

  // Everything that can be refused is looked at before the first write.
  STATUS status = CheckOptionQuotes(s, options);
  if (status != NOERROR) return status;
  // Head, title and terminating zero: a title of 4 characters makes 14 + 4 + 1 = 19. The test
  // below asks for one byte more, the pad that evens out an odd record.
  const uint32_t titleRecordLength = kTitleHeadLength + static_cast<uint32_t>(titleLength) + 1;
  if (titleRecordLength + 1 > kAlterScratchSize)
    return RefuseOption(s, "TARNO: Section title too long.  Operation failed!");
  sectionstyle_info style;
  const uint32_t flags = titleFlags(s, options, &style);

  // A copy, so that the run's own definition stays as it was unless the title has to be fitted
  // into a cell.
  _CDPABDEFEXT pab = c->currentPab;
  const uint16_t currentId = c->currentPab.pab.id;
  uint16_t id = currentId;
  if (style.replyQuotation) {
    // The change records belong to the run and are not fresh here, so their flag words are cleared
    // before the parse fills them.
    c->paragraphChange[0].pab.flags = 0;
    c->paragraphChange[0].pab.flags2 = 0;
    c->paragraphChange[1].pab.flags = 0;
    c->paragraphChange[1].pab.flags2 = 0;
    parachange_info changes{};
    uint32_t include[2] = {};
    uint32_t exclude[2] = {};
    parashift_info shifts{};
    status = c->writer.item->ParseParagraphString(kReplyParagraph, "", c->paragraphChange, &changes, include,
                                                  exclude, &shifts, c->paragraphChangeMask);
    if (status != NOERROR) return status;
    ApplyParagraphChanges(&pab, &c->paragraphChange[0], &changes, include[0], exclude[0], shifts,
                          &c->paragraphChangeMask[0], true, false);
    // The new id must clash neither with the input's definitions nor with ids this run has already
    // given out: with 12 the highest in the input and 15 the run's counter, the quotation gets 16.
    const uint16_t highest = FindHighestPabID(c->inputList);
    if (highest > c->highestPabId) c->highestPabId = highest;
    id = ++c->highestPabId;
    pab.pab.id = id;
  }

  // In a table cell the title and the content stand in that cell: a
  // definition that lies outside it (the one passed last may belong to
  // another column) is fitted into the cell under an id of its own.
  uint16_t cellLeft = 0, cellRight = 0;
  // The edges are only meaningful once WriterCellEdges has answered true, so it has to be asked
  // first.
  const bool fitted = WriterCellEdges(c->writer, &cellLeft, &cellRight) && ParagraphOutsideCell(pab, cellLeft, cellRight);
  if (fitted) {
    FitParagraphIntoCell(&pab, cellLeft, cellRight);
    // A reply quotation already has an id of its own and keeps it.
    if (!style.replyQuotation) {
      const uint16_t highest = FindHighestPabID(c->inputList);
      if (highest > c->highestPabId) c->highestPabId = highest;
      id = ++c->highestPabId;
      pab.pab.id = id;
    }
  }

  status = WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer);
  // A definition goes out only when a new one was made; otherwise the reference below names the
  // run's current one.
  if (status == NOERROR && (style.replyQuotation || fitted))
    status = WriteRecord(reinterpret_cast<const uint8_t*>(&pab), SIG_CD_PABDEFINITION, pab.pab.length, &c->writer);
  if (status != NOERROR) return status;
  StoreWord(c->currentPabRef + 2, id);
  status = WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, &c->writer);
  // The section's content follows in the fitted definition too.
  if (fitted) {
    c->currentPab = pab;
  } else {
    // The run's shared reference record gets its old id back, so that the reference written after
    // the title returns the content to the definition in force before, without the quotation's
    // indent.
    StoreWord(c->currentPabRef + 2, currentId);
  }
  if (status == NOERROR) status = writeEmptyText(c);
  if (status == NOERROR) status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTBEGIN2, &c->writer);
  if (status != NOERROR) return status;
  // Type and flags end at byte 10; the last two of the 12 bytes stay zero.
  uint8_t hotspot[kHotspotBeginLength] = {};
  StoreWord(hotspot, SIG_CD_HOTSPOTBEGIN2);
  StoreWord(hotspot + 2, kHotspotBeginLength);
  StoreWord(hotspot + 4, kSectionHotspotType);
  StoreLong(hotspot + 6, kSectionHotspotFlags);
  status = WriteRecord(hotspot, SIG_CD_HOTSPOTBEGIN, sizeof hotspot, &c->writer);
  if (status == NOERROR) status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_SECTION_BAR, &c->writer);
  if (status != NOERROR) return status;

  // The title record, built in the run's scratch area.
  uint8_t* record = c->scratch;
  // The clearing also supplies the title's terminating zero and the pad byte, neither of which is
  // stored later.
  std::memset(record, 0, titleRecordLength + 1);
  StoreWord(record, SIG_CD_SECTION_BAR);
  StoreWord(record + 2, static_cast<uint16_t>(titleRecordLength));
  StoreLong(record + 4, flags);
  const uint8_t* header = c->writer.item->state->defaultTextHeader;
  uint32_t rgb = 0;
  uint16_t colorFlags = 0;
  // The font id starts as the item's default and takes the run's font change here, in the record
  // only; the default header is not touched. An RGB colour goes to the work state instead of the
  // record.
  std::memcpy(record + 8, header + 4, 4);
  ApplyFontChangeToBytes(record + 8, &rgb, &colorFlags, c->fontChanges[0], c->fontMasks[0]);
  ws->TextColorRGB = rgb;
  ws->TextColorFlags = colorFlags;
  StoreWord(record + 12, ws->ParsedColor.index);
  std::memcpy(record + kTitleHeadLength, title, titleLength);
  // The length stored in the record leaves out the pad: 19 is stored while 20 bytes are written.
  status = WriteRecord(record, SIG_CD_SECTION_BAR, titleRecordLength + (titleRecordLength & 1u), &c->writer);
  if (status == NOERROR && style.styleRecord &&
      (style.replyQuotation || style.border == kGradientBorder)) {
    uint8_t extension[kSectionStyleLength] = {static_cast<uint8_t>(SIG_CD_SECTION_STYLE_EXT), kSectionStyleLength};
    StoreWord(extension + 2, 1);
    StoreWord(extension + 4, 0x80);
    StoreLong(extension + 10, style.styleRecord);
    status = WriteRecord(extension, SIG_CD_SECTION_STYLE_EXT, sizeof extension, &c->writer);
  }
  if (status == NOERROR) status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), 0, 1, &c->writer);
  // Closes the title's bracket only. The hotspot begun before it has no end here.
  if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_SECTION_BAR, &c->writer);
  if (status == NOERROR) status = writeEmptyText(c);
  if (status == NOERROR) status = WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer);
  if (status == NOERROR) status = WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, &c->writer);
  if (status != NOERROR) return status;
  if (c->currentNode && c->currentNode->signature != SIG_CD_TEXT) return writeEmptyText(c);
  return NOERROR;
}
