// Images: an img or v:imagedata becomes a picture. The src decides where
// the picture comes from: a link icon that is dropped, an image resource of
// the database, a local file below the import's base directory, an inline
// MIME part, an attachment of this note, of a profile or of an image note,
// a graphic of a rich text field, or a URL kept as a storage link.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "builders/graphic_records.h"
#include "builders/table_records.h"
#include "core/attachments.h"
#include "core/image_resource_records.h"
#include "core/notes_db.h"
#include "core/option_strings.h"
#include "core/picture_layouts.h"
#include "core/picture_records.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "core/engine_names.h"
#include "core/picture_size.h"
#include "core/rt_chunk.h"
#include "engine/engine_api.h"
#include "host/host_log.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "host/host_views.h"
#include "htmlimport/block_strings.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/image_import.h"
#include "htmlimport/link_targets.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/pending_records.h"
#include "htmlparse/dictionaries.h"
#include "htmlparse/parser_setup.h"

namespace {

// Returns NUL past the end, so callers can probe a fixed position such as 1 in an empty base
// directory or a one-character src without testing the length first.
char at(const std::string& s, size_t i) { return i < s.size() ? s[i] : '\0'; }

bool has(const std::string& text, const char* pattern) { return FindTextNoCase(text.c_str(), pattern) != nullptr; }

// An attribute: its value and whether the element has it.
struct Text {
  std::string value;
  bool given = false;
  // Null stands for an attribute the element lacks, an empty string for one present without a
  // value. The record builders are handed this pointer, so the two cases stay apart up to them.
  const char* get() const { return given ? value.c_str() : nullptr; }
};

// The parser's block is copied and freed here, so the caller owns nothing but the returned Text.
// An absent attribute comes back empty with given false.
Text attribute(const htmlnode_info* n, const char* name) {
  Text t;
  if (char* v = GetAttributeValue(n, name)) {
    t.value = v;
    t.given = true;
    FreeParserBlock(v);
  }
  return t;
}

// The state of one element while it is imported. readSettings fills it once, and the later steps
// read it or adjust src, width and height. The pointers are borrowed: nothing here frees them.
struct Image {
  alterctx_info* c = nullptr;
  htmlimport_info* im = nullptr;
  htmlnode_info* node = nullptr;
  DHANDLE db = 0;
  uint16_t width = 0, height = 0;
  // Set only from the element's own CSS or attributes. A size filled in later from an image
  // resource changes width and height but leaves these false, so deferredOptions does not pass it
  // off as a size the element asked for.
  bool widthGiven = false, heightGiven = false;
  Text src, usemap, align, hspace, vspace, alt, border;
  std::string borderSet;  // the border option text of the element's CSS
};

// A side: the CSS property, else the attribute, in pixels.
uint16_t side(Image& g, const char* name, bool* given) {
  *given = false;
  std::string text;
  if (char* v = FindStyleValue(g.node, name, g.im->CssRules, g.im->CssRules2)) {
    text = v;
    FreeParserBlock(v);
  } else {
    Text t = attribute(g.node, name);
    if (!t.given) return 0;
    text = t.value;
  }
  const bool zeroAllowed = g.im->Units.AllowZeroSize;
  uint16_t px = CSSLengthToPixels(g.im->Units, text.c_str(), 100);
  // Percentages, auto and a zero that is not allowed all become 100 pixels: "50%" gives 100, and
  // so does "0" unless AllowZeroSize is set. With AllowZeroSize "0" stays 0 and still counts as
  // given below, because its first character is a digit.
  if (text.find('%') != std::string::npos || has(text, "auto") || (px == 0 && !zeroAllowed)) px = 100;
  *given = px > 0 || (zeroAllowed && std::isdigit(static_cast<unsigned char>(text.c_str()[0])));
  return px;
}

// Accepts a null node and a node without an element name, so Parent and Next can be passed in
// without a test.
bool named(const htmlnode_info* n, const char* name) { return n && n->Element && strcasecmp(n->Element, name) == 0; }

// Order matters here: the align attribute is read first and may then be replaced by a CSS float or
// a wrapping square, so the later code has a single align text to look at.
void readSettings(Image& g) {
  htmlimport_info* im = g.im;
  g.width = side(g, "width", &g.widthGiven);
  g.height = side(g, "height", &g.heightGiven);
  g.src = attribute(g.node, "src");
  g.usemap = attribute(g.node, "usemap");
  g.align = attribute(g.node, "align");
  g.hspace = attribute(g.node, "hspace");
  g.vspace = attribute(g.node, "vspace");
  g.border = attribute(g.node, "border");
  g.alt = attribute(g.node, "alt");
  g.alt.value = HostSetText(im, g.alt.value);
  // An empty alt counts as missing here and takes the import's blank text when there is one. That
  // text is used as it stands; only the element's own alt has gone through the host set
  // translation above.
  if ((!g.alt.given || g.alt.value.empty()) && im->BlankAltString) {
    g.alt.value = im->BlankAltString;
    g.alt.given = true;
  }
  const ParserTagGlobals& tags = im->Parser->Dictionaries->Tags();
  const bool imagedata = g.node->Tag && g.node->Tag == tags.v_imagedata;
  // The CSS float is looked up unless the element is a v:imagedata without an align attribute;
  // that one case looks at its following siblings instead. A float value naming neither left nor
  // right leaves align as it was.
  if (g.align.given || !imagedata) {
    char* f = StyleAttrElem(g.node, "float", nullptr, nullptr, nullptr, nullptr, nullptr, true, im->CssRules,
                            im->CssRules2);
    if (f) {
      const char* word = FindTextNoCase(f, "left") ? "left" : FindTextNoCase(f, "right") ? "right" : nullptr;
      if (word) g.align = Text{word, true};
      FreeParserBlock(f);
    }
  } else {
    // Word's wrapping square next to the picture floats it left.
    const htmlnode_info* n = g.node->Next;
    // At most two following siblings are looked at, and the first wrap element ends the search
    // whether or not its type is square.
    for (int i = 0; i < 2 && n; ++i, n = n->Next) {
      if ((n->Tag && n->Tag == tags.w_wrap) || named(n, "w:wrap")) {
        if (strcasecmp(attribute(n, "type").value.c_str(), "square") == 0) g.align = Text{"left", true};
        break;
      }
    }
  }
  blockstyle_info style = ImportBlockStyle(im);
  char* slot = im->Session->ValueSlot1;
  CalcBorderSetFromHTML(style, g.node, slot, kValueSlotSize, false);
  // The border text is built in a buffer that belongs to the session, so it is copied into the
  // Image instead of being pointed to.
  g.borderSet = slot;
}

void trace(const htmlimport_info* im, const char* line, STATUS status = NOERROR) {
  if (im->DebugLevel > 2) HostLogText("%s", status, line);
}

// With fillSize the size of the resource goes into the element's width and height, but only where
// they are still 0. Without it the call is a pure existence test and changes nothing.
bool resourceExists(Image& g, const char* name, bool fillSize) {
  uint16_t* w = fillSize ? &g.width : nullptr;
  uint16_t* h = fillSize ? &g.height : nullptr;
  return GetImageResourceSize(g.im->Session, g.db, name, w, h) != 0;
}

// Width and height are read at the time of the call, so resourceExists with fillSize has to come
// first if a missing size is to be taken from the resource.
STATUS resourceGraphic(Image& g, const char* name) {
  return BuildGraphicRecords(3, GRAPHIC_TYPE_IMAGE_RESOURCE, name, "", 0, g.c, g.width, g.height, g.alt.get(),
                             g.align.get(), g.hspace.get(), g.vspace.get(), g.border.get());
}

// Both conditions are needed: the import is inside a link and the direct parent is the a element.
// An image inside a span inside the link does not count.
bool inLinkParent(const Image& g) { return g.im->InLink && named(g.node->Parent, "a"); }

// A relative path below the base directory: no drive, no root, no "..".
bool safeRelativePath(const std::string& src) {
  // A colon anywhere refuses the path, which covers drive letters and URL schemes alike. The query
  // is still attached at this point, so "a.gif?u=x:y" is refused too.
  if (src.empty() || src[0] == '/' || src[0] == '\\' || src.find(':') != std::string::npos) return false;
  size_t from = 0;
  while (from <= src.size()) {
    // Both slash kinds separate parts, and only a part that is exactly two dots is refused:
    // "a\..\b.gif" fails while "a/..b/c.gif" passes. A trailing slash gives an empty last part,
    // which is accepted.
    const size_t to = src.find_first_of("/\\", from);
    const std::string part = src.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (part == "..") return false;
    if (to == std::string::npos) break;
    from = to + 1;
  }
  return true;
}

// Catches http and https in any letter case as well as addresses that start with two slashes and
// leave the scheme out.
bool isRemote(const std::string& src) { return strncasecmp(src.c_str(), "http", 4) == 0 || src.find("//") == 0; }

// A local file named by received HTML is read only below the base
// directory, from a relative path; anything else reads nothing and is
// answered like a file that does not open, so the alt text stands in.
STATUS localFile(Image& g) {
  const std::string base = g.im->BaseDirectory;
  if (base.empty() || !safeRelativePath(g.src.value)) {
    trace(g.im, "Local image address refused");
    return STS_NOTHING_TO_WORK_ON;
  }
  std::string path = base;
  if (path.back() != '/' && path.back() != '\\') path += '/';
  path += g.src.value;
  // The search for a query or fragment starts behind the base, so a # in the directory name itself
  // survives. With base "C:/in" and src "pics/a.gif?x=1" the path opened is "C:/in/pics/a.gif".
  const size_t cut = path.find_first_of("?#", base.size());
  if (cut != std::string::npos) path.resize(cut);
  InstallPictureBorderApplier();
  return GenerateCDRecordsFromDiskFile(path.c_str(), has(g.src.value, ".gif") ? 1 : 2, &g.c->writer, g.width,
                                       g.height, g.alt.get(), g.align.get(), g.hspace.get(), g.vspace.get(),
                                       g.border.get(), g.borderSet.empty() ? nullptr : g.borderSet.c_str());
}

// The picture records an element's settings add, as stored bytes.
std::string smallRecord(uint16_t signature, uint16_t value) {
  // Four bytes: the low byte of the signature, the record length 4, then the value with its low
  // byte first. A value of 5 is stored as 5, 0.
  const char r[4] = {static_cast<char>(signature), 4, static_cast<char>(value), static_cast<char>(value >> 8)};
  return std::string(r, 4);
}

// Builds a zeroed head of headSize bytes followed by the text. The second word holds the record
// length and the word at lengthAt the text length. Odd records get a padding byte that neither
// length counts: the alt text "cat" stores 12 + 3 = 15 as its length and takes 16 bytes.
std::string withHead(uint16_t signature, size_t headSize, size_t lengthAt, const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 0xFFF0);
  std::string record(headSize, '\0');
  const uint16_t words[2] = {signature, static_cast<uint16_t>(headSize + n)};
  std::memcpy(record.data(), words, 4);
  const auto length = static_cast<uint16_t>(n);
  std::memcpy(record.data() + lengthAt, &length, 2);
  record.append(text, 0, n);
  if (record.size() % 2) record.push_back('\0');
  return record;
}

