/*
 * Turns a parsed HTML tree into record writes in two stages: the walk queues records, and the
 * replay hands the queue to the writer. ConvertHTMLTree first fills the shared import state with
 * scaling factors, options and the character set, which the walk then works from. The character
 * set lookup and the walk both read the tree, so they must come before its release, while the
 * replay needs only the queue. If the walk fails, the queue is dropped and the replay is skipped.
 */
#include "htmlimport/tree_conversion.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/alter_contract.h"
#include "host/host_charset.h"
#include "htmlimport/block_strings.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/font_stack.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/parse_drivers.h"
#include "htmlimport/pending_records.h"
#include "htmlimport/style_sheet_parser.h"
#include "htmlimport/tree_walker.h"
#include "htmlparse/doctype_fixup.h"
#include "htmlparse/html_lexer.h"
#include "htmlparse/parser_messages.h"

namespace {

// Text that is no number reads as 0, which falls below both callers' lower bounds and so gives the
// fallback. An out-of-range value is replaced, not clamped: PixelMultiplier=120 gives 15, not 99.
float factorFrom(const char* options, const char* name, double low, double high, float fallback) {
  char value[64];
  if (!GetPropertyValue(options, name, value, sizeof value)) return fallback;
  const double number = std::strtod(value, nullptr);
  return number >= low && number <= high ? static_cast<float>(number) : fallback;
}

// The pixel factor comes from the caller's keywords, the em factor from the import options. The
// fixed factors are 1/72, 1/2.54 and 1/25.4 of an inch.
void setUnitFactors(const char* keywords, htmlimport_info* im) {
  im->Units.PixelMultiplier = factorFrom(keywords, "PixelMultiplier=", 1, 99, 15.0f);
  im->Units.EMMultiplier = factorFrom(im->ImportOptions, "EMMultiplier=", 0.05, 1, 0.15f);
  im->Units.InchesPerPoint = 0.013888889f;
  im->Units.InchesPerCm = 0.39370078f;
  im->Units.InchesPerMm = 0.03937008f;
}

void setDocumentCharset(htmlimport_info* im) {
  char* text = im->Session->ValueSlot1;
  text[0] = '\0';
  // An explicit option wins; the document's own meta is asked only without one.
  if (!GetPropertyValue(im->ImportOptions, "charset=", text, kValueSlotSize))
    GetMetaCharset(im->ParseRoot, text, kValueSlotSize);
  // With no name found DocCharset keeps its value. With PageMadeUtf8 set, the name found no longer
  // matters, only that there was one.
  if (*text) im->DocCharset = im->PageMadeUtf8 ? CHARSET_UTF8 : CharsetNameToId(text, 171);
}

// Writes the pending records in order; stops at the first refused write.
STATUS replayPending(alterctx_info* c, htmlimport_info* im) {
  if (c->writer.item) c->writer.item->AutoMergeText = 0;
  SetImportCapture(&c->writer, nullptr);
  // The walk has passed the whole item: a new item's blank line may give
  // way to the page's first paragraph.
  if (c->rewrite && !c->currentNode) TakeBlankItemLine(im, &c->writer);
  c->writer.restart = im->BodyFirstBlock ? 1 : 0;
  // The status is held so that restart is cleared after a refused write too.
  const STATUS status = ReplayPendingRecords(im, &c->writer);
  c->writer.restart = 0;
  return status;
}

}  // namespace

