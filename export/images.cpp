#include "export/images.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "core/attachments.h"
#include "core/option_strings.h"
#include "core/picture_header.h"
#include "core/picture_records.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "export/computed_text.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/generator_trace.h"
#include "export/attribute_emitters.h"
#include "export/output_pipeline.h"
#include "core/record_bytes.h"
#include "export/text_runs.h"
#include "core/export_contract.h"
#include "host/host_api.h"
#include "host/host_ini.h"

namespace {
constexpr uint32_t kAttributeTexts = 26;

uint32_t recordDword(const recnode_info* n, uint32_t at) {
  return static_cast<uint32_t>(RecordWord(n, at)) | static_cast<uint32_t>(RecordWord(n, at + 2)) << 16;
}

std::string recordSpan(const recnode_info* n, uint32_t at, uint32_t length) {
  if (!n || !n->data || at >= n->length) return {};
  if (length > n->length - at) length = n->length - at;
  return std::string(reinterpret_cast<const char*>(n->data + at), length);
}

// A picture's records end at the next text or END, and at whatever closes
// the structure around the picture (a hotspot, a cell, a table): those
// belong to their own renderers.
bool endsRun(const recnode_info* n) {
  const uint16_t s = n->signature;
  return s == SIG_CD_END || s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT || s == SIG_CD_HOTSPOTEND ||
         s == SIG_CD_HOTSPOTEND2 || s == SIG_CD_HOTSPOTEND3 || IsTableCell(s) || IsTableEnd(s);
}

bool isPictureRecord(uint16_t s) {
  return s == SIG_CD_GRAPHIC || s == SIG_CD_IMAGEHEADER || s == SIG_CD_IMAGESEGMENT || s == SIG_CD_STORAGELINK ||
         s == SIG_CD_BITMAPHEADER || s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_REC_FF87 || s == SIG_CD_COLORTABLE ||
         s == SIG_CD_PATTERNTABLE;
}

const pictureaux_info* position(const recnode_info* n) {
  return n && (n->signature == SIG_CD_GRAPHIC || n->signature == SIG_CD_BITMAPHEADER)
             ? static_cast<const pictureaux_info*>(RecordAux(n))
             : nullptr;
}

std::string printf1(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf1(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The same at the end of out, with no text of its own.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  out += text;
}

// A value written inside double quotes: the characters that would end the
// attribute or open markup are escaped.
std::string quoted(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '"') out += "&quot;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out.push_back(c);
  }
  return out;
}
// An address that is already markup (it may hold "&amp;"): only the quote
// and angle brackets are escaped.
std::string quotedUrl(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '"') out += "%22";
    else if (c == '<') out += "%3C";
    else if (c == '>') out += "%3E";
    else out.push_back(c);
  }
  return out;
}
std::string src(const std::string& url) { return " src=\"" + quotedUrl(url) + "\""; }
// The same of the address the pieces make together, straight onto out.
void appendSrc(std::string& out, std::initializer_list<std::string_view> pieces) {
  out += " src=\"";
  for (std::string_view piece : pieces)
    for (char c : piece) {
      if (c == '"') out += "%22";
      else if (c == '<') out += "%3C";
      else if (c == '>') out += "%3E";
      else out.push_back(c);
    }
  out += '"';
}
// " src=\"cid:id\"" onto out.
void appendCid(std::string& out, std::string_view id) {
  out += " src=\"cid:";
  out += id;
  out += '"';
}
// A picture's piece and offset as its address names them.
struct PlaceText {
  char text[24];
  PlaceText(uint16_t piece, uint32_t offset) { std::snprintf(text, sizeof text, "%d.%x", piece, static_cast<unsigned>(offset)); }
  operator std::string_view() const { return text; }
};
// An address kept as plain text (a picture loaded from where it lives):
// its "&" is escaped too, as the addresses made here write "&amp;".
std::string plainSrc(const std::string& url) {
  std::string escaped;
  for (char c : url) {
    if (c == '&') escaped += "&amp;";
    else escaped.push_back(c);
  }
  return src(escaped);
}

std::string property(const std::string& text, const char* name) {
  char value[kOptionValueSize];
  if (text.empty() || !GetPropertyValue(text.c_str(), name, value, sizeof value)) return {};
  return value;
}
bool hasProperty(const std::string& text, const char* name) {
  char value[kOptionValueSize];
  return !text.empty() && GetPropertyValue(text.c_str(), name, value, sizeof value);
}
void removeProperty(std::string& text, const char* name) {
  text.push_back('\0');
  RemoveProperty(text.data(), name);
  text.resize(std::strlen(text.c_str()));
}

