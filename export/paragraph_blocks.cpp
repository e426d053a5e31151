#include "export/paragraph_blocks.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/colors.h"
#include "core/status.h"
#include "export/quick_format.h"
#include "export/close_tags.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/generator.h"
#include "export/list_definitions.h"
#include "export/output_pipeline.h"
#include "export/style_sheet.h"
#include "core/record_bytes.h"
#include "export/text_runs.h"

namespace {
// Fields of a paragraph definition.
constexpr uint32_t kPabId = 4, kAlignment = 6, kLineSpacing = 8, kAbove = 10, kBelow = 12, kLeftMargin = 14,
                   kFirstLine = 18, kPabFlags = 62;
// Fields of a border record: vertical and horizontal spacing on both sides.
constexpr uint32_t kBorderTop = 34, kBorderLeft = 36, kBorderBottom = 38, kBorderRight = 40;
constexpr uint32_t kPaddingLeft = 28;  // pixels
constexpr uint8_t kCellNoBlockFlags = 0x04 | 0x08;
constexpr uint16_t kMaxListLevels = sizeof(xmlgen_info::listStack) / sizeof(xmlgen_info::listStack[0]) - 1;
constexpr const char* kLeftZero = "margin-left: 0.00in;";

uint16_t firstLine(const recnode_info* def) { return RecordWord(def, kFirstLine); }
bool numbered(const recnode_info* def) { return (RecordWord(def, kPabFlags) & PAB_NUMBERED_LIST) != 0; }
bool sameDefinition(const recnode_info* a, const recnode_info* b) {
  return a && b && RecordWord(a, kPabId) == RecordWord(b, kPabId);
}
size_t depthSlot(const xmlgen_info* ctx) { return std::min<size_t>(ctx->tableDepth, kTableDepthSlots - 1); }
bool xhtml(const xmlgen_info* ctx) { return ctx->kind != GEN_KIND_HTML; }

// The table's left margin, in its begin record.
constexpr uint32_t kTableLeftMargin = 2;

// The begin record of the table the end record closes, or null: one step
// per record of the table.
const recnode_info* tableBeginOf(const recnode_info* end) {
  size_t open = 0;
  for (const recnode_info* n = end; n; n = n->prev) {
    if (IsTableEnd(n->signature)) ++open;
    if (IsTableBegin(n->signature) && --open == 0) return n;
  }
  return nullptr;
}

// The last record of what stands before the paragraph the reference opens.
const recnode_info* beforeParagraph(const recnode_info* ref) {
  const recnode_info* n = ref->prev;
  while (n && (n->signature == SIG_CD_PABDEFINITION || n->signature == SIG_CD_PARAGRAPH)) n = n->prev;
  return n;
}

// A paragraph definition that is the list's first record.
bool leadingDefinition(const recnode_info* n) { return n && n->signature == SIG_CD_PABDEFINITION && !n->prev; }

// The stored paragraph rule of the id; null when none has it.
const char* ownRule(const xmlgen_info* ctx, uint16_t id) { return ParagraphRuleOf(ctx, id); }

// The stored paragraph rule of the id; the first rule when none has it.
const char* storedRule(const xmlgen_info* ctx, uint16_t id) {
  if (const char* rule = ownRule(ctx, id)) return rule;
  return ctx->pabCssCount ? ctx->pabCss[0] : nullptr;
}

// The inches of a rule's "margin-left: N.NNin;", read without the locale;
// negative when the rule has none.
double ruleLeftMargin(const char* rule) {
  static const char kKey[] = "margin-left: ";
  const char* at = rule ? std::strstr(rule, kKey) : nullptr;
  if (!at) return -1;
  at += sizeof kKey - 1;
  double whole = 0, part = 0, scale = 1;
  bool digits = false;
  for (; *at >= '0' && *at <= '9'; ++at, digits = true) whole = whole * 10 + (*at - '0');
  if (*at == '.')
    for (++at; *at >= '0' && *at <= '9'; ++at, digits = true) part += (*at - '0') * (scale /= 10);
  return digits && std::strncmp(at, "in;", 3) == 0 ? whole + part : -1;
}

// The word after "list-style-type: " in a rule; empty when there is none.
std::string_view listTypeWord(const char* rule) {
  static const char kKey[] = "list-style-type: ";
  const char* at = rule ? std::strstr(rule, kKey) : nullptr;
  if (!at) return {};
  at += sizeof kKey - 1;
  return std::string_view(at, std::strcspn(at, "; }"));
}

// The type attribute of an HTML list for a CSS list-style type.
const char* typeAttribute(std::string_view word) {
  if (word == "decimal") return "1";
  if (word == "upper-alpha") return "A";
  if (word == "lower-alpha") return "a";
  if (word == "upper-roman") return "I";
  if (word == "lower-roman") return "i";
  return nullptr;
}

class ParagraphBlock {
 public:
  ParagraphBlock(xmlgen_info* ctx, uint16_t key, uint16_t depth)
      : ctx_(ctx),
        key_(key),
        depth_(depth),
        ref_(ctx->currentRecord),
        r_(ctx->renderers ? *ctx->renderers : BuiltinRenderers()) {}

