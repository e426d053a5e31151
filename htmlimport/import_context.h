// The state of one HTML import: the parse it converts, the records it has
// produced and not yet written, and what its element rules keep between
// nodes. Allocated zeroed for one call, except for a text import parsed on
// its own (mode 1), whose context lies in the caller's cached buffer until
// the converting call (mode 2) takes it.
#pragma once
#include <cstdint>
#include <type_traits>

#include "core/paragraphs.h"
#include "core/record_list.h"
#include "core/session.h"
#include "htmlimport/css_units.h"
#include "htmlimport/import_contract.h"
#include "htmlimport/pending_lookups.h"

struct htmlparser_info;
struct htmlstream_info;
struct htmllexer_info;
struct htmlnode_info;
struct htmlattr_info;
struct recnode_info;
struct pendrec_info;
struct pendstore_info;
struct cssrule_info;
struct runstylecache_info;
class elementpairindex_info;
struct styleclimbs_info;
struct inlineanswers_info;
struct idanchors_info;
struct recordanchors_info;

// One font-element level beyond the inline part of the font stack.
struct fontlevel_info {
  uint8_t FontId[4];
  uint32_t Color;
};

constexpr int kImportFaceSlots = 10;
constexpr int kImportTableLevels = 10;
constexpr uint32_t kTableLevelStateSize = 65536;
constexpr int kImportListDepth = 50;
constexpr int kImportFontDepth = 10;
constexpr size_t kBaseDirectorySize = 512;
constexpr size_t kImageViewSize = 32;
constexpr size_t kFontColorTextSize = 64;
constexpr int kGridRows = 256;    // rows of a table level's cell grid
constexpr int kGridColumns = 64;  // columns of a table level's cell grid

// What the table import keeps for each nesting level beside its grid: the
// table being laid out, its size, the first cell record of each row (where
// the search for a cell's records starts) and the last row placed, so that
// placing the cells of a table never walks from the table's start per cell.
struct importtablelevel_info {
  htmlnode_info* Table;
  pendrec_info* RowCells[kGridRows];
  pendrec_info* Cell;  // the record of the cell whose content is being walked
  // The skeleton's cell record after Cell's cell: cells mostly come in its
  // order, and one found there is not searched for from its row's start.
  pendrec_info* NextCell;
  htmlnode_info* LastRow;
  int32_t LastRowIndex;
  htmlnode_info* LastCell;  // the cell of LastRow placed last, and its column
  int32_t LastCellColumn;
  // Where the content of the cells placed last ended: the position placed
  // last, and each cell of the last row, which gathers the rows past it.
  int32_t PlacedRow;
  int32_t PlacedColumn;
  pendrec_info* LastRowEnds[kGridColumns];
  uint16_t Rows;
  uint16_t Columns;
  // A table inside a list item: the list's definition, which the blocks of
  // its cells do not take and which holds again after the table.
  bool ListPabSaved;
  _CDPABDEFEXT ListPab;
  uint16_t ListPabId;
  // The table stands in the item itself: its paragraph, and the one that
  // closes it, stand at the item's text indent in no list.
  bool InItem;
  // The table stands in a list item outside any cell: asked once per table,
  // not per cell.
  bool InListItem;
};

