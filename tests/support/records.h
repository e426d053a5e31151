// Small builders of composite data records for tests.
#pragma once
#include <cstdint>
#include <functional>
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
Bytes tableLabel(const std::string& text);  // 0xFFE3, 140 bytes, a tab label
Bytes beginRecord(uint16_t version, uint16_t signature);
Bytes endRecord(uint16_t version, uint16_t signature);

// Hotspot begin (0xFFAD version-4 form, else 0xFFA9), 16 bytes: type at 4, flags at 6.
Bytes hotspotBegin(uint16_t type, uint32_t flags = 0, bool v4 = true);
Bytes hotspotEnd(bool v4 = true);          // 0xAE / 0xAA, 2 bytes
Bytes graphicRecord();                     // 0x99, long record, 28 bytes
Bytes imageHeader();                       // 0x7D, long record, 28 bytes
Bytes imageSegment(uint16_t dataBytes);    // 0x7C, long record
// A stored picture run: BEGIN, graphic, image header (type 1 GIF, 2 JPEG),
// image segments of at most 10,240 bytes, END.
std::vector<Bytes> pictureRun(const std::string& bytes, uint16_t type);
Bytes textEffect();                        // 0xFFC3, 8 bytes
Bytes layerRecord();                       // 0x6C, byte record, 20 bytes
Bytes layerPosition();                     // 0x6B, byte record, 72 bytes
Bytes docLink();                           // 0xFF92, 48 bytes
// HTML attribute record (0xFF7A): identifier and name; the other texts empty.
Bytes htmlAttributes(const std::string& id, const std::string& name = "");
Bytes largeParagraph(uint16_t flags);      // 0xFF68, 8 bytes, flags word at 6
// A field record (0xFF8A): no formulas, the name, a description, no text values.
Bytes fieldRecord(const std::string& name, const std::string& description = "d");

// The word at a byte offset of a record, and a record's signature.
uint16_t recordWord(const Bytes& r, size_t at);
uint16_t recordSignature(const Bytes& r);
// Calls `visit` with every paragraph reference that stands in a table cell
// (outer table cells only): the definition it names as last written (empty
// when none was) and the cell's left and right edges.
void ForEachCellReference(const std::vector<Bytes>& records,
                          const std::function<void(uint16_t id, const Bytes& definition, int left, int right)>& visit);

// The paragraphs that hold nothing but empty text before the next
// paragraph end, definition or reference: empty lines.
size_t EmptyLines(const std::vector<Bytes>& records);
// The ids of the definitions that no reference names, blank-separated
// (empty when every definition is named).
std::string UnnamedDefinitions(const std::vector<Bytes>& records);

// An item value: the composite type word followed by the records, each padded to even length.
Bytes itemValue(const std::vector<Bytes>& records);
}  // namespace testsupport
