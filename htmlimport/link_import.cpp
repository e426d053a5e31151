// Links and anchors: named anchors, links to anchors of this note, links
// to databases, views and documents, file attachment hotspots and URL
// hotspots. The link builders write the records; this file decides what an
// href means and hands them their arguments through the chunk's slots.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "builders/builder_common.h"
#include "builders/file_icons.h"
#include "builders/file_hotspot_records.h"
#include "builders/gif_captions.h"
#include "core/upward_hooks.h"
#include "builders/link_records.h"
#include "core/attachments.h"
#include "core/base64.h"
#include "core/colors.h"
#include "core/option_strings.h"
#include "core/picture_records.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "engine/engine_api.h"
#include "host/host_charset.h"
#include "host/host_log.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "host/host_views.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_units.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/host_same_text.h"
#include "htmlimport/link_targets.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/pending_records.h"
#include "htmlparse/html_lexer.h"
#include "htmlparse/parser_setup.h"
#include "htmlparse/tree_links.h"

namespace {

const char kZeroId[] = "00000000000000000000000000000000";

// An attribute value as a string; absent and empty are both "".
std::string attribute(const htmlnode_info* n, const char* name) {
  const htmlattr_info* a = FindAttribute(n, name);
  return a && a->Value ? std::string(a->Value) : std::string();
}

bool hasText(const char* text, const char* pattern) { return FindTextNoCase(text, pattern) != nullptr; }

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

char at(const std::string& s, size_t i) { return i < s.size() ? s[i] : '\0'; }

// The link text: the text nodes of the element from the first with text
// on, each translated into the host set as a text run would be (the raw
// buffer holds the document's set), at most 65,535 bytes.
std::string linkText(const htmlimport_info* im, htmlnode_info* a) {
  std::string out;
  // Written before it is read: not cleared.
  std::unique_ptr<char[]> piece;
  // The element's subtree in document order, without recursion.
  for (htmlnode_info* n = a->FirstChild; n && out.size() < 0xFFFF;) {
    if (n->Type == NodeText && n->TextEnd > n->TextStart) {
      const std::string_view same = HostSameNodeText(im, n);
      if (!same.empty()) {
        out.append(same.substr(0, 0xFFFE));  // as CopyTextNodeText would cut it
      } else {
        if (!piece) piece = std::make_unique_for_overwrite<char[]>(0xFFFF);
        out.append(piece.get(), CopyTextNodeText(im, n, piece.get(), 0xFFFF, nullptr));
      }
    }
    if (n->FirstChild) {
      n = n->FirstChild;
      continue;
    }
    while (n != a && !n->Next) n = n->Parent;
    n = n == a ? nullptr : n->Next;
  }
  if (out.size() > 0xFFFF) out.resize(0xFFFF);
  return out;
}

// A text node's text in the host set, at most 31 bytes.
std::string shownText(const htmlimport_info* im, const htmlnode_info* t) {
  char text[32];
  const uint16_t n = CopyTextNodeText(im, t, text, sizeof text, nullptr);
  return std::string(text, n);
}

// The first text met following first children down from the element.
htmlnode_info* firstChildText(htmlnode_info* a) {
  for (htmlnode_info* n = a->FirstChild; n; n = n->FirstChild)
    if (n->Type == NodeText && n->TextEnd > n->TextStart) return n;
  return nullptr;
}

// The link builders read their arguments from the chunk's slots.
class LinkArguments {
 public:
  explicit LinkArguments(alterctx_info* c) : c_(c) {}
  ~LinkArguments() { clear(); }
  bool set(uint16_t kind, const std::string (&texts)[6]) {
    if (!c_->chunk) return false;
    clear();
    c_->chunk->slotCount = kind;
    for (int i = 0; i < 6; ++i) {
      c_->chunk->stringSlots[i] = strdup(texts[i].c_str());
      if (!c_->chunk->stringSlots[i]) return false;
    }
    return true;
  }
  void clear() {
    if (!c_->chunk) return;
    for (char*& s : c_->chunk->stringSlots) {
      std::free(s);
      s = nullptr;
    }
    c_->chunk->slotCount = 0;
  }

