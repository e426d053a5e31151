// Host text made from UTF-8, for programs that write notes from literal
// text (the main job's memo, tests).
#pragma once
#include <string>

#include "host/host_types.h"

#pragma GCC visibility push(default)
namespace host {
// The text in the host set; the text as it stands when no translator loads.
std::string hostTextFromUtf8(const std::string& utf8);
// The same, with the failure of the translator's load as the answer (out
// is then left as it was).
STATUS hostTextFromUtf8(const std::string& utf8, std::string* out);
}  // namespace host
#pragma GCC visibility pop
