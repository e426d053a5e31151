// The add-in in real host processes: copies of the harness named like the
// platform's programs load the shared library, start it, raise events and
// unload it. One process per case.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "mail_fixture.h"

namespace {
namespace fs = std::filesystem;

// Exactly one of exitCode and signal tells how a waited-for child ended: a normal exit leaves
// signal at 0, and death by a signal leaves exitCode at -1.
struct ProcessRun {
  int exitCode = -1;
  int signal = 0;
  std::string out;
  std::string err;
  std::vector<std::string> outLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

// A file that can't be opened reads as an empty string, so a log that was never written gives no
// lines rather than an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HarnessTest : public mailtest::MailHookTest {
 protected:
  // Runs a copy of the harness named name with the commands.
  ProcessRun run(const std::string& name, const std::vector<std::string>& commands) {
    fs::path bin = fs::path(dataDir()) / "bin";
    fs::create_directories(bin);
    fs::path exe = bin / name;
    // Two runs under one name in a test share the copy; copy_file would throw if the target
    // already existed.
    if (!fs::exists(exe)) fs::copy_file(fs::path(CORVANE_BINARY_DIR) / "corvane_host_harness", exe);
    std::string lib = std::string(CORVANE_BINARY_DIR) + "/libcorvane.so";
    fs::path outFile = bin / "out.txt", errFile = bin / "err.txt";
    std::vector<std::string> args = {exe.string(), lib, dataDir()};
    args.insert(args.end(), commands.begin(), commands.end());
    pid_t child = fork();
    if (child == 0) {
      // O_TRUNC empties what an earlier run in the same test left, so each ProcessRun holds its
      // own output alone.
      int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv;
      // These pointers reach into the strings of args, which must stay unchanged until execv has
      // taken them.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process, and the parent sees exit code 127.
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ProcessRun r;
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = slurp(outFile);
    r.err = slurp(errFile);
    return r;
  }
  std::vector<std::string> hostLog() {
    std::vector<std::string> lines;
    std::istringstream in(slurp(fs::path(dataDir()) / "host.log"));
    // A line of 20 characters or fewer is kept whole, since substr would leave nothing of it or
    // throw.
    for (std::string l; std::getline(in, l);) lines.push_back(l.size() > 20 ? l.substr(20) : l);  // no time stamp
    return lines;
  }
  // Collects the numbers after verb as a multiset, so a row registered twice doesn't pass for one.
  // The verb must open the line: "register 64" gives 64, while "deregister 64" is not counted for
  // "register".
  static std::multiset<int> events(const ProcessRun& r, const std::string& verb) {
    std::multiset<int> ids;
    for (const std::string& l : r.outLines())
      if (l.rfind(verb + " ", 0) == 0) ids.insert(std::stoi(l.substr(verb.size() + 1)));
    return ids;
  }
  // Compares whole lines, so a longer line that merely contains the text does not count.
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(HarnessTest, EachProcessRegistersItsRowsAndUnloadsClean) {
  struct Case {
    const char* name;
    std::multiset<int> rows;
    bool banner;  // without debug lines
    bool echo;
  };
  const Case cases[] = {
      {"nserver", {5, 10, 64, 164, 83}, true, false},
      {"nrouter", {164, 83}, false, false},
      {"nlnotes", {5, 10, 64, 47, 102, 164, 83}, true, true},
      {"nhttp", {5, 10, 64, 47, 102, 164, 83}, false, false},
      {"namgr", {164, 83}, false, false},
      {"NServer", {5, 10, 64, 164, 83}, true, false},
      {"nother", {}, false, false},
  };
  for (const Case& c : cases) {
    // The cases share one data directory, so a banner logged by an earlier process would otherwise
    // be found again here.
    fs::remove(fs::path(dataDir()) / "host.log");
    ProcessRun r = run(c.name, {});
    EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(events(r, "register"), c.rows) << c.name;
    // Compared with the same multiset as the registrations: each row must be given back as often
    // as it was taken.
    EXPECT_EQ(events(r, "deregister"), c.rows) << c.name;
    auto out = r.outLines();
    EXPECT_TRUE(has(out, "unloaded")) << c.name;
    EXPECT_TRUE(has(out, "main 0")) << c.name;
    auto log = hostLog();
    const std::string banner = "iCorvane 3.0b: converts outgoing rich text mail to MIME";
    EXPECT_EQ(has(log, banner), c.banner) << c.name;
    EXPECT_EQ(has(out, "echo " + banner + "|6"), c.echo) << c.name;
  }
}

TEST_F(HarnessTest, DebugLinesShowTheNameAsSpelled) {
  writeIni("iCorvaneDebug=2\n");
  ProcessRun r = run("NRouter", {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto log = hostLog();
  // The first line carries the name in lower case, the second as the process was started.
  EXPECT_TRUE(has(log, "iCorvane: Extension-Manager Init for 'nrouter'..."));
  EXPECT_TRUE(has(log, "iCorvane: Extension-Manager Init for 'NRouter' successful"));
  EXPECT_TRUE(has(log, "iCorvane 3.0b: converts outgoing rich text mail to MIME")) << "debug above 1 adds the banner";
  r = run("notes", {});
  // The log still holds the lines of the NRouter run; this check holds because the expected line
  // names 'notes'.
  EXPECT_TRUE(has(hostLog(), "iCorvane: Extension-Manager for 'notes' excluded"));
  EXPECT_TRUE(events(r, "register").empty());
}

TEST_F(HarnessTest, SignalsInstalledBySetting) {
  writeIni("iCorvaneSignalHandling=1\n");
  ProcessRun r = run("nserver", {"signal:TERM"});
  EXPECT_TRUE(has(r.outLines(), "signals ABRT QUIT FPE ILL INT TERM"));
  EXPECT_TRUE(has(r.outLines(), "survived TERM"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  writeIni("iCorvaneSignalHandling=2\n");
  r = run("nserver", {});
  EXPECT_TRUE(has(r.outLines(), "signals ABRT QUIT FPE ILL INT SEGV TERM"));
  writeIni("");
  r = run("nserver", {});
  // The bare word must be the entire line, which shows that no signal name follows it.
  EXPECT_TRUE(has(r.outLines(), "signals"));
}

// A fault signal ends the process instead of returning into the fault.
TEST_F(HarnessTest, FaultSignalEndsTheProcess) {
  writeIni("iCorvaneSignalHandling=2\n");
  ProcessRun r = run("nserver", {"signal:SEGV"});
  // Set only when the signal itself killed the process; a handler that ended it with an exit code
  // would leave 0 here.
  EXPECT_EQ(r.signal, SIGSEGV) << r.out << r.err;
  EXPECT_EQ(r.out.find("survived"), std::string::npos);
}

TEST_F(HarnessTest, DepositInAServerProcess) {
  uint32_t id = saveMemo(mailtest::Memo{});
  // This process gives up its handle before the harness works on the same mail box, and opens the
  // box again afterwards to look at the stored result.
  HostDbClose(mailbox);
  mailbox = 0;
  writeIni("iCorvaneDebug=1\n");
  char command[64];
  // For id 2310 the command reads "deposit:mail.box:2310"; even a ten-digit id needs only 28 of
  // the 64 bytes.
  std::snprintf(command, sizeof command, "deposit:mail.box:%u", id);
  ProcessRun r = run("nserver", {command, "raise:99:0:0", "raise:164:0:0"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto out = r.outLines();
  EXPECT_TRUE(has(out, "deposit 0"));
  EXPECT_TRUE(has(out, "raise 164 answer 725")) << "a deposit without a note";
  EXPECT_TRUE(has(out, "unloaded"));
  auto log = hostLog();
  EXPECT_TRUE(has(log, "iCorvane: Outbound MIME rendering enabled"));
  EXPECT_TRUE(has(log, "iCorvane: Converting email 'Quarterly figures'"));
  // The MIME writer and the generator in the server process: the message leaves as MIME.
  ASSERT_EQ(HostDbOpen("mail.box", &mailbox), NOERROR);
  // Read after the harness has exited, so the type comes from the stored note and not from a copy
  // in that process's memory.
  EXPECT_EQ(bodyType(id), 25);
  EXPECT_TRUE(hasStamp(id));
}
}  // namespace
