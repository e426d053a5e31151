// Readable dumps of record sequences: one line per record with its name,
// length and bytes in hexadecimal. Golden tests compare dumps, so that a
// failure prints both sequences record by record.
#pragma once
#include <string>
#include <vector>

#include "support/records.h"

namespace testsupport {

// "a3 0e a0 05" and the like.
std::string HexBytes(const Bytes& record);
// The bytes of a hex text; blanks are ignored.
Bytes FromHex(const std::string& hex);
// One line per record: "<index> <name> <length>: <hex bytes>".
std::string DumpRecords(const std::vector<Bytes>& records);
// The same for records given as hex texts.
std::string DumpHexRecords(const std::vector<std::string>& records);

}  // namespace testsupport
