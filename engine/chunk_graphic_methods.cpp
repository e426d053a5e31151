// The picture and attachment-icon methods of a chunk: bitmap conversion,
// picture export, and the rebuilt icons of file attachments.
#include <cstring>

#include "core/session.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"

namespace {
constexpr const char* kInline = "inline";

// Sends an icon action with a copy of the options in the work state's
// CallOptions for the length of the call.
uint16_t sendIconAction(QuelmRTChunk* chunk, uint16_t action, int32_t large, const char* newName,
                        const char* options) {
  LSXLsiSession* s = chunk->session;
  if (!s || !s->WorkState) return STS_BAD_ARGUMENT;
  chunk->lastStatus = NOERROR;
  char* copy = nullptr;
  if (options && *options) {
    const size_t n = std::strlen(options);
    copy = static_cast<char*>(TRACKED_ALLOC(s, static_cast<uint32_t>(n + 1), 1));
    if (!copy) return STS_OUT_OF_MEMORY;
    std::memcpy(copy, options, n);
    s->WorkState->CallOptions = copy;
  }
  chunk->AlterRichText(action, static_cast<uint16_t>(large), 0, 0, 0, nullptr, newName, nullptr, nullptr);
  if (copy) {
    s->WorkState->CallOptions = nullptr;
    TrackedFree(s, copy);
  }
  return chunk->lastStatus;
}
}  // namespace

void QuelmRTChunk::ConvertBitmaps(const char* options) {
  lastStatus = NOERROR;
  AlterRichText(ACT_CONVERT_BITMAPS, 0, 0, 0, 0, options, nullptr, nullptr, nullptr);
}

uint16_t QuelmRTChunk::ExportGraphic(const char* path, const char* options) {
  if (!path) return STS_BAD_ARGUMENT;
  lastStatus = NOERROR;
  AlterRichText(ACT_GRAPHIC_STORAGE, ACT_EXPORT_GRAPHIC, 0, 0, 0, kInline, nullptr, nullptr, nullptr);
  if (lastStatus != NOERROR) return lastStatus;
  ConvertBitmaps("");
  if (lastStatus != NOERROR) return lastStatus;
  if (session && session->WorkState) session->ValueSlot1[0] = '\0';
  AlterRichText(ACT_EXPORT_GRAPHIC, 0, 0, 0, 0, path, options, nullptr, nullptr);
  return lastStatus;
}

uint16_t QuelmRTChunk::RefreshAttachmentIcon(int32_t large, const char* options) {
  return sendIconAction(this, ACT_REFRESH_ATTACHMENT_ICON, large, nullptr, options);
}

uint16_t QuelmRTChunk::RenameAttachment(const char* newName, int32_t large, const char* options) {
  return sendIconAction(this, ACT_RENAME_ATTACHMENT, large, newName, options);
}
