// The import's clean-up passes and the Word HTML clean-up: documents in,
// the tree after a pass (compact dump) out.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "htmlparse/import_cleanup.h"
#include "htmlparse/tree_links.h"
#include "tests/support/parse_fixture.h"
#include "tests/support/tree_parse.h"

using testsupport::ParsedDocument;

namespace {

using Pass = void (*)(htmllexer_info*, htmlnode_info*);

// Builds the expected dump of a fragment inside the frame that the parser infers around it. A
// leading asterisk marks an inferred element, so InBody("p(\"x\")") gives
// *html(*head(*title)*body(p("x"))). Empty content leaves the parentheses out as well, because a
// childless node is dumped as its bare name.
std::string InBody(const std::string& content) {
  return "*html(*head(*title)*body" + (content.empty() ? "" : "(" + content + ")") + ")";
}

// One page and the dump expected after the pass. A tree without the "body:" prefix is compared as
// the whole dump, which a page that writes its own html or body element needs.
struct PassCase {
  std::string html;
  std::string tree;  // "body:" prefix: the content of the usual frame
};

// Each case parses its page afresh, runs the pass on the tree in place and compares the dump. The
// links are verified separately because the passes move and unlink nodes: a wrong parent or
// sibling pointer could still yield the right dump.
void RunCases(Pass pass, const std::vector<PassCase>& cases) {
  for (const PassCase& c : cases) {
    ParsedDocument doc(c.html);
    pass(doc.lexer, doc.root);
    std::string tree = c.tree;
    // Asking rfind to start at position 0 makes it match only at the very front, so this is a
    // prefix test. The 5 is the length of "body:".
    if (tree.rfind("body:", 0) == 0) tree = InBody(tree.substr(5));
    EXPECT_EQ(doc.Tree(), tree) << c.html;
    EXPECT_TRUE(VerifyHtmlTreeLinks(doc.root)) << c.html;
  }
}

// Joins the two halves of the list indentation. The order matters: the first pass leaves inferred
// blockquotes where lists served only as indents, and the second turns just those into divs with a
// margin. Swapped, the second would find nothing and the blockquotes would stay in the tree.
void Indent(htmllexer_info*, htmlnode_info* root) {
  IndentListsToBlockquotes(root);
  BlockquotesToIndentedDivs(root);
}

// Conditional sections are dropped from whatever document comes in, while the rest of the clean-up
// is asked for only when the root is recognised as Word's. The sections go first so that list
// markers inside them are gone before paragraphs are turned into list items.
void WordClean(htmllexer_info* lexer, htmlnode_info* root) {
  DropConditionalSections(lexer, root);
  if (IsWordHtml(root)) CleanWordHtml(lexer, root);
}

// An html start tag with the Office namespaces, which makes IsWordHtml say yes. The tests append
// the head or body and the closing html tag themselves.
constexpr const char* kWordHead =
    "<html xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:w=\"urn:schemas-microsoft-com:office:word\" xmlns=\"http://www.w3.org/TR/REC-html40\">";

}  // namespace

