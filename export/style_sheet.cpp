/*
 * Writes the start of a generated document, from the style element to the body tag, after looking
 * ahead over the records to be rendered. HeadPass::run holds the order: collect counts fonts and
 * builds paragraph and border rules on the context, styleElement writes those rules, and bodyFont
 * picks a default font from the counts, which bodyTag then needs. A second walk registers a style
 * mapping for the fonts in use. The first failure stays in status_ and silences later appends.
 * Paragraph rules remain available by id through ParagraphRuleOf until ReleaseStyleTables drops
 * them.
 */
#include "export/style_sheet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/colors.h"
#include "core/option_strings.h"
#include "core/session.h"
#include "core/status.h"
#include "core/style_mappings.h"
#include "core/tracked_alloc.h"
#include "export/close_tags.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/generator_trace.h"
#include "export/list_definitions.h"
#include "export/output_pipeline.h"
#include "export/quick_format.h"
#include "core/record_bytes.h"
#include "export/text_runs.h"

namespace {
// Its length also tells styleElement whether anything was written after the tag, so the tag must
// be written from this constant.
constexpr const char* kStyleOpen = "<style type=\"text/css\">";
// Counts distinct width combinations, not cells; cells with a combination met after the twentieth
// get no rule.
constexpr size_t kMaxBorderKeys = 20;

// Offsets of a paragraph definition.
constexpr uint32_t kId = 4, kLineSpacing = 8, kAbove = 10, kBelow = 12, kLeft = 14, kFirstLine = 18, kFlags = 62,
                   kFlags2 = 68, kExtLeft = 70, kExtLeftPercent = 72, kExtFirstLine = 74, kExtFirstPercent = 76,
                   kExtRightPercent = 80;

// The script hides both divisions of section i and then shows the one named by ch. Its ids must
// match the sctn…c and sctn…e ids that the section titles write.
const char* const kSectionScript[] = {
    "<script language=\"javascript\" type=\"text/javascript\">",
    "<!--",
    "function expandCollapseSection(i,ch){",
    "  if (document.getElementById){",
    "    document.getElementById('sctn'+i+'e').style.display='none';",
    "    document.getElementById('sctn'+i+'c').style.display='none';",
    "    document.getElementById('sctn'+i+ch).style.display='block';",
    "",
    "  }",
    "}",
    "-->",
    "</script>",
};

// %s: not-selected background, not-selected text, selected background, selected text.
const char* const kTabScript[] = {
    "<script language=\"javascript\" type=\"text/javascript\">",
    "<!--",
    "function switchTab(numberOfTabs, tbl, i){",
    "  if (document.getElementById){",
    "    for (f=1;f<numberOfTabs+1;f++){",
    "      document.getElementById('ttbl'+tbl+'row'+f).style.display='none';",
    "      document.getElementById('t'+tbl+'link'+f).style.background='%s';",
    "      document.getElementById('t'+tbl+'link'+f).style.color='%s';",
    "    }",
    "    document.getElementById('ttbl'+tbl+'row'+i).style.display='block';",
    "    document.getElementById('t'+tbl+'link'+i).style.background='%s';",
    "    document.getElementById('t'+tbl+'link'+i).style.color='%s';",
    "  }",
    "}",
    "-->",
    "</script>",
    "<style type=\"text/css\">",
    "",
    "ul#tabnav {",
    "font: bold 11px verdana, arial, sans-serif;",
    "list-style-type: none;",
    "padding-bottom: 24px;",
    "border-bottom:1px solid #6c6;",
    "margin: 0;",
    "}",
    "ul#tabnav li {",
    "float: left;",
    "height: 21px;",
    "background-color: #cfc;",
    "margin: 2px 2px 0 2px;",
    "border: 1px solid #6c6;",
    "}",
    "body#tab1 li.tab1, body#tab2 li.tab2,",
    "body#tab3 li.tab3, body#tab4 li.tab4 {",
    "border-bottom: 1px solid #fff;",
    "background-color: #fff;",
    "}",
    "body#tab1 li.tab1 a, body#tab2 li.tab2 a,",
    "body#tab3 li.tab3 a, body#tab4 li.tab4 a {",
    "color: #000;",
    "}",
    "",
    "#tabnav a {",
    "float: left;",
    "display: block;",
    "color: #666;",
    "text-decoration: none;",
    "padding: 4px;",
    "}",
    "#tabnav a:hover {",
    "background: #fff;",
    "}",
    "</style>",
};

// A formatted piece of a rule, kept on the stack: a rule is many of them,
// and a std::string each would be a heap allocation each.
struct Formatted {
  char text[96];
  // The view points into this object. Taken from a temporary, it is good only to the end of the
  // full expression, which is long enough for an append.
  std::string_view view() const { return text; }
  operator std::string_view() const { return text; }
};
Formatted format(const char* fmt, double v) {
  Formatted f;
  QuickFormat(f.text, sizeof f.text, fmt, v);
  return f;
}
Formatted format(const char* fmt, int v) {
  Formatted f;
  QuickFormat(f.text, sizeof f.text, fmt, v);
  return f;
}

// Room for a paragraph rule: most fit, so a rule grows once at most.
constexpr size_t kRuleRoom = 320;

// One object serves one document head. It keeps what only the look-ahead needs, while the results
// later stages read go to the context.
class HeadPass {
 public:
  explicit HeadPass(xmlgen_info* ctx) : ctx_(ctx) {}

