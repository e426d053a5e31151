// This build's walker converts paragraphs and their text alone: block
// elements and line breaks end a paragraph, text nodes become text runs in
// the item's default font, and the head, scripts and style sheets are left
// out. Element rules (lists, tables, fonts, links, images, sections,
// layers, style sheets) are not built yet and add nothing.
#include "htmlimport/tree_walker.h"

#include <strings.h>

#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "engine/alter_contract.h"
#include "htmlimport/editor_backend.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/pending_records.h"
#include "htmlparse/dictionaries.h"

namespace {

void keepFirst(htmlimport_info* im, STATUS status) {
  if (status != NOERROR && im->WalkStatus == NOERROR) im->WalkStatus = status;
}

bool isElement(const htmlnode_info* n) { return n->Type == NodeStart || n->Type == NodeEmpty; }

bool named(const htmlnode_info* n, const char* name) { return n->Element && strcasecmp(n->Element, name) == 0; }

// Content that is never shown as text.
bool leftOut(const htmlnode_info* n) {
  return isElement(n) && (named(n, "head") || named(n, "script") || named(n, "style") || named(n, "title"));
}

bool breaksParagraph(const htmlnode_info* n) {
  return isElement(n) && (named(n, "br") || (n->Tag && (n->Tag->Model & (BreaksParagraph | ModelBlock |
                                                                          ModelListItem | ModelHeading))));
}

// Ends the paragraph written so far; nothing when no text followed the
// last break.
void paragraphBreak(alterctx_info* c, htmlimport_info* im, bool always) {
  if (!always && im->TextSinceParagraph == 0) return;
  STATUS status = WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer);
  if (status == NOERROR) status = WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, &c->writer);
  keepFirst(im, status);
  im->TextSinceParagraph = 0;
}

void textRun(alterctx_info* c, htmlimport_info* im, const htmlnode_info* n) {
  char* buffer = im->Session->TextBuffer;
  const uint16_t length = CopyTextNodeText(im, n, buffer, static_cast<uint16_t>(kTextBufferSize - 8), nullptr);
  if (length == 0) return;
  const uint8_t* header = c->writer.item ? c->writer.item->state->defaultTextHeader : nullptr;
  keepFirst(im, AppendTextRecord(buffer, length, header, im));
}

}  // namespace

void WalkHTMLTree(alterctx_info* c, htmlimport_info* im, htmlnode_info* top, int depth) {
  if (!c || !im || !top) return;
  if (depth == 1) ParseChunkStyleSheet(c, im);
  // Parent links lead the walk back up: no stack, any depth.
  htmlnode_info* n = top->FirstChild;
  while (n) {
    if (n->Type == NodeText) textRun(c, im, n);
    if (breaksParagraph(n)) paragraphBreak(c, im, named(n, "br"));
    if (n->FirstChild && !leftOut(n)) {
      n = n->FirstChild;
      continue;
    }
    while (n != top && !n->Next) {
      n = n->Parent;
      if (n != top && breaksParagraph(n)) paragraphBreak(c, im, false);
    }
    if (n == top) break;
    n = n->Next;
  }
}
