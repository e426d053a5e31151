/*
 * Makes one uniquely named directory on request, names files inside it and deletes the whole tree
 * on destruction. An empty path_ means that no directory has been made, so FilePath answers "" and
 * the destructor does nothing until Create succeeds.
 */
#include "core/scratch_directory.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/process_settings.h"
#include "core/session.h"

ScratchDirectory::~ScratchDirectory() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool ScratchDirectory::Create() {
  if (!path_.empty()) return true;
  std::string base = TempDirectory();
  if (base.empty()) {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) return false;
    if (base.back() != '/') base += '/';
  }
  std::string pattern = base + "corvane-work-XXXXXX";
  if (!::mkdtemp(pattern.data())) return false;  // mode 0700
  // Filters are handed absolute names, whatever the current directory.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(pattern, ec);
  // If no absolute form can be had, the name as made is kept, so the destructor can still find the
  // directory.
  path_ = ec ? pattern : absolute.lexically_normal().string();
  return true;
}

std::string ScratchDirectory::FilePath(const char* name) const {
  if (path_.empty() || !name) return "";
  const char* base = name;
  // "a/b:c.txt" yields "c.txt"; a trailing separator leaves nothing, which is refused below.
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  if (!*base || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return "";
  return path_ + "/" + base;
}
