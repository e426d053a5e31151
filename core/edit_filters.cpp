// Filter look-up in notes.ini, the import and export filter calls, and the
// native image CD file that replaces a picture filter's output.
#include "core/edit_filters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/option_strings.h"
#include "core/picture_layouts.h"
#include "core/picture_records.h"
#include "core/rt_item.h"
#include "core/scratch_directory.h"
#include "core/session.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_canonical.h"
#include "host/host_filters.h"
#include "host/host_ini.h"
#include "host/host_log.h"

namespace {

// Entry numbers may have gaps: FindEditFilter skips a missing one and goes on to this last number.
constexpr int kMaxFilterEntries = 99;
constexpr uint16_t kGraphicStructure = 166;
constexpr uint16_t kImageHeaderStructure = 705;
constexpr uint16_t kImageSegmentStructure = 706;
// WriteNativeImageCDFile takes the width from offset 22 and the height from offset 24, two bytes
// each, so 26 bytes are enough.
constexpr size_t kBitmapSizeBytes = 26;  // the bitmap header up to its width and height
// A fixed name, created only if it does not exist yet. A second rewrite in the same directory
// therefore fails, and the filter's own output stays in use.
constexpr char kNativeCdFile[] = "CONVRTED.CD";

// copyName fills the filter's name field and the callers' buffers by the same size, so the two
// sizes have to agree.
static_assert(kCdFileNameSize == kFilterNameSize);

// Copies the field between commas number field - 1 and field (from 1) of
// value; false when the value has too few commas or the field does not fit.
bool copyField(const char* value, int field, char* out, size_t size) {
  // For "a,b,lib,arg,x" field 3 skips two commas and gives "lib", and field 4 gives "arg". In
  // "a,b,lib,arg" field 4 fails, because a comma must also follow the field.
  const char* start = value;
  for (int i = 1; i < field; ++i) {
    start = std::strchr(start, ',');
    if (!start) return false;
    ++start;
  }
  const char* end = std::strchr(start, ',');
  if (!end) return false;
  const size_t n = static_cast<size_t>(end - start);
  // Leaves room for the terminator; on each failure out is untouched.
  if (n >= size) return false;
  std::memcpy(out, start, n);
  out[n] = '\0';
  return true;
}

// "/tmp/x/a.cd" gives "/tmp/x"; a name without a slash gives an empty text.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Strictly less than the size, so that the terminator fits and copyName cuts nothing off.
bool fitsName(const std::string& name) { return !name.empty() && name.size() < kCdFileNameSize; }

// Clears the whole buffer, so out must have kCdFileNameSize bytes even for a short name. A longer
// name is cut and still ends in a zero.
void copyName(char* out, const std::string& name) {
  std::memset(out, 0, kCdFileNameSize);
  std::memcpy(out, name.data(), std::min<size_t>(name.size(), kCdFileNameSize - 1));
}

// Composes the filter's message for a failure in the session's first value
// slot, after a prefix, and shows it.
void showFilterFailure(LSXLsiSession* session, DHANDLE module, STATUS status, const char* prefix) {
  // Overwrites ValueSlot1. The module must still be loaded, since the text is asked for by its
  // handle; the callers free the library only afterwards.
  char* slot = session->ValueSlot1;
  const size_t p = std::strlen(prefix);
  std::memcpy(slot, prefix, p);
  HostGetErrorText(module, ERR(status), slot + p, static_cast<uint16_t>(kValueSlotSize - p));
  EchoMessage(slot);
}

bool writeAll(FILE* f, const void* data, size_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }
bool readAll(FILE* f, void* data, size_t n) { return n == 0 || std::fread(data, 1, n, f) == n; }

}  // namespace

