// The per-record cases of the link properties: the texts and ids of note
// links, the address of a URL link, the rewrite of note links with the
// staged parts, a new URL, and the target frame of a link or hotspot.
// Every copy out of a record is bounded by the record and by its slot;
// every rebuilt record is padded to an even length.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/messages.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/chunk_definitions.h"
#include "engine/chunk_types.h"
#include "engine/property_cases.h"
#include "engine/record_insertion.h"
#include "core/rt_chunk.h"
#include "host/le_bytes.h"

namespace {

using le::rd16;
using le::rd32;
using le::wr16;
using le::wr32;
// A length of 7 becomes 8, while 8 stays 8.
uint32_t roundEven(uint32_t n) { return n + (n & 1u); }

constexpr uint32_t kNoteLink = 40;
constexpr uint32_t kLinkHead = 6;          // LINK: index at 4, texts from 6
constexpr uint32_t kExportHead = 44;       // LINKEXPORT2: note link at 4, texts from 44
constexpr uint32_t kResourceHead = 26;
constexpr uint32_t kHotspotHead = 12;
constexpr uint32_t kTargetHead = 12;
constexpr uint32_t kResourceInline = 0x02;
constexpr uint16_t kResourceUrl = 1;
constexpr uint16_t kResourceNoteLink = 2;
constexpr uint16_t kHotspotUrlType = 11;
constexpr uint32_t kHotspotUrlFlag = 0x1000;
// This is the largest even value a 16-bit length field can hold, so a length that passes the check
// against it still fits after being rounded up to even.
constexpr uint32_t kLongestRecord = 0xFFFE;
constexpr uint16_t PROP_NOTE_ID = 2322;
constexpr uint16_t PROP_REPLICA_ID = 2323;
constexpr uint16_t PROP_VIEW_ID = 2324;
constexpr uint16_t PROP_ANCHOR = 2338;
constexpr uint16_t PROP_SERVER_HINT = 2339;
constexpr uint16_t PROP_POPUP = 2340;
constexpr uint16_t PROP_URL = 2341;

// These four signatures share one layout here: the kind at 8, three lengths at 12, 14 and 16, and
// the texts from 26. A caller must still check the length against kResourceHead and test the kind
// before using those fields.
bool isResource(uint16_t s) {
  return s == SIG_CD_RESOURCE || s == SIG_CD_REC_FF71 || s == SIG_CD_REC_FF78 || s == SIG_CD_LINK_DATA;
}

// The length test comes before the reads, because the type at 4 and the flags at 6 to 9 are only
// there in a record of at least 12 bytes.
bool isUrlHotspot(const uint8_t* r, uint16_t s, uint32_t length) {
  return (s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN2) && length >= kHotspotHead &&
         rd16(r + 4) == kHotspotUrlType && (rd32(r + 6) & kHotspotUrlFlag);
}

// A text into a value slot, cut to the slot and terminated.
void answer(char* slot, const uint8_t* bytes, uint32_t n) {
  // One byte of the slot is kept for the terminator, so a longer text is cut rather than refused.
  n = std::min<uint32_t>(n, kValueSlotSize - 1);
  // An absent text arrives as a null pointer with length 0, and the test keeps it away from
  // memcpy. The slot then becomes an empty string.
  if (n) std::memcpy(slot, bytes, n);
  slot[n] = '\0';
}

// The note's link table, read once in the walk.
const uint8_t* linkAt(alterctx_info* c, uint16_t index) {
  // The mark is set before the read, so a table that cannot be read is not tried again for each
  // later link; noteLinksFound then stays 0 and every lookup fails.
  if (!c->noteLinksRead) {
    c->noteLinksRead = 1;
    c->noteLinksFound = ReadNoteLinkTable(c->noteHandle, false, &c->noteLinks) ? 1 : 0;
  }
  // The whole entry must lie inside the table: index 2 needs 2 * 40 + 40 = 120 bytes. The result
  // points into c->noteLinks, so it holds only as long as that buffer is left alone.
  if (!c->noteLinksFound || size_t{index} * kNoteLink + kNoteLink > c->noteLinks.size()) {
    EchoMessage("TARNO: Broken $Links reference");
    return nullptr;
  }
  return c->noteLinks.data() + size_t{index} * kNoteLink;
}

// The three NUL-terminated texts of a LINK or LINKEXPORT2 (pop-up text,
// server hint, anchor text), each bounded by the record.
struct linktexts_info {
  const uint8_t* text[3] = {};
  uint32_t length[3] = {};
  bool present[3] = {};
};
linktexts_info splitTexts(const uint8_t* r, uint32_t from, uint32_t length) {
  linktexts_info t;
  uint32_t at = from;
  for (int i = 0; i < 3 && at < length; ++i) {
    const uint8_t* p = r + at;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(p, 0, length - at));
    // A text without a NUL runs to the end of the record. The step of n + 1 then puts the position
    // past the length, which ends the loop and leaves the later texts absent.
    const uint32_t n = nul ? static_cast<uint32_t>(nul - p) : length - at;
    t.text[i] = p;
    t.length[i] = n;
    t.present[i] = true;
    at += n + 1;
  }
  return t;
}

