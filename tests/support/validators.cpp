/*
 * Runs command-line tools and Python scripts over a document and returns what they print, so a
 * test can compare plain text. The validators and the picture identifier go through judge, where
 * an empty answer means the tool succeeded without a word. The page readers go through
 * runOverDocument, which passes the path of a temporary file to a script that RunPythonScript
 * stores and runs. The Chromium checks share one Python opening that leaves the page's view in v,
 * and differ in the statements run over it.
 */
#include "support/validators.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {
namespace {
constexpr const char* kHtml4Declaration = "/usr/share/sgml/html/dtd/4.01/HTML4.decl";
constexpr const char* kXmlCatalog = "/etc/xml/catalog";

bool installed(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

bool onPath(const char* tool) {
  std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs command over the document in a temporary file; its output when it
// complains or fails, else empty.
std::string judge(const std::string& document, const std::string& commandBefore, const std::string& suffix) {
  // mkstemps wants the six X directly before the suffix and needs the suffix's length to find
  // them; it writes the chosen name into path.
  std::string pattern = "/tmp/corvane-judge-XXXXXX" + suffix;
  std::string path(pattern);
  int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return "no temporary file for the validator";
  ::close(fd);
  { std::ofstream(path, std::ios::binary) << document; }
  // The shell runs this, so commandBefore may open with variable assignments. Standard error is
  // merged in, as complaints written there belong to the answer.
  std::string command = commandBefore + " " + path + " 2>&1";
  std::string output;
  // Stays -1 when popen fails, so a command that never started counts as a failure below.
  int rc = -1;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 512> line;
    while (std::fgets(line.data(), static_cast<int>(line.size()), p)) output += line.data();
    rc = ::pclose(p);
  }
  std::remove(path.c_str());
  // An empty answer means accepted, so a failure that printed nothing gets a message of its own.
  if (rc != 0 && output.empty()) output = "the validator failed: " + command;
  return output;
}
}  // namespace

std::string XhtmlValidatorMessages(const std::string& document) {
  if (!onPath("xmllint")) return "xmllint is not installed (libxml2-utils; scripts/deps.sh installs it)";
  if (!installed(kXmlCatalog)) return "no XML catalogue at /etc/xml/catalog (w3c-sgml-lib; scripts/deps.sh)";
  // --noout keeps xmllint from printing the parsed document, which would read as a complaint.
  return judge(document, std::string("XML_CATALOG_FILES=") + kXmlCatalog + " xmllint --valid --nonet --noout",
               ".xhtml");
}

std::string Html401ValidatorMessages(const std::string& document) {
  if (!onPath("onsgmls")) return "onsgmls is not installed (opensp; scripts/deps.sh installs it)";
  if (!installed(kHtml4Declaration))
    return "no HTML 4.01 SGML declaration (sgml-data, w3c-sgml-lib; scripts/deps.sh installs them)";
  // -s suppresses the parsed output, so a valid document leaves the answer empty.
  return judge(document, std::string("SP_CHARSET_FIXED=YES SP_ENCODING=UTF-8 onsgmls -s ") + kHtml4Declaration,
               ".html");
}

std::string MakePicture(const std::string& arguments) {
  std::string bytes;
  // Standard error is discarded here, not merged, since standard output carries the picture's own
  // bytes.
  if (FILE* p = ::popen(("convert " + arguments + " 2>/dev/null").c_str(), "r")) {
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, p)) > 0) bytes.append(block, n);
    ::pclose(p);
  }
  return bytes;
}

std::string IdentifyPicture(const std::string& bytes) {
  if (!onPath("identify")) return "identify is not installed (imagemagick; scripts/deps.sh installs it)";
  // judge returns the output on success too, which is how the description reaches the caller. The
  // doubled backslash leaves \n for identify to expand, one line per frame.
  return judge(bytes, "identify -format '%m %w %h %k\\n'", ".pic");
}

std::string RunPythonScript(const std::string& script, const std::string& argument) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("corvane_check_" + std::to_string(::getpid()) + ".py")).string();
  // The unnamed stream closes at the end of this statement, so the script is fully written before
  // Python opens it.
  std::ofstream(path) << script;
  const std::string cmd = "python3 " + path + " '" + argument + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove(path);
  return out;
}

namespace {
// The document in a temporary file, handed to a Python script.
std::string runOverDocument(const std::string& script, const std::string& document) {
  std::string path = "/tmp/corvane-page-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return "no temporary file for the page";
  ::close(fd);
  { std::ofstream(path, std::ios::binary) << document; }
  std::string out = RunPythonScript(script, path);
  std::remove(path.c_str());
  return out;
}
}  // namespace

