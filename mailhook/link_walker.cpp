// The walker that rewrites a rich text field: records are copied into new
// item values, the records of one document link are held back, and each
// complete link is handed to the renderer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/item_replace.h"
#include "core/status.h"
#include "host/host_api.h"
#include "host/host_charset.h"
#include "host/host_log.h"
#include "host/host_names.h"
#include "host/le_bytes.h"
#include "mailhook/addin.h"
#include "mailhook/link_context.h"
#include "mailhook/link_walker.h"

namespace {
// The form of a signature decides the record's header: those of the form 0xFFxx are followed by a
// 16-bit length, while 0xDD and 0xDE share one word with their length. readRecordHeader tells them
// apart.
constexpr uint16_t SIG_TEXT = 0xFF85;
constexpr uint16_t SIG_BEGIN = 0xDD;
constexpr uint16_t SIG_END = 0xDE;
constexpr uint16_t SIG_HOTSPOT_BEGIN = 0xFFAD;
constexpr uint16_t SIG_LINK = 0xFF91;
constexpr uint16_t SIG_LINK_EXPORT = 0xFF92;
constexpr uint16_t SIG_RESOURCE = 0xFFF6;
constexpr uint16_t kNoMoreItems = 546;
// Exclusive limit for records and whole values alike. Being below 0xFFFF, it keeps the lengths
// written here within their 16-bit field.
constexpr uint32_t kMaxRecord = 65406;

using le::rd16;
using le::rd32;
using le::wr16;

bool isHotspotEnd(uint16_t s) { return s == 0xAE || s == 0xAA || s == 0x7F; }
uint16_t debugLevel() { return AddInState().HookDebugLevel; }

// The Subject and SendTo lines that follow a refused item in the replace pass.
void logMessage(DHANDLE note) {
  char subject[101] = {}, sendTo[101] = {};
  HostItemConvertToText(note, "Subject", subject, sizeof subject, ';');
  HostItemConvertToText(note, "SendTo", sendTo, sizeof sendTo, ';');
  HostLogText("Mail subject: '%s'", 0, subject);
  HostLogText("Mail send to: '%s'", 0, sendTo);
}

// The format must hold exactly one %s. Without a note the subject is logged as empty.
void logSubject(DHANDLE note, const char* format) {
  char subject[101] = {};
  if (note) HostItemConvertToText(note, "Subject", subject, sizeof subject, ';');
  HostLogText(format, 0, subject);
}

// Both passes can meet the same bad item. The count flag picks the line, and only the replace pass
// adds the subject and the recipients.
void refused(linkwalk_info* w, int count, const char* countLine, const char* replaceLine) {
  HostLogText("%s", 0, count ? countLine : replaceLine);
  if (!count && w->note) logMessage(w->note);
}

// Copies a zero-terminated text of at most max - 1 bytes from [p, end);
// the position after its terminator.
const uint8_t* readText(const uint8_t* p, const uint8_t* end, char* out, size_t max) {
  // The search stays inside the record. Without a terminator the rest of the record is taken as
  // the text and the end is returned.
  const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
  const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : static_cast<size_t>(end - p);
  // A long text is cut to the buffer, but the returned position still lies behind the whole text,
  // so the next one is read from its proper start.
  const size_t kept = n < max - 1 ? n : max - 1;
  std::memcpy(out, p, kept);
  out[kept] = '\0';
  return nul ? static_cast<const uint8_t*>(nul) + 1 : end;
}

// Drops the held records and leaves the walker outside any link. Records that are to survive must
// be flushed before this call. The hotspot text is not cleared here.
void resetLink(linkwalk_info* w) {
  std::memset(w->pending, 0, w->pending_length);
  w->pending_length = 0;
  w->link_server[0] = w->link_comment[0] = w->link_anchor[0] = '\0';
  w->doclink = doclink_info{};
  // Clearing link_spilled lets the next link be held again after one that was too large.
  w->link_record_seen = w->link_data = w->in_link = w->first_signature = w->link_spilled = 0;
}

// The records from here on are held as one link; its text starts empty.
void openLink(linkwalk_info* w) {
  // The caller sets begin_signature right after, since that value decides which record closes the
  // link.
  w->in_link = 1;
  w->link_record_seen = w->link_data = 0;
  w->context->dynamic.hotspot_text[0] = '\0';
  w->hotspot_text_cut = 0;
}

STATUS writeRecord(const uint8_t* r, uint32_t n, linkwalk_info* w) { return AppendToSegment(r, n, w); }

STATUS holdOrWrite(const uint8_t* r, uint32_t n, uint16_t sig, linkwalk_info* w) {
  return w->in_link ? HoldPendingRecord(r, n, sig, w) : writeRecord(r, n, w);
}

// The note's "$Links" entry at the index, or a failure (the record then stays).
STATUS linkFromList(DHANDLE note, uint16_t index, doclink_info* out) {
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  if (!note || NSFItemInfo(note, "$Links", 6, &item, &type, &value, &length) != NOERROR) return ERR_ITEM_NOT_FOUND;
  const auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
  if (!base) {
    HostLogText("Zorvane: Memory could not be locked at CDR347", 0);
    return STS_OUT_OF_MEMORY;
  }
  const uint8_t* v = base + value.offset;
  // Stays the result if the value is too short or the index lies beyond the count. The caller
  // tests only for NOERROR.
  STATUS st = 970;
  if (length >= 4) {
    const uint16_t count = rd16(v + 2);
    // The stored count alone is not relied on: the entry must also end within the value's length,
    // or the copy would read past it.
    if (index < count && 4 + (static_cast<uint32_t>(index) + 1) * sizeof(doclink_info) <= length) {
      std::memcpy(out, v + 4 + index * sizeof(doclink_info), sizeof *out);
      st = NOERROR;
    }
  }
  HostMemUnlock(value.handle);
  return st;
}

// Ends a held link. The originals go out before the new forms if preserve is set, or after them if
// the link was excluded and excluded_preserve is set; otherwise resetLink discards them, and the
// new forms take their place.
STATUS completeLink(linkwalk_info* w) {
  linkctx_info* c = w->context;
  STATUS st = NOERROR;
  // The records of an oversized link are already in the output, so converting it now would show
  // the link twice.
  if (w->link_spilled) {
    resetLink(w);
    return NOERROR;
  }
  if (c->preserve) {
    if ((st = FlushPendingRecords(w)) == NOERROR) st = WriteTextRecord(" ", w, 0, 0);
  }
  if (st == NOERROR) st = ConvertOneLink(w, w->link_server, w->link_comment, w->link_anchor, &w->doclink);
  // Can be decided only after ConvertOneLink, which sets dynamic.excluded. The test on preserve
  // avoids writing the originals a second time.
  if (st == NOERROR && !c->preserve && c->excluded_preserve && c->dynamic.excluded) {
    if ((st = FlushPendingRecords(w)) == NOERROR) st = WriteTextRecord(" ", w, 0, 0);
  }
  resetLink(w);
  c->dynamic.hotspot_text[0] = '\0';
  return st;
}

// The notice's place is kept here; its lines go in when the field is
// walked (placeNotice), once it is known what the links became.
STATUS noticeIfDue(linkwalk_info* w) {
  if (!w->context->prepend || !w->links_found) return NOERROR;
  // Cleared so that just the first text record after the count marks the place. The flag comes
  // from the counting pass, so without that pass no notice is placed.
  w->links_found = 0;
  if (w->segments.empty())
    if (STATUS st = NewOutputSegment(w)) return st;
  w->notice_due = 1;
  // Index and offset stay valid during the walk because output is added only at the end of the
  // segments.
  w->notice_segment = w->segments.size() - 1;
  w->notice_offset = w->segments.back().size();
  return NOERROR;
}

STATUS placeNotice(linkwalk_info* w) {
  if (!w->notice_due) return NOERROR;
  w->notice_due = 0;
  // WritePrependNotice writes into w->segments, so the field is set aside for the call and put
  // back afterwards, also when the call fails.
  std::vector<std::vector<uint8_t>> field;
  field.swap(w->segments);
  STATUS st = WritePrependNotice(w);
  std::vector<std::vector<uint8_t>> notice;
  notice.swap(w->segments);
  field.swap(w->segments);
  if (st != NOERROR) return st;
  std::vector<uint8_t> lines;
  // Leaves out the two-byte type word that opens each segment; inside a value it would be read as
  // a record.
  for (const std::vector<uint8_t>& s : notice) lines.insert(lines.end(), s.begin() + 2, s.end());
  if (lines.empty()) return NOERROR;
  std::vector<uint8_t>& at = w->segments[w->notice_segment];
  if (at.size() + lines.size() <= kSegmentCapacity) {
    at.insert(at.begin() + static_cast<std::ptrdiff_t>(w->notice_offset), lines.begin(), lines.end());
    return NOERROR;
  }
  // No room: the segment is split at the notice's place (whole records on
  // either side) and the notice stands between as its own value.
  std::vector<uint8_t> tail = {1, 0};
  tail.insert(tail.end(), at.begin() + static_cast<std::ptrdiff_t>(w->notice_offset), at.end());
  at.resize(w->notice_offset);
  auto next = w->segments.begin() + static_cast<std::ptrdiff_t>(w->notice_segment) + 1;
  // A tail of two bytes is just the type word: the notice stood at the segment's end and nothing
  // has to follow it.
  if (tail.size() > 2) next = w->segments.insert(next, std::move(tail));
  // Each insert goes in front of the one before, so walking backwards keeps the order: for notice
  // parts A and B, first B and then A is inserted, giving A, B, tail.
  for (auto s = notice.rbegin(); s != notice.rend(); ++s) next = w->segments.insert(next, std::move(*s));
  return NOERROR;
}

// The signature and length of the record at r, by its header form; false
// when the record does not hold its own header or ends past left bytes.
bool readRecordHeader(const uint8_t* r, uint32_t left, uint16_t* sig, uint32_t* length) {
  // Needs two readable bytes at r. The high byte chooses the form: 0xFF means a 16-bit length
  // follows, 0 means a 32-bit length follows, and any other value is itself the length. The word
  // 0x02AE is thus signature 0xAE with length 2.
  const uint16_t word = rd16(r);
  uint32_t header = 2;
  *sig = word;
  *length = 0;
  if ((word >> 8) == 0xFF) {
    header = 4;
    if (left >= 4) *length = rd16(r + 2);
  } else if ((word >> 8) == 0) {
    header = 6;
    if (left >= 6) *length = rd32(r + 2);
  } else {
    *sig = word & 0xFF;
    *length = word >> 8;
  }
  // A header cut off by the end of the value leaves the length at 0 and fails here. Requiring the
  // length to cover the header also ensures that a walk moves forward.
  return *length < kMaxRecord && *length >= 2 && *length >= header && *length <= left;
}

// Reads the records of one value; step gets each whole record.
template <typename Step>
STATUS walkRecords(const uint8_t* v, uint32_t n, int count, linkwalk_info* w, Step step) {
  // The first two bytes are the value's type word, not a record.
  uint32_t at = 2;
  STATUS st = NOERROR;
  while (at + 2 <= n) {
    // Without a link limit, counting only has to learn whether there is a link at all, so one is
    // enough.
    if (count && w->links_found && w->context->link_limit == 0) break;
    const uint8_t* r = v + at;
    uint16_t sig = 0;
    uint32_t length = 0;
    if (!readRecordHeader(r, n - at, &sig, &length)) {
      refused(w, count, "Zorvane: Invalid length on composite data record encountered at CDR794",
              "Zorvane: Invalid length on composite data record encountered at CDR934");
      return 257;
    }
    st = step(r, sig, length);
    // In the replace pass the first failing step ends the walk, and its status keeps
    // ReplaceDocLinks from writing the field.
    if (st != NOERROR && !count) return st;
    // Records start at even offsets, and the padding byte is not part of the length: one of 9
    // bytes is followed by the next 10 bytes later.
    at += length + (length & 1);
  }
  return count ? NOERROR : st;
}

// Checks the length, locks the value for the walk and unlocks it again whatever the walk returns.
STATUS walkItem(DHANDLE note, BLOCKID value, uint32_t n, int count, linkwalk_info* w) {
  // Nothing but a type word at most: both passes treat this as an empty item and go on, and the
  // replace pass logs it.
  if (n <= 2) {
    if (!count) logSubject(note, "Length too short subject: %s");
    return NOERROR;
  }
  if (n >= kMaxRecord) {
    refused(w, count, "Zorvane: Invalid length on rich text item encountered at CDR740",
            "Zorvane: Length too long on rich text item encountered at CDR875");
    return 257;
  }
  const auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
  if (!base) {
    refused(w, count, "Zorvane: Memory could not be locked at CDR748", "Zorvane: Memory could not be locked at CDR887");
    return STS_OUT_OF_MEMORY;
  }
  STATUS st = WalkItemValue(base + value.offset, n, count, w);
  HostMemUnlock(value.handle);
  return st;
}
}  // namespace

