// The opening markup of a text run (font elements or one styled span, and
// the attribute tags), and the escaping every text written into HTML goes
// through.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/colors.h"
#include "core/rt_item.h"
#include "host/host_types.h"

struct xmlgen_info;

// Builds the opening of a run in the font id (and the colour value that
// follows its text, or null) and pushes the closing texts. With
// keepInScratch 0 the opening is appended at the output cursor; with 1 it
// is left in the session's ValueSlot2 for the caller. forcedSize writes the
// size even when it is the default's; bidi marks a right-to-left run.
// Always stores the font id as the context's lastFont. 0, or the output
// status when the opening does not fit the buffer.
STATUS WriteFontRun(const fontid_info& font, const ColorValue* colorValue, xmlgen_info* ctx, int keepInScratch,
                    int forcedSize, int bidi);
// Whether a run in the font id and colour value shows another colour than
// the document's default: its index differs, or the value holds a colour
// of its own (any of millions, most outside the palette) that differs.
bool RunColorDiffers(const xmlgen_info* ctx, const fontid_info& font, const ColorValue* colorValue);
// The same, giving the built opening to the caller and writing nothing.
void BuildFontRun(const fontid_info& font, const ColorValue* colorValue, xmlgen_info* ctx, int forcedSize, int bidi,
                  std::string& out);

// The size and colour declarations of a run's style ("font-size: 10pt; ",
// "color: rgb(r,g,b); "), written without the formatter: they go out once
// per run. The colour is the value's when there is one, else the index's.
void AppendFontSizeStyle(std::string& out, int pointSize);
void AppendColorStyle(std::string& out, const ColorValue* colorValue, uint16_t colorIndex);

// The face name a run of the face writes (a generic face replaced by its
// substitute), escaped and stripped of what would end a style declaration;
// empty when the item's font table lacks the face.
std::string RunFaceName(xmlgen_info* ctx, uint8_t face);

// Escapes text (length bytes, host character set) into out: markup
// characters and both quotes as entities, characters outside ASCII as
// named or numeric character references, NUL as a line break (dropped with
// noBreaks, with carriage returns and line feeds), tabs and preserved
// blanks as "&nbsp;". With evaluate the text is a formula evaluated against
// the context's note first (its own bytes when it cannot be evaluated).
void EscapeTextInto(xmlgen_info* ctx, const char* text, size_t length, int noBreaks, int blanksAsSpaces,
                    int evaluate, std::string& out);
// EscapeTextInto at the output cursor; 0, or the output status when the
// escaped text does not fit the buffer.
STATUS AppendEscapedText(xmlgen_info* ctx, const char* text, size_t length, int noBreaks, int blanksAsSpaces,
                         int evaluate);

// The numeric character reference of a code point, "&#65533;" for one that
// HTML and XML do not allow in a document (controls, surrogates, non-characters).
void AppendCharacterReference(std::string& out, uint32_t code);
