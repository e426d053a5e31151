#pragma once
// A conversion asks for the same notes.ini numbers many times (on every
// writer, walk and part), and each look-up makes the host look at the file
// for a change. While a ConversionSettings lives on a thread, SettingNumber
// asks the host once per variable and answers with that value after: one
// conversion takes its settings from one look. Outside one every call asks
// the host, so a change of the file is seen at the next conversion. Scopes
// nest; the outermost one keeps the values.
#include <cstddef>
#include <cstdint>

class ConversionSettings {
 public:
  ConversionSettings();
  ~ConversionSettings();
  ConversionSettings(const ConversionSettings&) = delete;
  ConversionSettings& operator=(const ConversionSettings&) = delete;

 private:
  friend int32_t SettingNumber(const char* name);
  static constexpr size_t kKept = 8;
  static constexpr size_t kNameRoom = 48;
  struct Kept {
    char name[kNameRoom];
    int32_t value;
  };
  Kept kept_[kKept];
  size_t count_ = 0;
  bool outermost_;
};

// The notes.ini variable as a number (0 when absent or not a number), as
// HostIniGetNumber reads it.
int32_t SettingNumber(const char* name);
