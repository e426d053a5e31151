/*
 * Writes the records of link and popup hotspots: links to a database, view or document, URL links,
 * hypertext links to a note and popup texts. The Begin functions write the opening records, with
 * the visible text when asked, and leave the hotspot open; their Build counterparts add the end,
 * while BuildHypertextLink writes its own. A notes link whose target looks like a URL is handed to
 * the URL builder. Texts and ids are checked before the first record is written, and after that a
 * failed status stops the rest. The session's work state carries the staged link, its texts and
 * the text colour between calls.
 */
#include "builders/link_records.h"

#include "host/host_charset.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "builders/build_refusal.h"
#include "builders/hotspot_layouts.h"
#include "builders/builder_common.h"
#include "builders/hotspot_attributes.h"
#include "core/upward_hooks.h"
#include "core/font_specs.h"
#include "core/messages.h"
#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "host/host_store.h"

namespace {

constexpr uint32_t kMaxRecord = kRecordBufferSize;  // the record writer's largest record
constexpr uint32_t kNoteLinkLength = sizeof(doclink_info);
// Signature and length, two bytes each, followed by the link itself; the texts start here.
constexpr uint32_t kLinkExportFixed = 4 + kNoteLinkLength;
constexpr uint16_t kLinkExtensionType = 32;
constexpr uint32_t kNoteLinkFlags = 2;
constexpr uint16_t kResourceTypeURL = 1;
constexpr uint16_t kResourceTypeNoteLink = 2;
constexpr const char* kDefaultComment = "Click here to view...";
constexpr const char* kDefaultLinkFont = "BLUE +UNDERLINE";
constexpr int kAttributeParts = 6;

uint32_t roundEven(uint32_t n) { return n + (n & 1u); }

// A text of a given length, never beyond its terminator; 0 measures it.
uint16_t usedLength(const char* text, uint16_t length) {
  if (!text) return 0;
  // A length of 0 asks for measuring, capped at 65535 so that the result fits 16 bits.
  if (length == 0) return static_cast<uint16_t>(strnlen(text, 0xFFFF));
  // Bytes from 0x20 up are characters of a byte each: a text of them alone
  // is used whole. (The search for a zero byte first keeps the test inside
  // the text.)
  if (strnlen(text, length) == length) {
    // Eight bytes are tested at a time, and the loop after it handles the tail, or finds the low
    // byte that broke off this one.
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t bytes;
      // Copied rather than cast, since the text may start at any address.
      std::memcpy(&bytes, text + i, sizeof bytes);
      // Non-zero exactly when one of the eight bytes is below 0x20. 0x1F minus 0x20 borrows and
      // sets the high bit; 'A' (0x41) gives 0x21 and does not. Bytes from 0x80 up are masked out
      // by ~bytes. A borrow can mark a neighbour wrongly, but only when a lower byte really was
      // below 0x20.
      if ((bytes - 0x2020202020202020ULL) & ~bytes & 0x8080808080808080ULL) break;
    }
    while (i < length && static_cast<unsigned char>(text[i]) >= 0x20) ++i;
    // A control byte leaves i short of length, and the host's own measure decides instead.
    if (i == length) return length;
  }
  // Host text with its length: a zero byte inside a character does not end
  // it.
  return static_cast<uint16_t>(HostTextExtent(text, length));
}

