#include "export/generation_context.h"

#include <unistd.h>

#include <new>

#include "core/session.h"
#include "core/tracked_alloc.h"
#include "export/close_tags.h"
#include "host/host_store.h"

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
    if (*t && s) TrackedFree(s, *t);
    *t = nullptr;
  }
  for (char*& t : ctx->borderRules) {
    if (t && s) TrackedFree(s, t);
    t = nullptr;
  }
  ClearCloseTags(ctx);
  // A spill file still open was never attached: its text goes with it.
  if (ctx->spillFile) {
    std::fclose(ctx->spillFile);
    ctx->spillFile = nullptr;
    ::unlink(ctx->spillPath.c_str());
  }
  if (ctx->imageDatabaseOpened && ctx->imageDatabase) HostDbClose(ctx->imageDatabase);
  if (ctx->charsetDescriptor) HostCharsetFree(ctx->charsetDescriptor);
  delete ctx;
}

const HostCharset* GenerationCharset(xmlgen_info* ctx) {
  if (!ctx) return nullptr;
  if (!ctx->charsetDescriptor) {
    HostCharset* d = nullptr;
    if (HostCharsetLoad(ctx->charset, &d) == NOERROR) ctx->charsetDescriptor = d;
  }
  return ctx->charsetDescriptor;
}

uint32_t GenerationOptionFlags(const xmlgen_info* generation) { return generation ? generation->flags1 : 0; }

pabequiv_info* GenerationPabEquivalences(xmlgen_info* generation) {
  return generation ? &generation->pabRemap : nullptr;
}

uint16_t PointSizeToHTMLSize(const xmlgen_info* ctx, uint16_t pointSize) {
  const uint16_t limits[6] = {ctx->Font1, ctx->Font2, ctx->Font3, ctx->Font4, ctx->Font5, ctx->Font6};
  for (uint16_t i = 0; i < 6; ++i)
    if (pointSize <= limits[i]) return static_cast<uint16_t>(i + 1);
  return 7;
}