// The tree builder never nests b in b itself, so these trees are linked by
// hand: name(children) with quoted texts.
TEST(ImportCleanup, NestedBoldAndItalic) {
  // A tree in the same notation as the dump, reduced to b and i elements and quoted texts. The
  // small reader below builds nodes from shape, and cleaned is the dump expected afterwards.
  struct Case {
    const char* shape;
    const char* cleaned;
  };
  // The second row shows that only a direct repeat counts: the inner b sits in an i, so it stays.
  // The third and fourth collapse several levels at once, and the last also shows that a following
  // sibling b is kept apart.
  const Case cases[] = {
      {"b(\"a\"b(\"b\")\"c\")", "b(\"a\"\"b\"\"c\")"},
      {"b(i(b(\"x\")))", "b(i(b(\"x\")))"},
      {"i(\"a\"i(\"b\"i(\"c\")))", "i(\"a\"\"b\"\"c\")"},
      {"b(b(b(\"x\"))\"y\")b(\"z\")", "b(\"x\"\"y\")b(\"z\")"},
  };
  for (const Case& c : cases) {
    testsupport::LexerUnderTest t;
    htmlnode_info* root = NewHtmlNode(&t.parser);
    root->Type = NodeRoot;
    htmlnode_info* parent = root;
    // Reads the shape left to right with parent as the cursor: an opening name goes one level
    // down, a closing parenthesis one level up, and a text leaves the level alone. For
    // b("a"b("b")"c") the cursor goes root, b, inner b, back to b, then root. Every branch must
    // advance p, or the loop would not end.
    for (const char* p = c.shape; *p != '\0';) {
      if (*p == '"') {
        // The shape must close each quote, since the result is used without a null check.
        const char* end = std::strchr(p + 1, '"');
        // The temporary string cuts the text out between its quotes and gives it the terminating
        // NUL that c_str needs. It lives until the end of the whole call.
        LinkLastChild(parent, testsupport::MakeTextNode(t.lexer, NodeText, std::string(p + 1, end).c_str()));
        p = end + 1;
      } else if (*p == ')') {
        parent = parent->Parent;
        ++p;
      } else {
        // Whatever is neither a quote nor a closing parenthesis is taken as an element name, and
        // each name that does not start with b becomes an i. Blanks or other names therefore
        // cannot be used in a shape.
        htmlnode_info* e = testsupport::MakeElement(t.parser, *p == 'b' ? "b" : "i");
        LinkLastChild(parent, e);
        parent = e;
        p += 2;  // name and "("
      }
    }
    StripNestedBoldItalic(root);
    // The hand-made root adds nothing to the dump, so the expected strings start directly with its
    // children.
    EXPECT_EQ(testsupport::DumpParsedTree(t.lexer, root), c.cleaned) << c.shape;
    EXPECT_TRUE(VerifyHtmlTreeLinks(root));
    // This tree was linked by the test and no ParsedDocument owns it, so it is freed here, root
    // included.
    FreeHtmlNodeChain(root);
  }
}

// A div is unwrapped only if it has no attributes and holds nothing besides the paragraph: a class
// or a text beside the p keeps it. For row groups, the rows of thead and tbody end up directly
// under the table in their old order. The lambdas fit functions that take only the root to the
// Pass signature.
TEST(ImportCleanup, ParagraphDivsAndRowGroups) {
  RunCases([](htmllexer_info*, htmlnode_info* root) { UnwrapParagraphDivs(root); },
           {
               {"<div><p>x</p></div>", "body:p(\"x\")"},
               {"<div class=\"a\"><p>x</p></div>", "body:div[class=a](p(\"x\"))"},
               {"<div>y<p>x</p></div>", "body:div(\"y\"p(\"x\"))"},
           });
  RunCases([](htmllexer_info*, htmlnode_info* root) { UnwrapRowGroups(root); },
           {
               {"<table><tbody><tr><td>x</td></tr></tbody></table>", "body:table(tr(td(\"x\")))"},
               {"<table><thead><tr><td>h</td></tr></thead><tbody><tr><td>x</td></tr></tbody></table>",
                "body:table(tr(td(\"h\"))tr(td(\"x\")))"},
           });
}

// A blank between a br and a paragraph is dropped, but before inline content such as b it stays. A
// br that ends a list item or a cell goes, and so does a font or span around it that holds nothing
// else, even a styled one. If the wrapper also has text, both it and the br stay, and in a plain
// div the wrapped br is kept too.
TEST(ImportCleanup, StrayLineBreaks) {
  RunCases(RemoveStrayLineBreaks,
           {
               {"x<br> <p>y</p>", "body:\"x\"brp(\"y\")"},
               {"x<br> <b>y</b>", "body:\"x\"br\" \"b(\"y\")"},
               {"<ul><li>x<br></li></ul>", "body:ul(li(\"x\"))"},
               {"<table><tr><td>x<br></td></tr></table>", "body:table(tr(td(\"x\")))"},
               {"<table><tr><td>x<font><br></font></td></tr></table>", "body:table(tr(td(\"x\")))"},
               {"<table><tr><td>x<font>y<br></font></td></tr></table>", "body:table(tr(td(\"x\"font(\"y\"br))))"},
               {"<table><tr><td>x<span style=\"color: red\"><br></span></td></tr></table>", "body:table(tr(td(\"x\")))"},
               {"<table><tr><td>x<span>y<br></span></td></tr></table>", "body:table(tr(td(\"x\"span(\"y\"br))))"},
               {"<div>x<span><br></span></div>", "body:div(\"x\"span(br))"},
           });
}

