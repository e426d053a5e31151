// One line of UTF-8 text set with FreeType in a font whose bytes the caller
// holds, measured and drawn in black over RGBA pixels. Each object is its
// own: the font is read from memory (no file is mapped and unmapped per
// caption) and nothing outlives it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Pixels of 4 bytes (red, green, blue, alpha), row by row.
struct rgbacanvas_info {
  size_t width = 0;
  size_t height = 0;
  std::vector<uint8_t> rgba;
};

class CaptionText {
 public:
  // font: the bytes of a font file, kept by the caller while this lives.
  // False, with the reason, when FreeType cannot use them.
  bool Open(const std::vector<uint8_t>& font, double pointSize, std::string* error);
  ~CaptionText();
  CaptionText() = default;
  CaptionText(const CaptionText&) = delete;
  CaptionText& operator=(const CaptionText&) = delete;

  // The text's advance width and the font's line height, ascent and
  // descent (below the baseline, negative), in pixels.
  double Width(const std::string& text) const;
  double LineHeight() const;
  double Ascent() const;
  double Descent() const;
  // Draws the text with its baseline starting at (x, baseline); what falls
  // outside the canvas is left out.
  void Draw(const std::string& text, long x, long baseline, rgbacanvas_info* canvas) const;

 private:
  void* library_ = nullptr;  // FT_Library
  void* face_ = nullptr;     // FT_Face
};
