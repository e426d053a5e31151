/*
 * Gives each test a temporary data directory and resets the host's shared state, such as log,
 * faults, clock and user name, so that nothing carries over from the test before. Echoed messages
 * go through one list guarded by a mutex: creating an EchoCapture empties it and installs the
 * recorder, and destroying it removes the recorder. Captures therefore must not overlap, as a
 * second one would clear the first one's messages.
 */
#include "support/host_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "host/utf8_text.h"
#include "host/host_charset.h"
#include "host/host_env.h"
#include "host/host_ini.h"
#include "host/host_log.h"
#include "host/host_names.h"
#include "host/host_sign.h"
#include "host/host_time.h"

namespace testsupport {
namespace {
std::mutex echoLock;
std::vector<std::string> echoed;
void recordEcho(const char* text, int level) {
  std::lock_guard<std::mutex> g(echoLock);
  // A text "Done" at level 2 is kept as "Done|2".
  echoed.push_back(std::string(text) + "|" + std::to_string(level));
}
}  // namespace

void HostFixture::SetUp() {
  char tmpl[] = "/tmp/corvane-test-XXXXXX";
  // mkdtemp writes the final name into its argument, so the template must be a writable array.
  const char* made = mkdtemp(tmpl);
  ASSERT_NE(made, nullptr);
  dataDir_ = made;
  host::setDataDir(dataDir_);
  host::setIniPath("");
  host::clearIniOverrides();
  host::clearLog();
  host::clearFaults();
  host::setEchoRoutine(nullptr);
  host::useSystemClock();
  host::useSystemTimeZone();
  host::setUserName("");
  host::setSigningIdentity(0);
}

void HostFixture::TearDown() {
  host::clearFaults();
  host::setSigningIdentity(0);
  host::setEchoRoutine(nullptr);
  // With an error code, a failed removal does not throw out of the teardown.
  std::error_code ec;
  std::filesystem::remove_all(dataDir_, ec);
}

void HostFixture::writeIni(const std::string& text) {
  // Each call replaces the whole file, so settings from an earlier call are gone.
  std::ofstream out(dataDir_ + "/notes.ini", std::ios::binary | std::ios::trunc);
  out << text;
}

EchoCapture::EchoCapture() {
  std::lock_guard<std::mutex> g(echoLock);
  echoed.clear();
  host::setEchoRoutine(&recordEcho);
}

EchoCapture::~EchoCapture() { host::setEchoRoutine(nullptr); }

std::vector<std::string> EchoCapture::messages() const {
  std::lock_guard<std::mutex> g(echoLock);
  return echoed;
}

std::vector<std::string> logLinesContaining(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : host::logLines())
    if (l.find(text) != std::string::npos) out.push_back(l);
  return out;
}

std::string HostTextFromUtf8(const std::string& utf8) { return host::hostTextFromUtf8(utf8); }

}  // namespace testsupport