 private:
  alterctx_info* c_;
};

STATUS buildNotesLink(alterctx_info* c, uint16_t kind, const std::string (&texts)[6], const char* text,
                      uint16_t length) {
  LinkArguments args(c);
  if (!args.set(kind, texts)) return STS_OUT_OF_MEMORY;
  return BuildNotesLinkHotspot(text, length, c);
}

std::string replicaText(alterctx_info* c) {
  DBREPLICAINFO_tag info{};
  const DHANDLE db = c->writer.item ? c->writer.item->dbHandle : 0;
  if (HostDbGetReplicaInfo(db, &info) != NOERROR) return "0000000000000000";
  char text[20];
  std::snprintf(text, sizeof text, "%.8lx%.8lx", static_cast<unsigned long>(info.replicaId.Innards[1]),
                static_cast<unsigned long>(info.replicaId.Innards[0]));
  return text;
}

// The default view's universal id, read once per import.
const char* defaultViewUnid(alterctx_info* c, htmlimport_info* im) {
  if (im->LinkUnidText[0]) return im->LinkUnidText;
  std::strcpy(im->LinkUnidText, kZeroId);
  DHANDLE view = 0;
  const DHANDLE db = c->writer.item ? c->writer.item->dbHandle : 0;
  if (HostNoteOpen(db, 0x8008, 0, &view) == NOERROR) {
    UniversalIdText(view, im->LinkUnidText);
    HostNoteClose(view);
  }
  return im->LinkUnidText;
}

void writeLogLine(const htmlimport_info* im, const char* line, STATUS status = NOERROR) {
  if (im->DebugLevel > 2) HostLogText("%s", status, line);
}

STATUS writeAnchor(alterctx_info* c, const std::string& name) {
  const size_t n = std::min<size_t>(name.size(), 0xFFF0);
  uint8_t head[10] = {};
  StoreWord(head, SIG_CD_ANCHOR);
  StoreWord(head + 2, static_cast<uint16_t>((n + 10 + 1) & ~size_t{1}));
  StoreWord(head + 4, static_cast<uint16_t>(n));
  std::string record(reinterpret_cast<char*>(head), sizeof head);
  record.append(name, 0, n);
  if (record.size() % 2) record.push_back('\0');
  return WriteRecord(reinterpret_cast<const uint8_t*>(record.data()), SIG_CD_ANCHOR,
                     static_cast<uint32_t>(record.size()), &c->writer);
}

STATUS writeTarget(alterctx_info* c, const std::string& target) {
  const size_t n = std::min<size_t>(target.size(), 0xFFF0);
  uint8_t head[12] = {};
  StoreWord(head, SIG_CD_TARGET);
  StoreWord(head + 2, static_cast<uint16_t>(n + 12));
  StoreWord(head + 4, static_cast<uint16_t>(n));
  std::string record(reinterpret_cast<char*>(head), sizeof head);
  record.append(target, 0, n);
  if (record.size() % 2) record.push_back('\0');
  return WriteRecord(reinterpret_cast<const uint8_t*>(record.data()), SIG_CD_TARGET,
                     static_cast<uint32_t>(record.size()), &c->writer);
}

// BEGIN, then the file hotspot naming the shown text and the attachment.
STATUS writeFileHotspot(alterctx_info* c, const std::string& shown, const std::string& name) {
  STATUS status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTBEGIN2, &c->writer);
  if (status != NOERROR) return status;
  const size_t data = shown.size() + 1 + name.size() + 1;
  uint8_t head[12] = {};
  StoreWord(head, SIG_CD_HOTSPOTBEGIN);
  StoreWord(head + 2, static_cast<uint16_t>(data + 12));
  StoreWord(head + 4, 4);
  StoreLong(head + 6, 8);
  StoreWord(head + 10, static_cast<uint16_t>(data));
  std::string record(reinterpret_cast<char*>(head), sizeof head);
  record += shown;
  record.push_back('\0');
  record += name;
  record.push_back('\0');
  if (record.size() % 2) record.push_back('\0');
  return WriteRecord(reinterpret_cast<const uint8_t*>(record.data()), SIG_CD_HOTSPOTBEGIN,
                     static_cast<uint32_t>(record.size()), &c->writer);
}

STATUS emptyText(alterctx_info* c, htmlimport_info* im) {
  return AppendTextRecord(nullptr, 0, c->writer.item ? c->writer.item->state->defaultTextHeader : nullptr, im);
}

