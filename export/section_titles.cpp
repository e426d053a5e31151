// Section title bars met inside a hotspot: a rule with an optional title,
// the caller's own texts, a pair of switchable divisions, or the mail form
// (a title box with a collapse icon, closed by a rule at the hotspot end).
#include <cstdio>
#include <cstring>
#include <string>

#include "core/colors.h"
#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"
#include "export/close_tags.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/hotspot_render.h"
#include "export/output_pipeline.h"
#include "core/record_bytes.h"

namespace {
constexpr uint32_t kExpanded = 0x10;
constexpr uint32_t kTitleFormula = 0x2000;
// Bars met at hotspot depth 50 or deeper have no slot, so no closing rule is kept for them.
constexpr int kSectionSlots = 50;
constexpr size_t kTitleMax = 4095;

// A record shorter than 8 bytes, or without data, reads as flags 0: collapsed, a literal title and
// border style 0. The flags are copied out because nothing shown aligns the record's bytes for a
// direct read.
uint32_t barFlags(const recnode_info* bar) {
  if (!bar || !bar->data || bar->length < 8) return 0;
  uint32_t v;
  std::memcpy(&v, bar->data + 4, 4);
  return v;
}
// For example, flags 0x30000010 give style 3 with the expanded bit set.
int borderStyle(const recnode_info* bar) { return static_cast<int>((barFlags(bar) >> 28) & 0x7); }

// The title: from offset 14 up to the record's last byte (its terminator).
std::string rawTitle(const recnode_info* bar) {
  // At length 15 only the terminator lies past offset 14, so there is no title. At length 20 the
  // title is the five bytes 14 to 18.
  if (!bar->data || bar->length <= 15) return {};
  std::string t(reinterpret_cast<const char*>(bar->data + 14), bar->length - 15);
  if (t.size() > kTitleMax) t.resize(kTitleMax);
  return t;
}

fontid_info titleFont(const recnode_info* bar) {
  fontid_info f{};
  // Only the four bytes at offset 8 are taken; a record that ends before offset 12 leaves the font
  // zeroed.
  if (bar->data && bar->length >= 12) std::memcpy(&f, bar->data + 8, 4);
  return f;
}

// The colour of a title bar: its COLOR record, else its font's colour.
std::string colorText(const recnode_info* bar) {
  const recnode_info* c = bar->next;
  // This colour remains when there is no usable COLOR record and the font's colour index yields no
  // text.
  char text[64] = "#006400";
  // Length 7 is the least that holds the three components at offsets 4 to 6.
  if (c && c->signature == SIG_CD_COLOR && c->data && c->length >= 7) {
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c->data[4], c->data[5], c->data[6]);
  } else {
    char rgb[kColorTextSize > 64 ? kColorTextSize : 64] = {};
    if (ColorIndexToText(titleFont(bar).color, rgb, 1) == NOERROR && rgb[0]) std::snprintf(text, sizeof text, "%s", rgb);
  }
  return text;
}

// A section style record marked 0x80 right after the bar, or one later.
bool threadForm(const recnode_info* bar) {
  // The first style record found decides. If the record after the bar is one without 0x80, the
  // answer is false even when the next one has it.
  const recnode_info* first = bar->next;
  const recnode_info* second = first ? first->next : nullptr;
  for (const recnode_info* n : {first, second})
    if (n && n->signature == SIG_CD_SECTION_STYLE_EXT) return RecordWord(n, 4) == 0x80;
  return false;
}

// Writes one title and is then dropped. The first failure stays in status_ and turns later writes
// into no-ops, so the methods can run straight through and return it at the end.
class TitleWriter {
 public:
  explicit TitleWriter(xmlgen_info* ctx) : ctx_(ctx), html_(ctx->kind == GEN_KIND_HTML) {}

  STATUS plain(const recnode_info* bar);
  STATUS mail(const recnode_info* bar);

