// The settings of document-link conversion, read from notes.ini for every
// message, and the entry through which the roads hand a message to it.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "host/host_charset.h"
#include "host/host_ini.h"
#include "host/host_log.h"
#include "host/host_store.h"
#include "mailhook/addin.h"
#include "mailhook/link_context.h"
#include "mailhook/link_walker.h"

namespace {
constexpr const char* kProduct = CORVANE_PRODUCT_WORD;

// Reads name followed by n (no number when n is 0): at most maxLength bytes.
uint16_t readNumbered(const char* name, int n, char* slot, uint16_t maxLength) {
  // For "iCorvaneMapDBTo" and 3 the variable read is "iCorvaneMapDBTo3".
  char full[64];
  if (n == 0)
    std::snprintf(full, sizeof full, "%s", name);
  else
    std::snprintf(full, sizeof full, "%s%d", name, n);
  return IniGetTranslatedText(full, slot, maxLength);
}

// Reads name1, name2, ... into slots until one is absent or empty; the count read.
template <size_t Slots, size_t Size>
uint16_t readList(const char* name, char (&slots)[Slots][Size], uint16_t maxLength) {
  static_assert(Size > 0);
  uint16_t count = 0;
  // Stops at the first gap: with numbers 1 and 3 set, the count is 1 and the third is not read.
  // Number n lands in slot n - 1, and maxLength must be below Size to leave room for the
  // terminator.
  for (size_t n = 1; n <= Slots; ++n) {
    if (readNumbered(name, static_cast<int>(n), slots[n - 1], maxLength) == 0) break;
    ++count;
  }
  return count;
}

// The entry occurs in the path, and its first occurrence begins the path or
// does not follow a '/'.
bool limitMatches(const char* path, const char* entry) {
  // The comparison is case-sensitive. With the entry "mail.nsf", the path "mail.nsf" matches and
  // "old/mail.nsf" does not.
  const char* at = std::strstr(path, entry);
  return at && (at == path || at[-1] != '/');
}
}  // namespace

// Returns the setting if it is a whole decimal number within the limits, blanks around it ignored.
// A missing or empty value gives the fallback silently; a bad one gives it with a log line.
int32_t IniGetCheckedNumber(const char* name, int32_t low, int32_t high, int32_t fallback) {
  // The bad values logged so far, by variable: one line per value met.
  static std::mutex lock;
  // Shared by the callers on all threads, so it is read and changed only under the lock.
  static std::map<std::string, std::string> logged;
  char raw[256] = {};
  const bool present = HostIniGetText(name, raw, sizeof raw) != 0;
  const char* begin = raw;
  while (*begin == ' ' || *begin == '\t') ++begin;
  size_t n = std::strlen(begin);
  while (n > 0 && (begin[n - 1] == ' ' || begin[n - 1] == '\t')) --n;
  const std::string value(begin, n);
  if (!present || value.empty()) {
    std::lock_guard<std::mutex> g(lock);
    // Forgetting the old bad value means it is logged again if it returns after the setting was
    // absent or valid.
    logged.erase(name);
    return fallback;
  }
  // Steps over one sign. A lone "-" leaves no digits and is refused by the length test below.
  size_t at = value[0] == '-' || value[0] == '+' ? 1 : 0;
  const size_t digits = value.find_first_not_of("0123456789", at);
  // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit conversion; the
  // range is tested afterwards. Leading zeros count toward the ten.
  bool good = at < value.size() && digits == std::string::npos && value.size() - at <= 10;
  long long number = good ? std::strtoll(value.c_str(), nullptr, 10) : 0;
  good = good && number >= low && number <= high;
  std::lock_guard<std::mutex> g(lock);
  if (good) {
    logged.erase(name);
    return static_cast<int32_t>(number);
  }
  auto it = logged.find(name);
  if (it == logged.end() || it->second != value) {
    logged[name] = value;
    HostLogText("%s: notes.ini %s='%.64s' is not a number from %ld to %ld; %ld is used", 0, kProduct, name,
                value.c_str(), static_cast<long>(low), static_cast<long>(high), static_cast<long>(fallback));
  }
  return fallback;
}

uint16_t DebugLevelSetting() {
  return static_cast<uint16_t>(IniGetCheckedNumber("iCorvaneDebug", 0, UINT16_MAX, 0));
}

// The buffer needs maxLength + 1 bytes, as the terminator is set behind the text. The stored bytes
// are taken as Latin-1 and translated to the host's character set. A missing value or a charset
// that cannot be loaded gives an empty text and 0.
uint16_t IniGetTranslatedText(const char* name, char* out, uint16_t maxLength) {
  if (!out) return 0;
  out[0] = '\0';
  char raw[256] = {};
  if (!HostIniGetText(name, raw, sizeof raw) || raw[0] == '\0') return 0;
  HostCharset* latin1 = nullptr;
  if (HostCharsetLoad(CHARSET_LATIN1, &latin1) != NOERROR) return 0;
  uint16_t length = HostCharsetTranslate(XLATE_SET_TO_HOST, latin1, raw, TEXT_TO_NUL, out, maxLength);
  HostCharsetFree(latin1);
  out[length] = '\0';
  return length;
}

