#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host_api.h"
#include "host/host_env.h"
#include "support/host_fixture.h"

using testsupport::HostFixture;

class HostCoreTest : public HostFixture {};

TEST_F(HostCoreTest, MemoryHandlesLockStableAndFree) {
  size_t before = host::liveHandles();
  DHANDLE h = 0;
  ASSERT_EQ(HostMemAlloc(MEM_TYPE_DEFAULT, 100, &h), NOERROR);
  ASSERT_NE(h, 0u);
  auto* p = static_cast<uint8_t*>(HostMemLock(h));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 100);
  EXPECT_EQ(HostMemLock(h), p);  // locks nest and keep the address
  HostMemUnlock(h);
  HostMemUnlock(h);
  EXPECT_EQ(HostMemSize(h), 100u);
  EXPECT_EQ(host::liveHandles(), before + 1);
  EXPECT_EQ(HostMemFree(h), NOERROR);
  EXPECT_EQ(host::liveHandles(), before);
  // A double free or an unknown handle is a status, never a crash.
  EXPECT_EQ(HostMemFree(h), ERR_HOST_BAD_HANDLE);
  EXPECT_EQ(HostMemLock(h), nullptr);
  EXPECT_EQ(HostMemObjFree(0xFFFFFF), ERR_HOST_BAD_HANDLE);
}

// Large blocks a thread frees serve its next ones: each new block still
// starts cleared with its own size, blocks live at once never share bytes,
// and what the thread keeps goes when it ends (the leak check sees to it).
TEST_F(HostCoreTest, LargeBlocksMadeAgainStartClearedAndApart) {
  const size_t before = host::liveHandles();
  std::thread worker([] {
    const uint32_t sizes[] = {49024, 20000, 16384, 65000, 30000, 49024, 100000, 17000};
    for (int round = 0; round < 3; ++round) {
      std::vector<std::pair<DHANDLE, uint32_t>> live;
      for (uint32_t size : sizes) {
        DHANDLE h = 0;
        ASSERT_EQ(HostMemAlloc(MEM_TYPE_DEFAULT, size, &h), NOERROR);
        EXPECT_EQ(HostMemSize(h), size);
        auto* p = static_cast<uint8_t*>(HostMemLock(h));
        ASSERT_NE(p, nullptr);
        size_t nonzero = 0;
        for (uint32_t i = 0; i < size; ++i) nonzero += p[i] != 0;
        EXPECT_EQ(nonzero, 0u) << size << " in round " << round;
        std::memset(p, static_cast<int>(live.size() + 1), size);
        HostMemUnlock(h);
        live.emplace_back(h, size);
      }
      for (size_t i = 0; i < live.size(); ++i) {
        const auto* p = static_cast<const uint8_t*>(HostMemLock(live[i].first));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], i + 1);
        EXPECT_EQ(p[live[i].second - 1], i + 1);
        HostMemUnlock(live[i].first);
      }
      for (const auto& [h, size] : live) EXPECT_EQ(HostMemFree(h), NOERROR);
    }
  });
  worker.join();
  EXPECT_EQ(host::liveHandles(), before);
}

// Many blocks freed in an order unlike their making: every one left keeps
// its own bytes and size, every freed one is gone.
TEST_F(HostCoreTest, ManyHandlesFreedOutOfOrder) {
  const size_t before = host::liveHandles();
  std::vector<DHANDLE> handles(5000);
  for (size_t i = 0; i < handles.size(); ++i) {
    ASSERT_EQ(HostMemAlloc(MEM_TYPE_DEFAULT, static_cast<uint32_t>(i % 7 + 4), &handles[i]), NOERROR);
    auto* p = static_cast<uint8_t*>(HostMemLock(handles[i]));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);  // a new block starts zeroed
    const auto tag = static_cast<uint32_t>(i);
    std::memcpy(p, &tag, sizeof tag);
    HostMemUnlock(handles[i]);
  }
  std::vector<bool> freed(handles.size());
  for (size_t step : {3u, 2u, 5u})
    for (size_t i = step - 1; i < handles.size(); i += step)
      if (!freed[i]) {
        ASSERT_EQ(HostMemFree(handles[i]), NOERROR);
        freed[i] = true;
      }
  size_t left = 0;
  for (size_t i = 0; i < handles.size(); ++i) {
    if (freed[i]) {
      EXPECT_EQ(HostMemLock(handles[i]), nullptr);
      EXPECT_EQ(HostMemSize(handles[i]), 0u);
      continue;
    }
    ++left;
    auto* p = static_cast<uint8_t*>(HostMemLock(handles[i]));
    ASSERT_NE(p, nullptr);
    uint32_t tag = 0;
    std::memcpy(&tag, p, sizeof tag);
    HostMemUnlock(handles[i]);
    EXPECT_EQ(tag, i);
    EXPECT_EQ(HostMemSize(handles[i]), i % 7 + 4);
  }
  EXPECT_EQ(host::liveHandles(), before + left);
  for (size_t i = 0; i < handles.size(); ++i) {
    if (!freed[i]) {
      EXPECT_EQ(HostMemFree(handles[i]), NOERROR);
    }
  }
  EXPECT_EQ(host::liveHandles(), before);
}

