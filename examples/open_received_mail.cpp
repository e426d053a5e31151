// A received message (.eml) stored in a mail database as the router stores
// incoming mail, one MIME part item of Body per part, and opened as rich
// text: connecting an item to a MIME Body renders it. The rendered Body is
// exported as HTML, its pictures as files beside it.
//
//   open_received_mail MESSAGE.eml [DIR]
#include <corvane/corvane.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {
int failed(const char* what, STATUS status) {
  char reason[256];
  HostGetErrorText(0, status, reason, sizeof reason);
  std::fprintf(stderr, "open_received_mail: %s failed: %s (%u)\n", what, reason, static_cast<unsigned>(status));
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: open_received_mail MESSAGE.eml [DIR]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream message;
  message << in.rdbuf();
  if (!in || message.str().empty()) {
    std::fprintf(stderr, "open_received_mail: cannot read %s, or it is empty\n", argv[1]);
    return 2;
  }
  const std::string dir = argc > 2 ? argv[2] : ".";
  host::setDataDir(dir);
  STATUS s = HostDbCreate("mail.nsf");
  if (s && s != ERR_HOST_DB_EXISTS) return failed("creating mail.nsf", s);
  DHANDLE db = 0, note = 0;
  if ((s = HostDbOpen("mail.nsf", &db))) return failed("opening mail.nsf", s);
  // The message stored as the router stores it: its parts as MIME part
  // items of Body.
  uint32_t noteId = 0;
  const std::string text = message.str();
  if ((s = HostNoteCreate(db, &note))) return failed("creating a note", s);
  s = AppendReceivedMessage(db, note, "Body", text.data(), text.size());
  if (!s) s = HostNoteUpdate(note, 0);
  if (!s) s = HostNoteGetInfo(note, NOTE_INFO_ID, &noteId);
  HostNoteClose(note);
  if (s) return failed("storing the message", s);

  // Opened again as a mail client opens it.
  if ((s = HostNoteOpen(db, noteId, 0, &note))) return failed("opening the stored message", s);
  LSXLsiSession session;
  session.InitializeSettings();
  auto* item = new QuelmRTItem(&session);
  // The MIME Body rendered as rich text: 0, or why it cannot be (for one,
  // 5081 for remote pictures in a note not released for them).
  s = item->ConnectBackend(note, "Body", 0);
  const std::string html = dir + "/received.html";
  if (!s) {
    const std::string options =
        "charset='utf-8' ImageHandling='DISK' ImageDirectory='" + dir + "/pictures' ImageURLDirectory='pictures'";
    item->ExportToHTML(html.c_str(), "HTML", options.c_str(), 0, nullptr);
    s = item->lastStatus;
  }
  delete item;
  HostNoteClose(note);
  HostDbClose(db);
  if (s) return failed("opening the message as rich text", s);
  std::printf("message opened as rich text, as HTML (browser): %s\n", html.c_str());
  return 0;
}
