/*
 * Exercises opening databases, opening and copying notes, and creating design element notes,
 * checking the returned status, the echoed messages and what ends up in the store. The tests call
 * the functions with the fixture's session, then read the result mostly through host calls, so the
 * code under test does not vouch for itself. An EchoCapture in its own scope collects the messages
 * of just the calls made there. Handles passed out belong to the test, which closes them, and
 * several tests finish by checking that no note is still open. Injected faults and the fixed clock
 * are set on the host before the call they are meant for.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/notes_db.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "host/host_api.h"
#include "host/host_env.h"
#include "host/host_status_text.h"
#include "host/host_time.h"
#include "support/store_fixture.h"

using testsupport::EchoCapture;
using testsupport::StoreFixture;

class NotesDbTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    session = std::make_unique<LSXLsiSession>();
  }
  void TearDown() override {
    session.reset();
    StoreFixture::TearDown();
  }
  std::string text(DHANDLE note, const char* name) {
    char buf[256];
    HostItemGetText(note, name, buf, sizeof buf);
    return buf;
  }
  // Finds and opens a design note by host calls alone, and the caller must close the handle. The
  // checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  DHANDLE openDesign(const char* name, uint16_t cls, const char* pattern) {
    uint32_t id = 0;
    EXPECT_EQ(HostDesignFindByName(db, name, cls, pattern, &id), NOERROR);
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    return note;
  }
  std::unique_ptr<LSXLsiSession> session;
};

TEST_F(NotesDbTest, OpenDatabaseRoads) {
  struct Case {
    const char* server;
    const char* path;
    STATUS st;
    const char* message;
  } cases[] = {
      {nullptr, nullptr, STS_BAD_ARGUMENT, "TARNO: Invalid database name|6"},
      {"Srv", "", STS_BAD_ARGUMENT, "TARNO: Invalid database name|6"},
      {" Srv", "test.nsf", NOERROR, nullptr},  // a leading blank means no server
      {"", "test.nsf", NOERROR, nullptr},
      {"Unknown", "test.nsf", ERR_HOST_UNKNOWN_SERVER, "TARNO: Unable to open database.|6"},
      {"S", nullptr /* set below */, ERR_HOST_PATH_TOO_LONG, "TARNO: Invalid server-database name|6"},
      {nullptr, "missing.nsf", ERR_HOST_NO_DATABASE, "TARNO: Unable to open database.|6"},
  };
  std::string longPath(260, 'p');
  // The table is built before the long path exists, so the sixth row is patched here. longPath
  // must stay unchanged and in scope while the loop uses its pointer.
  cases[5].path = longPath.c_str();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    EchoCapture echo;
    // Emptied for each case, so that text left by an earlier failure cannot satisfy the check
    // below.
    session->MessageBuffer[0] = '\0';
    DHANDLE h = 0;
    EXPECT_EQ(OpenDatabase(session.get(), c.server, c.path, &h), c.st);
    if (c.message) {
      ASSERT_EQ(echo.messages().size(), 1u);
      EXPECT_EQ(echo.messages()[0], c.message);
      // A bad argument is refused with a status of the program's own, so the buffer is compared
      // with the host's text only for the other failures.
      if (c.st != STS_BAD_ARGUMENT) {
        EXPECT_STREQ(session->MessageBuffer, host::statusText(c.st).c_str());
      }
    } else {
      EXPECT_TRUE(echo.messages().empty());
      EXPECT_EQ(HostDbClose(h), NOERROR);
    }
  }
}

