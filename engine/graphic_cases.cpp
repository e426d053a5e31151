// The graphic and file cases of the per-record filter: picture size, unit,
// format, storage and identity; the size and pixel setters; moving a
// picture between inline records and an attachment; bitmap conversion,
// picture export; attachment names, sizes and times; and the rebuilt
// captioned icon of a file attachment.
#include "engine/graphic_cases.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builders/file_hotspot_records.h"
#include "builders/gif_captions.h"
#include "core/attachments.h"
#include "core/base64.h"
#include "core/option_strings.h"
#include "core/picture_records.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "engine/graphic_storage.h"
#include "core/picture_size.h"
#include "host/host_store.h"
#include "host/le_bytes.h"

namespace {

constexpr uint16_t SIG_CD_REC_9F = 0x009F;
constexpr uint16_t kCodeOriginalName = 2621;
constexpr uint16_t kCodeOleName = 2326;
constexpr uint16_t kCodeCreated = 2627;
constexpr uint16_t kFileHotspot = 4;
constexpr uint32_t kHotspotHead = 12;
// Bit 0 of byte 25 of a graphic record. When it is set, the sides at bytes 6 and 8 count pixels;
// when it is clear they are twips, 1440 to the inch.
constexpr uint8_t kPixelFlag = 0x01;
constexpr size_t kMaxCaption = 130;
constexpr uint32_t kIconBuffer = 65406;
constexpr int32_t kPrefixPoints = 10;
constexpr int32_t kCaptionPoints = 12;
constexpr char kSuffixColor[] = "rgba(239,239,239,0)";

using le::rd16;
using le::rd32;
using le::wr16;

// A length of 0 keeps the current record out of the output. A case that writes replacement records
// itself drops the original this way, or both would appear.
void drop(alteremit_info* e) { e->length = 0; }
void setSlot(char* slot, const char* text) { std::snprintf(slot, kValueSlotSize, "%s", text); }

bool isHotspotBegin(uint16_t s) { return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN2; }
bool isResource(uint16_t s) { return s == SIG_CD_RESOURCE || s == 0xFF71 || s == 0xFF78 || s == 0xFF5A; }

// The picture records a stored run takes (the graphic record heads it).
bool isStoredPicturePart(uint16_t s) {
  return s == SIG_CD_IMAGEHEADER || s == SIG_CD_IMAGESEGMENT || s == SIG_CD_BITMAPHEADER ||
         s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_COLORTABLE || s == SIG_CD_PATTERNTABLE || s == SIG_CD_REC_9F;
}

// A named image resource: type 3 of class 19; its formula flag and name.
bool isNamedImageResource(const recnode_info* n) {
  // The length test stands before the two reads, which need bytes 8 to 11.
  return n && isResource(n->signature) && n->length >= 12 && rd16(n->data + 8) == 3 && rd16(n->data + 10) == 19;
}
// Asked once isNamedImageResource has accepted the node, so n is not null here. A record too short
// for the flag counts as not held by formula.
bool resourceByFormula(const recnode_info* n) { return n->length >= 8 && (rd32(n->data + 4) & 0x01); }
std::string resourceName(const recnode_info* n) {
  if (n->length < 34) return {};
  // The name follows a 34-byte head and two variable parts whose lengths stand at bytes 14 and 16.
  // With 8 and 0 there and a name length of 5, the name starts at byte 42 and the record needs at
  // least 47 bytes.
  const uint32_t at = 34u + rd16(n->data + 14) + rd16(n->data + 16);
  const uint32_t length = rd16(n->data + 12);
  // The start is checked first so that the unsigned subtraction cannot wrap. A name that would run
  // past the record is given back as empty.
  if (at > n->length || length > n->length - at) return {};
  return std::string(reinterpret_cast<const char*>(n->data + at), length);
}

// The first node from n on whose signature passes the test.
template <typename Test>
const recnode_info* firstFrom(const recnode_info* n, Test test) {
  for (; n; n = n->next)
    if (test(n->signature)) return n;
  return nullptr;
}

// The record that says how a graphic's picture is held.
const recnode_info* storageRecord(const recnode_info* graphic) {
  // Text and the end of a hotspot are among the stops so that the search does not run on past them
  // to a later graphic's picture. Callers take those two as no picture found. Image and bitmap
  // headers are passed over, because the segment, link or resource behind them is what tells the
  // storage.
  return firstFrom(graphic ? graphic->next : nullptr, [](uint16_t s) {
    return s == SIG_CD_STORAGELINK || s == SIG_CD_IMAGESEGMENT || s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_TEXT ||
           s == SIG_CD_HOTSPOTEND || isResource(s);
  });
}

// A record too short to hold a type gives 0, which matches none of the types that the callers
// compare with (1, 4 and 6).
uint16_t linkType(const recnode_info* n) { return n->length >= 6 ? rd16(n->data + 4) : 0; }
std::string linkName(const recnode_info* n) {
  if (n->length < 24) return {};
  // The name length stands at byte 10 and the name starts at byte 24. As with resource names, a
  // length that exceeds the record gives an empty name.
  const uint32_t length = rd16(n->data + 10);
  if (length > n->length - 24) return {};
  return std::string(reinterpret_cast<const char*>(n->data + 24), length);
}

// The two texts of a file hotspot's data: stored name and shown name.
bool fileHotspotData(const uint8_t* r, uint32_t length, std::string* stored, std::string* shown) {
  if (length < kHotspotHead) return false;
  // The size the record states is cut to the bytes really there, and both texts are measured
  // within it, so a missing terminator does no harm. For "a.tmp" and "Plan.pdf", each with its
  // zero byte, size is 15 and first is 5; the shown name starts at data byte 6 with 9 bytes left
  // and comes out 8 long.
  uint32_t size = rd16(r + 10);
  if (size == 0) return false;
  if (size > length - kHotspotHead) size = length - kHotspotHead;
  const char* data = reinterpret_cast<const char*>(r + kHotspotHead);
  const size_t first = strnlen(data, size);
  if (stored) stored->assign(data, first);
  if (shown) {
    shown->clear();
    // With a single text in the data the shown name ends up empty, and the result is still true.
    if (first + 1 < size) shown->assign(data + first + 1, strnlen(data + first + 1, size - first - 1));
  }
  return true;
}
// The length test covers the whole fixed head, so the kind at byte 4 can be read and the data
// length at byte 10 as well.
bool isFileHotspot(const alteremit_info* e) {
  return isHotspotBegin(e->signature) && e->length >= kHotspotHead && rd16(e->record + 4) == kFileHotspot;
}

// Null when the node carries no position. Callers test for that before they read piece or offset,
// or fall back to the graphic, whose position they have tested already.
const pictureaux_info* position(const recnode_info* n) {
  return n ? static_cast<const pictureaux_info*>(RecordAux(n)) : nullptr;
}

DHANDLE noteOf(const alterctx_info* c) { return c->noteHandle ? c->noteHandle : c->writer.item->Handle; }
// The item's own database handle is preferred; without one the note is asked for its database.
DHANDLE databaseOf(const alterctx_info* c) {
  if (c->writer.item->dbHandle) return c->writer.item->dbHandle;
  DHANDLE db = 0;
  HostNoteGetInfo(noteOf(c), NOTE_INFO_DB, &db);
  return db;
}

// A copy of the current record in the context's scratch area, emitted in
// its place; null when it does not fit.
uint8_t* editable(alteremit_info* e, alterctx_info* c) {
  // Pointing e->record at the copy makes the edited bytes go out while the node in the list keeps
  // its old ones. The copy may fill the whole scratch area, including the half that holds a
  // hotspot's caption, so a case that keeps a caption must not use this.
  if (e->length > kAlterScratchSize) return nullptr;
  std::memcpy(c->scratch, e->record, e->length);
  e->record = c->scratch;
  return c->scratch;
}

// ---- sizes ----

STATUS sideCase(alteremit_info* e, alterctx_info* c, bool height) {
  // The first record that knows the side answers. A graphic without a set size leaves found at 0,
  // so that the header or segment behind it can answer with the picture's own size.
  if (c->found) return NOERROR;
  char* slot = c->session->ValueSlot3;
  const uint8_t* r = e->record;
  switch (e->signature) {
    case SIG_CD_GRAPHIC: {
      // The word at byte 22 tells whether the graphic carries a size of its own; the size setter
      // below writes 1 there for a side above 0 and 0 for a side of 0.
      if (e->length < 26 || rd16(r + 22) == 0) break;
      const uint16_t value = rd16(r + (height ? 8 : 6));
      if (value == 0) break;
      // Pixels are given as a whole number and twips as inches with three decimals: 2160 gives
      // "1.500".
      if (r[25] & kPixelFlag)
        std::snprintf(slot, kValueSlotSize, "%ld", static_cast<long>(value));
      else
        std::snprintf(slot, kValueSlotSize, "%5.3f", value / 1440.0);
      c->found = 1;
      break;
    }
    case SIG_CD_BITMAPHEADER:
    case SIG_CD_IMAGEHEADER: {
      // Width and height stand at bytes 22 and 24 of a bitmap header, and at bytes 8 and 10 of an
      // image header.
      const uint32_t at = e->signature == SIG_CD_BITMAPHEADER ? (height ? 24 : 22) : (height ? 10 : 8);
      if (e->length < at + 2 || rd16(r + at) == 0) break;
      std::snprintf(slot, kValueSlotSize, "%ld", static_cast<long>(rd16(r + at)));
      c->found = 1;
      break;
    }
    // Reached with found still 0 when neither the graphic nor a header gave the side. The answer
    // counts as found even when the size stays 0.
    case SIG_CD_IMAGESEGMENT: {
      uint16_t w = 0, h = 0;
      GetImageSize(c->currentNode, &w, &h);
      std::snprintf(slot, kValueSlotSize, "%ld", static_cast<long>(height ? h : w));
      c->found = 1;
      break;
    }
    default:
      break;
  }
  return NOERROR;
}

// There is no test of c->found, since this is a change and not a query: every graphic record
// handed to it takes the new side.
STATUS setSideCase(alteremit_info* e, alterctx_info* c, bool height) {
  if (e->signature != SIG_CD_GRAPHIC || e->length < 26) return NOERROR;
  uint8_t* r = editable(e, c);
  if (!r) return NOERROR;
  const uint16_t value = c->number1;
  wr16(r + (height ? 8 : 6), value);
  r[24] = 2;
  // A side of 0 clears the word at byte 22, so sideCase ignores both sides of the graphic, the
  // untouched one too, and falls back to the picture's records. Both branches clear the pixel
  // flag, so a size set after the pixel switch undoes that switch, and 1440 then reads as 1.000
  // inch.
  if (value == 0) {
    r[25] = 0;
    wr16(r + 22, 0);
  } else {
    r[25] = 0;  // the chunk's pixel switch is never on: sizes are set in twips
    wr16(r + 22, 1);
  }
  MarkItemModified(c);
  return NOERROR;
}

// Width and height of a picture record, or false.
bool pictureSides(const alteremit_info* e, const alterctx_info* c, uint16_t* w, uint16_t* h) {
  const uint8_t* r = e->record;
  switch (e->signature) {
    case SIG_CD_BITMAPHEADER:
      if (e->length < 26) return false;
      *w = rd16(r + 22);
      *h = rd16(r + 24);
      return true;
    case SIG_CD_IMAGEHEADER:
      if (e->length < 12) return false;
      *w = rd16(r + 8);
      *h = rd16(r + 10);
      return true;
    case SIG_CD_IMAGESEGMENT:
      *w = *h = 0;
      // A segment gives true even when the sides stay 0, so callers that need real sides must test
      // for 0 themselves.
      GetImageSize(c->currentNode, w, h);
      return true;
    default:
      return false;
  }
}

// Width divided by height, taken from the picture's own records and not from the display size in
// the graphic record. A picture of 640 by 480 gives "1.3333". Sides of 0 are passed over, which
// also keeps the division sound.
STATUS ratioCase(alteremit_info* e, alterctx_info* c) {
  uint16_t w = 0, h = 0;
  if (c->found || !pictureSides(e, c, &w, &h) || w == 0 || h == 0) return NOERROR;
  std::snprintf(c->session->ValueSlot3, kValueSlotSize, "%5.4f", static_cast<double>(w) / h);
  c->found = 1;
  return NOERROR;
}

STATUS unitCase(alteremit_info* e, alterctx_info* c) {
  if (c->found) return NOERROR;
  const uint8_t* r = e->record;
  if (e->signature == SIG_CD_GRAPHIC) {
    // A graphic with no set size, or with a height of 0, gives no answer here, so that the picture
    // records behind it can answer "pixels".
    if (e->length < 26 || rd16(r + 22) == 0 || rd16(r + 8) == 0) return NOERROR;
    setSlot(c->session->ValueSlot1, (r[25] & kPixelFlag) ? "pixels" : "inches");
    c->found = 1;
    return NOERROR;
  }
  uint16_t w = 0, h = 0;
  if (!pictureSides(e, c, &w, &h)) return NOERROR;
  // A header with height 0 leaves the answer to a later record, while a segment settles it
  // whatever its sides are.
  if (e->signature != SIG_CD_IMAGESEGMENT && h == 0) return NOERROR;
  setSlot(c->session->ValueSlot1, "pixels");
  c->found = 1;
  return NOERROR;
}

STATUS pixelsGetCase(alteremit_info* e, alterctx_info* c) {
  if (c->found || e->signature != SIG_CD_GRAPHIC || e->length < 26) return NOERROR;
  setSlot(c->session->ValueSlot1, (e->record[25] & kPixelFlag) ? "TRUE" : "FALSE");
  c->found = 1;
  return NOERROR;
}

STATUS pixelsSetCase(alteremit_info* e, alterctx_info* c) {
  if (e->signature != SIG_CD_GRAPHIC || e->length < 26) return NOERROR;
  uint8_t* r = editable(e, c);
  if (!r) return NOERROR;
  // Just the flag bit changes; the stored sides are not converted. A side of 1440 that read as
  // 1.000 inch reads as 1440 pixels once the flag is on.
  r[25] = c->number1 ? static_cast<uint8_t>(r[25] | kPixelFlag) : static_cast<uint8_t>(r[25] & ~kPixelFlag);
  MarkItemModified(c);
  return NOERROR;
}

// ---- format, offset, image name, storage ----

STATUS formatCase(alteremit_info* e, alterctx_info* c) {
  if (c->found) return NOERROR;
  char* slot = c->session->ValueSlot1;
  if (e->signature == SIG_CD_BITMAPHEADER) {
    setSlot(slot, "Notes Bitmap");
    c->found = 1;
  } else if (e->signature == SIG_CD_IMAGEHEADER && e->length >= 20) {
    // The word at byte 6 is the image type: 2 is JPEG, and any other value is shown as GIF.
    const bool jpeg = rd16(e->record + 6) == 2;
    std::string text = jpeg ? "JPEG" : "GIF";
    // A 0 at byte 16 means that no inline segments follow the header, so the picture must come
    // from elsewhere. The search for an image resource stops at text or the end of a hotspot, so a
    // resource beyond them is not credited to this picture.
    if (rd32(e->record + 16) == 0) {
      const recnode_info* n = firstFrom(c->currentNode ? c->currentNode->next : nullptr, [](uint16_t s) {
        return s == SIG_CD_TEXT || s == SIG_CD_HOTSPOTEND || isResource(s);
      });
      if (isNamedImageResource(n)) text += std::string(" Image Resource") + (resourceByFormula(n) ? " (formula)" : "");
    }
    setSlot(slot, text.c_str());
    c->found = 1;
  }
  return NOERROR;
}

bool isInlineLessHeader(const recnode_info* n) {
  return n && n->signature == SIG_CD_IMAGEHEADER && n->length >= 20 && rd32(n->data + 16) == 0;
}

// The named image resource that a graphic shows, or null.
const recnode_info* graphicResource(const recnode_info* graphic, bool alsoSecond) {
  // The header without inline data must stand directly behind the graphic or, with alsoSecond,
  // behind one other record. The resource is then sought from the record after that header, up to
  // the next text.
  const recnode_info* next = graphic->next;
  const recnode_info* from = nullptr;
  if (isInlineLessHeader(next))
    from = next->next;
  else if (alsoSecond && next && next->signature != SIG_CD_IMAGEHEADER && isInlineLessHeader(next->next))
    from = next->next->next;
  if (!from) return nullptr;
  const recnode_info* n = firstFrom(from, [](uint16_t s) { return s == SIG_CD_TEXT || isResource(s); });
  // A resource given by formula is refused, because its text is a formula and not a name. The
  // callers then build their answer from the picture's position.
  return isNamedImageResource(n) && !resourceByFormula(n) ? n : nullptr;
}

// The node whose position names the picture.
const recnode_info* pictureNode(const recnode_info* graphic, const recnode_info* from) {
  // The graphic stands in for the picture when nothing suitable follows it, or when the record
  // found carries no position. The result therefore has a position as long as the graphic has one,
  // which offsetCase checks before it asks.
  if (!graphic->next) return graphic;
  const recnode_info* n =
      firstFrom(from, [](uint16_t s) { return s == SIG_CD_TEXT || s == SIG_CD_BITMAPHEADER; });
  return n && position(n) ? n : graphic;
}

STATUS offsetCase(alteremit_info* e, alterctx_info* c) {
  const recnode_info* g = c->currentNode;
  if (c->found || e->signature != SIG_CD_GRAPHIC || !g || !position(g)) return NOERROR;
  if (const recnode_info* resource = graphicResource(g, true)) {
    setSlot(c->session->ValueSlot1, resourceName(resource).c_str());
  } else {
    // The search starts two records behind the graphic, so the record directly after it is not
    // considered. The answer is the piece in decimal and the offset in hex: piece 0 and offset
    // 0x1a4 give "0.1a4".
    const pictureaux_info* at = position(pictureNode(g, g->next ? g->next->next : nullptr));
    std::snprintf(c->session->ValueSlot1, kValueSlotSize, "%d.%x", at->piece, at->offset);
  }
  c->found = 1;
  return NOERROR;
}

STATUS imageNameCase(alteremit_info* e, alterctx_info* c) {
  const recnode_info* g = c->currentNode;
  if (c->found || e->signature != SIG_CD_GRAPHIC || !g || !position(g)) return NOERROR;
  if (const recnode_info* resource = graphicResource(g, false)) {
    setSlot(c->session->ValueSlot1, resourceName(resource).c_str());
    c->found = 1;
    return NOERROR;
  }
  uint16_t kind = 1;
  const recnode_info* picture = nullptr;
  // Image headers met on the way to the first text or bitmap header set the kind, and the last of
  // them counts. Without any, the kind stays 1.
  for (const recnode_info* n = g->next; n; n = n->next) {
    if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BITMAPHEADER) {
      picture = n;
      break;
    }
    if (n->signature == SIG_CD_IMAGEHEADER && n->length >= 8) kind = rd16(n->data + 6);
  }
  // From here on picture is a node with a position, since g was tested for one at the top.
  if (!picture || !position(picture) || !g->next) picture = g;
  ORIGINATORID_tag oid{};
  HostNoteGetInfo(noteOf(c), NOTE_INFO_OID, &oid);
  const pictureaux_info* at = position(picture);
  char* slot = c->session->ValueSlot1;
  // The name is built from the kind, the piece in six decimal digits, the offset in six hex digits
  // and the two halves of the note's universal id, second half first. Kind 1, piece 0 and offset
  // 0x1a4 begin it as "_1_0000000001A4", once the letters are raised below.
  std::snprintf(slot, kValueSlotSize, "_%d_%.6d%.6x%.8lx%.8lx", kind == 2 ? 2 : 1, at->piece, at->offset,
                static_cast<unsigned long>(oid.unid.note.Innards[1]),
                static_cast<unsigned long>(oid.unid.note.Innards[0]));
  for (char* p = slot; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  c->found = 1;
  return NOERROR;
}

STATUS storageCase(alteremit_info* e, alterctx_info* c) {
  if (c->found || e->signature != SIG_CD_GRAPHIC) return NOERROR;
  const recnode_info* n = storageRecord(c->currentNode);
  const char* text = "Undetermined";
  // The order of the tests matters: a named image resource is picked out first, and a resource of
  // another type or class falls through to "Unknown".
  if (!n || n->signature == SIG_CD_TEXT || n->signature == SIG_CD_HOTSPOTEND) {
    text = "Undetermined";
  } else if (isNamedImageResource(n)) {
    text = resourceByFormula(n) ? "Image Resource (formula)" : "Image Resource";
  } else if (n->signature == SIG_CD_IMAGESEGMENT || n->signature == SIG_CD_BITMAPSEGMENT) {
    text = "Inline";
  } else if (n->signature == SIG_CD_STORAGELINK) {
    const uint16_t type = linkType(n);
    text = type == 1 ? "Storage Link Attachment" : type == 4 ? "Storage Link URL" : "Storage Link";
  } else {
    text = "Unknown";
  }
  setSlot(c->session->ValueSlot1, text);
  c->found = 1;
  return NOERROR;
}

bool marked(const recnode_info* n) { return n && (n->flags & RECNODE_REMOVAL_MARK); }
// The mark is how the graphic's visit reaches records that the walk has not come to yet:
// changeStorageCase marks them now and drops each when its own turn comes. Marks left from an
// earlier walk must be cleared beforehand, or they would drop records here.
void mark(recnode_info* n) { n->flags |= RECNODE_REMOVAL_MARK; }

STATUS changeStorageCase(alteremit_info* e, alterctx_info* c) {
  recnode_info* node = c->currentNode;
  if (e->signature != SIG_CD_GRAPHIC || !node) {
    if (marked(node)) drop(e);
    return NOERROR;
  }
  const recnode_info* held = storageRecord(node);
  // The wanted storage is tested once a graphic is met, so a walk that meets none does not fail on
  // a bad argument.
  if (!c->text1 || (!EqualsNoCase(c->text1, "inline") && !EqualsNoCase(c->text1, "storage")))
    return STS_BAD_ARGUMENT;
  if (!held) return NOERROR;
  if (EqualsNoCase(c->text1, "inline")) {
    if (held->signature != SIG_CD_STORAGELINK) return NOERROR;  // inline already, or no picture of its own
    // A picture behind a URL or another kind of link is not fetched here:
    // asked for it, the property says so rather than answering done.
    if (linkType(held) != 1) return c->subCode == ACT_EXPORT_GRAPHIC ? NOERROR : STS_NOT_SUPPORTED;
    const std::string name = linkName(held);
    // The name goes to the slot before the file is read, so it is there even when reading fails.
    setSlot(c->session->ValueSlot2, name.c_str());
    // Nothing has been dropped or marked up to this point, so on failure the old records are still
    // in place. The same order holds for storing to a file below.
    if (STATUS s = InlineGraphicFromFile(c, name.c_str())) return s;
    drop(e);  // the restored records bring the graphic back
    auto* link = const_cast<recnode_info*>(held);
    mark(link);
    // A bitmap header directly behind the link goes with it, since the restored records take the
    // place of both.
    if (link->next && link->next->signature == SIG_CD_BITMAPHEADER) mark(link->next);
    MarkItemModified(c);
    return NOERROR;
  }
  if (EqualsNoCase(c->text1, "storage")) {
    if (held->signature != SIG_CD_IMAGESEGMENT && held->signature != SIG_CD_BITMAPSEGMENT) return NOERROR;
    recnode_info* last = node;
    // The stored run is the unbroken row of picture records directly behind the graphic. When some
    // other record stands between, last stays at the graphic and nothing is moved, even though
    // storageRecord found a segment further on.
    for (recnode_info* n = node->next; n && isStoredPicturePart(n->signature); n = n->next) last = n;
    if (last == node) return NOERROR;
    if (STATUS s = StoreGraphicAsFile(c, node, last)) return s;
    // The graphic itself is dropped at once; the rest of the run is marked and goes as the walk
    // reaches it.
    for (recnode_info* n = node->next; n; n = n->next) {
      mark(n);
      if (n == last) break;
    }
    drop(e);
    MarkItemModified(c);
  }
  return NOERROR;
}

// ---- attachments ----

STATUS fileNameCase(alteremit_info* e, alterctx_info* c) {
  char* slot = c->session->ValueSlot1;
  // No branch tests c->found, so each matching record handed to this case replaces what the slot
  // held before.
  if (c->subCode == kCodeOleName) {
    if (e->signature != SIG_CD_OLEOBJECT || e->length < 18) return NOERROR;
    uint32_t length = rd16(e->record + 12);
    // The name need not end in a zero byte, so its length is cut to the record and the print below
    // is bounded by it.
    if (length > e->length - 18) length = e->length - 18;
    std::snprintf(slot, kValueSlotSize, "%.*s", static_cast<int>(length), e->record + 18);
    c->found = 1;
    return NOERROR;
  }
  if (isHotspotBegin(e->signature) && e->length >= kHotspotHead && rd16(e->record + 4) == kFileHotspot) {
    std::string stored, shown;
    // Cleared first so that a file hotspot without data answers with an empty name; it still
    // counts as found.
    slot[0] = '\0';
    if (fileHotspotData(e->record, e->length, &stored, &shown))
      setSlot(slot, (c->subCode == kCodeOriginalName ? shown : stored).c_str());
    c->found = 1;
  } else if (e->signature == SIG_CD_STORAGELINK && c->currentNode) {
    const uint16_t type = linkType(c->currentNode);
    // Link types 1 and 6 name a file here. Any other type answers with an empty text and also
    // counts as found.
    setSlot(slot, type == 1 || type == 6 ? linkName(c->currentNode).c_str() : "");
    c->found = 1;
  }
  return NOERROR;
}

STATUS fileSizeCase(alteremit_info* e, alterctx_info* c) {
  if (!isFileHotspot(e)) return NOERROR;
  std::string stored, shown;
  if (!fileHotspotData(e->record, e->length, &stored, &shown)) return NOERROR;
  const std::string& name = c->subCode == kCodeOriginalName ? shown : stored;
  setSlot(c->session->ValueSlot1, name.c_str());
  uint32_t size = 0;
  STATUS s = GetAttachmentSize(databaseOf(c), noteOf(c), name.c_str(), &size, c->action == 70 ? 1 : 0);
  if (s != NOERROR) size = 0;
  // Sizes add up over the hotspots of the walk, with ValueSlot3 as the running total. It must be
  // empty or hold a number at the start: "1200" plus a file of 300 bytes becomes "1500". A file
  // whose size cannot be read adds 0, and its status is returned.
  const long sum = std::strtol(c->session->ValueSlot3, nullptr, 10) + static_cast<long>(size);
  std::snprintf(c->session->ValueSlot3, kValueSlotSize, "%ld", sum);
  return s;
}

STATUS fileTimeCase(alteremit_info* e, alterctx_info* c) {
  if (c->found || !isFileHotspot(e)) return NOERROR;
  std::string stored, shown;
  if (!fileHotspotData(e->record, e->length, &stored, &shown)) return NOERROR;
  const std::string& name = c->subCode == kCodeOriginalName ? shown : stored;
  setSlot(c->session->ValueSlot1, name.c_str());
  // Set before the times are read, so a failed read is not followed by a try on a later hotspot.
  c->found = 1;
  tagTIMEDATE time{};
  return GetAttachmentTimes(noteOf(c), name.c_str(), &time, c->subCode == kCodeCreated ? 1 : 0);
}

// ---- bitmaps and export ----

STATUS convertBitmapsCase(alteremit_info* e, alterctx_info* c) {
  switch (e->signature) {
    case SIG_CD_BITMAPHEADER: {
      const recnode_info* n = c->currentNode;
      // A bitmap header directly behind a storage link belongs to that link and stays as it is.
      if (!n || (n->prev && n->prev->signature == SIG_CD_STORAGELINK)) return NOERROR;
      // The converted picture is written from the header's visit, in the header's place. The
      // bitmap's segments and tables come as later records and are dropped by the cases below; if
      // they stayed, the old data would follow the new picture.
      if (STATUS s = ConvertBitmapToImageRecords(&c->writer, n)) return s;
      drop(e);
      MarkItemModified(c);
      return NOERROR;
    }
    case SIG_CD_BITMAPSEGMENT:
    case SIG_CD_COLORTABLE:
    case SIG_CD_PATTERNTABLE:
    case SIG_CD_TRANSPARENTTABLE: {
      // Tables of a bitmap held through a storage link stay with it.
      // Back over this bitmap's own records only, so the look stays short.
      const recnode_info* n = c->currentNode;
      // For link, header, color table and segment, the way back from the segment passes the table
      // and stops at the header. The link before that header is what keeps the segment.
      while (n && (n->signature == SIG_CD_BITMAPSEGMENT || n->signature == SIG_CD_COLORTABLE ||
                   n->signature == SIG_CD_PATTERNTABLE || n->signature == SIG_CD_TRANSPARENTTABLE))
        n = n->prev;
      if (n && n->signature == SIG_CD_BITMAPHEADER && n->prev && n->prev->signature == SIG_CD_STORAGELINK)
        return NOERROR;
      drop(e);
      return NOERROR;
    }
    default:
      return NOERROR;
  }
}

bool containsNoCase(const char* text, const char* part) {
  // Null counts as empty text and so contains nothing. The export relies on this: it makes a
  // string from text1 only after a match, when text1 cannot be null.
  const std::string t = text ? text : "";
  const size_t n = std::strlen(part);
  for (size_t i = 0; i + n <= t.size(); ++i)
    if (strncasecmp(t.c_str() + i, part, n) == 0) return true;
  return false;
}

// The export's base name: the caller's text, or the item's import and
// export file without its ".cd".
std::string exportBase(const alterctx_info* c) {
  if (c->text1 && *c->text1) return c->text1;
  const char* file = c->writer.item->ImportExportFile;
  std::string base = file ? file : "";
  // The name is cut at the first ".cd", together with anything after it: "report.cd" gives
  // "report".
  const size_t at = base.find(".cd");
  if (at != std::string::npos) base.resize(at);
  return base;
}

STATUS exportCase(alteremit_info* e, alterctx_info* c) {
  if (c->found || (e->signature != SIG_CD_IMAGEHEADER && e->signature != SIG_CD_BITMAPHEADER)) return NOERROR;
  // Set before the attempt, so the first picture decides the result even when its export fails.
  c->found = 1;
  char* slot = c->session->ValueSlot1;
  std::string path;
  STATUS s;
  if (e->signature == SIG_CD_IMAGEHEADER) {
    // A header too short to hold a type counts as type 1 and gets ".gif". A caller's text with
    // ".gif" or ".jpg" anywhere in it is taken as the full path, whatever the picture's type;
    // "pic" with type 2 becomes "pic.jpg".
    const uint16_t type = e->length >= 8 ? rd16(e->record + 6) : 1;
    path = containsNoCase(c->text1, ".gif") || containsNoCase(c->text1, ".jpg")
               ? std::string(c->text1)
               : exportBase(c) + (type == 1 ? ".gif" : ".jpg");
    s = ExtractPictureToFile(c->session, path.c_str(), c->currentNode);
  } else {
    // A bitmap is written as GIF, so only ".gif" marks a full path here: "pic.jpg" becomes
    // "pic.jpg.gif".
    path = containsNoCase(c->text1, ".gif") ? std::string(c->text1) : exportBase(c) + ".gif";
    s = ConvertBitmapToGIFFile(c->session, path.c_str(), c->currentNode);
  }
  // The slot ends with the path of the file written, or empty on failure.
  setSlot(slot, s == NOERROR ? path.c_str() : "");
  return s;
}

// ---- attachment icons ----

// The caption of the file hotspot being read lives in the second half of
// the scratch area (the first half holds record copies).
static_assert(kAlterScratchSize / 2 > kMaxCaption);
std::string caption(const alterctx_info* c) {
  const char* area = reinterpret_cast<const char*>(c->scratch) + kAlterScratchSize / 2;
  return std::string(area, strnlen(area, kMaxCaption));
}
void setCaption(alterctx_info* c, const std::string& text) {
  char* area = reinterpret_cast<char*>(c->scratch) + kAlterScratchSize / 2;
  // Longer captions are cut to 130 bytes. The zero byte then lands at index 130 at most, which the
  // assertion above keeps inside the area.
  const size_t n = std::min(text.size(), kMaxCaption);
  std::memcpy(area, text.data(), n);
  area[n] = '\0';
}

bool inFileHotspot(const alterctx_info* c) { return c->writer.inFileHotspot || c->writer.inFileHotspotV4; }

// The flag tells an option that is absent from one given with an empty value, which the returned
// string alone cannot do.
std::string option(LSXLsiSession* s, const char* name, bool* present) {
  const char* options = s->WorkState->CallOptions;
  char value[kValueSlotSize];
  *present = options && GetPropertyValue(options, name, value, sizeof value);
  return *present ? std::string(value) : std::string();
}

bool startsWithRgba(const std::string& colour) { return strncasecmp(colour.c_str(), "rgba", 4) == 0; }

// One picture of the icon: the GIF into buffer, its length into length.
STATUS annotate(const char* icon, const std::string& text, std::vector<uint8_t>& buffer, int32_t* length,
                int32_t large, int32_t points, const char* extension, const char* background) {
  // Buffer and length are reset so that nothing of an earlier drawing remains when the same buffer
  // serves a second pass.
  std::fill(buffer.begin(), buffer.end(), 0);
  *length = 0;
  const int32_t r = AnnotateGifToBuffer(icon, FileIconCaption(text.c_str()).c_str(), buffer.data(), length, large,
                                        points, extension, background);
  // A call that reports success but yields no bytes is treated as a failure too, so callers can
  // rely on a picture longer than 0.
  return r == 0 && *length > 0 ? NOERROR : STS_GENERIC_FAILURE;
}

// "CUSTOM," and the Base64 text of a picture, in the session's text buffer.
STATUS asIcon(LSXLsiSession* s, const std::vector<uint8_t>& gif, int32_t length) {
  // The same "CUSTOM," lead is asked for when an icon resource is fetched, so a picture just drawn
  // can be passed to annotate again as the icon of the next pass. The 8 bytes held back from the
  // encoder are these 7 and the closing zero.
  std::memcpy(s->TextBuffer, "CUSTOM,", 7);
  STATUS st = EncodeBufferBase64(s->TextBuffer + 7, kTextBufferSize - 8, gif.data(), static_cast<size_t>(length), 0,
                                 0, nullptr);
  if (st != NOERROR) return st;
  s->TextLength = static_cast<uint16_t>(std::strlen(s->TextBuffer));
  return NOERROR;
}

STATUS drawIcon(alterctx_info* c) {
  LSXLsiSession* s = c->session;
  const bool refresh = c->action == ACT_REFRESH_ATTACHMENT_ICON;
  const int32_t large = c->subCode;
  const std::string text = caption(c);
  bool present = false;
  const std::string fileIcon = option(s, "FileIcon=", &present);
  const bool customIcon = present;
  const size_t dot = text.rfind('.');
  // The extension keeps its dot: "Plan.pdf" gives ".pdf", and the icon is then sought as
  // "custom/fileicon/pdf.gif". A FileIcon option replaces that lookup, and no extension is passed
  // on to the drawing.
  const std::string extension = dot == std::string::npos ? std::string() : text.substr(dot);
  const char* ext = customIcon || extension.empty() ? nullptr : extension.c_str();

  char* icon = nullptr;
  uint32_t iconLength = 0;
  const DHANDLE db = databaseOf(c);
  if (customIcon)
    icon = GetImageResourceBase64(s, db, fileIcon.c_str(), &iconLength, "CUSTOM,", 0, 0);
  else if (!extension.empty())
    icon = GetImageResourceBase64(s, db, ("custom/fileicon/" + extension.substr(1) + ".gif").c_str(), &iconLength,
                                  "CUSTOM,", 0, 0);
  // Copied so that the session's allocation can be given back at once, before any of the later
  // returns.
  std::string iconText = icon ? std::string(icon) : std::string();
  if (icon) TrackedFree(s, icon);
  const char* iconArg = iconText.empty() ? nullptr : iconText.c_str();

  std::vector<uint8_t> gif(kIconBuffer, 0);
  int32_t length = 0;
  STATUS st;
  bool havePrefix = false;
  const std::string prefix = option(s, "PrefixText=", &havePrefix);
  // A prefix is drawn first and the caption is then added to that picture. Without a prefix the
  // caption comes first and a suffix may follow, so a suffix given along with a prefix has no
  // effect.
  if (havePrefix) {
    bool haveColour = false;
    const std::string colour = option(s, "PrefixColor=", &haveColour);
    const char* background = refresh && haveColour && startsWithRgba(colour) ? colour.c_str() : nullptr;
    st = annotate(iconArg, prefix, gif, &length, large, kPrefixPoints, ext, background);
    if (st == NOERROR) st = asIcon(s, gif, length);
    if (st == NOERROR) {
      // The encoded picture is taken out of the session's text buffer, so gif can be cleared and
      // reused for the second drawing.
      const std::string first(s->TextBuffer, s->TextLength);
      st = annotate(first.c_str(), text, gif, &length, large, kCaptionPoints, ext, nullptr);
    }
  } else {
    st = annotate(iconArg, text, gif, &length, large, kCaptionPoints, ext, nullptr);
    bool haveSuffix = false;
    const std::string suffix = option(s, "SuffixText=", &haveSuffix);
    if (st == NOERROR && haveSuffix) {
      bool haveColour = false;
      const std::string colour = option(s, "SuffixColor=", &haveColour);
      // The caller's color counts during a refresh and when it begins with "rgba"; otherwise the
      // suffix gets the fixed background. The prefix has no such default and passes null.
      const std::string background = refresh && haveColour && startsWithRgba(colour) ? colour : kSuffixColor;
      st = asIcon(s, gif, length);
      if (st == NOERROR) {
        const std::string first(s->TextBuffer, s->TextLength);
        st = annotate(first.c_str(), suffix, gif, &length, 1, kPrefixPoints, ext, background.c_str());
      }
    }
  }
  // Records are written after all drawing has succeeded, so a failed drawing adds no part of an
  // icon to the output.
  if (st != NOERROR) return st;
  st = GenerateCDRecordsFromBuffer(gif.data(), static_cast<uint32_t>(length), 1, &c->writer, 0, 0, nullptr);
  if (st == NOERROR) MarkItemModified(c);
  return st;
}

// The renamed hotspot: its head, the stored name and the new shown name.
STATUS renameHotspot(alteremit_info* e, alterctx_info* c, const std::string& stored, const std::string& shown) {
  // The 2 stands for the zero bytes that end the two names. For "a.tmp" and "Plan.pdf" the length
  // is 12 + 5 + 8 + 2 = 27, the record is written with 28 bytes to stay even, byte 2 receives 27
  // and byte 10 receives 15.
  const uint32_t length = static_cast<uint32_t>(kHotspotHead + stored.size() + shown.size() + 2);
  const uint32_t written = length + (length & 1);
  // The record must stay within the first half of the scratch area, because the caption set just
  // before lies in the second half.
  if (written > kAlterScratchSize / 2) return STS_BAD_ARGUMENT;
  uint8_t* r = c->scratch;
  // Clearing first supplies both closing zeros and the padding byte, so the copies below need not
  // write them.
  std::memset(r, 0, written);
  std::memcpy(r, e->record, kHotspotHead);
  std::memcpy(r + kHotspotHead, stored.data(), stored.size());
  std::memcpy(r + kHotspotHead + stored.size() + 1, shown.data(), shown.size());
  wr16(r + 10, static_cast<uint16_t>(stored.size() + shown.size() + 2));
  wr16(r + 2, static_cast<uint16_t>(length));
  e->record = r;
  e->length = written;
  MarkItemModified(c);
  return NOERROR;
}

STATUS iconCase(alteremit_info* e, alterctx_info* c) {
  if (isFileHotspot(e)) {
    std::string stored, shown;
    if (!fileHotspotData(e->record, e->length, &stored, &shown)) return NOERROR;
    if (c->action == ACT_RENAME_ATTACHMENT) {
      // Cut to the caption's limit here so that the name in the record and the caption under the
      // icon stay the same. Without a new name both become empty.
      shown = c->text2 ? std::string(c->text2, strnlen(c->text2, kMaxCaption)) : std::string();
      setCaption(c, shown);
      return renameHotspot(e, c, stored, shown);
    }
    // The hotspot's begin record comes before its icon, so the shown name is kept here until the
    // graphic record arrives and drawIcon reads it.
    setCaption(c, shown);
    return NOERROR;
  }
  // Records outside a file hotspot pass unchanged, so ordinary pictures in the item keep their
  // data. This depends on the writer's state, which tells whether a hotspot is open.
  if (!inFileHotspot(c)) return NOERROR;
  switch (e->signature) {
    case SIG_CD_HOTSPOTEND:
    case SIG_CD_HOTSPOTEND2:
      // Emptied at the end of the hotspot so that its name cannot turn up under a later icon.
      setCaption(c, "");
      return NOERROR;
    case SIG_CD_IMAGEHEADER:
    case SIG_CD_IMAGESEGMENT:
    case SIG_CD_BITMAPHEADER:
    case SIG_CD_BITMAPSEGMENT:
    case SIG_CD_COLORTABLE:
    case SIG_CD_PATTERNTABLE:
      // These are the old icon's picture data. The graphic record has already brought a complete
      // new icon, so they must not follow it.
      drop(e);
      return NOERROR;
    case SIG_CD_GRAPHIC:
      drop(e);
      return drawIcon(c);
    default:
      return NOERROR;
  }
}

}  // namespace

