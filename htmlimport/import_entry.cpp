// The three import entry points: each makes the import context, reads the
// caller's options into it, runs a parse driver and then the conversion,
// whose records reach the item through the alteration's record writer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/tracked_alloc.h"
#include "engine/alter_contract.h"
#include "htmlimport/import_context.h"
#include "htmlimport/parse_drivers.h"
#include "htmlimport/pending_records.h"
#include "htmlimport/style_sheet_parser.h"
#include "htmlimport/tree_conversion.h"

namespace {

enum class Entry { File, Text, Item };

const char* const kDefaultPrefix = "/images/";

uint64_t handOffMark(const void* context) {
  static const uint64_t secret = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device() ^ 0x9E3779B97F4A7C15ull;
  }();
  return reinterpret_cast<uintptr_t>(context) ^ secret;
}

bool yes(const char* value) { return EqualsNoCase(value, "Yes"); }

// A tracked copy of the options with room to spare, as the walker extends
// them; "" when there are none.
char* copyOptions(LSXLsiSession* s, const char* options, uint32_t longExtra, uint32_t normalSize,
                  const char* suffix) {
  const size_t length = options ? std::strlen(options) : 0;
  const size_t size = std::max<size_t>(length > 800 ? length + longExtra : normalSize,
                                       length + std::strlen(suffix) + 1);
  auto* copy = static_cast<char*>(TRACKED_ALLOC(s, static_cast<uint32_t>(size), 1));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, options, length);
  std::memcpy(copy + length, suffix, std::strlen(suffix) + 1);
  return copy;
}

// Font and size set-up: the item's default text font becomes face 1,
// plain, colour 0, 10 points, and the HTML sizes take the Size1..Size7
// options.
void setUpFonts(alterctx_info* c, htmlimport_info* im, const char* options) {
  static const uint8_t kFont[4] = {1, 0, 0, 10};
  if (c->writer.item && c->writer.item->state) std::memcpy(c->writer.item->state->defaultTextHeader + 4, kFont, 4);
  std::memcpy(im->FontIdStack[0], kFont, 4);
  im->ColorStack[0] = 0;
  static const uint8_t kSizes[8] = {10, 8, 10, 12, 14, 18, 24, 32};
  std::memcpy(im->Units.SizeTable, kSizes, sizeof kSizes);
  char value[32];
  for (int n = 1; n <= 7; ++n) {
    const std::string name = "Size" + std::to_string(n) + "=";
    if (GetPropertyValue(options, name.c_str(), value, sizeof value)) {
      const long points = std::strtol(value, nullptr, 10);
      im->Units.SizeTable[n] = static_cast<uint8_t>(points < 0 ? 0 : points > 255 ? 255 : points);
    }
  }
}

STATUS setPrefix(htmlimport_info* im, const char* options) {
  char* slot = im->Session->ValueSlot1;
  if (!GetPropertyValue(options, "LocalResourcePrefix=", slot) || !*slot) std::strcpy(slot, kDefaultPrefix);
  TrackedFree(im->Session, im->LocalResourcePrefix);
  im->LocalResourcePrefix = TRACKED_STRDUP(im->Session, slot, static_cast<uint32_t>(std::strlen(slot)));
  return im->LocalResourcePrefix ? NOERROR : STS_OUT_OF_MEMORY;
}

void readImageOptions(htmlimport_info* im, const char* options) {
  char value[kImageViewSize];
  std::strcpy(im->ImageView, "$VZIV");
  if (GetPropertyValue(options, "ImageView=", value, sizeof value)) std::strcpy(im->ImageView, value);
  char* slot = im->Session->ValueSlot2;
  if (GetPropertyValue(options, "PreserveImageNotes=", slot)) im->PreserveImageNotes = yes(slot);
}

void readAllowZeroSize(htmlimport_info* im, const char* options) {
  char* slot = im->Session->ValueSlot2;
  if (GetPropertyValue(options, "AllowZeroSize=", slot)) im->Units.AllowZeroSize = yes(slot);
}

void readAutoAttach(htmlimport_info* im, const char* options) {
  char* slot = im->Session->ValueSlot2;
  if (GetPropertyValue(options, "AutoAttachFiles=", slot)) im->AutoAttachFiles = yes(slot);
}

// "Yes" on, "NO" off, any other value leaves the flag.
void readSwitch(const char* options, const char* name, int32_t* flag, char* slot) {
  if (!GetPropertyValue(options, name, slot)) return;
  if (yes(slot)) *flag = 1;
  else if (EqualsNoCase(slot, "NO")) *flag = 0;
}

