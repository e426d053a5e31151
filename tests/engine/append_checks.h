// What every append test asks of a stored item: whole even records whose
// paragraph references name definitions stored before them; and the
// stored notes the appends read from.
#pragma once
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "alteration_bench.h"
#include "core/signatures.h"
#include "host/host_store.h"
#include "record_fixtures.h"

namespace altertest {

// Three paragraphs "one", "two" and "three" of definition 1.
inline std::vector<Bytes> ThreeParagraphs() {
  using namespace testsupport;
  return {pabDefinition(1),  pabReference(1), textRecord("one"), paragraph(),        pabReference(1),
          textRecord("two"), paragraph(),     pabReference(1),   textRecord("three")};
}

// Every paragraph reference names a definition stored before it.
inline void ExpectConsistentParagraphs(const std::vector<Bytes>& records) {
  std::set<uint16_t> defined;
  for (const Bytes& r : records) {
    if (walktest::sig(r) == SIG_CD_PABDEFINITION) defined.insert(testsupport::get16(r.data() + 4));
    if (walktest::sig(r) == SIG_CD_PABREFERENCE) {
      EXPECT_TRUE(defined.count(testsupport::get16(r.data() + 2))) << testsupport::get16(r.data() + 2);
    }
  }
}

// A stored value and its records after an append to `before` records:
// whole records, each even, more of them, paragraphs consistent.
inline void ExpectGrownItem(const Bytes& stored, const std::vector<Bytes>& records, size_t before) {
  EXPECT_EQ(storedBytes(records), stored);
  EXPECT_GT(records.size(), before);
  ExpectConsistentParagraphs(records);
}

// Adds composite items to a saved note and saves it again.
inline void AddItems(DHANDLE db, uint32_t id, const std::vector<std::pair<std::string, Bytes>>& items) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  for (const auto& [name, value] : items)
    ASSERT_EQ(HostItemAppend(note, 0, name.c_str(), static_cast<uint16_t>(name.size()), TYPE_COMPOSITE, value.data(),
                             static_cast<uint32_t>(value.size())),
              NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  HostNoteClose(note);
}

}  // namespace altertest
