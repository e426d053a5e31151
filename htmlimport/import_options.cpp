/*
 * Turns the caller's option string into fields of the import context, and makes the copy of that
 * string and the base directory the import works with. The entry points call SetUpImportFonts
 * first and then the readers for their own road; the item import reads in two steps, before and
 * after its parse. Session must be set beforehand, because most look-ups pass through its value
 * slots and the copied strings are allocated under it. Those slots are shared, so a value has to
 * be used or copied before the next look-up into the same slot. A reader that cannot copy a string
 * returns STS_OUT_OF_MEMORY, and the import ends without converting.
 */
#include "htmlimport/import_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"

namespace {

enum class Entry { File, Text, Item };

const char* const kDefaultPrefix = "/images/";

bool yes(const char* value) { return EqualsNoCase(value, "Yes"); }

char* slot2(htmlimport_info* im) { return im->Session->ValueSlot2; }

// An absent and an empty value both give kDefaultPrefix. The context owns the copy, which
// releaseContext frees.
STATUS setPrefix(htmlimport_info* im, const char* options) {
  char* slot = im->Session->ValueSlot1;
  if (!GetPropertyValue(options, "LocalResourcePrefix=", slot) || !*slot) std::strcpy(slot, kDefaultPrefix);
  TrackedFree(im->Session, im->LocalResourcePrefix);
  im->LocalResourcePrefix = TRACKED_STRDUP(im->Session, slot, static_cast<uint32_t>(std::strlen(slot)));
  return im->LocalResourcePrefix ? NOERROR : STS_OUT_OF_MEMORY;
}

void readImageOptions(htmlimport_info* im, const char* options) {
  std::strcpy(im->ImageView, "$VZIV");
  GetPropertyValue(options, "ImageView=", im->ImageView, sizeof im->ImageView);
  if (GetPropertyValue(options, "PreserveImageNotes=", slot2(im))) im->PreserveImageNotes = yes(slot2(im));
}

void readAllowZeroSize(htmlimport_info* im, const char* options) {
  if (GetPropertyValue(options, "AllowZeroSize=", slot2(im))) im->Units.AllowZeroSize = yes(slot2(im));
}

// On unless given, and then on only for "Yes".
void readAutoAttach(htmlimport_info* im, const char* options) {
  im->AutoAttachFiles = 1;
  if (GetPropertyValue(options, "AutoAttachFiles=", slot2(im))) im->AutoAttachFiles = yes(slot2(im));
}

// "Yes" on, "NO" off, any other value leaves the flag.
void readSwitch(htmlimport_info* im, const char* options, const char* name, int32_t* flag) {
  if (!GetPropertyValue(options, name, slot2(im))) return;
  if (yes(slot2(im)))
    *flag = 1;
  else if (EqualsNoCase(slot2(im), "NO"))
    *flag = 0;
}

// ZorvEditor=, BasePathname=, ResolveLocalResources=, ResolveDoclinks= of
// the text and item imports.
STATUS readEditorOptions(Entry entry, htmlimport_info* im, const char* options) {
  // Lies in the slot that readSwitch overwrites, so the prefix below must be built before the
  // switches are read.
  char* editor = slot2(im);
  if (GetPropertyValue(options, "ZorvEditor=", editor)) {
    // The option's presence alone turns both on, whatever its value.
    im->ResolveLocalResources = 1;
    im->ResolveDoclinks = 1;
    // A prefix the caller names wins over the editor's. The look-up goes to ValueSlot3 because
    // ValueSlot2 still holds the editor's name.
    if (EqualsNoCase(editor, "FCKeditor") &&
        !GetPropertyValue(options, "LocalResourcePrefix=", im->Session->ValueSlot3)) {
      // Keeps the option's own spelling: "fckeditor" gives "/fckeditor/".
      const std::string prefix = std::string("/").append(editor).append("/");
      TrackedFree(im->Session, im->LocalResourcePrefix);
      im->LocalResourcePrefix = TRACKED_STRDUP(im->Session, prefix.c_str(), static_cast<uint32_t>(prefix.size()));
      if (!im->LocalResourcePrefix) return STS_OUT_OF_MEMORY;
    }
  }
  char* base = im->Session->ValueSlot3;
  if (GetPropertyValue(options, "BasePathname=", base)) {
    // A cut path would name another directory: too long a value gives none.
    const size_t length = std::strlen(base);
    im->BaseDirectory[0] = '\0';
    // The NUL must fit too: 511 characters are kept, 512 leave the directory empty.
    if (length < sizeof im->BaseDirectory) std::memcpy(im->BaseDirectory, base, length + 1);
    if (entry == Entry::Text) std::replace(im->BaseDirectory, im->BaseDirectory + std::strlen(im->BaseDirectory), '\\', '/');
  }
  // Read last so that they override the editor's defaults: ZorvEditor= with ResolveDoclinks=NO
  // ends with local resources on and doclinks off.
  readSwitch(im, options, "ResolveLocalResources=", &im->ResolveLocalResources);
  readSwitch(im, options, "ResolveDoclinks=", &im->ResolveDoclinks);
  return NOERROR;
}

}  // namespace

