// A cell's own properties, read from its attributes and CSS once the insert
// point stands at the end of its records: alignment, border widths,
// vertical alignment and background patched into the records laid down,
// background image, colour, header scope and tab label added behind them;
// and the table-wide cell border options.
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "builders/builder_common.h"
#include "core/colors.h"
#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "host/host_log.h"
#include "htmlimport/block_strings.h"
#include "htmlimport/cell_look.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/option_text.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/pending_records.h"
#include "htmlimport/table_import.h"

namespace {

constexpr uint8_t SIG_CD_HEADER_SCOPE = 0x57;
constexpr uint8_t CELL_COLOR_INDEX = 0x01;
constexpr uint8_t CELL_VALIGN_CENTER = 0x20;
constexpr uint8_t CELL_VALIGN_BOTTOM = 0x80;
constexpr uint32_t kImageReferenceHead = 34;

bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

bool contains(const std::string& text, const char* part) { return FindTextNoCase(text.c_str(), part) != nullptr; }

bool startsWith(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

void trace(const htmlimport_info* im, const char* text) {
  if (im->DebugLevel > 2) HostLogText("%s", 0, text);
}

// Moves the insert point back over a record just added behind the cell's
// records, so that the cell's content comes before it.
void stepBackOver(htmlimport_info* im, uint16_t signature) {
  if (im->PendingInsert && im->PendingInsert->signature == signature && im->PendingInsert->prev())
    im->PendingInsert = im->PendingInsert->prev();
}

std::string attributeText(const htmlnode_info* node, const char* name, bool* present = nullptr) {
  const htmlattr_info* a = node ? FindAttribute(node, name) : nullptr;
  if (present) *present = a != nullptr;
  return a ? TrimmedText(a->Value) : std::string();
}

// The cell, its row and table, and whether each may have style values: one
// without answers none of the cell's look-ups, which are then left out.
// A node of the cell's with its style attribute's kept answers, found once
// for the several names asked of it.
struct StyledNode {
  htmlnode_info* node = nullptr;
  bool styled = false;
  bool kept = false;
  const inlinestyleanswers_info* answers = nullptr;
  StyledNode(htmlimport_info* im, htmlnode_info* n, bool mayHaveValues) : node(n), styled(n && mayHaveValues) {
    if (styled) answers = KeptInlineAnswers(im->InlineAnswers, n, &kept);
  }
  std::string style(const htmlimport_info* im, const char* property) const {
    if (!styled) return {};
    bool served = false;
    const char* own = kept ? KeptAnswer(answers, property, &served) : nullptr;
    if (!served) return CellStyle(im, node, property);
    if (own) return TrimmedText(own);
    if (!im->CssRules && !im->CssRules2) return {};
    const ParserText value(FindStyleValueFromCSSRules(node, property, im->CssRules, im->CssRules2));
    return TrimmedText(value.get());
  }
};

struct CellNodes {
  htmlimport_info* im;
  htmlnode_info* cell;
  htmlnode_info* row;
  htmlnode_info* table;
  StyledNode cellNode, rowNode, tableNode;
  bool cellStyled, rowStyled;
  CellNodes(htmlimport_info* import, htmlnode_info* c, htmlnode_info* r, htmlnode_info* t)
      : im(import),
        cell(c),
        row(r),
        table(t),
        cellNode(import, c, MayHaveStyleValues(c, import->CssRules, import->CssRules2)),
        rowNode(import, row, row && NodeMayHaveStyleValues(ImportBlockStyle(import), row)),
        tableNode(import, table, table && NodeMayHaveStyleValues(ImportBlockStyle(import), table)),
        cellStyled(cellNode.styled),
        rowStyled(rowNode.styled) {}
  std::string cellStyle(const char* property) const { return cellNode.style(im, property); }
  std::string rowStyle(const char* property) const { return rowNode.style(im, property); }
  std::string tableStyle(const char* property) const { return tableNode.style(im, property); }
};

uint16_t cellJustification(const CellNodes& nodes) {
  bool present = false;
  std::string align = attributeText(nodes.cell, "align", &present);
  if (!present) align = nodes.cellStyle("text-align");
  if (strcasecmp(align.c_str(), "center") == 0) return 3;
  if (strcasecmp(align.c_str(), "right") == 0) return 1;
  if (strcasecmp(align.c_str(), "justify") == 0) return 2;
  return 0;
}

void setJustification(htmlimport_info* im, uint16_t justification) {
  if (justification == 0) return;
  for (pendrec_info* n = im->PendingInsert; n; n = n->prev()) {
    const uint16_t s = n->signature;
    if (IsTableCell(s) || IsTableBegin(s) || IsTableEnd(s)) break;
    if (s == SIG_CD_PABDEFINITION && n->length >= 8) StoreWord(n->data() + 6, justification);
  }
}

// A border width as CSS writes it: its leading number, or the keyword's
// width; at most what a side's four bits hold.
uint16_t borderWidth(const std::string& value) {
  long n = std::strtol(value.c_str(), nullptr, 10);
  if (n == 0) {
    if (contains(value, "thin")) n = 1;
    else if (contains(value, "medium")) n = 2;
    else if (contains(value, "thick")) n = 4;
  }
  return static_cast<uint16_t>(std::clamp<long>(n, 0, 15));
}

uint16_t numberOrOne(const std::string& value) {
  if (value.empty()) return 1;
  return static_cast<uint16_t>(std::clamp<long>(std::strtol(value.c_str(), nullptr, 10), 0, 15));
}

// The border widths of the cell's records, and what the import keeps of
// them (its border, whether a side was set, the last side's width).
void borderWidths(const htmlimport_info* im, const CellNodes& nodes, CellLook* look) {
  htmlnode_info* cell = nodes.cell;
  uint16_t widths = 0;
  uint16_t& tableBorder = look->tableBorder;
  tableBorder = 0;
  if (im->WordHtml) {
    bool present = false;
    const std::string border = attributeText(cell, "border", &present);
    if (present) tableBorder = numberOrOne(border);
  }
  auto cellStyle = [&](const char* property) { return nodes.cellStyle(property); };
  // Without style values on the cell or its row and without a border of its
  // own, no side is set: what follows leaves the widths at the table's.
  const bool sidesUnset = !nodes.cellStyled && !nodes.rowStyled && tableBorder == 0;
  struct Side {
    const char* style;
    const char* width;
    int shift;
  } const sides[] = {{"border-top-style", "border-top-width", 8},
                     {"border-bottom-style", "border-bottom-width", 12},
                     {"border-left-style", "border-left-width", 0},
                     {"border-right-style", "border-right-width", 4}};
  for (const Side& side : sidesUnset ? std::span<const Side>() : std::span<const Side>(sides)) {
    std::string style;
    bool leftNone = false;
    if (side.shift == 0 && strcasecmp(cellStyle("border-left").c_str(), "none") == 0) {
      look->borderSet = true;
      leftNone = true;
    }
    if (!leftNone) style = cellStyle(side.style);
    bool set = false;
    if (strcasecmp(style.c_str(), "none") == 0) {
      look->borderWidth = tableBorder;
      set = true;
    } else {
      std::string width = cellStyle(side.width);
      if (width.empty()) width = nodes.rowStyle(side.width);
      if (!width.empty()) {
        look->borderWidth = strcasecmp(width.c_str(), "none") == 0 ? tableBorder : borderWidth(width);
        set = true;
      } else if (tableBorder != 0) {
        look->borderWidth = tableBorder;
        set = true;
      }
    }
    if (!set) continue;
    look->borderWidthSet = true;
    look->borderSet = true;
    widths = static_cast<uint16_t>(widths | (std::min<uint16_t>(look->borderWidth, 15) << side.shift));
  }
  if (!look->borderSet) {
    bool present = false;
    const std::string border = attributeText(nodes.table, "border", &present);
    if (present) {
      const uint16_t all = numberOrOne(border);
      widths = static_cast<uint16_t>(all | all << 4 | all << 8 | all << 12);
    }
  }
  look->widths = widths;
}

void setBorderWidths(htmlimport_info* im, const CellLook& look, pendrec_info* record) {
  im->TableBorder = look.tableBorder;
  if (look.borderWidthSet) im->CellBorderWidth = look.borderWidth;
  im->CellBorderSet = look.borderSet ? 1 : 0;
  StoreWord(record->data() + 12, look.widths);
}

// The texts a cell's look is made of: the attributes it reads of the cell,
// its row and its table, each marked present or not, a value ended by a nul.
// Made on the stack; a key too long for it keeps no look.
struct CellLookKey {
  char text[512];
  size_t length = 0;
  bool fits = true;
  void put(char c) {
    if (length < sizeof text) text[length++] = c;
    else fits = false;
  }
  void attribute(const htmlattr_info* a) {
    if (!a || !a->Value) {
      put(a ? '\x02' : '\x01');
      return;
    }
    // The mark, the value and its nul in one step.
    const size_t n = std::strlen(a->Value);
    if (n + 2 > sizeof text - length) {
      fits = false;
      return;
    }
    text[length] = '\x03';
    std::memcpy(text + length + 1, a->Value, n);
    text[length + 1 + n] = '\0';
    length += n + 2;
  }
  std::string_view view() const { return {text, length}; }
};

// The attributes a cell's look reads of a node, found in one pass: the
// first of each name, as FindAttribute finds it.
enum LookAttribute : uint8_t { LookStyle, LookAlign, LookBorder, LookBgcolor, LookValign, LookNone };
struct LookAttributes {
  const htmlattr_info* found[LookNone] = {};
  // Out of line: one copy of the loop serves the three nodes.
  [[gnu::noinline]] explicit LookAttributes(const htmlnode_info* n) {
    for (const htmlattr_info* a = n->Attributes; a; a = a->Next) {
      if (!a->Name) continue;
      LookAttribute which = LookNone;
      switch (a->Name[0] | 0x20) {
        case 's': which = SameNameNoCase(a->Name, "style") ? LookStyle : LookNone; break;
        case 'a': which = SameNameNoCase(a->Name, "align") ? LookAlign : LookNone; break;
        case 'b':
          which = SameNameNoCase(a->Name, "border")    ? LookBorder
                  : SameNameNoCase(a->Name, "bgcolor") ? LookBgcolor
                                                       : LookNone;
          break;
        case 'v': which = SameNameNoCase(a->Name, "valign") ? LookValign : LookNone; break;
        default: break;
      }
      if (which != LookNone && !found[which]) found[which] = a;
    }
  }
};

// valign receives the valign attributes of the cell, row and table, found
// in the same pass.
void makeCellLookKey(const htmlimport_info* im, const htmlnode_info* cell, const htmlnode_info* row,
                     const htmlnode_info* table, CellLookKey* key, const htmlattr_info* (&valign)[3]) {
  key->put(im->WordHtml ? 'W' : 'w');
  struct Part {
    const htmlnode_info* node;
    LookAttribute names[3];  // beside its style, LookNone past the last
  } const parts[] = {{cell, {LookAlign, LookBorder, LookBgcolor}},
                     {row, {LookBgcolor, LookNone, LookNone}},
                     {table, {LookBgcolor, LookBorder, LookNone}}};
  for (const Part& part : parts) {
    if (!part.node) {
      key->put('\x04');
      continue;
    }
    key->put('\x05');
    const LookAttributes attributes(part.node);
    valign[&part - parts] = attributes.found[LookValign];
    key->attribute(attributes.found[LookStyle]);
    for (const LookAttribute name : part.names)
      if (name != LookNone) key->attribute(attributes.found[name]);
  }
}

// FindAncestor for a name, asked first of the parent, which mostly is the
// one: a cell's row, a row's table or its row group.
htmlnode_info* nearestStart(const htmlnode_info* node, const char* name) {
  htmlnode_info* parent = node->Parent;
  if (parent && parent->Type == NodeStart && parent->Element && SameNameNoCase(parent->Element, name)) return parent;
  return parent ? FindAncestor(parent, name, nullptr) : nullptr;
}

// The valign of the cell, else of its row, else of the row's table
// (FindInheritedAttribute with the row and table already found). known: the
// valign attributes of the cell, row and table when already found.
void setVerticalAlignment(htmlnode_info* cell, htmlnode_info* row, htmlnode_info* table, pendrec_info* record,
                          const htmlattr_info* const* known) {
  const htmlattr_info* value = nullptr;
  if (known && (!row || row == cell->Parent)) {
    value = known[0] ? known[0] : !row ? nullptr : known[1] ? known[1] : known[2];
  } else {
    value = FindAttribute(cell, "valign");
    if (!value && row) {
      value = FindAttribute(row, "valign");
      if (!value && row != cell->Parent) table = FindAncestor(row, "table", nullptr);
      if (!value && table) value = FindAttribute(table, "valign");
    }
  }
  if (!value) return;
  const std::string v = TrimmedText(value->Value);
  uint8_t& flags = record->data()[11];
  if (strcasecmp(v.c_str(), "middle") == 0 || strcasecmp(v.c_str(), "center") == 0)
    flags = static_cast<uint8_t>((flags & ~CELL_VALIGN_BOTTOM) | CELL_VALIGN_CENTER);
  else if (strcasecmp(v.c_str(), "bottom") == 0)
    flags = static_cast<uint8_t>((flags & ~CELL_VALIGN_CENTER) | CELL_VALIGN_BOTTOM);
  else
    flags = static_cast<uint8_t>(flags & ~(CELL_VALIGN_CENTER | CELL_VALIGN_BOTTOM));
}

// The content id of the cell's background image; empty when it names none.
std::string backgroundImageName(const CellNodes& nodes) {
  const std::string v = nodes.cellStyle("background-image");
  if (v.size() < 5 || !startsWith(v, "url(")) return {};
  std::string name;
  if (v[4] == 'c' && startsWith(v, "url(cid:")) {
    name = v.substr(8);
    if (!name.empty() && name.back() == ')') name.pop_back();
  } else if ((v[4] == '\'' || v[4] == '"') && v.size() >= 11 && strncasecmp(v.c_str() + 5, "cid:", 4) == 0) {
    name = v.substr(9, v.size() - 11);
  }
  return name;
}

void writeBackgroundImage(alterctx_info* c, htmlimport_info* im, const std::string& name) {
  if (name.empty() || kImageReferenceHead + name.size() + 2 > kValueSlotSize) return;
  auto* record = reinterpret_cast<uint8_t*>(im->Session->ValueSlot1);
  const uint32_t length = kImageReferenceHead + static_cast<uint32_t>(name.size());
  std::memset(record, 0, length + 2);
  StoreWord(record, SIG_CD_REC_FF78);
  StoreWord(record + 2, static_cast<uint16_t>(length));
  StoreWord(record + 8, 3);
  StoreWord(record + 10, 19);
  StoreWord(record + 12, static_cast<uint16_t>(name.size()));
  std::memcpy(record + kImageReferenceHead, name.data(), name.size());
  NoteStatus(im, WriteRecord(record, SIG_CD_REC_FF78, (length + 1) & ~1u, &c->writer));
}

// The cell's background colour text: its own, its row's or its table's.
void backgroundColor(const CellNodes& nodes, CellLook* look) {
  htmlnode_info* cell = nodes.cell;
  htmlnode_info* row = nodes.row;
  htmlnode_info* table = nodes.table;
  std::string color = nodes.cellStyle("background-color");
  look->cellColorEmpty = color.empty();
  if (color.empty() && row) color = nodes.rowStyle("background-color");
  if (color.empty() && table) color = nodes.tableStyle("background-color");
  for (const htmlnode_info* node : {static_cast<const htmlnode_info*>(cell), static_cast<const htmlnode_info*>(row),
                                    static_cast<const htmlnode_info*>(table)})
    if (color.empty() && node) color = attributeText(node, "bgcolor");
  look->colorWindowText = strcasecmp(color.c_str(), "windowtext") == 0;
  look->colorNone = color.empty() || strcasecmp(color.c_str(), "transparent") == 0;
  look->color = std::move(color);
}

// ParseColor of the look's colour, whose answer depends on the index it
// is given besides the text: kept with the look for the index last given.
STATUS parsedColor(const CellLook& look, uint16_t* index, uint32_t* rgb) {
  CellLook::ParsedColor& kept = look.parsed;
  if (kept.known && kept.from == *index) {
    *index = kept.index;
    *rgb = kept.rgb;
    return kept.status;
  }
  kept.from = *index;
  kept.status = ParseColor(look.color.c_str(), index, rgb);
  kept.index = *index;
  kept.rgb = *rgb;
  kept.known = true;
  return kept.status;
}

void writeBackgroundColor(alterctx_info* c, htmlimport_info* im, const CellLook& look, bool inRow,
                          pendrec_info* record) {
  trace(im, "After FSV-#1");
  if (look.cellColorEmpty) {
    trace(im, "After FSV-#2");
    if (inRow) trace(im, "After FSV-#3");
    trace(im, "After FSV-#4");
  }
  trace(im, "After FSV-#5");
  trace(im, "After FSV-#6");
  SessionWorkState* ws = im->Session->WorkState;
  if (look.colorWindowText && c->writer.item) {
    ws->ParsedColor.index = c->writer.item->state->defaultTextHeader[6];
    ws->ParsedColor.rgb = 0;
    trace(im, "After FSV-#7");
  }
  if (look.colorNone) {
    trace(im, "After FSV-#13");
    return;
  }
  uint16_t index = ws->ParsedColor.index;
  uint32_t rgb = ws->ParsedColor.rgb;
  if (parsedColor(look, &index, &rgb) == NOERROR) {
    ws->ParsedColor.index = index;
    ws->ParsedColor.rgb = rgb;
    trace(im, "After FSV-#12");
    if (im->SuppressBlackBackground && index == 0 && rgb == 0) {
      trace(im, "After FSV-#8");
    } else {
      if (record) {
        trace(im, "After FSV-#9");
        StoreWord(record->data() + 16, index);
        record->data()[11] |= CELL_COLOR_INDEX;
      }
      trace(im, "After FSV-#10");
      NoteStatus(im, WriteColorRecord(static_cast<uint8_t>(SIG_CD_CELLCOLOR), rgb, 0, &c->writer));
      stepBackOver(im, SIG_CD_CELLCOLOR);
      trace(im, "After FSV-#11");
    }
  }
  trace(im, "After FSV-#13");
}

void writeHeaderScope(alterctx_info* c, htmlimport_info* im, htmlnode_info* cell) {
  bool present = false;
  const std::string scope = attributeText(cell, "scope", &present);
  uint32_t value = 1;
  if (present && contains(scope, "row")) value = contains(scope, "col") ? 3 : 2;
  NoteStatus(im, WriteHeaderScopeRecord(SIG_CD_HEADER_SCOPE, value, 0x26FF7B, &c->writer));
  stepBackOver(im, SIG_CD_HEADER_SCOPE);
}

void writeTabLabel(alterctx_info* c, htmlimport_info* im, htmlnode_info* cell) {
  htmlnode_info* row = cell->Parent;
  if (!row || row->FirstChild != cell || !row->Previous) return;
  char* label = im->Session->ValueSlot2;
  label[0] = '\0';
  if (!IsTabbedTable(im, row->Previous, label)) return;
  NoteStatus(im, WriteTableLabelRecord(2, label, static_cast<uint16_t>(strnlen(label, kTabLabelSize)), &c->writer));
  stepBackOver(im, SIG_CD_TABLELABEL);
}

// The colour of a border as the pre-table record takes it: one colour out
// of a CSS value.
std::string borderColorText(std::string v) {
  if (v.empty()) return v;
  if (v[0] == '#') return v.substr(0, std::find_if(v.begin(), v.end(), isBlank) - v.begin());
  if (startsWith(v, "rgb")) {
    const size_t close = v.find(')');
    return close == std::string::npos ? v : v.substr(0, close + 1);
  }
  if (const char* rgb = FindTextNoCase(v.c_str(), "rgb")) {
    const size_t from = static_cast<size_t>(rgb - v.c_str());
    const size_t close = v.find(')', from);
    return v.substr(from, close == std::string::npos ? std::string::npos : close + 1 - from);
  }
  const size_t hash = v.find('#');
  if (hash != std::string::npos) {
    const auto end = std::find_if(v.begin() + static_cast<long>(hash), v.end(), isBlank);
    return v.substr(hash, static_cast<size_t>(end - v.begin()) - hash);
  }
  return v;
}

std::string firstStyle(htmlimport_info* im, htmlnode_info* node, const char* a, const char* b, const char* c) {
  std::string v = CellStyle(im, node, a);
  if (v.empty()) v = CellStyle(im, node, b);
  if (v.empty()) v = CellStyle(im, node, c);
  return v;
}

// One node's contribution to the cell border options.
void addBorderOptions(htmlimport_info* im, htmlnode_info* node, char* out, size_t size) {
  if (!FindTextNoCase(out, "CellBorderColor=")) {
    const std::string color =
        borderColorText(firstStyle(im, node, "border-color", "border-top-color", "border-left-color"));
    if (!color.empty()) AppendQuotedOption(out, size, " ", "CellBorderColor", color.c_str(), "");
  }
  if (!FindTextNoCase(out, "CellBorderStyle=")) {
    const std::string style = firstStyle(im, node, "border-style", "border-top-style", "border-left-style");
    if (style.empty()) return;
    const char* kind = nullptr;
    if (contains(style, "solid") || contains(style, "dashed") || contains(style, "dotted"))
      kind = "solid";
    else if (contains(style, "groove") || contains(style, "emboss") || contains(style, "inset"))
      kind = "emboss";
    else if (contains(style, "ridge") || contains(style, "extrude") || contains(style, "outset"))
      kind = "extrude";
    else if (contains(style, "none") || contains(style, "hidden"))
      kind = "none";
    if (!kind) {
      const std::string width = firstStyle(im, node, "border-width", "border-top-width", "border-left-width");
      char* end = nullptr;
      const double number = std::strtod(width.c_str(), &end);
      kind = !width.empty() && end != width.c_str() && number <= 0 ? "none" : "solid";
    }
    AppendQuotedOption(out, size, " ", "CellBorderStyle", kind, "");
  }
}

// addBorderOptions for a node that starts the options: without style sheet
// rules what it adds is its style text's, kept by that text.
void addKeptBorderOptions(htmlimport_info* im, htmlnode_info* node, char* out, size_t size) {
  const htmlattr_info* style = FindAttribute(node, "style");
  if (out[0] != '\0' || im->CssRules || im->CssRules2 || !style || !style->Value) {
    addBorderOptions(im, node, out, size);
    return;
  }
  // The key is made on the stack: a long style text takes the heap.
  char small[512];
  std::string large;
  small[0] = 'C';
  char* colon = std::to_chars(small + 1, small + 32, size).ptr;
  *colon = ':';
  const size_t head = static_cast<size_t>(colon + 1 - small);
  const size_t styleLength = std::strlen(style->Value);
  char* text = small;
  if (head + styleLength > sizeof small) {
    large.assign(small, head);
    large.resize(head + styleLength);
    text = large.data();
  }
  std::memcpy(text + head, style->Value, styleLength);
  const std::string_view key(text, head + styleLength);
  if (const std::string* kept = KeptRecordBytes(im->InlineAnswers, key); kept && kept->size() < size) {
    std::memcpy(out, kept->c_str(), kept->size() + 1);
    return;
  }
  addBorderOptions(im, node, out, size);
  KeepRecordBytes(im->InlineAnswers, key, out);
}

// The names as this file writes them are found first, without the case
// folding search.
bool hasOption(const char* out, const char* name) { return std::strstr(out, name) || FindTextNoCase(out, name); }

bool bothBorderOptions(const char* out) {
  return hasOption(out, "CellBorderColor=") && hasOption(out, "CellBorderStyle=");
}

}  // namespace

std::string TrimmedText(const char* text) {
  std::string_view v = text ? text : "";
  while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
  return std::string(v);
}

std::string CellStyle(const htmlimport_info* im, htmlnode_info* node, const char* property) {
  if (!node) return {};
  bool served = false;
  if (const char* own = KeptInlineValue(im->InlineAnswers, node, property, &served)) return TrimmedText(own);
  if (served && !im->CssRules && !im->CssRules2) return {};
  const ParserText value(served ? FindStyleValueFromCSSRules(node, property, im->CssRules, im->CssRules2)
                                : FindStyleValue(node, property, im->CssRules, im->CssRules2));
  return TrimmedText(value.get());
}

bool BuildCellBorderString(htmlimport_info* im, htmlnode_info* node, char* out, size_t size) {
  if (!node || !out || size == 0) return false;
  // Depth first through the node's subtree: rows speak first, then their
  // cells; a cell's own content is not looked into. The walk keeps no stack.
  htmlnode_info* n = node;
  for (;;) {
    const bool cell = IsTableElement(n, "td") || IsTableElement(n, "th");
    const bool row = IsTableElement(n, "tr");
    // A row or cell without style values of its own answers none of the
    // nine look-ups of its options.
    if ((cell || row) && MayHaveStyleValues(n, im->CssRules, im->CssRules2)) {
      addKeptBorderOptions(im, n, out, size);
      if (bothBorderOptions(out)) return true;
    }
    if (n->FirstChild && !cell) {
      n = n->FirstChild;
      continue;
    }
    while (n != node && !n->Next) n = n->Parent;
    if (n == node) return false;
    n = n->Next;
  }
}

// The cell's look made from its texts (and the sheet's rules). Out of line:
// the cells of a table mostly repeat a look kept before.
[[gnu::noinline]] static void makeCellLook(htmlimport_info* im, htmlnode_info* cell, htmlnode_info* row,
                                           htmlnode_info* table, CellLook* made) {
  const CellNodes nodes(im, cell, row, table);
  made->justification = cellJustification(nodes);
  borderWidths(im, nodes, made);
  made->imageName = backgroundImageName(nodes);
  backgroundColor(nodes, made);
}

void SetCellProperties(alterctx_info* c, htmlimport_info* im, htmlnode_info* cell) {
  im->CellBorderSet = 0;
  htmlnode_info* row = nearestStart(cell, "tr");
  // Past a row that holds the cell itself no table stands between them.
  htmlnode_info* table = row && row == cell->Parent ? nearestStart(row, "table") : FindAncestor(cell, "table", nullptr);
  // Without style sheet rules (which may tell cells of one style apart) the
  // look is the texts': kept by them, made once.
  CellLookKey key;
  const htmlattr_info* valign[3] = {};
  const bool keyed = !im->CssRules && !im->CssRules2 && im->InlineAnswers;
  if (keyed) makeCellLookKey(im, cell, row, table, &key, valign);
  const bool keep = key.length > 0 && key.fits;
  const CellLook* kept = keep ? KeptCellLook(im->InlineAnswers, key.view()) : nullptr;
  CellLook made;
  if (!kept) {
    makeCellLook(im, cell, row, table, &made);
    if (keep) KeepCellLook(im->InlineAnswers, key.view(), made);
  }
  const CellLook& look = kept ? *kept : made;
  setJustification(im, look.justification);
  pendrec_info* record = im->TableLevels[im->TableLevel].Cell;
  if (record && (!IsTableCell(record->signature) || record->length < 18)) record = nullptr;
  if (record) {
    setBorderWidths(im, look, record);
    setVerticalAlignment(cell, row, table, record, keyed ? valign : nullptr);
  }
  writeBackgroundImage(c, im, look.imageName);
  writeBackgroundColor(c, im, look, row != nullptr, record);
  if (IsTableElement(cell, "th")) writeHeaderScope(c, im, cell);
  if (im->TabbedTableLevel[im->TableLevel]) writeTabLabel(c, im, cell);
}
