// Option text built by the import from CSS and HTML values. Values come
// from received documents, so each is checked before it is written: it must
// read back whole through the option-string reader and must not let the
// reader find another option inside it.
#pragma once
#include <cstddef>

// Appends text to the NUL-terminated output when it fits whole; false (the
// output unchanged) when it does not.
bool AppendOptionText(char* output, size_t outputSize, const char* text);

// Appends lead, name, '=', a quote, the value, the same quote and trail.
// The value loses its surrounding white space; the quote is the first of
// ' " | ~ that the value does not hold. A value that holds all four, an '='
// or a control character is refused: nothing is written and false comes
// back, as when the whole does not fit.
bool AppendQuotedOption(char* output, size_t outputSize, const char* lead, const char* name, const char* value,
                        const char* trail);

// "%3.2f" of inches followed by "in", independent of the locale; a value
// that is not finite is written as 0.
void FormatOptionInches(double inches, char* output, size_t outputSize);
