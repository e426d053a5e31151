// The state of one call of the table renderer, shared by its table walk
// (table_render.cpp) and its cell writer (table_cells.cpp).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/signatures.h"
#include "export/close_tags.h"
#include "export/generation_context.h"
#include "export/output_pipeline.h"
#include "export/quick_format.h"
#include "core/record_bytes.h"
#include "export/table_render.h"

namespace tablerender {

// Record fields read by the renderer.
inline uint32_t RecordDword(const recnode_info* n, uint32_t offset) {
  if (!n || !n->data || n->length < offset + 4) return 0;
  uint32_t v;
  std::memcpy(&v, n->data + offset, 4);
  return v;
}
// Appends the formatted text (at most 159 bytes) to out, with no string of
// its own.
inline void AppendFormat(std::string& out, const char* f, long a = 0, long b = 0, long c = 0, long d = 0) {
  char t[160];
  const int n = QuickFormat(t, sizeof t, f, a, b, c, d);
  if (n > 0) out.append(t, std::min<size_t>(static_cast<size_t>(n), sizeof t - 1));
}

constexpr uint32_t kCellRow = 2, kCellColumn = 3, kCellLeft = 4, kCellRight = 6, kCellBorderByte = 10,
                   kCellFlags = 11, kCellBorderWord = 12, kCellRowSpan = 14, kCellColumnSpan = 15, kCellColor = 16;
constexpr uint8_t CELL_BORDER_WORD = 0x02, CELL_COVERED_LEFT = 0x04, CELL_COVERED_ABOVE = 0x08,
                  CELL_VCENTER = 0x20, CELL_BOTTOM = 0x80;
constexpr uint32_t kPreFlags = 4, kPreFixedColumns = 10, kPreFixedColumns2 = 14, kPreType = 18, kPreColor1 = 24,
                   kPreColor2 = 28, kPreInnerColor = 32;
constexpr uint16_t TABLE_FIT = 0x1, TABLE_GROOVED = 0x4, TABLE_RIDGED = 0x8, TABLE_RTL = 0x10;
constexpr uint16_t kRowColorStyles = 0x6F80;
constexpr uint16_t SIG_CD_HEADER_SCOPE = 0x0057;
constexpr uint8_t TABLE_TYPE_TABBED = 4, TABLE_TYPE_ACCORDION = 8;

struct CellSides {
  int left, right, top, bottom;
};
inline CellSides CellBorderSides(const recnode_info* cell) {
  if (RecordByte(cell, kCellFlags) & CELL_BORDER_WORD) {
    const uint16_t w = RecordWord(cell, kCellBorderWord);
    return {w & 0xF, (w >> 4) & 0xF, (w >> 8) & 0xF, (w >> 12) & 0xF};
  }
  const uint8_t b = RecordByte(cell, kCellBorderByte);
  return {b & 3, (b >> 2) & 3, (b >> 4) & 3, (b >> 6) & 3};
}

class TableCall {
 public:
  TableCall(xmlgen_info* ctx, uint16_t key, uint16_t depth) : ctx_(ctx), key_(key), depth_(depth) { swapRoom(); }
  ~TableCall() {
    other_.clear();
    tag_.clear();
    style_.clear();
    swapRoom();
  }
  TableCall(const TableCall&) = delete;
  TableCall& operator=(const TableCall&) = delete;
  STATUS Run();

 private:
  // The walk (table_render.cpp).
  bool contentRecord(uint16_t signature) const;
  void takeTableAttributes(recnode_info* record);
  void lookBackPreamble(recnode_info* begin);
  void closeOpenParagraph(recnode_info* begin);
  bool openTable();
  std::string tableAttributes();
  void writeWidthAndBorders(std::string* tag);
  void encapsulate(recnode_info* cell);
  bool endTable();
  void preTable(recnode_info* node);
  void renderContent();
  void flattenTooDeep(recnode_info* begin);
  void freeCopies(const char* mark);
  bool keyClosed() const;
  bool ensureGrid(recnode_info* cell);

  // Tabbed tables and accordions (table_render.cpp).
  void tabNavigation(recnode_info* pre);
  void accordionRowStart(const recnode_info* position, bool firstRow);
  void tabStripRow(const tablecell_entry& content);
  void tabPanel(const tablecell_entry& content);
  void accordionEnd();
  bool accordion() const;
  const recnode_info* rowLabel(const recnode_info* after, bool toTableEnd) const;
  std::string tabColor(const recnode_info* cell) const;

