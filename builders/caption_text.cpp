/*
 * Sets one line of text with FreeType and lays it in black over an RGBA canvas. Open loads the
 * library and the face that the measuring and drawing methods use, so it must have succeeded
 * before they are called. Width and Draw go through the same glyph walk and so place glyphs by the
 * same kerning and advances; only Draw asks for bitmaps. Positions are counted in 64ths of a
 * pixel, and the measures are divided by 64 on the way out.
 */
#include "builders/caption_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdlib>

namespace {

// The next character of UTF-8 text; a malformed byte is U+FFFD.
char32_t nextCharacter(const std::string& text, size_t* at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  // A stray continuation byte, or a character cut off by the end of the text, uses up one byte
  // only; reading goes on at the next byte.
  if (length == 0 || *at + length > text.size()) {
    ++*at;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) {
      ++*at;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(*at + i) & 0x3F);
  }
  *at += length;
  return c;
}

// Black of the given coverage laid over a pixel.
void blendBlack(uint8_t* p, unsigned coverage) {
  const unsigned a = coverage, da = p[3];
  // Coverage 128 over opaque white: keep is 255 * 127 = 32385 and outA255 is 65025, so each colour
  // becomes 127 and alpha stays 255.
  const unsigned keep = da * (255 - a);  // the pixel's share, scaled by 255 * 255
  const unsigned outA255 = a * 255 + keep;
  // No coverage over a fully clear pixel gives 0, by which the lines below would divide.
  if (outA255 == 0) return;
  for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>((p[i] * keep + outA255 / 2) / outA255);
  p[3] = static_cast<uint8_t>((outA255 + 127) / 255);
}

// Loads the text's glyphs one by one, kerned, and hands each with the pen
// before it (in 64ths of a pixel) to each; render: with its bitmap (none
// for a character the font lacks, whose room stays empty). The pen after.
template <typename Each>
FT_Pos walkGlyphs(FT_Face face, const std::string& text, FT_Pos pen, bool render, Each each) {
  FT_UInt previous = 0;
  for (size_t at = 0; at < text.size();) {
    const FT_UInt glyph = FT_Get_Char_Index(face, nextCharacter(text, &at));
    if (previous && FT_HAS_KERNING(face)) {
      FT_Vector kern{};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern) == 0) pen += kern.x;
    }
    previous = glyph;
    const bool shown = render && glyph != 0;
    if (FT_Load_Glyph(face, glyph, shown ? FT_LOAD_DEFAULT | FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) continue;
    if (shown) each(face->glyph, pen);
    pen += face->glyph->advance.x;
  }
  return pen;
}

}  // namespace

bool CaptionText::Open(const std::vector<uint8_t>& font, double pointSize, std::string* error) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    *error = "FreeType cannot start";
    return false;
  }
  // Stored before the font is tried, so the destructor frees the library after the failures below
  // as well.
  library_ = library;
  FT_Face face = nullptr;
  if (font.empty() ||
      FT_New_Memory_Face(library, font.data(), static_cast<FT_Long>(font.size()), 0, &face) != 0) {
    *error = "the caption font is no font FreeType reads";
    return false;
  }
  face_ = face;
  // At 72 dots per inch a point is a pixel: 12 points are 768 units of 1/64.
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(pointSize * 64)), 72, 72) != 0) {
    *error = "the caption font has no size of the caption's";
    return false;
  }
  return true;
}

CaptionText::~CaptionText() {
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));  // its faces too
}

double CaptionText::Width(const std::string& text) const {
  return static_cast<double>(walkGlyphs(static_cast<FT_Face>(face_), text, 0, false, [](FT_GlyphSlot, FT_Pos) {})) /
         64.0;
}

double CaptionText::LineHeight() const {
  return static_cast<double>(static_cast<FT_Face>(face_)->size->metrics.height) / 64.0;
}

double CaptionText::Ascent() const {
  return static_cast<double>(static_cast<FT_Face>(face_)->size->metrics.ascender) / 64.0;
}

double CaptionText::Descent() const {
  return static_cast<double>(static_cast<FT_Face>(face_)->size->metrics.descender) / 64.0;
}

void CaptionText::Draw(const std::string& text, long x, long baseline, rgbacanvas_info* canvas) const {
  walkGlyphs(static_cast<FT_Face>(face_), text, static_cast<FT_Pos>(x) * 64, true, [&](FT_GlyphSlot slot, FT_Pos pen) {
    const FT_Bitmap& bitmap = slot->bitmap;
    // A glyph in another pixel mode leaves no ink, but the walk still counts its advance.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return;
    // The pen is cut down to a whole pixel. bitmap_top counts upward from the baseline while
    // canvas rows count downward: baseline 20 and bitmap_top 9 put the first row at y 11.
    const long left = (pen >> 6) + slot->bitmap_left, top = baseline - slot->bitmap_top;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      const long y = top + static_cast<long>(row);
      if (y < 0 || y >= static_cast<long>(canvas->height)) continue;
      // A negative pitch: the rows are stored from the bottom up.
      const long stored = bitmap.pitch < 0 ? static_cast<long>(bitmap.rows - 1 - row) : static_cast<long>(row);
      const unsigned char* line = bitmap.buffer + stored * std::labs(bitmap.pitch);
      for (unsigned column = 0; column < bitmap.width; ++column) {
        const long px = left + static_cast<long>(column);
        if (px < 0 || px >= static_cast<long>(canvas->width) || line[column] == 0) continue;
        blendBlack(&canvas->rgba[(static_cast<size_t>(y) * canvas->width + static_cast<size_t>(px)) * 4], line[column]);
      }
    }
  });
}
