// The record dispatch of the generator: one handler per record kind, run
// over a range of the item's record list at one nesting level.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/conversion_settings.h"
#include "core/option_strings.h"
#include "core/session.h"
#include "core/status.h"
#include "export/close_tags.h"
#include "export/generation_context.h"
#include "export/generator.h"
#include "export/generator_trace.h"
#include "export/hide_rules.h"
#include "export/attribute_emitters.h"
#include "export/images.h"
#include "export/layers.h"
#include "export/list_definitions.h"
#include "export/hotspot_render.h"
#include "export/output_pipeline.h"
#include "export/paragraph_blocks.h"
#include "core/record_bytes.h"
#include "export/rules_anchors_fields.h"
#include "export/section_headers.h"
#include "export/style_sheet.h"
#include "export/table_render.h"
#include "export/text_runs.h"
#include "host/host_charset.h"
#include "host/host_ini.h"

namespace {
// Nesting levels beyond this are walked as plain records: stored BEGIN
// brackets never drive the recursion deeper.
constexpr uint16_t kMaxGeneratorDepth = 48;

// Paragraph blocks, lists and tables; the other rows come with their renderers.
constexpr generator_renderers builtinRenderers() {
  // The empty braces make a row that is not set below a null pointer. The handlers here test a row
  // before they call it and, without a renderer, step past the record.
  generator_renderers r{};
  r.paragraph = &RenderParagraphReference;
  r.hideParagraph = &HideParagraphByRules;
  r.sectionHeader = &RenderSectionHeader;
  r.sectionClose = &CloseSectionDivisions;
  r.horizontalRule = &WriteHorizontalRule;
  r.anchor = &WriteNamedAnchor;
  r.field = &WriteFieldElement;
  r.layer = &PXMLL;
  r.layoutRegion = &RenderLayoutRegion;
  r.hotspot = &RenderHotspot;
  r.link = &RenderDocumentLink;
  r.table = &RenderTable;
  r.tableHidden = &IsTableHidden;
  r.picture = &PXMLGr;
  r.borderCss = &BorderCssText;
  return r;
}
// Stands in when the context brings no renderers of its own; PrXMLStr makes that choice when it
// sets up a Walk.
const generator_renderers kBuiltin = builtinRenderers();

// What a handler tells the walk.
enum class Next { Continue, Return };

// The state of one PrXMLStr call. A nested call builds its own Walk, while the record cursor and
// the output buffer live in the shared ctx, so the level above goes on where the nested one
// stopped. For a level opened by onBegin, key is the signature its BEGIN names; depth 0 is the
// outermost level. A status other than NOERROR ends the loop.
struct Walk {
  xmlgen_info* ctx;
  uint16_t key;
  uint16_t depth;
  uint16_t mode;
  STATUS status = NOERROR;
  const generator_renderers& r;
};

using Handler = Next (*)(Walk& w);

bool html(const xmlgen_info* ctx) { return ctx->kind == GEN_KIND_HTML; }
const char* lineBreakTag(const xmlgen_info* ctx) { return html(ctx) ? "<br>" : "<br />"; }
// Tables nested deeper than the per-depth arrays share the last slot, so the index stays in range;
// outside a table it is slot 0.
size_t depthSlot(const xmlgen_info* ctx) { return std::min<size_t>(ctx->tableDepth, kTableDepthSlots - 1); }

// A cursor already at the end of the list stays null.
void advance(xmlgen_info* ctx) {
  if (ctx->currentRecord) ctx->currentRecord = ctx->currentRecord->next;
}

// The first failure is kept, and nothing more is written after it.
void append(Walk& w, const char* text) {
  if (!w.status) w.status = AppendOutput(w.ctx, text, std::strlen(text));
}

// The END that closed this level as well ends the call.
bool keyCheck(const Walk& w) {
  // onEnd leaves the cursor just behind the END it took, so the record before the cursor tells
  // which bracket closed last. If that END names this level's own key, the level is over too;
  // walking on would take the outer level's records for its own. Without a key, at depth 0 or at
  // the end of the list there is no bracket to compare.
  if (w.key == 0 || w.depth == 0 || !w.ctx->currentRecord) return false;
  const recnode_info* before = w.ctx->currentRecord->prev;
  return before && before->signature == SIG_CD_END && BracketedSignature(before) == w.key;
}

bool isHotspotBegin(uint16_t s) {
  return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN2 || s == SIG_CD_HOTSPOTBEGIN3;
}
bool isHotspotEnd(uint16_t s) { return s == SIG_CD_HOTSPOTEND || s == SIG_CD_HOTSPOTEND2 || s == SIG_CD_HOTSPOTEND3; }

// After the hotspot renderer: a hotspot's bracket opens naming its begin
// and closes naming its end (BEGIN 0xFFAD, END 0xAE), and the renderer takes
// that END with the hotspot. This level ends with it; left open, every
// following hotspot would open one more level until tables no longer fit.
bool hotspotKeyCheck(const Walk& w) {
  if (keyCheck(w)) return true;
  if (!isHotspotBegin(w.key) || w.depth == 0 || !w.ctx->currentRecord) return false;
  const recnode_info* before = w.ctx->currentRecord->prev;
  // The three kinds are not paired: an END naming one of the hotspot ends closes a level opened by
  // whichever hotspot begin.
  return before && before->signature == SIG_CD_END && isHotspotEnd(BracketedSignature(before));
}

// The break is noted here and written by onText in front of the next text, so a paragraph mark
// with no text behind it writes none at this point.
Next onParagraph(Walk& w) {
  if (!w.ctx->insideLargeParagraph) w.ctx->pendingLineBreak = 1;
  advance(w.ctx);
  return Next::Continue;
}

// Within a large paragraph the reference opens no block and is stepped over. Otherwise moving the
// cursor is the renderer's part, with PrXMLStr stepping on if it stayed.
Next onParagraphReference(Walk& w) {
  if (!w.ctx->insideLargeParagraph && w.r.paragraph)
    w.status = w.r.paragraph(w.ctx, w.key, w.depth);
  else
    advance(w.ctx);
  return Next::Continue;
}

Next onGraphic(Walk& w) {
  if (w.r.picture) {
    GeneratorTrace("About to enter PXMLGr");
    w.status = w.r.picture(w.ctx);
    GeneratorTrace("After PXMLGr");
  }
  advance(w.ctx);
  return Next::Continue;
}

// With font elements a table takes the alignment of the paragraph it stands
// in: a line break before it, or a div that aligns it.
void tableAlignment(Walk& w) {
  xmlgen_info* ctx = w.ctx;
  // HTML allows no table inside a p element, so an open paragraph is closed before anything is
  // written for the table.
  if (HasCloseTag(ctx, "</p>", true)) CloseTagsUntil(ctx, "</p>", true, true, false, false, false);
  const recnode_info* current = CurrentPabDefinition(ctx);
  // The alignment word is 0 left, 1 right, 2 justified, 3 centred. Without a paragraph definition
  // it counts as left, and other values write nothing.
  const uint16_t alignment = current ? RecordWord(current, 6) : 0;
  if (alignment == 0) {
    // The first paragraph of a cell needs no break before its table.
    const bool firstOfCell = ctx->tableDepth > 0 && ctx->cellEmpty[depthSlot(ctx)];
    const char* br = lineBreakTag(ctx);
    const size_t n = std::strlen(br), have = BufferedLength(ctx);
    // The length test comes first so that the comparison cannot reach back before the start of the
    // buffer: "<br />" needs six characters already written.
    const bool endsWithBreak = have >= n && std::memcmp(ctx->cursor - n, br, n) == 0;
    if (!firstOfCell && !endsWithBreak) {
      append(w, br);
      ctx->cellEmpty[depthSlot(ctx)] = 0;
    }
  } else if (alignment == 1 || alignment == 2 || alignment == 3) {
    append(w, alignment == 1 ? "<div align='right'>" : alignment == 3 ? "<div align='center'>" : "<div align='justify'>");
    // The closing tag is noted only if the div was written; otherwise a "</div>" without its
    // opening would follow later.
    if (!w.status) PushCloseTag(ctx, "</div>");
  }
}

Next onTableBegin(Walk& w) {
  xmlgen_info* ctx = w.ctx;
  ctx->fitToWindow = 0;
  // A pre-table record is remembered beside the table node and goes to the table renderer as well.
  // An ordinary table begin clears it, so an earlier table's pre-table record does not carry over.
  if (ctx->currentRecord->signature == SIG_CD_PRETABLEBEGIN) {
    ctx->preTableNode = ctx->currentRecord;
  } else {
    ctx->tableNode = ctx->currentRecord;
    ctx->preTableNode = nullptr;
  }
  if (!w.r.table) {
    advance(ctx);
    return Next::Continue;
  }
  if (ctx->flags & GEN_STANDARD_FONT_TAGS) tableAlignment(w);
  // An END with this level's key right before the table means that the level is already over. The
  // cursor stays on the table begin, and the level above dispatches it.
  if (keyCheck(w)) return Next::Return;
  // The depth handed on is above 0, so in a walk started with it onTableCell and onTableEnd return
  // to their caller instead of starting or closing a table themselves.
  w.status = w.r.table(ctx, w.key, static_cast<uint16_t>(w.depth + 1));
  // The END of this level may close behind a pre-table begin the renderer took.
  return keyCheck(w) ? Next::Return : Next::Continue;
}

Next onTableCell(Walk& w) {
  xmlgen_info* ctx = w.ctx;
  // In a nested walk the next cell record ends the cell being walked, and the cursor stays on it
  // for the caller. If a resume record is saved for this table depth and its row span has been
  // written, the cursor goes there instead; both marks are cleared so that the jump happens once.
  if (w.depth > 0) {
    const size_t d = depthSlot(ctx);
    if (ctx->resumeCell[d] && ctx->rowSpanWritten[d]) {
      ctx->currentRecord = ctx->resumeCell[d];
      ctx->resumeCell[d] = nullptr;
      ctx->rowSpanWritten[d] = 0;
    }
    return Next::Return;
  }
  // A cell met by the outermost walk, with no table begin in front of it in this call, goes to the
  // table renderer at depth 1.
  if (w.r.table)
    w.status = w.r.table(ctx, w.key, 1);
  else
    advance(ctx);
  return Next::Continue;
}

Next onTableEnd(Walk& w) {
  // A nested walk leaves the end record under the cursor for its caller. At depth 0 the end closes
  // a table that is still on the close tag list, if there is one, and is stepped over.
  if (w.depth > 0) return Next::Return;
  if (HasCloseTag(w.ctx, "</table>", false)) CloseTagsUntil(w.ctx, "</table>", true, true, false, false, false);
  advance(w.ctx);
  return Next::Continue;
}

Next onPassOver(Walk& w) {
  advance(w.ctx);
  return Next::Continue;
}

Next onLayout(Walk& w) {
  if (w.r.layoutRegion)
    w.status = w.r.layoutRegion(w.ctx, static_cast<uint16_t>(w.depth + 1));
  else
    advance(w.ctx);
  return Next::Continue;
}

Next onBegin(Walk& w) {
  xmlgen_info* ctx = w.ctx;
  const uint16_t bracketed = BracketedSignature(ctx->currentRecord);
  // The layer renderer gets the BEGIN itself under the cursor, unlike the nested walk below, which
  // starts behind it. layerDepth goes up here and comes down in onEnd when the layer's END is met.
  if (bracketed == SIG_CD_LAYER && !(ctx->flags & GEN_STANDARD_FONT_TAGS) && w.r.layer) {
    ++ctx->layerDepth;
    const uint16_t inner = static_cast<uint16_t>(w.depth + 1);
    if (ctx->outermostLayerDepth == 0) ctx->outermostLayerDepth = inner;
    w.status = w.r.layer(ctx, w.key, inner);
    // Only the outermost layer resets the mark. A layer met at depth 0 sets it to 1; a layer
    // inside it has an inner depth of 2 or more and leaves it alone; back at the first one, 1 <= 1
    // clears it.
    if (inner <= ctx->outermostLayerDepth) ctx->outermostLayerDepth = 0;
    return Next::Continue;
  }
  advance(ctx);
  // With the limit at 48 the deepest walk started here has depth 47; on that level a BEGIN is only
  // stepped over.
  if (w.depth + 1 >= kMaxGeneratorDepth) return Next::Continue;
  // The nested walk takes the bracketed signature as its key, which keyCheck later compares with
  // the END that closed last.
  w.status = PrXMLStr(ctx, bracketed, static_cast<uint16_t>(w.depth + 1), 0);
  return keyCheck(w) ? Next::Return : Next::Continue;
}

Next onEnd(Walk& w) {
  xmlgen_info* ctx = w.ctx;
  if (BracketedSignature(ctx->currentRecord) == SIG_CD_LAYER) {
    // An END without a counted BEGIN must not take the counter below zero.
    if (ctx->layerDepth > 0) --ctx->layerDepth;
    if (!(ctx->flags & GEN_STANDARD_FONT_TAGS) && HasCloseTag(ctx, "</div>", true))
      CloseTagsUntil(ctx, "</div>", true, true, false, false, false);
  }
  advance(ctx);
  // Whatever signature it names, an END closes the nested level it is met on. The cursor must
  // already be behind it, since keyCheck on the level above looks at the record before the cursor.
  return w.depth > 0 ? Next::Return : Next::Continue;
}

// Section divisions are closed first, while the cursor is still on the end record. A nested level
// then returns without stepping over it; at depth 0 it is passed here.
Next onHotspotEnd(Walk& w) {
  if (w.r.sectionClose) w.status = w.r.sectionClose(w.ctx, w.key, w.depth);
  if (w.depth > 0) return Next::Return;
  advance(w.ctx);
  return Next::Continue;
}

Next onLargeParagraph(Walk& w) {
  // Bit 0 of the word at offset 6 turns the large paragraph on, a record without it turns it off.
  // While it is on, onParagraph notes no breaks and onParagraphReference opens no blocks.
  w.ctx->insideLargeParagraph = (RecordWord(w.ctx->currentRecord, 6) & 1) ? 1 : 0;
  advance(w.ctx);
  return Next::Continue;
}

Next onHotspotBegin(Walk& w) {
  if (!w.r.hotspot) {
    advance(w.ctx);
    return Next::Continue;
  }
  w.status = w.r.hotspot(w.ctx, w.key, w.depth);
  return hotspotKeyCheck(w) ? Next::Return : Next::Continue;
}

// An empty line gets no break at the end of the record list or directly before a HOTSPOTBEGIN2,
// whether that record stands bare or behind its BEGIN bracket.
bool breaksOnEmpty(const recnode_info* node) {
  const recnode_info* next = node->next;
  if (!next || next->signature == SIG_CD_HOTSPOTBEGIN2) return false;
  return !(next->signature == SIG_CD_BEGIN && BracketedSignature(next) == SIG_CD_HOTSPOTBEGIN2);
}

// An empty list item line right before a table: the table opens the item's
// first line, as it did on the page (a break would add an empty line above
// it on every trip).
bool itemOpensWithTable(const xmlgen_info* ctx, const recnode_info* node) {
  // Looks back from the cursor for the last "<" written and accepts it only as an li tag whose
  // first ">" is the last character in the buffer. "<li>" and "<li value='2'>" pass; "<li>a" fails
  // because text follows the tag, and "<link>" because of its fourth character.
  const char* open = ctx->cursor;
  while (open && open > ctx->buffer && *open != '<') --open;
  if (!open || *open != '<' || std::strncmp(open, "<li", 3) != 0 || (open[3] != '>' && open[3] != ' ') ||
      std::memchr(open, '>', static_cast<size_t>(ctx->cursor - open)) != ctx->cursor - 1)
    return false;
  // Now the records ahead: after any paragraph definitions there must be a paragraph mark with its
  // reference directly behind it. From there a table begin has to come before any text, paragraph
  // or further reference; other records in between do not matter.
  const recnode_info* n = node->next;
  while (n && n->signature == SIG_CD_PABDEFINITION) n = n->next;
  if (!n || n->signature != SIG_CD_PARAGRAPH || !(n = n->next) || n->signature != SIG_CD_PABREFERENCE) return false;
  for (n = n->next; n && !IsTextRecord(n); n = n->next) {
    if (IsTableBegin(n->signature)) return true;
    if (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_PABREFERENCE) break;
  }
  return false;
}

// Mail conversion passes "[<...]" texts through as they are written, bar
// the brackets; characters outside ASCII go as character references.
bool rawMailText(Walk& w) {
  // False means that nothing was written and the cursor has not moved, so onText can still give
  // the record to ProcessXMLText.
  const recnode_info* n = w.ctx->currentRecord;
  if (!(w.ctx->flags4 & GEN4_PRESET) || n->length <= 12) return false;
  uint32_t length = 0;
  const char* text = RecordText(n, &length);
  if (length < 3 || text[0] != '[' || text[1] != '<' || text[length - 1] != ']') return false;
  std::string out;
  // Starts behind the opening bracket and stops before the closing one: "[<b>]" goes out as "<b>".
  for (uint32_t i = 1; i + 1 < length;) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b == 0) {
      out.push_back(' ');
      ++i;
    } else if (b < 0x80 && !HostTextIsLeadByte(nullptr, b)) {
      out.push_back(static_cast<char>(b));
      ++i;
    } else {
      char32_t code = 0xFFFD;
      // The length handed over ends before the closing bracket, so a cut multi-byte character
      // cannot take the bracket with it.
      size_t used = host::decodeHostChar(reinterpret_cast<const uint8_t*>(text + i), length - 1 - i, &code);
      // Room for the largest 32-bit number: 2 + 10 + 1 characters and the NUL make 14.
      char ref[16];
      // Control characters other than the tab are replaced by U+FFFD, written as "&#65533;".
      std::snprintf(ref, sizeof ref, "&#%u;", static_cast<unsigned>(code >= 0x20 || code == 9 ? code : 0xFFFD));
      out.append(ref);
      // A byte that does not decode still counts as one, or the loop would stand still.
      i += used ? static_cast<uint32_t>(used) : 1;
    }
  }
  if (!w.status) w.status = AppendOutput(w.ctx, out.data(), out.size());
  advance(w.ctx);
  return true;
}

