#include "host/host_ini.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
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

// The file is read on every call so a change made between two calls is seen.
std::optional<std::string> lookup(const char* name) {
  if (!name || !*name) return std::nullopt;
  std::string path;
  {
    std::lock_guard<std::mutex> g(ini().lock);
    auto it = ini().overrides.find(name);
    if (it != ini().overrides.end()) return it->second;
    path = iniPathLocked();
  }
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  size_t nameLen = std::strlen(name);
  while (std::getline(in, line)) {
    line = trimEnd(line);
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq != nameLen) continue;
    if (strncasecmp(line.c_str(), name, nameLen) == 0) return line.substr(eq + 1);
  }
  return std::nullopt;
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
  std::optional<std::string> v = host::lookup(name);
  size_t n = 0;
  if (buffer && size > 0) {
    if (v) {
      n = v->size() < size ? v->size() : size - 1u;
      std::memcpy(buffer, v->data(), n);
    }
    buffer[n] = '\0';
  }
  if (length) *length = static_cast<uint16_t>(n);
  return v ? 1 : 0;
}

int32_t HostIniGetNumber(const char* name) {
  std::optional<std::string> v = host::lookup(name);
  if (!v) return 0;
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(v->c_str(), &end, 10);
  if (end == v->c_str() || errno == ERANGE || n > INT32_MAX || n < INT32_MIN) return 0;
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
