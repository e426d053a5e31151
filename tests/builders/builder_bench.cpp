/*
 * Sets up the state that record builder tests work on and spells out the bytes they expect. SetUp
 * ties one session, item, chunk and context together, so a builder given the context writes into
 * the item's output list, from which written() takes copies. The setters load the inputs and must
 * run before the builder. The free functions put together little-endian records, the larger ones
 * from the smaller.
 */
#include "builder_bench.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/font_specs.h"
#include "core/record_list.h"

namespace buildertest {

void BuilderTest::SetUp() {
  StoreFixture::SetUp();
  session_ = std::make_unique<LSXLsiSession>();
  item_ = new QuelmRTItem(session_.get());
  chunk_ = new QuelmRTChunk(session_.get(), item_);
  ctx_ = std::make_unique<alterctx_info>();
  ctx_->session = session_.get();
  ctx_->writer.session = session_.get();
  ctx_->writer.item = item_;
  ctx_->chunk = chunk_;
  setHotspotFont("+UNDERLINE");
}

void BuilderTest::TearDown() {
  // The context goes first because it points at the other objects, and the session last because
  // the item and chunk were made with it.
  ctx_.reset();
  delete item_;  // and its chunks
  item_ = nullptr;
  session_.reset();
  StoreFixture::TearDown();
}

std::vector<Bytes> BuilderTest::written() const {
  std::vector<Bytes> out;
  reclist_info* list = item_->state->outputList;
  for (recnode_info* n = list ? list->head : nullptr; n; n = n->next)
    out.emplace_back(n->data, n->data + n->length);
  return out;
}

void BuilderTest::setCode(const Bytes& code) {
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!code.empty()) std::memcpy(session_->TextBuffer + 12, code.data(), code.size());
  session_->TextLength = static_cast<uint16_t>(code.size());
}

void BuilderTest::setCode(const std::string& s, bool withTerminator) {
  std::memcpy(session_->TextBuffer + 12, s.c_str(), s.size() + 1);
  // A second zero follows the copied one: "ab" fills offsets 12 and 13, with zeros at 14 and 15.
  // TextLength is 2, or 3 when the terminator is counted.
  session_->TextBuffer[12 + s.size() + 1] = '\0';
  session_->TextLength = static_cast<uint16_t>(s.size() + (withTerminator ? 1 : 0));
}

void BuilderTest::setHotspotFont(const char* spec) {
  // A failed ASSERT leaves only this helper; the calling test runs on, marked as failed.
  ASSERT_EQ(ParseFontSpec(spec, nullptr, item_, ctx_->fontChanges, ctx_->fontMasks), NOERROR);
}

// Slots are numbered from 1, and a null clears its slot but still uses up the number: {"a",
// nullptr, "c"} sets 1 and 3 and clears 2. The stored slotCount is kind, not the length of the
// list.
void BuilderTest::setSlots(uint16_t kind, std::initializer_list<const char*> slots) {
  uint16_t type = 1;
  for (const char* s : slots) {
    if (s)
      chunk_->SetEventRetString(type, s, static_cast<uint16_t>(std::strlen(s)));
    else
      chunk_->CleanupEventRetString(type);
    ++type;
  }
  chunk_->slotCount = kind;
}

Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(const std::string& s, bool terminator) {
  Bytes out(s.begin(), s.end());
  if (terminator) out.push_back(0);
  return out;
}
Bytes zeros(size_t n) { return Bytes(n, 0); }
// The length field leaves out the padding: a 3-byte body gives length 7 in a record of 8 bytes.
Bytes wordRec(uint16_t signature, const Bytes& body) {
  Bytes out = cat({le16(signature), le16(static_cast<uint16_t>(4 + body.size())), body});
  if (out.size() & 1) out.push_back(0);
  return out;
}
Bytes begin(uint16_t signature, uint16_t version) { return cat({{0xDD, 6}, le16(version), le16(signature)}); }
Bytes end(uint16_t signature, uint16_t version) { return cat({{0xDE, 6}, le16(version), le16(signature)}); }
Bytes byteRec(uint8_t signature) { return {signature, 2}; }
Bytes textRec(const std::string& s, uint8_t attributes, uint8_t color, uint8_t face, uint8_t size) {
  // Text records reach the list with their own length, odd or not.
  return cat({le16(0xFF85), le16(static_cast<uint16_t>(8 + s.size())), {face, attributes, color, size}, text(s)});
}
// dataLength is written as given and not taken from data, so a test can declare a length of its
// own.
Bytes hotspotRec(uint16_t signature, uint16_t type, uint32_t flags, uint16_t dataLength, const Bytes& data) {
  return wordRec(signature, cat({le16(type), le32(flags), le16(dataLength), data}));
}

}  // namespace buildertest
