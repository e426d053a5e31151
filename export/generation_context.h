// The state of one HTML, XHTML, plain-text or MIME generation: the options
// read once before anything is written, the output buffer and where it
// drains, the close-tag stack and the renderers' state.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/font_specs.h"
#include "core/rt_item.h"
#include "core/export_contract.h"
#include "export/output_pipeline.h"
#include "export/table_render.h"
#include "host/host_charset.h"
#include "host/host_ids.h"
#include "host/host_types.h"

class LSXLsiSession;
class QuelmRTChunk;
struct recnode_info;
struct generator_renderers;

// Generation kinds.
constexpr uint16_t GEN_KIND_TEXT = 0;
constexpr uint16_t GEN_KIND_HTML = 2;
constexpr uint16_t GEN_KIND_XHTML = 4;

// flags
constexpr uint32_t GEN_FORCE_PARAGRAPHS = 0x0001;
constexpr uint32_t GEN_FRAGMENT = 0x0002;
constexpr uint32_t GEN_IMAGES_FROM_OWN_DB = 0x0004;
constexpr uint32_t GEN_STANDARD_FONT_TAGS = 0x0008;
constexpr uint32_t GEN_LINK_EVENT_DOCS = 0x0010;
constexpr uint32_t GEN_LINK_EVENT_URLS = 0x0020;
constexpr uint32_t GEN_PRESERVE_SPACES = 0x0040;
constexpr uint32_t GEN_WAI_COMPLIANT = 0x0200;
constexpr uint32_t GEN_LINES_CRLF = 0x0400;
constexpr uint32_t GEN_LINES_NL = 0x0800;
constexpr uint32_t GEN_TRANSLATION = 0x1000;
constexpr uint32_t GEN_OUTPUT_TO_EVENT = 0x2000;
constexpr uint32_t GEN_CSS_BORDERS = 0x4000;
constexpr uint32_t GEN_MAKE_URL_HOTSPOTS = 0x8000;
// flags1
constexpr uint32_t GEN1_MOVE_STYLES_INLINE = 0x0001;
constexpr uint32_t GEN1_ENCAPSULATE_TABLE = 0x0002;
constexpr uint32_t GEN1_IMAGE_RELATIVE_TO_PAGE = 0x0004;
// Its own bit: it once shared the file-name encoding bit, so either key set both.
constexpr uint32_t GEN1_ADD_NEWLINES_RESTRICTED = 0x0010;
constexpr uint32_t GEN1_TABBED_TABLES_IN_CSS = 0x0100;
constexpr uint32_t GEN1_SECTIONS_IN_CSS = 0x0200;
constexpr uint32_t GEN1_NO_EXTENDED_SPECIALS = 0x0400;
constexpr uint32_t GEN1_CONSOLIDATE_PABIDS = 0x0800;
constexpr uint32_t GEN1_MIME_PARTS = 0x1000;
constexpr uint32_t GEN1_RESPECT_HIDDEN = 0x2000;
constexpr uint32_t GEN1_DOCLINKS_RELATIVE = 0x4000;
constexpr uint32_t GEN1_URL_ENCODE_FILENAMES = 0x8000;
static_assert(GEN1_CONSOLIDATE_PABIDS == XMLGEN_CONSOLIDATE_PABIDS && GEN1_RESPECT_HIDDEN == XMLGEN_RESPECT_HIDDEN,
              "the chunk engine reads these bits through GenerationOptionFlags");