  STATUS run();

 private:
  // In this mode there is no style element, and rules are kept as bare declarations without
  // selector or braces.
  bool inline_() const { return (ctx_->flags1 & GEN1_MOVE_STYLES_INLINE) != 0; }
  bool standard() const { return (ctx_->flags & GEN_STANDARD_FONT_TAGS) != 0; }
  bool fragment() const { return (ctx_->flags & GEN_FRAGMENT) != 0; }
  bool newLines() const {
    // Under quoted-printable transfer no line breaks are added, whatever the line flags say.
    return (ctx_->flags & (GEN_LINES_NL | GEN_LINES_CRLF)) && !(ctx_->transferEncoding & TRANSFER_QUOTED_PRINTABLE);
  }
  const char* lineBreak() const { return newLines() ? "\n" : " "; }
  // Keeps the index inside the per-depth arrays even if the depth is at or past their size.
  size_t depthSlot() const { return std::min<size_t>(ctx_->tableDepth, kTableDepthSlots - 1); }

  // An option's value when it is given (not empty), in ValueSlot1.
  const char* option(const char* name) {
    if (!ctx_->options || !ctx_->session) return nullptr;
    // The slot is shared: the next call overwrites the text, so a value has to be appended or
    // tested before another option is asked for.
    char* slot = ctx_->session->ValueSlot1;
    if (!GetPropertyValue(ctx_->options, name, slot, sizeof ctx_->session->ValueSlot1) || !*slot) return nullptr;
    return slot;
  }
  void append(std::string_view text) {
    if (!status_ && !text.empty()) status_ = AppendOutput(ctx_, text.data(), text.size());
  }

  void collect();
  void borderRule(const recnode_info* cell);
  // The rule of a paragraph definition, in rule_ (valid until the next call).
  const std::string& paragraphRule(recnode_info* def);
  void keepRule(const std::string& rule, uint16_t id);
  void styleElement();
  void bodyFont();
  void headScripts();
  void bodyTag();
  void styleMappings();