Next onText(Walk& w) {
  xmlgen_info* ctx = w.ctx;
  GeneratorTrace("PrXMLStr - Step 5b", w.status);
  // The break noted by onParagraph comes out here, ahead of the text. It makes the cell non-empty,
  // so a table that follows in the same cell is no longer the first thing in it.
  if (ctx->pendingLineBreak) {
    ctx->pendingLineBreak = 0;
    append(w, lineBreakTag(ctx));
    ctx->cellEmpty[depthSlot(ctx)] = 0;
  }
  recnode_info* n = ctx->currentRecord;
  // A text record of at most 8 bytes right behind a paragraph reference is an empty line. It is
  // passed on with 1 only if breaksOnEmpty agrees and no list item is about to open with a table.
  if (n->length <= 8 && n->prev && n->prev->signature == SIG_CD_PABREFERENCE) {
    if (!w.status) w.status = ProcessXMLText(ctx, w.key, breaksOnEmpty(n) && !itemOpensWithTable(ctx, n) ? 1 : 0);
  } else if (!rawMailText(w)) {
    if (!w.status) w.status = ProcessXMLText(ctx, w.key, 0);
  }
  GeneratorTrace("PrXMLStr - Step 5b - after");
  return Next::Continue;
}

// WriteFieldElement leaves the cursor on the field, so the step is made here.
Next onField(Walk& w) {
  if (w.r.field) w.status = w.r.field(w.ctx, w.key);
  advance(w.ctx);
  return Next::Continue;
}

