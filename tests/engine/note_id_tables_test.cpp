/*
 * Checks how BuildNoteIDTable turns a text into a table of note ids, taking it either as a
 * selection formula or as the name of a view, which a key can narrow. The build helper copies each
 * table into a vector and frees it, so the tests compare plain id lists. Keyed lookups leave their
 * view open in the session's WorkState, and later calls may answer from it. Failures are read from
 * two places: the session's ValueSlot1 and the messages collected by the echo routine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "host/host_api.h"
#include "support/store_fixture.h"

namespace {
// The echo function has no context argument, so its messages collect at file scope; SetUp empties
// the list to keep tests apart.
std::vector<std::string> echoed;
void echo(const char* text, int) { echoed.emplace_back(text); }

std::vector<uint32_t> scan(DHANDLE table) {
  std::vector<uint32_t> ids;
  uint32_t id = 0;
  // The flag is true for the first call only, to start the scan; an empty table ends the loop at
  // once and gives an empty vector.
  for (BOOL first = true; HostIdTableScan(table, first, &id); first = false) ids.push_back(id);
  return ids;
}
}  // namespace

class NoteIdTablesTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    echoed.clear();
    host::setEchoRoutine(echo);
    // Taken before the test builds anything, so TearDown can demand the same number once the
    // session is gone.
    tablesBefore = host::liveHandles(host::HandleKind::IdTable);
  }
  void TearDown() override {
    session.reset();  // closes a view left open
    EXPECT_EQ(host::liveHandles(host::HandleKind::IdTable), tablesBefore);
    host::setEchoRoutine(nullptr);
    StoreFixture::TearDown();
  }
  uint32_t saveView(const char* title, const char* selection, const char* keyItem) {
    return saveNote({{"$TITLE", title}, {"$Flags", ""}, {kViewSelectionItem, selection}, {kViewKeyItem, keyItem}},
                    NOTE_CLASS_VIEW);
  }
  // Runs one lookup and checks the handle rule: success hands back a table, failure leaves the
  // handle 0. The ids are cleared either way, so a failed call cannot show an earlier result.
  STATUS build(const char* text, const char* key, std::vector<uint32_t>* ids, noteidarray_info* array = nullptr) {
    DHANDLE table = 0;
    STATUS s = BuildNoteIDTable(session.get(), db, text, key, &table, array);
    ids->clear();
    if (s == NOERROR) {
      // This also holds when nothing matches: the key "nothing" gives NOERROR and a real table
      // with no ids in it.
      EXPECT_NE(table, 0u);
      *ids = scan(table);
      // The caller owns the table; without this the handle count in TearDown would not match.
      HostMemFree(table);
    } else {
      EXPECT_EQ(table, 0u);
    }
    return s;
  }
  std::unique_ptr<LSXLsiSession> session = std::make_unique<LSXLsiSession>();
  size_t tablesBefore = 0;
};

TEST_F(NoteIdTablesTest, FormulaRoadAndViewRoad) {
  uint32_t a = saveNote({{"Form", "Word"}, {"Key", "art"}});
  // Shares the key "art" with the first note but has another form, so it must turn up in the
  // formula results and stay out of the view.
  uint32_t b = saveNote({{"Form", "Memo"}, {"Key", "art"}});
  uint32_t c = saveNote({{"Form", "Word"}, {"Key", "Bone"}});
  saveView("Words", "SELECT Form = \"Word\"", "Key");
  std::vector<uint32_t> ids;
  // Lower-case select with "=" is a formula.
  ASSERT_EQ(build("select Form = \"Memo\"", nullptr, &ids), NOERROR);
  EXPECT_EQ(ids, (std::vector<uint32_t>{b}));
  noteidarray_info array;
  ASSERT_EQ(build("SELECT @True", nullptr, &ids, &array), NOERROR);
  EXPECT_EQ(ids, (std::vector<uint32_t>{a, b, c}));
  EXPECT_EQ(array.ids, ids);
  // A whole view, a key of it (any case), and a key no entry has.
  ASSERT_EQ(build("Words", nullptr, &ids), NOERROR);
  EXPECT_EQ(ids, (std::vector<uint32_t>{a, c}));
  // The array still holds three ids from the formula search, so finding just one shows that its
  // contents are replaced, not appended to.
  ASSERT_EQ(build("Words", "BONE", &ids, &array), NOERROR);
  EXPECT_EQ(ids, (std::vector<uint32_t>{c}));
  EXPECT_EQ(array.ids, ids);
  ASSERT_EQ(build("Words", "nothing", &ids, &array), NOERROR);
  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(array.ids.empty());
  EXPECT_TRUE(echoed.empty());
}

TEST_F(NoteIdTablesTest, FailuresAreShownAndLeaveNoTable) {
  saveView("SELECT Words", "", "Key");
  std::vector<uint32_t> ids;
  // "SELECT " without "@" or "=" names a view.
  EXPECT_EQ(build("SELECT Words", nullptr, &ids), NOERROR);
  // The "=" makes this a formula, so it fails to compile instead of being looked up as a view.
  EXPECT_NE(build("SELECT Form = (", nullptr, &ids), NOERROR);
  EXPECT_STREQ(session->ValueSlot1, "TARNO: Selection formula 'SELECT Form = (' does not compile");
  EXPECT_EQ(build("Missing", "k", &ids), ERR_NOT_FOUND);
  EXPECT_STREQ(session->ValueSlot1, "TARNO: View 'Missing' not found");
  DHANDLE table = 0;
  // Called directly because build always passes the fixture's database. The formula itself is
  // valid, so the failure comes from the handle and gives the general message.
  EXPECT_EQ(BuildNoteIDTable(session.get(), 0x7777, "SELECT @True", nullptr, &table, nullptr), ERR_HOST_BAD_HANDLE);
  EXPECT_EQ(table, 0u);
  EXPECT_STREQ(session->ValueSlot1, "TARNO: Unknown error using selection formula 'SELECT @True'");
  // ValueSlot1 was read after each failure, while the echoed list keeps all three in order; the
  // successful first lookup added nothing.
  EXPECT_EQ(echoed, (std::vector<std::string>{"TARNO: Selection formula 'SELECT Form = (' does not compile",
                                              "TARNO: View 'Missing' not found",
                                              "TARNO: Unknown error using selection formula 'SELECT @True'"}));
}

TEST_F(NoteIdTablesTest, KeyedLookupsReuseOnlyTheSameView) {
  uint32_t a = saveNote({{"Key", "one"}, {"Other", "x"}});
  // "one" is a key in both views but belongs to different notes, so an answer taken from the wrong
  // view would show.
  uint32_t b = saveNote({{"Key", "two"}, {"Other", "one"}});
  saveView("ByKey", "", "Key");
  saveView("ByOther", "", "Other");
  std::vector<uint32_t> ids;
  ASSERT_EQ(build("ByKey", "one", &ids), NOERROR);
  EXPECT_EQ(ids, (std::vector<uint32_t>{a}));
  uint16_t held = session->WorkState->OpenCollection.handle;
  EXPECT_NE(held, 0);
  // A note saved now is not in the held view until it is refreshed: the second call reuses it.
  uint32_t c = saveNote({{"Key", "one"}});
  ASSERT_EQ(build("ByKey", "one", &ids), NOERROR);
  EXPECT_EQ(ids, (std::vector<uint32_t>{a}));
  EXPECT_EQ(session->WorkState->OpenCollection.handle, held);
  // Refreshing through the held handle is enough for the next lookup to find the new note.
  ASSERT_EQ(HostViewUpdate(held), NOERROR);
  ASSERT_EQ(build("ByKey", "one", &ids), NOERROR);
  EXPECT_EQ(ids, (std::vector<uint32_t>{a, c}));
  // Another view with a key is opened afresh, not answered from the held one.
  ASSERT_EQ(build("ByOther", "one", &ids), NOERROR);
  EXPECT_EQ(ids, (std::vector<uint32_t>{b}));
  CloseOpenCollection(session.get());
  EXPECT_EQ(session->WorkState->OpenCollection.handle, 0);
  EXPECT_EQ(HostViewClose(held), ERR_HOST_BAD_HANDLE);  // closed when the other view was asked for
}
