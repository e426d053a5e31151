// The main job: writes a rich text memo to an Internet recipient into a
// fresh mail box, deposits it through a host process named like a server
// (which loads the add-in library as the platform would), and shows what
// the add-in made of it; then opens the converted message as a mail client
// does, with the add-in rendering it back as rich text, and exports that.
// The memo's Body may be the user's HTML page instead; a received message
// file is stored as MIME, deposited and opened the same way.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <strings.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/attachments.h"
#include "core/base64.h"
#include "core/notes_db.h"
#include "core/status.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_em.h"
#include "host/host_platform.h"
#include "htmlimport/inbound_parts.h"
#include "mailhook/addin.h"
#include "tools/demo_inputs.h"
#include "tools/sample_memo.h"

namespace fs = std::filesystem;

namespace {
int fail(const std::string& what, STATUS status) {
  char text[256];
  HostGetErrorText(0, status, text, sizeof text);
  std::fprintf(stderr, "demo: %s failed: %s (%u)\n", what.c_str(), text, static_cast<unsigned>(status));
  return 1;
}

// One result line: what it is and how to look at it, then the path or value.
void show(const std::string& label, const std::string& value) {
  std::printf("%-46s %s\n", (label + ":").c_str(), value.c_str());
}

// Each stage's time as it ends, so that long work is never silent.
class StageClock {
 public:
  void done(const std::string& stage) {
    const auto now = std::chrono::steady_clock::now();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", std::chrono::duration<double>(now - start_).count());
    show("time: " + stage, seconds);
    std::fflush(stdout);
    start_ = now;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Runs the host harness as a process named like the platform's server.
// Its trace goes to standard output only when asked for.
int runServerProcess(const fs::path& binDir, const std::string& dataDir, uint32_t noteId, bool verbose) {
  fs::path harness = binDir / "corvane_host_harness";
  fs::path library = binDir / "libcorvane.so";
  fs::path server = fs::path(dataDir) / "bin" / "nserver";
  std::error_code ec;
  fs::create_directories(server.parent_path(), ec);
  fs::copy_file(harness, server, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "demo: cannot copy %s to %s: %s\n", harness.c_str(), server.c_str(), ec.message().c_str());
    return 1;
  }
  std::string deposit = "deposit:mail.box:" + std::to_string(noteId);
  pid_t child = fork();
  if (child == 0) {
    if (!verbose) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDOUT_FILENO);
    }
    // The trace told in words for a reader.
    if (verbose)
      execl(server.c_str(), "nserver", "--words", library.c_str(), dataDir.c_str(), deposit.c_str(),
            static_cast<char*>(nullptr));
    else
      execl(server.c_str(), "nserver", library.c_str(), dataDir.c_str(), deposit.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// A header's value in a part's header block (unfolded), or empty.
std::string partHeader(const std::string& headers, const std::string& name) {
  std::string value;
  bool in = false;
  for (size_t at = 0; at < headers.size();) {
    size_t end = headers.find('\n', at);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (in && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      value += line;
      continue;
    }
    if (in) break;
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      value = line.substr(name.size() + 1);
      in = true;
    }
  }
  const size_t first = value.find_first_not_of(" \t");
  const size_t last = value.find_last_not_of(" \t");
  return first == std::string::npos ? "" : value.substr(first, last - first + 1);
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool writeFile(const fs::path& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

// The HTML with every src="cid:..." that names a picture of the message
// pointed at that picture's file.
std::string pointAtFiles(std::string html, const std::map<std::string, std::string>& files) {
  std::string out;
  const std::string lower = lowered(html);
  size_t copied = 0;
  for (size_t at = 0; (at = lower.find("cid:", at)) != std::string::npos;) {
    size_t end = at + 4;
    while (end < html.size() && html[end] != '"' && html[end] != '\'' && html[end] != '>' &&
           !std::isspace(static_cast<unsigned char>(html[end])))
      ++end;
    const auto file = files.find(html.substr(at + 4, end - at - 4));
    if (file != files.end() && at > 0 && (html[at - 1] == '"' || html[at - 1] == '\'' || html[at - 1] == '=')) {
      out.append(html, copied, at - copied);
      out += file->second;
      copied = end;
    }
    at = end;
  }
  out.append(html, copied, std::string::npos);
  return out;
}

// The message as an RFC 822 file: the header lines from the note's mail
// items, then the MIME part items; and the text/html part's body beside it,
// its pictures written as files into pictures/ beside it and pointed at.
STATUS WriteMessageFiles(DHANDLE note, const fs::path& message, const fs::path& html) {
  LSXLsiSession session;
  session.InitializeSettings();
  auto* item = new QuelmRTItem(&session);
  // The header block needs an item of the note, not its body: connecting
  // to the MIME body would render it as rich text.
  STATUS s = item->ConnectBackend(note, "$MessageHeaders", 0);
  std::string headers;
  BuildMimeHeaderBlock(item, note, "UseMailFields='Yes' ", &headers);
  delete item;
  FILE* out = std::fopen(message.c_str(), "wb");
  if (!out) return ERR_HOST_FILE_OPEN;
  if (std::fwrite(headers.data(), 1, headers.size(), out) != headers.size()) s = ERR_HOST_IO;
  if (!s || s == STS_NOT_SUPPORTED) s = WriteMIMEItemsToFile(&session, note, "Body", out);
  if (std::fclose(out) != 0 && !s) s = ERR_HOST_IO;
  if (s) return s;

  const fs::path pictures = html.parent_path() / "pictures";
  std::map<std::string, std::string> files;  // Content-ID -> the file, relative to the HTML
  // The page: the part's own body, or the attachment a large one lies in,
  // kept as read (a page of megabytes is not copied).
  std::string page;
  std::unique_ptr<uint8_t, void (*)(void*)> filedPage(nullptr, std::free);
  std::string_view pageText;
  bool found = false;
  BLOCKID itemBlock{}, valueBlock{};
  uint16_t valueType = 0;
  uint32_t length = 0;
  STATUS walk = NSFItemInfo(note, "Body", 4, &itemBlock, &valueType, &valueBlock, &length);
  for (; walk == NOERROR && !s;
       walk = NSFItemInfoNext(note, itemBlock, "Body", 4, &itemBlock, &valueType, &valueBlock, &length)) {
    auto* bytes = static_cast<const uint8_t*>(HostMemLock(valueBlock.handle));
    if (!bytes) return ERR_HOST_BAD_HANDLE;
    const uint8_t* value = bytes + valueBlock.offset;
    mimepart_info part{};
    if (length >= 2 + sizeof part) {
      std::memcpy(&part, value + 2, sizeof part);
      size_t textStart = 2 + sizeof part;
      size_t bodyStart = textStart + part.boundaryLength + part.headersLength;
      size_t end = textStart + part.byteCount;
      if (end <= length && bodyStart <= end) {
        std::string partHeaders(reinterpret_cast<const char*>(value) + textStart + part.boundaryLength,
                                part.headersLength);
        const std::string type = lowered(partHeader(partHeaders, "Content-Type"));
        std::string body(reinterpret_cast<const char*>(value) + bodyStart, end - bodyStart);
        const bool isPage = !found && type.rfind("text/html", 0) == 0;
        const bool isPicture = type.rfind("image/", 0) == 0 && !partHeader(partHeaders, "Content-ID").empty();
        bool filed = false;
        if ((isPage || isPicture) && (part.flags & MIMEPART_BODY_IN_FILE)) {
          // A large body lies in an attachment of the note; the part holds its name.
          uint8_t* data = nullptr;
          uint32_t size = 0;
          const std::string name(body.c_str());
          s = ReadAttachmentToBuffer(note, name.c_str(), &data, &size);
          std::unique_ptr<uint8_t, void (*)(void*)> read(data, std::free);
          if (!s && isPage) {
            pageText = std::string_view(reinterpret_cast<const char*>(data), size);
            filedPage = std::move(read);
            filed = true;
          } else if (!s) {
            body.assign(reinterpret_cast<const char*>(data), size);
          }
        }
        if (!s && isPage) {
          if (!filed) {
            page = std::move(body);
            pageText = page;
          }
          // The line breaks before the page dropped.
          pageText.remove_prefix(std::min(pageText.size(), pageText.find_first_not_of("\r\n")));
          found = true;
        } else if (!s && isPicture) {
          if (lowered(partHeader(partHeaders, "Content-Transfer-Encoding")) == "base64") {
            std::string decoded(body.size() / 4 * 3 + 3, '\0');
            size_t written = 0;
            s = DecodeBase64(body.data(), body.size(), reinterpret_cast<uint8_t*>(decoded.data()), decoded.size(),
                             &written);
            decoded.resize(written);
            body = decoded;
          }
          std::string id = partHeader(partHeaders, "Content-ID");
          if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
          const std::string subtype = type.substr(6, type.find_first_of("; \t") - 6);
          const std::string name = "picture" + std::to_string(files.size() + 1) + "." +
                                   (subtype == "jpeg" ? "jpg" : subtype.empty() ? "bin" : subtype);
          std::error_code ec;
          fs::create_directories(pictures, ec);
          if (!s && (ec || !writeFile(pictures / name, body))) s = ERR_HOST_IO;
          files[id] = "pictures/" + name;
        }
      }
    }
    HostMemUnlock(valueBlock.handle);
  }
  if (s) return s;
  if (walk != NOERROR && walk != ERR_ITEM_NOT_FOUND) return walk;
  if (!found) return STS_BAD_RECORD;
  if (files.empty()) return writeFile(html, pageText) ? NOERROR : ERR_HOST_IO;
  return writeFile(html, pointAtFiles(std::string(pageText), files)) ? NOERROR : ERR_HOST_IO;
}
// A quoted-printable body decoded: soft line breaks dropped, "=XX" bytes.
std::string quotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
    } else if (i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (text.substr(i + 1, 2) == "\r\n") {
      i += 2;
    } else if (text.substr(i + 1, 1) == "\n") {
      i += 1;
    } else {
      out += '=';
    }
  }
  return out;
}

// Bytes in the named set as UTF-8 text for a text file: a byte that is no
// character of the set becomes U+FFFD, line ends become LF, NULs go.
std::string textFileText(const std::string& bytes, std::string charset) {
  if (charset.empty() || lowered(charset) == "us-ascii") charset = "utf-8";
  std::string out(bytes.size() * 4 + 4, '\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t written = ucnv_convert("UTF-8", charset.c_str(), out.data(), static_cast<int32_t>(out.size()),
                                 bytes.data(), static_cast<int32_t>(bytes.size()), &error);
  if (U_FAILURE(error)) {  // a set ICU does not know: read as UTF-8
    error = U_ZERO_ERROR;
    written = ucnv_convert("UTF-8", "UTF-8", out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                           static_cast<int32_t>(bytes.size()), &error);
  }
  out.resize(U_FAILURE(error) ? 0 : static_cast<size_t>(written));
  std::string text;
  text.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r') {
      text += '\n';
      if (i + 1 < out.size() && out[i + 1] == '\n') ++i;
    } else if (out[i] != '\0') {
      text += out[i];
    }
  }
  return text;
}