Next onLink(Walk& w) {
  if (w.r.link) {
    GeneratorTrace("PrXMLStr - About to ProcessXMLDoclink");
    w.status = w.r.link(w.ctx, w.key, w.depth);
    GeneratorTrace("PrXMLStr - Done with ProcessXMLDoclink");
  }
  advance(w.ctx);
  return Next::Continue;
}

// RenderSectionHeader moves the cursor itself, as do the built-in rule and anchor renderers; a
// further step in these handlers would lose the record that follows.
Next onSectionBar(Walk& w) {
  if (w.r.sectionHeader)
    w.status = w.r.sectionHeader(w.ctx, w.key, w.depth);
  else
    advance(w.ctx);
  return Next::Continue;
}

Next onRule(Walk& w) {
  if (w.r.horizontalRule)
    w.status = w.r.horizontalRule(w.ctx);
  else
    advance(w.ctx);
  return Next::Continue;
}

Next onAnchor(Walk& w) {
  if (w.r.anchor)
    w.status = w.r.anchor(w.ctx);
  else
    advance(w.ctx);
  return Next::Continue;
}

Next onPassthruBegin(Walk& w) {
  char value[8] = {};
  const bool skip = w.ctx->options && GetPropertyValue(w.ctx->options, "SkipPassthru=", value, sizeof value) &&
                    EqualsNoCase(value, "Yes");
  // Skipping passes the begin record alone. The records behind it go through the walk as ordinary
  // content, and onPassOver takes the HTMLEND.
  if (skip)
    advance(w.ctx);
  else
    w.status = CopyPassthruHTML(w.ctx, w.key);
  return Next::Continue;
}

