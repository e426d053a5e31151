// The built-in icons that converted messages carry as related parts.
#pragma once

struct mimeicon_info {
  const char* fileName;   // "collapse.gif"
  const char* contentId;  // the word the HTML refers to after "cid:"
  const char* const* lines;  // Base64 lines, null-terminated list
};

enum MimeIcon { kIconCollapse, kIconTableTab, kIconChecked, kIconUnchecked, kIconDocLink, kIconViewLink,
                kIconDbLink, kIconAnchorLink, kMimeIconCount };
extern const mimeicon_info kMimeIcons[kMimeIconCount];
