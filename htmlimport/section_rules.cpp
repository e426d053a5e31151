// Collapsed sections, quoted replies and pass-through HTML: markup that the
// program's own export (or another mail client) writes for rich text
// constructs that HTML lacks becomes those constructs again.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <cstring>

#include "builders/builder_common.h"
#include "builders/section_records.h"
#include "core/record_writer.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/alter_contract.h"
#include "host/host_charset.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/pending_records.h"
#include "htmlparse/html_lexer.h"
#include "htmlparse/parser_setup.h"

namespace {

constexpr uint16_t kSenderSize = 64;
constexpr uint16_t kSubjectSize = 100;
constexpr uint16_t kDateSize = 64;
const char* const kPassthruClass = "NotesPassthruHTML";

bool named(const htmlnode_info* n, const char* name) {
  return n && n->Type == NodeStart && n->Element && strcasecmp(n->Element, name) == 0;
}
bool isCell(const htmlnode_info* n) { return named(n, "td") || named(n, "th"); }

// The class attribute compared exactly, or without regard to case.
bool hasClass(const htmlnode_info* n, const char* value, bool exact) {
  const htmlattr_info* a = FindAttribute(n, "class");
  if (!a || !a->Value) return false;
  return exact ? std::strcmp(a->Value, value) == 0 : strcasecmp(a->Value, value) == 0;
}

bool isPassthruSpan(const htmlnode_info* n) { return named(n, "span") && hasClass(n, kPassthruClass, true); }

// The collapse image below parent, an element of the parse: every div
// asks, so the answers for the whole tree are gathered once.
htmlnode_info* collapseImage(htmlimport_info* im, htmlnode_info* parent) {
  const attrpair_info wanted{"src", "cid:_a_collapse"}, otherwise{"alt", "Inactive - section collapsed"};
  if (!im->CollapseImages || im->CollapseImages->Root() != im->ParseRoot) {
    FreeCollapseImages(im);
    try {
      im->CollapseImages = new elementpairindex_info(im->ParseRoot, "img", wanted, otherwise);
    } catch (const std::bad_alloc&) {
      im->CollapseImages = nullptr;
    }
  }
  // No parse to index, or no memory for the answers: searched alone.
  if (!im->ParseRoot || !im->CollapseImages)
    return FindElementWithEitherAttribute(parent->FirstChild, "img", wanted, otherwise);
  return im->CollapseImages->Below(parent);
}

// A title part in plain spaces: the export writes a title's blanks as
// no-break spaces, which a section title does not hold.
void plainSpaces(char* text) {
  auto* p = reinterpret_cast<uint8_t*>(text);
  const size_t length = std::strlen(text);
  size_t out = 0;
  for (size_t i = 0; i < length;) {
    char32_t code = 0;
    size_t n = host::decodeHostChar(p + i, length - i, &code);
    if (n == 0 || i + n > length) n = 1;
    if (code == 0x00A0) {
      p[out++] = ' ';
    } else {
      std::memmove(p + out, p + i, n);
      out += n;
    }
    i += n;
  }
  p[out] = 0;
}

void copyTitleText(const htmlimport_info* im, const htmlnode_info* node, char* buffer, uint16_t size,
                   const char* fallback) {
  CopyTextNodeText(im, node, buffer, size, fallback);
  plainSpaces(buffer);
}

// The first text of the cell after *cell, which then moves on to it.
void nextCellText(const htmlimport_info* im, htmlnode_info** cell, char* buffer, uint16_t size, const char* fallback) {
  if (!buffer) return;
  htmlnode_info* next = (*cell)->Next;
  if (!named(next, "td")) return;
  *cell = next;
  copyTitleText(im, FindTextNode(next, nullptr, 0), buffer, size, fallback);
}

// The section's records, its title in TextBuffer and its options in
// ValueSlot1. The title pointer and the options are the run's own again
// afterwards. True when the records were written.
bool writeSection(alterctx_info* c, htmlimport_info* im) {
  LSXLsiSession* s = im->Session;
  if (!c->writer.item || !s->WorkState) return false;
  const char* savedTitle = c->text1;
  const char* savedOptions = s->WorkState->CallOptions;
  c->text1 = s->TextBuffer;
  s->WorkState->CallOptions = s->ValueSlot1;
  STATUS status = BuildSectionRecords(c);
  if (status == NOERROR) status = EndHotspot(&c->writer);
  c->text1 = savedTitle;
  s->WorkState->CallOptions = savedOptions;
  NoteStatus(im, status);
  return status == NOERROR;
}

// After the section's records the insert point moves back into the
// section, behind its title and before its end, to the nearest record of
// the kinds given; the div remembers the section's last record, where the
// content after the section continues.
void enterSection(htmlimport_info* im, htmlnode_info* div, std::initializer_list<uint16_t> stops) {
  pendrec_info* last = im->PendingLast;
  SetRecordAnchor(im, div, last);
  pendrec_info* n = last ? last->prev() : nullptr;
  while (n && std::find(stops.begin(), stops.end(), n->signature) == stops.end()) n = n->prev();
  im->PendingInsert = n;
}

bool collapsedSection(alterctx_info* c, htmlimport_info* im, htmlnode_info* div) {
  char sender[kSenderSize] = "", subject[kSubjectSize] = "", date[kDateSize] = "";
  if (!IsCollapsedSection(im, div, sender, subject, date)) return false;
  char* title = im->Session->TextBuffer;
  if (date[0])
    std::snprintf(title, kTextBufferSize, "%s---%s---%s", sender, date, subject);
  else if (sender[0])
    std::snprintf(title, kTextBufferSize, "%s---%s", sender, subject);
  else
    std::snprintf(title, kTextBufferSize, "%s", subject);
  const bool subjectAlone = !date[0] && !sender[0];
  std::snprintf(im->Session->ValueSlot1, kValueSlotSize, "%s",
                subjectAlone ? "BorderStyle='Single' " : "BorderStyle='PostReply' ");
  if (writeSection(c, im)) enterSection(im, div, {SIG_CD_TEXT, SIG_CD_BIDI_TEXT, SIG_CD_END});
  return sender[0] != '\0';
}

// A quoted reply: a gmail_quote div that begins with its attribution line
// and names the sender's address in a link.
void quotedReply(alterctx_info* c, htmlimport_info* im, htmlnode_info* div) {
  if (!named(div, "div") || !hasClass(div, "gmail_quote", false)) return;
  const htmlnode_info* first = div->FirstChild;
  if (!first || first->Type != NodeText || !im->ParseLexer) return;
  const std::string_view line = LexerNodeText(im->ParseLexer, first);
  if (line.size() <= 32 || strncasecmp(line.data(), "On ", 3) != 0) return;
  htmlnode_info* anchor = FindElement(div, "a", nullptr, nullptr, nullptr);
  if (!anchor || !anchor->FirstChild || anchor->FirstChild->Type != NodeText ||
      anchor->FirstChild->TextEnd <= anchor->FirstChild->TextStart)
    return;

  LSXLsiSession* s = im->Session;
  char* attribution = s->ValueSlot1;
  uint16_t length = CopyTextNodeText(im, first, attribution, kValueSlotSize, "");
  while (length > 0 && (attribution[length - 1] == ' ' || attribution[length - 1] == '\t' ||
                        attribution[length - 1] == '\r' || attribution[length - 1] == '\n' ||
                        attribution[length - 1] == ','))
    attribution[--length] = '\0';
  char address[kValueSlotSize];
  CopyTextNodeText(im, anchor->FirstChild, address, sizeof address, "");
  std::snprintf(s->TextBuffer, kTextBufferSize, "%s---%s---%s, wrote:", address, length > 3 ? attribution + 3 : "",
                attribution);
  std::snprintf(s->ValueSlot1, kValueSlotSize, "%s", "BorderStyle='PostReply' ");
  if (writeSection(c, im))
    enterSection(im, div,
                 {SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL, SIG_CD_PABDEFINITION, SIG_CD_TEXT, SIG_CD_BIDI_TEXT});
}

// Leaves a section: what follows goes behind the section's end.
void leaveSection(htmlimport_info* im, htmlnode_info* div) {
  pendrec_info* end = div ? RecordAnchorOf(im, div) : nullptr;
  if (!end) return;
  im->PendingInsert = end;
  SetRecordAnchor(im, div, nullptr);
}

}  // namespace

