// Computed text: a formula evaluated against the note of a generation, its
// result written as text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct xmlgen_info;

// Evaluates formula (length bytes) against the note of the context's item
// and gives the result as text (text lists joined with ";", numbers with
// "%g", times as the host writes them). False when the formula cannot be
// started or evaluated; out is then untouched.
bool EvaluateComputedText(xmlgen_info* ctx, const char* formula, size_t length, std::string& out);

// The text of a formula result block (its 16-bit data type first, then the
// value, length bytes in all): text as it is, a text list joined with ";",
// the first number of a number or number range as "%g", times and time
// ranges as the host writes them, joined with ";"; any other type gives the
// empty text. The result is cut, at a character boundary, to what the
// session's text buffer holds.
void FormatComputedResult(const uint8_t* block, size_t length, std::string& out);
