/*
 * Tests paragraph records against a parsed filter, tests two records for equality, and writes a
 * record back as property text. The filter test goes by the mask, so values the filter string did
 * not give play no part. Equality is decided on cleaned copies, byte by byte. The writer sends its
 * pieces through a bounded buffer that remembers whether text was dropped, and that becomes its
 * result. Records are only read here, but the equality test overwrites two value slots of a
 * session it is given.
 */
#include "core/paragraph_text.h"

#include <cstdio>
#include <cstring>

#include "core/session.h"
#include "core/units.h"

// The tests are joined by AND and the first mismatch ends them, so a mask without entries matches
// any record. Mask entries for shifts and for added or removed flags are not looked at.
int PabMatchesFilter(const _CDPABDEFEXT& record, const _CDPABDEFEXT& parsed, uint32_t include, uint32_t exclude,
                     const paramask_info& mask) {
  const CDPABDEFINITION& r = record.pab;
  const CDPABDEFINITION& p = parsed.pab;
  const uint32_t* m = mask.given;

  if (m[PM_LEFT_MARGIN] && r.leftMargin != p.leftMargin) return 0;
  if (m[PM_RIGHT_MARGIN] && r.rightMargin != p.rightMargin) return 0;
  if (m[PM_FIRST_LINE_MARGIN] && r.firstLineLeftMargin != p.firstLineLeftMargin) return 0;

  // A margin form matches when the record uses the same form with the same value.
  auto sameForm = [&](uint16_t offsetBit, uint16_t percentBit, uint16_t rOffset, uint16_t pOffset,
                      uint16_t rPercent, uint16_t pPercent) {
    // Both form bits are compared first: a record that uses an offset does not match a filter that
    // gives a percent, even if the numbers agree. A value counts only under its own bit.
    uint16_t bits = offsetBit | percentBit;
    if ((r.flags2 & bits) != (p.flags2 & bits)) return false;
    if ((r.flags2 & offsetBit) && rOffset != pOffset) return false;
    if ((r.flags2 & percentBit) && rPercent != pPercent) return false;
    return true;
  };
  if (m[PM_LEFT_EXTENDED] &&
      !sameForm(PABFLAG2_LM_OFFSET, PABFLAG2_LM_PERCENT, record.leftMarginOffset, parsed.leftMarginOffset,
                record.leftMarginPercent, parsed.leftMarginPercent))
    return 0;
  if (m[PM_RIGHT_EXTENDED] &&
      !sameForm(PABFLAG2_RM_OFFSET, PABFLAG2_RM_PERCENT, record.rightMarginOffset, parsed.rightMarginOffset,
                record.rightMarginPercent, parsed.rightMarginPercent))
    return 0;
  if (m[PM_FIRST_LINE_EXTENDED] &&
      !sameForm(PABFLAG2_LMF_OFFSET, PABFLAG2_LMF_PERCENT, record.firstLineLeftMarginOffset,
                parsed.firstLineLeftMarginOffset, record.firstLineLeftMarginPercent,
                parsed.firstLineLeftMarginPercent))
    return 0;

  if (m[PM_LIST_INCLUDE] && !PabListNamedBy(record, include)) return 0;
  if (m[PM_LIST_EXCLUDE] && PabListNamedBy(record, exclude)) return 0;

  if (m[PM_ABOVE] && r.spacingAbove != p.spacingAbove) return 0;
  if (m[PM_BELOW] && r.spacingBelow != p.spacingBelow) return 0;
  if (m[PM_INTERLINE] && r.lineSpacing != p.lineSpacing) return 0;

  if (m[PM_TABS]) {
    // The counts are equal past this line, so one clamp serves both records. It keeps the loop
    // inside tabs when a stored count is above kPabMaxTabs.
    if (r.tabCount != p.tabCount || r.tabTypes != p.tabTypes) return 0;
    uint16_t count = r.tabCount > kPabMaxTabs ? kPabMaxTabs : r.tabCount;
    for (uint16_t i = 0; i < count; ++i)
      if (r.tabs[i] != p.tabs[i]) return 0;
  }
  // An interval is kept in tabs[0] with a tabCount of 0. Without the count test, a record whose
  // first listed tab happens to stand at that position would match.
  if (m[PM_TAB_INTERVAL] && (r.tabs[0] != p.tabs[0] || r.tabCount != 0)) return 0;
  if (m[PM_JUSTIFY] && r.justification != p.justification) return 0;
  // Flag words compare the whole first flag word, except that the list bits
  // are left to the list test when the filter names lists: otherwise a
  // filter such as "HIDE_READ BULLET" could match no paragraph at all.
  if (m[PM_FLAGS]) {
    uint16_t compared = (m[PM_LIST_INCLUDE] || m[PM_LIST_EXCLUDE]) ? static_cast<uint16_t>(~PABFLAG_LIST_BITS) : 0xFFFF;
    // This is equality, not a subset test: a record with two flags set does not match a filter
    // that sets just one of them.
    if ((r.flags & compared) != (p.flags & compared)) return 0;
  }
  return 1;
}

