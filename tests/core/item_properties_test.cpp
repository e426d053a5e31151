// The item property table and its four methods.
#include "core/item_properties.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/notes_db.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "host/host_env.h"
#include "host/host_store.h"
#include "support/store_fixture.h"

namespace {
using testsupport::EchoCapture;

// Ties one item to a real note in a fresh store, so that properties kept in the note can be read
// and written beside those kept in the item. The handle and name are put straight into the fields;
// no connect call is made, which is why IsConnected reads 0 in the table test.
class ItemPropertyTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    session = std::make_unique<LSXLsiSession>();
    item = std::make_unique<QuelmRTItem>(session.get());
    item->Handle = note;
    item->itemName = strdup("Body");
  }
  // The item goes before the session whose pointer it was built with, and the note is closed
  // before the base fixture takes the store down. ColorVocabulary is a global that setting
  // ClientPreference writes, so it is put back to 0 to keep one test from colouring the next.
  void TearDown() override {
    item.reset();
    session.reset();
    ColorVocabulary = 0;
    if (note) HostNoteClose(note);
    StoreFixture::TearDown();
  }
  // Reads a property as text and checks the getter's contract on the way. The buffer is one byte
  // longer than the length given and filled with 'x', so the last byte shows a write past the end.
  // The length counts the terminator, and the answer must equal the length of the text written.
  std::string get(const char* name, uint16_t length = 512) {
    std::vector<char> buffer(length + 1, 'x');
    const uint16_t n = item->GetPropertyText(name, buffer.data(), length);
    EXPECT_EQ(n, std::strlen(buffer.data())) << name;
    EXPECT_EQ(buffer[length], 'x') << "written past the caller's buffer";
    return buffer.data();
  }
  // Gives the stored type of the named item in the note, or 0 when the host reports that it cannot
  // be found. A result of 0 therefore stands for "no such item" in the tests below.
  uint16_t formulaType(const char* name) {
    uint16_t type = 0;
    if (NSFItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, &type, nullptr, nullptr))
      return 0;
    return type;
  }

  DHANDLE note = 0;
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<QuelmRTItem> item;
};

int compareNoCase(const char* a, const char* b) { return strcasecmp(a, b); }

// Walks the table itself, without an item. The names must rise strictly when compared without
// case, which also rules out two names that differ only in case, and each must be found again at
// its own row.
TEST(ItemPropertyTable, TwentyNineLocalRowsSortedByName) {
  for (int i = 0; i < kItemPropertyCount; ++i) {
    const propdef_info& row = kItemProperties[i].def;
    if (i > 0) {
      EXPECT_LT(compareNoCase(kItemProperties[i - 1].def.name, row.name), 0) << row.name;
    }
    // Text rows answer through the session's text buffer and so name that slot; number rows name
    // none.
    const uint16_t slot = row.valueType == PROPVALUE_TEXT ? uint16_t{SLOT_TEXT_BUFFER} : kItemSlotNone;
    EXPECT_EQ(row.resultSlot, slot) << row.name;
    EXPECT_EQ(row.getAction, 0) << row.name;
    EXPECT_EQ(row.setAction, 0) << row.name;
    EXPECT_EQ(row.answeredByChunk, 1) << row.name;
    // A row marked boolean must be a number row; the reverse does not hold, as DefaultTableWidth
    // and Handle show.
    EXPECT_TRUE(!kItemProperties[i].boolean || row.valueType == PROPVALUE_NUMBER) << row.name;
    EXPECT_EQ(FindItemProperty(row.name), &kItemProperties[i]);
  }
  EXPECT_EQ(FindItemProperty("hyperlinkFONT"), FindItemProperty("HyperlinkFont"));
  // The beginning of a name is not a match: "Hyperlink" starts HyperlinkFont but finds nothing.
  EXPECT_EQ(FindItemProperty("Hyperlink"), nullptr);
}

