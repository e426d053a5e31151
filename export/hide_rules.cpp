/*
 * Decides whether a paragraph or a whole table is left out, and moves the position past what is
 * hidden. Unless the context asks for hide rules, both entry points report "shown" at once.
 * Otherwise they find the paragraph definition in force and test its flags against the preview and
 * web modes, computing a formula only when no flag has settled the matter. The paragraph path
 * works on the context's record cursor, while the table path scans with its own pointer and stops
 * at the first shown paragraph.
 */
#include "export/hide_rules.h"

#include <algorithm>
#include <cstring>

#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"
#include "export/generation_context.h"
#include "export/list_definitions.h"
#include "core/record_bytes.h"
#include "host/host_formula.h"
#include "host/host_mem.h"

namespace {
constexpr uint32_t kPabFlags = 62, kPabFlags2 = 68;
constexpr uint32_t kHideFormula = 14;
constexpr uint16_t kTypeNumber = 0x300, kTypeNumberRange = 0x301;
constexpr uint16_t kRecFFE5 = 0xFFE5;

// A hide formula's verdict: hidden when it yields a number other than 0.
// A formula that cannot be started shows the paragraph and reports its
// status; one that cannot be evaluated shows it, and the status is then
// that of stopping the computation.
bool formulaHides(xmlgen_info* ctx, const recnode_info* hide, STATUS* status) {
  if (!hide || !hide->data || hide->length <= kHideFormula) return false;
  const char* formula = reinterpret_cast<const char*>(hide->data + kHideFormula);
  const size_t length = std::min<size_t>(hide->length - kHideFormula, TEXT_TO_NUL - 1);
  DHANDLE computation = 0;
  if (STATUS s = HostComputeStart(formula, static_cast<uint16_t>(length), &computation)) {
    *status = s;
    return false;
  }
  bool hidden = false;
  DHANDLE result = 0;
  uint16_t resultLength = 0;
  const DHANDLE note = ctx->item ? ctx->item->Handle : 0;
  if (HostComputeEvaluate(computation, note, &result, &resultLength) == NOERROR) {
    if (const auto* block = static_cast<const uint8_t*>(HostMemLock(result))) {
      const size_t n = std::min<size_t>(resultLength, HostMemSize(result));
      uint16_t type = 0;
      if (n >= 2) std::memcpy(&type, block, 2);
      // A plain number starts right behind the 2-byte type, so 10 bytes are enough; a range has 4
      // more bytes in between, so its number starts at 6 and needs 14. Only the first number of a
      // range counts.
      const size_t at = type == kTypeNumberRange ? 2 + 4 : 2;
      if ((type == kTypeNumber || type == kTypeNumberRange) && n >= at + 8) {
        double value;
        std::memcpy(&value, block + at, 8);
        hidden = value != 0;
      }
      HostMemUnlock(result);
    }
    // Freed even when it could not be locked, since a successful evaluation hands the block over.
    HostMemFree(result);
  }
  *status = HostComputeStop(computation);
  return hidden;
}

// Rules 1 and 2 for a paragraph reference and its definition.
bool hiddenByRules(xmlgen_info* ctx, const recnode_info* reference, const recnode_info* def, STATUS* status) {
  const uint16_t flags = RecordWord(def, kPabFlags), flags2 = RecordWord(def, kPabFlags2);
  const bool preview = (ctx->flags2 & GEN2_PREVIEW_MODE) != 0, web = (ctx->flags2 & GEN2_WEB_MODE) != 0;
  // Preview mode picks which of the first two flags counts, web mode which of the next two. With
  // flags 0x0010 a paragraph is hidden outside preview, but in preview it goes on to the other
  // tests.
  if (!preview && (flags & PAB_HIDE_READ)) return true;
  if (preview && (flags & PAB_HIDE_PREVIEW)) return true;
  if (!web && (flags & PAB_HIDE_NOTES)) return true;
  if (web && (flags2 & PAB2_HIDE_WEB)) return true;
  if (!(flags & PAB_HIDE_FORMULA)) return false;
  return formulaHides(ctx, FindEarlierPabHide(ctx, reference, RecordWord(reference, 2)), status);
}

// The records a hidden paragraph leaves behind it: its text, text effects,
// colours and paragraph breaks, up to the next paragraph reference or any
// other record.
bool partOfHiddenText(const recnode_info* n) {
  // A bracket is skipped only when it encloses text; one that opens or closes another structure
  // ends the skip, so that structure is still rendered.
  switch (n->signature) {
    case SIG_CD_BEGIN:
    case SIG_CD_END: {
      const uint16_t bracketed = BracketedSignature(n);
      return bracketed == SIG_CD_TEXT || bracketed == SIG_CD_BIDI_TEXT;
    }
    case SIG_CD_TEXT:
    case SIG_CD_TEXTEFFECT:
    case SIG_CD_BIDI_TEXT:
    case kRecFFE5:
    case SIG_CD_COLOR:
    case SIG_CD_PARAGRAPH:
    case SIG_CD_LARGE_PARAGRAPH:
      return true;
    default:
      return false;
  }
}

bool respectsHideRules(const xmlgen_info* ctx) { return ctx && (ctx->flags1 & GEN1_RESPECT_HIDDEN) != 0; }
}  // namespace

int HideParagraphByRules(xmlgen_info* ctx, uint16_t, uint16_t, STATUS* status) {
  if (status) *status = NOERROR;
  if (!respectsHideRules(ctx) || !ctx->currentRecord) return 0;
  const recnode_info* def = CurrentPabDefinition(ctx);
  if (!def) return 0;
  STATUS formulaStatus = NOERROR;
  const bool hidden = hiddenByRules(ctx, ctx->currentRecord, def, &formulaStatus);
  if (status) *status = formulaStatus;
  if (!hidden) return 0;
  recnode_info* n = ctx->currentRecord->next;
  while (n && partOfHiddenText(n)) n = n->next;
  ctx->currentRecord = n;
  return 1;
}

int IsTableHidden(xmlgen_info* ctx, recnode_info** node) {
  if (!respectsHideRules(ctx) || !node || !*node) return 0;
  int nesting = 0;
  recnode_info* n = *node;
  for (; n && WithinRange(n, ctx->lastRecord); n = n->next) {
    const uint16_t s = n->signature;
    if (IsTableBegin(s)) {
      ++nesting;
    } else if (IsTableEnd(s)) {
      // Inner tables are scanned too: begin, begin, end, end counts 1, 2, 1, 0, and only the
      // outermost end stops the loop.
      if (--nesting < 1) break;
    } else if (s == SIG_CD_PABREFERENCE) {
      const uint16_t remapped = RemapPabId(ctx, RecordWord(n, 2));
      const recnode_info* def = PabDefinitionInForce(ctx, n, remapped, &ctx->pabIndex);
      ctx->pabDefinition = def;
      STATUS ignored = NOERROR;
      // A paragraph without a definition counts as shown. The caller's pointer is written only
      // after the loop, so this return leaves it alone.
      if (!def || !hiddenByRules(ctx, n, def, &ignored)) return 0;
    }
  }
  if (n && IsTableEnd(n->signature)) n = n->next;
  *node = n;
  return 1;
}