// The parts of a resource note link: both hints, the note link (inline or
// from the table) and the anchor text, bounded by the record.
struct resourcelink_info {
  const uint8_t* serverHint;
  uint32_t serverHintLength;
  const uint8_t* popup;
  uint32_t popupLength;
  const uint8_t* anchor;
  uint32_t anchorLength;
  // Zero can serve as the mark for "by index", because an inline link starts at 26 or later.
  uint32_t linkAt;  // 0 when the link is held by index
  uint16_t index;
};
bool splitResource(const uint8_t* r, uint32_t length, resourcelink_info* out) {
  if (length < kResourceHead) return false;
  const uint32_t server = rd16(r + 14), file = rd16(r + 16), first = rd16(r + 12);
  const bool inlineLink = rd32(r + 4) & kResourceInline;
  // The two hints lie between the head and the link. With a server hint of 4 bytes and a pop-up of
  // 3, the link starts at 33, and the anchor text at 73 after an inline link or at 35 after a
  // two-byte index.
  const uint32_t linkStart = kResourceHead + server + file;
  const uint32_t anchorAt = linkStart + (inlineLink ? kNoteLink : 2);
  // This one check covers both hints and the link, as they all end at or before anchorAt. Nothing
  // is written to out when it fails.
  if (anchorAt > length) return false;
  out->serverHint = r + kResourceHead;
  out->serverHintLength = server;
  out->popup = r + kResourceHead + server;
  out->popupLength = file;
  out->anchor = r + anchorAt;
  // The anchor is the last part, so a stated length that is too long is cut to what remains of the
  // record instead of failing the split.
  out->anchorLength = std::min(first, length - anchorAt);
  out->linkAt = inlineLink ? linkStart : 0;
  out->index = inlineLink ? 0 : rd16(r + linkStart);
  return true;
}

// The stated length of a hint or anchor may include a terminator or padding. Cutting at the first
// NUL gives the real text length, and n itself when there is no NUL.
uint32_t upToNul(const uint8_t* p, uint32_t n) {
  const auto* nul = static_cast<const uint8_t*>(std::memchr(p, 0, n));
  return nul ? static_cast<uint32_t>(nul - p) : n;
}

// A universal id printed from its DWORDs in the order second, first,
// fourth, third; a replica id second, first. Upper case.
void printId(char* slot, const uint8_t* id, int words) {
  if (words == 2)
    std::snprintf(slot, kValueSlotSize, "%.8X%.8X", rd32(id + 4), rd32(id));
  else
    std::snprintf(slot, kValueSlotSize, "%.8X%.8X%.8X%.8X", rd32(id + 4), rd32(id), rd32(id + 12), rd32(id + 8));
}

// The 40 bytes of a note link hold the replica id at 0, the view id at 8 and the note id at 24.
// applyPending relies on the same offsets.
void answerId(alterctx_info* c, const uint8_t* link) {
  char* slot = c->session->ValueSlot3;
  switch (c->subCode) {
    case PROP_REPLICA_ID: printId(slot, link, 2); break;
    case PROP_VIEW_ID: printId(slot, link + 8, 4); break;
    case PROP_NOTE_ID: printId(slot, link + 24, 4); break;
    default: break;
  }
}

bool asksForId(uint16_t code) { return code == PROP_NOTE_ID || code == PROP_REPLICA_ID || code == PROP_VIEW_ID; }

// ---- Reading (15) ----

