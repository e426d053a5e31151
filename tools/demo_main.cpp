// The main job: writes a rich text memo to an Internet recipient into a
// fresh mail box, deposits it through a host process named like a server
// (which loads the add-in library as the platform would), and shows what
// the add-in made of it; then opens the converted message as a mail client
// does, with the add-in rendering it back as rich text, and exports that.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/notes_db.h"
#include "core/status.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_em.h"
#include "host/host_platform.h"
#include "mailhook/addin.h"
#include "tools/sample_memo.h"

namespace fs = std::filesystem;

namespace {
int fail(const char* what, STATUS status) {
  char text[256];
  HostGetErrorText(0, status, text, sizeof text);
  std::fprintf(stderr, "demo: %s failed: %s (%u)\n", what, text, static_cast<unsigned>(status));
  return 1;
}

// Runs the host harness as a process named like the platform's server.
int runServerProcess(const fs::path& binDir, const std::string& dataDir, uint32_t noteId) {
  fs::path harness = binDir / "corvane_host_harness";
  fs::path library = binDir / "libcorvane.so";
  fs::path server = fs::path(dataDir) / "bin" / "nserver";
  std::error_code ec;
  fs::create_directories(server.parent_path(), ec);
  fs::copy_file(harness, server, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "demo: cannot copy %s: %s\n", harness.c_str(), ec.message().c_str());
    return 1;
  }
  std::string deposit = "deposit:mail.box:" + std::to_string(noteId);
  pid_t child = fork();
  if (child == 0) {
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
STATUS OpenAsClient(const std::string& dataDir, uint32_t noteId, const fs::path& html) {
  host::setExecutablePath((fs::path(dataDir) / "bin" / "nlnotes").string());
  if (STATUS s = MainEntryPoint()) return s;
  DHANDLE db = 0, note = 0;
  STATUS s = HostDbOpen("mail.box", &db);
  if (!s) s = host::openNoteEvent(db, noteId, 0, &note);
  if (!s && GetItemType(note, "Body") != TYPE_COMPOSITE) s = STS_GENERIC_FAILURE;
  if (!s) {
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
}  // namespace

int main(int argc, char** argv) {
  std::string dataDir = argc > 1 ? argv[1] : "";
  if (dataDir.empty()) {
    char tmpl[] = "/tmp/corvane-demo-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) {
      std::perror("mkdtemp");
      return 1;
    }
    dataDir = made;
  }
  host::setDataDir(dataDir);
  fs::path binDir = fs::canonical("/proc/self/exe").parent_path();

  STATUS s = HostDbCreate("mail.box");
  if (s != NOERROR && s != ERR_HOST_DB_EXISTS) return fail("creating mail.box", s);
  uint32_t noteId = 0;
  s = WriteSampleMemo("mail.box", &noteId);
  if (s) return fail("writing the memo", s);
  std::printf("memo written:        mail.box note %u\n", noteId);

  std::fflush(stdout);
  if (runServerProcess(binDir, dataDir, noteId) != 0) {
    std::fprintf(stderr, "demo: the server process failed\n");
    return 1;
  }

  DHANDLE db = 0, note = 0;
  if ((s = HostDbOpen("mail.box", &db))) return fail("opening mail.box", s);
  if ((s = HostNoteOpen(db, noteId, 0, &note))) return fail("opening the memo", s);
  uint16_t type = GetItemType(note, "Body");
  std::printf("Body after deposit:  %s\n", type == TYPE_MIME_PART ? "MIME" : "rich text (not converted)");
  int result = 1;
  if (type == TYPE_MIME_PART) {
    fs::path message = fs::path(dataDir) / "message.eml";
    fs::path html = fs::path(dataDir) / "message.html";
    s = WriteMessageFiles(note, message, html);
    if (s) {
      fail("writing the message", s);
    } else {
      std::printf("HTML part:           %s\n", html.c_str());
      const fs::path inbound = fs::path(dataDir) / "message-opened.html";
      HostNoteClose(note);
      note = 0;
      s = OpenAsClient(dataDir, noteId, inbound);
      if (s) {
        fail("opening the message as a client", s);
      } else {
        std::printf("opened as rich text: %s\n", inbound.c_str());
        std::printf("%s\n", message.c_str());
        result = 0;
      }
    }
  }
  if (note) HostNoteClose(note);
  HostDbClose(db);
  return result;
}