// Every row: its kind, code and marks; what a new item holds; a set through
// the setter of its kind, read back; and the refusal of a read-only row.
TEST_F(ItemPropertyTest, EveryRowOfTheTable) {
  // One expected table row. A null initial or after means that the value is known only at run
  // time, which is the case for Handle; a null set marks a row that the setters must refuse.
  struct Row {
    const char* name;
    uint16_t kind;
    uint16_t code;
    int readOnly;
    int boolean;
    const char* initial;  // as text
    const char* set;      // a text to set, or a number as text for number rows; null for read-only rows
    const char* after;    // read back as text
  };
  // The order must be that of the table, since both are read with one index. Case is ignored in
  // it: HTMLHeadContent lies between HighlightFont and HyperlinkFont, where a comparison by byte
  // would put it before both.
  const Row rows[] = {
      {"ActionHotspotFont", PROPVALUE_TEXT, 1824, 0, 0, "DARKGREEN +UNDERLINE", "RED", "RED"},
      {"AutoDecrypt", PROPVALUE_NUMBER, 1833, 0, 1, "1", "0", "0"},
      {"AutoMergeText", PROPVALUE_NUMBER, 1801, 0, 1, "1", "0", "0"},
      {"AutoSave", PROPVALUE_NUMBER, 1802, 0, 1, "0", "1", "1"},
      {"CacheLinkMatching", PROPVALUE_NUMBER, 1828, 0, 1, "1", "0", "0"},
      {"CacheRecords", PROPVALUE_NUMBER, 1821, 0, 1, "0", "1", "1"},
      {"ClientPreference", PROPVALUE_TEXT, 1832, 0, 0, "Web", "Notes", "Notes"},
      {"ContainerType", PROPVALUE_TEXT, 1803, 1, 0, "", nullptr, ""},
      {"DefaultTableWidth", PROPVALUE_NUMBER, 1819, 0, 0, "6.00", "7.5", "7.50"},
      {"FilePath", PROPVALUE_TEXT, 1805, 1, 0, "mail/jdoe.nsf", nullptr, "mail/jdoe.nsf"},
      {"ForceToWindow", PROPVALUE_NUMBER, 1820, 0, 1, "0", "1", "1"},
      {"Handle", PROPVALUE_NUMBER, 1808, 1, 0, nullptr, nullptr, nullptr},
      {"HighlightFont", PROPVALUE_TEXT, 1809, 0, 0, "RED +BOLD", "YELLOW", "YELLOW"},
      {"HTMLHeadContent", PROPVALUE_TEXT, 1834, 0, 0, "", "\"<meta name=x>\"", "\"<meta name=x>\""},
      {"HyperlinkFont", PROPVALUE_TEXT, 1810, 0, 0, "BLUE +UNDERLINE", "GREEN", "GREEN"},
      {"ImportExportFile", PROPVALUE_TEXT, 1823, 0, 0, "default.cd", "other.cd", "other.cd"},
      {"ImportNativeImages", PROPVALUE_NUMBER, 1822, 0, 1, "1", "0", "0"},
      {"IsConnected", PROPVALUE_NUMBER, 1811, 1, 1, "0", nullptr, "0"},
      {"Modified", PROPVALUE_NUMBER, 1812, 0, 1, "0", "1", "1"},
      {"NoteID", PROPVALUE_TEXT, 1813, 1, 0, "8F6", nullptr, "8F6"},
      {"PermanentPen", PROPVALUE_NUMBER, 1814, 0, 1, "0", "1", "1"},
      {"PermanentPenFont", PROPVALUE_TEXT, 1815, 0, 0, "BLUE +BOLD", "PURPLE", "PURPLE"},
      {"PopUpFont", PROPVALUE_TEXT, 1831, 0, 0, "Highlight", "+ITALIC", "+ITALIC"},
      {"Server", PROPVALUE_TEXT, 1816, 1, 0, "CN=Hub/O=Acme", nullptr, "CN=Hub/O=Acme"},
      {"SuppressMessages", PROPVALUE_NUMBER, 1827, 0, 1, "0", "1", "1"},
      {"URLFont", PROPVALUE_TEXT, 1818, 0, 0, "BLUE +UNDERLINE", "NAVY", "NAVY"},
      {"WebQueryOpen", PROPVALUE_TEXT, 1825, 0, 0, "", "@Command([ToolsRunMacro]; \"(Open)\")",
       "@Command([ToolsRunMacro]; \"(Open)\")"},
      {"WebQuerySave", PROPVALUE_TEXT, 1826, 0, 0, "", "@True", "@True"},
      {"WindowTitle", PROPVALUE_TEXT, 1829, 0, 0, "", "Subject + \" – \" + From", "Subject + \" – \" + From"},
  };
  // Stops the test on a difference in count, because the loop below uses the index of this list in
  // the table too.
  ASSERT_EQ(std::size(rows), static_cast<size_t>(kItemPropertyCount));
  // These rows are read-only through the setters, so their fields are filled directly. The note id
  // comes back as upper-case hexadecimal without a prefix: 0x8F6 reads "8F6".
  item->Server = strdup("CN=Hub/O=Acme");
  item->FilePath = strdup("mail/jdoe.nsf");
  item->NoteID = 0x8F6;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    const itemprop_info& t = kItemProperties[i];
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(t.def.name, r.name);
    EXPECT_EQ(t.def.valueType, r.kind);
    EXPECT_EQ(t.def.code, r.code);
    EXPECT_EQ(t.def.readOnly, r.readOnly);
    EXPECT_EQ(t.boolean, r.boolean);

    // The handle is expected as a signed 32-bit number, so the text and the number read from it
    // must both agree with that form.
    const std::string handle = std::to_string(static_cast<int32_t>(note));
    EXPECT_EQ(get(r.name), r.initial ? r.initial : handle);
    if (r.kind == PROPVALUE_NUMBER) {
      EXPECT_EQ(item->GetPropertyNumber(r.name), std::strtod(r.initial ? r.initial : handle.c_str(), nullptr));
    } else {
      // Asking a text row for a number gives 0, whatever text it holds.
      EXPECT_EQ(item->GetPropertyNumber(r.name), 0);
    }
    EchoCapture echo;
    if (r.readOnly) {
      // Both setters refuse a read-only row with the same message, whatever the row's kind, so two
      // equal messages are expected and the value stays.
      const std::string message = std::string("@Tarno: Unable to set read-only property '") + r.name + "'|6";
      EXPECT_EQ(item->SetPropertyNumber(r.name, 1), 0);
      EXPECT_EQ(item->SetPropertyText(r.name, "1", 0), 0);
      EXPECT_EQ(echo.messages(), (std::vector<std::string>{message, message}));
      EXPECT_EQ(get(r.name), r.after ? r.after : handle);
      continue;
    }
    // SetPropertyNumber answers 0 even when it succeeds, so only the value read back tells a set
    // from a refusal. SetPropertyText answers 1 on success. A setter of the wrong kind changes
    // nothing and, as the check after this branch shows, gives no message.
    if (r.kind == PROPVALUE_NUMBER) {
      EXPECT_EQ(item->SetPropertyText(r.name, r.set, 0), 0);  // a number row takes no text
      EXPECT_EQ(get(r.name), r.initial);
      EXPECT_EQ(item->SetPropertyNumber(r.name, std::strtod(r.set, nullptr)), 0);
      EXPECT_EQ(item->GetPropertyNumber(r.name), std::strtod(r.set, nullptr));
    } else {
      EXPECT_EQ(item->SetPropertyNumber(r.name, 1), 0);  // a text row takes no number
      EXPECT_EQ(get(r.name), r.initial);
      // The texts in the list are UTF-8, while the item takes and gives the host's own character
      // set. It matters for WindowTitle, whose formula holds a dash outside ASCII.
      const std::string value = testsupport::HostTextFromUtf8(r.set);
      EXPECT_EQ(item->SetPropertyText(r.name, value.c_str(), 0), 1);
    }
    EXPECT_EQ(get(r.name), testsupport::HostTextFromUtf8(r.after));
    EXPECT_TRUE(echo.messages().empty());
  }
  // What the rows stand for.
  EXPECT_STREQ(item->URLFont, "NAVY");
  // One item has taken every set of the loop, so its fields now hold them together.
  // ClientPreference "Notes" is kept as 1 in the item's state and in the global as well.
  EXPECT_EQ(item->state->ClientPreference, 1);
  EXPECT_EQ(ColorVocabulary, 1);
  // The width is kept in units of 1/1440: 7.5 * 1440 = 10800.
  EXPECT_EQ(item->DefaultTableWidth, 10800);
  EXPECT_EQ(item->state->ForceToWindow, 1);
  EXPECT_EQ(session->SuppressMessagesFlag, 1);
  EXPECT_EQ(item->AutoDecrypt, 0);
  // These four properties live in the note as formula items, under names that differ from the
  // property names: HTMLHeadContent, for one, is stored as $HTMLHeadTag.
  for (const char* formula : {"$HTMLHeadTag", "$WEBQueryOpen", "$WEBQuerySave", "$WindowTitle"})
    EXPECT_EQ(formulaType(formula), TYPE_FORMULA) << formula;
}