std::string altTextRecord(const std::string& alt) { return withHead(SIG_CD_ALTTEXT, 12, 4, alt); }

// The spacing kept in an HTML attribute record's other text.
std::string spacingRecord(const Text& hspace, const Text& vspace) {
  std::string other;
  if (hspace.given) other += "hspace='" + hspace.value + "' ";
  if (vspace.given) other += "vspace='" + vspace.value + "'";
  // Offset 12 is the fifth of the six length words that start at offset 4 (4 + 2 * 4), the same
  // text that writeAttributes edits as texts[4]. The other five lengths stay 0.
  return withHead(SIG_CD_HTML_ATTRIBUTES, 26, 12, other);
}

std::string borderRecord(uint16_t style, uint16_t thickness) {
  // All 58 bytes start as zero; the style goes to offset 8 and the four side thicknesses to
  // offsets 10 to 17. FieldGraphic::write patches stored records at the same offsets, so the two
  // have to change together.
  std::string record(58, '\0');
  const uint16_t head[2] = {SIG_CD_BORDERINFO, 58};
  std::memcpy(record.data(), head, 4);
  std::memcpy(record.data() + 8, &style, 2);
  for (int i = 0; i < 4; ++i) std::memcpy(record.data() + 10 + 2 * i, &thickness, 2);
  return record;
}

