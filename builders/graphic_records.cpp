/*
 * Turns a picture's name, arguments and option text into the records that place it as a linked
 * graphic, an inline copy, a cell background or a storage link. Each entry point fills a local
 * Composer, which looks options up through the session's value slot and collects finished records;
 * the add helpers append to it in the order the records are to be written. Length checks fall in
 * this phase, so a refused text leaves the writer untouched. Only then are the records written, a
 * graphic's between a begin and an end record, and the first failing write ends the run.
 */
#include "builders/graphic_records.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builders/builder_common.h"
#include "core/colors.h"
#include "core/font_specs.h"
#include "core/image_resource_records.h"
#include "core/option_strings.h"
#include "core/picture_header.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"

namespace {

constexpr uint32_t kRecordRoom = 4096;  // one record, as the session's scratch slot holds it
constexpr uint32_t kReplicaIdLength = 8;
constexpr uint32_t kBorderRecordLength = 58;
constexpr uint32_t kAlignRecordLength = 4;
// Stored at byte 24 of the graphic records made here; the two GRAPHIC_ bits below share byte 25
// and are combined with OR.
constexpr uint8_t kGraphicVersion = 2;
constexpr uint8_t GRAPHIC_RESOURCE = 0x01;
constexpr uint8_t GRAPHIC_WRAP = 0x02;
// Set in the reference record's flags only when a FilePath= text is stored with it.
constexpr uint32_t RESOURCE_FILE_PATH = 0x08;
constexpr uint16_t RESOURCE_CLASS_FILE = 8;
constexpr uint16_t RESOURCE_KIND_STORAGE = 6;
constexpr uint16_t kCaptionPointSize = 10;
// Stays in the caption record only while no usable CaptionFont= was given; otherwise
// COLOR_VALUE_RGB replaces it.
constexpr uint16_t kCaptionDefaultColorFlags = 8;

// A text that ends before the prefix does is no match, so nothing past its terminator is read. The
// text must not be null; callers pass c_str() of a string.
bool beginsNoCase(const char* text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  for (size_t i = 0; i < n; ++i)
    if (!text[i] || std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool given(const char* text) { return text && *text; }

// One record made before anything is written: its bytes (the length field
// set) and the length handed to the writer.
struct maderecord_info {
  uint16_t signature;
  std::vector<uint8_t> bytes;
  // Can be one more than the length stored in the record: odd records are handed over with a zero
  // pad byte, while their length field keeps the true size.
  uint32_t handed;
};

// Collects the records of one call and remembers why one was refused. It keeps the session pointer
// without owning it, so the session must outlive it.
class Composer {
 public:
  explicit Composer(LSXLsiSession* s) : s_(s) {}

  // Copies the value out at once because the next lookup overwrites ValueSlot2. When the option is
  // absent or options is null, out keeps what it held, which lets callers preset a default.
  bool option(const char* options, const char* name, std::string* out) {
    if (!options || !GetPropertyValue(options, name, s_->ValueSlot2, kValueSlotSize)) return false;
    *out = s_->ValueSlot2;
    return true;
  }
  // A record of length bytes, zero-filled, signature set; the length field
  // is a word (two-byte signatures), a byte (0x00nn signatures of four-byte
  // records) or a double word after a zero byte (other 0x00nn records).
  maderecord_info& add(uint16_t signature, uint32_t length, uint32_t handed) {
    // The buffer covers the larger of the two lengths, so the pad byte exists and is already zero.
    // Fields a caller doesn't set stay zero too.
    maderecord_info r{signature, std::vector<uint8_t>(handed > length ? handed : length, 0), handed};
    uint8_t* p = r.bytes.data();
    if (signature > 0xFF) {
      StoreWord(p, signature);
      StoreWord(p + 2, static_cast<uint16_t>(length));
    } else if (length <= 0xFF && (signature == SIG_CD_FLOAT || signature == SIG_CD_VERTICALALIGN)) {
      p[0] = static_cast<uint8_t>(signature);
      p[1] = static_cast<uint8_t>(length);
    } else {
      StoreWord(p, signature);
      StoreLong(p + 2, length);
    }
    records_.push_back(std::move(r));
    // The reference points into the vector, and the next add may move the elements. Finish filling
    // one record before adding another.
    return records_.back();
  }
  // Refuses a record that would not fit one record's room.
  bool fits(uint32_t length, const char* what) {
    // The extra byte leaves room for the pad of an odd record: 4095 passes and is padded to 4096,
    // while 4096 is refused.
    if (length + 1 <= kRecordRoom) return true;
    std::snprintf(s_->ValueSlot3, kValueSlotSize, "TARNO: %s too long for one record.  Operation failed!", what);
    status_ = RefuseOption(s_, s_->ValueSlot3);
    return false;
  }
  // Meaningful after fits has refused. The add helpers return false only in that case, so callers
  // can return this status directly.
  STATUS status() const { return status_; }
  std::vector<maderecord_info>& records() { return records_; }

 private:
  LSXLsiSession* s_;
  std::vector<maderecord_info> records_;
  STATUS status_ = NOERROR;
};

// The value of an HTML attribute key of a graphic: the key anywhere in the
// options, the character after its "=" the delimiter, the value up to the
// delimiter's next occurrence. A value without its closing delimiter gives
// nothing.
bool delimitedValue(const char* options, const char* key, std::string* out) {
  const char* at = options ? FindTextNoCase(options, key) : nullptr;
  if (!at) return false;
  const char* open = at + std::strlen(key);
  if (!*open) return false;
  const char* close = std::strchr(open + 1, *open);
  if (!close) return false;
  out->assign(open + 1, close);
  return true;
}

// The HTML attribute record of a graphic: id, class, style, title, other,
// name; the other part, when not given, from the spacing texts.
bool addAttributes(Composer* m, const char* options, const char* hspace, const char* vspace) {
  static const char* const kKeys[6] = {"ImageHTMLID=",    "ImageHTMLClass=", "ImageHTMLStyle=",
                                       "ImageHTMLTitle=", "ImageHTMLOther=", "ImageHTMLName="};
  std::string parts[6];
  bool hasOther = false;
  for (int i = 0; i < 6; ++i) {
    const bool found = delimitedValue(options, kKeys[i], &parts[i]);
    // The key's mere presence counts, even when its value could not be read, so the spacing texts
    // never replace an ImageHTMLOther= that the options mention.
    if (i == 4) hasOther = found || (options && FindTextNoCase(options, kKeys[i]));
  }
  if (!hasOther) {
    // A spacing of 5 becomes hspace='5' and a trailing blank, 11 bytes in all; the blank separates
    // it from a vspace part that may follow.
    if (given(hspace)) parts[4] += "hspace='" + std::string(hspace) + "' ";
    if (given(vspace)) parts[4] += "vspace='" + std::string(vspace) + "' ";
  }
  uint32_t length = kIdNameHeadLength;
  for (const std::string& p : parts) length += static_cast<uint32_t>(p.size());
  if (!m->fits(length, "HTML attributes")) return false;
  // An odd total is handed over one byte longer; a length of 41, for instance, is stored as 41 and
  // written as 42.
  maderecord_info& r = m->add(SIG_CD_HTML_ATTRIBUTES, length, length + (length & 1u));
  uint32_t at = kIdNameHeadLength;
  for (int i = 0; i < 6; ++i) {
    // Six length words fill offsets 4 to 15 in the order of kKeys, and the texts follow the head
    // in that same order without terminators. A reader can split them only by these lengths, so
    // both orders must change together.
    StoreWord(r.bytes.data() + 4 + 2 * i, static_cast<uint16_t>(parts[i].size()));
    std::memcpy(r.bytes.data() + at, parts[i].data(), parts[i].size());
    at += static_cast<uint32_t>(parts[i].size());
  }
  return true;
}

// An empty text adds no record and still counts as success; false means the text was too long.
bool addAltText(Composer* m, const std::string& text) {
  if (text.empty()) return true;
  const uint32_t length = kAltTextHeadLength + static_cast<uint32_t>(text.size());
  if (!m->fits(length, "Alternative text")) return false;
  maderecord_info& r = m->add(SIG_CD_ALTTEXT, length, length);
  StoreWord(r.bytes.data() + 4, static_cast<uint16_t>(text.size()));
  std::memcpy(r.bytes.data() + kAltTextHeadLength, text.data(), text.size());
  return true;
}

// The caption record from Caption=, CaptionPosition= and CaptionFont=.
bool addCaption(Composer* m, alterctx_info* c, const char* options) {
  std::string text;
  // A missing or empty caption is not an error: the graphic is simply built without this record.
  if (!m->option(options, "Caption=", &text) || text.empty()) return true;
  const uint32_t length = kCaptionHeadLength + static_cast<uint32_t>(text.size());
  if (!m->fits(length, "Caption")) return false;
  uint8_t position = 0;
  std::string value;
  if (m->option(options, "CaptionPosition=", &value)) {
    // Other values leave position at 0, the same as Bottom.
    if (beginsNoCase(value.c_str(), "Center")) position = 1;
    if (beginsNoCase(value.c_str(), "Bottom")) position = 0;
  }
  uint8_t font[4] = {0, 0, 0, static_cast<uint8_t>(kCaptionPointSize)};  // face, attributes, colour, size
  uint16_t colorFlags = kCaptionDefaultColorFlags;
  uint32_t rgb = 0;
  if (m->option(options, "CaptionFont=", &value)) {
    fontchange_info changes[2] = {};
    fontmask_info masks[2] = {};
    // A font text that cannot be parsed is ignored rather than refused: the caption keeps size 10
    // and the default colour flags.
    if (ParseFontSpec(value.c_str(), nullptr, c->writer.item, changes, masks) == NOERROR) {
      uint16_t flags = 0;
      ApplyFontChangeToBytes(font, &rgb, &flags, changes[0], masks[0]);
      // If rgb is still 0 after the change, the colour index in font[2] supplies it from the
      // palette. The test limits the lookup to indexes 0 to 15.
      if (rgb == 0 && font[2] < 16) rgb = ColorPalette[font[2]];
      colorFlags = COLOR_VALUE_RGB;
    }
  }
  maderecord_info& r = m->add(SIG_CD_CAPTION, length, length);
  uint8_t* p = r.bytes.data();
  StoreWord(p + 4, static_cast<uint16_t>(text.size()));
  p[6] = position;
  std::memcpy(p + 7, font, sizeof font);
  StoreWord(p + 11, colorFlags);
  // The three colour bytes are filled only under the RGB flag; with the default flags they stay
  // zero.
  if (colorFlags == COLOR_VALUE_RGB) {
    p[13] = RGBRed(rgb);
    p[14] = RGBGreen(rgb);
    p[15] = RGBBlue(rgb);
  }
  std::memcpy(p + kCaptionHeadLength, text.data(), text.size());
  return true;
}

// Float (0xE0) or vertical alignment (0xDF) from a wrap or alignment word.
// The plain words (left, right, top, middle, bottom) count only where the
// caller says so.
void addAlignment(Composer* m, const std::string& value, bool plainWords) {
  const char* v = value.c_str();
  const bool left = plainWords && EqualsNoCase(v, "left");
  const bool right = plainWords && EqualsNoCase(v, "right");
  // Looks for the word anywhere in the value, so absmiddle counts as middle. Left and right above
  // must match as a whole.
  auto has = [&](const char* word) { return plainWords && FindTextNoCase(v, word); };
  // WRAP_AROUND begins with WRAP too and has to be excluded here, since it is written as a
  // vertical alignment below. A bare WRAP gives a float record with side 0.
  if (left || right || (beginsNoCase(v, "WRAP") && !beginsNoCase(v, "WRAP_AROUND"))) {
    uint16_t side = 0;
    if (beginsNoCase(v, "WRAP_FLOAT_LEFT") || left) side = 1;
    else if (beginsNoCase(v, "WRAP_FLOAT_RIGHT") || right) side = 2;
    StoreWord(m->add(SIG_CD_FLOAT, kAlignRecordLength, kAlignRecordLength).bytes.data() + 2, side);
  } else if (beginsNoCase(v, "ALIGN") || beginsNoCase(v, "WRAP_AROUND") || has("top") || has("middle") ||
             has("bottom")) {
    // A value that begins with ALIGN but names none of the cases below keeps 0. A value that
    // matches neither branch adds no record.
    uint16_t align = 0;
    if (beginsNoCase(v, "ALIGN_TOP") || beginsNoCase(v, "WRAP_AROUND") || has("top")) align = 2;
    else if (beginsNoCase(v, "ALIGN_CENTER") || has("middle")) align = 1;
    else if (beginsNoCase(v, "ALIGN_BOTTOM") || has("bottom")) align = 5;
    StoreWord(m->add(SIG_CD_VERTICALALIGN, kAlignRecordLength, kAlignRecordLength).bytes.data() + 2, align);
  }
}

// Up to 16 hexadecimal digits: digits 9 to 16 the first word, 1 to 8 the
// second; each part gives its leading hexadecimal digits.
void storeReplicaId(uint8_t* at, const std::string& text) {
  // Stops at the first character that is not a hexadecimal digit and gives 0 when there is none or
  // the text is too short. For 0123456789ABCDEF the first double word is 89ABCDEF and the second
  // 01234567.
  auto part = [&](size_t from) -> uint32_t {
    if (text.size() <= from) return 0;
    std::string digits = text.substr(from, 8);
    size_t n = 0;
    while (n < digits.size() && std::isxdigit(static_cast<unsigned char>(digits[n]))) ++n;
    return n ? static_cast<uint32_t>(std::strtoul(digits.substr(0, n).c_str(), nullptr, 16)) : 0;
  };
  StoreLong(at, part(8));
  StoreLong(at + 4, part(0));
}

// The resource link (0xFFF6) or background image reference (0xFF5A).
bool addReference(Composer* m, uint16_t signature, uint16_t kind, uint16_t resourceClass, const std::string& name,
                  const char* options, bool withReplica) {
  std::string path, replica;
  m->option(options, "FilePath=", &path);
  m->option(options, "ReplicaID=", &replica);
  // For a name of 8 bytes with a replica ID and no path this is 26 + 8 + 8 = 42. An odd sum gets a
  // pad byte in the add call, outside the stored length.
  const uint32_t length = kResourceLinkHeadLength + static_cast<uint32_t>(path.size() + name.size()) +
                          (withReplica ? kReplicaIdLength : 0);
  if (!m->fits(length, "Image reference")) return false;
  maderecord_info& r = m->add(signature, length, length + (length & 1u));
  uint8_t* p = r.bytes.data();
  StoreLong(p + 4, path.empty() ? 0 : RESOURCE_FILE_PATH);
  StoreWord(p + 8, kind);
  StoreWord(p + 10, resourceClass);
  StoreWord(p + 12, static_cast<uint16_t>(name.size()));
  StoreWord(p + 16, static_cast<uint16_t>(path.size()));
  // The variable part runs path, replica ID, name. The head holds only the sizes of path and name,
  // so this order is what lets a reader find each of them.
  uint8_t* at = p + kResourceLinkHeadLength;
  std::memcpy(at, path.data(), path.size());
  at += path.size();
  if (withReplica) {
    storeReplicaId(at, replica);
    at += kReplicaIdLength;
  }
  std::memcpy(at, name.data(), name.size());
  return true;
}

// Only the opening letters are compared, so longer spellings match as well. An empty or unknown
// value gives 4, the same as TILE.
uint8_t repeatByte(const std::string& value) {
  const char* v = value.c_str();
  if (beginsNoCase(v, "REPEAT_O")) return 1;
  if (beginsNoCase(v, "REPEAT_V")) return 2;
  if (beginsNoCase(v, "REPEAT_H")) return 3;
  if (beginsNoCase(v, "TILE")) return 4;
  if (beginsNoCase(v, "SIZE_TO")) return 5;
  if (beginsNoCase(v, "CENTER")) return 6;
  return 4;
}

// A whole number option, held to the 16-bit field.
bool numberOption(Composer* m, const char* options, const char* name, uint16_t* out) {
  std::string value;
  if (!m->option(options, name, &value)) return false;
  const long n = std::strtol(value.c_str(), nullptr, 10);
  *out = static_cast<uint16_t>(n < 0 ? 0 : n > 0xFFFF ? 0xFFFF : n);
  return true;
}

// Writes the records in turn and stops at the first failure.
STATUS writeAll(std::vector<maderecord_info>& records, size_t from, size_t to, cdwriter_info* w) {
  for (size_t i = from; i < to; ++i) {
    STATUS s = WriteRecord(records[i].bytes.data(), records[i].signature, records[i].handed, w);
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

// The image records of the resource, as the inline import copies them: the
// image header takes the size asked for, the graphic record the resource
// mark and the wrap flag.
STATUS copyResourceImage(const reclist_info* list, const char* options, uint16_t width, uint16_t height,
                         Composer* m, cdwriter_info* w) {
  std::string value;
  const bool wrap = m->option(options, "WrapText=", &value) && beginsNoCase(value.c_str(), "WRAP");
  for (const recnode_info* n = list->head; n; n = n->next) {
    if (!n->data || n->length == 0) continue;
    const uint32_t handed = n->length + (n->length & 1u);
    // The edits below go into a copy, leaving the resource's own list as it was read. The resize
    // adds the zero pad byte for an odd length.
    std::vector<uint8_t> copy(n->data, n->data + n->length);
    copy.resize(handed, 0);
    // The length test keeps both size words, at offsets 8 to 11, inside the record. A size of 0
    // leaves the resource's own value in place.
    if (n->signature == SIG_CD_IMAGEHEADER && n->length >= 12) {
      if (width) StoreWord(copy.data() + 8, width);
      if (height) StoreWord(copy.data() + 10, height);
    } else if (n->signature == SIG_CD_GRAPHIC && n->length >= kGraphicRecordLength) {
      copy[24] = 1;
      if (wrap) copy[25] |= GRAPHIC_WRAP;
    }
    STATUS s = WriteRecord(copy.data(), n->signature, handed, w);
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

bool checkContext(const alterctx_info* c) { return c && c->session && c->writer.item; }

}  // namespace

STATUS BuildGraphicRecords(uint16_t sourceKind, uint16_t graphicType, const char* imageName, const char* options,
                           int background, alterctx_info* c, uint16_t width, uint16_t height, const char* altText,
                           const char* align, const char* hspace, const char* vspace, const char* border) {
  // Comes before the context check, so another graphic type answers success even with a null
  // context.
  if (graphicType != GRAPHIC_TYPE_IMAGE_RESOURCE) return NOERROR;
  if (!checkContext(c)) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = c->session;
  // The name without its query part; the caller's text stays as it is.
  std::string name = imageName ? imageName : "";
  // The last question mark decides, and an exclamation mark is tried only when there is none:
  // logo.gif?Open and logo.gif!Open both become logo.gif. A name that consists only of such a part
  // ends up empty and is refused below.
  size_t cut = name.rfind('?');
  if (cut == std::string::npos) cut = name.rfind('!');
  if (cut != std::string::npos) name.erase(cut);
  if (name.empty()) return RefuseOption(s, "TARNO: No image resource named.  Operation failed!");
  STATUS status = CheckOptionQuotes(s, options);
  if (status != NOERROR) return status;

  Composer m(s);
  std::string value;
  if (background) {
    // Only the presence of BackgroundStorage= matters, not its value. It selects the storage kind
    // and file class and leaves out the replica ID that a resource reference carries.
    const bool storage = m.option(options, "BackgroundStorage=", &value);
    if (!addReference(&m, SIG_CD_LINK_DATA, storage ? RESOURCE_KIND_STORAGE : sourceKind,
                      storage ? RESOURCE_CLASS_FILE : graphicType, name, options, !storage))
      return m.status();
    std::string repeat;
    m.option(options, "Repeat=", &repeat);
    m.add(SIG_CD_BACKGROUND_REPEAT, kBackgroundRepeatLength, kBackgroundRepeatLength).bytes[4] = repeatByte(repeat);
    return writeAll(m.records(), 0, m.records().size(), &c->writer);
  }

  const bool inLine = m.option(options, "MakeInLine=", &value) && EqualsNoCase(value.c_str(), "Yes");
  std::string wrapText;
  const bool hasWrap = m.option(options, "WrapText=", &wrapText);
  // A given align argument wins over WrapText= for the alignment record.
  const std::string alignText = given(align) ? std::string(align) : wrapText;
  const bool plainAlign = given(align);

  // These two serve the inline copy: the option beats the argument, and 0 keeps the resource's
  // size. The linked form works out its header size separately below.
  uint16_t imageWidth = width, imageHeight = height;
  numberOption(&m, options, "ImageWidth=", &imageWidth);
  numberOption(&m, options, "ImageHeight=", &imageHeight);
  if (!inLine) {
    maderecord_info& g = m.add(SIG_CD_GRAPHIC, kGraphicRecordLength, kGraphicRecordLength);
    StoreWord(g.bytes.data() + 6, width);
    StoreWord(g.bytes.data() + 8, height);
    g.bytes[24] = kGraphicVersion;
    g.bytes[25] = GRAPHIC_RESOURCE;
    const bool wraps = (plainAlign && (EqualsNoCase(align, "left") || EqualsNoCase(align, "right"))) ||
                       (hasWrap && beginsNoCase(wrapText.c_str(), "WRAP") &&
                        !beginsNoCase(wrapText.c_str(), "WRAP_AROUND"));
    if (wraps) g.bytes[25] |= GRAPHIC_WRAP;
    uint16_t headerWidth = width ? width : kDefaultPictureSize;
    uint16_t headerHeight = height ? height : kDefaultPictureSize;
    // The header's width comes from ImageWidth=, then GraphicWidth=, then the argument, then the
    // default. The graphic record keeps the argument alone, so width 200 with ImageWidth='120'
    // stores 200 there and 120 in the header. Heights work the same way.
    if (!numberOption(&m, options, "ImageWidth=", &headerWidth)) numberOption(&m, options, "GraphicWidth=", &headerWidth);
    if (!numberOption(&m, options, "ImageHeight=", &headerHeight))
      numberOption(&m, options, "GraphicHeight=", &headerHeight);
    maderecord_info& h = m.add(SIG_CD_IMAGEHEADER, kImageHeaderLength, kImageHeaderLength);
    const bool jpeg = m.option(options, "ImageType=", &value) && beginsNoCase(value.c_str(), "JP");
    StoreWord(h.bytes.data() + 6, jpeg ? kImageTypeJpeg : kImageTypeGif);
    StoreWord(h.bytes.data() + 8, headerWidth);
    StoreWord(h.bytes.data() + 10, headerHeight);
  }
  // This is 2 for a linked graphic and 0 for an inline one, which has added nothing so far. The
  // inline path can thus write the copied records first and then everything from here on.
  const size_t tail = m.records().size();  // records after the picture itself

  std::string alt = given(altText) ? std::string(altText) : std::string();
  if (alt.empty()) m.option(options, "AltText=", &alt);
  if (!addAltText(&m, alt)) return m.status();
  if (border) {
    const long thickness = std::strtol(border, nullptr, 10);
    // One thickness serves all four sides, held to 0 to 65535, in the words at offsets 10 to 16.
    const uint16_t each = static_cast<uint16_t>(thickness < 0 ? 0 : thickness > 0xFFFF ? 0xFFFF : thickness);
    maderecord_info& b = m.add(SIG_CD_BORDERINFO, kBorderRecordLength, kBorderRecordLength);
    StoreWord(b.bytes.data() + 8, 1);
    for (int side = 0; side < 4; ++side) StoreWord(b.bytes.data() + 10 + 2 * side, each);
  }
  if (!addCaption(&m, c, options)) return m.status();
  addAlignment(&m, alignText, true);
  // An inline graphic carries the image records themselves and therefore gets no resource link.
  if (!inLine) {
    std::string path;
    const bool withPath = m.option(options, "FilePath=", &path) && !path.empty();
    if (!addReference(&m, SIG_CD_RESOURCE, sourceKind, withPath ? RESOURCE_CLASS_FILE : GRAPHIC_TYPE_IMAGE_RESOURCE,
                      name, options, true))
      return m.status();
  }
  // ImageHTML is the common start of all six attribute keys, so one search covers them.
  if ((options && FindTextNoCase(options, "ImageHTML")) || given(hspace) || given(vspace))
    if (!addAttributes(&m, options, hspace, vspace)) return m.status();

  // The resource's records are read before anything is written.
  if (inLine) {
    // Opened before the begin record is written, so a missing resource leaves no half-finished
    // graphic. It must stay in scope until copyResourceImage has walked its list.
    ImageResourceRecords resource(s, c->writer.item->dbHandle, name.c_str());
    if (!resource.list() || !resource.header()) {
      std::snprintf(s->ValueSlot3, kValueSlotSize, "TARNO: Image resource %.200s not found.  Operation failed!",
                    name.c_str());
      RefuseOption(s, s->ValueSlot3);
      // The resource's own status is preferred; ERR_NOT_FOUND stands in when it reports no error
      // yet has no list or header.
      return resource.status() != NOERROR ? resource.status() : static_cast<STATUS>(ERR_NOT_FOUND);
    }
    status = WriteBeginRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, &c->writer);
    if (status == NOERROR) status = copyResourceImage(resource.list(), options, imageWidth, imageHeight, &m, &c->writer);
  } else {
    status = WriteBeginRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, &c->writer);
    if (status == NOERROR) status = writeAll(m.records(), 0, tail, &c->writer);
  }
  // Each step runs only if the previous one succeeded, so after a failed write the end record is
  // not written either.
  if (status == NOERROR) status = writeAll(m.records(), tail, m.records().size(), &c->writer);
  if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, &c->writer);
  return status;
}

STATUS BuildStorageLinkGraphic(uint16_t sourceKind, const char* storageName, const char* options,
                               alterctx_info* c) {
  if (!checkContext(c)) return STS_BAD_ARGUMENT;
  LSXLsiSession* s = c->session;
  if (!given(storageName)) return RefuseOption(s, "TARNO: No picture named for the storage link.  Operation failed!");
  STATUS status = CheckOptionQuotes(s, options);
  if (status != NOERROR) return status;
  // The name is used whole, unlike in BuildGraphicRecords, so a URL keeps its query part.
  const std::string name = storageName;

  Composer m(s);
  std::string value, wrapText;
  const bool hasWrap = m.option(options, "WrapText=", &wrapText);
  maderecord_info& g = m.add(SIG_CD_GRAPHIC, kGraphicRecordLength, kGraphicRecordLength);
  g.bytes[24] = kGraphicVersion;
  if (hasWrap && beginsNoCase(wrapText.c_str(), "WRAP")) g.bytes[25] = GRAPHIC_WRAP;

  const uint32_t linkLength = kStorageLinkHeadLength + static_cast<uint32_t>(name.size());
  if (!m.fits(linkLength, "Storage link")) return m.status();
  // A name of 9 bytes gives a length of 24 + 9 = 33, handed over as 34.
  maderecord_info& link = m.add(SIG_CD_STORAGELINK, linkLength, linkLength + (linkLength & 1u));
  StoreWord(link.bytes.data() + 4, sourceKind == GRAPHIC_SOURCE_URL ? 4 : 1);
  // Deferred stores 1 and any other value 2; without the option the word stays 0.
  if (m.option(options, "LoadType=", &value)) StoreWord(link.bytes.data() + 6, EqualsNoCase(value.c_str(), "Deferred") ? 1 : 2);
  StoreWord(link.bytes.data() + 10, static_cast<uint16_t>(name.size()));
  std::memcpy(link.bytes.data() + kStorageLinkHeadLength, name.data(), name.size());

  // Both defaults hold unless the options name a size, since this entry point takes no width or
  // height argument.
  uint16_t width = kDefaultPictureSize, height = kDefaultPictureSize;
  numberOption(&m, options, "ImageWidth=", &width);
  numberOption(&m, options, "ImageHeight=", &height);
  maderecord_info& bitmap = m.add(SIG_CD_BITMAPHEADER, kBitmapHeaderLength, kBitmapHeaderLength);
  StoreWord(bitmap.bytes.data() + 22, width);
  StoreWord(bitmap.bytes.data() + 24, height);

  std::string alt;
  m.option(options, "AltText=", &alt);
  if (!addAltText(&m, alt) || !addCaption(&m, c, options)) return m.status();
  // With plain words off, only values beginning with WRAP or ALIGN produce a record here; left or
  // middle alone adds nothing.
  if (hasWrap) addAlignment(&m, wrapText, false);
  if (options && FindTextNoCase(options, "ImageHTML") && !addAttributes(&m, options, nullptr, nullptr))
    return m.status();

  // The empty run goes in front of the begin record, outside the bracketed graphic, and nothing of
  // the graphic is written if it fails.
  status = WriteTextRun("", 0, c->writer.item->state->defaultTextHeader, &c->writer);
  if (status == NOERROR) status = WriteBeginRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, &c->writer);
  if (status == NOERROR) status = writeAll(m.records(), 0, m.records().size(), &c->writer);
  if (status == NOERROR) status = WriteEndRecord(BEGIN_VERSION_GRAPHIC, SIG_CD_GRAPHIC, &c->writer);
  return status;
}