TEST_F(ItemPropertyTest, NumberSettingsAndTheirConversions) {
  struct Case {
    const char* name;
    double value;
    double readBack;
  };
  // The cases run in order on one item. 1.15 has no exact binary form and its product with 1440
  // falls just under 1656, so plain truncation would store 1655. 50 * 1440 = 72000 passes the
  // 16-bit limit and stops at 65535. Boolean rows drop the fraction towards zero first, so -0.9
  // gives 0, then take any nonzero low 16 bits as 1: 65536 gives 0 and 65537 gives 1.
  const Case cases[] = {
      {"DefaultTableWidth", 7.5, 7.5},
      {"DefaultTableWidth", 1.15, 1656 / 1440.0},  // no twip lost to binary fractions
      {"DefaultTableWidth", -1, 0},                 // clamped, not wrapped
      {"DefaultTableWidth", 50, 65535 / 1440.0},
      {"AutoSave", 0.4, 0},
      {"AutoSave", 2, 1},
      {"AutoSave", -0.9, 0},
      {"AutoSave", -3, 1},
      {"AutoSave", 65536, 0},  // only the low 16 bits of the integer count
      {"AutoSave", 65537, 1},
      {"AutoSave", std::numeric_limits<double>::quiet_NaN(), 0},
      {"autosave", 1, 1},
  };
  EXPECT_EQ(item->GetPropertyNumber("DefaultTableWidth"), 6);
  for (const Case& c : cases) {
    EXPECT_EQ(item->SetPropertyNumber(c.name, c.value), 0) << c.name << " " << c.value;
    EXPECT_DOUBLE_EQ(item->GetPropertyNumber(c.name), c.readBack) << c.name << " " << c.value;
  }
  // Left by the last case, which also shows that the setter finds names without regard to case.
  EXPECT_EQ(item->AutoSave, 1);
  EchoCapture echo;
  EXPECT_EQ(item->SetPropertyNumber("Handle", 5), 0);
  EXPECT_EQ(item->Handle, note);
  // The refusal also stays in the session's text buffer, there without the "|6" that the echoed
  // message carries.
  EXPECT_STREQ(session->TextBuffer, "@Tarno: Unable to set read-only property 'Handle'");
  EXPECT_EQ(echo.messages(), (std::vector<std::string>{"@Tarno: Unable to set read-only property 'Handle'|6"}));
  // Unknown names change nothing and answer 0.
  EXPECT_EQ(item->SetPropertyNumber("NoSuchProperty", 1), 0);
  EXPECT_EQ(item->GetPropertyNumber("NoSuchProperty"), 0);
  EXPECT_EQ(item->SetPropertyText("NoSuchProperty", "x", 0), 0);
  EXPECT_EQ(get("NoSuchProperty"), "");
}