  STATUS run();

 private:
  bool option(uint32_t word, uint32_t bit) const { return (word & bit) != 0; }
  bool standard() const { return option(ctx_->flags, GEN_STANDARD_FONT_TAGS); }
  bool usePTags() const { return option(ctx_->flags3, GEN3_USE_P_TAGS); }
  const char* lineBreak() const { return xhtml(ctx_) ? "<br />" : "<br>"; }

  void append(std::string_view text) {
    if (!status_ && !text.empty()) status_ = AppendOutput(ctx_, text.data(), text.size());
  }
  // Pops the block close tags down to and including text, never past a
  // table cell; true when something was closed.
  bool close(const char* text) { return CloseTagsUntil(ctx_, text, true, true, nullptr, false, false, true) != 0; }
  void push(const char* text) {
    if (!status_) PushCloseTag(ctx_, text);
  }

  recnode_info* topLevel() const { return ctx_->listLevelCount ? ctx_->listStack[ctx_->listLevelCount] : nullptr; }
  void removeTopLevel() {
    if (ctx_->listLevelCount) ctx_->listStack[ctx_->listLevelCount--] = nullptr;
  }
  bool closeLevel(const recnode_info* node) {
    bool closed = close(numbered(node) ? "</ol>" : "</ul>");
    if (closed) removeTopLevel();
    return closed;
  }

  bool keepsPreviousBlock() const;
  void emptyParagraphScan();
  void closePreviousBlock();
  uint16_t levelsKept(const recnode_info* def) const;
  void closeLevelsAbove(uint16_t kept);
  void closePreviousList();
  void measureDepthInItem();
  // In a table cell inside the innermost open list.
  bool inCellOfList() const {
    return HasCloseTagBefore(ctx_, "</td>", "</ol>", "</ul>") || HasCloseTagBefore(ctx_, "</table>", "</ol>", "</ul>");
  }
  void itemBlock();
  uint16_t itemGoesOn() const;
  bool firstParagraph() const;
  const recnode_info* currentDefinition() const { return definition_; }
  bool aligned() const { return definition_ && ref_->prev && !leadingDefinition(ref_->prev); }
  void plainBlock();
  void borderRecord();
  bool bareTextEndsWithBreak() const;
  void appendBlockAttributes(std::string& out) const;
  void listItem(int kind, const recnode_info* def);
  void openList(int kind, const recnode_info* def);
  void itemStyle(const recnode_info* def, std::string& style);
  void itemFont(std::string& style);

