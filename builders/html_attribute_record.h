// The HTML attribute record (0xFF7A, 0xFF7B for table cells): six 16-bit
// lengths (id, class, style, title, other, name), 10 reserved bytes, then the
// texts in that order without terminators.
#pragma once
#include <cstddef>
#include <cstdint>

class LSXLsiSession;

constexpr uint32_t kAttributeHeadLength = 26;
constexpr int kAttributeParts = 6;  // id, class, style, title, other, name
// Room for the head and six option values of the session's value slots.
constexpr uint32_t kAttributeRecordRoom = kAttributeHeadLength + kAttributeParts * 4096;

// Puts the texts (null: empty) after the head of record, whose signature is
// set by the caller, and sets the six lengths and the record length (26 plus
// the texts, not padded). Texts that would pass capacity are cut. Returns
// the record length.
uint32_t FillAttributeRecord(uint8_t* record, uint32_t capacity, const char* const texts[kAttributeParts]);

// Fills the record from prefix + "HTMLID=", "HTMLClass=", "HTMLStyle=",
// "HTMLTitle=", "HTMLOther=" and "HTMLName=" (else prefix + "Name=") of the
// options, a blank and extraOther appended to the other text. 1 when a key
// had a non-empty value or an extra text was given, else 0.
int BuildIdNameRecord(LSXLsiSession* session, uint8_t* record, uint32_t capacity, const char* prefix,
                      const char* options, const char* extraOther);
