// The conversion of one message's document links: the per-message settings,
// the skips, the link limit with its log copy, the notice lines, the link
// files, hold mode and trace copies.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/status.h"
#include "host/host_api.h"
#include "host/host_charset.h"
#include "host/host_ini.h"
#include "host/host_log.h"
#include "host/host_time.h"
#include "mailhook/addin.h"
#include "mailhook/link_context.h"
#include "mailhook/link_walker.h"

namespace {
constexpr const char* kProduct = CORVANE_PRODUCT_WORD;
// A client converts links but must not write iCorvaneStamp, which would stop
// the server's MIME rendering; this stamp records the links alone, so that
// a later pass leaves them as they are.
constexpr const char* kLinkStampItem = "iCorvaneLinkStamp";

uint16_t debugLevel() { return AddInState().HookDebugLevel; }

// Removes one enclosing pair: "Link" with its quotes is 6 characters, 4 are moved down and the NUL
// goes to index 4. A lone quote mark stays.
void stripQuotes(char* text) {
  const size_t n = std::strlen(text);
  if (n > 1 && text[0] == '"' && text[n - 1] == '"') {
    std::memmove(text, text + 1, n - 2);
    text[n - 2] = '\0';
  }
}

// A link-file name part from settings: no path separators or drive letters,
// so that the name never leaves the attachment.
void keepNameSafe(char* text) {
  // The unsigned cast keeps bytes from 0x80 up, accented letters for instance, from comparing as
  // negative and being replaced.
  for (char* p = text; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':' || static_cast<unsigned char>(*p) < 0x20) *p = '_';
  // Once two dots stand together every dot is replaced, so "a..b.c" becomes "a__b_c"; a name with
  // separate dots only keeps them.
  if (std::strstr(text, "..")) {
    for (char* p = text; *p; ++p)
      if (*p == '.') *p = '_';
  }
}

void unidText(DHANDLE note, char* out) {
  ORIGINATORID_tag oid{};
  // Emptied first, so that the text is a valid empty string when the note's OID cannot be read.
  out[0] = '\0';
  if (HostNoteGetInfo(note, NOTE_INFO_OID, &oid) == NOERROR) FormatUnid(&oid.unid, out, 0, 1);
}

// Collects the blocks in the order the host lists them. Any status but NOERROR, the normal end of
// the items included, ends the walk.
std::vector<BLOCKID> itemBlocks(DHANDLE note, const char* name) {
  std::vector<BLOCKID> out;
  BLOCKID item{};
  const uint16_t n = static_cast<uint16_t>(std::strlen(name));
  STATUS s = NSFItemInfo(note, name, n, &item, nullptr, nullptr, nullptr);
  while (s == NOERROR) {
    out.push_back(item);
    s = NSFItemInfoNext(note, item, name, n, &item, nullptr, nullptr, nullptr);
  }
  return out;
}

// The link files attached by this conversion, to take off again when the
// rewritten body cannot be stored.
struct AttachedFiles {
  DHANDLE db = 0;
  // Number of $FILE items on the note before attachAll adds its own; detachAdded keeps that many
  // from the front.
  size_t before = 0;
  std::vector<uint32_t> objects;
};

void detachAdded(DHANDLE note, AttachedFiles* added) {
  std::vector<BLOCKID> now = itemBlocks(note, "$FILE");
  // Relies on appended items being listed last. With 2 before and 5 now, indexes 4, 3 and 2 are
  // deleted and the first two stay.
  for (size_t i = now.size(); i > added->before; --i) HostItemDeleteByBlock(note, now[i - 1]);
  for (uint32_t object : added->objects) HostObjectFree(added->db, object);
  added->objects.clear();
}

// The base of the link-file names: the attachment text cut to 32, made safe.
void fileBase(const linkctx_info* c, char base[33]) {
  std::snprintf(base, 33, "%.32s", c->attachment_text);
  keepNameSafe(base);
}

// The highest number n of an attachment named base + n + ".ndl" (case aside);
// 0 when there is none.
uint32_t lastNdlNumber(const linkctx_info* c, DHANDLE note) {
  char base[33];
  fileBase(c, base);
  const size_t b = std::strlen(base);
  uint32_t last = 0;
  char name[260];
  for (uint16_t i = 0; HostAttachmentGetInfo(note, i, name, sizeof name); ++i) {
    const size_t n = std::strlen(name);
    // The shortest match is the base, one digit and the 4 characters of ".ndl", hence b + 5. With
    // base "Link", "Link.ndl" is passed over.
    if (n < b + 5 || strncasecmp(name, base, b) != 0 || strcasecmp(name + n - 4, ".ndl") != 0) continue;
    uint32_t number = 0;
    size_t at = b;
    // The bound keeps the number within 32 bits: at most nine significant digits are taken, so a
    // longer number stops early and fails the next test.
    for (; at < n - 4 && std::isdigit(static_cast<unsigned char>(name[at])) && number < 100000000; ++at)
      number = number * 10 + static_cast<uint32_t>(name[at] - '0');
    // Counts only when digits fill the whole gap between base and extension: "link12.NDL" gives
    // 12, "Link1a.ndl" nothing.
    if (at == n - 4 && at > b) last = std::max(last, number);
  }
  return last;
}

// Builds one link file in three steps: a file object in the database, a $FILE item on the note
// that points to it, then the content. Up to the append a failure is cleaned up here; after it,
// the caller does that through the added list.
STATUS attachOne(linkctx_info* c, DHANDLE note, DHANDLE db, uint16_t i, AttachedFiles* added) {
  ndlentry_info& e = c->dynamic.ndl[i];
  char base[33];
  fileBase(c, base);
  char name[64];
  // The number follows the entry's index: with ndl_first 5, entry 0 is named base + 6. An entry
  // skipped by attachAll leaves its number unused.
  std::snprintf(name, sizeof name, "%s%u.ndl", base, static_cast<unsigned>(c->dynamic.ndl_first + i + 1));
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(name));
  uint32_t object = 0;
  STATUS st = HostObjectAlloc(db, e.length, 1, 0, &object);
  if (st != NOERROR) return st;
  // Item value: the 2-byte type word, the FILEOBJECT_tag, then the name without a NUL, since
  // nameLength gives its end.
  const uint32_t valueLength = 2 + sizeof(FILEOBJECT_tag) + nameLength;
  DHANDLE block = 0;
  if ((st = HostMemAlloc(0, valueLength, &block)) != NOERROR) {
    HostObjectFree(db, object);
    return st;
  }
  auto* v = static_cast<uint8_t*>(HostMemLock(block));
  const uint16_t typeWord = TYPE_OBJECT;
  std::memcpy(v, &typeWord, 2);
  FILEOBJECT_tag f{};
  f.objectType = 0;
  f.objectId = object;
  f.nameLength = nameLength;
  f.fileSize = e.length;
  HostTimeNow(&f.created);
  f.modified = f.created;
  std::memcpy(v + 2, &f, sizeof f);
  std::memcpy(v + 2 + sizeof f, name, nameLength);
  HostMemUnlock(block);
  // The value block is freed here only when the append is refused; once it succeeds this function
  // must not touch the block again.
  if ((st = HostItemAppendObject(note, 7, "$FILE", 5, block, valueLength)) != NOERROR) {
    HostMemFree(block);
    HostObjectFree(db, object);
    return st;
  }
  // Recorded before the content is written, so that a failed allocation or write below still gets
  // its object and item removed by detachAdded.
  added->objects.push_back(object);
  DHANDLE content = 0;
  if ((st = HostMemAlloc(0, e.length, &content)) != NOERROR) return st;
  std::memcpy(HostMemLock(content), e.text, e.length);
  HostMemUnlock(content);
  st = HostObjectWrite(db, object, content, 0, e.length);
  HostMemFree(content);
  return st;
}

