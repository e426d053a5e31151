// What the rich text core, the builders, the chunk methods and the export
// need of the alteration engine, and the context of one alteration run. Both
// sides include this header.
//
// alterctx_info is the context of one alteration run, created by
// RunAlteration and freed before it returns. Every member starts at zero
// (default-made too) but the scratch area, always written before it is read,
// and the writer's column slots, cleared at their first use (ColumnPab). Its first member is the session
// and its second the record writer state (cdwriter_info), through which every
// record of the run is written; builders and other functions that receive a
// writing context rely on these two members only.
#pragma once
#include <cstdint>
#include <vector>

#include "core/font_specs.h"
#include "core/paragraphs.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/engine_names.h"
#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTChunk;
struct alterctx_info;
struct chunkdef_info;
struct linkcache_info;
struct sortkey_info;
struct xmlgen_info;
struct insertion_info;

// One row of the action table: whether an action rewrites the item.
struct alteraction_info {
  uint16_t action;
  int32_t rewrite;
  uint16_t attribute;
};

// Action codes that the core, the builders and the chunk methods send, and
// those the case tables and switches of the engine serve.
enum AlterAction : uint16_t {
  ACT_RECORD_RANGE = 1,
  ACT_GET_TEXT = 9,
  ACT_SET_TEXT = 10,
  ACT_SORT_KEYS = 11,
  ACT_SET_HOTSPOT_BORDER = 19,
  ACT_TEXT_RUN_QUERY = 13,
  ACT_SET_HIDE_FORMULA = 25,
  ACT_PREPARE = 37,
  ACT_TEXT_CLEANUP = 49,
  ACT_GRAPHIC_STORAGE = 68,
  ACT_EXPAND_PABDEFS = 69,
  ACT_CONTAINS_SOMETHING = 2304,
  ACT_CONTAINS_TEXT = 2305,
  ACT_GET_RECORD_TYPE = 2330,
  ACT_APPEND_ANCHOR = 2351,
  ACT_APPEND_IMPORT_FILE = 2352,
  ACT_APPEND_LINK = 2353,
  ACT_APPEND_NEWLINES = 2354,
  ACT_APPEND_ROW = 2355,
  ACT_APPEND_RTCHUNK = 2356,
  ACT_APPEND_RTITEM = 2357,
  ACT_APPEND_SUBFORM_BODY = 2358,
  ACT_APPEND_TABLE = 2359,
  ACT_APPEND_TABS = 2360,
  ACT_APPEND_TEXT = 2361,
  ACT_SET_LINK_PROPERTIES = 2362,
  ACT_CHANGE_FONT = 2363,
  ACT_CHANGE_PARAGRAPH = 2364,
  ACT_REMOVE = 2366,
  ACT_EXPORT_GRAPHIC = 2367,
  ACT_FONT_IN_USE = 2368,
  ACT_HIGHLIGHT = 2372,
  ACT_HIGHLIGHT_TEXT = 2373,
  ACT_LINK_MATCHING = 2386,
  ACT_LINK_AROUND_TARGET = 2387,  // a note link around the target, no visible text
  ACT_LINK_AROUND_TARGET_TEXT = 2388,  // the same with the action's text
  ACT_REMOVE_HOTSPOTS = 2389,
  ACT_REMOVE_LINKS = 2390,
  ACT_REMOVE_SECTIONS = 2391,
  ACT_REPLACE_TEXT_QUICK = 2392,
  ACT_SET_CELL_BORDERS = 2393,
  ACT_SET_CELL_COLOR = 2394,
  ACT_PEN_TEXT = 2395,  // adds text in the pen's font; no work of its own here
  ACT_SORT_ROWS = 2396,
  ACT_SORT_ROWS_DONE = 2397,
  ACT_IMPORT_TEXT = 2399,
  ACT_SECTION_AROUND_TARGET = 2404,
  ACT_FIND_REQUIRED = 2405,
  ACT_SPLIT_CELLS = 2406,
  ACT_GET_CELL_BORDER = 2407,
  ACT_APPEND_PAGE_BREAK = 2409,
  ACT_COPY_FIELD = 2411,
  ACT_CHANGE_TABLE = 2413,
  ACT_GET_TABLE_PROPERTIES = 2414,
  ACT_CAPTURE_FIELD = 2416,
  ACT_APPEND_PARAGRAPH = 2417,
  ACT_GENERATE = 2419,
  ACT_GET_HTML_VALUE = 2421,
  ACT_SET_HTML_VALUE = 2422,
  ACT_APPEND_HOTSPOT = 2423,
  ACT_APPEND_IMAGE_RESOURCE = 2424,
  ACT_REMOVE_FIELDS = 2430,
  ACT_GET_TARGET_PROPERTIES = 2436,
  ACT_SET_TARGET_PROPERTIES = 2437,
  ACT_APPEND_STORED_GRAPHIC = 2438,
  ACT_APPEND_LAYER = 2442,
  ACT_BUILD_TABLE = 2443,  // a table as 2359 builds it, through the exported call only
  ACT_SET_IMAGE_HOTSPOT = 2447,
  ACT_APPEND_HTML = 2448,
  ACT_GET_CELL_IS_MERGED = 2601,
  ACT_GET_TARGET_COLUMN = 2602,
  ACT_GET_TARGET_ROW = 2603,
  ACT_GET_INSIDE_HOTSPOT = 2615,
  ACT_MATCH_APPEND = 2801,
  ACT_MATCH_HIGHLIGHT = 2802,
  ACT_MATCH_INSERT = 2803,
  ACT_MATCH_KEYWORDS = 2804,
  ACT_MATCH_POPUP = 2805,
  ACT_MATCH_REPLACE = 2806,
  ACT_CONVERT_BITMAPS = 2807,
  ACT_APPEND_FORM_BODY = 2808,
  ACT_APPEND_PAGE_BODY = 2809,
  ACT_APPEND_FILE_ATTACHMENT = 2812,
  ACT_REFRESH_ATTACHMENT_ICON = 2814,
  ACT_RENAME_ATTACHMENT = 2815,
  ACT_WIKI_MATCHING = 2816,
  ACT_LINK_MATCHING_EXTENDED = 2819,
};

