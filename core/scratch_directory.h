// A private directory for the temporary files of one operation: made with a
// unique name under the engine's temporary directory, readable by its owner
// only, and removed with everything in it when the object goes. Files are
// never put where another process could have planted one.
#pragma once
#include <string>

class ScratchDirectory {
 public:
  ScratchDirectory() = default;
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // Makes the directory; false when it cannot be made.
  bool Create();
  const std::string& Path() const { return path_; }
  // The path of a file of that base name inside the directory: only the
  // part after the last separator of name is used; "" when name has none.
  std::string FilePath(const char* name) const;

 private:
  std::string path_;
};
