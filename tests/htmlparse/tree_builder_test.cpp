// The tree builder: documents in, the tree (compact dump) and the element
// reports (by code, "E" for errors) out.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

#include "fuzz/htmlparse_fuzz_entry.h"
#include "htmlparse/tree_builder.h"
#include "htmlparse/tree_links.h"
#include "tests/support/tree_parse.h"

using testsupport::ParsedDocument;

namespace {

// One golden row. RunCases parses html with a fresh ParsedDocument and compares both the dump and
// the reports, so a row fails if the tree is right but a report is extra, absent or out of order.
struct TreeCase {
  std::string html;
  // Either a whole dump or "body:" followed by the body's content alone, which RunCases expands.
  // An asterisk marks an element the builder supplied itself, as with *title for input that has no
  // title.
  std::string tree;
  const char* codes;
};

// "*html(*head(*title)*body(" ... "))": the frame every document without
// its own head gets.
std::string InBody(const std::string& content) {
  // Empty content must leave out the parentheses, because the dump writes a childless element as
  // its bare name: InBody("") gives "*html(*head(*title)*body)".
  return "*html(*head(*title)*body" + (content.empty() ? "" : "(" + content + ")") + ")";
}

// The options hook is a plain function pointer, so only lambdas without captures can be passed.
// One hook serves all rows of a call, and rows that need other options need a call of their own.
void RunCases(const std::vector<TreeCase>& cases, void (*options)(parseroptions_info&) = nullptr) {
  for (const TreeCase& c : cases) {
    ParsedDocument doc(c.html, options);
    std::string tree = c.tree;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. "body:p(\"x\")" loses its five leading characters and gains the frame. Rows that spell
    // out html, such as those with an explicit body tag, pass unchanged.
    if (tree.rfind("body:", 0) == 0) tree = InBody(tree.substr(5));
    EXPECT_EQ(doc.Tree(), tree) << c.html;
    EXPECT_EQ(doc.Codes(), c.codes) << c.html << "\n" << doc.Texts();
    // Checked apart from the dump, since parent, previous-sibling and last-child pointers have to
    // agree as well.
    EXPECT_TRUE(VerifyHtmlTreeLinks(doc.root)) << c.html;
  }
}

}  // namespace

// These rows settle which part of the document content lands in. In
// "<frameset><frame></frameset><body>x" the late body goes into an inferred noframes inside the
// frameset, while "a<body bgcolor=\"red\">" hands its attribute to the body already inferred for
// the text. When the first body was written out, as in the next row, the second one's attribute is
// dropped.
TEST(DocumentParsers, Goldens) {
  RunCases({
      {"", "", ""},
      {"hello", "body:\"hello\"", "12"},
      {"<title>a</title><title>b</title>", "*html(*head(title(\"a\")title(\"b\")))", "33"},
      {"<html><head><title>t</title></head><body></body></html>", "html(head(title(\"t\"))body)", ""},
      {"<head></head>", "*html(head(*title))", "12"},
      // A title after body content goes to the head.
      {"<p>x<title>t</title>", "*html(*head(*titletitle(\"t\"))*body(p(\"x\")))", "12 6"},
      {"<body></p>", "*html(*head(*title)body(*br*br))", "12 15 10"},
      {"a<body bgcolor=\"red\">", "*html(*head(*title)*body[bgcolor=red](\"a\"))", "12 6"},
      {"<body>a<body bgcolor=\"red\">", "*html(*head(*title)body(\"a\"))", "12 6"},
      {"<body>a</body>b<!--c-->", "*html(*head(*title)body(\"a\"\"b\"C\"c--\"))", "12 22"},
      {"<body>a</body><!--c-->", "*html(*head(*title)body(\"a\"C\"c--\"))", "12"},
      {"<frameset><frame></frameset><body>x", "*html(*head(*title)frameset(frame*noframes(body(\"x\"))))", "12 10 1"},
      {"<frameset><noframes>n</noframes></frameset>", "*html(*head(*title)frameset(noframes(*body(\"n\"))))", "12"},
      {"<frameset></frameset><frameset></frameset>", "*html(*head(*title)framesetframeset)", "12 E13"},
      // A frame after the frameset is dropped rather than handed back and forth.
      {"<frameset><frame></frameset><frame><p>x", "*html(*head(*title)frameset(frame*noframes(*body(p(\"x\")))))",
       "12 3 1"},
      {"<option>a<li>b<td>c",
       "body:\"a\"*ul[class=noindent](li(\"b\"*table(*tr(td(\"c\")))))", "12 6 6 10 10 7 1 1"},
      {"<td>x", "body:*table(*tr(td(\"x\")))", "12 6 10 7 1"},
      {"<!DOCTYPE html><p>x<!DOCTYPE html>", "D\"html\"" + InBody("p(\"x\")"), "12 3"},
      {"<p>x</p><!DOCTYPE html>", "D\"html\"" + InBody("p(\"x\")"), "12 29"},
      {"<p>x</p></body></html>  <p>y", "body:p(\"x\")p(\"y\")", "12 22"},
      {"<p>a<script>x<y</script>b", "body:p(\"a\"script[type=text/javascript](\"x<y\")\"b\")", "12"},
      {"<style>p{}</style><p>x", "*html(*head(style[type=text/css](\"p{}\")*title)*body(p(\"x\")))", "12"},
      {"<p>a<meta name=x>b", "*html(*head(*titlemeta[name=x])*body(p(\"a\"\"b\")))", "12 6"},
  });
}

