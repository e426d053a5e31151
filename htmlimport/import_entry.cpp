// The three import entry points: each makes the import context, reads the
// caller's options into it, runs a parse driver and then the conversion,
// whose records reach the item through the alteration's record writer.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "htmlimport/import_context.h"
#include "htmlimport/font_stack.h"
#include "htmlimport/import_options.h"
#include "htmlimport/parse_drivers.h"
#include "htmlimport/pending_records.h"
#include "htmlimport/style_sheet_parser.h"
#include "htmlimport/tree_conversion.h"

namespace {

uint64_t handOffMark(const void* context) {
  static const uint64_t secret = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device() ^ 0x9E3779B97F4A7C15ull;
  }();
  return reinterpret_cast<uintptr_t>(context) ^ secret;
}

// Clears a context for a new import. The per-level table states above level
// 0 are left as they are: a table start clears the state of its own level
// before anything reads it, and most pages never reach them.
void clearContext(htmlimport_info* im) {
  auto* bytes = reinterpret_cast<unsigned char*>(im);
  constexpr size_t kLevelsStart = offsetof(htmlimport_info, TableLevels);
  constexpr size_t kKeptStart = kLevelsStart + sizeof(importtablelevel_info);
  constexpr size_t kKeptEnd = kLevelsStart + sizeof im->TableLevels;
  std::memset(bytes, 0, kKeptStart);
  std::memset(bytes + kKeptEnd, 0, sizeof *im - kKeptEnd);
}

htmlimport_info* newContext() {
  auto* im = static_cast<htmlimport_info*>(std::malloc(sizeof(htmlimport_info)));
  if (im) clearContext(im);
  return im;
}

// Everything the context owns apart from its own memory.
void releaseContext(htmlimport_info* im) {
  ReleaseImportParse(im);
  FreePendingRecords(im);
  FreeCSSRuleList(&im->CssRules);
  FreeCSSRuleList(&im->CssRules2);
  FreeFontStack(im);
  for (char** copy : {&im->LocalResourcePrefix, &im->BlankAltString, &im->DoclinkText, &im->ImportOptions,
                      &im->PassthruStart, &im->PassthruEnd}) {
    if (*copy && im->Session) TrackedFree(im->Session, *copy);
    *copy = nullptr;
  }
  im->HandOffMark = 0;
}

STATUS convert(alterctx_info* c, htmlimport_info* im) {
  SetImportCapture(&c->writer, im);
  return ConversionStatus(ConvertHTMLTree("indent", c, im));
}

// Every road ends here: no record written later through the same
// alteration reaches the context.
STATUS finish(STATUS status, alterctx_info* c, htmlimport_info* im, bool owned) {
  SetImportCapture(&c->writer, nullptr);
  releaseContext(im);
  if (owned) std::free(im);
  return status;
}

}  // namespace

bool HoldsParsedImport(const void* buffer) {
  if (!buffer) return false;
  uint64_t mark;
  std::memcpy(&mark, buffer, sizeof mark);
  return mark == handOffMark(buffer);
}

void DiscardParsedImport(void* buffer) {
  if (!HoldsParsedImport(buffer)) return;
  releaseContext(static_cast<htmlimport_info*>(buffer));
}

STATUS ImportHTMLFile(const char* path, const char* options, alterctx_info* c) {
  if (!c || !c->session) return STS_BAD_ARGUMENT;
  htmlimport_info* im = newContext();
  if (!im) return STS_OUT_OF_MEMORY;
  im->Session = c->session;
  im->SavedPabId = static_cast<uint16_t>(c->currentPabRef[2] | (c->currentPabRef[3] << 8));
  if (im->SavedPabId == 0) im->SavedPabId = 1;
  SetUpImportFonts(c, im, options);
  STATUS status = ReadFileImportOptions(im, options);
  if (status != NOERROR) return finish(status, c, im, true);
  SetImportCapture(&c->writer, im);
  im->ImportOptions = CopyImportOptions(im->Session, options, 201, 1024, "");
  if (!im->ImportOptions) return finish(STS_OUT_OF_MEMORY, c, im, true);
  status = ParseHTMLFile(path, "indent", im);
  if (status == STS_NOTHING_TO_WORK_ON) c->errorWord = ERRC_IMPORT_NO_SOURCE;
  if (status == NOERROR) {
    SetBaseDirectoryFromPath(im, path);
    status = convert(c, im);
  }
  return finish(status, c, im, true);
}

