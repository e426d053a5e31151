// Threads work on the items of notes in databases of their own while another
// opens, saves and closes notes of the shared database: every item reads
// back as its thread wrote it, and each thread's saved note reloads whole.
// Threads make, save, reopen and close notes (an attachment each) of one
// database at once, and open and close it as its last user while others
// open it again: every saved note is found with its text and attachment.
// Two creations of one path: one wins. Readers of one shared database read
// a saved note, its attachment and their own notes' items while writers save
// into it, and two threads filling one open note lose nothing. A note closed
// while other threads work on it answers them whole or as closed, and notes
// that outlive their database's last handle work on and save. An open
// whose file is held by another program holds up no work on other
// databases; threads opening and closing one database as its last user
// beside a thread that saves and deletes its notes find every saved note.
// Also built alone under ThreadSanitizer (CORVANE_TSAN).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_api.h"
#include "host/host_mem.h"
#include "support/store_fixture.h"

using testsupport::StoreFixture;

namespace {

class StoreThreadsTest : public StoreFixture {};

// One thread's round on its own note: appends, looks up, rewrites and
// deletes items, and checks each answer; the count of wrong answers.
int itemRound(DHANDLE note, int thread, int round) {
  int wrong = 0;
  const std::string tag = std::to_string(thread) + "-" + std::to_string(round);
  for (int i = 0; i < 20; ++i) {
    const std::string value = "part " + tag + "-" + std::to_string(i);
    if (HostItemAppend(note, 0, "Part", 4, TYPE_TEXT, value.data(), static_cast<uint32_t>(value.size())) != NOERROR)
      ++wrong;
  }
  // The parts in order, each as written.
  BLOCKID item{}, valueAt{};
  uint16_t type = 0;
  uint32_t length = 0;
  int seen = 0;
  for (STATUS s = NSFItemInfo(note, "Part", 4, &item, &type, &valueAt, &length); s == NOERROR;
       s = NSFItemInfoNext(note, item, "Part", 4, &item, &type, &valueAt, &length)) {
    const auto* base = static_cast<const char*>(HostMemLock(valueAt.handle));
    const std::string value = base ? std::string(base + valueAt.offset + 2, length - 2) : std::string();
    if (base) HostMemUnlock(valueAt.handle);
    if (type != TYPE_TEXT || value != "part " + tag + "-" + std::to_string(seen)) ++wrong;
    ++seen;
  }
  if (seen != 20) ++wrong;
  const std::string subject = "Subject " + tag + " \xE2\x82\xAC";
  if (HostItemSetText(note, "Subject", subject.c_str(), static_cast<uint16_t>(subject.size())) != NOERROR) ++wrong;
  char back[64] = {};
  if (HostItemGetText(note, "Subject", back, sizeof back) != subject.size() || subject != back) ++wrong;
  if (HostItemDelete(note, "Part", 4) != NOERROR) ++wrong;
  if (NSFItemInfo(note, "Part", 4, nullptr, nullptr, nullptr, nullptr) != ERR_ITEM_NOT_FOUND) ++wrong;
  return wrong;
}

TEST_F(StoreThreadsTest, NotesOfOwnDatabasesBesideWholeStoreWork) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::vector<uint32_t> saved(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string path = "thread" + std::to_string(t) + ".nsf";
      DHANDLE own = 0;
      if (HostDbCreate(path.c_str()) != NOERROR || HostDbOpen(path.c_str(), &own) != NOERROR) {
        ++wrong;
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        DHANDLE note = 0;
        if (HostNoteCreate(own, &note) != NOERROR) {
          ++wrong;
          continue;
        }
        wrong += itemRound(note, t, round);
        if (round == kRounds - 1 &&
            (HostNoteUpdate(note, 0) != NOERROR || HostNoteGetInfo(note, NOTE_INFO_ID, &saved[t]) != NOERROR))
          ++wrong;
        HostNoteClose(note);
      }
      HostDbClose(own);
    });
  }
  // Whole-store work on the shared database meanwhile.
  std::thread store([&] {
    for (int i = 0; !done.load(); ++i) {
      DHANDLE note = 0;
      if (HostNoteCreate(db, &note) != NOERROR) {
        ++wrong;
        return;
      }
      const std::string text = "store " + std::to_string(i);
      if (appendText(note, "Text", text) != NOERROR || HostNoteUpdate(note, 0) != NOERROR) ++wrong;
      // Work that holds the whole store: a copy of the note, and the
      // database opened and closed again.
      DHANDLE copy = 0, again = 0;
      char back[32] = {};
      if (HostNoteCopy(note, &copy) != NOERROR || HostItemGetText(copy, "Text", back, sizeof back) != text.size())
        ++wrong;
      if (copy) HostNoteClose(copy);
      if (HostDbOpen(dbPath.c_str(), &again) != NOERROR || HostDbClose(again) != NOERROR) ++wrong;
      HostNoteClose(note);
    }
  });
  for (std::thread& th : threads) th.join();
  done = true;
  store.join();
  EXPECT_EQ(wrong.load(), 0);

  // Each thread's last note reloads from its database with what it wrote.
  for (int t = 0; t < kThreads; ++t) {
    const std::string path = "thread" + std::to_string(t) + ".nsf";
    DHANDLE own = 0, note = 0;
    ASSERT_EQ(HostDbOpen(path.c_str(), &own), NOERROR);
    ASSERT_EQ(HostNoteOpen(own, saved[t], 0, &note), NOERROR);
    char back[64] = {};
    HostItemGetText(note, "Subject", back, sizeof back);
    EXPECT_EQ(std::string(back), "Subject " + std::to_string(t) + "-" + std::to_string(kRounds - 1) + " \xE2\x82\xAC");
    EXPECT_EQ(NSFItemInfo(note, "Part", 4, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    HostNoteClose(note);
    HostDbClose(own);
  }
}


STATUS collect(const uint8_t* data, uint32_t length, void* context) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), length);
  return NOERROR;
}

