#include "core/conversion_settings.h"

#include "host/host_api.h"

namespace {
// The thread's outermost open scope; a plain pointer, so that the thread
// holds nothing the library would have to destroy.
thread_local ConversionSettings* openScope = nullptr;
}  // namespace

ConversionSettings::ConversionSettings() : outermost_(openScope == nullptr) {
  if (outermost_) openScope = this;
}

ConversionSettings::~ConversionSettings() {
  if (outermost_) openScope = nullptr;
}

int32_t SettingNumber(const char* name) {
  ConversionSettings* scope = openScope;
  return scope ? scope->reading_.getNumber(name) : HostIniGetNumber(name);
}

BOOL SettingText(const char* name, char* buffer, uint16_t size) {
  ConversionSettings* scope = openScope;
  return scope ? scope->reading_.getText(name, buffer, size) : HostIniGetText(name, buffer, size);
}
