// notes.ini variables and the data directory.
#pragma once
#include <memory>
#include <string>
#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// Copies at most size-1 bytes of the variable's value and a NUL. Returns 1
// when the variable exists (also when its value is empty), 0 when absent.
BOOL HostIniGetText(const char* name, char* buffer, uint16_t size, uint16_t* length = nullptr);
// The variable as a signed decimal number; 0 when absent or not a number.
int32_t HostIniGetNumber(const char* name);
// The data directory without a trailing separator; 0 when the host has none.
uint16_t HostGetDataDir(char* buffer, uint16_t size);

namespace host {
void setDataDir(const std::string& dir);
std::string dataDir();
// notes.ini path; empty means notes.ini in the data directory.
void setIniPath(const std::string& path);
std::string iniPath();
// Test overrides win over the file; an empty optional removes one.
void setIniOverride(const std::string& name, const std::string& value);
void clearIniOverride(const std::string& name);
void clearIniOverrides();
// How often the notes.ini file has been read: once per change of the file,
// not once per look-up.
uint64_t iniFileReads();
// Writes or replaces a variable in the notes.ini file itself.
bool writeIniVariable(const std::string& name, const std::string& value);

// One look at notes.ini (and the test overrides) for a whole call chain:
// taken at its first look-up, it answers every later one as the file was
// then, without looking at the file again. Answers as HostIniGetText and
// HostIniGetNumber do.
class IniReading {
 public:
  BOOL getText(const char* name, char* buffer, uint16_t size, uint16_t* length = nullptr);
  int32_t getNumber(const char* name);

 private:
  bool taken_ = false;
  std::shared_ptr<const void> overrides_, file_;
};
}  // namespace host

#pragma GCC visibility pop
