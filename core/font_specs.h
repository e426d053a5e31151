// Font specs: free-text font descriptions ("Arial 12pt RED +BOLD -ITALIC")
// parsed into change records and masks, applied to and matched against font
// ids and text runs, and font ids written back as such text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/colors.h"
#include "core/rt_item.h"
#include "host/host_types.h"

// Attribute bits of a font id. While ATTR_EFFECT is set, the two script bits
// name the effect: 0x80 shadow, 0x90 emboss, 0xA0 extrude.
constexpr uint8_t ATTR_BOLD = 0x01;
constexpr uint8_t ATTR_ITALIC = 0x02;
constexpr uint8_t ATTR_UNDERLINE = 0x04;
constexpr uint8_t ATTR_STRIKE = 0x08;
constexpr uint8_t ATTR_SUPERSCRIPT = 0x10;
constexpr uint8_t ATTR_SUBSCRIPT = 0x20;
constexpr uint8_t ATTR_EFFECT = 0x80;
constexpr uint8_t ATTR_SHADOW = 0x80;
constexpr uint8_t ATTR_EMBOSS = 0x90;
constexpr uint8_t ATTR_EXTRUDE = 0xA0;

// One parsed font spec.
struct fontchange_info {
  uint8_t face;
  uint8_t attributesSet;     // named by bare words
  uint8_t color;             // palette index
  uint8_t pointSize;
  uint8_t attributesAdd;     // named with '+'
  uint8_t attributesRemove;  // named with '-'
  uint16_t extendedAdd;      // colour-value flags named bare or with '+'
  uint16_t extendedRemove;   // colour-value flags named with '-' or implied by PLAIN
  uint32_t rgb;
  ColorValue colorValue;     // flags named by bare words; filled in for new runs
};

// Which parts of the matching fontchange_info were given (1) or not (0).
struct fontmask_info {
  uint32_t face;
  uint32_t pointSize;
  uint32_t color;
  uint32_t attributesSet;
  uint32_t attributesAdd;
  uint32_t attributesRemove;
  uint32_t extendedSet;
  uint32_t extendedAdd;
  uint32_t extendedRemove;
};

// A spec is read from a copy of at most this many characters.
constexpr size_t kFontSpecCopyLength = 99;

// Parses the first spec (the change) and the second (a filter, may be null)
// using the item's face table for face names. 1028 when spec1 is null
// (nothing touched), else 0.
STATUS ParseFontSpec(const char* spec1, const char* spec2, const QuelmRTItem* item, fontchange_info change[2],
                     fontmask_info mask[2]);

// Applies a change to the font id of new text; rgbOut and flagsOut receive
// the colour and highlight flags for the colour record written after it.
STATUS ApplyFontChange(fontid_info* fontId, uint32_t* rgbOut, uint16_t* flagsOut, const fontchange_info& change,
                       const fontmask_info& mask);
// The same change applied to a font id held as four stored bytes (face,
// attributes, colour, point size): bytes 4 to 7 of a text header, or a
// record's font field, changed in place.
STATUS ApplyFontChangeToBytes(uint8_t* font, uint32_t* rgbOut, uint16_t* flagsOut, const fontchange_info& change,
                              const fontmask_info& mask);
// Applies a change to an existing run and its colour value (null: none).
// May fill in change.colorValue so that the caller can write a colour record.
STATUS ApplyFontChangeToRun(fontid_info* fontId, ColorValue* runValue, uint32_t* hasColorValue,
                            uint32_t* hasEffect, fontchange_info& change, const fontmask_info& mask);

int FontMatchesSpec(const fontid_info& fontId, const fontchange_info& change, const fontmask_info& mask);
int TextRunMatchesFontSpec(const fontid_info& fontId, const ColorValue* runValue, const fontchange_info& change,
                           const fontmask_info& mask);

// Property codes that choose what FontToText writes.
constexpr uint16_t kFontPropertyFont = 2317;            // all four parts
constexpr uint16_t kFontPropertyFontColor = 2318;
constexpr uint16_t kFontPropertyFontFace = 2319;
constexpr uint16_t kFontPropertyPointSize = 2328;
constexpr uint16_t kFontPropertyTextAttributes = 2333;

// Longest text FontToText writes, with its terminator.
constexpr size_t kFontTextSize = 256;

// Writes a font id (and the colour record following its text: record points
// at its signature, recordSize bytes readable, null for none) as font spec text.
STATUS FontToText(const fontid_info& fontId, const uint8_t* record, size_t recordSize, const QuelmRTItem* item,
                  char* dest, size_t destSize, uint16_t code);