// The caller makes sure that count characters exist. The cast is needed because isxdigit is
// undefined for negative char values.
bool isHexDigits(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

uint32_t hexWord(const char* eight) {
  // The eight digits are cut out and terminated first, because strtoul would otherwise run on into
  // the digits that follow. "0000001F" gives 31.
  char group[9];
  std::memcpy(group, eight, 8);
  group[8] = '\0';
  return static_cast<uint32_t>(std::strtoul(group, nullptr, 16));
}

// A 32-digit universal id: digits 9-16, 1-8, 25-32 and 17-24 are its four words.
void readUniversalId(const char* text, UNIVERSALNOTEID_tag* id) {
  // The text must hold 32 hex digits; callers check length and digits first, as nothing is tested
  // here.
  id->file.Innards[0] = hexWord(text + 8);
  id->file.Innards[1] = hexWord(text);
  id->note.Innards[0] = hexWord(text + 24);
  id->note.Innards[1] = hexWord(text + 16);
}

// Gives an empty string for a missing chunk or an unset slot, so callers can test the first
// character without a null check. The index itself is not checked.
const char* slot(alterctx_info* c, int index) {
  return c->chunk && c->chunk->stringSlots[index] ? c->chunk->stringSlots[index] : "";
}

void appendBytes(std::vector<uint8_t>& out, const void* data, size_t length) {
  // With nothing to copy, data is not touched and may be null.
  if (length == 0) return;
  const size_t at = out.size();
  out.resize(at + length);
  std::memcpy(out.data() + at, data, length);
}

// Starts a record with the raw bytes of its head structure, so the structure's layout is the
// record's layout. The caller has to put the final length, including the texts appended later,
// into the head beforehand.
template <typename T>
std::vector<uint8_t> recordOf(const T& head) {
  std::vector<uint8_t> out;
  appendBytes(out, &head, sizeof head);
  return out;
}

// Writes a record whose length field is set; an odd record gets a zero pad
// byte, for which record has room.
STATUS writeBytes(uint8_t* record, size_t length, alterctx_info* c) {
  // The signature is taken from the record's own first two bytes, so the two cannot disagree. The
  // pad is not counted in the length field: a record of 57 bytes says 57 and is written as 58.
  uint16_t signature;
  std::memcpy(&signature, record, 2);
  if (length & 1u) record[length++] = 0;
  return WriteRecord(record, signature, static_cast<uint32_t>(length), &c->writer);
}

STATUS writeRecord(std::vector<uint8_t>& record, alterctx_info* c) {
  const size_t length = record.size();
  // Adds only the room for the pad; the unpadded length is passed on, and writeBytes then sees
  // that it is odd and pads. The vector may have grown by a byte afterwards.
  if (length & 1u) record.push_back(0);
  return writeBytes(record.data(), length, c);
}

STATUS writeHotspotExtension(alterctx_info* c) {
  // A fixed record that the link builders write straight after the opening bracket, before the
  // resource link.
  hotspotext_record ext{};
  ext.signature = SIG_CD_HOTSPOTBEGIN3;
  ext.length = sizeof ext;
  ext.type = kLinkExtensionType;
  ext.flags = HOTSPOT_FLAG_PLAIN;
  // Every link writes one: built on the stack (even already: no pad byte).
  static_assert(sizeof ext % 2 == 0);
  uint8_t record[sizeof ext];
  std::memcpy(record, &ext, sizeof ext);
  return WriteRecord(record, SIG_CD_HOTSPOTBEGIN3, sizeof record, &c->writer);
}

// A hotspot begin record whose data is a text, its terminator and padding
// zeros, at out (room for all of it); its length.
size_t putHotspotBegin(uint8_t* out, uint16_t signature, uint16_t type, uint32_t flags, const char* text,
                       uint16_t textLength, uint16_t zeros, uint16_t dataLength) {
  // The record length counts the text and all the zeros, while dataLength is the caller's own
  // figure. A URL of 20 bytes with 3 zeros adds 23 to the head's size, but its dataLength is 21:
  // the text and one terminator.
  hotspotbegin_head head{};
  head.signature = signature;
  head.type = type;
  head.flags = flags;
  head.dataLength = dataLength;
  head.length = static_cast<uint16_t>(sizeof head + textLength + zeros);
  std::memcpy(out, &head, sizeof head);
  if (textLength) std::memcpy(out + sizeof head, text, textLength);
  std::memset(out + sizeof head + textLength, 0, zeros);
  return sizeof head + textLength + zeros;
}

// The same into record (emptied first).
void hotspotBeginInto(std::vector<uint8_t>& record, uint16_t signature, uint16_t type, uint32_t flags,
                      const char* text, uint16_t textLength, uint16_t zeros, uint16_t dataLength) {
  // No clearing is needed, since the head, text and zeros together overwrite the whole buffer.
  record.resize(sizeof(hotspotbegin_head) + textLength + zeros);
  putHotspotBegin(record.data(), signature, type, flags, text, textLength, zeros, dataLength);
}

std::vector<uint8_t> hotspotBegin(uint16_t signature, uint16_t type, uint32_t flags, const char* text,
                                  uint16_t textLength, uint16_t zeros, uint16_t dataLength) {
  std::vector<uint8_t> record;
  hotspotBeginInto(record, signature, type, flags, text, textLength, zeros, dataLength);
  return record;
}

// The 8-byte header of link text: the item's text font changed by a spec.
void headerWithSpec(alterctx_info* c, const char* spec, uint8_t header[8]) {
  // Works on a copy of the item's default header, so the font change stays with this one text. The
  // session's text colour, however, is updated and outlives the call.
  SessionWorkState* ws = c->session->WorkState;
  std::memcpy(header, c->writer.item->state->defaultTextHeader, 8);
  fontchange_info change[2] = {};
  fontmask_info mask[2] = {};
  // A spec that cannot be parsed leaves the plain default header and the session colour as they
  // were.
  if (ParseFontSpec(spec, nullptr, c->writer.item, change, mask) != NOERROR) return;
  ApplyFontChangeToBytes(header + 4, &ws->TextColorRGB, &ws->TextColorFlags, change[0], mask[0]);
}

// Null and empty both select the fallback.
const char* orDefault(const char* spec, const char* fallback) { return spec && *spec ? spec : fallback; }

// The link text node of an import that captures the writer, rendered by the import.
bool renderImportLinkText(alterctx_info* c, STATUS* status) {
  // True means that the import has taken over the text and status holds its result, so the caller
  // must not write the text itself. False, without a capture target, a hook or a text node, leaves
  // status to the caller.
  if (!c->writer.captureTarget) return false;
  linkimporthooks_info hooks = CurrentLinkImportHooks();
  return hooks.renderLinkText && hooks.renderLinkText(c, c->writer.captureTarget, status);
}

STATUS refuseLong(LSXLsiSession* s, const char* what) {
  return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: %s too long. Operation failed!", what);
}

// Quotes at most 64 characters of the text, and answers with a different status than a missing or
// overlong text does.
STATUS refuseId(LSXLsiSession* s, const char* what, const char* text) {
  return RefuseBuild(s, STS_GENERIC_FAILURE, "TARNO: Invalid %s '%.64s'. Operation failed!", what, text);
}

}  // namespace

