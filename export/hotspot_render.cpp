// The hotspot renderer: the records from a hotspot begin to its end, as an
// a element (an address, a document link, a pop-up, script events) around
// the content the record dispatch renders, or as computed text.
#include "export/hotspot_render.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "core/signatures.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "export/close_tags.h"
#include "export/computed_text.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/generator.h"
#include "export/generator_trace.h"
#include "export/attribute_emitters.h"
#include "export/output_pipeline.h"
#include "core/record_bytes.h"
#include "export/text_runs.h"

namespace {
// Hotspot types and flags the renderer acts on.
constexpr uint16_t kPopup = 1, kAction = 2, kFile = 4, kLink = 11, kSection = 12, kSectionCollapsed = 13,
                   kMouseOverPopup = 22;
constexpr uint32_t kFlagLinkRecords = 0x1, kFlagFormula = 0x10, kFlagAddress = 0x1000, kFlagComputed = 0x40000,
                   kFlagScript = 0x200000;
constexpr size_t kAddressMax = 4095;
constexpr size_t kTextMax = 65341;
constexpr uint16_t kJavaScript = 4;
// Nesting deeper than this renders the text of a hotspot without handing
// it to the dispatch again: stored records never drive the recursion on.
constexpr uint16_t kMaxHotspotDepth = 48;
// Bound of the section title slots: deeper hotspots are still counted, but their slot is neither
// cleared nor read.
constexpr int kSectionSlots = 50;

// Indexed by event type minus 1, so the order is fixed: type 1 is OnClick, type 21 OnSelect.
const char* const kEventNames[] = {"OnClick",   "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver", "OnMouseMove",
                                   "OnMouseOut", "OnKeyPress", "OnKeyDown",   "OnKeyUp",   "OnFocus",     "OnBlur",
                                   "OnLoad",    "OnUnload",   "Header",      "OnSubmit",  "OnReset",     "OnChange",
                                   "OnError",   "OnHelp",     "OnSelect"};

bool isHotspotEnd(uint16_t s) { return s == SIG_CD_HOTSPOTEND || s == SIG_CD_HOTSPOTEND2 || s == SIG_CD_HOTSPOTEND3; }
bool isLinkRecord(uint16_t s) { return s == SIG_CD_LINK || s == SIG_CD_LINKEXPORT; }

// Copied bytewise because a field such as the one at 6 need not be aligned. A record too short for
// the field yields 0, which reads as "no flags set".
uint32_t recordLong(const recnode_info* n, uint32_t offset) {
  if (!n || !n->data || n->length < offset + 4) return 0;
  uint32_t v;
  std::memcpy(&v, n->data + offset, 4);
  return v;
}

// The data of a hotspot begin record, bounded by the record.
std::string hotspotData(const recnode_info* n, size_t max, bool toNul) {
  const uint32_t length = RecordWord(n, 10);
  if (!n->data || n->length <= 12) return {};
  // The stored length is capped by what the record really holds: a length of 200 in a 100-byte
  // record gives the 88 bytes behind the 12-byte head.
  size_t take = std::min<size_t>({length, n->length - 12, max});
  std::string s(reinterpret_cast<const char*>(n->data + 12), take);
  if (toNul) s.resize(std::strlen(s.c_str()));
  return s;
}

// Holds the state of one walk. The first failure stays in status_ and turns later writes and
// pushes into no-ops, so callers need not check after each one. linkOpen_ keeps a second link from
// being opened inside the first and tells hotspotEnd whether there is one to close. Cursor,
// hotspot depth and close tags live in the context, shared with nested walks.
class Renderer {
 public:
  Renderer(xmlgen_info* ctx, uint16_t key, uint16_t depth) : ctx_(ctx), key_(key), depth_(depth) {}
  STATUS run();

 private:
  void advance() {
    if (ctx_->currentRecord) ctx_->currentRecord = ctx_->currentRecord->next;
  }
  void write(const char* text) { write(text, std::strlen(text)); }
  void write(const char* text, size_t n) {
    if (!status_ && n) status_ = AppendOutput(ctx_, text, n);
  }
  void write(const std::string& s) { write(s.data(), s.size()); }
  void push(const char* text) {
    if (!status_) status_ = PushCloseTag(ctx_, text);
  }
  void dropFinalBracket() {
    // Takes back the ">" of a start tag so that attributes can still be added; whoever calls this
    // must write the bracket again.
    if (BufferedLength(ctx_) > 0 && ctx_->cursor[-1] == '>') *--ctx_->cursor = '\0';
  }
  bool endsWith(char c) const { return BufferedLength(ctx_) > 0 && ctx_->cursor[-1] == c; }

