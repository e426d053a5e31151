// The built-in file-type icons: two lists of "EXT,<Base64 GIF>" texts (small
// and large), each led by DEFAULT and ended by a null, and the plain file
// icon of the attachment hotspot.
#pragma once
#include <cstddef>
#include <vector>

constexpr size_t kSmallFileIconCount = 26;
constexpr size_t kLargeFileIconCount = 28;
extern const char* const kSmallFileIcons[kSmallFileIconCount + 1];
extern const char* const kLargeFileIcons[kLargeFileIconCount + 1];

// A GIF of 23 x 32 pixels.
extern const unsigned char kBuiltinFileIcon[];
extern const unsigned kBuiltinFileIconSize;
constexpr unsigned kBuiltinFileIconWidth = 23;
constexpr unsigned kBuiltinFileIconHeight = 32;

// The entry of a list whose name is the extension (any case, whole name);
// DEFAULT is not searched. Null when none or no extension.
const char* FindFileIcon(const char* const* list, const char* extension, size_t extensionLength);

// The icon texts to try, in order, for an extension (null or empty: none):
// the match of the requested list; with alsoLarge, for a small request, the
// large list's match; last the requested list's DEFAULT.
std::vector<const char*> FileIconCandidates(const char* extension, size_t extensionLength, bool large,
                                            bool alsoLarge);
