/*
 * Reads paragraph property strings into a set of values and changes, and applies such a set to
 * stored paragraph records. Parsing fills a definition, list sets and a mask for each of up to two
 * strings, while both strings add to one shared set of change words. The mask says which values
 * were given, and the applying side goes by it alone. Applying runs in numbered steps whose order
 * matters: early steps add form bits, values and mask entries that later ones carry out. It
 * therefore writes into the parse results it is handed, and a caller that needs them unchanged
 * must pass copies.
 */
#include "core/paragraphs.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/option_strings.h"
#include "core/paragraph_words.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/units.h"

// ---------------------------------------------------------------------------
// List types

uint32_t PabListType(const _CDPABDEFEXT& pab) {
  // Both masked words must equal a table entry exactly, so a combination of list bits that the
  // table lacks yields 0, just as no list does.
  uint16_t f = pab.pab.flags & PABFLAG_LIST_BITS;
  uint16_t f2 = pab.pab.flags2 & PABFLAG2_LIST_BITS;
  // Entry 0 is LIST_TYPE, which stands for any list and is no type of its own.
  for (size_t i = 1; i < kPabListWordCount; ++i)
    if (kPabListWords[i].flags == f && kPabListWords[i].flags2 == f2) return kPabListWords[i].listBit;
  return 0;
}

bool PabListNamedBy(const _CDPABDEFEXT& pab, uint32_t listSet) {
  // The any-list bit goes by the first flag word alone, so it also covers list bits for which
  // PabListType finds no entry.
  if ((listSet & PABLIST_ANY) && (pab.pab.flags & PABFLAG_LIST_BITS)) return true;
  uint32_t type = PabListType(pab);
  return type != 0 && (listSet & type) != 0;
}

// Out stays untouched when the bounds or the length are bad, but is already filled when only the
// signature is wrong, so its content counts only on true.
bool ReadPabRecord(const uint8_t* begin, const uint8_t* end, _CDPABDEFEXT* out) {
  if (!begin || !end || !out || end < begin) return false;
  size_t available = static_cast<size_t>(end - begin);
  if (available < 4) return false;
  uint16_t length;
  // The length is the second 16-bit word. Copying it avoids a misaligned read, as begin may be any
  // byte address.
  std::memcpy(&length, begin + 2, sizeof length);
  if (length < kPabBaseLength || length > available) return false;
  std::memset(out, 0, sizeof *out);
  // A record longer than the structure is accepted and cut, yet its length field keeps the stored
  // number. Code that uses the length as a size must clamp it, as PabComparisonForm does.
  std::memcpy(out, begin, length < kPabFullLength ? length : kPabFullLength);
  return out->pab.signature == SIG_CD_PABDEFINITION;
}

// ---------------------------------------------------------------------------
// Reading property strings