TEST_F(HostCoreTest, InjectedAllocationFailure) {
  host::failNth(host::Fault::MemObjAlloc, 2);
  DHANDLE a = 0, b = 0, c = 0;
  EXPECT_EQ(HostMemObjAlloc(MEM_TYPE_DEFAULT, 10, &a), NOERROR);
  EXPECT_EQ(HostMemObjAlloc(MEM_TYPE_DEFAULT, 10, &b), ERR_HOST_INJECTED);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(HostMemObjAlloc(MEM_TYPE_DEFAULT, 10, &c), NOERROR);
  HostMemObjFree(a);
  HostMemObjFree(c);
}

// A fault that keeps firing once it starts, and a fault that only the
// thread that armed it meets.
TEST_F(HostCoreTest, RepeatedAndThreadFaults) {
  host::failNth(host::Fault::MemObjAlloc, 2, host::FaultRepeat::AndAfter);
  std::vector<STATUS> got;
  for (int i = 0; i < 4; ++i) {
    DHANDLE h = 0;
    got.push_back(HostMemObjAlloc(MEM_TYPE_DEFAULT, 10, &h));
    if (h) HostMemObjFree(h);
  }
  EXPECT_EQ(got, (std::vector<STATUS>{NOERROR, ERR_HOST_INJECTED, ERR_HOST_INJECTED, ERR_HOST_INJECTED}));
  host::clearFaults();

  host::failNthOnThisThread(host::Fault::MemObjAlloc, 1, host::FaultRepeat::AndAfter);
  STATUS elsewhere = ERR_HOST_INJECTED;
  std::thread([&] {
    DHANDLE h = 0;
    elsewhere = HostMemObjAlloc(MEM_TYPE_DEFAULT, 10, &h);
    if (h) HostMemObjFree(h);
  }).join();
  EXPECT_EQ(elsewhere, NOERROR);
  DHANDLE h = 0;
  EXPECT_EQ(HostMemObjAlloc(MEM_TYPE_DEFAULT, 10, &h), ERR_HOST_INJECTED);
  host::clearFaults();
  EXPECT_EQ(HostMemObjAlloc(MEM_TYPE_DEFAULT, 10, &h), NOERROR);
  HostMemObjFree(h);
}

TEST_F(HostCoreTest, LogLineAddsStatusText) {
  HostLogText("plain %d", 0, 7);
  HostLogText("failed %s", ERR_ITEM_NOT_FOUND, "x");
  HostLogText("masked", static_cast<STATUS>(0x4000 | ERR_ITEM_NOT_FOUND));
  HostLogText("unknown", 0x2222);
  auto lines = host::logLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "plain 7");
  EXPECT_EQ(lines[1], "failed x: Note item not found");
  EXPECT_EQ(lines[2], "masked: Note item not found");
  EXPECT_EQ(lines[3], "unknown: Unknown error 8738");
}

// Control characters in caller text are escaped, walked by host character:
// a group character is written as its UTF-8 bytes, so a line end among its
// host bytes never reaches the log.
TEST_F(HostCoreTest, LogLineEscapesControlCharacters) {
  uint8_t euro[6] = {};
  const std::string euroText(reinterpret_cast<const char*>(euro), host::encodeHostChar(0x20AC, euro));
  ASSERT_GT(euroText.size(), 1u);
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {"Hello\r\nforged", "Hello\\r\\nforged"},
      {"a\tb\x7F\x1B[31m", "a\\tb\\x7F\\x1B[31m"},
      {"price " + euroText + " \xD0\x9F", "price \xE2\x82\xAC \xC3\xB0\xC6\x92"},
      {"x\x14\x01\ny", "x\xC4\x8Ay"},  // a line feed as a group character's last byte
      {"cut\x14", "cut\\x14"},
  };
  for (const auto& c : cases) {
    host::clearLog();
    HostLogText("subject '%s'", 0, c.text.c_str());
    ASSERT_EQ(host::logLines().size(), 1u);
    EXPECT_EQ(host::logLines()[0], "subject '" + c.logged + "'");
  }
}

