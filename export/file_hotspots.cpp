// File attachment hotspots: a link to the attachment as the server serves
// it, a link to a copy extracted into a folder, a named anchor, the mail
// note of a converted message, or nothing.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/attachments.h"
#include "core/option_strings.h"
#include "core/process_settings.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "export/close_tags.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/hotspot_render.h"
#include "export/output_pipeline.h"
#include "core/record_bytes.h"
#include "host/host_charset.h"
#include "host/host_ini.h"
#include "host/host_log.h"
#include "host/host_store.h"
#include "host/utf8_text.h"

namespace {
// Also sizes the path buffer in AttachmentWriter::disk.
constexpr size_t kNameMax = 4095;

// The unique name and the display name of the hotspot's data.
void attachmentNames(const recnode_info* n, std::string* unique, std::string* display) {
  // The word at offset 10 gives the byte count of the names that start at offset 12: the unique
  // name, a zero byte, then the display name. A record too short to hold any leaves both strings
  // untouched.
  const uint32_t length = RecordWord(n, 10);
  if (!n->data || n->length <= 12) return;
  // The stored count is capped by what the record really holds: a count of 50 in a 32-byte record
  // reads 20 bytes.
  const size_t take = std::min<size_t>(length, n->length - 12);
  const char* p = reinterpret_cast<const char*>(n->data + 12);
  const char* end = p + take;
  const char* nul = static_cast<const char*>(std::memchr(p, 0, take));
  unique->assign(p, nul ? nul : end);
  // Without a zero byte the whole text is the unique name and display stays empty.
  if (nul && nul + 1 < end) {
    const char* q = nul + 1;
    const char* nul2 = static_cast<const char*>(std::memchr(q, 0, static_cast<size_t>(end - q)));
    display->assign(q, nul2 ? nul2 : end);
  }
  if (unique->size() > kNameMax) unique->resize(kNameMax);
  if (display->size() > kNameMax) display->resize(kNameMax);
}

// The record cursor on the hotspot's end (0xAA) passed over; the hotspot
// depth lowered when the end was found.
void skipHotspot(xmlgen_info* ctx, bool backWhenNone) {
  recnode_info* begin = ctx->currentRecord;
  recnode_info* n = begin;
  while (n && n->signature != SIG_CD_HOTSPOTEND) n = n->next;
  // With no end record, the cursor falls back to the begin record and moves just past it, so the
  // records after it are still rendered. Otherwise it becomes null and ends the list.
  if (!n && backWhenNone) n = begin;
  if (n && n->signature == SIG_CD_HOTSPOTEND && ctx->hotspotDepth > 0) --ctx->hotspotDepth;
  ctx->currentRecord = n ? n->next : nullptr;
}

// Renders one attachment hotspot. run() picks the form from the context's settings, and the
// helpers share status_: once it holds an error, write() and open() add nothing more, so callers
// need not check after each piece.
class AttachmentWriter {
 public:
  AttachmentWriter(xmlgen_info* ctx, int* linkOpen) : ctx_(ctx), linkOpen_(linkOpen) {}
  STATUS run(bool* handled);

 private:
  void write(const std::string& s) {
    if (!status_ && !s.empty()) status_ = AppendOutput(ctx_, s.data(), s.size());
  }
  // Breaks are off and nothing is evaluated, so a name stays on one line and is never run as a
  // formula.
  std::string escaped(const std::string& text) {
    std::string out;
    EscapeTextInto(ctx_, text.data(), text.size(), 1, 0, 0, out);
    return out;
  }
  // Called after the opening tag has been written. The closing tag goes on the stack for later
  // code to emit, and the flag tells the caller a link is open.
  void open() {
    if (!status_) status_ = PushCloseTag(ctx_, "</a>");
    *linkOpen_ = 1;
  }
  void mailNote(const std::string& display) {
    const char* see = ctx_->SeeAttachedMsg ? ctx_->SeeAttachedMsg : "See attached file: ";
    // Escaped as one text: a blank before the name is no blank at a text's end.
    write("<i>(" + escaped(std::string(see) + "'" + display + "')") + "</i>");
  }
  // Does nothing unless an attachment picture is configured; the name becomes its alternative
  // text.
  void graphic(const std::string& name) {
    if (!ctx_->AttachmentGraphic) return;
    std::string out = "<img src=\"";
    AppendHrefText(out, ctx_->AttachmentGraphic, std::strlen(ctx_->AttachmentGraphic), false);
    out.append("\" alt=\" ").append(escaped(name)).append(" \" border=\"0\"");
    out.append(ctx_->kind == GEN_KIND_HTML ? ">" : " />");
    write(out);
  }
  // XHTML takes a name token as an anchor's name: what no token holds
  // becomes "_" there.
  std::string anchorName(const std::string& display) {
    if (ctx_->kind == GEN_KIND_HTML) return escaped(display);
    std::string token;
    const auto* p = reinterpret_cast<const uint8_t*>(display.data());
    // Works by whole characters, so a multi-byte one is kept or replaced as a unit: "my file.txt"
    // becomes "my_file.txt".
    for (size_t i = 0; i < display.size();) {
      char32_t code = 0;
      size_t n = host::decodeHostChar(p + i, display.size() - i, &code);
      // Bytes that do not decode still advance by one, or the loop would never end.
      if (n == 0) n = 1;
      const bool keep = code >= 0x80 ? code != 0xFFFD : (std::isalnum(static_cast<int>(code)) || code == '.' ||
                                                          code == '-' || code == '_' || code == ':');
      if (keep)
        token.append(display, i, n);
      else
        token.push_back('_');
      i += n;
    }
    return escaped(token);
  }
  void inPlace(const std::string& unique);
  void disk(const std::string& unique, const std::string& display);

