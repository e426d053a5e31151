// A first program: a memo with a heading, a link and a table, written
// through a chunk of its Body and exported twice, as an HTML page and as a
// MIME message.
//
//   memo_to_html_and_mime [DIR]     (DIR: where the database and files go)
#include <corvane/corvane.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Appends text in the given font; the texts here are plain ASCII, which the
// host's character set holds as it stands.
STATUS text(QuelmRTChunk* chunk, const char* font, const char* words) {
  return chunk->AppendText(words, static_cast<uint16_t>(std::strlen(words)), font);
}

int failed(const char* what, STATUS status) {
  char reason[256];
  HostGetErrorText(0, status, reason, sizeof reason);
  std::fprintf(stderr, "memo_to_html_and_mime: %s failed: %s (%u)\n", what, reason, static_cast<unsigned>(status));
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  host::setDataDir(dir);  // databases are named relative to the data directory
  STATUS s = HostDbCreate("memo.nsf");
  if (s && s != ERR_HOST_DB_EXISTS) return failed("creating memo.nsf", s);
  DHANDLE db = 0, note = 0;
  if ((s = HostDbOpen("memo.nsf", &db))) return failed("opening memo.nsf", s);
  if ((s = HostNoteCreate(db, &note))) return failed("creating a note", s);

  LSXLsiSession session;
  session.InitializeSettings();
  auto* item = new QuelmRTItem(&session);
  s = item->CreateBackend(note, "Body", 1);
  // "Everything" is the whole item: appends go to its end.
  QuelmRTChunk* all = s ? nullptr : item->DefineChunk("Everything");
  if (!s && !all) s = item->lastStatus;
  if (!s) s = text(all, "Helvetica 14 +BOLD", "Quarterly plan");
  if (!s) s = all->AppendParagraph("", "Helvetica 10", nullptr, 0);
  if (!s) s = text(all, "Helvetica 10", "The figures are on ");
  const char site[] = "the project site";
  if (!s)
    s = all->AppendLink(site, sizeof site - 1, "https://example.org/plan", nullptr, nullptr, nullptr, 0, nullptr, 0,
                        nullptr, 0);
  if (!s) s = text(all, "Helvetica 10", ", and below.");
  if (!s) s = all->AppendParagraph("", "Helvetica 10", nullptr, 0);
  // AppendTable takes one option string per column, used for every row it
  // makes; so the table starts with its header row alone...
  const char* const header[3] = {"Text='Quarter'", "Text='Budget'", "Text='Owner'"};
  if (!s) s = all->AppendTable(1, 3, 0, "TableWidth=FIT_TO_WINDOW", header);
  // ...and each further row comes with AppendRow on the table's chunk, which
  // reads up to 20 cell option strings.
  const char* const rows[2][3] = {{"Text='Q1'", "Text='1200 EUR'", "Text='Ada'"},
                                  {"Text='Q2'", "Text='2400 EUR'", "Text='Jane'"}};
  for (const auto& row : rows) {
    if (s) break;
    QuelmRTChunk* table = item->DefineChunk("Table 1");
    const char* cells[20] = {row[0], row[1], row[2]};
    s = table ? table->AppendRow(0, 1, cells) : item->lastStatus;
  }
  if (!s) s = item->Save();
  if (s) return failed("writing the memo", s);

  const std::string html = dir + "/memo.html", mime = dir + "/memo.eml";
  item->ExportToHTML(html.c_str(), "HTML", "charset='utf-8'", 0, nullptr);
  if ((s = item->lastStatus)) return failed("exporting memo.html", s);
  item->ExportToMIME(mime.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  if ((s = item->lastStatus)) return failed("exporting memo.eml", s);
  delete item;
  HostNoteClose(note);
  HostDbClose(db);
  std::printf("memo as HTML (browser): %s\nmemo as MIME (mail client): %s\n", html.c_str(), mime.c_str());
  return 0;
}