// Sub-codes of the record-range query.
constexpr uint16_t RANGE_STOP_AT_TARGET = 2315;
constexpr uint16_t RANGE_FIRST_RECORD = 2316;
constexpr uint16_t RANGE_LAST_RECORD = 2321;
constexpr uint16_t RANGE_FIND_NAMED = 2427;
constexpr uint16_t PROP_TEXT = 2332;

// The action table: one row per action 2351 to 2449 and 2801 to 2821, in
// that order. Actions below 2351 are not in it (see ActionRewrites).
constexpr int kAlterActionRows = 120;
extern const alteraction_info kAlterActions[kAlterActionRows];
// The row of an action of the table, or null.
const alteraction_info* FindAlterAction(uint16_t action);
// True when the action rewrites the item (the table's flag, or the list of
// rewriting small actions); false for a query.
bool ActionRewrites(uint16_t action);
// The same for one call: two pairs of action and sub-code are queries
// although their action rewrites.
bool CallRewrites(uint16_t action, uint16_t subCode);
// True when this build has the action's work; the chunk gateway refuses
// every other action with 1031 and changes nothing.
bool ActionServed(uint16_t action);

// Kinds of AppendHTML (the sub-code of ACT_APPEND_HTML).
constexpr uint16_t APPEND_HTML_FILE = 1;
constexpr uint16_t APPEND_HTML_TEXT = 3;
constexpr uint16_t APPEND_HTML_FROM_ITEM = 4;

// Runs one alteration over the item of the chunk: a query or an edit.
STATUS RunAlteration(QuelmRTChunk* chunk, DHANDLE note, const char* itemName, uint16_t action, uint16_t subCode,
                     uint16_t number1, uint16_t number2, uint16_t number3, const char* text1, const char* text2,
                     chunkdef_info* subDefinition, QuelmRTChunk* secondChunk);

// The per-record step and the three handlers: 0 go on, 546 stop the walk
// successfully, anything else stops it with that status.
STATUS StepAlterRecord(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* context);
STATUS AlterAtTargetStart(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* context);
STATUS AlterRecord(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* context);
STATUS AlterAtTargetEnd(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* context);

