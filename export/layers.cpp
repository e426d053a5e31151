/*
 * Writes layers and layout regions as nested HTML divisions with inline styles. PXMLL turns a
 * layer's attribute records into one style value, then either hands the content to PrXMLStr or,
 * when nothing in it shows, steps over it. RenderLayoutRegion walks a region's records itself and
 * calls layoutElement for each text element. Both move ctx->currentRecord as they go and must
 * leave it behind what they rendered, since the caller goes on from there. Output carries the text
 * and the first failure through these steps, so the walk and its bookkeeping finish even after
 * writing has stopped.
 */
#include "export/layers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builders/css_length.h"
#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"
#include "export/close_tags.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/generator.h"
#include "export/generator_trace.h"
#include "export/attribute_emitters.h"
#include "export/output_pipeline.h"
#include "core/record_bytes.h"
#include "export/text_runs.h"

namespace {
// Positioning record: scheme byte, z-index, top and left lengths.
constexpr uint32_t kScheme = 2, kZIndex = 4, kTop = 8, kLeft = 20, kPositionLength = kLeft + 12;
// Box size record: width and height lengths.
constexpr uint32_t kWidth = 2, kHeight = 14, kBoxLength = kHeight + 12;
// Background colour record.
constexpr uint32_t kBackgroundFlags = 2, kBackgroundRgb = 4;
// Layout region and text element records.
constexpr uint32_t kRegionLeft = 2, kRegionWidth = 4, kRegionHeight = 6;
// Byte offsets into the element record. The font takes four single bytes from 10, the colour a
// flag word at 16 with red, green and blue at 18 to 20, and the flags two words from 22.
constexpr uint32_t kElementLeft = 2, kElementTop = 4, kElementWidth = 6, kElementHeight = 8, kElementFont = 10,
                   kElementColor = 16, kElementFlags = 22;
// Bits of the 32-bit element flags. Except for kBorder they lie in the upper word, so they can be
// tested only after both words are joined.
constexpr uint32_t kCentred = 0x20000000, kRight = 0x40000000, kMiddle = 0x80000000, kLtr = 0x01000000,
                   kRtl = 0x02000000, kBorder = 0x1, kNoBorder = 0x10000000;
constexpr uint16_t kTwipsPerInch = 1440;

// A pixel is 1/96 inch and a twip 1/1440 inch, so 720 twips give 48 pixels; fractions are cut off.
// A 16-bit record value times 96 stays well within 32 bits.
unsigned pixels(uint32_t twips) { return twips * 96u / 1440u; }
// A left edge counts from one inch into the page.
unsigned leftPixels(uint16_t twips) { return twips >= kTwipsPerInch ? pixels(twips - kTwipsPerInch) : 0; }

// Tells a layer's own END from the END of another bracket inside it, such as the one that closes
// an attribute block.
bool layerBracket(const recnode_info* n) { return n && n->signature == SIG_CD_END && BracketedSignature(n) == SIG_CD_LAYER; }

// Appends to the generated output and remembers the first failure. After a failure further appends
// do nothing, so callers can go on without testing each step and ask for status() once at the end.
class Output {
 public:
  // before_ is read first, so that status() can tell a failure raised during this object's life
  // from one that was already in the context.
  explicit Output(xmlgen_info* ctx) : ctx_(ctx), before_(ctx->outputStatus) { SeekOutputEnd(ctx); }
  void append(const std::string& text) {
    if (!status_ && !text.empty()) status_ = AppendOutput(ctx_, text.data(), text.size());
  }
  // A piece longer than 159 characters is cut: snprintf returns the length it wanted, hence the
  // clamp before the text is built.
  template <typename... Args>
  void format(const char* pattern, Args... args) {
    char text[160];
    const int n = std::snprintf(text, sizeof text, pattern, args...);
    if (n > 0) append(std::string(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1)));
  }
  // Takes in a status from a call made outside this class. An earlier failure is not replaced, and
  // a kept failure also stops later appends, so text that must still be written has to go out
  // first.
  void keep(STATUS s) {
    if (!status_) status_ = s;
  }
  // Its own failure comes first; otherwise a context status counts only if there was none when the
  // object was made.
  STATUS status() const { return status_ ? status_ : (!before_ && ctx_->outputStatus ? ctx_->outputStatus : NOERROR); }

