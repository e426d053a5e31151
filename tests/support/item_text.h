// Stored rich text records apart, and their text as a reader sees it, in UTF-8.
#pragma once
#include <string>
#include <vector>

#include "support/records.h"

namespace testsupport {

// The records of a stored value (every piece joined, type word left out),
// split; a record that runs past the value ends the list.
std::vector<Bytes> SplitRecords(const Bytes& value);

// The text runs in order, a blank where a paragraph or a table cell ends,
// and at each line break.
std::string ItemTextUtf8(const std::vector<Bytes>& records);

}  // namespace testsupport