STATUS linkUrl(alteremit_info* e, alterctx_info* c) {
  const uint8_t* r = e->record;
  char* slot = c->session->ValueSlot3;
  if (isUrlHotspot(r, e->signature, e->length)) {
    // The stated URL length at 10 is not trusted beyond the record: with 20 stated in a record of
    // 22 bytes, only the 10 bytes after the head are copied.
    answer(slot, r + kHotspotHead, std::min<uint32_t>(rd16(r + 10), e->length - kHotspotHead));
  } else if (isResource(e->signature) && e->length >= kResourceHead && rd16(r + 8) == kResourceUrl) {
    const uint32_t at = kResourceHead + rd16(r + 14) + rd16(r + 16);
    // When the hints alone run past the record there is no URL to read. found stays 0, so a later
    // record can still give the answer.
    if (at > e->length) return NOERROR;
    answer(slot, r + at, std::min<uint32_t>(rd16(r + 12), e->length - at));
  } else {
    return NOERROR;
  }
  c->found = 1;
  return NOERROR;
}

STATUS linkGet(alteremit_info* e, alterctx_info* c) {
  // The first record that answers wins; the rest of the walk must not clear or overwrite its
  // value.
  if (c->found) return NOERROR;
  c->session->ValueSlot3[0] = '\0';
  // A URL lies in different records than the note links, so it is taken before the signature tests
  // below.
  if (c->subCode == PROP_URL) return linkUrl(e, c);
  const uint8_t* r = e->record;
  const uint16_t s = e->signature;
  char* slot = c->session->ValueSlot3;
  const uint8_t* texts[3] = {};
  uint32_t lengths[3] = {};
  const uint8_t* link = nullptr;
  if (s == SIG_CD_LINK || s == SIG_CD_LINKEXPORT) {
    const uint32_t from = s == SIG_CD_LINK ? kLinkHead : kExportHead;
    if (e->length < from) return NOERROR;
    if (asksForId(c->subCode)) {
      // A LINKEXPORT carries its note link inside the record, while a LINK holds only an index
      // into the note's table. The table is therefore read only when an id is asked for, and a
      // broken reference does not keep the texts from being returned.
      link = s == SIG_CD_LINKEXPORT ? r + 4 : linkAt(c, rd16(r + 4));
      if (!link) return NOERROR;
    }
    const linktexts_info t = splitTexts(r, from, e->length);
    for (int i = 0; i < 3; ++i) {
      texts[i] = t.text[i];
      lengths[i] = t.length[i];
    }
  } else if (isResource(s) && e->length >= kResourceHead && rd16(r + 8) == kResourceNoteLink) {
    resourcelink_info x{};
    if (!splitResource(r, e->length, &x)) return NOERROR;
    if (asksForId(c->subCode)) {
      link = x.linkAt ? (x.linkAt + kNoteLink <= e->length ? r + x.linkAt : nullptr) : linkAt(c, x.index);
      if (!link) return NOERROR;
    }
    // The resource record stores the server hint before the pop-up text. Here they are put in the
    // order of the LINK texts, pop-up, server hint, anchor, so that one switch serves both record
    // forms.
    texts[0] = x.popup;
    lengths[0] = upToNul(x.popup, x.popupLength);
    texts[1] = x.serverHint;
    lengths[1] = upToNul(x.serverHint, x.serverHintLength);
    texts[2] = x.anchor;
    lengths[2] = upToNul(x.anchor, x.anchorLength);
  } else {
    return NOERROR;
  }
  switch (c->subCode) {
    case PROP_ANCHOR: answer(slot, texts[2], lengths[2]); break;
    case PROP_SERVER_HINT: answer(slot, texts[1], lengths[1]); break;
    case PROP_POPUP: answer(slot, texts[0], lengths[0]); break;
    default:
      if (link) answerId(c, link);
      break;
  }
  // An empty text also counts as found, so the search ends at the first note link even when its
  // anchor or hint is blank.
  c->found = 1;
  return NOERROR;
}

// ---- Rewriting with the staged parts (2362) ----

bool allZero(const uint8_t* p, uint32_t n) { return std::all_of(p, p + n, [](uint8_t b) { return b == 0; }); }

