// Notes document links as a elements: the link found in its record or in
// the note's link list, its address built (or asked of the caller), and
// the icon of its kind.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/attachments.h"
#include "core/messages.h"
#include "core/option_strings.h"
#include "core/picture_records.h"
#include "core/process_settings.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/hotspot_render.h"
#include "export/output_pipeline.h"
#include "core/record_bytes.h"
#include "export/text_runs.h"
#include "host/host_charset.h"
#include "host/host_mem.h"
#include "host/host_names.h"
#include "host/host_store.h"

namespace {
constexpr uint16_t kGenerateMode = 2419;
enum LinkKind { kDatabase = 0, kView = 1, kDocument = 2, kAnchor = 3, kBroken = 4 };

struct LinkTexts {
  std::string comment, serverHint, anchor;
};

// Up to three NUL-ended texts in [p, end): comment, server hint, anchor.
LinkTexts readTexts(const uint8_t* p, const uint8_t* end) {
  LinkTexts t;
  if (p >= end) return t;
  const size_t area = static_cast<size_t>(end - p);  // the texts' area
  auto take = [&](const uint8_t*& at) {
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
    if (!stop) stop = end;
    std::string s(reinterpret_cast<const char*>(at), static_cast<size_t>(stop - at));
    at = stop < end ? stop + 1 : end;
    return s;
  };
  const uint8_t* at = p;
  t.comment = take(at);
  if (t.comment.size() < area) t.serverHint = take(at);
  if (at < end) t.anchor = take(at);
  return t;
}

// The entry at index of the note's "$Links" (or "$FormLinks") list.
// found: the link was read. The status of a missing list is returned.
STATUS linkFromList(xmlgen_info* ctx, uint16_t index, doclink_info* link, bool* found) {
  *found = false;
  const DHANDLE note = ctx->item ? ctx->item->Handle : 0;
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  STATUS st = NSFItemInfo(note, "$Links", 6, &item, &type, &value, &length);
  if (st != NOERROR) {
    if (NSFItemInfo(note, "$FormLinks", 10, &item, &type, &value, &length) != NOERROR) {
      EchoMessage("TARNO: Broken $Links reference");
      return st;
    }
  }
  const auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
  if (!base) return NOERROR;
  const uint8_t* v = base + value.offset;
  uint16_t count = 0;
  if (length >= 4) std::memcpy(&count, v + 2, 2);
  const uint64_t need = 4 + uint64_t{index} * sizeof(doclink_info) + sizeof(doclink_info);
  if (index >= count || need > length) {
    HostMemUnlock(value.handle);
    EchoMessage("TARNO: Broken $Links reference - not in list");
    return NOERROR;
  }
  std::memcpy(link, v + 4 + size_t{index} * sizeof(doclink_info), sizeof *link);
  HostMemUnlock(value.handle);
  *found = true;
  return NOERROR;
}

// The link and its texts of the record under the cursor.
STATUS findLink(xmlgen_info* ctx, const recnode_info* n, doclink_info* link, LinkTexts* texts, bool* found) {
  *found = false;
  const uint8_t* end = n->data + n->length;
  switch (n->signature) {
    case SIG_CD_LINKEXPORT:
      if (n->length < 44) return NOERROR;
      std::memcpy(link, n->data + 4, sizeof *link);
      *texts = readTexts(n->data + 44, end);
      *found = true;
      return NOERROR;
    case SIG_CD_LINK:
      if (n->length < 6) return NOERROR;
      *texts = readTexts(n->data + 6, end);
      return linkFromList(ctx, RecordWord(n, 4), link, found);
    case SIG_CD_RESOURCE: {
      if (n->length < 26 || RecordWord(n, 8) != 2) return NOERROR;
      uint32_t flags = 0;
      std::memcpy(&flags, n->data + 4, 4);
      const uint32_t anchorLength = RecordWord(n, 12), hintLength = RecordWord(n, 14), fileLength = RecordWord(n, 16);
      uint64_t at = 26;
      auto piece = [&](uint32_t len) {
        std::string s;
        if (at + len <= n->length) s.assign(reinterpret_cast<const char*>(n->data + at), len);
        at += len;
        return s;
      };
      texts->serverHint = piece(hintLength);
      texts->comment = piece(fileLength);
      STATUS st = NOERROR;
      if (flags & 0x2) {
        if (at + sizeof *link > n->length) return NOERROR;
        std::memcpy(link, n->data + at, sizeof *link);
        at += sizeof *link;
        *found = true;
      } else {
        if (at + 2 > n->length) return NOERROR;
        const uint16_t index = RecordWord(n, static_cast<uint32_t>(at));
        at += 2;
        st = linkFromList(ctx, index, link, found);
      }
      texts->anchor = piece(anchorLength);
      if (const size_t nul = texts->anchor.find('\0'); nul != std::string::npos) texts->anchor.resize(nul);
      return st;
    }
    default:
      return NOERROR;
  }
}

void hex8(std::string& out, uint32_t v, bool upper) {
  char digits[9];
  std::snprintf(digits, sizeof digits, upper ? "%08X" : "%08x", v);
  out.append(digits, 8);
}

// The anchor behind "#": escaped for the href, blanks as "%20".
// The caller builds the addresses of document links itself.
bool asksCaller(const xmlgen_info* ctx) {
  return (ctx->flags & GEN_LINK_EVENT_DOCS) && ctx->chunk && ctx->chunk->state && ctx->chunk->state->QueryLinkData;
}

// A document's address names its database as the host ("//__id.NSF/..."),
// which no browser reaches, unless the caller builds the address, names a
// folder of a server it starts from or asks for it from the server's root.
// A link to an anchor of the very document then lands only as "#anchor".
bool hostAddressLandsNowhere(const xmlgen_info* ctx) {
  const char* dir = ctx->LinkURLDirectory ? ctx->LinkURLDirectory : "";
  return !asksCaller(ctx) && !(ctx->flags1 & GEN1_DOCLINKS_RELATIVE) && (!*dir || std::strcmp(dir, "/") == 0);
}

void appendAnchor(std::string& out, const std::string& anchor) {
  out.push_back('#');
  AppendHrefText(out, anchor.data(), anchor.size(), true);
}

// The common name of a hierarchical server name ("CN=Mail1/O=Acme" gives
// "Mail1"); empty for a text the host cannot parse as a name, which names
// no server.
std::string commonNameOf(const std::string& server) {
  if (server.empty()) return server;
  HostNameParts parts{};
  if (HostNameParse(server.c_str(), &parts) != NOERROR) return {};
  return parts.CommonName;
}

// "scheme://" followed by no host: "notes:///__0123.NSF" and the like.
bool emptyHost(const std::string& address) {
  size_t at = 0;
  while (at < address.size() && (std::isalnum(static_cast<unsigned char>(address[at])) || address[at] == '+' ||
                                 address[at] == '-' || address[at] == '.'))
    ++at;
  if (at == 0 || address.compare(at, 3, "://") != 0) return false;
  at += 3;
  return at == address.size() || address[at] == '/' || address[at] == '?' || address[at] == '#';
}

// An address a recipient can follow from a mail: a scheme and a host, a
// part of the message (cid:), a mail address or a place in the page.
bool leadsSomewhere(const std::string& address) {
  if (!address.empty() && address[0] == '#') return true;
  size_t at = 0;
  while (at < address.size() && (std::isalnum(static_cast<unsigned char>(address[at])) || address[at] == '+' ||
                                 address[at] == '-' || address[at] == '.'))
    ++at;
  if (at == 0 || at == address.size() || address[at] != ':') return false;
  const std::string scheme = address.substr(0, at);
  if (FindTextNoCase(scheme.c_str(), "cid") == scheme.c_str() && scheme.size() == 3) return true;
  if (FindTextNoCase(scheme.c_str(), "mailto") == scheme.c_str() && scheme.size() == 6) return true;
  return !emptyHost(address) && address.compare(at, 3, "://") == 0;
}

// The part of address (before any "#" or "?") behind the first ".ns": the
// view part follows the next "/", the note part the one after it.
LinkKind kindOfAddress(const std::string& address, bool anchor) {
  std::string a = address.substr(0, address.find_first_of("#?"));
  const char* p = FindTextNoCase(a.c_str(), ".ns");
  size_t at = p ? static_cast<size_t>(p - a.c_str()) : 0;
  size_t view = a.find('/', at);
  if (view == std::string::npos) return kDatabase;
  size_t note = a.find('/', view + 1);
  if (note == std::string::npos) return kView;
  return anchor ? kAnchor : kDocument;
}

const char* iconOf(const xmlgen_info* ctx, LinkKind kind) {
  switch (kind) {
    case kDatabase: return ctx->DBLinkGraphic ? ctx->DBLinkGraphic : "/icons/dblink.gif";
    case kView: return ctx->ViewLinkGraphic ? ctx->ViewLinkGraphic : "/icons/viewlink.gif";
    case kDocument: return ctx->DoclinkGraphic ? ctx->DoclinkGraphic : "/icons/doclink.gif";
    case kAnchor: return ctx->AnchorLinkGraphic ? ctx->AnchorLinkGraphic : "/icons/textlink.gif";
    default: return ctx->BrokenLinkGraphic ? ctx->BrokenLinkGraphic : "/icons/actn116.gif";
  }
}

int32_t* iconUsed(xmlgen_info* ctx, LinkKind kind) {
  switch (kind) {
    case kDatabase: return &ctx->dbLinkIconUsed;
    case kView: return &ctx->viewLinkIconUsed;
    case kDocument: return &ctx->docLinkIconUsed;
    case kAnchor: return &ctx->anchorLinkIconUsed;
    default: return nullptr;
  }
}

std::string iconName(const char* icon) {
  if (FindTextNoCase(icon, "doclink")) return "doclink";
  if (FindTextNoCase(icon, "textlink")) return "anchor link";
  if (FindTextNoCase(icon, "dblink")) return "database link";
  if (FindTextNoCase(icon, "viewlink")) return "viewbase link";
  const char* slash = std::strrchr(icon, '/');
  return slash ? slash + 1 : icon;
}

// The built-in picture of the kind, written once per generation into the
// image folder under the icon address's last name.
STATUS writeIconFile(xmlgen_info* ctx, LinkKind kind, const char* icon) {
  int32_t* used = iconUsed(ctx, kind);
  if (!used || *used || !ctx->LocalDominoSymbols) {
    if (used) *used = 1;
    return NOERROR;
  }
  STATUS status = NOERROR;
  if (!ctx->ImageDirectory || ctx->imageDirectoryMade || MakeDirectoryPath(ctx->ImageDirectory)) {
    ctx->imageDirectoryMade = ctx->ImageDirectory ? 1 : ctx->imageDirectoryMade;
    const std::string dir = ctx->ImageDirectory ? ctx->ImageDirectory : TempDirectory();
    char path[1024];
    // The icon address names the file; only its last part lands in the folder.
    status = BuildPathInDirectory(dir.c_str(), icon, path, sizeof path);
    if (status == NOERROR) {
      size_t size = 0;
      const uint8_t* gif = BuiltinLinkIcon(kind, &size);
      status = WriteBufferToFile(path, gif, static_cast<uint32_t>(size));
    }
  }
  *used = 1;
  return status;
}

// Cuts the built address into its database, view and note parts.
void splitParts(const std::string& built, size_t prefix, std::string parts[3]) {
  size_t at = prefix;
  while (at < built.size() && built[at] == '/') ++at;
  for (int i = 0; i < 3; ++i) {
    if (at > built.size()) break;
    size_t slash = built.find('/', at);
    parts[i] = built.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  // Commands are no part of the ids.
  for (int i = 0; i < 3; ++i)
    if (size_t q = parts[i].find('?'); q != std::string::npos) parts[i].resize(q);
  if (parts[2].size() > 32) parts[2].resize(32);
  if (parts[2].empty() && parts[1].size() > 32) parts[1].resize(32);
}
}  // namespace

void AppendHrefText(std::string& out, const char* text, size_t length, bool encodeFileNames) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < length;) {
    const uint8_t b = p[i];
    if (b >= 0x80 || HostTextIsLeadByte(nullptr, b)) {
      // Outside ASCII: the character's UTF-8 bytes, percent-encoded.
      char32_t code = 0xFFFD;
      size_t used = host::decodeHostChar(p + i, length - i, &code);
      if (used == 0) used = 1;
      uint8_t utf8[4];
      size_t n = 0;
      if (code < 0x80) {
        utf8[n++] = static_cast<uint8_t>(code);
      } else if (code < 0x800) {
        utf8[n++] = static_cast<uint8_t>(0xC0 | (code >> 6));
        utf8[n++] = static_cast<uint8_t>(0x80 | (code & 0x3F));
      } else if (code < 0x10000) {
        utf8[n++] = static_cast<uint8_t>(0xE0 | (code >> 12));
        utf8[n++] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
        utf8[n++] = static_cast<uint8_t>(0x80 | (code & 0x3F));
      } else {
        utf8[n++] = static_cast<uint8_t>(0xF0 | (code >> 18));
        utf8[n++] = static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F));
        utf8[n++] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
        utf8[n++] = static_cast<uint8_t>(0x80 | (code & 0x3F));
      }
      for (size_t k = 0; k < n; ++k) {
        char esc[4];
        std::snprintf(esc, sizeof esc, "%%%02X", utf8[k]);
        out.append(esc, 3);
      }
      i += used;
      continue;
    }
    switch (b) {
      case '&': out.append("&amp;"); break;
      case '"': out.append("&quot;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '\\':
        out.push_back(encodeFileNames ? '/' : '\\');
        break;
      case ' ':
        if (encodeFileNames)
          out.append("%20");
        else
          out.push_back(' ');
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char esc[4];
          std::snprintf(esc, sizeof esc, "%%%02X", b);
          out.append(esc, 3);
        } else {
          out.push_back(static_cast<char>(b));
        }
        break;
    }
    ++i;
  }
}

