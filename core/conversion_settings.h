#pragma once
// A conversion asks for the same notes.ini settings many times (on every
// writer, walk and part), and each look-up makes the host look at the file
// for a change. While a ConversionSettings lives on a thread, SettingNumber
// and SettingText answer from one look at the file, taken at the first of
// them: one conversion takes its settings from one reading. Outside one
// every call asks the host, so a change of the file is seen at the next
// conversion. Scopes nest; the outermost one keeps the reading.
#include <cstdint>

#include "host/host_ini.h"

class ConversionSettings {
 public:
  ConversionSettings();
  ~ConversionSettings();
  ConversionSettings(const ConversionSettings&) = delete;
  ConversionSettings& operator=(const ConversionSettings&) = delete;

 private:
  friend int32_t SettingNumber(const char* name);
  friend BOOL SettingText(const char* name, char* buffer, uint16_t size);
  host::IniReading reading_;
  bool outermost_;
};

// The notes.ini variable as a number (0 when absent or not a number), as
// HostIniGetNumber reads it.
int32_t SettingNumber(const char* name);
// The notes.ini variable's text, as HostIniGetText reads it.
BOOL SettingText(const char* name, char* buffer, uint16_t size);