  // Rows and cells (table_cells.cpp).
  void writeCell();
  void closePreviousCell();
  void startRow(const tablecell_entry& position, const tablecell_entry& content);
  void openCell(const tablecell_entry& content);
  std::string rowColor(const tablecell_entry& content) const;

  // The steps of openCell.
  struct CellWidth {
    unsigned pixels;  // less the left border
    double share;     // percent of the table's width, when it fits the window
  };
  struct CellLook {
    bool plain = true;
    const char* styleName = "solid";
    std::string color;
    char padding[64] = "";
  };
  bool takeCellOther(const tablecell_entry& content, const recnode_info* attr);
  void closeCellBefore();
  bool startCellTag(const tablecell_entry& content, const tablecell_entry& position, bool header);
  CellWidth cellWidth(const tablecell_entry& content, const tablecell_entry& position, const CellSides& sides) const;
  int firstParagraphAlignment(const tablecell_entry& content, const recnode_info* attr) const;
  void appendCellWidth(const tablecell_entry& content, const CellWidth& width);
  void appendCellIds(const tablecell_entry& content, bool recordId);
  std::string cellBackgroundImage(const tablecell_entry& content) const;
  CellLook cellLook() const;
  void appendBorderRule(const char* name, int w, const char* kind, std::string_view shade);
  void writeCellBorders(const tablecell_entry& content, const CellSides& sides, const CellLook& look);
  void appendBorderClass(const std::string& key);
  void appendCellAlignment(int alignment);
  void appendCellColor(const tablecell_entry& content);
  void appendCellPlacement(const tablecell_entry& content);
  void finishCellTag(const tablecell_entry& content, const CellLook& look, bool th);

  // Takes the context's table room (a nested table finds it empty), or
  // gives it back.
  void swapRoom() {
    xmlgen_info::TableRoom& room = ctx_->tableRoom;
    other_.swap(room.other);
    tag_.swap(room.tag);
    style_.swap(room.style);
    std::swap(grid_, room.grid);
    grid_.Clear();
  }

  // Output helpers.
  bool html() const { return ctx_->kind == GEN_KIND_HTML; }
  const char* br() const { return html() ? "<br>" : "<br />"; }
  size_t slot() const { return std::min<size_t>(ctx_->tableDepth, kTableDepthSlots - 1); }
  void append(std::string_view text) {
    if (!status_ && !text.empty()) status_ = AppendOutput(ctx_, text.data(), text.size());
  }
  void closeDown(const char* text) {
    if (HasCloseTag(ctx_, text, false)) CloseTagsUntil(ctx_, text, true, true, false, false, true);
  }
  void push(const char* text, uint16_t level = 0) {
    if (!status_) status_ = PushCloseTag(ctx_, text, level);
  }
  bool otherHas(const char* name) const { return otherHeld_ && FindTextNoCaseIn(other_, name); }
  static bool FindTextNoCaseIn(const std::string& text, const char* name);
  std::string escaped(std::string_view text) const;
  bool option(uint32_t word, uint32_t bit) const { return (word & bit) != 0; }
  bool sparse() const { return option(ctx_->flags3, GEN3_SPARSE_TABLE); }
  bool cssBorders() const { return option(ctx_->flags, GEN_CSS_BORDERS); }

  xmlgen_info* ctx_;
  uint16_t key_, depth_;
  STATUS status_ = NOERROR;

  // html_other_buffer and html_caption.
  std::string other_, caption_;
  // The row or cell tag being built, and the cell's style.
  std::string tag_, style_;
  bool otherHeld_ = false, captionHeld_ = false;
  recnode_info* attrRecord_ = nullptr;
  recnode_info* borderRecord_ = nullptr;
  bool noTableBeginYet_ = true;
  // This call opened a table element (or the encapsulating one): it owns
  // the table up to its end.
  bool opened_ = false;
  bool encapsulated_ = false;
  bool fitToWindow_ = false;
  recnode_info* tableBegin_ = nullptr;
  recnode_info* preTableNode_ = nullptr;
  int dataTableMode_ = 0;
  int rowFlags_ = -1;  // the flags byte of the row's first written cell
  // How many closing texts lay below this table's own: its table element,
  // its accordion division, or the encapsulating table (none: kNoEntry).
  static constexpr size_t kNoEntry = static_cast<size_t>(-1);
  size_t tableSize_ = kNoEntry, accordionSize_ = kNoEntry, encapsulatedSize_ = kNoEntry;
  tablegrid_info grid_;
  bool gridBuilt_ = false;
};

}  // namespace tablerender