  xmlgen_info* ctx_;
  STATUS status_ = NOERROR;
  size_t styleStart_ = 0;  // buffer offset where the style element begins
  // Stays false in inline mode or when writing the tag failed; styleElement then has nothing to
  // take back.
  bool styleTag_ = false;
  // The border keys met so far (four digits each), in the pass itself.
  char borderKeys_[kMaxBorderKeys][5] = {};
  size_t borderKeyCount_ = 0;
  std::string rule_;
  // The cell that paragraphs at each table depth are measured from, or null before the first cell
  // of a table.
  const recnode_info* lastCell_[kTableDepthSlots] = {};
  // Set by the first bullet rule that names an image, and not reset during the pass. Later list
  // rules without an image then use the list-style shorthand instead of list-style-type, so rules
  // depend on the order of the definitions.
  bool imageBullet_ = false;
};

// Walks with a pointer of its own, so the record cursor stays for the rendering that follows.
// Table and layer depths are followed on the way because a paragraph's margins depend on where its
// definition stands.
void HeadPass::collect() {
  for (recnode_info* n = ctx_->currentRecord; WithinRange(n, ctx_->lastRecord); n = n->next) {
    const uint16_t s = n->signature;
    // Offsets 4 to 7 hold the font: face at 4, colour at 6 and size at 7.
    if (IsTextRecord(n) && n->length > 8) {
      auto bump = [](uint8_t& c) {
        // The counters are single bytes and stop at 255; wrapping to 0 would make the commonest
        // font look unused.
        if (c < 255) ++c;
      };
      bump(ctx_->faceCounts[n->data[4]]);
      bump(ctx_->sizeCounts[n->data[7]]);
      bump(ctx_->colorCounts[n->data[6]]);
    } else if (IsTableBegin(s)) {
      // The depth goes up before the spacings are stored, so they land in the new table's slot.
      if (ctx_->tableDepth + 1 < kTableDepthSlots) ++ctx_->tableDepth;
      ctx_->hSpacing[depthSlot()] = RecordWord(n, 8);
      ctx_->vSpacing[depthSlot()] = RecordWord(n, 10);
      lastCell_[depthSlot()] = nullptr;
    } else if (IsTableEnd(s)) {
      // Cleared before the depth drops, since depthSlot would otherwise name the enclosing table's
      // slot and lose its cell.
      lastCell_[depthSlot()] = nullptr;
      if (ctx_->tableDepth > 0) --ctx_->tableDepth;
    } else if (s == SIG_CD_BEGIN && BracketedSignature(n) == SIG_CD_LAYER) {
      ++ctx_->layerDepth;
    } else if (s == SIG_CD_END && BracketedSignature(n) == SIG_CD_LAYER) {
      // An end without a begin must not take the count below zero.
      if (ctx_->layerDepth > 0) --ctx_->layerDepth;
    } else if (IsTableCell(s)) {
      // Every cell: its paragraphs' margins are measured from it.
      lastCell_[depthSlot()] = n;
      if ((ctx_->flags & GEN_CSS_BORDERS) && !standard()) borderRule(n);
    } else if (s == SIG_CD_PABDEFINITION && RecordWord(n, kId) == RemapPabId(ctx_, RecordWord(n, kId))) {
      // A definition whose id is remapped to another gets no rule under its own id. The built rule
      // is kept at once because the next one reuses its buffer.
      keepRule(paragraphRule(n), RecordWord(n, kId));
    }
    if (status_) return;
  }
}

// Turns a cell's four border widths into a key such as "1111" and keeps one rule per key. The
// order of the digits is top, right, bottom, left.
void HeadPass::borderRule(const recnode_info* cell) {
  int top, right, bottom, left;
  // This bit selects four-bit widths from the word at offset 12; otherwise each side has two bits
  // in byte 10. A word of 0x1201 means left 1, right 0, top 2 and bottom 1, so the key is "2011".
  if (RecordByte(cell, 11) & 0x02) {
    const uint16_t w = RecordWord(cell, 12);
    left = w & 0xF, right = (w >> 4) & 0xF, top = (w >> 8) & 0xF, bottom = (w >> 12) & 0xF;
  } else {
    const uint8_t b = RecordByte(cell, 10);
    left = b & 3, right = (b >> 2) & 3, top = (b >> 4) & 3, bottom = (b >> 6) & 3;
  }
  // One digit per side: wider borders are drawn 9 pixels wide.
  for (int* w : {&top, &right, &bottom, &left}) *w = std::min(*w, 9);
  char key[5];
  QuickFormat(key, sizeof key, "%d%d%d%d", top, right, bottom, left);
  for (size_t i = 0; i < borderKeyCount_; ++i)
    if (std::strcmp(borderKeys_[i], key) == 0) return;
  if (borderKeyCount_ >= kMaxBorderKeys) return;
  std::memcpy(borderKeys_[borderKeyCount_++], key, sizeof key);
  // Built in the pass's rule buffer: no paragraph rule is being built now.
  std::string& rule = rule_;
  rule.clear();
  rule.reserve(kRuleRoom);
  // The brace opened here is left open; styleElement writes the closing one when it puts the rule
  // in the sheet.
  if (!inline_()) rule.append("td.brdr").append(key).append(" {");
  if (top == right && right == bottom && bottom == left) {
    rule += top == 0 ? std::string_view("border:none; ") : format("border:%dpx solid black", top).view();
  } else {
    // Key "2011" gives a top border of 2px, left and bottom borders of 1px and no right border.
    rule += top ? format("border-top:%dpx solid black; ", top).view() : std::string_view("border-top:none; ");
    rule += left ? format("border-left:%dpx solid black; ", left).view() : std::string_view("border-left:none; ");
    rule += right ? format("border-right: %dpx solid black; ", right).view() : std::string_view("border-right:none; ");
    rule += bottom ? format("border-bottom: %dpx solid black; ", bottom).view() : std::string_view("border-bottom:none; ");
    if (rule.size() >= 2 && rule.compare(rule.size() - 2, 2, "; ") == 0) rule.resize(rule.size() - 2);
  }
  // A full table is no error: the rule is dropped and the walk goes on.
  if (ctx_->borderRuleCount >= sizeof ctx_->borderRules / sizeof ctx_->borderRules[0]) return;
  // The rule needs its own copy because the buffer is reused. ReleaseStyleTables gives it back to
  // the session.
  char* copy = TRACKED_STRDUP(ctx_->session, rule.c_str(), static_cast<uint32_t>(rule.size()));
  if (!copy) {
    status_ = STS_OUT_OF_MEMORY;
    return;
  }
  ctx_->borderRules[ctx_->borderRuleCount] = copy;
  // Five bytes take the terminator along. Key and rule share an index in the two arrays.
  std::memcpy(ctx_->borderKeys[ctx_->borderRuleCount], key, 5);
  ++ctx_->borderRuleCount;
}

// Builds the declarations in a fixed sequence: left margin, right margin, indent, direction, list
// marker, spacing. It also registers lists and updates ForceDirection and imageBullet_, so calling
// it twice or in another order can change later rules.
const std::string& HeadPass::paragraphRule(recnode_info* x) {
  const uint16_t id = RecordWord(x, kId);
  const uint16_t flags = RecordWord(x, kFlags), f2 = RecordWord(x, kFlags2);
  // A definition flagged as both kinds of list is treated as a bullet list.
  const bool bullet = flags & PAB_BULLET_LIST, numbered = !bullet && (flags & PAB_NUMBERED_LIST);
  const bool list = bullet || numbered;
  const bool ext = x->length > 70;
  // A layer counts as a table here: its content is not measured from the page's one inch margin in
  // the extended form below.
  const bool inTable = ctx_->tableDepth > 0 || ctx_->layerDepth > 0;
  const recnode_info* cell = lastCell_[depthSlot()];
  // With either of these bits a paragraph that is no list gets no left margin in inches.
  const bool noTwipsLeft = f2 & 0x0300;
  // M and L are in twips, 1440 to the inch, while P is a percentage.
  const int M = RecordWord(x, kLeft), L = RecordWord(x, kExtLeft), P = RecordWord(x, kExtLeftPercent);
  std::string& r = rule_;  // one buffer for every rule of the pass
  r.clear();
  r.reserve(kRuleRoom);
  if (!inline_()) r = format(bullet ? "ul.pabid%d {" : numbered ? "ol.pabid%d {" : "div.pabid%d {", id);
  if (list) RegisterListPab(ctx_, x);

  // Left margin.
  if (ext && (f2 & 0x0004)) {
    // L = 2160 becomes 0.50in on the page, where the first inch is the page margin, but 1.50in in
    // a table or layer. An L that would give no shift writes nothing, and lists take no margin
    // from this form.
    if (!list && !noTwipsLeft) {
      if (inTable && L != 1440)
        r += format("margin-left: %4.2fin; ", L / 1440.0);
      else if (!inTable && L > 1440)
        r += format("margin-left: %4.2fin; ", (L - 1440) / 1440.0);
    }
  } else if (ext && (f2 & 0x0008)) {
    // For lists the percentage is shared with the padding that holds the marker: 2 gives a 2%
    // margin, 5 gives 5% padding and no margin, and 20 gives a 13% margin plus 7% padding.
    if (P > 0) {
      if (!list)
        r += format("margin-left: %3d%%; ", P);
      else if (P < 3)
        r += "margin-left: 2%; ";
      else if (P < 7)
        r += format("margin-left: 0%%; padding-left: %3d%%; ", P);
      else
        r += format("margin-left: %3d%%; padding-left: 7%%; ", P - 7);
    }
  } else if (inTable) {
    const int cellLeft = cell ? RecordWord(cell, 4) : 0;
    if (list) {
      // The 360 twips taken off are the quarter inch of padding: with M = 2160 and a cell at 1080
      // the margin is 0.50in. If M is too close to the cell's edge for that, the edge is left out
      // of the sum.
      if (cell)
        r += format("padding-left: 0.25in; margin-left: %4.2fin; ",
                    M >= cellLeft + 360 ? (M - cellLeft - 360) / 1440.0 : (M - 360) / 1440.0);
    } else if (!noTwipsLeft && cell) {
      // A cell's paragraph stands at its page position: its margin is what
      // lies past the cell's left edge.
      if (M > cellLeft) r += format("margin-left: %4.2fin; ", (M - cellLeft) / 1440.0);
    } else if (!noTwipsLeft) {
      // Reached when no cell is known, as in a layer outside tables; the margin is then measured
      // from one inch and can be negative.
      r += format("margin-left: %4.2fin; ", (M - 1440) / 1440.0);
    }
  } else if (list && M / 1440.0 - 1 < 0.2) {
    // Lists starting less than about 0.2 inch past the page margin come here: M = 1440 gives
    // 0.25in of padding and a 0.75in margin.
    r += format("padding-left: 0.25in; margin-left: %4.2fin; ", (M - 360) / 1440.0);
  } else if (!noTwipsLeft && M != 1440) {
    // M = 2160 gives 0.50in, and exactly 1440 needs no margin. Lists indented further than the
    // case above come here too.
    r += format("margin-left: %4.2fin; ", (M - 1440) / 1440.0);
  }

  // Right margin, first-line indent and direction.
  // The percentage is where the right edge stands, from the left: the
  // margin is what lies beyond it.
  const int R = RecordWord(x, kExtRightPercent);
  // R = 85 gives a right margin of 15%. Values of 0, or of 100 and more, write nothing, and bit
  // 0x0040 switches the percentage off.
  if (ext && !(f2 & 0x0040) && (f2 & 0x0080) && R > 0 && R < 100) r += format("margin-right: %3d%%; ", 100 - R);
  // Decides what a first-line position is measured from. Without it F = 1800 and L = 1440 give
  // 0.25in, the distance from the left margin; with it F is taken from the one inch line and L
  // plays no part in the value.
  const bool relative = (ctx_->flags3 & GEN3_RELATIVE_INDENTS) != 0;
  const int F = RecordWord(x, kExtFirstLine), FP = RecordWord(x, kExtFirstPercent), F0 = RecordWord(x, kFirstLine);
  // A list's markers stand left of its items' text: a hanging first line
  // would run over its marker and off the page, so a list's first lines
  // start with their text.
  auto inches = [&](double value) { return format("text-indent: %4.2fin; ", list ? std::max(0.0, value) : value); };
  if (ext && (f2 & 0x0010) && F != L && (F > 0 || relative))
    r += inches(relative ? F / 1440.0 - 1 : (F - L + 1440) / 1440.0 - 1);
  else if (ext && (f2 & 0x0020) && FP != P)
    r += format("text-indent: %3d%%; ", list ? std::max(0, relative ? FP : FP - P) : relative ? FP : FP - P);
  else if (F0 != M)
    r += inches(relative ? (F0 + 1440) / 1440.0 - 1 : (F0 - M + 1440) / 1440.0 - 1);
  // Once one definition has asked for right to left, each later one without the bit states ltr
  // outright. Definitions before it carry no direction.
  if (f2 & 0x4000) {
    r += " direction: rtl;";
    ctx_->ForceDirection = 1;
  } else if (ctx_->ForceDirection) {
    r += " direction: ltr;";
  }

  // List marker.
  if (bullet) {
    const char* type;
    const char* image;
    // The first matching bit wins, so the order of these tests matters when several are set.
    if (f2 & 0x0800)
      type = "circle", image = ctx_->CSSCircleBulletGraphic;
    else if (f2 & 0x2000)
      type = "circle", image = "cid:_a_unchecked@LocalDomain";
    else if (f2 & 0x1000)
      type = "square", image = ctx_->CSSSquareBulletGraphic;
    else if (f2 & 0x0002)
      type = "disc", image = "cid:_a_checked@LocalDomain";
    else
      type = "disc", image = ctx_->CSSBulletGraphic;
    // With an image the type is still named: CSS falls back on it when the image cannot be shown.
    if (image) {
      r.append("list-style: url('").append(image).append("') ").append(type).append("; ");
      imageBullet_ = true;
    } else {
      r.append(imageBullet_ ? "list-style: url('') " : "list-style-type: ").append(type).append("; ");
    }
  } else if (numbered) {
    const char* type = "decimal";
    // The test for all three bits has to come first, because each pair test below would match as
    // well: 0x1802 is lower-alpha, not upper-roman.
    if ((f2 & 0x1000) && (f2 & 0x0800) && (f2 & 0x0002))
      type = "lower-alpha";
    else if ((f2 & 0x0002) && (f2 & 0x0800))
      type = "upper-roman";
    else if ((f2 & 0x0002) && (f2 & 0x1000))
      type = "lower-roman";
    else if ((f2 & 0x1000) && (f2 & 0x0800))
      type = "upper-alpha";
    r.append(imageBullet_ ? "list-style: url('') " : "list-style-type: ").append(type).append("; ");
  }

  // Spacing.
  const int spacing = RecordWord(x, kLineSpacing), above = RecordWord(x, kAbove), below = RecordWord(x, kBelow);
  if (list) {
    r += "margin-top: 0; margin-bottom: 0; ";
    if (!inline_() && (spacing || above || below)) {
      r += "}";
      r += lineBreak();
      r += format(bullet ? "ul.pabid%d LI {" : "ol.pabid%d LI {", id);
    }
  } else {
    // For each of the three spacings 0 writes nothing and 2 the larger value, while any other
    // number gets the smaller one. A paragraph without space below still gets 0.5em when P tags
    // are in use.
    if (spacing) r += spacing == 2 ? "line-height: 2em; " : "line-height: 1.5em; ";
    if (above) r += above == 2 ? "margin-top: 1em; " : "margin-top: 0.5em; ";
    if (below)
      r += below == 2 ? "margin-bottom: 1em; " : "margin-bottom: 0.5em; ";
    else if (ctx_->flags3 & GEN3_USE_P_TAGS)
      r += "margin-bottom: 0.5em; ";
  }
  // Inline declarations end up without a brace, so only the trailing blank is taken off.
  if (!inline_())
    r += "} ";
  else if (!r.empty() && r.back() == ' ')
    r.pop_back();
  return r;
}

// The text is cut at the first zero byte, since kept rules are read back as C strings.
void HeadPass::keepRule(const std::string& rule, uint16_t id) {
  KeepParagraphRule(ctx_, std::string_view(rule.data(), strnlen(rule.data(), rule.size())), id);
}

void HeadPass::styleElement() {
  SeekOutputEnd(ctx_);
  // Added before the test below, so that this text alone is enough to keep the style element.
  if (const char* info = option("AddStyleSheetInfo=")) append(info);
  const size_t openEnd = styleStart_ + std::strlen(kStyleOpen);
  const bool somethingFollows = styleTag_ && BufferedLength(ctx_) > openEnd;
  bool write;
  // With standard font tags alone the collected rules are not written, so only added text
  // justifies closing the element.
  if (standard() && !(ctx_->flags3 & GEN3_HYBRID_FONT_TAGS))
    write = somethingFollows;
  else
    write = (!standard() && (ctx_->pabCssCount > 0 || ctx_->borderRuleCount > 0)) || somethingFollows || !styleTag_;
  if (write && !inline_()) {
    if (!standard() || (ctx_->flags3 & GEN3_HYBRID_FONT_TAGS)) {
      if (newLines()) append("\n");
      // The flush comes before a rule, not within it, and allows 40 bytes beyond the rule's
      // length. A failed append or flush stops further flushing.
      for (uint32_t i = 0; i < ctx_->pabCssCount; ++i) {
        // A long page's sheet goes out in pieces, as its body does.
        if (!status_ && ctx_->flushThreshold &&
            BufferedLength(ctx_) + std::strlen(ctx_->pabCss[i]) + 40 > ctx_->flushThreshold)
          status_ = FlushGenerated(ctx_, 0);
        append(ctx_->pabCss[i]);
        if (newLines()) append("\n");
      }
      // The cells name these rules by class: the sheet holds them.
      for (uint16_t i = 0; i < ctx_->borderRuleCount; ++i) {
        if (!ctx_->borderRules[i]) continue;
        append(ctx_->borderRules[i]);
        // Closes the brace that borderRule left open.
        append(" } ");
        if (newLines()) append("\n");
      }
    }
    append("</style>");
  } else if (styleTag_ && !somethingFollows) {
    // An empty style element is left out altogether.
    std::memset(ctx_->buffer + styleStart_, 0, openEnd - styleStart_);
    ctx_->cursor = ctx_->buffer + styleStart_;
  }
}

// Face, size and colour are chosen each by its own count, so the result may be a combination that
// no single run has. A choice that differs from the plain default becomes a body rule or, in a
// fragment with standard font tags, an opening font tag.
void HeadPass::bodyFont() {
  auto best = [](const uint8_t* counts, uint16_t seedCount, uint8_t seed) {
    uint16_t bestCount = seedCount;
    uint8_t chosen = seed;
    for (int i = 0; i < 256; ++i)
      if (counts[i] > bestCount) bestCount = counts[i], chosen = static_cast<uint8_t>(i);
    return chosen;
  };
  fontid_info chosen{};
  chosen.face = best(ctx_->faceCounts, 1, 1);
  chosen.pointSize = best(ctx_->sizeCounts, 1, 10);
  chosen.color = best(ctx_->colorCounts, 10, 0);
  if (ctx_->item) {
    ctx_->item->defaultFont.face = 1;
    ctx_->item->defaultFont.color = 0;
    ctx_->item->defaultFont.pointSize = 10;
  }
  // A comma in the first substitute font means a list of fonts, and is marked by face 255.
  ctx_->defaultFont = fontid_info{static_cast<uint8_t>(std::strchr(ctx_->SubstituteFont[0], ',') ? 255 : 1), 0, 0, 10};
  if (chosen.face == 1 && chosen.color == 0 && chosen.pointSize == 10) {
    if (!fragment())
      if (const char* global = option("OpeningGlobalStyle=")) append(global);
    return;
  }
  // The run is built only for its text. What it pushes on the close tag stack is taken off again
  // without being written.
  const closetag_info* before = ctx_->closeTags;
  std::string& markup = ctx_->runText;  // the context's run buffer: no run is being written now
  // Base font mode must cover this one run only; it is put back to 0 right after it.
  ctx_->baseFontMode = 1;
  // A palette colour past the standard sixteen has no name of its own in a
  // run: its components go out, the same the body tag gives.
  ColorValue paletteColor{};
  const bool pastStandard = chosen.color >= kStandardColorCount && chosen.color < kPaletteSize;
  if (pastStandard) {
    const uint32_t rgb = ColorPalette[chosen.color];
    paletteColor = ColorValue{COLOR_VALUE_RGB, static_cast<uint8_t>(RGBRed(rgb)), static_cast<uint8_t>(RGBGreen(rgb)),
                              static_cast<uint8_t>(RGBBlue(rgb)), 0};
  }
  BuildFontRun(chosen, pastStandard ? &paletteColor : nullptr, ctx_, 1, 0, markup);
  // Forgets the font just built, since no run has been opened with it for the next one to follow
  // on from.
  ctx_->lastFont = {};
  ctx_->baseFontMode = 0;
  PopCloseTagsTo(ctx_, before, nullptr);
  if (ctx_->item) ctx_->item->CreateInternalStyleMapping(markup.c_str(), "", FontIdValue(chosen));
  if (!standard()) {
    if (const char* global = option("OpeningGlobalStyle=")) {
      append(global);
    } else if (!fragment() && markup.size() > 20) {
      // The first character of the context's inline opening tells how the run encloses its
      // declarations. With quotes, style="font-size:12pt" becomes body {font-size:12pt}. If the
      // closing mark is missing, nothing is written and the default font stays.
      const bool braces = ctx_->inlineOpen[0] == '{';
      size_t from = markup.find(braces ? '{' : '"');
      size_t to = from == std::string::npos ? from : markup.find(braces ? '}' : '"', from + 1);
      if (to != std::string::npos) {
        append("<style type=\"text/css\">body {" + markup.substr(from + 1, to - from - 1) + "}</style>");
        // The default font changes only where markup for it really went out; a caller's global
        // style leaves it alone.
        ctx_->defaultFont = chosen;
      }
    }
  } else if (fragment() && markup.size() > 6) {
    append(markup);
    // A fragment has no body rule to carry the font, so the tag stays open around the content and
    // its end is left pending.
    ctx_->pendingCloseText = "</font>";
    ctx_->defaultFont = chosen;
  }
}

void HeadPass::headScripts() {
  bool scripts = !fragment();
  if (const char* head = option("HeadTag=")) {
    // A caller's head that has no opening tag, or is already closed, leaves no place for scripts.
    if (!FindTextNoCase(head, "<head>") || FindTextNoCase(head, "</head>")) scripts = false;
  }
  if (!scripts) {
    // The frame took a caller's closing head tag off to make room for the
    // style sheet: it comes back here, or the head would never close.
    if (ctx_->headEndCut) append("</head>");
    return;
  }
  // The first line holding a %s takes the first colour, the second the second, and so on. Only
  // such lines are used as formats; the others are appended as plain text.
  auto lines = [this](const char* const* list, size_t count, const char* const colors[4]) {
    std::string text = "\n";
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
      if (colors && std::strstr(list[i], "%s")) {
        char line[160];
        std::snprintf(line, sizeof line, list[i], colors[used < 4 ? used : 3]);
        ++used;
        text += line;
      } else {
        text += list[i];
      }
      text += "\n";
    }
    append(text);
  };
  if (ctx_->flags4 & GEN4_SUPPORT_RICO) {
    if (const char* rico = option("RicoHeader="))
      append(rico);
    else
      append(
          "<script type=\"text/javascript\" src=\"prototype-1.4.0/dist/prototype.js\"></script>"
          "<script type=\"text/javascript\" src=\"rico.js\"></script>");
  }
  if (ctx_->flags1 & GEN1_SECTIONS_IN_CSS) {
    // A caller's own header replaces the script and then has to supply expandCollapseSection,
    // which the links in the section headings call.
    if (const char* own = option("SectionCSSHeader="))
      append(own);
    else
      lines(kSectionScript, sizeof kSectionScript / sizeof kSectionScript[0], nullptr);
  }
  if (ctx_->flags1 & GEN1_TABBED_TABLES_IN_CSS) {
    if (const char* own = option("TabbedCSSHeader=")) {
      append(own);
    } else {
      // Colours are the caller's option texts: kept to what a colour may hold.
      auto color = [](const char* given, const char* fallback, std::string& keep) -> const char* {
        if (!given) return fallback;
        for (const char* p = given; *p; ++p)
          if (std::isalnum(static_cast<unsigned char>(*p)) || std::strchr("#(),. %", *p)) keep.push_back(*p);
        return keep.c_str();
      };
      // The colour pointers may refer to these strings, so they have to live until lines has run.
      std::string k[4];
      const char* colors[4] = {color(ctx_->CSSTabNoSelBackgroundColor, "#999966", k[0]),
                               color(ctx_->CSSTabNoSelTextColor, "#333333", k[1]),
                               color(ctx_->CSSTabSelBackgroundColor, "#cccc99", k[2]),
                               color(ctx_->CSSTabSelTextColor, "#ffffcc", k[3])};
      lines(kTabScript, sizeof kTabScript / sizeof kTabScript[0], colors);
    }
  }
  append("</head>");
}

