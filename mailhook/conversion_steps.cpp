// The steps table of the mail roads and its defaults.
#include "mailhook/conversion_steps.h"

#include <mutex>

#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/rt_chunk.h"
#include "core/status.h"
#include "host/host_ini.h"
#include "host/host_log.h"
#include "mailhook/addin.h"
#include "mailhook/link_context.h"
#include "mailhook/link_walker.h"

namespace {

STATUS connectBackend(QuelmRTItem* item, DHANDLE note, const char* itemName, int create) {
  return item ? item->ConnectBackend(note, itemName, create) : STS_BAD_ARGUMENT;
}

uint16_t graphicStorage(QuelmRTChunk* chunk, char* buffer, uint16_t size) {
  return chunk ? chunk->GetPropertyText("GraphicStorage", buffer, size) : 0;
}

STATUS makeGraphicInline(QuelmRTChunk* chunk) {
  if (!chunk) return STS_BAD_ARGUMENT;
  if (chunk->SetPropertyText("GraphicStorage", "inline", 6)) return NOERROR;
  return chunk->lastStatus ? chunk->lastStatus : STS_GENERIC_FAILURE;
}

// True unless the item's loaded records hold no bitmap picture.
bool mayHoldBitmaps(const QuelmRTItem* item) {
  const reclist_info* list = item && item->state ? item->state->inputList : nullptr;
  if (!list) return true;
  for (const recnode_info* n = list->head; n; n = n->next)
    if (n->signature == SIG_CD_BITMAPHEADER) return true;
  return false;
}

STATUS convertBitmaps(QuelmRTChunk* chunk, const char* options) {
  if (!chunk) return STS_BAD_ARGUMENT;
  // A message without bitmap pictures is not rewritten for nothing.
  if (!mayHoldBitmaps(chunk->item)) return NOERROR;
  chunk->ConvertBitmaps(options);
  return chunk->lastStatus;
}

STATUS holdStep(linkctx_info*, DHANDLE note) { return HoldMessage(note); }
STATUS traceStep(linkctx_info*, DHANDLE note, const char* path) { return CopyToTraceDb(note, path ? path : ""); }
STATUS linksStep(linkctx_info* context, DHANDLE note) {
  return context ? ConvertDocLinks(context, note) : STS_BAD_ARGUMENT;
}

// The MIME writer: 0 once the item's part items replace the rich text; a
// build without the generator answers STS_NOT_SUPPORTED and leaves the note.
STATUS mimeWriter(QuelmRTItem* item, const mimerequest_info* r) {
  if (!item || !r) return STS_BAD_ARGUMENT;
  auto length = [](uint32_t n) { return static_cast<uint16_t>(n > 0xFFFF ? 0 : n); };
  item->ConvertToMIME(r->targetItem, r->htmlContentType, r->plainContentType, r->htmlFormat, r->options,
                      length(r->optionsLength), r->htmlOptions, length(r->htmlOptionsLength), nullptr);
  return item->lastStatus ? item->lastStatus : (item->errorCode ? STS_GENERIC_FAILURE : NOERROR);
}

std::mutex stepsLock;
mailhooksteps_info& installed() {
  static mailhooksteps_info steps = DefaultMailHookSteps();
  return steps;
}

template <typename F>
void take(F& field, F given) {
  if (given) field = given;
}
}  // namespace

mailhooksteps_info DefaultMailHookSteps() {
  mailhooksteps_info s{};
  s.connectItem = &connectBackend;
  s.graphicStorage = &graphicStorage;
  s.makeGraphicInline = &makeGraphicInline;
  s.convertBitmaps = &convertBitmaps;
  s.convertToMIME = &mimeWriter;
  s.holdMessage = &holdStep;
  s.copyToTraceDb = &traceStep;
  s.convertDocLinks = &linksStep;
  s.handleOpenEvent = &HandleOpenEvent;
  s.handleUpdateEvent = &HandleUpdateEvent;
  return s;
}

void SetMailHookSteps(const mailhooksteps_info* steps) {
  mailhooksteps_info next = DefaultMailHookSteps();
  if (steps) {
    take(next.connectItem, steps->connectItem);
    take(next.graphicStorage, steps->graphicStorage);
    take(next.makeGraphicInline, steps->makeGraphicInline);
    take(next.convertBitmaps, steps->convertBitmaps);
    take(next.convertToMIME, steps->convertToMIME);
    take(next.holdMessage, steps->holdMessage);
    take(next.copyToTraceDb, steps->copyToTraceDb);
    take(next.convertDocLinks, steps->convertDocLinks);
    take(next.handleOpenEvent, steps->handleOpenEvent);
    take(next.handleUpdateEvent, steps->handleUpdateEvent);
  }
  std::lock_guard<std::mutex> g(stepsLock);
  installed() = next;
}

mailhooksteps_info CurrentMailHookSteps() {
  std::lock_guard<std::mutex> g(stepsLock);
  return installed();
}
