// The generation entry points of a chunk, and the hooks through which the
// alteration engine's generation walk (action 2419) reaches the generator.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/attachments.h"
#include "core/messages.h"
#include "core/option_strings.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "core/upward_hooks.h"
#include "export/document_frame.h"
#include "core/export_contract.h"
#include "export/generation_context.h"
#include "export/generator.h"
#include "export/list_definitions.h"
#include "export/mime_types.h"
#include "export/output_pipeline.h"
#include "export/text_runs.h"
#include "host/host_log.h"
#include "host/host_store.h"
#include "host/host_time.h"

namespace {
constexpr uint16_t kSpillAttachFlags = 0x900;
constexpr uint16_t kMaxTableEntries = 255;  // entry 0 of each table stays empty

// Before the walk: what to generate and the item's paragraph-definition and
// style-name tables, in record order.
void prepareWalk(xmlgen_info* g, recnode_info* first, int setTargetType, uint16_t targetType, int finalCall) {
  if (!g) return;
  if (setTargetType) g->targetType = targetType;
  g->finalCallPending = finalCall ? 1 : 0;
  std::fill(std::begin(g->pabTable), std::end(g->pabTable), nullptr);
  std::fill(std::begin(g->styleNameTable), std::end(g->styleNameTable), nullptr);
  uint16_t pabs = 0, names = 0;
  for (recnode_info* n = first; n; n = n->next) {
    if (n->signature == SIG_CD_PABDEFINITION && pabs < kMaxTableEntries)
      g->pabTable[++pabs] = n;
    else if (n->signature == SIG_CD_STYLENAME && names < kMaxTableEntries)
      g->styleNameTable[++names] = n;
  }
  g->pabTableCount = pabs;
  g->styleNameCount = names;
  ResetPabsInForce(g);
}

void extendRange(xmlgen_info* g, recnode_info* node) {
  if (g) g->lastRecord = node;
}

int finalCallPending(const xmlgen_info* g) { return GenerationFinalCallPending(g); }

STATUS renderRange(xmlgen_info* g, recnode_info* first, DHANDLE, uint16_t mode) {
  if (!g) return STS_BAD_ARGUMENT;
  return GenerateRecordRange(g, first, g->lastRecord, mode);
}

STATUS finishWalk(xmlgen_info* g, DHANDLE) { return GenerateRecordRange(g, nullptr, nullptr, GEN_MODE_FINISH); }

uint16_t kindOfFormat(const char* format) {
  if (!format) return GEN_KIND_HTML;
  if (EqualsNoCase(format, "XHTML") || strncasecmp(format, "XHTML 1.0", 9) == 0) return GEN_KIND_XHTML;
  if (EqualsNoCase(format, "Plain Text") || EqualsNoCase(format, "Passthrough")) return GEN_KIND_TEXT;
  return GEN_KIND_HTML;
}

// The records are read before the options: the delimited-HTML pass of the
// option parse marks the loaded list, and finds nothing in an unloaded one.
void loadRecords(QuelmRTItem* item) {
  if (!item || !item->state || item->state->inputList || item->state->mode == ITEM_MODE_REBUILT || !item->itemName)
    return;
  STATUS status = NOERROR;
  reclist_info* list = SIAR(item, 0, item->Handle, item->itemName, &status);
  if (status == NOERROR && list)
    item->state->inputList = list;
  else if (list)
    DeleteRecordList(item->session, list);  // the walk reports the failure
}

// Releases what the generation owns: its texts, its own buffer (never the
// caller's), and the context itself.
void releaseGeneration(QuelmRTChunk* chunk, xmlgen_info* ctx, const char* callerBuffer) {
  if (ctx->buffer && ctx->buffer != callerBuffer) TrackedFree(chunk->session, ctx->buffer);
  ctx->buffer = nullptr;
  FreeGenerationContext(ctx);
  chunk->state->generation = nullptr;
}

void clearSessionResults(LSXLsiSession* s) {
  s->ValueSlot1[0] = '\0';
  s->TextBuffer[0] = '\0';
  s->TextLength = 0;
}

void keepFirstFailure(QuelmRTChunk* chunk, STATUS status) {
  if (chunk->lastStatus == NOERROR && status != NOERROR) chunk->lastStatus = status;
}

// Attaches the spill part to the note as "$FILE": from memory, or from its
// file, which is then removed from disk. A failed attach is echoed and kept
// in the chunk's status: the part's text would otherwise be missing from the
// message without a word.
void attachSpillFile(QuelmRTChunk* chunk, xmlgen_info* ctx, char* attachmentName) {
  LSXLsiSession* s = chunk->session;
  STATUS status = RunFlushSequence(ctx, 0);  // the text after the final flush (a postscript) belongs in the file
  // A refused close may have lost the file's tail: never attach what is cut.
  const STATUS closed = CloseSpillFile(ctx);
  if (status == NOERROR) status = closed;
  const bool onDisk = !ctx->spillPath.empty();
  if (status == NOERROR) {
    const DHANDLE note = chunk->item ? chunk->item->Handle : 0;
    const char* name = ctx->spillName.c_str();
    if (!note)
      status = STS_NOTHING_TO_WORK_ON;
    else if (onDisk)
      status = HostAttachFileGivenUp(note, "$FILE", 5, ctx->spillPath.c_str(), name, kSpillAttachFlags);
    else
      status = HostAttachBytes(note, "$FILE", 5, ctx->spillText.data(), static_cast<uint32_t>(ctx->spillText.size()),
                               name, kSpillAttachFlags);
  }
  // The text is in the note now, or the failure is reported: either way the
  // file must not linger in the shared spill directory.
  if (onDisk) ::unlink(ctx->spillPath.c_str());
  if (status != NOERROR) {
    HostGetErrorText(0, status, s->ValueSlot1, static_cast<uint16_t>(sizeof s->ValueSlot1));
    EchoMessage(s->ValueSlot1);
    keepFirstFailure(chunk, status);
  }
  if (attachmentName) std::snprintf(attachmentName, kAttachmentNameSize, "%s", ctx->spillName.c_str());
}
}  // namespace

