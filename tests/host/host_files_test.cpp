// notes.ini as people write it, files that are no regular files, and the
// log as a terminal shows it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host_api.h"
#include "host/host_charset.h"
#include "host/host_filters.h"
#include "host/host_picture_filters.h"
#include "support/host_fixture.h"

namespace {
using testsupport::HostFixture;

class HostFilesTest : public HostFixture {
 protected:
  std::string iniPath() const { return dataDir() + "/notes.ini"; }
};

// Runs body in a child process that is killed when it has not ended by the
// deadline, so a look-up that blocks fails the test instead of hanging it.
// The child's exit code (0: every check held) or -1 when it was killed.
int inChildWithDeadline(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(30);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string text(const char* name) {
  char value[64] = {};
  return HostIniGetText(name, value, sizeof value) ? value : "(absent)";
}

// A line of a notes.ini reads as the person who wrote it meant it: blanks
// around the name and the value and a byte order mark are no part of
// either, and a value read otherwise than written is logged once.
TEST_F(HostFilesTest, IniLinesReadAsTheirWriterMeantThem) {
  const struct {
    const char* name;
    std::string file;
    const char* variable;
    const char* value;
    bool logged;
  } cases[] = {
      {"byte order mark", "\xEF\xBB\xBFiCorvaneDocLinkType=2\nOther=1\n", "iCorvaneDocLinkType", "2", false},
      {"blanks around the equals sign", "iCorvaneDocLinkType = 2\n", "iCorvaneDocLinkType", "2", true},
      {"blanks before the name", "  \tiCorvaneDocLinkType=2\r\n", "iCorvaneDocLinkType", "2", true},
      {"blank after the equals sign", "iCorvaneOutboundRendering= 0\n", "iCorvaneOutboundRendering", "0", true},
      {"blanks after the value", "iCorvaneDocLinkText=Ref  \n", "iCorvaneDocLinkText", "Ref", true},
      {"blanks inside the value stay", "Text=a  b\n", "Text", "a  b", false},
      {"as written", "Name=value\n", "Name", "value", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::clearLog();
    writeIni(c.file);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(text(c.variable), c.value);
    EXPECT_EQ(testsupport::logLinesContaining("notes.ini line").size(), c.logged ? 1u : 0u);
  }
  // The number reader sees the trimmed value too.
  writeIni("\xEF\xBB\xBF iCorvaneDebug =  3 \n");
  EXPECT_EQ(HostIniGetNumber("iCorvaneDebug"), 3);
  // Writing a variable replaces the line a person wrote with blanks.
  writeIni(" Name = old\n");
  ASSERT_TRUE(host::writeIniVariable("Name", "new"));
  EXPECT_EQ(text("Name"), "new");
  std::ifstream in(iniPath());
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), "Name=new\n");
}

// A notes.ini or a picture that is not a regular file is refused at once:
// a FIFO never blocks a look-up, a device is never read, a huge file is not
// read into memory. Look-ups of other threads go on meanwhile, the shipped
// entries stay, and the refusal is logged once.
TEST_F(HostFilesTest, FilesThatAreNotRegularAreRefusedWithoutBlocking) {
  const std::string fifo = dataDir() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* logged;
  } cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
      {"link to /dev/zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "is not a regular file"},
      {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, "is not a regular file"},
      {"larger than any notes.ini",
       [](const std::string& p) {
         std::ofstream out(p, std::ios::binary);
         out << "iCorvaneDebug=4\n";
         out << std::string(5 << 20, '#') << "\n";
       },
       "is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = iniPath();
    ::unlink(path.c_str());
    ::rmdir(path.c_str());
    c.make(path);
    host::setIniOverride("Overridden", "yes");
    const int result = inChildWithDeadline([&] {
      int failed = 0;
      host::clearLog();
      for (int i = 0; i < 3; ++i) {
        if (HostIniGetNumber("iCorvaneDebug") != 0) failed |= 1;
        char value[64] = {};
        if (!HostIniGetText("EDITIMP90", value, sizeof value) || std::strstr(value, "IGIF") == nullptr) failed |= 2;
      }
      if (testsupport::logLinesContaining(c.logged).size() != 1) failed |= 4;
      // Another thread's look-up is not held up either.
      int other = 0;
      std::thread t([&] {
        char value[8] = {};
        other = HostIniGetText("Overridden", value, sizeof value) && std::strcmp(value, "yes") == 0;
      });
      t.join();
      if (!other) failed |= 8;
      return failed;
    });
    EXPECT_EQ(result, 0);
    host::clearIniOverride("Overridden");
    ::unlink(path.c_str());
    ::rmdir(path.c_str());
  }
  // Once a regular file stands there again, it is read.
  writeIni("iCorvaneDebug=4\n");
  EXPECT_EQ(HostIniGetNumber("iCorvaneDebug"), 4);

  // A picture import of a FIFO answers a status instead of waiting for a writer.
  const int result = inChildWithDeadline([&] {
    int failed = 0;
    for (const char* filter : {"IGIF", "IJPEG", "IPNG", "IBMP"}) {
      HostFilterEntry entry = host::builtInFilter(filter);
      if (!entry) return 16;
      HostFilterData data{};
      std::snprintf(data.name, sizeof data.name, "picture.cd");
      if (entry(&data, kFilterCallFlags, 0, "", fifo.c_str()) != ERR_HOST_FILE_OPEN) failed |= 1;
    }
    return failed;
  });
  EXPECT_EQ(result, 0);
}

std::string hostText(std::initializer_list<char32_t> points) {
  std::string out;
  for (char32_t cp : points) {
    uint8_t bytes[6];
    out.append(reinterpret_cast<const char*>(bytes), host::encodeHostChar(cp, bytes));
  }
  return out;
}

// Log lines are UTF-8: host characters whose bytes hold control values
// reach neither the log nor a terminal raw, and text in any script reads as
// itself. Control characters are escaped wherever they stand.
TEST_F(HostFilesTest, LogLinesAreUtf8WithEveryControlEscaped) {
  const struct {
    const char* name;
    std::string text;
    std::string logged;
  } cases[] = {
      {"U+1B5B, whose bytes hold ESC [", hostText({'a', 0x1B5B, '2', 'J'}), "a\xE1\xAD\x9B" "2J"},
      {"U+0808, whose bytes hold backspaces", hostText({0x0808, 'x'}), "\xE0\xA0\x88x"},
      {"code page byte 0x9B", "x\x9By", "x\xC3\xB8y"},
      {"C1 control U+0085 as a character", hostText({'a', 0x85, 'b'}), "a\\x85b"},
      {"escape and delete", "a\x1B[2J\x7F", "a\\x1B[2J\\x7F"},
      {"line ends and tab", "one\r\ntwo\tthree", "one\\r\\ntwo\\tthree"},
      {"CJK", testsupport::HostTextFromUtf8("予算 報告"), "予算 報告"},
      {"Cyrillic and euro", testsupport::HostTextFromUtf8("копия €"), "копия €"},
      {"emoji", testsupport::HostTextFromUtf8("ok 😀"), "ok 😀"},
      {"a group byte that starts no character", "cut\x14", "cut\\x14"},
  };
  const std::string file = dataDir() + "/host.log";
  host::setLogFile(file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::clearLog();
    HostLogText("subject '%s'", 0, c.text.c_str());
    ASSERT_EQ(host::logLines().size(), 1u);
    EXPECT_EQ(host::logLines()[0], "subject '" + c.logged + "'");
  }
  host::setLogFile("");
  // The file holds no control byte but the line ends.
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string bytes = all.str();
  size_t lines = 0;
  for (unsigned char b : bytes) {
    if (b == '\n') ++lines;
    EXPECT_FALSE((b < 0x20 && b != '\n') || b == 0x7F) << static_cast<int>(b);
  }
  EXPECT_EQ(lines, std::size(cases));
  EXPECT_NE(bytes.find("\xE1\xAD\x9B"), std::string::npos);
}
}  // namespace