// The elements change their names in place: attributes such as the class survive, and an i inside
// a b is reached as well.
TEST(ImportCleanup, LogicalEmphasis) {
  RunCases([](htmllexer_info*, htmlnode_info* root) { UseLogicalEmphasis(root); },
           {{"<p><i class=\"k\">a</i><b>b<i>c</i></b></p>", "body:p(em[class=k](\"a\")strong(\"b\"em(\"c\")))"}});
}

// Each list whose only content is another list counts as one indent of 2em, and adjacent indents
// add up in a single div: three nested lists leave one real list in a div of 4em. A blockquote
// written by the page itself is not an inferred one and stays.
TEST(ImportCleanup, IndentingListsBecomeIndentedDivs) {
  RunCases(Indent, {
                       {"<ul><ul><li>x</li></ul></ul>", "body:*div[style=margin-left: 2em](ul(li(\"x\")))"},
                       {"<ul><ul><ul><li>x</li></ul></ul></ul>", "body:*div[style=margin-left: 4em](ul(li(\"x\")))"},
                       {"<ul><li>x</li></ul>", "body:ul(li(\"x\"))"},
                       {"<blockquote><p>q</p></blockquote>", "body:blockquote(p(\"q\"))"},
                   });
}

// A span may reach only to the last row. In three rows, 5 on the first becomes 3; 9 on the last
// row leaves a span of 1, which is expressed by removing the attribute. The values 1, x and -4
// lose the attribute too, while " +2" reads as 2, fits its two rows and keeps its original text.
TEST(ImportCleanup, RowspansAreClampedToTheRows) {
  RunCases(ClampCellRowspans,
           {
               {"<table><tr><td rowspan=\"5\">a</td></tr><tr><td>b</td></tr><tr><td>c</td></tr></table>",
                "body:table(tr(td[rowspan=3](\"a\"))tr(td(\"b\"))tr(td(\"c\")))"},
               {"<table><tr><td>a</td></tr><tr><td rowspan=\"9\">b</td></tr></table>",
                "body:table(tr(td(\"a\"))tr(td(\"b\")))"},
               {"<table><tr><td rowspan=\"1\">a</td><td rowspan=\"x\">b</td><td rowspan=\" +2\">c</td></tr>"
                "<tr><td>d</td></tr></table>",
                "body:table(tr(td(\"a\")td(\"b\")td[rowspan= +2](\"c\"))tr(td(\"d\")))"},
               {"<table><tr><td rowspan=\"-4\">a</td></tr></table>", "body:table(tr(td(\"a\")))"},
           });
}

// Every one of the 3000 rows carries a span far beyond the end, so each must be cut to its own
// distance from the last row. Counting the rows below separately for each cell would take about
// 4.5 million steps.
TEST(ImportCleanup, ManySpanningCellsClampInOneSweep) {
  std::string html = "<table>";
  for (int k = 0; k < 3000; ++k) html += "<tr><td rowspan=\"100000\">x</td></tr>";
  ParsedDocument doc(html + "</table>");
  ClampCellRowspans(doc.lexer, doc.root);
  const htmlnode_info* table = doc.root;
  // Finds the table without naming the frame: an only child is followed, otherwise the last child.
  // This leads from the root to html, past head to body and on to the table. A childless node ends
  // the walk with null, which the assertion below catches.
  while (table != nullptr && (table->Element == nullptr || std::strcmp(table->Element, "table") != 0))
    table = table->FirstChild != nullptr && table->FirstChild->Next == nullptr ? table->FirstChild : table->LastChild;
  ASSERT_NE(table, nullptr);
  // Counts the rows from the current one to the end, which is also the largest span allowed there:
  // 3000 on the first row, 2999 on the second, 1 on the last, where no attribute may remain.
  int left = 3000;
  for (const htmlnode_info* row = table->FirstChild; row != nullptr; row = row->Next, --left) {
    const htmlattr_info* span = FindNodeAttribute(row->FirstChild, "rowspan");
    if (left > 1) {
      ASSERT_NE(span, nullptr);
      EXPECT_EQ(std::string(span->Value), std::to_string(left));
    } else {
      EXPECT_EQ(span, nullptr);
    }
  }
  // Zero is reached only if the table still has all 3000 rows, so a lost or added row is noticed
  // even when the spans look right.
  EXPECT_EQ(left, 0);
}