 private:
  void write(const std::string& s) {
    if (!status_ && !s.empty()) status_ = AppendOutput(ctx_, s.data(), s.size());
  }
  const char* empty() const { return html_ ? ">" : " />"; }
  std::string escaped(const std::string& text, int evaluate) {
    std::string out;
    EscapeTextInto(ctx_, text.data(), text.size(), 0, 0, evaluate, out);
    return out;
  }
  std::string attribute(const char* text) {
    std::string out;
    EscapeTextInto(ctx_, text, std::strlen(text), 1, 0, 0, out);
    return out;
  }
  // An option that is found counts even if its text is empty. When it is not found, the caller's
  // string is left as it was.
  bool option(const char* name, std::string* value) {
    char buffer[4096];
    if (!ctx_->options || !GetPropertyValue(ctx_->options, name, buffer, sizeof buffer)) return false;
    *value = buffer;
    return true;
  }
  // The title in the bar's font; every closing text the font pushed is
  // written after it.
  void fontTitle(const recnode_info* bar, const std::string& title);
  // Keeps the record's address, not a copy: the record and those after it must stay in place until
  // WriteSectionRule runs at the same depth. A later bar at that depth replaces an earlier one.
  void saveBar(const recnode_info* bar) {
    if (ctx_->hotspotDepth < kSectionSlots)
      ctx_->sectionTitleSlots[ctx_->hotspotDepth] = const_cast<recnode_info*>(bar);
  }

  xmlgen_info* ctx_;
  bool html_;
  STATUS status_ = NOERROR;
};

// Without sections in CSS this writes a rule and, if asked for, a heading. With them it writes two
// divisions for the same section, of which the script shows one at a time. The caller's opening
// and closing texts replace these parts separately.
STATUS TitleWriter::plain(const recnode_info* bar) {
  const uint32_t flags = barFlags(bar);
  const bool expanded = (flags & kExpanded) != 0;
  const std::string title = rawTitle(bar);
  const bool css = (ctx_->flags1 & GEN1_SECTIONS_IN_CSS) != 0;
  std::string include, custom;
  const bool withTitle = option("SectionIncludeTitle=", &include) && EqualsNoCase(include.c_str(), "YES");
  // The counter moves only at the end, so the number is one ahead of it: with the counter at 0 the
  // divisions are sctn1c and sctn1e.
  const unsigned number = ctx_->sectionCounter + 1u;
  char n[16];
  std::snprintf(n, sizeof n, "%u", number);
  const bool customOpen = option("SectionOpenTag=", &custom);
  if (customOpen) {
    write(custom);
  } else if (!css) {
    write(std::string(html_ ? "<hr>" : "<hr />") + (withTitle ? "<h3>" : ""));
  } else {
    // A pending </div>, such as the one the previous bar pushed, is closed first. Otherwise the
    // new pair would stand inside the earlier section's division and vanish with it.
    if (HasCloseTag(ctx_, "</div>", true)) CloseTagsUntil(ctx_, "</div>", true, true, false, false, false);
    // The heading holds the link: a heading inside an a element is no valid markup.
    const char* expand = ctx_->ExpandGraphic ? ctx_->ExpandGraphic : "/icons/expand.gif";
    // The "c" division is the collapsed look and holds the heading alone. It is hidden when the
    // bar is expanded, and its link asks the script for "e".
    write(std::string("\n<div id=\"sctn") + n + "c\" style=\"display: " + (expanded ? "none" : "block") + "\">\n" +
          "<h3><a href=\"#\" onclick=\"expandCollapseSection(" + n + ",'e')\">\n" + "<img src='" + attribute(expand) +
          "' alt='expand section' border='0'" + empty() + "\n");
  }
  // A caller's opening text stands in place of the title too.
  if (!customOpen && (css || withTitle)) write(escaped(title, 0));
  if (option("SectionCloseTag=", &custom)) {
    write(custom);
  } else if (!css) {
    if (withTitle) write("</h3>");
  } else {
    const char* collapse = ctx_->CollapseGraphic ? ctx_->CollapseGraphic : "/icons/collapse.gif";
    // The "c" division ends here and the "e" one begins. That one stays open, since the section's
    // content has to fall inside it.
    write(std::string("</a></h3></div>\n<div id=\"sctn") + n + "e\" style=\"display: " +
          (expanded ? "block" : "none") + "\">\n" + "<h3><a href=\"#\" onclick=\"expandCollapseSection(" + n +
          ",'c')\">\n" + "<img src='" + attribute(collapse) + "' alt='collapse section' border='0'" + empty() +
          "\n");
    if (!title.empty()) write(escaped(title, 0));
    write("</a></h3>\n");
    // The closing tag is queued at the current hotspot depth rather than written, so that it comes
    // after the content.
    if (!status_) status_ = PushCloseTag(ctx_, "</div>", ctx_->hotspotDepth);
    ctx_->sectionDividerOpen = 0;
  }
  ++ctx_->sectionCounter;
  return status_;
}