struct DispatchRow {
  uint16_t signature;
  Handler handler;
};

// Text records come first: most records of a document are text, and each
// record's handler is found by a walk down this table.
const DispatchRow kDispatch[] = {
    {SIG_CD_TEXT, onText},
    {SIG_CD_BIDI_TEXT, onText},
    {SIG_CD_PARAGRAPH, onParagraph},
    {SIG_CD_PABREFERENCE, onParagraphReference},
    {SIG_CD_GRAPHIC, onGraphic},
    {SIG_CD_TABLEBEGIN, onTableBegin},
    {SIG_CD_NESTEDTABLEBEGIN, onTableBegin},
    {SIG_CD_PRETABLEBEGIN, onTableBegin},
    {SIG_CD_TABLECELL, onTableCell},
    {SIG_CD_NESTEDTABLECELL, onTableCell},
    {SIG_CD_TABLEEND, onTableEnd},
    {SIG_CD_NESTEDTABLEEND, onTableEnd},
    {SIG_CD_STYLENAME, onPassOver},
    {SIG_CD_PABDEFINITION, onPassOver},
    {SIG_CD_HTMLEND, onPassOver},
    {SIG_CD_LAYOUT, onLayout},
    {SIG_CD_BEGIN, onBegin},
    {SIG_CD_END, onEnd},
    {SIG_CD_HOTSPOTEND3, onHotspotEnd},
    {SIG_CD_HOTSPOTEND, onHotspotEnd},
    {SIG_CD_HOTSPOTEND2, onHotspotEnd},
    {SIG_CD_LARGE_PARAGRAPH, onLargeParagraph},
    {SIG_CD_HOTSPOTBEGIN3, onHotspotBegin},
    {SIG_CD_HOTSPOTBEGIN, onHotspotBegin},
    {SIG_CD_HOTSPOTBEGIN2, onHotspotBegin},
    {SIG_CD_FIELD, onField},
    {SIG_CD_LINK, onLink},
    {SIG_CD_LINKEXPORT, onLink},
    {SIG_CD_SECTION_BAR, onSectionBar},
    {SIG_CD_HRULE, onRule},
    {SIG_CD_ANCHOR, onAnchor},
    {SIG_CD_HTMLBEGIN, onPassthruBegin},
};