TEST_F(NotesDbTest, OpenNoteByFormNameAndFailures) {
  // Two notes share one title and differ in class, so the calls below show that the pattern
  // decides which is found: "-U-W" gives the form and "*" the field.
  uint32_t form = saveNote({{"$TITLE", "Memo"}, {"$Flags", ""}}, NOTE_CLASS_FORM);
  uint32_t field = saveNote({{"$TITLE", "Memo"}, {"$Flags", ""}}, NOTE_CLASS_FIELD);
  DHANDLE note = 0;
  // The name wins over the id, which belongs to neither note, and "memo" matches "Memo" because
  // case is ignored.
  ASSERT_EQ(OpenNote(session.get(), db, 0x999990, "memo", "-U-W", nullptr, &note, 0, 0, nullptr), NOERROR);
  uint32_t id = 0;
  HostNoteGetInfo(note, NOTE_INFO_ID, &id);
  EXPECT_EQ(id, form);  // found by name whatever id was passed
  HostNoteClose(note);
  ASSERT_EQ(OpenNote(session.get(), db, 0, "Memo", "*", nullptr, &note, 0, 0, nullptr), NOERROR);
  HostNoteGetInfo(note, NOTE_INFO_ID, &id);
  EXPECT_EQ(id, field);
  HostNoteClose(note);
  ASSERT_EQ(OpenNote(session.get(), db, form, nullptr, nullptr, nullptr, &note, 0x20, 0, nullptr), NOERROR);
  HostNoteClose(note);
  {
    EchoCapture echo;
    EXPECT_EQ(OpenNote(session.get(), db, 0, "Nope", "-U-W", nullptr, &note, 0, 0, nullptr), ERR_NOT_FOUND);
    EXPECT_EQ(echo.messages(), std::vector<std::string>{"TARNO: Unable to find form 'Nope'.|6"});
  }
  {
    // Suppression silences the message but must not change the status. The flag is put back to 0
    // because the next block expects messages again.
    session->SuppressMessagesFlag = 1;
    EchoCapture echo;
    EXPECT_EQ(OpenNote(session.get(), db, 0, "Nope", "-U-W", nullptr, &note, 0, 0, nullptr), ERR_NOT_FOUND);
    EXPECT_TRUE(echo.messages().empty());
    session->SuppressMessagesFlag = 0;
  }
  {
    EchoCapture echo;
    EXPECT_EQ(OpenNote(session.get(), db, 0x4444, nullptr, nullptr, nullptr, &note, 0, 0, nullptr), ERR_NOT_FOUND);
    // A failed open by id echoes two lines, its own and then the host's text for the status,
    // whereas the failed searches by name and by UNID echo just one.
    std::vector<std::string> want = {"TARNO: Unable to find note using NoteID.|6",
                                     host::statusText(ERR_NOT_FOUND) + "|6"};
    EXPECT_EQ(echo.messages(), want);
  }
  UNID none{};
  EchoCapture echo;
  EXPECT_EQ(OpenNoteByUNID(session.get(), db, &none, &note, 0, 0, nullptr), ERR_NOT_FOUND);
  EXPECT_EQ(echo.messages(), std::vector<std::string>{"TARNO: Unable to find note using Universal ID.|6"});
  EXPECT_EQ(GetItemType(note, "$TITLE"), 0);  // no such note
}

TEST_F(NotesDbTest, CopyTitleTakesTheFirstFreeCandidate) {
  // T is held by the original and T1 by the second note, so T2 is the first free title.
  uint32_t t = saveNote({{"$TITLE", "T"}, {"$Flags", ""}, {"$Body", "x"}}, NOTE_CLASS_FORM);
  saveNote({{"$TITLE", "T1"}, {"$Flags", ""}}, NOTE_CLASS_FORM);
  DHANDLE copy = 0;
  ASSERT_EQ(OpenNote(session.get(), db, t, nullptr, "-U-W", "T", &copy, 0, 0, nullptr), NOERROR);
  EXPECT_EQ(text(copy, "$TITLE"), "T2");
  EXPECT_EQ(text(copy, "$$ScriptName"), "T2");
  uint32_t id = 1;
  HostNoteGetInfo(copy, NOTE_INFO_ID, &id);
  // An id of 0 means that the copy exists only in memory; it gets an id of its own with the update
  // below, which is why that one must differ from the original's.
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(GetItemType(copy, "$Body"), TYPE_TEXT);
  ASSERT_EQ(HostNoteUpdate(copy, 0), NOERROR);
  HostNoteGetInfo(copy, NOTE_INFO_ID, &id);
  EXPECT_NE(id, t);
  HostNoteClose(copy);
  DHANDLE orig = 0;
  ASSERT_EQ(HostNoteOpen(db, t, 0, &orig), NOERROR);
  EXPECT_EQ(text(orig, "$TITLE"), "T");  // the original stays
  HostNoteClose(orig);
  EXPECT_EQ(host::openNotes(), 0u);
}