// The universal id U and its note part (the Content-ID tail).
// Both have a fixed length: they are kept in arrays, not on the heap.
constexpr size_t kUnidText = 33, kNotePartText = 17;
void universalId(const xmlgen_info* ctx, char (&unid)[kUnidText], char (&notePart)[kNotePartText]) {
  uint32_t w[4] = {};
  if (ctx->useUnidGiven) {
    std::memcpy(w, &ctx->UseUNID, 16);
  } else if (ctx->item && ctx->item->Handle) {
    ORIGINATORID_tag oid{};
    if (HostNoteGetInfo(ctx->item->Handle, NOTE_INFO_OID, &oid) == NOERROR) std::memcpy(w, &oid.unid, 16);
  }
  std::snprintf(unid, sizeof unid, "%.8lx%.8lx%.8lx%.8lx", static_cast<unsigned long>(w[1]),
                static_cast<unsigned long>(w[0]), static_cast<unsigned long>(w[3]), static_cast<unsigned long>(w[2]));
  std::snprintf(notePart, sizeof notePart, "%.8lx%.8lx", static_cast<unsigned long>(w[3]),
                static_cast<unsigned long>(w[2]));
}

// The item's database path as it appears in server URLs.
std::string databasePath(const xmlgen_info* ctx) {
  std::string path = ctx->item && ctx->item->FilePath ? ctx->item->FilePath : "";
  char dir[1024] = {};
  const uint16_t n = HostGetDataDir(dir, sizeof dir);
  if (n > 0 && path.size() > n && path.compare(0, n, dir, n) == 0 && (path[n] == '\\' || path[n] == '/'))
    path.erase(0, n + 1);
  for (char& c : path)
    if (c == '\\') c = '/';
  const size_t bang = path.find("!!");
  if (bang != std::string::npos) path.erase(0, bang + 2);
  return path;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The image folder, made once per generation.
bool imageFolder(xmlgen_info* ctx) {
  if (ctx->imageDirectoryMade) return true;
  if (!ctx->ImageDirectory || !*ctx->ImageDirectory) return false;
  if (!MakeDirectoryPath(ctx->ImageDirectory)) return false;
  ctx->imageDirectoryMade = 1;
  return true;
}

std::string urlPrefix(const xmlgen_info* ctx) {
  const std::string dir = ctx->ImageURLDirectory ? ctx->ImageURLDirectory : "";
  std::string r = dir.size() > 1 && dir[1] == ':' ? "file://" : "";
  r += dir;
  if (!dir.empty()) r += "/";
  return r;
}

const char* openImageResource(const xmlgen_info* ctx) {
  return ctx->OpenImageResourceString && *ctx->OpenImageResourceString ? ctx->OpenImageResourceString
                                                                        : "?OpenImageResource";
}

// The name of a named image resource reference: its text, or the result of
// its formula; empty when none.
std::string resourceName(xmlgen_info* ctx, const recnode_info* r) {
  const uint32_t hints = RecordWord(r, 14) + RecordWord(r, 16);
  std::string text = recordSpan(r, 34 + hints, RecordWord(r, 12));
  if (recordDword(r, 4) & 0x1) {
    std::string out;
    if (!EvaluateComputedText(ctx, text.data(), text.size(), out)) return {};
    return out;
  }
  const size_t bar = text.find('|');
  if (bar != std::string::npos) text.resize(bar);
  return text;
}

bool namesImageResource(const recnode_info* r) {
  return r->signature == SIG_CD_RESOURCE && RecordWord(r, 8) == 3 && RecordWord(r, 10) == 19 && RecordWord(r, 12) > 0;
}

struct Run {
  const recnode_info* graphic = nullptr;
  const recnode_info* imageHeader = nullptr;
  const recnode_info* bitmapHeader = nullptr;
  const recnode_info* altText = nullptr;
  const recnode_info* floatRecord = nullptr;
  const recnode_info* verticalAlign = nullptr;
  const recnode_info* storageLink = nullptr;
  const recnode_info* attributes = nullptr;
  const recnode_info* last = nullptr;  // the last record of the run
  uint16_t imageType = 1;
  std::string other;     // the attribute record's other text as written
  std::string nameText;  // the attribute record's name text
  bool styleText = false;  // the attribute record writes a style attribute
};

Run scanRun(const xmlgen_info* ctx, const recnode_info* start) {
  Run run;
  run.graphic = start;
  for (const recnode_info* n = start; n && !endsRun(n); n = n->next) {
    run.last = n;
    switch (n->signature) {
      case SIG_CD_IMAGEHEADER:
        run.imageHeader = n;
        run.imageType = RecordWord(n, 6);
        break;
      case SIG_CD_BITMAPHEADER: run.bitmapHeader = n; break;
      case SIG_CD_ALTTEXT: run.altText = n; break;
      case SIG_CD_FLOAT: run.floatRecord = n; break;
      case SIG_CD_VERTICALALIGN: run.verticalAlign = n; break;
      case SIG_CD_STORAGELINK: run.storageLink = n; break;
      case SIG_CD_HTML_ATTRIBUTES:
      case SIG_CD_CELL_HTML_ATTRIBUTES: run.attributes = n; break;
      default: break;
    }
  }
  if (run.attributes) {
    uint32_t at = kAttributeTexts;
    std::string texts[6];
    for (int i = 0; i < 6; ++i) {
      const uint16_t length = RecordWord(run.attributes, 4 + 2 * static_cast<uint32_t>(i));
      texts[i] = recordSpan(run.attributes, at, length);
      at += length;
    }
    run.nameText = texts[5];
    run.styleText = !texts[2].empty();
    if (!texts[4].empty()) run.other = (ctx->flags2 & GEN2_AUTO_QUOTE_PARAMS) ? QuoteBareValues(texts[4]) : texts[4];
  }
  return run;
}

// Size in pixels of a graphic's destination: pixels, or twips / 15.
int graphicPixels(const recnode_info* g, uint32_t at) {
  const uint16_t v = RecordWord(g, at);
  return (RecordByte(g, 25) & 0x01) ? v : v / 15;
}

class ImageWriter {
 public:
  // The tag gets the room of a usual one at once.
  explicit ImageWriter(xmlgen_info* ctx) : ctx_(ctx) { out_.reserve(256); }
  // The status of the output; a picture that could not be written is
  // told by writerStatus() and named by label().
  STATUS render();
  STATUS writerStatus() const { return writer_; }
  const std::string& label() const { return label_; }

 private:
  void resourceSource();
  bool graphicSource(const recnode_info* g);
  void defaultSource(const recnode_info* g);
  bool bitmapPart(const std::string& contentId);
  void diskSource(const recnode_info* g);
  void resourceNoteSource(const recnode_info* g);
  void sizes(const recnode_info* g);
  void readAttached();
  STATUS writePicture(const std::string& path, const recnode_info* g);
  bitmapparts_info* lentParts() const {
    return ctx_->item && ctx_->item->state ? ctx_->item->state->bitmapParts : nullptr;
  }
  void border(const recnode_info* b);
  std::string pictureName(const recnode_info* g, uint16_t* piece, uint32_t* offset) const;
  // The other text of the attribute record carries this attribute already.
  bool has(const char* name) const { return run_.attributes && hasProperty(run_.other, name); }
  bool wai() const { return (ctx_->flags & GEN_WAI_COMPLIANT) && !run_.altText; }
  const char* ext() const {
    if (attachedKind_) return attachedKind_->extension;
    return run_.imageType == 2 ? "jpg" : "gif";
  }
  const char* subtype() const {
    if (attachedKind_) return attachedKind_->subtype;
    return run_.imageType == 2 ? "jpeg" : "gif";
  }

  xmlgen_info* ctx_;
  Run run_;
  std::string out_ = "<img";
  bool srcSettled_ = false;
  bool unshown_ = false;  // the picture has no address a reader can reach
  bool heightWritten_ = false, widthWritten_ = false, borderWritten_ = false, altWritten_ = false;
  STATUS writer_ = NOERROR;
  std::string label_;  // the file or resource the picture goes to
  char unid_[kUnidText] = {}, notePart_[kNotePartText] = {};
  // A picture stored as an attachment of the note: its bytes and own size.
  std::string attached_;
  const picturekind_info* attachedKind_ = nullptr;  // null: not a kind its bytes tell
  picturesize_info attachedSize_;
  bool attachedSized_ = false;
};

// The attachment a storage-link picture names, read once: its kind and
// size come from its own bytes (the bitmap header beside the link holds
// only a display size).
void ImageWriter::readAttached() {
  if (!run_.storageLink || RecordWord(run_.storageLink, 4) != 1 || run_.imageHeader) return;
  if (!ctx_->item || !ctx_->item->Handle) return;
  const std::string name = recordSpan(run_.storageLink, 24, RecordWord(run_.storageLink, 10));
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (name.empty() || ReadAttachmentToBuffer(ctx_->item->Handle, name.c_str(), &data, &length) != NOERROR) return;
  attached_.assign(reinterpret_cast<const char*>(data), length);
  std::free(data);
  // The part's type, the file's extension and the size are those of the
  // bytes that go out, not of the attachment's name.
  const auto* bytes = reinterpret_cast<const uint8_t*>(attached_.data());
  attachedKind_ = PictureKindOf(bytes, length);
  if (!attachedKind_) return;
  if (attachedKind_->imageType == kImageTypeJpeg) run_.imageType = kImageTypeJpeg;
  attachedSized_ = attachedKind_->read(bytes, length, &attachedSize_) == PictureHeader::Sized;
  // A display size other than the builders' default was asked for: it holds.
  if (attachedSized_ && run_.bitmapHeader &&
      (RecordWord(run_.bitmapHeader, 22) != kDefaultPictureSize ||
       RecordWord(run_.bitmapHeader, 24) != kDefaultPictureSize))
    attachedSized_ = false;
}

// The picture's bytes into a file: the image records, or the attachment
// that a storage link names.
STATUS ImageWriter::writePicture(const std::string& path, const recnode_info* g) {
  label_ = path;
  if (!attached_.empty())
    return WriteBufferToFile(path.c_str(), reinterpret_cast<const uint8_t*>(attached_.data()),
                             static_cast<uint32_t>(attached_.size()));
  return ExtractPictureToFile(ctx_->session, path.c_str(), g->next);
}

void ImageWriter::resourceSource() {
  for (const recnode_info* n = run_.graphic; n && !srcSettled_ && !endsRun(n); n = n->next) {
    if (!namesImageResource(n)) continue;
    std::string name = resourceName(ctx_, n);
    if (ctx_->imageHandling == HANDLING_DISK && (ctx_->flags5 & GEN5_IMAGE_RESOURCE_TO_DISK)) {
      // A resource name is database content: it names a file inside the folder only.
      char path[1024];
      if (imageFolder(ctx_) && BuildPathInDirectory(ctx_->ImageDirectory, name.c_str(), path, sizeof path) == NOERROR) {
        const char* server = ctx_->item && ctx_->item->Server ? ctx_->item->Server : "";
        const char* db = ctx_->item && ctx_->item->FilePath ? ctx_->item->FilePath : "";
        writer_ = ExportImageResourceToFile(ctx_->session, server, db, name.c_str(), path);
      } else {
        writer_ = STS_BAD_ARGUMENT;
      }
      const std::string dir = ctx_->ImageURLDirectory ? ctx_->ImageURLDirectory : "";
      if (dir.empty())
        out_ += src(name);
      else
        out_ += src((dir.size() > 1 && dir[1] == ':' ? "file://" : "") + dir + "/" + name);
    } else if (!ctx_->mimeMode) {
      const std::string db = databasePath(ctx_);
      if (db.empty())
        out_ += src(name + openImageResource(ctx_));
      else if (!ctx_->InPlaceImageURLDirectory || !*ctx_->InPlaceImageURLDirectory)
        out_ += src("/" + db + "/" + name + openImageResource(ctx_));
      else
        out_ += src(std::string(ctx_->InPlaceImageURLDirectory) + "/" + name + openImageResource(ctx_));
    } else {
      for (char& c : name)
        if (c == '\\' || c == '/') c = '_';
      const size_t bar = name.find('|');
      if (bar != std::string::npos) name.resize(bar);
      out_ += src("cid:" + ResourceContentId(name));
      if (wai()) {
        const uint32_t hints = RecordWord(n, 14) + RecordWord(n, 16);
        const uint32_t first = recordDword(n, 26 + hints), second = recordDword(n, 30 + hints);
        std::string alt;
        if (first == 3584) alt = name + " from user mail file";
        else if (first == 3585) alt = name + " from address book";
        else if (first == 3586) alt = name + " from headlines";
        else if (first == 3587) alt = name + " from bookmark db";
        else if (first == 0 && second == 0) alt = name;
        else alt = printf1("%s from __%.8lX%.8lX.nsf", name.c_str(), static_cast<unsigned long>(second),
                           static_cast<unsigned long>(first));
        out_ += " alt=\"" + quoted(alt) + "\"";
        altWritten_ = true;
      }
    }
    srcSettled_ = true;
  }
}

// The picture name: item name, piece, offset and extension; the piece and
// offset also go to the caller.
std::string ImageWriter::pictureName(const recnode_info* g, uint16_t* piece, uint32_t* offset) const {
  const char* item = ctx_->item && ctx_->item->itemName ? ctx_->item->itemName : "";
  return printf1("%s_%d_%x.%s", item, *piece, static_cast<unsigned>(*offset), ext());
  (void)g;
}

void ImageWriter::defaultSource(const recnode_info* g) {
  const std::string_view item = ctx_->item && ctx_->item->itemName ? ctx_->item->itemName : "";
  const bool relative = ctx_->flags1 & GEN1_IMAGE_RELATIVE_TO_PAGE;
  const std::string_view inPlace = ctx_->InPlaceImageURLDirectory ? ctx_->InPlaceImageURLDirectory : "";
  // The database's own address is made only for an address that uses it
  // (a message's pictures go by Content-ID).
  std::string databaseBase;
  auto baseText = [&]() -> std::string_view {
    if (!inPlace.empty()) return inPlace;
    if (databaseBase.empty()) databaseBase.assign("/").append(databasePath(ctx_));
    return databaseBase;
  };
  const std::string_view open =
      ctx_->OpenElementString && *ctx_->OpenElementString ? ctx_->OpenElementString : "?OpenElement&amp;FieldElemFormat=";
  // The piece and offset of a record: its position data, else measured.
  auto place = [&](const recnode_info* n, const recnode_info* measureTo, uint16_t* piece, uint32_t* offset) {
    if (const pictureaux_info* p = position(n)) {
      *piece = p->piece;
      *offset = p->offset;
      return true;
    }
    *piece = 0;
    *offset = 0;
    const recbuf_info* pieces = ctx_->item && ctx_->item->state && ctx_->item->state->inputList
                                    ? ctx_->item->state->inputList->pieces
                                    : nullptr;
    for (const recbuf_info* b = pieces; b; b = b->next)
      if (b->lastRecord >= g->sequence) {
        *piece = b->piece;
        *offset = MeasureRecordRange(ctx_->item, b, measureTo);
        break;
      }
    return false;
  };

  bitmapparts_info* parts = lentParts();
  const pictureaux_info* at = position(g);
  if (run_.storageLink && RecordWord(run_.storageLink, 4) == 1 && ctx_->mimeMode && parts && at &&
      !attached_.empty()) {
    // A message carries the attached picture as a part of its own: a
    // recipient cannot reach the server's address.
    const bool jpeg = run_.imageType == kImageTypeJpeg;
    const std::string id = PictureContentId(jpeg, at->piece, at->offset, notePart_) + kContentIdDomain;
    parts->attached.emplace(id, std::make_pair(std::string(subtype()), attached_));
    appendCid(out_, id);
  } else if (run_.storageLink && RecordWord(run_.storageLink, 4) == 1) {
    const std::string name = recordSpan(run_.storageLink, 24, RecordWord(run_.storageLink, 10));
    if (relative)
      appendSrc(out_, {unid_, "/$File/", name, "/", name, ".gif?OpenElement"});
    else
      appendSrc(out_, {baseText(), "/0/", unid_, "/$File/", name, "/", name, ".gif?OpenElement"});
  } else if (run_.storageLink && RecordWord(run_.storageLink, 4) == 4) {
    out_ += plainSrc(recordSpan(run_.storageLink, 24, RecordWord(run_.storageLink, 10)));
  } else if (!run_.bitmapHeader) {
    uint16_t piece;
    uint32_t offset;
    const bool stored = place(g, g, &piece, &offset);
    const char* e = ext();
    if (stored && ctx_->mimeMode) {
      const PictureContentIdText id(run_.imageType == 2, piece, offset, notePart_);
      // An attachment's icon has a part only when the message builder
      // learns that the HTML shows it.
      if (ctx_->attachmentHotspot) {
        if (!parts) {
          unshown_ = true;
          return;
        }
        parts->icons.emplace(id.view());
      }
      appendCid(out_, id.view());
    } else if (relative) {
      appendSrc(out_, {baseText(), stored && inPlace.empty() && baseText() == "/" ? "" : "/", item, "/", PlaceText(piece, offset),
                       open, e});
    } else {
      appendSrc(out_, {baseText(), "/0/", unid_, "/", item, "/", PlaceText(piece, offset), open, e});
    }
    if (wai()) {
      appendf(out_, " alt=\"Unidentified %s image\"", run_.imageType == 2 ? "jpeg" : "gif");
      altWritten_ = true;
    }
  } else {
    uint16_t piece;
    uint32_t offset;
    const bool stored = place(run_.bitmapHeader, run_.bitmapHeader->prev, &piece, &offset);
    if (stored && ctx_->mimeMode) {
      const std::string id = PictureContentId(false, piece, offset, notePart_) + kContentIdDomain;
      if (!bitmapPart(id)) {
        unshown_ = true;
        return;
      }
      appendCid(out_, id);
    } else if (relative) {
      appendSrc(out_, {baseText(), "/", item, "/", PlaceText(piece, offset), open, "gif"});
    } else {
      appendSrc(out_, {baseText(), "/0/", unid_, "/", item, "/", PlaceText(piece, offset), open, "gif"});
    }
    // The border of a bitmap comes once, with the others after the walk.
    if (wai()) {
      out_ += " alt=\"Unidentified GIF image\"";
      altWritten_ = true;
    }
  }
}

// A bitmap of a MIME message: its GIF is kept for the message's part. Only
// the message builder makes parts; without it, or when the bitmap does not
// convert, the picture is not shown.
bool ImageWriter::bitmapPart(const std::string& id) {
  bitmapparts_info* parts = ctx_->item && ctx_->item->state ? ctx_->item->state->bitmapParts : nullptr;
  if (!parts) return false;
  if (parts->gifs.count(id)) return true;
  std::string gif;
  if (ConvertBitmapToGIFBytes(ctx_->session, run_.bitmapHeader, &gif) != NOERROR || gif.empty()) return false;
  parts->gifs.emplace(id, std::move(gif));
  return true;
}

void ImageWriter::diskSource(const recnode_info* g) {
  const std::string r = urlPrefix(ctx_);
  const std::string dir = ctx_->ImageDirectory ? ctx_->ImageDirectory : "";
  if (!(ctx_->flags5 & GEN5_IMAGE_USE_NAME) || run_.nameText.empty()) {
    uint16_t piece = 0;
    uint32_t offset = 0;
    if (const pictureaux_info* p = position(g)) {
      piece = p->piece;
      offset = p->offset;
    }
    const std::string name = pictureName(g, &piece, &offset);
    std::string folder, file, url;
    if (ctx_->flags5 & GEN5_IMAGE_UNID_FOLDER) {
      folder = dir + "/" + unid_;
      file = folder + "/" + name;
      url = r + unid_ + "/" + name;
    } else {
      const std::string sub = ctx_->DefaultSubdirectory ? ctx_->DefaultSubdirectory : "";
      folder = sub.empty() ? dir : dir + "/" + sub;
      file = folder + "/" + name;
      url = sub.empty() ? r + name : r + sub + "/" + name;
    }
    if (!MakeDirectoryPath(folder.c_str())) {
      writer_ = ERR_HOST_IO;
      label_ = file;
    } else if (!((ctx_->flags5 & GEN5_IMAGE_NO_OVERWRITE) && fileExists(file))) {
      writer_ = writePicture(file, g);
    }
    out_ += src(url);
    if (wai()) {
      appendf(out_, " alt=\"Unidentified %s image\"", subtype());
      altWritten_ = true;
    }
    return;
  }
  // The name comes from the document: it names a file inside the folder only.
  std::string name = run_.nameText;
  const size_t cut = name.find_last_of("\\/");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  if (name.size() < 4 || name.find('.') == std::string::npos) name.append(".").append(ext());
  char path[1024];
  if (!imageFolder(ctx_) || name == "." || name == ".." ||
      BuildPathInDirectory(dir.c_str(), name.c_str(), path, sizeof path) != NOERROR) {
    writer_ = STS_BAD_ARGUMENT;
    label_ = dir + "/" + name;
  } else if (!((ctx_->flags5 & GEN5_IMAGE_NO_OVERWRITE) && fileExists(path))) {
    writer_ = writePicture(path, g);
  }
  out_ += src(r + name);
  if (wai()) {
    out_ += " alt=\"Unidentified image: " + quoted(name) + "\"";
    altWritten_ = true;
  }
}

void ImageWriter::resourceNoteSource(const recnode_info* g) {
  std::string name;
  if ((ctx_->flags5 & GEN5_IMAGE_USE_NAME) && !run_.nameText.empty() && imageFolder(ctx_)) {
    name = std::string(ctx_->ImageDirectory) + "\\" + run_.nameText;
  } else {
    uint16_t piece = 0;
    uint32_t offset = 0;
    if (const pictureaux_info* p = position(g)) {
      piece = p->piece;
      offset = p->offset;
    }
    name = std::string(unid_) + "_" + pictureName(g, &piece, &offset);
  }
  writer_ = CreateImageResourceNote(name.c_str(), g, ctx_->imageDatabase, !(ctx_->flags5 & GEN5_IMAGE_NO_OVERWRITE));
  label_ = name;
  out_ += src(urlPrefix(ctx_) + name + openImageResource(ctx_));
  if (wai()) {
    out_ += " alt=\"Image resource " + quoted(name) + "\"";
    altWritten_ = true;
  }
}

void ImageWriter::sizes(const recnode_info* g) {
  // A height or width in the attribute text is written with that text.
  if (!heightWritten_) {
    if (has("height=")) {
      heightWritten_ = true;
    } else if (RecordWord(g, 22) && RecordWord(g, 8)) {
      appendf(out_, " height=\"%d\"", graphicPixels(g, 8));
      heightWritten_ = true;
    } else if (attachedSized_) {
      appendf(out_, " height=\"%d\"", attachedSize_.height);
      heightWritten_ = true;
    } else if (run_.bitmapHeader && RecordWord(run_.bitmapHeader, 24)) {
      appendf(out_, " height=\"%d\"", RecordWord(run_.bitmapHeader, 24));
      heightWritten_ = true;
    }
  }
  if (!widthWritten_) {
    if (has("width=")) {
      widthWritten_ = true;
    } else if (RecordWord(g, 22) && RecordWord(g, 6)) {
      appendf(out_, " width=\"%d\"", graphicPixels(g, 6));
      widthWritten_ = true;
    } else if (attachedSized_) {
      appendf(out_, " width=\"%d\"", attachedSize_.width);
      widthWritten_ = true;
    } else if (run_.bitmapHeader && RecordWord(run_.bitmapHeader, 22)) {
      appendf(out_, " width=\"%d\"", RecordWord(run_.bitmapHeader, 22));
      widthWritten_ = true;
    }
  }
}

void ImageWriter::border(const recnode_info* b) {
  if (has("border="))
    ;
  else if (RecordWord(b, 8) == 0 && !(RecordWord(b, 22) & 0x01))
    out_ += " border=\"0\"";
  else
    appendf(out_, " border=\"%d\"", RecordWord(b, 12));
  const uint16_t top = RecordWord(b, 34), left = RecordWord(b, 36), bottom = RecordWord(b, 38),
                 right = RecordWord(b, 40);
  if (top + bottom && !has("vspace=")) appendf(out_, " vspace=\"%d\"", std::max(top, bottom));
  if (left + right && !has("hspace=")) appendf(out_, " hspace=\"%d\"", std::max(left, right));
  // One style attribute: the attribute record's style text, if any, wins.
  if (WriteBorderCSS(b, ctx_) == NOERROR && ctx_->session->ValueSlot2[0] && ctx_->session->ValueSlot2[1] &&
      !run_.styleText && !has("style="))
    out_ += " style=\"" + std::string(ctx_->session->ValueSlot2 + 1) + "\"";
  borderWritten_ = true;
}

STATUS ImageWriter::render() {
  const recnode_info* start = ctx_->currentRecord;
  run_ = scanRun(ctx_, start);
  readAttached();
  universalId(ctx_, unid_, notePart_);
  // 3. An address in the attribute text.
  if (run_.attributes) {
    const std::string address = property(run_.other, "src=");
    if (hasProperty(run_.other, "src=")) {
      out_ += src(address);
      srcSettled_ = true;
      removeProperty(run_.other, "src=");
      while (!run_.other.empty() && run_.other.back() == ' ') run_.other.pop_back();
    }
  }
  // 4. Named image resources.
  if (!srcSettled_) resourceSource();

  // 5. The run, record by record.
  const size_t elementStart = BufferedLength(ctx_);
  auto put = [&]() -> STATUS {
    if (out_.empty()) return NOERROR;
    SeekOutputEnd(ctx_);
    STATUS s = AppendOutput(ctx_, out_.data(), out_.size());
    out_.clear();
    return s;
  };
  // Nothing to show: the element is abandoned.
  auto abandon = [&]() -> STATUS {
    MoveOutputBack(ctx_, ctx_->buffer + elementStart);
    std::memset(ctx_->cursor, 0, 1);
    ctx_->currentRecord = const_cast<recnode_info*>(run_.last ? run_.last : start);
    return NOERROR;
  };
  for (const recnode_info* n = start; n && !endsRun(n); n = n->next) {
    switch (n->signature) {
      case SIG_CD_IMAGEHEADER:
      case SIG_CD_BITMAPHEADER: {
        const bool image = n->signature == SIG_CD_IMAGEHEADER;
        const uint16_t height = RecordWord(n, image ? 10 : 8), width = RecordWord(n, image ? 8 : 6);
        if (!heightWritten_ && height) {
          if (!has("height=")) appendf(out_, " height=\"%d\"", height);
          heightWritten_ = true;
        }
        if (!widthWritten_ && width) {
          if (!has("width=")) appendf(out_, " width=\"%d\"", width);
          widthWritten_ = true;
        }
        break;
      }
      case SIG_CD_HTML_ATTRIBUTES:
      case SIG_CD_CELL_HTML_ATTRIBUTES:
        if (STATUS s = put()) return s;
        if (STATUS s = WriteIdNameAttributes(n, ctx_, run_.other.c_str())) return s;
        break;
      case SIG_CD_ALTTEXT: {
        if (altWritten_ || has("alt=")) break;
        std::string text = recordSpan(n, 12, RecordWord(n, 4));
        const char* blank = ctx_->BlankAltString;
        out_ += " alt=\"";
        if (STATUS s = put()) return s;
        if (!(blank && *blank && text == blank))
          if (STATUS s = AppendEscapedText(ctx_, text.data(), text.size(), 1, 0, 0)) return s;
        out_ += "\"";
        altWritten_ = true;
        break;
      }
      case SIG_CD_BORDERINFO:
        if (!borderWritten_) border(n);
        break;
      case SIG_CD_GRAPHIC:
        if (n != start) break;
        // 6. The graphic itself.
        if (!n->next || (!run_.imageHeader && !run_.bitmapHeader && !run_.storageLink &&
                         ctx_->imageHandling != HANDLING_DEFAULT))
          return abandon();
        if (!srcSettled_) {
          if (ctx_->imageHandling == HANDLING_DISK)
            diskSource(n);
          else if (ctx_->imageHandling == HANDLING_RESOURCE)
            resourceNoteSource(n);
          else
            defaultSource(n);
          if (unshown_) return abandon();
          srcSettled_ = true;
        }
        sizes(n);
        break;
      default:
        break;
    }
  }
  // 7. After the walk.
  if (!borderWritten_ && !has("border=")) out_ += " border=\"0\"";
  if (!has("align=")) {
    if (run_.floatRecord)
      out_ += RecordWord(run_.floatRecord, 2) == 1 ? " align='left'" : " align='right'";
    else if (run_.verticalAlign) {
      const uint16_t v = RecordWord(run_.verticalAlign, 2);
      if (v == 1) out_ += " align='middle'";
      else if (v == 2) out_ += " align='top'";
      else if (v == 5) out_ += " align='bottom'";
    }
  }
  if (!heightWritten_ && !has("height=")) out_ += " height=\"100\"";
  if (!widthWritten_ && !has("width=")) out_ += " width=\"100\"";
  // Every picture has an alt text, empty when none is known.
  if (!altWritten_ && !has("alt=")) out_ += " alt=\"\"";
  out_ += ctx_->kind == GEN_KIND_XHTML ? " />" : ">";
  if (STATUS s = put()) return s;
  ctx_->currentRecord = const_cast<recnode_info*>(run_.last ? run_.last : start);
  return NOERROR;
}
}  // namespace