// The link style of a URL link: colour, decoration, size, style, weight.
void linkStyle(htmlimport_info* im, htmlnode_info* a) {
  std::string style;
  // A link without a style attribute or a rule that may match it has no
  // style value to ask for.
  const bool styled = MayHaveStyleValues(a, im->CssRules, im->CssRules2);
  if (!styled) {
    // What the look-ups below give without values: the link colour (else
    // Blue), underlined.
    static constexpr std::string_view kUnderline = " +Underline";
    const htmlattr_info* link = FindAttribute(a, "link");
    std::string_view color = link && link->Value ? link->Value : "";
    if (color.empty()) color = "Blue";
    const size_t n = std::min(color.size(), kFontColorTextSize - 1 - kUnderline.size());
    std::memcpy(im->FontColorText, color.data(), n);
    std::memcpy(im->FontColorText + n, kUnderline.data(), kUnderline.size());
    im->FontColorText[n + kUnderline.size()] = '\0';
    return;
  }
  auto css = [&](const char* name) {
    char* v = styled ? FindStyleValue(a, name, im->CssRules, im->CssRules2) : nullptr;
    std::string out = v ? v : "";
    if (v) FreeParserBlock(v);
    return std::make_pair(v != nullptr, out);
  };
  auto [hasColor, color] = css("color");
  if (!hasColor || color.empty()) color = attribute(a, "link").substr(0, kFontColorTextSize - 1);
  if (color.empty()) color = "Blue";
  style = color;
  std::string extra;
  auto [hasDecoration, decoration] = css("text-decoration");
  if (!hasDecoration) {
    extra += " +Underline";
  } else if (strcasecmp(decoration.c_str(), "none") == 0) {
    extra += " -Underline -Strikethrough";
  } else {
    if (hasText(decoration.c_str(), "underline")) extra += " +Underline";
    if (hasText(decoration.c_str(), "line-through")) extra += " +Strikethrough";
  }
  auto [hasSize, size] = css("font-size");
  if (const cssfontsize_info read = ReadCssFontSize(im->Units, hasSize ? size.c_str() : nullptr);
      read.kind != CssSizeKeep) {
    const cssfontsize_info own = InheritCssFontSize(im->Units, {}, read, 0);
    extra += ' ';
    extra += std::to_string(CssFontSizePoints(own, im->Units.SizeTable[0]));
    extra += "pt";
  }
  auto [hasStyle, fontStyle] = css("font-style");
  if (hasStyle && hasText(fontStyle.c_str(), "normal")) extra += " -italic";
  else if (hasStyle && hasText(fontStyle.c_str(), "italic")) extra += " +italic";
  auto [hasWeight, weight] = css("font-weight");
  if (hasWeight && (hasText(weight.c_str(), "normal") || hasText(weight.c_str(), "lighter"))) extra += " -bold";
  else if (hasWeight && hasText(weight.c_str(), "bold")) extra += " +bold";
  // The keywords are kept whole; a colour too long for the rest is cut.
  const size_t room = kFontColorTextSize - 1;
  if (extra.size() > room) extra.resize(0);
  style.resize(std::min(style.size(), room - extra.size()));
  style += extra;
  const size_t n = std::min(style.size(), sizeof im->FontColorText - 1);
  std::memcpy(im->FontColorText, style.data(), n);
  im->FontColorText[n] = '\0';
}

// The rest of an href after its replica id, without one leading "/".
std::string dropSlash(std::string rest) { return !rest.empty() && rest[0] == '/' ? rest.substr(1) : rest; }

bool isNsfPath(const char* p) {
  return std::strlen(p) >= 23 && std::strncmp(p, "/__", 3) == 0 && strncasecmp(p + 19, ".nsf", 4) == 0;
}

// "/__" + 16 characters + ".nsf" anywhere in the href.
const char* findNsf(const char* href) {
  for (const char* p = std::strstr(href, "/__"); p; p = std::strstr(p + 1, "/__"))
    if (isNsfPath(p)) return p;
  return nullptr;
}

bool notesUrl(const char* href) {
  if (strncasecmp(href, "notes://", 8) != 0) return false;
  const char* slash = std::strchr(href + 8, '/');
  return slash && std::strlen(slash) >= 17;
}

struct LinkCall {
  LinkCall(alterctx_info* context, htmlimport_info* import, htmlnode_info* anchor)
      : c(context), im(import), a(anchor) {}
  alterctx_info* c;
  htmlimport_info* im;
  htmlnode_info* a;
  std::string href, name, title, target, text, fragment;
  // The note's universal id, read when a link asks for it: most links
  // (URLs) never do.
  const std::string& unid() {
    if (unid_.empty()) {
      char text[33];
      UniversalIdText(c->noteHandle, text);
      unid_ = text;
    }
    return unid_;
  }

 private:
  std::string unid_;
};

// The anchor name a fragment points at: its %XX escapes undone when they
// spell UTF-8 (as browsers read a fragment), in the host set like the
// anchor names themselves, so that the export writes it back the same.
std::string fragmentAnchor(const htmlimport_info* im, std::string fragment) {
  std::string decoded = PercentDecoded(fragment);
  // Escapes undone only where they give UTF-8 on a UTF-8 page.
  bool wellFormed = !im || !im->DocCharset || im->DocCharset == CHARSET_UTF8;
  for (size_t i = 0; wellFormed && i < decoded.size();) {
    const auto b = static_cast<unsigned char>(decoded[i]);
    const size_t more = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 4;
    wellFormed = b != 0 && more < 4 && i + more < decoded.size();
    for (size_t k = 1; wellFormed && k <= more; ++k) wellFormed = (static_cast<unsigned char>(decoded[i + k]) & 0xC0) == 0x80;
    i += more + 1;
  }
  if (wellFormed) {
    fragment.swap(decoded);
  } else {
    for (const char* p; (p = FindTextNoCase(fragment.c_str(), "%20")) != nullptr;)
      fragment.replace(static_cast<size_t>(p - fragment.c_str()), 3, 1, ' ');
  }
  return HostSetText(im, fragment);
}