STATUS ImportHTMLText(const char* html, uint32_t length, const char* options, alterctx_info* c,
                      htmlimport_info* given, uint16_t mode) {
  const bool consuming = mode == (IMPORT_PARSE_ONLY | IMPORT_CONSUME_TEXT);
  if (consuming) mode = IMPORT_PARSE_ONLY;
  if (!c || !c->session || mode > IMPORT_CONVERT_EARLIER_PARSE || (mode != IMPORT_PARSE_AND_CONVERT && !given))
    return STS_BAD_ARGUMENT;
  // Mode 2 converts only what a parse-only call left; a buffer holding
  // anything else is never read as a context.
  if (mode == IMPORT_CONVERT_EARLIER_PARSE && !HoldsParsedImport(given)) return STS_NOTHING_TO_WORK_ON;
  htmlimport_info* im = given ? given : newContext();
  if (!im) return STS_OUT_OF_MEMORY;
  const bool owned = !given;
  if (mode != IMPORT_CONVERT_EARLIER_PARSE) {
    if (given && HoldsParsedImport(given)) releaseContext(given);  // a parse nobody converted
    // A context of our own comes cleared; it is large, so it is not cleared twice.
    if (given) clearContext(im);
    im->Session = c->session;
    im->ResolveDoclinks = 1;
    im->ImportOptions = CopyImportOptions(im->Session, options, 201, 1024, "");
    STATUS status = im->ImportOptions ? ParseHTMLText(html, length, "indent", im, consuming) : STS_OUT_OF_MEMORY;
    if (mode == IMPORT_PARSE_AND_CONVERT && status == STS_NOTHING_TO_WORK_ON) c->errorWord = ERRC_IMPORT_NO_SOURCE;
    if (mode == IMPORT_PARSE_ONLY && status == NOERROR) {
      im->HandOffMark = handOffMark(im);
      return NOERROR;
    }
    if (status != NOERROR || mode == IMPORT_PARSE_ONLY) return finish(status, c, im, owned);
  }
  im->HandOffMark = 0;  // taken: a second conversion finds nothing
  if (im->SavedPabId == 0) im->SavedPabId = 1;
  SetUpImportFonts(c, im, options);
  STATUS status = ReadTextImportOptions(im, options);
  if (status == NOERROR) status = convert(c, im);
  return finish(status, c, im, owned);
}

STATUS ImportHTMLFromItem(reclist_info* source, reclist_info* target, const char* options, alterctx_info* c) {
  if (!c || !c->session) return STS_BAD_ARGUMENT;
  htmlimport_info* im = newContext();
  if (!im) return STS_OUT_OF_MEMORY;
  im->Session = c->session;
  im->SavedPabId = 1;
  SetUpImportFonts(c, im, options);
  STATUS status = ReadItemOptionsBeforeParse(im, options);
  if (status != NOERROR) return finish(status, c, im, true);
  SetImportCapture(&c->writer, im);
  DefaultPabTemplate(&c->currentPab);
  DefaultPabTemplate(&c->paragraphChange[0]);
  DefaultPabTemplate(&c->paragraphChange[1]);
  im->SourceRecords = source;
  im->TargetRecords = target;
  im->ImportOptions = CopyImportOptions(im->Session, options, 1401, 2048, " indent");
  if (!im->ImportOptions) return finish(STS_OUT_OF_MEMORY, c, im, true);
  status = ParseHTMLRichText(source, target, im->ImportOptions, im);
  if (status == STS_NOTHING_TO_WORK_ON) c->errorWord = ERRC_IMPORT_NO_SOURCE;
  if (status == NOERROR) status = ReadItemOptionsAfterParse(im, options);
  if (status == NOERROR) status = convert(c, im);
  return finish(status, c, im, true);
}