// flags2
constexpr uint32_t GEN2_OUTPUT_ALL_TO_EVENT = 0x0001;
constexpr uint32_t GEN2_AUTO_QUOTE_PARAMS = 0x0002;
constexpr uint32_t GEN2_FILL_EMPTY_CELLS = 0x0008;
constexpr uint32_t GEN2_SUPPRESS_IMAGES = 0x0010;
constexpr uint32_t GEN2_SUPPRESS_ATTACHMENTS = 0x0020;
constexpr uint32_t GEN2_SUPPRESS_LINKS = 0x0040;
constexpr uint32_t GEN2_PREVIEW_MODE = 0x0100;
constexpr uint32_t GEN2_WEB_MODE = 0x0200;
constexpr uint32_t GEN2_MARK_DELIMITED = 0x0400;
constexpr uint32_t GEN2_XML_ENTITIES = 0x0800;
constexpr uint32_t GEN2_SUPPRESS_FACE = 0x1000;
constexpr uint32_t GEN2_SUPPRESS_SIZE = 0x2000;
constexpr uint32_t GEN2_SUPPRESS_ATTRIBUTES = 0x4000;
constexpr uint32_t GEN2_SUPPRESS_COLOR = 0x8000;
// flags3
constexpr uint32_t GEN3_SPARSE_TABLE = 0x0001;
constexpr uint32_t GEN3_AUTO_TAG_TABLE = 0x0002;
constexpr uint32_t GEN3_AUTO_TAG_ROW = 0x0004;
constexpr uint32_t GEN3_AUTO_TAG_CELL = 0x0008;
constexpr uint32_t GEN3_AUTO_CLASS_TABLE = 0x0010;
constexpr uint32_t GEN3_AUTO_CLASS_ROW = 0x0020;
constexpr uint32_t GEN3_AUTO_CLASS_COLUMN = 0x0040;
constexpr uint32_t GEN3_AUTO_CLASS_SECTION = 0x0080;
constexpr uint32_t GEN3_USE_P_TAGS = 0x0100;
constexpr uint32_t GEN3_ALLOW_EMPTY_DIVS = 0x0200;
constexpr uint32_t GEN3_SUPPRESS_DIV_INFO = 0x0400;
constexpr uint32_t GEN3_RELATIVE_INDENTS = 0x0800;
constexpr uint32_t GEN3_HYBRID_FONT_TAGS = 0x1000;
constexpr uint32_t GEN3_SPARSE_WIDTH = 0x2000;
// flags4
constexpr uint32_t GEN4_SUPPORT_RICO = 0x0001;
constexpr uint32_t GEN4_SUPPORT_DOJO = 0x0002;
constexpr uint32_t GEN4_OPEN_FORM_DATA = 0x0010;
constexpr uint32_t GEN4_SECTIONS = 0x0020;
constexpr uint32_t GEN4_TABS = 0x0040;
constexpr uint32_t GEN4_PRESET = 0x0080;
// flags5
constexpr uint32_t GEN5_IMAGE_UNID_FOLDER = 0x0001;
constexpr uint32_t GEN5_IMAGE_USE_NAME = 0x0002;
constexpr uint32_t GEN5_IMAGE_NO_OVERWRITE = 0x0004;
constexpr uint32_t GEN5_IMAGE_RESOURCE_TO_DISK = 0x0008;

// transferEncoding
constexpr uint32_t TRANSFER_QUOTED_PRINTABLE = 0x0001;

// Image and attachment handling.
constexpr uint16_t HANDLING_IGNORE = 0;
constexpr uint16_t HANDLING_DEFAULT = 1;
constexpr uint16_t HANDLING_DISK = 2;
constexpr uint16_t HANDLING_NAME = 4;      // attachments
constexpr uint16_t HANDLING_RESOURCE = 4;  // images

constexpr uint32_t kOutputBufferSize = 65406;
constexpr uint32_t kFlushThresholdMime = 8192;
constexpr uint32_t kFlushThresholdDefault = 32703;
constexpr uint32_t kFlushThresholdMax = 64382;
constexpr uint16_t kQuotedPrintableLineMax = 76;
constexpr int kTableDepthSlots = 11;  // indexed by tableDepth, 1 for an outermost table
constexpr int kStandardFaceSlots = 5;

// One entry of the close-tag stack: a closing text that a renderer still owes.
struct closetag_info {
  const char* text;  // constant or the caller's; not owned
  uint16_t level;    // a nesting level some callers give; 0 for most
  closetag_info* next;  // the entry below
  uint8_t kind = 0;     // which known closing text is (close_tags.cpp); 0 for another
};

// The paragraph definitions in force where the walk stands, by stored id.
// Look-ups take the records between the last point they reached and the
// record they ask about into the table, so that a walk through the list
// costs one step per record however far back a definition lies.
struct pabforce_info {
  std::vector<const recnode_info*> byId;  // the nearest earlier definition of each id
  std::vector<uint16_t> tableIndexById;   // its index in pabTable, 0 when not there
  const recnode_info* through = nullptr;  // the last record taken in
  uint16_t tableSeen = 0;                 // pabTable entries taken in so far
  // Level margins of the list paragraphs since the last paragraph that is
  // not in a list, each below the one above it: the nearest earlier list
  // level with a smaller margin is the first entry below a margin.
  std::vector<int> listMargins;
  // The run as each open table found it: a list in a cell runs within the
  // cell, and after the table the run goes on as it stood before it.
  std::vector<std::vector<int>> runsOutsideTables;
  // The consolidated-id remap as a table by id, built on first use.
  std::vector<uint16_t> remapById;
  uint16_t remapBuiltFor = 0;  // pair count the remap table was built from
  uint64_t visits = 0;  // records visited by look-ups of this generation
  // The nearest earlier paragraph-hide record of each paragraph id, the
  // last paragraph reference and the definition in force for it there.
  std::vector<const recnode_info*> hideById;
  const recnode_info* lastReference = nullptr;
  const recnode_info* lastReferenceDefinition = nullptr;
};

