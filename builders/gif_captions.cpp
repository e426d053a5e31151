#include "builders/gif_captions.h"

#include <Magick++.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "builders/file_icons.h"
#include "host/host_log.h"

namespace {

// The library is started once; after that each call draws on images of
// its own, so calls on several threads run side by side.
std::once_flag gMagickStarted;
std::mutex gFontLock;       // the font override only, never held while drawing
std::string gFontOverride;  // under gFontLock
bool gHasFontOverride = false;

// Captions drawn already, by everything that shapes them: the same text on
// the same icon is drawn once. The results never change once made; the
// cache is bounded and its lock is held only to look up or to add.
constexpr size_t kCachedCaptions = 256;
constexpr size_t kCachedCaptionBytes = 4u << 20;
std::mutex gCacheLock;
std::unordered_map<std::string, std::string> gCaptionCache;  // under gCacheLock
std::deque<std::string> gCaptionOrder;                       // the keys, oldest first, under gCacheLock
size_t gCachedBytes = 0;                                     // under gCacheLock

bool cachedCaption(const std::string& key, std::string* gif) {
  std::lock_guard<std::mutex> lock(gCacheLock);
  const auto it = gCaptionCache.find(key);
  if (it == gCaptionCache.end()) return false;
  *gif = it->second;
  return true;
}

void cacheCaption(const std::string& key, const std::string& gif) {
  std::lock_guard<std::mutex> lock(gCacheLock);
  if (!gCaptionCache.emplace(key, gif).second) return;
  gCaptionOrder.push_back(key);
  gCachedBytes += key.size() + gif.size();
  while (gCaptionOrder.size() > kCachedCaptions || gCachedBytes > kCachedCaptionBytes) {
    const auto it = gCaptionCache.find(gCaptionOrder.front());
    gCachedBytes -= it->first.size() + it->second.size();
    gCaptionCache.erase(it);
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

void startMagick() {
  std::call_once(gMagickStarted, [] {
    Magick::InitializeMagick(nullptr);
    // A caption never needs more; a bad icon must not take the host's memory.
    Magick::ResourceLimits::width(kCaptionMaxPixels);
    Magick::ResourceLimits::height(kCaptionMaxPixels);
    // Callers' threads draw side by side; each caption is too small to share out.
    Magick::ResourceLimits::thread(1);
    warmUp();
  });
}

// Reads an icon text "NAME,<Base64>" holding a GIF. Only the GIF reader is
// used, whatever the bytes claim to be.
bool readIcon(const char* text, Magick::Image& image) {
  const char* comma = text ? std::strchr(text, ',') : nullptr;
  if (!comma) return false;
  Magick::Blob blob;
  blob.base64(std::string(comma + 1));
  if (blob.length() < 6 || (std::memcmp(blob.data(), "GIF87a", 6) != 0 && std::memcmp(blob.data(), "GIF89a", 6) != 0))
    return false;
  try {
    Magick::Image read;
    read.quiet(true);
    read.read(blob, Magick::Geometry(), "GIF");
    if (read.columns() == 0 || read.rows() == 0) return false;
    image = read;
    return true;
  } catch (const std::exception& e) {
    HostLogText("ImageMagick: %.200s", 0, e.what());
    return false;
  }
}

// The icon for a caption: the caller's, else the table's choice.
bool chooseIcon(const char* icon, const char* extension, size_t extensionLength, bool large, bool alsoLarge,
                Magick::Image& image) {
  if (icon) {
    if (readIcon(icon, image)) return true;
    return readIcon(large ? kLargeFileIcons[0] : kSmallFileIcons[0], image);
  }
  for (const char* candidate : FileIconCandidates(extension, extensionLength, large, alsoLarge))
    if (readIcon(candidate, image)) return true;
  return false;
}

// The text after the caption's last '.', or nothing.
void captionExtension(const char* caption, const char** extension, size_t* length) {
  const char* dot = std::strrchr(caption, '.');
  *extension = dot ? dot + 1 : nullptr;
  *length = dot ? std::strlen(dot + 1) : 0;
}

// A colour from its text. Assigned after construction: the library's
// constructor from text loses memory when the text is not a colour.
Magick::Color colour(const char* text) {
  Magick::Color c;
  c = std::string(text);
  return c;
}

struct captionplan_info {
  bool large;
  double pointSize;
  std::string font;
  const char* background;  // the caller's, or null
};

// Widens the icon for the caption and draws it. annotateFirst: try the
// library's text annotation before the drawing command.
void layOutAndDraw(Magick::Image& image, const std::string& caption, const captionplan_info& plan,
                   bool annotateFirst) {
  image.quiet(true);
  image.font(plan.font);
  image.fontPointsize(plan.pointSize);
  Magick::TypeMetric metrics;
  image.fontTypeMetrics(caption.empty() ? std::string(" ") : caption, &metrics);
  const double measured = caption.empty() ? 0.0 : metrics.textWidth();
  if (measured < 0 || measured + 6 > kCaptionMaxPixels || metrics.textHeight() + 2 > kCaptionMaxPixels)
    throw Magick::ErrorOption("caption too large to draw");
  const size_t textWidth = static_cast<size_t>(measured + 0.5);
  const size_t textHeight = static_cast<size_t>(metrics.textHeight() + 0.5);
  const size_t iconWidth = image.columns();
  const size_t iconHeight = image.rows();

  if (!plan.large) {
    image.backgroundColor(colour(plan.background ? plan.background : kSmallBackground));
    image.splice(Magick::Geometry(textWidth + 3, 0, static_cast<ssize_t>(iconWidth), 0));
  } else {
    image.backgroundColor(colour(kLargeBackground));
    if (iconWidth < textWidth + 6) {
      const size_t extra = textWidth + 6 - iconWidth;
      const size_t right = extra / 2;
      const size_t left = extra - right;
      image.splice(Magick::Geometry(left, 0, 0, 0));
      image.splice(Magick::Geometry(right, 0, static_cast<ssize_t>(iconWidth + left), 0));
    }
    if (plan.background) image.backgroundColor(colour(plan.background));
    image.splice(Magick::Geometry(0, textHeight + (plan.background ? 0 : 2), 0, static_cast<ssize_t>(iconHeight)));
  }
  if (caption.empty()) return;

  if (annotateFirst) {
    try {
      image.annotate(caption, Magick::Geometry(0, 0, 0, 0), plan.large ? Magick::SouthGravity : Magick::EastGravity);
      return;
    } catch (const Magick::Error& e) {
      HostLogText("ImageMagick: %.200s", 0, e.what());
    }
  }
  // One drawing command; the library quotes the text itself, so quotes and
  // backslashes in it stay characters.
  std::list<Magick::Drawable> draw;
  draw.push_back(Magick::DrawableGravity(plan.large ? Magick::SouthGravity : Magick::WestGravity));
  draw.push_back(Magick::DrawablePointSize(plan.pointSize));
  draw.push_back(Magick::DrawableFont(plan.font));
  draw.push_back(Magick::DrawableText(plan.large ? 1 : static_cast<double>(iconWidth + 3), -1, caption));
  image.draw(draw);
}

Magick::Blob toGif(Magick::Image& image) {
  image.magick("GIF");
  Magick::Blob gif;
  image.write(&gif);
  return gif;
}

// One caption drawn while the library starts: the lists it builds on first
// use (its coders, its fonts) are made here, once, and only read by the
// calls that run side by side later.
void warmUp() {
  try {
    Magick::Image image;
    if (!readIcon(kSmallFileIcons[0], image)) return;
    const std::string font = fontFor("Arial");
    if (!font.empty()) layOutAndDraw(image, "x.txt", captionplan_info{false, 9.0, font, nullptr}, false);
    toGif(image);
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

int32_t writeFile(const std::string& path, const Magick::Blob& gif) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return kCaptionOutputFailure;
  const auto* p = static_cast<const char*>(gif.data());
  size_t left = gif.length();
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
  Magick::Image image;
  if (!chooseIcon(icon, ext, extLength, plan.large, true, image)) return kCaptionLibraryFailure;
  layOutAndDraw(image, caption, plan, false);
  const Magick::Blob blob = toGif(image);
  if (blob.length() == 0) return kCaptionLibraryFailure;
  gif->assign(static_cast<const char*>(blob.data()), blob.length());
  return 0;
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
  startMagick();
  try {
    captionplan_info plan{large != 0, 10.0, fontFor("comic sans ms"), nullptr};
    if (plan.font.empty()) return kCaptionNoFont;
    const char* extension;
    size_t extensionLength;
    captionExtension(caption, &extension, &extensionLength);
    Magick::Image image;
    if (!chooseIcon(nullptr, extension, extensionLength, plan.large, false, image)) return kCaptionLibraryFailure;
    layOutAndDraw(image, caption, plan, true);
    const Magick::Blob gif = toGif(image);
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
  startMagick();
  try {
    captionplan_info plan{large != 0, static_cast<double>(fontSize), fontFor("Arial"), background};
    if (plan.font.empty()) return kCaptionNoFont;
    std::string key = std::to_string(large != 0) + ',' + std::to_string(fontSize) + ',';
    for (const char* part : {plan.font.c_str(), icon, caption, extension, background}) addKeyPart(&key, part);
    std::string gif;
    if (!cachedCaption(key, &gif)) {
      const int32_t drawn = drawCaption(icon, caption, extension, plan, &gif);
      if (drawn != 0) return drawn;
      cacheCaption(key, gif);
    }
    *length = static_cast<int32_t>(gif.size() > INT32_MAX ? INT32_MAX : gif.size());
    // A picture that does not fit is a failure; only the length tells its size.
    if (gif.size() >= kCaptionBufferSize) return kCaptionTooLarge;
    std::memcpy(buffer, gif.data(), gif.size());
    return 0;
  } catch (const std::exception& e) {
    return libraryFailure(e);
  }
}

