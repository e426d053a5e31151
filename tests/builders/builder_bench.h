// A builder's alteration context over a fresh item: the records a builder
// writes land in the item's output list, where the tests read them.
#pragma once
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/rt_item.h"
#include "core/session.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "support/store_fixture.h"
#include "support/records.h"

namespace buildertest {

using testsupport::Bytes;

class BuilderTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The records written so far, each as handed to the writer (padded to even).
  std::vector<Bytes> written() const;
  // Puts code into the session's code carrier (offset 12, TextLength bytes).
  void setCode(const Bytes& code);
  void setCode(const std::string& text, bool withTerminator);
  // Parses a font spec into the context's first font-change pair, as the
  // engine does before a hotspot action.
  void setHotspotFont(const char* spec);
  void setSlots(uint16_t kind, std::initializer_list<const char*> slots);

  std::unique_ptr<LSXLsiSession> session_;
  QuelmRTItem* item_ = nullptr;
  QuelmRTChunk* chunk_ = nullptr;
  std::unique_ptr<alterctx_info> ctx_;
};

// Record builders for expected bytes: the length field counts the bytes
// given (or declared); an odd record is padded with a zero byte as handed.
Bytes le16(uint16_t v);
Bytes le32(uint32_t v);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes text(const std::string& s, bool terminator = false);
Bytes zeros(size_t n);
Bytes wordRec(uint16_t signature, const Bytes& body);
Bytes begin(uint16_t signature, uint16_t version = 0);
Bytes end(uint16_t signature, uint16_t version = 0);
Bytes byteRec(uint8_t signature);  // two-byte record
// A text record as the writer keeps it (not padded).
Bytes textRec(const std::string& s, uint8_t attributes, uint8_t color = 0, uint8_t face = 1, uint8_t size = 10);
// Hotspot begin: type, flags, data length, data.
Bytes hotspotRec(uint16_t signature, uint16_t type, uint32_t flags, uint16_t dataLength, const Bytes& data);

}  // namespace buildertest