// The staged replica, view and note parts over a note link; the class of a
// resource link follows the view and note parts (resourceClass may be null).
void applyPending(alterctx_info* c, uint8_t* link, uint8_t* resourceClass) {
  const SessionWorkState* ws = c->session->WorkState;
  const uint8_t* staged = ws->PendingNoteLinks.noteLink;
  const pendinglinktexts_info& marks = ws->PendingLinkTexts;
  if (marks.replicaMarker == 'Y') std::memcpy(link, staged, 8);
  if (marks.viewMarker == 'Y') {
    std::memcpy(link + 8, staged + 8, 16);
    if (resourceClass) {
      const uint16_t cls = rd16(resourceClass);
      // A link that loses its view id drops to class 5 from 1 or 2. Other classes are left as they
      // are.
      if (allZero(staged + 8, 16) && (cls == 1 || cls == 2)) wr16(resourceClass, 5);
      if (!allZero(staged + 8, 16) && cls == 5) wr16(resourceClass, 2);
    }
  }
  if (marks.noteMarker == 'Y') {
    std::memcpy(link + 24, staged + 24, 16);
    if (resourceClass) {
      const uint16_t cls = rd16(resourceClass);
      // Without a note id, class 1 falls back to 2. If the view step has just set 5, neither test
      // here applies and 5 stays.
      if (allZero(staged + 24, 16) && cls == 1) wr16(resourceClass, 2);
      if (!allZero(staged + 24, 16) && cls == 2) wr16(resourceClass, 1);
    }
  }
}

// Both forms come out as a LINKEXPORT with the full note link inside, so a LINK no longer depends
// on the note's table once it has been rewritten.
STATUS rewriteLinkRecord(alteremit_info* e, alterctx_info* c) {
  const uint8_t* r = e->record;
  const bool exportForm = e->signature == SIG_CD_LINKEXPORT;
  const uint32_t from = exportForm ? kExportHead : kLinkHead;
  if (e->length < from) return NOERROR;
  const uint8_t* link = exportForm ? r + 4 : linkAt(c, rd16(r + 4));
  if (!link) return NOERROR;  // a broken reference keeps the record
  const linktexts_info t = splitTexts(r, from, e->length);
  const uint32_t l1 = t.length[0], l2 = t.length[1], l3 = t.length[2];
  // The 46 is the 44-byte head and the terminators of the first two texts; the anchor's terminator
  // is counted only when there is an anchor. Texts of 2, 0 and 1 bytes give 3 + 46 + 1 = 50.
  const uint32_t stated = l1 + l2 + l3 + 46 + (l3 ? 1 : 0);
  if (stated > kLongestRecord) return STS_BAD_ARGUMENT;
  uint8_t noteLink[kNoteLink];
  // The link may lie in the record itself or in the note's table. A local copy makes the steps
  // after the replacement the same for both.
  std::memcpy(noteLink, link, kNoteLink);
  uint8_t head[kExportHead] = {};
  if (exportForm) std::memcpy(head, r, kExportHead);
  // These still point into the old record, so its bytes must stay readable after
  // ReplaceEmittedRecord until the loop below has copied them.
  const uint8_t* texts[3] = {t.text[0], t.text[1], t.text[2]};
  uint8_t* out = ReplaceEmittedRecord(e, c, stated);
  if (!out) return STS_OUT_OF_MEMORY;
  std::memcpy(out, head, kExportHead);
  std::memcpy(out + 4, noteLink, kNoteLink);
  // The staged parts go over the copy in the new record, never over the note's table, so other
  // links with the same index still find the old entry. A LINK record has no class field, hence
  // the null.
  applyPending(c, out + 4, nullptr);
  wr16(out, SIG_CD_LINKEXPORT);
  wr16(out + 2, static_cast<uint16_t>(stated));
  uint32_t at = kExportHead;
  const uint32_t lengths[3] = {l1, l2, l3};
  for (int i = 0; i < 3; ++i) {
    if (lengths[i]) std::memcpy(out + at, texts[i], lengths[i]);
    at += lengths[i] + 1;  // the terminator (zero already)
  }
  // The emit data has to name the new type as well, because a LINK has just become a LINKEXPORT.
  e->signature = SIG_CD_LINKEXPORT;
  MarkItemModified(c);
  return NOERROR;
}