 private:
  xmlgen_info* ctx_;
  STATUS before_;
  STATUS status_ = NOERROR;
};

// Gives an empty text when the record is too short to hold a whole length at this offset, so
// nothing is read past its data.
std::string length(const recnode_info* n, uint32_t offset) {
  std::string text;
  if (n->data && n->length >= offset + sizeof(CSSLENGTH)) FormatCSSLength(LoadCSSLength(n->data + offset), text);
  return text;
}

// The style declarations of one record of a layer's attribute block.
void layerStyle(const recnode_info* n, Output& out) {
  switch (n->signature) {
    case SIG_CD_POSITIONING: {
      // Top and left lie at 8 and 20, twelve bytes each, so a record under 32 bytes gives no
      // declarations at all rather than some of them.
      if (n->length < kPositionLength) break;
      static const char* const kSchemes[] = {"static; ", "absolute; ", "relative; ", "fixed; "};
      const uint8_t scheme = RecordByte(n, kScheme);
      // The byte indexes the table directly; a value of 4 or more would run past it and is written
      // as absolute.
      out.append(std::string("position: ") + (scheme < 4 ? kSchemes[scheme] : "absolute; "));
      out.append("top: " + length(n, kTop) + "; ");
      out.append("left: " + length(n, kLeft) + "; ");
      int32_t z;
      // Copied bytewise because record data need not be aligned for a 32-bit read.
      std::memcpy(&z, n->data + kZIndex, sizeof z);
      out.format("z-index: %ld; ", static_cast<long>(z));
      break;
    }
    case SIG_CD_BOXSIZE:
      if (n->length < kBoxLength) break;
      out.append("width: " + length(n, kWidth) + "; ");
      out.append("height: " + length(n, kHeight) + "; ");
      break;
    case SIG_CD_BACKGROUND_COLOR:
      // The colour is written only when the lowest flag bit is set and the record reaches 7 bytes,
      // the end of the third colour byte.
      if ((RecordWord(n, kBackgroundFlags) & 0x1) && n->length >= kBackgroundRgb + 3)
        out.format("background-color: rgb(%d,%d,%d); ", n->data[kBackgroundRgb], n->data[kBackgroundRgb + 1],
                   n->data[kBackgroundRgb + 2]);
      break;
    default:
      break;
  }
}

// Paragraph definitions, references, text effects and colours say nothing by themselves.
bool saysNothing(const recnode_info* n) {
  const uint16_t s = n->signature;
  return s == SIG_CD_PABREFERENCE || s == SIG_CD_PABDEFINITION || s == SIG_CD_TEXTEFFECT || s == SIG_CD_COLOR;
}

// The style value of the font's opening, built against an empty close-tag
// stack so that nothing is written or left open.
std::string fontStyle(xmlgen_info* ctx, const fontid_info& font) {
  // With the stack head set aside, popping to null unwinds just what BuildFontRun pushed. Without
  // this the pop would also take the tags open around the element.
  closetag_info* saved = ctx->closeTags;
  ctx->closeTags = nullptr;
  std::string built;
  BuildFontRun(font, nullptr, ctx, 0, 0, built);
  PopCloseTagsTo(ctx, nullptr, nullptr);
  ctx->closeTags = saved;
  std::vector<char> value(kOptionValueSize);
  if (!GetPropertyValue(built.c_str(), "style=", value.data(), value.size())) return {};
  return value.data();
}

// The records that bound an element's text. Without the LAYOUTTEXT test, an element with no text
// of its own would take that of the next one.
bool endsElementText(const recnode_info* n) {
  return n->signature == SIG_CD_REC_B8 || n->signature == SIG_CD_LAYOUTTEXT || n->signature == SIG_CD_LAYOUTEND;
}