TEST_F(ItemPropertyTest, TextSettings) {
  struct Case {
    const char* value;
    uint16_t length;
    int32_t vocabulary;
  };
  // Only the whole word "web", in any case, selects 0; longer, shorter and empty texts select 1. A
  // length of 0 means the text up to its terminator, while "Website" with length 3 is taken as
  // "Web".
  const Case cases[] = {{"WEB", 0, 0}, {"Webs", 0, 1}, {"W", 0, 1}, {"web", 0, 0}, {"Website", 3, 0}, {"", 0, 1}};
  for (const Case& c : cases) {
    // 5 is neither possible result, so each case proves that the global was really written.
    ColorVocabulary = 5;
    EXPECT_EQ(item->SetPropertyText("ClientPreference", c.value, c.length), 1) << c.value;
    EXPECT_EQ(item->state->ClientPreference, c.vocabulary) << c.value;
    EXPECT_EQ(ColorVocabulary, c.vocabulary) << c.value;
  }
  EXPECT_EQ(item->SetPropertyText("urlfont", "GREEN", 0), 1);
  EXPECT_STREQ(item->URLFont, "GREEN");
  EXPECT_EQ(item->SetPropertyText("URLFont", "REDDISH", 3), 1);  // the first length characters
  EXPECT_STREQ(item->URLFont, "RED");
  EXPECT_EQ(item->SetPropertyText("AutoSave", "1", 0), 0);
  EXPECT_EQ(item->AutoSave, 0);

  // The held value is given, in the session's text buffer too, cut to whole
  // characters within the caller's buffer.
  EXPECT_EQ(get("HyperlinkFont"), "BLUE +UNDERLINE");
  EXPECT_STREQ(session->TextBuffer, "BLUE +UNDERLINE");
  EXPECT_EQ(item->GetPropertyNumber("HyperlinkFont"), 0);
  // Five bytes hold four characters and the terminator; a length of 1 leaves room for the
  // terminator alone.
  EXPECT_EQ(get("HyperlinkFont", 5), "BLUE");
  EXPECT_EQ(get("HyperlinkFont", 1), "");
  const std::string euros = testsupport::HostTextFromUtf8("€€€");
  // The characters must take more than one byte each, or the cut below could never fall inside
  // one.
  ASSERT_GT(euros.size(), 3u);
  ASSERT_EQ(item->SetPropertyText("PopUpFont", euros.c_str(), 0), 1);
  const size_t one = testsupport::HostTextFromUtf8("€").size();
  // The terminator takes one byte, so room for two characters less one byte is left and the second
  // is dropped whole. With 3 * one + 1 bytes all three fit exactly.
  EXPECT_EQ(get("PopUpFont", static_cast<uint16_t>(2 * one)), testsupport::HostTextFromUtf8("€"));
  EXPECT_EQ(get("PopUpFont", static_cast<uint16_t>(3 * one + 1)), euros);
}

