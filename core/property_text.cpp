/*
 * Fits text into a caller's fixed buffer, using the session's charset, if there is one, to cut
 * overlong text between characters.
 */
#include "core/property_text.h"

#include <algorithm>
#include <cstring>

#include "core/session.h"
#include "host/host_charset.h"

uint16_t CopyPropertyText(LSXLsiSession* s, const std::string& text, char* buffer, uint16_t length) {
  if (!buffer || length == 0) return 0;
  const auto* charset =
      s && s->WorkState ? static_cast<const HostCharset*>(s->WorkState->CharsetInfo) : nullptr;
  // The zero check above keeps length - 1 from wrapping.
  size_t n = std::min<size_t>(text.size(), length - 1u);
  if (n < text.size()) {
    // Whole characters only: count those that fit and measure them again.
    uint16_t characters = 0;
    if (HostTextCharCount(charset, text.c_str(), static_cast<uint16_t>(n), &characters) == NOERROR) {
      uint16_t bytes = HostTextByteCount(charset, text.c_str(), static_cast<uint16_t>(n), characters);
      // With length 6, n starts at 5; characters measuring 4 bytes lower it to 4.
      if (bytes <= n) n = bytes;
    }
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint16_t>(n);
}
