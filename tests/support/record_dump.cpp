/*
 * Formats records as text so that golden tests can compare them and show differences line by line.
 * DumpRecords puts a number, a name looked up by signature and the length before the bytes from
 * HexBytes. DumpHexRecords first turns hex texts into bytes with FromHex, so expected and actual
 * records go through the same formatting.
 */
#include "support/record_dump.h"

#include <cstdio>

namespace testsupport {
namespace {

struct RecordName {
  uint16_t signature;
  const char* name;
};

constexpr RecordName kNames[] = {
    {0x0062, "SECTIONSTYLE"}, {0x0081, "PARAGRAPH"},  {0x0083, "PABREF"},     {0x00A3, "TABLEBEGIN"},
    {0x00A4, "TABLECELL"},    {0x00A5, "TABLEEND"},   {0x00AE, "HOTSPOTEND"}, {0x00CF, "NESTEDBEGIN"},
    {0x00D0, "NESTEDCELL"},   {0x00D1, "NESTEDEND"},  {0x00D2, "COLOR"},      {0x00D3, "CELLCOLOR"},
    {0x00DD, "BEGIN"},        {0x00DE, "END"},        {0x00E1, "TIMER"},      {0x00E2, "ROWHEIGHT"},
    {0xFF5B, "BORDERIMAGE"},  {0xFF5C, "TABFONT"},    {0xFF7A, "HTMLATTR"},   {0xFF7B, "CELLHTMLATTR"},
    {0xFF82, "PABDEF"},       {0xFF85, "TEXT"},       {0xFFAC, "SECTIONTITLE"}, {0xFFAD, "HOTSPOTBEGIN"},
    {0xFFE3, "TABLELABEL"},   {0xFFFB, "PRETABLE"},   {0xFFFC, "BORDER"},
};

// Bytes 85 FF give 0xFF85, and A3 0E gives 0x00A3, the 0E being a length. Records shorter than two
// bytes are accepted too, so a damaged record can still be dumped.
uint16_t signatureOf(const Bytes& r) {
  if (r.size() < 2) return r.empty() ? 0 : r[0];
  return r[1] == 0xFF ? static_cast<uint16_t>(r[0] | 0xFF00) : r[0];
}

// A signature missing from the table is shown as RECORD, and its bytes still tell it apart.
const char* nameOf(uint16_t signature) {
  for (const RecordName& n : kNames)
    if (n.signature == signature) return n.name;
  return "RECORD";
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexBytes(const Bytes& record) {
  std::string out;
  // Holds a blank, two digits and the closing NUL.
  char two[4];
  for (size_t i = 0; i < record.size(); ++i) {
    std::snprintf(two, sizeof two, i ? " %02x" : "%02x", record[i]);
    out += two;
  }
  return out;
}

// Digits are paired in order and other characters are skipped, even between the two digits of a
// byte. A digit left over at the end is dropped: "a3 0e a" gives the bytes a3 0e.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  int high = -1;
  for (char c : hex) {
    const int d = hexDigit(c);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  return out;
}

std::string DumpRecords(const std::vector<Bytes>& records) {
  std::string out;
  char head[64];
  for (size_t i = 0; i < records.size(); ++i) {
    const uint16_t signature = signatureOf(records[i]);
    // Numbers start at 1. The fixed widths line up the hex columns of the two dumps in a failure
    // message.
    std::snprintf(head, sizeof head, "%2zu %-12s %4zu: ", i + 1, nameOf(signature), records[i].size());
    out += head;
    out += HexBytes(records[i]);
    out += '\n';
  }
  return out;
}

std::string DumpHexRecords(const std::vector<std::string>& records) {
  std::vector<Bytes> bytes;
  for (const std::string& r : records) bytes.push_back(FromHex(r));
  return DumpRecords(bytes);
}

}  // namespace testsupport