// The text of the message's first text part that is no attachment: a part
// of type text/plain, or a part without a Content-Type (text/plain by
// RFC 2045), decoded and in UTF-8. False when the message has none.
bool plainTextPart(DHANDLE note, std::string* text, STATUS* status) {
  BLOCKID itemBlock{}, valueBlock{};
  uint16_t valueType = 0;
  uint32_t length = 0;
  bool found = false;
  STATUS walk = NSFItemInfo(note, "Body", 4, &itemBlock, &valueType, &valueBlock, &length);
  for (; walk == NOERROR && !found && !*status;
       walk = NSFItemInfoNext(note, itemBlock, "Body", 4, &itemBlock, &valueType, &valueBlock, &length)) {
    const auto* bytes = static_cast<const uint8_t*>(HostMemLock(valueBlock.handle));
    if (!bytes) return false;
    inboundpart_info part;
    if (valueType == TYPE_MIME_PART && ReadInboundPart(bytes + valueBlock.offset, length, &part) &&
        part.partType == MIMEPART_BODY) {
      const std::string headers(part.headers);
      const std::string type = lowered(partHeader(headers, "Content-Type"));
      const bool attachment = lowered(partHeader(headers, "Content-Disposition")).rfind("attachment", 0) == 0;
      if (!attachment && (type.empty() || type.rfind("text/plain", 0) == 0)) {
        std::string body(part.body);
        if (part.flags & MIMEPART_BODY_IN_FILE) {
          uint8_t* data = nullptr;
          uint32_t size = 0;
          const std::string name(body.c_str());
          *status = ReadAttachmentToBuffer(note, name.c_str(), &data, &size);
          body.assign(reinterpret_cast<const char*>(data), *status ? 0 : size);
          std::free(data);
        }
        const std::string encoding = lowered(partHeader(headers, "Content-Transfer-Encoding"));
        if (encoding == "base64") {
          std::string decoded(body.size() / 4 * 3 + 3, '\0');
          size_t written = 0;
          if (DecodeBase64(body.data(), body.size(), reinterpret_cast<uint8_t*>(decoded.data()), decoded.size(),
                           &written) == NOERROR)
            decoded.resize(written);
          else
            decoded.clear();
          body = decoded;
        } else if (encoding == "quoted-printable") {
          body = quotedPrintable(body);
        }
        std::string charset;
        const size_t at = type.find("charset=");
        if (at != std::string::npos) {
          charset = partHeader(headers, "Content-Type").substr(at + 8);
          if (!charset.empty() && (charset[0] == '"' || charset[0] == '\'')) charset.erase(0, 1);
          charset = charset.substr(0, charset.find_first_of("\"'; \t"));
        }
        *text = textFileText(body, charset);
        found = true;
      }
    }
    HostMemUnlock(valueBlock.handle);
  }
  return found;
}

