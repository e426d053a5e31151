#include "htmlimport/paragraph_ops.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <type_traits>

#include "builders/builder_common.h"
#include "core/colors.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "htmlimport/font_stack.h"
#include "htmlimport/pending_records.h"
#include "htmlimport/run_styles.h"

void NoteStatus(htmlimport_info* im, STATUS status) {
  if (status != NOERROR && im->WalkStatus == NOERROR) im->WalkStatus = status;
}

namespace {

const uint8_t* currentHeader(const alterctx_info* c) {
  return c->writer.item ? c->writer.item->state->defaultTextHeader : nullptr;
}

// What the paragraph parser reads and writes besides the string: the
// context's parse areas and the session's scratch slot. A parse is a
// function of the string and of these, so the block rules, which parse the
// same few strings again and again, take a repeated parse from a small
// memo. The slot is written only from its start, each value over the one
// before, so a parse leaves a fixed prefix there and the rest untouched.
struct ParagraphParse {
  _CDPABDEFEXT defs[2];
  parachange_info changes;
  uint32_t include[2];
  uint32_t exclude[2];
  parashift_info shifts;
  paramask_info masks[2];
  STATUS status;

  void read(const alterctx_info* c) {
    std::memcpy(defs, c->paragraphChange, sizeof defs);
    changes = c->paragraphChanges;
    std::memcpy(include, c->paragraphInclude, sizeof include);
    std::memcpy(exclude, c->paragraphExclude, sizeof exclude);
  }
  // The state a parse starts from (shifts and masks are only written).
  bool sameStart(const alterctx_info* c) const {
    return std::memcmp(defs, c->paragraphChange, sizeof defs) == 0 &&
           std::memcmp(&changes, &c->paragraphChanges, sizeof changes) == 0 &&
           std::memcmp(include, c->paragraphInclude, sizeof include) == 0 &&
           std::memcmp(exclude, c->paragraphExclude, sizeof exclude) == 0;
  }
  bool sameResult(const ParagraphParse& o) const {
    return status == o.status && std::memcmp(defs, o.defs, sizeof defs) == 0 &&
           std::memcmp(&changes, &o.changes, sizeof changes) == 0 &&
           std::memcmp(include, o.include, sizeof include) == 0 &&
           std::memcmp(exclude, o.exclude, sizeof exclude) == 0 &&
           std::memcmp(&shifts, &o.shifts, sizeof shifts) == 0 && std::memcmp(masks, o.masks, sizeof masks) == 0;
  }
  void parse(QuelmRTItem* item, const char* string) {
    status = item->ParseParagraphString(string, "", defs, &changes, include, exclude, &shifts, masks);
  }
  void write(alterctx_info* c) const {
    std::memcpy(c->paragraphChange, defs, sizeof defs);
    c->paragraphChanges = changes;
    std::memcpy(c->paragraphInclude, include, sizeof include);
    std::memcpy(c->paragraphExclude, exclude, sizeof exclude);
    c->paragraphShifts = shifts;
    std::memcpy(c->paragraphChangeMask, masks, sizeof masks);
  }
};

// Fixed arrays only: a thread-local with a destructor would keep the
// library from unloading. Longer strings or slot values are not kept.
constexpr size_t kRememberedText = 256;
constexpr size_t kRememberedSlot = 256;

struct RememberedParse {
  bool used;
  size_t textLength;
  char text[kRememberedText];
  const char* slot;  // the scratch slot the parse wrote
  ParagraphParse before;
  ParagraphParse after;
  size_t slotLength;
  char slotPrefix[kRememberedSlot];  // what the parse left at the slot's start