  xmlgen_info* ctx_;
  uint16_t key_, depth_;
  recnode_info* ref_;
  const generator_renderers& r_;
  STATUS status_ = NOERROR;
  uint16_t id_ = 0, remapped_ = 0;
  // The paragraph's definition: the table's entry, or past the table's 255
  // entries the one in force by its id (a long item's later paragraphs
  // keep their indent, alignment and place in a list item).
  const recnode_info* definition_ = nullptr;
  bool passedParagraph_ = false;
  const recnode_info* scanStop_ = nullptr;
  const recnode_info* border_ = nullptr;
  std::string borderCss_;
  bool continuesItem_ = false;  // the paragraph goes on in an open list item
  bool breaksItemLine_ = false;  // and on a line of its own there
  uint16_t deeper_ = 0;  // twips further in than the item's text
};

// Blocks opened outside a tabbed table's cell, a layer or a section stay
// open for the first paragraph inside it.
bool ParagraphBlock::keepsPreviousBlock() const {
  const bool sectionDivOnTop = HasCloseTag(ctx_, "</div>", true) && GetCloseTagLevel(ctx_, "</div>", true) != 0;
  if (option(ctx_->flags1, GEN1_TABBED_TABLES_IN_CSS) && ctx_->tabbedTable[depthSlot(ctx_)] && sectionDivOnTop &&
      HasCloseTag(ctx_, "</td>", false)) {
    for (const recnode_info* n = ref_->prev; n; n = n->prev) {
      if (n->signature == SIG_CD_PABREFERENCE) break;
      if (IsTableCell(n->signature)) {
        if (RecordByte(n, 3) == 0) return true;
        break;
      }
    }
  }
  if (ctx_->outermostLayerDepth) {
    for (const recnode_info* n = ref_->prev; n; n = n->prev) {
      const uint16_t s = n->signature;
      if (s == SIG_CD_PABREFERENCE || IsTableEnd(s)) break;
      if (s == SIG_CD_BOXSIZE || s == SIG_CD_POSITIONING || s == SIG_CD_LAYER) return true;
    }
  }
  return option(ctx_->flags1, GEN1_SECTIONS_IN_CSS) && sectionDivOnTop;
}

// Back from the reference over what an empty paragraph leaves behind.
void ParagraphBlock::emptyParagraphScan() {
  const recnode_info* n = ref_->prev;
  for (; n; n = n->prev) {
    const uint16_t s = n->signature;
    if (s == SIG_CD_PARAGRAPH) {
      passedParagraph_ = true;
      continue;
    }
    if (s == SIG_CD_LARGE_PARAGRAPH || s == SIG_CD_PABDEFINITION || s == SIG_CD_STYLENAME ||
        s == SIG_CD_PABFORMREF || (IsTextRecord(n) && n->length == 8))
      continue;
    break;
  }
  scanStop_ = n;
}

// The levels, from the outermost, that a paragraph of the list definition
// stays inside: those less indented than it, and one as indented that it
// goes on with (its own definition, or two numbered lists). A paragraph
// that is no list item stays in none. Right after a paragraph that went on
// in an open item (after a nested list), only that list's own items go on
// in it: another numbered list there is a list of its own, counting from 1
// (a block that follows a list at its items' indent is no part of it).
uint16_t ParagraphBlock::levelsKept(const recnode_info* def) const {
  uint16_t kept = 0;
  const bool afterItemsBlock = ctx_->itemParagraphId != 0;
  for (uint16_t level = 1; def && level <= ctx_->listLevelCount; ++level) {
    const recnode_info* node = ctx_->listStack[level];
    if (!node) break;
    if (firstLine(node) < firstLine(def)) {
      kept = level;
      continue;
    }
    if (firstLine(node) == firstLine(def) &&
        (sameDefinition(node, def) || (numbered(node) && numbered(def) && !afterItemsBlock)))
      kept = level;
    break;
  }
  return kept;
}

// Closes the open lists above the kept levels, innermost first.
void ParagraphBlock::closeLevelsAbove(uint16_t kept) {
  for (uint16_t guard = 0; ctx_->listLevelCount > kept && guard <= kMaxListLevels; ++guard) {
    const recnode_info* node = topLevel();
    const char* tag = node && numbered(node) ? "</ol>" : "</ul>";
    if (!HasCloseTag(ctx_, tag, false)) {
      removeTopLevel();  // its table cell has closed it already
      continue;
    }
    if (!closeLevel(node)) break;  // the paragraph stands in a table cell inside the list
  }
}

// A paragraph that is no list item, right after a nested list, at the
// indent of a list around that one: it goes on in that list's open item (as
// the page had it, after the nested list inside the item); the level, or
// 0.
uint16_t ParagraphBlock::itemGoesOn() const {
  const recnode_info* def = currentDefinition();
  if (!def || def->signature != SIG_CD_PABDEFINITION || !ctx_->listLevelCount) return 0;
  // A table that stands at an item's text indent (its own left margin
  // there) stands in that item, and so does the paragraph that closes it:
  // at the innermost level too.
  const recnode_info* table = nullptr;
  for (const recnode_info* n = ref_->next; n && !IsTextRecord(n) && !table; n = n->next) {
    if (IsTableBegin(n->signature)) table = n;
    if (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_PABREFERENCE) break;
  }
  const recnode_info* before = beforeParagraph(ref_);
  if (!table && before && IsTableEnd(before->signature)) table = tableBeginOf(before);
  // Right after a paragraph that went on in the innermost open item.
  const bool inItem = table || ctx_->itemParagraphId != 0;
  if (!inItem && ctx_->listLevelCount < 2) return 0;
  for (uint16_t level = ctx_->listLevelCount - (inItem ? 0 : 1); level >= 1; --level) {
    const recnode_info* node = ctx_->listStack[level];
    if (!node) return 0;
    // The item's text definition moved in as a whole (a description): it
    // goes on in that item, further in.
    const uint16_t left = RecordWord(def, kLeftMargin), itemLeft = RecordWord(node, kLeftMargin);
    if (!table && inItem && level == ctx_->listLevelCount && left > itemLeft && !inCellOfList() &&
        firstLine(def) >= firstLine(node) && firstLine(def) - firstLine(node) == left - itemLeft)
      return level;
    if (firstLine(node) == firstLine(def) && RecordWord(node, kLeftMargin) == RecordWord(def, kLeftMargin))
      return !table || RecordWord(table, kTableLeftMargin) == RecordWord(def, kLeftMargin) ? level : 0;
    if (firstLine(node) < firstLine(def)) return 0;
  }
  return 0;
}

void ParagraphBlock::closePreviousList() {
  if (ctx_->listParagraphId == remapped_) {
    continuesItem_ = ctx_->listLevelCount && ctx_->itemParagraphId == remapped_;
    // After its text, not after its table, the item's next line begins.
    const recnode_info* before = beforeParagraph(ref_);
    breaksItemLine_ = continuesItem_ && before && !IsTableEnd(before->signature);
    measureDepthInItem();
    return;
  }
  const recnode_info* def = FindNumberedListPab(ctx_, id_);
  if (!def) def = FindBulletListPab(ctx_, id_);
  if (const uint16_t level = def ? 0 : itemGoesOn()) {
    closeLevelsAbove(level);
    continuesItem_ = ctx_->listLevelCount == level;
    measureDepthInItem();
    return;
  }
  closeLevelsAbove(levelsKept(def));
}

// How much further in than its item's text a paragraph that goes on in the
// item stands.
void ParagraphBlock::measureDepthInItem() {
  const recnode_info* def = currentDefinition();
  const recnode_info* top = topLevel();
  deeper_ = 0;
  if (!continuesItem_ || !def || !top || def->signature != SIG_CD_PABDEFINITION || inCellOfList()) return;
  const uint16_t left = RecordWord(def, kLeftMargin), itemLeft = RecordWord(top, kLeftMargin);
  if (left > itemLeft && firstLine(def) >= firstLine(top) && firstLine(def) - firstLine(top) == left - itemLeft)
    deeper_ = static_cast<uint16_t>(left - itemLeft);
}

// A block inside the open item, standing further in than its text (in
// pixels, 15 twips each, which read back as they were written).
void ParagraphBlock::itemBlock() {
  char open[64];
  QuickFormat(open, sizeof open, "<div style=\"margin-left: %dpx\">", static_cast<int>((deeper_ + 7) / 15));
  append(open);
  push("</div>");
  ctx_->itemBlockOpen = true;
}

// A browser shows no line for the break that ends the text right before a
// block. Text outside any block whose last line is empty needs one more
// break before the next block, or that line is lost (and on the next read,
// one line more).
bool ParagraphBlock::bareTextEndsWithBreak() const {
  if (standard() || keepsPreviousBlock()) return false;
  if (HasCloseTagBefore(ctx_, "</div>", "</p>", "</ol>", "</ul>") ||
      (usePTags() && HasCloseTagBefore(ctx_, "</p>", "</div>", "</ol>", "</ul>")) ||
      HasCloseTagBefore(ctx_, "</ol>", "</ul>") || HasCloseTagBefore(ctx_, "</ul>", "</ol>"))
    return false;
  // A table's own paragraph ends the line before it with its own break.
  for (const recnode_info* t = ref_->next; t && !IsTextRecord(t); t = t->next) {
    const uint16_t s = t->signature;
    if (IsTableBegin(s) || s == SIG_CD_PRETABLEBEGIN) return false;
    if (s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE) break;
  }
  const recnode_info* n = ref_->prev;
  while (n && n->signature == SIG_CD_PABDEFINITION) n = n->prev;
  if (!n || n->signature != SIG_CD_PARAGRAPH) return false;
  // Blanks after the break show nothing either, nor the ends of a run or link.
  for (n = n->prev; n; n = n->prev) {
    const uint16_t s = n->signature;
    if (s == SIG_CD_BEGIN || s == SIG_CD_END || s == SIG_CD_COLOR || s == SIG_CD_HOTSPOTEND ||
        s == SIG_CD_HOTSPOTEND2 || s == SIG_CD_HOTSPOTEND3)
      continue;
    if (!IsTextRecord(n)) break;
    for (uint32_t at = n->length; at > 8; --at) {
      const uint8_t c = RecordByte(n, at - 1);
      if (c != ' ') return c == 0;
    }
  }
  return false;
}

void ParagraphBlock::closePreviousBlock() {
  const bool itemBlockOpen = ctx_->itemBlockOpen;
  ctx_->itemBlockOpen = false;
  if (itemBlockOpen && ctx_->listLevelCount && HasCloseTagBefore(ctx_, "</div>", "</p>", "</ol>", "</ul>")) {
    // What follows a block inside an item may go on in the item.
    close("</div>");
    closePreviousList();
  } else if (HasCloseTagBefore(ctx_, "</div>", "</p>", "</ol>", "</ul>")) {
    close("</div>");
    if (!passedParagraph_ && BufferedLength(ctx_) == 11 && std::memcmp(ctx_->buffer, "<div></div>", 11) == 0) {
      std::memset(ctx_->buffer, 0, 11);
      ctx_->cursor = ctx_->buffer;
    }
  } else if (usePTags() && HasCloseTagBefore(ctx_, "</p>", "</div>", "</ol>", "</ul>")) {
    if (scanStop_ && scanStop_->signature == SIG_CD_PABREFERENCE && passedParagraph_) {
      append(lineBreak());
      ctx_->cellEmpty[depthSlot(ctx_)] = 0;
    }
    close("</p>");
  } else if (HasCloseTagBefore(ctx_, "</ol>", "</ul>") || HasCloseTagBefore(ctx_, "</ul>", "</ol>")) {
    closePreviousList();
  }
}

bool ParagraphBlock::firstParagraph() const {
  if (option(ctx_->flags, GEN_FORCE_PARAGRAPHS)) return false;
  const recnode_info* n = ref_->prev;
  if (n && n->signature == SIG_CD_PABDEFINITION && n->prev) n = n->prev;
  if (n && n->signature == SIG_CD_PARAGRAPH) n = n->prev;
  if (n && n->signature == SIG_CD_LARGE_PARAGRAPH) n = n->prev;
  if (!n) return true;
  if (!IsTableCell(n->signature)) return false;
  return standard() || CellPabSuppressesBlock(ctx_, n) || (RecordByte(n, 11) & kCellNoBlockFlags);
}

void ParagraphBlock::borderRecord() {
  for (const recnode_info* n = ref_->next; n; n = n->next) {
    const uint16_t s = n->signature;
    if (IsTextRecord(n) || s == SIG_CD_BEGIN || s == SIG_CD_PABREFERENCE || IsTableBegin(s) ||
        s == SIG_CD_PRETABLEBEGIN)
      break;
    if (s == SIG_CD_BORDERINFO) {
      border_ = n;
      break;
    }
  }
  if (!border_ || !r_.borderCss) return;
  char css[1024] = {};
  const size_t n = r_.borderCss(ctx_, border_, css, sizeof css);
  if (n >= 2 && n < sizeof css) borderCss_ = std::string(" ") + css;
  // The definition's left margin counts the border's left padding already
  // (the text stands past both): the bordered block stands that much
  // further out, or the padding would push its text in a second time.
  const uint16_t padding = RecordWord(border_, kPaddingLeft);
  const double inches = padding && !borderCss_.empty() ? ruleLeftMargin(ownRule(ctx_, remapped_)) : -1;
  if (inches < 0) return;
  char margin[48];
  QuickFormat(margin, sizeof margin, "margin-left: %.2fin;", std::max(0.0, inches - padding / 96.0));
  borderCss_ += margin;
}

void ParagraphBlock::appendBlockAttributes(std::string& out) const {
  char text[64];
  if (border_) {
    const uint16_t v = std::max(RecordWord(border_, kBorderTop), RecordWord(border_, kBorderBottom));
    const uint16_t h = std::max(RecordWord(border_, kBorderLeft), RecordWord(border_, kBorderRight));
    if (v) {
      std::snprintf(text, sizeof text, " vspace=\"%d\"", v);
      out += text;
    }
    if (h) {
      std::snprintf(text, sizeof text, " hspace=\"%d\"", h);
      out += text;
    }
  }
  const recnode_info* def = currentDefinition();
  if (aligned() && def) {
    switch (RecordWord(def, kAlignment)) {
      case 1: out += " align='right'"; break;
      case 3: out += " align='center'"; break;
      case 2: out += " align='justify'"; break;
      default: break;
    }
  }
}

void ParagraphBlock::plainBlock() {
  if (standard()) {
    if (HasCloseTag(ctx_, "</p>", true)) close("</p>");
    if (!aligned()) return;
    const recnode_info* def = currentDefinition();
    switch (def ? RecordWord(def, kAlignment) : 0) {
      case 1: append("<div align='right'>"), push("</div>"); break;
      case 3: append("<div align='center'>"), push("</div>"); break;
      case 2: append("<div align='justify'>"), push("</div>"); break;
      default:
        append(lineBreak());
        ctx_->cellEmpty[depthSlot(ctx_)] = 0;
        break;
    }
    return;
  }
  borderRecord();
  const char* tag = usePTags() ? "<p" : "<div";
  const char* closing = usePTags() ? "</p>" : "</div>";
  // Built in the context's kept text: a paragraph opening allocates nothing.
  std::string& text = ctx_->itemText;
  auto openWithBorder = [&] {
    text.assign(tag);
    if (!borderCss_.empty())
      text.append(" style=\"").append(ctx_->inlineOpen).append(borderCss_).append(ctx_->inlineClose).append("\"");
    append(text);
    push(closing);
  };
  if (!option(ctx_->flags1, GEN1_MOVE_STYLES_INLINE)) {
    openWithBorder();
    text.clear();
    appendBlockAttributes(text);
    append(text);
    if (option(ctx_->flags3, GEN3_SUPPRESS_DIV_INFO)) {
      append(">");
    } else {
      char cls[40];
      QuickFormat(cls, sizeof cls, " class=\"pabid%d\">", remapped_);
      append(cls);
    }
    return;
  }
  const char* stored = storedRule(ctx_, remapped_);
  const std::string_view rule = stored ? stored : "";
  const size_t zeroLength = std::strlen(kLeftZero);
  // The left margin of a plain paragraph says nothing: found only as the rule's first margin.
  size_t at = rule.find("margin-left: ");
  if (at != std::string_view::npos && rule.compare(at, zeroLength, kLeftZero) != 0) at = std::string_view::npos;
  const bool onlyZeroMargin = at == 0 && rule.find_first_not_of(' ', zeroLength) == std::string_view::npos;
  if (rule.empty() || onlyZeroMargin) {
    if (option(ctx_->flags3, GEN3_ALLOW_EMPTY_DIVS) || border_) {
      openWithBorder();
      text.clear();
      appendBlockAttributes(text);
      text += '>';
      append(text);
    }
    return;
  }
  auto after = [&](size_t from) {
    std::string_view rest = rule.substr(from + zeroLength);
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    return rest;
  };
  text.assign(tag).append(" style=\"").append(ctx_->inlineOpen);
  if (usePTags() || at == std::string_view::npos)
    text.append(rule).append(borderCss_);
  else if (at == 0)
    text.append(after(0)).append(borderCss_);
  else
    text.append(rule.substr(0, at)).append(borderCss_).append(after(at));
  text.append(ctx_->inlineClose).append("\"");
  append(text);
  push(closing);
  text.clear();
  appendBlockAttributes(text);
  text += '>';
  append(text);
}

void ParagraphBlock::openList(int kind, const recnode_info* def) {
  (void)def;
  const bool ordered = kind == 1;
  const char* rule = storedRule(ctx_, remapped_);
  if (standard()) {
    if (!ordered) {
      append("<ul>");
      return;
    }
    std::string& tag = ctx_->itemText;
    tag = "<ol";
    if (const char* type = typeAttribute(listTypeWord(rule))) tag.append(" type=\"").append(type).append("\"");
    tag += ">";
    append(tag);
    return;
  }
  // The list's indentation is completed behind an opening that stands
  // at the cursor but is not yet counted.
  auto indentation = [&](const std::string& opening, const char* style) {
    if (status_) return;
    const size_t used = BufferedLength(ctx_);
    if (used + opening.size() + 1 > ctx_->bufferSize) {
      status_ = AppendOutput(ctx_, opening.data(), opening.size());  // records the overflow
      return;
    }
    std::memcpy(ctx_->cursor, opening.data(), opening.size());
    ctx_->cursor[opening.size()] = '\0';
    char* const before = ctx_->cursor;
    const STATUS s = WriteListOpenTag(ctx_, ref_, style);
    if (s == STS_OUT_OF_MEMORY) {
      status_ = s;
    } else if (ctx_->cursor == before) {
      ctx_->cursor += opening.size();  // nothing added: the opening stands alone
    }
  };
  if (option(ctx_->flags1, GEN1_MOVE_STYLES_INLINE)) {
    std::string& text = ctx_->itemText;  // kept: a list opening allocates nothing
    text.assign(ordered ? "<ol style=\"" : "<ul style=\"").append(ctx_->inlineOpen);
    indentation(text, rule);
    text.assign(rule ? rule : "").append(ctx_->inlineClose).append("\">");
    append(text);
    return;
  }
  // Built as a 64-byte formatted buffer would hold it, without formatting.
  std::string& text = ctx_->itemText;
  char id[16];
  const auto idEnd = std::to_chars(id, id + sizeof id, static_cast<int>(remapped_)).ptr;
  text.assign(ordered ? "<ol" : "<ul").append(" class=\"pabid").append(id, idEnd).append("\" style=\"");
  text.append(ctx_->inlineOpen);
  if (text.size() > 63) text.resize(63);
  indentation(text, nullptr);
  text.assign(ctx_->inlineClose).append("\">");
  append(text);
}

void ParagraphBlock::itemFont(std::string& style) {
  const auto opensLink = [](const recnode_info* n) {
    const uint16_t s = n->signature == SIG_CD_BEGIN ? BracketedSignature(n) : n->signature;
    return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN2 || s == SIG_CD_HOTSPOTBEGIN3;
  };
  bool inLink = false;
  const recnode_info* t = ref_->next;
  for (; t && !IsTextRecord(t) && t->signature != SIG_CD_PABREFERENCE; t = t->next) inLink = inLink || opensLink(t);
  if (!t || !IsTextRecord(t) || t->length < 8) return;
  fontid_info font;
  std::memcpy(&font, t->data + 4, sizeof font);
  // A link that opens the item has the link's colour, not the item's: the
  // item's marker and its other text show none of it.
  if (inLink) font.color = ctx_->defaultFont.color;
  ColorValue cv{};
  const recnode_info* c = t->next;
  const bool hasColor = !inLink && c && c->signature == SIG_CD_COLOR && c->data && c->length >= 2 + sizeof cv;
  if (hasColor) std::memcpy(&cv, c->data + 2, sizeof cv);
  const bool bidi = t->signature == SIG_CD_BIDI_TEXT;
  const fontid_info& def = ctx_->defaultFont;
  const fontid_info& last = ctx_->lastFont;
  auto same = [](const fontid_info& a, const fontid_info& b) {
    return a.face == b.face && a.attributes == b.attributes && a.color == b.color && a.pointSize == b.pointSize;
  };
  const bool wanted = !same(font, def) || hasColor || ctx_->ForceFontFace || ctx_->ForceFontSize || ctx_->ForceFontColor;
  const bool fresh = !same(font, last) || hasColor || bidi || ctx_->ForceDirection || !HasCloseTag(ctx_, "</span>", true);
  if (!wanted || !fresh) return;
  // A size only when every run names its own: a run in the plain size
  // names none and would show the item's.
  if (ctx_->ForceFontSize) AppendFontSizeStyle(style, font.pointSize);
  if (hasColor) {
    if (cv.flags & COLOR_HIGHLIGHT_YELLOW)
      style += "background: #ffffc2;";
    else if (cv.flags & COLOR_HIGHLIGHT_PINK)
      style += "background: #ffe0e6;";
    else if (cv.flags & COLOR_HIGHLIGHT_BLUE)
      style += "background: #e0ffff;";
  }
  if (ctx_->ForceFontColor || RunColorDiffers(ctx_, font, hasColor ? &cv : nullptr)) {
    AppendColorStyle(ctx_->itemColorText, hasColor ? &cv : nullptr, font.color);
    style += ctx_->itemColorText;
  }
  // No decoration: a line under the item reaches all its text, and no run
  // can take it back; each underlined run names its own.
  if ((ctx_->ForceFontFace || font.face != def.face) && !option(ctx_->flags2, GEN2_SUPPRESS_FACE)) {
    const std::string face = RunFaceName(ctx_, font.face);
    if (!face.empty()) style.append("font-family: ").append(face).append("; ");
    ctx_->itemFaceText = face;
  }
  if (bidi) {
    style += "direction: rtl;";
    ctx_->ForceDirection = 1;
  } else if (ctx_->ForceDirection) {
    style += "direction: ltr;";
  }
}

void ParagraphBlock::itemStyle(const recnode_info* def, std::string& attributes) {
  const recnode_info* top = topLevel();
  if (!ctx_->listLevelCount || !top || firstLine(top) != firstLine(def)) return;
  const char* rule = storedRule(ctx_, remapped_);
  if (standard()) {
    if (const char* type = typeAttribute(listTypeWord(rule))) attributes.append(" type=\"").append(type).append("\"");
    return;
  }
  std::string& style = ctx_->itemStyleText;
  if (style.capacity() < 128) style.reserve(128);  // room at once, not by doublings
  style.clear();
  const std::string_view word = listTypeWord(rule);
  if (!word.empty()) style.append("list-style-type: ").append(word).append("; ");
  const uint16_t spacing = RecordWord(def, kLineSpacing), above = RecordWord(def, kAbove),
                 below = RecordWord(def, kBelow);
  if (spacing) style += spacing == 2 ? "line-height: 2em; " : "line-height: 1.5em; ";
  if (above) style += above == 2 ? "margin-top: 1em; " : "margin-top: 0.5em; ";
  if (below)
    style += below == 2 ? "margin-bottom: 1em; " : "margin-bottom: 0.5em; ";
  else if (usePTags())
    style += "margin-bottom: 0.5em; ";
  itemFont(style);
  if (!style.empty())
    attributes.append(" style=\"").append(ctx_->inlineOpen).append(style).append(ctx_->inlineClose).append("\"");
}

void ParagraphBlock::listItem(int kind, const recnode_info* def) {
  // The opening and the item are built here: room at once, not by doublings.
  if (ctx_->itemText.capacity() < 256) ctx_->itemText.reserve(256);
  const uint16_t kept = levelsKept(def);
  closeLevelsAbove(kept);
  const recnode_info* top = topLevel();
  if (ctx_->listLevelCount && ctx_->listLevelCount == kept && firstLine(top) == firstLine(def)) {
    // The list goes on: its open item ends before the next one.
    if (HasCloseTagBefore(ctx_, "</li>", "</ul>", "</ol>")) close("</li>");
  } else if (ctx_->listLevelCount < kMaxListLevels) {
    // A new list, inside the open item of a less indented one.
    openList(kind, def);
    ctx_->listStack[++ctx_->listLevelCount] = const_cast<recnode_info*>(def);
    push(kind == 1 ? "</ol>" : "</ul>");
  }

  const recnode_info* next = ref_->next;
  auto opensNoItem = [](const recnode_info* n) {
    if (!n) return false;
    const uint16_t s = n->signature;
    return s == SIG_CD_PRETABLEBEGIN || IsTableBegin(s) || s == SIG_CD_GRAPHIC;
  };
  const bool noItem =
      opensNoItem(next) || (next && next->signature == SIG_CD_BEGIN && [&] {
        const uint16_t b = BracketedSignature(next);
        return b == SIG_CD_PRETABLEBEGIN || IsTableBegin(b) || b == SIG_CD_GRAPHIC;
      }());
  if (noItem) return;
  std::string& item = ctx_->itemText;
  item = "<li";
  itemStyle(def, item);
  item += ">";
  append(item);
  if (xhtml(ctx_)) push("</li>");
}

STATUS ParagraphBlock::run() {
  ctx_->pendingLineBreak = 0;
  ctx_->itemColorText.clear();
  ctx_->itemFaceText.clear();
  id_ = RecordWord(ref_, 2);
  remapped_ = RemapPabId(ctx_, id_);
  ctx_->previousPabIndex = ctx_->pabIndex;
  definition_ = PabDefinitionInForce(ctx_, ref_, remapped_, &ctx_->pabIndex);
  ctx_->pabDefinition = definition_;
  STATUS hideStatus = NOERROR;
  if (r_.hideParagraph && r_.hideParagraph(ctx_, key_, depth_, &hideStatus))
    return hideStatus ? hideStatus : ctx_->outputStatus;
  SeekOutputEnd(ctx_);

  emptyParagraphScan();
  const bool owesBreak = bareTextEndsWithBreak();
  if (!keepsPreviousBlock()) closePreviousBlock();
  if (option(ctx_->flags, GEN_FORCE_PARAGRAPHS) && HasCloseTag(ctx_, "</p>", false)) close("</p>");
  const bool first = firstParagraph();

  int kind = 0;
  const recnode_info* def = FindNumberedListPab(ctx_, id_);
  if (def)
    kind = 1;
  else if ((def = FindBulletListPab(ctx_, id_)) != nullptr)
    kind = 2;
  if (owesBreak && (kind || !first)) append(lineBreak());
  if (kind)
    listItem(kind, def);
  else if (!first && !continuesItem_)
    plainBlock();
  else if (deeper_)
    itemBlock();
  else if (breaksItemLine_ && !owesBreak)
    append(lineBreak());

  ctx_->listParagraphId = remapped_;
  ctx_->itemParagraphId = continuesItem_ ? remapped_ : 0;
  ctx_->currentRecord = ref_->next;
  if (!status_ && ctx_->outputStatus) status_ = ctx_->outputStatus;
  return status_ ? status_ : hideStatus;
}
}  // namespace

STATUS RenderParagraphReference(xmlgen_info* ctx, uint16_t key, uint16_t depth) {
  if (!ctx || !ctx->currentRecord) return STS_BAD_ARGUMENT;
  ParagraphBlock block(ctx, key, depth);
  return block.run();
}