// Walks a value that is already in memory and does no locking. The length limits are tested again
// since this function can be called without walkItem.
STATUS WalkItemValue(const uint8_t* v, uint32_t n, int count, linkwalk_info* w) {
  if (n <= 2) return NOERROR;
  if (n >= kMaxRecord) return 257;
  if (rd16(v) != TYPE_COMPOSITE) {
    refused(w, count, "Zorvane: Non-rich text item encountered at CDR756", "Zorvane: Non-rich text item encountered at CDR899");
    return 257;
  }
  // Reached with three bytes only: a type word and one byte that cannot hold a record's signature.
  if (n < 4) {
    if (!count) logSubject(w->note, "Length too short Subject: %s");
    return NOERROR;
  }
  if (count)
    return walkRecords(v, n, 1, w, [w](const uint8_t* r, uint16_t sig, uint32_t len) {
      CountLinkRecord(r, sig, len, w);
      return NOERROR;
    });
  return walkRecords(v, n, 0, w,
                     [w](const uint8_t* r, uint16_t sig, uint32_t len) { return ProcessLinkRecord(r, sig, len, w); });
}

STATUS CountLinksInItem(DHANDLE note, BLOCKID, BLOCKID value, uint32_t n, linkwalk_info* w) {
  return walkItem(note, value, n, 1, w);
}