// Clearing the pointer matters because the pool may hand the same block to another holder; it also
// makes a second call harmless.
void releaseEntry(linkctx_info* c, uint16_t i) {
  ndlentry_info& e = c->dynamic.ndl[i];
  if (e.text) PoolReleaseByAddress(c, e.text);
  e.text = nullptr;
  e.length = 0;
}

// Attaches every collected link file; a failure takes off those attached here.
STATUS attachAll(linkctx_info* c, DHANDLE note, AttachedFiles* added) {
  HostNoteGetInfo(note, NOTE_INFO_DB, &added->db);
  added->before = itemBlocks(note, "$FILE").size();
  STATUS st = NOERROR;
  for (uint16_t i = 0; i < c->dynamic.ndl_count && i < kNdlEntries; ++i) {
    if (st == NOERROR && c->dynamic.ndl[i].text && c->dynamic.ndl[i].length > 0)
      st = attachOne(c, note, added->db, i, added);
    // Released even after a failure, when nothing more is attached, so no text stays held in the
    // pool.
    releaseEntry(c, i);
  }
  // A later call on the same context then finds nothing to attach.
  c->dynamic.ndl_count = 0;
  if (st != NOERROR) detachAdded(note, added);
  return st & 0x3FFF;
}

// Several bits may be set; the first match wins, link files before URL text before hotspots. Links
// that became both files and hotspots get the NDL line.
const char* builtInNotice(uint16_t type) {
  if (type & DOCLINK_NDL) return "[NDL links attached at bottom]";
  if (type & DOCLINK_URL_TEXT) return "[doclinks converted to URL text]";
  if (type & (DOCLINK_URL_HOTSPOT | DOCLINK_WEB_HOTSPOT)) return "[doclinks converted to URL hotspots]";
  return "[doclinks converted]";
}
}  // namespace