void FreeCollapseImages(htmlimport_info* im) {
  if (!im) return;
  delete im->CollapseImages;
  im->CollapseImages = nullptr;
}

bool IsCollapsedSection(htmlimport_info* im, htmlnode_info* e, char* sender, char* subject, char* date) {
  if (!im || !e || !e->FirstChild) return false;
  htmlnode_info* container = e;
  htmlnode_info* first = e->FirstChild;
  if (named(e, "table")) {
    if (!named(e->Parent, "div") || e->Parent->FirstChild != e) return false;
    container = e->Parent;
  } else if (named(e, "div") && named(first, "img") && named(e->Parent, "div") && e->Parent->FirstChild == e) {
    container = e;
  } else if (named(e, "div") && named(first, "span") && !first->FirstChild && named(first->Next, "div")) {
    container = first->Next;
  }
  if (!container->FirstChild) return false;

  htmlnode_info* table = container->FirstChild;
  if (named(table, "table") && table->FirstChild) {
    if (htmlnode_info* image = collapseImage(im, table)) {
      if (sender) {
        htmlnode_info* cell = isCell(image->Parent) ? image->Parent
                              : isCell(image->Parent ? image->Parent->Parent : nullptr) ? image->Parent->Parent
                                                                                         : nullptr;
        if (!cell) return false;
        std::snprintf(sender, kSenderSize, "%s", "Unknown");
        if (subject) std::snprintf(subject, kSubjectSize, "%s", "No subject");
        if (date) date[0] = '\0';
        nextCellText(im, &cell, sender, kSenderSize, "Unknown");
        nextCellText(im, &cell, subject, kSubjectSize, "No subject");
        nextCellText(im, &cell, date, kDateSize, "");
      }
      return true;
    }
  }
  if (!collapseImage(im, container)) return false;
  htmlnode_info* text = FindTextNode(container, nullptr, 0);
  if (!text) return false;
  if (sender) sender[0] = '\0';
  if (date) date[0] = '\0';
  if (subject) copyTitleText(im, text, subject, kSubjectSize, "No subject");
  return true;
}