// ZorvEditor=, BasePathname=, ResolveLocalResources=, ResolveDoclinks= of
// the text and item imports.
STATUS readEditorOptions(Entry entry, htmlimport_info* im, const char* options) {
  char* slot = im->Session->ValueSlot2;
  if (GetPropertyValue(options, "ZorvEditor=", slot)) {
    im->ResolveLocalResources = 1;
    im->ResolveDoclinks = 1;
    char* given = im->Session->ValueSlot3;
    if (EqualsNoCase(slot, "FCKeditor") && !GetPropertyValue(options, "LocalResourcePrefix=", given)) {
      const std::string prefix = "/" + std::string(slot) + "/";
      TrackedFree(im->Session, im->LocalResourcePrefix);
      im->LocalResourcePrefix = TRACKED_STRDUP(im->Session, prefix.c_str(), static_cast<uint32_t>(prefix.size()));
      if (!im->LocalResourcePrefix) return STS_OUT_OF_MEMORY;
    }
  }
  if (GetPropertyValue(options, "BasePathname=", im->BaseDirectory, sizeof im->BaseDirectory) &&
      entry == Entry::Text)
    for (char* p = im->BaseDirectory; *p; ++p)
      if (*p == '\\') *p = '/';
  readSwitch(options, "ResolveLocalResources=", &im->ResolveLocalResources, slot);
  readSwitch(options, "ResolveDoclinks=", &im->ResolveDoclinks, slot);
  return NOERROR;
}

htmlimport_info* newContext() { return static_cast<htmlimport_info*>(std::calloc(1, sizeof(htmlimport_info))); }

// Everything the context owns apart from its own memory.
void releaseContext(htmlimport_info* im) {
  ReleaseImportParse(im);
  FreePendingRecords(im);
  FreeCSSRuleList(&im->CssRules);
  FreeCSSRuleList(&im->CssRules2);
  LSXLsiSession* s = im->Session;
  for (char** copy : {&im->LocalResourcePrefix, &im->BlankAltString, &im->DoclinkText, &im->ImportOptions,
                      &im->PassthruStart, &im->PassthruEnd}) {
    if (*copy && s) TrackedFree(s, *copy);
    *copy = nullptr;
  }
  im->HandOffMark = 0;
}

// The directory of a path, with its separator: up to the last backslash,
// else the last slash, else empty.
void setBaseDirectory(htmlimport_info* im, const char* path) {
  im->BaseDirectory[0] = '\0';
  if (!path) return;
  const char* cut = std::strrchr(path, '\\');
  if (!cut) cut = std::strrchr(path, '/');
  if (!cut) return;
  const size_t length = static_cast<size_t>(cut - path) + 1;
  if (length >= sizeof im->BaseDirectory) return;  // too long to hold: no base at all rather than a wrong one
  std::memcpy(im->BaseDirectory, path, length);
  im->BaseDirectory[length] = '\0';
}

STATUS convert(alterctx_info* c, htmlimport_info* im) {
  SetImportCapture(&c->writer, im);
  const STATUS status = ConversionStatus(ConvertHTMLTree("indent", c, im));
  SetImportCapture(&c->writer, nullptr);
  return status;
}

}  // namespace

bool HoldsParsedImport(const void* buffer) {
  if (!buffer) return false;
  uint64_t mark;
  std::memcpy(&mark, buffer, sizeof mark);
  return mark == handOffMark(buffer);
}

STATUS ImportHTMLFile(const char* path, const char* options, alterctx_info* c) {
  if (!c || !c->session) return STS_BAD_ARGUMENT;
  htmlimport_info* im = newContext();
  if (!im) return STS_OUT_OF_MEMORY;
  im->Session = c->session;
  im->SavedPabId = c->currentPabRef[2] | (c->currentPabRef[3] << 8);
  if (im->SavedPabId == 0) im->SavedPabId = 1;
  setUpFonts(c, im, options);
  STATUS status = setPrefix(im, options);
  if (status == NOERROR) {
    char* slot = im->Session->ValueSlot2;
    if (GetPropertyValue(options, "ResolveDoclinks=", slot)) im->ResolveDoclinks = yes(slot);
    readAllowZeroSize(im, options);
    readImageOptions(im, options);
    im->AutoAttachFiles = 1;
    readAutoAttach(im, options);
    im->ImportOptions = copyOptions(im->Session, options, 201, 1024, "");
    if (!im->ImportOptions) status = STS_OUT_OF_MEMORY;
  }
  if (status == NOERROR) {
    status = ParseHTMLFile(path, "indent", im);
    if (status == STS_NOTHING_TO_WORK_ON) c->errorWord = ERRC_IMPORT_NO_SOURCE;
  }
  if (status == NOERROR) {
    setBaseDirectory(im, path);
    status = convert(c, im);
  }
  SetImportCapture(&c->writer, nullptr);
  releaseContext(im);
  std::free(im);
  return status;
}