int CheckDocLinkLimit(linkctx_info* c, DHANDLE note, uint32_t count) {
  if (debugLevel()) HostLogText("%s: Doclink Limit: %d. Actual Doclink #%d", 0, kProduct, c->link_limit, count);
  // A limit of 0 means no limit, and the limit itself is still allowed: with 10, the 10th link
  // passes and the 11th returns 1.
  if (c->link_limit == 0 || count <= c->link_limit) return 0;
  char path[255];
  // The copy is an extra: its failure does not change the answer.
  if (IniGetTranslatedText("iCorvaneLogDb", path, 254) != 0) CopyToTraceDb(note, path);
  return 1;
}

STATUS WritePrependNotice(linkwalk_info* w) {
  STATUS st = NOERROR;
  int read = 0;
  for (int n = 1; n <= 20; ++n) {
    char name[40], line[257];
    std::snprintf(name, sizeof name, "iCorvanePrependDocLinkText%d", n);
    // The numbering must have no gap: with texts 1, 2 and 4 set, only the first two are written.
    if (IniGetTranslatedText(name, line, 256) == 0) break;
    ++read;
    if ((st = WriteTextRecord(line, w, 1, 0)) != NOERROR) return st;
  }
  // The built-in line names what the links became; none became anything
  // (all kept for the MIME rendering), no line.
  if (!read && w->carried == 0) return NOERROR;
  if (!read && (st = WriteTextRecord(builtInNotice(w->carried), w, 1, 0)) != NOERROR) return st;
  // An empty record closes the notice, whether its lines came from settings or are built in.
  return WriteTextRecord("", w, 1, 0);
}

int HasNdlAttachment(linkctx_info*, DHANDLE note) {
  // Off unless the setting is nonzero; the attachments are then not looked at.
  if (IniGetCheckedNumber("iCorvanePreventMultipleProcessing", INT32_MIN, INT32_MAX, 0) == 0) return 0;
  char raw[257];
  for (uint16_t i = 0; HostAttachmentGetInfo(note, i, raw, sizeof raw); ++i) {
    char name[258] = {};
    const uint16_t n = HostTranslatePlatformText(4, raw, static_cast<uint16_t>(std::strlen(raw)), name, 257);
    name[n < 257 ? n : 257] = '\0';
    if (debugLevel()) HostLogText("%s: checking attachment name '%s'", 0, kProduct, name);
    const char* at = std::strstr(name, ".ndl");
    // The extension must end the name. The base does not matter, so link files named under another
    // attachment text count too.
    if (at && at[4] == '\0') {
      HostLogText("%s: found existing NDL file skipping message '%s'", 0, kProduct, name);
      return 1;
    }
  }
  return 0;
}

// For the road where the body was not rewritten. The local list can be dropped, since attachAll
// has already undone a failed attempt by itself.
STATUS AttachNdlFiles(linkctx_info* c, DHANDLE note) {
  AttachedFiles added;
  return attachAll(c, note, &added);
}

// Moves RoutingState to ZORVRoutingState and sets HOLD. A note already stamped or holding native
// MIME is left as it is.
STATUS HoldMessage(DHANDLE note) {
  BLOCKID item{};
  if (NSFItemInfo(note, "iCorvaneStamp", 13, &item, nullptr, nullptr, nullptr) == NOERROR ||
      NSFItemInfo(note, "$NoteHasNativeMIME", 18, &item, nullptr, nullptr, nullptr) == NOERROR)
    return NOERROR;
  // Must be read before HOLD overwrites it; a note without a state saves an empty text.
  char state[101] = {};
  HostItemGetText(note, "RoutingState", state, sizeof state);
  HostItemSetText(note, "RoutingState", "HOLD", 4);
  HostItemSetText(note, "ZORVRoutingState", state, static_cast<uint16_t>(std::strlen(state)));
  return NOERROR;
}

