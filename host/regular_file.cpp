/*
 * Opens a path without blocking, checks the type on the open descriptor, then clears O_NONBLOCK
 * for the caller's reads. The stream version wraps that descriptor, and closing the stream closes
 * it too.
 */
#include "host/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace host {

int openRegularFile(const char* path, struct stat* st) {
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  // Not blocking while it opens: the type is judged before any read.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat seen {};
  int error = 0;
  if (::fstat(fd, &seen) != 0)
    error = errno;
  else if (S_ISDIR(seen.st_mode))
    error = EISDIR;
  else if (!S_ISREG(seen.st_mode))
    error = EINVAL;
  else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    error = errno;
  // The error is kept aside because close may overwrite errno.
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  if (st) *st = seen;
  return fd;
}

std::FILE* openRegularFileStream(const char* path, const char* mode, struct stat* st) {
  const int fd = openRegularFile(path, st);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, mode);
  // A failed fdopen leaves the descriptor open, so it must be closed here.
  if (!f) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

}  // namespace host
