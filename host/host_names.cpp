/*
 * Splits Internet addresses and hierarchical names into caller-supplied fixed buffers. Both
 * parsers cut the input into views over the caller's text, so nothing is copied until a part goes
 * through copyPart, which takes it whole or refuses it. The outputs are emptied before the input
 * is judged, and a failure part way empties them again, so a caller never sees half a result. The
 * name parser gathers all the pieces first, since the first decides the form and the last may be a
 * country.
 */
#include "host/host_names.h"

#include <strings.h>

#include <cctype>

#include <cstring>
#include <string>
#include <string_view>

namespace {
// The size must exceed the part by at least one for the NUL: 79 characters fit a buffer of 80, and
// 80 are refused.
bool copyPart(std::string_view part, char* out, uint16_t size) {
  if (!out || size == 0 || part.size() >= size) return false;
  if (!part.empty()) std::memcpy(out, part.data(), part.size());
  out[part.size()] = '\0';
  return true;
}

bool isCountryCode(std::string_view s) {
  return s.size() == 2 && std::isalpha(static_cast<unsigned char>(s[0])) &&
         std::isalpha(static_cast<unsigned char>(s[1]));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Label of a "X=value" component, upper-case; empty when the part has none.
std::string labelOf(std::string_view part, std::string_view* value) {
  size_t eq = part.find('=');
  // A label is one or two characters before the "=", so "OU=x" has one but "Dept=x" has none;
  // value is then left untouched.
  if (eq == std::string_view::npos || eq == 0 || eq > 2) return {};
  std::string label;
  for (char c : part.substr(0, eq)) label += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  *value = part.substr(eq + 1);
  return label;
}

constexpr size_t kMaxPieces = 3 + kMaxOrgUnits;

// The components of a name, in a fixed array: parsing allocates nothing.
class Pieces {
 public:
  void push_back(std::string_view p) { at_[size_++] = p; }
  size_t size() const { return size_; }
  std::string_view operator[](size_t i) const { return at_[i]; }
  std::string_view back() const { return at_[size_ - 1]; }
  const std::string_view* begin() const { return at_; }
  const std::string_view* end() const { return at_ + size_; }

 private:
  std::string_view at_[kMaxPieces];
  size_t size_ = 0;
};
}  // namespace

STATUS HostAddressParse(const char* address, uint16_t length, char* first, uint16_t firstSize, char* second,
                        uint16_t secondSize, uint16_t* secondLength) {
  if (secondLength) *secondLength = 0;
  if (first && firstSize) first[0] = '\0';
  if (second && secondSize) second[0] = '\0';
  if (!address || !first || !second || firstSize == 0 || secondSize == 0) return ERR_HOST_BAD_ARG;
  // A length of 0xFFFF means NUL-terminated text; with any other length an earlier NUL still ends
  // it.
  std::string_view text(address, length == 0xFFFF ? std::strlen(address) : strnlen(address, length));
  size_t at = text.rfind('@');
  std::string_view local = at == std::string_view::npos ? text : text.substr(0, at);
  std::string_view domain = at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
  if (!copyPart(local, first, firstSize) || !copyPart(domain, second, secondSize)) {
    first[0] = '\0';
    second[0] = '\0';
    return ERR_HOST_BUFFER_SMALL;
  }
  if (secondLength) *secondLength = static_cast<uint16_t>(domain.size());
  return NOERROR;
}

STATUS HostNameParse(const char* name, HostNameParts* parts) {
  if (!parts) return ERR_HOST_BAD_ARG;
  std::memset(parts, 0, sizeof *parts);
  if (!name) return ERR_HOST_BAD_NAME;
  std::string_view text = trim(name);
  if (text.empty()) return ERR_HOST_BAD_NAME;
  // A name holds at most seven components (common name, four units,
  // organisation, country): more can never parse, in either form.
  Pieces pieces;
  // Each round takes the text up to the next slash. The size check comes before push_back, which
  // has no bound of its own. A leading, doubled or trailing slash yields an empty piece, refused
  // below.
  for (size_t start = 0;;) {
    size_t slash = text.find('/', start);
    if (pieces.size() == kMaxPieces) return ERR_HOST_BAD_NAME;
    pieces.push_back(trim(text.substr(start, slash == std::string_view::npos ? slash : slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (std::string_view p : pieces)
    if (p.empty()) return ERR_HOST_BAD_NAME;

  std::string_view value;
  // The first piece alone decides the form: in "a/O=b" the later label is plain text, and the
  // organisation becomes "O=b".
  bool canonical = !labelOf(pieces[0], &value).empty();
  auto fail = [&]() {
    std::memset(parts, 0, sizeof *parts);
    return ERR_HOST_BAD_NAME;
  };
  auto addUnit = [&](std::string_view unit) {
    if (parts->OrgUnitCount >= kMaxOrgUnits) return false;
    // The count rises even if the copy fails; fail() then clears it with the rest.
    return copyPart(unit, parts->OrgUnit[parts->OrgUnitCount++], kNamePartSize);
  };

  if (canonical) {
    for (std::string_view p : pieces) {
      std::string label = labelOf(p, &value);
      bool ok = false;
      if (label == "CN")
        ok = parts->CommonName[0] == '\0' && copyPart(value, parts->CommonName, kNamePartSize);
      else if (label == "OU")
        ok = addUnit(value);
      else if (label == "O")
        ok = parts->Organization[0] == '\0' && copyPart(value, parts->Organization, kNamePartSize);
      else if (label == "C")
        ok = parts->Country[0] == '\0' && copyPart(value, parts->Country, kNamePartSize);
      // Components may come in any order. An unknown label leaves ok false, as does a repeated CN,
      // O or C, whose field is already filled.
      if (!ok || value.empty()) return fail();
    }
    if (parts->CommonName[0] == '\0') return fail();
    return NOERROR;
  }

  // Abbreviated: common name first, organisation last, a two-letter last
  // component after three or more is the country.
  size_t last = pieces.size();
  // With only two pieces the last stays the organisation: "a/us" has no country.
  if (pieces.size() >= 3 && isCountryCode(pieces.back())) {
    if (!copyPart(pieces.back(), parts->Country, kNamePartSize)) return fail();
    --last;
  }
  if (!copyPart(pieces[0], parts->CommonName, kNamePartSize)) return fail();
  if (last >= 2 && !copyPart(pieces[last - 1], parts->Organization, kNamePartSize)) return fail();
  // Units lie between the common name and the organisation: for "a/b/c/us" last is 3, so c is the
  // organisation and b the only unit. Seven pieces without a country would make five units and
  // fail.
  for (size_t i = 1; i + 1 < last; ++i)
    if (!addUnit(pieces[i])) return fail();
  return NOERROR;
}
