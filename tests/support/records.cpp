/*
 * Builds composite data records byte by byte and answers questions about record lists. The
 * builders rest on three header forms: wordRecord, byteRecord and longRecord write the signature
 * and length over a zero-filled buffer, and the others then set fields at fixed offsets. itemValue
 * joins finished records into one stored value. The readers go through a list once, carrying the
 * state they need from record to record.
 */
#include "support/records.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/signatures.h"

namespace testsupport {
// Low byte first: 0xFF85 is stored as 85 FF. The record must already reach past at + 1, since
// nothing here grows it.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint16_t recordWord(const Bytes& r, size_t at) { return static_cast<uint16_t>(r[at] | (r[at + 1] << 8)); }
// The record needs at least two bytes; callers that may meet shorter ones check the size first.
uint16_t recordSignature(const Bytes& r) { return r[0] == 0xFF || r[1] == 0xFF ? recordWord(r, 0) : r[0]; }

// One pass in record order, so a reference gets the definition that was last written before it,
// not one that follows.
void ForEachCellReference(const std::vector<Bytes>& records,
                          const std::function<void(uint16_t id, const Bytes& definition, int left, int right)>& visit) {
  std::map<uint16_t, Bytes> definitions;  // by id, the latest
  // Static, so the empty definition handed to visit refers to an object that outlives the call.
  static const Bytes none;
  // A left of -1 means no cell is open. Stored edges are unsigned words, so a real cell cannot
  // have this value.
  int left = -1, right = 0;
  for (const Bytes& r : records) {
    const uint16_t sig = recordSignature(r);
    if (sig == SIG_CD_PABDEFINITION && r.size() >= 6) {
      definitions[recordWord(r, 4)] = r;
    } else if (sig == SIG_CD_TABLECELL && r.size() >= 8) {
      left = recordWord(r, 4);
      right = recordWord(r, 6);
    } else if (sig == SIG_CD_TABLEEND) {
      left = -1;
    } else if (sig == SIG_CD_PABREFERENCE && left >= 0 && r.size() >= 4) {
      const auto found = definitions.find(recordWord(r, 2));
      visit(recordWord(r, 2), found == definitions.end() ? none : found->second, left, right);
    }
  }
}

// Counts a reference that is followed by a paragraph, definition or another reference with at most
// empty text between. A reference, an 8-byte text and a paragraph count 1; with a 13-byte text
// they count 0. A reference at the end of the list is not counted.
size_t EmptyLines(const std::vector<Bytes>& records) {
  size_t lines = 0;
  bool open = false;  // a reference with nothing after it yet
  for (const Bytes& r : records) {
    const uint16_t sig = r.size() >= 2 ? recordSignature(r) : 0;
    // A text record of length 8 is a bare header with no characters.
    const bool emptyText = sig == SIG_CD_TEXT && r.size() >= 4 && recordWord(r, 2) == 8;
    // Counted before the state changes, because a reference both ends one line and opens the next:
    // two references and a paragraph give 2.
    if (open && (sig == SIG_CD_PARAGRAPH || sig == SIG_CD_PABDEFINITION || sig == SIG_CD_PABREFERENCE)) ++lines;
    // Empty text leaves the state as it is, so it does not hide an empty line.
    if (!emptyText) open = sig == SIG_CD_PABREFERENCE;
  }
  return lines;
}

// Definitions 3, 1 and 2 with a reference to 2 give "1 3": the map puts the ids in ascending
// order.
std::string UnnamedDefinitions(const std::vector<Bytes>& records) {
  std::map<uint16_t, bool> named;  // by definition id: whether a reference names it
  for (const Bytes& r : records) {
    const uint16_t sig = r.size() >= 2 ? recordSignature(r) : 0;
    // emplace keeps an entry that is already there, so a definition repeated after its reference
    // still counts as named.
    if (sig == SIG_CD_PABDEFINITION && r.size() >= 6) named.emplace(recordWord(r, 4), false);
    if (sig == SIG_CD_PABREFERENCE && r.size() >= 4) named[recordWord(r, 2)] = true;
  }
  std::string unnamed;
  for (const auto& [id, byReference] : named) {
    if (byReference) continue;
    if (!unnamed.empty()) unnamed += ' ';
    unnamed += std::to_string(id);
  }
  return unnamed;
}

// An 8-byte header and then the text without a terminator: "Hello" makes 13 bytes. The length word
// has 16 bits, which limits the text to 65,527 bytes.
Bytes textRecord(const std::string& text, uint8_t face, uint8_t attributes, uint8_t color, uint8_t size) {
  Bytes b(8 + text.size());
  put16(b, 0, 0xFF85);
  put16(b, 2, static_cast<uint16_t>(b.size()));
  b[4] = face;
  b[5] = attributes;
  b[6] = color;
  b[7] = size;
  std::copy(text.begin(), text.end(), b.begin() + 8);
  return b;
}

// The length covers the 4-byte header and must be at least 4.
Bytes wordRecord(uint16_t signature, uint16_t length) {
  Bytes b(length);
  put16(b, 0, signature);
  put16(b, 2, length);
  return b;
}

// The length covers the 2-byte header and must be at least 2.
Bytes byteRecord(uint8_t signature, uint8_t length) {
  Bytes b(length);
  b[0] = signature;
  b[1] = length;
  return b;
}

// The length covers the 6-byte header and is stored low byte first: 10,250 (0x280A) becomes 0A 28
// 00 00.
Bytes longRecord(uint8_t signature, uint32_t length) {
  Bytes b(length);
  b[0] = signature;
  b[1] = 0;
  for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<uint8_t>(length >> (8 * i));
  return b;
}

Bytes paragraph() { return byteRecord(0x81, 2); }

Bytes pabDefinition(uint16_t id) {
  Bytes b = wordRecord(0xFF82, 70);
  put16(b, 4, id);
  return b;
}

Bytes pabReference(uint16_t id) {
  Bytes b = byteRecord(0x83, 4);
  put16(b, 2, id);
  return b;
}

Bytes tableBegin(uint16_t spacing, bool nested) {
  Bytes b = byteRecord(nested ? 0xCF : 0xA3, 14);
  put16(b, 8, spacing);
  return b;
}

Bytes tableCell(uint8_t row, uint8_t column, uint16_t left, uint16_t width, bool nested) {
  Bytes b = byteRecord(nested ? 0xD0 : 0xA4, 18);
  b[2] = row;
  b[3] = column;
  put16(b, 4, left);
  put16(b, 6, width);
  return b;
}

Bytes tableEnd(bool nested) { return byteRecord(nested ? 0xD1 : 0xA5, 2); }

// At most 127 bytes are copied, to offsets 4 to 130, so a longer label is cut and a zero byte
// still follows it.
Bytes tableLabel(const std::string& text) {
  Bytes b = wordRecord(0xFFE3, 140);
  std::copy(text.begin(), text.begin() + static_cast<long>(std::min<size_t>(text.size(), 127)), b.begin() + 4);
  put16(b, 138, 0x2);
  return b;
}

Bytes beginRecord(uint16_t version, uint16_t signature) {
  Bytes b = byteRecord(0xDD, 6);
  put16(b, 2, version);
  put16(b, 4, signature);
  return b;
}

Bytes endRecord(uint16_t version, uint16_t signature) {
  Bytes b = byteRecord(0xDE, 6);
  put16(b, 2, version);
  put16(b, 4, signature);
  return b;
}

// The flags are stored as two words, the low one first: 0x00010002 puts 2 at offset 6 and 1 at
// offset 8.
Bytes hotspotBegin(uint16_t type, uint32_t flags, bool v4) {
  Bytes b = wordRecord(v4 ? 0xFFAD : 0xFFA9, 16);
  put16(b, 4, type);
  put16(b, 6, static_cast<uint16_t>(flags & 0xFFFF));
  put16(b, 8, static_cast<uint16_t>(flags >> 16));
  return b;
}

Bytes hotspotEnd(bool v4) { return byteRecord(v4 ? 0xAE : 0xAA, 2); }
Bytes graphicRecord() { return longRecord(0x99, 28); }
Bytes imageHeader() { return longRecord(0x7D, 28); }
Bytes imageSegment(uint16_t dataBytes) { return longRecord(0x7C, 10u + dataBytes); }
// The header states the total size at 12 and the segment count at 16, and both must agree with the
// segments that follow. For empty bytes the count is 0 and END comes right after the header.
std::vector<Bytes> pictureRun(const std::string& bytes, uint16_t type) {
  std::vector<Bytes> run = {beginRecord(1, 0x99), graphicRecord()};
  Bytes h = imageHeader();
  put16(h, 6, type);
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  std::memcpy(h.data() + 12, &size, 4);
  // Rounds up: 20,481 bytes give 30,720 / 10,240 = 3 segments, two full ones and one of a single
  // byte.
  const uint16_t segments = static_cast<uint16_t>((size + 10239) / 10240);
  std::memcpy(h.data() + 16, &segments, 2);
  run.push_back(h);
  for (uint32_t at = 0; at < size; at += 10240) {
    const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(10240, size - at));
    // The data area is padded to even length. A last piece of 1 byte makes a 12-byte record with 1
    // at offset 6 and the padded size, 2, at offset 8.
    Bytes seg = imageSegment(static_cast<uint16_t>(n + (n & 1)));
    put16(seg, 6, n);
    put16(seg, 8, static_cast<uint16_t>(n + (n & 1)));
    std::memcpy(seg.data() + 10, bytes.data() + at, n);
    run.push_back(seg);
  }
  run.push_back(endRecord(1, 0x99));
  return run;
}