// The text item of a saved note and the bytes of its attachment, read back
// from a fresh open.
std::string savedText(DHANDLE database, uint32_t id) {
  DHANDLE note = 0;
  if (HostNoteOpen(database, id, 0, &note) != NOERROR) return "(not found)";
  char back[64] = {};
  HostItemGetText(note, "Text", back, sizeof back);
  std::string text = back;
  BLOCKID item{};
  std::string attached;
  if (NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr) != NOERROR ||
      HostAttachmentRead(note, item, nullptr, 0, &collect, &attached) != NOERROR || attached != text)
    text += " (attachment: " + attached + ")";
  HostNoteClose(note);
  return text;
}

TEST_F(StoreThreadsTest, NotesOfOneDatabaseFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  const char* path = "many.nsf";
  ASSERT_EQ(HostDbCreate(path), NOERROR);
  std::atomic<int> wrong{0};
  std::mutex failuresLock;
  std::string failures;
  auto failed = [&](const std::string& what) {
    ++wrong;
    std::lock_guard<std::mutex> g(failuresLock);
    failures += what + "; ";
  };
  std::vector<std::vector<uint32_t>> saved(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads hold the database open for the whole run; odd ones open
      // it for each note and are at times its last user when they close it.
      const bool holds = t % 2 == 0;
      DHANDLE own = 0;
      for (int round = 0; round < kRounds; ++round) {
        if (STATUS opened = own ? NOERROR : HostDbOpen(path, &own)) {
          failed("open of round " + std::to_string(round) + ": " + std::to_string(opened));
          continue;
        }
        DHANDLE note = 0;
        uint32_t id = 0;
        const std::string text = "note " + std::to_string(t) + "-" + std::to_string(round) + " \xD0\x96";
        if (HostNoteCreate(own, &note) != NOERROR || appendText(note, "Text", text) != NOERROR ||
            HostAttachBytes(note, "$FILE", 5, text.data(), static_cast<uint32_t>(text.size()), "text.txt", 0) !=
                NOERROR ||
            HostNoteUpdate(note, 0) != NOERROR || HostNoteGetInfo(note, NOTE_INFO_ID, &id) != NOERROR || id == 0)
          failed("note of round " + std::to_string(round));
        if (note) HostNoteClose(note);
        if (savedText(own, id) != text) failed("read back of round " + std::to_string(round));
        saved[t].push_back(id);
        if (!holds) {
          HostDbClose(own);
          own = 0;
        }
      }
      if (own) HostDbClose(own);
    });
  }
  // Two creations of one new path at a time: one makes it, the other finds it made.
  std::atomic<int> made{0}, found{0};
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        const STATUS s = HostDbCreate(("made" + std::to_string(i) + ".nsf").c_str());
        if (s == NOERROR) ++made;
        else if (s == ERR_HOST_DB_EXISTS) ++found;
        else failed("creation: " + std::to_string(s));
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0) << failures;
  EXPECT_EQ(made.load(), 10);
  EXPECT_EQ(found.load(), 10);
  for (int i = 0; i < 10; ++i) {
    DHANDLE other = 0;
    EXPECT_EQ(HostDbOpen(("made" + std::to_string(i) + ".nsf").c_str(), &other), NOERROR);
    if (other) HostDbClose(other);
  }

  // Every note kept its own id and text, read from the file afresh.
  DHANDLE many = 0;
  ASSERT_EQ(HostDbOpen(path, &many), NOERROR);
  std::vector<uint32_t> all;
  for (int t = 0; t < kThreads; ++t) {
    for (size_t round = 0; round < saved[t].size(); ++round)
      EXPECT_EQ(savedText(many, saved[t][round]),
                "note " + std::to_string(t) + "-" + std::to_string(round) + " \xD0\x96");
    all.insert(all.end(), saved[t].begin(), saved[t].end());
  }
  HostDbClose(many);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kRounds});
}