void InstallGeneratorHooks() {
  generatorhooks_info hooks;
  hooks.prepare = &prepareWalk;
  hooks.extendRange = &extendRange;
  hooks.finalCallPending = &finalCallPending;
  hooks.renderRange = &renderRange;
  hooks.finish = &finishWalk;
  hooks.optionFlags = &GenerationOptionFlags;
  hooks.pabEquivalences = &GenerationPabEquivalences;
  SetGeneratorHooks(hooks);
}

void QuelmRTChunk::GenerateXML(int, int mimeMode, const char* subDefinition, const char* format, const char* options,
                               uint16_t optionLength, char* buffer, uint32_t* length, uint16_t partNumber, FILE* file,
                               const char* targetName, ActOnTextCallback actOnText,
                               QueryLinkDataCallback queryLinkData) {
  InstallGeneratorHooks();
  lastStatus = NOERROR;
  errorCode = 0;
  state->ActOnText = actOnText;
  state->QueryLinkData = queryLinkData;

  // Called on its own, the call makes the context it needs and drops it after.
  xmlgen_info* ctx = state->generation;
  const bool ownContext = ctx == nullptr;
  if (ownContext) {
    ctx = CreateGenerationContext(session);
    if (!ctx) {
      lastStatus = STS_OUT_OF_MEMORY;
      return;
    }
    state->generation = ctx;
  }
  ctx->session = session;
  ctx->mimeMode = mimeMode;
  ctx->partNumber = partNumber;
  ctx->outputFile = file;

  auto finish = [&]() {
    if (ownContext) releaseGeneration(this, ctx, buffer && length ? buffer : nullptr);
  };

  if (buffer && length) {
    ctx->buffer = buffer;
    ctx->bufferSize = *length;
    std::memset(buffer, 0, *length);
  } else {
    ctx->buffer = static_cast<char*>(TRACKED_ALLOC(session, kOutputBufferSize, 1));
    ctx->bufferSize = ctx->buffer ? kOutputBufferSize : 0;
    if (!ctx->buffer) {
      lastStatus = STS_OUT_OF_MEMORY;
      return finish();
    }
  }
  if (options && optionLength) {
    ctx->options = KeepOptionText(ctx, options, strnlen(options, optionLength));
    if (!ctx->options) {
      lastStatus = STS_OUT_OF_MEMORY;
      return finish();
    }
  }
  ctx->kind = kindOfFormat(format);
  ctx->imageHandling = HANDLING_DEFAULT;
  ctx->attachmentHandling = HANDLING_DEFAULT;
  ctx->cursor = ctx->buffer;
  ctx->outputExtent = 0;  // the buffer is all zeros

  STATUS frameStatus = NOERROR;
  if (!file) frameStatus = WriteGeneratedComment(ctx);
  ctx->item = item;
  ctx->chunk = this;
  ctx->targetName = targetName;
  tagTIMEDATE now;
  HostTimeNow(&now);
  HostLocalTime today{};
  HostTimeToLocal(&now, &today);

  loadRecords(item);
  if (ParseGenerationOptions(ctx) != NOERROR) {
    keepFirstFailure(this, STS_OUT_OF_MEMORY);
    return finish();
  }
  if (STATUS s = WriteFrameOpening(ctx, Definition, subDefinition, today); !frameStatus) frameStatus = s;

  SeekOutputEnd(ctx);
  if (errorCode == 0) {
    AlterRichText(ACT_GENERATE, 0, 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
    // A walk that met no target handed nothing to the generator: its
    // document-level pass still closes the head and opens the body.
    if (lastStatus == NOERROR && ctx->rangesRendered == 0)
      lastStatus = GenerateRecordRange(ctx, nullptr, nullptr, GEN_MODE_LAST_RANGE);
  }
  SeekOutputEnd(ctx);
  if (STATUS s = WriteFrameClosing(ctx); !frameStatus) frameStatus = s;
  keepFirstFailure(this, frameStatus);
  keepFirstFailure(this, ctx->outputStatus);

  // In NL mode the text holds NUL line ends: its length is where the cursor stands.
  session->TextLength = static_cast<uint16_t>(std::min<size_t>(BufferedLength(ctx), 0xFFFF));
  finish();
}

char* QuelmRTChunk::GenerateHTML(const char* subDefinition, const char* format, const char* options,
                                 uint16_t optionLength, ActOnTextCallback actOnText,
                                 QueryLinkDataCallback queryLinkData) {
  if (actOnText) state->ActOnText = actOnText;
  if (queryLinkData) state->QueryLinkData = queryLinkData;
  errorCode = 0;
  clearSessionResults(session);
  xmlgen_info* ctx = CreateGenerationContext(session);
  if (!ctx) {
    lastStatus = STS_OUT_OF_MEMORY;
    return nullptr;
  }
  state->generation = ctx;
  if (options && optionLength == 0) optionLength = static_cast<uint16_t>(strnlen(options, 0xFFFF));

  GenerateXML(0, 0, subDefinition, format, options, optionLength, nullptr, nullptr, 0, nullptr, nullptr,
              state->ActOnText, state->QueryLinkData);

  auto* result = static_cast<char*>(TRACKED_ALLOC(session, kOutputBufferSize, 1));
  if (result && ctx->buffer)
    std::memcpy(result, ctx->buffer, std::min<size_t>(session->TextLength, kOutputBufferSize - 1));
  if (!result) keepFirstFailure(this, STS_OUT_OF_MEMORY);
  releaseGeneration(this, ctx, nullptr);
  state->ActOnText = nullptr;
  return result;
}

void QuelmRTChunk::GenerateHTMLToMime(int unused, int mimeMode, const char* format, const char* options,
                                      uint16_t optionLength, char* buffer, uint32_t* length, uint16_t partNumber,
                                      char* attachmentName, FILE* file, const char* targetName,
                                      ActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData,
                                      iconuse_info* icons, int32_t* collapseIcon) {
  errorCode = 0;
  clearSessionResults(session);
  if (attachmentName) attachmentName[0] = '\0';
  xmlgen_info* ctx = CreateGenerationContext(session);
  if (!ctx) {
    lastStatus = STS_OUT_OF_MEMORY;
    if (length) *length = 0;
    return;
  }
  state->generation = ctx;
  if (icons) {
    ctx->docLinkIconUsed = icons->docLink;
    ctx->viewLinkIconUsed = icons->viewLink;
    ctx->dbLinkIconUsed = icons->dbLink;
    ctx->anchorLinkIconUsed = icons->anchorLink;
  }
  if (collapseIcon) ctx->collapseIconUsed = *collapseIcon;

  GenerateXML(unused, mimeMode, "", format, options, optionLength, buffer, length, partNumber, file, targetName,
              actOnText, queryLinkData);

  if (icons) {
    icons->docLink = ctx->docLinkIconUsed;
    icons->viewLink = ctx->viewLinkIconUsed;
    icons->dbLink = ctx->dbLinkIconUsed;
    icons->anchorLink = ctx->anchorLinkIconUsed;
  }
  if (collapseIcon) *collapseIcon = ctx->collapseIconUsed;

  if (!file) {
    if (ctx->spilling) attachSpillFile(this, ctx, attachmentName);
  } else if (ctx->buffer) {
    // The closing tags and the postscript came after the final flush.
    keepFirstFailure(this, RunFlushSequence(ctx, 0));
    if (std::fflush(file) != 0) keepFirstFailure(this, ERR_HOST_IO);
  }
  if (length) *length = session->TextLength;
  releaseGeneration(this, ctx, buffer && length ? buffer : nullptr);
}