STATUS ReplaceLinksInItem(DHANDLE note, BLOCKID, BLOCKID value, uint32_t n, linkwalk_info* w) {
  return walkItem(note, value, n, 0, w);
}

// Called in the counting pass for each record. resource_counted carries over from one record to
// the next, so the records must come in field order.
void CountLinkRecord(const uint8_t* r, uint16_t sig, uint32_t len, linkwalk_info* w) {
  if (isHotspotEnd(sig)) {
    w->resource_counted = 0;
    return;
  }
  // The length test comes first, as the word at offset 8 exists only from 10 bytes on.
  const bool resource = sig == SIG_RESOURCE && len >= 10 && rd16(r + 8) == 2;
  if (!resource && sig != SIG_LINK && sig != SIG_LINK_EXPORT) return;
  // A hotspot that carries both a note-link resource and its link record
  // is one link.
  if (!resource && w->resource_counted) {
    w->resource_counted = 0;
    return;
  }
  // A resource followed by its link record thus counts 1, and two plain link records count 2. A
  // hotspot end clears the mark, so a resource without a link record does not swallow the next
  // link.
  w->resource_counted = resource;
  w->links_found = 1;
  ++w->context->dynamic.link_count;
}

// Decides for each record whether it is written through, held, or completes a link. A link opens
// at a begin record, at a bare link hotspot or at a standalone link record, and while it is open
// its records are held so that they can be replaced or restored together.
STATUS ProcessLinkRecord(const uint8_t* r, uint16_t sig, uint32_t len, linkwalk_info* w) {
  linkctx_info* c = w->context;
  char* hotspotText = c->dynamic.hotspot_text;
  switch (sig) {
    case SIG_TEXT: {
      if (STATUS st = noticeIfDue(w)) return st;
      if (!w->in_link) {
        // Text outside a link must not become the label of the next one.
        hotspotText[0] = '\0';
      } else if (len > 8 && !w->hotspot_text_cut) {
        // A link's text may stand in several records (a word in bold):
        // all of it is kept, and a long one is cut at a character.
        const size_t used = std::strlen(hotspotText);
        // Room left in the buffer, with one byte kept for the terminator.
        const uint32_t room = static_cast<uint32_t>(sizeof c->dynamic.hotspot_text - 1 - used);
        // Called twice on purpose: first for the whole characters in the record, then for those
        // that also fit. If fewer fit, hotspot_text_cut stops later records from being added
        // behind the gap.
        const uint32_t given = HostTextExtent(reinterpret_cast<const char*>(r + 8), len - 8);
        const uint32_t kept = HostTextExtent(reinterpret_cast<const char*>(r + 8), std::min(given, room));
        std::memcpy(hotspotText + used, r + 8, kept);
        hotspotText[used + kept] = '\0';
        w->hotspot_text_cut = kept < given;
      }
      return holdOrWrite(r, len, sig, w);
    }
    case SIG_BEGIN: {
      // The word at offset 4 names the record that the begin record encloses. A record too short
      // to have it counts as enclosing nothing known.
      const uint16_t s = len >= 6 ? rd16(r + 4) : 0;
      if (s == SIG_TEXT)
        if (STATUS st = noticeIfDue(w)) return st;
      // A begin record inside a held link belongs to that link and opens no second one.
      if (w->in_link) return HoldPendingRecord(r, len, sig, w);
      if (s == SIG_HOTSPOT_BEGIN || s == SIG_LINK || s == SIG_LINK_EXPORT) {
        openLink(w);
        // Remembered so that the end record can be matched: only one that fits this signature
        // closes the link.
        w->begin_signature = s;
        return HoldPendingRecord(r, len, sig, w);
      }
      return writeRecord(r, len, w);
    }
    case SIG_HOTSPOT_BEGIN: {
      const uint16_t type = len >= 6 ? rd16(r + 4) : 0;
      const uint32_t flags = len >= 10 ? rd32(r + 6) : 0;
      // The builders write a note link's hotspot with flag 0x08 where
      // stored links may carry 0x40000; a URL hotspot (0x1000) is never one.
      const bool linkHotspot =
          type == 0x20 || (type == 11 && (flags & (0x40000 | 0x08)) && !(flags & 0x1000) && !(flags & 0x4000));
      if (linkHotspot && !w->in_link) {
        openLink(w);
        // A zero marks a hotspot without a begin record; such a link is closed by the bare hotspot
        // end instead of an end record.
        w->begin_signature = 0;
      } else if (!linkHotspot && w->in_link) {
        // Another kind of hotspot shows that the held records are no document link. They are
        // written back unchanged, and the new record is then written directly because in_link is
        // clear again.
        STATUS st = FlushPendingRecords(w);
        resetLink(w);
        if (st) return st;
      }
      return holdOrWrite(r, len, sig, w);
    }
    case SIG_LINK:
    case SIG_LINK_EXPORT: {
      // Size of the part before the texts. A shorter record has no complete target, so it is
      // passed on without being read.
      const uint32_t fixed = sig == SIG_LINK ? 6 : 44;
      if (len < fixed) return holdOrWrite(r, len, sig, w);
      bool gaveTarget = false;
      // The first link record with a target decides. Further ones in the same held link are just
      // held and do not change it.
      if (!w->link_data) {
        if (sig == SIG_LINK_EXPORT) {
          // The export form carries the ids in the record itself; the other form holds only an
          // index into the note's "$Links" item.
          std::memcpy(&w->doclink, r + 4, sizeof w->doclink);
        } else if (linkFromList(w->note, rd16(r + 4), &w->doclink) != NOERROR) {
          // No target: the record stays where it stands, and a held link
          // without a target ends unconverted.
          w->doclink = doclink_info{};
          return holdOrWrite(r, len, sig, w);
        }
        w->link_data = 1;
        gaveTarget = true;
        const uint8_t* p = r + fixed;
        const uint8_t* end = r + len;
        // The hint is parsed whole: a cut one would name another server.
        std::string hint(static_cast<size_t>(end - p) + 1, '\0');
        // The texts follow in a fixed order: comment, server hint, anchor. Each is optional, and
        // reading stops once no more than one byte is left.
        if (end - p > 1) p = readText(p, end, w->link_comment, sizeof w->link_comment);
        if (end - p > 1) p = readText(p, end, hint.data(), hint.size());
        if (end - p > 1) readText(p, end, w->link_anchor, sizeof w->link_anchor);
        w->link_server[0] = '\0';
        // A text that is no name names no server: the link is taken as local.
        HostNameParts parts{};
        // A name too long for link_server is not cut, for a cut name could denote another server;
        // the link counts as local instead.
        if (hint[0] && HostNameParse(hint.c_str(), &parts) == NOERROR && std::strlen(parts.CommonName) < sizeof w->link_server)
          std::snprintf(w->link_server, sizeof w->link_server, "%s", parts.CommonName);
      }
      w->link_record_seen = 1;
      const bool standalone = !w->in_link;
      // A standalone link record is held as well, though no link is open, so that completeLink can
      // write it back if the settings ask for it.
      STATUS st = (w->in_link || gaveTarget) ? HoldPendingRecord(r, len, sig, w) : writeRecord(r, len, w);
      if (st) return st;
      if (standalone && gaveTarget) {
        // Nothing encloses a standalone link, so it has no text of its own and is complete with
        // this one record.
        hotspotText[0] = '\0';
        return completeLink(w);
      }
      return NOERROR;
    }
    case SIG_END: {
      if (!w->in_link) return writeRecord(r, len, w);
      const uint16_t s = len >= 6 ? rd16(r + 4) : 0;
      // The end record is held before the link is completed or flushed. Otherwise a link written
      // back would lose its closing record, or get it in the wrong place.
      if (STATUS st = HoldPendingRecord(r, len, sig, w)) return st;
      // The held records must have begun with a begin record. A wrapped hotspot accepts several
      // end signatures, a wrapped link only its own. Any other end record belongs to something
      // nested, and holding goes on.
      const bool closes =
          w->first_signature == SIG_BEGIN &&
          ((w->begin_signature == SIG_HOTSPOT_BEGIN &&
            (isHotspotEnd(s) || s == SIG_HOTSPOT_BEGIN || s == 0xFF7E || s == 0xFFA9)) ||
           (w->begin_signature == s && (s == SIG_LINK || s == SIG_LINK_EXPORT)));
      if (!closes) return NOERROR;
      if (w->link_record_seen) return completeLink(w);
      // The hotspot closed without a usable link record, so its records go back unchanged.
      STATUS st = FlushPendingRecords(w);
      resetLink(w);
      return st;
    }
    default:
      if (isHotspotEnd(sig)) {
        if (!w->in_link) {
          w->link_data = 0;
          return writeRecord(r, len, w);
        }
        if (STATUS st = HoldPendingRecord(r, len, sig, w)) return st;
        w->link_data = 0;
        // This hotspot had no begin record, so no end record will follow and the link is decided
        // here.
        if (w->begin_signature == 0) {
          if (w->link_record_seen) return completeLink(w);
          STATUS st = FlushPendingRecords(w);
          resetLink(w);
          return st;
        }
        // A wrapped hotspot without a link record is released now; its end record then arrives
        // outside any link and is written directly. With a link record the hold continues until
        // the end record is in too.
        if (!w->link_record_seen) {
          STATUS st = FlushPendingRecords(w);
          resetLink(w);
          return st;
        }
        return NOERROR;
      }
      return holdOrWrite(r, len, sig, w);
  }
}