// A router's threads share one mail box: readers open a saved note, read its
// items and attachment and fill notes of their own while writers save notes
// with attachments into the same database; every answer is as written.
TEST_F(StoreThreadsTest, ReadersAndWritersOfOneSharedDatabase) {
  const std::string kept = "kept \xE2\x82\xAC \xD0\x9F\xD1\x80\xD0\xB8 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  uint32_t keptId = 0;
  {
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(appendText(note, "Text", kept), NOERROR);
    ASSERT_EQ(HostAttachBytes(note, "$FILE", 5, kept.data(), static_cast<uint32_t>(kept.size()), "kept.txt", 0), NOERROR);
    ASSERT_EQ(HostNoteUpdate(note, 0), NOERROR);
    ASSERT_EQ(HostNoteGetInfo(note, NOTE_INFO_ID, &keptId), NOERROR);
    HostNoteClose(note);
  }
  constexpr int kReaders = 4, kWriters = 2, kRounds = 15;
  std::atomic<int> wrong{0};
  std::vector<std::vector<uint32_t>> saved(kWriters);
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        if (savedText(db, keptId) != kept) ++wrong;
        DHANDLE own = 0;
        if (HostNoteCreate(db, &own) != NOERROR) {
          ++wrong;
          continue;
        }
        wrong += itemRound(own, t, round);
        HostNoteClose(own);
      }
    });
  for (int t = 0; t < kWriters; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string text = "saved " + std::to_string(t) + "-" + std::to_string(round) + " \xD0\x96";
        DHANDLE note = 0;
        uint32_t id = 0;
        if (HostNoteCreate(db, &note) != NOERROR || appendText(note, "Text", text) != NOERROR ||
            HostAttachBytes(note, "$FILE", 5, text.data(), static_cast<uint32_t>(text.size()), "text.txt", 0) !=
                NOERROR ||
            HostNoteUpdate(note, 0) != NOERROR || HostNoteGetInfo(note, NOTE_INFO_ID, &id) != NOERROR || id == 0)
          ++wrong;
        if (note) HostNoteClose(note);
        saved[t].push_back(id);
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  reopen();
  EXPECT_EQ(savedText(db, keptId), kept);
  for (int t = 0; t < kWriters; ++t)
    for (size_t round = 0; round < saved[t].size(); ++round)
      EXPECT_EQ(savedText(db, saved[t][round]), "saved " + std::to_string(t) + "-" + std::to_string(round) + " \xD0\x96");
}