// Returns 1 for the first entry, in number order, that matches the key and has usable fields 3 and
// 4. Without useAsKey the key is the extension, which is capitalised inside the caller's name, so
// name must be writable. library and argument need kCdFileNameSize bytes each and change only on a
// match.
int FindEditFilter(LSXLsiSession* session, char* name, char* library, char* argument, int import, int useAsKey) {
  if (!session || !name || !library || !argument) return 0;
  const char* key = name;
  if (!useAsKey) {
    char* dot = std::strrchr(name, '.');
    if (!dot) return 0;
    // Bytes from 0x80 up are left alone, so multibyte characters in the name stay whole.
    for (char* p = dot; *p; ++p)
      if (static_cast<unsigned char>(*p) < 0x80) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    key = dot;
  }
  char variable[16];
  char lib[kCdFileNameSize], arg[kCdFileNameSize];
  for (int i = 1; i <= kMaxFilterEntries; ++i) {
    std::snprintf(variable, sizeof variable, "%s%d", import ? "EDITIMP" : "EDITEXP", i);
    if (!HostIniGetText(variable, session->ValueSlot1, static_cast<uint16_t>(kValueSlotSize))) continue;
    if (!FindTextNoCase(session->ValueSlot1, key)) continue;
    // An entry that matches but is malformed does not end the search. Reading into local buffers
    // first keeps a half-read entry out of the caller's buffers.
    if (!copyField(session->ValueSlot1, 3, lib, sizeof lib) || !copyField(session->ValueSlot1, 4, arg, sizeof arg))
      continue;
    std::strcpy(library, lib);
    std::strcpy(argument, arg);
    return 1;
  }
  return 0;
}

// Runs the filter with proposedName as its output and reports the name found in the data block
// afterwards, which the filter may have changed. With nativeImages set, the output of a JPEG or
// GIF filter is then replaced by records that hold the image file's own bytes. cdFileName needs
// kCdFileNameSize bytes.
STATUS RunImportFilter(LSXLsiSession* session, const char* filePath, const char* library, const char* argument,
                       char* cdFileName, int nativeImages, const char* proposedName) {
  if (!session || !filePath || !library || !cdFileName || !proposedName) return STS_BAD_ARGUMENT;
  // The filter writes where it is told: never the current directory.
  if (proposedName[0] != '/' || !fitsName(proposedName)) return STS_BAD_ARGUMENT;
  DHANDLE module = 0;
  HostFilterEntry entry = nullptr;
  STATUS status = HostExtLibLoad(library, 0, &module, &entry);
  if (status != NOERROR) return status;

  HostFilterData data{};
  copyName(data.name, proposedName);
  data.fontId[0] = 1;
  data.fontId[3] = 10;
  status = entry(&data, kFilterCallFlags, module, argument ? argument : "", filePath);
  if (status != NOERROR) {
    showFilterFailure(session, module, status, "");
    HostExtLibFree(module);
    return status;
  }
  // The filter may have filled the name to its last byte; without this terminator the copy below
  // could read past the field.
  data.name[kCdFileNameSize - 1] = '\0';
  copyName(cdFileName, data.name);
  HostExtLibFree(module);

  // The filter has succeeded by now, so from here on each way out returns NOERROR with a usable
  // file name.
  if (!nativeImages) return NOERROR;
  uint16_t type = 0;
  if (FindTextNoCase(library, "IJPEG"))
    type = kImageTypeJpeg;
  else if (FindTextNoCase(library, "IGIF"))
    type = kImageTypeGif;
  if (!type) return NOERROR;
  const std::string directory = directoryOf(proposedName);
  const std::string native = directory + "/" + kNativeCdFile;
  if (!fitsName(native)) return NOERROR;
  // Best effort: when the rewrite fails, the filter's own output is used.
  if (WriteNativeImageCDFile(filePath, cdFileName, native.c_str(), type) != NOERROR) return NOERROR;
  // Only a file in the caller's own directory is the filter's scratch output.
  if (directoryOf(cdFileName) == directory) std::remove(cdFileName);
  // Must come after the removal, which still needs the old name; the other way round the new file
  // would be deleted.
  copyName(cdFileName, native);
  return NOERROR;
}

