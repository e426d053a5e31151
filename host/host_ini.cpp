#include "host/host_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace host {
namespace {
// Transparent, so that a look-up by a C string builds no key.
struct NoCase {
  using is_transparent = void;
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
  bool operator()(const char* a, const std::string& b) const { return strcasecmp(a, b.c_str()) < 0; }
  bool operator()(const std::string& a, const char* b) const { return strcasecmp(a.c_str(), b) < 0; }
};

struct IniState {
  std::mutex lock;
  std::string dataDir;
  std::string iniPath;
  std::map<std::string, std::string, NoCase> overrides;
};
IniState& ini() {
  static IniState s;
  return s;
}

std::string iniPathLocked() {
  IniState& s = ini();
  if (!s.iniPath.empty()) return s.iniPath;
  if (s.dataDir.empty()) return {};
  return s.dataDir + "/notes.ini";
}

std::string trimEnd(std::string v) {
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
  return v;
}

// The text of the file as read last, with the identity it had then. A
// look-up reads the file again only when its identity changed, so a change
// made between two calls is seen without opening the file per look-up. (Not
// a thread_local: a thread-local with a destructor would keep the library
// from unloading.)
struct IniText {
  std::mutex lock;
  std::string path;
  std::string wanted;
  std::string text;
  bool held = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  // The file changed in the tick in which it was read: a second change in
  // that same tick could leave every field above as it was, so the next
  // look-up reads it again.
  bool racy = false;
  uint64_t reads = 0;
  // Offsets of each "name=value" line, made once per read: a look-up
  // compares lengths first and touches only names of its own length.
  struct Line {
    uint32_t name, nameLen, value, valueLen;
  };
  std::vector<Line> lines;
};
IniText& iniText() {
  static IniText t;
  return t;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool notBefore(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// Brings held.text up to date with the file at path; false when the file
// cannot be read (then nothing is held).
bool refresh(IniText& held, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    held.held = false;
    return false;
  }
  if (held.held && !held.racy && held.path == path && held.dev == st.st_dev && held.ino == st.st_ino &&
      held.size == st.st_size && sameTime(held.mtime, st.st_mtim) && sameTime(held.ctime, st.st_ctim))
    return true;
  // File times come from the coarse clock: taken before the read, it tells
  // whether the file may still change within the tick of its last change.
  timespec readStart{};
  clock_gettime(CLOCK_REALTIME_COARSE, &readStart);
  held.held = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  held.text.clear();
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    held.text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  ++held.reads;
  held.path = path;
  held.dev = st.st_dev;
  held.ino = st.st_ino;
  held.size = st.st_size;
  held.mtime = st.st_mtim;
  held.ctime = st.st_ctim;
  held.racy = notBefore(st.st_mtim, readStart) || notBefore(st.st_ctim, readStart);
  held.lines.clear();
  std::string_view rest = held.text;
  size_t at = 0;
  while (at < held.text.size()) {
    size_t end = rest.find('\n', at);
    if (end == std::string_view::npos) end = rest.size();
    size_t stop = end;
    while (stop > at && (rest[stop - 1] == '\r' || rest[stop - 1] == '\n')) --stop;
    const size_t eq = rest.substr(at, stop - at).find('=');
    if (eq != std::string_view::npos && eq > 0 && stop <= UINT32_MAX)
      held.lines.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(eq), static_cast<uint32_t>(at + eq + 1),
                            static_cast<uint32_t>(stop - at - eq - 1)});
    at = end + 1;
  }
  held.held = true;
  return true;
}

// The entries the platform's installation puts into notes.ini: its own
// picture import filters. A notes.ini line of the same name wins.
struct Shipped {
  const char* name;
  const char* value;
};
constexpr Shipped kShipped[] = {
    {"EDITIMP90", "GIF Image,0,IGIF,,.GIF,"},
    {"EDITIMP91", "JPEG Image,0,IJPEG,,.JPG,.JPEG,.JPE,"},
    {"EDITIMP92", "PNG Image,0,IPNG,,.PNG,"},
    {"EDITIMP93", "BMP Image,0,IBMP,,.BMP,"},
};

template <typename Take>
bool shipped(const char* name, Take take) {
  for (const Shipped& s : kShipped) {
    if (strcasecmp(s.name, name) == 0) {
      take(std::string_view(s.value));
      return true;
    }
  }
  return false;
}