void AppendHostName(std::string& out, const char* server) {
  // The name is host text: turned into UTF-8 first, so a character of more
  // than one byte is percent-encoded as the bytes a URL reader decodes.
  const size_t length = std::min<size_t>(std::strlen(server), 0x3FFF);
  std::string utf8(length * 3 + 1, '\0');
  utf8.resize(HostTranslatePlatformText(PLATFORM_TEXT_OUTPUT_FILE, server, static_cast<uint16_t>(length),
                                        utf8.data(), static_cast<uint16_t>(utf8.size())));
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.c_str()); *p; ++p) {
    if (std::isalnum(*p) || *p == '.' || *p == '-' || *p == '_' || *p == ':') {
      out.push_back(static_cast<char>(*p));
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", *p);
      out.append(esc, 3);
    }
  }
}

int IsLinkToCurrentNote(DHANDLE note, const doclink_info* link) {
  if (!note || !link) return 0;
  ORIGINATORID_tag oid{};
  if (HostNoteGetInfo(note, NOTE_INFO_OID, &oid) == NOERROR &&
      std::memcmp(&oid.unid.note, &link->noteId.note, sizeof oid.unid.note) == 0)
    return 1;
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  if (NSFItemInfo(note, "$KeepSent", 9, &item, &type, &value, &length) != NOERROR) return 0;
  int match = 0;
  if (const auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle))) {
    const uint8_t* v = base + value.offset;
    if (length >= 4 + sizeof(UNIVERSALNOTEID_tag)) {
      UNIVERSALNOTEID_tag first;
      std::memcpy(&first, v + 4, sizeof first);
      match = std::memcmp(&first.note, &link->noteId.note, sizeof first.note) == 0 ? 1 : 0;
    }
    HostMemUnlock(value.handle);
  }
  return match;
}