// The three per-action handlers as the chunk matcher reaches them. RunAlteration
// fills the table with AlterAtTargetStart, AlterRecord and AlterAtTargetEnd;
// a test may put recorders there instead. An empty entry has no work to do.
using AlterHandlerFn = STATUS (*)(const uint8_t* record, uint16_t signature, uint32_t length,
                                  alterctx_info* context);
struct alterhandlers_info {
  AlterHandlerFn atTargetStart;
  AlterHandlerFn record;
  AlterHandlerFn atTargetEnd;
};

// The record that the per-record filter emits: a case may keep it, drop it
// (length 0), point it at a replacement (trackedBlock set when the
// replacement comes from the session's tracking allocator; the tail frees
// it) and change its signature.
struct alteremit_info {
  const uint8_t* record;
  uint16_t signature;
  uint32_t length;
  void* trackedBlock;
};

// One case of the per-record filter: the work of one action on one record
// of a target. Returns 0, 546 to stop the walk with success, or a status.
using AlterCaseFn = STATUS (*)(alteremit_info* emit, alterctx_info* context);
struct altercase_info {
  uint16_t action;
  AlterCaseFn run;
};
// The case of an action, or null when the action keeps every record.
AlterCaseFn FindAlterCase(uint16_t action);

// Start and end work of the actions at a target's edges: one small function
// per action, looked up by the two handlers.
struct targetwork_info {
  uint16_t action;
  AlterHandlerFn run;
};
AlterHandlerFn FindTargetStartWork(uint16_t action);
AlterHandlerFn FindTargetEndWork(uint16_t action);

// Copies the records of a source (another chunk's range, another item, a
// design note's body, or the item's own row) into the run's output with
// the fix-ups that keep them valid in their new place. paragraphIdBase is
// the base of the ids given to paragraph definitions new in the target (0:
// ids kept). The caller keeps and restores recordNumber and currentNode.
STATUS InsertSourceItemRecords(QuelmRTChunk* chunk, alterctx_info* context, uint16_t paragraphIdBase);
// One source record of a running insertion: 0, 546 past the source range,
// or the status that ends the insertion.
STATUS CopyRecordWithFixups(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* context);
// Copies the row that AppendRow's range query found (FirstRecordNumber to
// LastRecordNumber of the work state) from the item itself into the output,
// keeping recordNumber and currentNode; marks the item modified.
STATUS CopyTemplateRow(alterctx_info* context);
// Raises highestPabId to the highest paragraph id of the item's records.
void FindHighestPabID(alterctx_info* context);

// Steps of the walk that a handler repeats: writes the records held back
// since the last target (from firstPending up to, not including, the
// current record); 0 or the first failed write's status.
STATUS WritePendingRecords(alterctx_info* context);
// The item's default TEXT header (8 bytes) as the walk keeps it.
const uint8_t* ItemTextHeader(const alterctx_info* context);
// Marks the item of the run changed.
void MarkItemModified(alterctx_info* context);
// The 8-byte header of new text: the item's text font, with the action's
// font spec applied when asked (which sets the work state's text colour).
void NewTextHeader(alterctx_info* context, bool applySpec, uint8_t header[8]);

// The chunk matcher: called by the per-record step for every record while
// matching is not finished. Opens and closes the chunk's targets through the
// context's handlers; 0 to go on, else the status of the last handler run.
STATUS MatchChunkRecord(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* context);

constexpr int kMaxBeginDepth = 50;
constexpr uint32_t kAlterScratchSize = 4096;

// Done flags of the property write-back, one per property index of a kind,
// and the marks that the end handler reads.
struct propertystates_info {
  int32_t graphicAltTextWritten;
  int32_t graphicCaptionWritten;
  int32_t graphicAttributesWritten;
  int32_t graphicBorderSeen;
  int32_t graphicDone[17];
  int32_t attributeRecordSeen;
  int32_t layerAttributesWritten;
  int32_t layerBackgroundImageSeen;
  int32_t layerBackgroundColorSeen;
  int32_t layerDone[17];
  int32_t ruleDone[12];
  int32_t imageMapDone[1];
  int32_t imageMapAreaDone[8];
  int32_t tableDone[29];
  int32_t tableWords[2];
  int32_t imageMapActionDone;
  int32_t linkTargetWritten;        // a link's target frame was written or changed
  int32_t linkAttributesWritten;    // a link's attribute record was written or changed
};

