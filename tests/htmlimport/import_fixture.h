// An import over the builders' context: a session, an item whose output
// list receives what the import writes, and zeroed import contexts that the
// fixture frees. Header only: the import's tests use it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder_bench.h"
#include "core/signatures.h"
#include "host/host_charset.h"
#include "htmlimport/import_context.h"
#include "htmlimport/parse_drivers.h"
#include "htmlimport/pending_records.h"
#include "support/records.h"

namespace importtest {

using testsupport::Bytes;
using testsupport::get16;

class ImportTest : public buildertest::BuilderTest {
 protected:
  void SetUp() override {
    BuilderTest::SetUp();
    const uint8_t paragraph[2] = {0x81, 2}, reference[4] = {0x83, 4, 1, 0};
    std::memcpy(ctx_->paragraphRecord, paragraph, 2);
    std::memcpy(ctx_->currentPabRef, reference, 4);
  }
  void TearDown() override {
    for (htmlimport_info* im : contexts_) {
      ReleaseImportParse(im);
      FreePendingRecords(im);
      std::free(im);
    }
    BuilderTest::TearDown();
  }
  htmlimport_info* context() {
    auto* im = static_cast<htmlimport_info*>(std::calloc(1, sizeof(htmlimport_info)));
    im->Session = session_.get();
    contexts_.push_back(im);
    return im;
  }
  // What was written, as the reader sees it: text runs, and "|" for each
  // paragraph break.
  std::string shape(size_t from = 0) const {
    std::string out;
    const std::vector<Bytes> all = written();
    for (size_t i = from; i < all.size(); ++i) {
      const Bytes& r = all[i];
      if (r.size() >= 8 && get16(r.data()) == SIG_CD_TEXT)
        out.append(r.begin() + 8, r.begin() + get16(r.data() + 2));
      else if (r[0] == 0x81)
        out += '|';
    }
    return out;
  }

  std::vector<htmlimport_info*> contexts_;
};

// Text in the host set, as the import hands it to the records.
inline std::string HostText(const std::string& utf8) {
  HostCharset* set = nullptr;
  EXPECT_EQ(HostCharsetLoad(CHARSET_UTF8, &set), NOERROR);
  std::string out(utf8.size() * 3 + 8, '\0');
  const uint16_t n = HostCharsetTranslate(XLATE_SET_TO_HOST, set, utf8.data(), static_cast<uint16_t>(utf8.size()),
                                          out.data(), static_cast<uint16_t>(out.size()));
  HostCharsetFree(set);
  out.resize(n);
  return out;
}

// The text of a text record, read back from the host set as UTF-8.
inline std::string ReaderText(const Bytes& record) {
  const uint16_t length = get16(record.data() + 2);
  HostCharset* set = nullptr;
  EXPECT_EQ(HostCharsetLoad(CHARSET_UTF8, &set), NOERROR);
  // The widest reading of each byte, as far as a translation's length goes.
  std::string out(std::min<size_t>(4 * size_t{length} + 16, 0xFFFF), '\0');
  const uint16_t n = HostCharsetTranslate(XLATE_HOST_TO_SET, set, reinterpret_cast<const char*>(record.data() + 8),
                                          static_cast<uint16_t>(length - 8), out.data(),
                                          static_cast<uint16_t>(out.size()));
  HostCharsetFree(set);
  out.resize(n);
  return out;
}

// The records of a pending list from its head, each as its bytes.
inline std::vector<Bytes> pendingRecords(const htmlimport_info* im) {
  std::vector<Bytes> out;
  for (pendrec_info* n = FirstPendingRecord(im); n; n = n->next()) out.emplace_back(n->data(), n->data() + n->length);
  return out;
}

}  // namespace importtest
