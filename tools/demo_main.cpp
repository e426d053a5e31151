// The main job: writes a rich text memo to an Internet recipient into a
// fresh mail box, deposits it through a host process named like a server
// (which loads the add-in library as the platform would), and shows what
// the add-in made of it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/notes_db.h"
#include "core/session.h"
#include "host/host_api.h"
#include "tools/sample_memo.h"

namespace fs = std::filesystem;

namespace {
int fail(const char* what, STATUS status) {
  char text[256];
  HostGetErrorText(0, status, text, sizeof text);
  std::fprintf(stderr, "demo: %s failed: %s (%u)\n", what, text, static_cast<unsigned>(status));
  return 1;
}

// Runs the host harness as a process named like the platform's server.
int runServerProcess(const fs::path& binDir, const std::string& dataDir, uint32_t noteId) {
  fs::path harness = binDir / "corvane_host_harness";
  fs::path library = binDir / "libcorvane.so";
  fs::path server = fs::path(dataDir) / "bin" / "nserver";
  std::error_code ec;
  fs::create_directories(server.parent_path(), ec);
  fs::copy_file(harness, server, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "demo: cannot copy %s: %s\n", harness.c_str(), ec.message().c_str());
    return 1;
  }
  std::string deposit = "deposit:mail.box:" + std::to_string(noteId);
  pid_t child = fork();
  if (child == 0) {
    execl(server.c_str(), "nserver", library.c_str(), dataDir.c_str(), deposit.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
}  // namespace

int main(int argc, char** argv) {
  std::string dataDir = argc > 1 ? argv[1] : "";
  if (dataDir.empty()) {
    char tmpl[] = "/tmp/corvane-demo-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) {
      std::perror("mkdtemp");
      return 1;
    }
    dataDir = made;
  }
  host::setDataDir(dataDir);
  fs::path binDir = fs::canonical("/proc/self/exe").parent_path();

  STATUS s = HostDbCreate("mail.box");
  if (s != NOERROR && s != ERR_HOST_DB_EXISTS) return fail("creating mail.box", s);
  uint32_t noteId = 0;
  s = WriteSampleMemo("mail.box", &noteId);
  if (s) return fail("writing the memo", s);
  std::printf("memo written:        mail.box note %u\n", noteId);

  std::fflush(stdout);
  if (runServerProcess(binDir, dataDir, noteId) != 0) {
    std::fprintf(stderr, "demo: the server process failed\n");
    return 1;
  }

  DHANDLE db = 0, note = 0;
  if ((s = HostDbOpen("mail.box", &db))) return fail("opening mail.box", s);
  if ((s = HostNoteOpen(db, noteId, 0, &note))) return fail("opening the memo", s);
  uint16_t type = GetItemType(note, "Body");
  std::printf("Body after deposit:  %s\n", type == TYPE_MIME_PART ? "MIME" : "rich text (not converted)");
  HostNoteClose(note);
  HostDbClose(db);
  return 0;
}