void PabComparisonForm(const _CDPABDEFEXT& pab, _CDPABDEFEXT* out) {
  // Only the stored length is copied over the zeroed form, so bytes the record does not hold
  // compare as 0: with a length of 82, bytes 82 to 89 stay 0.
  const size_t n = pab.pab.length < kPabFullLength ? pab.pab.length : kPabFullLength;
  std::memset(out, 0, sizeof *out);
  std::memcpy(out, &pab, n);
  CDPABDEFINITION& p = out->pab;
  p.length = 0;
  p.id = 0;
  for (uint16_t t = p.tabCount; t < kPabMaxTabs; ++t) p.tabs[t] = 0;
}

int PabsEqual(LSXLsiSession* session, const _CDPABDEFEXT& a, const _CDPABDEFEXT& b) {
  if (a.pab.length != b.pab.length) return 0;
  uint8_t localA[kPabFullLength], localB[kPabFullLength];
  uint8_t* areaA = session ? reinterpret_cast<uint8_t*>(session->ValueSlot1) : localA;
  uint8_t* areaB = session ? reinterpret_cast<uint8_t*>(session->ValueSlot2) : localB;
  // Both forms are finished before a slot is written, so a record that itself lies in one of the
  // slots is still read whole.
  _CDPABDEFEXT copies[2];
  PabComparisonForm(a, &copies[0]);
  PabComparisonForm(b, &copies[1]);
  std::memcpy(areaA, &copies[0], kPabFullLength);
  std::memcpy(areaB, &copies[1], kPabFullLength);
  return std::memcmp(areaA, areaB, kPabFullLength) == 0 ? 1 : 0;
}

namespace {

// Appends to a fixed destination; once it is full the rest is dropped and
// the text stays terminated.
class TextOut {
 public:
  TextOut(char* dest, size_t size) : dest_(dest), size_(size) {
    if (size_ > 0) dest_[0] = '\0';
  }
  // With size 8 and 5 characters used, adding four more needs 10 bytes: two are copied, used_
  // becomes 7 and the terminator goes to dest_[7]. After that, further text copies nothing but
  // still sets cut_.
  void add(const char* text) {
    size_t n = std::strlen(text);
    if (used_ + n + 1 > size_) {
      if (size_ > used_ + 1) {
        std::memcpy(dest_ + used_, text, size_ - used_ - 1);
        used_ = size_ - 1;
        dest_[used_] = '\0';
      }
      cut_ = true;
      return;
    }
    std::memcpy(dest_ + used_, text, n + 1);
    used_ += n;
  }
  void addInches(int32_t twips) {
    char number[32];
    FormatInches(twips, number, sizeof number);
    add(number);
  }
  // Key="inches" followed by a blank.
  void inchPart(const char* key, int32_t twips) {
    add(key);
    add("=\"");
    addInches(twips);
    add("\" ");
  }
  // Key="n%" followed by a blank.
  void percentPart(const char* key, uint16_t percent) {
    char number[16];
    std::snprintf(number, sizeof number, "%u%%", static_cast<unsigned>(percent));
    add(key);
    add("=\"");
    add(number);
    add("\" ");
  }
  // Key="word" followed by a blank.
  void wordPart(const char* key, const char* word) {
    add(key);
    add("=\"");
    add(word);
    add("\" ");
  }
  bool cut() const { return cut_; }