  bool holds(const char* s, size_t length) const {
    return used && textLength == length && std::memcmp(text, s, length) == 0;
  }
  void keep(const char* s, size_t length, const char* writtenSlot, const ParagraphParse& from,
            const ParagraphParse& to, size_t written) {
    used = true;
    textLength = length;
    std::memcpy(text, s, length);
    slot = writtenSlot;
    before = from;
    after = to;
    slotLength = written;
    if (written) std::memcpy(slotPrefix, writtenSlot, written);
  }
};

constexpr size_t kRememberedParses = 32;  // a page holds more distinct strings than 8
thread_local std::array<RememberedParse, kRememberedParses> rememberedParses;
thread_local size_t nextRemembered = 0;
// The two parses served last, tried first: blocks and lists take turns
// with a few strings.
thread_local std::array<size_t, 2> lastServed = {0, 0};
static_assert(std::is_trivially_destructible_v<RememberedParse>);

STATUS parseParagraph(alterctx_info* c, const char* string) {
  QuelmRTItem* item = c->writer.item;
  char* slot = item->session ? item->session->ValueSlot2 : nullptr;
  const size_t length = std::strlen(string);
  auto serves = [&](const RememberedParse& r) {
    return r.slot == slot && r.holds(string, length) && r.before.sameStart(c);
  };
  auto serve = [&](const RememberedParse& r) {
    r.after.write(c);
    if (slot) std::memcpy(slot, r.slotPrefix, r.slotLength);
    return r.after.status;
  };
  for (const size_t i : lastServed)
    if (serves(rememberedParses[i])) return serve(rememberedParses[i]);
  for (size_t i = 0; i < kRememberedParses; ++i) {
    if (!serves(rememberedParses[i])) continue;
    lastServed = {i, lastServed[0]};
    return serve(rememberedParses[i]);
  }
  ParagraphParse before;
  before.read(c);
  const bool rememberable = length <= kRememberedText;
  if (!slot || !rememberable) {
    ParagraphParse after = before;
    after.parse(item, string);
    after.write(c);
    if (rememberable) rememberedParses[nextRemembered++ % kRememberedParses].keep(string, length, slot, before, after, 0);
    return after.status;
  }
  // The real parse, and two more over the slot filled with 0x00 and 0xFF:
  // the slot's prefix that both leave alike is what the parse wrote.
  const std::string input(slot, kValueSlotSize);
  ParagraphParse low = before, high = before;
  std::memset(slot, 0x00, kValueSlotSize);
  low.parse(item, string);
  const std::string lowSlot(slot, kValueSlotSize);
  std::memset(slot, 0xFF, kValueSlotSize);
  high.parse(item, string);
  size_t written = 0;
  while (written < kValueSlotSize && slot[written] == lowSlot[written]) ++written;
  std::memcpy(slot, input.data(), kValueSlotSize);
  ParagraphParse after = before;
  after.parse(item, string);
  after.write(c);
  if (written <= kRememberedSlot && after.sameResult(low) && after.sameResult(high) &&
      std::memcmp(slot, lowSlot.data(), written) == 0 &&
      std::memcmp(slot + written, input.data() + written, kValueSlotSize - written) == 0)
    rememberedParses[nextRemembered++ % kRememberedParses].keep(string, length, slot, before, after, written);
  return after.status;
}

}  // namespace

void AppendEmptyText(alterctx_info* c, htmlimport_info* im) {
  NoteStatus(im, AppendTextRecord("", 0, currentHeader(c), im));
}

void AppendLineBreakText(alterctx_info* c, htmlimport_info* im) {
  NoteStatus(im, AppendTextRecord("", 1, currentHeader(c), im));
}

namespace {
// The colour an element gives a break in it, when it gives one.
struct breakcolor_info {
  bool given = false;
  uint16_t index = 0;
  uint32_t rgb = 0;
};

breakcolor_info breakColor(htmlimport_info* im, htmlnode_info* element) {
  breakcolor_info color;
  if (!element) return color;
  TrimRunStyles(im);
  const runstyle_info* style = RunStyleOf(im, element);
  const char* value = style ? (style->link ? style->own : style->any)[RunColor].value : nullptr;
  color.given = value && *value && ParseColor(value, &color.index, &color.rgb) == NOERROR;
  return color;
}

// The COLOR record a run of this colour is bracketed with.
std::array<uint8_t, 8> colorRecord(const breakcolor_info& color) {
  return {static_cast<uint8_t>(SIG_CD_COLOR), 8, 0x01, 0x00, RGBRed(color.rgb),
          static_cast<uint8_t>(color.rgb >> 8), static_cast<uint8_t>(color.rgb >> 16), 0};
}
}  // namespace

void AppendLineBreakInRun(alterctx_info* c, htmlimport_info* im, htmlnode_info* br) {
  pendrec_info *text = nullptr, *end = nullptr;
  const uint8_t* header = currentHeader(c);
  const uint16_t signature = im->RightToLeft ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  if (!header || !LastColorBracket(im, &text, &end) || text->signature != signature || text->length < 8 ||
      std::memcmp(text->data() + 4, header + 4, 4) != 0) {
    AppendLineBreakText(c, im);
    return;
  }
  const breakcolor_info own = breakColor(im, br ? br->Parent : nullptr);
  const std::array<uint8_t, 8> record = colorRecord(own);
  const pendrec_info* runColor = text->next();
  const bool rgbRun = runColor->length == record.size() && std::memcmp(runColor->data(), record.data(), 4) == 0;
  if (!own.given || !rgbRun || std::memcmp(runColor->data(), record.data(), record.size()) == 0) {
    ColorBracketAppend inRun(im, text, end);
    AppendLineBreakText(c, im);
    return;
  }
  // A break the page put in an element of another colour is no part of the
  // run: it goes out in its own colour, as a text there would, and a span
  // of that colour read back brings the same bracket again.
  NoteStatus(im, AppendBeginRecord(signature, 0, im));
  if (uint8_t* font = CurrentImportFont(c)) font[2] = static_cast<uint8_t>(own.index);
  AppendLineBreakText(c, im);
  auto* slot = reinterpret_cast<uint8_t*>(im->Session->ValueSlot1);
  std::memcpy(slot, record.data(), record.size());
  NoteStatus(im, AppendPendingRecord(slot, static_cast<uint8_t>(SIG_CD_COLOR), 8, im));
  NoteStatus(im, AppendEndRecord(signature, 0, im));
}

