/*
 * Writes a captured form field into the current item again, then brings the note's items in line
 * with it. CopyFieldRecords checks the captured record, settles the name, edits the capture block
 * itself, and sends the companions, the field, its JavaScript events and its HTML attributes
 * through the context's one writer. Only then does it touch the note, registering the name and
 * storing the assembled LotusScript. A failed write returns before the note's items are changed.
 */
#include "builders/field_copy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "builders/builder_common.h"
#include "core/font_specs.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "host/host_store.h"

namespace {

constexpr uint32_t kFieldFixed = 36;
constexpr uint32_t kCaptureBlockSize = 65406;
constexpr uint16_t kMaxCandidate = 9999;
constexpr uint16_t kNameItemFlags = 256;
constexpr uint16_t kScriptItemFlags = 1;
constexpr uint16_t kTextType = 1280;
constexpr uint16_t kJavaScriptAction = 4;
constexpr uint16_t kMaxPartSize = 16000;
constexpr uint16_t kFieldBeginVersion = 0;

// An event's type is its place in this table plus one (OnClick 1, Header 15, OnSelect 21), so a
// name moved or inserted would change the types written into records.
const char* const kEventNames[] = {"OnClick",   "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver",
                                   "OnMouseMove", "OnMouseOut", "OnKeyPress", "OnKeyDown", "OnKeyUp",
                                   "OnFocus",   "OnBlur",     "OnLoad",      "OnUnload",  "Header",
                                   "OnSubmit",  "OnReset",    "OnChange",    "OnError",   "OnHelp",
                                   "OnSelect"};

bool beginsNoCase(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// A captured record: its bytes and length, or null when the slot is empty
// or holds another signature or a length its block cannot hold.
uint8_t* captured(alterctx_info* c, int slot, uint16_t signature, uint32_t* length) {
  *length = 0;
  if (!c->chunk || !c->chunk->state) return nullptr;
  auto* p = static_cast<uint8_t*>(c->chunk->state->fieldEventAddresses[slot]);
  if (!p || LoadWord(p) != signature) return nullptr;
  const uint32_t n = LoadWord(p + 2);
  // The length must cover the signature and length words (4 bytes) and leave one byte free in the
  // block, because the caller may pad the record to even in place. What is returned points at the
  // captured bytes, not at a copy.
  if (n < 4 || n + 1 > kCaptureBlockSize) return nullptr;
  *length = n;
  return p;
}

bool noteHasItem(DHANDLE note, const std::string& name) {
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  return NSFItemInfo(note, name.c_str(), static_cast<uint16_t>(name.size()), &item, &type, &value, &length) ==
         NOERROR;
}

// The first free name: the name itself, then the name followed by 1, 2 ...
// ("_" between when it ends in a digit). False when all are taken.
bool uniqueName(DHANDLE note, const std::string& name, std::string* out) {
  if (!noteHasItem(note, name)) {
    *out = name;
    return true;
  }
  // "Total" goes on to "Total1" but "Line2" to "Line2_1", so the added number does not run into
  // the name's own.
  const bool digit = !name.empty() && name.back() >= '0' && name.back() <= '9';
  for (uint16_t n = 1; n <= kMaxCandidate; ++n) {
    std::string candidate = name + (digit ? "_" : "") + std::to_string(n);
    if (!noteHasItem(note, candidate)) {
      *out = candidate;
      return true;
    }
  }
  return false;
}

STATUS writePadded(alterctx_info* c, const uint8_t* record, uint16_t signature, uint32_t length) {
  std::vector<uint8_t> copy(record, record + length);
  if (length & 1) copy.push_back(0);
  return WriteRecord(copy.data(), signature, static_cast<uint32_t>(copy.size()), &c->writer);
}

// An event takes two records: a 32-byte one with the type and the script's length, then a part
// with an 18-byte head and the text. A script of 4 characters counts 5 with its ending zero, is
// padded to 6 and makes a part of 24 bytes.
STATUS writeJavaScript(alterctx_info* c, uint16_t type, const char* script) {
  const size_t n = std::strlen(script);
  const uint32_t data = static_cast<uint32_t>(n + 1 + ((n + 1) & 1));
  // The part's length has to fit a 16-bit field; tested before the first write, so a script that
  // is too long leaves no event record behind.
  if (18 + data > 0xFFFF) return STS_BAD_ARGUMENT;
  uint8_t event[32] = {};
  StoreWord(event, SIG_CD_EVENT);
  StoreWord(event + 2, 32);
  StoreWord(event + 8, type);
  StoreWord(event + 10, kJavaScriptAction);
  StoreLong(event + 12, static_cast<uint32_t>(n + 1));
  STATUS status = WriteRecord(event, SIG_CD_EVENT, sizeof event, &c->writer);
  if (status != NOERROR) return status;
  // The zero fill supplies the ending zero and the pad byte; only the characters are copied over
  // it.
  std::vector<uint8_t> part(18 + data, 0);
  StoreWord(part.data(), SIG_CD_SCRIPT_PART);
  StoreWord(part.data() + 2, static_cast<uint16_t>(part.size()));
  StoreWord(part.data() + 4, SIG_CD_EVENT);
  StoreWord(part.data() + 6, static_cast<uint16_t>(data));
  StoreWord(part.data() + 8, kMaxPartSize);
  std::memcpy(part.data() + 18, script, n);
  return WriteRecord(part.data(), SIG_CD_SCRIPT_PART, static_cast<uint32_t>(part.size()), &c->writer);
}

// The last slot in use that begins with the prefix, without it.
const char* lastScript(const QuelmRTChunk* chunk, const char* prefix) {
  const char* found = nullptr;
  for (uint16_t i = 0; chunk && i < chunk->slotCount && i < 6; ++i)
    if (beginsNoCase(chunk->stringSlots[i], prefix)) found = chunk->stringSlots[i] + std::strlen(prefix);
  return found;
}

}  // namespace

uint16_t JavaScriptEventType(const char* text, size_t* nameLength) {
  for (uint16_t i = 0; i < std::size(kEventNames); ++i) {
    if (beginsNoCase(text, kEventNames[i])) {
      if (nameLength) *nameLength = std::strlen(kEventNames[i]);
      return static_cast<uint16_t>(i + 1);
    }
  }
  return 0;
}

// Puts together fixed option, forward and declaration sections, a BindEvents sub that binds just
// the events whose script is given, and one section for each given script.
std::string AssembleFieldScript(const char* entering, const char* exiting) {
  std::string s =
      "'++LotusScript Development Environment:2:5:(Options):0:66\n"
      "\n"
      "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
      "Declare Sub Entering(Source As Field)\n"
      "\n"
      "'++LotusScript Development Environment:2:5:(Declarations):0:2\n"
      "\n"
      "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
      "Private Sub BindEvents(Byval Objectname_ As String)\n"
      "  Static Source As FIELD\n"
      "  Set Source = Bind(Objectname_)";
  if (entering) s += "\n  On Event Entering From Source Call Entering";
  if (exiting) s += "\n  On Event Exiting From Source Call Exiting";
  s += "\nEnd Sub";
  struct {
    const char* script;
    const char* header;
    const char* sub;
    const char* wrapper;
  } const blocks[] = {
      {entering, "'++LotusScript Development Environment:2:2:Entering:1:12", "sub entering",
       "Sub Entering(Source As Field)"},
      {exiting, "'++LotusScript Development Environment:2:2:Exiting:1:12", "sub exiting",
       "Sub Exiting(Source As Field)"},
  };
  for (const auto& b : blocks) {
    if (!b.script) continue;
    s += "\n\n";
    s += b.header;
    s += "\n";
    // A script that already contains its own sub line, in any case and at any place, goes in as it
    // stands. Otherwise it is wrapped: "Beep" becomes "Sub Entering(Source As Field)", "Beep" and
    // "End Sub" on three lines.
    if (strcasestr(b.script, b.sub)) {
      s += b.script;
    } else {
      s += b.wrapper;
      s += "\n";
      s += b.script;
      s += "\nEnd Sub";
    }
  }
  return s;
}

// Name, font and padding are changed in the capture block itself, so another call on the same
// capture starts from the changed record. With "Modify" the name inside the record stays as
// captured.
STATUS CopyFieldRecords(const char* newName, const char* fontSpec, int bracket, const char* mode,
                        alterctx_info* c) {
  if (!c || !c->session || !c->writer.item) return STS_BAD_ARGUMENT;
  uint32_t fieldLength = 0;
  uint8_t* field = captured(c, FIELD_SLOT_FIELD, SIG_CD_FIELD, &fieldLength);
  // Without the field's own record there is nothing to write again.
  if (!field || fieldLength < kFieldFixed) return STS_BAD_ARGUMENT;
  // The name follows the 36-byte head and three parts whose lengths stand at 22, 24 and 28:
  // lengths 4, 0 and 10 put it at 50. The parts measured at 32 and 34 come after the name.
  const uint32_t nameAt = kFieldFixed + LoadWord(field + 22) + LoadWord(field + 24) + LoadWord(field + 28);
  const uint16_t oldNameLength = LoadWord(field + 30);
  const uint32_t tail = static_cast<uint32_t>(LoadWord(field + 32)) + LoadWord(field + 34);
  // These lengths come from the record, so their sum is checked before the name is read or moved.
  if (nameAt + oldNameLength + tail > fieldLength) return STS_BAD_RECORD;

  std::string name = newName ? std::string(newName) : std::string(reinterpret_cast<char*>(field + nameAt), oldNameLength);
  if (name.size() > kFieldNameLimit) name.resize(kFieldNameLimit);
  const bool modify = mode && std::strcmp(mode, "Modify") == 0;
  if (!modify) {
    std::string free;
    if (!uniqueName(c->noteHandle, name, &free)) return STS_NO_FREE_NAME;
    name = free;
  }
  // The new name goes into the record: what follows it moves with it.
  const bool renamed = name.size() != oldNameLength || std::memcmp(name.data(), field + nameAt, oldNameLength) != 0;
  if (!modify && renamed) {
    const uint32_t newLength = fieldLength - oldNameLength + static_cast<uint32_t>(name.size());
    // Keeps room for the pad byte added further down, both in the block and in the 16-bit length.
    if (newLength + 1 > kCaptureBlockSize || newLength + 1 > 0xFFFF) return STS_BAD_ARGUMENT;
    // The tail moves first, since a longer name copied in before it would overwrite it. Going from
    // "Tot" to "Total1" shifts it up by 3 bytes; the ranges can overlap, hence memmove.
    std::memmove(field + nameAt + name.size(), field + nameAt + oldNameLength, tail);
    std::memcpy(field + nameAt, name.data(), name.size());
    StoreWord(field + 30, static_cast<uint16_t>(name.size()));
    fieldLength = newLength;
  }
  if (fontSpec) {
    fontchange_info changes[2] = {};
    fontmask_info masks[2] = {};
    if (*fontSpec) {
      STATUS status = ParseFontSpec(fontSpec, nullptr, c->writer.item, changes, masks);
      if (status != NOERROR) return status;
    }
    // The default font, changed by the font text (an empty one changes nothing).
    std::memcpy(field + 18, c->writer.item->state->defaultTextHeader + 4, 4);
    uint32_t rgb = 0;
    uint16_t flags = 0;
    ApplyFontChangeToBytes(field + 18, &rgb, &flags, changes[0], masks[0]);
  }
  // Comes after the name edit, so the length stored next is the final one: 57 becomes 58.
  if (fieldLength & 1) field[fieldLength++] = 0;
  StoreWord(field + 2, static_cast<uint16_t>(fieldLength));

  uint32_t controlLength = 0;
  const uint8_t* control = captured(c, FIELD_SLOT_CONTROL, SIG_CD_EMBEDDED_CONTROL, &controlLength);
  // A captured embedded control gives the bracket its signature in place of the field; END uses
  // the same value, so the pair matches.
  const uint16_t bracketed = control ? SIG_CD_EMBEDDED_CONTROL : SIG_CD_FIELD;
  STATUS status = NOERROR;
  if (bracket) status = WriteBeginRecord(kFieldBeginVersion, bracketed, &c->writer);
  const struct {
    int slot;
    uint16_t signature;
  } companions[] = {{FIELD_SLOT_CONTROL, SIG_CD_EMBEDDED_CONTROL},
                    {FIELD_SLOT_EXT2, SIG_CD_EXT2_FIELD},
                    {FIELD_SLOT_EXT, SIG_CD_EXT_FIELD}};
  // Companions go before the field, in this table's order and not in slot order. An empty slot is
  // skipped, and after a failed write, BEGIN included, status holds back the rest.
  for (const auto& k : companions) {
    uint32_t n = 0;
    const uint8_t* r = captured(c, k.slot, k.signature, &n);
    if (status == NOERROR && r) status = writePadded(c, r, k.signature, n);
  }
  if (status == NOERROR) status = WriteRecord(field, SIG_CD_FIELD, fieldLength, &c->writer);
  if (status != NOERROR) return status;

  uint32_t attrLength = 0;
  uint8_t* attributes = captured(c, FIELD_SLOT_ATTRIBUTES, SIG_CD_HTML_ATTRIBUTES, &attrLength);
  if (attributes && (attrLength & 1)) {
    attributes[attrLength++] = 0;
    StoreWord(attributes + 2, static_cast<uint16_t>(attrLength));
  }

  const QuelmRTChunk* chunk = c->chunk;
  for (uint16_t i = 0; chunk && i < chunk->slotCount && i < 6; ++i) {
    const char* slot = chunk->stringSlots[i];
    if (!beginsNoCase(slot, "Javascript:")) continue;
    size_t nameLength = 0;
    const char* event = slot + std::strlen("Javascript:");
    const uint16_t type = JavaScriptEventType(event, &nameLength);
    if (type == 0) continue;  // an unknown event writes nothing
    // "Javascript:OnClick:alert(1)" gives type 1 and name length 7; stepping over one character,
    // whatever it is, leaves "alert(1)". An event with nothing after its name writes an empty
    // script.
    const char* script = event + nameLength;
    if (*script) ++script;  // the separator
    status = writeJavaScript(c, type, script);
    if (status != NOERROR) return status;
  }
  if (attributes) status = WriteRecord(attributes, SIG_CD_HTML_ATTRIBUTES, attrLength, &c->writer);
  if (status == NOERROR && bracket) status = WriteEndRecord(kFieldBeginVersion, bracketed, &c->writer);
  if (status == NOERROR && bracket)
    status = WriteTextRun("", 0, c->writer.item->state->defaultTextHeader, &c->writer);
  if (status != NOERROR) return status;

  // The note changes come last, once every record is written.
  DHANDLE note = c->noteHandle;
  if (!modify) {
    status = HostItemTextListAppend(note, "$Fields", 0, name.c_str(), static_cast<uint16_t>(name.size()));
    if (status == NOERROR)
      status = HostItemAppend(note, kNameItemFlags, name.c_str(), static_cast<uint16_t>(name.size()), 0, nullptr, 0);
    if (status != NOERROR) return status;
  }
  const char* entering = lastScript(chunk, "LotusScript:Entering:");
  const char* exiting = lastScript(chunk, "LotusScript:Exiting:");
  // With neither script given, the script items the note already has are left alone.
  if (entering || exiting) {
    const std::string script = AssembleFieldScript(entering, exiting);
    if (script.size() + 2 > kMaxItemValue) return STS_BAD_ARGUMENT;
    // Room enough: 63 name bytes, at most "_9999" from the name search, "$", "_O" and the ending
    // zero make 72.
    char itemName[80];
    std::snprintf(itemName, sizeof itemName, "$%s_O", name.c_str());
    // The results of both deletes are not looked at, so a missing item is no error. Deleting the
    // "$$" item lets the append replace the script instead of adding a second item of that name;
    // its name is built last because the append uses the same buffer.
    HostItemDelete(note, itemName, static_cast<uint16_t>(std::strlen(itemName)));
    std::snprintf(itemName, sizeof itemName, "$$%s", name.c_str());
    HostItemDelete(note, itemName, static_cast<uint16_t>(std::strlen(itemName)));
    status = HostItemAppend(note, kScriptItemFlags, itemName, static_cast<uint16_t>(std::strlen(itemName)),
                            kTextType, script.data(), static_cast<uint32_t>(script.size()));
  }
  return status;
}