// A second byte of 0xFF is part of the signature. Any other second byte is left out, because a
// small record keeps its length there: the 4 written by smallRecord must not end up in the
// signature. The record must hold at least two bytes.
uint16_t signatureOf(const std::string& record) {
  const auto b0 = static_cast<uint8_t>(record[0]), b1 = static_cast<uint8_t>(record[1]);
  return b1 == 0xFF ? static_cast<uint16_t>(b0 | 0xFF00) : b0;
}

const uint8_t* bytes(const std::string& record) { return reinterpret_cast<const uint8_t*>(record.data()); }

// Queues a record on the import, next to the begin and end records mimePart appends there.
// FieldGraphic uses writeOut instead, which goes straight to the writer.
STATUS pending(const std::string& record, htmlimport_info* im) {
  return AppendPendingRecord(bytes(record), signatureOf(record), static_cast<uint32_t>(record.size()), im);
}

STATUS writeOut(const std::string& record, cdwriter_info* writer) {
  return WriteRecord(bytes(record), signatureOf(record), static_cast<uint32_t>(record.size()), writer);
}

// The vertical position an align text names; -1 for none.
int verticalPosition(const char* align) {
  // The first word found wins, in the order tested. Side words give -1 here and vertical words
  // give 0 in floatSide, so align "left" leads to a float record alone and "middle" to a vertical
  // alignment record alone.
  if (!align) return -1;
  if (FindTextNoCase(align, "TOP")) return 2;
  if (FindTextNoCase(align, "middle")) return 1;
  if (FindTextNoCase(align, "bottom")) return 5;
  if (FindTextNoCase(align, "baseline")) return 0;
  return -1;
}

int floatSide(const char* align) {
  if (!align) return 0;
  if (FindTextNoCase(align, "left")) return 1;
  if (FindTextNoCase(align, "right")) return 2;
  return 0;
}

// A picture of the message's inline parts, named by its Content-ID.
STATUS mimePart(Image& g, const mimeimage_info* images) {
  // Skips the four characters of "cid:", which picture has already matched.
  const char* id = g.src.value.c_str() + 4;
  const mimeimage_info* image = images;
  while (image && !(image->contentId && strcasecmp(image->contentId, id) == 0)) image = image->next;
  // A Content-ID that no part carries, or a part without data, ends as success with nothing
  // written, so one missing picture does not stop the import.
  if (!image || !image->data) return NOERROR;
  htmlimport_info* im = g.im;
  // The begin and end records are needed only when there is something to attach to the picture. An
  // alt that is given but empty still opens the bracket, although no alt text record follows.
  const bool bracket = !g.borderSet.empty() || g.alt.given || g.align.given || g.hspace.given || g.vspace.given;
  STATUS status = bracket ? AppendBeginRecord(SIG_CD_GRAPHIC, BEGIN_VERSION_GRAPHIC, im) : NOERROR;
  if (status == NOERROR)
    status = GenerateCDRecordsFromBuffer(static_cast<const uint8_t*>(image->data), image->length, image->kind,
                                         &g.c->writer, g.width, g.height, g.align.get());
  if (status != NOERROR || !bracket) return status;
  InstallPictureBorderApplier();
  // Starts from style 1 and thickness 0, and ApplyBorderProperties then edits these bytes in place
  // from the CSS border text. A status from that step is only noted; the border record is queued
  // all the same.
  std::string border = borderRecord(1, 0);
  NoteStatus(im, ApplyBorderProperties(im->Session, SIG_CD_BORDERINFO, reinterpret_cast<uint8_t*>(border.data()),
                                       g.borderSet.c_str(), 1));
  status = pending(border, im);
  if (status == NOERROR && g.alt.given && !g.alt.value.empty()) status = pending(altTextRecord(g.alt.value), im);
  const int position = verticalPosition(g.align.get());
  if (status == NOERROR && position >= 0)
    status = pending(smallRecord(SIG_CD_VERTICALALIGN, static_cast<uint16_t>(position)), im);
  if (status == NOERROR && floatSide(g.align.get()))
    status = pending(smallRecord(SIG_CD_FLOAT, static_cast<uint16_t>(floatSide(g.align.get()))), im);
  if (status == NOERROR && (g.hspace.given || g.vspace.given)) status = pending(spacingRecord(g.hspace, g.vspace), im);
  if (status == NOERROR) status = AppendEndRecord(SIG_CD_GRAPHIC, BEGIN_VERSION_GRAPHIC, im);
  return status;
}

// "name=<q>value<q> " with a quote the value does not hold.
void appendOption(std::string& options, const char* name, const std::string& value) {
  // The quote is chosen from the value itself, so a value holding one kind of quote does not end
  // its option early. The trailing blank separates it from the next option.
  const char q = ChooseQuoteChar(value.c_str(), value.size());
  options += name;
  options += '=';
  options += q;
  options += value;
  options += q;
  options += ' ';
}

std::string deferredOptions(const Image& g, bool withAlt) {
  std::string options = "LoadType='Deferred' ";
  // Each size is written only when the element gave it; otherwise the option is left out
  // altogether instead of being sent as 0.
  if (g.widthGiven) appendOption(options, "ImageWidth", std::to_string(g.width));
  if (g.heightGiven) appendOption(options, "ImageHeight", std::to_string(g.height));
  if (withAlt && g.alt.given) appendOption(options, "AltText", g.alt.value);
  return options;
}

STATUS noteAttachmentLink(Image& g) {
  const char* p = FindTextNoCase(g.src.value.c_str(), "$File");
  // The six characters of "$File/" are skipped and the rest ends at the next slash:
  // "$File/pic.gif/x?OpenElement" gives "pic.gif". The length test keeps p + 6 inside the string
  // when "$File" ends the address. The caller has already found "$File", so p is not null.
  std::string name = std::strlen(p) > 5 ? std::string(p + 6) : std::string();
  const size_t slash = name.find('/');
  if (slash != std::string::npos) name.resize(slash);
  return BuildStorageLinkGraphic(3, name.c_str(), deferredOptions(g, true).c_str(), g.c);
}

