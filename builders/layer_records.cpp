/*
 * Composes a layer block in memory from the option string, the position text and the session's
 * compiled hide formula, then writes it through the context's record writer. Small helpers turn
 * option words into scheme and repeat codes and lay out fixed-length records; BuildLayerRecords
 * joins them and owns the write order. Each option value passes through one shared session slot,
 * so it is copied out before the next is read. Refusals come before the first write, and from then
 * on a failed status stops the later records. The new paragraph definition is written before the
 * reference that names it, and the context keeps that reference afterwards.
 */
#include "builders/layer_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builders/builder_common.h"
#include "builders/css_length.h"
#include "core/colors.h"
#include "core/font_specs.h"
#include "core/option_strings.h"
#include "core/paragraphs.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/units.h"
#include "core/alter_contract.h"

namespace {

// Upper bound for the records of variable length composed here: HTML attributes, image link and
// hide formula.
constexpr uint32_t kRecordRoom = 4096;
// The fields stored by backgroundImage end at byte 17; the rest of the head stays zero and the
// texts start at byte 26.
constexpr uint32_t kResourceHeadLength = 26;
// Counted in the image link's length even when no BackgroundReplica= is given.
constexpr uint32_t kReplicaIdLength = 8;
constexpr uint16_t kResourceKindNamed = 3;
constexpr uint16_t kResourceClassImage = 19;
constexpr uint32_t kResourceWithPath = 0x0C;
constexpr uint8_t kRepeatTile = 4;

// A text shorter than the prefix does not match. "Vertical" matches "vert", "ver" does not.
bool startsNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && EqualsNoCase(text.substr(0, n).c_str(), prefix);
}

// Looks up named values in the option string. Each lookup overwrites the session's ValueSlot2, so
// the result is copied into the caller's string at once. Null options behave as if no name were
// present.
class Options {
 public:
  Options(LSXLsiSession* s, const char* options) : s_(s), options_(options) {}
  bool read(const char* name, std::string* out) const {
    // On a miss out keeps its earlier content, so a caller tests the result or passes a fresh
    // string.
    if (!options_ || !GetPropertyValue(options_, name, s_->ValueSlot2, kValueSlotSize)) return false;
    *out = s_->ValueSlot2;
    return true;
  }
  // The first of two names that is present.
  bool read(const char* name, const char* other, std::string* out) const { return read(name, out) || read(other, out); }

 private:
  LSXLsiSession* s_;
  const char* options_;
};

// The fields of the position text as a tokenizer on ';' gives them: empty
// fields are skipped; at most four.
std::vector<std::string> positionFields(const char* position) {
  // Skipped empty fields move the later ones forward: "10px;;200px" yields two fields, and 200px
  // then counts as left, not as width. Fields after the fourth are dropped, which
  // BuildLayerRecords relies on when it indexes its two sizes.
  std::vector<std::string> fields;
  if (!position) return fields;
  std::string field;
  for (const char* p = position;; ++p) {
    if (*p == ';' || *p == '\0') {
      if (!field.empty() && fields.size() < 4) fields.push_back(field);
      field.clear();
      if (!*p) break;
    } else {
      field += *p;
    }
  }
  return fields;
}

// The whole word must match, in either case; an unknown word counts as absolute, the same as a
// missing option.
uint8_t schemeOf(const std::string& value) {
  if (EqualsNoCase(value.c_str(), "static")) return LAYER_STATIC;
  if (EqualsNoCase(value.c_str(), "relative")) return LAYER_RELATIVE;
  if (EqualsNoCase(value.c_str(), "fixed")) return LAYER_FIXED;
  return LAYER_ABSOLUTE;
}

// "once" and "tile" must match whole, the others by their beginning, so "vertical" gives 2 and
// "horizontal" gives 3. An unknown word falls back to tiling.
uint8_t repeatOf(const std::string& value) {
  if (EqualsNoCase(value.c_str(), "once")) return 1;
  if (EqualsNoCase(value.c_str(), "tile")) return kRepeatTile;
  if (startsNoCase(value, "vert")) return 2;
  if (startsNoCase(value, "horiz")) return 3;
  if (startsNoCase(value, "cente")) return 6;
  if (startsNoCase(value, "size")) return 5;
  return kRepeatTile;
}

// Copied as bytes, so the target offset needs no alignment for a double.
void storeDouble(uint8_t* at, double value) { std::memcpy(at, &value, sizeof value); }

// A composed record: bytes already starts with the signature and length, so it can go to
// WriteRecord as it stands.
struct record_info {
  uint16_t signature;
  std::vector<uint8_t> bytes;
};

