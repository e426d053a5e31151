// Rendering of one document link: server lists, map slots, URL templates,
// text descriptions and the NDL link-file texts.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/status.h"
#include "export/hotspot_render.h"
#include "host/host_charset.h"
#include "host/host_log.h"
#include "mailhook/addin.h"
#include "mailhook/link_context.h"
#include "mailhook/link_walker.h"

namespace {
constexpr const char* kProduct = CORVANE_PRODUCT_WORD;
constexpr size_t kUrlMax = 1023;
constexpr const char* kWebTemplate = "http://%server%/%db%/%view%/%note%%ext%";

// An id counts as absent when its four words are zero. The link's level and the "0" placeholder in
// addresses both rest on this test.
bool zeroUnid(const UNIVERSALNOTEID_tag& id) {
  return id.file.Innards[0] == 0 && id.file.Innards[1] == 0 && id.note.Innards[0] == 0 && id.note.Innards[1] == 0;
}

// Gives 1 for a database, 2 for a view, 3 for a document and 4 for an anchor in a document. The
// document id is tested first, so a link with a document id but no view id is still level 3, and
// an anchor without a document id is ignored.
int linkLevel(const doclink_info* link, const char* anchor) {
  if (!zeroUnid(link->noteId)) return anchor && anchor[0] ? 4 : 3;
  if (!zeroUnid(link->viewId)) return 2;
  return 1;
}

uint16_t debugLevel() { return AddInState().HookDebugLevel; }

bool sameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  // The loop ends with the shorter text, so the two are equal only if both stand at their
  // terminator: "ab" against "abc" compares the terminator with 'c' and fails, while two empty
  // texts match.
  return *a == *b;
}

// An exclude or include entry names the link's server ("Local" for a local link).
bool serverMatches(const char* server, const char* entry) {
  return server[0] == '\0' ? sameNoCase(entry, "Local") : sameNoCase(entry, server);
}

// A replica override equals the link's replica id.
bool overrideSaves(const linkctx_info* c, const char* replica) {
  // Counts from 1 so that the logged index equals the number in the setting's name; the second
  // bound keeps a count larger than the table from reading past it.
  for (uint16_t j = 1; j <= c->replica_count && j <= kReplicaSlots; ++j) {
    const char* entry = c->replica_override[j - 1];
    if (debugLevel() > 2)
      HostLogText("iCorvane: Comparing '%s' with replica_override[%d]='%s'", 0, replica, j, entry);
    if (sameNoCase(entry, replica)) {
      if (debugLevel() > 1) HostLogText("iCorvane: Including link to replica '%s'", 0, replica);
      return true;
    }
  }
  return false;
}

// Both lists are applied. A match in the exclude list drops the link unless its replica id is
// overridden; with an include list the default turns round, and a link stays only if its server is
// named or its replica id is overridden.
bool linkExcluded(const linkctx_info* c, const char* server, const char* replica) {
  bool excluded = false;
  for (uint16_t i = 1; i <= c->exclude_count && i <= kExcludeSlots; ++i) {
    const char* entry = c->exclude[i - 1];
    if (debugLevel() > 2) {
      if (server[0] == '\0')
        HostLogText("iCorvane: Comparing Local with exclude[%d]='%s'", 0, i, entry);
      else
        HostLogText("iCorvane: Comparing '%s' with exclude[%d]='%s'", 0, server, i, entry);
    }
    // The override is looked up only after a server match. There is no early exit, and a later
    // entry that does not match leaves the flag as it is.
    if (serverMatches(server, entry) && !overrideSaves(c, replica)) excluded = true;
  }
  if (c->include_count > 0) {
    bool found = false;
    for (uint16_t i = 1; i <= c->include_count && i <= kIncludeSlots && !found; ++i) {
      const char* entry = c->include[i - 1];
      if (debugLevel() > 2) {
        if (server[0] == '\0')
          HostLogText("iCorvane: Comparing Local doclink with include[%d]='%s'", 0, i, entry);
        else
          HostLogText("iCorvane: Comparing '%s' with include[%d]='%s'", 0, server, i, entry);
      }
      // The override does not depend on the entry, so a link whose replica id is listed is
      // accepted at the first one.
      found = serverMatches(server, entry) || overrideSaves(c, replica);
    }
    if (!found) excluded = true;
  }
  return excluded;
}

