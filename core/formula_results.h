// The result of a formula evaluation as text: what link matching, computed
// text and the other evaluators show of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The text of a formula result block (its 16-bit data type first, then the
// value, length bytes in all): text as it is, a text list joined with ";",
// the first number of a number or number range as "%g", times and time
// ranges as the host writes them, joined with ";"; any other type gives the
// empty text. The result is cut, at a character boundary, to what the
// session's text buffer holds.
void FormatComputedResult(const uint8_t* block, size_t length, std::string& out);
