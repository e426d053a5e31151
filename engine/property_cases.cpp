// Property queries: each record of the target that has a writer appends its
// pairs to the session's text buffer. The property index is the sub-code;
// the query by type takes the target type in number 1.
#include "engine/property_cases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "builders/property_text.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/engine_names.h"
#include "core/record_nodes.h"
#include "host/le_bytes.h"

namespace {

using le::rd16;

// The text kept is the shorter of TextLength and the string found in the buffer, so "Table" with
// TextLength 3 goes on as "Tab". The scan stops at kTextBufferSize - 1, which leaves the
// terminator a place inside the buffer.
proptext_info output(LSXLsiSession* s) {
  const size_t used = std::min<size_t>(strnlen(s->TextBuffer, kTextBufferSize - 1), s->TextLength);
  s->TextBuffer[used] = '\0';
  return proptext_info{s->TextBuffer, kTextBufferSize, used};
}

// The length in out is a working copy until it is stored here. An error status is passed on only
// after that, so text added before the error still counts.
STATUS finish(LSXLsiSession* s, const proptext_info& out, STATUS status) {
  s->TextLength = static_cast<uint16_t>(out.length);
  return status;
}

// The top of beginStack sits at index beginDepth itself, so depth 0 means no open block. Only the
// innermost block counts: at depth 2, entry 2 is compared and entry 1 ignored.
bool directlyInside(const alterctx_info* c, uint16_t block) {
  return c->beginDepth > 0 && c->beginStack[c->beginDepth] == block;
}

// Handles one record per call, so what must outlast a record lives in the context: found and the
// tableDone array.
STATUS tableRecord(const alteremit_info* e, alterctx_info* c) {
  LSXLsiSession* s = c->session;
  proptext_info out = output(s);
  int32_t* done = c->propertyStates.tableDone;
  const uint16_t index = c->subCode;
  STATUS status = NOERROR;
  switch (e->signature) {
    case SIG_CD_PRETABLEBEGIN:
      if (!c->found) status = WritePreTableProperties(e->record, e->length, &out, index, done);
      break;
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
      if (!c->found) {
        status = WriteTableBeginProperties(e->record, e->length, &out, index, done);
        // Set whatever the writer returned: later or nested table begins add nothing, nor do
        // pre-table and tab-font records after this one.
        c->found = 1;
      }
      break;
    case SIG_CD_TIMER:
      status = WriteTimerProperties(e->record, e->length, &out, index, done);
      break;
    case SIG_CD_HTML_ATTRIBUTES:
      if (directlyInside(c, SIG_CD_PRETABLEBEGIN))
        status = WriteIdNameProperties(e->record, e->length, &out, "Table", index, 19, kTablePropertyCount, done);
      break;
    case SIG_CD_TABFONT:
      if (!c->found) status = WriteTableTabProperties(e->record, e->length, c->writer.item, &out, index, done);
      break;
    default:
      break;
  }
  return finish(s, out, status);
}

// "Name=value" alone in the buffer, with the length the query reports.
void writeNamed(LSXLsiSession* s, const char* name, const uint8_t* text, uint32_t n, uint16_t reported) {
  // The precision n bounds the read, since the text lies inside a record and need not end in a
  // zero byte. Writing starts at the buffer's first byte, so a later match replaces an earlier
  // one.
  std::snprintf(s->TextBuffer, kTextBufferSize, "%s%.*s", name, static_cast<int>(n),
                reinterpret_cast<const char*>(text));
  s->TextLength = reported;
}

STATUS fieldName(const alteremit_info* e, alterctx_info* c) {
  // The 36-byte minimum also covers the 16-bit reads below, the last of which ends at byte 31.
  if (e->signature != SIG_CD_FIELD || e->length < 36) return NOERROR;
  const uint8_t* r = e->record;
  // The name follows three variable parts. With part lengths 4, 2 and 6 it starts at 48; in a
  // 60-byte record a stated name length of 20 is then cut to 12, and 22 is reported, counting the
  // ten characters of "Fieldname=".
  const uint32_t at = 36u + rd16(r + 22) + rd16(r + 24) + rd16(r + 28);
  if (at > e->length) return NOERROR;
  const uint32_t n = std::min<uint32_t>(rd16(r + 30), e->length - at);
  writeNamed(c->session, "Fieldname=", r + at, n, static_cast<uint16_t>(n + 10));
  return NOERROR;
}

STATUS linkTarget(const alteremit_info* e, alterctx_info* c) {
  if (e->signature != SIG_CD_TARGET || e->length < 12) return NOERROR;
  // The length check above keeps this subtraction from wrapping. A 20-byte record that states 30
  // gives n = 8.
  const uint32_t n = std::min<uint32_t>(rd16(e->record + 4), e->length - 12);
  writeNamed(c->session, "Target=", e->record + 12, n, static_cast<uint16_t>(n));
  return NOERROR;
}

}  // namespace

