// Decoding of one character of the host character set, as the entity
// look-up by host text needs it.
#pragma once
#include <cstddef>
#include <cstdint>

// Decodes the character at p (n bytes available) to a code point and sets
// *used to its byte length (at most n, at least 1 when n > 0). A sequence
// cut short or not known gives U+FFFD. Nothing is read beyond p + n.
uint32_t DecodeHostChar(const uint8_t* p, size_t n, size_t* used);

// Byte length of the host character at p, by its lead byte (1, 2 or 3),
// without regard to how many bytes are there.
size_t HostCharLength(uint8_t lead);