  xmlgen_info* ctx_;
  int* linkOpen_;
  STATUS status_ = NOERROR;
};

// The link is made of the prefix, "/0/", 32 hex digits of the note's id, "/$FILE/" and the unique
// name.
void AttachmentWriter::inPlace(const std::string& unique) {
  std::string prefix;
  if (ctx_->InPlaceAttachmentURLDirectory) {
    prefix = ctx_->InPlaceAttachmentURLDirectory;
  } else {
    // With no configured prefix, the database path is taken relative to the data directory,
    // ignoring case: C:\data\mail\a.nsf under C:\data gives /mail/a.nsf.
    std::string path = ctx_->item && ctx_->item->FilePath ? ctx_->item->FilePath : "";
    for (char& c : path)
      if (c == '\\') c = '/';
    char dataDir[1024] = {};
    HostGetDataDir(dataDir, sizeof dataDir);
    std::string dir = dataDir;
    for (char& c : dir)
      if (c == '\\') c = '/';
    if (!dir.empty() && path.size() >= dir.size() && EqualsNoCase(path.substr(0, dir.size()).c_str(), dir.c_str()))
      path.erase(0, dir.size());
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    prefix = "/" + path;
  }
  for (char& c : prefix)
    if (c == '\\') c = '/';
  // A given id wins over the note's own; if neither can be had, the id stays all zeros.
  UNIVERSALNOTEID_tag id{};
  if (ctx_->useUnidGiven) {
    id = ctx_->UseUNID;
  } else if (ctx_->item && ctx_->item->Handle) {
    ORIGINATORID_tag oid{};
    if (HostNoteGetInfo(ctx_->item->Handle, NOTE_INFO_OID, &oid) == NOERROR) id = oid.unid;
  }
  if (ctx_->FileNamesFld && *ctx_->FileNamesFld && ctx_->item)
    status_ = HostItemTextListAppend(ctx_->item->Handle, ctx_->FileNamesFld, 0, unique.data(),
                                     static_cast<uint16_t>(unique.size()));
  char digits[40];
  // The second word of each pair is printed first; 32 digits and the terminator fit the buffer.
  std::snprintf(digits, sizeof digits, "%08x%08x%08x%08x", id.file.Innards[1], id.file.Innards[0],
                id.note.Innards[1], id.note.Innards[0]);
  std::string href;
  AppendHrefText(href, prefix.data(), prefix.size(), false);
  href.append("/0/").append(digits).append("/$FILE/");
  AppendHrefText(href, unique.data(), unique.size(), false);
  // A failure to record the name in the field must not cost the reader the link. It is set aside
  // while the link is written, then restored, and outranks any write error.
  const STATUS kept = status_;
  status_ = NOERROR;
  write("<a href=\"" + href + "\">");
  open();
  if (kept) status_ = kept;
}

void AttachmentWriter::disk(const std::string& unique, const std::string& display) {
  // Filled in once and kept on the context, so later attachments reuse the same folder.
  if (!ctx_->AttachmentURLDirectory) {
    std::string dir = TempDirectory();
    for (char& c : dir)
      if (c == '\\') c = '/';
    ctx_->AttachmentURLDirectory = TRACKED_STRDUP(ctx_->session, dir.c_str(), static_cast<uint32_t>(dir.size()));
    if (!ctx_->AttachmentURLDirectory) {
      status_ = STS_OUT_OF_MEMORY;
      return;
    }
  }
  // Only the name's last part, inside the folder: a name never picks the path.
  char path[kNameMax + 1];
  const char* folder = ctx_->AttachmentDirectory ? ctx_->AttachmentDirectory : "";
  const bool named = BuildPathInDirectory(folder, display.c_str(), path, sizeof path) == NOERROR;
  // The folder is made at most once per context after a success; an empty folder name is never
  // tried and leaves the attachment without a link.
  const bool folderReady = ctx_->attachmentDirectoryMade || (*folder && MakeDirectoryPath(folder));
  if (folderReady) ctx_->attachmentDirectoryMade = 1;
  const bool linked = named && folderReady;
  // Held apart from status_ so that an extraction error does not stop the markup below; it is
  // reported at the end unless an output error came first.
  STATUS extracted = NOERROR;
  if (linked) {
    BLOCKID item{};
    const DHANDLE note = ctx_->item ? ctx_->item->Handle : 0;
    extracted = FindAttachmentItem(note, unique.c_str(), &item);
    if (extracted == NOERROR) extracted = HostExtractFile(note, item, path);
    // The file's name is UTF-8; the link names it from the host text of
    // that same name, percent-encoding its UTF-8 bytes.
    const char* slash = std::strrchr(path, '/');
    const std::string base = host::hostTextFromUtf8(slash ? slash + 1 : path);
    std::string href = ctx_->AttachmentURLDirectory;
    href.push_back('/');
    std::string out = "<a href=\"";
    AppendHrefText(out, href.data(), href.size(), false);
    AppendHrefText(out, base.data(), base.size(), (ctx_->flags1 & GEN1_URL_ENCODE_FILENAMES) != 0);
    write(out + "\">");
  }
  // Picture and name are written with or without a link around them.
  graphic(display);
  if (ctx_->AttachmentTextInLink) write(escaped(display));
  // A name or folder that cannot hold the file gets no link: none is opened.
  if (linked) open();
  if (extracted && !status_) status_ = extracted;
}

// Expects a current record. When handled is set, the cursor already stands past the hotspot;
// otherwise it has not moved and the caller goes on from the begin record.
STATUS AttachmentWriter::run(bool* handled) {
  recnode_info* begin = ctx_->currentRecord;
  if (ctx_->flags2 & GEN2_SUPPRESS_ATTACHMENTS) {
    if (EngineDebugLevel != 0) HostLogText("%s", 0, "Attachment suppressed due to SuppressAttachments setting");
    recnode_info* n = begin;
    while (n && n->signature != SIG_CD_HOTSPOTEND) n = n->next;
    // linkOpen is read here as well as written: a link the caller left open is closed before the
    // hotspot is dropped.
    if (*linkOpen_) CloseTagsUntil(ctx_, "</a>", true, true, false, false, false);
    if (n && ctx_->hotspotDepth > 0) --ctx_->hotspotDepth;
    // Unlike the skip below, a hotspot without an end drops all the remaining records.
    ctx_->currentRecord = n ? n->next : nullptr;
    *handled = true;
    return NOERROR;
  }
  const uint16_t handling = ctx_->attachmentHandling;
  // In MIME output to a file, the default and ignore settings leave out the whole hotspot, its
  // content included.
  if (ctx_->mimeMode && ctx_->outputFile && (handling == HANDLING_IGNORE || handling == HANDLING_DEFAULT)) {
    skipHotspot(ctx_, true);
    *handled = true;
    return NOERROR;
  }
  if (RecordWord(begin, 10) == 0 || handling == HANDLING_IGNORE) return NOERROR;
  std::string unique, display;
  attachmentNames(begin, &unique, &display);
  const bool preset = (ctx_->flags4 & GEN4_PRESET) != 0;
  ctx_->attachmentHotspot = 1;
  // A preset context gets the mail note whatever handling is set, and no link is opened.
  if (preset) {
    mailNote(display);
    return status_;
  }
  switch (handling) {
    case HANDLING_DEFAULT:
      inPlace(unique);
      break;
    case HANDLING_DISK:
      disk(unique, display);
      break;
    case HANDLING_NAME: {
      // The anchor is closed at once, so nothing goes on the close-tag stack and linkOpen stays as
      // it was.
      write("<a name=\"" + anchorName(display) + "\"></a>");
      graphic(display);
      if (ctx_->AttachmentTextInLink)
        write(ctx_->mimeMode ? "&lt;attachment: " + escaped(display) + "&gt;" : escaped(display));
      break;
    }
    default:
      break;
  }
  return status_;
}
}  // namespace

STATUS WriteAttachmentHotspot(xmlgen_info* ctx, int* linkOpen, bool* handled) {
  int unusedLink = 0;
  bool unusedHandled = false;
  if (!linkOpen) linkOpen = &unusedLink;
  if (!handled) handled = &unusedHandled;
  *handled = false;
  // Checked after handled is cleared, so that result is defined even on a bad argument.
  if (!ctx || !ctx->currentRecord) return STS_BAD_ARGUMENT;
  return AttachmentWriter(ctx, linkOpen).run(handled);
}