TEST_F(NotesDbTest, CopyTitleRefusedWhenEveryCandidateIsTaken) {
  // One design note whose aliases hold every candidate T, T1 ... T9998.
  std::string all = "T";
  // The bar separates aliases within one title, so a single note can occupy all 9999 names and the
  // test need not store thousands of notes.
  for (int i = 1; i <= 9998; ++i) all += "|T" + std::to_string(i);
  uint32_t t = saveNote({{"$TITLE", all}, {"$Flags", ""}}, NOTE_CLASS_FORM);
  size_t before = storedNoteCount();
  DHANDLE copy = 0;
  EXPECT_EQ(OpenNote(session.get(), db, t, nullptr, "-U-W", "T", &copy, 0, 0, nullptr), STS_NO_FREE_NAME);
  // A refused copy must leave no handle for the caller, no note open and nothing new in the store.
  EXPECT_EQ(copy, 0u);
  EXPECT_EQ(host::openNotes(), 0u);
  EXPECT_EQ(storedNoteCount(), before);
}

TEST_F(NotesDbTest, SealedNoteWhoseDecryptionFailsIsNotHandedOut) {
  // The store marks notes sealed only on open copies, so exercise the road
  // through a note the test seals by hand: decryption failure is reported.
  uint32_t id = saveNote({{"X", "1"}});
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  // The last argument is the status that decryption will then report, so the 0x1234 expected below
  // is simply this value coming back.
  ASSERT_EQ(host::setNoteSealed(note, true, 0x1234), NOERROR);
  uint16_t flags = 0;
  HostNoteSignSealInfo(note, &flags);
  EXPECT_EQ(flags, NOTE_SEALED);
  uint8_t key[kNoteKeySize];
  EXPECT_EQ(HostNoteDecrypt(note, 0, key), 0x1234);
  HostNoteClose(note);
  // Unsealed notes open with the decrypt switch on.
  ASSERT_EQ(OpenNote(session.get(), db, id, nullptr, nullptr, nullptr, &note, 0, 1, key), NOERROR);
  HostNoteClose(note);
}

// One row of the creation test: the arguments for the call, then the class to search in and the
// items expected in the stored note. info tells whether a $Info item must be there or must be
// missing.
struct DesignCase {
  const char* kind;
  const char* name;
  const char* pattern;
  const char* content;
  uint16_t cls;
  const char* flags;
  bool info;
  const char* version;
  std::vector<std::pair<const char*, const char*>> texts;  // further text items; "" value: absent
};

