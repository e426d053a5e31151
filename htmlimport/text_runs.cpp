// Text runs. This build writes a text node's text in the item's default
// font.
#include "core/rt_item.h"
#include "engine/alter_contract.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/pending_records.h"

STATUS ImportTextNode(alterctx_info* c, htmlimport_info* im, htmlnode_info* n) {
  char* buffer = im->Session->TextBuffer;
  const uint16_t length = CopyTextNodeText(im, n, buffer, static_cast<uint16_t>(kTextBufferSize - 8), nullptr);
  if (length == 0) return NOERROR;
  const uint8_t* header = c->writer.item ? c->writer.item->state->defaultTextHeader : nullptr;
  return AppendTextRecord(buffer, length, header, im);
}
