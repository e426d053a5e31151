/*
 * Starts outside programs without a shell and reports whether they succeeded. IdentifyPictures
 * builds on RunProgram: it sends identify's output to a temporary file, reads the lines back and
 * removes the file.
 */
#include "support/programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testsupport {

bool RunProgram(const std::vector<std::string>& args, const std::string& inPath, const std::string& outPath) {
  if (args.empty()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions take effect in the child, so the test's own streams are left alone.
  if (!inPath.empty()) posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  if (!outPath.empty())
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The pointers refer into args, which outlives the spawn; the list must end with a null pointer.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The order matters: pid is waited for when the spawn worked, and status is read once the wait
  // returned that child. A program killed by a signal counts as failed.
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> IdentifyPictures(const std::vector<std::string>& paths) {
  // The process id keeps test processes that run at the same time from sharing the file.
  const std::string out =
      (std::filesystem::temp_directory_path() / ("corvane_identify_" + std::to_string(::getpid()))).string();
  std::vector<std::string> args = {"identify", "-format", "%w %h %m\n"};
  // The first frame of each file only.
  for (const std::string& p : paths) args.push_back(p + "[0]");
  std::vector<std::string> lines;
  // If identify exits with an error for one picture, the lines it wrote for the others are dropped
  // too.
  if (RunProgram(args, "", out)) {
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  std::filesystem::remove(out);
  return lines;
}

}  // namespace testsupport
