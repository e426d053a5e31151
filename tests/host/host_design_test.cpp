/*
 * Checks how design notes are told apart and found. Flag patterns are first matched against plain
 * strings, without a store. The store tests then look notes up by title, class and pattern while
 * notes are renamed, deleted and the database is reopened, and follow one new note from its
 * preparation into the design collection.
 */
#include <gtest/gtest.h>

#include "host/host_api.h"
#include "support/store_fixture.h"

using testsupport::StoreFixture;

class HostDesignTest : public StoreFixture {};

TEST(DesignFlags, PatternsAgainstEveryFlagsValue) {
  // Flags: form, page, subform, image resource, file resources (.css, .htm, other), frameset-like, view.
  const std::string flags[] = {"", "C34WQ", "CUA3", "34CiQ", "D34C=Q", "345Cg>Q", "345CgQ", "#", "G"};
  // Position i in matches belongs to flags[i], so a new flags value needs one more letter in every
  // row. For "+U" only the third letter is y, because "CUA3" is the only value with a U.
  struct Case {
    const char* pattern;
    const char* matches;  // one letter per flags value: y or n
  } cases[] = {
      {"-U-W", "ynnyyyyyy"},     // form: neither U nor W
      {"(+-*W", "nynnnnnnn"},    // page: W required
      {"+U", "nnynnnnnn"},       // subform
      {"*", "yyyyyyyyy"},        // shared field: everything
      {"+i", "nnnynnnnn"},       // image resource
      {"(+g=-/*", "nnnnyyynn"},  // file resource: g or =, no /
      {"(+-*#", "nnnnnnnyn"},    // frameset
      {"-G40n^", "ynynnnnyn"},   // view: none of G 4 0 n ^
  };
  for (const Case& c : cases)
    for (size_t i = 0; i < std::size(flags); ++i) {
      // All pairs share one check, so the trace names the pattern and flags that failed.
      SCOPED_TRACE(std::string(c.pattern) + " on '" + flags[i] + "'");
      EXPECT_EQ(host::designFlagsMatch(c.pattern, flags[i]), c.matches[i] == 'y');
    }
}

TEST_F(HostDesignTest, FoundByNameAliasClassAndPattern) {
  // One title holds a name and two aliases, separated by bars with or without blanks around them.
  uint32_t form = saveNote({{"$TITLE", "Memo|M1 | Mail"}, {"$Flags", ""}}, NOTE_CLASS_FORM);
  // Shares both title and class with the form, so only the pattern separates them: the W in its
  // flags fails "-U-W" and satisfies "(+-*W".
  uint32_t page = saveNote({{"$TITLE", "Memo"}, {"$Flags", "C34WQ"}}, NOTE_CLASS_FORM);
  uint32_t field = saveNote({{"$TITLE", "Memo"}, {"$Flags", ""}}, NOTE_CLASS_FIELD);
  // A document with the same title, which no look-up below may return.
  saveNote({{"$TITLE", "Memo"}}, NOTE_CLASS_DOCUMENT);
  struct Case {
    const char* name;
    uint16_t cls;
    const char* pattern;
    STATUS st;
    uint32_t id;
  } cases[] = {
      {"Memo", NOTE_CLASS_FORM, "-U-W", NOERROR, form},    {"memo", NOTE_CLASS_FORM, "-U-W", NOERROR, form},
      {"m1", NOTE_CLASS_FORM, "-U-W", NOERROR, form},      {"MAIL", NOTE_CLASS_FORM, nullptr, NOERROR, form},
      {"Memo", NOTE_CLASS_FORM, "(+-*W", NOERROR, page},   {"Memo", NOTE_CLASS_FIELD, "*", NOERROR, field},
      {"Mem", NOTE_CLASS_FORM, "-U-W", ERR_NOT_FOUND, 0}, {"memo|m1 | MAIL", NOTE_CLASS_FORM, nullptr, NOERROR, form},
      {"Memo", NOTE_CLASS_VIEW, "-G40n^", ERR_NOT_FOUND, 0}, {"Memo", NOTE_CLASS_FORM, "+U", ERR_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t id = 0;
    EXPECT_EQ(HostDesignFindByName(db, c.name, c.cls, c.pattern, &id), c.st);
    // The id is compared only for a hit; the 0 in the other rows is a filler.
    if (c.st == NOERROR) {
      EXPECT_EQ(id, c.id);
    }
  }
  // The index follows saves, deletions and reopening.
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, form, 0, &note), NOERROR);
  // Replaces the whole title, so the aliases M1 and Mail go with the old name.
  ASSERT_EQ(HostItemSetText(note, "$TITLE", "Renamed", 7), NOERROR);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  HostNoteClose(note);
  uint32_t id = 0;
  EXPECT_EQ(HostDesignFindByName(db, "M1", NOTE_CLASS_FORM, nullptr, &id), ERR_NOT_FOUND);
  EXPECT_EQ(HostDesignFindByName(db, "renamed", NOTE_CLASS_FORM, "-U-W", &id), NOERROR);
  // The page was the only note with a W, so its pattern finds nothing afterwards.
  ASSERT_EQ(HostNoteDelete(db, page, 0), NOERROR);
  EXPECT_EQ(HostDesignFindByName(db, "Memo", NOTE_CLASS_FORM, "(+-*W", &id), ERR_NOT_FOUND);
  reopen();
  EXPECT_EQ(HostDesignFindByName(db, "Renamed", NOTE_CLASS_FORM, "-U-W", &id), NOERROR);
  // The note keeps its id through the rename and the reopening.
  EXPECT_EQ(id, form);
}

TEST_F(HostDesignTest, PrepareFinishAndTheDesignCollection) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  EXPECT_EQ(HostDesignNotePrepare(note), NOERROR);
  // Finishing needs both $TITLE and $Flags, so it is refused twice, before each is added.
  EXPECT_EQ(HostDesignNoteFinish(db, note, 0), ERR_HOST_DESIGN_INCOMPLETE);
  ASSERT_EQ(HostItemSetText(note, "$TITLE", "F", 1), NOERROR);
  EXPECT_EQ(HostDesignNoteFinish(db, note, 0), ERR_HOST_DESIGN_INCOMPLETE);
  // The item has to exist but may be empty.
  ASSERT_EQ(HostItemSetText(note, "$Flags", "", 0), NOERROR);
  EXPECT_EQ(HostDesignNoteFinish(db, note, 0), NOERROR);
  // Sets the class before the save, so that the collection counts the note as a design note.
  uint16_t cls = NOTE_CLASS_FORM;
  HostNoteSetInfo(note, NOTE_INFO_CLASS, &cls);

  uint16_t col = 0;
  // Opened while the note is still unsaved, hence the count of 0 below.
  ASSERT_EQ(HostViewOpen(db, db, kDesignCollectionId, 0, &col), NOERROR);
  EXPECT_NE(col, 0);
  EXPECT_EQ(host::collectionEntryCount(col), 0u);
  ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
  HostNoteClose(note);
  saveNote({{"Subject", "doc"}});
  // The collection is already open, so it is updated to take in the two notes saved since.
  ASSERT_EQ(HostViewUpdate(col), NOERROR);
  EXPECT_EQ(host::collectionEntryCount(col), 1u);  // design notes only
  EXPECT_EQ(HostViewClose(col), NOERROR);
  EXPECT_EQ(HostViewClose(col), ERR_HOST_BAD_HANDLE);
  EXPECT_EQ(HostViewOpen(db, db, 1234, 0, &col), ERR_NOT_FOUND);  // no view of that id
}
