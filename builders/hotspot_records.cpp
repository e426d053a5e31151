/*
 * Turns one hotspot into a bracketed run of records: begin bracket, hotspot begin, script parts,
 * visible text or button, attributes, hotspot end, end bracket. planFor chooses from type and
 * flags which of these occur and what the hotspot begin carries. BuildHotspotRecords then checks
 * the input and composes the begin record directly in the session's TextBuffer, where the code
 * already lies behind room for the head. Script, button and attributes go into vectors of their
 * own, so a refusal can still leave the output untouched. Option values pass through the session's
 * ValueSlot2, which each lookup overwrites.
 */
#include "builders/hotspot_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "builders/build_refusal.h"
#include "builders/hotspot_layouts.h"
#include "builders/hotspot_attributes.h"
#include "core/font_specs.h"
#include "core/messages.h"
#include "core/option_strings.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_mem.h"
#include "host/host_sign.h"

namespace {

// Also the offset of the code in TextBuffer, so the head can be filled in without moving the code.
constexpr uint32_t kHeadLength = sizeof(hotspotbegin_head);
constexpr uint16_t kDefaultButtonWidth = 2880;  // 2 inches
constexpr double kMinButtonInches = 0.25;
constexpr double kMaxButtonInches = 22.75;
constexpr uint16_t BUTTON_NO_WRAP = 0x0002;
constexpr uint16_t BUTTON_FIT_FIXED = 0x0200;
constexpr uint16_t BUTTON_FIT_MINIMUM = 0x0400;
constexpr uint16_t BUTTON_FIT_CONTENT = 0x0800;
// Covers the three fit bits above and 0x4000, but not BUTTON_NO_WRAP.
constexpr uint16_t BUTTON_FIT_BITS = 0x4E00;
constexpr uint16_t kMaxPartSize = 20000;  // the largest part a script is cut into
constexpr uint16_t EVENT_ON_CLICK = 1;
constexpr uint16_t ACTION_JAVASCRIPT = 4;
// The record writer's largest record.
constexpr uint32_t kMaxRecord = kRecordBufferSize;

// Records are written with an even byte count: 5 becomes 6, 6 stays 6.
uint32_t roundEven(uint32_t n) { return n + (n & 1u); }

// What the hotspot begin record carries.
enum class Road { Code, JavaScript, PopupText, SubformName, NoData };

// At most one of textRecord and button is set, so the visible text goes either into a text record
// or into the button.
struct hotspotplan_info {
  Road road;
  uint16_t beginSignature;
  uint16_t endSignature;
  bool textRecord;   // the visible text follows the hotspot begin
  bool emptyText;    // computed text: the text record is empty
  bool button;
  bool buttonOptions;
};

bool hasCode(uint32_t flags) { return flags & (HOTSPOT_FLAG_FORMULA | HOTSPOT_FLAG_SCRIPT); }
// A formula or script flag wins: with one of them set, the JavaScript flag does not change the
// road.
bool isJavaScript(uint32_t flags) { return !hasCode(flags) && (flags & HOTSPOT_FLAG_JAVASCRIPT); }

// The records of a type and language; false for a type the builder does not know.
bool planFor(uint16_t type, uint32_t flags, hotspotplan_info* plan) {
  *plan = {Road::Code, SIG_CD_HOTSPOTBEGIN2, SIG_CD_HOTSPOTEND2, false, false, false, false};
  switch (type) {
    case kHotspotTypeAction:
    case kHotspotTypeButton:
      plan->road = isJavaScript(flags) ? Road::JavaScript : Road::Code;
      plan->textRecord = type == kHotspotTypeAction;
      plan->button = type == kHotspotTypeButton;
      // A JavaScript button ignores the width, wrap, fit and font options and keeps the default
      // width.
      plan->buttonOptions = plan->button && plan->road == Road::Code;
      return true;
    case kHotspotTypePopup:
    case kHotspotTypeMouseover:
      plan->beginSignature = SIG_CD_HOTSPOTBEGIN;
      plan->endSignature = SIG_CD_HOTSPOTEND;
      plan->textRecord = true;
      // Only the formula flag counts here. A pop-up with just the script flag takes the PopupText
      // road, so its carrier bytes are stored as text.
      if (flags & HOTSPOT_FLAG_FORMULA) {
        plan->emptyText = (flags & HOTSPOT_FLAG_COMPUTED) != 0;
      } else {
        plan->road = Road::PopupText;
      }
      return true;
    case kHotspotTypeSubform:
      plan->road = hasCode(flags) ? Road::Code : Road::SubformName;
      return true;
    case kHotspotTypeFileUpload:
      plan->road = hasCode(flags) ? Road::Code : Road::NoData;
      return true;
    default:
      return false;
  }
}

// Overwrites ValueSlot2, so a value read earlier must be used or copied before this call.
bool valueIsYes(LSXLsiSession* s, const char* options, const char* key) {
  return options && GetPropertyValue(options, key, s->ValueSlot2, kValueSlotSize) &&
         EqualsNoCase(s->ValueSlot2, "YES");
}

// The 8-byte header of the visible text: the item's text font changed by
// the hotspot font that the engine parsed before the walk.
void visibleTextHeader(alterctx_info* c, uint8_t header[8]) {
  SessionWorkState* ws = c->session->WorkState;
  // Works on a copy, so the item's default header stays as it is for later text. The font is the
  // last four of the eight bytes.
  std::memcpy(header, c->writer.item->state->defaultTextHeader, 8);
  ApplyFontChangeToBytes(header + 4, &ws->TextColorRGB, &ws->TextColorFlags, c->fontChanges[0], c->fontMasks[0]);
}

// The button record with the width, wrap, fit and font options.
void composeButton(alterctx_info* c, const char* text, uint16_t textLength, const char* options, bool withOptions,
                   std::vector<uint8_t>& out) {
  LSXLsiSession* s = c->session;
  button_head head{};
  head.signature = SIG_CD_BUTTON;
  // The length counts head and text without padding: 5 text bytes give 21, and the buffer below
  // gets 22.
  head.length = static_cast<uint16_t>(sizeof head + textLength);
  head.width = kDefaultButtonWidth;
  if (withOptions && options) {
    char* value = s->ValueSlot2;
    // Width= is looked up only when ButtonWidth= gives nothing.
    if (GetPropertyValue(options, "ButtonWidth=", value, kValueSlotSize) ||
        GetPropertyValue(options, "Width=", value, kValueSlotSize)) {
      // atof yields 0 for text that is no number, which the lower limit then raises to 0.25
      // inches, or 360 twips.
      double inches = std::atof(value);
      if (inches < kMinButtonInches) {
        inches = kMinButtonInches;
        EchoMessage("TARNO: Minimum button width of 0.25 used.");
      } else if (inches > kMaxButtonInches) {
        inches = kMaxButtonInches;
        EchoMessage("TARNO: Maximum button width of 22.75 used.");
      }
      // 1.5 inches become 2160 twips. The upper limit of 22.75 gives 32760, which fits the 16-bit
      // field.
      head.width = static_cast<uint16_t>(inches * 1440.0);
    }
    // A missing key leaves wrapping on; a value other than YES turns it off.
    if (GetPropertyValue(options, "ButtonWrap=", value, kValueSlotSize) && !EqualsNoCase(value, "YES"))
      head.flags |= BUTTON_NO_WRAP;
    if (GetPropertyValue(options, "ButtonFit=", value, kValueSlotSize)) {
      // A value that starts with none of the three words leaves no fit bit set. The wrap bit set
      // above survives the mask.
      head.flags &= static_cast<uint16_t>(~BUTTON_FIT_BITS);
      if (strncasecmp(value, "Min", 3) == 0)
        head.flags |= BUTTON_FIT_MINIMUM;
      else if (strncasecmp(value, "Fit", 3) == 0)
        head.flags |= BUTTON_FIT_CONTENT;
      else if (strncasecmp(value, "Fix", 3) == 0)
        head.flags |= BUTTON_FIT_FIXED;
    }
    if (GetPropertyValue(options, "TextFont=", value, kValueSlotSize)) {
      SessionWorkState* ws = s->WorkState;
      // Cleared first so that a colour left by earlier work is not taken for one of this font. If
      // parsing fails, fontId stays zero and the button is still built.
      ws->TextColorRGB = 0;
      if (ParseFontSpec(value, nullptr, c->writer.item, c->fontChanges, c->fontMasks) == NOERROR) {
        ApplyFontChangeToBytes(head.fontId, &ws->TextColorRGB, &ws->TextColorFlags, c->fontChanges[0],
                               c->fontMasks[0]);
      }
    }
  }
  out.assign(roundEven(head.length), 0);
  std::memcpy(out.data(), &head, sizeof head);
  if (textLength) std::memcpy(out.data() + sizeof head, text, textLength);
}

// The script as an event record and its parts of at most kMaxPartSize bytes,
// each part's data rounded up to even with a zero byte.
void composeScript(const uint8_t* script, uint16_t length, uint16_t eventSignature, uint16_t partSignature,
                   std::vector<std::vector<uint8_t>>& out) {
  event_record event{};
  event.signature = eventSignature;
  event.length = sizeof event;
  event.eventType = EVENT_ON_CLICK;
  event.actionType = ACTION_JAVASCRIPT;
  // The event holds the whole script length without padding, while the parts below hold their own
  // padded lengths.
  event.actionLength = length;
  out.emplace_back(sizeof event);
  std::memcpy(out.back().data(), &event, sizeof event);
  uint32_t done = 0;
  // A script of 45001 bytes gives parts of 20000, 20000 and 5001. The last has dataLength 5002 and
  // length 5020, its pad byte coming from the zero-filled vector. As kMaxPartSize is even, only
  // the last part can need padding. The loop body runs at least once, so an empty script would
  // yield one empty part; the caller refuses that case beforehand.
  do {
    const uint32_t n = std::min<uint32_t>(kMaxPartSize, length - done);
    scriptpart_head part{};
    part.signature = partSignature;
    part.owner = eventSignature;
    part.dataLength = static_cast<uint16_t>(roundEven(n));
    part.length = static_cast<uint16_t>(sizeof part + part.dataLength);
    part.maxPartSize = kMaxPartSize;
    out.emplace_back(part.length, 0);
    std::memcpy(out.back().data(), &part, sizeof part);
    std::memcpy(out.back().data() + sizeof part, script + done, n);
    done += n;
  } while (done < length);
}

// Writes the full vector, pad byte included, so the size passed can be one more than the record's
// own length field.
STATUS writeBytes(const std::vector<uint8_t>& record, uint16_t signature, alterctx_info* c) {
  return WriteRecord(record.data(), signature, static_cast<uint32_t>(record.size()), &c->writer);
}

}  // namespace