// Takes its input from the chunk's string slots: 0 target, 1 view, 2 note, 3 comment, 4 server
// hint, 5 anchor; the context's number1 to number3 give the lengths of the last three. It
// validates, stages the link in the work state, writes the hotspot if one is wanted, then the link
// export, then the visible text. On success, opened tells the caller whether an end record is
// still due.
STATUS BeginNotesLinkHotspot(const char* text, uint16_t textLength, alterctx_info* c, int hotspotOnly,
                             int* opened) {
  // Cleared first, so that an early return reports no open hotspot.
  if (opened) *opened = 0;
  if (!c || !c->session || !c->writer.item) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = c->session;
  SessionWorkState* ws = s->WorkState;
  pendinglinktexts_info& pending = ws->PendingLinkTexts;
  // A link without one of the ids must not hand an earlier link's ids on.
  pending.replicaMarker = pending.viewMarker = pending.noteMarker = 0;

  const char* target = slot(c, 0);
  if (!*target) return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Link target missing. Operation failed!");
  uint16_t kind = c->chunk ? c->chunk->slotCount : 0;
  if (kind != LINK_KIND_BARE && kind != LINK_KIND_HOTSPOT && kind != LINK_KIND_URL)
    return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Unknown link kind %u. Operation failed!", kind);
  // A replica id consists of hex digits only, so any of these characters marks a URL: "page.html"
  // switches to the URL kind. Without a text the given kind is kept.
  if (text && std::strpbrk(target, ":/.")) kind = LINK_KIND_URL;

  doclink_info link{};
  // Starts from the link staged earlier; the URL branch changes only the replica id in it, the
  // other branch replaces it altogether.
  std::memcpy(&link, ws->PendingNoteLinks.noteLink, sizeof link);
  if (kind == LINK_KIND_URL) {
    // A length of 0 lets the URL builder measure the target itself.
    STATUS status = BeginURLLinkHotspot(text, textLength, target, 0, c, hotspotOnly);
    if (status == NOERROR) {
      // Only a written URL link clears the staged replica id; a failed one leaves the staged link
      // alone.
      link.replicaId = tagTIMEDATE{};
      std::memcpy(ws->PendingNoteLinks.noteLink, &link, sizeof link);
      if (opened) *opened = 1;
    }
    return status;
  }

  // The ids, checked before anything is staged or written.
  if (std::strlen(target) != 16 || !isHexDigits(target, 16)) return refuseId(s, "link replica ID", target);
  link = doclink_info{};
  // The last eight digits form word 0 and the first eight word 1: "0123456789ABCDEF" gives
  // 0x89ABCDEF and 0x01234567.
  link.replicaId.Innards[0] = hexWord(target + 8);
  link.replicaId.Innards[1] = hexWord(target);
  // A view id of any length but 32 is passed over without an error and leaves the view zero; 32
  // characters that are not all hex digits are refused.
  const char* view = slot(c, 1);
  const bool viewGiven = *view != '\0';
  bool viewRead = false;
  if (viewGiven && std::strlen(view) == 32) {
    if (!isHexDigits(view, 32)) return refuseId(s, "link view ID", view);
    readUniversalId(view, &link.viewId);
    viewRead = true;
  }
  const char* note = slot(c, 2);
  bool noteRead = false;
  // A note id is looked at only when the view slot is filled, even if that view was not 32
  // characters long.
  if (*note && viewGiven && std::strlen(note) == 32) {
    if (!isHexDigits(note, 32)) return refuseId(s, "link note ID", note);
    readUniversalId(note, &link.noteId);
    noteRead = true;
  }

  const char* comment = *slot(c, 3) ? slot(c, 3) : kDefaultComment;
  const char* hint = slot(c, 4);
  // Any hint that begins with this word, in either case, means no server hint.
  if (strncasecmp(hint, "*NONE*", 6) == 0) hint = "";
  // An anchor is a place inside a document, so it is dropped when no note id was read.
  const char* anchor = noteRead ? slot(c, 5) : "";
  const uint16_t commentLength = usedLength(comment, c->number1);
  const uint16_t hintLength = usedLength(hint, c->number2);
  const uint16_t anchorLength = usedLength(anchor, c->number3);
  // Comment and hint always bring a terminator, the anchor only when it is present. The default
  // comment of 21 characters with no hint and no anchor adds 21 + 1 + 0 + 1 = 23 to the fixed
  // part.
  const uint32_t exportLength = kLinkExportFixed + commentLength + 1 + hintLength + 1 + anchorLength +
                                (anchorLength ? 1 : 0);
  // The export record is composed in the context's scratch buffer further down, so its padded size
  // has to fit there.
  if (roundEven(exportLength) > kAlterScratchSize) return refuseLong(s, "Link comment, server hint and anchor");
  // A bare link without hotspotOnly writes just the export record. With hotspotOnly a hotspot is
  // opened for either kind, but its text is left to the caller.
  const bool hotspot = kind == LINK_KIND_HOTSPOT || hotspotOnly;
  const bool visibleText = kind == LINK_KIND_HOTSPOT && !hotspotOnly;
  textLength = usedLength(text, textLength);
  // The 8 bytes are the header that precedes the text in its run.
  if (visibleText && 8u + textLength > kMaxRecord) return refuseLong(s, "Link text");

  // Staged for the link rewrite of existing links.
  c->number1 = commentLength;
  c->number2 = hintLength;
  c->number3 = anchorLength;
  std::memcpy(ws->PendingNoteLinks.noteLink, &link, sizeof link);
  // The markers say which ids this link really supplied; view and note get theirs only when the id
  // was read, not merely present.
  pending.replicaMarker = 'Y';
  if (viewRead) pending.viewMarker = 'Y';
  if (noteRead) pending.noteMarker = 'Y';
  // The staged texts are cut by their lengths, so each gets its own terminator here.
  std::memcpy(pending.comment, comment, commentLength);
  pending.comment[commentLength] = '\0';
  pending.commentLength = commentLength;
  std::memcpy(pending.serverHint, hint, hintLength);
  pending.serverHint[hintLength] = '\0';
  pending.serverHintLength = hintLength;
  std::memcpy(pending.anchor, anchor, anchorLength);
  pending.anchor[anchorLength] = '\0';
  pending.anchorLength = anchorLength;

  STATUS status = NOERROR;
  if (hotspot) {
    // The bracket opened here is left for EndHotspot; this function does not close it.
    status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTBEGIN2, &c->writer);
    if (status == NOERROR) status = writeHotspotExtension(c);
    if (status == NOERROR) {
      resourcelink_head head{};
      head.signature = SIG_CD_RESOURCE;
      // The sum must match what is appended below: hint, comment, link and anchor, without
      // terminators. An odd total is padded by writeRecord and not counted.
      head.length = static_cast<uint16_t>(sizeof head + kNoteLinkLength + commentLength + hintLength + anchorLength);
      head.flags = kNoteLinkFlags;
      head.type = kResourceTypeNoteLink;
      head.linkClass = 1;
      head.trailingLength = anchorLength;
      head.serverHintLength = hintLength;
      head.fileHintLength = commentLength;
      auto record = recordOf(head);
      // The three lengths in the head are what separates these texts, so their order here is
      // fixed: hint, comment, link, anchor.
      appendBytes(record, hint, hintLength);
      appendBytes(record, comment, commentLength);
      appendBytes(record, &link, sizeof link);
      appendBytes(record, anchor, anchorLength);
      status = writeRecord(record, c);
    }
    if (status == NOERROR) {
      // The comment serves again as the hotspot's own data, this time with a terminator that both
      // lengths count.
      auto record = hotspotBegin(SIG_CD_HOTSPOTBEGIN2, kHotspotTypeLink, HOTSPOT_FLAG_PLAIN, comment, commentLength, 1,
                                 static_cast<uint16_t>(commentLength + 1));
      status = writeRecord(record, c);
    }
    if (status != NOERROR) return status;
    // Set before the export record is written, so a failure after this point returns with opened
    // already 1.
    if (opened) *opened = 1;
  }

  status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_LINKEXPORT, &c->writer);
  if (status == NOERROR) {
    uint8_t* record = c->scratch;
    // The zeros laid down here become the terminators and the pad byte; the copies below write
    // only the texts and step one byte past each.
    std::memset(record, 0, roundEven(exportLength));
    const uint16_t signature = SIG_CD_LINKEXPORT;
    // The length field holds the unrounded size, while the write below uses the even one.
    const uint16_t length = static_cast<uint16_t>(exportLength);
    std::memcpy(record, &signature, 2);
    std::memcpy(record + 2, &length, 2);
    std::memcpy(record + 4, &link, sizeof link);
    uint32_t at = kLinkExportFixed;
    std::memcpy(record + at, comment, commentLength);
    at += commentLength + 1;
    std::memcpy(record + at, hint, hintLength);
    at += hintLength + 1;
    std::memcpy(record + at, anchor, anchorLength);
    status = WriteRecord(record, SIG_CD_LINKEXPORT, roundEven(exportLength), &c->writer);
  }
  if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_LINKEXPORT, &c->writer);
  // A bare link and a call with hotspotOnly end here, without visible text.
  if (status != NOERROR || !visibleText) return status;

  // An import that renders the text itself replaces the run below, and its status is the result.
  if (renderImportLinkText(c, &status)) return status;
  uint8_t header[8];
  headerWithSpec(c, orDefault(c->writer.item->HyperlinkFont, kDefaultLinkFont), header);
  return WriteTextRun(text ? text : "", textLength, header, &c->writer);
}

