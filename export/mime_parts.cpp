// Packaging one rich text item as a MIME message: into part items of its
// note, into a text file, or piece by piece into a caller's buffer.
//
// The note keeps its rich text until the whole package is built: parts are
// composed in memory and swapped in with the marker items at the end, and
// any failure puts the old items back and reports the status.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/attachments.h"
#include "core/base64.h"
#include "core/process_settings.h"
#include "core/tracked_alloc.h"
#include "core/base64.h"
#include "core/item_replace.h"
#include "core/messages.h"
#include "core/option_strings.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/chunk_definitions.h"
#include "core/conversion_settings.h"
#include "core/rt_chunk.h"
#include "export/computed_text.h"
#include "export/generation_context.h"
#include "core/export_contract.h"
#include "export/images.h"
#include "export/mime_icons.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_ini.h"
#include "host/host_store.h"

namespace {
constexpr uint16_t SIG_DOCLINK = 0xFF92;
constexpr const char* kPreamble = "This is a multipart message in MIME format.";
constexpr std::string_view kDeclaredQuotedPrintable = "\r\nContent-Transfer-Encoding: quoted-printable";
constexpr std::string_view kPreambleLine = "This is a multipart message in MIME format.\r\n";
constexpr const char* kMarkerNames[] = {"MIME_Version", "$MessageID", "$NoteHasNativeMIME", "$MsgTrackFlags",
                                        "$MIMETrack"};

uint16_t word(const recnode_info* n, uint32_t at) {
  if (!n->data || at + 2 > n->length) return 0;
  uint16_t v;
  std::memcpy(&v, n->data + at, 2);
  return v;
}

bool isYes(const std::string& v) { return strcasecmp(v.c_str(), "Yes") == 0; }

// A text the writer keeps for one call, NUL-terminated. A short one stays in
// the writer itself: the usual options and headers cost no heap block.
class CallText {
 public:
  CallText() = default;
  CallText(const CallText&) = delete;
  CallText& operator=(const CallText&) = delete;

  void assign(std::initializer_list<std::string_view> pieces) {
    size_t n = 0;
    for (std::string_view p : pieces) n += p.size();
    char* at = local_;
    if (n >= sizeof local_) {
      heap_.resize(n);
      at = heap_.data();
    }
    data_ = at;
    size_ = n;
    for (std::string_view p : pieces) {
      if (!p.empty()) std::memcpy(at, p.data(), p.size());
      at += p.size();
    }
    *at = '\0';
  }
  const char* c_str() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }

 private:
  char local_[320] = {};
  std::string heap_;
  const char* data_ = local_;
  size_t size_ = 0;
};

bool itemExists(DHANDLE note, const char* name) {
  return NSFItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, nullptr, nullptr, nullptr) ==
         NOERROR;
}

// What the pre-scan finds in the records.
struct prescan_info {
  bool mixed = false;
  bool related = false;
  bool alternative = false;
  bool relatedContent = false;  // pictures, icons or resources the HTML refers to by Content-ID
};

bool isCheckList(const recnode_info* n) {
  uint16_t flags = word(n, 62), flags2 = word(n, 68);
  if (!(flags & 0x0400) || (flags & 0x1000)) return false;
  return ((flags2 & 0x2000) && !(flags2 & 0x1802)) || ((flags2 & 0x0002) && !(flags2 & 0x3800));
}

bool isResourceReference(uint16_t sig) {
  return sig == SIG_CD_RESOURCE || sig == SIG_CD_REC_FF71 || sig == SIG_CD_REC_FF78 || sig == SIG_CD_LINK_DATA;
}

bool isFileHotspot(const recnode_info* n) {
  return n->signature == SIG_CD_HOTSPOTBEGIN && word(n, 4) == 4 && word(n, 10) > 0;
}

// iconsShown: the HTML shows the icons of file attachments (not in the
// mail preset, which writes a note in their place).
prescan_info Prescan(reclist_info* list, bool iconsShown) {
  prescan_info p;
  bool inFileHotspot = false;
  for (recnode_info* n = FirstOrNextRecord(list, nullptr); n && !(p.mixed && p.related);
       n = FirstOrNextRecord(list, n)) {
    uint16_t sig = n->signature;
    bool related = false, alternative = false;
    if (sig == SIG_CD_IMAGEHEADER && (!inFileHotspot || iconsShown)) {
      related = true;
    } else if (sig == SIG_CD_STORAGELINK && word(n, 4) == 1 && !inFileHotspot) {
      related = true;  // a picture stored as an attachment: it travels as a part
    } else if (sig == SIG_CD_BITMAPHEADER && !inFileHotspot && RecordAux(n) &&
               !(n->prev && n->prev->signature == SIG_CD_STORAGELINK)) {
      related = true;  // a stored bitmap: its GIF may get a part
    } else if (isFileHotspot(n)) {
      p.mixed = true;
      inFileHotspot = true;
    } else if (sig == SIG_CD_HOTSPOTEND) {
      inFileHotspot = false;
    } else if (sig == SIG_CD_SECTION_BAR) {
      related = true;
    } else if (sig == SIG_CD_TABLELABEL && (word(n, 138) & 0x2)) {
      related = true;
    } else if (sig == SIG_CD_PABDEFINITION && isCheckList(n)) {
      related = true;
    } else if (sig == SIG_CD_LINK || sig == SIG_DOCLINK) {
      related = alternative = true;
    } else if (isResourceReference(sig) && word(n, 8) == 2) {
      related = alternative = true;
    } else if ((isResourceReference(sig) || sig == SIG_CD_BORDER_IMAGE_REF) && word(n, 8) == 3 && word(n, 10) == 19 &&
               word(n, 12) > 0 && word(n, 14) == 0 && word(n, 16) == 0) {
      related = alternative = true;
    }
    if (related) p.related = p.relatedContent = true;
    if (alternative) p.alternative = true;
  }
  return p;
}

// The file hotspots of the mixed stage: attachment name and file name.
struct filehotspot_info {
  std::string attachment;
  std::string file;
};