// Inline elements join the paragraph begun by the text before them, so the b lands inside the same
// *p as "a".
TEST(DocumentParsers, EncloseTextWrapsBodyTextInParagraphs) {
  RunCases({{"a<b>x</b>", "body:*p(\"a\"b(\"x\"))", "12"}},
           [](parseroptions_info& o) { o.EncloseText = 1; });
  // The same wrapping inside a block: the inferred paragraph takes only "a" and ends where the
  // written p begins, so the two stand side by side.
  RunCases({{"<div>a<p>b</p></div>", "body:div(*p(\"a\")p(\"b\"))", "12"}},
           [](parseroptions_info& o) { o.EncloseBlockText = 1; });
}

// XML input gets no inferred html, head or body, so these rows hold bare dumps without the "body:"
// prefix. White space is trimmed in p but kept in pre and under xml:space="preserve". In the last
// row neither the text nor the empty b ahead of c reaches the tree.
TEST(DocumentParsers, Xml) {
  auto xml = [](parseroptions_info& o) { o.InputXml = 1; };
  RunCases({
      // </a> is read inside b as well: only b's own end tag ends it.
      {"<a><b>x</c></a>", "a(b(\"x\"))", "E8 E8"},
      {"<pre> x </pre>", "pre(\" x \")", ""},
      {"<p> x </p>", "p(\"x\")", ""},
      {"<r xml:space=\"preserve\"> x </r>", "r[xml:space=preserve](\" x \")", ""},
      {"</a>t<b/><c>y</c>", "c(\"y\")", "8"},
  }, xml);
}