int GetMetaCharset(htmlnode_info* root, char* output, size_t size) {
  if (!output || size == 0) return 0;
  output[0] = '\0';
  htmlnode_info* head = FindHeadElement(root);
  if (!head) return 0;
  for (htmlnode_info* m = head->FirstChild; m; m = m->Next) {
    if ((m->Type != NodeStart && m->Type != NodeEmpty) || !m->Element || strcasecmp(m->Element, "meta") != 0)
      continue;
    if (const htmlattr_info* charset = FindAttribute(m, "charset"); charset && charset->Value && *charset->Value) {
      // strncpy leaves no terminator when the value fills the space, so the last byte is set by
      // hand; a long name is cut to size - 1 characters.
      std::strncpy(output, charset->Value, size - 1);
      output[size - 1] = '\0';
      return 1;
    }
    const htmlattr_info* name = FindAttribute(m, "name");
    const htmlattr_info* equiv = FindAttribute(m, "http-equiv");
    const bool contentType = (name && name->Value && strcasecmp(name->Value, "content-type") == 0) ||
                             (equiv && equiv->Value && strcasecmp(equiv->Value, "content-type") == 0);
    const htmlattr_info* content = FindAttribute(m, "content");
    if (!contentType || !content || !content->Value) continue;
    if (GetPropertyValue(content->Value, "charset=", output, size) && *output) return 1;
    // An empty or failed charset= does not end the search: the output is cleared again and the
    // next meta is tried.
    output[0] = '\0';
  }
  return 0;
}

STATUS ConversionStatus(uint16_t result) {
  if (result == CONVERSION_WARNINGS) return NOERROR;
  if (result == CONVERSION_ERRORS) return STS_GENERIC_FAILURE;
  return result;
}

uint16_t ConvertHTMLTree(const char* keywords, alterctx_info* c, htmlimport_info* im) {
  if (!im || !im->Parser || !im->ParseLexer || !im->ParseRoot) {
    if (c) SetImportCapture(&c->writer, nullptr);
    if (im) ReleaseImportParse(im);
    return CONVERSION_ERRORS;
  }
  setUnitFactors(keywords, im);
  im->SuppressBlackBackground = 0;
  char value[64];
  if (GetPropertyValue(im->ImportOptions, "SuppressBlackBackground=", value, sizeof value) &&
      EqualsNoCase(value, "Yes"))
    im->SuppressBlackBackground = 1;
  setDocumentCharset(im);
  if (!im->StyleClimbs) im->StyleClimbs = NewStyleClimbs();  // none: the climbs ask every node
  if (!im->InlineAnswers) im->InlineAnswers = NewInlineAnswers();  // none: each node's style is asked

  STATUS outcome = NOERROR;
  const htmlparser_info* parser = im->Parser;
  bool replay = false;
  if (!parser->Options.Markup && im->ParseLexer->Errors == 0 && c) {
    im->WalkStatus = NOERROR;
    // Depth 1 marks the outermost walk, which makes WalkHTMLTree parse the chunk's style sheet
    // first.
    WalkHTMLTree(c, im, im->ParseRoot, 1);
    if (im->WalkStatus != NOERROR) {
      // A failed step: nothing of the walk is written.
      SetImportCapture(&c->writer, nullptr);
      FreePendingRecords(im);
      outcome = im->WalkStatus;
    } else {
      replay = true;
    }
  }
  FreeCSSRuleList(&im->CssRules);
  FreeCSSRuleList(&im->CssRules2);
  FreeFontStack(im);

  ReportMarkupAdvice(im->ParseLexer);
  // Copied out now, because the parser is not to be read after ReleaseImportParse.
  const uint32_t errors = parser->TotalErrors, warnings = parser->TotalWarnings;
  FILE* messages = parser->MessageFile;
  // The records no longer need the tree: it goes before the item's list
  // grows by their copies.
  ReleaseImportParse(im);
  if (replay) outcome = replayPending(c, im);
  FreePendingRecords(im);
  if (c) SetImportCapture(&c->writer, nullptr);
  if (errors + warnings) ReportConversionTrailer(messages);
  // Errors outrank a failed step, and a failed step outranks warnings: with 0 errors, 3 warnings
  // and a refused write, the caller gets the write's status, not 1.
  if (errors) return CONVERSION_ERRORS;
  if (outcome != NOERROR) return outcome;
  return warnings ? CONVERSION_WARNINGS : static_cast<uint16_t>(NOERROR);
}