// Only the hotspot is opened here: the walker writes the link's content
// as it writes a web link's, so every word of it, and bold, code, colour
// and direction inside the link, stay; the link's end closes the hotspot.
STATUS openNotesLink(LinkCall& k, const std::string (&texts)[6]) {
  LinkArguments args(k.c);
  if (!args.set(LINK_KIND_HOTSPOT, texts)) return STS_OUT_OF_MEMORY;
  int opened = 0;
  STATUS status =
      BeginNotesLinkHotspot(k.text.c_str(), static_cast<uint16_t>(k.text.size()), k.c, 1, &opened);
  if (status != NOERROR || !opened) return status;
  k.im->InLink = 1;
  // Text inside an element of the link (bold, code) takes the link's
  // colour, as a web link's does.
  if (!k.im->FontColorText[0]) std::strcpy(k.im->FontColorText, "Blue +Underline");
  return emptyText(k.c, k.im);
}

STATUS inDocumentLink(LinkCall& k) {
  const std::string texts[6] = {replicaText(k.c), defaultViewUnid(k.c, k.im), k.unid(), k.text, "*NONE*",
                                fragmentAnchor(k.im, k.href.substr(1))};
  return openNotesLink(k, texts);
}

STATUS relativeDocLink(LinkCall& k) {
  const std::string& href = k.href;
  const std::string base = k.im->BaseDirectory;
  std::string replica, rest;
  if (strncasecmp(href.c_str() + 1, base.c_str(), base.size()) == 0) {
    replica = replicaText(k.c);
    const size_t from = 1 + base.size() + 1;
    rest = from < href.size() ? href.substr(from) : "";
  } else {
    replica = href.substr(3, 16);
    rest = href.substr(23);
  }
  rest = dropSlash(rest);
  std::string view = kZeroId, note = kZeroId;
  const bool openDocument = hasText(rest.c_str(), "OpenDocument");
  const bool openView = hasText(rest.c_str(), "OpenView");
  auto noteAfter = [&](size_t from) {
    const char end = at(rest, from + 32);
    if (rest.size() >= from + 32 && (end == '\0' || end == '#' || (openDocument && (end == '?' || end == '!'))))
      note = upper(rest.substr(from, 32));
  };
  if (rest.size() > 32) {
    const char c32 = rest[32];
    if ((openDocument && c32 == '/') || (openView && (c32 == '?' || c32 == '!')) ||
        (rest.size() >= 65 && c32 == '/' && (at(rest, 65) == '\0' || at(rest, 65) == '#'))) {
      view = upper(rest.substr(0, 32));
      noteAfter(33);
    } else if (openDocument && rest.compare(0, 2, "0/") == 0) {
      view = defaultViewUnid(k.c, k.im);
      noteAfter(2);
    }
  }
  const htmlnode_info* first = k.a->FirstChild;
  const bool aroundText = first && !(first->Element && strcasecmp(first->Element, "img") == 0);
  const std::string texts[6] = {replica, view, note, k.title, "", k.fragment};
  if (aroundText) return openNotesLink(k, texts);
  const STATUS status = buildNotesLink(k.c, LINK_KIND_BARE, texts, nullptr, 0);
  k.im->InLink = 0;
  // The link icon stands for the link's own picture; a picture after the
  // link is no part of it and comes in.
  k.im->LinkImageTaken = first ? 1 : 0;
  return status;
}

