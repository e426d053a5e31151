/*
 * Loads filter libraries by name, hands out module handles for them, and reads a CD file into
 * memory to walk its records. A load first asks for a filter built into the host and only then
 * opens a shared object from the filter directory; both end as an entry in one process-wide table,
 * which the free and error text calls search by handle. One mutex guards that table, the handle
 * counter and the directory setting, and it is released before a filter's text function is called.
 */
#include "host/host_filters.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "host/host_picture_filters.h"
#include "host/host_platform.h"
#include "host/regular_file.h"

namespace {

// library is null for a built-in filter; errorText is null for a built-in one and for a library
// that exports no such function.
struct LoadedFilter {
  void* library;
  HostFilterErrorText errorText;
};

struct FilterTable {
  std::mutex lock;
  std::map<DHANDLE, LoadedFilter> loaded;
  DHANDLE next = 0x7F000001u;  // apart from the block handles, never 0
  std::string directory;
};

FilterTable& table() {
  static FilterTable t;
  return t;
}

// The name becomes part of a path, so no slash passes: "../x" fails on its first character, "a/b"
// on its second. 200 characters pass, the 201st is refused.
bool soundName(const char* name) {
  if (!name || !*name || name[0] == '.') return false;
  size_t n = 0;
  for (const char* p = name; *p; ++p, ++n) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok || n >= 200) return false;
  }
  return true;
}

// "/app/bin/host" gives "/app/bin" and "/host" gives "/"; a path that is unknown or has no slash
// gives the current directory.
std::string programDirectory() {
  char path[4096];
  if (!HostGetExecutablePath(path, sizeof path)) return ".";
  const char* slash = std::strrchr(path, '/');
  return slash ? std::string(path, slash == path ? 1 : static_cast<size_t>(slash - path)) : std::string(".");
}

}  // namespace

namespace host {
void setFilterDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> g(table().lock);
  table().directory = dir;
}

std::string filterDirectory() {
  {
    std::lock_guard<std::mutex> g(table().lock);
    if (!table().directory.empty()) return table().directory;
  }
  return programDirectory();
}

bool filterErrorText(DHANDLE module, STATUS status, std::string* text) {
  HostFilterErrorText fn = nullptr;
  {
    std::lock_guard<std::mutex> g(table().lock);
    auto it = table().loaded.find(module);
    if (it == table().loaded.end()) return false;
    // Copied out so that the call below runs without the lock; a filter that came back into this
    // table while it was held would block on itself.
    fn = it->second.errorText;
  }
  if (!fn) return false;
  char buffer[1024] = {};
  const uint16_t n = fn(status, buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return false;
  text->assign(buffer, strnlen(buffer, n));
  return !text->empty();
}

size_t loadedFilters() {
  std::lock_guard<std::mutex> g(table().lock);
  return table().loaded.size();
}
}  // namespace host

STATUS HostExtLibLoad(const char* name, uint32_t flags, DHANDLE* module, HostFilterEntry* entry) {
  if (!module || !entry) return ERR_HOST_BAD_ARG;
  *module = 0;
  *entry = nullptr;
  if (!soundName(name)) return ERR_HOST_NO_FILTER;
  if (HostFilterEntry builtIn = host::builtInFilter(name)) {
    std::lock_guard<std::mutex> g(table().lock);
    try {
      const DHANDLE h = table().next++;
      table().loaded.emplace(h, LoadedFilter{nullptr, nullptr});
      *module = h;
    } catch (const std::bad_alloc&) {
      return ERR_HOST_NOMEM;
    }
    *entry = builtIn;
    return NOERROR;
  }
  const std::string path = host::filterDirectory() + "/lib" + name + ".so";
  // RTLD_NOW makes an unresolved symbol fail the load here instead of a later call into the
  // filter. RTLD_LOCAL keeps the libraries' equally named entry points apart.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return ERR_HOST_NO_FILTER;
  auto fn = reinterpret_cast<HostFilterEntry>(::dlsym(library, kFilterEntrySymbol));
  if (!fn) {
    ::dlclose(library);
    return ERR_HOST_FILTER_NO_ENTRY;
  }
  auto errorText = reinterpret_cast<HostFilterErrorText>(::dlsym(library, kFilterErrorTextSymbol));
  std::lock_guard<std::mutex> g(table().lock);
  FilterTable& t = table();
  // Until the entry is in the table nothing else owns the library, so a failed insertion has to
  // close it.
  try {
    const DHANDLE h = t.next++;
    t.loaded.emplace(h, LoadedFilter{library, errorText});
    *module = h;
  } catch (const std::bad_alloc&) {
    ::dlclose(library);
    return ERR_HOST_NOMEM;
  }
  *entry = fn;
  return NOERROR;
}

// The entry goes before the library does, so a second free of the same handle finds nothing and
// returns ERR_HOST_BAD_HANDLE.
STATUS HostExtLibFree(DHANDLE module) {
  void* library = nullptr;
  {
    std::lock_guard<std::mutex> g(table().lock);
    auto it = table().loaded.find(module);
    if (it == table().loaded.end()) return ERR_HOST_BAD_HANDLE;
    library = it->second.library;
    table().loaded.erase(it);
  }
  if (library) ::dlclose(library);  // none for a filter built into the host
  return NOERROR;
}

// The whole file is read before the walk starts, so after a read error the callback has not been
// called for any record.
STATUS HostCdFileEnumerate(const char* path, HostCdCallback callback, void* context) {
  if (!path || !callback) return ERR_HOST_BAD_ARG;
  FILE* f = host::openRegularFileStream(path, "rb");
  if (!f) return ERR_HOST_FILE_OPEN;
  std::vector<uint8_t> bytes;
  STATUS status = NOERROR;
  try {
    uint8_t piece[65536];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) {
      // Keeps the total within the 32-bit length that the walk takes.
      if (bytes.size() + n > 0xFFFFFFFEu) {
        status = ERR_HOST_CD_CORRUPT;
        break;
      }
      bytes.insert(bytes.end(), piece, piece + n);
    }
    if (status == NOERROR && std::ferror(f)) status = ERR_HOST_IO;
  } catch (const std::bad_alloc&) {
    status = ERR_HOST_NOMEM;
  }
  std::fclose(f);
  if (status != NOERROR) return status;
  if (bytes.size() < 2 || bytes[0] != 1 || bytes[1] != 0) return ERR_HOST_CD_CORRUPT;
  // The header word stands where an item value has its data type.
  return HostCdEnumerate(bytes.data(), static_cast<uint32_t>(bytes.size()), callback, context);
}