// Ends the hotspot only if one was opened, since a bare link leaves nothing to close.
STATUS BuildNotesLinkHotspot(const char* text, uint16_t textLength, alterctx_info* c) {
  int opened = 0;
  STATUS status = BeginNotesLinkHotspot(text, textLength, c, 0, &opened);
  if (status == NOERROR && opened) status = EndHotspot(&c->writer);
  return status;
}

// Writes the bracket, extension, URL resource, hotspot begin, text and attributes in that order,
// and leaves the hotspot open. With noText the caller supplies the content, and the text argument
// is ignored.
STATUS BeginURLLinkHotspot(const char* text, uint16_t textLength, const char* url, uint16_t urlLength,
                           alterctx_info* c, int noText) {
  if (!c || !c->session || !c->writer.item) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = c->session;
  SessionWorkState* ws = s->WorkState;
  // Measured before the checks, so an empty or null URL is caught as a missing target.
  urlLength = usedLength(url, urlLength);
  if (urlLength == 0) return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Link target missing. Operation failed!");
  if (sizeof(resourcelink_head) + urlLength > kMaxRecord) return refuseLong(s, "Link URL");
  textLength = noText ? 0 : usedLength(text, textLength);
  if (8u + textLength > kMaxRecord) return refuseLong(s, "Link text");

  std::vector<uint8_t> attributes;
  // Attributes come from the options of the running call, not from a parameter. An empty result
  // means that no attribute record is written.
  const char* options = ws->CallOptions;
  if (options && FindTextNoCase(options, "HTML")) attributes = AttributeRecordFromOptions(s, "", options);

  STATUS status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTBEGIN2, &c->writer);
  if (status == NOERROR) status = writeHotspotExtension(c);
  // One buffer for both records that carry the URL (with its pad byte): on
  // the stack for an address of common length.
  uint8_t small[512];
  std::vector<uint8_t> large;
  // Sized for the larger head, the URL, the three zeros of the hotspot record and one pad byte,
  // since writeBytes writes the pad into this buffer.
  const size_t room = std::max(sizeof(resourcelink_head), sizeof(hotspotbegin_head)) + urlLength + 4;
  if (room > sizeof small) large.resize(room);
  uint8_t* record = room > sizeof small ? large.data() : small;
  if (status == NOERROR) {
    resourcelink_head head{};
    head.signature = SIG_CD_RESOURCE;
    head.length = static_cast<uint16_t>(sizeof head + urlLength);
    head.type = kResourceTypeURL;
    // The URL's length goes into trailingLength; flags and the other text lengths stay zero.
    head.trailingLength = urlLength;
    std::memcpy(record, &head, sizeof head);
    std::memcpy(record + sizeof head, url, urlLength);
    status = writeBytes(record, sizeof head + urlLength, c);
  }
  if (status == NOERROR) {
    // Overwrites the resource record, which has been written by now. Three zeros follow the URL,
    // but dataLength counts only one of them.
    const size_t length = putHotspotBegin(record, SIG_CD_HOTSPOTBEGIN2, kHotspotTypeLink,
                                          HOTSPOT_FLAG_URL | HOTSPOT_FLAG_PLAIN, url, urlLength, 3,
                                          static_cast<uint16_t>(urlLength + 1));
    status = writeBytes(record, length, c);
  }
  if (status == NOERROR && !noText && !renderImportLinkText(c, &status)) {
    const char* spec = nullptr;
    // The font is chosen in order: the spec the import remembered, the item's URLFont, then the
    // default. An empty spec counts as none.
    if (c->writer.captureTarget) {
      linkimporthooks_info hooks = CurrentLinkImportHooks();
      if (hooks.linkFontSpec) spec = hooks.linkFontSpec(c->writer.captureTarget);
    }
    if (!spec || !*spec) spec = orDefault(c->writer.item->URLFont, kDefaultLinkFont);
    // Only this text's own colour may bracket it, not one left by earlier text.
    ws->TextColorRGB = 0;
    uint8_t header[8];
    headerWithSpec(c, spec, header);
    // Zero means that the spec set no colour, and black, being zero too, is written the same way:
    // a plain run without bracket or colour record.
    const uint32_t rgb = ws->TextColorRGB;
    if (rgb) status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_TEXT, &c->writer);
    if (status == NOERROR) status = WriteTextRun(text ? text : "", textLength, header, &c->writer);
    if (status == NOERROR && rgb) {
      // The colour record follows the text it applies to, inside the bracket around both.
      status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), rgb, ws->TextColorFlags, &c->writer);
      if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_TEXT, &c->writer);
    }
  }
  // The attributes come after the text, while the hotspot is still open.
  if (status == NOERROR && !attributes.empty()) status = writeRecord(attributes, c);
  return status;
}