struct xmlgen_info {
  // Owner and walk.
  LSXLsiSession* session = nullptr;
  recnode_info* currentRecord = nullptr;
  recnode_info* markedRecord = nullptr;
  recnode_info* lastRecord = nullptr;

  // Output.
  char* cursor = nullptr;  // at the NUL after the text written so far
  char* options = nullptr;
  char* buffer = nullptr;
  const char* pendingCloseText = nullptr;
  uint32_t bufferSize = 0;
  uint16_t textBytes = 0;
  uint16_t lineLength = 0;
  uint32_t flushThreshold = 0;
  uint16_t spillCount = 0;
  // The loaded translator of charset; owned by the context (see GenerationCharset).
  HostCharset* charsetDescriptor = nullptr;
  int32_t ForceFontSize = 0;
  int32_t ForceFontFace = 0;
  int32_t ForceFontColor = 0;

  // Document and renderer state.
  DBREPLICAINFO_tag replicaInfo = {};
  fontid_info defaultFont = {};
  uint16_t charset = 0;
  uint16_t tabWidth = 0;
  uint16_t kind = 0;
  int32_t insideAnchor = 0;
  recnode_info* sectionTitleSlots[50] = {};
  int32_t fitToWindow = 0;
  int32_t sectionDividerOpen = 0;
  int32_t noCellBorders = 0;
  uint16_t tableWidth[kTableDepthSlots] = {};
  int16_t borderMode[kTableDepthSlots] = {};
  char tabBackground[kTableDepthSlots][20] = {};
  int32_t baseFontMode = 0;
  int32_t mimeMode = 0;
  int32_t NewlineOnParagraph = 0;
  int32_t tableOpen = 0;
  int32_t rowOpen = 0;
  int32_t finalCallPending = 0;
  int32_t pendingLineBreak = 0;
  int32_t ForceDirection = 0;
  int32_t useUnidGiven = 0;
  UNIVERSALNOTEID_tag UseUNID = {};
  uint16_t targetType = 0;
  uint16_t imageHandling = 0;
  uint16_t attachmentHandling = 0;
  uint16_t partNumber = 0;
  // The spill part file: its attachment name and where it lies on disk.
  std::string spillName;
  std::string spillPath;
  recnode_info* pabTable[256] = {};
  uint16_t pabTableCount = 0;
  uint16_t pabIndex = 0;
  // The current paragraph's definition in force: pabTable[pabIndex], or
  // past the table's 255 entries the one found by its id.
  const recnode_info* pabDefinition = nullptr;
  uint16_t previousPabIndex = 0;
  recnode_info* styleNameTable[256] = {};

