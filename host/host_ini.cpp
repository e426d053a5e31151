#include "host/host_ini.h"

#include "host/host_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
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

// A notes.ini is a few kilobytes; a file past this is no notes.ini and is
// not read into memory.
constexpr off_t kMaxIniBytes = 4 << 20;

std::string trimEnd(std::string v) {
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
  return v;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view v) {
  while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
  return v;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool notBefore(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// What identifies one version of the file: a look-up reads it again only
// when this changed.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  explicit FileIdentity(const struct stat& st)
      : dev(st.st_dev), ino(st.st_ino), size(st.st_size), mtime(st.st_mtim), ctime(st.st_ctim) {}
  FileIdentity() = default;
  bool operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && sameTime(mtime, o.mtime) && sameTime(ctime, o.ctime);
  }
};

// One reading of the file, never changed once made: readers hold it while
// they copy a value, and a newer reading replaces it beside them.
struct IniSnapshot {
  std::string path;
  FileIdentity identity;
  // The file changed in the tick in which it was read: a second change in
  // that same tick could leave the identity as it was, so the next look-up
  // reads it again.
  bool racy = false;
  std::string text;
  // Offsets of each "name=value" line, blanks around name and value left
  // out: a look-up compares lengths first and touches only names of its
  // own length.
  struct Line {
    uint32_t name, nameLen, value, valueLen;
    uint32_t start, length;  // the whole line as written
    bool trimmed;            // blanks were left out of the name or the value
  };
  std::vector<Line> lines;
  // Per line: the reading of a trimmed value was logged. Shared with the
  // next reading when the text did not change, so a file read again is not
  // logged again.
  std::shared_ptr<std::atomic<bool>[]> logged;
};

using Overrides = std::map<std::string, std::string, NoCase>;

struct IniState {
  // Readers share it: a look-up takes it only to find an override and the
  // current snapshot, never across file input.
  std::shared_mutex lock;
  std::string dataDir;
  std::string iniPath;
  // Replaced, never changed, when one is set or cleared: a reading holds
  // the map of its time (null when there is none).
  std::shared_ptr<const Overrides> overrides;
  // The notes.ini path, made when a setting changes, so a look-up builds none.
  std::shared_ptr<const std::string> path;
  std::shared_ptr<const IniSnapshot> snapshot;
  // The last file refused (not a regular file, or too large): logged once.
  std::string refusedPath;
  FileIdentity refused;
  std::atomic<uint64_t> reads{0};
};
IniState& ini() {
  static IniState s;
  return s;
}

// Under the writer's lock.
void derivePath(IniState& s) {
  if (!s.iniPath.empty())
    s.path = std::make_shared<const std::string>(s.iniPath);
  else if (!s.dataDir.empty())
    s.path = std::make_shared<const std::string>(s.dataDir + "/notes.ini");
  else
    s.path.reset();
}

// Logs a refused file once per version of it.
void refuse(const std::string& path, const struct stat& st, const char* why) {
  IniState& s = ini();
  const FileIdentity id(st);
  {
    std::unique_lock<std::shared_mutex> g(s.lock);
    if (s.refusedPath == path && s.refused == id) return;
    s.refusedPath = path;
    s.refused = id;
  }
  HostLogText("notes.ini '%s' %s; no variable is read from it", 0, path.c_str(), why);
}

void indexLines(IniSnapshot* snap) {
  std::string_view rest = snap->text;
  size_t at = 0;
  // A byte order mark before the first line is no part of its name.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  while (at < rest.size()) {
    size_t end = rest.find('\n', at);
    if (end == std::string_view::npos) end = rest.size();
    size_t stop = end;
    while (stop > at && (rest[stop - 1] == '\r' || rest[stop - 1] == '\n')) --stop;
    const std::string_view line = rest.substr(at, stop - at);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view name = trimBlanks(line.substr(0, eq));
      const std::string_view value = trimBlanks(line.substr(eq + 1));
      if (!name.empty()) {
        const auto offset = [&](std::string_view part) { return static_cast<uint32_t>(part.data() - rest.data()); };
        snap->lines.push_back({offset(name), static_cast<uint32_t>(name.size()), offset(value),
                               static_cast<uint32_t>(value.size()), static_cast<uint32_t>(at),
                               static_cast<uint32_t>(line.size()),
                               name.size() != eq || value.size() != line.size() - eq - 1});
      }
    }
    at = end + 1;
  }
}