// The title must come in already escaped, as it is written unchanged.
void TitleWriter::fontTitle(const recnode_info* bar, const std::string& title) {
  // Marks the top of the close tag stack. Popping back to it collects just what the font run
  // pushed, and leaves the caller's entries alone.
  const closetag_info* before = ctx_->closeTags;
  if (!status_) status_ = WriteFontRun(titleFont(bar), nullptr, ctx_, 0, 0, 0);
  write(title);
  std::string closing;
  PopCloseTagsTo(ctx_, before, &closing);
  write(closing);
}

// Draws one of three forms: a table row with subject and date, a bordered division, or a plain
// table for the other border styles. Only the last two save the bar for a closing rule.
STATUS TitleWriter::mail(const recnode_info* bar) {
  const uint32_t flags = barFlags(bar);
  // Escaping, and formula evaluation if flagged, come before the cut into parts, so each part
  // below can be written as it is.
  const std::string title = escaped(rawTitle(bar), (flags & kTitleFormula) ? 1 : 0);
  const std::string color = colorText(bar);
  // Points into color, which has to stay unchanged for as long as the pieces below are formatted.
  const char* c = color.c_str();
  const bool mime = ctx_->mimeMode != 0;
  // A configured graphic wins in both modes; without one, mail refers to an attached part and a
  // page to an icon path.
  const char* icon = ctx_->CollapseGraphic ? ctx_->CollapseGraphic : (mime ? "cid:_a_collapse" : "/icons/graycol.gif");
  const std::string iconElement = std::string("<img src='") + attribute(icon) +
                                  "' border='0' width='16' height='16' alt='" +
                                  (mime ? "Inactive - section collapsed" : "Click to collapse section") + "'" + empty();
  if (mime) ctx_->collapseIconUsed = 1;
  // The colour text is at most 63 characters, so even the form that uses it four times fits.
  // Titles, which may be longer, never pass through this buffer.
  char f[512];
  const int style = borderStyle(bar);
  if (style == 0 && threadForm(bar)) {
    std::string shown = title, date, subject;
    // "Sales---Monday---Plans" gives the title Sales, the date Monday and the subject Plans. With
    // one separator the rest is the date, and a third separator stays within the subject.
    if (size_t cut = title.find("---"); cut != std::string::npos) {
      shown = title.substr(0, cut);
      std::string rest = title.substr(cut + 3);
      if (size_t cut2 = rest.find("---"); cut2 != std::string::npos) {
        date = rest.substr(0, cut2);
        subject = rest.substr(cut2 + 3);
      } else {
        date = rest;
      }
    }
    write("<table width='100%' cellspacing='0' style='border-collapse: collapse; '><tr valign='middle'><td width='16' ");
    std::snprintf(f, sizeof f,
                  "style='padding: 0.0000in 0.0403in; border-top: 1px solid %s; border-left: 1px solid %s; "
                  "border-right: none; border-bottom: 1px solid %s;'>",
                  c, c, c);
    write(f);
    write(iconElement);
    std::snprintf(f, sizeof f,
                  "%s</td><td width='22%%' style='padding: 0.0000in 0.0403in; border-top: 1px solid %s; "
                  "border-left: none; border-right: 1px solid %s; border-bottom: 1px solid %s;'>",
                  html_ ? "<br>" : "<br />", c, c, c);
    write(f);
    fontTitle(bar, shown);
    write("</td><td width='53%' style='padding: 0.0000in 0.0403in; ");
    std::snprintf(f, sizeof f, "border: 1px solid %s; border-right: none;' ", c);
    write(f);
    write("bgcolor='#e0f1ff' valign='middle'><span style='font-size: 10pt; color: rgb(66,66,130); font-family: "
          "sans-serif; '>");
    // The subject cell comes before the date cell, though the title text holds them the other way
    // round.
    write(subject.empty() ? std::string("No Subject") : subject);
    std::snprintf(f, sizeof f,
                  "</span></td><td width='192' style='padding: 0.0000in 0.0403in; border: 1px solid %s; "
                  "border-left: none;' ",
                  c);
    write(f);
    write("bgcolor='#e0f1ff' valign='middle'><span style='font-size: 10pt; color: rgb(66,66,130); font-family: "
          "sans-serif; '>");
    write(date.empty() ? std::string("No Date") : date);
    // Nothing here opened a division: only the table closes.
    write("</span></td></tr></table>");
  } else if (style == 0) {
    std::snprintf(f, sizeof f,
                  "<div style='border-left: 1px solid %s; border-top: 1px solid %s; border-right: 3px solid %s; "
                  "border-bottom: 2px solid %s;'>",
                  c, c, c, c);
    write(f);
    write(iconElement);
    fontTitle(bar, title);
    write("</div>");
    saveBar(bar);
  } else {
    write("<table width='100%' cellspacing='0' cellpadding='0' border='0'><tr><td>&nbsp;</td>"
          "<td width='100%' style='border: none; '>");
    write(iconElement);
    fontTitle(bar, title);
    write("</td></tr></table>");
    saveBar(bar);
  }
  // The mail form counts as well, so the number moves on with each title whichever form is used.
  ++ctx_->sectionCounter;
  return status_;
}
}  // namespace

