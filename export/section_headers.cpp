/*
 * Writes the heading of a section from its bar record and, at the section's end, closes the
 * divisions the heading left open. RenderSectionHeader chooses between the mail layouts and a
 * plain or scripted heading, and a HeaderWriter made for that one bar writes it. A division that
 * stays open around the content goes on the close tag list with the current hotspot depth.
 * CloseSectionDivisions looks for that same level, so hotspotDepth must have the same value at the
 * section's end as at its heading.
 */
#include "export/section_headers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/colors.h"
#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"
#include "export/close_tags.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/output_pipeline.h"
#include "core/record_bytes.h"
#include "export/text_runs.h"

namespace {
constexpr uint32_t kBarFlags = 4, kBarFont = 8, kBarTitle = 14;
constexpr uint16_t kMailHeaderMark = 0x80;
// Taken from the array itself, so the bound in mailForm follows if the array changes size.
constexpr size_t kTitleSlots = sizeof(xmlgen_info::sectionTitleSlots) / sizeof(xmlgen_info::sectionTitleSlots[0]);

bool xhtml(const xmlgen_info* ctx) { return ctx->kind != GEN_KIND_HTML; }

// A bgcolor attribute reads no CSS rgb() text (browsers take its letters
// for hexadecimal digits): the colour as "#rrggbb" there.
std::string attributeColor(const std::string& color) {
  unsigned r = 0, g = 0, b = 0;
  // All three numbers must be read, otherwise the text is returned unchanged. "rgb(224,241,255)"
  // becomes "#e0f1ff".
  if (std::sscanf(color.c_str(), "rgb(%u,%u,%u)", &r, &g, &b) != 3) return color;
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", r & 0xFF, g & 0xFF, b & 0xFF);
  return text;
}

// Writes the pieces of one header and keeps the first failure.
class HeaderWriter {
 public:
  // The counter still holds the number of headers before this one, because RenderSectionHeader
  // raises it after the writing. A counter of 0 gives the ids "sctn1c" and "sctn1e".
  HeaderWriter(xmlgen_info* ctx, const recnode_info* bar)
      : ctx_(ctx), bar_(bar), number_(static_cast<unsigned>(ctx->sectionCounter) + 1) {}

  STATUS plainOrScripted();
  STATUS mailForm();

 private:
  // After the first failure the remaining pieces are dropped, so callers can write on without
  // testing each one.
  void append(std::string_view text) {
    if (!status_ && !text.empty()) status_ = AppendOutput(ctx_, text.data(), text.size());
  }
  template <typename... Args>
  void format(const char* pattern, Args... args) {
    char text[512];
    const int n = std::snprintf(text, sizeof text, pattern, args...);
    // snprintf answers the full length even if the text was cut, so the length is held to the 511
    // characters that are in the array. Titles and other text of unknown length go through append
    // instead.
    if (n > 0) append(std::string_view(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1)));
  }
  std::string escaped(std::string_view text, int blanksAsSpaces = 0, int evaluate = 0) const {
    std::string out;
    EscapeTextInto(ctx_, text.data(), text.size(), 0, blanksAsSpaces, evaluate, out);
    return out;
  }
  // An address from the options, as an attribute value.
  std::string attribute(const char* text) const {
    std::string out;
    EscapeTextInto(ctx_, text, std::strlen(text), 1, 0, 0, out);
    return out;
  }
  const char* emptyEnd() const { return xhtml(ctx_) ? " />" : ">"; }
  // The value is changed only if the option is found; a context without options has none.
  bool option(const char* name, std::string& value) const {
    std::vector<char> buffer(kOptionValueSize);
    if (!ctx_->options || !GetPropertyValue(ctx_->options, name, buffer.data(), buffer.size())) return false;
    value = buffer.data();
    return true;
  }
  void titleRun(std::string_view text);
  std::string icon();

  xmlgen_info* ctx_;
  const recnode_info* bar_;
  unsigned number_;
  STATUS status_ = NOERROR;
};

// The title in the bar's font; what the font opened closes behind it.
void HeaderWriter::titleRun(std::string_view text) {
  // The count taken before the font run is the mark to close back to: tags the run opened are
  // closed, and those open before the title stay.
  const size_t before = CloseTagCount(ctx_);
  const fontid_info font{RecordByte(bar_, kBarFont), RecordByte(bar_, kBarFont + 1), RecordByte(bar_, kBarFont + 2),
                         RecordByte(bar_, kBarFont + 3)};
  if (!status_) status_ = WriteFontRun(font, nullptr, ctx_, 0, 0, 0);
  append(text);
  CloseTagsAbove(ctx_, before);
}