// Starts the next output value. A failed allocation is turned into a status here, so callers need
// no exception handling.
STATUS NewOutputSegment(linkwalk_info* w) {
  try {
    w->segments.emplace_back();
    w->segments.back().reserve(kSegmentCapacity);
    w->segments.back() = {1, 0};  // the data type word
  } catch (...) {
    HostLogText("Zorvane: Memory could not be allocated at CDR1249", 0);
    return STS_OUT_OF_MEMORY;
  }
  return NOERROR;
}

STATUS AppendToSegment(const uint8_t* bytes, uint32_t n, linkwalk_info* w) {
  // Two bytes of each segment belong to the type word. A larger record would not fit even into an
  // empty segment, and records are not split.
  if (n > kSegmentCapacity - 2) {
    HostLogText("Zorvane: Record would exceed total allocated spaced at CDR1385", 0);
    return STS_OUT_OF_MEMORY;
  }
  const uint32_t padded = n + (n & 1);
  // The padding is counted in the test, so a record and its padding byte always end up in the same
  // segment.
  if (w->segments.empty() || w->segments.back().size() + padded > kSegmentCapacity) {
    if (NewOutputSegment(w) != NOERROR) {
      HostLogText("Zorvane: Memory could not be created at CDR1396", 0);
      return STS_OUT_OF_MEMORY;
    }
  }
  std::vector<uint8_t>& s = w->segments.back();
  s.insert(s.end(), bytes, bytes + n);
  if (n & 1) s.push_back(0);
  return NOERROR;
}