// The cursor must stand on the section bar and is not moved. The neighbouring records are read
// too, for the colour and the thread form.
STATUS WriteSectionTitle(xmlgen_info* ctx) {
  if (!ctx || !ctx->currentRecord) return STS_BAD_ARGUMENT;
  TitleWriter w(ctx);
  return (ctx->flags4 & GEN4_SECTIONS) ? w.mail(ctx->currentRecord) : w.plain(ctx->currentRecord);
}

// Counterpart of saveBar, to be called while hotspotDepth is what it was when the title was
// written.
STATUS WriteSectionRule(xmlgen_info* ctx) {
  if (!ctx || ctx->hotspotDepth >= kSectionSlots) return NOERROR;
  const recnode_info* bar = ctx->sectionTitleSlots[ctx->hotspotDepth];
  // Emptied before anything is written, so a second call at this depth draws no second rule.
  ctx->sectionTitleSlots[ctx->hotspotDepth] = nullptr;
  if (!bar) return NOERROR;
  const std::string color = colorText(bar);
  const char* end = ctx->kind == GEN_KIND_HTML ? ">" : " />";
  // Two colour texts of up to 63 characters and the fixed text fit in this.
  char rule[256];
  std::string out;
  auto hr = [&](int size, bool margin) {
    // The rule's colour goes into its style: hr has no color attribute in either DTD.
    std::snprintf(rule, sizeof rule, "<hr width='100%%' size='%dpx' style='color: %s; background-color: %s;%s'%s",
                  size, color.c_str(), color.c_str(), margin ? " margin-top: 0.25em;" : "", end);
    out.append(rule);
  };
  // Style 1 draws nothing and style 5 a double rule; 0, 2, 6 and 7 share the one pixel default.
  switch (borderStyle(bar)) {
    case 1: break;
    case 3: hr(2, true); break;
    case 4: hr(3, true); break;
    case 5:
      hr(1, true);
      out.append(ctx->kind == GEN_KIND_HTML ? "<br>" : "<br />");
      hr(1, false);
      break;
    default: hr(1, true); break;
  }
  return out.empty() ? NOERROR : AppendOutput(ctx, out.data(), out.size());
}