STATUS absoluteDocLink(LinkCall& k) {
  const std::string& href = k.href;
  std::string replica, rest;
  if (const char* nsf = findNsf(href.c_str())) {
    replica = std::string(nsf + 3, 16);
    rest = nsf + 23;
  } else {
    const char* slash = std::strchr(href.c_str() + 8, '/');
    replica = std::string(slash + 1, 16);
    rest = slash + 17;
  }
  rest = dropSlash(rest);
  bool shownText = false, picture = false;
  if (k.a->FirstChild) {
    htmlnode_info* textNode = FindTextNode(k.a, nullptr, 0);
    if (FindElement(k.a->FirstChild, "img", nullptr, nullptr, nullptr)) {
      picture = true;
    } else if (textNode) {
      const std::string_view t = LexerNodeText(k.im->ParseLexer, textNode);
      const char* word = k.im->DoclinkText ? k.im->DoclinkText : "";
      if (t.size() == std::strlen(word) && strncasecmp(t.data(), word, t.size()) == 0) {
        htmlnode_info* parent = textNode->Parent;
        if (parent && parent != k.a && parent->Element && strcasecmp(parent->Element, "span") == 0 &&
            parent == k.a->FirstChild && parent->FirstChild == textNode && !textNode->Next)
          RemoveHtmlElement(parent);
        else
          RemoveHtmlElement(textNode);
      } else {
        shownText = true;
      }
    } else {
      return NOERROR;  // neither a picture nor text: nothing to show
    }
  }
  std::string view = kZeroId, note = kZeroId;
  const bool openDocument = hasText(rest.c_str(), "OpenDocument");
  const bool openView = hasText(rest.c_str(), "OpenView");
  if (strncasecmp(href.c_str(), "notes:", 6) == 0 && rest.size() >= 32 &&
      (at(rest, 32) == '/' || at(rest, 32) == '\0' || at(rest, 32) == '?')) {
    view = rest.substr(0, 32);
    const char end = at(rest, 65);
    if (rest.size() >= 65 && (end == '\0' || end == '?' || end == '!' || end == '#')) note = rest.substr(33, 32);
  } else if (rest.size() > 32 && ((openDocument && rest[32] == '/') || (openView && (rest[32] == '?' || rest[32] == '!')))) {
    view = upper(rest.substr(0, 32));
    const char end = at(rest, 65);
    if (openDocument && rest.size() > 65 && (end == '?' || end == '!' || end == '#')) note = upper(rest.substr(33, 32));
  }
  const std::string texts[6] = {replica, view, note, k.title, "", k.fragment};
  if (shownText) return openNotesLink(k, texts);
  const STATUS status = buildNotesLink(k.c, LINK_KIND_BARE, texts, nullptr, 0);
  k.im->InLink = 0;
  k.im->LinkImageTaken = picture ? 1 : 0;
  return status;
}

std::string afterFileMarker(const std::string& href) {
  const char* p = FindTextNoCase(href.c_str(), "$File/");
  return p ? std::string(p + 6).substr(0, 31) : std::string();
}

STATUS noteAttachment(LinkCall& k, const std::string& name) {
  htmlnode_info* t = firstChildText(k.a);
  std::string shown = t ? shownText(k.im, t) : name;
  const STATUS status = writeFileHotspot(k.c, shown, name);
  if (status == NOERROR) k.im->InLink = 1;
  return status;
}

// The captioned icon of an attachment kept in an image note.
STATUS captionedIcon(LinkCall& k, const std::string& shown) {
  LSXLsiSession* s = k.im->Session;
  const DHANDLE db = k.c->writer.item ? k.c->writer.item->dbHandle : 0;
  char* icon = nullptr;
  const char* option = k.im->ImportOptions ? k.im->ImportOptions : "";
  char iconName[256] = {};
  const bool named = GetPropertyValue(option, "FileIcon=", iconName, sizeof iconName) && iconName[0];
  const char* dot = std::strrchr(shown.c_str(), '.');
  if (named) {
    icon = GetImageResourceBase64(s, db, iconName, nullptr, "CUSTOM,", 1, 0);
  } else if (dot) {
    std::snprintf(iconName, sizeof iconName, "custom/fileicon/%s.gif", dot + 1);
    icon = GetImageResourceBase64(s, db, iconName, nullptr, "CUSTOM,", 1, 0);
  }
  std::string picture(kCaptionBufferSize, '\0');
  int32_t length = 0;
  const int32_t drawn = AnnotateGifToBuffer(icon, shown.c_str(), reinterpret_cast<unsigned char*>(picture.data()),
                                            &length, 1, 12, named ? nullptr : dot, nullptr);
  TrackedFree(s, icon);
  STATUS status = NOERROR;
  if (drawn != 0 || length <= 0) {
    k.im->LinkIconImage = 0;
  } else {
    status = GenerateCDRecordsFromBuffer(reinterpret_cast<const uint8_t*>(picture.data()),
                                         static_cast<uint32_t>(length), 1, &k.c->writer, 0, 0, nullptr);
    if (status == NOERROR) RemoveAllChildren(k.a);
    else k.im->LinkIconImage = 0;
  }
  return status;
}