// Runs after bodyFont because the text colour comes from the default font chosen there. A caller's
// opening body is written even for a fragment; the built-in tags are not.
void HeadPass::bodyTag() {
  if (!fragment() && newLines()) append("\n");
  if (const char* body = option("OpeningBody=")) {
    append(body);
  } else if (!fragment()) {
    if (standard()) {
      append("<body bgcolor='#ffffff'>");
    } else if (ctx_->defaultFont.color == 0 || ctx_->defaultFont.color >= kPaletteSize) {
      // Colour 0 and an index outside the palette are both written as black, which also keeps the
      // lookup below within the palette.
      append("<body text='#000000' bgcolor='#ffffff'>");
    } else {
      const uint32_t rgb = ColorPalette[ctx_->defaultFont.color];
      char tag[64];
      // Components 255, 128 and 0 give #ff8000; the padding to six digits keeps a leading zero.
      std::snprintf(tag, sizeof tag, "<body text='#%06x' bgcolor='#ffffff'>",
                    RGBRed(rgb) * 65536u + RGBGreen(rgb) * 256u + RGBBlue(rgb));
      append(tag);
    }
  }
  std::snprintf(ctx_->tabBackground[0], sizeof ctx_->tabBackground[0], "#ffffff");
}

// Registers a mapping for each font id that has none yet. The first record using a font decides,
// together with a colour record directly behind it; later records with the same id are passed
// over.
void HeadPass::styleMappings() {
  if (!ctx_->item) return;
  std::string& markup = ctx_->runText;  // the context's run buffer, for every font's run
  for (recnode_info* n = ctx_->currentRecord; WithinRange(n, ctx_->lastRecord); n = n->next) {
    if (!IsTextRecord(n) || n->length <= 8) continue;
    fontid_info font;
    std::memcpy(&font, n->data + 4, 4);
    if (ctx_->item->GetStyleMappingByFontID(FontIdValue(font), 1)) continue;
    ColorValue cv{};
    // The length test makes sure that the whole colour value lies within the record.
    const bool hasColor = n->next && n->next->signature == SIG_CD_COLOR && n->next->data &&
                          n->next->length >= 2 + sizeof cv;
    if (hasColor) std::memcpy(&cv, n->next->data + 2, sizeof cv);
    const closetag_info* before = ctx_->closeTags;
    BuildFontRun(font, hasColor ? &cv : nullptr, ctx_, 0, 0, markup);
    PopCloseTagsTo(ctx_, before, nullptr);
    ctx_->item->CreateInternalStyleMapping(markup.c_str(), "", FontIdValue(font));
    // These runs are never written, so their traces in the run state are wiped before the next
    // font or the real rendering.
    ClearCloseTags(ctx_);
    ctx_->lastFont = {};
    ctx_->baseFontMode = 0;
  }
}

