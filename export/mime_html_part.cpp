// The text of one MIME part comes from the generator's MIME entry point.
#include <atomic>

#include "core/status.h"
#include "core/rt_chunk.h"
#include "export/mime_types.h"

namespace {
// Produces the text of one MIME part from a chunk, through the process-wide renderer when one is
// installed, else through the chunk's own generator. Null, the initial value, selects the
// generator.
std::atomic<MimeTextRenderer> installedRenderer{nullptr};
}  // namespace

void SetMimeTextRenderer(MimeTextRenderer renderer) { installedRenderer.store(renderer); }

STATUS RenderMimeText(QuelmRTChunk* chunk, const char* format, const char* options, uint16_t optionLength,
                      char* buffer, uint32_t* length, uint16_t partNumber, char* attachmentName, FILE* file,
                      const char* targetName, ActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData,
                      iconuse_info* icons, int32_t* collapseIcon) {
  if (!chunk) return STS_NOTHING_TO_WORK_ON;
  // The outcome is read back from these two fields, so a value left by an earlier call would pass
  // for a failure of this one.
  chunk->lastStatus = 0;
  chunk->errorCode = 0;
  // Callers take a non-empty name to mean that the text went into an attachment.
  if (attachmentName) attachmentName[0] = '\0';
  // One load serves both test and call, so a concurrent store can't slip a null in between.
  if (MimeTextRenderer renderer = installedRenderer.load()) {
    renderer(chunk, 0, 1, format, options, optionLength, buffer, length, partNumber, attachmentName, file,
             targetName, actOnText, queryLinkData, icons, collapseIcon);
  } else {
    chunk->GenerateHTMLToMime(0, 1, format, options, optionLength, buffer, length, partNumber, attachmentName, file,
                              targetName, actOnText, queryLinkData, icons, collapseIcon);
  }
  if (chunk->lastStatus != 0) return chunk->lastStatus;
  return chunk->errorCode != 0 ? STS_GENERIC_FAILURE : NOERROR;
}