// Runs commit->before first and stops without any change if it fails. If replacing the items
// fails, commit->undo is called and the segments stay until the caller frees them.
STATUS WriteOutputSegments(linkwalk_info* w, const char* fieldName, const linkcommit_info* commit) {
  std::vector<StoredItemValue> values;
  for (const std::vector<uint8_t>& s : w->segments) {
    StoredItemValue v;
    v.type = TYPE_COMPOSITE;
    // The type goes into its own field, so the two bytes that open the segment are left out of the
    // stored bytes.
    v.bytes.assign(s.begin() + 2, s.end());
    values.push_back(std::move(v));
  }
  if (commit && commit->before)
    if (STATUS st = commit->before()) return st;
  // The old items go only once every new one is in.
  STATUS st = ReplaceItems(w->note, fieldName, values);
  if (st != NOERROR && commit && commit->undo) commit->undo();
  if (st == NOERROR) w->segments.clear();
  return st;
}

STATUS FreeOutputSegments(linkwalk_info* w) {
  w->segments.clear();
  return NOERROR;
}

// Writes one text record with an 8-byte header. Any nonzero zeroBytes adds a single zero byte. For
// " " the length is 9, and AppendToSegment pads it to 10.
STATUS WriteTextRecord(const char* text, linkwalk_info* w, uint16_t zeroBytes, int linkStyle) {
  const size_t textLength = std::strlen(text);
  const size_t length = 8 + textLength + (zeroBytes ? 1 : 0);
  if (length >= kMaxRecord) return STS_OUT_OF_MEMORY;
  std::vector<uint8_t> r(length, 0);
  wr16(r.data(), SIG_TEXT);
  wr16(r.data() + 2, static_cast<uint16_t>(length));
  r[4] = 1;
  // Two header bytes differ between link text and ordinary text; the others are the same for both.
  r[5] = linkStyle ? 4 : 0;
  r[6] = linkStyle ? 4 : 0;
  r[7] = 10;
  std::memcpy(r.data() + 8, text, textLength);
  return AppendToSegment(r.data(), static_cast<uint32_t>(length), w);
}