std::vector<filehotspot_info> FileHotspots(reclist_info* list) {
  std::vector<filehotspot_info> out;
  for (recnode_info* n = FirstOrNextRecord(list, nullptr); n; n = FirstOrNextRecord(list, n)) {
    if (!isFileHotspot(n) || !n->data) continue;
    uint32_t begin = 12, end = n->length;
    uint32_t dataEnd = begin + word(n, 10);
    if (dataEnd < end) end = dataEnd;
    if (begin >= end) continue;
    const char* p = reinterpret_cast<const char*>(n->data);
    const char* nul = static_cast<const char*>(std::memchr(p + begin, 0, end - begin));
    filehotspot_info f;
    if (!nul) {
      f.attachment.assign(p + begin, end - begin);
    } else {
      f.attachment.assign(p + begin, nul);
      const char* fileStart = nul + 1;
      const char* fileEnd = static_cast<const char*>(std::memchr(fileStart, 0, (p + end) - fileStart));
      f.file.assign(fileStart, fileEnd ? fileEnd : p + end);
    }
    if (f.file.empty()) f.file = f.attachment;
    if (!f.attachment.empty()) out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

// A part item's text ends every line with CR LF; the generator leaves a
// bare LF where a renderer wrote one inside a line, which mail relays refuse.
std::string CrLfLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

namespace {

enum class Form { Note, File, Buffer };

// One call's state.
class MimeWriter {
 public:
  MimeWriter(QuelmRTItem* item) : item_(item), s_(item->session) {}

  void run(const char* target, const char* htmlContentType, const char* plainContentType, const char* htmlFormat,
           const char* options, uint16_t optLen, const char* htmlOptions, uint16_t htmlOptLen, char* memBuf,
           uint32_t* memLen, int generate, int toFile, ActOnTextCallback actOnText,
           QueryLinkDataCallback queryLinkData);

 private:
  // Option value; false when absent.
  bool opt(const char* name, std::string* value = nullptr) {
    if (!GetPropertyValue(options_.c_str(), name, s_->ValueSlot1, sizeof s_->ValueSlot1)) return false;
    if (value) *value = s_->ValueSlot1;
    return true;
  }
  bool optYes(const char* name) {
    std::string v;
    return opt(name, &v) && isYes(v);
  }
  // A part's headers and the options its text is rendered with, made to
  // agree on quoted-printable: headers that declare it get text encoded so,
  // and text the options encode is declared (unless the headers name
  // another encoding, which then holds). Answers the headers.
  // True when the headers are to declare quoted-printable after all.
  bool agreeEncoding(const char* headers, CallText& options) {
    const bool declared = FindTextNoCase(headers, "Content-Transfer-Encoding: quoted-printable") != nullptr;
    const bool encoded =
        GetPropertyValue(options.c_str(), "ContentTransferEncoding=", s_->ValueSlot1, sizeof s_->ValueSlot1) &&
        strcasecmp(s_->ValueSlot1, "quoted-printable") == 0;
    if (declared == encoded) return false;
    const bool otherDeclared = FindTextNoCase(headers, "Content-Transfer-Encoding:") != nullptr;
    if (encoded && !otherDeclared) return true;
    // The first value of a key is the one read: this one goes in front.
    const std::string given(options.view());
    options.assign({declared ? "ContentTransferEncoding='quoted-printable' " : "ContentTransferEncoding='none' ", given});
    return false;
  }
  // The HTML options ask for one of the generator's presets.
  bool htmlPreset() {
    const char* o = htmlOptions_.c_str();
    if (GetPropertyValue(o, "ZorvEditor=", s_->ValueSlot1, sizeof s_->ValueSlot1)) return true;
    return GetPropertyValue(o, "iCorvane=", s_->ValueSlot1, sizeof s_->ValueSlot1) && isYes(s_->ValueSlot1);
  }
  void fail(STATUS status) {
    if (status_ == NOERROR) status_ = status;
  }
  std::string delimiter(const char* kind) const { return std::string("--=_") + kind + " " + id_.tag + "_="; }
  std::string boundaryName(const char* kind) const { return std::string("=_") + kind + " " + id_.tag + "_="; }
  // The note form's headers of a multipart part of the kind, its boundary named.
  void multipartHeaders(CallText& out, const char* kind) const {
    out.assign({"Content-Type: multipart/", kind, "; boundary=\"=_", kind, " ", id_.tag, "_=\"\r\n\r\n"});
  }
  // The note form's closing delimiter line of the kind.
  CallText& epilog(const char* kind) {
    epilog_.assign({"--=_", kind, " ", id_.tag, "_=--\r\n"});
    return epilog_;
  }
  // The note form's delimiter line of the kind.
  void delimiterLine(CallText& out, const char* kind) const { out.assign({"--=_", kind, " ", id_.tag, "_=\r\n"}); }

  // Note form.
  void appendPart(uint32_t flags, uint8_t type, std::string_view boundary, std::string_view headers,
                  std::string_view body);
  // File form: writes, and a delimiter line always starts a line.
  void write(const std::string& text);
  void writeDelimiterLine(const std::string& text);
  // Buffer form.
  void bufferAppend(const std::string& text);
  void flush();

  STATUS takeSpilledBody(const char* attachment);
  STATUS renderInto(QuelmRTChunk* chunk, const char* format, const CallText& opts, uint16_t partNumber,
                    uint32_t bodyRoom, std::string* body, bool* inAttachment);
  void textPlainPart(const std::string& altName);
  void htmlPart();
  void mixedStage();
  void relatedStage();
  void picturePart(const recnode_info* graphic, bool inFileHotspot);
  void bitmapPart(const recnode_info* bitmapHeader);
  void attachedPart(const recnode_info* graphic);
  // The Base64 text of a picture, with LF or CR LF line ends, into the file
  // when one is given, else into text.
  using PictureEncoder = std::function<STATUS(bool lfOnly, FILE* file, std::string* text)>;
  // The encoder of picture bytes held by the caller.
  static PictureEncoder bytesEncoder(const std::string& picture);
  // type: the MIME subtype of the picture's bytes ("gif", "jpeg", "png", "bmp").
  void pictureText(const char* type, std::string_view contentId, uint32_t sequence, const PictureEncoder& encode);
  void iconPart(MimeIcon icon);
  void resourcePart(const recnode_info* reference);
  // A related part of the file and buffer forms: its lines and body.
  void relatedText(const std::string& headerLines, const std::string& body, bool buffer);
  // Writes text into a new private file named like the note's attachment
  // and attaches it; the attachment name, or empty on failure (status set).
  std::string attachText(const std::string& name, const std::string& text);
  void finishNote();
  STATUS ownRecords();

  QuelmRTItem* item_;
  LSXLsiSession* s_;
  DHANDLE note_ = 0;
  Form form_ = Form::Note;
  std::string target_, plainHeaders_, htmlFormat_;
  CallText htmlHeaders_, options_, htmlOptions_;
  bool plainHeadersKnown_ = false;
  char* memBuf_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
  int generate_ = 1;
  ActOnTextCallback act_ = nullptr;
  QueryLinkDataCallback links_ = nullptr;
  mimeidentity_info id_{};
  prescan_info scan_;
  bool altOpen_ = false;
  bool multipart_ = false;
  CallText mixedDelim_, relatedDelim_, altDelim_, epilog_;
  iconuse_info icons_{};
  int32_t collapse_ = 0;
  std::string keptAttachment_;  // name for a generate-0 HTML body
  std::string attachPath_;      // "AttachedFile=" path, attached at the finish
  std::vector<StoredItemValue> parts_;
  FILE* file_ = nullptr;
  bool fileFailed_ = false;
  char lastByte_ = '\n';
  STATUS status_ = NOERROR;
  DHANDLE partBlock_ = 0;
  char* partBuffer_ = nullptr;
  uint16_t fileCountBefore_ = 0;
  bool packageStays_ = false;  // a failed save whose old items could not come back
  uint16_t relatedCount_ = 1;
  std::set<std::string> resourcesDone_;  // image resources given a part in this call
  bitmapparts_info bitmaps_;             // converted bitmaps the HTML refers to
  bool readInPlace_ = false;             // the item's list reads the note's value in place
};

// The list read in place takes its own copy of the note's value; when
// memory runs out for that, the item lets go of the list rather than keep
// one that could outlive the value.
STATUS MimeWriter::ownRecords() {
  if (!readInPlace_) return NOERROR;
  readInPlace_ = false;
  reclist_info* list = item_->state->inputList;
  const STATUS s = OwnRecordListValues(s_, list);
  if (s != NOERROR) {
    DeleteRecordList(s_, list);
    item_->state->inputList = nullptr;
  }
  return s;
}

void MimeWriter::appendPart(uint32_t flags, uint8_t type, std::string_view boundary, std::string_view headers,
                            std::string_view body) {
  if (status_ != NOERROR) return;
  StoredItemValue v;
  v.flags = kMimePartItemFlags;
  v.type = TYPE_MIME_PART;
  STATUS s = ComposeMimePart(flags, type, boundary, headers, body, &v.bytes);
  if (s != NOERROR) return fail(s);
  parts_.push_back(std::move(v));
}

void MimeWriter::write(const std::string& text) {
  if (!file_ || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fileFailed_ = true;
  lastByte_ = text.back();
}

void MimeWriter::writeDelimiterLine(const std::string& text) {
  if (lastByte_ != '\n') write("\n");
  write(text);
}

void MimeWriter::bufferAppend(const std::string& text) {
  if (status_ != NOERROR || !memBuf_) return;
  // The used length plus the text and a NUL must stay inside the buffer.
  if (text.size() + 1 > capacity_ - used_) return fail(STS_OUT_OF_MEMORY);
  std::memcpy(memBuf_ + used_, text.data(), text.size());
  used_ += static_cast<uint32_t>(text.size());
  memBuf_[used_] = '\0';
}

void MimeWriter::flush() {
  if (!act_ || used_ == 0 || !memBuf_) return;
  // The callback takes 16-bit lengths: a longer text goes in slices of one piece.
  uint32_t at = 0;
  while (at < used_) {
    uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(used_ - at, 0xFFFF));
    if (at == 0) std::snprintf(s_->ValueSlot3, sizeof s_->ValueSlot3, "%s", "Event Restart");
    uint16_t answer = act_(item_->defaultChunk, memBuf_ + at, n);
    if (answer != 0) fail(answer);
    s_->ValueSlot3[0] = '\0';
    at += n;
  }
  lastByte_ = memBuf_[used_ - 1];
  std::memset(memBuf_, 0, used_);
  used_ = 0;
}

// Buffer form: the text of a spill attachment goes into the buffer.
STATUS MimeWriter::takeSpilledBody(const char* attachment) {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (STATUS s = ReadAttachmentToBuffer(note_, attachment, &data, &length)) return s;
  STATUS s = NOERROR;
  if (length + 1 > capacity_ - used_) {
    s = STS_OUT_OF_MEMORY;
  } else {
    std::memcpy(memBuf_ + used_, data, length);
    used_ += length;
    memBuf_[used_] = '\0';
  }
  std::free(data);
  return s;
}

// Renders a chunk as one part's text into the part buffer (note and file
// forms) and hands back the body text or a spill attachment's name.
STATUS MimeWriter::renderInto(QuelmRTChunk* chunk, const char* format, const CallText& opts, uint16_t partNumber,
                              uint32_t bodyRoom, std::string* body, bool* inAttachment) {
  *inAttachment = false;
  // Not cleared here: the generator clears the room it is given, and the
  // text is read only as far as the length it hands back.
  uint32_t length = bodyRoom;
  char attachment[kAttachmentNameSize] = {};
  STATUS s = RenderMimeText(chunk, format, opts.c_str(), static_cast<uint16_t>(opts.size()), partBuffer_, &length,
                            partNumber, attachment, form_ == Form::File ? file_ : nullptr, target_.c_str(), act_,
                            links_, &icons_, &collapse_);
  if (s != NOERROR) return s;
  if (form_ == Form::File) {
    // The generator wrote into the file: learn how its text ended.
    if (file_) {
      std::fflush(file_);
      long end = std::ftell(file_);
      if (end > 0 && std::fseek(file_, -1, SEEK_END) == 0) {
        int c = std::fgetc(file_);
        if (c != EOF) lastByte_ = static_cast<char>(c);
        std::fseek(file_, 0, SEEK_END);
      }
    }
    return NOERROR;
  }
  if (attachment[0]) {
    *body = attachment;
    *inAttachment = true;
    return NOERROR;
  }
  if (length > bodyRoom) return STS_OUT_OF_MEMORY;
  body->assign(partBuffer_, strnlen(partBuffer_, length));
  return NOERROR;
}

// A byte above ASCII in the text, or in quoted-printable text one encoded
// as "=8".."=F" (every '=' there starts an escape or a soft break).
bool beyondAscii(const std::string& text, bool quotedPrintable) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x80) return true;
    if (quotedPrintable && c == '=' && i + 1 < text.size() && text[i + 1] != '\0' &&
        std::strchr("89ABCDEFabcdef", text[i + 1]))
      return true;
  }
  return false;
}