PictureContentIdText::PictureContentIdText(bool jpeg, uint16_t piece, uint32_t offset, const char* noteIdText) {
  const int n = std::snprintf(text_, sizeof text_, "_%d_%.6d%.6x%s", jpeg ? 2 : 1, piece, static_cast<unsigned>(offset),
                              noteIdText ? noteIdText : "(null)");
  size_t length = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof text_ - 1);
  for (size_t i = 0; i < length; ++i) text_[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[i])));
  const size_t domain = std::min(std::strlen(kContentIdDomain), sizeof text_ - 1 - length);
  std::memcpy(text_ + length, kContentIdDomain, domain);
  length_ = length + domain;
  text_[length_] = '\0';
}

std::string PictureContentId(bool jpeg, uint16_t piece, uint32_t offset, const char* noteIdText) {
  char text[2048];
  const int n = std::snprintf(text, sizeof text, "_%d_%.6d%.6x%s", jpeg ? 2 : 1, piece, static_cast<unsigned>(offset),
                              noteIdText ? noteIdText : "(null)");
  const size_t length = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof text - 1);
  // With room for the domain that most callers put after it.
  std::string id;
  id.reserve(length + std::strlen(kContentIdDomain));
  id.assign(text, length);
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

std::string ResourceContentId(const std::string& cleanedName) {
  std::string id;
  for (unsigned char c : cleanedName) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
      id.push_back(static_cast<char>(c));
    else
      id += printf1("=%02X", c);
  }
  return id + kContentIdDomain;
}