void SetUpImportFonts(alterctx_info* c, htmlimport_info* im, const char* options) {
  static const uint8_t kFont[4] = {1, 0, 0, 10};
  if (c && c->writer.item && c->writer.item->state)
    std::memcpy(c->writer.item->state->defaultTextHeader + 4, kFont, sizeof kFont);
  // Level 0 of the stack takes the same four bytes as the item's default text header, so the two
  // must change together.
  std::memcpy(im->FontIdStack[0], kFont, sizeof kFont);
  im->ColorStack[0] = 0;
  static const uint8_t kSizes[8] = {10, 8, 10, 12, 14, 18, 24, 32};
  std::memcpy(im->Units.SizeTable, kSizes, sizeof kSizes);
  char value[32];
  // Entry 0 cannot be set by an option. "Size3=14" changes entry 3 from 12 to 14.
  for (int n = 1; n <= 7; ++n) {
    const std::string name = "Size" + std::to_string(n) + "=";
    if (!GetPropertyValue(options, name.c_str(), value, sizeof value)) continue;
    const long points = std::strtol(value, nullptr, 10);
    // An entry is one byte: 300 becomes 255, a negative number 0, and text without a leading
    // number also 0.
    im->Units.SizeTable[n] = static_cast<uint8_t>(std::clamp<long>(points, 0, 255));
  }
}

STATUS ReadFileImportOptions(htmlimport_info* im, const char* options) {
  STATUS status = setPrefix(im, options);
  if (status != NOERROR) return status;
  // Any value but "Yes" turns it off here, whereas readSwitch leaves the flag alone for values it
  // does not know.
  if (GetPropertyValue(options, "ResolveDoclinks=", slot2(im))) im->ResolveDoclinks = yes(slot2(im));
  readAllowZeroSize(im, options);
  readImageOptions(im, options);
  readAutoAttach(im, options);
  return NOERROR;
}

STATUS ReadTextImportOptions(htmlimport_info* im, const char* options) {
  STATUS status = setPrefix(im, options);
  if (status != NOERROR) return status;
  readImageOptions(im, options);
  readAllowZeroSize(im, options);
  // Must follow setPrefix, whose prefix it may replace.
  status = readEditorOptions(Entry::Text, im, options);
  if (status != NOERROR) return status;
  readAutoAttach(im, options);
  char* slot = im->Session->ValueSlot1;
  if (!GetPropertyValue(options, "BlankAltString=", slot) || !*slot) std::strcpy(slot, "*");
  TrackedFree(im->Session, im->BlankAltString);
  im->BlankAltString = TRACKED_STRDUP(im->Session, slot, static_cast<uint32_t>(std::strlen(slot)));
  return im->BlankAltString ? NOERROR : STS_OUT_OF_MEMORY;
}

STATUS ReadItemOptionsBeforeParse(htmlimport_info* im, const char* options) {
  STATUS status = setPrefix(im, options);
  if (status == NOERROR) readImageOptions(im, options);
  return status;
}

STATUS ReadItemOptionsAfterParse(htmlimport_info* im, const char* options) {
  // A failure here does not stop the two reads below; its status is still the one returned.
  STATUS status = readEditorOptions(Entry::Item, im, options);
  readAllowZeroSize(im, options);
  readAutoAttach(im, options);
  return status;
}

char* CopyImportOptions(LSXLsiSession* s, const char* options, uint32_t longExtra, uint32_t normalSize,
                        const char* suffix) {
  const size_t length = options ? std::strlen(options) : 0;
  const size_t suffixLength = std::strlen(suffix);
  // With 201 and 1024, 100 characters get 1024 bytes and 900 get 1101. The outer maximum
  // guarantees room for text, suffix and NUL whatever the caller passes.
  const size_t size = std::max<size_t>(length > 800 ? length + longExtra : normalSize, length + suffixLength + 1);
  auto* copy = static_cast<char*>(TRACKED_ALLOC(s, static_cast<uint32_t>(size), 1));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, options, length);
  // The extra byte is the suffix's NUL, which ends the copy even when the suffix is empty; null
  // options thus give the suffix alone.
  std::memcpy(copy + length, suffix, suffixLength + 1);
  return copy;
}

void SetBaseDirectoryFromPath(htmlimport_info* im, const char* path) {
  im->BaseDirectory[0] = '\0';
  if (!path) return;
  // A slash counts only in a path without any backslash.
  const char* cut = std::strrchr(path, '\\');
  if (!cut) cut = std::strrchr(path, '/');
  if (!cut) return;
  // Includes the separator: "C:\web\a.htm" gives 7, and so "C:\web\".
  const size_t length = static_cast<size_t>(cut - path) + 1;
  // Too long to hold: no base at all rather than a cut one that names
  // another directory.
  if (length >= sizeof im->BaseDirectory) return;
  std::memcpy(im->BaseDirectory, path, length);
  im->BaseDirectory[length] = '\0';
}
