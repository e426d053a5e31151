// Attribute checks as the tokenizer runs them on a start tag: repeats,
// versions, unknown names and values, and the attributes some elements gain.
#include "htmlparse/attribute_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "htmlparse/dictionaries.h"
#include "htmlparse/tokenizer.h"
#include "support/token_dump.h"

namespace {

struct TagRun {
  htmlparser_info parser;
  std::string input;
  std::unique_ptr<htmlstream_info> stream;
  htmllexer_info* lexer = nullptr;
  std::string tag;  // the first token, dumped

  explicit TagRun(std::string text, const std::function<void(parseroptions_info&)>& setup = {},
                  const std::function<void(htmllexer_info*)>& before = {})
      : input(std::move(text)) {
    if (setup) setup(parser.Options);
    stream = OpenHtmlSpanStream(&parser, reinterpret_cast<const uint8_t*>(input.data()),
                                reinterpret_cast<const uint8_t*>(input.data()) + input.size());
    lexer = CreateHtmlLexer(stream.get());
    stream->Lexer = lexer;
    if (before) before(lexer);
    tag = testsupport::DumpTokens(lexer, ModeMixed);
  }
  ~TagRun() { DestroyHtmlLexer(lexer); }
  // The repeat reports, in order, by the name each names.
  std::vector<std::string> Repeats() const {
    std::vector<std::string> names;
    const std::string mark = "repeated attribute \"";
    for (const auto& m : parser.Messages) {
      const size_t at = m.text.find(mark);
      if (at != std::string::npos) names.push_back(m.text.substr(at + mark.size(), m.text.size() - at - mark.size() - 1));
    }
    return names;
  }
  int Count(const std::string& part) const {
    int n = 0;
    for (const auto& m : parser.Messages) n += m.text.find(part) != std::string::npos;
    return n;
  }
};

TEST(AttributeChecks, RepeatsAreCountedByEachPass) {
  EXPECT_EQ(TagRun("<p align=left align=right>").Count("repeated attribute \"align\""), 1);
  EXPECT_EQ(TagRun("<img src=a alt=b align=left align=right>").Count("repeated attribute \"align\""), 3);
  EXPECT_EQ(TagRun("<p ALIGN=left align=right align=center>").Count("repeated attribute"), 2);
}

// A tag of count attributes named a<i>, where every repeatEvery-th one
// names an earlier attribute again; server sections
// between some of them. Also answers the repeat reports of one pass: the
// list runs last-first, and an attribute is reported when a same-named one
// was written before it.
struct ManyAttributes {
  std::string tag;
  std::vector<std::string> expected;

  ManyAttributes(const char* element, int count, int repeatEvery) {
    tag = std::string("<") + element;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      const bool repeat = repeatEvery > 0 && i > 0 && i % repeatEvery == 0;
      // Repeats reach back near and far, and some name a repeat again.
      const std::string name =
          repeat ? names[i % (3 * repeatEvery) == 0 ? i / 2 : i - 1] : "a" + std::to_string(i);
      if (i % 7 == 3) tag += " <% s%>";
      tag += " " + name + "=" + std::to_string(i);
      names.push_back(name);
    }
    tag += ">";
    std::map<std::string, bool> seen;
    std::vector<bool> earlier(names.size());
    for (size_t i = 0; i < names.size(); ++i) earlier[i] = !seen.emplace(names[i], true).second;
    for (size_t i = names.size(); i-- > 0;)
      if (earlier[i]) expected.push_back(names[i]);
  }
};

TEST(AttributeChecks, RepeatsAmongManyAttributesAreReportedAsOnePairwiseLookReportsThem) {
  struct Case {
    const char* element;
    int count;
    int repeatEvery;
    int passes;  // repeat passes the element's checks run
  };
  // Short lists and long ones (past the table threshold) and a tag of
  // 20,000 attributes; marquee reports no unknown names, so every repeat
  // report is kept.
  const Case cases[] = {
      {"marquee", 12, 3, 1}, {"marquee", 32, 4, 1}, {"marquee", 33, 4, 1},     {"img", 40, 5, 3},
      {"img", 90, 5, 3},     {"p", 100, 4, 1},      {"td", 50, 3, 2},      {"table", 70, 2, 3},      {"marquee", 20000, 101, 1},
  };
  for (const Case& c : cases) {
    ManyAttributes many(c.element, c.count, c.repeatEvery);
    TagRun run(many.tag);
    std::vector<std::string> expected;
    for (int pass = 0; pass < c.passes; ++pass) expected.insert(expected.end(), many.expected.begin(), many.expected.end());
    ASSERT_FALSE(many.expected.empty());
    EXPECT_EQ(run.Repeats(), expected) << c.element << " " << c.count;
    // Nothing is dropped: every attribute written is in the tag.
    int written = 0;
    for (size_t at = run.tag.find("=\""); at != std::string::npos; at = run.tag.find("=\"", at + 1)) ++written;
    EXPECT_GE(written, c.count) << c.element << " " << c.count;
  }
}

