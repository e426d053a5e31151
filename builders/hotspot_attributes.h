// HTML attribute records (0xFF7A) of hotspots and links as these builders
// hand them over: the length field counts the texts, an odd record gets a
// zero pad byte that the length does not count.
#pragma once
#include <cstdint>
#include <vector>

class LSXLsiSession;

// From prefix + "HTMLID=" ... "HTMLName=" (else prefix + "Name=") of the
// options; empty when no key has a non-empty value.
std::vector<uint8_t> AttributeRecordFromOptions(LSXLsiSession* session, const char* prefix, const char* options);

// From the six texts (id, class, style, title, other, name; null: empty).
std::vector<uint8_t> AttributeRecordFromTexts(const char* const texts[6]);