// Writes one element as an absolutely positioned division. The text's status is returned rather
// than kept in out, because a kept failure would suppress the closing tag here and those of the
// region.
STATUS layoutElement(xmlgen_info* ctx, const recnode_info* e, Output& out) {
  out.append(std::string("<div style=\"") + ctx->inlineOpen);
  // Left counts from one inch in, top from zero: left 1800 leaves 360 twips, or 24 pixels, while a
  // left below 1440 becomes 0.
  const uint16_t left = RecordWord(e, kElementLeft), top = RecordWord(e, kElementTop);
  if (left >= kTwipsPerInch)
    out.format("position:absolute;top:%upx;left:%upx;z-index:2; ", pixels(top), leftPixels(left));
  else
    out.format("position:absolute;top:%upx;left:0px;z-index:2; ", pixels(top));
  out.format("width:%upx;height:%upx; ", pixels(RecordWord(e, kElementWidth)), pixels(RecordWord(e, kElementHeight)));
  const fontid_info font{RecordByte(e, kElementFont), RecordByte(e, kElementFont + 1), RecordByte(e, kElementFont + 2),
                         RecordByte(e, kElementFont + 3)};
  const std::string style = fontStyle(ctx, font);
  if (!style.empty()) out.append(" " + style + " ");
  if (RecordWord(e, kElementColor) & 0x1)
    out.format("background-color:rgb(%d,%d,%d); ", RecordByte(e, kElementColor + 2), RecordByte(e, kElementColor + 3),
               RecordByte(e, kElementColor + 4));
  // The low word comes first; 0x2000 in the second word becomes 0x20000000, which is kCentred.
  // Where bits conflict, centred wins over right, left-to-right over right-to-left, and kNoBorder
  // over kBorder.
  const uint32_t flags =
      RecordWord(e, kElementFlags) | (static_cast<uint32_t>(RecordWord(e, kElementFlags + 2)) << 16);
  if (flags & kCentred)
    out.append("text-align:center; ");
  else if (flags & kRight)
    out.append("text-align:right; ");
  if (flags & kMiddle) out.append("vertical-align:middle; ");
  if (flags & kLtr)
    out.append("direction: ltr;");
  else if (flags & kRtl)
    out.append("direction: rtl;");
  if ((flags & kBorder) && !(flags & kNoBorder)) out.append("border:1px solid black;");
  out.append(std::string(ctx->inlineClose) + "\">");

  STATUS textStatus = NOERROR;
  for (recnode_info* t = e->next; t && WithinRange(t, ctx->lastRecord) && !endsElementText(t); t = t->next) {
    if (!IsTextRecord(t)) continue;
    ctx->currentRecord = t;
    textStatus = ProcessXMLText(ctx, SIG_CD_LAYOUT, 1);
    break;
  }
  out.append("</div>");
  return textStatus;
}
}  // namespace

namespace {
// The open lists of the generation, set aside while a layer renders.
class ListState {
 public:
  // Saves the list fields and clears them in one step. There is no destructor to put them back:
  // restore() must be called once the layer's content is done.
  explicit ListState(xmlgen_info* ctx) : ctx_(ctx), count_(ctx->listLevelCount), paragraph_(ctx->listParagraphId) {
    std::copy(std::begin(ctx->listStack), std::end(ctx->listStack), std::begin(stack_));
    std::fill(std::begin(ctx->listStack), std::end(ctx->listStack), nullptr);
    ctx->listLevelCount = 0;
    ctx->listParagraphId = 0;
  }
  void restore() {
    std::copy(std::begin(stack_), std::end(stack_), std::begin(ctx_->listStack));
    ctx_->listLevelCount = count_;
    ctx_->listParagraphId = paragraph_;
  }

 private:
  xmlgen_info* ctx_;
  recnode_info* stack_[sizeof(xmlgen_info::listStack) / sizeof(xmlgen_info::listStack[0])] = {};
  uint16_t count_;
  uint16_t paragraph_;
};
}  // namespace