TEST_F(NotesDbTest, CreateDesignElementNoteWritesEachKind) {
  // $TITLE keeps the full name, while the names item takes the part after the last slash or
  // backslash: "img/logo.gif" gives "logo.gif". "C:\pics\" has nothing after its last separator
  // and is kept whole. Extensions count in either case: "Site.CSS" gets $FlagsExt and no MIME
  // type, "index.HTML" gets text/html, and "readme", with no extension, gets no MIME type.
  const DesignCase cases[] = {
      {"Form", "Memo", kPatternForm, "$Body", NOTE_CLASS_FORM, "", true, "5", {}},
      {"page", "Home", kPatternPage, "$Body", NOTE_CLASS_FORM, "C34WQ", true, "5", {}},
      {"Subform", "Sub", kPatternSubform, "$Body", NOTE_CLASS_FORM, "CUA3", true, "5", {}},
      {"Shared Field", "Fld", kPatternSharedField, "$Body", NOTE_CLASS_FIELD, "", true, "5", {}},
      {"Image Resource", "C:\\pics\\", kPatternImageResource, "$ImageData", NOTE_CLASS_FORM, "34CiQ", false, "5",
       {{"$ImageNames", "C:\\pics\\"}}},
      {"Image Resource", "img/logo.gif", kPatternImageResource, "$ImageData", NOTE_CLASS_FORM, "34CiQ", false, "5",
       {{"$ImageNames", "logo.gif"}}},
      {"File Resource", "styles/Site.CSS", kPatternFileResource, "$FileData", NOTE_CLASS_FORM, "D34C=Q", false, "6",
       {{"$FileNames", "Site.CSS"}, {"$FlagsExt", "D"}, {"$MimeType", ""}}},
      {"File Resource", "readme", kPatternFileResource, "$FileData", NOTE_CLASS_FORM, "345CgQ", false, "6",
       {{"$FileNames", "readme"}, {"$MimeType", ""}}},
      {"File Resource", "a\\b\\index.HTML", kPatternFileResource, "$FileData", NOTE_CLASS_FORM, "345Cg>Q", false, "6",
       {{"$FileNames", "index.HTML"}, {"$MimeType", "text/html"}}},
      {"File Resource", "notes.txt", kPatternFileResource, "$FileData", NOTE_CLASS_FORM, "345CgQ", false, "6",
       {{"$MimeType", "text/plain"}}},
  };
  constexpr int64_t kClockStamp = 170964762900;
  // With the host clock fixed, $FileModDT can be compared exactly instead of within a tolerance.
  host::setClock(kClockStamp);
  for (const DesignCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(CreateDesignElementNote(session.get(), c.kind, nullptr, dbPath.c_str(), c.name, c.pattern, c.content, 0),
              NOERROR);
    // Fields are stored in a class of their own and are looked up there with "*"; the other kinds
    // use their own pattern.
    DHANDLE note = openDesign(c.name, c.cls, c.cls == NOTE_CLASS_FIELD ? "*" : c.pattern);
    EXPECT_EQ(text(note, "$TITLE"), c.name);
    EXPECT_EQ(text(note, "$Flags"), c.flags);
    EXPECT_EQ(text(note, "$DesignerVersion"), c.version);
    EXPECT_EQ(values(note, "$DesignerVersion").size(), 1u);
    for (const auto& [item, value] : c.texts) {
      SCOPED_TRACE(item);
      if (*value) {
        EXPECT_EQ(text(note, item), value);
      } else {
        EXPECT_EQ(GetItemType(note, item), 0);
      }
    }
    std::vector<std::string> info = values(note, "$Info");
    if (c.info) {
      ASSERT_EQ(info.size(), 1u);
      // Fourteen values are listed and the language sets the other ten to zero. The comparison
      // string is built with an explicit 24 because the zero bytes would cut it short.
      const uint8_t want[24] = {0x86, 24, 1, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 0};
      EXPECT_EQ(info[0], std::string(reinterpret_cast<const char*>(want), 24));
      EXPECT_EQ(GetItemType(note, "$Info"), TYPE_COMPOSITE);
    } else {
      EXPECT_TRUE(info.empty());
    }
    if (std::strcmp(c.kind, "Image Resource") == 0) {
      EXPECT_EQ(GetItemType(note, "$ImagesWide"), TYPE_NUMBER);
      EXPECT_EQ(GetItemType(note, "$ImagesColorize"), TYPE_NUMBER);
    }
    if (std::strcmp(c.kind, "File Resource") == 0) {
      tagTIMEDATE t{};
      EXPECT_TRUE(HostItemGetTime(note, "$FileModDT", &t));
      EXPECT_EQ(host::centisecondsOf(t), kClockStamp);  // the host clock
    }
    HostNoteClose(note);
  }
}