// A record kind without a row is stepped over and is no error.
Handler handlerFor(uint16_t signature) {
  for (const DispatchRow& row : kDispatch)
    if (row.signature == signature) return row.handler;
  return onPassOver;
}

// The buffer check after every record: a flush near the threshold, or 263
// when a walk without flushes is about to fill the buffer.
STATUS checkBuffer(xmlgen_info* ctx) {
  const size_t length = BufferedLength(ctx);
  if (ctx->flushThreshold != 0) {
    // With a threshold of 1000 the flush comes from 961 characters on.
    if (length + 40 > ctx->flushThreshold) return FlushGenerated(ctx, 0);
    return NOERROR;
  }
  // Without a threshold nothing here empties the buffer, so the walk stops while 500 characters
  // are still in reserve: a buffer of 10000 ends it at 9501.
  if (length + 500 > ctx->bufferSize) return STS_OUT_OF_MEMORY;
  return NOERROR;
}

STATUS finish(xmlgen_info* ctx) {
  GeneratorTrace("PrXMLStr - Step 2");
  STATUS status = NOERROR;
  if (ctx->tableOpen) {
    if (ctx->rowOpen) status = AppendOutput(ctx, "</tr>", 5);
    if (!status) status = AppendOutput(ctx, "</table>", 8);
    if (!status && ctx->pendingCloseText) status = AppendOutput(ctx, ctx->pendingCloseText, std::strlen(ctx->pendingCloseText));
  }
  // The flush runs even after a failed append, so what is already in the buffer still goes out;
  // the earlier error is the one answered.
  STATUS flushed = FlushGenerated(ctx, 1);
  return status ? status : flushed;
}

