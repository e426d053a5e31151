/*
 * Sets up and tears down the state of one generation, and answers small questions about it. A
 * context starts zeroed and tied to a session, whose tracked allocator supplies the option texts.
 * Short option texts are packed into room inside the context and then into shared blocks, so
 * teardown must tell them from texts that have an allocation of their own. The character-set
 * translator is loaded on first request and released with the context.
 */
#include "export/generation_context.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "core/session.h"
#include "core/tracked_alloc.h"
#include "export/close_tags.h"
#include "host/host_store.h"

size_t SpillKeptInMemory = size_t{64} << 10;

xmlgen_info* CreateGenerationContext(LSXLsiSession* session) {
  auto* ctx = new (std::nothrow) xmlgen_info();
  if (!ctx) return nullptr;
  ctx->session = session;
  // Nearly every generation writes font runs: their text gets its room at
  // once rather than by doublings (without it, the first run grows it).
  try {
    ctx->runText.reserve(256);
  } catch (const std::bad_alloc&) {
  }
  return ctx;
}

// Accepts null. Without a session no tracked text can be freed, so those pointers are only
// cleared.
void FreeGenerationContext(xmlgen_info* ctx) {
  if (!ctx) return;
  LSXLsiSession* s = ctx->session;
  char** texts[] = {
      &ctx->options,          &ctx->ImageURLDirectory,       &ctx->AttachmentURLDirectory,
      &ctx->InPlaceImageURLDirectory, &ctx->InPlaceAttachmentURLDirectory, &ctx->ImageDirectory,
      &ctx->AttachmentDirectory, &ctx->DefaultSubdirectory,  &ctx->AttachmentGraphic,
      &ctx->LinkURLDirectory, &ctx->BrokenLinkURL,           &ctx->BrokenLinkGraphic,
      &ctx->CollapseGraphic,  &ctx->ExpandGraphic,           &ctx->TabGraphic,
      &ctx->DelimitedHTMLStart, &ctx->DelimitedHTMLEnd,      &ctx->CSSBulletGraphic,
      &ctx->CSSCircleBulletGraphic, &ctx->CSSSquareBulletGraphic, &ctx->CSSCheckBulletGraphic,
      &ctx->DBLinkGraphic,    &ctx->ViewLinkGraphic,         &ctx->DoclinkGraphic,
      &ctx->AnchorLinkGraphic, &ctx->OpenDatabaseString,     &ctx->OpenViewString,
      &ctx->OpenDocumentString, &ctx->OpenImageResourceString, &ctx->OpenElementString,
      &ctx->CSSTabNoSelBackgroundColor, &ctx->CSSTabNoSelTextColor, &ctx->CSSTabSelBackgroundColor,
      &ctx->CSSTabSelTextColor, &ctx->DoclinkText,           &ctx->BlankAltString,
      &ctx->FileNamesFld,     &ctx->SeeAttachedMsg,
  };
  for (char** t : texts) {
    // A kept text lies inside a larger block or the context itself, so freeing it alone would hand
    // the allocator an address it never gave out.
    if (*t && s && !IsKeptOptionText(ctx, *t)) TrackedFree(s, *t);
    *t = nullptr;
  }
  // Must follow the loop above, because IsKeptOptionText recognises texts by these block ranges.
  for (auto& [block, size] : ctx->optionBlocks)
    if (s) TrackedFree(s, block);
  ctx->optionBlocks.clear();
  for (char*& t : ctx->borderRules) {
    if (t && s) TrackedFree(s, t);
    t = nullptr;
  }
  ClearCloseTags(ctx);
  // The spill block goes back to the session for its next generation.
  if (s && ctx->spillText.capacity() > s->spillScratch.capacity()) {
    // Emptied before the swap, so the session receives capacity but no old text; the smaller block
    // goes away with the context.
    ctx->spillText.clear();
    s->spillScratch.swap(ctx->spillText);
  }
  // A spill file still open was never attached: its text goes with it.
  if (ctx->spillFd >= 0) {
    ::close(ctx->spillFd);
    ctx->spillFd = -1;
    ::unlink(ctx->spillPath.c_str());
  }
  // A handle the parse did not open itself is left open.
  if (ctx->imageDatabaseOpened && ctx->imageDatabase) HostDbClose(ctx->imageDatabase);
  if (ctx->charsetDescriptor) HostCharsetFree(ctx->charsetDescriptor);
  delete ctx;
}

