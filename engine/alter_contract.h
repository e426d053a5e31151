// What the rich text core, the builders and the chunk methods need of the
// alteration engine. Both sides include this header; the engine builds
// these operations and lays out alterctx_info here when it does.
//
// alterctx_info is the zero-filled context of one alteration run, created by
// RunAlteration and freed before it returns. Its first member is the session
// and its second the record writer state (cdwriter_info), through which every
// record of the run is written; builders and other functions that receive a
// writing context rely on these two members only.
#pragma once
#include <cstdint>

#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTChunk;
struct alterctx_info;
struct chunkdef_info;

// One row of the action table: whether an action rewrites the item.
struct alteraction_info {
  uint16_t action;
  int32_t rewrite;
  uint16_t attribute;
};

// Action codes that the core, the builders and the chunk methods send.
enum AlterAction : uint16_t {
  ACT_RECORD_RANGE = 1,
  ACT_GET_TEXT = 9,
  ACT_SET_TEXT = 10,
  ACT_SORT_KEYS = 11,
  ACT_TEXT_RUN_QUERY = 13,
  ACT_PREPARE = 37,
  ACT_TEXT_CLEANUP = 49,
  ACT_GRAPHIC_STORAGE = 68,
  ACT_EXPAND_PABDEFS = 69,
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
  ACT_CHANGE_FONT = 2363,
  ACT_CHANGE_PARAGRAPH = 2364,
  ACT_REMOVE = 2366,
  ACT_EXPORT_GRAPHIC = 2367,
  ACT_FONT_IN_USE = 2368,
  ACT_HIGHLIGHT = 2372,
  ACT_HIGHLIGHT_TEXT = 2373,
  ACT_LINK_MATCHING = 2386,
  ACT_REMOVE_HOTSPOTS = 2389,
  ACT_REMOVE_LINKS = 2390,
  ACT_REMOVE_SECTIONS = 2391,
  ACT_REPLACE_TEXT_QUICK = 2392,
  ACT_SORT_ROWS = 2396,
  ACT_SORT_ROWS_DONE = 2397,
  ACT_IMPORT_TEXT = 2399,
  ACT_FIND_REQUIRED = 2405,
  ACT_GET_CELL_BORDER = 2407,
  ACT_APPEND_PAGE_BREAK = 2409,
  ACT_CHANGE_TABLE = 2413,
  ACT_GET_TABLE_PROPERTIES = 2414,
  ACT_APPEND_PARAGRAPH = 2417,
  ACT_GENERATE = 2419,
  ACT_GET_HTML_VALUE = 2421,
  ACT_APPEND_HOTSPOT = 2423,
  ACT_REMOVE_FIELDS = 2430,
  ACT_GET_TARGET_PROPERTIES = 2436,
  ACT_APPEND_STORED_GRAPHIC = 2438,
  ACT_APPEND_LAYER = 2442,
  ACT_SET_IMAGE_HOTSPOT = 2447,
  ACT_APPEND_HTML = 2448,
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
constexpr uint16_t PROP_TEXT = 2332;

// Kinds of AppendHTML (the sub-code of ACT_APPEND_HTML).
constexpr uint16_t APPEND_HTML_FILE = 1;
constexpr uint16_t APPEND_HTML_TEXT = 3;
constexpr uint16_t APPEND_HTML_FROM_ITEM = 4;

// Chunk target types, indexes of the chunk-type name table.
enum ChunkType : uint16_t {
  CHUNK_EVERYTHING, CHUNK_TABLE, CHUNK_HOTSPOT, CHUNK_BUTTON, CHUNK_SECTION, CHUNK_ROW, CHUNK_COLUMN,
  CHUNK_FILE, CHUNK_DOCLINK, CHUNK_TEXT, CHUNK_STYLIZED_TEXT, CHUNK_RAW_TEXT, CHUNK_RECORD, CHUNK_OLE_OBJECT,
  CHUNK_ANCHOR, CHUNK_GRAPHIC, CHUNK_HYPERLINK, CHUNK_ACTION_HOTSPOT, CHUNK_POPUP, CHUNK_FIELD, CHUNK_EVENT,
  CHUNK_PARAGRAPH, CHUNK_XML, CHUNK_SUBFORM, CHUNK_COMPUTED_TEXT, CHUNK_HTML, CHUNK_XHTML, CHUNK_HR,
  CHUNK_PASSTHRU_HTML, CHUNK_LAYER, CHUNK_LAYOUT_REGION, CHUNK_URL_LINK, CHUNK_IMAGE_MAP, CHUNK_GRAPHIC_HOTSPOT,
  CHUNK_IGNORED, CHUNK_NONBLANK_TEXT, CHUNK_PARAGRAPH_LIST, CHUNK_DELIMITED_HTML,
  CHUNK_TYPE_COUNT
};
static_assert(CHUNK_TYPE_COUNT == 38);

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

// The name of a chunk type, or defaultText for a type of 38 or more.
const char* GetChunkTypeName(uint16_t type, const char* defaultText);
// The type whose name begins the given name (case-insensitive; the longest wins); 0 when none.
uint16_t FindChunkTypeByName(const char* name);
// Position of a property name in the type's target-property list; the list's
// length when the name is null, empty or not in the list.
uint16_t FindTargetPropertyIndex(uint16_t type, const char* name);
// The quote character for a property value: ' then " then | then ~.
char ChooseQuoteChar(const char* text, uint16_t length);

// Brings the design collection of a database up to date.
STATUS RefreshViewIndex(DHANDLE database);
// Collects the note ids of a view (by key) or of a selection formula into a
// new note-id table; with fillArray also into NoteIdArray.
STATUS BuildNoteIDTable(LSXLsiSession* session, DHANDLE database, const char* viewOrFormula, const char* key,
                        DHANDLE* table, BOOL fillArray);

constexpr uint16_t kMaxCollectedNoteIds = 16350;
struct noteidarray_info {
  uint32_t* ids;  // at most kMaxCollectedNoteIds
  uint16_t count;
};
extern noteidarray_info NoteIdArray;