bool IsSectionBody(htmlimport_info* im, htmlnode_info* div) {
  if (!named(div, "div") || !named(div->Parent, "div")) return false;
  const htmlnode_info* first = div->Parent->FirstChild;
  const bool leads = first == div || (named(first, "span") && !first->FirstChild && first->Next == div);
  return leads && IsCollapsedSection(im, div->Parent, nullptr, nullptr, nullptr);
}

bool StartSectionDiv(alterctx_info* c, htmlimport_info* im, htmlnode_info* div) {
  if (!c || !im || !named(div, "div")) return false;
  if (collapsedSection(c, im, div)) return true;
  if (!RecordAnchorOf(im, div)) quotedReply(c, im, div);
  return false;
}

void EndSectionDiv(alterctx_info*, htmlimport_info* im, htmlnode_info* div) {
  if (im && named(div, "div")) leaveSection(im, div);
}

bool IsQuotedReplyBlockquote(const htmlnode_info* node) {
  return named(node, "blockquote") && hasClass(node, "gmail_quote", false);
}

// The quote ends the reply's section; what follows the blockquote is
// imported behind the section rather than left out.
void EndQuotedReply(alterctx_info*, htmlimport_info* im, htmlnode_info* blockquote) {
  if (!im || !IsQuotedReplyBlockquote(blockquote)) return;
  for (htmlnode_info* n = blockquote->Parent; n; n = n->Parent) {
    if (named(n, "div") && RecordAnchorOf(im, n) && hasClass(n, "gmail_quote", false)) {
      leaveSection(im, n);
      return;
    }
  }
}

void StartPassthru(alterctx_info* c, htmlimport_info* im, htmlnode_info* span) {
  if (!c || !im || im->InPassthruSpan || !isPassthruSpan(span)) return;
  im->InPassthruSpan = 1;
  const uint8_t record[8] = {static_cast<uint8_t>(SIG_CD_HTMLBEGIN & 0xFF), static_cast<uint8_t>(SIG_CD_HTMLBEGIN >> 8),
                             8};
  NoteStatus(im, WriteRecord(record, SIG_CD_HTMLBEGIN, sizeof record, &c->writer));
}

void EndPassthru(alterctx_info* c, htmlimport_info* im, htmlnode_info* span) {
  if (!c || !im || !im->InPassthruSpan || !isPassthruSpan(span)) return;
  im->InPassthruSpan = 0;
  for (const htmlnode_info* n = span->Parent; n; n = n->Parent) {
    if (isPassthruSpan(n)) {
      im->InPassthruSpan = 1;
      return;
    }
  }
  const uint8_t record[8] = {static_cast<uint8_t>(SIG_CD_HTMLEND & 0xFF), static_cast<uint8_t>(SIG_CD_HTMLEND >> 8), 8};
  NoteStatus(im, WriteRecord(record, SIG_CD_HTMLEND, sizeof record, &c->writer));
}