TEST(ImportCleanup, FormControlsAreLeftAsTheyAre) {
  RunCases(UnwrapFormControls, {{"<form><input name=\"a\"><select><option>o</select></form>",
                                 "body:form(input[name=a]select(option(\"o\")))"}});
}

// An S in the dump is a section node that was kept, as for "if !vml", whose image must survive.
// Otherwise the content goes up to the matching endif: with nested sections the inner endif closes
// only the inner one, so b, c and d all vanish. An unclosed section ends with its parent and does
// not reach the next paragraph, and an endif without an opening is dropped alone.
TEST(WordCleanup, ConditionalSections) {
  RunCases(DropConditionalSections,
           {
               {"<p>a<![if !supportLists]>b<span>c</span><![endif]>d</p>", "body:p(\"a\"\"d\")"},
               {"<p>a<![if !vml]><img src=\"v.gif\"><![endif]>d</p>", "body:p(\"a\"S\"if !vml\"img[src=v.gif]\"d\")"},
               {"<p>a<![if x]>b<![if y]>c<![endif]>d<![endif]>e</p>", "body:p(\"a\"\"e\")"},
               {"<p>a<![if x]>b<![if y]>c<![endif]><![endif]>e</p>", "body:p(\"a\"\"e\")"},
               {"<p>a<![if x]>b</p><p>c</p>", "body:p(\"a\")p(\"c\")"},
               {"<p>a<![endif]>b</p>", "body:p(\"a\"\"b\")"},
           });
}

// With 20000 sections open at once, handling each by a nested call could exhaust the stack. The
// result must equal that of one unclosed section: everything after "a" in this paragraph goes, and
// the next paragraph stays.
TEST(WordCleanup, UnclosedConditionalsNestDeeply) {
  std::string html = "<p>a";
  for (int k = 0; k < 20000; ++k) html += "<![if x]>b";
  ParsedDocument doc(html + "</p><p>c</p>");
  DropConditionalSections(doc.lexer, doc.root);
  EXPECT_EQ(doc.Tree(), InBody("p(\"a\")p(\"c\")"));
}

// An extra namespace alone does not make a page Word's. CleanWordHtml makes the same distinction
// itself, so calling it on the plain page must be harmless.
TEST(WordCleanup, IsWordHtml) {
  ParsedDocument word(std::string(kWordHead) + "<body><p>x</p></body></html>");
  EXPECT_TRUE(IsWordHtml(word.root));
  ParsedDocument plain("<html xmlns:x=\"u\"><body><p>x</p></body></html>");
  EXPECT_FALSE(IsWordHtml(plain.root));
  // Not Word's: the clean-up leaves the tree alone.
  const std::string before = plain.Tree();
  CleanWordHtml(plain.lexer, plain.root);
  EXPECT_EQ(plain.Tree(), before);
}

// Adjacent bullet paragraphs share one list, and the MsoNormal paragraph between them splits it,
// so "four" starts a second list. Adjacent Code paragraphs join in one pre, each followed by a
// line feed text; their no-break spaces become blanks and the span is removed around its text.
TEST(WordCleanup, BulletsAndCodeParagraphs) {
  const std::string html = std::string(kWordHead) +
                           "<body><p class=MsoListBullet>one</p><p class=MsoListBullet>two</p>"
                           "<p class=MsoListBullet>three</p><p class=MsoNormal>mid</p>"
                           "<p class=MsoListBullet>four</p>"
                           "<p class=Code>a&nbsp;=&nbsp;1;</p><p class=Code><span>b</span></p></body></html>";
  ParsedDocument doc(html);
  // Parsing may already have left messages. Remembering their number lets the check below look
  // only at those of the clean-up.
  const size_t before = doc.parser.Messages.size();
  WordClean(doc.lexer, doc.root);
  EXPECT_EQ(doc.Tree(),
            "html(*head(*title)body("
            "*ul(*li[class=MsoListBullet](\"one\")*li[class=MsoListBullet](\"two\")*li[class=MsoListBullet](\"three\"))"
            "p[class=MsoNormal](\"mid\")*ul(*li[class=MsoListBullet](\"four\"))"
            "*pre(\"a = 1;\"\"\n\"\"b\"\"\n\")))");
  std::string codes;
  for (size_t k = before; k < doc.parser.Messages.size(); ++k) codes += std::to_string(doc.parser.Messages[k].code) + " ";
  EXPECT_EQ(codes, "15 15 15 15 ");
  EXPECT_TRUE(VerifyHtmlTreeLinks(doc.root));
}

