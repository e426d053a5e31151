#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/process_settings.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "host/host_log.h"
#include "host/host_mem.h"
#include "support/host_fixture.h"

using testsupport::HostFixture;

namespace {
// Sets or unsets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_.c_str(), saved_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, saved_;
  bool had_ = false;
};

size_t countItems(LSXLsiSession& s) {
  size_t n = 0;
  for (QuelmRTItem* i = s.ItemList; i; i = i->nextItem) ++n;
  return n;
}
size_t countChunks(LSXLsiSession& s) {
  size_t n = 0;
  for (QuelmRTChunk* c = s.ChunkList; c; c = c->nextChunk) ++n;
  return n;
}
}  // namespace

class SessionTest : public HostFixture {};

TEST_F(SessionTest, ConstructionAndStartUp) {
  LSXLsiSession s;
  EXPECT_DOUBLE_EQ(s.Version, 4.2);
  EXPECT_STREQ(s.ProductName, "?????");
  EXPECT_EQ(s.ItemList, nullptr);
  EXPECT_EQ(s.ChunkList, nullptr);
  ASSERT_NE(s.WorkState, nullptr);
  EXPECT_EQ(s.WorkState->BlockList, nullptr);
  s.InitializeSettings();
  EXPECT_STREQ(s.ProductName, "iCorvane");
  EXPECT_STREQ(GeneratorName(), "iCorvane Version 4.20");
}

TEST_F(SessionTest, TemporaryDirectoryRules) {
  struct Case {
    const char* ini;  // null: variable absent
    const char* temp;
    const char* tmp;
    const char* expected;
  } cases[] = {
      {"/d/work", "/x", "/y", "/d/work/"},
      {"/d/work/", nullptr, nullptr, "/d/work/"},
      {"", "/x", nullptr, "/"},  // present but empty: the root
      {nullptr, "/env/temp", "/env/tmp", "/env/temp/"},
      {nullptr, "", "/env/tmp", "/env/tmp/"},
      {nullptr, "", nullptr, "/tmp/"},
      {nullptr, nullptr, nullptr, "/tmp/"},
  };
  for (const Case& c : cases) {
    if (c.ini)
      writeIni(std::string("$TarnoTempDirectory=") + c.ini + "\n");
    else
      writeIni("Other=1\n");
    EnvVar temp("TEMP", c.temp);
    EnvVar tmp("TMP", c.tmp);
    LSXLsiSession s;
    s.InitializeSettings();
    EXPECT_EQ(TempDirectory(), c.expected) << (c.ini ? c.ini : "(absent)");
    EXPECT_EQ(TempDirectoryLength(), std::string(c.expected).size());
    // The environment's part of the rule also serves before any start-up.
    if (!c.ini) { EXPECT_EQ(EnvironmentTempDirectory(), c.expected); }
  }
}

// The spill directory is made once per temporary directory, private to
// this user, and made anew when it went away or is no longer private.
TEST_F(SessionTest, SpillDirectoryIsMadeOnceAndStaysPrivate) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(dataDir()) / "temp";
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  auto startIn = [&](const fs::path& temp) {
    writeIni("$TarnoTempDirectory=" + temp.string() + "\n");
    LSXLsiSession s;
    s.InitializeSettings();
  };
  auto isPrivate = [](const std::string& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0777) == 0700;
  };
  startIn(root / "a");
  const std::string first = SpillDirectory();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(fs::path(first).parent_path(), root / "a");
  EXPECT_TRUE(isPrivate(first));
  EXPECT_EQ(SpillDirectory(), first);  // no second directory

  startIn(root / "b");  // another temporary directory: a spill directory there
  const std::string second = SpillDirectory();
  EXPECT_EQ(fs::path(second).parent_path(), root / "b");
  startIn(root / "a");
  EXPECT_EQ(SpillDirectory(), first);

  // Gone, or made open to others: never used again.
  fs::remove(first);
  const std::string third = SpillDirectory();
  EXPECT_NE(third, first);
  EXPECT_TRUE(isPrivate(third));
  ::chmod(third.c_str(), 0755);
  const std::string fourth = SpillDirectory();
  EXPECT_NE(fourth, third);
  EXPECT_TRUE(isPrivate(fourth));
  fs::remove(third);
  fs::remove(fourth);
  fs::remove(second);
}

TEST_F(SessionTest, RegistryAddAndRemove) {
  LSXLsiSession s;
  auto* a = new QuelmRTItem(&s);
  auto* b = new QuelmRTItem(&s);
  EXPECT_EQ(s.ItemList, b);  // newest at the head
  EXPECT_EQ(b->nextItem, a);
  QuelmRTItem stray(nullptr);
  s.RemoveFromRTITEMList(&stray);  // not registered: harmless
  EXPECT_EQ(countItems(s), 2u);
  delete a;
  EXPECT_EQ(countItems(s), 1u);
  EXPECT_EQ(s.ItemList, b);
  delete b;
  EXPECT_EQ(s.ItemList, nullptr);
}