STATUS PXMLL(xmlgen_info* ctx, uint16_t, uint16_t depth) {
  GeneratorTrace("PXMLL - IN");
  if (!ctx) return NOERROR;
  recnode_info* start = ctx->currentRecord;
  const bool layerStart = start && ((start->signature == SIG_CD_BEGIN && BracketedSignature(start) == SIG_CD_LAYER) ||
                                    start->signature == SIG_CD_LAYER);
  if (!layerStart) return NOERROR;
  Output out(ctx);
  out.append("<div");

  recnode_info* stop = start->next;
  const recnode_info* attributes = nullptr;
  // The attribute block runs to the first END or PARAGRAPH, or to the end of the list. Of several
  // HTML attribute records the first one counts.
  for (; stop && stop->signature != SIG_CD_END && stop->signature != SIG_CD_PARAGRAPH; stop = stop->next)
    if (!attributes && stop->signature == SIG_CD_HTML_ATTRIBUTES) attributes = stop;
  // This has to come between "<div" and the style, while the tag is still open for attributes.
  if (attributes) out.keep(WriteIdNameAttributes(attributes, ctx, nullptr));
  out.append(std::string(" style=\"") + ctx->inlineOpen);
  for (const recnode_info* n = start->next; n != stop; n = n->next) layerStyle(n, out);
  out.append(std::string(ctx->inlineClose) + "\">");

  // The content begins where the attribute block ended, behind the END of
  // an inner block (the background); the layer's own END leaves none.
  recnode_info* content = stop;
  if (content && content->signature == SIG_CD_END && !layerBracket(content)) content = content->next;
  bool empty = !content || layerBracket(content);
  if (!empty) {
    // The paragraph record that opens the content says nothing; any other
    // first record is content like the rest (a lone text is not dropped).
    empty = true;
    const recnode_info* first = content->signature == SIG_CD_PARAGRAPH ? content->next : content;
    for (const recnode_info* n = first; n && !layerBracket(n); n = n->next)
      if (!saysNothing(n)) {
        empty = false;
        break;
      }
  }
  if (!empty) {
    ctx->currentRecord = content;
    // The depth of the close-tag stack before the content; whatever lies above it afterwards
    // belongs to the layer.
    const size_t open = CloseTagCount(ctx);
    // The layer's paragraphs start lists of their own: a list open around
    // the layer is neither gone on with nor closed from inside its division.
    ListState outside(ctx);
    out.keep(PrXMLStr(ctx, SIG_CD_LAYER, depth, 0));
    // What the content left open closes inside the layer's division.
    CloseTagsAbove(ctx, open);
    // Restored only after the content's tags are closed, so that this closing still works on the
    // layer's own list state.
    outside.restore();
    // The content was written by other code, so the end of the output is looked up again before
    // the closing tag.
    SeekOutputEnd(ctx);
    out.append("</div>");
  } else {
    out.append("</div>");
    // The first layer END found is this layer's own: an inner layer's BEGIN would have counted as
    // content. If there is none, the cursor becomes null.
    recnode_info* n = content;
    while (n && !layerBracket(n)) n = n->next;
    ctx->currentRecord = n ? n->next : nullptr;
    // The END is passed over here, not by the dispatch that counts layers.
    if (ctx->layerDepth > 0) --ctx->layerDepth;
  }
  const STATUS status = out.status();
  if (!status) GeneratorTrace("PXMLL - OUT");
  return status;
}

STATUS RenderLayoutRegion(xmlgen_info* ctx, uint16_t) {
  if (!ctx || !ctx->currentRecord || ctx->currentRecord->signature != SIG_CD_LAYOUT) return NOERROR;
  Output out(ctx);
  STATUS textStatus = NOERROR;
  unsigned open = 0;
  recnode_info* n = ctx->currentRecord;
  bool ended = false;
  // The walk keeps its own pointer, so it is not disturbed when layoutElement moves the record
  // cursor to an element's text.
  for (; n && WithinRange(n, ctx->lastRecord); n = n->next) {
    if (n->signature == SIG_CD_LAYOUT) {
      out.append(std::string("<div style=\"") + ctx->inlineOpen);
      const uint16_t left = RecordWord(n, kRegionLeft);
      if (left >= kTwipsPerInch)
        out.format("position:relative;top:0px;left:%upx;z-index:1; ", leftPixels(left));
      else
        out.append("position:relative;top:0px;left:0px;z-index:1; ");
      out.format("width:%upx;height:%upx; ", pixels(RecordWord(n, kRegionWidth)), pixels(RecordWord(n, kRegionHeight)));
      out.append(std::string(ctx->inlineClose) + "\">");
      // Counted because a further LAYOUT record before the end record opens another division, and
      // each one needs its closing tag below.
      ++open;
    } else if (n->signature == SIG_CD_LAYOUTTEXT) {
      const STATUS s = layoutElement(ctx, n, out);
      // A failed element does not stop the region; if several fail, the last status is the one
      // reported.
      if (s) textStatus = s;
    } else if (n->signature == SIG_CD_LAYOUTEND) {
      ended = true;
      break;
    }
  }
  // The region's division closes at its end record, or where the range ends without one.
  for (; open > 0; --open) out.append("</div>");
  // Without an end record the cursor stays on the first record outside the range, or is null at
  // the end of the list.
  ctx->currentRecord = ended ? n->next : n;
  out.keep(textStatus);
  return out.status();
}