STATUS BuildURLLinkHotspot(const char* text, uint16_t textLength, const char* url, uint16_t urlLength,
                           alterctx_info* c) {
  STATUS status = BeginURLLinkHotspot(text, textLength, url, urlLength, c, 0);
  if (status == NOERROR) status = EndHotspot(&c->writer);
  return status;
}

// linkText is the visible text and the hotspot's data; displayText, or linkText when that is
// empty, goes into the link records as the comment. Without options only the hotspot begin, link
// export, text and end records are written; options add the outer bracket, extension, resource
// link and attributes. The hotspot is complete on success, so no EndHotspot may follow.
STATUS BuildHypertextLink(const char* linkText, const char* displayText, uint32_t noteId, const char* options,
                          alterctx_info* c) {
  if (!c || !c->session || !c->writer.item) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = c->session;
  SessionWorkState* ws = s->WorkState;
  if (!linkText || !*linkText) return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Link text missing. Operation failed!");
  const bool withOptions = options && *options;
  const char* shown = displayText && *displayText ? displayText : linkText;
  const size_t linkLength = std::strlen(linkText);
  const size_t shownLength = std::strlen(shown);
  std::string anchor;
  // Copied at once, because the attribute lookups below reuse the same slot.
  if (withOptions && GetPropertyValue(options, "Anchor=", s->ValueSlot2, kValueSlotSize)) anchor = s->ValueSlot2;
  // The 3 in the export sum covers the terminators of the comment, the empty server hint and the
  // anchor.
  if (sizeof(resourcelink_head) + kNoteLinkLength + shownLength + anchor.size() > kMaxRecord ||
      kLinkExportFixed + shownLength + 3 + anchor.size() > kMaxRecord || linkLength + 13 > kMaxRecord)
    return refuseLong(s, "Link text");

  ORIGINATORID_tag oid{};
  // Turns the note id into the universal id that the link needs. It runs before the first write,
  // so an unknown note leaves the output untouched.
  STATUS status = HostNoteIdFromUnid(ws->LinkTargetDatabase.handle, noteId, &oid, nullptr, nullptr);
  if (status != NOERROR) return status;
  if (!s->SuppressMessagesFlag) {
    char line[kMessageBufferSize];
    std::snprintf(line, sizeof line, "Adding hypertext link to %s...", linkText);
    EchoMessage(line);
  }
  doclink_info link{};
  link.replicaId.Innards[0] = ws->LinkTargetDatabase.replicaId[0];
  link.replicaId.Innards[1] = ws->LinkTargetDatabase.replicaId[1];
  // Replica and note ids come from the target database, but the view id is taken from the start of
  // the originator id staged in the work state.
  std::memcpy(&link.viewId, ws->PendingNoteLinks.originatorId, sizeof link.viewId);
  link.noteId = oid.unid;

  // The HTML attribute record, with the link's own substitutions.
  std::vector<uint8_t> attributes;
  if (withOptions) {
    // The order matters twice: it is the order handed to AttributeRecordFromTexts, and the
    // substitutions below address Class= as 1 and Title= as 3.
    static const char* const kKeys[kAttributeParts] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
    std::string values[kAttributeParts];
    for (int i = 0; i < kAttributeParts; ++i)
      if (GetPropertyValue(options, kKeys[i], s->ValueSlot2, kValueSlotSize)) values[i] = s->ValueSlot2;
    // Only this exact class is expanded: with "New" in text2 it becomes "WikiLinkNew".
    if (values[1] == "WikiLink$3") values[1] = std::string("WikiLink") + (c->text2 ? c->text2 : "");
    // "$1" and "$2" work only as the whole title. "$2" gives the display text as passed, so it is
    // empty when none was given and does not fall back to the link text.
    if (values[3] == "$1")
      values[3] = linkText;
    else if (values[3] == "$2")
      values[3] = displayText ? displayText : "";
    const char* texts[kAttributeParts];
    size_t total = 26;
    for (int i = 0; i < kAttributeParts; ++i) {
      // These pointers refer to the strings in values, so they are taken only after the
      // substitutions are finished.
      texts[i] = values[i].c_str();
      total += values[i].size();
    }
    if (total > kMaxRecord) return refuseLong(s, "Link attributes");
    attributes = AttributeRecordFromTexts(texts);
  }

  if (withOptions) {
    status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTBEGIN2, &c->writer);
    if (status == NOERROR) status = writeHotspotExtension(c);
    if (status == NOERROR) {
      resourcelink_head head{};
      head.signature = SIG_CD_RESOURCE;
      // There is no server hint here, so its length stays zero and the comment comes first after
      // the head.
      head.length = static_cast<uint16_t>(sizeof head + shownLength + kNoteLinkLength + anchor.size());
      head.flags = kNoteLinkFlags;
      head.type = kResourceTypeNoteLink;
      head.linkClass = 1;
      head.trailingLength = static_cast<uint16_t>(anchor.size());
      head.fileHintLength = static_cast<uint16_t>(shownLength);
      auto record = recordOf(head);
      appendBytes(record, shown, shownLength);
      appendBytes(record, &link, sizeof link);
      appendBytes(record, anchor.data(), anchor.size());
      status = writeRecord(record, c);
    }
  }
  if (status == NOERROR) {
    // Unlike the resource link above, this record carries linkText and is written with or without
    // options.
    auto record = hotspotBegin(SIG_CD_HOTSPOTBEGIN2, kHotspotTypeLink, HOTSPOT_FLAG_PLAIN, linkText,
                               static_cast<uint16_t>(linkLength), 1, static_cast<uint16_t>(linkLength + 1));
    status = writeRecord(record, c);
  }
  if (status == NOERROR) {
    // Four bytes are kept free for signature and length, which are filled in once the full size is
    // known.
    std::vector<uint8_t> record(4);
    appendBytes(record, &link, sizeof link);
    // The extra byte copies the terminator of the comment.
    appendBytes(record, shown, shownLength + 1);
    // The empty hint is written only to keep the anchor in third place. Comment "page" and anchor
    // "top" add 5 + 1 + 4 bytes after the link; without an anchor the record ends after the 5.
    if (!anchor.empty()) {
      record.push_back(0);  // no server hint
      appendBytes(record, anchor.c_str(), anchor.size() + 1);
    }
    const uint16_t signature = SIG_CD_LINKEXPORT;
    // Taken before writeRecord pads, so an odd size stays odd in the field.
    const uint16_t length = static_cast<uint16_t>(record.size());
    std::memcpy(record.data(), &signature, 2);
    std::memcpy(record.data() + 2, &length, 2);
    status = writeRecord(record, c);
  }
  if (status == NOERROR) {
    uint8_t header[8];
    std::memcpy(header, c->writer.item->state->defaultTextHeader, 8);
    // The font comes from the change held by the context, not from a link font spec as in the
    // other builders. It is applied to a copy of the default header.
    ApplyFontChangeToBytes(header + 4, &ws->TextColorRGB, &ws->TextColorFlags, c->fontChanges[0], c->fontMasks[0]);
    status = WriteTextRun(linkText, static_cast<uint32_t>(linkLength), header, &c->writer);
  }
  if (status == NOERROR && withOptions) status = writeRecord(attributes, c);
  if (status == NOERROR) {
    // This end record has a one-byte signature and a one-byte length of 2.
    const uint8_t end[2] = {static_cast<uint8_t>(SIG_CD_HOTSPOTEND2), 2};
    status = WriteRecord(end, SIG_CD_HOTSPOTEND2, sizeof end, &c->writer);
  }
  // Closes the outer bracket, which exists only when options were given.
  if (status == NOERROR && withOptions) status = WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTEND2, &c->writer);
  return status;
}