namespace {

// Converting a double outside the target range is undefined in C++, hence the limits before the
// cast. 2.9 gives 2, -2.9 gives -2, 1e12 gives 2147483647 and NaN gives 0.
int32_t truncToInt32(double value) {
  if (std::isnan(value)) return 0;
  value = std::trunc(value);
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// An integer as far as it reads: blanks, sign, digits; 0 when none.
int64_t readInteger(const char* text) {
  // Text after the digits is ignored: " -12%" gives -12, and a lone sign gives 0.
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    // Digits past this bound are skipped, not added, so value stays below 10^13 and cannot
    // overflow. Such a number is far above 16 bits, so percentField still clamps it to 65535.
    if (value < 1000000000000LL) value = value * 10 + (*p - '0');
    ++p;
  }
  return negative ? -value : value;
}

// Margins are unsigned in the record: a negative or oversized length is
// clamped to the field rather than wrapped.
uint16_t inchField(const char* text) { return ClampToUnsigned16(InchTextToTwips(text)); }
uint16_t percentField(const char* text) { return ClampToUnsigned16(readInteger(text)); }

// Any other word, an empty one included, means one and a half lines.
uint16_t spacingValue(const char* text) {
  if (EqualsNoCase(text, "DOUBLE")) return 2;
  if (EqualsNoCase(text, "SINGLE")) return 0;
  return 1;
}

// The index is the stored value and has to agree with the order in justifyWord. An unknown word
// reads as LEFT.
uint16_t justifyValue(const char* text) {
  static const char* const kNames[] = {"LEFT", "RIGHT", "FULL", "CENTER", "NONE"};
  for (uint16_t i = 0; i < 5; ++i)
    if (EqualsNoCase(text, kNames[i])) return i;
  return 0;
}

bool isTabSeparator(char c) { return c == '"' || c == ',' || c == ';' || c == ' '; }

// Reads positions such as "L0.5;R1": the first is left at 720 twips, the second right at 1440,
// which gives tabCount 2 and tabTypes 1 << 2 = 4. Types are OR-ed in, so the definition must
// arrive with tabTypes 0. An empty value means no tabs and an interval of 0.
void readTabs(const char* value, _CDPABDEFEXT* def) {
  CDPABDEFINITION& pab = def->pab;
  if (*value == '\0') {
    pab.tabs[0] = 0;
    pab.tabCount = 0;
    return;
  }
  const char* p = value;
  uint16_t count = 0;
  while (count < kPabMaxTabs) {
    uint32_t type;
    switch (*p) {
      case 'L': case 'l': type = 0; ++p; break;
      case 'R': case 'r': type = 1; ++p; break;
      case 'D': case 'd': type = 2; ++p; break;
      case 'C': case 'c': type = 3; ++p; break;
      default:
        // A position without a letter is a left tab and must start with a digit or a point. Any
        // other character ends the reading, and the tabs read so far are kept.
        if ((*p >= '0' && *p <= '9') || *p == '.') {
          type = 0;
          break;
        }
        pab.tabCount = count;
        return;
    }
    pab.tabs[count] = ClampToSigned16(InchTextToTwips(p));
    // The type word holds two bits for each of the first 16 tabs only;
    // later tabs stay left rather than shift past the word.
    if (type != 0 && count < kPabTypedTabs) pab.tabTypes |= type << (2 * count);
    ++count;
    while (*p && !isTabSeparator(*p)) ++p;
    // The end is tested both after the number and after the separators, so a trailing ';' adds no
    // further tab.
    if (*p == '\0') break;
    while (isTabSeparator(*p)) ++p;
    if (*p == '\0') break;
  }
  pab.tabCount = count;
}

// One string of a parse into its definition, sets and mask.
void parseOne(const char* text, bool isFirst, char* slot, size_t slotSize, _CDPABDEFEXT* def,
              parachange_info* ch, uint32_t* include, uint32_t* exclude, parashift_info* shifts,
              paramask_info* mask) {
  uint32_t* m = mask->given;
  // Only the flag words are reset. Other fields keep what the caller put there unless a key gives
  // them, and the mask tells the two cases apart.
  def->pab.flags = 0;
  def->pab.flags2 = 0;
  // A found value overwrites the slot, so it must be converted before the next key is looked up.
  // An absent key leaves the slot alone, which is why two spellings can be joined with || below.
  auto get = [&](const char* key) { return GetPropertyValue(text, key, slot, slotSize) == 1; };

  if (isFirst) {
    // Shifts are read from the first string only, so the mask of the second never has these
    // entries from a parse. The comma expression puts both the value and its mask entry under the
    // if.
    if (get("ShiftLeftOffset=")) shifts->leftOffset = InchTextToTwips(slot), m[PM_SHIFT_LEFT_OFFSET] = 1;
    if (get("ShiftRightOffset=")) shifts->rightOffset = InchTextToTwips(slot), m[PM_SHIFT_RIGHT_OFFSET] = 1;
    if (get("ShiftLeftPercent=")) shifts->leftPercent = truncToInt32(ReadDecimal(slot)), m[PM_SHIFT_LEFT_PERCENT] = 1;
    if (get("ShiftRightPercent="))
      shifts->rightPercent = truncToInt32(ReadDecimal(slot)), m[PM_SHIFT_RIGHT_PERCENT] = 1;
  }

  // A margin form named by a key: set in the definition and in the change words.
  uint16_t keyForms = 0;
  // In the definition the form named last replaces its partner. keyForms records the same bits
  // apart from flag words, so that NO_FLAGS below can tell them from bits set by bare words.
  auto marginForm = [&](uint16_t set, uint16_t clear) {
    def->pab.flags2 = static_cast<uint16_t>((def->pab.flags2 | set) & ~clear);
    keyForms = static_cast<uint16_t>((keyForms | set) & ~clear);
    ch->flags2Add |= set;
    ch->flags2Remove |= clear;
    m[PM_FLAGS_ADD] = 1;
    m[PM_FLAGS_REMOVE] = 1;
  };

  // The '=' is part of the key, so this one is not found inside "LEFTMARGINOFFSET=" or
  // "LEFTMARGINFIRST=".
  if (get("LEFTMARGIN=")) def->pab.leftMargin = inchField(slot), m[PM_LEFT_MARGIN] = 1;
  if (get("RIGHTMARGIN=")) def->pab.rightMargin = inchField(slot), m[PM_RIGHT_MARGIN] = 1;
  if (get("LEFTMARGINFIRST=")) def->pab.firstLineLeftMargin = inchField(slot), m[PM_FIRST_LINE_MARGIN] = 1;
  if (get("LEFTMARGINOFFSET=")) {
    def->leftMarginOffset = inchField(slot);
    m[PM_LEFT_EXTENDED] = 1;
    marginForm(PABFLAG2_LM_OFFSET, PABFLAG2_LM_PERCENT);
  }
  if (get("LEFTMARGINPERCENT=")) {
    def->leftMarginPercent = percentField(slot);
    m[PM_LEFT_EXTENDED] = 1;
    marginForm(PABFLAG2_LM_PERCENT, PABFLAG2_LM_OFFSET);
  }
  // Through the else, an offset wins over a percent for the first line. For the left and right
  // margins both are read and the percent, coming second, decides the form in the definition.
  if (get("FirstLeftMarginOffset=") || get("FirstLineLeftMarginOffset=")) {
    def->firstLineLeftMarginOffset = inchField(slot);
    m[PM_FIRST_LINE_EXTENDED] = 1;
    marginForm(PABFLAG2_LMF_OFFSET, PABFLAG2_LMF_PERCENT);
  } else if (get("FirstLeftMarginPercent=") || get("FirstLineLeftMarginPercent=")) {
    def->firstLineLeftMarginPercent = percentField(slot);
    m[PM_FIRST_LINE_EXTENDED] = 1;
    marginForm(PABFLAG2_LMF_PERCENT, PABFLAG2_LMF_OFFSET);
  }
  if (get("RightMarginOffset=")) {
    def->rightMarginOffset = inchField(slot);
    m[PM_RIGHT_EXTENDED] = 1;
    // A right margin given by the string is no longer a derived one, so the derived mark goes
    // along with the other form.
    marginForm(PABFLAG2_RM_OFFSET, PABFLAG2_RM_PERCENT | PABFLAG2_RM_DERIVED);
  }
  if (get("RightMarginPercent=")) {
    uint16_t percent = percentField(slot);
    // A percent of 0, which text without digits also gives, is read as the full 100.
    def->rightMarginPercent = percent == 0 ? 100 : percent;
    m[PM_RIGHT_EXTENDED] = 1;
    marginForm(PABFLAG2_RM_PERCENT, PABFLAG2_RM_OFFSET | PABFLAG2_RM_DERIVED);
  }
  if (get("Above=")) def->pab.spacingAbove = spacingValue(slot), m[PM_ABOVE] = 1;
  if (get("Below=")) def->pab.spacingBelow = spacingValue(slot), m[PM_BELOW] = 1;
  if (get("InterLine=")) def->pab.lineSpacing = spacingValue(slot), m[PM_INTERLINE] = 1;
  if (get("TabInterval=")) {
    // The interval shares tabs[0] with the first listed tab; a tabCount of 0 is what marks it as
    // an interval.
    def->pab.tabs[0] = ClampToSigned16(InchTextToTwips(slot));
    def->pab.tabCount = 0;
    m[PM_TAB_INTERVAL] = 1;
  }
  if (get("Tabs=")) readTabs(slot, def), m[PM_TABS] = 1;
  if (get("Justify=")) def->pab.justification = justifyValue(slot), m[PM_JUSTIFY] = 1;

  for (size_t i = 0; i < kPabFlagWordCount; ++i) {
    const pabflagword_info& w = kPabFlagWords[i];
    const char* hit = FindKeyword(text, w.word);
    if (!hit) continue;
    // The character before the word selects its effect: "+WORD" adds the bit, "-WORD" removes it,
    // and a bare word states the flags themselves. A hit at the very start has no character before
    // it, and hit[-1] would read outside the string.
    char before = hit == text ? '\0' : hit[-1];
    auto bit16 = static_cast<uint16_t>(w.bit);
    if (before == '+') {
      if (w.which == PabFlagWord::First) ch->flagsAdd |= bit16;
      else if (w.which == PabFlagWord::Second) ch->flags2Add |= bit16;
      else ch->flags3Add |= bit16;
      m[PM_FLAGS_ADD] = 1;
    } else if (before == '-') {
      if (w.which == PabFlagWord::First) ch->flagsRemove |= bit16;
      else if (w.which == PabFlagWord::Second) ch->flags2Remove |= bit16;
      else ch->flags3Remove |= bit16;
      m[PM_FLAGS_REMOVE] = 1;
    } else {
      if (w.which == PabFlagWord::First) def->pab.flags |= bit16;
      else if (w.which == PabFlagWord::Second) def->pab.flags2 |= bit16;
      else def->flags3 |= w.bit;
      // Unlike '+' and '-', which fill the change words, this makes step 12 of
      // ApplyParagraphChanges replace both flag words of the record.
      m[PM_FLAGS] = 1;
    }
    // A margin form excludes its partner, but removing one leaves the other.
    if (w.partner && before != '-') {
      ch->flags2Remove |= static_cast<uint16_t>(w.partner);
      m[PM_FLAGS_REMOVE] = 1;
    }
  }

  uint32_t in = 0, out = 0;
  // The loop follows the table, not the string, so "last" below means last in the table. A bare
  // word also discards the '+' words met before it, while one met after it is added to the set.
  for (size_t i = 0; i < kPabListWordCount; ++i) {
    const pablistword_info& w = kPabListWords[i];
    const char* hit = FindKeyword(text, w.word);
    if (!hit) continue;
    char before = hit == text ? '\0' : hit[-1];
    if (before == '+') {
      in |= w.listBit;
      m[PM_LIST_INCLUDE] = 1;
    } else if (before == '-') {
      out |= w.listBit;
      m[PM_LIST_EXCLUDE] = 1;
    } else {
      in = w.listBit;  // the last bare list word wins
      m[PM_LIST_INCLUDE] = 1;
    }
  }

  if (FindTextNoCase(text, "NO_FLAGS")) {
    // Bits from bare words are dropped here, but the change words gathered from '+' and '-' words
    // still apply.
    def->pab.flags = 0;
    // The margin forms that keys of this string named stay: clearing them
    // would drop the margin value those keys gave.
    def->pab.flags2 = keyForms;
    m[PM_FLAGS] = 1;
  }
  *include = in;
  *exclude = out;
}

}  // namespace

