// Paragraph definition records (0xFF82) and paragraph property strings:
// the record layout, the parsed form of a property string with its mask,
// and the application of a parse to one record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host_types.h"

constexpr uint16_t kPabBaseLength = 70;      // without the margin words
constexpr uint16_t kPabMarginLength = 82;    // with the six margin words
constexpr uint16_t kPabFullLength = 90;      // with the extension and third flags
constexpr uint16_t kPabMaxTabs = 20;
constexpr uint16_t kPabTypedTabs = 16;       // tabs whose kind fits the 32-bit tab-type word
constexpr int32_t kPercentTwips = 12024;     // twips of a 100 percent margin

#pragma pack(push, 1)
// The stored paragraph definition in its basic 70-byte form.
struct CDPABDEFINITION {
  uint16_t signature;
  uint16_t length;
  uint16_t id;
  uint16_t justification;   // 0 left, 1 right, 2 full, 3 center, 4 none
  uint16_t lineSpacing;     // 0 single, 1 one and a half, 2 double
  uint16_t spacingAbove;
  uint16_t spacingBelow;
  uint16_t leftMargin;      // twips
  uint16_t rightMargin;
  uint16_t firstLineLeftMargin;
  uint16_t tabCount;        // 0: tab[0] holds a uniform interval
  int16_t tabs[kPabMaxTabs];
  uint16_t flags;
  uint32_t tabTypes;        // two bits per tab
  uint16_t flags2;
};
static_assert(sizeof(CDPABDEFINITION) == kPabBaseLength);

// The full 90-byte form; also the parsed form of a property string.
struct _CDPABDEFEXT {
  CDPABDEFINITION pab;
  uint16_t leftMarginOffset;
  uint16_t leftMarginPercent;
  uint16_t firstLineLeftMarginOffset;
  uint16_t firstLineLeftMarginPercent;
  uint16_t rightMarginOffset;
  uint16_t rightMarginPercent;
  uint32_t extensionFlags;
  uint32_t flags3;
};
static_assert(sizeof(_CDPABDEFEXT) == kPabFullLength);
#pragma pack(pop)

// Flag bits of the first flag word.
constexpr uint16_t PABFLAG_PAGINATE_BEFORE = 0x0001;
constexpr uint16_t PABFLAG_KEEP_WITH_NEXT = 0x0002;
constexpr uint16_t PABFLAG_KEEP_TOGETHER = 0x0004;
constexpr uint16_t PABFLAG_PROPAGATE = 0x0008;
constexpr uint16_t PABFLAG_HIDE_READ = 0x0010;
constexpr uint16_t PABFLAG_HIDE_EDIT = 0x0020;
constexpr uint16_t PABFLAG_HIDE_PRINT = 0x0040;
constexpr uint16_t PABFLAG_DISPLAY_RIGHT = 0x0080;
constexpr uint16_t PABFLAG_TOUCHED = 0x0100;  // set on every definition a change touches
constexpr uint16_t PABFLAG_HIDE_COPY = 0x0200;
constexpr uint16_t PABFLAG_BULLET = 0x0400;
constexpr uint16_t PABFLAG_HIDE_IF = 0x0800;
constexpr uint16_t PABFLAG_NUMBERED = 0x1000;
constexpr uint16_t PABFLAG_HIDE_PREVIEW_READ = 0x2000;
constexpr uint16_t PABFLAG_HIDE_PREVIEW_EDIT = 0x4000;
constexpr uint16_t PABFLAG_HIDE_NOTES = 0x8000;
constexpr uint16_t PABFLAG_LIST_BITS = 0x1400;

// Second flag word.
constexpr uint16_t PABFLAG2_HIDE_WEB = 0x0001;
constexpr uint16_t PABFLAG2_LM_OFFSET = 0x0004;
constexpr uint16_t PABFLAG2_LM_PERCENT = 0x0008;
constexpr uint16_t PABFLAG2_LMF_OFFSET = 0x0010;
constexpr uint16_t PABFLAG2_LMF_PERCENT = 0x0020;
constexpr uint16_t PABFLAG2_RM_OFFSET = 0x0040;
constexpr uint16_t PABFLAG2_RM_PERCENT = 0x0080;
constexpr uint16_t PABFLAG2_LM_DEFAULT = 0x0100;
constexpr uint16_t PABFLAG2_LMF_DEFAULT = 0x0200;
constexpr uint16_t PABFLAG2_RM_DERIVED = 0x0400;
constexpr uint16_t PABFLAG2_RTL = 0x4000;
constexpr uint16_t PABFLAG2_MORE_FLAGS = 0x8000;  // the third flag word is in use
constexpr uint16_t PABFLAG2_LIST_BITS = 0x3802;