// Builds the CD file from two sources: the leading word, graphic record and picture size come from
// the filter's output, the picture's bytes from the image file. Each step runs only while ok
// holds, and on failure a file created here is removed.
STATUS WriteNativeImageCDFile(const char* imagePath, const char* filterOutput, const char* outPath,
                              uint16_t imageType) {
  if (!imagePath || !filterOutput || !outPath) return STS_BAD_ARGUMENT;
  FILE* out = nullptr;
  // O_EXCL refuses a file that is already there. out then stays null, so the clean-up at the end
  // does not delete that file.
  const int fd = ::open(outPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0 && !(out = ::fdopen(fd, "wb"))) ::close(fd);
  FILE* filtered = std::fopen(filterOutput, "rb");
  FILE* image = std::fopen(imagePath, "rb");
  long imageLength = 0;
  if (image && std::fseek(image, 0, SEEK_END) == 0) {
    imageLength = std::ftell(image);
    std::rewind(image);
  }
  // The header keeps the length in 32 bits, so a longer image is refused, and so is an empty one.
  bool ok = out && filtered && image && imageLength > 0 && static_cast<unsigned long>(imageLength) <= 0xFFFFFFFFul;

  const uint16_t graphicSize = HostCanonicalSize(kGraphicStructure);
  const uint16_t headerSize = HostCanonicalSize(kImageHeaderStructure);
  const uint16_t segmentSize = HostCanonicalSize(kImageSegmentStructure);
  // The structures are written as raw bytes, which is right only while their sizes equal the
  // host's canonical ones.
  ok = ok && graphicSize == sizeof(graphic_record) && headerSize == sizeof(imageheader_record) &&
       segmentSize == sizeof(imagesegment_head);

  uint8_t word[2];
  uint8_t graphic[sizeof(graphic_record)];
  uint8_t bitmap[kBitmapSizeBytes];
  // The filter's output is read strictly in sequence: word, graphic record, then the start of the
  // bitmap header. The rest of it is not needed.
  ok = ok && readAll(filtered, word, sizeof word) && writeAll(out, word, sizeof word);
  ok = ok && readAll(filtered, graphic, sizeof graphic);
  if (ok) {
    graphic[kGraphicVersionOffset] = 2;
    ok = writeAll(out, graphic, sizeof graphic) && readAll(filtered, bitmap, sizeof bitmap);
  }
  if (ok) {
    const auto length = static_cast<uint32_t>(imageLength);
    imageheader_record header;
    header.imageType = imageType;
    std::memcpy(&header.width, bitmap + 22, 2);
    std::memcpy(&header.height, bitmap + 24, 2);
    header.dataSize = length;
    // Rounds up: exactly two full pieces give 2, one byte more gives 3. Adding to length before
    // dividing could overflow for lengths near the 32-bit limit.
    header.segmentCount = length / kImageSegmentData + (length % kImageSegmentData ? 1 : 0);
    ok = writeAll(out, &header, sizeof header);
    // The extra byte is needed because the loop stores a zero behind the piece even when the piece
    // is full.
    std::vector<uint8_t> piece(kImageSegmentData + 1);
    for (uint32_t left = length; ok && left > 0;) {
      const uint32_t n = left < kImageSegmentData ? left : kImageSegmentData;
      // Rounds up to an even count: 5 bytes become 6, and 6 stay 6. The record length includes the
      // pad byte while dataSize does not, so a reader can drop it again.
      const uint32_t padded = n + (n & 1);
      piece[n] = 0;
      imagesegment_head head;
      head.length = sizeof head + padded;
      head.dataSize = static_cast<uint16_t>(n);
      head.paddedSize = static_cast<uint16_t>(padded);
      ok = readAll(image, piece.data(), n) && writeAll(out, &head, sizeof head) && writeAll(out, piece.data(), padded);
      left -= n;
    }
  }
  // Closing writes out what is still buffered, so a full disk may show only here; the result has
  // to be known before deciding whether to keep the file.
  if (out && std::fclose(out) != 0) ok = false;
  if (filtered) std::fclose(filtered);
  if (image) std::fclose(image);
  if (!ok && out) std::remove(outPath);  // ours alone: it was made anew above
  return ok ? NOERROR : STS_BAD_ARGUMENT;
}

