// Captured form fields copied behind a target (action 2411): unique names,
// $Fields, the script item and the JavaScript event records, read back from
// the saved note.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "builders/field_copy.h"
#include "core/signatures.h"
#include "core/status.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "support/record_dump.h"

namespace {

using namespace testsupport;
using altertest::AlterationTest;

constexpr uint16_t kCopyField = 2411;

class FieldCopyTest : public AlterationTest {
 protected:
  // Puts a record in a zeroed 65406-byte block and leaves the block locked, with its handle and
  // address both in the slot. The record must fit in the block. A failed assertion here ends just
  // this helper, not the test that called it.
  void capture(QuelmRTChunk* c, int slot, const Bytes& record) {
    DHANDLE h = 0;
    ASSERT_EQ(HostMemAlloc(0x8000, 65406, &h), NOERROR);
    void* p = HostMemLock(h);
    std::memset(p, 0, 65406);
    std::memcpy(p, record.data(), record.size());
    c->state->fieldEventHandles[slot] = h;
    c->state->fieldEventAddresses[slot] = p;
  }

  // Stores a note with the extra items, copies the field behind its text;
  // the stored records after the text.
  std::vector<Bytes> copy(const std::vector<std::string>& taken, const Bytes& field, const char* newName,
                          const std::vector<std::string>& events = {}, STATUS expected = NOERROR,
                          const Bytes& attributes = {}) {
    noteId_ = storeItem({textRecord("form")});
    connect(noteId_);
    // The taken names go on the open note before the copy runs, because the search for a free name
    // has to meet them there.
    for (const std::string& name : taken) EXPECT_EQ(appendText(item_->Handle, name, "x"), NOERROR);
    QuelmRTChunk* c = chunk("Everything");
    capture(c, FIELD_SLOT_FIELD, field);
    if (!attributes.empty()) capture(c, FIELD_SLOT_ATTRIBUTES, attributes);
    // Events are numbered from 1, so events[0] goes in as number 1. The length passed leaves out
    // the terminator, and slotCount below tells the chunk how many there are.
    for (size_t i = 0; i < events.size(); ++i)
      c->SetEventRetString(static_cast<uint16_t>(i + 1), events[i].c_str(), static_cast<uint16_t>(events[i].size()));
    c->slotCount = static_cast<uint16_t>(events.size());
    c->AlterRichText(kCopyField, 0, 0, 0, 0, newName, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, expected);
    auto records = splitRecords(reloadBody(noteId_));
    // Drops the "form" text stored above, so what is left is what the copy wrote; a refused copy
    // gives an empty list.
    records.erase(records.begin());
    DHANDLE note = 0;
    // The note is opened again by its id, so fields_ and items_ show what reached the database and
    // not the state of the open handle.
    EXPECT_EQ(HostNoteOpen(db, noteId_, 0, &note), NOERROR);
    // A test may call copy() several times, and the entries of an earlier note must not remain.
    fields_.clear();
    for (uint16_t i = 0; i < HostItemTextListCount(note, "$Fields"); ++i) {
      char entry[128] = {};
      HostItemTextListEntry(note, "$Fields", i, entry, sizeof entry);
      fields_.push_back(entry);
    }
    items_ = dump(note);
    HostNoteClose(note);
    return records;
  }

  // The name length is the word at offset 30 and the name starts at offset 36, after the fixed
  // part of the record.
  static std::string nameOf(const Bytes& field) {
    return std::string(field.begin() + 36, field.begin() + 36 + get16(field.data() + 30));
  }
  // The pointer leads into items_, so it holds until the next copy(). Null means the saved note
  // has no item of that name.
  const ItemDump* item(const std::string& name) const {
    for (const ItemDump& d : items_)
      if (d.name == name) return &d;
    return nullptr;
  }

