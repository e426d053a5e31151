#include "host/host_ini.h"

#include <fcntl.h>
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
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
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

// The text of the file as read last, kept for the next look-up: a look-up
// allocates nothing once the buffer has grown. (Not a thread_local: a
// thread-local with a destructor would keep the library from unloading.)
struct IniText {
  std::mutex lock;
  std::string text;
};
IniText& iniText() {
  static IniText t;
  return t;
}

// The file is read on every call so a change made between two calls is
// seen. take gets the value while the text is held; false when the
// variable is absent.
template <typename Take>
bool lookup(const char* name, Take take) {
  if (!name || !*name) return false;
  IniText& held = iniText();
  std::lock_guard<std::mutex> g(held.lock);
  std::string& text = held.text;
  int fd = -1;
  {
    std::lock_guard<std::mutex> settings(ini().lock);
    auto it = ini().overrides.find(name);
    if (it != ini().overrides.end()) {
      take(std::string_view(it->second));
      return true;
    }
    if (!ini().iniPath.empty()) {
      fd = ::open(ini().iniPath.c_str(), O_RDONLY | O_CLOEXEC);
    } else if (!ini().dataDir.empty()) {
      text.assign(ini().dataDir).append("/notes.ini");
      fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
    }
  }
  if (fd < 0) return false;
  text.clear();
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t nameLen = std::strlen(name);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq != nameLen) continue;
    if (strncasecmp(line.data(), name, nameLen) == 0) {
      take(line.substr(eq + 1));
      return true;
    }
  }
  return false;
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