// Reads the file at path as it is now; null when there is no file to read.
// Takes no lock while it reads: a slow file stalls only this look-up.
std::shared_ptr<const IniSnapshot> readSnapshot(const std::string& path, const struct stat& seen,
                                                const IniSnapshot* held) {
  // The type is known before the file is opened: a FIFO would block the
  // open, a device would never end.
  if (!S_ISREG(seen.st_mode)) {
    refuse(path, seen, "is not a regular file");
    return nullptr;
  }
  // File times come from the coarse clock: taken before the read, it tells
  // whether the file may still change within the tick of its last change.
  timespec readStart{};
  clock_gettime(CLOCK_REALTIME_COARSE, &readStart);
  // Non-blocking, in case the name was replaced by a FIFO since.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    refuse(path, st, "is not a regular file");
    return nullptr;
  }
  auto snap = std::make_shared<IniSnapshot>();
  bool tooLarge = st.st_size > kMaxIniBytes;
  char chunk[4096];
  while (!tooLarge) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    tooLarge = snap->text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxIniBytes);
    if (!tooLarge) snap->text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (tooLarge) {
    refuse(path, st, "is larger than 4 MB");
    return nullptr;
  }
  ini().reads.fetch_add(1, std::memory_order_relaxed);
  snap->path = path;
  snap->identity = FileIdentity(st);
  snap->racy = notBefore(st.st_mtim, readStart) || notBefore(st.st_ctim, readStart);
  indexLines(snap.get());
  if (held && held->path == path && held->text == snap->text)
    snap->logged = held->logged;
  else
    snap->logged = std::shared_ptr<std::atomic<bool>[]>(new std::atomic<bool>[snap->lines.size()]());
  return snap;
}

// The reading of the file at path that is current now (held is the one the
// state had); null when the file cannot be read.
std::shared_ptr<const IniSnapshot> currentSnapshot(const std::string& path, std::shared_ptr<const IniSnapshot> held) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  if (held && !held->racy && held->path == path && held->identity == FileIdentity(st)) return held;
  std::shared_ptr<const IniSnapshot> fresh = readSnapshot(path, st, held.get());
  IniState& s = ini();
  std::unique_lock<std::shared_mutex> g(s.lock);
  // Another look-up may have put in a reading of its own meanwhile: either
  // is of the file as it is now.
  if (s.path && *s.path == path) s.snapshot = fresh;
  return fresh;
}