// The public cases forward to the helpers above. Height and width share one body and differ in the
// last argument, so a change to sideCase or setSideCase affects both.
STATUS GraphicHeightCase(alteremit_info* e, alterctx_info* c) { return sideCase(e, c, true); }
STATUS GraphicWidthCase(alteremit_info* e, alterctx_info* c) { return sideCase(e, c, false); }
STATUS SetGraphicHeightCase(alteremit_info* e, alterctx_info* c) { return setSideCase(e, c, true); }
STATUS SetGraphicWidthCase(alteremit_info* e, alterctx_info* c) { return setSideCase(e, c, false); }
STATUS GraphicRatioCase(alteremit_info* e, alterctx_info* c) { return ratioCase(e, c); }
STATUS GraphicUnitCase(alteremit_info* e, alterctx_info* c) { return unitCase(e, c); }
STATUS ImageInPixelsCase(alteremit_info* e, alterctx_info* c) { return pixelsGetCase(e, c); }
STATUS SetImageInPixelsCase(alteremit_info* e, alterctx_info* c) { return pixelsSetCase(e, c); }
STATUS GraphicFormatCase(alteremit_info* e, alterctx_info* c) { return formatCase(e, c); }
STATUS GraphicOffsetCase(alteremit_info* e, alterctx_info* c) { return offsetCase(e, c); }
STATUS GraphicImageNameCase(alteremit_info* e, alterctx_info* c) { return imageNameCase(e, c); }
STATUS GraphicStorageCase(alteremit_info* e, alterctx_info* c) { return storageCase(e, c); }
STATUS ChangeGraphicStorageCase(alteremit_info* e, alterctx_info* c) { return changeStorageCase(e, c); }
STATUS FileNameCase(alteremit_info* e, alterctx_info* c) { return fileNameCase(e, c); }
STATUS FileSizeCase(alteremit_info* e, alterctx_info* c) { return fileSizeCase(e, c); }
STATUS FileTimeCase(alteremit_info* e, alterctx_info* c) { return fileTimeCase(e, c); }
STATUS ConvertBitmapsCase(alteremit_info* e, alterctx_info* c) { return convertBitmapsCase(e, c); }
STATUS ExportGraphicCase(alteremit_info* e, alterctx_info* c) { return exportCase(e, c); }
STATUS AttachmentIconCase(alteremit_info* e, alterctx_info* c) { return iconCase(e, c); }