TEST(AttributeChecks, RepeatsAreFoundWithoutCaseOnAnyList) {
  // Names as a copy of a list may carry them (the tokenizer folds them).
  for (int count : {8, 40, 100}) {
    TagRun run("");
    htmlnode_info* node = NewHtmlNode(&run.parser);
    ASSERT_NE(node, nullptr);
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
      const std::string name = (i % 2 ? "Name" : "x") + std::to_string(i / 2 % 3 == 0 ? 0 : i);
      AddNodeAttribute(node, i % 4 == 1 ? ("NAME" + name.substr(4)).c_str() : name.c_str(), "v", &run.parser);
    }
    // The list as written is the source order here; reports run down it and
    // name each attribute with a same-named one after it.
    std::vector<std::string> names;
    for (const htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next) names.emplace_back(a->Name);
    for (size_t i = 0; i < names.size(); ++i) {
      for (size_t j = i + 1; j < names.size(); ++j) {
        if (CompareParserTextNoCase(names[i].c_str(), names[j].c_str()) == 0) {
          expected.push_back(names[i]);
          break;
        }
      }
    }
    ASSERT_FALSE(expected.empty());
    CheckRepeatedAttributes(run.lexer, node);
    EXPECT_EQ(run.Repeats(), expected) << count;
    FreeHtmlNodeChain(node);
  }
}

TEST(AttributeChecks, ElementsGainTheAttributesTheyNeed) {
  struct Case {
    const char* input;
    const char* tag;
    int lacksType;
  };
  const Case cases[] = {
      {"<script language=JavaScript1.2>", "<script language=\"JavaScript1.2\" type=\"text/javascript\">", 0},
      {"<script language=JScript>", "<script language=\"JScript\" type=\"text/javascript\">", 0},
      {"<script language=vbscript>", "<script language=\"vbscript\">", 0},
      {"<script>", "<script type=\"text/javascript\">", 0},
      {"<script type=text/x>", "<script type=\"text/x\">", 0},
      {"<style>", "<style type=\"text/css\">", 1},
      {"<style media=screen type=text/css>", "<style type=\"text/css\" media=\"screen\">", 0},
      {"<link rel=stylesheet href=a.css>", "<link href=\"a.css\" rel=\"stylesheet\" type=\"text/css\">", 1},
      {"<link rel=Stylesheet href=a.css>", "<link href=\"a.css\" rel=\"Stylesheet\">", 0},
  };
  for (const Case& c : cases) {
    TagRun run(c.input);
    EXPECT_EQ(run.tag, c.tag) << c.input;
    EXPECT_EQ(run.Count("lacks \"type\" attribute"), c.lacksType) << c.input;
  }
}

TEST(AttributeChecks, ImagesAndAreas) {
  TagRun noAlt("<img src=a.gif>");
  EXPECT_EQ(noAlt.lexer->AccessProblems & AccessImgWithoutAlt, AccessImgWithoutAlt);
  EXPECT_EQ(noAlt.tag, "<img src=\"a.gif\">");  // alt-text is never set here
  EXPECT_EQ(noAlt.Count("lacks \"alt\" attribute"), 1);
  TagRun altText("<img src=a.gif>", [](parseroptions_info& o) {
    o.HasAltText = true;
    o.AltText = "Bild €";
  });
  EXPECT_EQ(altText.tag, "<img src=\"a.gif\" alt=\"Bild €\">");
  TagRun noSrc("<img alt=x ismap>");
  EXPECT_EQ(noSrc.Count("lacks \"src\" attribute"), 1);
  EXPECT_EQ(noSrc.Count("should use client-side image map"), 1);
  EXPECT_EQ(TagRun("<img alt=x datafld=f>").Count("lacks \"src\""), 0);
  TagRun sized("<img src=a alt=b width=3>");
  EXPECT_EQ(sized.lexer->Versions & VersionHtml20, 0u);
  TagRun area("<area shape=rect>");
  EXPECT_EQ(area.lexer->AccessProblems & AccessAreaWithoutAlt, AccessAreaWithoutAlt);
  EXPECT_EQ(area.Count("lacks \"href\" attribute"), 1);
}