STATUS BuildNotesLinkURL(const doclink_info* link, std::string& out, uint16_t mode, uint16_t, const xmlgen_info* ctx,
                         int noCommand) {
  if (mode != kGenerateMode || !link || !ctx) return NOERROR;
  const tagTIMEDATE& current = ctx->replicaInfo.replicaId;
  if (!ctx->BasePathname.empty() && link->replicaId.Innards[0] == current.Innards[0] &&
      link->replicaId.Innards[1] == current.Innards[1]) {
    out.append("/").append(ctx->BasePathname);
  } else {
    out.append("__");
    hex8(out, link->replicaId.Innards[1], true);
    hex8(out, link->replicaId.Innards[0], true);
    out.append(".NSF");
  }
  auto unid = [&](const UNIVERSALNOTEID_tag& id) {
    hex8(out, id.file.Innards[1], true);
    hex8(out, id.file.Innards[0], true);
    hex8(out, id.note.Innards[1], true);
    hex8(out, id.note.Innards[0], true);
  };
  const auto word0 = [](const UNIVERSALNOTEID_tag& id) { return static_cast<uint16_t>(id.file.Innards[0]); };
  const auto word2 = [](const UNIVERSALNOTEID_tag& id) { return static_cast<uint16_t>(id.file.Innards[1]); };
  if (word0(link->viewId) != 0 || word0(link->noteId) != 0) {
    out.push_back('/');
    if (word0(link->viewId) == 0 && word2(link->viewId) == 0)
      out.push_back('0');
    else
      unid(link->viewId);
    if (word0(link->noteId) != 0) {
      out.push_back('/');
      unid(link->noteId);
      if (!noCommand) out.append(ctx->OpenDocumentString ? ctx->OpenDocumentString : "?OpenDocument");
    } else if (!noCommand) {
      out.append(ctx->OpenViewString ? ctx->OpenViewString : "?OpenView");
    }
  } else if (!noCommand) {
    out.append(ctx->OpenDatabaseString ? ctx->OpenDatabaseString : "?OpenDatabase");
  }
  return NOERROR;
}