// A page as Word saves it: Office namespaces, generator meta, file list,
// Office styles, conditional list markers, o:p and Mso classes.
TEST(WordCleanup, WordPageFixture) {
  const std::string html = std::string(kWordHead) +
      "<head><meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">"
      "<meta name=Generator content=\"Microsoft Word 10\">"
      "<link rel=File-List href=\"page_files/filelist.xml\">"
      "<!--[if gte mso 9]><xml><o:DocumentProperties><o:Author>A</o:Author></o:DocumentProperties></xml><![endif]-->"
      "<style>p.MsoNormal {margin:0cm; font-size:12.0pt} p.Code {mso-style-name:Code}</style></head>"
      "<body lang=DE style='tab-interval:35.4pt'><div class=Section1>"
      "<p class=MsoNormal><span lang=RU>Привет, 世界 €<o:p></o:p></span></p>"
      "<p class=MsoListBullet style='mso-list:l0 level1 lfo1'><![if !supportLists]><span style='font-family:Symbol'>"
      "·<span style='font:7.0pt \"Times New Roman\"'>&nbsp;&nbsp; </span></span><![endif]>Erstens</p>"
      "<p class=MsoListBullet style='mso-list:l0 level1 lfo1'><![if !supportLists]>·<![endif]>Zweitens</p>"
      "<p class=Code>if&nbsp;(x)&nbsp;{</p><p class=Code>return&nbsp;&nbsp;y;</p>"
      "<table class=MsoTableGrid><tr style='height:5pt' x:num><td width=100 height=20 lang=DE valign=top>"
      "<p class=MsoNormal><![if !vml]><img width=32 src=\"page_files/image001.gif\"><![endif]></p></td></tr></table>"
      "<p class=MsoNormal><o:p>&nbsp;</o:p></p>"
      "</div></body></html>";
  ParsedDocument doc(html);
  WordClean(doc.lexer, doc.root);
  // The meta, link and style elements and the o:p tags are gone, but the conditional comment stays
  // because it is a comment and not a section. Each list marker left with its !supportLists
  // section. The cell loses width, height and lang but keeps valign, while the image keeps its
  // width.
  EXPECT_EQ(doc.Tree(),
            "html(head(C\"[if gte mso 9]><xml><o:DocumentProperties><o:Author>A</o:Author></o:DocumentProperties>"
            "</xml><![endif]--\"*title)body[style=tab-interval:35.4pt](div[class=Section1]("
            "p[class=MsoNormal](\"Привет, 世界 €\")"
            "*ul(*li[class=MsoListBullet style=mso-list:l0 level1 lfo1](\"Erstens\")"
            "*li[class=MsoListBullet style=mso-list:l0 level1 lfo1](\"Zweitens\"))"
            "*pre(\"if (x) {\"\"\n\"\"return  y;\"\"\n\")"
            "table[class=MsoTableGrid](tr[style=height:5pt](td[valign=top](p[class=MsoNormal]("
            "S\"if !vml\"img[width=32 src=page_files/image001.gif]))))"
            "p[class=MsoNormal](\"\"))))");
  EXPECT_TRUE(VerifyHtmlTreeLinks(doc.root));
}

TEST(WordCleanup, WordAttributes) {
  ParsedDocument doc("<table><tr width=1 x:num><td width=\"100\" height=2 lang=en class=c>x<img width=\"100\">");
  CleanWordHtml(doc.lexer, doc.root);  // no html element with xmlns:o: untouched
  EXPECT_NE(doc.Tree().find("td[width=100"), std::string::npos);
  htmlnode_info* n = doc.root;
  // Goes down through the last children until it meets the row. A node without children turns n
  // into null, which ends the loop and fails the assertion instead of running on.
  while (n != nullptr && (n->Element == nullptr || std::strcmp(n->Element, "tr") != 0))
    n = n->FirstChild != nullptr ? n->LastChild : nullptr;
  ASSERT_NE(n, nullptr);
  // The calls go to the row, its cell and the image one by one. Both the cell and the image carry
  // a width of 100, but only the cell loses it: on an image the size is content.
  StripWordAttributes(n);
  StripWordAttributes(n->FirstChild);
  StripWordAttributes(n->FirstChild->LastChild);
  EXPECT_EQ(doc.Tree(), InBody("table(tr(td[class=c](\"x\"img[width=100])))"));
}