// What the client's open made of the message.
struct Opened {
  bool rendered = false;  // the Body opened as rich text, exported to the HTML file
  STATUS refused = NOERROR;  // else what the library answers when asked to render the Body
  std::string why;           // and why in words, when the library's text does not say it
  bool plain = false;        // left MIME, its text part went to the text file
};

// The rich text Body exported as HTML whose pictures lie as files in a
// folder beside it, pointed at by their names.
STATUS exportOpened(QuelmRTItem* item, const fs::path& html) {
  const fs::path pictures = html.parent_path() / "pictures-opened";
  const std::string options = "charset='utf-8' ImageHandling='DISK' ImageDirectory='" + pictures.string() +
                              "' ImageURLDirectory='pictures-opened'";
  item->ExportToHTML(html.c_str(), "HTML", options.c_str(), 0, nullptr);
  return item->lastStatus;
}

// Opens the message as a client does: the add-in, started in this process
// as the client, renders the MIME body as rich text in the opened note,
// whose HTML export is written to html. When it leaves the Body MIME, the
// library is asked to render it once more to learn why; a message with no
// HTML part has its text written to text.
STATUS OpenAsClient(const std::string& dataDir, uint32_t noteId, const fs::path& html, const fs::path& text,
                    Opened* opened) {
  host::setExecutablePath((fs::path(dataDir) / "bin" / "nlnotes").string());
  if (STATUS s = MainEntryPoint()) return s;
  DHANDLE db = 0, note = 0;
  STATUS s = HostDbOpen("mail.box", &db);
  if (!s) s = host::openNoteEvent(db, noteId, 0, &note);
  LSXLsiSession session;
  session.InitializeSettings();
  const uint16_t type = s ? 0 : GetItemType(note, "Body");
  if (type == TYPE_COMPOSITE) {
    auto* item = new QuelmRTItem(&session);
    s = item->ConnectBackend(note, "Body", 0);
    opened->rendered = !s;
    if (!s) s = exportOpened(item, html);
    delete item;
  } else if (type == TYPE_MIME_PART) {
    // Left MIME: the library's reason, from its own reading of the HTML part
    // (546 when there is none, 5081 for remote pictures, 14409 for pictures
    // it does not render).
    char* part = nullptr;
    uint32_t length = 0;
    const STATUS found = FindMIMETextPart(note, "Body", "text/html", &part, &length);
    std::free(part);
    if (found == STS_END_OF_WALK) {
      opened->refused = found;
      opened->why = "no HTML part to render";
    } else if (found != NOERROR) {
      opened->refused = found;
    } else {
      // An HTML part the client's open passed over: rendering it here answers
      // why. The connection counts only when the item is rich text after it.
      auto* item = new QuelmRTItem(&session);
      const STATUS connected = item->ConnectBackend(note, "Body", 0);
      opened->rendered = !connected && item->IsConnected;
      if (opened->rendered) {
        s = exportOpened(item, html);
      } else {
        STATUS why = item->lastStatus ? item->lastStatus : connected;
        // Pictures it does not render leave no status on the item: asking
        // the rendering itself answers it.
        if (!why) why = item->ConvertFromMIMEBackend(note, "Body", "", 0, "", 0);
        if (!why) why = item->lastStatus;
        opened->refused = why;
        if (!why) opened->why = "the library gave no reason";
      }
      delete item;
    }
    if (!s && !opened->rendered) {
      std::string plain;
      opened->plain = plainTextPart(note, &plain, &s);
      if (opened->plain && !s && !writeFile(text, plain)) s = ERR_HOST_IO;
      if (opened->plain && found == STS_END_OF_WALK) opened->why = "plain-text message, no HTML part to render";
    }
  } else if (!s) {
    s = ERR_ITEM_NOT_FOUND;
  }
  if (note) HostNoteClose(note);
  if (db) HostDbClose(db);
  ShutdownAddIn();
  return s;
}