// A block start ends the open inline elements and reopens them inside the block:
// "<b>one<p>two</p>" gives b("one") and then p(*b("two")). A repeated inline tag depends on its
// surroundings. "<b>x<b>y</b>" treats the second b as an end tag, yet with an id it nests, and an
// i directly inside a still empty i nests too.
TEST(FlowParsers, Goldens) {
  RunCases({
      {"<div>a<ul><li>b</div>", "body:div(\"a\"ul(li(\"b\")))", "12 2"},
      {"<ul>text</ul>", "body:ul(*li[style=list-style: none](\"text\"))", "12 7"},
      {"<ul><li>a</li><ol><li>b</li></ol></ul>", "body:ul(li(\"a\"ol(li(\"b\"))))", "12"},
      {"<ul><li>a<ul><li>b</ul>c</ul>", "body:ul(li(\"a\"ul(li(\"b\"))\"c\"))", "12"},
      {"<dir><li>a</dir>", "body:*ul(li(\"a\"))", "12 15"},
      {"<dl>term</dl>", "body:dl(*dt(\"term\"))", "12 7"},
      {"<dl><dt>a<p>b</p></dl>", "body:dl(dt(\"a\"br\"b\"*br))", "12 15"},
      {"<dl><dt>a<hr>b</dl>", "body:dl(dt(\"a\")*dd(hr)dt(\"b\"))", "12 6"},
      {"<dl><dt><hr>b</dl>", "body:dl(*dd(hr)dt(\"b\"))", "12 6"},
      {"<dl>a<b>x</b><div>y</div></dl>", "body:dl(*dt(\"a\"b(\"x\"))*dd(div(\"y\")))", "12 7 7"},
      {"<dl><dd>a</dd><center>b</center><dd>c</dl>", "body:dl(dd(\"a\"))center(\"b\")*dl(dd(\"c\"))", "12"},
      {"<div>a<dt>b</div>", "body:div(\"a\"*dl(dt(\"b\")))", "12 2 10 2"},
      {"<center><dl></center>", "body:", "12 2 18 18"},
      {"<pre>\nx</pre>", "body:pre(\"x\")", "12"},
      {"<pre>a<div>b</div>c</pre>", "body:pre(\"a\")div(\"b\")*pre(\"c\")", "12 2"},
      {"<pre>a<p>b</pre>", "body:pre(\"a\"*br\"b\")", "12 9 15"},
      {"<pre>a <b>b</b>\n c</pre>", "body:pre(\"a \"b(\"b\")\"\n c\")", "12"},
      {"<listing>a</listing>", "body:*pre(\"a\")", "12 15"},
      {"<h1>a<div>b</div></h1>", "body:h1(\"a\")div(h1(\"b\"))", "12 6 3"},
      {"<h1><div>b</div></h1>", "body:div(h1(\"b\"))", "12 6 3"},
      {"<h1><hr>x</h1>", "body:hrh1(\"x\")", "12 6"},
      {"<h1>a<hr>x</h1>", "body:h1(\"a\")hrh1(\"x\")", "12 6"},
      {"<h1>a<h2>b", "body:h1(\"a\")h2(\"b\")", "12 2 1"},
      {"<b>x</i>y", "body:b(\"x\")\"y\"", "12 5"},
      {"<b>x<b>y</b>", "body:b(\"x\")\"y\"", "12 19 3"},
      {"<b>x<b id=a>y</b>z</b>", "body:b(\"x\"b[id=a](\"y\")\"z\")", "12 4"},
      {"<p><i><i>x</i></i>", "body:p(i(i(\"x\")))", "12 4"},
      {"<a>x</a><a href=\"u\">y</a>", "body:\"x\"a[href=u](\"y\")", "12 3 3"},
      {"<a href=x><h1>b</h1>", "body:h1(\"b\")", "12 2"},
      {"<td><li>x</td>", "body:*table(*tr(td(*ul[class=noindent](li(\"x\")))))", "12 6 10 7 10 2 1"},
      {"<p>a</p><object><b>x</object><p>y", "body:p(\"a\")object(b(\"x\"))p(\"y\")", "12 2"},
      {"<b><span>x</span>y</b><p>z", "body:b(span(\"x\")\"y\")p(\"z\")", "12"},
      {"<b>one<p>two</p>", "body:b(\"one\")p(*b(\"two\"))", "12 2 10"},
      {"<i>a<div>b</div>c", "body:i(\"a\")div(*i(\"b\"))*i(\"c\")", "12 2 10 10 1"},
      {"<b>bold </b>next", "body:b(\"bold\")\" next\"", "12"},
      // A text handed back for an inferred item comes after the replayed inline elements.
      {"<b>x<ul>text</ul>", "body:b(\"x\")ul(*li[style=list-style: none](*b(\"text\")))", "12 2 7 10"},
      {"<b>x<dl>term</dl>", "body:b(\"x\")dl(*dt(*b(\"term\")))", "12 2 7 10"},
      {"<font>a<p>b<p>c", "body:font(\"a\")p(*font(\"b\"))p(*font(\"c\"))", "12 2 10 2 10 1"},
      {"<form><form>x</form></form>", "body:form(form(\"x\"))", "12 20"},
      {"<p id=\"x\"></p><p></p>", "body:*br[id=x]*br", "12 15 18"},
      {"<ul><li>a</b>c</ul>", "body:ul(li(\"a\"\"c\"))", "12 3"},
  });
}