void ResetRunFont(alterctx_info* c, htmlimport_info* im, htmlnode_info* element) {
  uint8_t* font = CurrentImportFont(c);
  if (!font) return;
  std::memcpy(font, im->FontDepth > 0 ? FontStackFont(im, im->FontDepth) : kRunStartFont, 4);
  font[0] = ElementFace(c, im, element, font[0]);
}

uint8_t ElementFace(alterctx_info* c, htmlimport_info* im, htmlnode_info* element, uint8_t otherwise) {
  if (!element) return otherwise;
  TrimRunStyles(im);
  const runstyle_info* style = RunStyleOf(im, element);
  if (!style) return otherwise;
  if (style->monospace) return 4;
  return style->family ? RunFamilyFace(c, im, style->family) : otherwise;
}

void WriteRunningDefinition(alterctx_info* c, htmlimport_info* im) {
  const uint16_t id = static_cast<uint16_t>(c->currentPabRef[2] | (c->currentPabRef[3] << 8));
  if (im->UnwrittenPabId == 0 || im->UnwrittenPabId != id) return;
  im->UnwrittenPabId = 0;
  c->currentPab.pab.id = id;
  WriteImportDefinition(c, im, &c->currentPab);
}

void WriteRunningReference(alterctx_info* c, htmlimport_info* im) {
  WriteRunningDefinition(c, im);
  NoteStatus(im, WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, &c->writer));
}

void ImportParagraphBreak(alterctx_info* c, htmlimport_info* im) {
  NoteStatus(im, WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, &c->writer));
  WriteRunningReference(c, im);
  AppendEmptyText(c, im);
  im->TextSinceParagraph = 0;
}

void RaiseToInputPabIds(alterctx_info* c, htmlimport_info* im) {
  const reclist_info* list = c->inputList;
  pendinglookups_info& l = im->Lookups;
  if (!list || l.HighestList != list || l.HighestHead != list->head || l.HighestTail != list->tail) {
    l.HighestPabId = FindHighestPabID(list);
    l.HighestList = list;
    l.HighestHead = list ? list->head : nullptr;
    l.HighestTail = list ? list->tail : nullptr;
  }
  if (l.HighestPabId > c->highestPabId) c->highestPabId = l.HighestPabId;
}

namespace {
STATUS appendDefaultDefinition(htmlimport_info* im) {
  _CDPABDEFEXT pab;
  DefaultPabTemplate(&pab);
  pab.pab.id = 1;
  const uint16_t length = std::clamp<uint16_t>(pab.pab.length, kPabBaseLength, kPabFullLength);
  return AppendPendingRecord(reinterpret_cast<const uint8_t*>(&pab), SIG_CD_PABDEFINITION, length, im);
}

// Whether text in this definition stands where the default definition puts
// it: the same alignment, margins, list, hiding and direction. Spacing and
// the keep and paginate flags do not move it.
bool placesAsDefault(const _CDPABDEFEXT& d) {
  _CDPABDEFEXT def;
  DefaultPabTemplate(&def);
  constexpr uint16_t kIgnoredFlags = PABFLAG_PAGINATE_BEFORE | PABFLAG_KEEP_WITH_NEXT | PABFLAG_KEEP_TOGETHER |
                                     PABFLAG_PROPAGATE | PABFLAG_TOUCHED;
  constexpr uint16_t kIgnoredFlags2 = PABFLAG2_RM_DERIVED | PABFLAG2_MORE_FLAGS;
  const bool extended = d.pab.length >= kPabMarginLength;
  const bool more = d.pab.length >= kPabFullLength && (d.pab.flags2 & PABFLAG2_MORE_FLAGS);
  return d.pab.justification == def.pab.justification && d.pab.leftMargin == def.pab.leftMargin &&
         d.pab.rightMargin == def.pab.rightMargin && d.pab.firstLineLeftMargin == def.pab.firstLineLeftMargin &&
         (d.pab.flags & ~kIgnoredFlags) == (def.pab.flags & ~kIgnoredFlags) &&
         (d.pab.flags2 & ~kIgnoredFlags2) == (def.pab.flags2 & ~kIgnoredFlags2) &&
         (!extended ||
          (d.leftMarginOffset == def.leftMarginOffset && d.leftMarginPercent == def.leftMarginPercent &&
           d.firstLineLeftMarginOffset == def.firstLineLeftMarginOffset &&
           d.firstLineLeftMarginPercent == def.firstLineLeftMarginPercent &&
           d.rightMarginOffset == def.rightMarginOffset && d.rightMarginPercent == def.rightMarginPercent)) &&
         (!more || (d.flags3 & (PABFLAG3_HIDE_EMBEDDED | PABFLAG3_HIDE_MOBILE)) == 0);
}

// The import's first definition took id 1 in an item that held none: when
// it does not place text as the default does, the default goes in under 1
// in front of it and it takes the next id.
void keepFirstIdForDefault(alterctx_info* c, htmlimport_info* im, _CDPABDEFEXT* d) {
  if (d->pab.id != 1 || im->FirstIdJudged) return;
  im->FirstIdJudged = 1;
  if (placesAsDefault(*d)) return;
  NoteStatus(im, appendDefaultDefinition(im));
  if (c->highestPabId < 1) c->highestPabId = 1;
  d->pab.id = ++c->highestPabId;
}
}  // namespace