TEST_F(HostCoreTest, ErrorTextFitsBuffer) {
  char buf[8];
  uint16_t n = HostGetErrorText(0, ERR_ITEM_NOT_FOUND, buf, sizeof buf);
  EXPECT_EQ(n, 7);
  EXPECT_STREQ(buf, "Note it");
}

TEST_F(HostCoreTest, EchoRoutineOnlyForRoutineThree) {
  EXPECT_EQ(HostGetEchoRoutine(3), nullptr);
  testsupport::EchoCapture capture;
  ASSERT_NE(HostGetEchoRoutine(3), nullptr);
  EXPECT_EQ(HostGetEchoRoutine(2), nullptr);
  HostGetEchoRoutine(3)("hello", 6);
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"hello|6"});
}

TEST_F(HostCoreTest, IniReadAgainOnEveryCall) {
  writeIni("iCorvaneDebug=3\nEmpty=\nText=some value\r\nNeg=-12\nJunk=abc\n");
  EXPECT_EQ(HostIniGetNumber("icorvanedebug"), 3);
  EXPECT_EQ(HostIniGetNumber("Neg"), -12);
  EXPECT_EQ(HostIniGetNumber("Junk"), 0);
  EXPECT_EQ(HostIniGetNumber("Absent"), 0);

  char buf[6];
  uint16_t len = 99;
  EXPECT_EQ(HostIniGetText("TEXT", buf, sizeof buf, &len), 1);
  EXPECT_STREQ(buf, "some ");  // at most size - 1 bytes
  EXPECT_EQ(len, 5);
  EXPECT_EQ(HostIniGetText("Empty", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(HostIniGetText("Absent", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");

  writeIni("iCorvaneDebug=5\n");
  EXPECT_EQ(HostIniGetNumber("iCorvaneDebug"), 5);
  host::setIniOverride("iCorvaneDebug", "9");
  EXPECT_EQ(HostIniGetNumber("iCorvaneDebug"), 9);
  host::clearIniOverride("iCorvaneDebug");
  ASSERT_TRUE(host::writeIniVariable("iCorvaneDebug", "2"));
  EXPECT_EQ(HostIniGetNumber("iCorvaneDebug"), 2);

  // A long first line, a number with blanks before it and text after it, a
  // line without its end: read as they stand.
  const std::string longValue(6000, 'x');
  writeIni("Long=" + longValue + "\nPadded=" + std::string(70, ' ') + "42 and more\nLast=7");
  std::vector<char> big(8000);
  EXPECT_EQ(HostIniGetText("Long", big.data(), static_cast<uint16_t>(big.size()), &len), 1);
  EXPECT_EQ(std::string(big.data(), len), longValue);
  EXPECT_EQ(HostIniGetNumber("Padded"), 42);
  EXPECT_EQ(HostIniGetNumber("Last"), 7);
}

// The file is read once per change of it, not once per look-up; a change
// between two look-ups is still seen, also one that keeps the size and lands
// in the clock tick of the read before it.
TEST_F(HostCoreTest, IniReadOncePerChange) {
  writeIni("iCorvaneDebug=3\nName=alpha\n");
  const std::string path = dataDir() + "/notes.ini";
  // Dated well before the first read, so no look-up takes it for a file still changing.
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
  // Setting the times stamps the change time now: let the clock tick pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  char buf[32];
  const uint64_t before = host::iniFileReads();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(HostIniGetNumber("iCorvaneDebug"), 3);
    ASSERT_EQ(HostIniGetText("NAME", buf, sizeof buf), 1);
    ASSERT_STREQ(buf, "alpha");
    ASSERT_EQ(HostIniGetText("Absent", buf, sizeof buf), 0);
  }
  EXPECT_EQ(host::iniFileReads() - before, 1u);

  // Same size, same file, rewritten in place right after a look-up.
  for (const char* value : {"omega", "delta", "gamma"}) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, value, 5, 21), 5);
    ::close(fd);
    ASSERT_EQ(HostIniGetText("Name", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, value);
  }
  // Replaced by another file, and removed.
  ASSERT_TRUE(host::writeIniVariable("Name", "beta"));
  EXPECT_EQ(HostIniGetText("Name", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "beta");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(HostIniGetText("Name", buf, sizeof buf), 0);
  EXPECT_EQ(HostIniGetNumber("iCorvaneDebug"), 0);
}

TEST_F(HostCoreTest, DataDirectoryWithoutTrailingSeparator) {
  char buf[512];
  uint16_t n = HostGetDataDir(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), dataDir());
  host::setDataDir(dataDir() + "/");
  n = HostGetDataDir(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), dataDir());
  host::setDataDir("");
  EXPECT_EQ(HostGetDataDir(buf, sizeof buf), 0);
}