// The record is rebuilt with the link inline, whether it was inline or held by index before. Both
// hints and the anchor are trimmed at their first NUL, so their three length fields and the record
// length are written anew.
STATUS rewriteResourceLink(alteremit_info* e, alterctx_info* c) {
  const uint8_t* r = e->record;
  resourcelink_info x{};
  if (!splitResource(r, e->length, &x)) return NOERROR;
  const uint8_t* link = x.linkAt ? (x.linkAt + kNoteLink <= e->length ? r + x.linkAt : nullptr) : linkAt(c, x.index);
  if (!link) return NOERROR;
  const uint32_t server = upToNul(x.serverHint, x.serverHintLength);
  const uint32_t popup = upToNul(x.popup, x.popupLength);
  const uint32_t anchor = upToNul(x.anchor, x.anchorLength);
  const uint32_t length = kResourceHead + server + popup + kNoteLink + anchor;
  if (length > kLongestRecord) return STS_BAD_ARGUMENT;
  uint8_t head[kResourceHead];
  std::memcpy(head, r, kResourceHead);
  uint8_t noteLink[kNoteLink];
  std::memcpy(noteLink, link, kNoteLink);
  const uint8_t* texts[3] = {x.serverHint, x.popup, x.anchor};
  uint8_t* out = ReplaceEmittedRecord(e, c, length);
  if (!out) return STS_OUT_OF_MEMORY;
  std::memcpy(out, head, kResourceHead);
  wr16(out + 2, static_cast<uint16_t>(length));
  // The flag must be set along with the move of the link into the record, or splitResource would
  // read its first two bytes as an index. The other flags are kept.
  wr32(out + 4, rd32(head + 4) | kResourceInline);
  wr16(out + 12, static_cast<uint16_t>(anchor));
  wr16(out + 14, static_cast<uint16_t>(server));
  wr16(out + 16, static_cast<uint16_t>(popup));
  uint32_t at = kResourceHead;
  std::memcpy(out + at, texts[0], server);
  at += server;
  std::memcpy(out + at, texts[1], popup);
  at += popup;
  std::memcpy(out + at, noteLink, kNoteLink);
  // The class lies at 10 in the fixed head, which was copied above, so applyPending adjusts the
  // old class of this link.
  applyPending(c, out + at, out + 10);
  at += kNoteLink;
  std::memcpy(out + at, texts[2], anchor);
  MarkItemModified(c);
  return NOERROR;
}

STATUS linkRewrite(alteremit_info* e, alterctx_info* c) {
  const uint16_t s = e->signature;
  if (s == SIG_CD_LINK || s == SIG_CD_LINKEXPORT) return rewriteLinkRecord(e, c);
  if (isResource(s) && e->length >= kResourceHead && rd16(e->record + 8) == kResourceNoteLink)
    return rewriteResourceLink(e, c);
  // BEGIN and END records name the type they enclose. That type must change from LINK to
  // LINKEXPORT too, or the brackets would no longer match the rewritten records between them.
  if ((s == SIG_CD_BEGIN || s == SIG_CD_END) && BlockTypeOf(e->record, e->length) == SIG_CD_LINK) {
    // The brackets follow the links they hold.
    const uint8_t* old = e->record;
    // The length is saved because ReplaceEmittedRecord works on e, and it is put back after the
    // copy: only the type at 4 changes, not the size.
    const uint32_t length = e->length;
    uint8_t* out = ReplaceEmittedRecord(e, c, length);
    if (!out) return STS_OUT_OF_MEMORY;
    std::memcpy(out, old, length);
    e->length = length;
    wr16(out + 4, SIG_CD_LINKEXPORT);
    MarkItemModified(c);
    return NOERROR;
  }
  return NOERROR;
}

// ---- A new URL (55) ----

STATUS urlSet(alteremit_info* e, alterctx_info* c) {
  const uint8_t* r = e->record;
  const uint32_t n = c->text1 ? static_cast<uint32_t>(strnlen(c->text1, kLongestRecord)) : 0;
  uint8_t* out = c->scratch;
  uint32_t length = 0;
  if (isUrlHotspot(r, e->signature, e->length)) {
    length = kHotspotHead + n + 1;
    // The check uses the rounded length, since the padding byte is written to the scratch buffer
    // as well.
    if (roundEven(length) > sizeof c->scratch) return STS_BAD_ARGUMENT;
    std::memcpy(out, r, kHotspotHead);
    // The stated length leaves out the terminator, just as linkUrl reads it back.
    wr16(out + 10, static_cast<uint16_t>(n));
  } else if (isResource(e->signature) && e->length >= kResourceHead && rd16(r + 8) == kResourceUrl) {
    const uint32_t hints = rd16(r + 14) + rd16(r + 16);
    if (kResourceHead + hints > e->length) return NOERROR;
    length = kResourceHead + hints + n + 1;
    if (roundEven(length) > sizeof c->scratch) return STS_BAD_ARGUMENT;
    // The head and both hints are kept; whatever followed them is dropped with the old URL.
    std::memcpy(out, r, kResourceHead + hints);
    wr16(out + 12, static_cast<uint16_t>(n));
  } else {
    return NOERROR;
  }
  // The address with its terminator, padded to even.
  const uint32_t at = length - n - 1;
  if (n) std::memcpy(out + at, c->text1, n);
  out[at + n] = 0;
  const uint32_t even = roundEven(length);
  if (even > length) out[length] = 0;
  wr16(out + 2, static_cast<uint16_t>(even));
  // The record now lives in c->scratch, so it must be written out before the buffer is used again.
  e->record = out;
  e->length = even;
  c->found = 1;
  MarkItemModified(c);
  return NOERROR;
}