STATUS HeadPass::run() {
  SeekOutputEnd(ctx_);
  styleStart_ = BufferedLength(ctx_);
  // Both depths must start at zero, because collect picks its per-depth slots by them.
  ctx_->tableDepth = 0;
  ctx_->layerDepth = 0;
  if (!inline_()) {
    append(kStyleOpen);
    styleTag_ = status_ == NOERROR;
  }
  GeneratorTrace("PrXMLStr - Step 3");
  std::memset(ctx_->faceCounts, 0, sizeof ctx_->faceCounts);
  std::memset(ctx_->sizeCounts, 0, sizeof ctx_->sizeCounts);
  std::memset(ctx_->colorCounts, 0, sizeof ctx_->colorCounts);
  // The plain default gets a lead of 50. With 30 runs at size 10 its count is 80, so a larger size
  // needs 81 runs to replace it.
  ctx_->faceCounts[1] = ctx_->sizeCounts[10] = ctx_->colorCounts[0] = 50;
  collect();
  if (status_) return status_;
  styleElement();
  bodyFont();
  SeekOutputEnd(ctx_);
  GeneratorTrace("PrXMLStr - Step 4");
  headScripts();
  bodyTag();
  styleMappings();
  // The look-ahead has used the same state that rendering relies on. It starts afresh here, so
  // tables and sections in the body are numbered from the beginning.
  ClearCloseTags(ctx_);
  ctx_->tableDepth = 0;
  ctx_->tableCount = 0;
  ctx_->sectionCounter = 0;
  for (int d = 0; d < 10 && d < kTableDepthSlots; ++d) {
    ctx_->tableIds[d] = 0;
    ctx_->tabbedTable[d] = 0;
    ctx_->accordionTable[d] = 0;
  }
  return status_;
}
}  // namespace