// A record whose signature and length are single bytes.
record_info byteRecord(uint16_t signature, uint32_t length) {
  // The length must lie between 2 and 255, because bytes 0 and 1 are stored unconditionally and
  // byte 1 keeps only eight bits. The rest is zero, so a field that no option sets is written as
  // zero.
  record_info r{signature, std::vector<uint8_t>(length, 0)};
  r.bytes[0] = static_cast<uint8_t>(signature);
  r.bytes[1] = static_cast<uint8_t>(length);
  return r;
}

// The background image's resource link: server, path, replica id, name.
STATUS backgroundImage(LSXLsiSession* s, const Options& o, const std::string& name, record_info* out) {
  std::string server, path, replica, temp;
  o.read("BackgroundServer=", &server);
  o.read("BackgroundFilePath=", &path);
  o.read("BackgroundReplica=", &replica);
  const uint32_t length =
      kResourceHeadLength + static_cast<uint32_t>(server.size() + path.size() + name.size()) + kReplicaIdLength;
  // The extra byte keeps room for the pad of an odd length, so the largest accepted length is
  // 4095.
  if (length + 1 > kRecordRoom)
    return RefuseOption(s, "TARNO: Layer background image reference too long.  Operation failed!");
  out->signature = SIG_CD_RESOURCE;
  // The length field keeps the unpadded size while the buffer is even. Server 5, path 10 and name
  // 8 give 26 + 23 + 8 = 57: the field says 57 and 58 bytes are written, the last one zero.
  out->bytes.assign(length + (length & 1u), 0);
  uint8_t* p = out->bytes.data();
  StoreWord(p, SIG_CD_RESOURCE);
  StoreWord(p + 2, static_cast<uint16_t>(length));
  uint32_t flags = path.empty() ? 0 : kResourceWithPath;
  // TempOption= replaces the flags derived from the path altogether and keeps the low 16 bits.
  // Text that does not start with a number gives 0.
  if (o.read("TempOption=", &temp)) flags = static_cast<uint32_t>(std::strtol(temp.c_str(), nullptr, 10)) & 0xFFFF;
  StoreLong(p + 4, flags);
  StoreWord(p + 8, kResourceKindNamed);
  StoreWord(p + 10, kResourceClassImage);
  StoreWord(p + 12, static_cast<uint16_t>(name.size()));
  StoreWord(p + 14, static_cast<uint16_t>(server.size()));
  StoreWord(p + 16, static_cast<uint16_t>(path.size()));
  // These texts fill the space that the length above reserved; a change to what is stored here
  // must change that sum too.
  PutResourceReferenceTexts(p + kResourceHeadLength, server, path, replica, name);
  return NOERROR;
}

}  // namespace