STATUS ImportHTMLText(const char* html, uint32_t length, const char* options, alterctx_info* c,
                      htmlimport_info* given, uint16_t mode) {
  if (!c || mode > IMPORT_CONVERT_EARLIER_PARSE || (mode != IMPORT_PARSE_AND_CONVERT && !given))
    return STS_BAD_ARGUMENT;
  // Mode 2 converts only what a parse-only call left; a buffer holding
  // anything else is never read as a context.
  if (mode == IMPORT_CONVERT_EARLIER_PARSE && !HoldsParsedImport(given)) return STS_NOTHING_TO_WORK_ON;
  htmlimport_info* im = given ? given : newContext();
  if (!im) return STS_OUT_OF_MEMORY;
  STATUS status = NOERROR;
  if (mode != IMPORT_CONVERT_EARLIER_PARSE) {
    if (given && HoldsParsedImport(given)) releaseContext(given);
    std::memset(static_cast<void*>(im), 0, sizeof *im);
    im->Session = c->session;
    im->ResolveDoclinks = 1;
    im->ImportOptions = copyOptions(im->Session, options, 201, 1024, "");
    status = im->Session && im->ImportOptions ? ParseHTMLText(html, length, "indent", im) : STS_OUT_OF_MEMORY;
    if (mode == IMPORT_PARSE_AND_CONVERT && status == STS_NOTHING_TO_WORK_ON) c->errorWord = ERRC_IMPORT_NO_SOURCE;
    if (mode == IMPORT_PARSE_ONLY) {
      if (status == NOERROR) im->HandOffMark = handOffMark(im);
      else releaseContext(im);
      return status;
    }
  }
  im->HandOffMark = 0;  // taken: a second conversion finds nothing
  if (status == NOERROR) {
    if (im->SavedPabId == 0) im->SavedPabId = 1;
    setUpFonts(c, im, options);
    status = setPrefix(im, options);
  }
  if (status == NOERROR) {
    readImageOptions(im, options);
    readAllowZeroSize(im, options);
    im->AutoAttachFiles = 1;
    status = readEditorOptions(Entry::Text, im, options);
    readAutoAttach(im, options);
  }
  if (status == NOERROR) {
    char* slot = im->Session->ValueSlot1;
    if (!GetPropertyValue(options, "BlankAltString=", slot) || !*slot) std::strcpy(slot, "*");
    TrackedFree(im->Session, im->BlankAltString);
    im->BlankAltString = TRACKED_STRDUP(im->Session, slot, static_cast<uint32_t>(std::strlen(slot)));
    if (!im->BlankAltString) status = STS_OUT_OF_MEMORY;
  }
  if (status == NOERROR) status = convert(c, im);
  SetImportCapture(&c->writer, nullptr);
  releaseContext(im);
  if (!given) std::free(im);
  return status;
}

STATUS ImportHTMLFromItem(reclist_info* source, reclist_info* target, const char* options, alterctx_info* c) {
  if (!c || !c->session) return STS_BAD_ARGUMENT;
  htmlimport_info* im = newContext();
  if (!im) return STS_OUT_OF_MEMORY;
  im->Session = c->session;
  im->SavedPabId = 1;
  setUpFonts(c, im, options);
  STATUS status = setPrefix(im, options);
  if (status == NOERROR) {
    readImageOptions(im, options);
    SetImportCapture(&c->writer, im);
    DefaultPabTemplate(&c->currentPab);
    DefaultPabTemplate(&c->paragraphChange[0]);
    DefaultPabTemplate(&c->paragraphChange[1]);
    im->SourceRecords = source;
    im->TargetRecords = target;
    im->ImportOptions = copyOptions(im->Session, options, 1401, 2048, " indent");
    if (!im->ImportOptions) status = STS_OUT_OF_MEMORY;
  }
  if (status == NOERROR) {
    status = ParseHTMLRichText(source, target, im->ImportOptions, im);
    if (status == STS_NOTHING_TO_WORK_ON) c->errorWord = ERRC_IMPORT_NO_SOURCE;
  }
  if (status == NOERROR) {
    status = readEditorOptions(Entry::Item, im, options);
    readAllowZeroSize(im, options);
    im->AutoAttachFiles = 1;
    readAutoAttach(im, options);
  }
  if (status == NOERROR) status = convert(c, im);
  SetImportCapture(&c->writer, nullptr);
  releaseContext(im);
  std::free(im);
  return status;
}
