// The text of one MIME part comes from the generator's MIME entry point.
#include <atomic>

#include "core/status.h"
#include "engine/rt_chunk.h"
#include "export/mime_types.h"

namespace {
std::atomic<MimeTextRenderer> installedRenderer{nullptr};

// The entry point is declared weak: a build without the generator has no
// definition, and its address is then null.
bool generatorPresent() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
#pragma GCC diagnostic ignored "-Waddress"
  return reinterpret_cast<void*>(&QuelmRTChunk::GenerateHTMLToMime) != nullptr;
#pragma GCC diagnostic pop
}
}  // namespace

void SetMimeTextRenderer(MimeTextRenderer renderer) { installedRenderer.store(renderer); }

STATUS RenderMimeText(QuelmRTChunk* chunk, const char* format, const char* options, uint16_t optionLength,
                      char* buffer, uint32_t* length, uint16_t partNumber, char* attachmentName, FILE* file,
                      const char* targetName, ActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData,
                      iconuse_info* icons, int32_t* collapseIcon) {
  if (!chunk) return STS_NOTHING_TO_WORK_ON;
  chunk->lastStatus = 0;
  chunk->errorCode = 0;
  if (attachmentName) attachmentName[0] = '\0';
  if (MimeTextRenderer renderer = installedRenderer.load()) {
    renderer(chunk, 0, 1, format, options, optionLength, buffer, length, partNumber, attachmentName, file,
             targetName, actOnText, queryLinkData, icons, collapseIcon);
  } else if (generatorPresent()) {
    chunk->GenerateHTMLToMime(0, 1, format, options, optionLength, buffer, length, partNumber, attachmentName, file,
                              targetName, actOnText, queryLinkData, icons, collapseIcon);
  } else {
    return STS_NOT_SUPPORTED;
  }
  if (chunk->lastStatus != 0) return chunk->lastStatus;
  return chunk->errorCode != 0 ? STS_GENERIC_FAILURE : NOERROR;
}
