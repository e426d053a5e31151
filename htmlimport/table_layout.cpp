// The table skeleton written before a table's content: the paragraph it
// stands in, the pre-table and border records, the table begin, a cell with
// an empty paragraph for every row and column, the table end and the
// paragraph after it; and the column widths the cells take.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builders/builder_common.h"
#include "builders/table_records.h"
#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/units.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "host/host_log.h"
#include "htmlimport/block_strings.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/pending_records.h"
#include "htmlimport/table_import.h"
#include "htmlparse/html_lexer.h"

namespace {

constexpr int32_t kPageWidth = 12240;
constexpr int32_t kDefaultTableWidth = 10200;
constexpr int32_t kDefaultLeftMargin = 1440;
constexpr int32_t kFitLeftMargin = 1080;
constexpr int32_t kFitRightExtent = 11520;
constexpr int32_t kCellGap = 45;
constexpr int32_t kFractionScale = 28800;
// Records looked at when a nested table searches back for the room it
// stands in, or a paragraph reference for its definition: enough for the
// records of one cell's paragraph, and a bound on the cost of many tables.
constexpr int kLookBackLimit = 1000;

int32_t toTwips(double inches) {
  const double twips = inches * 1440.0;
  if (!(twips > 0)) return 0;
  return twips >= 65535 ? 65535 : static_cast<int32_t>(twips);
}
int32_t roundTwips(double inches) {
  const double twips = std::floor(inches * 1440.0 + 0.5);
  if (!(twips > 0)) return 0;
  return twips >= 65535 ? 65535 : static_cast<int32_t>(twips);
}

// A length given to a cell is the room inside its left border, as the
// export writes it; the border goes back into the cell's extent, so a
// width read back is the width written. The border is the cell's CSS left
// width, else the table's border attribute.
int32_t leftBorderTwips(htmlimport_info* im, htmlnode_info* table, htmlnode_info* cell) {
  std::string width = CellStyle(im, cell, "border-left-width");
  long pixels = 0;
  if (!width.empty()) {
    pixels = strcasecmp(width.c_str(), "none") == 0 ? 0 : std::strtol(width.c_str(), nullptr, 10);
  } else if (const htmlattr_info* border = FindAttribute(table, "border")) {
    pixels = border->Value && border->Value[0] ? std::strtol(border->Value, nullptr, 10) : 1;
  }
  if (strcasecmp(CellStyle(im, cell, "border-left-style").c_str(), "none") == 0) pixels = 0;
  return static_cast<int32_t>(std::clamp<long>(pixels, 0, 15)) * 15;
}

// An inch option of the extended option text, or false.
bool inchOption(const optionnames_info& options, const char* name, double* inches) {
  char value[64];
  if (!options.options || !GetIndexedPropertyValue(options, name, value, sizeof value)) return false;
  *inches = std::strtod(value, nullptr);
  if (!std::isfinite(*inches)) *inches = 0;
  return true;
}

uint16_t word(const pendrec_info* n, uint32_t at) { return n->length >= at + 2 ? LoadWord(n->data() + at) : 0; }

bool named(const htmlnode_info* n, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (IsTableElement(n, name)) return true;
  return false;
}

// What follows the table: its next sibling or, for a table that ends a
// div (as the export wraps each table), what follows that div. A block
// there opens its own paragraph, and the div's end adds none before it.
const htmlnode_info* blockAfter(const htmlnode_info* table) {
  const htmlnode_info* n = table;
  while (!n->Next && n->Parent && named(n->Parent, {"div"})) n = n->Parent;
  return n->Next;
}

// Whether the node is a text of blanks only.
bool blankText(const htmlimport_info* im, const htmlnode_info* n) {
  const htmllexer_info* lexer = im->ParseLexer;
  if (!n || n->Type != NodeText || !lexer) return false;
  for (uint32_t at = n->TextStart; at < n->TextEnd && at < lexer->BufferLength; ++at)
    if (!std::isspace(static_cast<unsigned char>(lexer->Buffer[at]))) return false;
  return true;
}

STATUS keepFirst(STATUS* first, STATUS status) {
  if (status != NOERROR && *first == NOERROR) *first = status;
  return status;
}

STATUS append(const uint8_t* record, uint16_t signature, uint32_t length, htmlimport_info* im) {
  return AppendPendingRecord(record, signature, length, im);
}

const uint8_t* textHeader(const alterctx_info* c) {
  return c->writer.item ? c->writer.item->state->defaultTextHeader : nullptr;
}

// The current text header in copy, its face the one text right inside the
// element takes; null without an item.
const uint8_t* textHeaderWithFace(alterctx_info* c, htmlimport_info* im, htmlnode_info* element, uint8_t (&copy)[8]) {
  const uint8_t* current = textHeader(c);
  if (!current) return nullptr;
  std::memcpy(copy, current, sizeof copy);
  copy[4] = ElementFace(c, im, element, copy[4]);
  return copy;
}

// The left margin of a paragraph the table takes over: from its definition,
// found searching back from its reference.
int32_t leftMarginOf(const pendrec_info* reference) {
  const uint16_t id = word(reference, 2);
  int steps = 0;
  for (const pendrec_info* n = reference->prev(); n && steps < kLookBackLimit; n = n->prev(), ++steps) {
    if (n->signature != SIG_CD_PABDEFINITION || word(n, 4) != id) continue;
    const uint16_t flags2 = word(n, 68);
    if (flags2 & 0x10) return word(n, 74);
    if (flags2 & 0x04) return word(n, 70);
    if (flags2 & 0x300) return kDefaultLeftMargin;
    return word(n, 18) ? word(n, 18) : word(n, 14);
  }
  return kDefaultLeftMargin;
}

// A percentage width of a nested table: of the room of the cell or
// paragraph it stands in. A paragraph gives its room only when its margins
// lie within the cell's edges: a block's left margin in a cell is measured
// from the body's inch, which in a later column says nothing of where the
// cell lies (and blocks once ended at their column's width, not an edge:
// read as edges, that made a table narrower on every trip).
bool roomWidth(htmlimport_info* im, double percent, int32_t* width) {
  const pendrec_info* inner = nullptr;  // the nearest paragraph with room
  int steps = 0;
  for (const pendrec_info* n = im->PendingInsert; n; n = n->prev(), ++steps) {
    if (steps >= kLookBackLimit) n = im->TableLevels[im->TableLevel - 1].Cell;
    if (!n) return false;
    const bool cell = IsTableCell(n->signature) && n->length >= 8;
    const bool pab = n->signature == SIG_CD_PABDEFINITION && n->length >= 18;
    if (!cell && !pab) continue;
    const int32_t left = word(n, cell ? 4 : 14), right = word(n, cell ? 6 : 16);
    if (left >= right) {
      if (cell) return false;
      continue;
    }
    if (pab) {
      if (!inner) inner = n;
      continue;
    }
    int32_t from = left, to = right;
    if (inner && word(inner, 14) >= left && word(inner, 16) <= right) {
      from = word(inner, 14);
      to = word(inner, 16);
    }
    *width = std::clamp<int32_t>(static_cast<int32_t>(percent / 100.0 * (to - from)), 0, 65535);
    return true;
  }
  return false;
}

uint16_t spacingFrom(const optionnames_info& options, const char* option, htmlnode_info* table,
                     const char* attribute) {
  double inches = 0;
  if (inchOption(options, option, &inches)) return static_cast<uint16_t>(roundTwips(inches));
  const htmlattr_info* value = FindAttribute(table, attribute);
  if (!value) return 0;
  const long number = value->Value ? std::strtol(value->Value, nullptr, 10) : 0;
  return ClampToUnsigned16(static_cast<int64_t>(std::max(0L, number)) * 20);
}

// The table's first cell's own padding-top and padding-right, when it
// has them, as the padding and spacing of the table. Its style text's
// answers are the ones its cells were asked for (traced look-ups go the
// long way, which logs them).
void firstCellSpacing(htmlimport_info* im, htmlnode_info* table, uint16_t* padding, uint16_t* spacing) {
  htmlnode_info* cell = FindElement(table->FirstChild, "td", "th", nullptr, nullptr);
  if (!cell) return;
  const bool traced = StyleLookupsTraced();
  auto own = [&](const char* property, uint16_t* target) {
    const ParserText v(traced ? StyleAttrElem(cell, property, nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                              im->CssRules, im->CssRules2)
                              : FindKeptStyleValue(im->InlineAnswers, cell, property, im->CssRules, im->CssRules2));
    if (v) *target = static_cast<uint16_t>(roundTwips(CSSLengthToInches(im->Units, v.get(), 0.0f)));
  };
  own("padding-top", padding);
  own("padding-right", spacing);
}

void putPab(uint8_t* pab, uint16_t id, int32_t left, int32_t right, bool width100) {
  std::memset(pab, 0, kPabFullLength);
  StoreWord(pab, SIG_CD_PABDEFINITION);
  StoreWord(pab + 2, kPabFullLength);
  StoreWord(pab + 4, id);
  StoreWord(pab + 14, ClampToUnsigned16(left));
  StoreWord(pab + 16, ClampToUnsigned16(right));
  StoreWord(pab + 18, ClampToUnsigned16(left));
  StoreWord(pab + 62, 0x0186);
  StoreWord(pab + 68, width100 ? 0x0794 : 0x0494);
  StoreWord(pab + 80, 100);
}

// ApplyTableProperties on the record (ApplyBorderProperties for a border
// record), its effect kept by the record's bytes and the option text: the
// tables of a mail mostly repeat their options, which are then read once.
STATUS applyOptions(htmlimport_info* im, alterctx_info* c, uint16_t signature, uint8_t* record, uint32_t size,
                    const char* options, int newRecord) {
  const bool border = signature == SIG_CD_BORDERINFO;
  // The key is made on the stack: a long option text takes the heap.
  char small[1024];
  std::string large;
  std::string_view key;
  if (im->InlineAnswers) {
    const size_t optionLength = options ? std::strlen(options) : 0;
    const size_t length = 5 + size + optionLength;
    char* out = small;
    if (length > sizeof small) {
      large.resize(length);
      out = large.data();
    }
    out[0] = border ? 'B' : 'T';
    out[1] = static_cast<char>(newRecord);
    std::memcpy(out + 2, &signature, sizeof signature);
    std::memcpy(out + 4, record, size);
    out[4 + size] = options ? '\1' : '\0';
    if (optionLength) std::memcpy(out + 5 + size, options, optionLength);
    key = std::string_view(out, length);
    if (const std::string* kept = KeptRecordBytes(im->InlineAnswers, key); kept && kept->size() == size) {
      std::memcpy(record, kept->data(), size);
      return NOERROR;
    }
  }
  const STATUS status = border ? ApplyBorderProperties(im->Session, signature, record, options, newRecord)
                               : ApplyTableProperties(im->Session, c, signature, record, size, options, newRecord);
  if (status == NOERROR && !key.empty())
    KeepRecordBytes(im->InlineAnswers, key, std::string_view(reinterpret_cast<const char*>(record), size));
  return status;
}

// The attributes a cell's width is read from, found in one pass (the first
// of each name, as FindAttribute finds it).
struct WidthAttributes {
  const htmlattr_info* colspan = nullptr;
  const htmlattr_info* style = nullptr;
  const htmlattr_info* width = nullptr;
  explicit WidthAttributes(const htmlnode_info* cell) {
    for (const htmlattr_info* a = cell->Attributes; a; a = a->Next) {
      if (!a->Name) continue;
      const char first = static_cast<char>(a->Name[0] | 0x20);
      if (first == 'c' && !colspan && SameNameNoCase(a->Name, "colspan")) colspan = a;
      if (first == 's' && !style && SameNameNoCase(a->Name, "style")) style = a;
      if (first == 'w' && !width && SameNameNoCase(a->Name, "width")) width = a;
    }
  }
};

// A cell whose style text names no width gives none when no sheet rule can
// apply: its width is then not looked up (a comment in the text might join
// the letters of a name, so such a text is looked up as ever).
bool namesNoWidth(const htmlimport_info* im, const htmlattr_info* style) {
  if (im->CssRules || im->CssRules2 || StyleLookupsTraced()) return false;
  const char* text = style && style->Value ? style->Value : "";
  // One pass for a comment's slash or the name's first letter.
  for (const char* at = std::strpbrk(text, "/wW"); at; at = std::strpbrk(at + 1, "/wW"))
    if (*at == '/' || strncasecmp(at + 1, "idth", 4) == 0) return false;
  return true;
}

}  // namespace