STATUS CopyNoteItems(DHANDLE source, DHANDLE target) {
  BLOCKID item{};
  uint16_t type = 0;
  // A null name walks all items of the note.
  STATUS s = NSFItemInfo(source, nullptr, 0, &item, &type, nullptr, nullptr);
  while (s == NOERROR) {
    // An object item holds only the id of an object in the source's database, which would mean
    // nothing in the target's.
    if (type != TYPE_OBJECT) HostItemCopy(target, item);
    s = NSFItemInfoNext(source, item, nullptr, 0, &item, &type, nullptr, nullptr);
  }
  // The walk ends on a nonzero status by design, so that status is not reported.
  return NOERROR;
}

STATUS CopyToTraceDb(DHANDLE note, const char* path) {
  DHANDLE db = 0;
  STATUS st = HostDbOpen(path, &db);
  if (st != NOERROR) {
    HostLogText("%s: Warning. Cannot open trace database '%s'", st, kProduct, path);
    return st;
  }
  DHANDLE copy = 0;
  if ((st = HostNoteCreate(db, &copy)) != NOERROR) {
    HostLogText("%s: Warning. Cannot create note in trace database '%s'", st, kProduct, path);
    HostDbClose(db);
    return st;
  }
  CopyNoteItems(note, copy);
  ORIGINATORID_tag oid{};
  HostNoteGetInfo(note, NOTE_INFO_OID, &oid);
  // The items alone do not make the note: it is set to the trace database, keeps the original's
  // OID so that it can be matched with the message, and gets note id 0 because it has not been
  // stored there yet.
  HostNoteSetInfo(copy, NOTE_INFO_DB, &db);
  HostNoteSetInfo(copy, NOTE_INFO_OID, &oid);
  const uint32_t noId = 0;
  HostNoteSetInfo(copy, NOTE_INFO_ID, &noId);
  // Before the update, so that the stored copy already carries the HOLD state.
  HoldMessage(copy);
  st = HostNoteUpdate(copy, 1);
  HostNoteClose(copy);
  HostDbClose(db);
  return st;
}