TEST_F(SessionTest, TearDownDeletesItemsChunksAndBlocks) {
  size_t handlesBefore = host::liveHandles();
  {
    LSXLsiSession s;
    auto* i1 = new QuelmRTItem(&s);
    new QuelmRTItem(&s);
    new QuelmRTItem(&s);
    QuelmRTItem orphanOwner(nullptr);  // an item the session does not know
    new QuelmRTChunk(&s, &orphanOwner);
    new QuelmRTChunk(&s, &orphanOwner);
    auto* own = new QuelmRTChunk(&s, i1);
    i1->defaultChunk = own;
    EXPECT_EQ(countItems(s), 3u);
    EXPECT_EQ(countChunks(s), 3u);
    delete i1;  // takes its own chunk with it
    EXPECT_EQ(countChunks(s), 2u);
    ASSERT_NE(TrackedAlloc(&s, 5, "held.cpp", 16, 0), nullptr);
    ASSERT_NE(TrackedAlloc(&s, 6, "held2.cpp", 32, 0), nullptr);
    host::clearLog();
  }
  auto lines = host::logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "QuelmDeallocate all: Freeing item of size 16 allocated at line 5 in file held.cpp");
  EXPECT_EQ(lines[1], "QuelmDeallocate all: Freeing item of size 32 allocated at line 6 in file held2.cpp");
  EXPECT_EQ(host::liveHandles(), handlesBefore);
}

// An item or chunk whose owner pointer was cleared stays on the lists when
// it is deleted; the tear-down steps past it without reading freed memory.
TEST_F(SessionTest, TearDownStepsPastItemsAndChunksThatStayListed) {
  size_t handlesBefore = host::liveHandles();
  {
    QuelmRTItem owner(nullptr);  // outlives the session that deletes its chunks
    LSXLsiSession s;
    auto* kept = new QuelmRTItem(&s);
    auto* detached = new QuelmRTItem(&s);
    detached->session = nullptr;  // its destructor no longer unregisters it
    new QuelmRTItem(&s);
    new QuelmRTChunk(&s, &owner);
    auto* stray = new QuelmRTChunk(&s, &owner);
    stray->session = nullptr;
    new QuelmRTChunk(&s, kept);
    EXPECT_EQ(countItems(s), 3u);
    EXPECT_EQ(countChunks(s), 3u);
  }
  EXPECT_EQ(host::liveHandles(), handlesBefore);
}

TEST_F(SessionTest, ChunkDestructorClearsDefaultChunk) {
  LSXLsiSession s;
  QuelmRTItem item(&s);
  auto* c = new QuelmRTChunk(&s, &item);
  item.defaultChunk = c;
  delete c;
  EXPECT_EQ(item.defaultChunk, nullptr);
  EXPECT_EQ(s.ChunkList, nullptr);
}

TEST_F(SessionTest, CachedBuffers) {
  LSXLsiSession s;
  ASSERT_EQ(s.CreateCachedStuff(), 0);
  ASSERT_EQ(s.CreateCachedStuff(), 0);
  cachedbuf_info* first = s.WorkState->CachedBuffers;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->next, nullptr);
  EXPECT_EQ(first->capacity, 0x100000u);
  EXPECT_EQ(first->used, 0u);
  first->buffer[0x100000 - 1] = 7;  // the whole megabyte is the node's to write
  first->used = 10;
  EXPECT_EQ(first->next->used, 0u);  // creation order: the new node is at the tail
  const uint8_t* kept[] = {first->buffer, first->next->buffer};
  s.CleanUpCachedStuff();
  EXPECT_EQ(s.WorkState->CachedBuffers, nullptr);

  // The next call takes the same memory again, emptied, rather than fresh
  // pages from the system; beyond the spares a buffer is new.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s.CreateCachedStuff(), 0);
  int reused = 0;
  for (cachedbuf_info* n = s.WorkState->CachedBuffers; n; n = n->next) {
    EXPECT_EQ(n->used, 0u);
    EXPECT_EQ(n->capacity, 0x100000u);
    reused += n->buffer == kept[0] || n->buffer == kept[1];
  }
  EXPECT_EQ(reused, 2);
  s.CleanUpCachedStuff();
  EXPECT_EQ(s.WorkState->CachedBuffers, nullptr);
}

TEST_F(SessionTest, NewItemDefaults) {
  LSXLsiSession s;
  QuelmRTItem item(&s);
  EXPECT_EQ(item.AutoDecrypt, 1);
  EXPECT_EQ(item.AutoMergeText, 1);
  EXPECT_EQ(item.CacheLinkMatching, 1);
  EXPECT_EQ(item.ImportNativeImages, 1);
  EXPECT_EQ(item.DefaultTableWidth, 8640);
  EXPECT_STREQ(item.PopUpFont, "Highlight");
  EXPECT_STREQ(item.ActionHotspotFont, "DARKGREEN +UNDERLINE");
  EXPECT_STREQ(item.ImportExportFile, "default.cd");
  EXPECT_EQ(item.IsConnected, 0);
  EXPECT_EQ(item.state->faceCount, 8);
  EXPECT_EQ(item.state->skipLargeParagraphs, 1);
  const uint8_t header[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  EXPECT_EQ(std::memcmp(item.state->defaultTextHeader, header, 8), 0);
  EXPECT_EQ(item.state->faces[3].faceId, 4);
  EXPECT_STREQ(item.state->faces[3].name, "Default Monospace");
  EXPECT_EQ(item.state->faces[4].faceId, 3);
  EXPECT_STREQ(item.state->faces[7].name, "Swiss");
}