// Returns 0 when the message is skipped by the database limit or held, and 1 otherwise, also when
// conversion is switched off. The flag is set only after ConvertDocLinks has run, so it tells a
// conversion pass from a mere return of 1.
int PrepareLinkConversion(DHANDLE database, DHANDLE note, const char* procName, uint32_t* convertedFlag,
                          linkctx_info* context) {
  (void)database;
  if (!context) return 1;
  addinstate_info& s = AddInState();

  context->doclink_type = static_cast<uint16_t>(IniGetCheckedNumber("iCorvaneDocLinkType", 0, 0x3F, 0));
  const bool http = procName && std::strncmp(procName, "HTTP", 4) == 0;
  char rendering[2] = {};
  // Rendering counts as on unless the setting begins with "0"; a missing setting leaves it on.
  context->rendering_on =
      HostIniGetText(http ? "iCorvaneiNotesRendering" : "iCorvaneOutboundRendering", rendering, sizeof rendering) &&
              rendering[0] == '0'
          ? 0
          : 1;
  if (context->doclink_type == 0) return 1;

  // Slot 0 is the general hint. The numbered hints share their index with the map entries and are
  // read up to the first gap.
  readNumbered("iCorvaneHintServer", 0, context->hint_server[0], 79);
  for (int n = 1; n < kMapSlots; ++n)
    if (readNumbered("iCorvaneHintServer", n, context->hint_server[n], 79) == 0) break;
  readNumbered("iCorvaneForceView", 0, context->force_view[0], 39);
  for (int n = 1; n < kMapSlots; ++n)
    if (readNumbered("iCorvaneForceView", n, context->force_view[n], 39) == 0) break;

  char entry[257];
  // The limit applies only if entry 1 is set. Once it is, a database whose path cannot be found is
  // skipped like one that is not listed.
  if (readNumbered("iCorvaneLimitToDB", 1, entry, 256) != 0) {
    DHANDLE db = 0;
    char path[kMaxNetPath + 1] = {};
    STATUS st = HostNoteGetInfo(note, NOTE_INFO_DB, &db);
    if (st == NOERROR) st = HostDbGetPath(db, path);
    if (st != NOERROR) {
      if (s.HookDebugLevel > 1) HostLogText("%s: Skipped because error with database and limited dbs", st, kProduct);
      return 0;
    }
    bool allowed = false;
    for (int n = 1; n <= 99; ++n) {
      // Entry 1 is already in the buffer from the test above, so reading resumes with number 2.
      if (n > 1 && readNumbered("iCorvaneLimitToDB", n, entry, 256) == 0) break;
      if (limitMatches(path, entry)) {
        allowed = true;
        break;
      }
    }
    if (!allowed) {
      if (s.HookDebugLevel > 1) HostLogText("%s: Skipped '%s' because not one of limited dbs", 0, kProduct, path);
      return 0;
    }
    if (s.HookDebugLevel > 1) HostLogText("%s: Allowed '%s' because one of limited dbs", 0, kProduct, path);
  }

  context->map_count = 0;
  context->map_from[0][0] = '\0';
  context->map_to[0][0] = '\0';
  readNumbered("iCorvaneMapDBTo", 0, context->map_to[0], 255);
  for (int n = 1; n < kMapSlots; ++n) {
    if (readNumbered("iCorvaneMapDBFrom", n, context->map_from[n], 16) == 0) break;
    // An entry without a target template counts only if it has a forced view. That value is read
    // again here because the loop above stops at its first gap and may not have reached number n.
    if (readNumbered("iCorvaneMapDBTo", n, context->map_to[n], 255) == 0) {
      context->map_to[n][0] = '\0';
      if (readNumbered("iCorvaneForceView", n, context->force_view[n], 39) == 0) break;
    }
    ++context->map_count;
  }

  context->exclude_count = readList("iCorvaneExcludeHintServer", context->exclude, 79);
  context->include_count = 0;
  // The include list is read only when no server is excluded, and the replica ids only when one of
  // the two lists has entries.
  if (context->exclude_count == 0) context->include_count = readList("iCorvaneIncludeHintServer", context->include, 79);
  context->replica_count = 0;
  if (context->exclude_count > 0 || context->include_count > 0)
    context->replica_count = readList("iCorvaneIncludeReplicaID", context->replica_override, 16);

  IniGetTranslatedText("iCorvaneExcludedLinkText", context->excluded_text, 255);

  // Any valid number but 0 ends the work here: the note is handed to HoldMessage, and neither the
  // trace copy nor the conversion takes place.
  if (IniGetCheckedNumber("iCorvaneMode", INT32_MIN, INT32_MAX, 0) != 0) {
    HoldMessage(note);
    return 0;
  }
  char trace[255];
  // Must come before ConvertDocLinks, so that the copy shows the note with its links still
  // unconverted.
  if (IniGetTranslatedText("iCorvaneTraceDb", trace, 254) != 0) CopyToTraceDb(note, trace);
  // Refreshed only at this point; the log lines above still follow the level set earlier.
  s.HookDebugLevel = DebugLevelSetting();
  ConvertDocLinks(context, note);
  if (convertedFlag) *convertedFlag = 1;
  return 1;
}