void MimeWriter::textPlainPart(const std::string& altName) {
  auto temp = std::make_unique<QuelmRTItem>(s_);
  temp->ConnectBackendInternal(item_, altName.c_str());
  if (!temp->IsConnected) return fail(temp->lastStatus ? temp->lastStatus : STS_GENERIC_FAILURE);
  if (!temp->defaultChunk) temp->defaultChunk = temp->DefineChunk("Everything");
  if (!temp->defaultChunk) return fail(STS_GENERIC_FAILURE);
  if (agreeEncoding(plainHeaders_.c_str(), options_)) plainHeaders_ += kDeclaredQuotedPrintable;
  // Plain text has no character references: under a us-ascii header it is
  // rendered in UTF-8, and text beyond ASCII declares that set instead.
  constexpr std::string_view kAscii = "charset=\"us-ascii\"";
  const char* declared = FindTextNoCase(plainHeaders_.c_str(), "charset=\"us-ascii\"");
  const bool widen = declared && !opt("CharsetNum=");
  CallText plainOptions;
  if (widen)
    plainOptions.assign({"Charset='utf-8' ", options_.view()});
  else
    plainOptions.assign({options_.view()});
  // The header is measured as declared: the UTF-8 one is shorter.
  uint32_t room = kMimeGeneratedRoom - 20 - static_cast<uint32_t>(plainHeaders_.size() + 4 + altDelim_.size()) - 2;
  std::string text;
  bool inAttachment = false;
  STATUS s = renderInto(temp->defaultChunk, "Plain Text", plainOptions, 1, room, &text, &inAttachment);
  temp.reset();
  if (s != NOERROR) return fail(s);
  if (widen && (inAttachment || beyondAscii(text, FindTextNoCase(plainHeaders_.c_str(),
                                                                 "Content-Transfer-Encoding: quoted-printable"))))
    plainHeaders_.replace(static_cast<size_t>(declared - plainHeaders_.c_str()), kAscii.size(), "charset=\"utf-8\"");
  std::string headers = plainHeaders_ + "\r\n\r\n";
  uint32_t flags = MIMEPART_HAS_BOUNDARY | MIMEPART_HAS_HEADERS;
  std::string body;
  if (inAttachment) {
    flags |= MIMEPART_BODY_IN_FILE;
    body = text;
  } else {
    body = "\r\n" + CrLfLineEnds(text);
    if (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0) body += "\r\n";
  }
  appendPart(flags, MIMEPART_BODY, altDelim_, headers, body);
}

void MimeWriter::htmlPart() {
  if (status_ != NOERROR) return;
  CallText headerLines;
  headerLines.assign({htmlHeaders_.view(), "\r\n\r\n"});
  const std::string_view headers = headerLines.view();
  uint32_t flags = altOpen_ ? (MIMEPART_HAS_BOUNDARY | MIMEPART_HAS_HEADERS) : MIMEPART_HAS_HEADERS;
  const std::string_view boundary = altOpen_ ? altDelim_.view() : std::string_view();

  if (form_ == Form::File) {
    writeDelimiterLine(delimiter("alternative") + "\n");
    write(std::string(htmlHeaders_.view()) + "\n\n");
    std::fflush(file_);
  } else if (form_ == Form::Buffer) {
    bufferAppend(delimiter("related") + "\n" + std::string(htmlHeaders_.view()) + "\n\n");
    flush();
  }
  if (status_ != NOERROR) return;

  if (!generate_ && form_ != Form::Buffer) {
    if (!keptAttachment_.empty()) {
      if (form_ == Form::Note)
        appendPart(flags | MIMEPART_BODY_IN_FILE, MIMEPART_BODY, boundary, headers, keptAttachment_);
      else
        write(keptAttachment_ + "\n");
      return;
    }
  }
  if (!item_->defaultChunk && item_->IsConnected) item_->defaultChunk = item_->DefineChunk("Everything");
  if (!item_->defaultChunk) return fail(STS_NOTHING_TO_WORK_ON);
  const char* format = generate_ ? htmlFormat_.c_str() : "Plain Text";
  const CallText& opts = generate_ ? htmlOptions_ : options_;
  const uint16_t partNumber = generate_ ? 2 : 3;

  if (form_ == Form::Buffer) {
    uint32_t length = capacity_ > used_ + 1 ? capacity_ - used_ - 1 : 0;
    char attachment[kAttachmentNameSize] = {};
    STATUS s = RenderMimeText(item_->defaultChunk, format, opts.c_str(), static_cast<uint16_t>(opts.size()),
                              memBuf_ + used_, &length, partNumber, attachment, nullptr, target_.c_str(), act_,
                              links_, &icons_, &collapse_);
    if (s != NOERROR) return fail(s);
    if (attachment[0]) {
      // The generator spilled the text to an attachment: the buffer holds
      // the whole body or the call fails, never a part left empty.
      if (STATUS r = takeSpilledBody(attachment)) return fail(r);
    } else {
      if (length > capacity_ - used_ - 1) return fail(STS_OUT_OF_MEMORY);
      used_ += static_cast<uint32_t>(strnlen(memBuf_ + used_, length));
    }
    flush();
    return;
  }

  uint32_t room = kMimeGeneratedRoom - 20 - static_cast<uint32_t>(headers.size() + boundary.size()) - 2;
  std::string text;
  bool inAttachment = false;
  STATUS s = renderInto(item_->defaultChunk, format, opts, partNumber, room, &text, &inAttachment);
  if (!generate_) {
    icons_ = {};
    collapse_ = 0;
  }
  if (s != NOERROR) return fail(s);
  if (form_ == Form::Note) {
    if (inAttachment) {
      appendPart(flags | MIMEPART_BODY_IN_FILE, MIMEPART_BODY, boundary, headers, text);
    } else {
      std::string body = "\r\n" + CrLfLineEnds(text);
      // Keeps the next delimiter at the start of a line.
      if (multipart_ && body.compare(body.size() - 2, 2, "\r\n") != 0) body += "\r\n";
      appendPart(flags, MIMEPART_BODY, boundary, headers, body);
    }
  }
}

