// Which notes are messages the add-in converts: mail memos in databases an
// event may touch, and messages with at least one Internet recipient.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "host/host_names.h"
#include "host/host_store.h"
#include "mailhook/addin.h"

namespace {
bool endsWithNoCase(const char* text, size_t length, const char* suffix, size_t suffixLength) {
  // The length test must come first: it keeps the start of the compared tail inside the text.
  return length >= suffixLength && strncasecmp(text + length - suffixLength, suffix, suffixLength) == 0;
}

// A domain whose last label is a known Internet top-level domain.
bool hasInternetTopLevel(const char* domain, size_t length) {
  // The label tests below index back from the end, so the floor of four characters keeps them in
  // range. A name without a dot fails here.
  if (!std::memchr(domain, '.', length) || length < 4) return false;
  if (domain[length - 3] == '.') return true;  // a two-letter country label
  // For "example.com" the length is 11, the dot sits at index 7, and the last three characters are
  // compared with the list without regard to case.
  if (length > 4 && domain[length - 4] == '.') {
    static const char* const kThree[] = {"com", "net", "org", "gov", "mil", "biz"};
    for (const char* t : kThree)
      if (strncasecmp(domain + length - 3, t, 3) == 0) return true;
  }
  if (length > 5 && domain[length - 5] == '.') {
    if (strncasecmp(domain + length - 4, "info", 4) == 0 || strncasecmp(domain + length - 4, "mobi", 4) == 0)
      return true;
  }
  return false;
}

bool entryAccepted(const char* entry, int mode) {
  if (mode == 2 && std::strchr(entry, '@') && std::strchr(entry, '.')) return true;
  char local[256];
  char domain[256];
  uint16_t domainLength = 0;
  if (HostAddressParse(entry, 0xFFFF, local, sizeof local, domain, sizeof domain, &domainLength) != NOERROR)
    return false;
  // The reported length is capped to what the buffer can hold, since the scan below reads domain
  // by index.
  size_t length = domainLength < sizeof domain ? domainLength : sizeof domain - 1;
  // Closing brackets, quotes and blanks would hide the last label: "acme.com>" shrinks from 9
  // characters to 8, and then its com is found.
  while (length > 3) {
    char last = domain[length - 1];
    if (last != '>' && last != ' ' && last != '"' && last != '\'') break;
    --length;
  }
  return hasInternetTopLevel(domain, length);
}
}  // namespace

int CheckMailDocument(DHANDLE database, DHANDLE note, const char* procName, int updateMode, int serverSide) {
  (void)procName;
  if (!database || !note) return 0;
  uint16_t noteClass = 0;
  if (HostNoteGetInfo(note, NOTE_INFO_CLASS, &noteClass) != NOERROR || noteClass != 1) return 0;
  char path[kMaxNetPath + 1] = {};
  if (HostDbGetPath(database, path) != NOERROR || path[0] == '\0' || path[0] == '~') return 0;
  // An update outside the server counts only in a database whose path ends in .box, so saving a
  // memo in another database is left alone.
  if (updateMode && !serverSide) {
    size_t length = std::strlen(path);
    if (length < 4 || !endsWithNoCase(path, length, ".box", 4)) return 0;
  }
  char form[64] = {};
  if (HostItemGetText(note, "Form", form, sizeof form) == 0) return 0;
  return strcasecmp(form, "Memo") == 0 || strcasecmp(form, "Reply") == 0 || strcasecmp(form, "SimplifiedReply") == 0
             ? 1
             : 0;
}

// One accepted recipient in the three fields is enough for the whole message. Mode 0 switches the
// filter off and passes even a message with no recipients.
int CheckRecipientDomains(DHANDLE note, int mode) {
  if (mode == 0) return 1;
  static const char* const kItems[] = {"EnterSendTo", "EnterCopyTo", "EnterBlindCopyTo"};
  for (const char* item : kItems) {
    uint16_t count = HostItemTextListCount(note, item);
    for (uint16_t i = 0; i < count; ++i) {
      char entry[256] = {};
      if (HostItemTextListEntry(note, item, i, entry, sizeof entry) == 0 || entry[0] == '\0') continue;
      if (entryAccepted(entry, mode)) return 1;
    }
  }
  return 0;
}