// Writes five records in a row: an empty text, the hotspot, the visible text, the hotspot end and
// an empty text. After a failure the rest are skipped and the first status is returned.
STATUS WriteUrlHotspot(const char* linkText, const char* url, linkwalk_info* w) {
  const size_t u = std::strlen(url);
  // Header, address, its terminator and two more zero bytes: an address of 20 bytes gives 35. The
  // length word at offset 10 counts only the address and its terminator, here 21.
  const size_t length = 12 + u + 3;
  if (length >= kMaxRecord) return STS_OUT_OF_MEMORY;
  std::vector<uint8_t> r(length, 0);
  wr16(r.data(), SIG_HOTSPOT_BEGIN);
  wr16(r.data() + 2, static_cast<uint16_t>(length));
  wr16(r.data() + 4, 11);
  // These flags include 0x1000, by which ProcessLinkRecord recognises a URL hotspot; a later walk
  // over the field therefore does not take it for a document link.
  wr16(r.data() + 6, 0x1008);
  wr16(r.data() + 8, 0);
  wr16(r.data() + 10, static_cast<uint16_t>(u + 1));
  std::memcpy(r.data() + 12, url, u);
  // The hotspot end is a single word: signature 0xAE in the low byte and its length 2 in the high
  // byte.
  const uint8_t end[2] = {0xAE, 0x02};
  STATUS st = WriteTextRecord("", w, 0, 0);
  if (st == NOERROR) st = AppendToSegment(r.data(), static_cast<uint32_t>(length), w);
  if (st == NOERROR) st = WriteTextRecord(linkText, w, 0, 1);
  if (st == NOERROR) st = AppendToSegment(end, 2, w);
  if (st == NOERROR) st = WriteTextRecord("", w, 0, 0);
  return st;
}

