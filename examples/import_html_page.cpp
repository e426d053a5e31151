// An HTML page imported into a note's rich text Body and saved; the note is
// then read again from the database and its Body exported as HTML, its
// pictures as files beside it, to show what was kept.
//
//   import_html_page PAGE.html [DIR]
#include <corvane/corvane.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {
int failed(const char* what, STATUS status) {
  char reason[256];
  HostGetErrorText(0, status, reason, sizeof reason);
  std::fprintf(stderr, "import_html_page: %s failed: %s (%u)\n", what, reason, static_cast<unsigned>(status));
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: import_html_page PAGE.html [DIR]\n");
    return 2;
  }
  // The page's own pictures are read from beside it only when its folder is
  // named whole.
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(argv[1], error);
  const std::string page = error ? std::string(argv[1]) : whole.string();
  const std::string dir = argc > 2 ? argv[2] : ".";
  host::setDataDir(dir);
  STATUS s = HostDbCreate("pages.nsf");
  if (s && s != ERR_HOST_DB_EXISTS) return failed("creating pages.nsf", s);
  DHANDLE db = 0, note = 0;
  if ((s = HostDbOpen("pages.nsf", &db))) return failed("opening pages.nsf", s);
  if ((s = HostNoteCreate(db, &note))) return failed("creating a note", s);

  LSXLsiSession session;
  session.InitializeSettings();
  auto* item = new QuelmRTItem(&session);
  s = item->CreateBackend(note, "Body", 1);
  QuelmRTChunk* all = s ? nullptr : item->DefineChunk("Everything");
  if (!s && !all) s = item->lastStatus;
  // Kind "FILE": the source names a page on disk, read with its own charset.
  if (!s) s = all->AppendHTML("FILE", page.c_str(), "");
  if (!s) s = item->Save();
  delete item;
  uint32_t noteId = 0;
  if (!s) s = HostNoteUpdate(note, 0);  // the note into the database
  if (!s) s = HostNoteGetInfo(note, NOTE_INFO_ID, &noteId);
  HostNoteClose(note);
  if (s) return failed("importing the page", s);

  // Read back from the database, as another program would.
  if ((s = HostNoteOpen(db, noteId, 0, &note))) return failed("opening the saved note", s);
  auto* saved = new QuelmRTItem(&session);
  const std::string html = dir + "/page-imported.html";
  s = saved->ConnectBackend(note, "Body", 0);
  if (!s) {
    // The pictures as files in pictures/, named from the page as they lie.
    const std::string options =
        "charset='utf-8' ImageHandling='DISK' ImageDirectory='" + dir + "/pictures' ImageURLDirectory='pictures'";
    saved->ExportToHTML(html.c_str(), "HTML", options.c_str(), 0, nullptr);
    s = saved->lastStatus;
  }
  delete saved;
  HostNoteClose(note);
  HostDbClose(db);
  if (s) return failed("exporting the saved note", s);
  std::printf("note %u of pages.nsf, its Body as HTML (browser): %s\n", static_cast<unsigned>(noteId), html.c_str());
  return 0;
}