  // Directory and graphic options (tracked texts or null).
  char* ImageURLDirectory = nullptr;
  char* AttachmentURLDirectory = nullptr;
  char* InPlaceImageURLDirectory = nullptr;
  char* InPlaceAttachmentURLDirectory = nullptr;
  char* ImageDirectory = nullptr;
  char* AttachmentDirectory = nullptr;
  char* DefaultSubdirectory = nullptr;
  char* AttachmentGraphic = nullptr;
  int32_t attachmentHotspot = 0;
  int32_t AttachmentTextInLink = 0;
  int32_t imageDirectoryMade = 0;
  int32_t attachmentDirectoryMade = 0;
  char* LinkURLDirectory = nullptr;
  char* BrokenLinkURL = nullptr;
  char* BrokenLinkGraphic = nullptr;
  char* CollapseGraphic = nullptr;
  char* ExpandGraphic = nullptr;
  char* TabGraphic = nullptr;
  char* DelimitedHTMLStart = nullptr;
  char* DelimitedHTMLEnd = nullptr;
  char* CSSBulletGraphic = nullptr;
  char* CSSCircleBulletGraphic = nullptr;
  char* CSSSquareBulletGraphic = nullptr;
  char* CSSCheckBulletGraphic = nullptr;
  char* DBLinkGraphic = nullptr;
  char* ViewLinkGraphic = nullptr;
  char* DoclinkGraphic = nullptr;
  char* AnchorLinkGraphic = nullptr;
  char* OpenDatabaseString = nullptr;
  char* OpenViewString = nullptr;
  char* OpenDocumentString = nullptr;
  char* OpenImageResourceString = nullptr;
  char* OpenElementString = nullptr;
  char* openLinkStart = nullptr;
  const char* inlineOpen = "";
  const char* inlineClose = "";
  char* CSSTabNoSelBackgroundColor = nullptr;
  char* CSSTabNoSelTextColor = nullptr;
  char* CSSTabSelBackgroundColor = nullptr;
  char* CSSTabSelTextColor = nullptr;
  char* DoclinkText = nullptr;
  char* BlankAltString = nullptr;
  char* FileNamesFld = nullptr;
  char* SeeAttachedMsg = nullptr;
  uint16_t Font1 = 0, Font2 = 0, Font3 = 0, Font4 = 0, Font5 = 0, Font6 = 0;
  uint16_t styleNameCount = 0;
  uint16_t styleNameIndex = 0;
  uint16_t tableDepth = 0;
  uint16_t layerDepth = 0;
  recnode_info* resumeCell[kTableDepthSlots] = {};
  int32_t rowSpanWritten[kTableDepthSlots] = {};
  uint16_t hotspotDepth = 0;
  recnode_info* listStack[50] = {};
  uint16_t listLevelCount = 0;
  DHANDLE imageDatabase = 0;
  int32_t imageDatabaseOpened = 0;  // imageDatabase was opened by the parse and is closed with the context
  uint32_t flags = 0, flags1 = 0, flags2 = 0, flags3 = 0, flags4 = 0, flags5 = 0;
  uint32_t transferEncoding = 0;
  // The spill part, once a flush sent text to it: the text stays in
  // spillText (a block the session keeps from one generation to the next)
  // while it is small, as most messages are, else goes to spillFd, a file
  // at spillPath (set only when the file is made).
  bool spilling = false;
  int spillFd = -1;
  std::vector<uint8_t> spillText;
  FILE* outputFile = nullptr;  // the caller's; not closed here
  closetag_info* closeTags = nullptr;
  closetag_info* spareCloseTags = nullptr;  // popped entries kept for reuse (close_tags.cpp)
  // The first entries come from here, the rest from the heap: most
  // generations never stack deeper.
  static constexpr uint16_t kInlineCloseTags = 32;
  closetag_info closeTagStore[kInlineCloseTags] = {};
  uint16_t closeTagStoreUsed = 0;
  std::string runText;  // the font run being built (font_runs.cpp)
  // Face names as runs write them, with what they were made from: a run
  // asks for its face's name every time (font_runs.cpp). Reading the
  // options, which sets the generic faces, empties it.
  struct FaceNames {
    const void* item = nullptr;
    uint16_t faceCount = 0;
    uint64_t escaping = 0;
    std::vector<std::pair<uint8_t, std::string>> names;
  } faceNames;
  // Texts of a list opening and of a list item being built, kept so that a
  // paragraph allocates nothing (list_definitions.cpp, paragraph_blocks.cpp).
  std::string listOpenText, itemText, itemStyleText;
  // Margins as list openings write them, by the value's bits: a document
  // repeats few of them, and formatting a double costs more than the rest
  // of the opening (list_definitions.cpp).
  std::vector<std::pair<uint64_t, std::string>> inchTexts;
  // A link's address and its href text as the hotspot renderer builds
  // them, kept from link to link (hotspot_render.cpp).
  std::string linkTarget, linkHref;
  // The texts and the cell grid a table's renderer builds in, taken by the
  // outermost table call and given back at its end (table_call.h): the
  // tables of a document reuse the room of the first.
  struct TableRoom {
    std::string other, tag, style;
    tablegrid_info grid;
  } tableRoom;
  // Entity names of host characters as text runs look them up, by the
  // character's bytes (text_runs.cpp): the entity table is searched once
  // per character a document uses, not once per time it stands there.
  struct EntityMemo {
    uint32_t key = 0;  // length << 24 | bytes; 0: empty
    const char* name = nullptr;
  };
  EntityMemo entityMemo[64] = {};
  // Flush texts kept for the next flush (output_pipeline.cpp): the output
  // set's text of one piece, the translated text.
  std::string translateScratch, translateResult;
  // A flush's wrapped or encoded text and the block encoded lines are
  // assembled in, kept from flush to flush (output_pipeline.cpp); the flag
  // marks the text in use, so a flush met inside another takes its own.
  std::string flushText;
  bool flushTextInUse = false;
  std::vector<char> lineBlock;
  // The last text record whose preceding non-text record was looked up, and
  // that record (text_runs.cpp).
  const recnode_info* textRunNode = nullptr;
  const recnode_info* textRunBefore = nullptr;
  uint16_t listParagraphId = 0;
  // The definition of the last paragraph that went on in an open list item
  // after a table there: more paragraphs of it go on in that item.
  uint16_t itemParagraphId = 0;
  // A block further in than the open item's text (a description after a
  // table there) is open inside the item.
  bool itemBlockOpen = false;
  uint8_t faceCounts[256] = {};
  uint8_t sizeCounts[256] = {};
  uint8_t colorCounts[256] = {};
  // The paragraph rules of the style element, as many as the definitions:
  // a long imported page has one for each styled block.
  std::vector<char*> pabCss;  // into pabCssBlocks
  // The rules one after another, each NUL-terminated, in blocks that never
  // move: a long sheet is not copied as it grows, nor held twice meanwhile.
  std::vector<std::unique_ptr<char[]>> pabCssBlocks;
  char* pabCssNext = nullptr;  // the free room of the last block
  size_t pabCssRoom = 0;
  std::vector<uint16_t> pabCssIds;
  std::vector<uint32_t> pabCssById;  // 1 + the index of each id's first rule; 0 when none
  uint32_t pabCssCount = 0;
  char* borderRules[64] = {};
  char borderKeys[64][5] = {};
  uint16_t borderRuleCount = 0;
  // InitialFont1..InitialFont5 and SubstituteFont1..SubstituteFont5.
  char InitialFont[kStandardFaceSlots][32] = {};
  char SubstituteFont[kStandardFaceSlots][64] = {};
  pabequiv_info pabRemap = {};  // pabRemapFrom, pabRemapTo, pabRemapCount
  uint16_t tableCount = 0;
  uint16_t tableIds[kTableDepthSlots] = {};
  int32_t tabbedTable[kTableDepthSlots] = {};
  int32_t accordionTable[kTableDepthSlots] = {};
  uint16_t sectionCounter = 0;
  uint16_t insideLargeParagraph = 0;
  int32_t LocalDominoSymbols = 0;
  int32_t dbLinkIconUsed = 0;
  int32_t viewLinkIconUsed = 0;
  int32_t docLinkIconUsed = 0;
  int32_t anchorLinkIconUsed = 0;
  int32_t collapseIconUsed = 0;
  int32_t cellEmpty[kTableDepthSlots] = {};
  fontchange_info autoTHFontChange[2] = {};
  fontmask_info autoTHFontMask[2] = {};
  int32_t autoTHFontGiven = 0;
  std::string BasePathname;
  // The list definitions in the order they were met; as many as the
  // document holds.
  std::vector<recnode_info*> listDefinitions;
  std::unordered_set<const recnode_info*> listRegistered;
  // Paragraph id -> 1 + the first slot above whose definition has that id;
  // 0 for none. Kept by RegisterListPab, so a paragraph finds its list
  // definition without walking the slots.
  std::vector<uint32_t> listSlotById;
  recnode_info* preTableNode = nullptr;
  recnode_info* tableNode = nullptr;
  uint16_t hSpacing[kTableDepthSlots] = {};
  uint16_t vSpacing[kTableDepthSlots] = {};
  fontid_info lastFont = {};
  // The colour and face that the open list item's style names (the look of
  // its first text); empty when it names none.
  std::string itemColorText, itemFaceText;
  uint16_t outermostLayerDepth = 0;
  QuelmRTChunk* chunk = nullptr;
  QuelmRTItem* item = nullptr;