TEST(AttributeChecks, BackslashesInUrls) {
  EXPECT_EQ(TagRun("<img alt=x src=\"a\\b\\c.gif\">").tag, "<img src=\"a/b/c.gif\" alt=\"x\">");
  EXPECT_EQ(TagRun("<a href=\"a\\b\">").tag, "<a href=\"a\\b\">");  // a checks no attribute one by one
  EXPECT_EQ(TagRun("<img alt=x src=\"a\\b\">", [](parseroptions_info& o) { o.FixBackslash = 0; }).tag,
            "<img src=\"a\\b\" alt=\"x\">");
}

TEST(AttributeChecks, UnknownAttributesAndValues) {
  EXPECT_EQ(TagRun("<font zork=1>").Count("unknown attribute \"zork\""), 1);
  EXPECT_EQ(TagRun("<marquee zork=1>").Count("unknown attribute"), 0);
  EXPECT_EQ(TagRun("<p align=middle>").Count("unknown attribute value \"middle\""), 1);
  EXPECT_EQ(TagRun("<p align>").Count("attribute \"align\" lacks value"), 1);
  EXPECT_EQ(TagRun("<img src=a alt=b align=left>").Count("unknown attribute value"), 0);
  TagRun proprietary("<img src=a alt=b align=absmiddle>");
  EXPECT_EQ(proprietary.Count("proprietary attribute value \"absmiddle\""), 1);
  EXPECT_EQ(proprietary.lexer->Versions & ~VersionProprietary, 0u);
  EXPECT_EQ(TagRun("<td valign=left>").Count("unknown attribute value"), 0);  // cells skip value checks
  EXPECT_EQ(TagRun("<p xml:lang=en>").Count("has XML attribute"), 1);
  EXPECT_EQ(TagRun("<p xml:lang=en>", [](parseroptions_info& o) { o.OutputXml = 1; }).Count("has XML attribute"), 0);
  EXPECT_EQ(TagRun("<hr src=x>").Count("proprietary attribute value \"src\""), 1);
}

TEST(AttributeChecks, VersionsNarrowed) {
  TagRun cell("<td width=3>");
  EXPECT_EQ(cell.lexer->Versions & VersionStrict, 0u);
  EXPECT_NE(cell.lexer->Versions & VersionLoose, 0u);
  TagRun title("<a title=x>");
  EXPECT_EQ(title.lexer->Versions & ~VersionAllHtml, 0u);
  TagRun left("<caption align=left>");
  EXPECT_EQ(left.lexer->Versions & ~0x18u, 0u);
  TagRun top("<caption align=top>");
  EXPECT_EQ(top.lexer->Versions & ~0x1Eu, 0u);
  EXPECT_EQ(TagRun("<caption align=middle>").Count("unknown attribute value \"middle\""), 1);
}

TEST(AttributeChecks, TablesAndHtml) {
  TagRun table("<table border>", [](parseroptions_info& o) { o.OutputXml = 1; });
  EXPECT_EQ(table.tag, "<table border=\"1\">");
  EXPECT_EQ(table.lexer->AccessProblems & AccessTableWithoutSummary, AccessTableWithoutSummary);
  TagRun html32("<table>", {}, [](htmllexer_info* l) { l->DoctypeVersion = VersionHtml32; });
  EXPECT_EQ(html32.lexer->AccessProblems, 0u);
  EXPECT_EQ(TagRun("<table border>").tag, "<table border>");
  EXPECT_TRUE(TagRun("<html xmlns=\"http://www.w3.org/1999/xhtml\">").lexer->XmlnsSeen);
  EXPECT_EQ(TagRun("<a name=x id=y>").Count("id and name attribute value mismatch"), 1);
}

}  // namespace
