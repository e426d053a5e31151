// A generation over a record list built in the test: the context set up as
// the entry point sets it up, the options parsed, and the text rendered.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "export/generation_context.h"
#include "export/generator.h"
#include "support/host_fixture.h"
#include "support/records.h"

namespace testsupport {

class GeneratorTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    session_.InitializeSettings();
  }
  void TearDown() override {
    FreeGenerationContext(ctx_);
    ctx_ = nullptr;
    FreeRecordListContents(&session_, &list_);
    HostFixture::TearDown();
  }

  // Appends a record node owning a copy of the bytes, with the engine's
  // signature form (0xFFnn for word records, 0x00nn for the others).
  recnode_info* add(const Bytes& record) {
    // Every node can carry side data, as a loaded picture's or table's does.
    recnode_info* node = NewRecordNodeWithAux();
    node->data = static_cast<uint8_t*>(std::calloc(1, record.size() + 2));
    std::memcpy(node->data, record.data(), record.size());
    node->signature = record[1] == 0xFF ? get16(record.data()) : record[0];
    node->length = static_cast<uint32_t>(record.size());
    node->flags |= RECNODE_OWNS_COPY;
    node->sequence = list_.tail ? list_.tail->sequence + 1 : 1;
    node->prev = list_.tail;
    if (list_.tail)
      list_.tail->next = node;
    else
      list_.head = node;
    list_.tail = node;
    return node;
  }
  recnode_info* text(const std::string& t, uint8_t face = 1, uint8_t attributes = 0, uint8_t color = 0,
                     uint8_t size = 10) {
    return add(textRecord(t, face, attributes, color, size));
  }
  // A COLOR record: flags, red, green, blue.
  recnode_info* color(uint16_t flags, uint8_t r, uint8_t g, uint8_t b) {
    Bytes c = byteRecord(0xD2, 8);
    put16(c, 2, flags);
    c[4] = r, c[5] = g, c[6] = b;
    return add(c);
  }

  // A fresh context with the options parsed, over the whole list.
  xmlgen_info* prepare(const std::string& options, uint16_t kind = GEN_KIND_XHTML, size_t bufferSize = 65406) {
    FreeGenerationContext(ctx_);
    buffer_.assign(bufferSize, '\0');
    ctx_ = CreateGenerationContext(&session_);
    ctx_->chunk = &chunk_;
    ctx_->item = &item_;
    ctx_->kind = kind;
    ctx_->buffer = buffer_.data();
    ctx_->bufferSize = static_cast<uint32_t>(buffer_.size());
    ctx_->cursor = ctx_->buffer;
    ctx_->options = TRACKED_STRDUP(&session_, options.c_str(), static_cast<uint32_t>(options.size()));
    EXPECT_EQ(ParseGenerationOptions(ctx_), 0) << options;
    ctx_->currentRecord = list_.head;
    ctx_->lastRecord = list_.tail;
    return ctx_;
  }

  // Renders the whole list as the last range; the text the buffer holds.
  std::string render(const std::string& options = "Generation=Fragment", uint16_t kind = GEN_KIND_XHTML,
                     STATUS expected = 0) {
    prepare(options, kind);
    EXPECT_EQ(PrXMLStr(ctx_, 0, 0, GEN_MODE_LAST_RANGE), expected) << options;
    return output();
  }
  std::string output() const { return std::string(ctx_->buffer, static_cast<size_t>(ctx_->cursor - ctx_->buffer)); }

  LSXLsiSession session_;
  QuelmRTItem item_{&session_};
  QuelmRTChunk chunk_{nullptr, nullptr};
  reclist_info list_;
  xmlgen_info* ctx_ = nullptr;
  std::vector<char> buffer_;
};

// Whether xmllint reads the text as a well-formed XHTML document (the DTD
// from the local catalogue, for the named entities); its complaint otherwise.
inline std::string XmllintComplaint(const std::string& body) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>" +
      body + "</html>\n";
  char path[] = "/tmp/corvane-xhtml-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return "no temporary file";
  ::close(fd);
  { std::ofstream(path, std::ios::binary) << doc; }
  std::string command = std::string("xmllint --noout --nonet --loaddtd ") + path + " 2>&1";
  std::string complaint;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 512> line;
    while (std::fgets(line.data(), line.size(), p)) complaint += line.data();
    int rc = ::pclose(p);
    if (rc != 0 && complaint.empty()) complaint = "xmllint failed";
  } else {
    complaint = "xmllint did not run";
  }
  std::remove(path);
  return complaint;
}

}  // namespace testsupport