std::string HeaderWriter::icon() {
  const bool mime = ctx_->mimeMode != 0;
  // A graphic set in the context goes first. In mime mode the default is a cid: address, which
  // names another part of the same mail message.
  const char* source = ctx_->CollapseGraphic ? ctx_->CollapseGraphic : mime ? "cid:_a_collapse@LocalDomain" : "/icons/graycol.gif";
  if (mime) ctx_->collapseIconUsed = 1;
  return "<img src='" + attribute(source) + "' border='0' width='16' height='16' alt='" +
         (mime ? "Inactive - section collapsed" : "Click to collapse section") + "'" + emptyEnd();
}

STATUS HeaderWriter::plainOrScripted() {
  // The scripted form writes the heading twice, in a division ending in "c" for the collapsed
  // state and one ending in "e" for the expanded state, and shows one of them. For an expanded
  // section number 1, "sctn1c" starts as none and "sctn1e" as block.
  const bool scripted = (ctx_->flags1 & GEN1_SECTIONS_IN_CSS) != 0;
  const bool expanded = (SectionBarFlags(bar_) & SECTION_BAR_EXPANDED) != 0;
  const std::string title = escaped(SectionBarTitle(bar_));
  std::string include, custom;
  const bool includeTitle = option("SectionIncludeTitle=", include) && EqualsNoCase(include.c_str(), "YES");
  const char* rule = xhtml(ctx_) ? "<hr />" : "<hr>";
  // The link lies inside the heading: a heading inside a link is no valid markup.
  auto scriptedHeading = [&](const char* which, const char* graphic, const char* fallback, const char* alt) {
    format("<h3><a href=\"#\" onclick=\"expandCollapseSection(%u,'%s')\">\n", number_, which);
    append("<img src='" + attribute(graphic ? graphic : fallback) + "' alt='" + alt + "' border='0'" + emptyEnd() + "\n");
  };

  bool titleFollows = includeTitle;  // after a caller's own opening text: when asked for
  if (option("SectionOpenTag=", custom)) {
    append(custom);
  } else if (!scripted) {
    append(rule);
    if (includeTitle) append("<h3>");
  } else {
    if (HasCloseTag(ctx_, "</div>", true)) CloseTagsUntil(ctx_, "</div>", true, true, false, false, false);
    format("\n<div id=\"sctn%uc\" style=\"display: %s\">\n", number_, expanded ? "none" : "block");
    scriptedHeading("e", ctx_->ExpandGraphic, "/icons/expand.gif", "expand section");
    titleFollows = true;
  }
  if (titleFollows) append(title);

  if (option("SectionCloseTag=", custom)) {
    append(custom);
  } else if (!scripted) {
    if (includeTitle) append("</h3>");
  } else {
    // The collapsed division holds nothing but its heading and is closed at once, so it does not
    // go on the close tag list.
    append("</a></h3></div>\n");
    format("<div id=\"sctn%ue\" style=\"display: %s\">\n", number_, expanded ? "block" : "none");
    scriptedHeading("c", ctx_->CollapseGraphic, "/icons/collapse.gif", "collapse section");
    append(title);
    append("</a></h3>\n");
    // The expanded division stays open around the section's content. Its level is the hotspot
    // depth, by which CloseSectionDivisions finds it.
    if (!status_) status_ = PushCloseTag(ctx_, "</div>", ctx_->hotspotDepth);
  }
  return status_;
}