// ---- The target frame (43, 44) ----

STATUS targetFrameGet(alteremit_info* e, alterctx_info* c) {
  // The first TARGET record with a full head gives the answer; the name starts at 12 and its
  // stated length is cut to the record.
  if (c->found || e->signature != SIG_CD_TARGET || e->length < kTargetHead) return NOERROR;
  answer(c->session->ValueSlot1, e->record + kTargetHead, std::min<uint32_t>(rd16(e->record + 4), e->length - kTargetHead));
  c->found = 1;
  return NOERROR;
}

// A TARGET record of the name, its length at 4, a NUL in the padding.
uint8_t* targetRecord(alteremit_info* e, alterctx_info* c, const uint8_t* head, uint32_t n) {
  uint8_t* out = ReplaceEmittedRecord(e, c, kTargetHead + n);
  if (!out) return nullptr;
  if (head) std::memcpy(out, head, kTargetHead);
  wr16(out, SIG_CD_TARGET);
  // The length is taken from e after the replacement, while the field at 4 states the bare length
  // of the name.
  wr16(out + 2, static_cast<uint16_t>(e->length));
  wr16(out + 4, static_cast<uint16_t>(n));
  if (n) std::memcpy(out + kTargetHead, c->text1, n);
  return out;
}

// An END record is judged by the type of block it closes, other records by their own signature.
// Without a first level or a row for its target type nothing ends the target, and no frame is
// inserted.
bool endsTarget(const alteremit_info* e, const alterctx_info* c) {
  const chunkdef_info* first = c->firstLevel;
  const chunktype_info* row = first ? ChunkTypeRow(first->targetType) : nullptr;
  if (!row) return false;
  const uint16_t s = e->signature == SIG_CD_END ? BlockTypeOf(e->record, e->length) : e->signature;
  return SignatureIn(s, row->endSignatures, 5);
}

STATUS targetFrameSet(alteremit_info* e, alterctx_info* c) {
  // The name ends at its NUL, at number1 bytes or at the longest that fits after the 12-byte head,
  // whichever comes first.
  const uint32_t n = c->text1 ? static_cast<uint32_t>(strnlen(c->text1, std::min<uint32_t>(c->number1, kLongestRecord - kTargetHead))) : 0;
  if (e->signature == SIG_CD_TARGET && e->length >= kTargetHead) {
    uint8_t head[kTargetHead];
    std::memcpy(head, e->record, kTargetHead);
    if (!targetRecord(e, c, head, n)) return STS_OUT_OF_MEMORY;
    c->found = 1;
    MarkItemModified(c);
    return NOERROR;
  }
  // Once a frame has been changed or inserted, later end records must not bring a second one.
  if (c->found || !endsTarget(e, c)) return NOERROR;
  // A new frame ahead of the record that ends the target.
  alteremit_info frame{nullptr, SIG_CD_TARGET, 0, nullptr};
  if (!targetRecord(&frame, c, nullptr, n)) return STS_OUT_OF_MEMORY;
  STATUS status = WriteRecord(frame.record, SIG_CD_TARGET, frame.length, &c->writer);
  // The block belongs to this function, so it is freed before the status is looked at and a failed
  // write does not leak it.
  TrackedFree(c->session, frame.trackedBlock);
  if (status != NOERROR) return status;
  c->found = 1;
  MarkItemModified(c);
  return NOERROR;
}

}  // namespace

// These five give the walk access to the cases above. A record that a case does not handle comes
// back unchanged with NOERROR, so the caller need not sort records by signature first.
STATUS LinkPropertyGetCase(alteremit_info* e, alterctx_info* c) { return linkGet(e, c); }
STATUS LinkRewriteCase(alteremit_info* e, alterctx_info* c) { return linkRewrite(e, c); }
STATUS UrlSetCase(alteremit_info* e, alterctx_info* c) { return urlSet(e, c); }
STATUS TargetFrameGetCase(alteremit_info* e, alterctx_info* c) { return targetFrameGet(e, c); }
STATUS TargetFrameSetCase(alteremit_info* e, alterctx_info* c) { return targetFrameSet(e, c); }