// Works in two phases: it composes the records and checks their sizes, then writes them in block
// order. The context's paragraph counter is raised between the two, so a failed write still uses
// up an id.
STATUS BuildLayerRecords(uint16_t zIndex, alterctx_info* c, const char* options, const char* position) {
  if (!c || !c->session || !c->session->WorkState || !c->writer.item) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = c->session;
  SessionWorkState* ws = s->WorkState;
  STATUS status = CheckOptionQuotes(s, options);
  if (status != NOERROR) return status;
  const Options o(s, options);
  std::string value;

  // Everything that can be refused is made before the first write.
  std::vector<uint8_t> attributes;
  int attributesSet = 0;
  // The name alone, anywhere in the options, asks for the attribute record; its values are picked
  // out by BuildIdNameRecord.
  if (options && FindTextNoCase(options, "LayerHTML")) {
    attributes.assign(kRecordRoom, 0);
    StoreWord(attributes.data(), SIG_CD_HTML_ATTRIBUTES);
    // The length word starts at the bare head and is read back after the call to learn the size of
    // the finished record.
    StoreWord(attributes.data() + 2, static_cast<uint16_t>(kIdNameHeadLength));
    // One byte less than the buffer is offered, so an odd result can still be rounded up. A
    // negative answer means too long; zero means that no attribute was set, and the record is then
    // left out of the block.
    attributesSet = BuildIdNameRecord(s, attributes.data(), kRecordRoom - 1, "Layer", options, nullptr);
    if (attributesSet < 0) return RefuseOption(s, "TARNO: HTML attributes too long for one record.  Operation failed!");
    uint32_t length = LoadWord(attributes.data() + 2);
    // Here the length field itself is raised to even, so 31 becomes 32, unlike the image link,
    // whose field stays odd.
    if (length & 1u) StoreWord(attributes.data() + 2, static_cast<uint16_t>(++length));
    attributes.resize(length);
  }

  const std::vector<std::string> fields = positionFields(position);
  record_info place = byteRecord(SIG_CD_POSITIONING, kLayerPositionLength);
  place.bytes[2] = o.read("Scheme=", "position=", &value) ? schemeOf(value) : static_cast<uint8_t>(LAYER_ABSOLUTE);
  StoreLong(place.bytes.data() + 4, zIndex);
  CSSLENGTH edges[4] = {};  // top, left, bottom, right
  // The first two position fields are top and left; bottom and right can come only from the
  // options and otherwise stay zero.
  for (size_t i = 0; i < 2 && i < fields.size(); ++i) ParseCSSLength(&edges[i], fields[i].c_str(), 1);
  static const char* const kEdges[4] = {"top=", "left=", "bottom=", "right="};
  // Read after the position text, so a named option overrides the field for the same edge.
  for (int i = 0; i < 4; ++i)
    if (o.read(kEdges[i], &value)) ParseCSSLength(&edges[i], value.c_str(), 1);
  // Four lengths of 12 bytes start at 8, 20, 32 and 44 and end at 56, where the first offset
  // double goes. The second fills 64 to 71, the end of the 72-byte record.
  for (int i = 0; i < 4; ++i) StoreCSSLength(place.bytes.data() + 8 + 12 * i, edges[i]);
  if (o.read("BrowserLeftOffset=", &value)) storeDouble(place.bytes.data() + 56, ReadDecimal(value.c_str()));
  if (o.read("BrowserRightOffset=", &value)) storeDouble(place.bytes.data() + 64, ReadDecimal(value.c_str()));

  record_info box = byteRecord(SIG_CD_BOXSIZE, kLayerBoxSizeLength);
  CSSLENGTH size[2] = {};  // width, height
  // Both sizes start at 100px, then the position's third and fourth fields replace them, then
  // width= and height=. For "5px;5px;300px" the box is 300px wide and 100px high unless an option
  // says otherwise.
  for (CSSLENGTH& l : size) ParseCSSLength(&l, "100px", 1);
  for (size_t i = 2; i < fields.size(); ++i) ParseCSSLength(&size[i - 2], fields[i].c_str(), 1);
  if (o.read("width=", &value)) ParseCSSLength(&size[0], value.c_str(), 1);
  if (o.read("height=", &value)) ParseCSSLength(&size[1], value.c_str(), 1);
  StoreCSSLength(box.bytes.data() + 2, size[0]);
  StoreCSSLength(box.bytes.data() + 14, size[1]);

  std::string image;
  const bool hasImage = o.read("BackgroundImage=", "background-image=", &image);
  uint16_t colorIndex = 0;
  uint32_t colorRgb = 0;
  // A colour that cannot be parsed is treated as absent and does not refuse the layer.
  const bool hasColor = o.read("BackgroundColor=", "background-color=", &value) &&
                        ParseColor(value.c_str(), &colorIndex, &colorRgb) == NOERROR;
  record_info link{}, background = byteRecord(SIG_CD_LAYER_BACKGROUND, kLayerBackgroundLength);
  if (hasImage) {
    status = backgroundImage(s, o, image, &link);
    if (status != NOERROR) return status;
    background.bytes[2] = o.read("BackgroundRepeat=", &value) ? repeatOf(value) : kRepeatTile;
  }

  const uint32_t formula = s->TextLength;
  // The stored length includes the pad byte: a formula of 21 bytes gives 14 + 21 + 1 = 36.
  const uint32_t hideLength = kPabHideHeadLength + formula + (formula & 1u);
  if (formula && hideLength > kRecordRoom)
    return RefuseOption(s, "TARNO: Hide formula too long for one record.  Operation failed!");

  // The layer's paragraph definition: the current one with the run's
  // paragraph changes, under a new id.
  _CDPABDEFEXT pab = c->currentPab;
  // The counter is first raised to the highest id in the input, so the new id cannot equal one
  // already used there. With 7 as the highest of both, the layer gets 8.
  const uint16_t highest = FindHighestPabID(c->inputList);
  if (highest > c->highestPabId) c->highestPabId = highest;
  pab.pab.id = ++c->highestPabId;
  // The changes go into the local copy; the context's current definition is only the starting
  // point.
  ApplyParagraphChanges(&pab, &c->newPab, &c->paragraphChanges, c->paragraphInclude[0], c->paragraphExclude[0],
                        c->paragraphShifts, &c->paragraphMask, c->paragraphModeWord != 0, false);
  // The flag belongs with the hide record written below, which carries the same paragraph id.
  if (formula) pab.pab.flags |= PABFLAG_HIDE_IF;

  // Writing: the first failure ends the build.
  cdwriter_info* w = &c->writer;
  // Opens the block that the last WriteEndRecord closes with the same version and signature. After
  // a failure in between, the block is left without its end.
  status = WriteBeginRecord(BEGIN_VERSION_LAYER, SIG_CD_LAYER, w);
  if (status == NOERROR) {
    record_info layer = byteRecord(SIG_CD_LAYER, kLayerRecordLength);
    status = WriteRecord(layer.bytes.data(), SIG_CD_LAYER, kLayerRecordLength, w);
  }
  if (status == NOERROR && attributesSet > 0)
    status = WriteRecord(attributes.data(), SIG_CD_HTML_ATTRIBUTES, static_cast<uint32_t>(attributes.size()), w);
  if (status == NOERROR) status = WriteRecord(place.bytes.data(), SIG_CD_POSITIONING, kLayerPositionLength, w);
  if (status == NOERROR) status = WriteRecord(box.bytes.data(), SIG_CD_BOXSIZE, kLayerBoxSizeLength, w);
  // The image opens a bracket of its own, and a colour is written inside it. Without an image the
  // colour record stands directly in the layer.
  if (status == NOERROR && hasImage) status = WriteBeginRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_LAYER_BACKGROUND, w);
  if (status == NOERROR && hasColor)
    status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_BACKGROUND_COLOR), colorRgb, COLOR_VALUE_RGB, w);
  if (status == NOERROR && hasImage) {
    status = WriteRecord(link.bytes.data(), SIG_CD_RESOURCE, static_cast<uint32_t>(link.bytes.size()), w);
    if (status == NOERROR)
      status = WriteRecord(background.bytes.data(), SIG_CD_LAYER_BACKGROUND, kLayerBackgroundLength, w);
    if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_LAYER_BACKGROUND, w);
  }
  if (status == NOERROR) status = WriteRecord(c->paragraphRecord, SIG_CD_PARAGRAPH, 2, w);
  // Set whatever the status is, because a failed build may already have written records.
  c->writer.item->Modified = 1;
  if (status == NOERROR)
    status = WriteRecord(reinterpret_cast<const uint8_t*>(&pab), SIG_CD_PABDEFINITION, PabLength(pab), w);
  if (status == NOERROR && formula) {
    // Signature, length and paragraph id fill the first six bytes; the rest of the 14-byte head
    // and any pad byte stay zero.
    std::vector<uint8_t> hide(hideLength, 0);
    StoreWord(hide.data(), SIG_CD_PABHIDE);
    StoreWord(hide.data() + 2, static_cast<uint16_t>(hideLength));
    StoreWord(hide.data() + 4, pab.pab.id);
    std::memcpy(hide.data() + kPabHideHeadLength, s->TextBuffer, formula);
    status = WriteRecord(hide.data(), SIG_CD_PABHIDE, hideLength, w);
    c->hideFormulaPabId = pab.pab.id;
    c->hideFormulaPabSet = 1;
  }
  if (status != NOERROR) return status;
  // The id is patched in only after the definition was written, so the reference does not name a
  // paragraph that is absent from the output. The context's reference keeps this id after the
  // call.
  StoreWord(c->currentPabRef + 2, pab.pab.id);
  status = WriteRecord(c->currentPabRef, SIG_CD_PABREFERENCE, 4, w);
  if (status != NOERROR) return status;

  // This points into the item's state, not to a copy, so the font change below also alters the
  // default header that later text starts from.
  uint8_t* header = c->writer.item->state->defaultTextHeader;
  bool applyFont = false;
  if (o.read("TextFont=", &value)) {
    fontchange_info changes[2] = {};
    fontmask_info masks[2] = {};
    ParseFontSpec(value.c_str(), nullptr, c->writer.item, changes, masks);
    // A TextFont= value replaces the font changes held by the context. Without it, the changes
    // already there are applied only when the item's PermanentPen is set.
    c->fontChanges[0] = changes[0];
    c->fontChanges[1] = changes[1];
    c->fontMasks[0] = masks[0];
    c->fontMasks[1] = masks[1];
    applyFont = true;
  } else if (c->writer.item->PermanentPen) {
    applyFont = true;
  }
  if (applyFont) {
    // The colour starts at zero, so a spec that sets none clears the session's text colour instead
    // of leaving an earlier one.
    uint32_t rgb = 0;
    uint16_t flags = 0;
    ApplyFontChangeToBytes(header + 4, &rgb, &flags, c->fontChanges[0], c->fontMasks[0]);
    ws->TextColorRGB = rgb;
    ws->TextColorFlags = flags;
  }
  // Without Text= the string stays empty and an empty run is still written.
  std::string text;
  o.read("Text=", &text);
  status = WriteTextRun(text.c_str(), static_cast<uint32_t>(text.size()), header, w);
  if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_LAYER, SIG_CD_LAYER, w);
  return status;
}