// With the option off, an empty p leaves two breaks in its place. Under the default options the
// FlowParsers row "<p id=\"x\"></p><p></p>" shows the contrast: the p with an id still becomes
// breaks, and the bare one vanishes.
TEST(FlowParsers, EmptyParagraphsBecomeBreaksWhenKept) {
  RunCases({{"<p></p>x", "body:*br*br\"x\"", "12 15"}}, [](parseroptions_info& o) { o.DropEmptyParas = 0; });
}

// An empty div that ends the body stays, as the export writes an empty last
// paragraph; one that anything but white space and end tags follows goes,
// as does one inside another element.
TEST(FlowParsers, EmptyDivEndingTheBodyStays) {
  // Whether a div stays depends on input after its own end tag. In "<div></div><div></div>" the
  // first goes because another tag follows, the second ends the body and stays, so one div and one
  // trim report remain. A comment after the div counts as content too.
  RunCases({
      {"<div>x</div><div class=\"a\"></div>", "body:div(\"x\")div[class=a]", "12"},
      {"<div>x</div><div></div>\n</body>\n</html>\n", "body:div(\"x\")div", "12"},
      {"<div></div><div></div>", "body:div", "12 18"},
      {"<div>x</div><div></div><p>y</p>", "body:div(\"x\")p(\"y\")", "12 18"},
      {"<div>x</div><div></div> y", "body:div(\"x\")\"y\"", "12 18"},
      {"<div>x</div><div></div><script>a</script>", "body:div(\"x\")script[type=text/javascript](\"a\")", "12 18"},
      {"<div>x</div><div></div><!--c-->", "body:div(\"x\")C\"c--\"", "12 18"},
      {"<div>x<div></div></div>", "body:div(\"x\")", "12 18"},
  });
}

// Content that a table cannot hold at that point moves out in front of it, as "text" does in the
// second row, and a title goes to the head. A form between tr and td stays instead: the row gets
// an inferred cell, the form goes into it, and the td inside the form needs an inferred table and
// row of its own.
TEST(TableParsers, Goldens) {
  RunCases({
      {"<table><td>x</td></table>", "body:table(*tr(td(\"x\")))", "12 7"},
      {"<table>text<tr><td>a</td></tr></table>", "body:\"text\"table(tr(td(\"a\")))", "12 6"},
      {"<table><tr><td>a</table>", "body:table(tr(td(\"a\")))", "12"},
      {"<table><tr><b>x</b><td>a</td></tr></table>", "body:b(\"x\")table(tr(td(\"a\")))", "12 6"},
      {"<table><tr></tr></table>", "body:table(tr(*td))", "12 7"},
      {"<table><tr><td>a<table><tr><td>b</table></table>", "body:table(tr(td(\"a\"table(tr(td(\"b\"))))))", "12"},
      {"<table><tr><table><td>a</table>", "body:table(tr(td(\"a\")))", "12 3"},
      {"<table></b><tr><td>x</table>", "body:*table(tr(td(\"x\")))", "12 6 18 3 6 10"},
      {"<b>x<table><tr><td>y</td></tr></table>", "body:b(\"x\")table(tr(td(\"y\")))", "12 2"},
      {"<table><tr><td><b>x</b></td></tr></table><p>y", "body:table(tr(td(b(\"x\"))))p(\"y\")", "12"},
      {"<table><tr><td>a<tr><td>b</table>", "body:table(tr(td(\"a\"))tr(td(\"b\")))", "12"},
      {"<table><tr><td>a</td></tr><tr></table>", "body:table(tr(td(\"a\")))", "12 18"},
      {"<table><caption>c</caption><colgroup><col><col></colgroup><thead><tr><th>h<tbody><tr><td>d</table>",
       "body:table(caption(\"c\")colgroup(colcol)thead(tr(th(\"h\")))tbody(tr(td(\"d\"))))", "12"},
      {"<table><tbody><td>x</tbody></table>", "body:table(tbody(*tr(td(\"x\"))))", "12 7"},
      {"<table><colgroup>x<col></colgroup></table>", "body:\"x\"table(colgroupcol)", "12 6 3"},
      {"<table><tr><td>a</td><caption>c</caption></tr></table>", "body:\"c\"table(tr(td(\"a\")))", "12 6 6 3"},
      {"<table><tr><td>a</td><title>t</title></tr></table>", "*html(*head(*titletitle(\"t\"))*body(table(tr(td(\"a\")))))",
       "12 6 6"},
      // Moved-out content ends where the table goes on.
      {"<table><tr><td>a</td><div>b<tr><td>c</td></tr></table>", "body:div(\"b\")table(tr(td(\"a\"))tr(td(\"c\")))",
       "12 6"},
      {"<table><tr><div><table><tr><td>x<div>y</div></td></tr></table></div><td>z</table>",
       "body:div(table(tr(td(\"x\"div(\"y\")))))table(tr(td(\"z\")))", "12 6"},
      {"<table><tr><form><td>a</td></form></tr></table>", "body:table(tr(*td(form(*table(*tr(td(\"a\")))))))",
       "12 7 2 10 7 3 1 1"},
      {"<select>text<option>a<b>x</b></select>", "body:select(option(\"a\"))", "12 3 3 3 3"},
      {"<select><option>a<font>b</font>c</select>", "body:select(option(\"a\"\"b\"\"c\"))", "12 3 3"},
      {"<select><optgroup><optgroup><option>a</select>", "body:select(optgroup(optgroup(option(\"a\"))))", "12 14 2 2"},
      // A select without its end tag ends at an end tag around it.
      {"<div><select><option>a</div>x", "body:div(select(option(\"a\")))\"x\"", "12 2"},
      {"<textarea> a  b </textarea>", "body:textarea(\"a  b\")", "12"},
      {"<textarea>a<b>x</textarea>", "body:textarea(\"a\")b(\"x\")", "12 2 5"},
  });
}