TEST_F(ItemPropertyTest, PropertyStrings) {
  // With a null value the first argument is read as a list of name=value pairs. Quotes hold
  // together a value with a space in it and are not part of what is stored.
  EXPECT_EQ(item->SetPropertyText("URLFont=RED HighlightFont=\"RED +BOLD\"", nullptr, 0), 1);
  EXPECT_STREQ(item->URLFont, "RED");
  EXPECT_STREQ(item->HighlightFont, "RED +BOLD");
  // A string without any pair answers 0.
  EXPECT_EQ(item->SetPropertyText("Nothing", nullptr, 0), 0);
  // A number row named in a property string is passed over, yet the answer is still 1, so the
  // answer alone does not prove that a value was set.
  EXPECT_EQ(item->SetPropertyText("AutoSave=1", nullptr, 0), 1);
  EXPECT_EQ(item->AutoSave, 0);
  // Read-only rows are passed over without a message.
  EchoCapture echo;
  EXPECT_EQ(item->SetPropertyText("Server=x NoteID=1 PermanentPenFont='GREEN +BOLD' ClientPreference=web", nullptr, 0),
            1);
  EXPECT_EQ(item->Server, nullptr);
  EXPECT_STREQ(item->PermanentPenFont, "GREEN +BOLD");
  EXPECT_EQ(item->state->ClientPreference, 0);
  EXPECT_TRUE(echo.messages().empty());
  // Only the outer quotes are taken off. The double quotes inside the single ones stay, since the
  // formula needs them to be a text constant.
  EXPECT_EQ(item->SetPropertyText("WindowTitle='\"Memo\"' PopUpFont=BLUE", nullptr, 0), 1);
  EXPECT_EQ(get("WindowTitle"), "\"Memo\"");
  EXPECT_STREQ(item->PopUpFont, "BLUE");
}