STATUS QuelmRTItem::ParseParagraphString(const char* first, const char* second, _CDPABDEFEXT defs[2],
                                         parachange_info* changes, uint32_t include[2], uint32_t exclude[2],
                                         parashift_info* shifts, paramask_info masks[2]) {
  if (!first || !defs || !changes || !include || !exclude || !shifts || !masks) return STS_BAD_ARGUMENT;
  // Both masks are cleared even when the second string is absent, so nothing of that definition
  // counts. The change words are not cleared: parseOne adds to them, and the caller must start
  // them at zero.
  std::memset(masks, 0, 2 * sizeof(paramask_info));
  *shifts = parashift_info{};
  char localSlot[kValueSlotSize];
  // With a session, values pass through its ValueSlot2, so neither input string may lie there: the
  // first value found would overwrite the text still being searched. PabsEqual uses the same slot.
  char* slot = session ? session->ValueSlot2 : localSlot;
  const char* texts[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    // A skipped string leaves its definition and list sets as the caller passed them.
    if (!texts[i] || texts[i][0] == '\0') continue;
    parseOne(texts[i], i == 0, slot, kValueSlotSize, &defs[i], changes, &include[i], &exclude[i], shifts,
             &masks[i]);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Applying a parse to one record

namespace {

// The sum is formed in 64 bits and then limited: 100 with -360 gives 0, and 65500 with 360 gives
// 65535.
uint16_t addClamped(uint16_t value, int64_t delta) { return ClampToUnsigned16(static_cast<int64_t>(value) + delta); }

// Both words have to be cleared. A style bit left in flags2 would change the next list, as a
// bullet with 0x0002 is a Checked_List.
void removeList(CDPABDEFINITION& pab) {
  pab.flags &= static_cast<uint16_t>(~PABFLAG_LIST_BITS);
  pab.flags2 &= static_cast<uint16_t>(~PABFLAG2_LIST_BITS);
}

// Clears what lies beyond the stored length, so that fields the record does
// not hold read as 0 and never leak into a longer form.
void clearBeyondLength(_CDPABDEFEXT* r) {
  uint16_t length = r->pab.length;
  if (length >= kPabFullLength) return;
  auto* bytes = reinterpret_cast<uint8_t*>(r);
  // With a length of 82, bytes 82 to 89 are cleared. A length below the base size still leaves the
  // base fields alone.
  size_t from = length < kPabBaseLength ? kPabBaseLength : length;
  std::memset(bytes + from, 0, kPabFullLength - from);
}

}  // namespace

// Steps 3 to 8 store margin values and gather their form bits in the change words, which steps 14
// and 17 carry out. Removal comes before adding, so a bit in both words ends up set. A null
// pointer leaves the record as it is.
void ApplyParagraphChanges(_CDPABDEFEXT* record, _CDPABDEFEXT* parsed, parachange_info* changes,
                           uint32_t include, uint32_t exclude, const parashift_info& shiftsIn,
                           paramask_info* mask, bool listIndentation, bool layerRightMargin) {
  if (!record || !parsed || !changes || !mask) return;
  CDPABDEFINITION& r = record->pab;
  _CDPABDEFEXT& p = *parsed;
  parachange_info& c = *changes;
  uint32_t* m = mask->given;
  parashift_info shift = shiftsIn;
  bool extended = false;  // a margin word was set: the record needs 82 bytes
  bool derivedRight = false;
  clearBeyondLength(record);
  // The third flag word exists only in a record of full length, so its mark is not consulted in a
  // shorter one.
  bool thirdInUse = r.length >= kPabFullLength && (record->extensionFlags & PABEXT_FLAGS3_IN_USE);

  // 1.
  r.flags |= PABFLAG_TOUCHED;

  // 2. Lists move in or out by a fixed indent unless the string sets margins itself.
  uint32_t saved15 = m[PM_SHIFT_LEFT_OFFSET], saved17 = m[PM_SHIFT_LEFT_PERCENT];
  if (listIndentation) {
    bool marginsGiven =
        m[PM_LEFT_MARGIN] || m[PM_FIRST_LINE_MARGIN] || m[PM_LEFT_EXTENDED] || m[PM_FIRST_LINE_EXTENDED];
    // A paragraph that is already a list is not indented again when its type changes.
    bool notList = (r.flags & PABFLAG_LIST_BITS) == 0 && (r.flags2 & PABFLAG2_LIST_BITS) == 0;
    int32_t direction = 0;
    if (m[PM_LIST_INCLUDE] && (include & PABLIST_TYPES) && notList && !marginsGiven)
      direction = 1;
    else if (m[PM_LIST_EXCLUDE] && PabListNamedBy(*record, exclude) && !marginsGiven)
      direction = -1;
    if (direction != 0) {
      // 360 twips are a quarter inch: a left margin of 1440 becomes 1800 on entering a list, and
      // leaving it brings back 1440. A shift given by the string keeps its own value.
      if (!m[PM_SHIFT_LEFT_OFFSET]) shift.leftOffset = 360 * direction, m[PM_SHIFT_LEFT_OFFSET] = 1;
      if (!m[PM_SHIFT_LEFT_PERCENT]) shift.leftPercent = 3 * direction, m[PM_SHIFT_LEFT_PERCENT] = 1;
    }
  }

  // 3. Left margin.
  if (m[PM_LEFT_MARGIN]) {
    r.leftMargin = p.pab.leftMargin;
    // The plain margin is copied into the offset form so that both agree: with a left margin of
    // 2880, leftMarginOffset becomes 2880 too. Setting the extended mask entry makes step 6 store
    // it. The first line follows unless the string gives it a margin of its own.
    if (listIndentation) {
      if (!m[PM_FIRST_LINE_MARGIN]) r.firstLineLeftMargin = p.pab.leftMargin;
      if (!m[PM_LEFT_EXTENDED]) {
        m[PM_LEFT_EXTENDED] = 1;
        p.leftMarginOffset = p.pab.leftMargin;
        p.pab.flags2 |= PABFLAG2_LM_OFFSET;
        c.flags2Add |= PABFLAG2_LM_OFFSET;
        c.flags2Remove |= PABFLAG2_LM_DEFAULT | PABFLAG2_LM_PERCENT;
        m[PM_FLAGS_ADD] = m[PM_FLAGS_REMOVE] = 1;
      }
      if (!m[PM_FIRST_LINE_EXTENDED] && !m[PM_FIRST_LINE_MARGIN]) {
        m[PM_FIRST_LINE_EXTENDED] = 1;
        p.firstLineLeftMarginOffset = p.pab.leftMargin;
        p.pab.flags2 |= PABFLAG2_LMF_OFFSET;
        c.flags2Add |= PABFLAG2_LMF_OFFSET;
        c.flags2Remove |= PABFLAG2_LMF_DEFAULT | PABFLAG2_LMF_PERCENT;
        m[PM_FLAGS_ADD] = m[PM_FLAGS_REMOVE] = 1;
      }
    }
  } else if (m[PM_SHIFT_LEFT_OFFSET]) {
    r.leftMargin = addClamped(r.leftMargin, shift.leftOffset);
    if (listIndentation) {
      c.flags2Remove |= PABFLAG2_LM_DEFAULT | PABFLAG2_LMF_DEFAULT;
      m[PM_FLAGS_REMOVE] = 1;
    }
  }

  // 4. Right margin.
  if (m[PM_RIGHT_MARGIN]) {
    r.rightMargin = p.pab.rightMargin;
    if (listIndentation && !m[PM_RIGHT_EXTENDED]) {
      m[PM_RIGHT_EXTENDED] = 1;
      // A right margin of 0 is expressed as 100 percent, since an offset of 0 would be a distance
      // of nothing.
      if (p.pab.rightMargin == 0) {
        p.rightMarginPercent = 100;
        p.pab.flags2 |= PABFLAG2_RM_PERCENT;
        c.flags2Add |= PABFLAG2_RM_PERCENT;
        c.flags2Remove |= PABFLAG2_RM_OFFSET;
      } else {
        p.rightMarginOffset = p.pab.rightMargin;
        p.pab.flags2 |= PABFLAG2_RM_OFFSET;
        c.flags2Add |= PABFLAG2_RM_OFFSET;
        c.flags2Remove |= PABFLAG2_RM_PERCENT;
      }
    }
  } else {
    if (m[PM_SHIFT_RIGHT_OFFSET]) r.rightMargin = addClamped(r.rightMargin, shift.rightOffset);
    if (listIndentation && !m[PM_RIGHT_EXTENDED] &&
        (r.flags2 & (PABFLAG2_RM_OFFSET | PABFLAG2_RM_PERCENT | PABFLAG2_RM_DERIVED)) == 0) {
      // The record has no right margin form yet, so a derived 100 percent is prepared. It is
      // stored by step 17, which runs only when PM_FLAGS_ADD is set.
      c.flags2Add |= PABFLAG2_RM_PERCENT | PABFLAG2_RM_DERIVED;
      c.flags2Remove |= PABFLAG2_RM_OFFSET;
      p.rightMarginPercent = 100;
      derivedRight = true;
    }
  }

  // 5. First-line margin.
  if (m[PM_FIRST_LINE_MARGIN]) {
    r.firstLineLeftMargin = p.pab.firstLineLeftMargin;
    if (listIndentation) {
      // The copying also works the other way: a first-line margin given alone sets the left margin
      // as well.
      if (!m[PM_LEFT_MARGIN] && !m[PM_FIRST_LINE_EXTENDED]) r.leftMargin = p.pab.firstLineLeftMargin;
      if (!m[PM_FIRST_LINE_EXTENDED]) {
        m[PM_FIRST_LINE_EXTENDED] = 1;
        p.firstLineLeftMarginOffset = p.pab.firstLineLeftMargin;
        p.pab.flags2 |= PABFLAG2_LMF_OFFSET;
        c.flags2Add |= PABFLAG2_LMF_OFFSET;
        c.flags2Remove |= PABFLAG2_LMF_DEFAULT | PABFLAG2_LMF_PERCENT;
      }
    }
  } else if (m[PM_SHIFT_LEFT_OFFSET]) {
    // The same shift moves the left margin in step 3, so the distance between the first line and
    // the rest is kept unless a value is clamped.
    r.firstLineLeftMargin = addClamped(r.firstLineLeftMargin, shift.leftOffset);
    if (listIndentation) c.flags2Remove |= PABFLAG2_LMF_DEFAULT;
  }

  // Taken after steps 3 to 5, so it covers forms the record already had and forms the parse named.
  // The shifts below move only a form found here.
  uint16_t formFlags = static_cast<uint16_t>(r.flags2 | p.pab.flags2);

  // 6. Extended left margin.
  if (m[PM_LEFT_EXTENDED]) {
    c.flags2Remove |= PABFLAG2_LM_DEFAULT | PABFLAG2_LMF_DEFAULT;
    m[PM_FLAGS_REMOVE] = 1;
    if (p.pab.flags2 & PABFLAG2_LM_OFFSET) {
      record->leftMarginOffset = p.leftMarginOffset;
      extended = true;
      if (listIndentation) {
        if (!m[PM_FIRST_LINE_EXTENDED] && !m[PM_FIRST_LINE_MARGIN]) {
          m[PM_FIRST_LINE_EXTENDED] = 1;
          p.firstLineLeftMarginOffset = p.leftMarginOffset;
          p.pab.flags2 |= PABFLAG2_LMF_OFFSET;
          c.flags2Add |= PABFLAG2_LMF_OFFSET;
          c.flags2Remove |= PABFLAG2_LMF_PERCENT;
        }
        // The plain margins follow the extended one only where the string gave no plain margin, so
        // a given value is not overwritten.
        if (!m[PM_LEFT_MARGIN]) r.leftMargin = p.leftMarginOffset;
        if (!m[PM_FIRST_LINE_MARGIN] && !m[PM_LEFT_MARGIN]) r.firstLineLeftMargin = p.leftMarginOffset;
      }
    }
    if (p.pab.flags2 & PABFLAG2_LM_PERCENT) {
      record->leftMarginPercent = p.leftMarginPercent;
      extended = true;
      if (listIndentation) {
        if (!m[PM_FIRST_LINE_EXTENDED] && !m[PM_FIRST_LINE_MARGIN]) {
          m[PM_FIRST_LINE_EXTENDED] = 1;
          p.firstLineLeftMarginPercent = p.leftMarginPercent;
          record->firstLineLeftMarginPercent = p.leftMarginPercent;
          p.pab.flags2 |= PABFLAG2_LMF_PERCENT;
          c.flags2Add |= PABFLAG2_LMF_PERCENT;
          c.flags2Remove |= PABFLAG2_LMF_OFFSET;
        }
        // kPercentTwips is the width taken for 100 percent. The product is formed in 64 bits and
        // the result limited to the 16-bit field.
        uint16_t twips = ClampToUnsigned16(static_cast<int64_t>(p.leftMarginPercent) * kPercentTwips / 100);
        if (!m[PM_LEFT_MARGIN]) r.leftMargin = twips;
        if (!m[PM_FIRST_LINE_MARGIN] && !m[PM_LEFT_MARGIN]) r.firstLineLeftMargin = twips;
      }
    }
  } else if (m[PM_SHIFT_LEFT_OFFSET] || m[PM_SHIFT_LEFT_PERCENT]) {
    // Each shift moves the margin form it names; an absent shift reads 0.
    c.flags2Remove |= PABFLAG2_LM_DEFAULT | PABFLAG2_LMF_DEFAULT;
    m[PM_FLAGS_REMOVE] = 1;
    if (m[PM_SHIFT_LEFT_OFFSET] && (formFlags & PABFLAG2_LM_OFFSET)) {
      // A stored 0 counts as the default of one inch, so a shift of 360 gives 1440 + 360 = 1800,
      // not 360.
      if (record->leftMarginOffset == 0) {
        record->leftMarginOffset = ClampToUnsigned16(static_cast<int64_t>(shift.leftOffset) + kTwipsPerInch);
        r.flags2 &= static_cast<uint16_t>(~PABFLAG2_LM_DEFAULT);
      } else {
        record->leftMarginOffset = addClamped(record->leftMarginOffset, shift.leftOffset);
      }
      extended = true;
    }
    if (m[PM_SHIFT_LEFT_PERCENT] && (formFlags & PABFLAG2_LM_PERCENT)) {
      // A stored 0 is taken as 12 percent here: a shift of 3 gives 15 and one of -3 gives 9.
      if (record->leftMarginPercent == 0) {
        record->leftMarginPercent = ClampToUnsigned16(static_cast<int64_t>(shift.leftPercent) + 12);
        r.flags2 &= static_cast<uint16_t>(~PABFLAG2_LM_DEFAULT);
      } else {
        record->leftMarginPercent = addClamped(record->leftMarginPercent, shift.leftPercent);
      }
      extended = true;
    }
  }

  // 7. Extended right margin.
  if (m[PM_RIGHT_EXTENDED]) {
    if (p.pab.flags2 & PABFLAG2_RM_OFFSET) {
      record->rightMarginOffset = p.rightMarginOffset;
      c.flags2Add |= PABFLAG2_RM_OFFSET;
      c.flags2Remove |= PABFLAG2_RM_PERCENT;
      extended = true;
    }
    if (p.pab.flags2 & PABFLAG2_RM_PERCENT) {
      if (p.rightMarginPercent == 0) p.rightMarginPercent = 100;
      record->rightMarginPercent = p.rightMarginPercent;
      c.flags2Add |= PABFLAG2_RM_PERCENT;
      c.flags2Remove |= PABFLAG2_RM_OFFSET;
      extended = true;
    }
    // The change words gathered above have no effect unless these two entries are set.
    if (p.pab.flags2 & (PABFLAG2_RM_OFFSET | PABFLAG2_RM_PERCENT)) m[PM_FLAGS_ADD] = m[PM_FLAGS_REMOVE] = 1;
  } else if (m[PM_SHIFT_RIGHT_OFFSET] || m[PM_SHIFT_RIGHT_PERCENT]) {
    if (m[PM_SHIFT_RIGHT_OFFSET] && (formFlags & PABFLAG2_RM_OFFSET)) {
      // No default is assumed on the right: an offset of 0 shifted by 360 becomes 360.
      record->rightMarginOffset = addClamped(record->rightMarginOffset, shift.rightOffset);
      extended = true;
    }
    if (m[PM_SHIFT_RIGHT_PERCENT] && (formFlags & PABFLAG2_RM_PERCENT)) {
      record->rightMarginPercent = addClamped(record->rightMarginPercent, shift.rightPercent);
      extended = true;
    }
  }

  // 8. Extended first-line margin.
  if (m[PM_FIRST_LINE_EXTENDED]) {
    c.flags2Remove |= PABFLAG2_LMF_DEFAULT;
    m[PM_FLAGS_REMOVE] = 1;
    if (p.pab.flags2 & PABFLAG2_LMF_OFFSET) {
      record->firstLineLeftMarginOffset = p.firstLineLeftMarginOffset;
      c.flags2Add |= PABFLAG2_LMF_OFFSET;
      c.flags2Remove |= PABFLAG2_LMF_PERCENT;
      extended = true;
    }
    if (p.pab.flags2 & PABFLAG2_LMF_PERCENT) {
      record->firstLineLeftMarginPercent = p.firstLineLeftMarginPercent;
      c.flags2Add |= PABFLAG2_LMF_PERCENT;
      c.flags2Remove |= PABFLAG2_LMF_OFFSET;
      extended = true;
    }
    // The word just written takes effect only with its form bit.
    if (p.pab.flags2 & (PABFLAG2_LMF_OFFSET | PABFLAG2_LMF_PERCENT)) m[PM_FLAGS_ADD] = 1;
  } else if (m[PM_SHIFT_LEFT_OFFSET] || m[PM_SHIFT_LEFT_PERCENT]) {
    c.flags2Remove |= PABFLAG2_LMF_DEFAULT;
    m[PM_FLAGS_REMOVE] = 1;
    if (m[PM_SHIFT_LEFT_OFFSET] && (formFlags & PABFLAG2_LMF_OFFSET)) {
      // The starting points are those of step 6, so a first line at its default moves together
      // with the left margin.
      if (record->firstLineLeftMarginOffset == 0) {
        record->firstLineLeftMarginOffset =
            ClampToUnsigned16(static_cast<int64_t>(shift.leftOffset) + kTwipsPerInch);
        r.flags2 &= static_cast<uint16_t>(~PABFLAG2_LMF_DEFAULT);
      } else {
        record->firstLineLeftMarginOffset = addClamped(record->firstLineLeftMarginOffset, shift.leftOffset);
      }
      extended = true;
    }
    if (m[PM_SHIFT_LEFT_PERCENT] && (formFlags & PABFLAG2_LMF_PERCENT)) {
      if (record->firstLineLeftMarginPercent == 0) {
        record->firstLineLeftMarginPercent = ClampToUnsigned16(static_cast<int64_t>(shift.leftPercent) + 12);
        r.flags2 &= static_cast<uint16_t>(~PABFLAG2_LMF_DEFAULT);
      } else {
        record->firstLineLeftMarginPercent = addClamped(record->firstLineLeftMarginPercent, shift.leftPercent);
      }
      extended = true;
    }
  }

  // 9. to 11. Spacing, tabs, justification.
  if (m[PM_ABOVE]) r.spacingAbove = p.pab.spacingAbove;
  if (m[PM_BELOW]) r.spacingBelow = p.pab.spacingBelow;
  if (m[PM_INTERLINE]) r.lineSpacing = p.pab.lineSpacing;
  if (m[PM_TABS]) {
    // Positions past the new count stay in the record; PabComparisonForm clears them before
    // comparing.
    uint16_t count = p.pab.tabCount > kPabMaxTabs ? kPabMaxTabs : p.pab.tabCount;
    r.tabCount = count;
    for (uint16_t i = 0; i < count; ++i) r.tabs[i] = p.pab.tabs[i];
    r.tabTypes = p.pab.tabTypes;
  }
  if (m[PM_TAB_INTERVAL]) {
    r.tabs[0] = p.pab.tabs[0];
    r.tabCount = 0;
  }
  if (m[PM_JUSTIFY]) r.justification = p.pab.justification;

  // 12. Bare flag words replace the two flag words; bare third-word flags
  // are added, since the text form never names the third word's other bits.
  if (m[PM_FLAGS]) {
    // Forms the record had are dropped here as well. Those set in steps 3 to 5 survive because
    // they were put into the parsed flags2 and not just into the change words.
    r.flags = p.pab.flags;
    r.flags2 = p.pab.flags2;
    if (p.flags3 != 0) {
      record->flags3 |= p.flags3;
      thirdInUse = true;
    }
  }

  // 13. Lists named by '-' words.
  if (m[PM_LIST_EXCLUDE] && PabListNamedBy(*record, exclude)) removeList(r);

  // 14. '-' words.
  if (m[PM_FLAGS_REMOVE]) {
    r.flags &= static_cast<uint16_t>(~c.flagsRemove);
    r.flags2 &= static_cast<uint16_t>(~c.flags2Remove);
    record->flags3 &= ~static_cast<uint32_t>(c.flags3Remove);
  }

  // 15. The first list type of the include set.
  if (m[PM_LIST_INCLUDE] && include != 0) {
    if (include & PABLIST_TYPES) removeList(r);
    // The index runs from 1 to 11 and is taken modulo 11, so entries 1 to 10 come first and entry
    // 0 last. One entry is applied, and with several in the set the table order decides.
    for (size_t i = 1; i <= kPabListWordCount; ++i) {
      const pablistword_info& w = kPabListWords[i % kPabListWordCount];  // LIST_TYPE last
      if (!(include & w.listBit)) continue;
      if (w.listBit == PABLIST_ANY) {
        r.flags |= PABFLAG_BULLET;
      } else {
        r.flags |= w.flags;
        r.flags2 |= w.flags2;
      }
      break;
    }
  }

  // 16. Paragraphs of a layer use its right margin.
  if (layerRightMargin) {
    r.flags2 |= PABFLAG2_MORE_FLAGS;
    // The extension word is replaced as a whole. The length is left to step 19, which grows a
    // short record because thirdInUse is set.
    record->extensionFlags = PABEXT_FLAGS3_IN_USE;
    if (r.length < kPabFullLength)
      record->flags3 = PABFLAG3_LAYER_USES_RM;
    else
      record->flags3 |= PABFLAG3_LAYER_USES_RM;
    thirdInUse = true;
  }

  // 17. '+' words.
  if (m[PM_FLAGS_ADD]) {
    r.flags |= c.flagsAdd;
    r.flags2 |= c.flags2Add;
    if (c.flags3Add != 0) {
      // The third word counts only with its two marks set and a full-length record; step 19
      // provides the length.
      r.flags2 |= PABFLAG2_MORE_FLAGS;
      record->extensionFlags |= PABEXT_FLAGS3_IN_USE;
      record->flags3 |= c.flags3Add;
      thirdInUse = true;
    }
    // A right margin percent derived by list indentation lands with its value.
    if (derivedRight && (c.flags2Add & PABFLAG2_RM_PERCENT) && record->rightMarginPercent == 0) {
      // A percent the record already holds is kept; the derived one fills only an empty field.
      record->rightMarginPercent = p.rightMarginPercent;
      extended = true;
    }
  }

  // 18.
  if (listIndentation) {
    // The entries made up in step 2 depended on this record's list state and must not shift the
    // next one. Other mask entries set on the way remain.
    m[PM_SHIFT_LEFT_OFFSET] = saved15;
    m[PM_SHIFT_LEFT_PERCENT] = saved17;
  }

  // 19. Length: the smallest stored form that holds what was set.
  if (thirdInUse && record->flags3 != 0) {
    // The length only grows: a base record with a new margin offset becomes 82 bytes, one with
    // third-word flags 90, and a longer record keeps its size.
    if (r.length < kPabFullLength) r.length = kPabFullLength;
    record->extensionFlags |= PABEXT_FLAGS3_IN_USE;
    r.flags2 |= PABFLAG2_MORE_FLAGS;
  } else if (extended && r.length < kPabMarginLength) {
    r.length = kPabMarginLength;
  }
  if (r.length < kPabFullLength) {
    // A record below full length cannot hold the third word, so marks claiming one are taken back.
    record->extensionFlags &= ~PABEXT_FLAGS3_IN_USE;
    r.flags2 &= static_cast<uint16_t>(~PABFLAG2_MORE_FLAGS);
  }
  // Cleared again because the steps above may have written fields that the final length does not
  // cover.
  clearBeyondLength(record);
}