STATUS HeaderWriter::mailForm() {
  // A title marked as a formula is evaluated while it is escaped; others are taken as text.
  const bool evaluate = (SectionBarFlags(bar_) & SECTION_BAR_TITLE_FORMULA) != 0;
  const std::string title = escaped(SectionBarTitle(bar_), 1, evaluate ? 1 : 0);
  const std::string c = SectionBarColor(bar_);
  // Points into the string above, which has to live until the last format call.
  const char* color = c.c_str();
  // Style 0 draws a bordered box or, with the mail mark, a table with title, subject and date.
  // Style 7 with the mark draws the title on a coloured cell, and the remaining cases get the icon
  // and title in a simple table.
  const uint16_t style = SectionBarStyle(bar_);
  // The style extension marks a mail header, directly after the bar or one record further.
  auto marks = [](const recnode_info* n) {
    return n && n->signature == SIG_CD_SECTION_STYLE_EXT && RecordWord(n, 4) == kMailHeaderMark;
  };
  const bool mailHeader = marks(bar_->next) || (bar_->next && marks(bar_->next->next));

  if (style == 0 && !mailHeader) {
    format("<div style='border-left: 1px solid %s; border-top: 1px solid %s; border-right: 3px solid %s; "
           "border-bottom: 2px solid %s;'>",
           color, color, color, color);
    append(icon());
    titleRun(title);
    append("</div>");
  } else if (style == 0) {
    // A mail header: "title---date---subject".
    const size_t first = title.find("---");
    // "A---B---C" gives the title A, the date B and the subject C; a further "---" stays in the
    // subject. Without any separator the whole text is the title, and the "No Subject" and "No
    // Date" texts fill the other cells.
    const std::string shown = title.substr(0, first);
    std::string date, subject;
    if (first != std::string::npos) {
      const std::string rest = title.substr(first + 3);
      const size_t second = rest.find("---");
      date = rest.substr(0, second);
      if (second != std::string::npos) subject = rest.substr(second + 3);
    }
    format("<div id='sctn%up' style='border-top: none; border-left: none; border-right: none; border-bottom: 1px "
           "solid %s;'>",
           number_, color);
    // Noted before the table is written, since the table is complete in itself while this division
    // remains open.
    if (!status_) status_ = PushCloseTag(ctx_, "</div>", ctx_->hotspotDepth);
    ctx_->sectionDividerOpen = 1;
    append("<table width='100%' cellspacing='0' ");
    append("style='border-collapse: collapse; '><tr valign='middle'><td width='16' ");
    format("style='padding: 0.0000in 0.0403in; border-top: 1px solid %s; border-left: 1px solid %s; border-right: "
           "none; border-bottom: 1px solid %s;'>",
           color, color, color);
    append(icon());
    append(xhtml(ctx_) ? "<br />" : "<br>");
    // Goes through format, so a percent sign is doubled here; the pieces given to append have a
    // single one.
    format("</td><td width='22%%' style='padding: 0.0000in 0.0403in; border-top: 1px solid %s; ", color);
    format("border-left: none; border-right: 1px solid %s; border-bottom: 1px solid %s;'>", color, color);
    titleRun(shown);
    append("</td><td width='53%' style='padding: 0.0000in 0.0403in; ");
    format("border: 1px solid %s; border-right: none;' ", color);
    append("bgcolor='#e0f1ff' valign='middle'>");
    append("<span style='font-size: 10pt; color: rgb(66,66,130); font-family: sans-serif; '>");
    append(subject.empty() ? "No Subject" : subject);
    format("</span></td><td width='192' style='padding: 0.0000in 0.0403in; border: 1px solid %s; border-left: "
           "none;' ",
           color);
    append("bgcolor='#e0f1ff' valign='middle'><span style='font-size: 10pt; color: rgb(66,66,130); font-family: "
           "sans-serif; '>");
    append(date.empty() ? "No Date" : date);
    // The division stays open around the section's content; its hotspot end closes it.
    append("</span></td></tr></table>");
  } else if (style == 7 && mailHeader) {
    const std::string cell = attributeColor(c);
    append("<table width='100%' cellspacing='0' cellpadding='0' border='0'>");
    append("<tr><td width='1%'>&nbsp;</td>");
    format("<td width='40%%' bgcolor='%s' style='border: none; '>", cell.c_str());
    titleRun(title);
    append("</td><td width='59%' ");
    const size_t depth = std::min<size_t>(ctx_->tableDepth, kTableDepthSlots - 1);
    // The enclosing table's background, kept to what a colour text holds.
    std::string background;
    const char* given = ctx_->tabBackground[depth];
    // Outside a table the loop does not run and the cell falls back to white. The array's size
    // bounds the read as well as the NUL, in case the stored text fills the array.
    for (size_t i = 0; ctx_->tableDepth && i < sizeof ctx_->tabBackground[depth] && given[i]; ++i)
      if (std::isalnum(static_cast<unsigned char>(given[i])) || std::strchr("#(),. ", given[i]))
        background.push_back(given[i]);
    format("bgcolor='%s'>", background.empty() ? "#ffffff" : background.c_str());
    format("&nbsp;</td></tr><tr><td colspan='3' bgcolor='%s' height='2px'></td></tr></table>", cell.c_str());
  } else {
    append("<table width='100%' cellspacing='0' cellpadding='0' border='0'><tr><td>");
    append("&nbsp;</td><td width='100%' style='border: none; '>");
    append(icon());
    titleRun(title);
    append("</td></tr></table>");
  }
  // Keeps the bar for its hotspot depth, except for the mail header, whose open division is noted
  // above instead. Depths beyond the array are not recorded.
  if (!(style == 0 && mailHeader) && ctx_->hotspotDepth < kTitleSlots)
    ctx_->sectionTitleSlots[ctx_->hotspotDepth] = const_cast<recnode_info*>(bar_);
  return status_;
}
}  // namespace