// A value read otherwise than it is written is logged once per reading of
// the file, so that the person who wrote it learns how it was taken.
void noteTrimmed(const IniSnapshot& snap, size_t index) {
  const IniSnapshot::Line& line = snap.lines[index];
  if (!line.trimmed || snap.logged[index].exchange(true)) return;
  const char* text = snap.text.data();
  HostLogText("notes.ini line '%.*s' is read as %.*s='%.*s'", 0, static_cast<int>(std::min<uint32_t>(line.length, 300)),
              text + line.start, static_cast<int>(line.nameLen), text + line.name,
              static_cast<int>(std::min<uint32_t>(line.valueLen, 300)), text + line.value);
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

// take gets the value while it is held; false when the variable is absent.
template <typename Take>
bool answer(const Overrides* overrides, const IniSnapshot* snap, const char* name, Take take) {
  if (!name || !*name) return false;
  if (overrides) {
    auto it = overrides->find(name);
    if (it != overrides->end()) {
      take(std::string_view(it->second));
      return true;
    }
  }
  if (!snap) return shipped(name, take);
  const char* text = snap->text.data();
  const size_t nameLen = std::strlen(name);
  for (size_t i = 0; i < snap->lines.size(); ++i) {
    const IniSnapshot::Line& line = snap->lines[i];
    if (line.nameLen == nameLen && strncasecmp(text + line.name, name, nameLen) == 0) {
      noteTrimmed(*snap, i);
      take(std::string_view(text + line.value, line.valueLen));
      return true;
    }
  }
  return shipped(name, take);
}

// The overrides and the reading of the file as they are now. When name is
// given and overridden, the file is not looked at.
struct Reading {
  std::shared_ptr<const Overrides> overrides;
  std::shared_ptr<const IniSnapshot> snap;
};
Reading readNow(const char* overridden = nullptr) {
  IniState& s = ini();
  Reading r;
  std::shared_ptr<const std::string> path;
  std::shared_ptr<const IniSnapshot> held;
  {
    std::shared_lock<std::shared_mutex> g(s.lock);
    r.overrides = s.overrides;
    if (overridden && r.overrides && r.overrides->count(overridden)) return r;
    path = s.path;
    held = s.snapshot;
  }
  if (path) r.snap = currentSnapshot(*path, std::move(held));
  return r;
}

template <typename Take>
bool lookup(const char* name, Take take) {
  if (!name || !*name) return false;
  const Reading r = readNow(name);
  return answer(r.overrides.get(), r.snap.get(), name, take);
}

// Copies the value as HostIniGetText does.
template <typename Find>
BOOL textOf(Find find, const char* name, char* buffer, uint16_t size, uint16_t* length) {
  size_t n = 0;
  const bool found = find(name, [&](std::string_view v) {
    if (buffer && size > 0) {
      n = v.size() < size ? v.size() : size - 1u;
      std::memcpy(buffer, v.data(), n);
    }
  });
  if (buffer && size > 0) buffer[n] = '\0';
  if (length) *length = static_cast<uint16_t>(n);
  return found ? 1 : 0;
}

// The value as a number, as HostIniGetNumber reads it.
template <typename Find>
int32_t numberOf(Find find, const char* name) {
  long n = 0;
  bool number = false;
  find(name, [&](std::string_view v) {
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

const auto hostFind = [](const char* name, auto take) { return lookup(name, take); };
}  // namespace

void setDataDir(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  std::unique_lock<std::shared_mutex> g(ini().lock);
  ini().dataDir = d;
  derivePath(ini());
}

std::string dataDir() {
  std::shared_lock<std::shared_mutex> g(ini().lock);
  return ini().dataDir;
}

void setIniPath(const std::string& path) {
  std::unique_lock<std::shared_mutex> g(ini().lock);
  ini().iniPath = path;
  derivePath(ini());
}

std::string iniPath() {
  std::shared_lock<std::shared_mutex> g(ini().lock);
  return ini().path ? *ini().path : std::string();
}

void setIniOverride(const std::string& name, const std::string& value) {
  std::unique_lock<std::shared_mutex> g(ini().lock);
  auto changed = std::make_shared<Overrides>(ini().overrides ? *ini().overrides : Overrides());
  (*changed)[name] = value;
  ini().overrides = std::move(changed);
}

void clearIniOverride(const std::string& name) {
  std::unique_lock<std::shared_mutex> g(ini().lock);
  if (!ini().overrides || !ini().overrides->count(name)) return;
  auto changed = std::make_shared<Overrides>(*ini().overrides);
  changed->erase(name);
  if (changed->empty())
    ini().overrides.reset();
  else
    ini().overrides = std::move(changed);
}

void clearIniOverrides() {
  std::unique_lock<std::shared_mutex> g(ini().lock);
  ini().overrides.reset();
}

uint64_t iniFileReads() { return ini().reads.load(std::memory_order_relaxed); }

bool writeIniVariable(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\n') != std::string::npos ||
      value.find('\n') != std::string::npos)
    return false;
  std::string path = iniPath();
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > kMaxIniBytes)) return false;
  std::vector<std::string> lines;
  {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      line = trimEnd(line);
      const size_t eq = line.find('=');
      const std::string_view named = eq == std::string::npos ? std::string_view() : trimBlanks(std::string_view(line).substr(0, eq));
      if (named.size() == name.size() && strncasecmp(named.data(), name.c_str(), named.size()) == 0) continue;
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

// The reading of the look-up chain: one look at the file at its first.
struct ReadingFind {
  std::shared_ptr<const void>* overrides;
  std::shared_ptr<const void>* file;
  bool* taken;
  template <typename Take>
  bool operator()(const char* name, Take take) const {
    if (!*taken) {
      Reading r = readNow();
      *overrides = std::move(r.overrides);
      *file = std::move(r.snap);
      *taken = true;
    }
    return answer(static_cast<const Overrides*>(overrides->get()), static_cast<const IniSnapshot*>(file->get()), name,
                  take);
  }
};

BOOL IniReading::getText(const char* name, char* buffer, uint16_t size, uint16_t* length) {
  return textOf(ReadingFind{&overrides_, &file_, &taken_}, name, buffer, size, length);
}

int32_t IniReading::getNumber(const char* name) {
  return numberOf(ReadingFind{&overrides_, &file_, &taken_}, name);
}
}  // namespace host

BOOL HostIniGetText(const char* name, char* buffer, uint16_t size, uint16_t* length) {
  return host::textOf(host::hostFind, name, buffer, size, length);
}

int32_t HostIniGetNumber(const char* name) { return host::numberOf(host::hostFind, name); }

uint16_t HostGetDataDir(char* buffer, uint16_t size) {
  std::string d = host::dataDir();
  if (d.empty() || !buffer || size == 0) return 0;
  size_t n = d.size() < size ? d.size() : size - 1u;
  std::memcpy(buffer, d.data(), n);
  buffer[n] = '\0';
  return static_cast<uint16_t>(n);
}