uint16_t StagedColumnWidth(const htmlimport_info* im, int level, int column) {
  if (!im || !im->Session || level < 1 || level > kMaxImportTableLevel || column < 0 || column >= kGridColumns)
    return 0;
  return im->Session->WorkState->TableStaging.levelColumnWidths[level][column];
}

void CalcColumnWidths(htmlimport_info* im, htmlnode_info* table, int columns) {
  const int level = im->TableLevel;
  tablestaging_info& staging = im->Session->WorkState->TableStaging;
  const int32_t tableWidth = staging.levelTableWidths[level];
  uint16_t* widths = staging.levelColumnWidths[level];
  std::string width = CellStyle(im, table, "width");
  if (width.empty())
    if (const htmlattr_info* attribute = FindAttribute(table, "width")) width = TrimmedText(attribute->Value);
  const bool absolute = !width.empty() && width.find('%') == std::string::npos;
  for (int i = 0; i < columns; ++i) widths[i] = static_cast<uint16_t>(tableWidth / columns);
  std::fill(std::begin(staging.levelColumnFlags[level]), std::end(staging.levelColumnFlags[level]), 0);

  const bool tabbed = im->TabbedTableLevel[level] != 0;
  htmlnode_info* row = table->FirstChild ? FindElement(table->FirstChild, "tr", nullptr, nullptr, nullptr) : nullptr;
  for (; row; row = row->Next) {
    if (!IsTableElement(row, "tr") || (tabbed && IsTabbedTable(im, row, nullptr))) continue;
    bool given[kGridColumns] = {};
    bool usable = true;
    int walked = 0;
    for (htmlnode_info* cell = FindElement(row->FirstChild, "td", "th", nullptr, nullptr);
         cell && walked < kGridColumns; cell = cell->Next, ++walked) {
      if (!IsTableElement(cell, "td") && !IsTableElement(cell, "th")) break;
      const WidthAttributes attributes(cell);
      const htmlattr_info* colspan = attributes.colspan;
      if (colspan && colspan->Value && std::strtol(colspan->Value, nullptr, 10) > 1) {
        usable = false;
        break;
      }
      // A cell without a width says nothing: its place in the grid is not
      // looked for.
      std::string value =
          !namesNoWidth(im, attributes.style) && MayHaveStyleValues(cell, im->CssRules, im->CssRules2)
              ? CellStyle(im, cell, "width")
              : std::string();
      if (value.empty() && attributes.width) value = TrimmedText(attributes.width->Value);
      if (value.empty()) continue;
      uint8_t r = 0, column = 0xFF;
      FindCellRecord(cell, im, &r, &column, tabbed);
      if (column >= columns || given[column]) continue;
      int64_t twips = 0;
      if (value.find('%') != std::string::npos)
        twips = static_cast<int64_t>(CssLeadingDecimal(value.c_str()) / 100.0 * tableWidth);
      else
        twips = roundTwips(CSSLengthToInches(im->Units, value.c_str(), 6.0f / static_cast<float>(columns))) +
                leftBorderTwips(im, table, cell);
      widths[column] = ClampToUnsigned16(std::max<int64_t>(twips, 0));
      given[column] = true;
    }
    if (usable && std::all_of(given, given + columns, [](bool g) { return g; })) break;
  }

  if (!absolute) return;
  int64_t sum = 0;
  for (int i = 0; i < columns; ++i) sum += widths[i];
  if (sum <= 0) return;
  const double ratio = static_cast<double>(tableWidth) / static_cast<double>(sum);
  if (ratio >= 0.99 && ratio <= 1.01) return;
  for (int i = 0; i < columns; ++i) widths[i] = ClampToUnsigned16(static_cast<int64_t>(widths[i] * ratio));
}

