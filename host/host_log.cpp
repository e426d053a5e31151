#include "host/host_log.h"

#include "host/host_charset.h"
#include "host/host_filters.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>

#include "host/host_status_text.h"

namespace host {
namespace {
constexpr size_t kCaptureLimit = 20000;  // oldest lines are dropped beyond this

struct LogState {
  std::mutex lock;
  std::deque<std::string> lines;
  std::string file;
  bool toStderr = false;
};
LogState& logState() {
  static LogState s;
  return s;
}
std::atomic<HostEchoRoutine> echoRoutine{nullptr};

void appendHexBytes(std::string& out, const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", bytes[i]);
    out += hex;
  }
}

// Lines carry caller text in the host set (a subject, a file name). The
// log is written in UTF-8, which a terminal or an editor shows as text: a
// host character's later bytes, which may hold any value, never reach it
// raw. A control character is written escaped, so that it can neither end
// the line, forge another nor steer a terminal; bytes that form no
// character are written as their values.
std::string escapeControls(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  const auto* text = reinterpret_cast<const uint8_t*>(line.data());
  for (size_t at = 0; at < line.size();) {
    char32_t cp = 0;
    size_t length = decodeHostChar(text + at, line.size() - at, &cp);
    if (length == 0) length = 1;
    uint8_t utf8[4];
    const size_t utf8Length = encodeUtf8(cp, utf8);
    bool character = cp != 0xFFFD && utf8Length > 0;
    if (cp == 0xFFFD) {
      // The replacement character itself, or bytes that name none.
      uint8_t again[6];
      const size_t n = encodeHostChar(0xFFFD, again);
      character = n == length && std::memcmp(again, text + at, n) == 0;
    }
    if (!character) {
      // A group byte that starts no whole character stands alone.
      appendHexBytes(out, text + at, 1);
      at += 1;
      continue;
    }
    if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      const uint8_t value = static_cast<uint8_t>(cp);
      appendHexBytes(out, &value, 1);
    } else {
      out.append(reinterpret_cast<const char*>(utf8), utf8Length);
    }
    at += length;
  }
  return out;
}

void writeLine(const std::string& line) {
  LogState& s = logState();
  std::lock_guard<std::mutex> g(s.lock);
  s.lines.push_back(line);
  if (s.lines.size() > kCaptureLimit) s.lines.pop_front();
  if (s.file.empty() && !s.toStderr) return;
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tmv;
  localtime_r(&now, &tmv);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tmv);
  if (!s.file.empty()) {
    if (FILE* f = std::fopen(s.file.c_str(), "a")) {
      std::fprintf(f, "%s%s\n", stamp, line.c_str());
      std::fclose(f);
    }
  }
  if (s.toStderr) std::fprintf(stderr, "%s%s\n", stamp, line.c_str());
}
}  // namespace

void setEchoRoutine(HostEchoRoutine routine) { echoRoutine.store(routine); }

std::vector<std::string> logLines() {
  std::lock_guard<std::mutex> g(logState().lock);
  return {logState().lines.begin(), logState().lines.end()};
}

void clearLog() {
  std::lock_guard<std::mutex> g(logState().lock);
  logState().lines.clear();
}

void setLogFile(const std::string& path) {
  std::lock_guard<std::mutex> g(logState().lock);
  logState().file = path;
}

void setLogToStderr(bool on) {
  std::lock_guard<std::mutex> g(logState().lock);
  logState().toStderr = on;
}
}  // namespace host

// The status is unsigned, not STATUS: va_start needs a parameter that is not promoted.
void HostLogText(const char* format, unsigned status, ...) {
  if (!format) return;
  va_list args;
  va_start(args, status);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  if (n > 0) {
    line.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(line.data(), line.size(), format, args);
    line.resize(static_cast<size_t>(n));
  }
  va_end(args);
  if (status != 0) {
    line += ": ";
    line += host::statusText(ERR(static_cast<STATUS>(status)));
  }
  host::writeLine(host::escapeControls(line));
}

HostEchoRoutine HostGetEchoRoutine(int routine) {
  return routine == 3 ? host::echoRoutine.load() : nullptr;
}

uint16_t HostGetErrorText(uint32_t module, STATUS status, char* buffer, uint16_t size) {
  if (!buffer || size == 0) return 0;
  // A filter's statuses are its own: it may supply their texts.
  std::string text;
  if (module == 0 || !host::filterErrorText(module, ERR(status), &text)) text = host::statusText(ERR(status));
  size_t n = text.size() < size ? text.size() : size - 1u;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint16_t>(n);
}
