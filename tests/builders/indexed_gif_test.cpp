// GIFs written from RGBA pixels, read back by ImageMagick (identify, and
// its reader for every pixel).
#include "builders/indexed_gif.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/validators.h"

namespace {

struct Picture {
  const char* name;
  size_t width, height;
  std::vector<uint8_t> rgba;
};

// A pixel from a number: colours (of `colours` in all) in an order with
// no runs, a transparent pixel every `clearEvery` (0: never).
Picture scattered(const char* name, size_t width, size_t height, uint32_t colours, uint32_t clearEvery) {
  Picture p{name, width, height, std::vector<uint8_t>(width * height * 4)};
  uint32_t state = 12345;
  for (size_t i = 0; i < width * height; ++i) {
    state = state * 1103515245u + 12345u;
    const uint32_t c = (state >> 8) % colours;
    uint8_t* px = &p.rgba[i * 4];
    px[0] = static_cast<uint8_t>(c * 7), px[1] = static_cast<uint8_t>(c >> 3), px[2] = static_cast<uint8_t>(255 - c);
    px[3] = clearEvery && i % clearEvery == 0 ? 0 : 255;
  }
  return p;
}

Picture plain(const char* name, size_t width, size_t height, uint32_t rgb) {
  Picture p{name, width, height, {}};
  for (size_t i = 0; i < width * height; ++i)
    p.rgba.insert(p.rgba.end(), {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                 static_cast<uint8_t>(rgb), 255});
  return p;
}

// The GIF's pixels as ImageMagick reads them.
std::vector<uint8_t> decoded(const std::string& gif, size_t width, size_t height) {
  Magick::Image image;
  image.read(Magick::Blob(gif.data(), gif.size()));
  std::vector<uint8_t> rgba(width * height * 4);
  if (image.columns() == width && image.rows() == height)
    image.write(0, 0, width, height, "RGBA", MagickCore::CharPixel, rgba.data());
  return rgba;
}

uint32_t rgbAt(const std::vector<uint8_t>& rgba, size_t i) {
  return (uint32_t{rgba[i * 4]} << 16) | (uint32_t{rgba[i * 4 + 1]} << 8) | rgba[i * 4 + 2];
}

// Every pixel comes back as it was (transparent ones as transparent), and
// identify reads the picture at its size.
TEST(IndexedGif, PixelsComeBackAsTheyWere) {
  Picture half = plain("half transparent", 5, 3, 0x10E0A0);
  for (size_t i = 0; i < 15; i += 2) half.rgba[i * 4 + 3] = i % 4 ? 127 : 0;  // below half: transparent
  const Picture pictures[] = {
      plain("one pixel", 1, 1, 0xC00000),
      half,
      plain("one long run", 1000, 60, 0x336699),  // strings grow to the widest codes
      scattered("two colours", 97, 31, 2, 0),
      scattered("many codes", 640, 200, 200, 0),  // the table fills and starts again
      scattered("all 256", 300, 100, 256, 0),
      scattered("255 and transparency", 200, 120, 255, 17),
  };
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    std::string gif;
    ASSERT_TRUE(WriteIndexedGif(p.rgba.data(), p.width, p.height, {}, &gif));
    std::istringstream id(testsupport::IdentifyPicture(gif));
    std::string format;
    size_t width = 0, height = 0;
    id >> format >> width >> height;
    EXPECT_EQ(format, "GIF");
    EXPECT_EQ(width, p.width);
    EXPECT_EQ(height, p.height);
    const std::vector<uint8_t> back = decoded(gif, p.width, p.height);
    for (size_t i = 0; i < p.width * p.height; ++i) {
      const bool opaque = p.rgba[i * 4 + 3] >= 128;
      ASSERT_EQ(back[i * 4 + 3] >= 128, opaque) << "pixel " << i;
      if (opaque) {
        ASSERT_EQ(rgbAt(back, i), rgbAt(p.rgba, i)) << "pixel " << i;
      }
    }
  }
}

// A picture of more colours than a GIF holds takes the nearest colour of
// the palette given; identify counts no more than that palette.
TEST(IndexedGif, TooManyColoursTakeTheNearestGiven) {
  const Picture p = scattered("1,000 colours", 120, 80, 1000, 0);
  const std::vector<uint32_t> palette = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
  std::string gif;
  ASSERT_TRUE(WriteIndexedGif(p.rgba.data(), p.width, p.height, palette, &gif));
  std::istringstream id(testsupport::IdentifyPicture(gif));
  std::string format;
  size_t width = 0, height = 0, colours = 0;
  id >> format >> width >> height >> colours;
  EXPECT_EQ(format, "GIF");
  EXPECT_EQ(width, 120u);
  EXPECT_LE(colours, palette.size());
  const std::vector<uint8_t> back = decoded(gif, p.width, p.height);
  auto distance = [](uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16}) {
      const int x = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
      d += x * x;
    }
    return d;
  };
  for (size_t i = 0; i < p.width * p.height; ++i) {
    const uint32_t was = rgbAt(p.rgba, i), now = rgbAt(back, i);
    ASSERT_NE(std::find(palette.begin(), palette.end(), now), palette.end()) << "pixel " << i;
    for (uint32_t c : palette) ASSERT_LE(distance(was, now), distance(was, c)) << "pixel " << i;
  }
}

TEST(IndexedGif, SizesAGifCannotHoldAreRefused) {
  const std::vector<uint8_t> pixel(4, 255);
  std::string gif = "untouched";
  EXPECT_FALSE(WriteIndexedGif(pixel.data(), 0, 1, {}, &gif));
  EXPECT_FALSE(WriteIndexedGif(pixel.data(), 1, 0, {}, &gif));
  EXPECT_FALSE(WriteIndexedGif(nullptr, 1, 1, {}, &gif));
  const std::vector<uint8_t> row(70000 * 4, 255);
  EXPECT_FALSE(WriteIndexedGif(row.data(), 70000, 1, {}, &gif));
  EXPECT_EQ(gif, "untouched");
}

}  // namespace