STATUS imageNoteAttachment(LinkCall& k) {
  htmlimport_info* im = k.im;
  LSXLsiSession* s = im->Session;
  const DHANDLE db = k.c->writer.item ? k.c->writer.item->dbHandle : 0;
  const std::string key = ImageNoteKey(k.href.c_str(), im->ImageView);
  std::string newName;
  DHANDLE imageNote = 0;
  uint32_t imageNoteId = 0;
  DHANDLE table = 0;
  STATUS status = BuildNoteIDTable(s, db, im->ImageView, key.c_str(), &table, nullptr);
  CloseOpenCollection(s);
  if (status == NOERROR) {
    writeLogLine(im, "File Resolved as note id");
    if (table && HostIdTableScan(table, 1, &imageNoteId) && HostNoteOpen(db, imageNoteId, 0, &imageNote) == NOERROR) {
      char first[kAttachmentNameSize] = {};
      char unique[kAttachmentNameSize] = {};
      if (FindAttachmentName(imageNote, first, 1)) {
        writeLogLine(im, "Resolved to generate inline");
        if (AttachFileUniquely(db, imageNote, k.c->noteHandle, first, unique) == NOERROR) newName = unique;
      }
    } else {
      writeLogLine(im, "Resolved as note id but no note id");
    }
  } else {
    writeLogLine(im, "Resolved as note id but error", status);
  }
  if (table) HostMemFree(table);

  const std::string name = afterFileMarker(k.href);
  std::string shown;
  bool image = false;
  for (htmlnode_info* n = k.a->FirstChild; n; n = n->FirstChild) {
    if (n->Type == NodeText && n->TextEnd > n->TextStart && shown.empty()) {
      shown = shownText(im, n);
    } else if (n->Element && strcasecmp(n->Element, "img") == 0) {
      image = true;
      char* src = GetAttributeValue(n, "src");
      im->LinkIconImage = src && hasText(src, "vwicn005.gif") ? 1 : 0;
      if (src) FreeParserBlock(src);
    }
  }
  if (shown.empty()) shown = name;
  status = writeFileHotspot(k.c, newName, name);
  if (status == NOERROR) im->InLink = 1;
  if (status == NOERROR && image && im->LinkIconImage) {
    status = captionedIcon(k, shown);
  } else if (status == NOERROR && !image) {
    status = WriteGifImageRecords(kBuiltinFileIcon, kBuiltinFileIconSize, kBuiltinFileIconWidth,
                                  kBuiltinFileIconHeight, &k.c->writer);
  } else if (status == NOERROR && imageNote) {
    status = GenerateCDRecordsFromGraphicFile(db, imageNote, "icon.gif", 1, &k.c->writer, 0, 0, shown.c_str(),
                                              nullptr, nullptr, nullptr, nullptr);
    HostNoteClose(imageNote);
    imageNote = 0;
    if (!im->PreserveImageNotes) HostNoteDelete(db, imageNoteId, 512);
  }
  if (imageNote) HostNoteClose(imageNote);
  return status;
}

// A pop-up as the export writes it: an anchor without an address whose
// click does nothing and whose title is the pop-up's text.
bool popupClick(htmlnode_info* a) {
  std::string click = attribute(a, "onclick");
  while (!click.empty() && (click.back() == ' ' || click.back() == ';')) click.pop_back();
  return strcasecmp(click.c_str(), "return false") == 0;
}

STATUS popup(LinkCall& k) {
  const STATUS status = BeginPopupHotspot(k.text.c_str(), k.title.c_str(), "", k.c, 1);
  // A hotspot that did not open is not closed by the walker either.
  if (status != NOERROR) return status;
  k.im->InLink = 1;
  return emptyText(k.c, k.im);
}

STATUS urlLink(LinkCall& k) {
  const std::string& href = k.href;
  // Only a relative address is taken from the base; a root-relative or
  // absolute one is kept as written, so it does not grow on every trip.
  // A base that is a folder of this machine (a page read from disk) is
  // never put in front: mail would carry the sender's paths, dead for
  // everyone else.
  const std::string_view base = k.im->BaseDirectory;
  const bool localFolder = base.starts_with('/') || base.starts_with('\\') || (base.size() > 1 && base[1] == ':') ||
                           strncasecmp(base.data(), "file:", 5) == 0;
  std::string based;
  if (!base.empty() && !localFolder && href.find(':') == std::string::npos &&
      std::isalnum(static_cast<unsigned char>(href[0])))
    based = std::string(base) + href;
  const std::string& url = based.empty() ? href : based;
  linkStyle(k.im, k.a);
  STATUS status = BeginURLLinkHotspot(k.text.c_str(), static_cast<uint16_t>(k.text.size()), url.c_str(),
                                      static_cast<uint16_t>(std::min<size_t>(url.size(), 0xFFFF)), k.c, 1);
  // A hotspot that did not open is not closed by the walker either.
  if (status != NOERROR) return status;
  k.im->InLink = 1;
  status = emptyText(k.c, k.im);
  if (status == NOERROR && !k.target.empty()) status = writeTarget(k.c, k.target);
  return status;
}

const char* linkFontSpec(void* import) {
  auto* im = static_cast<htmlimport_info*>(import);
  return im && im->FontColorText[0] ? im->FontColorText : nullptr;
}

