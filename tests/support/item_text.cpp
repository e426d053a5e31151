/*
 * Takes the records of a stored rich text value apart and turns them into plain UTF-8 that a test
 * can compare. SplitRecords cuts the joined bytes into records, and ItemTextUtf8 walks that list,
 * translating text runs and writing a blank for records that end a word.
 */
#include "support/item_text.h"

#include <algorithm>

#include "core/record_list.h"
#include "core/signatures.h"
#include "host/host_charset.h"

namespace testsupport {
namespace {
bool endsWord(uint16_t signature) {
  switch (signature) {
    case SIG_CD_PARAGRAPH:
    case recsig::TABLEBEGIN:
    case recsig::TABLECELL:
    case recsig::TABLEEND:
    case recsig::NESTEDTABLEBEGIN:
    case recsig::NESTEDTABLEEND:
      return true;
    default:
      return false;
  }
}
}  // namespace

std::vector<Bytes> SplitRecords(const Bytes& value) {
  std::vector<Bytes> out;
  size_t at = 0;
  while (at < value.size()) {
    uint32_t length = 0;
    uint16_t signature = 0;
    // A record GSBR rejects ends the walk, and what was split before it is still returned.
    if (GSBR(value.data() + at, static_cast<uint32_t>(value.size() - at), &length, &signature) != NOERROR) break;
    out.emplace_back(value.begin() + at, value.begin() + at + length);
    // Records start on even offsets, so a 13-byte record moves the position by 14. The pad byte is
    // not part of the copied record.
    at += length + (length & 1u);
  }
  return out;
}

std::string ItemTextUtf8(const std::vector<Bytes>& records) {
  std::string out;
  for (const Bytes& r : records) {
    // A second byte other than 0 or 0xFF is a length, which leaves the signature in the first byte
    // alone.
    const uint16_t signature = r.size() >= 2 && r[1] != 0 && r[1] != 0xFF ? r[0] : get16(r.data());
    if ((signature == SIG_CD_TEXT || signature == SIG_CD_BIDI_TEXT) && r.size() > 8) {
      const size_t n = std::min<size_t>(get16(r.data() + 2), r.size()) - 8;
      // Room for four UTF-8 bytes per input byte, plus one: 5 bytes of text get 21.
      std::string utf8(n * 4 + 1, '\0');
      const uint16_t made = HostTranslatePlatformText(PLATFORM_TEXT_OUTPUT_FILE, reinterpret_cast<const char*>(&r[8]),
                                                      static_cast<uint16_t>(n), utf8.data(),
                                                      static_cast<uint16_t>(std::min<size_t>(utf8.size(), 65535)));
      // A NUL in text is a line break.
      for (uint16_t i = 0; i < made; ++i) out += utf8[i] == '\0' ? ' ' : utf8[i];
    } else if (endsWord(signature)) {
      out += ' ';
    }
  }
  return out;
}

}  // namespace testsupport