constexpr char kUsage[] =
    "usage: corvane_demo [-v] [-o DIR] [FILE]\n"
    "Runs the mail add-in's roads in host processes, as the platform would.\n"
    "  (no FILE)     a sample rich text memo goes out through a server's mail box as\n"
    "                MIME, and the message is opened again as a mail client opens it\n"
    "  PAGE.html     the page (.html or .htm) is imported into a memo's Body, which\n"
    "                goes the same way\n"
    "  MESSAGE.eml   a received message is stored in the mail box as MIME, deposited,\n"
    "                and opened as a mail client opens it (rendered as rich text)\n"
    "options:\n"
    "  -o DIR        write the mail box and the results into DIR, which must exist or\n"
    "                whose parent must exist (default: a new directory under $TMPDIR or /tmp)\n"
    "  -v            show the server process's trace\n"
    "  -h, --help    show this text and exit\n"
    "Every output line says what a result is and how to look at it; pictures lie\n"
    "beside the pages that show them. A plain-text message is written as text.\n"
    "A received message the client keeps as MIME (no HTML part, remote pictures,\n"
    "pictures it cannot show) ends with \"left as MIME\", the reason and its status,\n"
    "then its text part or the message as received; that run still exits 0.\n"
    "Exit status: 0 done; 1 a road failed (the library's status and its text are\n"
    "shown); 2 bad arguments, or an input or path that cannot be used (missing,\n"
    "empty, binary).\n";