void MimeWriter::mixedStage() {
  std::string handling;
  opt("FileHandling=", &handling);
  std::snprintf(s_->ValueSlot2, sizeof s_->ValueSlot2, "%s", handling.c_str());
  const bool eml = FindTextNoCase(target_.c_str(), ".eml") != nullptr;
  const bool writeFiles = eml ? FindTextNoCase(handling.c_str(), "DISK") == nullptr
                              : FindTextNoCase(handling.c_str(), "PLACE") != nullptr;
  for (const filehotspot_info& f : FileHotspots(item_->state->inputList)) {
    if (status_ != NOERROR) return;
    const std::string contentType = "Content-Type: application/octet-stream; " + MimeNameParameter("name", f.attachment);
    const std::string disposition = "Content-Disposition: attachment; " + MimeNameParameter("filename", f.file);
    if (form_ == Form::Note) {
      appendPart(MIMEPART_HAS_BOUNDARY | MIMEPART_HAS_HEADERS | MIMEPART_BODY_IN_FILE | MIMEPART_SHARED_OBJECT,
                 MIMEPART_BODY, mixedDelim_,
                 contentType + "\r\n" + disposition + "\r\nContent-Transfer-Encoding: binary\r\n\r\n", f.attachment);
    } else if (form_ == Form::File && writeFiles) {
      uint8_t* data = nullptr;
      uint32_t length = 0;
      STATUS s = ReadAttachmentToBuffer(note_, f.attachment.c_str(), &data, &length);
      if (s != NOERROR) return fail(s);
      writeDelimiterLine(delimiter("mixed") + "\n");
      write(contentType + "\n" + disposition + "\nContent-Transfer-Encoding: base64\n\n");
      write(Base64Text(data, length, true, true));
      std::free(data);
    }
  }
  if (form_ == Form::Note)
    appendPart(MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, epilog("mixed"), "", "");
  else
    writeDelimiterLine(delimiter("mixed") + "--\n\n");
}

// ---- The related stage: pictures, built-in icons and image resources ----

constexpr uint64_t kMaxInlineBase64 = 32703;

std::string iconBody(const mimeicon_info& icon) {
  std::string body;
  for (const char* const* line = icon.lines; *line; ++line) body += std::string(*line) + "\r\n";
  return body;
}

// The Content-ID of an image resource: its cleaned name made a valid
// message id (see ResourceContentId).
std::string cleanResourceName(std::string name) {
  for (char& c : name)
    if (c == '\\' || c == '/') c = '_';
  const size_t bar = name.find('|');
  if (bar != std::string::npos) name.resize(bar);
  return name;
}

// The database of a replica id in the data directory; a replica that is not
// found is tried under its "__" name.
std::string replicaPath(const uint32_t replica[2]) {
  char dir[kMaxNetPath + 1] = {};
  if (HostGetDataDir(dir, sizeof dir) > 0) {
    DHANDLE directory = 0;
    if (HostDbOpen(dir, &directory) == NOERROR) {
      tagTIMEDATE id{};
      std::memcpy(&id, replica, sizeof id);
      char found[kMaxNetPath] = {};
      const STATUS s = HostDbFindReplicaPath(directory, &id, found, sizeof found);
      HostDbClose(directory);
      if (s == NOERROR) return found;
    }
  }
  char text[40];
  std::snprintf(text, sizeof text, "__%.8lX%.8lX.nsf", static_cast<unsigned long>(replica[1]),
                static_cast<unsigned long>(replica[0]));
  return text;
}

std::string MimeWriter::attachText(const std::string& name, const std::string& text) {
  // A private directory and an exclusive file: nothing planted is followed.
  std::string dir = TempDirectory() + "corvane-mime-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    fail(ERR_HOST_IO);
    return {};
  }
  const std::string path = dir + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  STATUS s = fd < 0 ? ERR_HOST_IO : NOERROR;
  if (fd >= 0) {
    size_t at = 0;
    while (at < text.size()) {
      ssize_t n = ::write(fd, text.data() + at, text.size() - at);
      if (n <= 0) {
        s = ERR_HOST_IO;
        break;
      }
      at += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && s == NOERROR) s = ERR_HOST_IO;
  }
  if (s == NOERROR) s = HostAttachFile(note_, "$FILE", 5, path.c_str(), name.c_str(), kAttachFlagsMime);
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
  if (s != NOERROR) {
    fail(s);
    return {};
  }
  return name;
}

void MimeWriter::relatedText(const std::string& headerLines, const std::string& body, bool buffer) {
  const std::string text = delimiter("related") + "\n" + headerLines + "\n";
  if (form_ == Form::File) {
    writeDelimiterLine(text);
    write(body);
    if (fileFailed_) fail(STS_GENERIC_FAILURE);
  } else if (form_ == Form::Buffer && buffer) {
    // Each related part starts on a line of its own and ends its last line.
    const bool lineStart = used_ ? memBuf_[used_ - 1] == '\n' : lastByte_ == '\n';
    bufferAppend((lineStart ? "" : "\n") + text + body);
    flush();
  }
}

void MimeWriter::picturePart(const recnode_info* graphic, bool inFileHotspot) {
  const recnode_info* header = nullptr;
  const recnode_info* bitmap = nullptr;
  for (const recnode_info* n = graphic; n; n = n->next) {
    if (n->signature == SIG_CD_END || n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT) break;
    if (n->signature == SIG_CD_IMAGEHEADER) header = n;
    if (n->signature == SIG_CD_BITMAPHEADER && !bitmap) bitmap = n;
  }
  // An attachment's icon gets a picture part only when the HTML showed it.
  if (!header) {
    if (bitmap) bitmapPart(bitmap);
    return attachedPart(graphic);
  }
  const auto* pos = static_cast<const pictureaux_info*>(RecordAux(graphic));
  if (!pos || (word(header, 12) == 0 && word(header, 14) == 0)) return;
  const bool jpeg = word(header, 6) == 2;
  const PictureContentIdText id(jpeg, pos->piece, pos->offset, id_.tag);
  if (inFileHotspot && !bitmaps_.icons.count(std::string(id.view()))) return;
  pictureText(jpeg ? "jpeg" : "gif", id.view(), header->sequence, [header](bool lfOnly, FILE* file, std::string* text) -> STATUS {
    if (file) return EncodeImageBase64(nullptr, 0, header, file, 1, 1, nullptr);
    text->assign(static_cast<size_t>(CalcImageBase64Length(header, lfOnly ? 1 : 0, 1)) + 1, '\0');
    if (STATUS s = EncodeImageBase64(text->data(), text->size(), header, nullptr, lfOnly ? 1 : 0, 1, nullptr))
      return s;
    text->resize(strnlen(text->data(), text->size()));
    return NOERROR;
  });
}

// A bitmap picture: the GIF its img element refers to, when the renderer
// converted it (see bitmapparts_info).
void MimeWriter::bitmapPart(const recnode_info* bitmap) {
  const auto* pos = static_cast<const pictureaux_info*>(RecordAux(bitmap));
  if (!pos) return;
  const std::string id = PictureContentId(false, pos->piece, pos->offset, id_.tag) + kContentIdDomain;
  auto it = bitmaps_.gifs.find(id);
  if (it == bitmaps_.gifs.end()) return;
  const std::string gif = std::move(it->second);
  bitmaps_.gifs.erase(it);  // one part for each Content-ID
  pictureText("gif", id, bitmap->sequence, bytesEncoder(gif));
}

// A picture stored as an attachment: the bytes the renderer read for the
// Content-ID it wrote.
void MimeWriter::attachedPart(const recnode_info* graphic) {
  const auto* pos = static_cast<const pictureaux_info*>(RecordAux(graphic));
  if (!pos) return;
  for (const bool jpeg : {false, true}) {
    const std::string id = PictureContentId(jpeg, pos->piece, pos->offset, id_.tag) + kContentIdDomain;
    auto it = bitmaps_.attached.find(id);
    if (it == bitmaps_.attached.end()) continue;
    const std::string type = std::move(it->second.first), bytes = std::move(it->second.second);
    bitmaps_.attached.erase(it);  // one part for each Content-ID
    pictureText(type.c_str(), id, graphic->sequence, bytesEncoder(bytes));
    return;
  }
}

// The Base64 text of picture bytes, for pictureText.
MimeWriter::PictureEncoder MimeWriter::bytesEncoder(const std::string& picture) {
  return [&picture](bool lfOnly, FILE* file, std::string* text) -> STATUS {
    const auto* bytes = reinterpret_cast<const uint8_t*>(picture.data());
    if (!file) {
      *text = Base64Text(bytes, picture.size(), lfOnly, true);
      return NOERROR;
    }
    const std::string lines = Base64Text(bytes, picture.size(), true, true);
    return std::fwrite(lines.data(), 1, lines.size(), file) == lines.size() ? NOERROR : ERR_HOST_IO;
  };
}