// Copies a record, padded to an even length, behind those already held. Once the buffer is too
// small, the whole link switches to direct output and stays unconverted.
STATUS HoldPendingRecord(const uint8_t* r, uint32_t n, uint16_t sig, linkwalk_info* w) {
  // After an overflow the earlier records are already written, so later ones must follow them at
  // once to keep the order.
  if (w->link_spilled) return writeRecord(r, n, w);
  const uint32_t padded = n + (n & 1);
  if (w->pending_length + padded >= kPendingSize) {
    HostLogText("Zorvane: Memory could not be stored at CDR1602", 0);
    // The held records go out first, so the field keeps its order; the
    // link stays as it is.
    STATUS st = FlushPendingRecords(w);
    // The link stays open, so its closing record is still recognised; completeLink then sees this
    // flag and only resets the state.
    w->link_spilled = 1;
    return st ? st : writeRecord(r, n, w);
  }
  // The first record's signature is kept because an end record closes the link only if the hold
  // began with a begin record.
  if (w->pending_length == 0) w->first_signature = sig;
  std::memcpy(w->pending + w->pending_length, r, n);
  if (n & 1) w->pending[w->pending_length + n] = 0;
  w->pending_length = static_cast<uint16_t>(w->pending_length + padded);
  return NOERROR;
}

// Writes the held records back unchanged and empties the buffer. If no segment can be made, they
// remain held. The link itself stays open until resetLink is called.
STATUS FlushPendingRecords(linkwalk_info* w) {
  STATUS st = NOERROR;
  if (w->pending_length) {
    // The held records were stored padded: one append, whole.
    if (w->segments.empty() || w->segments.back().size() + w->pending_length > kSegmentCapacity)
      if ((st = NewOutputSegment(w)) != NOERROR) return st;
    std::vector<uint8_t>& s = w->segments.back();
    s.insert(s.end(), w->pending, w->pending + w->pending_length);
  }
  std::memset(w->pending, 0, w->pending_length);
  w->pending_length = 0;
  w->link_data = 0;
  return st;
}

// Finds the highest number already used in references: with the word "Link", the text "[Link3] and
// [Link12]" gives 12. No note, an empty word or no reference gives 0.
uint32_t HighestLinkReference(DHANDLE note, const char* fieldName, const char* word) {
  const size_t wordLength = std::strlen(word);
  if (!note || wordLength == 0) return 0;
  // The field's text, record after record: a reference may be split
  // between two of them.
  std::string text;
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(fieldName));
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  for (STATUS st = NSFItemInfo(note, fieldName, nameLength, &item, &type, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(note, item, fieldName, nameLength, &item, &type, &value, &length)) {
    // Values of another type, or too short for a record, are passed over, and the search goes on
    // with the next one.
    if (type != TYPE_COMPOSITE || length < 4) continue;
    const auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
    if (!base) continue;
    const uint8_t* v = base + value.offset;
    for (uint32_t at = 2; at + 2 <= length;) {
      uint16_t sig = 0;
      uint32_t n = 0;
      // A damaged record ends the reading of this value only; the text gathered so far is still
      // searched.
      if (!readRecordHeader(v + at, length - at, &sig, &n)) break;
      if (sig == SIG_TEXT && n > 8) text.append(reinterpret_cast<const char*>(v + at + 8), n - 8);
      at += n + (n & 1);
    }
    HostMemUnlock(value.handle);
  }
  // "[" word digits "]", found by character: a group character's later
  // bytes may look like a bracket.
  uint32_t highest = 0;
  const auto* t = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t at = 0; at < text.size();) {
    if (t[at] == '[' && text.compare(at + 1, wordLength, word) == 0) {
      size_t end = at + 1 + wordLength;
      uint32_t number = 0;
      // Reading stops before the tenth digit, so the number stays at or below 999999999 and cannot
      // overflow. A tenth digit then stands where "]" is required, and the reference is ignored.
      while (end < text.size() && t[end] >= '0' && t[end] <= '9' && number < 100000000)
        number = number * 10 + static_cast<uint32_t>(t[end++] - '0');
      // At least one digit and the closing bracket are required: "[Link]" and "[Link7" do not
      // count.
      if (end > at + 1 + wordLength && end < text.size() && t[end] == ']') highest = std::max(highest, number);
    }
    char32_t cp = 0;
    const size_t step = host::decodeHostChar(t + at, text.size() - at, &cp);
    // A byte that cannot be decoded is stepped over singly, so the loop always ends.
    at += step ? step : 1;
  }
  return highest;
}

