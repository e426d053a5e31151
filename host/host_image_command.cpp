/*
 * Runs ImageMagick as a child process and waits for it under a time limit. Each run searches PATH
 * anew, builds the argument and environment arrays, spawns the program and polls until it ends or
 * is killed. Runs share only the time limit, read once the child has started, so a change leaves a
 * wait already under way as it was.
 */
#include "host/host_image_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace host {
namespace {

std::atomic<unsigned> timeLimit{120};

// Only absolute directories of PATH: an empty or relative entry would run
// whatever program of that name lies in the current directory.
std::string findOnPath(const char* program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // The last entry has no colon: for "/a:/b" (size 5) it ends at 5, at becomes 6 and the loop
  // stops.
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(at, end - at);
    at = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

std::string imageMagickProgram() {
  std::string program = findOnPath("magick");
  if (program.empty()) program = findOnPath("convert");
  return program;
}

// Zero becomes one second: with no time at all, a child still running at the first poll would be
// killed.
void setImageCommandTimeLimit(unsigned seconds) { timeLimit = seconds ? seconds : 1; }

STATUS runImageMagick(const std::vector<std::string>& arguments, const std::string& workDirectory) {
  const std::string program = imageMagickProgram();
  if (program.empty()) return ERR_HOST_NO_IMAGEMAGICK;

  // The array borrows its pointers, so program and arguments must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Its temporary files go where ours go, and leave with them.
  const std::string magickTemp = "MAGICK_TEMPORARY_PATH=" + workDirectory;
  const std::string tmp = "TMPDIR=" + workDirectory;
  std::vector<char*> envp;
  // Inherited values of both names are dropped, so the child can't pick up an older duplicate.
  for (char** e = environ; e && *e; ++e)
    if (!startsWith(*e, "MAGICK_TEMPORARY_PATH=") && !startsWith(*e, "TMPDIR=")) envp.push_back(*e);
  envp.push_back(const_cast<char*>(magickTemp.c_str()));
  envp.push_back(const_cast<char*>(tmp.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attributes);
  // The host's own signal settings are not the child's.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags posix_spawn ignores both signal sets, and blocked or ignored signals would
  // carry over into the program.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &files, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return ERR_HOST_IMAGE_COMMAND;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimit.load());
  int state = 0;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    // Zero means still running. An interrupted call just polls again; after any other error the
    // exit status can't be had, so the run counts as failed.
    const pid_t done = ::waitpid(pid, &state, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return ERR_HOST_IMAGE_COMMAND;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // The killed child must still be reaped, or it stays a zombie.
      while (::waitpid(pid, &state, 0) < 0 && errno == EINTR) {
      }
      return ERR_HOST_IMAGE_COMMAND;
    }
    std::this_thread::sleep_for(pause);
    // Waits grow 2, 4, 8, 16, 32 ms and stay at 32: short commands are noticed quickly, long ones
    // cost few wake-ups.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  // A child ended by a signal has no exit code and fails like a nonzero one.
  return WIFEXITED(state) && WEXITSTATUS(state) == 0 ? NOERROR : ERR_HOST_IMAGE_COMMAND;
}

}  // namespace host
