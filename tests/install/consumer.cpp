// A program built against the installed library alone: it writes a line of
// rich text through a chunk, exports the item as HTML and prints it.
#include <corvane/corvane.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

// One status runs through the work: creating, opening and filling go on only while it is zero, so
// the first failure skips what follows but still reaches the closing of handles and the report.
// The process answers 0 only when that status is zero and the exported page holds the text, 1
// otherwise, and 2 for a wrong argument count.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer DATADIR\n";
    return 2;
  }
  host::setDataDir(argv[1]);
  DHANDLE db = 0, note = 0;
  STATUS s = HostDbCreate("consumer.nsf");
  if (!s) s = HostDbOpen("consumer.nsf", &db);
  if (!s) s = HostNoteCreate(db, &note);
  std::string html;
  if (!s) {
    LSXLsiSession session;
    session.InitializeSettings();
    auto* item = new QuelmRTItem(&session);
    s = item->CreateBackend(note, "Body", 1);
    QuelmRTChunk* everything = s ? nullptr : item->DefineChunk("Everything");
    const char text[] = "Installed and linked";
    if (everything) s = everything->AppendText(text, sizeof text - 1, "Helvetica 10 +BOLD");
    const std::string file = std::string(argv[1]) + "/consumer.html";
    if (!s) {
      item->ExportToHTML(file.c_str(), "HTML", "charset='utf-8'", 0, nullptr);
      s = item->lastStatus;
    }
    // The item goes before the session it was built on, which ends with this block, and before its
    // note is closed.
    delete item;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    html = all.str();
  }
  if (note) HostNoteClose(note);
  if (db) HostDbClose(db);
  char text[256];
  HostGetErrorText(0, 1031, text, sizeof text);
  std::cout << "status 1031: " << text << "\n";
  std::cout << "export status " << s << "\n" << html << "\n";
  return s == 0 && html.find("Installed and linked") != std::string::npos ? 0 : 1;
}