struct DemoArgs {
  bool verbose = false;
  std::string outDir;
  std::string input;
};

enum class InputKind { kSampleMemo, kPage, kMessage };

int usageError(const std::string& text) {
  std::fprintf(stderr, "demo: %s\nTry 'corvane_demo --help'.\n", text.c_str());
  return 2;
}

int pathError(const std::string& what, const std::string& path, int error) {
  std::fprintf(stderr, "demo: %s %s: %s\n", what.c_str(), path.c_str(), std::strerror(error));
  return 2;
}

// -1 to go on, else the exit code (0 after the usage text).
int parseArgs(int argc, char** argv, DemoArgs* args) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && (arg == "-h" || arg == "--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (options && arg == "-v") {
      args->verbose = true;
    } else if (options && arg == "-o") {
      if (i + 1 >= argc) return usageError("option -o needs a directory");
      args->outDir = argv[++i];
      if (args->outDir.empty()) return usageError("option -o needs a directory");
      // A mistyped command line must not leave a directory named like an option.
      if (args->outDir[0] == '-') return usageError("option -o needs a directory, not " + args->outDir);
    } else if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return usageError("unknown option " + arg);
    } else if (args->input.empty()) {
      args->input = arg;
    } else {
      return usageError("one input file at most (" + args->input + ", " + arg + ")");
    }
  }
  return -1;
}