// A no-break space takes two bytes in UTF-8 and a blank only one, so the text gets shorter while
// the multi-byte characters around it must stay whole. Two in a row become two blanks and are not
// merged.
TEST(WordCleanup, NoBreakSpacesBecomeBlanks) {
  ParsedDocument doc("<p>a&nbsp;&#x4E16;&nbsp;<b>x&nbsp;\xD0\x96</b></p><p>c&nbsp;&nbsp;b</p>");
  NbspToBlanks(doc.lexer, doc.root);
  EXPECT_EQ(doc.Tree(), InBody("p(\"a \xE4\xB8\x96 \"b(\"x \xD0\x96\"))p(\"c  b\")"));
}

TEST(WordCleanup, Utf8Sequences) {
  struct Case {
    std::string bytes;
    uint32_t character;
    // Counts the bytes after the first, so it is 0 for a single byte and also for a sequence that
    // is rejected, where the first byte itself is returned as the character. For E2 82 AC the
    // parts 2, 02 and 2C combine to 0x20AC with a count of 2.
    int count;
  };
  const Case cases[] = {
      {"A", 'A', 0},
      {"\xC2\xA0", 0xA0, 1},
      {"\xE2\x82\xAC", 0x20AC, 2},
      {"\xF0\x9F\x98\x80", 0x1F600, 3},
      {"\xF8\x88\x80\x80\x80", 0x200000, 4},
      {"\xE2\x82", 0xE2, 0},       // cut short
      {"\xE2\x41\xAC", 0xE2, 0},   // not a continuation
      {"\x80", 0x80, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value the function never reports, so that a call which left it unset would fail
    // the check.
    int count = -1;
    EXPECT_EQ(DecodeUtf8Sequence(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), &count),
              c.character);
    EXPECT_EQ(count, c.count);
    // Only real multi-byte sequences are encoded back. A rejected one returns its first byte as a
    // character, whose encoding would not be the original bytes.
    if (c.count > 0) {
      unsigned char out[8] = {};
      unsigned char* end = EncodeUtf8Char(out, c.character);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), end - out), c.bytes);
    }
  }
}

