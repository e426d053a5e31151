// Plain-text file import into the record writer of an alteration run.
#include "builders/text_file_import.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "host/regular_file.h"

namespace {

constexpr uint16_t kFileDoesNotOpen = 20032;

class FileCloser {
 public:
  explicit FileCloser(FILE* f) : f_(f) {}
  ~FileCloser() {
    if (f_) std::fclose(f_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  FILE* f_;
};

}  // namespace

uint16_t ImportLineLength(const char* filterText) {
  char value[kOptionValueSize] = {};
  if (!filterText || !GetPropertyValue(filterText, "LineLength=", value, sizeof value))
    return kDefaultImportLineLength;
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  if (end == value || n < 1 || n > kMaxImportLineLength) return kDefaultImportLineLength;
  return static_cast<uint16_t>(n);
}

STATUS ImportTextFile(const char* path, uint16_t lineLength, alterctx_info* c) {
  if (!c || !c->session || !path) return STS_BAD_ARGUMENT;
  // One byte of the buffer is the terminator: a length of 1 reads nothing.
  if (lineLength < 2 || lineLength > kMaxImportLineLength) return STS_BAD_ARGUMENT;
  FILE* file = host::openRegularFileStream(path, "r");
  if (!file) {
    c->errorWord = kFileDoesNotOpen;
    if (c->chunk) c->chunk->errorCode = kFileDoesNotOpen;
    return STS_NOTHING_TO_WORK_ON;
  }
  FileCloser closer(file);
  const uint8_t* header = c->writer.item ? c->writer.item->state->defaultTextHeader : nullptr;
  char* line = c->session->TextBuffer;
  static_assert(kTextBufferSize > kMaxImportLineLength);
  auto paragraphBreak = [c]() {
    STATUS status = WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer);
    return status == NOERROR ? WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, &c->writer) : status;
  };
  while (std::fgets(line, lineLength, file)) {
    const char* text = line;
    for (;;) {
      size_t length = 0;
      while (text[length] && text[length] != '\r' && text[length] != '\n') ++length;
      STATUS status = WriteTextRun(text, static_cast<uint32_t>(length), header, &c->writer);
      // A carriage return alone inside the piece ends a line too: what
      // follows it is the next paragraph, not dropped.
      const bool loneReturn = text[length] == '\r' && text[length + 1] && text[length + 1] != '\n';
      if (status == NOERROR && (loneReturn || !std::feof(file))) status = paragraphBreak();
      if (status != NOERROR) return status;
      if (!loneReturn) break;
      text += length + 1;
    }
  }
  // A read error is not the end of the file: the text would be cut short.
  if (std::ferror(file)) {
    c->errorWord = kFileDoesNotOpen;
    if (c->chunk) c->chunk->errorCode = kFileDoesNotOpen;
    return STS_NOTHING_TO_WORK_ON;
  }
  return NOERROR;
}