STATUS BuildHotspotRecords(uint16_t type, uint32_t flags, const char* text, uint16_t textLength,
                           const char* options, uint16_t, alterctx_info* c) {
  if (!c || !c->session || !c->writer.item) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = c->session;
  hotspotplan_info plan;
  if (!planFor(type, flags, &plan))
    return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Unknown hotspot type %u. Operation failed!", type);

  // Everything is checked and composed before the first record is written.
  textLength = text ? static_cast<uint16_t>(strnlen(text, textLength)) : 0;
  // Keeps the pointer valid for the text writer and the button even when there is no text; the
  // length is 0 then.
  if (!text) text = "";
  // A file upload without code ignores whatever TextLength holds, so bytes left in the carrier do
  // not reach its record.
  const uint32_t code = plan.road == Road::NoData ? 0 : s->TextLength;
  auto* carrier = reinterpret_cast<uint8_t*>(s->TextBuffer);
  if (plan.road != Road::NoData && code + kHeadLength + 1 > kTextBufferSize)
    return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Hotspot code too long. Operation failed!");
  const bool codeRoad = plan.road == Road::Code || plan.road == Road::JavaScript;
  // JavaScript is judged as text: a carrier that starts with a zero byte counts as empty even when
  // TextLength is larger. Compiled code may contain zero bytes, so there only the length counts.
  const bool noCode = plan.road == Road::JavaScript ? strnlen(s->TextBuffer + kHeadLength, code) == 0 : code == 0;
  // planFor sends an action or button without a language flag to the Code road. This test refuses
  // it even when the carrier holds bytes.
  if ((type == kHotspotTypeAction || type == kHotspotTypeButton) && !hasCode(flags) && !isJavaScript(flags))
    return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Hotspot without code. Operation failed!");
  // An empty pop-up text or subform name gets past this test, because those roads carry no code.
  if (codeRoad && noCode) return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Hotspot without code. Operation failed!");
  // The 8 is the size of the header that goes before the visible text.
  if ((plan.textRecord && 8u + textLength > kMaxRecord) || (plan.button && sizeof(button_head) + textLength > kMaxRecord))
    return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Hotspot text too long. Operation failed!");

  // The hotspot begin record, in place in the carrier.
  hotspotbegin_head head{};
  head.signature = plan.beginSignature;
  head.type = type;
  head.flags = flags | HOTSPOT_FLAG_PLAIN;
  if (type == kHotspotTypePopup || type == kHotspotTypeAction || type == kHotspotTypeButton ||
      type == kHotspotTypeMouseover)
    head.flags |= HOTSPOT_FLAG_BORDER;
  uint32_t length = kHeadLength;
  switch (plan.road) {
    case Road::Code:
    case Road::PopupText:
      head.dataLength = static_cast<uint16_t>(code);
      length += code;
      break;
    case Road::SubformName:
      // Counted as data: a TextLength of 5 gives dataLength 6 and a record length of 18.
      carrier[kHeadLength + code] = 0;  // the name's second terminator
      head.dataLength = static_cast<uint16_t>(code + 1);
      length += code + 1;
      break;
    // The begin record stays at its 12 head bytes with dataLength 0; the script travels in the
    // event and part records instead.
    case Road::JavaScript:
      head.flags |= HOTSPOT_FLAG_BORDER | HOTSPOT_FLAG_PLAIN;
      break;
    case Road::NoData:
      break;
  }
  // Only compiled code is signed. The signature covers the code bytes alone, not the head, whose
  // flags and length still change below.
  if (plan.road == Road::Code && valueIsYes(s, options, "Sign=")) {
    DHANDLE block = 0;
    uint16_t signatureLength = 0;
    STATUS signing = HostSignBuffer(carrier + kHeadLength, code, 0, 0, &block, &signatureLength);
    if (signing != NOERROR)
      return RefuseBuild(s, signing, "TARNO: The hotspot code could not be signed. Operation failed!");
    // The signature follows the code as a 2-byte length and its bytes. dataLength keeps counting
    // only the code: 100 code bytes and an 80-byte signature give a length of 194 and a dataLength
    // of 100.
    const uint32_t signedLength = length + 2 + signatureLength;
    // Tested before the copy, which would otherwise run past the carrier. The block belongs to
    // this function by now and is freed before the refusal.
    if (signedLength + 1 > kTextBufferSize || signedLength > kMaxRecord) {
      HostMemFree(block);
      return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Hotspot code too long. Operation failed!");
    }
    const void* signature = HostMemLock(block);
    std::memcpy(carrier + length, &signatureLength, 2);
    if (signature) std::memcpy(carrier + length + 2, signature, signatureLength);
    HostMemUnlock(block);
    HostMemFree(block);
    // The lock result is tested only after the block has been released, so this exit does not leak
    // it.
    if (!signature) return RefuseBuild(s, STS_OUT_OF_MEMORY, "TARNO: The hotspot code could not be signed. Operation failed!");
    length = signedLength;
    head.flags |= HOTSPOT_FLAG_SIGNED;
  }
  if (length > kMaxRecord) return RefuseBuild(s, STS_BAD_ARGUMENT, "TARNO: Hotspot code too long. Operation failed!");
  head.length = static_cast<uint16_t>(length);
  // The head goes in last because signing can still change its length and flags. It fills the 12
  // bytes before the code.
  std::memcpy(carrier, &head, kHeadLength);
  if (length & 1u) carrier[length] = 0;  // the pad byte of an odd record

  std::vector<std::vector<uint8_t>> script;
  if (plan.road == Road::JavaScript) {
    // Reads the script from behind the head, which the copy above left untouched. The full
    // TextLength is taken, including zero bytes it may count.
    composeScript(carrier + kHeadLength, static_cast<uint16_t>(code), SIG_CD_EVENT, SIG_CD_SCRIPT_PART, script);
    if (valueIsYes(s, options, "CommonJavaScript="))
      composeScript(carrier + kHeadLength, static_cast<uint16_t>(code), SIG_CD_REC_FF66, SIG_CD_SCRIPT_EVENT, script);
  }
  std::vector<uint8_t> button;
  if (plan.button) composeButton(c, text, textLength, options, plan.buttonOptions, button);
  std::vector<uint8_t> attributes;
  // HotspotName= alone does not lead to an attribute record: some option text must contain
  // HotspotHTML before the keys are read.
  if (options && FindTextNoCase(options, "HotspotHTML"))
    attributes = AttributeRecordFromOptions(s, "Hotspot", options);

  // The records; the first failed write ends the hotspot.
  STATUS status = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTBEGIN2, &c->writer);
  // The bracket around the hotspot uses the same signature for all types, while this record uses
  // the one from the plan. The size is rounded up, but the head keeps the unpadded length.
  if (status == NOERROR) status = WriteRecord(carrier, plan.beginSignature, roundEven(length), &c->writer);
  for (size_t i = 0; status == NOERROR && i < script.size(); ++i) {
    uint16_t signature;
    // The list can mix events and parts of both copies, so the signature is read back from each
    // record's first two bytes.
    std::memcpy(&signature, script[i].data(), 2);
    status = writeBytes(script[i], signature, c);
  }
  if (status == NOERROR && plan.textRecord) {
    uint8_t header[8];
    visibleTextHeader(c, header);
    // Computed text still gets its record, with the font header and length 0.
    status = WriteTextRun(text, plan.emptyText ? 0 : textLength, header, &c->writer);
  }
  if (status == NOERROR && plan.button) status = writeBytes(button, SIG_CD_BUTTON, c);
  if (status == NOERROR && !attributes.empty()) status = writeBytes(attributes, SIG_CD_HTML_ATTRIBUTES, c);
  if (status == NOERROR) {
    // A two-byte record: the signature's low byte, then the total length 2.
    const uint8_t end[2] = {static_cast<uint8_t>(plan.endSignature), 2};
    status = WriteRecord(end, plan.endSignature, sizeof end, &c->writer);
  }
  if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_HOTSPOTEND2, &c->writer);
  return status;
}
