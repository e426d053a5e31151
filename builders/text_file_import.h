// A plain-text file appended to rich text: one text record per line with
// the item's default font, a paragraph break between lines.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct alterctx_info;

constexpr uint16_t kDefaultImportLineLength = 132;
constexpr uint16_t kMaxImportLineLength = 32000;

// Reads the file at path in pieces of at most lineLength - 1 bytes (a line
// end ends a piece early) and writes each piece as a text record, followed
// by a paragraph and the run's paragraph reference unless the piece ended
// the file. A carriage return alone (not before a line feed) inside a
// piece also ends a line. A line length below 2 makes no progress and is refused (1028)
// before the file is opened. A file that does not open leaves the chunk's
// error 20032 and answers 259; nothing is written. A failed write ends the
// import with its status.
STATUS ImportTextFile(const char* path, uint16_t lineLength, alterctx_info* context);

// The line length that the filter text's "LineLength=" asks for: the
// default when absent or outside 1 to 32,000.
uint16_t ImportLineLength(const char* filterText);