// The kind of the input file by its name, after checking that it reads and
// holds something of that kind.
int checkInput(const std::string& path, InputKind* kind, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return pathError("cannot read", path, errno);
  struct stat st{};
  int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!error && ext == ".eml") {
    *kind = InputKind::kMessage;
  } else if (!error && (ext == ".html" || ext == ".htm")) {
    *kind = InputKind::kPage;
  } else if (!error) {
    close(fd);
    std::fprintf(stderr, "demo: %s: not an HTML page (.html, .htm) or a received message (.eml)\n", path.c_str());
    return 2;
  }
  char buffer[65536];
  for (ssize_t n; !error && (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      error = errno;
      break;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (error) return pathError("cannot read", path, error);
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
    std::fprintf(stderr, "demo: %s: the file is empty: there is nothing to convert\n", path.c_str());
    return 2;
  }
  // Text never holds a NUL byte: a picture or program named like a page or message.
  if (text->find('\0') != std::string::npos) {
    std::fprintf(stderr, "demo: %s: binary data, not %s\n", path.c_str(),
                 *kind == InputKind::kPage ? "an HTML page" : "a received message");
    return 2;
  }
  return -1;
}

// The output directory made absolute: an existing one, or a new one whose
// parent exists; then proven writable, since permission bits alone do not
// tell (a privileged user, a read-only file system).
int prepareOutDir(std::string* dir) {
  if (dir->empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-demo-XXXXXX";
    if (!mkdtemp(pattern.data())) return pathError("cannot create", pattern, errno);
    *dir = pattern;
  } else {
    struct stat st{};
    if (stat(dir->c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return pathError("cannot use", *dir, ENOTDIR);
    } else if (errno != ENOENT) {
      return pathError("cannot use", *dir, errno);
    } else if (mkdir(dir->c_str(), 0777) != 0) {
      return pathError("cannot create", *dir, errno);
    }
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(*dir, ec);
  if (!ec) *dir = absolute.lexically_normal().string();
  while (dir->size() > 1 && dir->back() == '/') dir->pop_back();
  std::string probe = *dir + "/.corvane-probe-XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0) return pathError("cannot write in", *dir, errno);
  close(fd);
  unlink(probe.c_str());
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  DemoArgs args;
  if (int code = parseArgs(argc, argv, &args); code >= 0) return code;
  InputKind kind = InputKind::kSampleMemo;
  std::string messageText;
  if (!args.input.empty())
    if (int code = checkInput(args.input, &kind, &messageText); code >= 0) return code;
  // A page is imported from its file: the text read to check it is not held through the road.
  if (kind == InputKind::kPage) std::string().swap(messageText);
  if (int code = prepareOutDir(&args.outDir); code >= 0) return code;
  const std::string& dataDir = args.outDir;
  host::setDataDir(dataDir);
  fs::path binDir = fs::canonical("/proc/self/exe").parent_path();

  const std::string mailBox = (fs::path(dataDir) / "mail.box").string();
  STATUS s = HostDbCreate("mail.box");
  if (s != NOERROR && s != ERR_HOST_DB_EXISTS) return fail("creating " + mailBox, s);
  uint32_t noteId = 0;
  StageClock clock;
  if (kind == InputKind::kSampleMemo) {
    if ((s = WriteSampleMemo("mail.box", &noteId))) return fail("writing the memo", s);
    show("sample memo (rich text), mail box and note", mailBox + " note " + std::to_string(noteId));
    clock.done("writing the memo");
  } else if (kind == InputKind::kPage) {
    if ((s = WritePageMemo("mail.box", args.input, &noteId))) return fail("importing " + args.input, s);
    show("page imported into a memo, mail box and note", mailBox + " note " + std::to_string(noteId));
    clock.done("importing the page");
  } else {
    if ((s = StoreReceivedMessage("mail.box", messageText, &noteId))) return fail("storing " + args.input, s);
    std::string().swap(messageText);  // stored: the rest of the road reads the mail box
    show("received message (MIME), mail box and note", mailBox + " note " + std::to_string(noteId));
    clock.done("storing the message");
  }

  std::fflush(stdout);
  if (runServerProcess(binDir, dataDir, noteId, args.verbose) != 0) {
    std::fprintf(stderr, "demo: the server process failed (run with -v for its trace; its log is %s/host.log)\n",
                 dataDir.c_str());
    return 1;
  }
  show("server process log (text)", dataDir + "/host.log");
  clock.done("the server's deposit");

  DHANDLE db = 0, note = 0;
  if ((s = HostDbOpen("mail.box", &db))) return fail("opening " + mailBox, s);
  if ((s = HostNoteOpen(db, noteId, 0, &note))) {
    HostDbClose(db);
    return fail("opening note " + std::to_string(noteId) + " of " + mailBox, s);
  }
  const uint16_t type = GetItemType(note, "Body");
  int result = 1;
  if (kind != InputKind::kMessage) {
    show("Body after the server's deposit", type == TYPE_MIME_PART ? "MIME (the add-in converted it)"
                                                                   : "rich text (the add-in did not convert it)");
  }
  if (type != TYPE_MIME_PART) {
    if (kind == InputKind::kMessage) std::fprintf(stderr, "demo: the stored message's Body is not MIME\n");
  } else {
    s = NOERROR;
    if (kind != InputKind::kMessage) {
      fs::path message = fs::path(dataDir) / "message.eml";
      fs::path html = fs::path(dataDir) / "message.html";
      s = WriteMessageFiles(note, message, html);
      if (s) {
        fail("writing " + message.string() + " and " + html.string(), s);
      } else {
        show("message as sent (mail client or text viewer)", message.string());
        show("its HTML part (browser)", html.string());
      }
      clock.done("writing the message files");
    }
    HostNoteClose(note);
    note = 0;
    std::error_code error;
    const fs::path received = kind == InputKind::kMessage ? fs::absolute(args.input, error)
                                                          : fs::path(dataDir) / "message.eml";
    if (!s) {
      const fs::path inbound = fs::path(dataDir) / "message-opened.html";
      const fs::path inboundText = fs::path(dataDir) / "message-opened.txt";
      Opened opened;
      s = OpenAsClient(dataDir, noteId, inbound, inboundText, &opened);
      clock.done("opening as a client");
      if (s) {
        fail("opening the message as a client", s);
      } else if (!opened.rendered) {
        // The client keeps such a message as MIME: an outcome, not a failure.
        char why[256];
        HostGetErrorText(0, opened.refused, why, sizeof why);
        show("left as MIME, as the client keeps it", (opened.why.empty() ? std::string(why) : opened.why) + " (" +
                                                          std::to_string(opened.refused) + ")");
        if (opened.plain)
          show("its text (text viewer)", inboundText.string());
        else
          show("the message as received (mail client or text viewer)", received.string());
        result = 0;
      } else {
        show("opened as a client would, as HTML (browser)", inbound.string());
        result = 0;
      }
    }
  }
  if (note) HostNoteClose(note);
  HostDbClose(db);
  return result;
}
