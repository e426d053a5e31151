// The cases of the per-record filter that the driver itself serves: the
// record-range query and the generation range. The action families add
// their own rows to this table.
#include <array>
#include <iterator>

#include "builders/image_map_records.h"
#include "core/record_writer.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "engine/chunk_types.h"
#include "engine/property_cases.h"
#include "engine/edit_cases.h"
#include "core/upward_hooks.h"
#include "engine/graphic_cases.h"
#include "engine/link_matching.h"
#include "engine/search_cases.h"
#include "core/export_contract.h"

namespace {

// Where the target starts and ends; the first and existence questions stop
// at the first record of the first target.
STATUS recordRange(alteremit_info*, alterctx_info* c) {
  // Zero in FirstRecordNumber means that no record of the target has been seen yet, so the
  // counters must be zero before a walk and record numbers must start above 0. For a target of
  // records 12 to 14 the first call stores 12 and 12, and the next two move the end to 13 and 14.
  querycounters_info& q = c->session->WorkState->QueryCounters;
  if (q.FirstRecordNumber == 0) {
    q.FirstRecordNumber = c->recordNumber;
    // A one-record target ends where it starts.
    q.LastRecordNumber = c->recordNumber;
    // Both ends are stored before the walk stops, so these two questions leave a complete range of
    // one record.
    if (c->subCode == RANGE_FIRST_RECORD || c->subCode == RANGE_STOP_AT_TARGET) return STS_END_OF_WALK;
  } else {
    q.LastRecordNumber = c->recordNumber;
  }
  return NOERROR;
}

// Each record of a target joins the range that its end hands to the generator.
STATUS generationRange(alteremit_info*, alterctx_info* c) {
  // The first node is noted even when no generation is set, because this step comes before that
  // test. Later records leave it alone.
  if (!c->firstGeneratedNode) c->firstGeneratedNode = c->currentNode;
  if (!c->generation) return NOERROR;
  // Without a hook the range stays as it is and the walk goes on without an error.
  if (const GeneratorRangeHook extend = CurrentRangeHook()) extend(c->generation, c->currentNode);
  return NOERROR;
}

// An image-map area at a graphic target, once: behind the graphic's END
// in a new map when no map follows it, or into the following map before
// that map's END.
STATUS imageMapArea(alteremit_info* e, alterctx_info* c) {
  // The type of the block being closed decides the case, so nothing happens before its END record.
  // Once found is set, later END records pass through unchanged.
  if (c->found || e->signature != SIG_CD_END) return NOERROR;
  const uint16_t block = BlockTypeOf(e->record, e->length);
  SessionWorkState* ws = c->session->WorkState;
  STATUS status = NOERROR;
  if (block == SIG_CD_GRAPHIC) {
    const recnode_info* next = c->currentNode ? c->currentNode->next : nullptr;
    // A map follows directly, so found stays 0 and the area waits for the END of that map, which
    // comes through here in a later call.
    if (next && next->signature == SIG_CD_BEGIN && BlockTypeOf(next->data, next->length) == SIG_CD_IMAGEMAP)
      return NOERROR;
    // The graphic's END has to be in the output before the new map, or the map would land inside
    // the graphic's block.
    status = WriteRecord(e->record, e->signature, e->length, &c->writer);
    e->length = 0;  // written here, ahead of the map
  } else if (block != SIG_CD_IMAGEMAP) {
    return NOERROR;
  }
  // For the END of an existing map nothing has been written yet at this point, so the area's
  // records land ahead of it, inside the map.
  if (status == NOERROR) status = BuildImageMapRecords(ws->HotspotType, ws->HotspotFlags, c->text2, c->text1,
                                                       c->number2, c);
  // Set on failure too, so a failed attempt is not repeated at the next END. The item is marked as
  // modified only on success.
  c->found = 1;
  if (status == NOERROR) MarkItemModified(c);
  return status;
}

// Sorted by action.
constexpr altercase_info kCases[] = {
    {ACT_RECORD_RANGE, &recordRange},
    {2, &SortKeyCase},
    {5, &PopupTextGetCase},
    {6, &PopupTextSetCase},
    {7, &SectionTitleGetCase},
    {8, &SectionTitleSetCase},
    {ACT_GET_TEXT, &TextGetCase},
    {ACT_SET_TEXT, &TextSetCase},
    {ACT_SORT_KEYS, &SortKeysCase},
    {12, &FileNameCase},
    {ACT_TEXT_RUN_QUERY, &TextRunQueryCase},
    {14, &ParagraphStyleCase},
    {15, &LinkPropertyGetCase},
    {16, &AnchorTextGetCase},
    {17, &AnchorTextSetCase},
    {18, &HotspotBorderGetCase},
    {ACT_SET_HOTSPOT_BORDER, &HotspotBorderSetCase},
    {20, &ActionFormulaGetCase},
    {21, &ActionFormulaSetCase},
    {22, &ButtonTextGetCase},
    {23, &ButtonTextSetCase},
    {24, &HideFormulaGetCase},
    {ACT_SET_HIDE_FORMULA, &HideFormulaSetCase},
    {26, &PabIdCase},
    {27, &StyleNameCase},
    {29, &GraphicHeightCase},
    {30, &SetGraphicHeightCase},
    {31, &GraphicWidthCase},
    {32, &SetGraphicWidthCase},
    {33, &FitToWindowGetCase},
    {34, &FitToWindowSetCase},
    {36, &MarginsCase},
    {38, &CellColorGetCase},
    {39, &ImageInPixelsCase},
    {40, &SetImageInPixelsCase},
    {41, &RowLabelGetCase},
    {42, &RowLabelSetCase},
    {43, &TargetFrameGetCase},
    {44, &TargetFrameSetCase},
    {48, &PassthruSetCase},
    {50, &GraphicFormatCase},
    {51, &GraphicOffsetCase},
    {52, &GraphicRatioCase},
    {53, &GraphicUnitCase},
    {55, &UrlSetCase},
    {56, &GraphicImageNameCase},
    {61, &ScriptEventGetCase},
    {63, &EventBlobGetCase},
    {65, &FileTimeCase},
    {66, &FileSizeCase},
    {67, &GraphicStorageCase},
    {ACT_GRAPHIC_STORAGE, &ChangeGraphicStorageCase},
    {ACT_EXPAND_PABDEFS, &ExpandPabCase},
    {70, &FileSizeCase},
    {ACT_CONTAINS_SOMETHING, &ContainsSomethingCase},
    {ACT_CONTAINS_TEXT, &ContainsTextCase},
    {ACT_APPEND_ROW, &AppendRowCase},
    {ACT_SET_LINK_PROPERTIES, &LinkRewriteCase},
    {ACT_CHANGE_FONT, &ChangeFontCase},
    {ACT_CHANGE_PARAGRAPH, &ChangeParagraphCase},
    {ACT_REMOVE, &RemoveTargetCase},
    {ACT_EXPORT_GRAPHIC, &ExportGraphicCase},
    {ACT_FONT_IN_USE, &FontInUseCase},
    {ACT_HIGHLIGHT, &ChangeFontCase},
    {ACT_HIGHLIGHT_TEXT, &HighlightTextCase},
    {ACT_LINK_MATCHES, &LinkMatchesCase},
    {ACT_LINK_MATCHING, &LinkMatchingCase},
    {ACT_LINK_AROUND_TARGET, &RemoveTextBracketsCase},
    {ACT_LINK_AROUND_TARGET_TEXT, &RemoveTextBracketsCase},
    {ACT_REMOVE_HOTSPOTS, &RemoveHotspotsCase},
    {ACT_REMOVE_LINKS, &RemoveLinksCase},
    {ACT_REMOVE_SECTIONS, &RemoveSectionsCase},
    {ACT_REPLACE_TEXT_QUICK, &ReplaceTextCase},
    {ACT_SET_CELL_BORDERS, &CellBordersCase},
    {ACT_SET_CELL_COLOR, &CellColorSetCase},
    {ACT_SORT_ROWS, &DropTargetCase},
    {ACT_SORT_ROWS_DONE, &DropTargetCase},
    {ACT_LAST_MATCH, &LastMatchCase},
    {ACT_IMPORT_TEXT, &ReplaceTextCase},
    {2405, &MergeCellsCase},
    {ACT_SPLIT_CELLS, &SplitCellsCase},
    {ACT_GET_CELL_BORDER, &CellBorderGetCase},
    {ACT_CHANGE_TABLE, &ChangeTableCase},
    {ACT_GET_TABLE_PROPERTIES, &TablePropertiesCase},
    {ACT_CAPTURE_FIELD, &FieldCaptureCase},
    {ACT_GENERATE, &generationRange},
    {ACT_GET_HTML_VALUE, &HtmlValueGetCase},
    {ACT_SET_HTML_VALUE, &HtmlValueSetCase},
    {ACT_REMOVE_FIELDS, &RemoveFieldsCase},
    {ACT_GET_TARGET_PROPERTIES, &TargetPropertiesCase},
    {ACT_SET_TARGET_PROPERTIES, &TargetPropertiesSetCase},
    {ACT_SET_IMAGE_HOTSPOT, &imageMapArea},
    {ACT_CONVERT_BITMAPS, &ConvertBitmapsCase},
    {ACT_REFRESH_ATTACHMENT_ICON, &AttachmentIconCase},
    {ACT_RENAME_ATTACHMENT, &AttachmentIconCase},
    {ACT_WIKI_MATCHING, &WikiMatchingCase},
};

// The order must be strictly ascending: two rows with the same action fail the check just as a
// misplaced row does.
constexpr bool casesSorted() {
  for (size_t i = 1; i < std::size(kCases); ++i)
    if (kCases[i - 1].action >= kCases[i].action) return false;
  return true;
}
// The code below needs this order: kLastAction takes the last row for the highest action, and with
// a duplicate the later row would silently replace the earlier one in kCaseRow.
static_assert(casesSorted());

// Each action's row, found in one step: the filter asks for every record.
constexpr uint16_t kLastAction = kCases[std::size(kCases) - 1].action;
// Row numbers are stored plus one in a byte. 255 rows still fit, while the number of a 256th would
// wrap to 0 and read as no row.
static_assert(std::size(kCases) < 256);
// Built at compile time, with one byte for each action from 0 to kLastAction. An entry of 0 means
// that the action has no row.
constexpr auto kCaseRow = [] {
  std::array<uint8_t, kLastAction + 1> rows{};
  // Action 5 stands at index 2 of kCases, so rows[5] becomes 3. FindAlterCase takes the one off
  // again.
  for (size_t i = 0; i < std::size(kCases); ++i) rows[kCases[i].action] = static_cast<uint8_t>(i + 1);
  return rows;
}();

}  // namespace

// Returns null for an action without a row, so the caller has to test the result before calling
// it.
AlterCaseFn FindAlterCase(uint16_t action) {
  // This test must come before the look-up, because kCaseRow ends at kLastAction.
  if (action > kLastAction) return nullptr;
  const uint8_t row = kCaseRow[action];
  // Action 3 has no row, so its entry is 0 and the answer is null. Action 5 reads 3 and gets
  // kCases[2].
  return row ? kCases[row - 1].run : nullptr;
}
