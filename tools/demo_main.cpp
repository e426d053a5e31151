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
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/attachments.h"
#include "core/notes_db.h"
#include "core/status.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_em.h"
#include "host/host_platform.h"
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
    execl(server.c_str(), "nserver", library.c_str(), dataDir.c_str(), deposit.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The message as an RFC 822 file: the header lines from the note's mail
// items, then the MIME part items; and the text/html part's body beside it.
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

  BLOCKID itemBlock{}, valueBlock{};
  uint16_t valueType = 0;
  uint32_t length = 0;
  STATUS walk = NSFItemInfo(note, "Body", 4, &itemBlock, &valueType, &valueBlock, &length);
  for (; walk == NOERROR; walk = NSFItemInfoNext(note, itemBlock, "Body", 4, &itemBlock, &valueType, &valueBlock, &length)) {
    auto* bytes = static_cast<const uint8_t*>(HostMemLock(valueBlock.handle));
    if (!bytes) return ERR_HOST_BAD_HANDLE;
    const uint8_t* value = bytes + valueBlock.offset;
    mimepart_info part{};
    bool found = false;
    if (length >= 2 + sizeof part) {
      std::memcpy(&part, value + 2, sizeof part);
      size_t textStart = 2 + sizeof part;
      size_t bodyStart = textStart + part.boundaryLength + part.headersLength;
      size_t end = textStart + part.byteCount;
      if (end <= length && bodyStart <= end) {
        std::string partHeaders(reinterpret_cast<const char*>(value) + textStart + part.boundaryLength,
                                part.headersLength);
        if (partHeaders.find("text/html") != std::string::npos) {
          std::string body(reinterpret_cast<const char*>(value) + bodyStart, end - bodyStart);
          if (part.flags & MIMEPART_BODY_IN_FILE) {
            // A large body lies in an attachment of the note; the part holds its name.
            uint8_t* data = nullptr;
            uint32_t bytes = 0;
            const std::string name(body.c_str());
            if (STATUS r = ReadAttachmentToBuffer(note, name.c_str(), &data, &bytes)) {
              HostMemUnlock(valueBlock.handle);
              return r;
            }
            body.assign(reinterpret_cast<const char*>(data), bytes);
            std::free(data);
          }
          while (!body.empty() && (body[0] == '\r' || body[0] == '\n')) body.erase(0, 1);
          FILE* h = std::fopen(html.c_str(), "wb");
          if (!h) s = ERR_HOST_FILE_OPEN;
          if (h && std::fwrite(body.data(), 1, body.size(), h) != body.size()) s = ERR_HOST_IO;
          if (h && std::fclose(h) != 0 && !s) s = ERR_HOST_IO;
          found = true;
        }
      }
    }
    HostMemUnlock(valueBlock.handle);
    if (found) return s;
  }
  return walk == ERR_ITEM_NOT_FOUND ? STS_BAD_RECORD : walk;
}
// Opens the message as a client does: the add-in, started in this process
// as the client, renders the MIME body as rich text in the opened note,
// whose HTML export is written to html.
// rendered tells whether the add-in turned the Body into rich text.
STATUS OpenAsClient(const std::string& dataDir, uint32_t noteId, const fs::path& html, bool* rendered) {
  host::setExecutablePath((fs::path(dataDir) / "bin" / "nlnotes").string());
  if (STATUS s = MainEntryPoint()) return s;
  DHANDLE db = 0, note = 0;
  STATUS s = HostDbOpen("mail.box", &db);
  if (!s) s = host::openNoteEvent(db, noteId, 0, &note);
  *rendered = !s && GetItemType(note, "Body") == TYPE_COMPOSITE;
  if (*rendered) {
    LSXLsiSession session;
    session.InitializeSettings();
    auto* item = new QuelmRTItem(&session);
    s = item->ConnectBackend(note, "Body", 0);
    if (!s) {
      item->ExportToHTML(html.c_str(), "HTML", "charset='utf-8'", 0, nullptr);
      s = item->lastStatus;
    }
    delete item;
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
    "Every output line says what a result is and how to look at it.\n"
    "Exit status: 0 done; 1 a road failed; 2 bad arguments or a path that cannot be used.\n";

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

// The kind of the input file by its name, after checking that it reads.
int checkInput(const std::string& path, InputKind* kind, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return pathError("cannot read", path, errno);
  struct stat st{};
  int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!error && ext == ".eml") {
    *kind = InputKind::kMessage;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        error = errno;
        break;
      }
      text->append(buffer, static_cast<size_t>(n));
    }
  } else if (!error && (ext == ".html" || ext == ".htm")) {
    *kind = InputKind::kPage;
  } else if (!error) {
    close(fd);
    std::fprintf(stderr, "demo: %s: not an HTML page (.html, .htm) or a received message (.eml)\n", path.c_str());
    return 2;
  }
  close(fd);
  return error ? pathError("cannot read", path, error) : -1;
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

// One result line: what it is and how to look at it, then the path or value.
void show(const std::string& label, const std::string& value) {
  std::printf("%-46s %s\n", (label + ":").c_str(), value.c_str());
}
}  // namespace

int main(int argc, char** argv) {
  DemoArgs args;
  if (int code = parseArgs(argc, argv, &args); code >= 0) return code;
  InputKind kind = InputKind::kSampleMemo;
  std::string messageText;
  if (!args.input.empty())
    if (int code = checkInput(args.input, &kind, &messageText); code >= 0) return code;
  if (int code = prepareOutDir(&args.outDir); code >= 0) return code;
  const std::string& dataDir = args.outDir;
  host::setDataDir(dataDir);
  fs::path binDir = fs::canonical("/proc/self/exe").parent_path();

  const std::string mailBox = (fs::path(dataDir) / "mail.box").string();
  STATUS s = HostDbCreate("mail.box");
  if (s != NOERROR && s != ERR_HOST_DB_EXISTS) return fail("creating " + mailBox, s);
  uint32_t noteId = 0;
  if (kind == InputKind::kSampleMemo) {
    if ((s = WriteSampleMemo("mail.box", &noteId))) return fail("writing the memo", s);
    show("sample memo (rich text), mail box and note", mailBox + " note " + std::to_string(noteId));
  } else if (kind == InputKind::kPage) {
    if ((s = WritePageMemo("mail.box", args.input, &noteId))) return fail("importing " + args.input, s);
    show("page imported into a memo, mail box and note", mailBox + " note " + std::to_string(noteId));
  } else {
    if ((s = StoreReceivedMessage("mail.box", messageText, &noteId))) return fail("storing " + args.input, s);
    show("received message (MIME), mail box and note", mailBox + " note " + std::to_string(noteId));
  }

  std::fflush(stdout);
  if (runServerProcess(binDir, dataDir, noteId, args.verbose) != 0) {
    std::fprintf(stderr, "demo: the server process failed (run with -v for its trace; its log is %s/host.log)\n",
                 dataDir.c_str());
    return 1;
  }
  show("server process log (text)", dataDir + "/host.log");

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
    }
    HostNoteClose(note);
    note = 0;
    if (!s) {
      const fs::path inbound = fs::path(dataDir) / "message-opened.html";
      bool rendered = false;
      s = OpenAsClient(dataDir, noteId, inbound, &rendered);
      if (s) {
        fail("opening the message as a client", s);
      } else if (!rendered) {
        std::fprintf(stderr, "demo: the client left the message MIME: it has no HTML part that opens as rich text\n");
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