// The buffer must hold 40 bytes, the bound FormatUnid writes with. A zero id comes out as 32
// zeros, not as an empty text.
void plainUnid(const UNIVERSALNOTEID_tag& id, char* out) { FormatUnid(&id, out, 0, 0); }

// Link comments and servers enter the link file between markup: "<" and ">"
// would let them close their element and add others.
std::string withoutAngles(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p)
    if (*p != '<' && *p != '>') out.push_back(*p);
  return out;
}

// The hotspot text as part of an address: blanks and reserved characters
// percent-encoded, backslashes as "/", characters outside ASCII as their
// percent-encoded UTF-8 bytes.
void appendUrlText(std::string& out, const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    // Walked by character: the later bytes of a group character may look
    // like ASCII.
    size_t run = 0;
    // Gathers neighbouring characters outside ASCII into one run, stepping by whole characters,
    // and stops at the first plain byte or the terminator. The run is then encoded in one call.
    while (p[run] >= 0x80 || (p[run] && HostTextIsLeadByte(nullptr, p[run])))
      run += host::charBytesInText(reinterpret_cast<const char*>(p + run));
    if (run) {
      AppendHrefText(out, reinterpret_cast<const char*>(p), run, true);
      p += run;
      continue;
    }
    const unsigned char b = *p++;
    // Room for "%", two digits and the terminator; the appends take three bytes and leave the
    // terminator out. A blank becomes "%20".
    char esc[4];
    switch (b) {
      case '\\': out.push_back('/'); break;
      // The percent sign is encoded too, so a text that holds "%41" arrives as "%2541" and is read
      // back as it was typed.
      case ' ': case '&': case '"': case '<': case '>': case '=': case '%': case '#': case '?':
        std::snprintf(esc, sizeof esc, "%%%02X", b);
        out.append(esc, 3);
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          std::snprintf(esc, sizeof esc, "%%%02X", b);
          out.append(esc, 3);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
  }
}

STATUS writeStyled(linkwalk_info* w, const char* text, int linkStyle) { return WriteTextRecord(text, w, 0, linkStyle); }

// An address a recipient can follow: a scheme, "//" and a host.
bool hasHost(const std::string& url) {
  // Skips the scheme's letters, digits, "+", "-" and "."; a text that starts with anything else
  // has no scheme and fails below.
  size_t at = 0;
  while (at < url.size() && (std::isalnum(static_cast<unsigned char>(url[at])) || url[at] == '+' || url[at] == '-' ||
                             url[at] == '.'))
    ++at;
  if (at == 0 || url.compare(at, 3, "://") != 0) return false;
  at += 3;
  return at < url.size() && url[at] != '/' && url[at] != '?' && url[at] != '#' && url[at] != ':';
}
}  // namespace

// The second word comes first: w0 = 0x1234 and w1 = 0xABCD give "0000ABCD00001234". The result is
// upper case, which matters where map_from is compared with it byte by byte.
void FormatIdHex(uint32_t w0, uint32_t w1, char out[17]) {
  std::snprintf(out, 17, "%.8lX%.8lX", static_cast<unsigned long>(w1), static_cast<unsigned long>(w0));
}

// Same word order as FormatIdHex, with a colon between the halves: 8 + 1 + 8 characters and the
// terminator fill the 18 bytes.
void FormatIdPair(uint32_t w0, uint32_t w1, char out[18]) {
  std::snprintf(out, 18, "%08X:%08X", static_cast<unsigned>(w1), static_cast<unsigned>(w0));
}