uint32_t SectionBarFlags(const recnode_info* bar) {
  return RecordWord(bar, kBarFlags) | (static_cast<uint32_t>(RecordWord(bar, kBarFlags + 2)) << 16);
}

// The style is in bits 28 to 30: flags of 0x70000000 give 7. Bit 31 is masked out.
uint16_t SectionBarStyle(const recnode_info* bar) { return static_cast<uint16_t>((SectionBarFlags(bar) >> 28) & 7); }

std::string_view SectionBarTitle(const recnode_info* bar) {
  // The title runs from offset 14 up to, but without, the record's last byte: a length of 20 gives
  // 5 characters, and 15 or less gives an empty title. The view points into the record and is
  // valid only as long as the record's data.
  if (!bar || !bar->data || bar->length <= kBarTitle + 1) return {};
  return std::string_view(reinterpret_cast<const char*>(bar->data + kBarTitle), bar->length - kBarTitle - 1);
}

std::string SectionBarColor(const recnode_info* bar) {
  char text[kColorTextSize + 8] = {};
  // A COLOR record directly behind the bar decides, if it is long enough for bytes 4 to 6.
  // Otherwise the colour is the index in the third byte of the bar's font.
  const recnode_info* next = bar ? bar->next : nullptr;
  if (next && next->signature == SIG_CD_COLOR && next->data && next->length >= 7)
    std::snprintf(text, sizeof text, "#%02x%02x%02x", next->data[4], next->data[5], next->data[6]);
  else
    ColorIndexToText(RecordByte(bar, kBarFont + 2), text, 1);
  return text;
}

STATUS RenderSectionHeader(xmlgen_info* ctx, uint16_t, uint16_t) {
  if (!ctx || !ctx->currentRecord) return STS_BAD_ARGUMENT;
  const STATUS outputBefore = ctx->outputStatus;
  SeekOutputEnd(ctx);
  HeaderWriter writer(ctx, ctx->currentRecord);
  STATUS status = (ctx->flags4 & GEN4_SECTIONS) ? writer.mailForm() : writer.plainOrScripted();
  // Counter and cursor move on even if the header failed, so the same bar is not written twice and
  // the next one gets a new number.
  ++ctx->sectionCounter;
  ctx->currentRecord = ctx->currentRecord->next;
  if (!status && !outputBefore && ctx->outputStatus) status = ctx->outputStatus;
  return status;
}

STATUS CloseSectionDivisions(xmlgen_info* ctx, uint16_t, uint16_t) {
  if (!ctx) return STS_BAD_ARGUMENT;
  // Without one of these two modes no section division was opened, so there is none to close.
  if (!(ctx->flags1 & GEN1_SECTIONS_IN_CSS) && !(ctx->flags4 & GEN4_SECTIONS)) return NOERROR;
  const STATUS outputBefore = ctx->outputStatus;
  // Goes on while the innermost matching level is that of the current hotspot, so divisions noted
  // at an outer depth stay open. Within an attachment hotspot or an anchor nothing is closed.
  while (!ctx->attachmentHotspot && !ctx->insideAnchor &&
         GetCloseTagLevel(ctx, "</div>", false) == ctx->hotspotDepth) {
    // If nothing could be closed, the level would stay the same and the loop would not end.
    if (!CloseTagsUntil(ctx, "</div>", true, true, nullptr, false, false, true)) break;
    // At depth 0 one division is closed per call.
    if (ctx->hotspotDepth == 0) break;
  }
  return !outputBefore && ctx->outputStatus ? ctx->outputStatus : NOERROR;
}
