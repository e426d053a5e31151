// A stored note whose "Body" item holds given records, a connected item on
// it and chunks over it: the real alteration engine end to end.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/rt_item.h"
#include "core/session.h"
#include "core/rt_chunk.h"
#include "support/records.h"
#include "support/store_fixture.h"

namespace altertest {

using testsupport::Bytes;

class AlterationTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A saved note whose Body holds the records (several item pieces when
  // they do not fit one); returns its id.
  uint32_t storeItem(const std::vector<Bytes>& records);
  // A saved note whose Body holds exactly these item values (type word
  // left out), one item each; returns its id.
  uint32_t storePieces(const std::vector<Bytes>& values);
  // Connects item_ to the note's Body.
  void connect(uint32_t noteId);
  // A chunk of item_ for the definition (owned by the session).
  QuelmRTChunk* chunk(const char* definition);
  // Runs the call on a chunk of a fresh connection to the note and saves
  // it, as a caller makes the calls one by one.
  void on(uint32_t noteId, const char* target, const std::function<uint16_t(QuelmRTChunk*)>& call);
  // Saves the note and reads Body back from the database: the records'
  // bytes as stored, every piece joined.
  Bytes reloadBody(uint32_t noteId);
  // The records of a stored Body, split.
  static std::vector<Bytes> splitRecords(const Bytes& value);
  // The records of the item's cached list.
  std::vector<Bytes> cachedRecords() const;
  size_t ownedBlocks() const;

  std::unique_ptr<LSXLsiSession> session_;
  QuelmRTItem* item_ = nullptr;
};

// The bytes of records as a stored value holds them (each padded to even).
Bytes storedBytes(const std::vector<Bytes>& records);

}  // namespace altertest
