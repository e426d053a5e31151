// A fresh data directory with one empty database open, and small helpers
// for reading what a note holds.
#pragma once
#include <string>
#include <vector>

#include "host/host_store.h"
#include "support/host_fixture.h"

namespace testsupport {

struct ItemDump {
  std::string name;
  uint16_t flags;
  std::vector<uint8_t> value;  // type word included
  bool operator==(const ItemDump&) const = default;
};

class StoreFixture : public HostFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Closes and opens the test database again (a fresh load from its file).
  void reopen();
  // Every item of the note in order.
  static std::vector<ItemDump> dump(DHANDLE note);
  // Values of every item of one name, in order.
  static std::vector<std::string> values(DHANDLE note, const std::string& name);
  static STATUS appendText(DHANDLE note, const std::string& name, const std::string& text, uint16_t flags = 0);
  // A new saved note with the items given; returns its id.
  uint32_t saveNote(const std::vector<std::pair<std::string, std::string>>& texts, uint16_t noteClass = 1);
  size_t storedNoteCount();

  DHANDLE db = 0;
  std::string dbPath = "test.nsf";
};

}  // namespace testsupport