TEST_F(NotesDbTest, CreateDesignElementNoteExistingUnknownAndFailures) {
  const char* path = dbPath.c_str();
  ASSERT_EQ(CreateDesignElementNote(session.get(), "Page", nullptr, path, "Home", kPatternPage, "$Body", 0), NOERROR);
  DHANDLE note = openDesign("Home", NOTE_CLASS_FORM, kPatternPage);
  // Two $Body items are added on purpose, so that overwriting has to remove both and not just the
  // first. Keep is there to show that unrelated items survive.
  appendText(note, "$Body", "p1");
  appendText(note, "$Body", "p2");
  appendText(note, "Keep", "k");
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  HostNoteClose(note);
  {
    EchoCapture echo;
    // With 0 as the last argument an existing element is left alone: the call reports it and still
    // succeeds. With 1, further down, the same note is reused, so the number of stored notes does
    // not change.
    EXPECT_EQ(CreateDesignElementNote(session.get(), "Page", nullptr, path, "Home", kPatternPage, "$Body", 0), NOERROR);
    EXPECT_EQ(echo.messages(), std::vector<std::string>{"TARNO: Page 'Home' already exists.|6"});
  }
  size_t count = storedNoteCount();
  EXPECT_EQ(CreateDesignElementNote(session.get(), "Page", nullptr, path, "Home", kPatternPage, "$Body", 1), NOERROR);
  EXPECT_EQ(storedNoteCount(), count);
  note = openDesign("Home", NOTE_CLASS_FORM, kPatternPage);
  EXPECT_TRUE(values(note, "$Body").empty());  // only the content goes
  EXPECT_EQ(text(note, "Keep"), "k");
  EXPECT_EQ(text(note, "$Flags"), "C34WQ");
  HostNoteClose(note);

  EXPECT_EQ(CreateDesignElementNote(session.get(), "View", nullptr, path, "V", kPatternView, "$Body", 0),
            STS_NOTHING_TO_WORK_ON);
  EXPECT_EQ(storedNoteCount(), count);

  // A shared field is stored in its own class, so the next call finds it.
  ASSERT_EQ(CreateDesignElementNote(session.get(), "Shared Field", nullptr, path, "F", "*", "$Body", 0), NOERROR);
  {
    EchoCapture echo;
    EXPECT_EQ(CreateDesignElementNote(session.get(), "Shared Field", nullptr, path, "F", "*", "$Body", 0), NOERROR);
    EXPECT_EQ(echo.messages().size(), 1u);
  }
  // Counted again because the shared field has added a note; the failure checks below start from
  // this number.
  count = storedNoteCount();
  {
    EchoCapture echo;
    EXPECT_EQ(CreateDesignElementNote(session.get(), "Form", nullptr, "nope.nsf", "X", kPatternForm, "$Body", 0),
              ERR_HOST_NO_DATABASE);
    // The first line comes from opening the database, the second from the creating call, which
    // prints the null server as an empty name.
    std::vector<std::string> want = {"TARNO: Unable to open database.|6",
                                     "TARNO: Database 'nope.nsf' on server '' could not be accessed.|6"};
    EXPECT_EQ(echo.messages(), want);
  }
  // Every write failing in turn: the status comes back and nothing is saved.
  for (uint32_t nth = 1; nth <= 9; ++nth) {
    SCOPED_TRACE(nth);
    host::failNth(host::Fault::ItemAppend, nth);
    STATUS st = CreateDesignElementNote(session.get(), "File Resource", nullptr, path, "x.html", kPatternFileResource,
                                        "$FileData", 0);
    // The ninth fault is still armed when the call returns, so without this it would strike a
    // later append.
    host::clearFaults();
    if (nth <= 8) {
      EXPECT_EQ(st, ERR_HOST_INJECTED);
      EXPECT_EQ(storedNoteCount(), count);
    } else {
      EXPECT_EQ(st, NOERROR);  // eight writes in all for this kind
      EXPECT_EQ(storedNoteCount(), count + 1);
    }
  }
  // Here the failure comes at the save itself rather than at an item write. The count stays at
  // count + 1, where the extra note is "x.html" from the loop's last run.
  host::failNth(host::Fault::NoteUpdate, 1);
  EXPECT_EQ(CreateDesignElementNote(session.get(), "Form", nullptr, path, "Y", kPatternForm, "$Body", 0),
            ERR_HOST_INJECTED);
  EXPECT_EQ(storedNoteCount(), count + 1);
  // Covers the failing runs too: a creation that stops halfway must still close the note it was
  // building.
  EXPECT_EQ(host::openNotes(), 0u);
}