// The text needs no NUL of its own. With the initial 768 bytes free, n = 800 needs 801, so a
// 2048-byte block is taken and 1247 bytes remain; what was left of the earlier room is not used
// again.
char* KeepOptionText(xmlgen_info* ctx, const char* text, size_t n) {
  if (!ctx || !text) return nullptr;
  if (n + 1 > ctx->optionLeft) {
    // A block for this text and the ones after it.
    constexpr size_t kBlockSize = 2048;
    const size_t size = std::max(n + 1, kBlockSize);
    // Tested before the size is narrowed to 32 bits for the allocator.
    if (size >= kLargestBlock) return nullptr;
    auto* block = static_cast<char*>(TRACKED_ALLOC(ctx->session, static_cast<uint32_t>(size), 0));
    if (!block) return nullptr;
    try {
      ctx->optionBlocks.emplace_back(block, size);
    } catch (const std::bad_alloc&) {
      // Unlisted, the block would never be found at teardown.
      TrackedFree(ctx->session, block);
      return nullptr;
    }
    ctx->optionAt = block;
    ctx->optionLeft = size;
  }
  char* copy = ctx->optionAt;
  if (n) std::memcpy(copy, text, n);
  copy[n] = '\0';
  ctx->optionAt += n + 1;
  ctx->optionLeft -= n + 1;
  return copy;
}

bool IsKeptOptionText(const xmlgen_info* ctx, const char* text) {
  auto inside = [text](const char* start, size_t size) {
    // std::less orders pointers into unrelated blocks, which the built-in operators do not
    // guarantee.
    return std::less_equal<const char*>()(start, text) && std::less<const char*>()(text, start + size);
  };
  if (inside(ctx->optionRoom, sizeof ctx->optionRoom)) return true;
  for (const auto& [block, size] : ctx->optionBlocks)
    if (inside(block, size)) return true;
  return false;
}

// A failed load leaves the translator null, so a later call tries again; the earliest output
// status is kept.
const HostCharset* GenerationCharset(xmlgen_info* ctx) {
  if (!ctx) return nullptr;
  if (!ctx->charsetDescriptor) {
    HostCharset* d = nullptr;
    // Output in a set that cannot be loaded would carry other characters:
    // the generation fails with the load's status.
    if (const STATUS s = HostCharsetLoad(ctx->charset, &d))
      ctx->outputStatus = ctx->outputStatus ? ctx->outputStatus : s;
    else
      ctx->charsetDescriptor = d;
  }
  return ctx->charsetDescriptor;
}

uint32_t GenerationOptionFlags(const xmlgen_info* generation) { return generation ? generation->flags1 : 0; }

// Points into the context, so it is valid only as long as the context is.
pabequiv_info* GenerationPabEquivalences(xmlgen_info* generation) {
  return generation ? &generation->pabRemap : nullptr;
}

// Limits are inclusive and tested in order, so they are expected to ascend. With 8, 10, 12, 14,
// 18, 24, size 12 gives 3 and size 25 gives 7.
uint16_t PointSizeToHTMLSize(const xmlgen_info* ctx, uint16_t pointSize) {
  const uint16_t limits[6] = {ctx->Font1, ctx->Font2, ctx->Font3, ctx->Font4, ctx->Font5, ctx->Font6};
  for (uint16_t i = 0; i < 6; ++i)
    if (pointSize <= limits[i]) return static_cast<uint16_t>(i + 1);
  return 7;
}
