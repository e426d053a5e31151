/*
 * Helpers for code that writes records: they gather HTML attributes from an option string, check
 * and read options, and keep paragraph margins inside table cells. BuildIdNameRecord fills a
 * buffer that WriteIdNameRecord prepares, pads and writes. Both use the session's value slots as
 * scratch space, slot 1 for the record and slot 2 for the value being read, so what those slots
 * held before is lost. Refused input goes through RefuseOption, which reports the text and
 * supplies the error status.
 */
#include "builders/builder_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/colors.h"
#include "core/messages.h"
#include "core/option_strings.h"
#include "core/paragraphs.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/units.h"
#include "core/units.h"

namespace {
bool isWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isQuote(char c) { return c == '\'' || c == '"' || c == '|' || c == '~'; }
}  // namespace

// Returns 1 when some text was set, 0 when there was none or an argument is unusable, and -1 when
// the texts do not fit. Six length words start at offset 4, and the texts follow the head in the
// same order without terminators. The caller must clear the head first, because absent options
// leave their length word untouched.
int BuildIdNameRecord(LSXLsiSession* session, uint8_t* record, uint32_t capacity, const char* prefix,
                      const char* options, const char* extraOther) {
  static const char* const kParts[5] = {"HTMLID=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther="};
  if (!session || !record || capacity < kIdNameHeadLength || !prefix) return 0;
  char* value = session->ValueSlot2;
  char key[64];
  uint32_t used = kIdNameHeadLength;
  int set = 0;
  bool fits = true;
  auto place = [&](int part, const char* text, size_t n, bool appendToPrevious) {
    if (used + n > capacity) {
      fits = false;
      return;
    }
    std::memcpy(record + used, text, n);
    used += static_cast<uint32_t>(n);
    // Appending adds to the stored length: an other text of 5 bytes, a space and 3 extra bytes
    // give 9.
    const uint16_t old = appendToPrevious ? LoadWord(record + 4 + 2 * part) : 0;
    StoreWord(record + 4 + 2 * part, static_cast<uint16_t>(old + n));
  };
  for (int part = 0; part < 5 && fits; ++part) {
    std::snprintf(key, sizeof key, "%s%s", prefix, kParts[part]);
    if (!options || !GetPropertyValue(options, key, value, kValueSlotSize)) continue;
    const size_t n = std::strlen(value);
    // An option given with an empty value does not by itself cause a record to be written.
    if (n) set = 1;
    place(part, value, n, false);
  }
  // The extra text joins the other part, which is the last one placed so far.
  if (fits && extraOther && *extraOther) {
    const size_t n = std::strlen(extraOther);
    place(4, " ", 1, true);
    if (fits) place(4, extraOther, n, true);
    set = 1;
  }
  if (fits && options) {
    std::snprintf(key, sizeof key, "%sHTMLName=", prefix);
    // The name is read last because its text must follow the joined other text. HTMLName wins over
    // Name even when its value is empty.
    bool found = GetPropertyValue(options, key, value, kValueSlotSize) != 0;
    if (!found) {
      std::snprintf(key, sizeof key, "%sName=", prefix);
      found = GetPropertyValue(options, key, value, kValueSlotSize) != 0;
    }
    if (found) {
      const size_t n = std::strlen(value);
      if (n) set = 1;
      place(5, value, n, false);
    }
  }
  if (!fits) {
    // Drops the lengths already stored, so the record describes a bare head and not half of the
    // texts.
    std::memset(record + 4, 0, kIdNameHeadLength - 4);
    StoreWord(record + 2, static_cast<uint16_t>(kIdNameHeadLength));
    return -1;
  }
  StoreWord(record + 2, static_cast<uint16_t>(used));
  return set;
}

STATUS WriteIdNameRecord(cdwriter_info* writer, uint16_t signature, const char* prefix, const char* options,
                         const char* extraOther) {
  if (!writer || !writer->session) return STS_BAD_ARGUMENT;
  LSXLsiSession* session = writer->session;
  auto* record = reinterpret_cast<uint8_t*>(session->ValueSlot1);
  // One byte is kept back for the pad.
  const uint32_t capacity = kValueSlotSize - 1;
  // The builder adds to these length words and skips absent options, so leftovers from an earlier
  // use of the slot would corrupt the lengths.
  std::memset(record, 0, kIdNameHeadLength);
  StoreWord(record, signature);
  StoreWord(record + 2, static_cast<uint16_t>(kIdNameHeadLength));
  const int set = BuildIdNameRecord(session, record, capacity, prefix, options, extraOther);
  if (set < 0) return RefuseOption(session, "TARNO: HTML attributes too long for one record.  Operation failed!");
  if (set == 0) return NOERROR;
  uint32_t length = LoadWord(record + 2);
  // Records are padded to an even length, and the stored length includes the pad: 37 becomes 38.
  if (length & 1u) {
    record[length++] = 0;
    StoreWord(record + 2, static_cast<uint16_t>(length));
  }
  return WriteRecord(record, signature, length, writer);
}

STATUS EndHotspot(cdwriter_info* writer) {
  const uint8_t end[2] = {static_cast<uint8_t>(SIG_CD_HOTSPOTEND2), 2};
  STATUS status = WriteRecord(end, SIG_CD_HOTSPOTEND2, sizeof end, writer);
  if (status != NOERROR) return status;
  return WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTEND2, writer);
}

