#include "builders/gif_captions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "builders/caption_text.h"
#include "builders/file_icons.h"
#include "builders/indexed_gif.h"
#include "host/host_log.h"
#include "host/host_picture_module.h"
#include "host/regular_file.h"

namespace {

// The library is started once; after that each call draws on images of
// its own, so calls on several threads run side by side.
std::once_flag gMagickStarted;
const picturemodule_info* gPictures = nullptr;  // set once, with the start
std::mutex gFontLock;       // the font override only, never held while drawing
std::string gFontOverride;  // under gFontLock
bool gHasFontOverride = false;

// Captions drawn already, by everything that shapes them: the same text on
// the same icon is drawn once. The results never change once made and are
// shared read-only; the cache is bounded and its lock is held only to look
// up or to add (what an addition pushes out is freed after the lock: it may
// be another thread's memory, whose allocator lock would be waited for).
constexpr size_t kCachedCaptions = 256;
constexpr size_t kCachedCaptionBytes = 4u << 20;
using CaptionGif = std::shared_ptr<const std::string>;
std::mutex gCacheLock;
std::unordered_map<std::string, CaptionGif> gCaptionCache;  // under gCacheLock
std::deque<std::string> gCaptionOrder;                      // the keys, oldest first, under gCacheLock
size_t gCachedBytes = 0;                                    // under gCacheLock

CaptionGif cachedCaption(const std::string& key) {
  std::lock_guard<std::mutex> lock(gCacheLock);
  const auto it = gCaptionCache.find(key);
  return it == gCaptionCache.end() ? nullptr : it->second;
}

void cacheCaption(const std::string& key, const CaptionGif& gif) {
  std::vector<decltype(gCaptionCache)::node_type> gone;
  std::deque<std::string> goneKeys;
  std::string entryKey = key;  // made before the lock
  std::lock_guard<std::mutex> lock(gCacheLock);
  if (!gCaptionCache.emplace(entryKey, gif).second) return;
  gCaptionOrder.push_back(std::move(entryKey));
  gCachedBytes += key.size() + gif->size();
  while (gCaptionOrder.size() > kCachedCaptions || gCachedBytes > kCachedCaptionBytes) {
    auto node = gCaptionCache.extract(gCaptionOrder.front());
    gCachedBytes -= node.key().size() + node.mapped()->size();
    gone.push_back(std::move(node));
    goneKeys.push_back(std::move(gCaptionOrder.front()));
    gCaptionOrder.pop_front();
  }
}

// The cache key: each input with its length, so that no two inputs meet.
void addKeyPart(std::string* key, const char* text) {
  const std::string_view part = text ? std::string_view(text) : std::string_view();
  *key += text ? std::to_string(part.size()) : std::string("-");
  *key += ':';
  *key += part;
}

constexpr const char* kSmallBackground = "rgba(239,239,239,0)";
constexpr const char* kLargeBackground = "rgba(255,255,255,0)";

// The faces we ship through the deps script, in order of preference, for
// the families the captions ask for. Arial's metrics are Liberation Sans's.
struct fontchoice_info {
  const char* family;
  const char* files[2];
};
constexpr fontchoice_info kFontChoices[] = {
    {"Arial",
     {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}},
    {"comic sans ms",
     {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"}},
    {"", {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
          "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"}},
};

bool readable(const std::string& path) {
  const int fd = host::openRegularFile(path.c_str());
  if (fd < 0) return false;
  char byte;
  const bool ok = ::read(fd, &byte, 1) == 1;
  ::close(fd);
  return ok;
}

// The font file for a family; empty (reported) when none can be read.
std::string fontFor(const char* family) {
  std::string override;
  bool hasOverride;
  {
    std::lock_guard<std::mutex> lock(gFontLock);
    hasOverride = gHasFontOverride;
    override = gFontOverride;
  }
  if (hasOverride) {
    if (readable(override)) return override;
    HostLogText("ImageMagick: the caption font %.255s cannot be read", 0, override.c_str());
    return {};
  }
  for (const fontchoice_info& choice : kFontChoices) {
    if (std::strcmp(choice.family, family) != 0 && *choice.family) continue;
    for (const char* file : choice.files)
      if (readable(file)) return file;
    break;
  }
  HostLogText("ImageMagick: no caption font for %s can be read", 0, *family ? family : "the default family");
  return {};
}

void warmUp();
void decodeBuiltinIcons();
void workOutBackgrounds();

// False when the picture module cannot be loaded (the host log says why).
bool startMagick() {
  std::call_once(gMagickStarted, [] {
    gPictures = host::pictureModule();
    if (!gPictures) return;
    // A caption never needs more; a bad icon must not take the host's memory.
    gPictures->start(kCaptionMaxPixels);
    decodeBuiltinIcons();
    workOutBackgrounds();
    warmUp();
  });
  return gPictures != nullptr;
}

// Decodes an icon text "NAME,<Base64>" holding a GIF into its pixels. Only
// the GIF reader is used, whatever the bytes claim to be.
bool decodeIcon(const char* text, rgbacanvas_info* pixels) {
  const char* comma = text ? std::strchr(text, ',') : nullptr;
  if (!comma) return false;
  uint32_t width = 0, height = 0;
  uint8_t* rgba = nullptr;
  char error[256];
  const int read = gPictures->base64GifToRgba(comma + 1, std::strlen(comma + 1), &width, &height, &rgba, error,
                                              sizeof error);
  if (read == 2) HostLogText("ImageMagick: %.200s", 0, error);
  if (read != 0) return false;
  pixels->width = width;
  pixels->height = height;
  pixels->rgba.assign(rgba, rgba + size_t{width} * height * 4);
  std::free(rgba);
  return true;
}

// The built-in icons' pixels by their texts, decoded once when the library
// starts and only read after: a caption costs no image of the library's
// (whose memory, given back, made every thread's processor drop its page
// tables' cache).
std::unordered_map<const char*, rgbacanvas_info> gBuiltinIcons;

void decodeBuiltinIcons() {
  for (const char* const* list : {kSmallFileIcons, kLargeFileIcons})
    for (const char* const* entry = list; *entry; ++entry) {
      rgbacanvas_info pixels;
      if (decodeIcon(*entry, &pixels)) gBuiltinIcons.emplace(*entry, std::move(pixels));
    }
}

// The pixels of an icon text: a built-in icon's, or the text decoded into
// *own; null when it holds no GIF.
const rgbacanvas_info* iconPixels(const char* text, rgbacanvas_info* own) {
  if (const auto it = gBuiltinIcons.find(text); it != gBuiltinIcons.end()) return &it->second;
  return decodeIcon(text, own) ? own : nullptr;
}

// The icon for a caption: the caller's, else the table's choice; null when
// none can be read (*own holds a decoded one).
const rgbacanvas_info* chooseIcon(const char* icon, const char* extension, size_t extensionLength, bool large,
                                  bool alsoLarge, rgbacanvas_info* own) {
  if (icon) {
    if (const rgbacanvas_info* p = iconPixels(icon, own)) return p;
    return iconPixels(large ? kLargeFileIcons[0] : kSmallFileIcons[0], own);
  }
  for (const char* candidate : FileIconCandidates(extension, extensionLength, large, alsoLarge))
    if (const rgbacanvas_info* p = iconPixels(candidate, own)) return p;
  return nullptr;
}

// The text after the caption's last '.', or nothing.
void captionExtension(const char* caption, const char** extension, size_t* length) {
  const char* dot = std::strrchr(caption, '.');
  *extension = dot ? dot + 1 : nullptr;
  *length = dot ? std::strlen(dot + 1) : 0;
}

// A colour from its text: red, green, blue and opacity (0: opaque).
struct colourvalue_info {
  double rgbo[4];
};
colourvalue_info colour(const char* text) {
  colourvalue_info c{};
  char error[256];
  if (gPictures->colour(text, c.rgbo, error, sizeof error) != 0) throw std::runtime_error(error);
  return c;
}

struct captionplan_info {
  bool large;
  double pointSize;
  std::string font;
  const char* background;  // the caller's, or null
};

// A colour's pixel: red, green, blue and alpha bytes.
std::array<uint8_t, 4> pixelOf(const colourvalue_info& c) {
  auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
  return {byte(c.rgbo[0]), byte(c.rgbo[1]), byte(c.rgbo[2]), byte(1.0 - c.rgbo[3])};
}

// 0xRRGGBB of a colour.
uint32_t rgbOf(const colourvalue_info& c) {
  auto byte = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
  return (byte(c.rgbo[0]) << 16) | (byte(c.rgbo[1]) << 8) | byte(c.rgbo[2]);
}

// A background colour as the drawing and the palette take it.
struct backgroundcolour_info {
  std::array<uint8_t, 4> pixel;
  uint32_t rgb;
};

backgroundcolour_info backgroundOf(const char* text) {
  const colourvalue_info c = colour(text);
  return {pixelOf(c), rgbOf(c)};
}

// The usual backgrounds, worked out once when the library starts.
backgroundcolour_info gSmallBackground{}, gLargeBackground{};

void workOutBackgrounds() {
  gSmallBackground = backgroundOf(kSmallBackground);
  gLargeBackground = backgroundOf(kLargeBackground);
}

// The caller's background, else the usual one of the size.
backgroundcolour_info backgroundFor(const captionplan_info& plan) {
  if (plan.background) return backgroundOf(plan.background);
  return plan.large ? gLargeBackground : gSmallBackground;
}

void fill(rgbacanvas_info* canvas, size_t x0, size_t y0, size_t x1, size_t y1, const std::array<uint8_t, 4>& pixel) {
  for (size_t y = y0; y < y1; ++y)
    for (size_t x = x0; x < x1; ++x) std::copy(pixel.begin(), pixel.end(), &canvas->rgba[(y * canvas->width + x) * 4]);
}

// This thread's caption fonts: a font file's bytes with a FreeType face at
// one point size, read and set up once and used again while the file is
// unchanged (its device, inode, size and times). A face is never shared
// between threads; the thread's end frees them. Loading and hinting a face
// cost more than drawing a caption with it.
struct threadfont_info {
  std::string path;
  double pointSize = 0;
  struct stat file {};
  std::vector<uint8_t> bytes;
  CaptionText text;  // reads bytes
};
constexpr size_t kThreadFonts = 4;
thread_local std::vector<std::unique_ptr<threadfont_info>> tFonts;  // the last used last

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// All of the open font file's bytes.
bool readFont(int fd, const struct stat& st, std::vector<uint8_t>* bytes) {
  constexpr off_t kLargestFont = 64 << 20;
  bool ok = st.st_size > 0 && st.st_size <= kLargestFont;
  if (ok) bytes->resize(static_cast<size_t>(st.st_size));
  for (size_t done = 0; ok && done < bytes->size();) {
    const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  return ok;
}

// The caption's font at its size, this thread's; null (reported, the
// result in *failure) when the file cannot be read or FreeType cannot use it.
const CaptionText* threadFont(const captionplan_info& plan, int32_t* failure) {
  struct stat st {};
  const int fd = host::openRegularFile(plan.font.c_str(), &st);
  if (fd >= 0) {
    for (auto it = tFonts.begin(); it != tFonts.end(); ++it) {
      if ((*it)->path != plan.font || (*it)->pointSize != plan.pointSize || !sameFile((*it)->file, st)) continue;
      ::close(fd);
      std::rotate(it, it + 1, tFonts.end());
      return &tFonts.back()->text;
    }
  }
  auto font = std::make_unique<threadfont_info>();
  const bool read = fd >= 0 && readFont(fd, st, &font->bytes);
  if (fd >= 0) ::close(fd);
  if (!read) {
    HostLogText("ImageMagick: the caption font %.255s cannot be read", 0, plan.font.c_str());
    *failure = kCaptionNoFont;
    return nullptr;
  }
  std::string error;
  if (!font->text.Open(font->bytes, plan.pointSize, &error)) {
    HostLogText("FreeType: %.200s (%.255s)", 0, error.c_str(), plan.font.c_str());
    *failure = kCaptionLibraryFailure;
    return nullptr;
  }
  font->path = plan.font;
  font->pointSize = plan.pointSize;
  font->file = st;
  if (tFonts.size() == kThreadFonts) tFonts.erase(tFonts.begin());
  tFonts.push_back(std::move(font));
  return &tFonts.back()->text;
}

// The icon widened for the caption, the caption drawn beside (small) or
// under (large) it.
rgbacanvas_info layOutAndDraw(const rgbacanvas_info& icon, const std::string& caption, const captionplan_info& plan,
                              const CaptionText& text) {
  const double measured = caption.empty() ? 0.0 : text.Width(caption);
  const double lineHeight = text.LineHeight();
  if (measured < 0 || measured + 6 > kCaptionMaxPixels || lineHeight < 0 || lineHeight + 2 > kCaptionMaxPixels)
    throw std::runtime_error("caption too large to draw");
  const size_t textWidth = static_cast<size_t>(measured + 0.5);
  const size_t textHeight = static_cast<size_t>(lineHeight + 0.5);
  const size_t iconWidth = icon.width;
  const size_t iconHeight = icon.height;

  rgbacanvas_info canvas;
  size_t left = 0;  // the icon's first column
  if (!plan.large) {
    canvas.width = iconWidth + textWidth + 3;
    canvas.height = iconHeight;
  } else {
    canvas.width = std::max(iconWidth, textWidth + 6);
    const size_t extra = canvas.width - iconWidth;
    left = extra - extra / 2;
    canvas.height = iconHeight + textHeight + (plan.background ? 0 : 2);
  }
  if (canvas.width > kCaptionMaxPixels || canvas.height > kCaptionMaxPixels)
    throw std::runtime_error("caption too large to draw");
  canvas.rgba.resize(canvas.width * canvas.height * 4);
  for (size_t y = 0; y < iconHeight; ++y)
    std::copy_n(&icon.rgba[y * iconWidth * 4], iconWidth * 4, &canvas.rgba[(y * canvas.width + left) * 4]);

  long x = 0, baseline = 0;
  if (!plan.large) {
    fill(&canvas, iconWidth, 0, canvas.width, canvas.height, backgroundFor(plan).pixel);
    // Beside the icon, the line's middle one row above the icon's.
    x = static_cast<long>(iconWidth + 3);
    baseline = std::lround(static_cast<double>(canvas.height) / 2 - 1 + (text.Ascent() + text.Descent()) / 2);
  } else {
    const std::array<uint8_t, 4> around = gLargeBackground.pixel;
    fill(&canvas, 0, 0, left, iconHeight, around);
    fill(&canvas, left + iconWidth, 0, canvas.width, iconHeight, around);
    fill(&canvas, 0, iconHeight, canvas.width, canvas.height,
         plan.background ? backgroundFor(plan).pixel : around);
    // Centred under the icon, the line's foot one row above the bottom.
    x = static_cast<long>((canvas.width - textWidth) / 2) + 1;
    baseline = std::lround(static_cast<double>(canvas.height) - 1 + text.Descent());
  }
  if (!caption.empty()) text.Draw(caption, x, baseline, &canvas);
  return canvas;
}

// The colours a caption is reduced to when it has more than a GIF holds:
// the icon's own, and steps from the text's black to the background.
std::vector<uint32_t> captionPalette(const rgbacanvas_info& icon, const captionplan_info& plan) {
  constexpr size_t kIconColours = 239;
  constexpr uint32_t kSteps = 16;
  std::vector<uint32_t> palette;
  const size_t w = icon.width, h = icon.height;
  const std::vector<uint8_t>& rgba = icon.rgba;
  for (size_t i = 0; i < w * h && palette.size() < kIconColours; ++i) {
    const uint8_t* p = &rgba[i * 4];
    const uint32_t c = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    if (p[3] >= 128 && std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
  }
  const uint32_t bg = backgroundFor(plan).rgb;
  for (uint32_t step = 0; step < kSteps; ++step) {
    uint32_t c = 0;
    for (int shift = 0; shift <= 16; shift += 8) c |= (((bg >> shift) & 0xFF) * step / (kSteps - 1)) << shift;
    palette.push_back(c);
  }
  return palette;
}

// The drawn caption as a GIF: its colours kept, or reduced to the icon's
// and the text's when there are too many. The library's general colour
// reduction is never run: it costs far more than the drawing.
std::string toGif(const rgbacanvas_info& canvas, const rgbacanvas_info& icon, const captionplan_info& plan) {
  std::string gif;
  if (!WriteIndexedGif(canvas.rgba.data(), canvas.width, canvas.height, captionPalette(icon, plan), &gif))
    throw std::runtime_error("caption too large to write");
  return gif;
}

// Draws the caption on the icon with the plan's font: its GIF into *gif.
int32_t drawOnIcon(const rgbacanvas_info& icon, const std::string& caption, const captionplan_info& plan,
                   std::string* gif) {
  int32_t failure = 0;
  const CaptionText* text = threadFont(plan, &failure);
  if (!text) return failure;
  *gif = toGif(layOutAndDraw(icon, caption, plan, *text), icon, plan);
  return 0;
}

// One caption drawn while the library starts: the lists it builds on first
// use (its coders, its colour names) are made here, once, and only read by
// the calls that run side by side later.
void warmUp() {
  try {
    rgbacanvas_info own;
    const captionplan_info plan{false, 9.0, fontFor("Arial"), nullptr};
    std::string gif;
    const rgbacanvas_info* icon = iconPixels(kSmallFileIcons[0], &own);
    if (icon && !plan.font.empty()) drawOnIcon(*icon, "x.txt", plan, &gif);
  } catch (const std::exception& e) {
    HostLogText("ImageMagick: %.200s", 0, e.what());
  }
}

// The output name: "_" before the '.' of the last path component, or
// appended when that component has none.
std::string outputName(const char* path) {
  std::string out(path);
  const size_t slash = out.find_last_of("/\\");
  const size_t dot = out.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    out += '_';
  else
    out.insert(dot, 1, '_');
  return out;
}

int32_t writeFile(const std::string& path, const std::string& gif) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return kCaptionOutputFailure;
  const char* p = gif.data();
  size_t left = gif.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      ::close(fd);
      return kCaptionOutputFailure;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return ::close(fd) == 0 ? 0 : kCaptionOutputFailure;
}

int32_t libraryFailure(const std::exception& e) {
  HostLogText("ImageMagick: %.200s", 0, e.what());
  return kCaptionLibraryFailure;
}

// Draws a caption as AnnotateGifToBuffer asks, its GIF into *gif.
int32_t drawCaption(const char* icon, const char* caption, const char* extension, const captionplan_info& plan,
                    std::string* gif) {
  const char* ext;
  size_t extLength;
  if (extension) {
    ext = *extension ? extension + 1 : extension;
    extLength = std::strlen(ext);
  } else {
    captionExtension(caption, &ext, &extLength);
  }
  rgbacanvas_info own;
  const rgbacanvas_info* image = chooseIcon(icon, ext, extLength, plan.large, true, &own);
  if (!image) return kCaptionLibraryFailure;
  return drawOnIcon(*image, caption, plan, gif);
}
}  // namespace

void SetCaptionFontFile(const char* path) {
  std::lock_guard<std::mutex> lock(gFontLock);
  gHasFontOverride = path != nullptr;
  gFontOverride = path ? path : "";
}

int32_t AnnotateGif(const char* path, const char* caption, char* outputPath, int32_t large) {
  if (!path || strnlen(path, kCaptionMaxPath + 1) > kCaptionMaxPath || !caption || !*caption || !outputPath)
    return kCaptionBadArgument;
  if (strnlen(caption, kCaptionMaxTextBytes + 1) > kCaptionMaxTextBytes) return kCaptionBadArgument;
  if (!startMagick()) return kCaptionLibraryFailure;
  try {
    captionplan_info plan{large != 0, 10.0, fontFor("comic sans ms"), nullptr};
    if (plan.font.empty()) return kCaptionNoFont;
    const char* extension;
    size_t extensionLength;
    captionExtension(caption, &extension, &extensionLength);
    rgbacanvas_info own;
    const rgbacanvas_info* image = chooseIcon(nullptr, extension, extensionLength, plan.large, false, &own);
    if (!image) return kCaptionLibraryFailure;
    std::string gif;
    const int32_t drawn = drawOnIcon(*image, caption, plan, &gif);
    if (drawn != 0) return drawn;
    const std::string out = outputName(path);
    const int32_t written = writeFile(out, gif);
    if (written != 0) return written;
    std::memcpy(outputPath, out.c_str(), out.size() + 1);
    return 0;
  } catch (const std::exception& e) {
    return libraryFailure(e);
  }
}

int32_t AnnotateGifToBuffer(const char* icon, const char* caption, unsigned char* buffer, int32_t* length,
                            int32_t large, int32_t fontSize, const char* extension, const char* background) {
  if (!caption || !buffer || !length || fontSize < 1 || fontSize > kCaptionMaxPointSize ||
      strnlen(caption, kCaptionMaxTextBytes + 1) > kCaptionMaxTextBytes)
    return kCaptionBadArgument;
  *length = 0;
  if (!startMagick()) return kCaptionLibraryFailure;
  try {
    captionplan_info plan{large != 0, static_cast<double>(fontSize), fontFor("Arial"), background};
    if (plan.font.empty()) return kCaptionNoFont;
    std::string key = std::to_string(large != 0) + ',' + std::to_string(fontSize) + ',';
    for (const char* part : {plan.font.c_str(), icon, caption, extension, background}) addKeyPart(&key, part);
    CaptionGif cached = cachedCaption(key);
    if (!cached) {
      std::string gif;
      const int32_t drawn = drawCaption(icon, caption, extension, plan, &gif);
      if (drawn != 0) return drawn;
      cached = std::make_shared<const std::string>(std::move(gif));
      cacheCaption(key, cached);
    }
    const std::string& gif = *cached;
    *length = static_cast<int32_t>(gif.size() > INT32_MAX ? INT32_MAX : gif.size());
    // A picture that does not fit is a failure; only the length tells its size.
    if (gif.size() >= kCaptionBufferSize) return kCaptionTooLarge;
    std::memcpy(buffer, gif.data(), gif.size());
    return 0;
  } catch (const std::exception& e) {
    return libraryFailure(e);
  }
}

