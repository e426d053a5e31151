// ImageMagick is opened when a picture is first converted: a process that
// converts none never maps it, and the first conversion works through the
// picture module found in the build directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_bitmap.h"
#include "host/host_picture_module.h"
#include "support/validators.h"

namespace {

// Lists the files mapped into the calling process, so it describes the child only when called
// there.
std::string mappedFiles() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}

void put16(std::vector<uint8_t>* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<uint8_t>(value);
  (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A 3 x 2 palette bitmap (red, green, blue / blue, green, red) as a GIF.
STATUS ConvertSmallBitmap(std::string* gif) {
  // Each record is zero-filled and then patched at fixed offsets; 6 bytes precede the 9 palette
  // bytes, and 18 precede the 6 pixel bytes.
  std::vector<uint8_t> header(38, 0), colours(6 + 9, 0), segment(18 + 6, 0);
  put16(&header, 22, 3);
  put16(&header, 24, 2);
  put16(&header, 26, 8);
  put16(&header, 32, 1);
  put16(&header, 34, 3);
  const uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  std::copy(std::begin(rgb), std::end(rgb), colours.begin() + 6);
  put16(&segment, 14, 2);
  put16(&segment, 16, 6);
  const uint8_t indexes[] = {0, 1, 2, 2, 1, 0};
  std::copy(std::begin(indexes), std::end(indexes), segment.begin() + 18);
  DHANDLE list = 0;
  // The list handle starts at 0 and is passed by address to each append. Every later step runs
  // only while the status is still zero, so the first error is the one returned.
  STATUS s = HostBitmapListAppend(&list, 0x0095, header.data(), static_cast<uint32_t>(header.size()));
  if (!s) s = HostBitmapListAppend(&list, 0x0097, colours.data(), static_cast<uint32_t>(colours.size()));
  if (!s) s = HostBitmapListAppend(&list, 0x0096, segment.data(), static_cast<uint32_t>(segment.size()));
  if (!s)
    s = HostBitmapListConvert(
        list,
        [](const uint8_t* bytes, uint32_t length, void* out) -> STATUS {
          static_cast<std::string*>(out)->assign(reinterpret_cast<const char*>(bytes), length);
          return NOERROR;
        },
        gif);
  HostBitmapListFree(list);
  return s;
}

TEST(PictureModuleTest, ImageMagickIsMappedOnlyWhenAPictureIsConverted) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In a process of its own: this program's other tests may convert pictures first.
    std::string report;
    // Has to come before the conversion, which maps the library.
    if (mappedFiles().find("libMagick") != std::string::npos) report += "ImageMagick mapped before any picture;";
    std::string gif;
    if (const STATUS s = ConvertSmallBitmap(&gif)) report += "conversion failed: " + std::to_string(s) + ";";
    const std::string after = mappedFiles();
    if (after.find("libcorvane_picture.so") == std::string::npos) report += "no picture module mapped;";
    if (after.find("libMagickCore") == std::string::npos) report += "no ImageMagick mapped after converting;";
    // The first newline divides the messages from the GIF; the messages contain none, while the
    // binary data may.
    report += "\n" + gif;
    const char* p = report.data();
    // write may take only part of the data, so the loop advances by what was accepted.
    for (size_t left = report.size(); left > 0;) {
      const ssize_t n = write(out[1], p, left);
      if (n <= 0) _exit(2);
      p += n;
      left -= static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and stdio flushing that the child inherited from the test
    // program.
    _exit(0);
  }
  // While the parent held its own write end open, the read loop below would never see end of file.
  close(out[1]);
  std::string report;
  char buffer[4096];
  // Drained before waitpid: a child blocked on a full pipe could not exit, and both would wait
  // forever.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const size_t line = report.find('\n');
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(report.substr(0, line), "");
  EXPECT_EQ(testsupport::IdentifyPicture(report.substr(line + 1)), "GIF 3 2 3\n");
  EXPECT_NE(host::pictureModule(), nullptr);
}

}  // namespace