void MimeWriter::pictureText(const char* type, std::string_view id, uint32_t sequence, const PictureEncoder& encode) {
  ++relatedCount_;
  if (form_ == Form::File) {
    std::string lines = delimiter("related");
    lines.append("\nContent-Type: image/").append(type).append("\nContent-Transfer-Encoding: base64\nContent-ID: <");
    lines.append(id).append(">\n\n");
    writeDelimiterLine(lines);
    std::fflush(file_);
    if (STATUS s = encode(true, file_, nullptr)) return fail(s);
    lastByte_ = '\n';
    return;
  }
  std::string text;
  if (form_ == Form::Buffer) {
    // The buffer form's HTML refers to the picture too: its part follows.
    if (STATUS s = encode(true, nullptr, &text)) return fail(s);
    std::string lines = "Content-Type: image/";
    lines.append(type).append("\nContent-Transfer-Encoding: base64\nContent-ID: <").append(id).append(">\n");
    relatedText(lines, text, true);
    return;
  }
  CallText headers;
  headers.assign({"Content-Type: image/", type, "\r\nContent-ID: <", id, ">\r\nContent-Transfer-Encoding: base64\r\n\r\n"});
  if (STATUS s = encode(false, nullptr, &text)) return fail(s);
  uint32_t flags = MIMEPART_HAS_BOUNDARY | MIMEPART_HAS_HEADERS;
  if (text.size() > kMaxInlineBase64) {
    if (STATUS s = encode(true, nullptr, &text)) return fail(s);
    char name[64];
    std::snprintf(name, sizeof name, "mime%ld_%s.%s", static_cast<long>(sequence), id_.tempTag,
                  std::strcmp(type, "jpeg") == 0 ? "jpg" : type);
    text = attachText(name, text);
    if (text.empty()) return;
    flags |= MIMEPART_BODY_IN_FILE;
  }
  appendPart(flags, MIMEPART_BODY, relatedDelim_, headers, text);
}

void MimeWriter::iconPart(MimeIcon which) {
  const mimeicon_info& icon = kMimeIcons[which];
  const std::string id = std::string(icon.contentId) + kContentIdDomain;
  const std::string body = iconBody(icon);
  ++relatedCount_;
  const bool link = which >= kIconDocLink;
  if (form_ == Form::Note) {
    appendPart(MIMEPART_HAS_BOUNDARY | MIMEPART_HAS_HEADERS, MIMEPART_BODY, relatedDelim_,
               std::string("Content-Type: image/gif; name=\"") + icon.fileName + "\"\r\nContent-ID: <" + id +
                   ">\r\nContent-Transfer-Encoding: base64\r\n\r\n",
               body);
    return;
  }
  const std::string lines = link ? "Content-Type: image/gif\nContent-Transfer-Encoding: base64\nContent-ID: <" + id + ">\n"
                                 : std::string("Content-Type: image/gif; name=\"") + icon.fileName +
                                       "\"\nContent-Transfer-Encoding: base64\nContent-ID: <" + id + ">\n";
  // The buffer form carries every icon the HTML refers to.
  relatedText(lines, body, true);
}

void MimeWriter::resourcePart(const recnode_info* r) {
  const uint32_t hints = word(r, 14) + word(r, 16);
  const uint32_t nameAt = 34 + hints;
  const uint16_t nameLength = word(r, 12);
  if (!r->data || nameAt + nameLength > r->length || 26 + hints + 8 > r->length) return;
  std::string name(reinterpret_cast<const char*>(r->data) + nameAt, nameLength);
  uint32_t flags32 = 0;
  if (r->length >= 8) std::memcpy(&flags32, r->data + 4, 4);
  if (flags32 & 0x1) {
    std::string computed;
    xmlgen_info probe{};
    probe.item = item_;
    name = EvaluateComputedText(&probe, name.data(), name.size(), computed) ? computed : std::string();
  }
  name = cleanResourceName(name);
  if (name.empty() || !resourcesDone_.insert(name).second) return;
  uint32_t replica[2];
  std::memcpy(replica, r->data + 26 + hints, 8);
  const char* n = name.c_str();
  if (FindTextNoCase(n, ".png") || FindTextNoCase(n, ".bmp") || FindTextNoCase(n, ".svg")) return;
  const bool jpeg = !FindTextNoCase(n, ".gif") && (FindTextNoCase(n, ".jpg") || FindTextNoCase(n, ".jpeg"));

  // The database that holds the resource; the item's own when none opens.
  DHANDLE db = 0;
  const uint16_t fileHint = word(r, 16);
  std::string path;
  if (fileHint > 0 && 26u + word(r, 14) + fileHint <= r->length) {
    path.assign(reinterpret_cast<const char*>(r->data) + 26 + word(r, 14), strnlen(reinterpret_cast<const char*>(r->data) + 26 + word(r, 14), fileHint));
  } else if (replica[0] == 3585) {
    path = "names.nsf";
  } else if (replica[0] == 3586) {
    path = "Headline.nsf";
  } else if (replica[0] == 3587) {
    path = "bookmark.nsf";
  } else if (replica[0] == 3584) {
    char server[257] = {}, file[257] = {};
    HostIniGetText("MailServer", server, sizeof server);
    if (HostIniGetText("MailFile", file, sizeof file) && file[0])
      path = server[0] ? std::string(server) + "!!" + file : std::string(file);
  } else if (replica[0] || replica[1]) {
    path = replicaPath(replica);
  }
  bool opened = !path.empty() && HostDbOpen(path.c_str(), &db) == NOERROR;
  if (!opened) db = item_->dbHandle;

  const bool viaFile = form_ == Form::Note && CalcImageResourceBase64Length(s_, db, n, 0, 1) > kMaxInlineBase64;
  uint32_t length = 0;
  char* text = GetImageResourceBase64(s_, db, n, &length, "", form_ == Form::File || viaFile ? 1 : 0, 1);
  if (opened) HostDbClose(db);
  if (!text) return;  // a resource without data is passed over
  std::string body(text, length);
  TrackedFree(s_, text);
  const std::string id = ResourceContentId(name);
  const char* type = jpeg ? "jpeg" : "gif";
  ++relatedCount_;
  if (form_ == Form::Note) {
    uint32_t partFlags = MIMEPART_HAS_BOUNDARY | MIMEPART_HAS_HEADERS;
    if (viaFile) {
      char file[64];
      std::snprintf(file, sizeof file, "mime%ld_%s", static_cast<long>(r->sequence), id_.tempTag);
      body = attachText(file, body);
      if (body.empty()) return;
      partFlags |= MIMEPART_BODY_IN_FILE;
    }
    appendPart(partFlags, MIMEPART_BODY, relatedDelim_,
               std::string("Content-Type: image/") + type + "; " + MimeNameParameter("name", name) +
                   "\r\nContent-ID: <" + id + ">\r\nContent-Transfer-Encoding: base64\r\n\r\n",
               body);
    return;
  }
  relatedText(std::string("Content-Type: image/") + type + "; " + MimeNameParameter("name", name) +
                  "\nContent-Transfer-Encoding: base64\nContent-ID: <" + id + ">\n",
              body, true);
}

void MimeWriter::relatedStage() {
  bool inFileHotspot = false, linksDone = false, tabDone = false, checkedDone = false, uncheckedDone = false;
  for (recnode_info* n = FirstOrNextRecord(item_->state->inputList, nullptr); n && status_ == NOERROR;
       n = FirstOrNextRecord(item_->state->inputList, n)) {
    const uint16_t sig = n->signature;
    if (isFileHotspot(n)) {
      inFileHotspot = true;
    } else if (sig == SIG_CD_HOTSPOTEND) {
      inFileHotspot = false;
    } else if (sig == SIG_CD_GRAPHIC) {
      picturePart(n, inFileHotspot);
    } else if (sig == SIG_CD_SECTION_BAR) {
      if (collapse_) {
        collapse_ = 0;
        iconPart(kIconCollapse);
      }
    } else if (sig == SIG_CD_TABLELABEL && (word(n, 138) & 0x2)) {
      if (!tabDone) iconPart(kIconTableTab);
      tabDone = true;
    } else if (sig == SIG_CD_PABDEFINITION && isCheckList(n)) {
      const bool ticked = !(word(n, 68) & 0x2000);  // 0x2000: the unticked style
      bool& done = ticked ? checkedDone : uncheckedDone;
      if (!done) iconPart(ticked ? kIconChecked : kIconUnchecked);
      done = true;
    } else if (sig == SIG_CD_LINK || sig == SIG_DOCLINK || isResourceReference(sig)) {
      if (isResourceReference(sig) && word(n, 8) == 3 && word(n, 10) == 19 && word(n, 12) > 0) {
        resourcePart(n);
      } else if (!linksDone && (sig == SIG_CD_LINK || sig == SIG_DOCLINK || word(n, 8) == 2) &&
                 (icons_.docLink || icons_.viewLink || icons_.dbLink || icons_.anchorLink)) {
        linksDone = true;
        if (icons_.docLink) iconPart(kIconDocLink);
        if (icons_.viewLink) iconPart(kIconViewLink);
        if (icons_.dbLink) iconPart(kIconDbLink);
        if (icons_.anchorLink) iconPart(kIconAnchorLink);
      }
    }
  }
}

