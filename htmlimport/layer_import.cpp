// Positioned layers: a div placed by CSS becomes a layer whose position,
// size, stacking order, background, class, id and paragraph come from the
// element and its style.
#include <cstdio>
#include <cstring>

#include "builders/layer_records.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "htmlimport/block_strings.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlparse/parser_setup.h"

namespace {

constexpr size_t kLayerOptionSize = 2048;

const char* const kLayerProperties[] = {"position", "left",   "top",    "right", "bottom",
                                        "width",    "height", "background-color", ""};

// "name=<q>value<q> " for an attribute; a value that does not fit is left
// out whole rather than cut.
void appendAttribute(htmlnode_info* div, const char* attribute, const char* name, char* options) {
  char* value = GetAttributeValue(div, attribute);
  if (!value) return;
  const char quote = !std::strchr(value, '\'') ? '\'' : !std::strchr(value, '"') ? '"' : '|';
  const size_t used = std::strlen(options);
  const int n = std::snprintf(options + used, kLayerOptionSize - used, "%s=%c%s%c ", name, quote, value, quote);
  if (n < 0 || used + static_cast<size_t>(n) >= kLayerOptionSize) options[used] = '\0';
  FreeParserBlock(value);
}

}  // namespace

STATUS ImportLayer(alterctx_info* c, htmlimport_info* im, htmlnode_info* div, int) {
  if (!c || !im || !div || !c->writer.item) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = im->Session;
  const int32_t z = FindStyleInteger(div, "z-index", im->CssRules, im->CssRules2, 0);
  auto* options = static_cast<char*>(TRACKED_ALLOC(s, kLayerOptionSize, 1));
  if (!options) return STS_OUT_OF_MEMORY;
  AppendStyleProperties(div, kLayerProperties, im->CssRules, im->CssRules2, options, kLayerOptionSize);
  appendAttribute(div, "class", "LayerHTMLClass", options);
  appendAttribute(div, "id", "LayerHTMLID", options);

  blockstyle_info style = ImportBlockStyle(im);
  s->TextLength = 0;
  BuildParagraphString(style, div, s->TextBuffer, kTextBufferSize);
  _CDPABDEFEXT defs[2] = {};
  paramask_info masks[2] = {};
  NoteStatus(im, c->writer.item->ParseParagraphString(s->TextBuffer, "", defs, &c->paragraphChanges,
                                                      c->paragraphInclude, c->paragraphExclude,
                                                      &c->paragraphShifts, masks));
  c->newPab = defs[0];
  c->paragraphMask = masks[0];
  // No hide formula waits in the text buffer for the builder.
  s->TextLength = 0;
  const STATUS status = BuildLayerRecords(static_cast<uint16_t>(z), c, options, nullptr);
  TrackedFree(s, options);
  return status;
}