STATUS plainText(xmlgen_info* ctx) {
  STATUS status = NOERROR;
  // Walks with a pointer of its own: the context's record cursor stays at the start of the range.
  for (recnode_info* n = ctx->currentRecord; !status && WithinRange(n, ctx->lastRecord); n = n->next) {
    if (n->signature == SIG_CD_PARAGRAPH) {
      if (ctx->NewlineOnParagraph) status = AppendOutput(ctx, "\r\n", 2);
    } else if (IsTextRecord(n)) {
      uint32_t length = 0;
      const char* text = RecordText(n, &length);
      std::string out;
      out.reserve(length);
      const auto* p = reinterpret_cast<const uint8_t*>(text);
      // By host character: only a NUL or a 0xFF byte that is a character of
      // its own is a line break or a blank.
      for (uint32_t i = 0; i < length;) {
        const uint8_t c = p[i];
        if (c == 0) {
          out.append("\r\n");
          ++i;
        } else if (c == 0xFF) {
          out.push_back(' ');
          ++i;
        } else if (!HostTextIsLeadByte(nullptr, c)) {
          out.push_back(static_cast<char>(c));
          ++i;
        } else {
          // Written again by the host set's rules, so that no byte of the
          // character ends or changes the text that follows.
          char32_t code = 0xFFFD;
          // Counts at least one byte, so a sequence that does not decode cannot hold the loop.
          const size_t used = std::max<size_t>(1, host::decodeHostChar(p + i, length - i, &code));
          uint8_t bytes[6];
          // Both arguments are evaluated before append runs, so the bytes are filled in by the
          // time they are read. A character that decodes to 0 is written as U+FFFD.
          out.append(reinterpret_cast<const char*>(bytes), host::encodeHostChar(code ? code : 0xFFFD, bytes));
          i += static_cast<uint32_t>(used);
        }
      }
      status = AppendOutput(ctx, out.data(), out.size());
    } else {
      // Nothing was written for this record, so the flush check below can be passed over; the loop
      // still moves to the next record.
      continue;
    }
    if (!status && ctx->flushThreshold && BufferedLength(ctx) + 40 > ctx->flushThreshold)
      status = FlushGenerated(ctx, 0);
  }
  STATUS flushed = FlushGenerated(ctx, 1);
  return status ? status : flushed;
}
}  // namespace