// Here the name field carries the input: the filter reads the CD file and writes filePath. outName
// may be null, and it is left unchanged when the filter fails.
STATUS RunExportFilter(LSXLsiSession* session, const char* filePath, const char* library, const char* argument,
                       char* outName, const char* cdFileName) {
  if (!session || !filePath || !library || !cdFileName) return STS_BAD_ARGUMENT;
  if (!fitsName(cdFileName)) return STS_BAD_ARGUMENT;
  DHANDLE module = 0;
  HostFilterEntry entry = nullptr;
  STATUS status = HostExtLibLoad(library, 0, &module, &entry);
  if (status != NOERROR) return status;
  HostFilterData data{};
  copyName(data.name, cdFileName);
  status = entry(&data, kFilterCallFlags, module, argument ? argument : "", filePath);
  if (status != NOERROR) {
    showFilterFailure(session, module, status, "TARNO: ");
  } else if (outName) {
    data.name[kCdFileNameSize - 1] = '\0';
    copyName(outName, data.name);
  }
  HostExtLibFree(module);
  return status;
}

// Places the filter's output in the caller's scratch directory, which must outlive the use of
// cdFile.
STATUS ImportFileToCDFile(LSXLsiSession* session, const ScratchDirectory& scratch, const char* filePath,
                          const char* library, const char* argument, int nativeImages, const char* proposedName,
                          char* cdFile) {
  std::string proposed = scratch.FilePath(proposedName && *proposedName ? proposedName : "default.cd");
  // An empty path means the proposed name was not accepted, so the default takes its place. If
  // that is empty too, RunImportFilter refuses it for not starting with a slash.
  if (proposed.empty()) proposed = scratch.FilePath("default.cd");
  return RunImportFilter(session, filePath, library, argument, cdFile, nativeImages, proposed.c_str());
}

// The scratch directory lives until this function returns, so the CD file is still there while
// AppendCDFile reads it.
STATUS ImportFileWithFilter(alterctx_info* context, const char* filePath, const char* library, const char* argument,
                            int nativeImages, const char* proposedName) {
  if (!context || !filePath || !library) return STS_BAD_ARGUMENT;
  ScratchDirectory scratch;
  if (!scratch.Create()) return STS_NOTHING_TO_WORK_ON;
  char cdFile[kCdFileNameSize] = {};
  STATUS status =
      ImportFileToCDFile(context->session, scratch, filePath, library, argument, nativeImages, proposedName, cdFile);
  if (status != NOERROR) return status;
  // A CD file the filter put elsewhere is its own; ours goes with the directory.
  return AppendCDFile(cdFile, context);
}

// Works in two steps: the item is written to a CD file in a scratch directory, then the filter
// turns that into filePath. A failed first step returns before the filter is loaded.
STATUS ExportItemWithFilter(QuelmRTItem* item, const char* filePath, const char* library, const char* argument,
                            const char* proposedName) {
  if (!item || !filePath || !library) return STS_BAD_ARGUMENT;
  LSXLsiSession* session = item->session;
  ScratchDirectory scratch;
  if (!scratch.Create()) return STS_NOTHING_TO_WORK_ON;
  std::string cdFile = scratch.FilePath(proposedName && *proposedName ? proposedName : "default.cd");
  if (cdFile.empty()) cdFile = scratch.FilePath("default.cd");
  STATUS status = ExportItemToCDFile(item, cdFile.c_str());
  if (status != NOERROR) return status;
  return RunExportFilter(session, filePath, library, argument, nullptr, cdFile.c_str());
}