uint16_t countFileItems(DHANDLE note) {
  uint16_t n = 0;
  BLOCKID item{}, value{};
  uint16_t type;
  uint32_t length;
  STATUS s = NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &length);
  while (s == NOERROR) {
    ++n;
    s = NSFItemInfoNext(note, item, "$FILE", 5, &item, &type, &value, &length);
  }
  return n;
}

// Removes the "$FILE" items that this call added (the attached file, spill parts).
void detachAddedFiles(DHANDLE note, uint16_t keep) {
  for (;;) {
    uint16_t n = 0;
    BLOCKID item{}, value{}, last{};
    uint16_t type;
    uint32_t length;
    STATUS s = NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &length);
    while (s == NOERROR) {
      ++n;
      last = item;
      s = NSFItemInfoNext(note, item, "$FILE", 5, &item, &type, &value, &length);
    }
    if (n <= keep || HostDetachFile(note, last) != NOERROR) return;
  }
}

std::string lastComponent(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The text value of a marker item, its pieces copied once into its bytes.
StoredItemValue markerText(std::initializer_list<std::string_view> pieces) {
  size_t n = 0;
  for (std::string_view p : pieces) n += p.size();
  StoredItemValue v;
  v.flags = kMimeMarkerItemFlags;
  v.type = TYPE_TEXT;
  v.bytes.resize(n);
  uint8_t* at = v.bytes.data();
  for (std::string_view p : pieces) {
    if (!p.empty()) std::memcpy(at, p.data(), p.size());
    at += p.size();
  }
  return v;
}

// The marker values that are the same for every message, built once.
struct FixedMarkers {
  STATUS status = NOERROR;
  StoredItemValue version, one, zero;
};
const FixedMarkers& fixedMarkers() {
  static const FixedMarkers m = [] {
    FixedMarkers f;
    f.version.flags = kMimeMarkerItemFlags;
    f.version.type = TYPE_RFC822_TEXT;
    f.status = ComposeMimeVersionValue(&f.version.bytes);
    f.one = markerText({"1"});
    f.zero = markerText({"0"});
    return f;
  }();
  return m;
}

// Swaps the built package into the note; on any failure the note keeps its old items.
void MimeWriter::finishNote() {
  if (status_ != NOERROR) return;
  const FixedMarkers& fixed = fixedMarkers();
  if (fixed.status != NOERROR) return fail(fixed.status);

  StoredItemValue track;
  if (opt("MimeTrack=")) {
    track = markerText({s_->ValueSlot1});
  } else {
    std::string proc;
    opt("ProcName=", &proc);
    char* user = s_->ValueSlot2;
    char* canonical = s_->ValueSlot1;
    if (HostGetUserName(user, kValueSlotSize) == NOERROR &&
        HostNameCanonicalize(user, canonical, kValueSlotSize) == NOERROR &&
        HostNameAbbreviate(canonical, user, kValueSlotSize) == NOERROR) {
      if (proc.empty())
        track = markerText({"Itemized by ", GeneratorName(), " on ", user});
      else
        track = markerText({"Itemized by ", GeneratorName(), " in '", proc, "' on ", user});
    } else {
      track = markerText({"Itemized by ", GeneratorName()});
    }
  }
  char messageId[64];
  const StoredItemValue id = markerText({FormatMimeMessageId(id_, messageId)});

  // A marker item holds one value: a span of one, with no vector of its own.
  const std::span<const StoredItemValue> fresh[] = {{&fixed.version, 1}, {&id, 1}, parts_, {&fixed.one, 1},
                                                    {&fixed.zero, 1},    {&track, 1}};
  const char* names[] = {kMarkerNames[0], kMarkerNames[1], target_.c_str(), kMarkerNames[2], kMarkerNames[3],
                         kMarkerNames[4]};
  ItemValues swap[std::size(fresh)];
  for (size_t i = 0; i < std::size(fresh); ++i) swap[i] = ItemValues{names[i], fresh[i]};

  std::string save;
  const bool wantSave = generate_ ? (opt("ForceSave=", &save) && strcasecmp(save.c_str(), "YES") == 0)
                                  : !(opt("OverrideSave=", &save) && strcasecmp(save.c_str(), "YES") == 0);
  // A failed save swaps the old items back in: keep them for that.
  std::vector<std::vector<StoredItemValue>> old(wantSave ? std::size(swap) : 0);
  for (size_t i = 0; i < old.size(); ++i)
    if (STATUS s = SnapshotItems(note_, names[i], &old[i])) return fail(s);

  // The item's own rich text goes with the swap: a list that reads it in
  // place goes first, as the item's records are deleted with it. Else the
  // list takes its copy before any item changes.
  const bool ownItemGoes = strcasecmp(target_.c_str(), item_->itemName ? item_->itemName : "") == 0;
  if (readInPlace_ && ownItemGoes) {
    readInPlace_ = false;
    DeleteRecordList(s_, item_->state->inputList);
    item_->state->inputList = nullptr;
  }
  if (STATUS s = ownRecords()) return fail(s);
  if (!attachPath_.empty())
    if (STATUS s = HostAttachFile(note_, "$FILE", 5, attachPath_.c_str(), lastComponent(attachPath_).c_str(),
                                  kAttachFlagsMime))
      return fail(s);
  // The old items go only once every new one is in; a failure leaves them.
  if (STATUS s = ReplaceItemSets(note_, swap)) return fail(s);
  STATUS s = wantSave ? HostNoteUpdate(note_, 1) : NOERROR;
  if (s == NOERROR) {
    item_->state->mode = ITEM_MODE_REBUILT;
    return;
  }
  HostGetErrorText(0, static_cast<STATUS>(s & 0x3FFF), s_->ValueSlot1, 1024);
  EchoMessage(s_->ValueSlot1);
  HostLogText("Error: %s", 0, s_->ValueSlot1);
  fail(s);
  std::vector<ItemValues> back;
  for (size_t i = 0; i < old.size(); ++i) back.push_back(ItemValues{names[i], old[i]});
  if (ReplaceItemSets(note_, back) != NOERROR) {
    // The old items could not come back: the note keeps the complete new
    // package, attached file included, and the status still tells.
    packageStays_ = true;
    item_->state->mode = ITEM_MODE_REBUILT;
  }
}

void MimeWriter::run(const char* target, const char* htmlContentType, const char* plainContentType,
                     const char* htmlFormat, const char* options, uint16_t optLen, const char* htmlOptions,
                     uint16_t htmlOptLen, char* memBuf, uint32_t* memLen, int generate, int toFile,
                     ActOnTextCallback actOnText, QueryLinkDataCallback queryLinkData) {
  // 1. Arguments and the form.
  form_ = (memBuf && memLen) ? Form::Buffer : (toFile == 1 ? Form::File : Form::Note);
  // Room for the parts of a usual message at once, not by doublings.
  if (form_ == Form::Note) parts_.reserve(16);
  target_ = target ? target : "";
  if (target_.empty())
    target_ = form_ == Form::Buffer ? "0" : form_ == Form::File ? "export.mht" : (item_->itemName ? item_->itemName : "");
  if (target_.empty()) return;
  note_ = item_->Handle;
  memBuf_ = form_ == Form::Buffer ? memBuf : nullptr;
  capacity_ = form_ == Form::Buffer ? *memLen : 0;
  generate_ = generate;
  act_ = actOnText;
  links_ = queryLinkData;
  if (options) options_.assign({std::string_view(options, strnlen(options, optLen ? optLen : 0xFFFF))});
  if (htmlOptions)
    htmlOptions_.assign({std::string_view(htmlOptions, strnlen(htmlOptions, htmlOptLen ? htmlOptLen : 0xFFFF))});
  htmlFormat_ = htmlFormat ? htmlFormat : "";
  item_->lastStatus = 0;
  item_->errorCode = 0;
  if (htmlContentType && *htmlContentType) {
    htmlHeaders_.assign({htmlContentType});
  } else {
    std::string charset;
    bool given = opt("charset=", &charset) && !charset.empty();
    if (optYes("QuotedPrintable="))
      htmlHeaders_.assign({"Content-Type: text/html; charset=\"", given ? charset : std::string("us-ascii"),
                           "\"\r\nContent-Transfer-Encoding: quoted-printable"});
    else if (given && strcasecmp(charset.c_str(), "us-ascii") != 0)
      htmlHeaders_.assign({"Content-Type: text/html; charset=\"", charset, "\""});
    else
      htmlHeaders_.assign({"Content-Type: text/html; charset=\"us-ascii\""});
  }
  if (agreeEncoding(htmlHeaders_.c_str(), generate_ ? htmlOptions_ : options_)) {
    CallText agreed;
    agreed.assign({htmlHeaders_.view(), kDeclaredQuotedPrintable});
    htmlHeaders_.assign({agreed.view()});
  }
  if (plainContentType) {
    plainHeaders_ = plainContentType;
    plainHeadersKnown_ = true;
  }
  if (!note_) {
    item_->lastStatus = STS_NOTHING_TO_WORK_ON;
    item_->errorCode = ERRC_INSERT_FAILED;
    return;
  }

  // 2. Identity.
  if (STATUS s = MakeMimeIdentity(note_, &id_)) {
    item_->lastStatus = s;
    item_->errorCode = ERRC_INSERT_FAILED;
    return;
  }

  // Refusals come before anything in the note changes.
  if (form_ == Form::Note && itemExists(note_, target_.c_str()) && !optYes("Overwrite=")) {
    item_->lastStatus = STS_TARGET_EXISTS;
    item_->errorCode = ERRC_INSERT_FAILED;
    return;
  }

  // 3. Records.
  if (item_->state->inputList && item_->CacheRecords) {
    if (STATUS s = item_->Commit()) {
      item_->lastStatus = s;
      item_->errorCode = ERRC_INSERT_FAILED;
      return;
    }
  }
  // The records this call loads itself are read where the note holds them
  // (no copy of the stored value beside the note's): the list takes its own
  // copy before the note's items change and before the call ends, as the
  // item keeps it. A caller's text hook could edit it: then it is copied.
  // Nothing of this road reads the prepared texts of a translating load
  // (only an import's source does): the texts are read as stored.
  struct OwnAtEnd {
    MimeWriter* w;
    ~OwnAtEnd() { w->ownRecords(); }
  } ownAtEnd{this};
  if (!item_->state->inputList) {
    STATUS loaded = NOERROR;
    const bool inPlace = act_ == nullptr;
    reclist_info* list = SIAR(item_, 0, 0, nullptr, &loaded, inPlace);
    if (list && loaded != NOERROR) {
      DeleteRecordList(s_, list);
      list = nullptr;
    }
    item_->state->inputList = list;
    readInPlace_ = list && inPlace;
    if (!list) {
      item_->lastStatus = loaded ? loaded : STS_OUT_OF_MEMORY;
      item_->errorCode = ERRC_INSERT_FAILED;
      return;
    }
  }

  // 4. The part buffer.
  if (STATUS s = HostMemAlloc(MEM_TYPE_DEFAULT, kMimePartBufferSize, &partBlock_)) {
    item_->lastStatus = s;
    item_->errorCode = ERRC_INSERT_FAILED;
    return;
  }
  partBuffer_ = static_cast<char*>(HostMemLock(partBlock_));
  struct Release {
    MimeWriter* w;
    ~Release() {
      if (w->partBuffer_) HostMemUnlock(w->partBlock_);
      HostMemFree(w->partBlock_);
      if (w->file_) std::fclose(w->file_);
    }
  } release{this};
  if (!partBuffer_) {
    item_->lastStatus = STS_OUT_OF_MEMORY;
    item_->errorCode = ERRC_INSERT_FAILED;
    return;
  }

  // 5. The default chunk.
  if (!item_->defaultChunk) {
    if (item_->IsConnected) item_->defaultChunk = item_->DefineChunk("Everything");
  } else if (item_->IsConnected && !item_->defaultChunk->item) {
    QuelmRTChunk* c = item_->defaultChunk;
    c->item = item_;
    FreeChunkDefinition(c->state->levels);
    int single = 0;
    c->state->levels = ParseChunkDefinition(s_, nullptr, "Everything", &single);
    c->state->singleTarget = single;
    if (!c->state->levels) c->item = nullptr;
  }

  // 6. The file.
  if (form_ == Form::File) {
    file_ = std::fopen(target_.c_str(), "w+");
    if (!file_) {
      std::snprintf(s_->ValueSlot1, sizeof s_->ValueSlot1, "TARNO: Export to MIME filename '%s' invalid",
                    target_.c_str());
      if (HostEchoRoutine echo = HostGetEchoRoutine(3)) echo(s_->ValueSlot1, 6);
      item_->lastStatus = STS_NOTHING_TO_WORK_ON;
      item_->errorCode = ERRC_FILE_INVALID;
      return;
    }
  }

  fileCountBefore_ = countFileItems(note_);
  scan_ = Prescan(item_->state->inputList, generate_ && !htmlPreset());
  if (form_ != Form::Note) scan_.related = true;
  if (scan_.related) scan_.alternative = true;

  // 7. The header block; a note that is MIME already is copied as it is.
  if (form_ != Form::Note) {
    std::string block;
    BuildMimeHeaderBlock(item_, note_, options_.c_str(), &block);
    if (form_ == Form::File) {
      write(block);
      if (optYes("UseMailFields=") && item_->state->inputList->dataType == TYPE_MIME_PART) {
        STATUS s = WriteMIMEItemsToFile(s_, note_, item_->itemName, file_);
        if (std::fflush(file_) != 0 || fileFailed_) s = s ? s : ERR_HOST_IO;
        if (s != NOERROR) {
          item_->lastStatus = s;
          item_->errorCode = ERRC_INSERT_FAILED;
        }
        return;
      }
    } else {
      // The buffer form's message is one related container around the HTML part.
      bufferAppend(block);
      bufferAppend("Content-Type: multipart/related;\n\tboundary=\"" + boundaryName("related") +
                   "\";\n\ttype=\"text/html\"\n\n\n" + kPreamble + "\n\n");
    }
  }

  // 10. An attached file: its name now, the attach itself at the finish.
  std::string attached;
  if (form_ != Form::Buffer) {
    if (opt("UseAttachedFile=", &attached) && !attached.empty()) {
      keptAttachment_ = attached;
    } else if (opt("AttachedFile=", &attached) && !attached.empty()) {
      attachPath_ = attached;
      keptAttachment_ = lastComponent(attached);
    }
  }

  // 11. The header block is the first piece.
  if (form_ == Form::Buffer) flush();

  // 13. Containers.
  std::string altName;
  bool altGiven = opt("AltMimeField=", &altName);
  if (altName.size() > 32) altName.resize(32);
  const bool multipart = scan_.mixed || scan_.related || optYes("MultiPart=") || (altGiven && !altName.empty());
  multipart_ = multipart;
  if (multipart && status_ == NOERROR) {
    if (altGiven) {
      scan_.alternative = true;
      if (!plainHeadersKnown_) {
        std::string charset, header;
        bool given = opt("charset=", &charset) && !charset.empty();
        if (opt("AltMimeHeader=", &header))
          plainHeaders_ = header;
        else if (optYes("QuotedPrintable="))
          plainHeaders_ = "Content-Type: text/plain; charset=\"" + (given ? charset : std::string("us-ascii")) +
                          "\"\r\nContent-Transfer-Encoding: quoted-printable";
        else if (given && strcasecmp(charset.c_str(), "us-ascii") != 0)
          plainHeaders_ = "Content-Type: text/plain; charset=\"" + charset + "\"";
        else
          plainHeaders_ = "Content-Type: text/plain; charset=\"us-ascii\"";
        plainHeadersKnown_ = true;
      }
    }
    if (form_ == Form::File) {
      if (scan_.mixed)
        write("Content-Type: multipart/mixed;\n\tboundary=\"" + boundaryName("mixed") +
              "\";\n\ttype=\"text/html\"\n\n");
      else  // its root part is the alternative container (RFC 2387)
        write("Content-Type: multipart/related;\n\tboundary=\"" + boundaryName("related") +
              "\";\n\ttype=\"multipart/alternative\"\n\n");
      write(std::string("\n") + kPreamble + "\n\n");
      if (scan_.mixed)
        write(delimiter("mixed") + "\nContent-Type: multipart/related;\n\ttype=\"multipart/alternative\";\n\t"
              "boundary=\"" + boundaryName("related") + "\"\n\n");
      write(delimiter("related") + "\nContent-Type: multipart/alternative;\n\tboundary=\"" +
            boundaryName("alternative") + "\"\n\n");
      altOpen_ = true;
    } else if (form_ == Form::Note) {
      CallText headers;
      if (scan_.mixed) {
        multipartHeaders(headers, "mixed");
        appendPart(MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, "", headers, kPreambleLine);
        delimiterLine(mixedDelim_, "mixed");
      }
      if (scan_.related) {
        multipartHeaders(headers, "related");
        if (scan_.mixed)
          appendPart(MIMEPART_HAS_BOUNDARY | MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, mixedDelim_, headers, "\r\n");
        else
          appendPart(MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, "", headers, kPreambleLine);
        delimiterLine(relatedDelim_, "related");
      }
      {
        multipartHeaders(headers, "alternative");
        if (scan_.related)
          appendPart(MIMEPART_HAS_BOUNDARY | MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, relatedDelim_, headers, "\r\n");
        else if (scan_.mixed)
          appendPart(MIMEPART_HAS_BOUNDARY | MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, mixedDelim_, headers, "\r\n");
        else
          appendPart(MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, "", headers, kPreambleLine);
        delimiterLine(altDelim_, "alternative");
        altOpen_ = true;
      }
    }
  }

  // 14. The plain-text part.
  if (form_ == Form::Note && multipart && status_ == NOERROR && plainHeadersKnown_ && !altName.empty() &&
      itemExists(note_, altName.c_str()))
    textPlainPart(altName);

  // 15. The HTML part.
  std::string skip;
  if (form_ == Form::Buffer || !(opt("SkipHTML=", &skip) && isYes(skip))) {
    // The renderer keeps the GIFs of the bitmaps it refers to for the related stage.
    struct Lend {
      itemstate_info* state;
      ~Lend() { state->bitmapParts = nullptr; }
    } lend{item_->state};
    if (scan_.related) item_->state->bitmapParts = &bitmaps_;
    htmlPart();
  }

  // 16. The alternative epilog.
  if (altOpen_ && form_ != Form::Buffer) {
    if (form_ == Form::File)
      writeDelimiterLine(delimiter("alternative") + "--\n\n");
    else
      appendPart(MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, epilog("alternative"), "", "");
  }

  // 17. The related parts, then the related container closes.
  if (scan_.related && status_ == NOERROR) {
    relatedStage();
    if (status_ != NOERROR) {
    } else if (form_ == Form::File) {
      writeDelimiterLine(delimiter("related") + "--\n\n");
    } else if (form_ == Form::Note) {
      appendPart(MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, epilog("related"), "", "");
    } else {
      const bool lineStart = used_ ? memBuf_[used_ - 1] == '\n' : lastByte_ == '\n';
      bufferAppend((lineStart ? "" : "\n") + delimiter("related") + "--\n");
    }
  }

  // 18. The attachments.
  if (scan_.mixed && form_ != Form::Buffer && status_ == NOERROR) mixedStage();

  // 19. Finish.
  if (form_ == Form::Note) {
    finishNote();
  } else if (form_ == Form::File) {
    if (status_ == NOERROR && !attachPath_.empty())
      fail(HostAttachFile(note_, "$FILE", 5, attachPath_.c_str(), lastComponent(attachPath_).c_str(),
                          kAttachFlagsMime));
    if (std::fflush(file_) != 0 || fileFailed_ || std::ferror(file_)) fail(ERR_HOST_IO);
  }
  // The buffer form leaves the note as it was: its spill attachments go.
  if (form_ == Form::Buffer) detachAddedFiles(note_, fileCountBefore_);
  if (status_ != NOERROR) {
    if (form_ == Form::Note && !packageStays_) detachAddedFiles(note_, fileCountBefore_);
    item_->lastStatus = status_;
    item_->errorCode = ERRC_INSERT_FAILED;
  }

  // 20. The buffer form hands over what is left.
  if (form_ == Form::Buffer) {
    flush();
    *memLen = used_;
  }
}
}  // namespace