STATUS PXMLGr(xmlgen_info* ctx) {
  if (!ctx || !ctx->currentRecord) return NOERROR;
  GeneratorTrace("PXMLGr - IN");
  const bool inAttachment = ctx->attachmentHotspot != 0;
  // An attachment's icon in a converted mail: its records are passed over.
  if ((ctx->flags4 & GEN4_PRESET) && inAttachment) {
    while (ctx->currentRecord->next && isPictureRecord(ctx->currentRecord->next->signature))
      ctx->currentRecord = ctx->currentRecord->next;
    return NOERROR;
  }
  if (ctx->imageHandling == HANDLING_IGNORE ||
      (ctx->mimeMode && inAttachment && ctx->attachmentHandling == HANDLING_NAME && ctx->AttachmentGraphic &&
       *ctx->AttachmentGraphic))
    return NOERROR;
  if ((ctx->flags2 & GEN2_SUPPRESS_IMAGES) && !inAttachment) {
    if (EngineDebugLevel > 0) HostLogText("Image suppressed due to SuppressImages setting", 0);
    recnode_info* n = ctx->currentRecord;
    while (n->next && !endsRun(n)) n = n->next;
    ctx->currentRecord = n->prev ? n->prev : n;
    return NOERROR;
  }
  ImageWriter writer(ctx);
  const STATUS s = writer.render();
  // A picture that cannot be written loses only itself: the walk goes on,
  // and the first such failure is reported when the document is done.
  if (s == NOERROR && writer.writerStatus() != NOERROR && ctx->pictureStatus == NOERROR) {
    ctx->pictureStatus = writer.writerStatus();
    std::snprintf(ctx->session->MessageBuffer, kMessageBufferSize, "Picture %.400s could not be written (status %u)",
                  writer.label().c_str(), static_cast<unsigned>(writer.writerStatus()));
  }
  GeneratorTrace("PXMLGr - OUT");
  return s;
}