uint16_t FindHighestPabID(const reclist_info* list) {
  uint16_t highest = 0;
  if (!list) return 0;
  for (const recnode_info* n = list->head; n; n = n->next) {
    // The ID is the word at offset 4, so a node needs at least 6 bytes. With no usable definition
    // the result is 0.
    if (n->signature != SIG_CD_PABDEFINITION || !n->data || n->length < 6) continue;
    const uint16_t id = LoadWord(n->data + 4);
    if (id > highest) highest = id;
  }
  return highest;
}

// Works without a session too, in which case the message is only echoed.
STATUS RefuseOption(LSXLsiSession* session, const char* message) {
  if (session) std::snprintf(session->MessageBuffer, kMessageBufferSize, "%s", message);
  EchoMessage(message);
  return STS_BAD_ARGUMENT;
}

STATUS CheckOptionQuotes(LSXLsiSession* session, const char* options) {
  if (!options) return NOERROR;
  for (const char* p = options; *p; ++p) {
    // A value counts as quoted only if a letter or digit stands right before the '=' and a quote
    // character right after it.
    if (*p != '=' || p == options || !isWordChar(static_cast<unsigned char>(p[-1])) || !isQuote(p[1])) continue;
    const char* close = std::strchr(p + 2, p[1]);
    if (!close) {
      const char* name = p;
      while (name > options && isWordChar(static_cast<unsigned char>(name[-1]))) --name;
      char message[kMessageBufferSize];
      std::snprintf(message, sizeof message, "TARNO: Unterminated value of option %.*s.  Operation failed!",
                    static_cast<int>(p + 1 - name > 64 ? 64 : p + 1 - name), name);
      return RefuseOption(session, message);
    }
    // Resuming at the closing quote keeps the value's own text out of the scan. In A="x='y" the
    // inner =' would otherwise be taken for an unterminated option.
    p = close;
  }
  return NOERROR;
}

// An absent option is no error and leaves twips alone. A negative length is refused with present
// already true, so callers must check the status first.
STATUS ReadLengthOption(LSXLsiSession* session, const char* options, const char* name, bool* present,
                        uint16_t* twips) {
  *present = false;
  if (!options || !session || !GetPropertyValue(options, name, session->ValueSlot2, kValueSlotSize)) return NOERROR;
  *present = true;
  const int32_t value = InchTextToTwips(session->ValueSlot2);
  if (value < 0) {
    char message[kMessageBufferSize];
    std::snprintf(message, sizeof message, "TARNO: Negative length for %.64s.  Operation failed!", name);
    return RefuseOption(session, message);
  }
  *twips = ClampToUnsigned16(value);
  return NOERROR;
}

// The caller provides room for all three texts plus 8 bytes for the replica.
void PutResourceReferenceTexts(uint8_t* at, const std::string& server, const std::string& path,
                               const std::string& replica, const std::string& name) {
  std::memcpy(at, server.data(), server.size());
  at += server.size();
  std::memcpy(at, path.data(), path.size());
  at += path.size();
  if (replica.size() == 16 && IsAllHexDigits(replica.c_str())) {
    // The low half goes first: 0123456789ABCDEF stores 0x89ABCDEF, then 0x01234567. Text of
    // another form leaves these 8 bytes as they were.
    StoreLong(at, static_cast<uint32_t>(std::strtoul(replica.substr(8).c_str(), nullptr, 16)));
    StoreLong(at + 4, static_cast<uint32_t>(std::strtoul(replica.substr(0, 8).c_str(), nullptr, 16)));
  }
  std::memcpy(at + 8, name.data(), name.size());
}

void FitParagraphIntoCell(_CDPABDEFEXT* pab, uint16_t leftEdge, uint16_t rightEdge) {
  const int32_t edge = leftEdge + kCellInset;
  const int32_t d = static_cast<int32_t>(pab->pab.firstLineLeftMargin) - pab->pab.leftMargin;
  pab->pab.leftMargin = ClampToUnsigned16(d >= 0 ? edge : edge - d);
  pab->pab.firstLineLeftMargin = ClampToUnsigned16(d >= 0 ? edge + d : edge);
  pab->pab.rightMargin = ClampToUnsigned16(static_cast<int32_t>(rightEdge) - kCellInset);
  // The margins just set hold, not an extension's offsets or percentages.
  pab->pab.flags2 = static_cast<uint16_t>(pab->pab.flags2 & ~(PABFLAG2_LM_OFFSET | PABFLAG2_LM_PERCENT |
                                                              PABFLAG2_LMF_OFFSET | PABFLAG2_LMF_PERCENT));
}

bool ParagraphOutsideCell(const _CDPABDEFEXT& pab, uint16_t leftEdge, uint16_t rightEdge) {
  const uint32_t left = leftEdge + kCellInset;
  // Avoids a wrapped subtraction. A limit of 0 makes every paragraph count as outside, since a
  // right margin of 0 does so too.
  const uint32_t right = rightEdge > kCellInset ? rightEdge - kCellInset : 0;
  return pab.pab.leftMargin < left || pab.pab.firstLineLeftMargin < left || pab.pab.leftMargin > right ||
         pab.pab.rightMargin == 0 || pab.pab.rightMargin > right;
}

bool WriterCellEdges(const cdwriter_info& w, uint16_t* leftEdge, uint16_t* rightEdge) {
  const int32_t level = w.tableLevel;
  if (level <= 0 || level >= static_cast<int32_t>(std::size(w.inTable)) || !w.inTable[level]) return false;
  // cellWidth is used as the right edge's position, not as a distance from cellLeft. On false the
  // outputs are not written.
  if (w.cellWidth[level] <= w.cellLeft[level]) return false;  // no cell opened yet
  *leftEdge = w.cellLeft[level];
  *rightEdge = w.cellWidth[level];
  return true;
}