// The buffer must hold 40 bytes: "OF", 17 characters, "-ON", 17 more and the terminator use
// exactly that. A null id gives an empty text, and so does a zero id if emptyWhenZero is set;
// otherwise the zeros are written out.
void FormatUnid(const UNIVERSALNOTEID_tag* id, char* out, int ofOnForm, int emptyWhenZero) {
  out[0] = '\0';
  if (!id || (emptyWhenZero && zeroUnid(*id))) return;
  const uint32_t w0 = id->file.Innards[0], w1 = id->file.Innards[1], w2 = id->note.Innards[0],
                 w3 = id->note.Innards[1];
  if (ofOnForm) {
    char a[18], b[18];
    FormatIdPair(w0, w1, a);
    FormatIdPair(w2, w3, b);
    std::snprintf(out, 40, "OF%s-ON%s", a, b);
  } else {
    std::snprintf(out, 40, "%08X%08X%08X%08X", static_cast<unsigned>(w1), static_cast<unsigned>(w0),
                  static_cast<unsigned>(w3), static_cast<unsigned>(w2));
  }
}

// Works in place, byte by byte, and accepts null. The cast keeps bytes above 0x7F from reaching
// toupper as negative numbers.
void UpperCaseText(char* text) {
  for (; text && *text; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

// A database link ends after ".nsf", a view link adds "/VIEW", and a document link adds
// "/VIEW/NOTE".
std::string NotesUrl(const char* server, const doclink_info* d) {
  char r[17], id[40];
  FormatIdHex(d->replicaId.Innards[0], d->replicaId.Innards[1], r);
  std::string url = "notes://";
  AppendHostName(url, server);
  url.append("/__").append(r).append(".nsf");
  if (!zeroUnid(d->viewId) || !zeroUnid(d->noteId)) {
    url.push_back('/');
    if (zeroUnid(d->viewId)) {
      // Holds the view's place when only the document is known, so that the document id still
      // stands third: "/0/NOTE".
      url.push_back('0');
    } else {
      plainUnid(d->viewId, id);
      url.append(id);
    }
    if (!zeroUnid(d->noteId)) {
      plainUnid(d->noteId, id);
      url.append("/").append(id);
    }
  }
  return url;
}

// Walks the template once from left to right and appends to the result. Inserted values are not
// scanned again, so "%db%" inside a hotspot text stays as it is. An unknown placeholder is copied
// literally, character by character.
std::string ExpandUrlTemplate(const linkctx_info* c, uint16_t slot, const char* tmpl, const char* server,
                              const doclink_info* d) {
  char r[17], id[40];
  FormatIdHex(d->replicaId.Innards[0], d->replicaId.Innards[1], r);
  std::string url;
  // Tracks the deepest part written so far. Since %ext% reads it at its own place, %ext% has to
  // follow %view% and %note% in the template.
  int level = 1;
  auto starts = [](const char* p, const char* word) { return std::strncmp(p, word, std::strlen(word)) == 0; };
  auto afterSlash = [&] { return !url.empty() && url.back() == '/'; };
  for (const char* p = tmpl; *p;) {
    if (starts(p, "%server%")) {
      // The configured hint wins over the link's own server: first the slot's hint, then the
      // general one in slot 0, then the server.
      const char* value = c->hint_server[slot][0]  ? c->hint_server[slot]
                          : c->hint_server[0][0]   ? c->hint_server[0]
                                                   : server;
      // With no host to insert, the "//" just written is taken back. The address then fails
      // hasHost, and ConvertOneLink falls back to another form.
      if (value[0] == '\0' && url.size() >= 2 && url.compare(url.size() - 2, 2, "//") == 0)
        url.resize(url.size() - 2);
      AppendHostName(url, value);
      p += 8;
    } else if (starts(p, "%dbid%")) {
      url.append(r);
      p += 6;
    } else if (starts(p, "%db%")) {
      url.append("__").append(r).append(".nsf");
      p += 4;
    } else if (starts(p, "%view%")) {
      // An absent view after a slash leaves no empty path part. In a database link the slash goes;
      // with the built-in template the same happens at %note%, and the address ends in
      // "__REPLICA.nsf?OpenDatabase". In a document link "0" takes the view's place.
      if (zeroUnid(d->viewId) && afterSlash()) {
        if (zeroUnid(d->noteId)) {
          url.pop_back();
        } else {
          url.push_back('0');
          level = 2;
        }
      } else {
        // Also reached for a zero id that does not follow a slash, as in "?v=%view%": the 32 zeros
        // are written and the level becomes 2.
        plainUnid(d->viewId, id);
        url.append(id);
        level = 2;
      }
      p += 6;
    } else if (starts(p, "%note%")) {
      if (zeroUnid(d->noteId) && afterSlash()) {
        url.pop_back();
      } else {
        plainUnid(d->noteId, id);
        url.append(id);
        level = 3;
      }
      p += 6;
    } else if (starts(p, "%ext%")) {
      url.append(level == 3 ? "?OpenDocument" : level == 2 ? "?OpenView" : "?OpenDatabase");
      p += 5;
    } else if (starts(p, "%text%")) {
      appendUrlText(url, c->dynamic.hotspot_text);
      p += 6;
    } else {
      url.push_back(*p++);
    }
  }
  return url;
}

// Server and comment must not be null, though either may be empty. The trailing blank separates
// the description from the text after it.
void FormatLinkDescription(const char* server, const char* comment, const char* anchor, const doclink_info* d,
                           std::string* out) {
  char r[17], view[40], note[40];
  FormatIdHex(d->replicaId.Innards[0], d->replicaId.Innards[1], r);
  plainUnid(d->viewId, view);
  plainUnid(d->noteId, note);
  const int level = linkLevel(d, anchor);
  // Without a server there is no address to give: what the link points to
  // stands as its ids alone.
  const std::string at = server[0] ? "notes://" + std::string(server) + "/" : std::string();
  std::string text;
  if (level == 1)
    text = "DB-Link (" + std::string(comment) + ") " + at + r + " ";
  else if (level == 2)
    text = "View-Link (" + std::string(comment) + ") " + at + r + "/" + view + " ";
  else  // a link to an anchor is described as the document it lies in
    text = "Doc-Link (" + std::string(comment) + ") " + at + r + "/" + view + "/" + note + " ";
  *out = text;
}

std::string BuildNdlText(const linkctx_info* c, const char* server, const char* comment, const char* anchor,
                         const doclink_info* d, const char* forcedView) {
  // An anchor link opens the document it lies in: it carries the document's lines.
  const int level = std::min(linkLevel(d, anchor), 3);
  std::string t = "Auto-generated by iCorvane!<NDL>\n";
  char pair[18], id[40];
  FormatIdPair(d->replicaId.Innards[0], d->replicaId.Innards[1], pair);
  t.append("<REPLICA ").append(pair).append(">\n");
  if (level >= 2) {
    std::string view;
    // A view name from the settings replaces the view id. Angle brackets are removed before the
    // cut, so the 99 bytes count only what is kept.
    if (forcedView && forcedView[0]) {
      view = withoutAngles(forcedView).substr(0, 99);
    } else {
      // A document link without a view id still gets its VIEW line, with the id written as zeros.
      FormatUnid(&d->viewId, id, 1, 0);
      view = id;
    }
    t.append("<VIEW ").append(view).append(">\n");
  }
  if (level >= 3) {
    FormatUnid(&d->noteId, id, 1, 0);
    t.append("<NOTE ").append(id).append(">\n");
  }
  // The link's own server comes first here and the general hint only fills a gap, the reverse of
  // the order in ExpandUrlTemplate.
  const char* hint = server && server[0] ? server : c->hint_server[0];
  if (hint[0]) t.append("<HINT>").append(withoutAngles(hint)).append("</HINT>\n");
  t.append("<REM>").append(withoutAngles(comment ? comment : "")).append("</REM>\n");
  t.append("</NDL>\n");
  return t;
}

// Stores the link file's text in the context's pool and enters it in dynamic.ndl. A full table, or
// numbers used up at 0xFFFF, is not an error: the result is NOERROR with *number 0, which the
// caller must test.
STATUS AddNdlContent(linkctx_info* c, DHANDLE, uint16_t, uint16_t* number, const char* server, const char* comment,
                     const char* anchor, const doclink_info* d, const char* forcedView) {
  *number = 0;
  const std::string text = BuildNdlText(c, server, comment, anchor, d, forcedView);
  if (debugLevel() > 2) HostLogText("%s: Temp NDL file is stored in memory", 0, kProduct);
  linkctx_dynamic& dyn = c->dynamic;
  // Numbered after the link files the message carries already.
  if (dyn.ndl_count < kNdlEntries && dyn.ndl_first + dyn.ndl_count < 0xFFFF) {
    if (debugLevel() > 2) HostLogText("%s: Adding content for Ctx_->dynamic.ndl_count=%d", 0, kProduct, dyn.ndl_count);
    // The ten spare bytes hold the terminator written below; the stored length does not count it.
    poolblock_info* block = PoolAllocate(c, __LINE__, "VZReplace", static_cast<uint32_t>(text.size() + 10));
    if (!block) {
      HostLogText("iCorvane: Memory could not be allocated at CDR1102", STS_OUT_OF_MEMORY);
      return STS_OUT_OF_MEMORY;
    }
    auto* at = static_cast<char*>(block->address);
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    dyn.ndl[dyn.ndl_count].text = at;
    dyn.ndl[dyn.ndl_count].length = static_cast<uint16_t>(text.size());
    // Raised before the number is formed, so numbering starts one above ndl_first: with ndl_first
    // 2 and an empty table the first file is number 3.
    ++dyn.ndl_count;
    *number = static_cast<uint16_t>(dyn.ndl_first + dyn.ndl_count);
  }
  if (debugLevel() > 2) HostLogText("%s: Final Link No is %d", 0, kProduct, *number);
  return NOERROR;
}

// Writes the forms that doclink_type asks for into the output segments. The original records are
// not touched here: completeLink decides about them, for which it reads dynamic.excluded after
// this call.
STATUS ConvertOneLink(linkwalk_info* w, const char* server, const char* comment, const char* anchor,
                      const doclink_info* d) {
  linkctx_info* c = w->context;
  const uint16_t type = c->doclink_type;
  const bool urlForms = (type & (DOCLINK_URL_TEXT | DOCLINK_URL_HOTSPOT | DOCLINK_WEB_HOTSPOT)) != 0;
  if (c->rendering_on && urlForms) {
    // URL forms are left out while rendering is on. Nothing is written and the link is not counted
    // as converted; marking it excluded lets completeLink put the original records back under
    // excluded_preserve.
    c->dynamic.excluded = 1;
    return NOERROR;
  }
  c->dynamic.excluded = 0;
  // From here the link's own form is replaced (or traced): once is enough.
  ++c->dynamic.converted;
  char r[17];
  FormatIdHex(d->replicaId.Innards[0], d->replicaId.Innards[1], r);
  const char* hotspotText = c->dynamic.hotspot_text;

  if (linkExcluded(c, server, r)) {
    c->dynamic.excluded = 1;
    if (debugLevel() > 1) {
      if (server[0] == '\0')
        HostLogText("iCorvane: Excluding link to Local doclink", 0);
      else
        HostLogText("iCorvane: Excluding link to server '%s'", 0, server);
    }
    // The walker writes the link's own records when a preserve setting asks.
    if (c->preserve || c->excluded_preserve) return NOERROR;
    // The first text that exists is used: the link's own text, the configured replacement, the
    // comment, and last the description built from the ids.
    if (hotspotText[0]) return writeStyled(w, hotspotText, 1);
    if (c->excluded_text[0]) return writeStyled(w, c->excluded_text, 0);
    // Never gone without a word: the link's comment, else what it points to.
    if (comment && comment[0]) return writeStyled(w, comment, 1);
    std::string text;
    FormatLinkDescription(server, comment ? comment : "", anchor, d, &text);
    return writeStyled(w, text.c_str(), 1);
  }
  // Excluded links have returned by now, so the number in a "Broken Link" text counts only the
  // links past this point.
  ++w->link_counter;

  // Slot -1 means that no map entry applies. Entries start at 1, and slot 0 holds the defaults.
  // The comparison is case-sensitive against upper-case digits, so an entry in lower-case hex does
  // not match.
  int slot = -1;
  for (uint16_t n = 1; n <= c->map_count && n < kMapSlots; ++n)
    if (std::strncmp(c->map_from[n], r, 16) == 0) {
      slot = n;
      break;
    }
  if (slot < 0 && c->map_to[0][0] && !c->rendering_on && urlForms) {
    slot = 0;
  } else if (slot < 0 && !c->rendering_on && (type & DOCLINK_WEB_HOTSPOT)) {
    slot = 0;
    // The template stays in the context: later links of the same message find map_to[0] filled and
    // take the branch above.
    std::snprintf(c->map_to[0], sizeof c->map_to[0], "%s", kWebTemplate);
  }
  // A link can be mapped without a template: an entry may give only a forced view, and then just
  // the link file further down uses it.
  const bool mapped = slot >= 0;
  const bool withTemplate = mapped && c->map_to[slot][0] != '\0';
  // A local link is addressed, and described, by the hint server when one is set.
  const char* host = server[0]                           ? server
                     : mapped && c->hint_server[slot][0] ? c->hint_server[slot]
                                                         : c->hint_server[0];

  // Every form is written; the first failure is what the link reports, so
  // that the walker keeps the field as it was.
  STATUS st = NOERROR;
  // Keeps the first error and lets the later forms run; a success after a failure does not hide
  // it.
  auto keep = [&st](STATUS s) {
    if (st == NOERROR) st = s;
  };
  // Without a host a URL leads nowhere: the notes:// form with a hint
  // server stands in, and without one the link's description.
  bool describe = false;
  if (withTemplate || urlForms) {
    std::string url = withTemplate ? ExpandUrlTemplate(c, static_cast<uint16_t>(slot), c->map_to[slot], server, d)
                                   : NotesUrl(server, d);
    // An address past the buffer would be cut mid-character: the notes:// form stands in.
    if (url.size() > kUrlMax || !hasHost(url)) url = NotesUrl(host, d);
    if (url.size() > kUrlMax) url.resize(kUrlMax);
    if (!hasHost(url)) {
      describe = true;
    } else if (type & DOCLINK_URL_TEXT) {
      keep(writeStyled(w, url.c_str(), 0));
      w->carried |= DOCLINK_URL_TEXT;
    } else {
      // The clickable text is the link's own, or doclink_text when the link has none.
      keep(WriteUrlHotspot(hotspotText[0] ? hotspotText : c->doclink_text, url.c_str(), w));
      w->carried |= DOCLINK_URL_HOTSPOT;
    }
    if (!describe) keep(writeStyled(w, " ", 0));
  }
  // The description is written when no address could be formed, whatever the type says. If asked
  // for by type, it is written only for links without a map slot.
  if (describe || ((type & DOCLINK_TEXT) && !mapped)) {
    w->carried |= DOCLINK_TEXT;
    std::string text;
    FormatLinkDescription(host, comment, anchor, d, &text);
    keep(writeStyled(w, text.c_str(), 1));
  }
  // The link file is for unmapped links and for entries that give a forced view but no template.
  // Testing mapped first keeps slot -1 from being used as an index.
  if ((type & DOCLINK_NDL) && (!mapped || (c->force_view[slot][0] && !c->map_to[slot][0]))) {
    uint16_t number = 0;
    // A failure to store the file is not returned to the walker; the number becomes 0 and the
    // reference reads "Broken Link".
    if (AddNdlContent(c, w->note, w->link_counter, &number, server, comment, anchor, d,
                      mapped ? c->force_view[slot] : nullptr) != NOERROR)
      number = 0;
    if (number) w->carried |= DOCLINK_NDL;
    if (!(type & DOCLINK_NO_REFERENCE) && c->doclink_text[0]) {
      // With the text "Budget", doclink_text "Link" and number 3 the field reads "Budget [Link3]";
      // without a hotspot text the leading blank is dropped as well.
      const bool wroteHotspot = hotspotText[0] != '\0';
      if (wroteHotspot) keep(writeStyled(w, hotspotText, 1));
      char ref[600];
      if (number)
        std::snprintf(ref, sizeof ref, "%s[%s%d]", wroteHotspot ? " " : "", c->doclink_text, number);
      else
        std::snprintf(ref, sizeof ref, "%s[Broken Link (%d)]", wroteHotspot ? " " : "", w->link_counter);
      keep(writeStyled(w, ref, 0));
    }
  }
  return st;
}