// The context needs an output buffer and its record range set. The record cursor is where it was
// when this returns.
STATUS WriteDocumentHead(xmlgen_info* ctx) {
  if (!ctx || !ctx->buffer) return STS_BAD_ARGUMENT;
  HeadPass pass(ctx);
  return pass.run();
}

// All rules share a few blocks: a rule costs no allocation of its own.
// The blocks double from room for a few rules to 64 KB.
void KeepParagraphRule(xmlgen_info* ctx, std::string_view rule, uint16_t id) {
  constexpr size_t kLargestRuleBlock = size_t{64} << 10;
  // One byte more for the terminator.
  const size_t need = rule.size() + 1;
  if (need > ctx->pabCssRoom) {
    const size_t blocks = ctx->pabCssBlocks.size();
    // The sizes run 1280, 2560, 5120 and so on up to the 64 KB cap. The limit on the block count
    // keeps the shift small.
    const size_t doubled = blocks < 8 ? (kRuleRoom * 4) << blocks : kLargestRuleBlock;
    // A rule longer than the cap gets a block of its own length.
    const size_t size = std::max(need, std::min(doubled, kLargestRuleBlock));
    // What was left of the previous block stays unused. Adding a block moves no text, so pointers
    // already in pabCss remain valid.
    ctx->pabCssBlocks.push_back(std::unique_ptr<char[]>(new char[size]));
    ctx->pabCssNext = ctx->pabCssBlocks.back().get();
    ctx->pabCssRoom = size;
  }
  char* at = ctx->pabCssNext;
  std::memcpy(at, rule.data(), rule.size());
  at[rule.size()] = '\0';
  ctx->pabCssNext += need;
  ctx->pabCssRoom -= need;
  ctx->pabCss.push_back(at);
  ctx->pabCssIds.push_back(id);
  // Grown in steps, not id by id: a document's ids come in rising order.
  if (id >= ctx->pabCssById.size())
    ctx->pabCssById.resize(std::max<size_t>({id + 1u, 2 * ctx->pabCssById.size(), 256}), 0);
  // Counted first, so that the index by id stores positions from 1 and 0 can mean no rule.
  ++ctx->pabCssCount;
  // The first rule kept for an id is the one looked up. A later one with the same id is still
  // stored and counted.
  if (ctx->pabCssById[id] == 0) ctx->pabCssById[id] = ctx->pabCssCount;
}

