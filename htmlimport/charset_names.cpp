/*
 * Resolves a character set label to a table encoding or, failing that, to an id of the host's own.
 * ResolveCharsetLabel trims and lowers the label, then goes from strict to lenient: a binary
 * search, a scan that ignores punctuation, and last the host's names. The result holds an encoding
 * or a host id, never both, and neither when nothing matches.
 */
#include "htmlimport/charset_names.h"

#include <algorithm>
#include <string>

#include "core/option_strings.h"

namespace {

char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool punctuation(char ch) { return ch == '-' || ch == '_' || ch == '.' || ch == ':' || ch == ' '; }

// Whether two labels agree once case and punctuation are passed over.
bool looselyEqual(std::string_view a, std::string_view b) {
  size_t i = 0, k = 0;
  for (;;) {
    while (i < a.size() && punctuation(a[i])) ++i;
    while (k < b.size() && punctuation(b[k])) ++k;
    // Labels agree only when both run out together: "iso8859_15" matches "iso-8859-15", but "utf"
    // does not match "utf-8".
    if (i == a.size() || k == b.size()) return i == a.size() && k == b.size();
    if (lower(a[i++]) != lower(b[k++])) return false;
  }
}

}  // namespace

const CharsetEncoding& CharsetEncodingOf(CharsetEncodingId id) { return CharsetEncodings()[static_cast<size_t>(id)]; }

CharsetChoice ResolveCharsetLabel(std::string_view label) {
  const auto outer = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '"' || ch == '\''; };
  while (!label.empty() && outer(label.front())) label.remove_prefix(1);
  while (!label.empty() && outer(label.back())) label.remove_suffix(1);
  CharsetChoice choice;
  // No label is longer than this: a longer text names no set.
  if (label.empty() || label.size() > 64) return choice;
  std::string key(label.size(), '\0');
  std::ranges::transform(label, key.begin(), lower);
  const auto labels = CharsetLabels();
  const auto hit = std::ranges::lower_bound(labels, std::string_view(key), {}, &CharsetLabel::label);
  // The search gives the first label not below the key, which may be a different one.
  if (hit != labels.end() && hit->label == key) {
    choice.encoding = &CharsetEncodingOf(hit->encoding);
    return choice;
  }
  for (const CharsetLabel& row : labels)
    if (looselyEqual(row.label, key)) {
      choice.encoding = &CharsetEncodingOf(row.encoding);
      return choice;
    }
  // Sets that only the host's own table names ("UTF-7", "LMBCS").
  choice.hostId = CharsetNameToId(key.c_str(), 0);
  // Zero means the host knows no such name; "utf-7" is then asked again as "utf7".
  if (!choice.hostId) {
    std::string bare;
    for (char ch : key)
      if (!punctuation(ch)) bare += ch;
    choice.hostId = CharsetNameToId(bare.c_str(), 0);
  }
  return choice;
}