STATUS ProcessXMLDoclink(xmlgen_info* ctx, uint16_t, uint16_t, int withIcon, int* currentNote) {
  if (!ctx || !ctx->currentRecord) return STS_BAD_ARGUMENT;
  if (STATUS s = CloseAutomaticLink(ctx)) return s;
  const recnode_info* n = ctx->currentRecord;
  const bool preset = (ctx->flags4 & GEN4_PRESET) != 0;

  doclink_info link{};
  LinkTexts texts;
  bool found = false;
  STATUS status = n->data ? findLink(ctx, n, &link, &texts, &found) : NOERROR;

  std::string out = "<a href=\"";
  LinkKind kind = kBroken;
  bool hostless = false;
  if (!found) {
    const char* broken = ctx->BrokenLinkURL ? ctx->BrokenLinkURL : "";
    // A mail's recipient has no server to resolve a relative address on;
    // and a link nobody named an address for leads nowhere: no address
    // then, its text stands alone.
    if (!*broken || (preset && ctx->mimeMode && !leadsSomewhere(broken))) {
      out = "<a";
      hostless = true;
    } else {
      AppendHrefText(out, broken, std::strlen(broken), false);
    }
  } else if (!texts.anchor.empty() && (preset || hostAddressLandsNowhere(ctx)) &&
             IsLinkToCurrentNote(ctx->item ? ctx->item->Handle : 0, &link)) {
    appendAnchor(out, texts.anchor);
    if (currentNote) *currentNote = 1;
    kind = kAnchor;
  } else {
    QuelmRTChunk* chunk = ctx->chunk;
    const bool ask = asksCaller(ctx);
    // A mail's address names the link's server (by its common name) as its
    // host: a recipient outside has nothing else to open it with.
    std::string mailHost;
    if (preset && !ask) AppendHostName(mailHost, commonNameOf(texts.serverHint).c_str());
    std::string built;
    if (!(ctx->flags1 & GEN1_DOCLINKS_RELATIVE)) {
      if (preset && !ask)
        built = mailHost.empty() ? "//" : "/" + mailHost + "/";
      else if (texts.serverHint.empty() || preset)
        built = "//";
      else
        built = "/" + texts.serverHint + "/";
    }
    const size_t prefix = built.size();
    status = BuildNotesLinkURL(&link, built, kGenerateMode, ctx->kind, ctx, preset ? 1 : 0);
    const char* dir = ctx->LinkURLDirectory ? ctx->LinkURLDirectory : "";
    const size_t dirLength = std::strlen(dir);
    std::string address;
    if (!ask) {
      address = dir;
      if (dirLength && dir[dirLength - 1] == '/' && !built.empty() && built[0] == '/')
        address.append(built, 1, std::string::npos);
      else
        address.append(built);
      kind = kindOfAddress(address, !texts.anchor.empty());
      // An address without a host leads a recipient nowhere: no address
      // then, the link's comment (or a hotspot's own text) stands instead.
      if (preset && (emptyHost(address) || (ctx->mimeMode && !leadsSomewhere(address)))) {
        out = "<a";
        hostless = true;
      } else {
        AppendHrefText(out, address.data(), address.size(), false);
        if (!texts.anchor.empty()) appendAnchor(out, texts.anchor);
      }
    } else {
      std::string parts[3];
      splitParts(built, prefix, parts);
      chunk->RaiseQueryLinkData("", 0, 0, parts[0].c_str(), parts[1].c_str(), parts[2].c_str(),
                                texts.comment.c_str(), texts.serverHint.c_str(), texts.anchor.c_str());
      const char* slot1 = chunk->stringSlots[0];
      if ((chunk->slotCount == 2 || chunk->slotCount == 4) && slot1) {
        AppendHrefText(out, slot1, std::strlen(slot1), false);
      } else if (chunk->slotCount == 0) {
        address = dir;
        if (!dirLength || dir[dirLength - 1] != '/') address.push_back('/');
        address.append(slot1 ? slot1 : "");
        const char* slot2 = chunk->stringSlots[1] ? chunk->stringSlots[1] : "";
        const char* slot3 = chunk->stringSlots[2] ? chunk->stringSlots[2] : "";
        if (!parts[2].empty()) {
          address.append("/").append(slot2).append("/").append(slot3);
          address.append(ctx->OpenDocumentString ? ctx->OpenDocumentString : "?OpenDocument");
        } else if (!parts[1].empty()) {
          address.append("/").append(slot2);
          address.append(ctx->OpenViewString ? ctx->OpenViewString : "?OpenView");
        } else {
          address.append(ctx->OpenDatabaseString ? ctx->OpenDatabaseString : "?OpenDatabase");
        }
        AppendHrefText(out, address.data(), address.size(), false);
        if (!texts.anchor.empty()) appendAnchor(out, texts.anchor);
      }
      kind = parts[2].empty() ? (parts[1].empty() ? kDatabase : kView) : (texts.anchor.empty() ? kDocument : kAnchor);
    }
  }

  const char* icon = iconOf(ctx, kind);
  const bool commentOnly = hostless && withIcon && !texts.comment.empty();
  // Neither an address nor a picture the recipient could load: a link with
  // nothing to show stays out of the mail.
  if (hostless && ctx->mimeMode && withIcon && !commentOnly && !leadsSomewhere(icon)) return status;
  // Only a link that shows its icon uses it: a flag set for a text link
  // sends the recipient a picture part nothing shows.
  if (!commentOnly && withIcon) {
    if (STATUS s = writeIconFile(ctx, kind, icon); s && !status) status = s;
  }

  const bool wai = (ctx->flags & GEN_WAI_COMPLIANT) || preset;
  if (!hostless) out.push_back('"');
  if (!texts.comment.empty() && wai) {
    out.append(" title=\"");
    EscapeTextInto(ctx, texts.comment.data(), texts.comment.size(), 1, 0, 0, out);
    out.push_back('"');
  }
  const char* imgEnd = ctx->kind == GEN_KIND_HTML ? ">" : " />";
  if (commentOnly) {
    out.push_back('>');
    EscapeTextInto(ctx, texts.comment.data(), texts.comment.size(), 1, 0, 0, out);
    out.append("</a>");
  } else if (withIcon) {
    // Every picture carries an alt text: without one neither DTD accepts it.
    out.append("><img src=\"");
    AppendHrefText(out, icon, std::strlen(icon), false);
    out.append("\" alt=\"");
    if (wai) {
      const std::string name = iconName(icon);
      EscapeTextInto(ctx, name.data(), name.size(), 1, 0, 0, out);
      out.append(" icon");
    }
    out.append("\" border=\"0\"").append(imgEnd).append("</a>");
  } else {
    out.push_back('>');
  }
  STATUS written = AppendOutput(ctx, out.data(), out.size());
  return status ? status : written;
}

STATUS RenderDocumentLink(xmlgen_info* ctx, uint16_t key, uint16_t depth) {
  return ProcessXMLDoclink(ctx, key, depth, 1, nullptr);
}
