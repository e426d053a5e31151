// The Body steps of the mail roads.
#include "mailhook/conversion_steps.h"

#include <atomic>

#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/rt_chunk.h"
#include "core/status.h"

namespace {

// True unless the item's loaded records hold no bitmap picture.
bool mayHoldBitmaps(const QuelmRTItem* item) {
  // With no item, state or record list to look at, the answer is true, so the conversion runs
  // rather than being skipped on a guess.
  const reclist_info* list = item && item->state ? item->state->inputList : nullptr;
  if (!list) return true;
  for (const recnode_info* n = list->head; n; n = n->next)
    if (n->signature == SIG_CD_BITMAPHEADER) return true;
  return false;
}

std::atomic<MimeWriterFn> testWriter{nullptr};
}  // namespace

uint16_t GraphicStorage(QuelmRTChunk* chunk, char* buffer, uint16_t size) {
  return chunk ? chunk->GetPropertyText("GraphicStorage", buffer, size) : 0;
}

STATUS MakeGraphicInline(QuelmRTChunk* chunk) {
  if (!chunk) return STS_BAD_ARGUMENT;
  if (chunk->SetPropertyText("GraphicStorage", "inline", 6)) return NOERROR;
  // A refused property may leave lastStatus at 0, which would read as success; the generic failure
  // prevents that.
  return chunk->lastStatus ? chunk->lastStatus : STS_GENERIC_FAILURE;
}

STATUS ConvertMessageBitmaps(QuelmRTChunk* chunk, const char* options) {
  if (!chunk) return STS_BAD_ARGUMENT;
  // A message without bitmap pictures is not rewritten for nothing.
  if (!mayHoldBitmaps(chunk->item)) return NOERROR;
  chunk->ConvertBitmaps(options);
  return chunk->lastStatus;
}

// 0 once the item's part items replace the rich text.
STATUS WriteMimeParts(QuelmRTItem* item, const mimerequest_info* r) {
  // The test writer comes before the argument check, so it also receives null arguments.
  if (const MimeWriterFn writer = testWriter.load(std::memory_order_acquire)) return writer(item, r);
  if (!item || !r) return STS_BAD_ARGUMENT;
  // ConvertToMIME takes 16-bit lengths. A longer one is passed as 0 instead of being cut: 65541
  // would otherwise turn into 5.
  auto length = [](uint32_t n) { return static_cast<uint16_t>(n > 0xFFFF ? 0 : n); };
  item->ConvertToMIME(r->targetItem, r->htmlContentType, r->plainContentType, r->htmlFormat, r->options,
                      length(r->optionsLength), r->htmlOptions, length(r->htmlOptionsLength), nullptr);
  // An error flagged by errorCode alone still has to give a nonzero status.
  return item->lastStatus ? item->lastStatus : (item->errorCode ? STS_GENERIC_FAILURE : NOERROR);
}

// The release store pairs with the acquire load in WriteMimeParts.
void SetMimeWriter(MimeWriterFn writer) { testWriter.store(writer, std::memory_order_release); }