void QuelmRTItem::SaveAsMimeInternal(const char* target, const char* htmlContentType, const char* plainContentType,
                                     const char* htmlFormat, const char* options, uint16_t optLen,
                                     const char* htmlOptions, uint16_t htmlOptLen, char* memBuf, uint32_t* memLen,
                                     int generate, int toFile, ActOnTextCallback actOnText,
                                     QueryLinkDataCallback queryLinkData) {
  if (!session || !state) return;
  ConversionSettings settings;
  MimeWriter writer(this);
  writer.run(target, htmlContentType, plainContentType, htmlFormat, options, optLen, htmlOptions, htmlOptLen, memBuf,
             memLen, generate, toFile, actOnText, queryLinkData);
}

void QuelmRTItem::ConvertToMIME(const char* target, const char* htmlContentType, const char* plainContentType,
                                const char* htmlFormat, const char* options, uint16_t optLen, const char* htmlOptions,
                                uint16_t htmlOptLen, QueryLinkDataCallback queryLinkData) {
  SaveAsMimeInternal(target, htmlContentType, plainContentType, htmlFormat, options, optLen, htmlOptions, htmlOptLen,
                     nullptr, nullptr, 1, 0, nullptr, queryLinkData);
}

void QuelmRTItem::ExportToMIME(const char* file, const char* htmlContentType, const char* plainContentType,
                               const char* htmlFormat, const char* options, uint16_t optLen, const char* htmlOptions,
                               uint16_t htmlOptLen, QueryLinkDataCallback queryLinkData) {
  SaveAsMimeInternal(file, htmlContentType, plainContentType, htmlFormat, options, optLen, htmlOptions, htmlOptLen,
                     nullptr, nullptr, 1, 1, nullptr, queryLinkData);
}

