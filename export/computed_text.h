// Computed text: a formula evaluated against the note of a generation, its
// result written as text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/formula_results.h"

struct xmlgen_info;

// Evaluates formula (length bytes) against the note of the context's item
// and gives the result as text (text lists joined with ";", numbers with
// "%g", times as the host writes them). False when the formula cannot be
// started or evaluated; out is then untouched.
bool EvaluateComputedText(xmlgen_info* ctx, const char* formula, size_t length, std::string& out);