// Two threads at work on one open note take turns: every item each
// appended is there, in its thread's order.
TEST_F(StoreThreadsTest, TwoThreadsOnOneOpenNote) {
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  constexpr int kItems = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i)
        appendText(note, "Part" + std::to_string(t), "\xE6\x97\xA5 " + std::to_string(i));
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 2; ++t) {
    const std::vector<std::string> parts = values(note, "Part" + std::to_string(t));
    ASSERT_EQ(parts.size(), size_t{kItems});
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(parts[i], "\xE6\x97\xA5 " + std::to_string(i));
  }
  HostNoteClose(note);
}

// Each thread keeps its open notes apart from the others': an attachment
// that only another thread's open copy refers to outlives the close of the
// note it was attached to, and the copy saves it whole.
TEST_F(StoreThreadsTest, AttachmentHeldByAnotherThreadsCopyOutlivesItsNote) {
  const std::string text = "copied \xE2\x82\xAC \xF0\x9F\x98\x80";
  DHANDLE note = 0, copy = 0;
  std::thread([&] {
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(appendText(note, "Text", text), NOERROR);
    ASSERT_EQ(HostAttachBytes(note, "$FILE", 5, text.data(), static_cast<uint32_t>(text.size()), "text.txt", 0),
              NOERROR);
  }).join();
  std::thread([&] { ASSERT_EQ(HostNoteCopy(note, &copy), NOERROR); }).join();
  std::thread([&] { EXPECT_EQ(HostNoteClose(note), NOERROR); }).join();
  uint32_t id = 0;
  std::thread([&] {
    ASSERT_EQ(HostNoteUpdate(copy, 0), NOERROR);
    ASSERT_EQ(HostNoteGetInfo(copy, NOTE_INFO_ID, &id), NOERROR);
    EXPECT_EQ(HostNoteClose(copy), NOERROR);
  }).join();
  reopen();
  EXPECT_EQ(savedText(db, id), text);
}
// Notes are made and closed with their database held shared: a note closed
// while other threads still read and fill it answers each call whole (every
// item as written) or as a closed note, never half gone, and the notes made
// meanwhile start empty.
TEST_F(StoreThreadsTest, NoteClosedWhileOthersWorkOnIt) {
  constexpr int kRounds = 40, kWorkers = 3;
  std::atomic<int> wrong{0};
  for (int round = 0; round < kRounds; ++round) {
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(appendText(note, "Subject", "\xD0\x9F\xD1\x80\xD0\xB8 \xE6\x97\xA5"), NOERROR);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; ++t)
      threads.emplace_back([&, t] {
        ++started;
        const std::string value = "\xF0\x9F\x98\x80 " + std::to_string(t);
        for (int i = 0; i < 200; ++i) {
          char back[64] = {};
          const uint16_t got = HostItemGetText(note, "Subject", back, sizeof back);
          if (got != 0 && std::string(back) != "\xD0\x9F\xD1\x80\xD0\xB8 \xE6\x97\xA5") ++wrong;
          const STATUS s = HostItemAppend(note, 0, "Part", 4, TYPE_TEXT, value.data(), static_cast<uint32_t>(value.size()));
          if (s == ERR_HOST_BAD_HANDLE) break;  // closed
          if (s != NOERROR) ++wrong;
        }
        // Notes made while the other closes start empty.
        DHANDLE own = 0;
        if (HostNoteCreate(db, &own) != NOERROR ||
            NSFItemInfo(own, "Part", 4, nullptr, nullptr, nullptr, nullptr) != ERR_ITEM_NOT_FOUND)
          ++wrong;
        if (own) HostNoteClose(own);
      });
    while (started.load() < kWorkers) std::this_thread::yield();
    EXPECT_EQ(HostNoteClose(note), NOERROR);
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(HostNoteClose(note), ERR_HOST_BAD_HANDLE);
  }
  EXPECT_EQ(wrong.load(), 0);
}