  // Given by the entry point with the arguments: the caller's target name.
  const char* targetName = nullptr;
  // Where this generation's spill files are made: a directory of its own,
  // created on the first spill and removed (when empty) with the context.
  std::string spillDirectory;
  // The first failure of an output write (263 overflow or no memory, a host
  // file status); kept so that the entry point reports it.
  STATUS outputStatus = 0;
  // The first picture that could not be written (file, resource): the rest
  // of the document is still rendered, and the entry point reports it.
  STATUS pictureStatus = 0;
  // The start of the buffer that has already been through the flush
  // sequence and stays there (no file, spill file or callback took it); a
  // later flush translates, encodes and wraps only the text after it.
  // Whoever empties the buffer sets it back to 0.
  uint32_t keptBytes = 0;
  // Past this offset, the cursor's NUL and the pending text, every byte of
  // the buffer is zero: a flush clears only what lies before. Code that
  // moves the cursor back over text it leaves there raises it
  // (MoveOutputBack).
  uint32_t outputExtent = 0;
  // Where the line breaker stood at the end of the last flush.
  linewrap_state wrapState;
  // The frame cut the closing tag of a caller's head: the document-level
  // pass writes it again after the style sheet.
  int32_t headEndCut = 0;
  // Ranges the alteration engine's walk handed to the generator so far.
  uint32_t rangesRendered = 0;
  // The renderers the record dispatch hands records to; null: the built-in ones.
  const generator_renderers* renderers = nullptr;
  // Paragraph definitions in force (list_definitions.h); mutable: look-ups
  // through a read-only context move it on too.
  mutable pabforce_info pabsInForce;
  // The option texts the entry point and the option parse keep (the option
  // text fields above), one after another: the usual ones fit the room in
  // the context, more go to tracked blocks of the session (texts never move).
  char optionRoom[768];
  char* optionAt = optionRoom;
  size_t optionLeft = sizeof optionRoom;
  std::vector<std::pair<char*, size_t>> optionBlocks;
  // Span openings as runs wrote them, by what they were made from: a
  // document cycles through few fonts and colours, and a run writes its
  // span every time (font_runs.cpp). A slot holds one opening; a longer
  // opening is not kept.
  struct SpanForm {
    bool valid = false;
    uint64_t font = 0;   // the run's font and the default font
    uint32_t rgb = 0;    // the colour value's
    uint32_t flags = 0;  // the forcing flags, the anchor, the suppression, the direction
    const char* open = nullptr;
    const char* close = nullptr;
    uint8_t faceLength = 0;  // the face name the opening holds (when it names one)
    char face[63] = {};
    uint8_t length = 0;
    char text[190] = {};
  };
  static constexpr size_t kSpanForms = 16;
  SpanForm spanForms[kSpanForms];
  // The close-tag stack by known closing (close_tags.cpp): how many of each
  // it holds and how deep it is, so that a look-up is no walk. They count
  // the stack whose top is closeTagsCounted; a stack swapped in from
  // outside is counted again on its next use.
  static constexpr size_t kCloseTagKinds = 32;
  mutable const closetag_info* closeTagsCounted = nullptr;
  mutable size_t closeTagDepth = 0;
  mutable uint32_t closeTagKindCounts[kCloseTagKinds] = {};
  mutable uint32_t closeTagKindsOpen = 0;  // a bit per kind whose count is not 0
};