const generator_renderers& BuiltinRenderers() { return kBuiltin; }

// Walks one nesting level. The outermost call writes the document head before the records and
// closes what is open after them; a nested call does neither and hands the cursor back through
// ctx. Finishing and plain text output branch off before the walk and need no dispatch.
STATUS PrXMLStr(xmlgen_info* ctx, uint16_t key, uint16_t depth, uint16_t mode) {
  if (!ctx || !ctx->buffer || ctx->bufferSize == 0) return STS_BAD_ARGUMENT;
  // Read at the generation's entry; the calls nested for each cell, hotspot
  // and layer go on with it.
  if (depth == 0) EngineDebugLevel = static_cast<uint16_t>(SettingNumber("iCorvaneDebug"));
  GeneratorTrace("PrXMLStr - IN");
  // Remembered so that this call reports an output failure only if it arose during the call.
  const STATUS outputBefore = ctx->outputStatus;
  SeekOutputEnd(ctx);
  // A table is still open although its end tag was the last thing written. The tag is taken back
  // so that further rows land inside the same table; finish or the last range writes it again.
  // Zeroing the eight characters keeps the buffer's text ended at the cursor.
  if (depth == 0 && ctx->tableOpen) {
    const size_t length = BufferedLength(ctx);
    if (length > 8 && std::memcmp(ctx->cursor - 8, "</table>", 8) == 0) {
      ctx->cursor -= 8;
      std::memset(ctx->cursor, 0, 8);
    }
  }
  if (mode == GEN_MODE_FINISH) return finish(ctx);
  if (ctx->kind == GEN_KIND_TEXT) return plainText(ctx);

  Walk w{ctx, key, depth, mode, NOERROR, ctx->renderers ? *ctx->renderers : kBuiltin};
  if (depth == 0) w.status = WriteDocumentHead(ctx);
  if (!w.status) w.status = checkBuffer(ctx);
  // With no flush to make room, a full buffer ends the call ahead of the closing steps.
  if (w.status == STS_OUT_OF_MEMORY && ctx->flushThreshold == 0) return w.status;
  bool returned = false;
  while (!w.status && WithinRange(ctx->currentRecord, ctx->lastRecord)) {
    GeneratorTrace("PrXMLStr - Step 5");
    const recnode_info* before = ctx->currentRecord;
    const Next next = handlerFor(before->signature)(w);
    if (next == Next::Return) {
      returned = true;
      break;
    }
    // A handler that neither moved on nor failed must not hold the walk.
    if (!w.status && ctx->currentRecord == before) advance(ctx);
    if (!w.status) {
      w.status = checkBuffer(ctx);
      if (w.status == STS_OUT_OF_MEMORY && ctx->flushThreshold == 0) return w.status;
    }
  }
  // Handlers answer Return only at a depth above 0, so the outermost call does reach the closing
  // steps below. A return that carries an error goes on to the common end instead.
  if (returned && !w.status) return !outputBefore && ctx->outputStatus ? ctx->outputStatus : NOERROR;

  if (depth == 0) {
    CloseTagsUntil(ctx, "*", true, false, false, false, false);
    SeekOutputEnd(ctx);
    if (mode == GEN_MODE_LAST_RANGE) {
      STATUS s = NOERROR;
      if (ctx->rowOpen) s = AppendOutput(ctx, "</tr>", 5);
      if (!s && ctx->tableOpen) s = AppendOutput(ctx, "</table>", 8);
      if (!s && ctx->pendingCloseText) s = AppendOutput(ctx, ctx->pendingCloseText, std::strlen(ctx->pendingCloseText));
      STATUS flushed = FlushGenerated(ctx, (ctx->flags2 & GEN2_OUTPUT_ALL_TO_EVENT) ? 0 : 1);
      // The walk's own error goes first, then one from the closing tags, then one from the flush.
      if (!w.status) w.status = s ? s : flushed;
    }
    ReleaseStyleTables(ctx);
  }
  if (!w.status && !outputBefore && ctx->outputStatus) w.status = ctx->outputStatus;
  // A picture's failure kept in pictureStatus does not stop the walk; the outermost call answers
  // it at the end if nothing else failed.
  if (!w.status && depth == 0) w.status = ctx->pictureStatus;
  return w.status;
}
