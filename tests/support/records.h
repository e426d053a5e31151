// Small builders of composite data records for tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {
using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint16_t v);
uint16_t get16(const uint8_t* p);

// TEXT record (0xFF85) with the given text and font id (face, attributes, colour, size).
Bytes textRecord(const std::string& text, uint8_t face = 1, uint8_t attributes = 0, uint8_t color = 0,
                 uint8_t size = 10);
// A word record (0xFFnn) of the given total length, zero filled after the header.
Bytes wordRecord(uint16_t signature, uint16_t length);
// A byte record (signature byte, length byte) of the given length.
Bytes byteRecord(uint8_t signature, uint8_t length);
// A long record (signature byte, 0, 32-bit length).
Bytes longRecord(uint8_t signature, uint32_t length);
Bytes paragraph();                      // 0x81, 2 bytes
Bytes pabDefinition(uint16_t id);       // 0xFF82, 70 bytes
Bytes pabReference(uint16_t id);        // 0x83, 4 bytes
Bytes tableBegin(uint16_t spacing = 0, bool nested = false);  // 0xA3 / 0xCF, 14 bytes
Bytes tableCell(uint8_t row, uint8_t column, uint16_t left = 0, uint16_t width = 1440, bool nested = false);
Bytes tableEnd(bool nested = false);    // 0xA5 / 0xD1, 2 bytes
Bytes beginRecord(uint16_t version, uint16_t signature);
Bytes endRecord(uint16_t version, uint16_t signature);

// An item value: the composite type word followed by the records, each padded to even length.
Bytes itemValue(const std::vector<Bytes>& records);
}  // namespace testsupport