// Notes of a shared database outlive its last handle, which another thread
// closes while they are read and filled: then only the notes keep it. Each
// thread goes on with its items, saves its note with an attachment (the
// database alone) beside the others' reads, and closes it, the last close
// closing the file: every saved note reloads whole.
TEST_F(StoreThreadsTest, NotesOutliveTheirDatabasesLastHandle) {
  constexpr int kWorkers = 4, kRounds = 12;
  const char* path = "outlived.nsf";
  ASSERT_EQ(HostDbCreate(path), NOERROR);
  DHANDLE box = 0;
  ASSERT_EQ(HostDbOpen(path, &box), NOERROR);
  std::vector<DHANDLE> notes(kWorkers);
  for (DHANDLE& note : notes) ASSERT_EQ(HostNoteCreate(box, &note), NOERROR);
  std::atomic<int> wrong{0}, working{0};
  std::vector<uint32_t> ids(kWorkers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t)
    threads.emplace_back([&, t] {
      ++working;
      for (int round = 0; round < kRounds; ++round) wrong += itemRound(notes[t], t, round);
      const std::string text = "outlived " + std::to_string(t) + " \xE6\x97\xA5 \xF0\x9F\x98\x80";
      if (appendText(notes[t], "Text", text) != NOERROR ||
          HostAttachBytes(notes[t], "$FILE", 5, text.data(), static_cast<uint32_t>(text.size()), "text.txt", 0) !=
              NOERROR ||
          HostNoteUpdate(notes[t], 0) != NOERROR || HostNoteGetInfo(notes[t], NOTE_INFO_ID, &ids[t]) != NOERROR)
        ++wrong;
      wrong += itemRound(notes[t], t, kRounds);
      if (HostNoteClose(notes[t]) != NOERROR) ++wrong;
    });
  while (working.load() < kWorkers) std::this_thread::yield();
  EXPECT_EQ(HostDbClose(box), NOERROR);
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  ASSERT_EQ(HostDbOpen(path, &box), NOERROR);
  for (int t = 0; t < kWorkers; ++t)
    EXPECT_EQ(savedText(box, ids[t]), "outlived " + std::to_string(t) + " \xE6\x97\xA5 \xF0\x9F\x98\x80");
  HostDbClose(box);
}
}  // namespace

namespace {
// A note of the database with a text and an attachment of that text, saved; its id (0: failed).
uint32_t saveWithAttachment(DHANDLE db, const std::string& text) {
  DHANDLE note = 0;
  uint32_t id = 0;
  if (HostNoteCreate(db, &note) != NOERROR ||
      HostItemAppend(note, 0, "Text", 4, TYPE_TEXT, text.data(), static_cast<uint32_t>(text.size())) != NOERROR ||
      HostAttachBytes(note, "$FILE", 5, text.data(), static_cast<uint32_t>(text.size()), "text.txt", 0) != NOERROR ||
      HostNoteUpdate(note, 0) != NOERROR || HostNoteGetInfo(note, NOTE_INFO_ID, &id) != NOERROR)
    id = 0;
  if (note) HostNoteClose(note);
  return id;
}
}  // namespace