  uint32_t noteId_ = 0;
  std::vector<std::string> fields_;
  std::vector<ItemDump> items_;
};

// The naming table: a taken name takes the first free number, with "_"
// after a name that ends in a digit; a long name is cut to 63 first.
TEST_F(FieldCopyTest, NamingTable) {
  const std::string seventy(70, 'L');
  // A non-null newName takes the place of the field's own name before the check, so "Price" copied
  // as "Other" ends as "Other1". The number is added after the cut to 63, so the last row expects
  // 64 characters.
  const struct {
    std::vector<std::string> taken;
    std::string field;
    const char* newName;
    std::string expected;
  } cases[] = {
      {{"Price", "Price1"}, "Price", nullptr, "Price2"},
      {{"Item7"}, "Item7", nullptr, "Item7_1"},
      {{"Item7", "Item7_1"}, "Item7", nullptr, "Item7_2"},
      {{}, "Fresh", nullptr, "Fresh"},
      {{"Other"}, "Price", "Other", "Other1"},
      {{}, seventy, nullptr, std::string(63, 'L')},
      {{std::string(63, 'L')}, "x", seventy.c_str(), std::string(63, 'L') + "1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.expected);
    // Each row gets its own note from copy(), so a name given in one row is not taken in the next.
    auto out = copy(k.taken, fieldRecord(k.field), k.newName);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(HexBytes(out[0]), "dd 06 00 00 8a ff");
    EXPECT_EQ(nameOf(out[1]), k.expected);
    EXPECT_EQ(get16(out[1].data() + 2) % 2, 0);
    // The byte right after the name must be the start of the text that follows it. A longer name
    // has to move that text: "Price" to "Price2" shifts it from offset 41 to 42.
    EXPECT_EQ(std::string(out[1].begin() + 36 + k.expected.size(), out[1].begin() + 37 + k.expected.size()), "d");
    EXPECT_EQ(HexBytes(out[2]), "de 06 00 00 8a ff");
    EXPECT_EQ(HexBytes(out[3]), "85 ff 08 00 01 00 00 0a");
    EXPECT_EQ(fields_, std::vector<std::string>{k.expected});
    ASSERT_NE(item(k.expected), nullptr);
    EXPECT_EQ(item(k.expected)->flags & 256, 256);
  }
}

// The exact records of a renamed copy.
TEST_F(FieldCopyTest, RenamedRecordGolden) {
  auto out = copy({"Price", "Price1"}, fieldRecord("Price", "Cost"), nullptr);
  ASSERT_GE(out.size(), 2u);
  // The size word 0x2e is 46: 36 fixed bytes, 6 for "Price2" and 4 for "Cost". The name length at
  // offset 30 must therefore change from 5 to 6 with the rename, while the 4 at offset 32 stays.
  EXPECT_EQ(HexBytes(out[1]),
            "8a ff 2e 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 01 00 00 0a 00 00 00 00 00 00 00 00 06 00 04 00 "
            "00 00 50 72 69 63 65 32 43 6f 73 74");
}

// Entering and Exiting scripts become the script item; a JavaScript event
// its event and part records; the attribute record follows them.
TEST_F(FieldCopyTest, ScriptEventsGolden) {
  auto out = copy({}, fieldRecord("Qty", ""), nullptr,
                  {"LotusScript:Entering:Msgbox \"in\"", "javascript:onclick:alert(1)",
                   "LotusScript:Exiting:Sub Exiting(Source As Field)\nPrint 1\nEnd Sub", "Javascript:OnNothing:x"},
                  NOERROR, htmlAttributes("q"));
  std::vector<std::string> hex;
  for (const Bytes& r : out) hex.push_back(HexBytes(r));
  // Record sizes are kept even. "Qty" gives 36 + 3 = 39 bytes, so a zero byte makes it 0x28 = 40.
  // The script part is 0x1c = 28: 18 bytes before the script, 8 for "alert(1)" and two zero bytes.
  // The unknown event OnNothing leaves no record.
  EXPECT_EQ(hex, (std::vector<std::string>{
                     "dd 06 00 00 8a ff",
                     "8a ff 28 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 01 00 00 0a 00 00 00 00 00 00 00 00 03 "
                     "00 00 00 00 00 51 74 79 00",
                     "f9 ff 20 00 00 00 00 00 01 00 04 00 09 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                     "dc ff 1c 00 f9 ff 0a 00 80 3e 00 00 00 00 00 00 00 00 61 6c 65 72 74 28 31 29 00 00",
                     "7a ff 1c 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 71 00",
                     "de 06 00 00 8a ff",
                     "85 ff 08 00 01 00 00 0a",
                 }));
  // The script item is named after the field, with "$$" in front.
  const ItemDump* script = item("$$Qty");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->flags & 1, 1);
  ASSERT_GE(script->value.size(), 2u);
  EXPECT_EQ(get16(script->value.data()), 1280);
  // The text starts after the leading 16-bit word. The bare Entering body is wrapped in Sub and
  // End Sub, while the Exiting script brings its own Sub line and must not be wrapped again.
  EXPECT_EQ(std::string(script->value.begin() + 2, script->value.end()),
            "'++LotusScript Development Environment:2:5:(Options):0:66\n"
            "\n"
            "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
            "Declare Sub Entering(Source As Field)\n"
            "\n"
            "'++LotusScript Development Environment:2:5:(Declarations):0:2\n"
            "\n"
            "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
            "Private Sub BindEvents(Byval Objectname_ As String)\n"
            "  Static Source As FIELD\n"
            "  Set Source = Bind(Objectname_)\n"
            "  On Event Entering From Source Call Entering\n"
            "  On Event Exiting From Source Call Exiting\n"
            "End Sub\n"
            "\n"
            "'++LotusScript Development Environment:2:2:Entering:1:12\n"
            "Sub Entering(Source As Field)\n"
            "Msgbox \"in\"\n"
            "End Sub\n"
            "\n"
            "'++LotusScript Development Environment:2:2:Exiting:1:12\n"
            "Sub Exiting(Source As Field)\n"
            "Print 1\n"
            "End Sub");
}

TEST_F(FieldCopyTest, ExitingScriptAlone) {
  // Calls the assembler directly with no Entering script. The forward declaration stays, but
  // BindEvents must not bind the absent handler. The lower-case "sub exiting" counts as a header
  // of its own, so the script goes in as it stands.
  const std::string script = AssembleFieldScript(nullptr, "sub exiting(s as field)\nend sub");
  EXPECT_NE(script.find("Declare Sub Entering(Source As Field)\n"), std::string::npos);
  EXPECT_EQ(script.find("Call Entering"), std::string::npos);
  EXPECT_NE(script.find("Call Exiting\nEnd Sub\n\n'++LotusScript Development Environment:2:2:Exiting:1:12\n"
                        "sub exiting(s as field)\nend sub"),
            std::string::npos);
  // The last character is that of "end sub": no line break is added at the end.
  EXPECT_EQ(script.back(), 'b');
  size_t n = 0;
  // The result is the event's number, and n receives the length of the name without the colon, 8
  // for "onselect". An unknown name gives 0.
  EXPECT_EQ(JavaScriptEventType("onselect:x", &n), 21);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(JavaScriptEventType("OnWhatever", &n), 0);
}

// Without a captured field nothing is written; with every candidate taken
// the copy is refused rather than take a name that is in use.
TEST_F(FieldCopyTest, Refusals) {
  noteId_ = storeItem({textRecord("form")});
  connect(noteId_);
  QuelmRTChunk* c = chunk("Everything");
  c->AlterRichText(kCopyField, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->lastStatus, STS_BAD_ARGUMENT);
  EXPECT_EQ(splitRecords(reloadBody(noteId_)).size(), 1u);

  // "Z" and "Z1" to "Z9999" make 10000 taken names, which uses up the numbers the search may try.
  std::vector<std::string> taken = {"Z"};
  for (int i = 1; i <= 9999; ++i) taken.push_back(std::string("Z").append(std::to_string(i)));
  auto out = copy(taken, fieldRecord("Z"), nullptr, {}, STS_NO_FREE_NAME);
  EXPECT_TRUE(out.empty());
  // The refusal must come before the name is entered in $Fields, or the note would list a field it
  // does not have.
  EXPECT_TRUE(fields_.empty());
}

}  // namespace