namespace {
// Runs the page reader that the main job's check shares over the document.
std::string readPage(const std::string& html, const std::string& arguments) {
  // arguments is Python source pasted into the list: with ", '--lists'" the reader finds the
  // page's path in sys.argv[1] and --lists in sys.argv[2].
  const std::string script = "import runpy, sys\nsys.argv = [sys.argv[0], sys.argv[1]" + arguments +
                             "]\nrunpy.run_path('" CORVANE_TEST_DATA "/../support/browser_text.py', run_name='__main__')\n";
  return runOverDocument(script, html);
}
}  // namespace

std::string BrowserText(const std::string& html, const std::string& charset) {
  return readPage(html, ", '" + charset + "'");
}

std::string ListItemCounts(const std::string& html) { return readPage(html, ", '--lists'"); }
std::string ListIndents(const std::string& html) { return readPage(html, ", '--list-indents'"); }

std::string CellInsets(const std::string& html) { return readPage(html, ", '--cell-insets'"); }

namespace {
// What the Python statements print over the view v headless Chromium
// gives of the document.
std::string overBrowserView(const std::string& document, const std::string& statements) {
  // The statements run inside the with block, so they must be indented by four blanks, and the
  // page's folder lives until they end. Input whose first visible character is not < is taken as a
  // MIME message; its HTML part is written as UTF-8 behind a byte order mark, which outranks a
  // charset the page declares.
  return runOverDocument(
      "import email, email.policy, os, runpy, sys, tempfile\n"
      "view = runpy.run_path('" CORVANE_TEST_DATA "/../support/browser_view.py')['view']\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "if not data.lstrip().startswith(b'<'):\n"
      "    message = email.message_from_bytes(data, policy=email.policy.default)\n"
      "    data = b'\\xef\\xbb\\xbf' + message.get_body(('html',)).get_content().encode('utf-8')  # the BOM decides\n"
      "with tempfile.TemporaryDirectory() as d:\n"
      "    page = os.path.join(d, 'page.html')\n"
      "    open(page, 'wb').write(data)\n"
      "    v = view(page)\n" +
          statements,
      document);
}

// One line per visible text of what headless Chromium shows, the line
// made by the Python expression over the text's view t.
std::string browserLines(const std::string& document, const std::string& line) {
  return overBrowserView(document, "    for t in v['texts']:\n        print(" + line + ")\n");
}
}  // namespace

std::string BrowserView(const std::string& document) {
  return browserLines(document, "'%s|%s|%s' % (t['text'], t['color'], t['liType'] or '-')");
}

std::string BrowserLooks(const std::string& html) {
  return browserLines(html, "'%s|%s|%s|%s' % (t['text'], t['color'], t['size'], t['deco'])");
}

// seen collects the item indexes already met, so a later text of the same item gets an empty
// marker. An item with li 3 prints "3."; one whose li is zero or unset prints its liType, such as
// disc.
std::string BrowserListMarkers(const std::string& html) {
  // Only the first text of an item shows its marker.
  return overBrowserView(html,
                         "    seen = set()\n"
                         "    for t in v['texts']:\n"
                         "        marker = ''\n"
                         "        if t['liIndex'] is not None and t['liIndex'] not in seen and t['liType'] != 'none':\n"
                         "            marker = '%d.' % t['li'] if t['li'] else t['liType']\n"
                         "        seen.add(t['liIndex'])\n"
                         "        print('%s|%s|%d' % (t['text'], marker, t['x']))\n");
}

std::string BrowserDirections(const std::string& html) { return browserLines(html, "'%s|%s' % (t['text'], t['dir'])"); }

std::string BrowserFaces(const std::string& html) { return browserLines(html, "'%s|%s' % (t['text'], t['font'])"); }

std::string BrowserFonts(const std::string& html) {
  return browserLines(html, "'%s|%s|%s|%s|%s' % (t['text'], t['weight'], t['fontStyle'], t['font'], t['color'])");
}

// split and join trim each line and collapse its white space, non-breaking spaces included; an
// empty line stays an empty line.
std::string BrowserLinesAndAnchors(const std::string& html) {
  return overBrowserView(html,
                         "    for line in v['innerText'].split('\\n'):\n"
                         "        print(' '.join(line.split()))\n"
                         "    print('#')\n"
                         "    for a in v['anchors']:\n"
                         "        print(a)\n");
}

std::string BrowserLinkLandings(const std::string& html) {
  return overBrowserView(html,
                         "    for a in v['links']:\n"
                         "        print('%s|%s' % (a['text'], a['lands'] or '-'))\n");
}

// No extra argument is passed, so sys.argv can stay as RunPythonScript set it, with the page's
// path second.
std::string TableGrids(const std::string& html) {
  return runOverDocument("import runpy\nrunpy.run_path('" CORVANE_TEST_DATA "/../support/table_grid.py', run_name='__main__')\n",
                         html);
}

}  // namespace testsupport