// Another program holds a database's file locked, so that its open waits
// for it: meanwhile other databases are opened, filled, saved and closed,
// and the waiting open then ends with the file as it was.
TEST_F(StoreThreadsTest, OpenOfAFileThatWaitsHoldsUpNoOtherDatabase) {
  ASSERT_EQ(HostDbCreate("busy.nsf"), NOERROR);
  ASSERT_EQ(HostDbCreate("other.nsf"), NOERROR);
  char expanded[kMaxNetPath + 1] = {};
  const std::string busyText = "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC";
  uint32_t busyId = 0;
  {
    DHANDLE busy = 0;
    ASSERT_EQ(HostDbOpen("busy.nsf", &busy), NOERROR);
    busyId = saveWithAttachment(busy, busyText);
    EXPECT_NE(busyId, 0u);
    ASSERT_EQ(HostDbGetPath(busy, nullptr, expanded), NOERROR);
    HostDbClose(busy);
  }
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(expanded, &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM meta WHERE 0;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  std::atomic<bool> opened{false};
  STATUS busyStatus = ERR_HOST_IO;
  DHANDLE busy = 0;
  std::thread waiting([&] {
    busyStatus = HostDbOpen("busy.nsf", &busy);
    opened = true;
  });
  // A head start, so that the open is at its file when the work below begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  DHANDLE other = 0;
  uint32_t id = 0;
  const std::string text = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x98\x80";
  EXPECT_EQ(HostDbOpen("other.nsf", &other), NOERROR);
  if (other) {
    id = saveWithAttachment(other, text);
    EXPECT_EQ(savedText(other, id), text);
    EXPECT_EQ(HostDbClose(other), NOERROR);
  }
  EXPECT_FALSE(opened.load()) << "the other database waited for the open of the held file";
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  waiting.join();
  EXPECT_EQ(busyStatus, NOERROR);
  if (busy) {
    EXPECT_EQ(savedText(busy, busyId), busyText);
    HostDbClose(busy);
  }
  other = 0;
  ASSERT_EQ(HostDbOpen("other.nsf", &other), NOERROR);
  EXPECT_EQ(savedText(other, id), text);
  HostDbClose(other);
}

// Threads open one database, read every note saved so far and close it,
// often as its last user (its file then closes while another opens it
// again), beside a thread that saves notes with attachments into it and
// deletes every other one: each note still listed reads back whole.
TEST_F(StoreThreadsTest, OpensAndLastClosesBesideSavesAndDeletes) {
  constexpr int kReaders = 4, kRounds = 30;
  const char* path = "churn.nsf";
  ASSERT_EQ(HostDbCreate(path), NOERROR);
  std::mutex listed;
  std::map<uint32_t, std::string> live;  // under listed: saved and not deleted
  std::atomic<bool> writing{true};
  std::atomic<int> wrong{0};
  std::string failures;
  auto failed = [&](const std::string& what) {
    ++wrong;
    std::lock_guard<std::mutex> g(listed);
    failures += what + "; ";
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      DHANDLE own = 0;
      if (HostDbOpen(path, &own) != NOERROR) {
        failed("writer's open");
        continue;
      }
      const std::string text = "churn " + std::to_string(round) + " \xE4\xB8\xAD\xE6\x96\x87";
      if (const uint32_t id = saveWithAttachment(own, text)) {
        std::lock_guard<std::mutex> g(listed);
        live[id] = text;
      } else {
        failed("save of round " + std::to_string(round));
      }
      if (round % 2 == 1) {
        uint32_t gone = 0;
        {
          std::lock_guard<std::mutex> g(listed);
          gone = live.begin()->first;
          live.erase(live.begin());
        }
        if (HostNoteDelete(own, gone, 0) != NOERROR) failed("delete of round " + std::to_string(round));
      }
      HostDbClose(own);
    }
    writing = false;
  });
  for (int t = 0; t < kReaders; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; writing || round < kRounds; ++round) {
        DHANDLE own = 0;
        if (HostDbOpen(path, &own) != NOERROR) {
          failed("open of reader " + std::to_string(t));
          continue;
        }
        std::map<uint32_t, std::string> seen;
        {
          std::lock_guard<std::mutex> g(listed);
          seen = live;
        }
        // A note deleted meanwhile is gone; the rest read back as saved.
        for (const auto& [id, text] : seen) {
          const std::string back = savedText(own, id);
          bool stillListed;
          {
            std::lock_guard<std::mutex> g(listed);
            stillListed = live.count(id) != 0;
          }
          if (back != text && stillListed) failed("note " + std::to_string(id) + " read " + back);
        }
        HostDbClose(own);
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0) << failures;
  DHANDLE churn = 0;
  ASSERT_EQ(HostDbOpen(path, &churn), NOERROR);
  for (const auto& [id, text] : live) EXPECT_EQ(savedText(churn, id), text);
  EXPECT_EQ(live.size(), size_t{kRounds / 2});
  HostDbClose(churn);
}