// ---- Identity and stored parts ----

STATUS MakeMimeIdentity(DHANDLE note, mimeidentity_info* id) {
  *id = {};
  ORIGINATORID_tag oid{};
  if (STATUS s = HostNoteGetInfo(note, NOTE_INFO_OID, &oid)) return s;
  std::memcpy(id->words, &oid.unid, 16);
  std::snprintf(id->unid, sizeof id->unid, "%.8lX%.8lX%.8lX%.8lX", static_cast<unsigned long>(id->words[1]),
                static_cast<unsigned long>(id->words[0]), static_cast<unsigned long>(id->words[3]),
                static_cast<unsigned long>(id->words[2]));
  std::memcpy(id->tag, id->unid + 16, 16);
  std::memcpy(id->tempTag, id->unid + 24, 8);
  return NOERROR;
}

std::string_view FormatMimeMessageId(const mimeidentity_info& id, char (&text)[64]) {
  int n = std::snprintf(text, sizeof text, "<OF%.8lX.%.8lX-ON%.8lX.%.8lX@LocalDomain>",
                        static_cast<unsigned long>(id.words[1]), static_cast<unsigned long>(id.words[0]),
                        static_cast<unsigned long>(id.words[3]), static_cast<unsigned long>(id.words[2]));
  return std::string_view(text, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

std::string MimeMessageId(const mimeidentity_info& id) {
  char text[64];
  return std::string(FormatMimeMessageId(id, text));
}

STATUS ComposeMimePart(uint32_t flags, uint8_t partType, std::string_view boundary, std::string_view headers,
                       std::string_view body, std::vector<uint8_t>* value) {
  const size_t count = boundary.size() + headers.size() + body.size();
  // The stored value with its type word must fit one item value and the 16-bit count.
  if (count > 0xFFFF || 2 + 20 + count > kMaxItemValue) return ERR_HOST_ITEM_TOO_BIG;
  mimepart_info h{};
  h.version = kMimePartVersion;
  h.flags = flags;
  h.partType = partType;
  h.byteCount = static_cast<uint16_t>(count);
  h.boundaryLength = static_cast<uint16_t>(boundary.size());
  h.headersLength = static_cast<uint16_t>(headers.size());
  value->assign(20 + count, 0);
  uint8_t* cursor = value->data();
  if (STATUS s = HostCanonicalWrite(STRUCT_MIMEPART, &h, &cursor, value->data() + value->size())) return s;
  uint8_t* at = value->data() + HostCanonicalSize(STRUCT_MIMEPART);
  for (std::string_view t : {boundary, headers, body}) {
    if (!t.empty()) std::memcpy(at, t.data(), t.size());
    at += t.size();
  }
  return NOERROR;
}

STATUS ComposeMimeVersionValue(std::vector<uint8_t>* value) {
  static const char kText[] = "1.0MIME-Version: 1.0\r\n";
  const uint16_t size = HostCanonicalSize(STRUCT_RFC822ITEM);
  rfc822item_info d{};
  d.version = size;
  d.flags = 10;
  d.nativeLength = 3;
  d.nameLength = 12;
  d.delimiterLength = 2;
  d.bodyLength = 5;
  value->assign(size + sizeof kText - 1, 0);
  uint8_t* cursor = value->data();
  if (STATUS s = HostCanonicalWrite(STRUCT_RFC822ITEM, &d, &cursor, value->data() + value->size())) return s;
  std::memcpy(value->data() + size, kText, sizeof kText - 1);
  return NOERROR;
}
