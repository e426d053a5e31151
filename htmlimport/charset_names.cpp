#include "htmlimport/charset_names.h"

#include <cctype>
#include <string>

#include "core/option_strings.h"

uint16_t MailCharsetId(std::string_view name, uint16_t defaultId) {
  if (name.empty()) return defaultId;
  const std::string given(name);
  if (const uint16_t id = CharsetNameToId(given.c_str(), 0)) return id;
  std::string bare;
  for (char ch : name)
    if (ch != '-' && ch != '_') bare += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (const uint16_t id = CharsetNameToId(bare.c_str(), 0)) return id;
  static constexpr struct {
    std::string_view name;
    uint16_t id;
  } kWebNames[] = {{"KOI8R", 3308}, {"GB2312", 27}, {"EUCCN", 27},   {"GBK", 27},     {"EUCJP", 3301},
                   {"EUCKR", 3303}, {"SHIFTJIS", 28}, {"TIS620", 144}, {"WINDOWS1258", 3310}, {"ISO88591", 32}};
  for (const auto& w : kWebNames)
    if (bare == w.name) return w.id;
  return defaultId;
}
