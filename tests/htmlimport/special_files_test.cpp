// Every road that reads a file the caller names answers at once with a
// clear status when the name is no regular file (a FIFO without a writer, a
// directory, a link to a device, a device), and never holds the store while
// it tries: another thread opens and closes databases all the while.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "alteration_bench.h"
#include "core/alter_contract.h"
#include "core/picture_records.h"
#include "core/record_writer.h"
#include "core/status.h"
#include "export/zip_container.h"
#include "host/host_api.h"
#include "host/host_filters.h"

namespace {

// Runs body in a child process killed when it has not ended by the
// deadline, so that a road that blocks fails the test instead of hanging
// it. The child's exit code, or -1 when it was killed.
int inChildWithDeadline(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using altertest::Bytes;

STATUS skipRecord(const uint8_t*, uint16_t, uint32_t, void*) { return NOERROR; }

class SpecialFilesTest : public altertest::AlterationTest {};

TEST_F(SpecialFilesTest, EveryRoadRefusesWhatIsNoRegularFile) {
  const uint32_t id = storeItem({testsupport::textRecord("Отчёт € 予算")});
  connect(id);
  const Bytes before = reloadBody(id);
  connect(id);
  ASSERT_EQ(HostDbCreate("churn.nsf"), NOERROR);

  const std::string fifo = dataDir() + "/pipe.htm";
  const std::string directory = dataDir() + "/folder.htm";
  const std::string link = dataDir() + "/zero.htm";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
  const struct {
    const char* name;
    std::string path;
  } files[] = {{"FIFO", fifo}, {"directory", directory}, {"link to /dev/zero", link}, {"/dev/zero", "/dev/zero"}};

  const struct {
    const char* name;
    std::function<STATUS(const char*)> road;
  } roads[] = {
      {"HostAttachFile", [&](const char* path) { return HostAttachFile(item_->Handle, "$FILE", 5, path, "f.txt", 0); }},
      {"AppendFileAttachment",
       [&](const char* path) -> STATUS {
         return chunk("Everything")->AppendFileAttachment(path, "отчёт.txt", 0, "");
       }},
      {"AppendHTML FILE", [&](const char* path) -> STATUS { return chunk("Everything")->AppendHTML("FILE", path, ""); }},
      {"text file import",
       [&](const char* path) -> STATUS {
         QuelmRTChunk* c = chunk("Everything");
         c->AlterRichText(ACT_APPEND_IMPORT_FILE, 0, 0, 0, 0, path, "Quelm.txt", nullptr, nullptr);
         return c->lastStatus;
       }},
      {"picture file",
       [&](const char* path) {
         auto writer = std::make_unique<cdwriter_info>();
         writer->session = session_.get();
         writer->item = item_;
         return GenerateCDRecordsFromDiskFile(path, 1, writer.get(), 0, 0, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
       }},
      {"file resource", [&](const char* path) { return item_->CreateFileResourceRichTextItem(".txt", path); }},
      {"zip archive",
       [&](const char* path) {
         zipcontainer_info zip;
         return LoadZipFromFile(&zip, path);
       }},
      {"CD file", [&](const char* path) { return HostCdFileEnumerate(path, &skipRecord, nullptr); }},
  };

  for (const auto& road : roads) {
    for (const auto& file : files) {
      SCOPED_TRACE(std::string(road.name) + " of a " + file.name);
      const int result = inChildWithDeadline([&] {
        // Another database opened and closed over and over meanwhile.
        std::atomic<bool> done{false};
        std::atomic<int> rounds{0};
        std::thread churn([&] {
          while (!done.load()) {
            DHANDLE other = 0;
            if (HostDbOpen("churn.nsf", &other) == NOERROR) HostDbClose(other);
            rounds.fetch_add(1);
          }
        });
        const STATUS status = road.road(file.path.c_str());
        // The store is free: the churn goes on after the road answered.
        const int seen = rounds.load();
        while (rounds.load() < seen + 2) std::this_thread::yield();
        done.store(true);
        churn.join();
        if (status == NOERROR) return 1;
        // Nothing of the item changed.
        return reloadBody(id) == before ? 0 : 2;
      });
      EXPECT_EQ(result, 0) << (result == -1 ? "blocked" : result == 1 ? "answered success" : "changed the item");
    }
  }
  ::unlink(fifo.c_str());
  ::rmdir(directory.c_str());
  ::unlink(link.c_str());
}

}  // namespace