STATUS ConvertDocLinks(linkctx_info* c, DHANDLE note) {
  linkctx_dynamic& d = c->dynamic;
  d.link_count = 0;
  c->prepend = IniGetCheckedNumber("iCorvanePrependDocLink", INT32_MIN, INT32_MAX, 0);
  c->link_limit = static_cast<uint32_t>(IniGetCheckedNumber("iCorvaneDocLinkLimit", 0, INT32_MAX, 0));
  c->preserve = static_cast<int16_t>(IniGetCheckedNumber("iCorvaneDocLinkPreserve", INT16_MIN, INT16_MAX, 0));
  c->excluded_preserve =
      static_cast<int16_t>(IniGetCheckedNumber("iCorvaneExcludedDocLinkPreserve", INT16_MIN, INT16_MAX, 0));
  // With rendering on, links of the URL kinds are preserved whatever the two settings above say.
  if (c->rendering_on && (c->doclink_type & (DOCLINK_URL_TEXT | DOCLINK_URL_HOTSPOT | DOCLINK_WEB_HOTSPOT)))
    c->preserve = c->excluded_preserve = 1;
  char unid[40];
  unidText(note, unid);
  const bool trace = debugLevel() > 3;
  c->skip_no_links = static_cast<int16_t>(IniGetCheckedNumber("iCorvaneSkipNoLinksItem", INT16_MIN, INT16_MAX, 0));
  BLOCKID item{};
  uint16_t type = 0;
  if (c->skip_no_links && NSFItemInfo(note, "$Links", 6, &item, nullptr, nullptr, nullptr) != NOERROR) {
    if (trace) HostLogText("%s: Not processing %s because it has no $Links item", 0, kProduct, unid);
    return NOERROR;
  }
  d.ndl_count = 0;
  if (IniGetTranslatedText("iCorvaneDocLinkText", c->doclink_text, 63) == 0) std::strcpy(c->doclink_text, "Link");
  stripQuotes(c->doclink_text);
  // Falls back to the link text, whose quotes are already gone. A link text set to two quote marks
  // only is empty by now, so "Link" is used.
  if (IniGetTranslatedText("iCorvaneAttachmentText", c->attachment_text, 256) == 0)
    std::snprintf(c->attachment_text, sizeof c->attachment_text, "%s", c->doclink_text[0] ? c->doclink_text : "Link");
  stripQuotes(c->attachment_text);
  // Shorter than the 32 characters fileBase allows, so this cut decides the length of the file
  // names.
  c->attachment_text[30] = '\0';
  if (NSFItemInfo(note, "iCorvaneStamp", 13, &item, nullptr, nullptr, nullptr) == NOERROR) {
    if (trace) HostLogText("%s: Not processing %s because %s already set", 0, kProduct, unid, "iCorvaneStamp");
    return NOERROR;
  }
  if (NSFItemInfo(note, kLinkStampItem, static_cast<uint16_t>(std::strlen(kLinkStampItem)), &item, nullptr, nullptr,
                  nullptr) == NOERROR) {
    if (trace) HostLogText("%s: Not processing %s because %s already set", 0, kProduct, unid, kLinkStampItem);
    return NOERROR;
  }
  if (NSFItemInfo(note, "Body", 4, &item, &type, nullptr, nullptr) == NOERROR && type == TYPE_MIME_PART) {
    if (trace) HostLogText("%s: Not processing %s because already MIME", 0, kProduct, unid);
    return NOERROR;
  }
  if (HasNdlAttachment(c, note) == 1) {
    if (trace) HostLogText("%s: Not processing %s because of existing NDL files", 0, kProduct, unid);
    return NOERROR;
  }
  if (debugLevel()) {
    DHANDLE db = 0;
    char path[kMaxNetPath + 1] = {};
    if (HostNoteGetInfo(note, NOTE_INFO_DB, &db) != NOERROR || HostDbGetPath(db, path) != NOERROR) path[0] = '\0';
    HostLogText("%s: processing %s in '%s'", 0, kProduct, unid, path);
  }
  // Numbered after the link files the message carries and after the
  // references its text shows already (a reply quotes the earlier ones).
  d.ndl_first = std::max(lastNdlNumber(c, note), HighestLinkReference(note, "Body", c->doclink_text));
  d.converted = 0;
  const bool client = std::strncmp(AddInState().ProcessKind, "Client", 6) == 0;
  const char* stampItem = client ? kLinkStampItem : "iCorvaneStamp";
  // Links rewritten, or counted: a later pass must not convert them again.
  auto stampDue = [&] { return (d.link_count > 0 || d.converted > 0) && (!client || d.converted > 0); };
  // The link files and the stamp go in just before the body is replaced and
  // come off again (deletions only) when it cannot be, so that a failure
  // anywhere leaves the message as it came.
  AttachedFiles added;
  bool committed = false, stamped = false;
  linkcommit_info commit;
  commit.before = [&]() -> STATUS {
    // Set first, so that the code after ReplaceDocLinks does not attach or stamp a second time.
    committed = true;
    if (c->doclink_type & DOCLINK_NDL)
      if (STATUS st = attachAll(c, note, &added)) return st;
    if (stampDue()) {
      TIMEDATE now{};
      HostTimeNow(&now);
      if (STATUS st = HostItemSetTime(note, stampItem, &now)) {
        detachAdded(note, &added);
        return st;
      }
      // Lets undo delete a stamp only if this pass has set it.
      stamped = true;
    }
    return NOERROR;
  };
  commit.undo = [&]() {
    detachAdded(note, &added);
    if (stamped) HostItemDelete(note, stampItem, static_cast<uint16_t>(std::strlen(stampItem)));
    stamped = false;
  };
  STATUS st = ReplaceDocLinks(c, note, "Body", &commit);
  if (st != NOERROR) {
    // A generic failure is returned to the caller without a log line of its own.
    if (st != STS_GENERIC_FAILURE) HostLogText("%s: Error replacing links", st, kProduct);
    return st;
  }
  if (!committed) {
    // Nothing was rewritten (over the limit, or no links): the stamp still
    // marks a counted message outside a client.
    if (stampDue()) {
      TIMEDATE now{};
      HostTimeNow(&now);
      HostItemSetTime(note, stampItem, &now);
    }
    // Files collected without a body rewrite are still attached; with none collected this changes
    // nothing.
    if (c->doclink_type & DOCLINK_NDL) AttachNdlFiles(c, note);
  }
  return NOERROR;
}