// The golden rows compare codes, so this test is what pins wording and order. The x cannot stay in
// the table and moves out, which leaves the table empty and trimmed: one stray text causes the
// last two lines.
TEST(TreeBuilder, MessagesReadAsWritten) {
  ParsedDocument doc("<div>a<ul><li>b</div><table>x</table>");
  EXPECT_EQ(doc.Texts(),
            "Warning: inserting missing 'title' element\n"
            "Warning: missing </ul> before </div>\n"
            "Warning: <table> lacks \"summary\" attribute\n"
            "Warning: plain text isn't allowed in <table> elements\n"
            "Warning: trimming empty <table>\n");
}

namespace {

// Reserving the full size avoids regrowing a large string: "<div>" 100000 times is 500,000 bytes.
// A count of zero gives an empty string.
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Counts the edges from root to the deepest node, so a lone root gives 0 and root(a(b)) gives 2.
// The walk follows the links in a loop instead of recursing, because it also runs on the
// small-stack thread. Pass the top of a tree: climbing follows Parent and Next even past the node
// it was given.
size_t TreeDepth(const htmlnode_info* root) {
  size_t depth = 0, deepest = 0;
  for (const htmlnode_info* n = root; n != nullptr;) {
    if (n->FirstChild != nullptr) {
      n = n->FirstChild;
      // Depth grows only on a step down, so this is the one place where the maximum can change.
      // Siblings share their level.
      deepest = std::max(deepest, ++depth);
      continue;
    }
    // From a node without children, climbs until some ancestor has a next sibling. Past the root n
    // becomes null and the unsigned depth wraps, which has no effect because the loop ends without
    // reading it again.
    while (n != nullptr && n->Next == nullptr) {
      n = n->Parent;
      --depth;
    }
    if (n != nullptr) n = n->Next;
  }
  return deepest;
}

// Carries one input to the parsing thread and the results back. The test reads the results only
// after the join, so no lock is needed.
struct HostileRun {
  std::string html;
  // Starts false, so a parse that yields no root fails the check.
  bool linksHold = false;
  size_t depth = 0;
  uint32_t warnings = 0;
};

// Has the signature pthread_create asks for. The document is a local here, so building it,
// checking it, measuring it and destroying it all happen on the small stack. The caller keeps
// ownership of the run.
void* ParseHostile(void* arg) {
  auto* run = static_cast<HostileRun*>(arg);
  ParsedDocument doc(run->html);
  run->linksHold = doc.root != nullptr && VerifyHtmlTreeLinks(doc.root);
  run->depth = doc.root ? TreeDepth(doc.root) : 0;
  run->warnings = doc.lexer->Warnings;
  return nullptr;
}

}  // namespace

