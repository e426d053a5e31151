#include "core/conversion_settings.h"

#include <strings.h>

#include <cstring>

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
  if (!scope || !name) return HostIniGetNumber(name);
  for (size_t i = 0; i < scope->count_; ++i)
    if (strcasecmp(scope->kept_[i].name, name) == 0) return scope->kept_[i].value;
  const int32_t value = HostIniGetNumber(name);
  const size_t length = std::strlen(name);
  if (scope->count_ < ConversionSettings::kKept && length < ConversionSettings::kNameRoom) {
    ConversionSettings::Kept& kept = scope->kept_[scope->count_++];
    std::memcpy(kept.name, name, length + 1);
    kept.value = value;
  }
  return value;
}