// Third flag word and the extension flags.
constexpr uint32_t PABFLAG3_HIDE_EMBEDDED = 0x1;
constexpr uint32_t PABFLAG3_HIDE_MOBILE = 0x2;
constexpr uint32_t PABFLAG3_LAYER_USES_RM = 0x4;
constexpr uint32_t PABEXT_FLAGS3_IN_USE = 0x1;

// List-type bits of the include and exclude sets.
constexpr uint32_t PABLIST_ANY = 0x001;  // "LIST_TYPE"
constexpr uint32_t PABLIST_BULLET = 0x002;
constexpr uint32_t PABLIST_NUMBERED = 0x004;
constexpr uint32_t PABLIST_CHECKED = 0x008;
constexpr uint32_t PABLIST_CIRCLE = 0x010;
constexpr uint32_t PABLIST_SQUARE = 0x020;
constexpr uint32_t PABLIST_UNCHECKED = 0x040;
constexpr uint32_t PABLIST_LOWER_ALPHA = 0x080;
constexpr uint32_t PABLIST_LOWER_ROMAN = 0x100;
constexpr uint32_t PABLIST_UPPER_ALPHA = 0x200;
constexpr uint32_t PABLIST_UPPER_ROMAN = 0x400;
constexpr uint32_t PABLIST_TYPES = 0x7FE;  // every bit that names one type

// Which parts of a parsed definition a string gave (one flag per slot).
enum PabMaskSlot : int {
  PM_LEFT_MARGIN = 0,
  PM_RIGHT_MARGIN = 1,
  PM_FIRST_LINE_MARGIN = 2,
  PM_ABOVE = 3,
  PM_BELOW = 4,
  PM_INTERLINE = 5,
  PM_TABS = 6,
  PM_TAB_INTERVAL = 7,
  PM_JUSTIFY = 8,
  PM_FLAGS = 9,
  PM_FLAGS_ADD = 10,
  PM_FLAGS_REMOVE = 11,
  PM_LEFT_EXTENDED = 12,
  PM_RIGHT_EXTENDED = 13,
  PM_FIRST_LINE_EXTENDED = 14,
  PM_SHIFT_LEFT_OFFSET = 15,
  PM_SHIFT_RIGHT_OFFSET = 16,
  PM_SHIFT_LEFT_PERCENT = 17,
  PM_SHIFT_RIGHT_PERCENT = 18,
  PM_LIST_INCLUDE = 19,
  PM_LIST_EXCLUDE = 20,
  PM_SLOT_COUNT = 21
};

struct paramask_info {
  uint32_t given[PM_SLOT_COUNT];
};

// The change words: shared by both strings of a parse, kept by the caller
// between parse and apply. The third pair holds the low 16 bits of the
// third flag word.
struct parachange_info {
  uint16_t flagsAdd;
  uint16_t flagsRemove;
  uint16_t flags2Add;
  uint16_t flags2Remove;
  uint16_t flags3Add;
  uint16_t flags3Remove;
};

// Shifts read from the first string: twips and percent.
struct parashift_info {
  int32_t leftOffset;
  int32_t rightOffset;
  int32_t leftPercent;
  int32_t rightPercent;
};

// The list type of a definition as one bit of the list sets (0: no list).
uint32_t PabListType(const _CDPABDEFEXT& pab);
// True when the set names the definition's list type (PABLIST_ANY: any list).
bool PabListNamedBy(const _CDPABDEFEXT& pab, uint32_t listSet);

// Reads a stored paragraph definition (0xFF82) from [begin, end) into out: the
// record's own length must be at least 70 and fit the bytes given; up to
// 90 bytes are taken and the rest of out is zeroed. False when malformed.
bool ReadPabRecord(const uint8_t* begin, const uint8_t* end, _CDPABDEFEXT* out);
// A record is stored back by copying its first PabLength bytes.
inline uint16_t PabLength(const _CDPABDEFEXT& pab) { return pab.pab.length; }

// Applies one parse (the first string's definition, include and exclude
// sets and mask) to one definition record held in the full 90-byte form;
// its length field may grow to 82 or 90 but never beyond 90. The parsed
// definition and the mask are completed on the first call of an operation,
// so pass the same ones to each paragraph of that operation.
void ApplyParagraphChanges(_CDPABDEFEXT* record, _CDPABDEFEXT* parsed, parachange_info* changes,
                           uint32_t include, uint32_t exclude, const parashift_info& shifts,
                           paramask_info* mask, bool listIndentation, bool layerRightMargin);