// Deep nesting is flattened below the cap, so each input parses on a
// thread with a small stack (4 MB, sanitizers included).
TEST(TreeBuilder, HostileNestingParsesInBoundedStack) {
  // Each input takes another route into depth: blocks, inline elements, tables, lists, frames,
  // headings and mixtures of them. The run of 1,048,576 bare '<' characters and the run of lone
  // end tags are long without opening elements.
  const std::vector<std::string> inputs = {
      Repeat("<div>", 100000),        Repeat("<b>", 100000),           std::string(1 << 20, '<'),
      Repeat("<table><tr><td>", 20000), Repeat("<ul><li>", 20000),     Repeat("<dl><dt>", 20000),
      Repeat("<h1>a<div>", 20000),    "<select>" + Repeat("<optgroup>", 20000),
      Repeat("<frameset>", 20000),   "<frameset>" + Repeat("<noframes>", 20000),
      Repeat("<div><span><table><tr><td><ul><li><b><i><a href=x><p>", 10000),
      Repeat("</b>", 100000),         Repeat("<dl><center>", 20000),
      "<h1>" + Repeat("<div>", 100000), "<ul>" + Repeat("<li>x</li><ul>", 20000),
  };
  for (const std::string& html : inputs) {
    // A new run for each input, with the remaining members at their defaults, keeps one input's
    // results from standing in for another's.
    HostileRun run{html};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 4u << 20 is 4,194,304 bytes. The size has to be in the attributes before pthread_create
    // reads them.
    pthread_attr_setstacksize(&attr, 4u << 20);
    pthread_t thread;
    // ASSERT leaves the test at once if no thread started, since there would be nothing to join.
    ASSERT_EQ(pthread_create(&thread, &attr, ParseHostile, &run), 0);
    // The thread works on a local of this loop, so it must finish before run is read or goes out
    // of scope.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(run.linksHold) << html.substr(0, 40);
    // The bound is a few levels above the cap, not the cap itself. The message shows 40 characters
    // because whole inputs run to hundreds of thousands.
    EXPECT_LE(run.depth, kMaxElementNesting + 3) << html.substr(0, 40);
  }
}

// None of the 100000 elements is closed, so the XML path must stop the depth by itself. It runs on
// the test's own thread.
TEST(TreeBuilder, XmlNestingIsCappedToo) {
  ParsedDocument doc(Repeat("<a>", 100000) + "x", [](parseroptions_info& o) { o.InputXml = 1; });
  ASSERT_NE(doc.root, nullptr);
  EXPECT_TRUE(VerifyHtmlTreeLinks(doc.root));
  EXPECT_LE(TreeDepth(doc.root), kMaxElementNesting + 2);
}

// Content below the cap stays in the document, flattened and reported.
TEST(TreeBuilder, DeepContentIsKeptFlat) {
  ParsedDocument doc(Repeat("<div>", 300) + "deep<span>x</span>" + Repeat("</div>", 300) + "after");
  const std::string tree = doc.Tree();
  // Nested, the span would dump as span("x"). Here its text follows it as a sibling, which shows
  // that content past the cap was flattened and not lost.
  EXPECT_NE(tree.find("\"deep\"span\"x\""), std::string::npos);
  // After the 300 end tags the text behind them must still arrive, although not every div was
  // nested.
  EXPECT_NE(tree.find("\"after\""), std::string::npos);
  EXPECT_NE(doc.Codes().find("6"), std::string::npos);
}

// A table, a row group or a row reached at the cap is read flat in the
// table's shape: rows hold only cells, every text stays, in a cell.
TEST(TreeBuilder, TablesReadFlatKeepRowsOfCells) {
  // 84 rounds of table, row and cell make 252 levels. The one or two divs in front shift
  // everything by a level, so the cap falls on a different part of the innermost table.
  const std::string deep = Repeat("<table><tr><td>", 84);
  const struct {
    std::string html;
    // Expected somewhere in the dump, not necessarily at its end. In the first case x gets an
    // inferred cell of its own, while z and b share the next one, with "w" beside b because
    // nothing nests there any more.
    std::string tail;
  } cases[] = {
      {"<div>" + deep + "<table><tr>x<td>y</td>z<b>w</b><tr><td>v",
       "table(tr(*td(\"x\")td(\"y\")*td(\"z\"b\"w\"))tr(td(\"v\")))"},
      {"<div><div>" + deep + "<table>x<tr><td>y</tr><th>z",
       "table(*tr(*td(\"x\"))tr(td(\"y\"))*tr(th(\"z\")))"},
      {"<div>" + deep + "<table><tbody>x<td>y</table>after", "table(tbody(*tr(*td(\"x\")td(\"y\"))))\"after\""},
  };
  for (const auto& c : cases) {
    ParsedDocument doc(c.html);
    const std::string tree = doc.Tree();
    // Prints only the last 300 characters, where the innermost table is. The size test keeps the
    // unsigned subtraction from wrapping on a short dump.
    EXPECT_NE(tree.find(c.tail), std::string::npos) << tree.substr(tree.size() > 300 ? tree.size() - 300 : 0);
    EXPECT_TRUE(VerifyHtmlTreeLinks(doc.root));
  }
}