Bytes textEffect() { return wordRecord(0xFFC3, 8); }
Bytes layerRecord() { return byteRecord(0x6C, 20); }
Bytes layerPosition() { return byteRecord(0x6B, 72); }
Bytes docLink() { return wordRecord(0xFF92, 48); }

// The texts stand back to back after 26 fixed bytes, found through their lengths at 4 and 14. An
// id of 2 and a name of 3 bytes make a record of 31 bytes.
Bytes htmlAttributes(const std::string& id, const std::string& name) {
  Bytes b = wordRecord(0xFF7A, static_cast<uint16_t>(26 + id.size() + name.size()));
  put16(b, 4, static_cast<uint16_t>(id.size()));
  put16(b, 14, static_cast<uint16_t>(name.size()));
  std::copy(id.begin(), id.end(), b.begin() + 26);
  std::copy(name.begin(), name.end(), b.begin() + 26 + static_cast<long>(id.size()));
  return b;
}

// The name starts at 36 and the description right behind it, so the name's length at 30 is needed
// to find the second: for "Total" it starts at 41.
Bytes fieldRecord(const std::string& name, const std::string& description) {
  Bytes r(36 + name.size() + description.size(), 0);
  put16(r, 0, 0xFF8A);
  put16(r, 2, static_cast<uint16_t>(r.size()));
  put16(r, 6, 1280);  // data type
  r[18] = 1;
  r[21] = 10;
  put16(r, 30, static_cast<uint16_t>(name.size()));
  put16(r, 32, static_cast<uint16_t>(description.size()));
  std::copy(name.begin(), name.end(), r.begin() + 36);
  std::copy(description.begin(), description.end(), r.begin() + 36 + static_cast<long>(name.size()));
  return r;
}

Bytes largeParagraph(uint16_t flags) {
  Bytes b = wordRecord(0xFF68, 8);
  put16(b, 6, flags);
  return b;
}

// The pad byte is not counted in the record's own length: a 13-byte record gives a value of 2 + 13
// + 1 = 16 bytes. SplitRecords expects the value without the leading type word.
Bytes itemValue(const std::vector<Bytes>& records) {
  Bytes v = {1, 0};
  for (const Bytes& r : records) {
    v.insert(v.end(), r.begin(), r.end());
    if (r.size() & 1u) v.push_back(0);
  }
  return v;
}
}  // namespace testsupport