// The builders reach the import through these hooks; they run only from
// this rule, so it installs them before its first build.
void installHooks() {
  static const bool installed = [] {
    // The text runs install the link text hook.
    linkimporthooks_info hooks = CurrentLinkImportHooks();
    hooks.linkFontSpec = &linkFontSpec;
    SetLinkImportHooks(hooks);
    return true;
  }();
  (void)installed;
}

}  // namespace

void UniversalIdText(DHANDLE note, char* out) {
  ORIGINATORID_tag oid{};
  if (!note || HostNoteGetInfo(note, NOTE_INFO_OID, &oid) != NOERROR) {
    std::strcpy(out, kZeroId);
    return;
  }
  // Four words of eight upper-case hex digits each (every anchor asks, so
  // no formatted print).
  const uint32_t words[4] = {oid.unid.file.Innards[1], oid.unid.file.Innards[0], oid.unid.note.Innards[1],
                             oid.unid.note.Innards[0]};
  static const char kHex[] = "0123456789ABCDEF";
  for (int w = 0; w < 4; ++w)
    for (int d = 0; d < 8; ++d) out[w * 8 + d] = kHex[(words[w] >> (28 - 4 * d)) & 0xF];
  out[32] = '\0';
}

std::string ImageNoteKey(const char* text, const char* imageView) {
  const char* view = FindTextNoCase(text, imageView);
  const char* file = FindTextNoCase(text, "$File");
  if (!view || !file || !*imageView) return {};
  const char* from = view + std::strlen(imageView) + 1;
  const char* to = file - 1;
  if (to <= from) return {};
  return std::string(from, std::min<size_t>(static_cast<size_t>(to - from), 31));
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

std::string HostSetText(const htmlimport_info* im, const std::string& text) {
  if (text.empty()) return text;
  // UTF-8 text that reads the same in the host set needs no translation;
  // raw text goes as it stands.
  const uint16_t charset = ParsedTextCharset(im);
  if (!charset) return text;
  if (charset == CHARSET_UTF8 && text.size() <= 0xFFFE && HostSameTextPrefix(text.data(), text.size()) == text.size())
    return text;
  const auto inLength = static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFE));
  const auto out = std::make_unique_for_overwrite<char[]>(0xFFFF);
  HostCharset* set = nullptr;
  uint16_t written = 0;
  if (const STATUS loaded = HostCharsetLoad(charset, &set)) {
    // Untranslated text is no text to store: the import fails. The import
    // is the session's buffer, never a constant one.
    if (im) NoteStatus(const_cast<htmlimport_info*>(im), loaded);
    set = nullptr;
  } else {
    written = HostCharsetTranslate(XLATE_SET_TO_HOST, set, text.data(), inLength, out.get(), 0xFFFE);
  }
  if (set) HostCharsetFree(set);
  if (written == 0) return text;
  return std::string(out.get(), written);
}

bool OnEditorRoad(const htmlimport_info* im) { return im->SourceRecords != nullptr; }

// The anchor and the empty text after it. They show nothing: the
// paragraph holds no more text for them, so a block right after an anchor
// that opens a block goes on in the same paragraph, not under an empty line.
// The elements whose id waits for their content, and the anchor names the
// import wrote: a page may give one name twice (an id and an a name), a
// browser lands on the first.
struct idanchors_info {
  std::vector<htmlnode_info*> waiting;
  std::unordered_set<std::string> written;
};

namespace {

idanchors_info* idAnchorsOf(htmlimport_info* im) {
  if (!im->IdAnchors) im->IdAnchors = new idanchors_info;
  return im->IdAnchors;
}

}  // namespace

STATUS namedAnchor(alterctx_info* c, htmlimport_info* im, const std::string& name) {
  try {
    if (!idAnchorsOf(im)->written.insert(name).second) return NOERROR;
  } catch (const std::bad_alloc&) {
    return STS_OUT_OF_MEMORY;
  }
  const int32_t shown = im->TextSinceParagraph;
  STATUS status = writeAnchor(c, name);
  if (status == NOERROR) status = emptyText(c, im);
  im->TextSinceParagraph = shown;
  return status;
}

STATUS ImportIdAnchor(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  if (!c || !im || !n) return STS_BAD_ARGUMENT;
  const std::string id = HostSetText(im, attribute(n, "id"));
  if (id.empty()) return NOERROR;
  return namedAnchor(c, im, id);
}

void AwaitIdAnchor(htmlimport_info* im, htmlnode_info* n) {
  if (!im || !n || !FindAttribute(n, "id")) return;
  try {
    idAnchorsOf(im)->waiting.push_back(n);
  } catch (const std::bad_alloc&) {
    NoteStatus(im, STS_OUT_OF_MEMORY);
  }
}