 private:
  char* dest_;
  size_t size_;
  size_t used_ = 0;
  bool cut_ = false;
};

// Anything but 0 and 2 is written as 1.5, the counterpart of spacingValue, which reads any other
// word as 1.
const char* spacingWord(uint16_t value) { return value == 2 ? "DOUBLE" : value == 0 ? "SINGLE" : "1.5"; }

const char* justifyWord(uint16_t value) {
  static const char* const kNames[] = {"LEFT", "RIGHT", "FULL", "CENTER"};
  return value < 4 ? kNames[value] : "NONE";
}

// Bullet is tested first and so wins if both list bits are set. Null means no list.
const char* listName(uint16_t flags, uint16_t flags2) {
  if (flags & PABFLAG_BULLET) {
    if (flags2 & 0x0002) return "Checked_List ";
    if (flags2 & 0x0800) return "Circle_List ";
    if (flags2 & 0x1000) return "Square_List ";
    if (flags2 & 0x2000) return "Unchecked_List ";
    return "Bullet ";
  }
  if (flags & PABFLAG_NUMBERED) {
    // The masked bits are matched as one value because the types share bits: 0x1802 also contains
    // 0x1002 and 0x0802, so testing them singly would confuse the three.
    switch (flags2 & PABFLAG2_LIST_BITS) {
      case 0x1802: return "Lower_Alpha_List ";
      case 0x1002: return "Lower_Roman_List ";
      case 0x1800: return "Upper_Alpha_List ";
      case 0x0802: return "Upper_Roman_List ";
      default: return "Numbered_List ";
    }
  }
  return nullptr;
}

struct flagname_info {
  uint16_t bit;
  const char* word;
};
// First-word flags in the order they are written (the list name follows these).
constexpr flagname_info kWrittenFlags[] = {
    {PABFLAG_PAGINATE_BEFORE, "PAGINATE_BEFORE "}, {PABFLAG_KEEP_WITH_NEXT, "KEEP_WITH_NEXT "},
    {PABFLAG_KEEP_TOGETHER, "KEEP_TOGETHER "},     {PABFLAG_PROPAGATE, "PROPAGATE "},
    {PABFLAG_HIDE_READ, "HIDE_READ "},             {PABFLAG_HIDE_PREVIEW_READ, "HIDE_PREVIEW_READ "},
    {PABFLAG_HIDE_EDIT, "HIDE_EDIT "},             {PABFLAG_HIDE_PREVIEW_EDIT, "HIDE_PREVIEW_EDIT "},
    {PABFLAG_HIDE_PRINT, "HIDE_PRINT "},           {PABFLAG_DISPLAY_RIGHT, "DISPLAY_RIGHT "},
    {PABFLAG_HIDE_COPY, "HIDE_COPY "},
};

}  // namespace