TEST_F(ItemPropertyTest, FormulaSettings) {
  EXPECT_EQ(item->SetPropertyText("WindowTitle", "\"Memo: \" + Subject", 0), 1);
  EXPECT_EQ(get("WindowTitle"), "\"Memo: \" + Subject");
  // A formula that does not compile: 0, its message, and the old formula stays.
  EchoCapture echo;
  EXPECT_EQ(item->SetPropertyText("WindowTitle", "\"open", 0), 0);
  EXPECT_EQ(item->errorCode, ERRC_FORMULA);
  EXPECT_EQ(echo.messages(), (std::vector<std::string>{"Tarno: Formula does not parse|6"}));
  EXPECT_EQ(get("WindowTitle"), "\"Memo: \" + Subject");
  // Pairs take effect as they are reached: PopUpFont keeps its new value although the formula
  // after it, with its open parenthesis, makes the whole call answer 0.
  EXPECT_EQ(item->SetPropertyText("PopUpFont=GREEN WindowTitle='(1'", nullptr, 0), 0);
  EXPECT_STREQ(item->PopUpFont, "GREEN");
  // An empty formula removes the item.
  EXPECT_EQ(item->SetPropertyText("WindowTitle", "", 0), 1);
  EXPECT_EQ(formulaType("$WindowTitle"), 0);
  // A formula item that cannot be stored.
  host::failNth(host::Fault::ItemAppend, 1);
  EXPECT_EQ(item->SetPropertyText("WebQuerySave", "@True", 0), 0);
  host::clearFaults();
  EXPECT_EQ(formulaType("$WEBQuerySave"), 0);
  // Without a note nothing can hold a formula.
  item->Handle = 0;
  // Setting fails and reading gives an empty text, both without a note to work on.
  EXPECT_EQ(item->SetPropertyText("WebQueryOpen", "@True", 0), 0);
  EXPECT_EQ(get("WebQueryOpen"), "");
  item->Handle = note;
}

// The quiet word belongs to the session: a new item of the same session
// writes its own, an item of another session (another thread's) leaves it.
TEST_F(ItemPropertyTest, SuppressMessagesIsTheSessions) {
  EXPECT_EQ(item->SetPropertyNumber("SuppressMessages", 1), 0);
  EXPECT_EQ(session->SuppressMessagesFlag, 1);
  {
    // Building the stranger and setting its property touch only this second session's flag.
    LSXLsiSession elsewhere;
    QuelmRTItem stranger(&elsewhere);
    EXPECT_EQ(stranger.SetPropertyNumber("SuppressMessages", 0), 0);
    EXPECT_EQ(session->SuppressMessagesFlag, 1);
    EchoCapture echo;
    DHANDLE none = 0;
    // The open fails because there is no such note. It is given the first session, whose flag is
    // still 1, and so the failure is returned without a message.
    EXPECT_NE(OpenNote(session.get(), db, 0, "Nope", "-U-W", nullptr, &none, 0, 0, nullptr), NOERROR);
    EXPECT_TRUE(echo.messages().empty());
  }
  QuelmRTItem other(session.get());  // a new item writes its own
  EXPECT_EQ(session->SuppressMessagesFlag, 0);
  // The getter answers from the item's own setting, not from the session's flag, so the two can
  // differ once a newer item has written the flag.
  EXPECT_EQ(item->GetPropertyNumber("SuppressMessages"), 1);
}

}  // namespace
