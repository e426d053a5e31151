// Captioned file icons, judged by ImageMagick's identify.
#include "builders/gif_captions.h"

#include <Magick++.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builders/file_icons.h"
#include "support/host_fixture.h"
#include "support/validators.h"

namespace {

namespace fs = std::filesystem;
using testsupport::IdentifyPicture;

std::string iconBytes(const char* entry) {
  const char* comma = std::strchr(entry, ',');
  Magick::Blob blob;
  blob.base64(std::string(comma + 1));
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

std::string iconName(const char* entry) { return std::string(entry, std::strchr(entry, ',')); }

struct Identified {
  std::string format;
  int width = 0;
  int height = 0;
  int colours = 0;
};

Identified identify(const std::string& bytes) {
  std::istringstream in(IdentifyPicture(bytes));
  Identified id;
  in >> id.format >> id.width >> id.height >> id.colours;
  return id;
}

struct Drawn {
  int32_t result;
  std::string gif;
};

Drawn toBuffer(const char* icon, const std::string& caption, bool large, int size = 12, const char* extension = nullptr,
               const char* background = nullptr) {
  std::vector<unsigned char> buffer(kCaptionBufferSize);
  int32_t length = -7;
  Drawn d;
  d.result = AnnotateGifToBuffer(icon, caption.c_str(), buffer.data(), &length, large, size, extension, background);
  if (d.result == 0) d.gif.assign(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(length));
  return d;
}

class GifCaptionTest : public testsupport::HostFixture {
 protected:
  void TearDown() override {
    SetCaptionFontFile(nullptr);
    HostFixture::TearDown();
  }
};

TEST(FileIconTable, ListsHoldTheirNamesInOrder) {
  const char* small[] = {"DEFAULT", "AI",  "AVI", "BMP", "DOC", "EPS", "GIF", "JPEG", "JPG", "LIC", "MPEG", "MPG", "ODP",
                         "ODS",     "ODT", "OTP", "OTS", "PDF", "PNG", "PSD", "TIF",  "TIFF", "TXT", "WMF", "XML", "ZIP"};
  const char* large[] = {"DEFAULT", "AVI", "BMP", "CSS", "DOC", "GIF", "ICS", "JPG", "LIC", "MHT",
                         "MPEG",    "MPG", "NDL", "ODP", "ODS", "ODT", "OTP", "OTS", "PDF", "PPS",
                         "PPT",     "TIF", "TIFF", "TXT", "WMF", "XLS", "XML", "ZIP"};
  static_assert(std::size(small) == kSmallFileIconCount && std::size(large) == kLargeFileIconCount);
  for (size_t i = 0; i < kSmallFileIconCount; ++i) EXPECT_EQ(iconName(kSmallFileIcons[i]), small[i]);
  for (size_t i = 0; i < kLargeFileIconCount; ++i) EXPECT_EQ(iconName(kLargeFileIcons[i]), large[i]);
  EXPECT_EQ(kSmallFileIcons[kSmallFileIconCount], nullptr);
  EXPECT_EQ(kLargeFileIcons[kLargeFileIconCount], nullptr);
}

TEST(FileIconTable, EveryIconIsAGifOfItsSize) {
  for (size_t i = 0; i < kSmallFileIconCount; ++i) {
    const std::string name = iconName(kSmallFileIcons[i]);
    const Identified id = identify(iconBytes(kSmallFileIcons[i]));
    EXPECT_EQ(id.format, "GIF") << name;
    int w = 16, h = 16;
    if (name == "TIF" || name == "TIFF") w = 14;
    if (name == "XML") w = 23, h = 15;
    if (name == "LIC") w = 39, h = 39;
    EXPECT_EQ(id.width, w) << name;
    EXPECT_EQ(id.height, h) << name;
  }
  for (size_t i = 0; i < kLargeFileIconCount; ++i) {
    const std::string name = iconName(kLargeFileIcons[i]);
    const Identified id = identify(iconBytes(kLargeFileIcons[i]));
    EXPECT_EQ(id.format, "GIF") << name;
    EXPECT_TRUE(id.width >= 22 && id.width <= 39 && id.height >= 26 && id.height <= 39) << name;
  }
  const Identified def = identify(iconBytes(kLargeFileIcons[0]));
  EXPECT_EQ(def.width, 28);
  EXPECT_EQ(def.height, 32);
  const Identified builtin =
      identify(std::string(reinterpret_cast<const char*>(kBuiltinFileIcon), kBuiltinFileIconSize));
  EXPECT_EQ(builtin.format, "GIF");
  EXPECT_EQ(builtin.width, 23);
  EXPECT_EQ(builtin.height, 32);
}

TEST(FileIconTable, ChoiceByExtension) {
  struct Case {
    const char* extension;
    bool large;
    bool alsoLarge;
    std::vector<std::string> expected;
  } cases[] = {
      {"pdf", false, true, {"PDF", "PDF", "DEFAULT"}},  // small match, then the large one, then DEFAULT
      {"PDF", true, true, {"PDF", "DEFAULT"}},
      {"xls", false, true, {"XLS", "DEFAULT"}},   // only the large list has it
      {"xls", false, false, {"DEFAULT"}},         // AnnotateGif keeps to the small list
      {"xls", true, false, {"XLS", "DEFAULT"}},
      {"tif", false, false, {"TIF", "DEFAULT"}},  // the whole name: not TIFF
      {"TiFf", false, false, {"TIFF", "DEFAULT"}},
      {"ti", false, true, {"DEFAULT"}},           // a prefix is no match
      {"", true, true, {"DEFAULT"}},
      {nullptr, false, true, {"DEFAULT"}},
  };
  for (const Case& c : cases) {
    const size_t n = c.extension ? std::strlen(c.extension) : 0;
    std::vector<std::string> got;
    for (const char* e : FileIconCandidates(c.extension, n, c.large, c.alsoLarge)) got.push_back(iconName(e));
    EXPECT_EQ(got, c.expected) << (c.extension ? c.extension : "(null)") << " large " << c.large;
  }
  // The large candidate comes from the large list.
  EXPECT_EQ(FileIconCandidates("xls", 3, false, true)[0], FindFileIcon(kLargeFileIcons, "xls", 3));
  EXPECT_EQ(FileIconCandidates("pdf", 3, false, true)[1], FindFileIcon(kLargeFileIcons, "pdf", 3));
}

TEST_F(GifCaptionTest, SmallAndLargeIconsWithTheirCaptions) {
  // Small: the icon's height, the caption to the right.
  const Drawn small = toBuffer(nullptr, "Report.PDF", false);
  ASSERT_EQ(small.result, 0);
  Identified id = identify(small.gif);
  EXPECT_EQ(id.format, "GIF");
  EXPECT_EQ(id.height, 16);
  EXPECT_GT(id.width, 16 + 3 + 30);

  // Large: at least the icon's width, rows added under it.
  const Drawn large = toBuffer(nullptr, "Report.PDF", true);
  ASSERT_EQ(large.result, 0);
  id = identify(large.gif);
  EXPECT_EQ(id.format, "GIF");
  EXPECT_GT(id.height, 32 + 10);
  EXPECT_GT(id.width, 28);

  // A caption narrower than the icon keeps the icon's width.
  const Drawn narrow = toBuffer(nullptr, "a", true);
  ASSERT_EQ(narrow.result, 0);
  EXPECT_EQ(identify(narrow.gif).width, 28);

  // With a background the rows under the icon are two fewer.
  const Drawn withBackground = toBuffer(nullptr, "a", true, 12, nullptr, "rgba(10,20,30,1)");
  ASSERT_EQ(withBackground.result, 0);
  EXPECT_EQ(identify(withBackground.gif).height + 2, identify(narrow.gif).height);
}

// The caption as a reader sees it: the icon's own pixels where the icon
// stands, the text in black beside or under it, nothing else but the
// background; its Cyrillic and € drawn like its Latin letters.
TEST_F(GifCaptionTest, CaptionShowsTheIconAndItsText) {
  struct Case {
    const char* caption;
    bool large;
    const char* background;
  } cases[] = {
      {"Отчёт € report.pdf", false, nullptr},
      {"Отчёт € report.pdf", true, nullptr},
      {"Отчёт € report.pdf", false, "white"},
      {"Отчёт € report.pdf", true, "rgba(10,20,30,1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.large ? "large" : "small") + (c.background ? c.background : ""));
    const Drawn d = toBuffer(nullptr, c.caption, c.large, 12, nullptr, c.background);
    ASSERT_EQ(d.result, 0);
    Magick::Image icon, drawn;
    const std::string iconGif = iconBytes(FindFileIcon(c.large ? kLargeFileIcons : kSmallFileIcons, "pdf", 3));
    icon.read(Magick::Blob(iconGif.data(), iconGif.size()));
    drawn.read(Magick::Blob(d.gif.data(), d.gif.size()));
    const Identified id = identify(d.gif);
    EXPECT_EQ(id.format, "GIF");
    ASSERT_EQ(static_cast<size_t>(id.width), drawn.columns());
    ASSERT_EQ(static_cast<size_t>(id.height), drawn.rows());
    const size_t iw = icon.columns(), ih = icon.rows(), w = drawn.columns(), h = drawn.rows();
    if (!c.large) {
      EXPECT_EQ(h, ih);
    }
    std::vector<uint8_t> iconPixels(iw * ih * 4), pixels(w * h * 4);
    icon.write(0, 0, iw, ih, "RGBA", MagickCore::CharPixel, iconPixels.data());
    drawn.write(0, 0, w, h, "RGBA", MagickCore::CharPixel, pixels.data());
    const size_t left = c.large ? (w - iw) - (w - iw) / 2 : 0;
    for (size_t y = 0; y < ih; ++y)
      for (size_t x = 0; x < iw; ++x) {
        const uint8_t* was = &iconPixels[(y * iw + x) * 4];
        const uint8_t* now = &pixels[(y * w + left + x) * 4];
        ASSERT_EQ(now[3] >= 128, was[3] >= 128) << x << "," << y;
        if (was[3] >= 128) {
          ASSERT_TRUE(std::equal(was, was + 3, now)) << x << "," << y;
        }
      }
    // Beside (small) or under (large) the icon: black text on the
    // background (the colour of the last corner).
    const uint8_t* corner = &pixels[(w * h - 1) * 4];
    EXPECT_EQ(corner[3] >= 128, c.background != nullptr);
    size_t text = 0, black = 0;
    for (size_t y = c.large ? ih : 0; y < h; ++y)
      for (size_t x = c.large ? 0 : iw; x < w; ++x) {
        const uint8_t* p = &pixels[(y * w + x) * 4];
        if (p[3] < 128 || (c.background && std::equal(p, p + 3, corner))) continue;
        ++text;
        if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++black;
      }
    EXPECT_GT(black, 20u);
    EXPECT_GT(text, 40u);
    if (!c.background) {
      EXPECT_EQ(black, text) << "a transparent background leaves only the text's black";
    }
    EXPECT_LE(id.colours, 256);
  }
}

TEST_F(GifCaptionTest, LargeIconWidenedEvenlyOnBothSides) {
  // The widened picture: text width + 6, the added columns split with the
  // larger half on the left; its left and right edges are background.
  const Drawn d = toBuffer(nullptr, "a rather long caption for the icon", true);
  ASSERT_EQ(d.result, 0);
  Magick::Image image;
  image.read(Magick::Blob(d.gif.data(), d.gif.size()));
  const size_t w = image.columns();
  ASSERT_GT(w, 28u + 6u);
  const size_t extra = w - 28;
  const size_t left = extra - extra / 2;
  std::vector<unsigned char> rgba(w * image.rows() * 4);
  image.write(0, 0, w, image.rows(), "RGBA", MagickCore::CharPixel, rgba.data());
  auto opaque = [&](size_t x, size_t y) { return rgba[(y * w + x) * 4 + 3] > 127; };
  // The icon's outline spans columns left to left + 27.
  EXPECT_TRUE(opaque(left, 5));
  EXPECT_FALSE(opaque(left - 1, 5));
  EXPECT_TRUE(opaque(left + 27, 20));
  EXPECT_FALSE(opaque(left + 28, 20));
}

TEST_F(GifCaptionTest, ExtensionArgumentChoosesTheIcon) {
  // A name ending in a dot with the extension ".pdf" gets the PDF icon;
  // ".xls" on a small request gets the large XLS icon.
  const Drawn pdf = toBuffer(nullptr, "contract.", false, 12, ".pdf");
  const Drawn def = toBuffer(nullptr, "contract.", false, 12, nullptr);
  ASSERT_EQ(pdf.result, 0);
  ASSERT_EQ(def.result, 0);
  EXPECT_NE(pdf.gif, def.gif);
  const Drawn xls = toBuffer(nullptr, "x", false, 12, ".xls");
  ASSERT_EQ(xls.result, 0);
  EXPECT_EQ(identify(xls.gif).height, 32);  // the large XLS icon's height
}

TEST_F(GifCaptionTest, CaptionIsDrawnLiterally) {
  // A file the caption names: watched, it must not be opened.
  const fs::path secret = fs::path(dataDir()) / "secret.txt";
  std::ofstream(secret) << "SECRET TEXT";
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);

  const std::string literal = "Q'1 \"x\" %w %[fx:1] \\n @" + secret.string() + " Отчёт €.txt";
  const Drawn drawn = toBuffer(nullptr, literal, true);
  const Drawn empty = toBuffer(nullptr, "", true);
  ASSERT_EQ(drawn.result, 0);
  ASSERT_EQ(empty.result, 0);
  EXPECT_EQ(identify(drawn.gif).format, "GIF");
  EXPECT_NE(identify(drawn.gif).width, identify(empty.gif).width);

  // "%w" would become the picture's width if it were an escape.
  const Drawn percent = toBuffer(nullptr, "a%wb.txt", false);
  const Drawn expanded = toBuffer(nullptr, "a" + std::to_string(identify(percent.gif).width) + "b.txt", false);
  ASSERT_EQ(percent.result, 0);
  ASSERT_EQ(expanded.result, 0);
  EXPECT_NE(percent.gif, expanded.gif);

  // The same through the file road (annotation first).
  const fs::path out = fs::path(dataDir()) / "lit.gif";
  std::vector<char> name(out.string().size() + 2);
  EXPECT_EQ(AnnotateGif(out.c_str(), literal.c_str(), name.data(), 1), 0);

  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 1) << "a file named in the caption was read";
  close(watch);
}

TEST_F(GifCaptionTest, AnnotateGifArgumentsAndOutputNames) {
  char out[600];
  const std::string tooLong(256, 'a');
  EXPECT_EQ(AnnotateGif(tooLong.c_str(), "x.pdf", out, 0), kCaptionBadArgument);
  EXPECT_EQ(AnnotateGif("a.gif", nullptr, out, 0), kCaptionBadArgument);
  EXPECT_EQ(AnnotateGif("a.gif", "", out, 0), kCaptionBadArgument);
  EXPECT_EQ(AnnotateGif("a.gif", "x.pdf", nullptr, 0), kCaptionBadArgument);
  EXPECT_EQ(AnnotateGif(nullptr, "x.pdf", out, 0), kCaptionBadArgument);

  const fs::path dir = fs::path(dataDir()) / "pics.d";
  fs::create_directories(dir);
  struct Case {
    std::string path;
    std::string written;
    int large;
    int height;
  } cases[] = {
      {(dir / "icon.gif").string(), (dir / "icon_.gif").string(), 0, 16},
      {(dir / "icon").string(), (dir / "icon_").string(), 1, 32 + 2},
      // The only '.' lies in the folder's name: the file stays in the folder.
      {(dir / "plain").string(), (dir / "plain_").string(), 0, 16},
  };
  for (const Case& c : cases) {
    std::memset(out, 0, sizeof out);
    ASSERT_EQ(AnnotateGif(c.path.c_str(), "notes.pdf", out, c.large), 0) << c.path;
    EXPECT_EQ(std::string(out), c.written);
    std::ifstream in(c.written, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Identified id = identify(bytes);
    EXPECT_EQ(id.format, "GIF") << c.written;
    if (c.large) {
      EXPECT_GT(id.height, c.height);
    } else {
      EXPECT_EQ(id.height, c.height);
    }
  }
  EXPECT_FALSE(fs::exists(fs::path(dataDir()) / "pics_.d"));
}

TEST_F(GifCaptionTest, CustomIcons) {
  const std::string custom = std::string("CUSTOM,") + (std::strchr(kLargeFileIcons[8], ',') + 1);  // LIC, 39 x 39
  const Drawn d = toBuffer(custom.c_str(), "licence", false);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(identify(d.gif).height, 39);

  // Not a GIF (a drawing-language text that names a file), or not Base64:
  // the DEFAULT icon of the size instead, and nothing read.
  Magick::Blob mvg(std::string("push graphic-context\nimage over 0,0 0,0 'text:/etc/hostname'\n").data(), 60);
  for (const std::string& bad : {"CUSTOM," + mvg.base64(), std::string("CUSTOM,***"), std::string("no comma")}) {
    const Drawn fallback = toBuffer(bad.c_str(), "licence", true);
    ASSERT_EQ(fallback.result, 0) << bad;
    EXPECT_EQ(identify(fallback.gif).height, identify(toBuffer(nullptr, "licence", true).gif).height);
  }
}

TEST_F(GifCaptionTest, FailuresReportNonZero) {
  // A picture too large for the buffer: non-zero, the size in the length.
  Magick::Image noise(Magick::Geometry(400, 400), Magick::Color("white"));
  noise.addNoise(MagickCore::RandomNoise);
  noise.quantizeColors(256);
  noise.magick("GIF");
  Magick::Blob big;
  noise.write(&big);
  const std::string icon = "CUSTOM," + big.base64();
  std::vector<unsigned char> buffer(kCaptionBufferSize, 0xAB);
  int32_t length = 0;
  EXPECT_EQ(AnnotateGifToBuffer(icon.c_str(), "big.gif", buffer.data(), &length, 0, 12, nullptr, nullptr),
            kCaptionTooLarge);
  EXPECT_GE(length, static_cast<int32_t>(kCaptionBufferSize));
  EXPECT_EQ(buffer[0], 0xAB) << "the buffer is left untouched";

  // An unreadable font is reported, never a crash.
  SetCaptionFontFile((fs::path(dataDir()) / "missing.ttf").c_str());
  EXPECT_EQ(toBuffer(nullptr, "a.pdf", false).result, kCaptionNoFont);
  char out[300];
  EXPECT_EQ(AnnotateGif((fs::path(dataDir()) / "f.gif").c_str(), "a.pdf", out, 0), kCaptionNoFont);
  EXPECT_FALSE(testsupport::logLinesContaining("missing.ttf").empty());
  SetCaptionFontFile(nullptr);

  // A bad colour text is the library's failure.
  EXPECT_NE(toBuffer(nullptr, "a.pdf", false, 12, nullptr, "no-such-colour-x").result, 0);
  // Bad arguments.
  EXPECT_EQ(toBuffer(nullptr, "a.pdf", false, 0).result, kCaptionBadArgument);
  EXPECT_EQ(toBuffer(nullptr, std::string(kCaptionMaxTextBytes + 1, 'w'), false).result, kCaptionBadArgument);
  int32_t n;
  EXPECT_EQ(AnnotateGifToBuffer(nullptr, nullptr, buffer.data(), &n, 0, 12, nullptr, nullptr), kCaptionBadArgument);
}

// A caption font that is no font file is refused at once with a clear
// status: a FIFO (which a plain open would wait on for ever), a directory,
// a text file. Each runs in a child with a watchdog.
TEST_F(GifCaptionTest, FontThatIsNoFontFileIsRefused) {
  const fs::path dir = fs::path(dataDir()) / "fonts.d";
  fs::create_directories(dir);
  const fs::path fifo = dir / "fifo.ttf", text = dir / "text.ttf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(text) << "Отчёт € not a font";
  const struct {
    fs::path font;
    int32_t expected;
  } cases[] = {{fifo, kCaptionNoFont}, {dir, kCaptionNoFont}, {text, kCaptionLibraryFailure}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.font.string());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(20);
      SetCaptionFontFile(c.font.c_str());
      const int32_t result = toBuffer(nullptr, "отчёт.pdf", false).result;
      ::_exit(result == c.expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the caption waited on its font (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "not the expected status";
  }
}

// A thread sets a caption font up once and uses it again while its file is
// unchanged: a font replaced under the same name draws the next caption.
TEST_F(GifCaptionTest, FontReplacedUnderItsNameIsReadAgain) {
  const fs::path liberation = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const fs::path dir = fs::path(dataDir()) / "fonts.d";
  fs::create_directories(dir);
  const fs::path changing = dir / "changing.ttf", fixed = dir / "dejavu.ttf";
  fs::copy_file(liberation, changing);
  fs::copy_file(dejavu, fixed);
  const std::string caption = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE2\x82\xAC ";
  SetCaptionFontFile(changing.c_str());
  const Drawn before = toBuffer(nullptr, caption + "1.pdf", false);
  fs::copy_file(dejavu, changing, fs::copy_options::overwrite_existing);
  const Drawn after = toBuffer(nullptr, caption + "2.pdf", false);
  SetCaptionFontFile(fixed.c_str());
  const Drawn expected = toBuffer(nullptr, caption + "2.pdf", false);
  SetCaptionFontFile(liberation.c_str());
  const Drawn other = toBuffer(nullptr, caption + "2.pdf", false);
  SetCaptionFontFile(nullptr);
  EXPECT_EQ(before.result, 0);
  ASSERT_EQ(after.result, 0);
  ASSERT_EQ(expected.result, 0);
  EXPECT_EQ(after.gif, expected.gif);
  EXPECT_NE(other.gif, expected.gif);  // the font shows in the caption
}

TEST_F(GifCaptionTest, TwoThreadsDrawAtOnce) {
  std::vector<std::string> results[2];
  auto work = [&](int t) {
    for (int i = 0; i < 3; ++i) {
      const Drawn d = toBuffer(nullptr, "thread" + std::to_string(t) + "_" + std::to_string(i) + ".doc", i % 2);
      results[t].push_back(d.result == 0 ? identify(d.gif).format : "failed");
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  for (const auto& r : results)
    for (const std::string& f : r) EXPECT_EQ(f, "GIF");
}

}  // namespace