// Counts the links if needed, checks the limit, walks the field into new segments and only then
// replaces the stored items. A missing or non-rich-text field is no error and leaves the note
// unchanged.
STATUS ReplaceDocLinks(linkctx_info* c, DHANDLE note, const char* fieldName, const linkcommit_info* commit) {
  auto w = std::make_unique<linkwalk_info>();
  w->doclink_type = c->doclink_type;
  w->note = note;
  w->context = c;
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(fieldName));
  const bool trace = debugLevel() > 3;
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  // The counting pass is needed only for the notice or for a limit. When it runs and finds no
  // link, the field is not rewritten at all.
  if (c->prepend || c->link_limit > 0) {
    w->links_found = 0;
    STATUS st = NSFItemInfo(note, fieldName, nameLength, &item, &type, &value, &length);
    if (trace) HostLogText("NSFItemInfo the first rich text item", st);
    if (st != NOERROR || type != TYPE_COMPOSITE) return NOERROR;
    if (trace) HostLogText("About to check the rich text item", 0);
    if ((st = CountLinksInItem(note, item, value, length, w.get())) != NOERROR) return st;
    if (trace) HostLogText("Checked the first rich text item", st);
    // With a limit the links in all values are counted; without one the search ends at the first
    // value that has a link.
    while (!w->links_found || c->link_limit > 0) {
      st = NSFItemInfoNext(note, item, fieldName, nameLength, &item, &type, &value, &length);
      if (trace) HostLogText("NSFItemInfoNext the next rich text item", st);
      if (st != NOERROR) break;
      // A failure in a later value just ends the counting, unlike one in the first value, which is
      // returned.
      if (CountLinksInItem(note, item, value, length, w.get()) != NOERROR) break;
      if (trace) HostLogText("Checked the first rich text item", 0);
    }
    if (!w->links_found) return NOERROR;
  }
  if (trace) HostLogText("About to check the doclink limit", 0);
  // Has to stand before the replace pass: if the check answers 1, the field keeps its links and
  // the call still reports success.
  if (CheckDocLinkLimit(c, note, c->dynamic.link_count) == 1) return NOERROR;
  if (STATUS st = NewOutputSegment(w.get())) return st;
  if (trace) HostLogText("About to actually process", 0);
  if (NSFItemInfo(note, fieldName, nameLength, &item, &type, &value, &length) != NOERROR || type != TYPE_COMPOSITE) {
    FreeOutputSegments(w.get());
    return NOERROR;
  }
  STATUS st = ReplaceLinksInItem(note, item, value, length, w.get());
  while (st == NOERROR) {
    STATUS next = NSFItemInfoNext(note, item, fieldName, nameLength, &item, &type, &value, &length);
    // Both codes mean that the field has no further values. Any other status is an error and keeps
    // the partly read field from being written.
    if (next == ERR_ITEM_NOT_FOUND || next == kNoMoreItems) break;
    if (next != NOERROR) {
      st = next;
      break;
    }
    // The same walker state serves all values, so a link that begins in one and ends in the next
    // is still handled as one link.
    st = ReplaceLinksInItem(note, item, value, length, w.get());
  }
  if (st == NOERROR) {
    w->link_spilled = 0;
    // Records still held belong to a link that was opened but not closed. They go out unchanged;
    // without this they would be missing from the new field.
    st = FlushPendingRecords(w.get());
    // Must come after the walk, when it is known what the links became, and before the segments
    // are written.
    if (st == NOERROR) st = placeNotice(w.get());
    if (st == NOERROR) st = WriteOutputSegments(w.get(), fieldName, commit);
  }
  FreeOutputSegments(w.get());
  return st;
}
