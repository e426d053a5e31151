// Named files opened for reading without waiting on them. A FIFO without a
// writer, a terminal or a device would hold a plain open or read for ever,
// and a directory opens but holds no bytes: each is refused at once, as a
// missing file is.
#pragma once
#include <sys/stat.h>

#include <cstdio>

#pragma GCC visibility push(default)
namespace host {
// A descriptor for reading the named regular file, blocking reads again;
// -1 when the file does not open or is not a regular file (errno tells
// which). st, when given, receives the file's status.
int openRegularFile(const char* path, struct stat* st = nullptr);

// The same as a stdio stream opened with mode ("r" or "rb"); null likewise.
std::FILE* openRegularFileStream(const char* path, const char* mode, struct stat* st = nullptr);
}  // namespace host
#pragma GCC visibility pop
