// The table walk: a table's preamble records, its opening (or the
// encapsulating table of a range that starts inside a table), the hand-over
// of each cell's content to the record dispatch one level deeper, the table
// end, and the tab and accordion forms of a table.
#include "export/table_render.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/option_strings.h"
#include "core/record_list.h"
#include "core/status.h"
#include "export/attribute_emitters.h"
#include "export/font_runs.h"
#include "export/generator.h"
#include "export/table_call.h"
#include "host/host_log.h"

namespace tablerender {
namespace {
// Cell contents are rendered one dispatch level deeper and nested tables
// two: stored nesting never drives the recursion beyond this.
constexpr uint16_t kMaxTableCallDepth = 40;
// Room a table tag or its style gets at once: most fit it.
constexpr size_t kTagRoom = 256;
// Byte offsets into a label record's data. The text starts at 4 and labelText reads at most 127
// bytes, up to byte 130, so it stays clear of the flag word at 138.
constexpr uint32_t kLabelText = 4, kLabelFlags = 138;
constexpr uint16_t LABEL_SET = 0x2;

// Takes numbers only and has 160 bytes of room, so it suits short pieces of a tag. Text from the
// document is joined on separately, after escaping.
std::string format(const char* f, long a = 0, long b = 0, long c = 0, long d = 0) {
  char t[160];
  QuickFormat(t, sizeof t, f, a, b, c, d);
  return t;
}

// A null current record stays null, and that is what ends the loop in Run.
void advance(xmlgen_info* ctx) {
  if (ctx->currentRecord) ctx->currentRecord = ctx->currentRecord->next;
}

// A text record of 8 bytes or less counts as holding no characters.
bool emptyText(const recnode_info* n) { return IsTextRecord(n) && n->length <= 8; }

// The records that may stand between a paragraph and the table it holds.
bool preambleRecord(const recnode_info* n) {
  switch (n->signature) {
    case SIG_CD_LARGE_PARAGRAPH:
    case SIG_CD_PARAGRAPH:
    case SIG_CD_PABDEFINITION:
    case SIG_CD_STYLENAME:
    case 0x00BC:
    case SIG_CD_BORDERINFO:
    case SIG_CD_PRETABLEBEGIN:
    case SIG_CD_TABFONT:
    case SIG_CD_HTML_ATTRIBUTES:
    case SIG_CD_BEGIN:
    case SIG_CD_END:
      return true;
    default:
      // An empty text record does not end the preamble, so the look-back passes over it; a text
      // record with content does.
      return emptyText(n);
  }
}

// The label text of a row label record (at most 127 characters).
std::string_view labelText(const recnode_info* n) {
  // The view points into the record's own data, so it must not outlive the record. A record too
  // short to hold text gives an empty view. With a length of 20 the room is 16 bytes, and the text
  // ends earlier at the first zero byte.
  if (!n || !n->data || n->length <= kLabelText) return {};
  const size_t room = std::min<size_t>(n->length - kLabelText, 127);
  const char* p = reinterpret_cast<const char*>(n->data + kLabelText);
  size_t len = 0;
  while (len < room && p[len]) ++len;
  return {p, len};
}
// A label record counts only with its LABEL_SET bit on; tabNavigation makes no tab for one without
// it.
bool isLabel(const recnode_info* n) {
  return n && n->signature == SIG_CD_TABLELABEL && (RecordWord(n, kLabelFlags) & LABEL_SET);
}

// The number of open close tags serves as a mark: it is taken before a table pushes its own, and
// closeToSize later goes back to it.
size_t stackSize(const xmlgen_info* ctx) {
  size_t n = 0;
  for (const closetag_info* e = ctx->closeTags; e; e = e->next) ++n;
  return n;
}
// Pops, writing each text, until the stack holds size entries.
void closeToSize(xmlgen_info* ctx, size_t size) {
  // The stack is measured once and then counted down, so this depends on each call with a null tag
  // popping exactly one entry. A stack already at or below the size is left alone.
  for (size_t have = stackSize(ctx); have > size; --have) CloseTagsUntil(ctx, nullptr, true, false, false, false, false);
}
}  // namespace

bool TableCall::FindTextNoCaseIn(const std::string& text, const char* name) {
  return FindTextNoCase(text.c_str(), name) != nullptr;
}

// Returns the escaped text instead of writing it, for attribute values that are put together in a
// string before the whole tag is appended.
std::string TableCall::escaped(std::string_view text) const {
  std::string out;
  EscapeTextInto(ctx_, text.data(), text.size(), 1, 0, 0, out);
  return out;
}

// The records that end the walk when they turn up before a table. Run leaves them as the current
// record; other records it does not handle there are skipped.
bool TableCall::contentRecord(uint16_t s) const {
  switch (s) {
    case SIG_CD_PARAGRAPH:
    case SIG_CD_PABREFERENCE:
    case SIG_CD_GRAPHIC:
    case SIG_CD_STYLENAME:
    case SIG_CD_BEGIN:
    case SIG_CD_HOTSPOTBEGIN3:
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_HOTSPOTBEGIN2:
    case SIG_CD_PABDEFINITION:
    case SIG_CD_TEXT:
    case SIG_CD_BIDI_TEXT:
    case SIG_CD_LINK:
    case SIG_CD_LINKEXPORT:
      return true;
    default:
      return false;
  }
}

// The mark goes only to the debug log, where it tells which exit of the walk let the copies go.
// The copies are cleared whatever the debug level.
void TableCall::freeCopies(const char* mark) {
  if (EngineDebugLevel != 0) {
    if (otherHeld_) HostLogText("Cleaned up html_other_buffer #%s", 0, mark);
    if (captionHeld_) HostLogText("Cleaned up html_caption #%s", 0, mark);
  }
  other_.clear();
  caption_.clear();
  otherHeld_ = captionHeld_ = false;
}

// An attribute record's other text as the table's copy: the caption taken
// out of it, trailing blanks removed, an empty copy dropped.
void TableCall::takeTableAttributes(recnode_info* record) {
  const htmlattr_texts t = ReadHtmlAttributeTexts(record);
  if (!t.other.empty()) {
    // A later attribute record with other text replaces the copy taken from an earlier one.
    if (otherHeld_ && EngineDebugLevel != 0) HostLogText("Cleaned up html_other_buffer #%s", 0, "1");
    other_.assign(t.other);
    otherHeld_ = true;
    // The value is cut out of the text, so a buffer of the text's size plus a terminator can hold
    // it.
    std::string value(other_.size() + 1, '\0');
    if (GetPropertyValue(other_.c_str(), "Caption=", value.data(), value.size()) && value[0]) {
      caption_ = value.c_str();
      captionHeld_ = true;
      RemoveProperty(other_.data(), "Caption=");
      // RemoveProperty edits the characters in place and does not know the string's length, so the
      // length is set again from the terminator.
      other_.resize(std::strlen(other_.c_str()));
    }
    while (!other_.empty() && other_.back() == ' ') other_.pop_back();
    if (other_.empty()) otherHeld_ = false;
  }
  // Noted even when there is no other text, because tableAttributes reads the id, name, class,
  // style and title from this record.
  attrRecord_ = record;
}

void TableCall::preTable(recnode_info* node) {
  ctx_->preTableNode = node;
  // The table is not open yet, so its flags go into the slot of the level it is about to get: at
  // depth 1 they are stored in slot 2. The index is held to the last slot so that deep nesting
  // cannot write past the arrays.
  const size_t next = std::min<size_t>(ctx_->tableDepth + 1u, kTableDepthSlots - 1);
  const uint8_t type = RecordByte(node, kPreType);
  ctx_->accordionTable[next] = type == TABLE_TYPE_ACCORDION && option(ctx_->flags4, GEN4_SUPPORT_RICO) ? 1 : 0;
  ctx_->tabbedTable[next] = type == TABLE_TYPE_TABBED ? 1 : 0;
  // The tab list has to stand in front of the table, so it is written here, before openTable has
  // raised the table count.
  if (type == TABLE_TYPE_TABBED && option(ctx_->flags1, GEN1_TABBED_TABLES_IN_CSS)) tabNavigation(node);
}

// Looks back from the table begin for the table's attribute and border
// records and its pre-table begin, up to the paragraph that holds it.
void TableCall::lookBackPreamble(recnode_info* begin) {
  // The walk runs backwards, so the nearest record of each kind is taken, and what is already set
  // is kept. That makes it harmless to call this again when only one piece is still lacking.
  for (recnode_info* n = begin->prev; n; n = n->prev) {
    const uint16_t s = n->signature;
    if (s == SIG_CD_PRETABLEBEGIN) {
      if (!preTableNode_) preTableNode_ = n;
      break;
    }
    // Text, a paragraph reference or a record of another table means the preamble is over;
    // attributes found further back would belong to something else.
    if (s == SIG_CD_PABREFERENCE || s == SIG_CD_TEXT || IsTableRecord(s)) break;
    // A record with an id and no other text is the table's all the same.
    if (s == SIG_CD_HTML_ATTRIBUTES && !attrRecord_) {
      // When other text is already held, only the record is noted, so the held copy is not
      // overwritten.
      if (!otherHeld_) takeTableAttributes(n);
      attrRecord_ = n;
    } else if (s == SIG_CD_BORDERINFO && !borderRecord_) {
      borderRecord_ = n;
    }
  }
}

void TableCall::closeOpenParagraph(recnode_info* begin) {
  // Finds the nearest record before the table that is not part of its preamble, or null at the
  // start of the list. With notePreTable it also records the pre-table begin it passes; if there
  // are several, the one furthest back remains.
  auto found = [&](bool notePreTable) -> const recnode_info* {
    for (recnode_info* n = begin->prev; n; n = n->prev) {
      if (!preambleRecord(n)) return n;
      if (notePreTable && n->signature == SIG_CD_PRETABLEBEGIN) ctx_->preTableNode = n;
    }
    return nullptr;
  };
  if (HasCloseTag(ctx_, "</div>", false)) {
    const recnode_info* before = found(false);
    // This runs before the depth is raised, so slot() still means the enclosing table. If that
    // table shows its rows as tab panels, the open div may be the panel around this table and must
    // stay open; the same goes for a section's div.
    const bool keep = (ctx_->tabbedTable[slot()] && option(ctx_->flags1, GEN1_TABBED_TABLES_IN_CSS)) ||
                      (option(ctx_->flags1, GEN1_SECTIONS_IN_CSS) && GetCloseTagLevel(ctx_, "</div>", false) != 0);
    if (!keep && !(before && before->signature == SIG_CD_PABREFERENCE)) closeDown("</div>");
  } else if (HasCloseTag(ctx_, "</p>", false)) {
    const recnode_info* before = found(true);
    if (before && before->signature == SIG_CD_PABREFERENCE) {
      // A paragraph reference right before the preamble means the paragraph holds nothing yet. The
      // line break keeps its height, and the cell around it then no longer counts as empty.
      append(br());
      ctx_->cellEmpty[slot()] = 0;
    }
    closeDown("</p>");
  }
}

// Tables nested deeper than the host allows: their text stays, as plain
// text, and the walk goes on after them.
void TableCall::flattenTooDeep(recnode_info* begin) {
  // The table's own begin raises the level to 1 and its matching end brings it back to 0. The ends
  // of tables nested inside it only lower the level to 1 or more, so they do not stop the walk.
  int level = 0;
  recnode_info* n = begin;
  for (; n && WithinRange(n, ctx_->lastRecord); n = n->next) {
    if (IsTableBegin(n->signature)) ++level;
    if (IsTableEnd(n->signature) && --level <= 0) break;
    // The blank keeps the texts of neighbouring cells from running together.
    if (IsTableCell(n->signature)) append(" ");
    uint32_t length = 0;
    const char* text = RecordText(n, &length);
    // After a failed write the walk still goes on to the table end, but writes no more text.
    if (length && !status_) status_ = AppendEscapedText(ctx_, text, length, 1, 0, 0);
  }
  ctx_->currentRecord = n ? n->next : nullptr;
}

// Needed when the range starts inside a table, so that openTable has not built the grid. The grid
// is built again if the cell is not in the present one, and false means that the cell's table was
// not found or does not list the cell.
bool TableCall::ensureGrid(recnode_info* cell) {
  if (gridBuilt_ && grid_.Cell(cell)) return true;
  recnode_info* begin = nullptr;
  recnode_info* pre = nullptr;
  if (auto* aux = static_cast<cellaux_info*>(RecordAux(cell))) {
    begin = aux->table;
    pre = aux->preTable;
  }
  if (!begin) {
    // A list without side data: the nearest table begin at the cell's level.
    int level = 0;
    // Going backwards, a table end enters a finished nested table and its begin leaves it again.
    // The first begin met at level 0 is therefore the one that encloses the cell.
    for (recnode_info* n = cell->prev; n; n = n->prev) {
      if (IsTableEnd(n->signature)) ++level;
      if (IsTableBegin(n->signature)) {
        if (level == 0) {
          begin = n;
          break;
        }
        --level;
      }
    }
    if (begin && begin->prev && begin->prev->signature == SIG_CD_PRETABLEBEGIN) pre = begin->prev;
    for (recnode_info* n = begin ? begin->prev : nullptr; !pre && n && preambleRecord(n); n = n->prev)
      if (n->signature == SIG_CD_PRETABLEBEGIN) pre = n;
  }
  if (!begin) return false;
  grid_.Build(begin, pre);
  gridBuilt_ = true;
  // Members already set by this call are kept; only the gaps are filled.
  if (!tableBegin_) tableBegin_ = begin;
  if (!preTableNode_) preTableNode_ = pre;
  return grid_.Cell(cell) != nullptr;
}

// The dispatch has already moved past the end record when this is asked, so the record before the
// current one is examined. Without a key, or at depth 0, there is no enclosing bracket to wait
// for.
bool TableCall::keyClosed() const {
  if (key_ == 0 || depth_ == 0 || !ctx_->currentRecord) return false;
  const recnode_info* before = ctx_->currentRecord->prev;
  return before && before->signature == SIG_CD_END && BracketedSignature(before) == key_;
}

// Hands the current record to the dispatch one level deeper, under the same key. The first failure
// is kept, so a later success cannot hide it.
void TableCall::renderContent() {
  const STATUS s = PrXMLStr(ctx_, key_, static_cast<uint16_t>(depth_ + 1), 0);
  if (!status_) status_ = s;
  // A nested table cleared them on its way: this table's values again.
  if (opened_ || gridBuilt_) {
    ctx_->fitToWindow = fitToWindow_ ? 1 : 0;
    ctx_->tableNode = tableBegin_;
    ctx_->preTableNode = preTableNode_;
  }
}

std::string TableCall::rowColor(const tablecell_entry& c) const {
  const recnode_info* pre = grid_.preTable;
  const recnode_info* begin = grid_.begin;
  if (!pre || !begin) return {};
  const uint16_t f = RecordWord(begin, 12);
  if (!(f & kRowColorStyles)) return {};
  const int row = c.row, column = c.column, last = grid_.lastColumn;
  // 1 picks the first colour of the pre-table record and 2 the second. The value 2 also stands
  // when none of the tests below matches. The full set of bits is a style of its own and is tested
  // first, since any single-bit test would match it too. With 0x800, row 0 gets the second colour
  // and row 1 the first.
  int which = 2;  // 0: none
  if ((f & kRowColorStyles) == kRowColorStyles)
    which = 1;
  else if (f & 0x400)
    which = column % 2 ? 1 : 2;
  else if (f & 0x800)
    which = row % 2 ? 1 : 2;
  else if (f & 0x80)
    which = row == 0 || column == 0 ? 1 : 2;
  else if (f & 0x200)
    which = column == 0 ? 1 : 0;
  else if (f & 0x100)
    which = row == 0 ? 1 : 0;
  else if (f & 0x2000)
    which = row == 0 || column == last ? 1 : 2;
  else if (f & 0x4000)
    which = column == last ? 1 : 2;
  if (which == 0) return {};
  const uint32_t rgb = RecordDword(pre, which == 1 ? kPreColor1 : kPreColor2);
  // The lowest byte is red, so a stored 0x00CC9966 is written as #6699cc.
  return format(" bgcolor=\"#%02x%02x%02x\"", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// The tab's colour: the cell's colour record, palette colour, or the row
// colour style of the table.
std::string TableCall::tabColor(const recnode_info* cell) const {
  // Only a colour record of the cell itself counts. Nested tables raise the level, and their
  // colour records are passed over. The level is lowered after the stop test, so a nested table's
  // end does not stop the search while the cell's own table end does.
  int level = 0;
  for (const recnode_info* n = cell->next; n; n = n->next) {
    if (IsTableBegin(n->signature)) ++level;
    if (level == 0 && (IsTableCell(n->signature) || IsTableEnd(n->signature))) break;
    if (IsTableEnd(n->signature)) --level;
    if (level == 0 && n->signature == SIG_CD_CELLCOLOR)
      return format(" bgcolor=\"#%02x%02x%02x\"", RecordByte(n, 4), RecordByte(n, 5), RecordByte(n, 6));
  }
  const uint16_t index = RecordWord(cell, kCellColor);
  // Indexes from 1 to 239 are looked up in the palette. Others, 0 among them, leave the colour to
  // the table's row colour style.
  if (index >= 1 && index <= 239) {
    const uint32_t rgb = ColorPalette[index];
    // The parts are put together as one number with red on top: 255, 204, 0 gives 16763904,
    // written as #ffcc00.
    return format(" bgcolor='#%06x'", RGBRed(rgb) * 65536L + RGBGreen(rgb) * 256L + RGBBlue(rgb));
  }
  const tablecell_entry* e = grid_.Cell(cell);
  return e ? rowColor(*e) : std::string();
}

// A label of the table after the cell: among the records up to the next
// cell, or up to the table end.
const recnode_info* TableCall::rowLabel(const recnode_info* after, bool toTableEnd) const {
  const uint32_t at = grid_.IndexOf(after);
  if (at == tablegrid_info::kNoCell) return nullptr;
  // The labels stand in list order: the first at or after the cell.
  const auto label = std::lower_bound(grid_.labels.begin(), grid_.labels.end(), at,
                                      [](const auto& entry, uint32_t index) { return entry.second < index; });
  // With labels at cell indexes 0 and 4, a cell at index 2 gets the second one if toTableEnd is
  // set, and otherwise none.
  if (label == grid_.labels.end() || (!toTableEnd && label->second != at)) return nullptr;
  return label->first;
}

void TableCall::tabNavigation(recnode_info* pre) {
  // openTable will raise the count to this number and store it as the table's id, so the names
  // written here agree with the ids that tabPanel gives the rows.
  const long n = ctx_->tableCount + 1L;
  // The labels of the table that follows, at its own level.
  std::vector<const recnode_info*> labels;
  int level = 0;
  // The walk starts before the table begin, which raises the level to 1. Labels of nested tables
  // stand at level 2 or deeper and make no tabs here.
  for (const recnode_info* r = pre->next; r; r = r->next) {
    if (IsTableBegin(r->signature)) ++level;
    if (IsTableEnd(r->signature) && --level <= 0) break;
    if (level == 1 && isLabel(r)) labels.push_back(r);
  }
  // The anchor is closed at once: the list cannot stand inside it. A table
  // without labels has no tabs to list.
  append(format("<a name=\"ttbl%ld\"></a>", n));
  const long total = static_cast<long>(labels.size());
  if (total == 0) return;
  append("<ul id=\"tabnav\">");
  // XHTML attribute names are case-sensitive and must be lowercase.
  const char* onClick = html() ? "onClick" : "onclick";
  auto colour = [&](const char* given, const char* fallback) { return escaped(given ? given : fallback); };
  // Tabs count from 1, as the row numbers in tabPanel do. The first tab gets the selected colours
  // because the first row's panel is the one shown at the start.
  for (long i = 1; i <= total; ++i) {
    std::string item = format("<li class=\"tab%ld\"><a href=\"#ttbl%ld\" id='t%ldlink%ld' ", i, n, n, i);
    item += onClick;
    item += format("=\"switchTab(%ld, %ld, %ld)\" ", total, n, i);
    if (i == 1)
      item += "style=\"color: " + colour(ctx_->CSSTabSelTextColor, "#ffffcc") +
              "; background: " + colour(ctx_->CSSTabSelBackgroundColor, "#cccc99") + "\">";
    else
      item += "style=\"color: " + colour(ctx_->CSSTabNoSelTextColor, "#333333") +
              "; background: " + colour(ctx_->CSSTabNoSelBackgroundColor, "#999966") + "\">";
    append(item);
    const std::string_view label = labelText(labels[i - 1]);
    if (!status_) status_ = AppendEscapedText(ctx_, label.data(), label.size(), 1, 1, 0);
    append("</a></li>");
  }
  append("</ul>");
}

bool TableCall::accordion() const {
  return ctx_->accordionTable[slot()] && option(ctx_->flags4, GEN4_SUPPORT_RICO);
}

void TableCall::accordionRowStart(const recnode_info* position, bool firstRow) {
  // The earlier row left three entries on the stack: its row div, its content div and its inner
  // table. They are closed in reverse order. The caption div closes at once and is not among them.
  if (!firstRow) {
    closeDown("</table>");
    closeDown("</div>");
    closeDown("</div>");
  }
  const tablecell_entry* p = grid_.Cell(position);
  // A position that is not in the grid is numbered as row 1.
  const long t = ctx_->tableIds[slot()], r = p ? p->row + 1L : 1L;
  append(format("<div id=\"ricoTbl%ldRow%ld\">", t, r));
  push("</div>");
  // Any label from this cell up to the table end will do here, not just one that stands before the
  // next cell.
  if (const recnode_info* label = rowLabel(position, true)) {
    append(format("<div id=\"ricoTbl%ldCaption%ld\" class=\"accordionTabTitleBar\">", t, r));
    const std::string_view text = labelText(label);
    if (!status_) status_ = AppendEscapedText(ctx_, text.data(), text.size(), 1, 1, 0);
    append("</div>");
  }
  append(format("<div id=\"ricoTbl%ldContent%ld\" class=\"accordionTabContentBox\">", t, r));
  push("</div>");
  append("<table border=\"0\">");
  push("</table>");
}

void TableCall::tabStripRow(const tablecell_entry& content) {
  const size_t d = slot();
  std::string s = "<tr style='padding-top: 4px; '><td width='100%' style='border: none; ' ";
  // The strip spans the table's columns, so that every row of the grid is as wide.
  if (grid_.lastColumn > 0) s += format("colspan='%ld' ", grid_.lastColumn + 1L);
  // The strip shows the background of the level around the table. White is used at the outermost
  // level or when the outer one has no colour noted.
  if (d == 0 || ctx_->tabBackground[d - 1][0] == '\0')
    s += "bgcolor='#ffffff'>";
  else
    s += "bgcolor='" + escaped(ctx_->tabBackground[d - 1]) + "'>";
  // Each nesting level moves the tab 5 pixels to the right, so a table at depth 2 starts at 10.
  s += format("<div style='margin-left: %ldpx; position: relative; top: 1px; '><table ", 5L * ctx_->tableDepth);
  s += "cellspacing='0' cellpadding='0' border='0' style='border-bottom: none; border-left: 1px solid #000000; "
       "border-right: 2px solid #000000; border-top: 1px solid #000000; '";
  s += tabColor(content.node);
  const recnode_info* label = rowLabel(content.node, false);
  const std::string_view text = labelText(label);
  // The width grows with the label by one percent for each four characters begun: 10 characters
  // give (10 + 3) / 4 + 15 = 18 percent.
  if (label)
    s += format(" width='%ld%%'", (static_cast<long>(text.size()) + 3) / 4 + 15);
  else
    s += " width='10%'";
  s += "><tr><td><span style=\"font-size: 10pt; color: rgb(0,0,0); font-family: sans-serif; \">";
  // A configured graphic wins. In MIME output the image is referred to by content id, since a
  // message part cannot count on a server path.
  const char* graphic = ctx_->TabGraphic ? ctx_->TabGraphic : ctx_->mimeMode ? "cid:_a_tabletab" : "/icons/folderp.gif";
  s += "<img src='" + escaped(graphic) + "' border='0' width='10' height='9' alt='TableTab'" + (html() ? ">" : " />");
  append(s);
  if (label) {
    if (!status_) status_ = AppendEscapedText(ctx_, text.data(), text.size(), 1, 1, 0);
  } else {
    append("&lt;No&nbsp;tab&nbsp;label&gt;");
  }
  append("&nbsp;</span></td></tr></table></div></td></tr>");
}

void TableCall::tabPanel(const tablecell_entry& content) {
  // One panel wraps a whole row, so only the cell in column 0 opens it.
  if (!option(ctx_->flags1, GEN1_TABBED_TABLES_IN_CSS) || !ctx_->tabbedTable[slot()] || content.column != 0) return;
  const long t = ctx_->tableIds[slot()], r = content.row + 1L;
  // Just the first row's panel is visible at the start; the tab links call switchTab to change
  // that. Row 1 of table 3 becomes ttbl3row2.
  const char* display = content.row == 0 ? "block" : "none";
  char tag[96];
  if (html())
    std::snprintf(tag, sizeof tag, "<div id=ttbl%ldrow%ld style=\"display: %s\">", t, r, display);
  else
    std::snprintf(tag, sizeof tag, "<div id=\"ttbl%ldrow%ld\" style=\"display: %s\">", t, r, display);
  append(tag);
  push("</div>", ctx_->tableDepth);
}

// Returns true when the table is open and its begin record has been passed. On false the walk in
// this call ends, because the table was hidden or was written as plain text.
bool TableCall::openTable() {
  recnode_info* begin = ctx_->currentRecord;
  noTableBeginYet_ = false;
  // HTML does not allow a table inside a paragraph, so an open one is closed before anything of
  // the table is written.
  closeOpenParagraph(begin);
  const generator_renderers& r = ctx_->renderers ? *ctx_->renderers : BuiltinRenderers();
  if (r.tableHidden && r.tableHidden(ctx_, &ctx_->currentRecord)) {
    freeCopies("4");
    return false;
  }
  // Checked before the depth is raised, so the per-level arrays are not indexed past their end.
  if (ctx_->tableDepth + 1u >= static_cast<unsigned>(kTableDepthSlots) || depth_ >= kMaxTableCallDepth) {
    flattenTooDeep(begin);
    return false;
  }
  // The depth goes down again at the table end, while the count keeps rising here, which gives
  // each opened table its own id.
  ++ctx_->tableDepth;
  ++ctx_->tableCount;
  const size_t d = slot();
  ctx_->tableIds[d] = ctx_->tableCount;
  tableBegin_ = begin;
  ctx_->tableNode = begin;
  if (!preTableNode_) preTableNode_ = ctx_->preTableNode;
  if (!(attrRecord_ && borderRecord_)) lookBackPreamble(begin);
  // The call above is skipped when both records are known already, so the pre-table begin may
  // still be unset here.
  if (!preTableNode_) lookBackPreamble(begin);
  grid_.Build(begin, preTableNode_);
  gridBuilt_ = true;
  opened_ = true;

  std::string& tag = tag_;
  if (accordion()) {
    // Taken before the wrapper div is pushed, so that closing back to this size closes the div as
    // well.
    accordionSize_ = stackSize(ctx_);
    append(format("<div id=\"accordionTblDiv%ld\">", ctx_->tableIds[d]));
    push("</div>");
    // An accordion has no outer table tag to take attributes, but the spacing, width and border
    // state in the context is still needed by its cells.
    writeWidthAndBorders(nullptr);
  } else {
    tag.reserve(kTagRoom);
    tag.assign("<table");
    tag += tableAttributes();
    writeWidthAndBorders(&tag);
    tag += ">";
    tableSize_ = stackSize(ctx_);
    append(tag);
    push("</table>");
  }
  advance(ctx_);
  // The held text is dropped only now, because the attributes and the width and border tests above
  // read it.
  otherHeld_ = false;
  other_.clear();
  // A caption has to be the first thing inside the table element, so it follows the opening tag
  // directly.
  if (captionHeld_ && !accordion()) append("<caption>" + escaped(caption_) + "</caption>");
  caption_.clear();
  captionHeld_ = false;
  return true;
}

std::string TableCall::tableAttributes() {
  std::string s;
  const htmlattr_texts t = ReadHtmlAttributeTexts(attrRecord_);
  const std::pair<const char*, std::string_view> attrs[] = {
      {" id='", t.id}, {" name='", t.name}, {" class='", t.className}, {" style='", t.style}, {" title='", t.title}};
  for (const auto& [open, value] : attrs)
    if (!value.empty()) s += open + escaped(value) + "'";
  // A generated id steps in only when the author's record gives none. Nested tables carry their
  // depth: table 5 at depth 2 becomes n2tbl5.
  if (t.id.empty() && option(ctx_->flags3, GEN3_AUTO_TAG_TABLE)) {
    const size_t d = slot();
    if (ctx_->tableDepth <= 1)
      s += format(" id='tbl%ld'", ctx_->tableIds[d]);
    else
      s += format(" id='n%ldtbl%ld'", ctx_->tableDepth, ctx_->tableIds[d]);
  }
  if (otherHeld_) {
    std::string value(other_.size() + 1, '\0');
    if (GetPropertyValue(other_.c_str(), "TarnoDataTable=", value.data(), value.size())) {
      const long mode = std::strtol(value.c_str(), nullptr, 10);
      // Modes outside 0 to 4 fall back to 0. The property is then removed, so it does not reach
      // the page with the remaining text.
      dataTableMode_ = mode >= 0 && mode <= 4 ? static_cast<int>(mode) : 0;
      RemoveProperty(other_.data(), "TarnoDataTable=");
      other_.resize(std::strlen(other_.c_str()));
    }
    size_t start = other_.find_first_not_of(' ');
    if (start != std::string::npos) s += " " + NeutralAttributeText(std::string_view(other_).substr(start));
  }
  return s;
}

void TableCall::writeWidthAndBorders(std::string* tag) {
  // Straight onto the caller's tag, whose room is kept from table to table.
  std::string discarded;
  std::string& s = tag ? *tag : discarded;
  const size_t d = slot();
  recnode_info* begin = tableBegin_;
  if (!preTableNode_) lookBackPreamble(begin);
  ctx_->preTableNode = preTableNode_;
  ctx_->hSpacing[d] = RecordWord(begin, 8);
  ctx_->vSpacing[d] = RecordWord(begin, 10);
  const uint16_t flags = RecordWord(begin, 12);
  const uint32_t preFlags = RecordDword(preTableNode_, kPreFlags);
  // Either record can ask for the full width: the table begin by its own flag or the pre-table
  // record by one of the two bits in 0x41.
  fitToWindow_ = (flags & TABLE_FIT) || (preTableNode_ && (preFlags & 0x41));
  ctx_->fitToWindow = fitToWindow_ ? 1 : 0;
  if (fitToWindow_ && !otherHas("width=")) s += " width='100%'";

  ctx_->tableWidth[d] = 0;
  if (fitToWindow_) {
    int smallest = 0, largest = 0;
    for (const tablecell_entry& c : grid_.cells) {
      // Only the first row is measured, and the loop stops at the first cell of another row. With
      // edges from 100 to 1540 and from 1540 to 2980 the width is 2880. The result is held to
      // 28800.
      if (c.row != 0) break;
      const int left = RecordWord(c.node, kCellLeft), right = RecordWord(c.node, kCellRight);
      if (left && (!smallest || left < smallest)) smallest = left;
      if (right > largest) largest = right;
    }
    if (smallest < largest) ctx_->tableWidth[d] = static_cast<uint16_t>(std::min(largest - smallest, 28800));
  }

  // Both stay true when the scan below is skipped, as in sparse output, and the table is then
  // marked as having no cell borders. A cell with sides 1, 1, 1, 0 makes both false, after which
  // no further cell can change the answer.
  bool allSingle = true, none = true;
  if (!sparse() && cssBorders()) {
    for (const tablecell_entry& c : grid_.cells) {
      const CellSides w = CellBorderSides(c.node);
      for (int v : {w.left, w.right, w.top, w.bottom}) {
        if (v != 1) allSingle = false;
        if (v != 0) none = false;
      }
      if (!allSingle && !none) break;
    }
  }
  ctx_->noCellBorders = none ? 1 : 0;
  // 0 means no borders and -1 that they are not uniform. The value 1 is set further down, when
  // every side of every cell is a single line.
  ctx_->borderMode[d] = none ? 0 : -1;

  // The cell style's room is free until the first cell.
  std::string& styleText = style_;
  styleText.clear();
  styleText.reserve(kTagRoom);
  if (borderRecord_) AppendBorderCSSText(borderRecord_, styleText);
  const uint16_t borderStyle = RecordWord(borderRecord_, 8);
  auto spacingAndPadding = [&] {
    if (!otherHas("cellspacing=")) s += " cellspacing='0'";
    if (!otherHas("cellpadding=")) s += " cellpadding='0'";
  };
  // The attributes hold one value for both sides, so the larger wins: 4 above and 10 below become
  // a vspace of 10.
  auto outerSpace = [&] {
    if (!borderRecord_) return;
    const int top = RecordWord(borderRecord_, 34), left = RecordWord(borderRecord_, 36),
              bottom = RecordWord(borderRecord_, 38), right = RecordWord(borderRecord_, 40);
    if (top + bottom) s += format(" vspace=\"%ld\"", std::max(top, bottom));
    if (left + right) s += format(" hspace=\"%ld\"", std::max(left, right));
  };
  auto appendStyle = [&](const char* collapse) {
    s += " style='";
    s += ctx_->inlineOpen;
    s += collapse;
    s += styleText;
    s += ctx_->inlineClose;
    s += '\'';
  };
  const bool styleHasBorder = styleText.find("border=") != std::string::npos;
  // Cells with differing widths keep separate borders, so that each shows its own. Only a table of
  // single lines takes the collapsed form below, where two neighbouring lines merge into one.
  if (otherHas("border=") || sparse() || !allSingle) {
    if (!sparse() && cssBorders()) {
      spacingAndPadding();
      if ((none || (!allSingle && (!borderRecord_ || borderStyle == 0))) && !styleHasBorder) s += " border='0'";
      if (!none || !styleText.empty()) appendStyle("border-collapse: separate; ");
      outerSpace();
    }
  } else if (cssBorders()) {
    spacingAndPadding();
    // allSingle holds on this path, so none can be true as well only for a grid without cells.
    const bool borderZero = (none || !(allSingle || (borderRecord_ && borderStyle != 0))) && !styleHasBorder;
    if (borderZero)
      s += " border='0'";
    else if (allSingle)
      ctx_->borderMode[d] = 1;
    outerSpace();
    if (!none || !styleText.empty()) appendStyle("border-collapse: collapse; ");
  } else {
    // Without CSS borders the table has one width for all cells, and it is taken from the top side
    // of the first cell.
    const recnode_info* first = begin->next;
    if (!first || !IsTableCell(first->signature))
      s += " border='1'";
    else
      s += format(" border='%ld'", CellBorderSides(first).top);
  }
  if (flags & TABLE_RTL) {
    s += " dir='rtl'";
    // Once a right-to-left table has set this, later tables without the flag must state their
    // direction, or they could inherit the wrong one.
    ctx_->ForceDirection = 1;
  } else if (ctx_->ForceDirection) {
    s += " dir='ltr'";
  }
}

// Opens a table around a range that begins at a cell. It leaves the depth and the table count
// alone, and endTable relies on that. If no grid can be built for the cell, nothing is written.
void TableCall::encapsulate(recnode_info* cell) {
  if (!ensureGrid(cell)) return;
  recnode_info* begin = grid_.begin;
  for (recnode_info* n = begin->prev; !borderRecord_ && n; n = n->prev) {
    const uint16_t s = n->signature;
    if (s == SIG_CD_PRETABLEBEGIN || s == SIG_CD_BEGIN || s == SIG_CD_END || IsTextRecord(n) || IsTableRecord(s)) break;
    if (s == SIG_CD_BORDERINFO) borderRecord_ = n;
  }
  for (recnode_info* n = begin->prev; !attrRecord_ && !otherHeld_ && n; n = n->prev) {
    const uint16_t s = n->signature;
    if (s == SIG_CD_PRETABLEBEGIN || s == SIG_CD_BEGIN || s == SIG_CD_END || IsTextRecord(n) || IsTableRecord(s)) break;
    if (s == SIG_CD_HTML_ATTRIBUTES) {
      attrRecord_ = n;
      const htmlattr_texts t = ReadHtmlAttributeTexts(n);
      if (!t.other.empty()) {
        other_.assign(t.other);
        otherHeld_ = true;
      }
    }
  }
  noTableBeginYet_ = false;
  // The private properties of the table's other text stay out of the page.
  for (const char* p : {"Caption=", "TarnoDataTable="}) {
    if (!otherHeld_) break;
    RemoveProperty(other_.data(), p);
    other_.resize(std::strlen(other_.c_str()));
  }
  while (!other_.empty() && other_.back() == ' ') other_.pop_back();
  otherHeld_ = !other_.empty();

  std::string tag = "<table" + tableAttributes();
  const size_t d = slot();
  // Only a pre-table begin directly before the table decides about the width here; otherwise the
  // flag of the table begin does.
  const recnode_info* pre = begin->prev && begin->prev->signature == SIG_CD_PRETABLEBEGIN ? begin->prev : nullptr;
  bool fits;
  if (pre) {
    fits = (RecordDword(pre, kPreFlags) & 0x41) != 0;
  } else {
    fits = (RecordWord(begin, 12) & TABLE_FIT) != 0;
    if (fits) {
      ctx_->hSpacing[d] = RecordWord(begin, 8);
      ctx_->vSpacing[d] = RecordWord(begin, 10);
    }
  }
  fitToWindow_ = fits;
  ctx_->fitToWindow = fits ? 1 : 0;
  if (fits && !otherHas("width=") && (!sparse() || option(ctx_->flags3, GEN3_SPARSE_WIDTH))) tag += " width='100%'";
  if (otherHas("border=") || sparse() || cssBorders()) {
    if (!sparse() && cssBorders()) {
      if (!otherHas("cellspacing=")) tag += " cellspacing='0'";
      if (!otherHas("cellpadding=")) tag += " cellpadding='0'";
      tag += std::string(" style='") + ctx_->inlineOpen + "border-collapse: separate; " +
             (borderRecord_ ? BorderCSSText(borderRecord_) : std::string()) + ctx_->inlineClose + "'";
      if (borderRecord_) {
        const int top = RecordWord(borderRecord_, 34), left = RecordWord(borderRecord_, 36),
                  bottom = RecordWord(borderRecord_, 38), right = RecordWord(borderRecord_, 40);
        if (top + bottom) tag += format(" vspace=\"%ld\"", std::max(top, bottom));
        if (left + right) tag += format(" hspace=\"%ld\"", std::max(left, right));
      }
    }
  } else {
    const recnode_info* next = cell->next;
    if (next && IsTableCell(next->signature))
      tag += format(" border='%ld'", CellBorderSides(next).top);
    else
      tag += " border='1'";
  }
  tag += ">";
  // The table's closing tag is not pushed. endTable closes back to this size and then writes the
  // tag itself.
  encapsulatedSize_ = stackSize(ctx_);
  append(tag);
  // Keeps Run from putting a second table around the cells that follow.
  ctx_->tableOpen = 1;
  encapsulated_ = true;
  opened_ = true;
  const tablecell_entry* c = grid_.Cell(cell);
  // The range starts in the middle of a row, so the cell that would have started the row lies
  // before it.
  if (c && c->column != 0) {
    // Pushed rather than left to the end of the generation, so that the
    // next row's start closes it.
    append("<tr>");
    push("</tr>");
  }
  otherHeld_ = false;
  other_.clear();
}

// The table end: true when the walk goes on in this call.
bool TableCall::endTable() {
  const size_t d = slot();
  // A cell was noted to go back to, so the walk returns there instead of closing the table. Both
  // marks are cleared, so that the next arrival at this end does close it.
  if (ctx_->resumeCell[d] && ctx_->rowSpanWritten[d]) {
    ctx_->currentRecord = ctx_->resumeCell[d];
    ctx_->resumeCell[d] = nullptr;
    ctx_->rowSpanWritten[d] = 0;
    freeCopies("2e");
    return true;
  }
  while (true) {
    const bool ul = HasCloseTagBefore(ctx_, "</ul>", "</table>", "</tr>");
    const bool ol = HasCloseTagBefore(ctx_, "</ol>", "</table>", "</tr>");
    if (!ul && !ol) break;
    const int popped = CloseTagsUntil(ctx_, ol ? "</ol>" : "</ul>", true, true, false, false, false);
    // Without this stop, a tag that is found but not popped would keep the loop running forever.
    if (!popped) break;
    // The count is used as the index before it is lowered, so the list levels are stored from 1
    // and slot 0 is not touched.
    if (ctx_->listLevelCount) ctx_->listStack[ctx_->listLevelCount--] = nullptr;
  }
  // The last cell has no next cell to fill it.
  if (option(ctx_->flags2, GEN2_FILL_EMPTY_CELLS) && ctx_->cellEmpty[d] &&
      (HasCloseTag(ctx_, "</td>", true) || HasCloseTag(ctx_, "</th>", true))) {
    append(br());
    ctx_->cellEmpty[d] = 0;
  }
  if (encapsulated_) {
    closeToSize(ctx_, encapsulatedSize_);
    // The row is closed by hand if it is still marked open, since the stack has already been
    // brought back to its size before the table.
    if (ctx_->rowOpen) append("</tr>");
    append("</table>");
    ctx_->tableOpen = 0;
    ctx_->rowOpen = 0;
  } else if (opened_ && accordionSize_ != kNoEntry) {
    if (stackSize(ctx_) > accordionSize_) closeToSize(ctx_, accordionSize_);
    // The script comes after the wrapper div is closed, so the element it looks up by id already
    // exists in full.
    append(format("<script type=\"text/javascript\">{new Rico.Accordion( $('accordionTblDiv%ld') );}</script>",
                  ctx_->tableIds[d]));
  } else if (opened_ && tableSize_ != kNoEntry) {
    if (stackSize(ctx_) > tableSize_) closeToSize(ctx_, tableSize_);
  } else {
    closeDown("</table>");
  }
  // An encapsulating table did not raise the depth, so lowering it here would count one level too
  // many.
  if (opened_ && !encapsulated_ && ctx_->tableDepth > 0) --ctx_->tableDepth;
  advance(ctx_);
  return false;
}

STATUS TableCall::Run() {
  while (!status_ && ctx_->currentRecord && WithinRange(ctx_->currentRecord, ctx_->lastRecord)) {
    recnode_info* n = ctx_->currentRecord;
    const uint16_t s = n->signature;
    // A walk that began at a cell has a grid but no opened table; it is inside a table all the
    // same.
    const bool inTable = opened_ || gridBuilt_;
    // Attribute records belong to the table only until its begin is seen. After that they are cell
    // content and go to the dispatch.
    if (s == SIG_CD_HTML_ATTRIBUTES && noTableBeginYet_) {
      takeTableAttributes(n);
      advance(ctx_);
    } else if (s == SIG_CD_PRETABLEBEGIN && !inTable) {
      preTable(n);
      preTableNode_ = n;
      advance(ctx_);
    } else if (s == SIG_CD_BORDERINFO && !inTable) {
      borderRecord_ = n;
      advance(ctx_);
    } else if (IsTableBegin(s) && !inTable) {
      if (!openTable()) break;
    } else if (IsTableCell(s)) {
      if (!opened_ && option(ctx_->flags1, GEN1_ENCAPSULATE_TABLE) && !ctx_->tableOpen && ctx_->tableDepth == 0)
        encapsulate(n);
      if (ctx_->currentRecord == n) writeCell();
    } else if (IsTableEnd(s)) {
      if (!inTable) {
        // The end of a table this call never saw open.
        closeDown("</table>");
        // The depth was raised by another call. The test keeps an unsigned count from wrapping
        // below 0.
        if (ctx_->tableDepth > 0) --ctx_->tableDepth;
        advance(ctx_);
        break;
      }
      if (!endTable()) break;
    } else if (s == SIG_CD_END && !inTable) {
      advance(ctx_);
      freeCopies("2g");
      return status_;
    } else if (!inTable) {
      // Before the table: the dispatch renders it.
      if (contentRecord(s)) break;
      advance(ctx_);
    } else if (s == SIG_CD_HOTSPOTEND || s == SIG_CD_HOTSPOTEND2 || s == SIG_CD_HOTSPOTEND3) {
      advance(ctx_);  // ended a cell's content early; nothing of it to write
    } else {
      // The content of the cell, one level deeper.
      renderContent();
      // The bracket this call was started under has ended, so control returns to the caller even
      // though the table may go on.
      if (keyClosed()) {
        freeCopies("2f");
        return status_;
      }
      // If the dispatch did not move, the record is stepped over here, or the loop would meet it
      // again without end.
      if (!status_ && ctx_->currentRecord == n) advance(ctx_);
    }
  }
  freeCopies("4");
  return status_;
}

}  // namespace tablerender

STATUS RenderTable(xmlgen_info* ctx, uint16_t key, uint16_t depth) {
  // Only the context is checked here; an empty current record simply makes the walk end at once
  // with its status unchanged.
  if (!ctx) return STS_BAD_ARGUMENT;
  // The state of the walk lives in this object and lasts for one call. What must outlast it, such
  // as the depth, the table ids and the close tags, is kept in the context.
  tablerender::TableCall call(ctx, key, depth);
  return call.Run();
}