// A copy of n bytes of text and a NUL kept with the context's option texts;
// null when no room can be had. FreeGenerationContext lets it go.
char* KeepOptionText(xmlgen_info* ctx, const char* text, size_t n);
// Whether text is one that KeepOptionText made (not a tracked block of its own).
bool IsKeptOptionText(const xmlgen_info* ctx, const char* text);

// A zero-started context owned by the session's generation; null when it
// cannot be allocated.
xmlgen_info* CreateGenerationContext(LSXLsiSession* session);
// A spill part's text up to this many bytes is kept in memory and attached
// from there; a longer one goes to a file. Tests set 0 to take the file road.
extern size_t SpillKeptInMemory;

// Frees every text and table the context owns, closes its spill file (the
// file itself stays for the entry point to attach), its image database and
// character-set translator, and empties the close-tag stack.
void FreeGenerationContext(xmlgen_info* ctx);

// The translator of the output character set, loaded on first use and kept
// for the rest of the generation; null when the host has none for it.
const HostCharset* GenerationCharset(xmlgen_info* ctx);

// Reads the option string (ctx->options) into the context. The context
// comes with session, chunk, item, mimeMode, partNumber, outputFile, buffer,
// kind and targetName set. Returns 0, or 263 when an option text that the
// generation cannot do without cannot be copied (the chunk's lastStatus is
// then 263 too).
STATUS ParseGenerationOptions(xmlgen_info* ctx);

// HTML font size 1 to 7 of a point size by the context's thresholds.
uint16_t PointSizeToHTMLSize(const xmlgen_info* ctx, uint16_t pointSize);
