// Records of sections, hide rules, rules, anchors, fields, layers and
// layout regions as the item stores them, for the generator's tests. Texts
// are given in UTF-8 and stored in the host character set.
#pragma once
#include <cstring>
#include <string>

#include "builders/css_length.h"
#include "core/signatures.h"
#include "host/utf8_text.h"
#include "support/records.h"

namespace elementrecords {
using testsupport::Bytes;
using testsupport::put16;

inline std::string hostText(const std::string& utf8) { return host::hostTextFromUtf8(utf8); }
inline Bytes textOf(const std::string& utf8, uint8_t attributes = 0) {
  return testsupport::textRecord(hostText(utf8), 1, attributes);
}

// A paragraph definition (70 bytes): alignment, flags and second flags.
inline Bytes pab(uint16_t id, uint16_t flags = 0, uint16_t flags2 = 0, uint16_t alignment = 0) {
  Bytes b = testsupport::pabDefinition(id);
  put16(b, 6, alignment);
  put16(b, 14, 1440);
  put16(b, 18, 1440);
  put16(b, 62, flags);
  put16(b, 68, flags2);
  return b;
}

// A paragraph-hide record: the paragraph id and the formula (even length).
inline Bytes pabHide(uint16_t id, const std::string& formula) {
  Bytes b = testsupport::wordRecord(SIG_CD_PABHIDE, static_cast<uint16_t>((14 + formula.size() + 1) & ~size_t{1}));
  put16(b, 4, id);
  std::memcpy(b.data() + 14, formula.data(), formula.size());
  return b;
}

// A section bar: flags, the title font, the title and its terminating NUL.
inline Bytes sectionBar(const std::string& utf8Title, uint32_t flags, uint8_t attributes = 0, uint8_t color = 0) {
  const std::string t = hostText(utf8Title);
  Bytes b = testsupport::wordRecord(SIG_CD_SECTION_BAR, static_cast<uint16_t>(14 + t.size() + 1));
  put16(b, 4, static_cast<uint16_t>(flags));
  put16(b, 6, static_cast<uint16_t>(flags >> 16));
  b[8] = 1, b[9] = attributes, b[10] = color, b[11] = 10;
  std::memcpy(b.data() + 14, t.data(), t.size());
  return b;
}
// The section style extension marking a mail header.
inline Bytes sectionStyle(uint16_t mark = 0x80) {
  Bytes b = testsupport::byteRecord(static_cast<uint8_t>(SIG_CD_SECTION_STYLE_EXT), 14);
  put16(b, 2, 1);
  put16(b, 4, mark);
  return b;
}
inline Bytes colorOf(uint16_t flags, uint8_t r, uint8_t g, uint8_t b) {
  Bytes c = testsupport::byteRecord(0xD2, 8);
  put16(c, 2, flags);
  c[4] = r, c[5] = g, c[6] = b;
  return c;
}

// A horizontal rule (16 bytes).
inline Bytes hrule(uint32_t flags, uint16_t width, uint16_t height, uint16_t colorIndex = 0) {
  Bytes b = testsupport::wordRecord(SIG_CD_HRULE, 16);
  put16(b, 4, static_cast<uint16_t>(flags));
  put16(b, 8, width);
  put16(b, 10, height);
  put16(b, 12, colorIndex);
  return b;
}

inline Bytes anchor(const std::string& utf8Name) {
  const std::string n = hostText(utf8Name);
  Bytes b = testsupport::wordRecord(SIG_CD_ANCHOR, static_cast<uint16_t>(10 + n.size()));
  put16(b, 4, static_cast<uint16_t>(n.size()));
  std::memcpy(b.data() + 10, n.data(), n.size());
  return b;
}

// A field record: data type, the three formulas and the name.
inline Bytes field(uint16_t type, const std::string& utf8Name, const std::string& defaultFormula = "",
                   const std::string& translation = "", const std::string& validation = "") {
  const std::string n = hostText(utf8Name);
  const std::string variable = defaultFormula + translation + validation + n;
  Bytes b = testsupport::wordRecord(SIG_CD_FIELD, static_cast<uint16_t>(36 + variable.size()));
  put16(b, 6, type);
  put16(b, 22, static_cast<uint16_t>(defaultFormula.size()));
  put16(b, 24, static_cast<uint16_t>(translation.size()));
  put16(b, 28, static_cast<uint16_t>(validation.size()));
  put16(b, 30, static_cast<uint16_t>(n.size()));
  std::memcpy(b.data() + 36, variable.data(), variable.size());
  return b;
}

inline void storeLength(Bytes& b, size_t at, double value, uint8_t unit) {
  CSSLENGTH l{};
  l.value = value;
  l.unit = unit;
  StoreCSSLength(b.data() + at, l);
}
// Layer records: position (scheme, z-index, top, left in pixels), box size
// in pixels, background colour.
inline Bytes layerPosition(uint8_t scheme, int32_t z, double top, double left) {
  Bytes b = testsupport::byteRecord(static_cast<uint8_t>(SIG_CD_POSITIONING), 72);
  b[2] = scheme;
  std::memcpy(b.data() + 4, &z, 4);
  storeLength(b, 8, top, CSSLENGTH_UNIT_PIXELS);
  storeLength(b, 20, left, CSSLENGTH_UNIT_PIXELS);
  return b;
}
inline Bytes layerBox(double width, double height) {
  Bytes b = testsupport::byteRecord(static_cast<uint8_t>(SIG_CD_BOXSIZE), 90);
  storeLength(b, 2, width, CSSLENGTH_UNIT_PIXELS);
  storeLength(b, 14, height, CSSLENGTH_UNIT_PIXELS);
  return b;
}
inline Bytes layerBackground(uint8_t r, uint8_t g, uint8_t bl) {
  Bytes b = testsupport::byteRecord(static_cast<uint8_t>(SIG_CD_BACKGROUND_COLOR), 8);
  put16(b, 2, 1);
  b[4] = r, b[5] = g, b[6] = bl;
  return b;
}
// The layer record itself (18 bytes).
inline Bytes layer() { return testsupport::byteRecord(static_cast<uint8_t>(SIG_CD_LAYER), 18); }

// Layout region (left edge, width, height in twips), its text element and end.
inline Bytes layoutRegion(uint16_t left, uint16_t width, uint16_t height) {
  Bytes b = testsupport::byteRecord(static_cast<uint8_t>(SIG_CD_LAYOUT), 28);
  put16(b, 2, left);
  put16(b, 4, width);
  put16(b, 6, height);
  return b;
}
inline Bytes layoutText(uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint32_t flags,
                        bool rgb = false, uint8_t r = 0, uint8_t g = 0, uint8_t bl = 0) {
  Bytes b = testsupport::byteRecord(static_cast<uint8_t>(SIG_CD_LAYOUTTEXT), 32);
  put16(b, 2, left);
  put16(b, 4, top);
  put16(b, 6, width);
  put16(b, 8, height);
  b[10] = 1, b[11] = 0, b[12] = 0, b[13] = 10;
  put16(b, 16, rgb ? 1 : 0);
  b[18] = r, b[19] = g, b[20] = bl;
  put16(b, 22, static_cast<uint16_t>(flags));
  put16(b, 24, static_cast<uint16_t>(flags >> 16));
  return b;
}
inline Bytes layoutEnd() { return testsupport::byteRecord(static_cast<uint8_t>(SIG_CD_LAYOUTEND), 4); }
}  // namespace elementrecords