// A list met after a closed item goes into that item, a level below the
// items, and content after a frameset goes into its noframes: those levels
// count toward the cap, so lists and tables nested this way stay within it
// and rows still hold only cells.
TEST(TreeBuilder, ListsInTheItemBeforeThemCountTowardTheCap) {
  // Each "<li>x</li><ul>" adds two levels, the list and the item it is put into, so 300 rounds ask
  // for about 600. A table round adds three levels, so zero, one and two leading divs cover each
  // alignment.
  const std::string inputs[] = {
      "<ul>" + Repeat("<li>x</li><ul>", 300) + "deep",
      "<ul><li>x</li><ul><li>y</li><ul><tr><td>" + Repeat("<table><tr><td>", 90) + "deep",
      // Each alignment of the table levels against the cap.
      "<frameset></frameset>" + Repeat("<table><tr><td>", 90) + "<table>deep",
      "<frameset></frameset><div>" + Repeat("<table><tr><td>", 90) + "<table>deep",
      "<frameset></frameset><div><div>" + Repeat("<table><tr><td>", 90) + "<table>deep",
  };
  for (const std::string& html : inputs) {
    ParsedDocument doc(html);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_TRUE(VerifyHtmlTreeLinks(doc.root)) << html.substr(0, 40);
    EXPECT_LE(TreeDepth(doc.root), kMaxElementNesting + 4) << html.substr(0, 40);
    EXPECT_TRUE(HtmlParseRowsHoldCells(doc.root)) << html.substr(0, 40);
    // The quotes in the pattern require "deep" to be a text node of its own, neither lost nor
    // joined to other text.
    EXPECT_NE(doc.Tree().find("\"deep\""), std::string::npos) << html.substr(0, 40);
  }
}

// A center or div in a heading goes around it, and the heading reads on a
// level deeper: a run of them stays within the cap, every text kept in order.
TEST(TreeBuilder, HeadingsBrokenByBlocksStayWithinTheCap) {
  for (const char* block : {"div", "center"}) {
    const std::string open = std::string("<") + block + ">";
    // The two inputs differ in whether the heading holds text when a block breaks it. As in the
    // FlowParsers rows, an empty heading simply moves into the block, while one with text stays in
    // front and a second heading opens inside.
    for (const std::string& html : {"<h2>" + Repeat(open, 1000) + "deep", "<h2>" + Repeat("x" + open, 1000) + "deep"}) {
      ParsedDocument doc(html);
      ASSERT_NE(doc.root, nullptr);
      EXPECT_TRUE(VerifyHtmlTreeLinks(doc.root)) << html.substr(0, 40);
      EXPECT_LE(TreeDepth(doc.root), kMaxElementNesting + 4) << html.substr(0, 40);
      const std::string tree = doc.Tree();
      EXPECT_NE(tree.find("\"deep\""), std::string::npos) << html.substr(0, 40);
      // Index 4 is the first character after "<h2>": 'x' for the second input and '<' for the
      // first, which has no texts to count.
      if (html[4] == 'x') {
        size_t texts = 0;
        // Counts the texts that are exactly "x". A lost one or two merged into "xx" would bring
        // the total below 1000.
        for (size_t at = tree.find("\"x\""); at != std::string::npos; at = tree.find("\"x\"", at + 1)) ++texts;
        EXPECT_EQ(texts, 1000u) << html.substr(0, 40);
      }
    }
  }
}