// Writes the bracket, one hotspot record with the popup text as its data, and the anchor text
// unless noText is set; the hotspot stays open. Null texts count as empty, so an empty popup is
// written, not refused.
STATUS BeginPopupHotspot(const char* anchorText, const char* popupText, const char* options, alterctx_info* c,
                         int noText) {
  if (!c || !c->session || !c->writer.item) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = c->session;
  if (!anchorText) anchorText = "";
  if (!popupText) popupText = "";
  const size_t anchorLength = std::strlen(anchorText);
  const size_t popupLength = std::strlen(popupText);
  if (popupLength + 13 > kMaxRecord) return refuseLong(s, "Popup text");
  // With noText the anchor is not written, so its length does not matter.
  if (!noText && anchorLength + 8 > kMaxRecord) return refuseLong(s, "Popup anchor text");

  char line[kMessageBufferSize];
  std::snprintf(line, sizeof line, "Adding popup text to %s...", anchorText);
  EchoMessage(line);
  uint16_t type = kHotspotTypePopup;
  uint32_t flags = HOTSPOT_FLAG_BORDER;
  // Both lookups share this slot, so each value is compared before the next one is read.
  char* value = s->ValueSlot2;
  if (options && GetPropertyValue(options, "Hotspot=", value, kValueSlotSize) && EqualsNoCase(value, "Mouseover"))
    type = kHotspotTypeMouseover;
  // The border flag stays set in every case; "Highlight" and "None" add to it. Another style, or
  // none, leaves the border alone.
  if (options && GetPropertyValue(options, "Style=", value, kValueSlotSize)) {
    if (EqualsNoCase(value, "Highlight"))
      flags |= HOTSPOT_FLAG_HIGHLIGHT | HOTSPOT_FLAG_PLAIN;
    else if (EqualsNoCase(value, "None"))
      flags |= HOTSPOT_FLAG_PLAIN;
  }

  STATUS status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTBEGIN2, &c->writer);
  if (status == NOERROR) {
    // The popup text is stored with one terminator, which dataLength counts.
    auto record = hotspotBegin(SIG_CD_HOTSPOTBEGIN, type, flags, popupText, static_cast<uint16_t>(popupLength), 1,
                               static_cast<uint16_t>(popupLength + 1));
    status = writeRecord(record, c);
  }
  if (status == NOERROR && !noText) {
    uint8_t header[8];
    // The item's own popup font wins over the highlight default.
    headerWithSpec(c, orDefault(c->writer.item->PopUpFont, "+Highlight"), header);
    status = WriteTextRun(anchorText, static_cast<uint32_t>(anchorLength), header, &c->writer);
  }
  return status;
}

// Closes the hotspot only after a successful begin; on failure the status is passed on and no end
// is written.
STATUS BuildPopupHotspot(const char* anchorText, const char* popupText, const char* options, alterctx_info* c) {
  STATUS status = BeginPopupHotspot(anchorText, popupText, options, c, 0);
  if (status == NOERROR) status = EndHotspot(&c->writer);
  return status;
}
