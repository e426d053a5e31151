// Real HTML: the pages of the installed Debian documentation and pages that
// Python's own tools write (pydoc, difflib's side-by-side table, calendar)
// all parse with their tree links intact and every table row holding only
// cells.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/htmlparse_fuzz_entry.h"
#include "tests/support/tree_parse.h"

namespace {

namespace fs = std::filesystem;

// Binary mode hands the parser the bytes as stored, carriage returns included. A file that can't
// be opened raises no error here and yields an empty string, so it is checked as an empty page.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A missing root returns from this helper alone: the caller moves on to its next page and still
// counts this one. The later checks don't stop at a failure, so one page can report several.
void ExpectSoundParse(const std::string& name, const std::string& html) {
  testsupport::ParsedDocument doc(html);
  ASSERT_NE(doc.root, nullptr) << name;
  EXPECT_TRUE(VerifyHtmlTreeLinks(doc.root)) << name;
  EXPECT_TRUE(HtmlParseRowsHoldCells(doc.root)) << name;
  EXPECT_TRUE(HtmlParseNestingWithinCap(doc.root)) << name;
  EXPECT_EQ(doc.lexer->ParseDepth, 0u) << name;
}

TEST(RealPages, DebianDocumentation) {
  size_t count = 0;
  std::error_code ec;
  // With ec passed in, a missing directory gives an end iterator instead of an exception, so the
  // loop is not entered and the zero count leads to the skip below.
  for (fs::recursive_directory_iterator it("/usr/share/doc", fs::directory_options::skip_permission_denied, ec), end;
       it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!it->is_regular_file(ec) || (path.extension() != ".html" && path.extension() != ".htm")) continue;
    ExpectSoundParse(path.string(), ReadFile(path));
    ++count;
  }
  if (count == 0) GTEST_SKIP() << "no HTML documentation installed";
  RecordProperty("pages", static_cast<int>(count));
}

// Needs python3.
TEST(RealPages, WrittenByPythonTools) {
  const fs::path dir = fs::temp_directory_path() / ("corvane_pyhtml_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The second list replaces ten lines, 50 to 59, with one that holds markup characters, so the
  // diff has both kept and changed rows.
  const std::string script =
      "import sys, os, pydoc, difflib, calendar\n"
      "out = sys.argv[1]\n"
      "for name in ('json', 'difflib', 'calendar', 'html.parser'):\n"
      "    mod = pydoc.locate(name)\n"
      "    open(os.path.join(out, name + '.html'), 'w').write(pydoc.html.page(name, pydoc.html.document(mod, name)))\n"
      "a = ['line %d\\n' % i for i in range(200)]\n"
      "b = a[:50] + ['changed <b>&amp;</b>\\n'] + a[60:]\n"
      "open(os.path.join(out, 'diff.html'), 'w').write(difflib.HtmlDiff().make_file(a, b, 'a', 'b'))\n"
      "open(os.path.join(out, 'year.html'), 'wb').write(calendar.HTMLCalendar().formatyearpage(2026))\n";
  const fs::path scriptPath = dir / "write.py";
  // The unnamed stream closes at the end of this statement, so the script is completely written
  // before python3 starts.
  std::ofstream(scriptPath) << script;
  const std::string command = "python3 " + scriptPath.string() + " " + dir.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << "python3 is needed";
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".html") continue;
    const std::string html = ReadFile(entry.path());
    ExpectSoundParse(entry.path().filename().string(), html);
    ++count;
  }
  // Four pydoc pages, diff.html and year.html. The script write.py lies in the same directory but
  // is passed over by its extension.
  EXPECT_EQ(count, 6u);
  // The diff table keeps its rows of cells.
  testsupport::ParsedDocument diff(ReadFile(dir / "diff.html"));
  EXPECT_NE(diff.Tree().find("tr(td["), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