// The state of one walk. Record numbers are 32-bit because an item may hold
// more than 65,535 records.
struct alterctx_info {
  LSXLsiSession* session{};
  cdwriter_info writer;  // default-made: its column slots stay uncleared
  DHANDLE noteHandle{};
  const char* itemName{};
  _CDPABDEFEXT currentPab{};    // the last paragraph definition passed, else the default template
  uint8_t currentPabRef[4]{};   // 0x83, 4, paragraph id
  uint16_t action{};
  uint16_t subCode{};
  uint16_t number1{};
  uint16_t number2{};
  uint16_t number3{};
  const char* text1{};

  // Walk state.
  uint32_t recordNumber{};      // the current record, from 1
  uint32_t steppedRecord{};     // the last record whose step completed
  uint16_t previousSignature{}; // 0 for the first record
  uint16_t sortKeyCount{};
  uint16_t sortKeyCursor{};
  sortkey_info* sortKeys{};
  uint32_t rangeFirst{};
  uint32_t rangeLast{};
  int32_t hotspotDepth{};
  int32_t layerDepth{};
  int32_t beginDepth{};         // 0 to kMaxBeginDepth
  int32_t tableDepth{};
  uint16_t inLargeParagraph{};
  int32_t rowTableDepth{};
  uint16_t beginStack[kMaxBeginDepth + 1]{};  // block types at 1 to kMaxBeginDepth; index 0 unused
  int32_t pretableSeen{};       // a pre-table begin was met and its first cell not yet
  int32_t found{};
  int32_t startRan{};
  // Start work of a wrap-around action held until the target's cell record
  // is written, so that it lands inside the cell.
  AlterHandlerFn deferredStart{};
  uint32_t consumedThrough{};   // AlterRecord skips records numbered up to this
  const char* text2{};
  int32_t targetOpen{};
  uint32_t firstPending{};      // first record held back (rewrite mode); 0 none
  int32_t cellFlag{};
  chunkdef_info* firstLevel{};
  chunkdef_info* previousLevel{};  // the innermost entered level, or null
  chunkdef_info* currentLevel{};   // the level looked for next; null once every level is entered

  // Paragraph state.
  uint8_t paragraphRecord[2]{};
  int32_t paragraphRecordSet{};
  int32_t currentPabValid{};
  int32_t currentPabRefValid{};
  uint16_t hideWhenPabId{};
  int32_t hideWhenPabSet{};
  uint16_t replacedPabId{};
  uint16_t nextParagraphId{};
  uint16_t savedPabId{};
  _CDPABDEFEXT defaultPab{};
  uint16_t defaultPabWanted{};

  int32_t textWildcards{};
  int32_t setImpliedProperties{};
  int32_t rewrite{};
  int32_t matcherHandled{};     // the matcher already handed the current record on
  int32_t matchingFinished{};   // a single-target chunk closed its target

  int32_t copyState[2]{};
  fontmask_info fontMasks[4]{};      // 0, 1: the action's specs; 2, 3: text-run working copies
  fontchange_info fontChanges[4]{};
  paramask_info paragraphMask{};
  paramask_info filterMask{};
  propertystates_info propertyStates{};
  _CDPABDEFEXT newPab{};
  _CDPABDEFEXT filterPab{};
  uint16_t minLeftMargin{};
  uint16_t maxRightMargin{};
  parachange_info paragraphChanges{};  // the further results of ParseParagraphString
  uint32_t paragraphInclude[2]{};
  uint32_t paragraphExclude[2]{};
  parashift_info paragraphShifts{};
  uint16_t propertyQueryWord{};
  int32_t propertyQueryFlag{};
  uint32_t copyCursor[3]{};
  uint16_t copyCursorWord{};
  int32_t graphicBlockOpen{};
  int32_t passthruClosed{};
  int32_t linkHotspotOpen{};          // the start of a target opened a link hotspot that its end closes
  char wikiDelimiters[2][3]{};
  recnode_info* heldBracket{};
  linkcache_info* linkCache{};
  recnode_info* currentNode{};
  recnode_info* firstGeneratedNode{};
  QuelmRTChunk* chunk{};
  QuelmRTChunk* otherChunk{};