STATUS ImportTable(int columns, int rows, htmlimport_info* im, alterctx_info* c, htmlnode_info* table,
                   bool noOptionText) {
  LSXLsiSession* s = im->Session;
  tablestaging_info& staging = s->WorkState->TableStaging;
  const int level = im->TableLevel;
  const char* options = im->ImportOptions;
  STATUS first = NOERROR;

  // 1 to 4: the table's width and its columns'.
  int32_t tableWidth = kDefaultTableWidth;
  const bool tabbed = im->TabbedTableLevel[level] != 0;
  bool explicitWidth = false;
  if (const htmlattr_info* attribute = FindAttribute(table, "width")) {
    const char* value = attribute->Value ? attribute->Value : "";
    if (!std::strchr(value, '%')) {
      tableWidth = toTwips(CSSLengthToInches(im->Units, value, 7.0f));
      explicitWidth = true;
    } else if (level > 1 && im->PendingInsert && roomWidth(im, CssLeadingDecimal(value), &tableWidth)) {
      explicitWidth = true;
    }
    if (strcasecmp(value, "100%") == 0) im->Width100Flag = 1;
  }
  if (level > 1 && tableWidth > staging.levelTableWidths[level - 1]) {
    tableWidth = staging.levelTableWidths[level - 1];
    explicitWidth = true;
  }
  staging.levelTableWidths[level] = static_cast<uint16_t>(tableWidth);
  CalcColumnWidths(im, table, columns);
  const bool width100 = im->Width100Flag != 0;

  // 5: the paragraph the table stands in.
  bool reused = false;
  // A block that opens the body appends at the end rather than at an insert
  // point: its paragraph holds the table just the same.
  pendrec_info* at = InsertPointRecord(im);
  if (at && at->signature == SIG_CD_TEXT && at->length == 8 && at->prev() &&
      at->prev()->signature == SIG_CD_PABREFERENCE && named(table->Parent, {"div", "p", "center", "ol", "ul"})) {
    im->PendingInsert = at->prev();
    reused = true;
  } else {
    const uint8_t paragraph[2] = {static_cast<uint8_t>(SIG_CD_PARAGRAPH), 2};
    // A table in a list item stands in the paragraph its item's indent
    // holds.
    uint8_t reference[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4, 1, 0};
    if (im->TableLevels[level].InItem) StoreWord(reference + 2, im->TablePabId[level]);
    keepFirst(&first, append(paragraph, SIG_CD_PARAGRAPH, 2, im));
    // Before any definition exists, the reference would name one the item
    // lacks: the paragraph gets the default definition under that id.
    keepFirst(&first, AppendFirstDefinition(c, im));
    keepFirst(&first, append(reference, SIG_CD_PABREFERENCE, 4, im));
  }

  // 6: the border bracket.
  blockstyle_info style = ImportBlockStyle(im);
  style.tableLevel = static_cast<uint16_t>(level);
  CalcBorderSetFromHTML(style, table, s->ValueSlot1, kValueSlotSize, false);
  const std::string border = s->ValueSlot1;
  const bool bracketed = tabbed || reused || !border.empty();
  if (bracketed) keepFirst(&first, AppendBeginRecord(SIG_CD_PRETABLEBEGIN, 1, im));

  // 7 to 10: the pre-table record and the table's margins.
  uint8_t pre[kPreTableLength + 256] = {};
  StoreWord(pre, SIG_CD_PRETABLEBEGIN);
  StoreWord(pre + 2, kPreTableLength);
  uint32_t fit = width100 ? 1 : 0;
  pre[8] = static_cast<uint8_t>(rows);
  pre[9] = static_cast<uint8_t>(columns);
  uint32_t columnBits = 0;
  for (int i = 0; i < columns; ++i)
    if (staging.levelColumnFlags[level][i]) columnBits |= 1u << (i % 32);
  StoreLong(pre + 10, columnBits);
  StoreLong(pre + 4, fit);
  keepFirst(&first, applyOptions(im, c, SIG_CD_PRETABLEBEGIN, pre, sizeof pre, options, 1));
  if (tabbed) pre[18] = 4;

  double inches = 0;
  int32_t left = kDefaultLeftMargin;
  // The table's own names are read from the option text's index.
  optionnames_info names;
  IndexOptionNames(options, &names);
  if (inchOption(names, "TableMarginLeft=", &inches))
    left = toTwips(inches);
  else if (im->TableLevels[level].InItem)
    left = c->currentPab.pab.leftMargin;  // the item's text indent
  else if (im->PendingInsert && im->PendingInsert->signature == SIG_CD_PABREFERENCE)
    left = leftMarginOf(im->PendingInsert);
  int32_t right = 0;
  if (explicitWidth && tableWidth != 0)
    right = tableWidth;
  else if (inchOption(names, "TableMarginRight=", &inches))
    right = std::max(toTwips(inches) - left, 0);
  else
    right = std::max(kPageWidth - left, 0);
  char value[64];
  if (options && GetIndexedPropertyValue(names, "TableWidth=", value, sizeof value) &&
      strncasecmp(value, "FIT", 3) == 0 && strcasecmp(value, "FIT_TO_WINDOW") == 0) {
    if (!(explicitWidth && tableWidth != 0)) {
      left = kFitLeftMargin;
      right = kFitRightExtent;
    }
    fit |= 1;
  }
  if (width100) fit |= 1;
  StoreLong(pre + 4, LoadLong(pre + 4) | fit);
  keepFirst(&first, append(pre, SIG_CD_PRETABLEBEGIN, LoadWord(pre + 2), im));
  // 11: where the table's records begin.
  if (!RecordAnchorOf(im, table)) SetRecordAnchor(im, table, im->PendingLast);

  // 12: the border record and the end of the bracket.
  if (bracketed) {
    if (!border.empty() || FindTextNoCase(options, "BorderColor=") || FindTextNoCase(options, "BorderEffects=") ||
        FindTextNoCase(options, "BorderThickness")) {
      uint8_t record[kBorderLength] = {};
      StoreWord(record, SIG_CD_BORDERINFO);
      StoreWord(record + 2, kBorderLength);
      keepFirst(&first, applyOptions(im, c, SIG_CD_BORDERINFO, record, sizeof record, options, 1));
      if (!border.empty())
        keepFirst(&first, applyOptions(im, c, SIG_CD_BORDERINFO, record, sizeof record, border.c_str(), 0));
      keepFirst(&first, append(record, SIG_CD_BORDERINFO, kBorderLength, im));
    }
    keepFirst(&first, AppendEndRecord(SIG_CD_PRETABLEBEGIN, 1, im));
  }

  // 13: the table begin.
  const uint16_t beginSignature = level > 1 ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN;
  uint16_t spacing = spacingFrom(names, "cellspacing=", table, "cellspacing");
  uint16_t padding = spacingFrom(names, "cellpadding=", table, "cellpadding");
  firstCellSpacing(im, table, &padding, &spacing);
  uint8_t begin[kTableBeginLength] = {static_cast<uint8_t>(beginSignature), kTableBeginLength};
  StoreWord(begin + 2, static_cast<uint16_t>(left));
  StoreWord(begin + 4, std::max<uint16_t>(40, spacing));
  StoreWord(begin + 6, std::max<uint16_t>(60, padding));
  StoreWord(begin + 8, spacing);
  StoreWord(begin + 10, padding);
  StoreWord(begin + 12, static_cast<uint16_t>(2 | (noOptionText || width100 ? 1 : 0)));
  keepFirst(&first, applyOptions(im, c, beginSignature, begin, sizeof begin, options, 1));
  keepFirst(&first, append(begin, beginSignature, sizeof begin, im));

  // 14, 15: what every cell starts from.
  RaiseToInputPabIds(c, im);
  uint8_t borderByte = 0;
  uint16_t borderWord = 0;
  if (options && GetIndexedPropertyValue(names, "CellBorder=", value, sizeof value))
    CellBorderBits(value, &borderByte, &borderWord);

  // 16: the cells, each with an empty paragraph of its own.
  const bool nested = level > 1;
  const uint16_t cellSignature = nested ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL;
  const uint16_t* widths = staging.levelColumnWidths[level];
  importtablelevel_info& state = im->TableLevels[level];
  // A cell's empty line takes the face of the table's text, not the last
  // run's.
  uint8_t cellHeader[8];
  const uint8_t* const cellText = textHeaderWithFace(c, im, table, cellHeader);
  for (int r = 0; r < rows; ++r) {
    int32_t x = left;
    for (int col = 0; col < columns; ++col) {
      const int32_t width = widths[col];
      int64_t fraction = 0;
      if (width100)
        fraction = tableWidth ? static_cast<int64_t>(width) * kFractionScale / tableWidth : 0;
      else
        fraction = right ? static_cast<int64_t>(right / columns) * kFractionScale / right : 0;
      uint8_t cell[kTableCellLength] = {static_cast<uint8_t>(cellSignature), kTableCellLength};
      cell[2] = static_cast<uint8_t>(r);
      cell[3] = static_cast<uint8_t>(col);
      const uint16_t leftEdge = ClampToUnsigned16(static_cast<int64_t>(x) + spacing);
      const uint16_t rightEdge = ClampToUnsigned16(static_cast<int64_t>(x) + spacing + width);
      StoreWord(cell + 4, leftEdge);
      StoreWord(cell + 6, rightEdge);
      c->rightEdge[level] = rightEdge;
      x = std::min<int32_t>(x + width + kCellGap, 0x7FFFFFF);
      StoreWord(cell + 8, ClampToUnsigned16(fraction));
      cell[10] = borderByte;
      const uint16_t flags = GridFlags(im, level, r, col);
      cell[11] = static_cast<uint8_t>(2 | (flags & (GRID_HIDDEN_LAST_ROW | GRID_HIDDEN_ABOVE)));
      StoreWord(cell + 12, borderWord);
      const uint8_t rowSpan = GridSpanRows(im, level, r, col), columnSpan = GridSpanColumns(im, level, r, col);
      cell[14] = rowSpan ? rowSpan : 1;
      cell[15] = columnSpan ? columnSpan : 1;
      keepFirst(&first, append(cell, cellSignature, sizeof cell, im));
      if (col == 0) state.RowCells[r] = im->PendingLast;

      const uint8_t paragraph[2] = {static_cast<uint8_t>(SIG_CD_PARAGRAPH), 2};
      keepFirst(&first, append(paragraph, SIG_CD_PARAGRAPH, 2, im));
      uint8_t pab[kPabFullLength];
      const uint16_t id = ++c->highestPabId;
      putPab(pab, id, leftEdge, rightEdge, width100);
      keepFirst(&first, append(pab, SIG_CD_PABDEFINITION, sizeof pab, im));
      uint8_t reference[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4};
      StoreWord(reference + 2, id);
      keepFirst(&first, append(reference, SIG_CD_PABREFERENCE, 4, im));
      if (col >= kGridColumns || !staging.cellTexts[col])
        keepFirst(&first, AppendTextRecord("", 0, cellText, im));
    }
  }

  // 17 to 19: the table end and the paragraph after the table.
  const uint16_t endSignature = nested ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND;
  const uint8_t end[kTableEndLength] = {static_cast<uint8_t>(endSignature), kTableEndLength};
  keepFirst(&first, append(end, endSignature, sizeof end, im));
  if (im->DebugLevel > 2)
    HostLogText("%s: Sig=%ld Len=%ld sizeof=%ld", 0, nested ? "NestedTableEnd" : "TableEnd",
                static_cast<long>(endSignature), static_cast<long>(kTableEndLength), 6L);
  if (named(blockAfter(table), {"div", "p", "h1", "h2", "h3", "center", "caption", "ol", "ul"})) return first;
  if (!nested && TableEndsItemBeforeItem(im, table)) return first;

  const uint8_t paragraph[2] = {static_cast<uint8_t>(SIG_CD_PARAGRAPH), 2};
  keepFirst(&first, append(paragraph, SIG_CD_PARAGRAPH, 2, im));
  if (nested) {
    const STATUS loaded = LoadDefaultPab(im->TablePabId[level], 1, c);
    const uint16_t id = ++c->highestPabId;
    _CDPABDEFEXT& model = c->defaultPab;
    if ((loaded == NOERROR && model.pab.length > kPabBaseLength && model.firstLineLeftMarginOffset >= 1440) ||
        model.leftMarginOffset >= 1440) {
      if (model.firstLineLeftMarginOffset >= 1440) model.firstLineLeftMarginOffset -= 1440;
      if (model.leftMarginOffset >= 1440) model.leftMarginOffset -= 1440;
      model.pab.id = id;
      const uint16_t length = std::clamp<uint16_t>(model.pab.length, kPabBaseLength, kPabFullLength);
      keepFirst(&first, append(reinterpret_cast<const uint8_t*>(&model), SIG_CD_PABDEFINITION, length, im));
      im->TablePabId[level] = id;
      StoreWord(c->currentPabRef + 2, id);
    }
  }
  uint8_t reference[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4};
  StoreWord(reference + 2, im->TablePabId[level]);
  keepFirst(&first, append(reference, SIG_CD_PABREFERENCE, 4, im));
  // The line after the table holds what follows it in its parent: its
  // empty start takes the face of that text, not the last run's.
  uint8_t header[8];
  keepFirst(&first, AppendTextRecord("", 0, textHeaderWithFace(c, im, table->Parent, header), im));
  return first;
}

// A table that ends its list item with another item after it, or a block
// after the item's list: that item or block opens its own paragraph, and
// one closing the table would show as an empty item.
bool TableEndsItemBeforeItem(const htmlimport_info* im, const htmlnode_info* table) {
  const auto nextOf = [im](const htmlnode_info* n) {
    n = n->Next;
    while (blankText(im, n)) n = n->Next;
    return n;
  };
  if (nextOf(table) || !named(table->Parent, {"li"})) return false;
  const htmlnode_info* item = nextOf(table->Parent);
  if (item) return named(item, {"li"});
  const htmlnode_info* list = table->Parent->Parent;
  return named(list, {"ul", "ol"}) && named(nextOf(list), {"p", "div", "center"});
}