STATUS AppendFirstDefinition(alterctx_info* c, htmlimport_info* im) {
  RaiseToInputPabIds(c, im);
  if (c->highestPabId != 0) return NOERROR;
  c->highestPabId = 1;
  return appendDefaultDefinition(im);
}

_CDPABDEFEXT* NewImportDefinition(alterctx_info* c, htmlimport_info* im) {
  RaiseToInputPabIds(c, im);
  im->NewPab = c->currentPab;
  im->NewPab.pab.id = ++c->highestPabId;
  return &im->NewPab;
}

bool ParseImportParagraph(alterctx_info* c, htmlimport_info* im, const char* string, bool preset) {
  for (_CDPABDEFEXT& parsed : c->paragraphChange) {
    parsed.pab.flags = 0;
    parsed.pab.flags2 = 0;
  }
  if (preset) {
    const uint16_t first = im->TableLevel > 0 ? 134 : 0;
    c->paragraphChanges = parachange_info{first, 0, 0, 0, 4, 0};
  }
  std::memset(c->paragraphChangeMask, 0, sizeof c->paragraphChangeMask);
  // A string the parser refuses leaves the definition as it was; without an
  // item there is no parser.
  if (!c->writer.item) return false;
  if (!string)
    return c->writer.item->ParseParagraphString(string, "", c->paragraphChange, &c->paragraphChanges,
                                                c->paragraphInclude, c->paragraphExclude, &c->paragraphShifts,
                                                c->paragraphChangeMask) == NOERROR;
  return parseParagraph(c, string) == NOERROR;
}

void ParseAndApplyParagraph(alterctx_info* c, htmlimport_info* im, const char* string, _CDPABDEFEXT* target,
                            bool preset, bool listIndentation) {
  if (!ParseImportParagraph(c, im, string, preset)) return;
  ApplyParagraphChanges(target, &c->paragraphChange[0], &c->paragraphChanges, c->paragraphInclude[0],
                        c->paragraphExclude[0], c->paragraphShifts, &c->paragraphChangeMask[0], listIndentation,
                        false);
}

void CellMarginFix(htmlimport_info* im, _CDPABDEFEXT* d) {
  if (im->TableLevel <= 0 || d->pab.length <= kPabBaseLength) return;
  if (d->firstLineLeftMarginOffset >= 1440) d->firstLineLeftMarginOffset -= 1440;  // offset 74
  if (d->leftMarginOffset >= 1440) d->leftMarginOffset -= 1440;                    // offset 70
}

bool EndsWithLineBreak(const htmlimport_info* im) {
  const pendrec_info* last = im->PendingInsert ? im->PendingInsert : im->PendingLast;
  pendrec_info *text = nullptr, *end = nullptr;
  if (LastColorBracket(im, &text, &end)) last = text;
  // A right-to-left run's break is one too.
  return last && (last->signature == SIG_CD_TEXT || last->signature == SIG_CD_BIDI_TEXT) && last->length == 9 &&
         last->data()[8] == 0;
}