  // What the builders and the copy routines keep in the run.
  uint16_t paragraphIdShift{};        // wanted id of LoadDefaultPab; offset of appended ids
  uint16_t highestPabId{};            // raised by the section and layer builders per added definition
  int32_t emitDefinition{};           // 1 when the run starts
  _CDPABDEFEXT savedPab{};
  _CDPABDEFEXT paragraphChange[2]{};  // filled before the section and layer builders run
  paramask_info paragraphChangeMask[2]{};
  uint16_t paragraphModeWord{};       // first mode argument of ApplyParagraphChanges
  uint16_t hideFormulaPabId{};        // written by the layer builder
  int32_t hideFormulaPabSet{};
  uint16_t copyCellColumn{};          // row copy
  uint16_t lastCopiedBeginType{};
  fontmask_info rowCopyFontMask{};
  fontchange_info rowCopyFontChange{};
  int32_t rowCopyPendingParagraph{};
  int32_t rowCopyPendingReference{};
  int32_t rowCopyPendingText{};
  uint16_t rowCopyNestedDepth{};
  const char* graphicOptions{};       // set around an inline graphic import
  uint16_t errorWord{};               // copied into the chunk's errorCode at the end of the run

  // State that belongs to one walk alone, so that two walks on two threads
  // do not share it: the signature of the record stepped last, the colour
  // vocabulary of the item, and the collation flags of a row sort.
  uint16_t lastSteppedSignature{};
  int32_t colorVocabulary{};
  uint16_t sortFlags{};               // 1 accent-sensitive, 2 case-sensitive
  reclist_info* inputList{};          // the item's list being walked
  xmlgen_info* generation{};          // the running generation (action 2419), or null
  uint8_t scratch[kAlterScratchSize];

  // State of the removal, formatting and table-property cases.
  uint16_t lastBeginBlock{};          // block type of the last BEGIN stepped
  uint16_t changedPabId{};            // id of the paragraph definition changed last
  _CDPABDEFEXT changedPab{};          // the definition a paragraph change emits
  uint8_t referenceCopy[4]{};         // the reference a paragraph change emits
  uint8_t hidePab[kPabFullLength]{};  // the definition a hide-when or expansion emits
  uint8_t cellRow[kLevelSlots]{};     // per table depth: the last cell seen
  uint8_t cellColumn[kLevelSlots]{};
  uint16_t stagingRows[kLevelSlots]{};
  uint16_t stagingColumns[kLevelSlots]{};
  uint16_t fitMark[kLevelSlots]{};    // fit to window: the item's ForceToWindow at the table's begin
  uint16_t rightEdge[kLevelSlots]{};  // fit to window: right margin of the last cell
  recnode_info** rowNodes{};          // row sort: the walked nodes by record number (index 0 unused)
  uint32_t rowNodeCount{};

  // Cell colour and merge.
  uint8_t cellColored[kLevelSlots]{}; // per table depth: the open cell has its colour record
  int32_t mergePending{};             // the merged cell's paragraph is written; its own is dropped
  int32_t mergeDepth{};               // table depth of the cells merged (0 before the first cell)
  _CDPABDEFEXT mergePab{};            // the merged cell's paragraph definition

  alterhandlers_info handlers{};

  insertion_info* insertion{};        // the running record insertion, or null

  // HTML attribute writes: the pre-table bracket the target's start opened,
  // and per table depth whether the open cell of the target has an
  // attribute record (0 no cell, 1 without, 2 with).
  int32_t pretableBracketOpen{};
  uint8_t cellAttributeState[kLevelSlots]{};

  // The note's link table, read once by the link property cases.
  int32_t noteLinksRead{};
  int32_t noteLinksFound{};
  std::vector<uint8_t> noteLinks{};
};

// Brings the design collection of a database up to date.
STATUS RefreshViewIndex(DHANDLE database);