struct htmlimport_info {
  // Set while a parse-only text import waits for its conversion: a value
  // derived from the context's address and a secret of the process, which
  // other data in a cached buffer cannot carry by chance or design.
  uint64_t HandOffMark;
  LSXLsiSession* Session;
  htmlparser_info* Parser;    // the parse's options, totals and reports
  htmlstream_info* ParseStream;
  htmllexer_info* ParseLexer;
  htmlnode_info* ParseRoot;
  htmlattr_info* AttrCursor;
  htmlnode_info* LinkTextNode;
  int32_t FaceIndex;
  pendrec_info* PendingInsert;  // null: append at the tail
  pendrec_info* PendingTail;    // at or near the end; appends move it to the true end
  pendrec_info* PendingHead;
  pendrec_info* PendingLast;
  // The blocks the pending records lie in, freed with them.
  pendstore_info* PendingStore;
  uint16_t DocCharset;
  // The driver read the page in its named set and handed the parser UTF-8.
  uint8_t PageMadeUtf8;
  int32_t InPre;
  int32_t ResolveLocalResources;
  int32_t ResolveDoclinks;
  int32_t InPassthruSpan;
  int32_t AutoAttachFiles;
  int32_t SuppressBlackBackground;
  int32_t LinkIconImage;
  int32_t RightToLeft;
  int32_t WordHtml;
  // A text parse whose elements name a source the rich text would load
  // from an address (a src of anything but a "cid:" part).
  int32_t RemoteSources;
  uint16_t TableBorder;
  int32_t TableLevel;
  char* ImportOptions;
  char* BlankAltString;
  int32_t InStyleElement;
  int32_t CellBorderSet;
  int32_t BodyFirstBlock;
  uint16_t WalkStatus;
  double PaperColorNumber;
  char FaceNames[kImportFaceSlots][33];
  uint8_t FaceIds[kImportFaceSlots + 1];
  uint16_t FaceCount;
  uint8_t GridRows;
  uint8_t GridColumns;
  // Each level's cell grid (kTableLevelStateSize bytes), made by the first
  // table of that level that has spans to mark; none reads as an empty grid.
  uint8_t* TableLevelState[kImportTableLevels];
  int32_t TabbedTableLevel[kImportTableLevels];
  uint16_t TablePabId[kImportTableLevels];
  char BaseDirectory[kBaseDirectorySize];
  char ImageView[kImageViewSize];
  pendrec_info* ListPabNode[kImportListDepth];
  // A cell's own definition that a list took over, as it was: the list's
  // end returns to it (ListPabNode[0] then names the list's record).
  _CDPABDEFEXT ListCellPab;
  uint8_t ListCellPabKept;
  // The running definition's id when no record holds it yet: the first
  // reference to it writes it (see WriteRunningReference).
  uint16_t UnwrittenPabId;
  uint16_t ListDepth;
  int32_t PreserveImageNotes;
  int32_t SkipChildren;
  int32_t SkipNode;         // drop the node and its children, no after-children step
  int32_t EndSiblingChain;  // walk no further siblings of the current chain
  int32_t InHead;
  int32_t InLink;
  int32_t LinkImageTaken;
  int32_t LinkTextTaken;
  htmlnode_info* LinkTextOwner;  // the anchor whose text was taken whole
  int32_t ListPabMerged;
  uint16_t CellBorderWidth;
  char FontColorText[kFontColorTextSize];
  uint8_t LinkStartFont[4];  // the current font when the open link began
  char* LocalResourcePrefix;
  cssrule_info* CssRules;
  cssrule_info* CssRules2;
  uint8_t* PaperColorData;
  uint32_t PaperColorLength;
  uint16_t SavedPabId;
  // The import's first definition that took id 1 has been judged: in an
  // item that held none, id 1 is the default's (see WriteImportDefinition).
  uint8_t FirstIdJudged;
  uint8_t FontIdStack[kImportFontDepth][4];
  uint32_t ColorStack[kImportFontDepth];
  uint16_t FontDepth;  // may pass the inline stack: see FontSpill
  int32_t TextSinceParagraph;
  uint32_t DescriptionDepth;  // dd elements open around the walk
  // The definition at the text indent of the list item that holds the last
  // table met in an item: what follows the table there goes on in it, a
  // description further in.
  uint16_t ItemTextPabId;
  const htmlnode_info* ItemTableItem;  // that item
  uint16_t HeadingPointSize;
  // Unit factors, the HTML size table and AllowZeroSize.
  importunits_info Units;
  char LinkUnidText[33];
  char* PassthruStart;
  char* PassthruEnd;
  char* DoclinkText;
  reclist_info* SourceRecords;
  reclist_info* TargetRecords;
  _CDPABDEFEXT NewPab;  // the definition the block rules build
  _CDPABDEFEXT LastWrittenPab;  // the last definition the import wrote, as written
  uint8_t PaperColorBytes[16];  // the stored COLOR record PaperColorData points at
  int32_t DebugLevel;   // "ZorvEditDebug": above 2 the walk is traced
  char HeadingFontSpec[16];  // the size and boldness a heading's end restores
  uint8_t HeadingOwnParagraph;  // the open heading has a definition of its own
  importtablelevel_info TableLevels[kImportTableLevels];
  int32_t Width100Flag;  // the table being built has width="100%"
  // Font elements may nest deeper than FontIdStack holds: the deeper
  // levels (font and colour) lie on the heap, grown as needed and freed
  // with the import (FreeFontStack).
  fontlevel_info* FontSpill;
  uint32_t FontSpillCapacity;
  // The text runs' answers from the elements of the parse (run_styles.h),
  // freed with the parse.
  runstylecache_info* RunStyles;
  // The collapse image below each element (section_rules.cpp), made when a
  // section is first looked for and freed with the parse.
  elementpairindex_info* CollapseImages;
  // What the block look-ups' climbs meet above each node (block_strings.h),
  // made when the walk begins and freed with the parse.
  styleclimbs_info* StyleClimbs;
  // The answers of the tree's style attributes by their text (css_cascade.h),
  // made when the walk begins and freed with the parse.
  inlineanswers_info* InlineAnswers;
  // Per table level: the rows of TableLevelState's grid that hold marks or
  // were cleared; the rows below are read as empty.
  uint16_t TableGridRows[kImportTableLevels];
  // The ids waiting for their anchors and the anchor names written
  // (element_rules.h), made by the first anchor and freed with the parse.
  idanchors_info* IdAnchors;
  // The records the walk keeps for elements it is inside of
  // (pending_records.h), made by the first and freed with the parse.
  recordanchors_info* RecordAnchors;
  // The back-searching look-ups' last answers (pending_lookups.h).
  pendinglookups_info Lookups;
};

static_assert(sizeof(htmlimport_info) <= kCachedBufferCapacity, "a parse-only context lives in a cached buffer");
// Made and cleared as plain zeroed memory.
static_assert(std::is_trivially_copyable_v<htmlimport_info>);

// Statuses of the import beyond the engine's own.
constexpr uint16_t ERRC_IMPORT_NO_SOURCE = 20032;  // the chunk's error when no source could be read
