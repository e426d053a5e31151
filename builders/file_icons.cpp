/*
 * Looks up built-in icon texts by file extension and lists the ones worth trying, best match
 * first. The returned pointers refer to the icon tables themselves, so nothing needs freeing.
 */
#include "builders/file_icons.h"

#include <strings.h>

const char* FindFileIcon(const char* const* list, const char* extension, size_t extensionLength) {
  if (!extension || extensionLength == 0) return nullptr;
  // Starts past DEFAULT, so a file named "x.default" does not match it by name.
  for (const char* const* entry = list + 1; *entry; ++entry) {
    // The name must end where the extension ends: "TIF" is not "TIFF".
    if (strncasecmp(*entry, extension, extensionLength) == 0 && (*entry)[extensionLength] == ',') return *entry;
  }
  return nullptr;
}

std::vector<const char*> FileIconCandidates(const char* extension, size_t extensionLength, bool large,
                                            bool alsoLarge) {
  const char* const* own = large ? kLargeFileIcons : kSmallFileIcons;
  std::vector<const char*> out;
  if (const char* match = FindFileIcon(own, extension, extensionLength)) out.push_back(match);
  if (!large && alsoLarge) {
    if (const char* match = FindFileIcon(kLargeFileIcons, extension, extensionLength)) out.push_back(match);
  }
  // Added unconditionally, so the list is never empty, even without an extension.
  out.push_back(own[0]);
  return out;
}