  bool handOff();
  void documentLinkRecord();
  bool hotspotBegin();
  bool v4HotspotBegin();
  void addressLink(const recnode_info* n);
  void writeAttributes(const recnode_info* from, bool* targetWritten);
  void linkRecordHotspot(recnode_info* begin);
  void scriptEvents(const recnode_info* begin);
  void resourceLink();
  void hotspotEnd();
  std::string_view address(const char* text, size_t length, bool formula);
  bool hrefOf(std::string_view target);
  void openLink();
  bool askForAddress(const std::string& address, std::string* answer);

  xmlgen_info* ctx_;
  uint16_t key_;
  uint16_t depth_;
  STATUS status_ = NOERROR;
  int linkOpen_ = 0;
};

// The records inside the hotspot go to the dispatch one level deeper. True
// when the END that closed the caller's level came with them.
bool Renderer::handOff() {
  // At the depth limit text is rendered directly and any other record is stepped over, so the walk
  // still goes forward without recursing.
  if (depth_ >= kMaxHotspotDepth) {
    if (IsTextRecord(ctx_->currentRecord))
      status_ = ProcessXMLText(ctx_, 0, 0);
    else
      advance();
    return false;
  }
  status_ = PrXMLStr(ctx_, key_, static_cast<uint16_t>(depth_ + 1), 0);
  const recnode_info* cur = ctx_->currentRecord;
  // The nested walk may have consumed the END that belongs to this level's own key. The record
  // before the cursor shows it, and the caller must then stop instead of reading on into records
  // that follow the structure.
  return key_ && depth_ && cur && cur->prev && cur->prev->signature == SIG_CD_END &&
         BracketedSignature(cur->prev) == key_;
}

void Renderer::documentLinkRecord() {
  // A link record inside an open link is skipped, because a elements must not be nested.
  if (linkOpen_) {
    advance();
    return;
  }
  push("</a>");
  GeneratorTrace("PXMLH - About to ProcessXMLDoclink #3");
  int current = 0;
  if (!status_) status_ = ProcessXMLDoclink(ctx_, key_, depth_, 0, &current);
  // The start tag is reopened for the target: one ending in `">` becomes `" target="_self">`.
  if (current) {
    dropFinalBracket();
    write(" target=\"_self\">");
  }
  linkOpen_ = 1;
  advance();
}

// The text of an address (up to its first NUL), or of the formula that
// computes it, held by the context until the next link's.
std::string_view Renderer::address(const char* text, size_t length, bool formula) {
  // Plain text comes back as a view into the caller's bytes, which must outlive it; a computed
  // address is a view into the context's linkTarget and lasts until that string is changed.
  if (!(formula && length)) {
    std::string_view out(text, std::min(length, kAddressMax));
    return out.substr(0, out.find('\0'));
  }
  std::string& out = ctx_->linkTarget;
  out.clear();
  // When the formula cannot be computed, its own bytes serve as the address, under the same length
  // cap and cut at the first NUL.
  if (!EvaluateComputedText(ctx_, text, length, out)) out.assign(text, length);
  if (out.size() > kAddressMax) out.resize(kAddressMax);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The href text of an address into the context's room; false when the
// caller, asked for link events, gave no address.
bool Renderer::hrefOf(std::string_view target) {
  std::string& href = ctx_->linkHref;
  href.clear();
  if (ctx_->flags & GEN_LINK_EVENT_URLS) {
    // The caller is handed a NUL-terminated text.
    std::string& asked = ctx_->linkTarget;
    // The target may already be a view of this very string, as after a computed address; it is
    // then in place and needs no copy.
    if (target.data() != asked.data()) asked.assign(target);
    std::string answer;
    if (!askForAddress(asked, &answer)) return false;
    AppendHrefText(href, answer.data(), answer.size(), false);
  } else {
    AppendHrefText(href, target.data(), target.size(), (ctx_->flags1 & GEN1_URL_ENCODE_FILENAMES) != 0);
  }
  return true;
}

// The opening of an a element with the href text hrefOf made, to its last
// attribute.
void Renderer::openLink() {
  // The tag is left without its ">" so that writeAttributes can add to it; the caller has to write
  // the bracket.
  write("<a href=\"");
  write(ctx_->linkHref);
  write("\"");
}

// The caller's answer for an address when it asked for link events.
bool Renderer::askForAddress(const std::string& address, std::string* answer) {
  QuelmRTChunk* chunk = ctx_->chunk;
  if (!chunk) return false;
  chunk->RaiseQueryLinkData("", 0, 2, address.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  // The answer is read from the first string slot after the event. An empty slot pointer means no
  // address, and the caller then writes no link at all.
  if (!chunk->stringSlots[0]) return false;
  *answer = chunk->stringSlots[0];
  return true;
}

void Renderer::writeAttributes(const recnode_info* from, bool* targetWritten) {
  // Reads ahead to the hotspot's end without moving the cursor, so the main walk still meets these
  // records later. It has to run while the start tag is open.
  for (const recnode_info* n = from; n && !status_ && !isHotspotEnd(n->signature); n = n->next) {
    if (n->signature == SIG_CD_TARGET) {
      const uint32_t length = RecordWord(n, 4);
      std::string out = " target=\"";
      if (n->data && n->length > 12)
        EscapeTextInto(ctx_, reinterpret_cast<const char*>(n->data + 12), std::min<uint32_t>(length, n->length - 12),
                       1, 0, 0, out);
      out.push_back('"');
      write(out);
      if (targetWritten) *targetWritten = true;
    } else if (n->signature == SIG_CD_HTML_ATTRIBUTES) {
      status_ = WriteIdNameAttributes(n, ctx_, nullptr);
    }
  }
}

void Renderer::addressLink(const recnode_info* n) {
  const uint32_t flags = recordLong(n, 6);
  // Formula bytes may contain NULs and are kept whole; a plain address ends at its first NUL.
  const std::string raw = hotspotData(n, kAddressMax, !(flags & kFlagFormula));
  const std::string_view target = address(raw.data(), raw.size(), flags & kFlagFormula);
  // Checked before anything is written or pushed, so a refused link leaves neither half a tag nor
  // a stray close tag; the content is then rendered as ordinary content.
  if (!hrefOf(target)) return;  // the caller gave no address: no link
  openLink();
  ctx_->insideAnchor = 1;
  writeAttributes(n->next, nullptr);
  write(">");
  push("</a>");
  linkOpen_ = 1;
}

void Renderer::linkRecordHotspot(recnode_info* begin) {
  int current = 0;
  bool targetWritten = false;
  // The end is looked up first because it bounds both loops below: the search for a link record
  // and the rendering of the text.
  recnode_info* stop = begin->next;
  while (stop && !isHotspotEnd(stop->signature)) stop = stop->next;
  // One a element: a second link record would nest a link in the first.
  bool opened = false;
  for (recnode_info* n = begin->next; n != stop && !opened; n = n->next) {
    if (!isLinkRecord(n->signature) && n->signature != SIG_CD_RESOURCE) continue;
    recnode_info* saved = ctx_->currentRecord;
    // ProcessXMLDoclink works on the record under the cursor, so the cursor is lent to it and then
    // put back.
    ctx_->currentRecord = n;
    status_ = ProcessXMLDoclink(ctx_, key_, depth_, 0, &current);
    ctx_->currentRecord = saved;
    dropFinalBracket();
    opened = true;
  }
  if (opened) {
    writeAttributes(begin->next, &targetWritten);
    if (current && !targetWritten) write(" target=\"_self\"");
    write(">");
  }
  for (recnode_info* n = begin->next; n && n != stop && !status_;) {
    if (!IsTextRecord(n)) {
      n = n->next;
      continue;
    }
    recnode_info* saved = ctx_->currentRecord;
    ctx_->currentRecord = n;
    status_ = ProcessXMLText(ctx_, SIG_CD_HOTSPOTBEGIN2, 0);
    // A run of several text records is rendered at once: go on behind it.
    recnode_info* after = ctx_->currentRecord;
    ctx_->currentRecord = saved;
    // If records 10 to 12 were rendered as one run and the cursor now stands on 13, the loop goes
    // on at 13. If the cursor did not move forward, the next record is taken, so that the loop
    // cannot stall.
    n = after && after != n && after->sequence > n->sequence ? after : n->next;
    // A run that went past the hotspot's end is brought back to it, otherwise the loop would miss
    // its stopping point.
    if (stop && n && n->sequence > stop->sequence) n = stop;
  }
  ctx_->currentRecord = stop;
  if (stop) {
    // This path steps over the end record itself, so hotspotEnd never sees it and the depth
    // counted at the begin has to be taken back here. Without an end record the cursor becomes
    // null and the walk ends.
    ctx_->currentRecord = stop->next;
    if (ctx_->hotspotDepth > 0) --ctx_->hotspotDepth;
  }
  // Written directly, since this path put no close tag on the stack.
  if (opened) write("</a>");
}

void Renderer::scriptEvents(const recnode_info* begin) {
  for (const recnode_info* n = begin->next; n && !status_ && !isHotspotEnd(n->signature); n = n->next) {
    if (n->signature != SIG_CD_EVENT || RecordWord(n, 10) != kJavaScript) continue;
    // The first event opens the a element and later ones add attributes to the same start tag,
    // which is closed once, after the loop.
    if (!linkOpen_) {
      write("<a href=\"\" ");
      ctx_->insideAnchor = 1;
      push("</a>");
      linkOpen_ = 1;
    } else {
      write(" ");
    }
    const uint16_t type = RecordWord(n, 8);
    // A type outside 1 to 21 falls back to OnClick, which keeps the index inside the table.
    std::string name = type >= 1 && type <= 21 ? kEventNames[type - 1] : "OnClick";
    // XHTML names its attributes in lower case only.
    if (ctx_->kind != GEN_KIND_HTML)
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    write(name);
    write("=\"");
    uint32_t remaining = recordLong(n, 12);
    char last = 0;
    // The script is spread over the part records that follow. With 300 bytes announced and parts
    // of 200 and 150, 200 and then 100 bytes are taken. A part without usable text ends the script
    // early.
    while (remaining && !status_ && n->next && n->next->signature == SIG_CD_SCRIPT_PART) {
      n = n->next;
      uint32_t part = RecordWord(n, 6);
      part = n->length > 18 ? std::min<uint32_t>(part, n->length - 18) : 0;
      const uint32_t take = std::min(remaining, part);
      if (take) {
        status_ = AppendEscapedText(ctx_, reinterpret_cast<const char*>(n->data + 18), take, 1, 0, 0);
        // Remembered from the raw script: `go()` gets a separator and becomes `go(); return
        // false;`, while `go();` needs none.
        last = static_cast<char>(n->data[18 + take - 1]);
      }
      remaining -= take;
      if (part == 0) break;
    }
    // The script's own last character decides, not its escaped form.
    if (last != ';') write("; ");
    // Returning false cancels the click's default action, which would otherwise follow the empty
    // href.
    write("return false;\"");
  }
  if (linkOpen_) write(">");
}

void Renderer::resourceLink() {
  const recnode_info* n = ctx_->currentRecord;
  const uint16_t type = RecordWord(n, 8);
  if (type == 1 && !(ctx_->flags2 & GEN2_SUPPRESS_LINKS) && !linkOpen_) {
    const uint32_t flags = recordLong(n, 4);
    // The address lies behind a 26-byte head and two fields of variable length: with lengths 10
    // and 6 it starts at 42. In a 60-byte record at most 18 bytes are then read, whatever length
    // is stored; a start beyond the record gives an empty address.
    const uint64_t at = 26ull + RecordWord(n, 14) + RecordWord(n, 16);
    uint32_t length = RecordWord(n, 12);
    const bool within = n->data && at < n->length;
    const std::string_view target =
        address(within ? reinterpret_cast<const char*>(n->data + at) : "",
                within ? static_cast<size_t>(std::min<uint64_t>(length, n->length - at)) : 0, flags & 0x1);
    // An empty address opens no link, unless link events are on, when the caller may still supply
    // one.
    const bool open = (ctx_->flags & GEN_LINK_EVENT_URLS || !target.empty()) && hrefOf(target);
    // Only an a element that was opened is finished and closed.
    if (open) {
      openLink();
      ctx_->insideAnchor = 1;
      push("</a>");
      writeAttributes(n->next, nullptr);
      write(">");
      linkOpen_ = 1;
    }
  } else if (type == 2) {
    ctx_->insideAnchor = 1;
    GeneratorTrace("PXMLH - About to ProcessXMLDoclink #2");
    if (!linkOpen_) {
      int current = 0;
      bool targetWritten = false;
      status_ = ProcessXMLDoclink(ctx_, key_, depth_, 0, &current);
      push("</a>");
      linkOpen_ = 1;
      // Attributes can be added only if the output now ends in a start tag's bracket; otherwise
      // the output stays as it is.
      if (endsWith('>')) {
        dropFinalBracket();
        writeAttributes(n->next, &targetWritten);
        if (current && !targetWritten) write(" target=\"_self\"");
        write(">");
      }
    }
  }
  advance();
}

bool Renderer::hotspotBegin() {
  recnode_info* n = ctx_->currentRecord;
  // A begin directly behind a HOTSPOTBEGIN2 belongs to the hotspot v4HotspotBegin has already
  // counted. Counting it again would leave the depth too high after their one end.
  if (n->prev && n->prev->signature != SIG_CD_HOTSPOTBEGIN2) ++ctx_->hotspotDepth;
  const uint16_t type = RecordWord(n, 4);
  const uint32_t flags = recordLong(n, 6);
  const bool popup = type == kPopup || type == kMouseOverPopup;
  const uint32_t dataLength = RecordWord(n, 10);
  // With both flags set the formula's result is written as plain text in the flow, with no a
  // element around it.
  if (popup && (flags & kFlagFormula) && (flags & kFlagComputed)) {
    if (dataLength) {
      const std::string formula = hotspotData(n, kTextMax, false);
      status_ = AppendEscapedText(ctx_, formula.data(), formula.size(), 1, 0, 1);
    }
  } else if (popup && !(flags & kFlagComputed)) {
    if (dataLength) {
      const bool formula = (flags & kFlagFormula) != 0;
      const std::string text = hotspotData(n, kTextMax, !formula);
      // The pop-up text travels in the title attribute, and the onclick keeps a click from
      // navigating. The font tag option decides whether an empty href or an inline style marks the
      // element.
      std::string out = "<a onclick=\"return false;\" title=\"";
      EscapeTextInto(ctx_, text.data(), text.size(), 1, 0, formula ? 1 : 0, out);
      out.append("\"");
      if (ctx_->flags & GEN_STANDARD_FONT_TAGS)
        out.append(" href=\"\"");
      else
        out.append(" style=\"text-decoration: none; background: #ffffc2\"");
      out.append(">");
      write(out);
      push("</a>");
      linkOpen_ = 1;
    }
  } else if (type == kFile) {
    bool handled = false;
    // linkOpen_ is passed by address so that a link the helper opens is known here and closed at
    // the hotspot's end.
    if (!status_) status_ = WriteAttachmentHotspot(ctx_, &linkOpen_, &handled);
    // The hotspot was consumed whole: it is done.
    if (handled) return true;
  } else if (type == kPopup) {
    // A computed pop-up without its formula: nothing of it is shown.
    recnode_info* end = n->next;
    while (end && end->signature != SIG_CD_HOTSPOTEND) end = end->next;
    // The cursor stops on the end record, not behind it, so the main loop still runs hotspotEnd
    // and the depth is lowered. If there is no end, the null cursor ends the walk.
    ctx_->currentRecord = end;
    return false;
  }
  advance();
  return false;
}

bool Renderer::v4HotspotBegin() {
  recnode_info* n = ctx_->currentRecord;
  ++ctx_->hotspotDepth;
  // Clears what an earlier hotspot at the same depth may have left; otherwise hotspotEnd could
  // write a section rule for a title that is not this hotspot's.
  if (ctx_->hotspotDepth < kSectionSlots) ctx_->sectionTitleSlots[ctx_->hotspotDepth] = nullptr;
  const uint16_t type = RecordWord(n, 4);
  const uint32_t flags = recordLong(n, 6);
  // These cases open no link here, but the depth has been counted already, so the matching end
  // finds it right.
  if (type == kSection || type == kSectionCollapsed || linkOpen_ || (ctx_->flags2 & GEN2_SUPPRESS_LINKS)) {
    advance();
    return false;
  }
  if (type == kLink && (flags & kFlagAddress)) {
    addressLink(n);
  } else if (type == kLink && (flags & kFlagLinkRecords)) {
    linkRecordHotspot(n);
    // The hotspot was consumed up to and including its end, so the walk stops here. The address
    // and script branches only open the link and leave the content to the main loop.
    return true;
  } else if (type == kAction && (flags & kFlagScript)) {
    scriptEvents(n);
  }
  advance();
  return false;
}

void Renderer::hotspotEnd() {
  GeneratorTrace("PXMLH - #5");
  // Lists opened inside the hotspot close before its link does; a list the
  // link sits in (beneath its "</a>") stays open for the items after it.
  for (bool closed = true; closed;) {
    closed = false;
    for (const char* list : {"</ul>", "</ol>"}) {
      if (HasCloseTagBefore(ctx_, list, "</div>", "</p>", "</blockquote>") &&
          HasCloseTagBefore(ctx_, list, "</td>", "</th>") && (!linkOpen_ || HasCloseTagBefore(ctx_, list, "</a>"))) {
        // Each closing may expose another list beneath, so the search repeats until a pass closes
        // nothing; a ul inside an ol takes one close each.
        CloseTagsUntil(ctx_, list, true, true, false, false, false);
        closed = true;
      }
    }
  }
  // Kept before the depth is lowered: the title slot and the divisions below are both matched
  // against the depth of the hotspot that is ending.
  const uint16_t own = ctx_->hotspotDepth;
  if ((ctx_->flags4 & GEN4_SECTIONS) && own > 0 && own < kSectionSlots && ctx_->sectionTitleSlots[own]) {
    if (STATUS s = WriteSectionRule(ctx_); s && !status_) status_ = s;
  }
  if (ctx_->hotspotDepth > 0) --ctx_->hotspotDepth;
  if (linkOpen_) CloseTagsUntil(ctx_, "</a>", true, true, false, false, false);
  if ((ctx_->flags1 & GEN1_SECTIONS_IN_CSS) && !ctx_->attachmentHotspot && own > 0) {
    // The divisions a section title pushed at this hotspot's depth end with it.
    while (GetCloseTagLevel(ctx_, "</div>", false) == own)
      if (!CloseTagsUntil(ctx_, "</div>", true, true, false, false, false)) break;
  }
  ctx_->attachmentHotspot = 0;
  ctx_->insideAnchor = 0;
  advance();
  // An END right behind the hotspot's end is taken along, or the caller would find it under the
  // cursor.
  if (ctx_->currentRecord && ctx_->currentRecord->signature == SIG_CD_END) advance();
}

STATUS Renderer::run() {
  GeneratorTrace("PXMLH - IN");
  ctx_->attachmentHotspot = 0;
  while (!status_ && WithinRange(ctx_->currentRecord, ctx_->lastRecord)) {
    recnode_info* n = ctx_->currentRecord;
    const uint16_t s = n->signature;
    if (s == SIG_CD_BEGIN || s == SIG_CD_END) {
      const uint16_t bracketed = BracketedSignature(n);
      if (isLinkRecord(bracketed)) {
        // Brackets around link records are stepped over at both sides. Any other END belongs to a
        // structure the caller is in, so it stays under the cursor and ends this walk.
        advance();
      } else if (s == SIG_CD_END) {
        break;
      } else if (handOff()) {
        break;
      }
    } else if (IsTextRecord(n)) {
      // A text record of 8 bytes or fewer is all head and no text.
      if (n->length <= 8)
        advance();
      else if (handOff())
        break;
    } else if (s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE || s == SIG_CD_PABDEFINITION ||
               s == SIG_CD_GRAPHIC || IsTableBegin(s) || s == SIG_CD_STYLENAME || s == SIG_CD_PRETABLEBEGIN) {
      if (handOff()) break;
    } else if (isLinkRecord(s)) {
      documentLinkRecord();
    } else if (s == SIG_CD_HOTSPOTBEGIN) {
      if (hotspotBegin()) break;
    } else if (s == SIG_CD_HOTSPOTBEGIN2) {
      if (v4HotspotBegin()) break;
    } else if (s == SIG_CD_SECTION_BAR) {
      status_ = WriteSectionTitle(ctx_);
      advance();
    } else if (s == SIG_CD_RESOURCE) {
      resourceLink();
    } else if (IsTableEnd(s)) {
      // Below document level a table end closes a table the caller is rendering, so it is left for
      // the caller; at depth 0 it is passed over.
      if (depth_ != 0) break;
      advance();
    } else if (isHotspotEnd(s)) {
      hotspotEnd();
      break;
    } else {
      advance();  // 0xFF7E, table cells, buttons and the rest
    }
  }
  GeneratorTrace("PXMLH - OUT");
  return status_;
}
}  // namespace

STATUS PXMLH(xmlgen_info* ctx, uint16_t key, uint16_t depth) {
  if (!ctx || !ctx->currentRecord) return STS_BAD_ARGUMENT;
  return Renderer(ctx, key, depth).run();
}

STATUS RenderHotspot(xmlgen_info* ctx, uint16_t key, uint16_t depth) {
  // One level deeper than the caller, so that the content counts as nested: a table end then stops
  // the walk, and handOff can recognise the END of the caller's key.
  return PXMLH(ctx, key, static_cast<uint16_t>(depth + 1));
}