bool IdAnchorAwaited(const htmlimport_info* im, const htmlnode_info* n) {
  return im && im->IdAnchors && !im->IdAnchors->waiting.empty() && (!n || im->IdAnchors->waiting.back() == n);
}

void WriteAwaitedIdAnchors(alterctx_info* c, htmlimport_info* im) {
  // Inside a link the anchors wait for its end: its hotspot holds only its text.
  if (!IdAnchorAwaited(im, nullptr) || im->InLink) return;
  std::vector<htmlnode_info*>& waiting = im->IdAnchors->waiting;
  for (htmlnode_info* n : waiting) NoteStatus(im, ImportIdAnchor(c, im, n));
  waiting.clear();
}

void FreeIdAnchors(htmlimport_info* im) {
  if (!im) return;
  delete im->IdAnchors;
  im->IdAnchors = nullptr;
}

STATUS ImportAnchor(alterctx_info* c, htmlimport_info* im, htmlnode_info* a, int) {
  installHooks();
  if (!c || !im || !a) return STS_BAD_ARGUMENT;
  LinkCall k{c, im, a};
  k.text = linkText(im, a);
  // The four attributes read, found in one pass (the first of each name).
  const htmlattr_info* found[4] = {};
  static const char* const kNames[4] = {"href", "name", "title", "target"};
  for (const htmlattr_info* at = a->Attributes; at; at = at->Next)
    for (int i = 0; i < 4; ++i)
      if (!found[i] && at->Name && SameNameNoCase(at->Name, kNames[i])) found[i] = at;
  auto value = [&](int i) { return found[i] && found[i]->Value ? std::string(found[i]->Value) : std::string(); };
  const bool hasHref = found[0] != nullptr;
  k.href = value(0);
  if (strncasecmp(k.href.c_str(), "~clipbrd.ncf", 12) == 0) k.href.erase(0, 12);
  k.name = HostSetText(im, value(1));
  // An id names an anchor as a name does.
  if (k.name.empty()) k.name = HostSetText(im, attribute(a, "id"));
  k.title = HostSetText(im, value(2));
  k.target = value(3);
  if (im->Session->WorkState) im->Session->WorkState->CallOptions = nullptr;
  const size_t hash = k.href.find('#');
  if (hash != std::string::npos && hash + 1 < k.href.size()) {
    k.fragment = fragmentAnchor(im, k.href.substr(hash + 1));
  }

  STATUS status = NOERROR;
  if (!k.name.empty()) {
    status = namedAnchor(c, im, k.name);
    // A named anchor's own text is shown text: it is walked, not dropped.
  }
  c->number1 = c->number2 = c->number3 = 0;
  if (!hasHref && status == NOERROR && a->FirstChild && !k.title.empty() && popupClick(a)) return popup(k);
  if (!hasHref || k.href.empty() || status != NOERROR) return status;
  if (!a->FirstChild && !hasText(k.href.c_str(), "$FILE")) return status;

  char editor[64] = {};
  if (k.href.compare(0, 6, "../../") == 0 && im->ImportOptions &&
      GetPropertyValue(im->ImportOptions, "ZorvEditor=", editor, sizeof editor) && strcasecmp(editor, "FCKeditor") == 0)
    k.href.erase(0, 5);

  const char* href = k.href.c_str();
  const std::string_view base = im->BaseDirectory;
  if (href[0] == '#') return inDocumentLink(k);
  if (im->ResolveDoclinks && href[0] == '/' && href[1] != '/' &&
      (strncasecmp(href + 1, base.data(), base.size()) == 0 || isNsfPath(href)) && !hasText(href, "$FILE"))
    return relativeDocLink(k);
  if (im->ResolveDoclinks && (findNsf(href) || notesUrl(href))) return absoluteDocLink(k);
  // An address without a '$' names no attachment (most do not).
  if (im->AutoAttachFiles && std::strchr(href, '$') && hasText(href, "$File/") && !std::strchr(href, '?') &&
      hasText(href, k.unid().c_str())) {
    char name[kAttachmentNameSize] = {};
    std::snprintf(name, sizeof name, "%s", afterFileMarker(k.href).c_str());
    if (c->noteHandle && FindAttachmentName(c->noteHandle, name, 0)) return noteAttachment(k, afterFileMarker(k.href));
  }
  // The image note road deletes notes: only the editor's own import runs it.
  if (OnEditorRoad(im) && im->AutoAttachFiles && im->ImageView[0] && !base.empty() && hasText(href, "$File") &&
      hasText(href, im->ImageView) && hasText(href, im->BaseDirectory))
    return imageNoteAttachment(k);
  return urlLink(k);
}