// take gets the value while the text is held; false when the variable is
// absent.
template <typename Take>
bool lookup(const char* name, Take take) {
  if (!name || !*name) return false;
  IniText& held = iniText();
  std::lock_guard<std::mutex> g(held.lock);
  std::string& path = held.wanted;
  {
    std::lock_guard<std::mutex> settings(ini().lock);
    auto it = ini().overrides.find(name);
    if (it != ini().overrides.end()) {
      take(std::string_view(it->second));
      return true;
    }
    // Built in a kept buffer: a look-up allocates nothing once it has grown.
    if (!ini().iniPath.empty())
      path.assign(ini().iniPath);
    else if (!ini().dataDir.empty())
      path.assign(ini().dataDir).append("/notes.ini");
    else
      path.clear();
  }
  if (path.empty() || !refresh(held, path)) return shipped(name, take);
  const char* text = held.text.data();
  const size_t nameLen = std::strlen(name);
  for (const IniText::Line& line : held.lines) {
    if (line.nameLen == nameLen && strncasecmp(text + line.name, name, nameLen) == 0) {
      take(std::string_view(text + line.value, line.valueLen));
      return true;
    }
  }
  return shipped(name, take);
}
}  // namespace

void setDataDir(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  std::lock_guard<std::mutex> g(ini().lock);
  ini().dataDir = d;
}

std::string dataDir() {
  std::lock_guard<std::mutex> g(ini().lock);
  return ini().dataDir;
}

void setIniPath(const std::string& path) {
  std::lock_guard<std::mutex> g(ini().lock);
  ini().iniPath = path;
}

std::string iniPath() {
  std::lock_guard<std::mutex> g(ini().lock);
  return iniPathLocked();
}

void setIniOverride(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> g(ini().lock);
  ini().overrides[name] = value;
}

void clearIniOverride(const std::string& name) {
  std::lock_guard<std::mutex> g(ini().lock);
  ini().overrides.erase(name);
}

void clearIniOverrides() {
  std::lock_guard<std::mutex> g(ini().lock);
  ini().overrides.clear();
}

uint64_t iniFileReads() {
  IniText& held = iniText();
  std::lock_guard<std::mutex> g(held.lock);
  return held.reads;
}

bool writeIniVariable(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\n') != std::string::npos ||
      value.find('\n') != std::string::npos)
    return false;
  std::string path = iniPath();
  if (path.empty()) return false;
  std::vector<std::string> lines;
  {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      line = trimEnd(line);
      size_t eq = line.find('=');
      if (eq == name.size() && strncasecmp(line.c_str(), name.c_str(), eq) == 0) continue;
      lines.push_back(line);
    }
  }
  lines.push_back(name + "=" + value);
  std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const std::string& l : lines) out << l << '\n';
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}
}  // namespace host

BOOL HostIniGetText(const char* name, char* buffer, uint16_t size, uint16_t* length) {
  size_t n = 0;
  const bool found = host::lookup(name, [&](std::string_view v) {
    if (buffer && size > 0) {
      n = v.size() < size ? v.size() : size - 1u;
      std::memcpy(buffer, v.data(), n);
    }
  });
  if (buffer && size > 0) buffer[n] = '\0';
  if (length) *length = static_cast<uint16_t>(n);
  return found ? 1 : 0;
}

int32_t HostIniGetNumber(const char* name) {
  long n = 0;
  bool number = false;
  host::lookup(name, [&](std::string_view v) {
    // strtol wants a terminated text: a short value goes through a copy on the stack.
    char digits[64];
    std::string longer;
    const char* text = digits;
    if (v.size() < sizeof digits) {
      std::memcpy(digits, v.data(), v.size());
      digits[v.size()] = '\0';
    } else {
      longer.assign(v);
      text = longer.c_str();
    }
    errno = 0;
    char* end = nullptr;
    n = std::strtol(text, &end, 10);
    number = end != text && errno != ERANGE;
  });
  if (!number || n > INT32_MAX || n < INT32_MIN) return 0;
  return static_cast<int32_t>(n);
}

uint16_t HostGetDataDir(char* buffer, uint16_t size) {
  std::string d = host::dataDir();
  if (d.empty() || !buffer || size == 0) return 0;
  size_t n = d.size() < size ? d.size() : size - 1u;
  std::memcpy(buffer, d.data(), n);
  buffer[n] = '\0';
  return static_cast<uint16_t>(n);
}