// The first attachment of a note drawn as the picture.
STATUS attachmentPicture(Image& g, DHANDLE note) {
  // The note stays the caller's to close. A note without an attachment gives ERR_NOT_FOUND instead
  // of an empty picture.
  char name[kAttachmentNameSize] = {};
  if (!FindAttachmentName(note, name, 1)) return ERR_NOT_FOUND;
  trace(g.im, "Resolved to generate inline");
  trace(g.im, "About to GenerateCDRecordsFromGraphicFile");
  return GenerateCDRecordsFromGraphicFile(g.db, note, name, std::strstr(name, ".gif") ? 1 : 2, &g.c->writer,
                                          g.width, g.height, g.alt.get(), g.align.get(), g.hspace.get(),
                                          g.vspace.get(), g.border.get());
}

// Callers pass eight hex digits at a time, already tested with hexDigits, so the result fits the
// 32-bit fields it is cast to.
unsigned long hexNumber(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 16); }

bool hexDigits(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

STATUS profileImage(Image& g, size_t unidAt) {
  trace(g.im, "Resolved as local profile image");
  const std::string& src = g.src.value;
  UNIVERSALNOTEID_tag unid{};
  // The 32 digits from unidAt are four groups of eight: the file part comes before the note part,
  // and within each part Innards[1] before Innards[0]. chooseList splits its id the same way.
  unid.file.Innards[1] = static_cast<uint32_t>(hexNumber(src.substr(unidAt, 8)));
  unid.file.Innards[0] = static_cast<uint32_t>(hexNumber(src.substr(unidAt + 8, 8)));
  unid.note.Innards[1] = static_cast<uint32_t>(hexNumber(src.substr(unidAt + 16, 8)));
  unid.note.Innards[0] = static_cast<uint32_t>(hexNumber(src.substr(unidAt + 24, 8)));
  DHANDLE note = 0;
  STATUS status = OpenNoteByUNID(g.im->Session, g.db, &unid, &note, 0, 0, nullptr);
  if (status != NOERROR) {
    trace(g.im, "Resolved as unid but unable to open", status);
    return status;
  }
  trace(g.im, "Resolved as unid");
  status = attachmentPicture(g, note);
  char key[4] = {};
  // The key has to be read while the note is open. The profile is deleted only after the close,
  // and only when the key is not empty.
  HostItemGetText(note, "AttachKey", key, sizeof key);
  if (key[0]) HostLogText("%s", 0, "Recognized as profile note");
  HostNoteClose(note);
  if (key[0]) HostProfileDelete(g.db, key);
  return status;
}

STATUS imageNote(Image& g) {
  trace(g.im, "Resolved as local image");
  htmlimport_info* im = g.im;
  const std::string key = ImageNoteKey(g.src.value.c_str(), im->ImageView);
  DHANDLE table = 0;
  STATUS status = BuildNoteIDTable(im->Session, g.db, im->ImageView, key.c_str(), &table, nullptr);
  // Runs before the status is tested, so the collection is closed on the failing path as well.
  CloseOpenCollection(im->Session);
  if (status != NOERROR) {
    trace(im, "Resolved as note id but error", status);
    return status;
  }
  trace(im, "Resolved as note id");
  uint32_t id = 0;
  DHANDLE note = 0;
  // Only the first id in the table is used. The tests run left to right: no scan without a table,
  // no open without an id. When one of them fails the status is still success, so the import goes
  // on without this picture.
  if (table && HostIdTableScan(table, 1, &id) && HostNoteOpen(g.db, id, 0, &note) == NOERROR) {
    status = attachmentPicture(g, note);
    HostNoteClose(note);
    // The note has served its purpose once its attachment is drawn, so it is closed and then
    // deleted unless the import asks to keep image notes.
    if (!im->PreserveImageNotes) HostNoteDelete(g.db, id, 512);
  } else {
    trace(im, "Resolved as note id but no note id");
  }
  if (table) HostMemFree(table);
  return status;
}

// A graphic of a rich text field, copied with this element's settings.
class FieldGraphic {
 public:
  explicit FieldGraphic(Image& g) : g_(g) {}
  ~FieldGraphic() {
    // Released in the reverse order of creation: the list was loaded from the item, and the item
    // is connected to the note. Only a list loaded by chooseList is stored here; the import's
    // TargetRecords are borrowed and never reach list_.
    if (list_) DeleteRecordList(g_.im->Session, list_);
    delete item_;
    if (note_) HostNoteClose(note_);
  }
  // True when a graphic was found and copied; *status its writes.
  bool copy(STATUS* status);

 private:
  const reclist_info* chooseList();
  STATUS write(const recnode_info* n);
  STATUS writeAdded();
  STATUS writeAttributes(const recnode_info* n);

  Image& g_;
  DHANDLE note_ = 0;
  QuelmRTItem* item_ = nullptr;
  reclist_info* list_ = nullptr;
  // Each flag marks that the first record of its kind has gone by. write edits only that first
  // record and copies later ones unchanged; writeAdded then supplies the kinds whose flag is still
  // false.
  bool graphicSeen_ = false, altSeen_ = false, borderSeen_ = false, alignSeen_ = false, floatSeen_ = false,
       attributesSeen_ = false;
};

// Picks the list to search: the import's TargetRecords, or the records of a field in another note
// when the address names one. Null means that other field could not be loaded; copy then returns
// false and the address becomes a storage link.
const reclist_info* FieldGraphic::chooseList() {
  htmlimport_info* im = g_.im;
  const std::string& src = g_.src.value;
  const std::string base = im->BaseDirectory;
  if (!(has(src, "?OpenElement") && has(src, "FieldElemFormat") && !base.empty() && has(src, base.c_str())))
    return im->TargetRecords;
  // The expected shape is "/0/", 32 hex digits, a slash, then the field name. The digits sit at
  // zero + 3 to zero + 34, the slash at zero + 35, and the field starts at zero + 36. Any other
  // shape falls back to TargetRecords.
  const size_t zero = src.find("/0/");
  if (zero == std::string::npos || src.size() < zero + 36 || src[zero + 35] != '/' ||
      !hexDigits(src.c_str() + zero + 3, 32))
    return im->TargetRecords;
  const std::string unid = src.substr(zero + 3, 32);
  std::string field = src.substr(zero + 36);
  field = field.substr(0, std::min(field.find('/'), field.size()));
  // The field name counts only when a slash follows it: "Body/0.2a?OpenElement" gives "Body",
  // while "Body?OpenElement" gives an empty name and so TargetRecords.
  if (field.find('/') == std::string::npos && src.find('/', zero + 36) == std::string::npos) field.clear();
  field = field.substr(0, 31);
  char thisUnid[33];
  UniversalIdText(g_.c->noteHandle, thisUnid);
  const char* itemName = g_.c->itemName ? g_.c->itemName : "";
  // An address that points at the very note and item being written needs no second open; its
  // records are already at hand in TargetRecords.
  if (field.empty() || (strcasecmp(unid.c_str(), thisUnid) == 0 && strcasecmp(field.c_str(), itemName) == 0))
    return im->TargetRecords;
  UNIVERSALNOTEID_tag id{};
  id.file.Innards[1] = static_cast<uint32_t>(hexNumber(unid.substr(0, 8)));
  id.file.Innards[0] = static_cast<uint32_t>(hexNumber(unid.substr(8, 8)));
  id.note.Innards[1] = static_cast<uint32_t>(hexNumber(unid.substr(16, 8)));
  id.note.Innards[0] = static_cast<uint32_t>(hexNumber(unid.substr(24, 8)));
  if (OpenNoteByUNID(im->Session, g_.db, &id, &note_, 0, 0, nullptr) != NOERROR) {
    // Cleared so that the destructor does not close a note that was never opened.
    note_ = 0;
    return nullptr;
  }
  item_ = new (std::nothrow) QuelmRTItem(im->Session);
  if (!item_ || item_->ConnectBackend(note_, field.c_str(), 0) != NOERROR || !item_->IsConnected) return nullptr;
  STATUS load = NOERROR;
  list_ = SIAR(item_, 0, 0, nullptr, &load);
  // A list that came back together with an error is dropped here, so a partly loaded field is
  // never searched.
  if (load != NOERROR && list_) {
    DeleteRecordList(im->Session, list_);
    list_ = nullptr;
  }
  return list_;
}

STATUS FieldGraphic::writeAttributes(const recnode_info* n) {
  // The spacing of this element replaces the stored one.
  uint16_t lengths[6];
  // Six text lengths stand at offsets 4 to 15 and the texts follow from offset 26. The caller has
  // checked that the record has at least 26 bytes.
  std::memcpy(lengths, n->data + 4, sizeof lengths);
  size_t at = 26;
  std::string texts[6];
  for (int i = 0; i < 6; ++i) {
    // Lengths that run past the end of the record cannot be split into texts, so the record is
    // copied as stored and the new spacing is not applied.
    if (at + lengths[i] > n->length) return WriteRecord(n->data, n->signature, n->length, &g_.c->writer);
    texts[i].assign(reinterpret_cast<const char*>(n->data) + at, lengths[i]);
    at += lengths[i];
  }
  std::string& other = texts[4];
  std::string edited(other);
  // The extra characters are NULs that give the property calls room, since they work on the buffer
  // as a C string. That is why the length is taken again with strlen before each append and at the
  // end.
  edited.resize(edited.size() + 64 + g_.hspace.value.size() + g_.vspace.value.size());
  for (const auto& [name, value] : {std::pair<const char*, const Text*>{"hspace=", &g_.hspace},
                                    std::pair<const char*, const Text*>{"vspace=", &g_.vspace}}) {
    char stored[256] = {};
    const bool had = GetPropertyValue(edited.c_str(), name, stored, sizeof stored) != 0;
    // A stored value goes when the element gives a different one or none at all. With hspace="5"
    // stored and 8 given, the old entry is removed and hspace="8" appended; with the same value
    // both steps are skipped.
    if (had && (!value->given || value->value != stored)) RemoveProperty(edited.data(), name);
    if (value->given && (!had || value->value != stored)) {
      edited.resize(std::strlen(edited.c_str()));
      edited += std::string(name) + "\"" + value->value + "\" ";
      edited.resize(edited.size() + 64);
    }
  }
  edited.resize(std::strlen(edited.c_str()));
  if (edited == other) return WriteRecord(n->data, n->signature, n->length, &g_.c->writer);
  other = edited;
  std::string record(reinterpret_cast<const char*>(n->data), 26);
  size_t total = 26;
  for (int i = 0; i < 6; ++i) {
    const uint16_t len = static_cast<uint16_t>(texts[i].size());
    std::memcpy(record.data() + 4 + 2 * i, &len, 2);
    total += texts[i].size();
  }
  // A record this long would not fit the 16-bit length word with room to spare, so the stored one
  // is kept unchanged.
  if (total > 0xFFF0) return WriteRecord(n->data, n->signature, n->length, &g_.c->writer);
  for (const std::string& t : texts) record += t;
  // Taken before the padding byte is added, so the length word counts only the head and the six
  // texts.
  const uint16_t length = static_cast<uint16_t>(record.size());
  std::memcpy(record.data() + 2, &length, 2);
  if (record.size() % 2) record.push_back('\0');
  return WriteRecord(reinterpret_cast<const uint8_t*>(record.data()), n->signature,
                     static_cast<uint32_t>(record.size()), &g_.c->writer);
}

// Each branch handles the first record of its kind; one that does not return falls through to the
// plain copy at the end. A setting the element leaves out therefore keeps the stored record.
STATUS FieldGraphic::write(const recnode_info* n) {
  htmlimport_info* im = g_.im;
  const uint16_t sig = n->signature;
  if (sig == SIG_CD_GRAPHIC && !graphicSeen_ && n->length >= sizeof(graphic_record)) {
    graphicSeen_ = true;
    graphic_record r;
    std::memcpy(&r, n->data, sizeof r);
    // The stored size is replaced only when both sides are above 0 or the import allows zero
    // sizes. With a width alone the record keeps both of its stored sizes.
    if ((g_.width > 0 && g_.height > 0) || im->Units.AllowZeroSize) {
      r.displayWidth = g_.width;
      r.displayHeight = g_.height;
      r.resize = 1;
      r.version = 2;
      r.flags |= 0x01;
      if (im->DebugLevel > 2) HostLogText("Updating graphic record #2a width=%ld height=%ld", 0, long{g_.width}, long{g_.height});
    }
    std::string bytes(reinterpret_cast<const char*>(n->data), n->length);
    // Only the fixed head is overwritten; bytes behind graphic_record are carried over from the
    // source.
    std::memcpy(bytes.data(), &r, sizeof r);
    return WriteRecord(reinterpret_cast<const uint8_t*>(bytes.data()), sig, n->length, &g_.c->writer);
  }
  if (sig == SIG_CD_ALTTEXT && !altSeen_) {
    altSeen_ = true;
    if (g_.alt.given) return writeOut(altTextRecord(g_.alt.value), &g_.c->writer);
  }
  if (sig == SIG_CD_BORDERINFO && !borderSeen_ && n->length >= 18) {
    borderSeen_ = true;
    if (g_.border.given) {
      std::string bytes(reinterpret_cast<const char*>(n->data), n->length);
      const uint16_t thickness = static_cast<uint16_t>(std::strtoul(g_.border.value.c_str(), nullptr, 10));
      uint16_t style;
      std::memcpy(&style, bytes.data() + 8, 2);
      // Style and thickness are kept in step: border "0" clears the style, border "3" turns an
      // empty style into 1, and a style already set stays as it is.
      if (thickness == 0) style = 0;
      else if (style == 0) style = 1;
      std::memcpy(bytes.data() + 8, &style, 2);
      for (int i = 0; i < 4; ++i) std::memcpy(bytes.data() + 10 + 2 * i, &thickness, 2);
      return WriteRecord(reinterpret_cast<const uint8_t*>(bytes.data()), sig, n->length, &g_.c->writer);
    }
  }
  if (sig == SIG_CD_VERTICALALIGN && !alignSeen_) {
    alignSeen_ = true;
    if (g_.align.given) {
      const int position = verticalPosition(g_.align.get());
      // An align that names no vertical position drops the stored record. With align "left" the
      // stored vertical alignment disappears and the float record is rewritten as side 1.
      if (position < 0) return NOERROR;
      return writeOut(smallRecord(sig, static_cast<uint16_t>(position)), &g_.c->writer);
    }
  }
  if (sig == SIG_CD_FLOAT && !floatSeen_) {
    floatSeen_ = true;
    if (g_.align.given) {
      const int sideNumber = floatSide(g_.align.get());
      if (!sideNumber) return NOERROR;
      return writeOut(smallRecord(sig, static_cast<uint16_t>(sideNumber)), &g_.c->writer);
    }
  }
  if (sig == SIG_CD_HTML_ATTRIBUTES && !attributesSeen_ && n->length >= 26) {
    attributesSeen_ = true;
    return writeAttributes(n);
  }
  return WriteRecord(n->data, sig, n->length, &g_.c->writer);
}

// What the copy did not meet, as this element gives it.
STATUS FieldGraphic::writeAdded() {
  cdwriter_info* w = &g_.c->writer;
  STATUS status = NOERROR;
  if (!altSeen_ && g_.alt.given) status = writeOut(altTextRecord(g_.alt.value), w);
  if (status == NOERROR && !borderSeen_ && g_.border.given) {
    const auto thickness = static_cast<uint16_t>(std::strtoul(g_.border.value.c_str(), nullptr, 10));
    status = writeOut(borderRecord(thickness ? 1 : 0, thickness), w);
  }
  const int position = verticalPosition(g_.align.get());
  if (status == NOERROR && !alignSeen_ && position >= 0)
    status = writeOut(smallRecord(SIG_CD_VERTICALALIGN, static_cast<uint16_t>(position)), w);
  if (status == NOERROR && !floatSeen_ && floatSide(g_.align.get()))
    status = writeOut(smallRecord(SIG_CD_FLOAT, static_cast<uint16_t>(floatSide(g_.align.get()))), w);
  if (status == NOERROR && !attributesSeen_ && (g_.hspace.given || g_.vspace.given))
    status = writeOut(spacingRecord(g_.hspace, g_.vspace), w);
  return status;
}

bool isBeginFor(const recnode_info* n, uint16_t signature) {
  // Bytes 4 and 5 of a begin record name the signature it brackets, low byte first, hence the
  // minimum length of 6. isEndFor reads end records the same way.
  return n && n->signature == SIG_CD_BEGIN && n->length >= 6 && n->data[4] == static_cast<uint8_t>(signature) &&
         n->data[5] == static_cast<uint8_t>(signature >> 8);
}

bool isEndFor(const recnode_info* n, uint16_t signature) {
  return n && n->signature == SIG_CD_END && n->length >= 6 && n->data[4] == static_cast<uint8_t>(signature) &&
         n->data[5] == static_cast<uint8_t>(signature >> 8);
}

// A picture without a bracket has no end record, so copy stops at the first record with one of
// these signatures.
bool endsPictureRun(uint16_t sig) {
  return sig == SIG_CD_TEXT || sig == SIG_CD_BIDI_TEXT || sig == SIG_CD_PARAGRAPH || sig == 0xAA || sig == 0xAE ||
         sig == 0xFFF4 || sig == 0xFF68;
}

// False means that nothing has been written and the caller may still try another way. True means
// copying has begun, even if *status then reports a failed write, so the caller must not add a
// second picture.
bool FieldGraphic::copy(STATUS* status) {
  *status = NOERROR;
  const std::string& src = g_.src.value;
  if (!(has(src, "?OpenElement") && has(src, "FieldElemFormat"))) return false;
  const reclist_info* list = chooseList();
  if (!list) return false;
  const char* itemName = list->itemName ? list->itemName : (g_.c->itemName ? g_.c->itemName : "");
  const recnode_info* found = nullptr;
  for (const recnode_info* n = list->head; n && !found; n = n->next) {
    if ((n->signature != SIG_CD_GRAPHIC && n->signature != SIG_CD_BITMAPHEADER) || !RecordAux(n)) continue;
    const auto* where = static_cast<const pictureaux_info*>(RecordAux(n));
    char name[300];
    // Builds the name the address must contain, with the offset in hex: item Body, piece 0 and
    // offset 42 give "Body/0.2a?". The closing question mark keeps offset 2a from matching an
    // address that ends in 2a5.
    std::snprintf(name, sizeof name, "%s/%d.%x?", itemName, where->piece, where->offset);
    if (FindTextNoCase(src.c_str(), name)) found = n;
  }
  if (!found) return false;
  // The match may be a bitmap header behind the graphic record it belongs to, so the search walks
  // back to the nearest graphic record, where the settings are stored.
  const recnode_info* graphic = found;
  while (graphic && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->prev;
  if (!graphic) return false;
  htmlimport_info* im = g_.im;
  const bool bracketed = isBeginFor(graphic->prev, SIG_CD_GRAPHIC);
  const recnode_info* n = bracketed ? graphic->prev : graphic;
  trace(im, bracketed ? "Looking for graphic record #1" : "Looking for graphic record #3");
  const recnode_info* endRecord = nullptr;
  for (; n && *status == NOERROR; n = n->next) {
    if (bracketed && isEndFor(n, SIG_CD_GRAPHIC)) {
      // The end record is held back instead of being copied at once, so that the records from
      // writeAdded land inside the bracket. It is written last.
      endRecord = n;
      break;
    }
    if (!bracketed && n != graphic && endsPictureRun(n->signature)) break;
    *status = write(n);
  }
  if (*status == NOERROR && graphicSeen_ && im->DebugLevel > 2)
    HostLogText(bracketed ? "Looking for graphic record #2 width=%ld height=%ld"
                          : "Looking for graphic record #4 width=%ld height=%ld",
                *status, long{g_.width}, long{g_.height});
  if (*status == NOERROR) *status = writeAdded();
  if (*status == NOERROR && endRecord) *status = WriteRecord(endRecord->data, endRecord->signature, endRecord->length,
                                                            &g_.c->writer);
  return true;
}

// The image map named by usemap: each area with a script attribute is
// offered to the scripting hook.
void imageMap(Image& g) {
  // Only a reference within the page, "#name", is followed; the # is dropped before the map is
  // looked up by name.
  if (g.usemap.value.empty() || g.usemap.value[0] != '#' || !g.im->ParseRoot) return;
  htmlnode_info* map = FindElementWithAttribute(g.im->ParseRoot->FirstChild, "map", "name", g.usemap.value.c_str() + 1);
  if (!map) return;
  char attributeName[64] = "onclick";
  if (g.im->ImportOptions) GetPropertyValue(g.im->ImportOptions, "UseForOnClick=", attributeName, sizeof attributeName);
  // An option that is present but empty would leave no attribute to look for, so the default name
  // is put back.
  if (!attributeName[0]) std::strcpy(attributeName, "onclick");
  QuelmRTChunk* chunk = g.c->chunk;
  if (!chunk) return;
  for (htmlnode_info* area = map->FirstChild; area; area = area->Next) {
    if (!named(area, "area")) continue;
    Text code = attribute(area, attributeName);
    if (!code.given) continue;
    if (chunk->RaiseReplaceHTMLScripting(area->Element, attributeName, "Javascript", code.value.c_str(),
                                         g.im->ImportOptions ? g.im->ImportOptions : "") == 0)
      continue;
    // The slots are read after the hook has answered nonzero; on zero the area is passed over.
    // Empty slots count as empty strings, which keeps strlen valid.
    const char* s0 = chunk->stringSlots[0] ? chunk->stringSlots[0] : "";
    const char* s1 = chunk->stringSlots[1] ? chunk->stringSlots[1] : "";
    const char* s2 = chunk->stringSlots[2] ? chunk->stringSlots[2] : "";
    const char* s3 = chunk->stringSlots[3] ? chunk->stringSlots[3] : "";
    chunk->SetImageHotspot(s0, s1, static_cast<uint16_t>(std::strlen(s1)), s2, s3,
                           static_cast<uint16_t>(std::strlen(s3)));
  }
}

// Tries the sources in a fixed order and the first that applies ends the search, so moving a test
// changes the result. Image resources come before files, and the storage link at the end takes
// whatever is left.
STATUS picture(Image& g) {
  htmlimport_info* im = g.im;
  std::string& src = g.src.value;
  const std::string base = im->BaseDirectory;
  const bool resolve = im->ResolveLocalResources != 0;
  trace(im, "Inside first condition");
  // These icons stand for the link itself and are dropped only directly inside a link. Elsewhere
  // the same address goes on as an ordinary picture.
  if (inLinkParent(g) &&
      (has(src, "/icons/doclink.gif") || has(src, "/icons/viewlink.gif") || has(src, "/icons/dblink.gif") ||
       has(src, "/icons/textlink.gif") || has(src, "cid:_a_doclink") || has(src, "cid:_a_viewlink") ||
       has(src, "cid:_a_dblink") || has(src, "cid:_a_textlink")))
    return NOERROR;
  trace(im, "Inside second condition");
  if (inLinkParent(g) && has(src, "/icons/fileatt.gif") && resolve && resourceExists(g, "icons/fileatt.gif", true))
    return resourceGraphic(g, "icons/fileatt.gif");
  trace(im, "Inside third condition");
  // Both icons are drawn from the same resource, fileattsm.gif. With LinkIconImage set nothing is
  // written and the result is success.
  if (inLinkParent(g) && (has(src, "/icons/fileattsm.gif") || has(src, "/icons/vwicn005.gif")) && resolve &&
      resourceExists(g, "icons/fileattsm.gif", true))
    return im->LinkIconImage ? NOERROR : resourceGraphic(g, "icons/fileattsm.gif");
  trace(im, "Inside fourth condition");
  const char* prefix = im->LocalResourcePrefix;
  if (resolve && prefix && *prefix) {
    if (const char* hit = FindTextNoCase(src.c_str(), prefix)) {
      // Two names are tried. With prefix "/img/" and src "/img/logo.gif" the first is
      // "img/logo.gif", without the leading character, and the second "logo.gif", without the
      // whole prefix.
      const std::string first = hit + 1;
      const std::string second = hit + std::strlen(prefix);
      if (resourceExists(g, first.c_str(), false)) {
        resourceExists(g, first.c_str(), true);
        return resourceGraphic(g, first.c_str());
      }
      if (resourceExists(g, second.c_str(), false)) {
        resourceExists(g, second.c_str(), true);
        return resourceGraphic(g, second.c_str());
      }
    }
  }
  trace(im, "Inside fifth condition");
  if (resolve && src[0] == '/' && at(src, 1) != '/' && has(src, "OpenImageResource") && !base.empty() &&
      strncasecmp(src.c_str() + 1, base.c_str(), base.size()) == 0 && at(src, 1 + base.size()) == '/') {
    // Skips the leading slash, the base and the slash after it: with base "mail/x.nsf",
    // "/mail/x.nsf/logo.gif?OpenImageResource" leaves "logo.gif?OpenImageResource".
    // GetImageResourceSize cuts the query off for its lookup.
    const std::string rest = src.substr(base.size() + 2);
    if (resourceExists(g, rest.c_str(), true)) return resourceGraphic(g, rest.c_str());
  }
  trace(im, "Inside sixth condition");
  // A message part is never a file, whatever the base directory.
  const bool contentId = strncasecmp(src.c_str(), "cid:", 4) == 0;
  // Remote pictures are kept as storage links, never opened as files; so
  // is a root-relative address, which names a picture on the server the
  // page came from (never a file of this machine's root).
  if (!contentId && !isRemote(src) && src[0] != '/' &&
      (at(src, 1) == ':' || src[0] == '\\' || at(base, 1) == ':' || at(base, 0) == '/'))
    return localFile(g);
  trace(im, "cid condition");
  const mimeimage_info* images = g.c->chunk && g.c->chunk->state ? g.c->chunk->state->mimeParts : nullptr;
  // A part the message does not carry costs only its picture: no address
  // is left that points nowhere.
  if (contentId) return images ? mimePart(g, images) : NOERROR;
  // Addresses with FieldElemFormat are left out because they name a picture inside a rich text
  // field, which FieldGraphic handles further down.
  if (has(src, "$File") && has(src, "?OpenElement") && !has(src, "FieldElemFormat")) return noteAttachmentLink(g);
  // The roads that delete the notes they draw from run only in the
  // editor's own import.
  if (OnEditorRoad(im)) {
    const char* file = FindTextNoCase(src.c_str(), "$File");
    const size_t fileAt = file ? static_cast<size_t>(file - src.c_str()) : 0;
    // Counts back from "$File": one separator, 32 digits, then "/0/". With "$File" at 50 the
    // separator is at 49, the digits at 17 to 48 and "/0/" at 14. The test against 36 comes first
    // so that the subtraction cannot wrap.
    if (file && fileAt >= 36 && src.compare(fileAt - 36, 3, "/0/") == 0 && hexDigits(file - 33, 32) &&
        (has(src, ".gif") || has(src, ".jp")) && !base.empty() && has(src, base.c_str()))
      return profileImage(g, fileAt - 33);
    if (im->ImageView[0] && file && has(src, im->ImageView) && (has(src, ".gif") || has(src, ".jp")) &&
        !base.empty() && has(src, base.c_str()))
      return imageNote(g);
  }
  trace(im, "Resolved another way");
  STATUS status = NOERROR;
  // Lives until picture returns; its destructor then releases whatever note, item and list the
  // search opened, whether or not a graphic was found.
  FieldGraphic field(g);
  if (field.copy(&status)) return status;
  return BuildStorageLinkGraphic(2, src.c_str(), deferredOptions(g, true).c_str(), g.c);
}

}  // namespace

// Returns 1 when the resource exists, even if its size cannot be read. Passing null for either
// size makes it an existence test that does not load the records.
int GetImageResourceSize(LSXLsiSession* session, DHANDLE db, const char* name, uint16_t* width, uint16_t* height) {
  if (!session || !name || !*name) return 0;
  std::string resource = name;
  // The command behind the last question mark, or failing that the last exclamation mark, is not
  // part of the resource name: "a.gif?OpenImageResource" is looked up as "a.gif".
  size_t cut = resource.rfind('?');
  if (cut == std::string::npos) cut = resource.rfind('!');
  if (cut != std::string::npos) resource.resize(cut);
  uint32_t id = 0;
  if (HostDesignFindByName(db, resource.c_str(), NOTE_CLASS_FORM, "+i", &id) != NOERROR) return 0;
  if (width && height) {
    ImageResourceRecords records(session, db, resource.c_str());
    if (records.list() && records.list()->head) {
      uint16_t w = 0, h = 0;
      if (GetImageSize(records.list()->head, &w, &h) == NOERROR) {
        // Each side is filled separately and only when it is 0. Width 50 and height 0 with an
        // image of 200 by 100 give 50 by 100.
        if (*width == 0) *width = w;
        if (*height == 0) *height = h;
      }
    }
  }
  return 1;
}

STATUS ImportImage(alterctx_info* c, htmlimport_info* im, htmlnode_info* node, int) {
  if (!c || !im || !node || !im->Parser) return STS_BAD_ARGUMENT;
  Image g;
  g.c = c;
  g.im = im;
  g.node = node;
  g.db = c->writer.item ? c->writer.item->dbHandle : 0;
  readSettings(g);
  STATUS status = NOERROR;
  if (g.src.given) {
    // This marker image writes no picture, and the return also passes over the image map below.
    if (g.src.value == "cid:_a_tabletab") return NOERROR;
    char editor[64] = {};
    if (g.src.value.compare(0, 6, "../../") == 0 && im->ImportOptions &&
        GetPropertyValue(im->ImportOptions, "ZorvEditor=", editor, sizeof editor) &&
        strcasecmp(editor, "FCKeditor") == 0)
      g.src.value.erase(0, 5);
    // Changes the import's base directory in place, so later elements see it with forward slashes
    // too. It must come before picture, which compares the base with addresses written with
    // forward slashes.
    std::replace(im->BaseDirectory, im->BaseDirectory + std::strlen(im->BaseDirectory), '\\', '/');
    // The walk read the trace level as the import began.
    if (im->DebugLevel > 2) {
      HostLogText("%s", 0, "Resolving an image address");
      HostLogText("%s", 0, g.src.value.c_str());
      if (im->BaseDirectory[0]) HostLogText("%s", 0, im->BaseDirectory);
      if (inLinkParent(g)) HostLogText("%s", 0, "Test 1 passed");
      if (has(g.src.value, "/icons/fileattsm.gif") || has(g.src.value, "/icons/vwicn005.gif"))
        HostLogText("%s", 0, "Test 2 passed");
      if (im->ResolveLocalResources) HostLogText("%s", 0, "Test 3 passed");
      if (GetImageResourceSize(im->Session, g.db, "icons/fileattsm.gif", nullptr, nullptr))
        HostLogText("%s", 0, "Test 4 passed");
    }
    if (!g.src.value.empty()) status = picture(g);
  }
  // Runs whether or not there was a src and whatever became of the picture; the status returned is
  // that of the picture alone.
  imageMap(g);
  return status;
}