namespace {
// Records that show nothing of their own in front of a paragraph's text.
bool ShowsNothing(const pendrec_info* n) {
  switch (n->signature) {
    case SIG_CD_TEXT:
    case SIG_CD_BIDI_TEXT:
      return n->length <= 8;
    case SIG_CD_PABDEFINITION:
    case SIG_CD_PABREFERENCE:
    case SIG_CD_PABHIDE:
    case SIG_CD_STYLENAME:
    case SIG_CD_BORDERINFO:
    case SIG_CD_HTML_ATTRIBUTES:
    case SIG_CD_ANCHOR:
    case SIG_CD_BEGIN:
    case SIG_CD_END:
    case SIG_CD_COLOR:
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_HOTSPOTBEGIN2:
    case SIG_CD_HOTSPOTBEGIN3:
    case SIG_CD_TARGET:
    case SIG_CD_RESOURCE:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool OpensParagraph(const htmlimport_info* im) {
  // A long run of records that show nothing is not worth walking for each
  // text: past this many the text is taken to stand inside its line.
  constexpr int kLookBack = 64;
  const pendrec_info* n = InsertPointRecord(im);
  for (int seen = 0; n && seen < kLookBack; n = n->prev(), ++seen) {
    if (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_TABLECELL ||
        n->signature == SIG_CD_NESTEDTABLECELL)
      return true;
    if (!ShowsNothing(n)) return false;
  }
  // The list's head: the first block of the body opens the item's paragraph.
  return !n && im->BodyFirstBlock;
}

bool FollowsLineBreak(const htmlimport_info* im) {
  constexpr int kLookBack = 64;
  const pendrec_info* n = InsertPointRecord(im);
  for (int seen = 0; n && seen < kLookBack; n = n->prev(), ++seen) {
    if ((n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT) && n->length > 8) {
      if (n->data()[n->length - 1] == 0) return true;
      if (!std::all_of(n->data() + 8, n->data() + n->length, [](uint8_t b) { return b == ' '; })) return false;
    } else if (!ShowsNothing(n)) {
      return false;
    }
  }
  return false;
}

namespace {
// HTML appended into a cell of a table the import did not build: its
// margins are measured from the body's inch, the cell's paragraphs stand
// in from the cell's own left edge, and none runs past its right edge.
bool fitToEnclosingCell(const alterctx_info* c, const htmlimport_info* im, _CDPABDEFEXT* d) {
  uint16_t left = 0, right = 0;
  if (im->TableLevel > 0 || d->pab.length < kPabBaseLength || !WriterCellEdges(c->writer, &left, &right))
    return false;
  // A definition read back from what the import wrote stands in the cell already.
  if (!ParagraphOutsideCell(*d, left, right)) return false;
  const int32_t edge = left + kCellInset, limit = right > kCellInset ? right - kCellInset : edge;
  auto inCell = [&](uint16_t margin) {
    const int32_t v = edge + static_cast<int32_t>(margin) - 1440;
    return static_cast<uint16_t>(v < edge ? edge : v > limit ? limit : v);
  };
  d->pab.leftMargin = inCell(d->pab.leftMargin);
  d->pab.firstLineLeftMargin = inCell(d->pab.firstLineLeftMargin);
  if (d->pab.rightMargin == 0 || d->pab.rightMargin > limit) d->pab.rightMargin = static_cast<uint16_t>(limit);
  if (d->pab.length > kPabBaseLength) {
    if (d->firstLineLeftMarginOffset >= 1440) d->firstLineLeftMarginOffset -= 1440;
    if (d->leftMarginOffset >= 1440) d->leftMarginOffset -= 1440;
  }
  return true;
}
}  // namespace

void WriteImportDefinition(alterctx_info* c, htmlimport_info* im, _CDPABDEFEXT* d) {
  keepFirstIdForDefault(c, im, d);
  _CDPABDEFEXT fitted = *d;
  const _CDPABDEFEXT* written = fitToEnclosingCell(c, im, &fitted) ? &fitted : d;
  im->LastWrittenPab = *written;
  NoteStatus(im, WriteRecord(reinterpret_cast<const uint8_t*>(written), SIG_CD_PABDEFINITION, written->pab.length,
                             &c->writer));
}

blockstyle_info ImportBlockStyle(const htmlimport_info* im) {
  blockstyle_info style;
  style.units = &im->Units;
  style.rules1 = im->CssRules;
  style.rules2 = im->CssRules2;
  style.rightToLeft = im->RightToLeft != 0;
  style.tableLevel = static_cast<uint16_t>(im->TableLevel > 0 ? im->TableLevel : 0);
  style.climbs = im->StyleClimbs;
  style.inlineAnswers = im->InlineAnswers;
  return style;
}
