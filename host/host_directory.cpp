// The user's name, name forms, and look-ups in the directory database.
#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_mem.h"
#include "host/host_names.h"
#include "host/host_store_internal.h"

namespace {
// Reported by HostGetUserName as long as no name, or an empty one, is set.
constexpr const char* kDefaultUserName = "CN=Local User/O=Local";

std::mutex& userLock() {
  static std::mutex m;
  return m;
}
std::string& userName() {
  static std::string name;
  return name;
}

// The text must fit with its NUL: 5 characters need a size of 6. A text that does not fit gives an
// empty string, never a cut one, so a caller cannot mistake part of a name for the whole.
STATUS copyOut(std::string_view text, char* out, uint16_t size) {
  if (!out || size == 0) return ERR_HOST_BAD_ARG;
  if (text.size() >= size) {
    out[0] = '\0';
    return ERR_HOST_BUFFER_SMALL;
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return NOERROR;
}

// Either form of a parsed name: five labels and seven parts of at most 79
// characters fit the buffer, so that forming a name allocates nothing.
class NameForm {
 public:
  // With labels, a name reads "CN=Local User/OU=East/O=Local"; without them, "Local
  // User/East/Local". Organization and country are left out together with their separator when
  // empty.
  NameForm(const HostNameParts& p, bool labels) {
    add(labels ? "CN=" : "");
    add(p.CommonName);
    for (uint16_t i = 0; i < p.OrgUnitCount; ++i) {
      add(labels ? "/OU=" : "/");
      add(p.OrgUnit[i]);
    }
    if (p.Organization[0]) {
      add(labels ? "/O=" : "/");
      add(p.Organization);
    }
    if (p.Country[0]) {
      add(labels ? "/C=" : "/");
      add(p.Country);
    }
  }
  // The view points into this object and has no NUL at its end, so it must be used before the
  // object goes away.
  std::string_view text() const { return {text_, length_}; }

 private:
  void add(const char* part) {
    // strnlen caps each copy at the part size that text_ is dimensioned for, even if a part had no
    // NUL.
    const size_t n = strnlen(part, kNamePartSize);
    std::memcpy(text_ + length_, part, n);
    length_ += n;
  }
  char text_[4 + 5 * kNamePartSize + kMaxOrgUnits * (4 + kNamePartSize)] = {};
  size_t length_ = 0;
};

STATUS convertName(const char* name, char* out, uint16_t size, bool labels) {
  // Cleared first so that a name that fails to parse leaves an empty string. For the same reason
  // name and out must not be the same buffer.
  if (out && size) out[0] = '\0';
  HostNameParts parts;
  if (STATUS s = HostNameParse(name, &parts)) return s;
  return copyOut(NameForm(parts, labels).text(), out, size);
}

// The lengths are compared first, both as a quick exit and because the views need not end in a
// NUL.
bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A missing item gives no entries, while an empty text gives one empty entry. "a||b" gives three,
// the middle one empty. A plain text value holding a "|" is split just like a list.
std::vector<std::string> entries(const host::store::StoredNote& note, const char* item) {
  std::string joined;
  std::vector<std::string> out;
  if (!host::store::storedText(note, item, &joined)) return out;
  size_t start = 0;
  for (;;) {
    size_t bar = joined.find('|', start);
    out.push_back(joined.substr(start, bar == std::string::npos ? bar : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

// The key may be written as stored, with labels or without: "local user/local" finds a document
// whose FullName is "CN=Local User/O=Local". A FullName that does not parse is still compared as
// stored.
bool matches(const host::store::StoredNote& note, const std::string& key) {
  for (const std::string& full : entries(note, "FullName")) {
    if (equalNoCase(full, key)) return true;
    HostNameParts parts;
    if (HostNameParse(full.c_str(), &parts) == NOERROR &&
        (equalNoCase(NameForm(parts, true).text(), key) || equalNoCase(NameForm(parts, false).text(), key)))
      return true;
  }
  for (const char* item : {"ShortName", "InternetAddress"})
    for (const std::string& e : entries(note, item))
      if (!e.empty() && equalNoCase(e, key)) return true;
  return false;
}
}  // namespace

void host::setUserName(const std::string& name) {
  std::lock_guard<std::mutex> g(userLock());
  userName() = name;
}

// The lock is held through the copy because the view points into the shared string, which
// setUserName may replace.
STATUS HostGetUserName(char* name, uint16_t size) {
  std::lock_guard<std::mutex> g(userLock());
  return copyOut(userName().empty() ? std::string_view(kDefaultUserName) : std::string_view(userName()), name, size);
}

STATUS HostNameCanonicalize(const char* name, char* out, uint16_t size) { return convertName(name, out, size, true); }

STATUS HostNameAbbreviate(const char* name, char* out, uint16_t size) { return convertName(name, out, size, false); }

// Result block: 16-bit match count, then per match a 16-bit length and the
// bytes of the item's first value.
STATUS HostNameLookup(const char* server, uint16_t, uint16_t, const char* view, uint16_t, const char* name, uint16_t,
                      const char* itemName, DHANDLE* result) {
  if (!result || !name || !itemName) return ERR_HOST_BAD_ARG;
  *result = 0;
  // The view has to be named, but the name does not narrow the search: the loop below goes through
  // all documents of the database.
  if (!view || !*view || !*name) return ERR_NOT_FOUND;
  char path[kMaxNetPath + 1];
  if (server && *server) {
    if (STATUS s = HostBuildNetPath(0, server, "names.nsf", path)) return s;
  } else {
    std::strcpy(path, "names.nsf");
  }
  DHANDLE db = 0;
  if (STATUS s = HostDbOpen(path, &db)) return s;
  std::vector<std::string> values;
  {
    using namespace host::store;
    // Held only while the notes are read; the strings are copied into values, so the block can be
    // built after the database is closed.
    Guard g(theStore().lock);
    DbHandle* d = findDb(db);
    if (d) {
      for (const auto& [id, note] : d->db->notes) {
        if (note.noteClass != NOTE_CLASS_DOCUMENT || !matches(note, name)) continue;
        std::vector<std::string> v = entries(note, itemName);
        // A matching document without the item still counts as a match, with an empty value. The
        // count thus tells how many documents matched.
        values.push_back(v.empty() ? std::string() : v.front());
      }
    }
  }
  HostDbClose(db);
  if (values.empty()) return ERR_NOT_FOUND;
  // Two matches with the values "ab" and "" give 8 bytes: 02 00, 02 00 61 62, 00 00.
  std::vector<uint8_t> bytes(2);
  // Count and lengths are 16-bit fields, so more matches are left out and longer values cut at
  // 65535.
  uint16_t count = static_cast<uint16_t>(values.size() > 0xFFFF ? 0xFFFF : values.size());
  std::memcpy(bytes.data(), &count, 2);
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t len = static_cast<uint16_t>(values[i].size() > 0xFFFF ? 0xFFFF : values[i].size());
    bytes.push_back(static_cast<uint8_t>(len & 0xFF));
    bytes.push_back(static_cast<uint8_t>(len >> 8));
    bytes.insert(bytes.end(), values[i].begin(), values[i].begin() + len);
  }
  DHANDLE block = 0;
  if (STATUS s = HostMemAlloc(MEM_TYPE_DEFAULT, static_cast<uint32_t>(bytes.size()), &block)) return s;
  void* p = HostMemLock(block);
  // From here a failure must free the block, as the caller gets the handle only on success and
  // then owns it.
  if (!p) {
    HostMemFree(block);
    return ERR_HOST_BAD_HANDLE;
  }
  std::memcpy(p, bytes.data(), bytes.size());
  HostMemUnlock(block);
  *result = block;
  return NOERROR;
}

// Takes the locked block of HostNameLookup; match counts from 0. An empty value is answered with
// ERR_NOT_FOUND, like a match number out of range.
STATUS HostNameLookupGetValue(const void* lockedResult, uint16_t match, uint16_t, char* out, uint16_t size) {
  if (out && size) out[0] = '\0';
  if (!lockedResult || !out || size == 0) return ERR_HOST_BAD_ARG;
  const auto* p = static_cast<const uint8_t*>(lockedResult);
  uint16_t count;
  std::memcpy(&count, p, 2);
  if (match >= count) return ERR_NOT_FOUND;
  p += 2;
  // Entries vary in length, so the earlier ones are stepped over one by one. No end test is
  // needed, since match is below count.
  for (uint16_t i = 0;; ++i) {
    uint16_t len;
    std::memcpy(&len, p, 2);
    if (i == match) {
      if (len == 0) return ERR_NOT_FOUND;
      return copyOut(std::string(reinterpret_cast<const char*>(p + 2), len), out, size);
    }
    p += 2 + len;
  }
}
