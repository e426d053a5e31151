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
  std::string latest;  // the tag with only the latest of each repeated name
  int written = 0;     // attributes and server sections

  ManyAttributes(const char* element, int count, int repeatEvery) {
    tag = std::string("<") + element;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      const bool repeat = repeatEvery > 0 && i > 0 && i % repeatEvery == 0;
      // Repeats reach back near and far, and some name a repeat again.
      const std::string name =
          repeat ? names[i % (3 * repeatEvery) == 0 ? i / 2 : i - 1] : "a" + std::to_string(i);
      names.push_back(name);
    }
    std::map<std::string, int> last;
    for (int i = 0; i < count; ++i) last[names[i]] = i;
    tag = latest = std::string("<") + element;
    for (int i = 0; i < count; ++i) {
      const std::string one = " " + names[i] + "=" + std::to_string(i);
      if (i % 7 == 3) {
        tag += " <% s%>";
        latest += " <% s%>";
        ++written;
      }
      tag += one;
      if (last[names[i]] == i) latest += one;
      ++written;
    }
    tag += ">";
    latest += ">";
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
    // A short tag keeps every attribute written; a long one only the latest
    // of each repeated name (nothing reads these names past the latest), in
    // its place.
    int kept = 0;
    for (size_t at = run.tag.find("=\""); at != std::string::npos; at = run.tag.find("=\"", at + 1)) ++kept;
    if (many.written <= 32) EXPECT_EQ(kept, c.count) << c.element << " " << c.count;
    else EXPECT_EQ(run.tag, TagRun(many.latest).tag) << c.element << " " << c.count;
  }
}

// The attribute reports of a tag, in order, with the versions and access
// problems its checks leave.
struct CheckOutcome {
  std::vector<std::string> reports;
  uint32_t versions = 0;
  uint32_t access = 0;
  bool operator==(const CheckOutcome&) const = default;
};

CheckOutcome OutcomeOf(const htmlparser_info& parser, const htmllexer_info* lexer) {
  CheckOutcome out;
  for (const auto& m : parser.Messages)
    if (m.kind == ParserMessageKind::Attribute) out.reports.push_back(m.text);
  out.versions = lexer->Versions;
  out.access = lexer->AccessProblems;
  return out;
}

TEST(AttributeChecks, ALongTagKeepsTheLatestOfRepeatsAndReportsAsIfItKeptAll) {
  // Names the checks, the clean-up or the import read past their latest
  // occurrence (value checks, font attributes applied one by one, script
  // types searched by value, attributes the clean-up takes away) keep every
  // occurrence; the others only their latest.
  struct Name {
    const char* name;
    bool everyOneKept;
  };
  const Name names[] = {{"title", false}, {"alt", false},   {"zork", false},  {"xml:lang", false},
                        {"align", true},  {"src", true},    {"width", true},  {"size", true},
                        {"face", true},   {"type", true},   {"style", true},  {"id", true},
                        {"name", true},   {"valign", true}, {"ismap", false}, {"summary", false}};
  const char* const values[] = {"v", "left", "a\\b", nullptr, "absmiddle", "top", "€"};
  // Distinct names: a long tag with nothing to fold.
  std::vector<std::string> distinctNames;
  for (int i = 0; i < 50; ++i) distinctNames.push_back(std::string("d").append(std::to_string(i)));
  std::vector<Name> distinct;
  for (const std::string& d : distinctNames) distinct.push_back({d.c_str(), false});
  for (const char* element : {"p", "img", "area", "table", "td", "caption", "a", "font", "hr", "script", "link"}) {
    for (int count : {40, 300, 0, -1}) {
      std::vector<std::pair<const Name*, const char*>> written;
      uint32_t seed = 7;
      for (int i = 0; i < (count > 0 ? count : 70); ++i) {
        seed = seed * 1103515245u + 12345u;
        const char* value = values[(seed >> 16) % std::size(values)];
        if (count == 0)  // the distinct names, then repeats of names that are never folded
          written.emplace_back(i < 50 ? &distinct[i] : &names[4 + (seed >> 8) % 10], value);
        else if (count < 0)  // the distinct names, then repeats of them among the others
          written.emplace_back(i < 50 ? &distinct[i] : (seed >> 8) % 2 ? &distinct[(seed >> 9) % 50] : &names[(seed >> 10) % std::size(names)], value);
        else
          written.emplace_back(&names[(seed >> 8) % (i < count / 2 ? 4 : std::size(names))], value);
      }
      auto one = [](const std::pair<const Name*, const char*>& w) {
        return std::string(" ") + w.first->name + (w.second ? std::string("=\"") + w.second + "\"" : "");
      };
      std::string tag = std::string("<") + element, latest = tag;
      for (size_t i = 0; i < written.size(); ++i) {
        tag += one(written[i]);
        bool later = false;
        for (size_t j = i + 1; j < written.size(); ++j) later = later || written[j].first == written[i].first;
        if (written[i].first->everyOneKept || !later) latest += one(written[i]);
      }
      tag += ">";
      latest += ">";
      TagRun run(tag);
      EXPECT_EQ(run.tag, TagRun(latest).tag) << tag;

      // The same checks on a node holding every attribute written.
      TagRun all("");
      htmlnode_info* node = NewHtmlNode(&all.parser);
      ASSERT_NE(node, nullptr);
      node->Type = NodeStart;
      node->Element = DupParserText(element, &all.parser);
      node->Tag = TagForElement(all.parser, element);
      ASSERT_NE(node->Tag, nullptr) << element;
      for (size_t i = written.size(); i-- > 0;) AddNodeAttribute(node, written[i].first->name, written[i].second, &all.parser);
      all.lexer->Versions &= node->Tag->Versions;
      CheckTagAttributes(all.lexer, node);
      const CheckOutcome expected = OutcomeOf(all.parser, all.lexer);
      EXPECT_FALSE(expected.reports.empty());
      EXPECT_TRUE(OutcomeOf(run.parser, run.lexer) == expected) << tag;
      FreeHtmlNodeChain(node);
    }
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