bool PabToText(const _CDPABDEFEXT& record, char* dest, size_t destSize, bool skipDefaults) {
  if (!dest || destSize == 0) return false;
  TextOut out(dest, destSize);
  const CDPABDEFINITION& r = record.pab;
  const uint16_t f2 = r.flags2;

  // Left margin.
  if ((f2 & PABFLAG2_LM_OFFSET) && record.leftMarginOffset != 0) {
    // An offset of 0 falls through to the other forms, but one skipped as the default ends the
    // chain: 1440 with skipDefaults writes nothing, and the plain margin does not take its place.
    if (!skipDefaults || record.leftMarginOffset != 1440) out.inchPart("LeftMarginOffset", record.leftMarginOffset);
  } else if (f2 & PABFLAG2_LM_PERCENT) {
    if (!skipDefaults || record.leftMarginPercent != 0) out.percentPart("LeftMarginPercent", record.leftMarginPercent);
  } else if (!skipDefaults || r.leftMargin != 1440) {
    out.inchPart("LeftMargin", r.leftMargin);
  }

  // Right margin.
  if (f2 & PABFLAG2_RM_OFFSET) {
    // Here an offset of 0 is written as well, and skipDefaults does not suppress it; a percent of
    // 0 falls through to the plain margin.
    out.inchPart("RightMarginOffset", record.rightMarginOffset);
  } else if ((f2 & PABFLAG2_RM_PERCENT) && record.rightMarginPercent != 0) {
    out.percentPart("RightMarginPercent", record.rightMarginPercent);
  } else if (!skipDefaults || r.rightMargin != 0) {
    out.inchPart("RightMargin", r.rightMargin);
  }

  // First-line margin.
  if ((f2 & PABFLAG2_LMF_OFFSET) && record.firstLineLeftMarginOffset != 0) {
    if (!skipDefaults || record.firstLineLeftMarginOffset != 1440)
      out.inchPart("FirstLeftMarginOffset", record.firstLineLeftMarginOffset);
  } else if (f2 & PABFLAG2_LMF_PERCENT) {
    if (!skipDefaults || record.firstLineLeftMarginPercent != 0)
      out.percentPart("FirstLeftMarginPercent", record.firstLineLeftMarginPercent);
  } else if (!skipDefaults || r.firstLineLeftMargin != 1440) {
    out.inchPart("LeftMarginFirst", r.firstLineLeftMargin);
  }

  // Spacing.
  if (!skipDefaults || r.spacingAbove != 0) out.wordPart("Above", spacingWord(r.spacingAbove));
  if (!skipDefaults || r.spacingBelow != 0) out.wordPart("Below", spacingWord(r.spacingBelow));
  if (!skipDefaults || r.lineSpacing != 0) out.wordPart("InterLine", spacingWord(r.lineSpacing));

  // Tabs.
  if (r.tabCount == 0) {
    // Both 0 and 720 twips, half an inch, count as the default interval. A 0 is written as 0.5
    // rather than as a zero distance.
    if (!skipDefaults || (r.tabs[0] != 0 && r.tabs[0] != 720)) {
      if (r.tabs[0] == 0)
        out.add("TabInterval=\"0.5\" ");
      else
        out.inchPart("TabInterval", r.tabs[0]);
    }
  } else {
    uint16_t count = r.tabCount > kPabMaxTabs ? kPabMaxTabs : r.tabCount;
    static const char kTypeLetters[] = {'L', 'R', 'D', 'C'};
    out.add("Tabs=\"");
    for (uint16_t i = 0; i < count; ++i) {
      // Tab i has its type in bits 2i and 2i+1. With tabTypes 0x24 the first three tabs get 0, 1
      // and 2, written L, R and D. Tabs from kPabTypedTabs on have no bits there and count as
      // left.
      uint32_t type = i < kPabTypedTabs ? (r.tabTypes >> (2 * i)) & 3 : 0;
      char letter[2] = {kTypeLetters[type], '\0'};
      out.add(letter);
      out.addInches(r.tabs[i]);
      if (i + 1 < count) out.add(";");
    }
    out.add("\" ");
  }

  // Justification.
  if (!skipDefaults || r.justification != 0) out.wordPart("Justify", justifyWord(r.justification));

  // Flags. NO_FLAGS reads back as "both flag words empty", so it is written
  // only when neither word holds a bit that has a word of its own.
  if (r.flags == 0 && (f2 & (PABFLAG2_HIDE_WEB | PABFLAG2_RTL)) == 0) {
    out.add("NO_FLAGS");
    return !out.cut();
  }
  for (const flagname_info& w : kWrittenFlags)
    if (r.flags & w.bit) out.add(w.word);
  if (const char* list = listName(r.flags, f2)) out.add(list);
  if (r.flags & PABFLAG_HIDE_NOTES) out.add("HIDE_NOTES ");
  if (f2 & PABFLAG2_HIDE_WEB) out.add("HIDE_WEB ");
  if (f2 & PABFLAG2_RTL) out.add("RTL ");
  return !out.cut();
}