STATUS TablePropertiesCase(alteremit_info* emit, alterctx_info* c) { return tableRecord(emit, c); }

// The first switch must return before output is called: fieldName and linkTarget set TextLength
// themselves, and a later finish would put the old length back.
STATUS TargetPropertiesCase(alteremit_info* e, alterctx_info* c) {
  LSXLsiSession* s = c->session;
  const uint16_t index = c->subCode;
  switch (c->number1) {
    case TARGET_TABLE:
      return tableRecord(e, c);
    case TARGET_FIELD:
      return fieldName(e, c);
    case TARGET_URLLINK:
      return linkTarget(e, c);
    default:
      break;
  }
  proptext_info out = output(s);
  STATUS status = NOERROR;
  switch (c->number1) {
    case TARGET_SECTION:
      if (e->signature == SIG_CD_HTML_ATTRIBUTES && directlyInside(c, SIG_CD_HOTSPOTBEGIN2))
        status = WriteIdNameProperties(e->record, e->length, &out, "Section", index, 11, 17, nullptr);
      break;
    case TARGET_GRAPHIC: {
      // The three writers share this array, which stays in the context from one record to the
      // next.
      int32_t* done = c->propertyStates.graphicDone;
      if (e->signature == SIG_CD_ALTTEXT)
        status = WriteAltTextProperty(e->record, e->length, &out, index, done);
      else if (e->signature == SIG_CD_CAPTION)
        status = WriteCaptionProperty(e->record, e->length, &out, index, done);
      else if (e->signature == SIG_CD_HTML_ATTRIBUTES)
        status = WriteIdNameProperties(e->record, e->length, &out, "Graphic", index, 2, kGraphicPropertyCount, done);
      break;
    }
    case TARGET_HR:
      if (e->signature == SIG_CD_HRULE) {
        // The rule's writer also gets the record after the current node, or null and 0 at the end
        // of the list. Its signature is not checked here.
        const recnode_info* next = c->currentNode ? c->currentNode->next : nullptr;
        status = WriteHorizontalRuleProperties(e->record, e->length, next ? next->data : nullptr,
                                               next ? next->length : 0, &out, index, c->propertyStates.ruleDone);
      }
      break;
    case TARGET_LAYER: {
      // A resource record counts as background only when the layer background is the innermost
      // open block.
      int32_t* done = c->propertyStates.layerDone;
      if (e->signature == SIG_CD_POSITIONING)
        status = WriteLayerPositionProperties(e->record, e->length, &out, index, done);
      else if (e->signature == SIG_CD_BOXSIZE)
        status = WriteLayerBoxProperties(e->record, e->length, &out, index, done);
      else if (e->signature == SIG_CD_HTML_ATTRIBUTES)
        status = WriteIdNameProperties(e->record, e->length, &out, "Layer", index, 2, kLayerPropertyCount, done);
      else if (e->signature == SIG_CD_BACKGROUND_COLOR || e->signature == SIG_CD_LAYER_BACKGROUND ||
               (e->signature == SIG_CD_RESOURCE && directlyInside(c, SIG_CD_LAYER_BACKGROUND)))
        status = WriteLayerBackgroundProperties(e->record, e->length, &out, index, done);
      break;
    }
    case TARGET_IMAGEMAP:
      // No signature is tested for this type or the next, so each record reaches the writer.
      status = WriteImageMapProperties(e->record, e->length, &out, index);
      break;
    case TARGET_GRAPHICHOTSPOT:
      status = WriteImageMapAreaProperties(e->record, e->length, &out, index);
      break;
    default:
      break;
  }
  return finish(s, out, status);
}