// Null means that no rule was kept for the id. The text belongs to the context's blocks and ends
// with ReleaseStyleTables.
const char* ParagraphRuleOf(const xmlgen_info* ctx, uint16_t id) {
  const uint32_t at = id < ctx->pabCssById.size() ? ctx->pabCssById[id] : 0;
  return at && at <= ctx->pabCssCount ? ctx->pabCss[at - 1] : nullptr;
}

// Paragraph rules go with their blocks, while border rules are separate session allocations and
// are freed one by one. The counts are reset last because the loop still needs the number of
// border rules.
void ReleaseStyleTables(xmlgen_info* ctx) {
  ctx->pabCss.clear();
  ctx->pabCssIds.clear();
  ctx->pabCssById.clear();
  ctx->pabCssBlocks.clear();
  ctx->pabCssNext = nullptr;
  ctx->pabCssRoom = 0;
  for (uint16_t i = 0; i < ctx->borderRuleCount && i < sizeof ctx->borderRules / sizeof ctx->borderRules[0]; ++i) {
    if (ctx->borderRules[i] && ctx->session) TrackedFree(ctx->session, ctx->borderRules[i]);
    ctx->borderRules[i] = nullptr;
  }
  ctx->pabCssCount = 0;
  ctx->borderRuleCount = 0;
}
