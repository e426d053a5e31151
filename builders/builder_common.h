// What the record builders share: the HTML attribute record, the hotspot
// end, the highest paragraph id of an item, refusals of bad option text and
// the little-endian field stores of packed records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/record_list.h"
#include "core/record_writer.h"
#include "host/host_types.h"
#include "host/le_bytes.h"

class LSXLsiSession;
struct _CDPABDEFEXT;

// Stores into record bytes, least significant byte first: the builders'
// names for the shared little-endian readers and writers.
inline constexpr auto& StoreWord = le::wr16;
inline constexpr auto& StoreLong = le::wr32;
inline constexpr auto& LoadWord = le::rd16;
inline constexpr auto& LoadLong = le::rd32;

// The HTML attribute record (0xFF7A, 0xFF7B for a table cell): a 26-byte head
// of six text lengths and reserved bytes, then the texts.
constexpr uint32_t kIdNameHeadLength = 26;

// Fills an HTML attribute record whose signature and length are set and
// whose other bytes are zero, from prefix+"HTMLID=", "HTMLClass=",
// "HTMLStyle=", "HTMLTitle=", "HTMLOther=" and prefix+"HTMLName=" (else
// prefix+"Name="). A non-empty extraOther is appended to the other part
// after a blank. The length becomes 26 plus the texts, not padded. 1 when
// something was set, 0 when nothing was; -1 when the texts do not fit in
// capacity bytes (the record then holds no texts).
int BuildIdNameRecord(LSXLsiSession* session, uint8_t* record, uint32_t capacity, const char* prefix,
                      const char* options, const char* extraOther);

// Builds the record in the session's first value slot, pads it to even
// (the pad byte counted in its length) and writes it when something was
// set. 0 also when nothing was written; 1028 with a message when the texts
// do not fit.
STATUS WriteIdNameRecord(cdwriter_info* writer, uint16_t signature, const char* prefix, const char* options,
                         const char* extraOther);

// Closes an open hotspot or section: the hotspot end record (0xAE, length
// 2) and the END record for 0xAE.
STATUS EndHotspot(cdwriter_info* writer);

// How far a cell's paragraphs stand in from each edge of their cell (twips).
constexpr uint16_t kCellInset = 40;

// Fits paragraph margins into a table cell whose edges lie at leftEdge and
// rightEdge (twips from the page's left edge): the left margin stands in
// from the left edge by the cell inset, the first line keeps its offset
// from the left margin (a hanging first line starts at the inset), the
// right margin stands in from the right edge; the extension's left-margin
// offsets and percentages no longer apply.
void FitParagraphIntoCell(_CDPABDEFEXT* pab, uint16_t leftEdge, uint16_t rightEdge);

// Margins that reach past the cell's inset on either side (a right margin
// of 0 runs to the page's edge).
bool ParagraphOutsideCell(const _CDPABDEFEXT& pab, uint16_t leftEdge, uint16_t rightEdge);

// The edges of the cell the writer is writing in; false outside tables.
bool WriterCellEdges(const cdwriter_info& writer, uint16_t* leftEdge, uint16_t* rightEdge);

// The highest id among the paragraph definitions of a record list (0 when
// it has none).
uint16_t FindHighestPabID(const reclist_info* list);

// Refuses an option value: the message goes to the echo routine and the
// session's message buffer; returns 1028.
STATUS RefuseOption(LSXLsiSession* session, const char* message);

// Checks that every quoted value of an option string ends with its quote
// character. 0, or 1028 with a message naming the value's name.
STATUS CheckOptionQuotes(LSXLsiSession* session, const char* options);

// Reads an inch length option into twips. Absent: *present false, *twips
// unchanged, 0. Negative: 1028 with a message; beyond the 16-bit field the
// value is held at 65,535 twips.
// The value is read into the session's second value slot.
STATUS ReadLengthOption(LSXLsiSession* session, const char* options, const char* name, bool* present,
                        uint16_t* twips);

// The texts after a named resource reference's head: server, path, the
// replica id (written only when it is 16 hexadecimal digits, else left as
// the zeros already there) and the name.
void PutResourceReferenceTexts(uint8_t* at, const std::string& server, const std::string& path,
                               const std::string& replica, const std::string& name);