// The driver skips a pass when the tree check noted nothing it reworks: a
// pass must then change nothing, and a page a pass changes must be noted.
TEST(ImportCleanup, PassesChangeOnlyWhatTheNotesName) {
  struct Step {
    const char* name;
    Pass pass;
    uint32_t shape;  // noted shape that lets the pass run on an untouched tree
    uint32_t tags;   // tags that let it run on a reworked one
  };
  const Step steps[] = {
      {"paragraph divs", [](htmllexer_info*, htmlnode_info* r) { UnwrapParagraphDivs(r); }, CleanupBareDivOfParagraph,
       CleanupDiv | CleanupParagraph},
      {"indented lists", [](htmllexer_info*, htmlnode_info* r) { IndentListsToBlockquotes(r); },
       CleanupListOfOneImplicit, CleanupList},
      {"row groups", [](htmllexer_info*, htmlnode_info* r) { UnwrapRowGroups(r); }, 0, CleanupRowGroup},
      {"line breaks", RemoveStrayLineBreaks, 0, CleanupBreak},
      {"rowspans", ClampCellRowspans, 0, CleanupCell},
  };
  // The pages mix work for the passes with near misses, such as a div with an id or an ordinary
  // list, so that both directions of the rule are exercised.
  const char* pages[] = {
      "<p>plain <b>bold</b> <i>it</i> <a href=\"x\">link</a></p>",
      "<div><p>x</p></div>",
      "<div id=\"k\"><p>x</p></div><div>y<p>z</p></div>",
      "<ul><ul><li>x</li></ul></ul>",
      "<ul><li>x</li><li>y</li></ul><ol><li>z</li></ol><dl><dt>t<dd>d</dl>",
      "<blockquote><p>q</p></blockquote>",
      "<table><tbody><tr><td>x</td></tr></tbody></table>",
      "<table><tr><td rowspan=\"3\">a<br></td></tr></table>",
      "<table><tr><th rowspan=0>a</th></tr></table>",
      "x<br> <p>y</p><ul><li>z<br></li></ul>",
      "<menu><menu><li>m</li></menu></menu><dir><li>d</li></dir>",
  };
  int changed[std::size(steps)] = {};
  for (const char* page : pages) {
    for (size_t k = 0; k < std::size(steps); ++k) {
      const Step& step = steps[k];
      // Parsed anew for every step, so each pass meets the untouched tree and not what an earlier
      // pass left.
      ParsedDocument doc(page);
      cleanupneeds_info needs;
      // The notes are gathered by the visitor during the link check and must be complete before
      // the pass runs, since they describe the tree it is about to change.
      ASSERT_TRUE(VerifyHtmlTreeLinksVisiting(doc.root, [&needs](const htmlnode_info* n) { NoteCleanupNeeds(needs, n); }));
      const std::string before = doc.Tree();
      step.pass(doc.lexer, doc.root);
      // Notes may be wider than the actual work, so a page that did not change proves nothing and
      // is not checked. Only a change without a matching note would be an error.
      if (doc.Tree() == before) continue;
      ++changed[k];
      EXPECT_TRUE(step.shape == 0 || (needs.Shapes & step.shape) != 0) << step.name << ": " << page;
      // All tags of the step have to be present, not just one: for the paragraph divs a page needs
      // both a div and a paragraph.
      EXPECT_EQ(needs.Present & step.tags, step.tags) << step.name << ": " << page;
    }
  }
  for (size_t k = 0; k < std::size(steps); ++k) EXPECT_GT(changed[k], 0) << steps[k].name;  // every pass met its work
  // b in b and an inferred blockquote are only ever linked by hand (the
  // latter by the list pass).
  testsupport::LexerUnderTest t;
  htmlnode_info* root = NewHtmlNode(&t.parser);
  root->Type = NodeRoot;
  // Nests each element in one of the same name, the only form that sets the shape. The root is
  // emptied after each round so that the second does not see the first one's nodes.
  for (const char* outer : {"b", "i"}) {
    htmlnode_info* o = testsupport::MakeElement(t.parser, outer);
    LinkLastChild(root, o);
    LinkLastChild(o, testsupport::MakeElement(t.parser, outer));
    cleanupneeds_info needs;
    ASSERT_TRUE(VerifyHtmlTreeLinksVisiting(root, [&needs](const htmlnode_info* n) { NoteCleanupNeeds(needs, n); }));
    EXPECT_NE(needs.Shapes & CleanupNestedBoldItalic, 0u) << outer;
    RemoveAllChildren(root);
  }
  // The counterpart: an i in a b notes both tags but not the nested shape.
  LinkLastChild(root, testsupport::MakeElement(t.parser, "b"));
  LinkLastChild(root->FirstChild, testsupport::MakeElement(t.parser, "i"));
  cleanupneeds_info mixed;
  VerifyHtmlTreeLinksVisiting(root, [&mixed](const htmlnode_info* n) { NoteCleanupNeeds(mixed, n); });
  EXPECT_EQ(mixed.Shapes & CleanupNestedBoldItalic, 0u);
  EXPECT_EQ(mixed.Present & (CleanupBold | CleanupItalic), CleanupBold | CleanupItalic);
  RemoveAllChildren(root);
  // Both kinds of blockquote set the tag, but only the inferred one sets the shape and is turned
  // into a div, which stays marked as inferred. One that the page wrote is left alone.
  for (const bool inferred : {false, true}) {
    htmlnode_info* quote = testsupport::MakeElement(t.parser, "blockquote");
    quote->Implicit = inferred;
    LinkLastChild(root, quote);
    cleanupneeds_info needs;
    VerifyHtmlTreeLinksVisiting(root, [&needs](const htmlnode_info* n) { NoteCleanupNeeds(needs, n); });
    EXPECT_NE(needs.Present & CleanupBlockquote, 0u);
    EXPECT_EQ((needs.Shapes & CleanupImplicitBlockquote) != 0, inferred);
    BlockquotesToIndentedDivs(root);
    EXPECT_EQ(testsupport::DumpParsedTree(t.lexer, root),
              inferred ? "*div[style=margin-left: 2em]" : "blockquote");
    RemoveAllChildren(root);
  }
  FreeHtmlNodeChain(root);
}
