// Lists of real documentation pages, with blocks inside their items and
// blocks right after them, imported into an empty item and exported: the
// export read as a browser shows it (each item's marker, the number a
// browser counts for it, and its text) matches the page, and one more trip
// brings the same body back.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "support/host_fixture.h"
#include "support/records.h"

namespace importtest {
namespace {

struct listcase_info {
  const char* body;
  const char* shown;  // as the page shows it in a browser
};

class ListBlocksRoundTripTest : public altertest::AlterationTest {
 protected:
  std::string trip(const std::string& page) {
    const std::string path = dataDir() + "/list_page.htm";
    std::ofstream(path, std::ios::binary) << page;
    const uint32_t id = storeItem({testsupport::textRecord("")});
    connect(id);
    EXPECT_EQ(chunk("Everything")->AppendHTML("FILE", path.c_str(), ""), NOERROR) << page;
    reloadBody(id);
    connect(id);
    char* out = chunk("Everything")->GenerateHTML(nullptr, "HTML", "", 0, nullptr, nullptr);
    const std::string html = out ? out : "";
    TrackedFree(session_.get(), out);
    return html;
  }
  // Each row: a page and what a browser shows of it. The export shows the
  // same, and the second trip the same again.
  void expectShown(const std::vector<listcase_info>& cases);
  static std::string withoutIds(const std::string& html) {
    static const std::regex ids("pabid[0-9]+");
    const size_t body = html.find("<body");
    return std::regex_replace(body == std::string::npos ? html : html.substr(body), ids, "pabid");
  }
};

// The value of an attribute inside a tag's text, or -1.
long attributeNumber(const std::string& tag, const char* name) {
  const std::regex pattern(std::string("\\s") + name + "\\s*=\\s*[\"']?(-?[0-9]+)", std::regex::icase);
  std::smatch m;
  return std::regex_search(tag, m, pattern) ? std::stol(m[1]) : -1;
}

void appendUtf8(std::string& out, unsigned long c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text a character reference stands for.
std::string shownEntity(const std::string& entity) {
  if (entity == "nbsp") return " ";
  if (entity == "euro") return "\xE2\x82\xAC";
  if (entity == "amp") return "&";
  if (entity == "lt") return "<";
  if (entity == "gt") return ">";
  if (entity == "quot") return "\"";
  std::string out;
  if (entity.size() > 1 && entity[0] == '#') {
    const bool hex = entity[1] == 'x' || entity[1] == 'X';
    appendUtf8(out, std::stoul(entity.substr(hex ? 2 : 1), nullptr, hex ? 16 : 10));
    return out;
  }
  return "&" + entity + ";";
}

// The body as a reader sees it: "[" and "]" around an ordered list, "{"
// and "}" around a bulleted one, the number a browser counts for each
// ordered item ("3."), "*" for each bullet, and the visible text, blanks
// collapsed. Blocks and breaks count as blanks.
std::string shownLists(const std::string& html) {
  std::string out;
  struct level {
    bool ordered;
    long next;
    bool plain;  // list-style none: no markers
  };
  std::vector<level> lists;
  auto blank = [&] {
    if (!out.empty() && out.back() != ' ' && out.back() != '[' && out.back() != '{') out += ' ';
  };
  size_t at = html.find("<body");
  if (at == std::string::npos) at = 0;
  bool inHead = false;
  while (at < html.size()) {
    if (html[at] == '<') {
      const size_t end = html.find('>', at);
      if (end == std::string::npos) break;
      std::string tag = html.substr(at + 1, end - at - 1);
      std::string name;
      for (char ch : tag) {
        if (std::isspace(static_cast<unsigned char>(ch)) || ch == '>') break;
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
      if (name == "style" || name == "script") inHead = true;
      if (name == "/style" || name == "/script") inHead = false;
      if (name == "ol" || name == "ul") {
        blank();
        const long start = attributeNumber(tag, "start");
        const bool plain = std::regex_search(tag, std::regex("list-style[-a-z]*:\\s*none", std::regex::icase));
        lists.push_back({name == "ol", start >= 0 ? start : 1, plain});
        if (!plain) out += name == "ol" ? "[" : "{";
      } else if ((name == "/ol" || name == "/ul") && !lists.empty()) {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        if (!lists.back().plain) out += lists.back().ordered ? "]" : "}";
        lists.pop_back();
        out += ' ';
      } else if (name == "li") {
        blank();
        if (!lists.empty() && lists.back().plain) {
        } else if (lists.empty() || !lists.back().ordered) {
          out += "* ";
        } else {
          const long value = attributeNumber(tag, "value");
          if (value >= 0) lists.back().next = value;
          out += std::to_string(lists.back().next++) + ". ";
        }
      } else if (name != "a" && name != "/a" && name != "span" && name != "/span" && name != "font" &&
                 name != "/font" && name != "b" && name != "/b" && name != "code" && name != "/code" && name != "tt" &&
                 name != "/tt") {
        blank();
      }
      at = end + 1;
      continue;
    }
    const char ch = html[at++];
    if (inHead) continue;
    if (ch == '&') {
      const size_t end = html.find(';', at);
      const std::string entity = end == std::string::npos ? "" : html.substr(at, end - at);
      if (entity == "nbsp" || entity == "#160") blank();
      else out += shownEntity(entity);
      at = end == std::string::npos ? html.size() : end + 1;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(ch))) blank();
    else out += ch;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}


// A block inside a list item belongs to that item, and each item keeps the
// number a browser counts for it: the blocks came out as paragraphs of
// their own, which ended the list and began it again at 1.
void ListBlocksRoundTripTest::expectShown(const std::vector<listcase_info>& cases) {
  for (const listcase_info& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string page =
        std::string("<html><head><meta charset=\"utf-8\"></head><body>") + c.body + "</body></html>";
    EXPECT_EQ(shownLists(page), c.shown) << "the page itself";
    const std::string first = trip(page);
    EXPECT_EQ(shownLists(first), c.shown) << first;
    const std::string second = trip(first);
    EXPECT_EQ(withoutIds(second), withoutIds(first));
  }
}

TEST_F(ListBlocksRoundTripTest, BlocksInsideItemsStayInTheirItems) {
  expectShown({
      {("<ol><li><p>Create \xE2\x82\xAC:</p><pre>$ echo hi</pre></li><li><p>Copy:</p><pre>$ cp a b</pre></li>"
        "<li>Done \xE5\xA3\xB2.</li></ol>"),
       "[1. Create \xE2\x82\xAC: $ echo hi 2. Copy: $ cp a b 3. Done \xE5\xA3\xB2.]"},
      {"<ol><li>Item with a pre:<pre>code \xD0\x9F\xD1\x80\xD0\xB8</pre></li><li>Next</li></ol>",
       "[1. Item with a pre: code \xD0\x9F\xD1\x80\xD0\xB8 2. Next]"},
      {"<ul><li>Item<p>para \xF0\x9F\x98\x80</p></li><li>b</li></ul>", "{* Item para \xF0\x9F\x98\x80 * b}"},
      {"<ol><li><p>one</p><p>two</p></li><li><div>three</div>four</li></ol><p>after</p>",
       "[1. one two 2. three four] after"},
      {"<ol><li>a<h3>\xE5\xA3\xB2 title</h3>text</li><li>b</li></ol>", "[1. a \xE5\xA3\xB2 title text 2. b]"},
      // What follows a nested list in its item stays in that item, at its
      // indent, and the count goes on (it went into the nested list's last
      // item, or out as an item of its own).
      {("<ol><li>a \xD0\x9E\xD0\xB4\xD0\xB8\xD0\xBD<ul><li>b \xE4\xBA\x8C</li></ul><p>more of a \xE2\x82\xAC</p></li>"
        "<li>c</li></ol>"),
       "[1. a \xD0\x9E\xD0\xB4\xD0\xB8\xD0\xBD {* b \xE4\xBA\x8C} more of a \xE2\x82\xAC 2. c]"},
      {"<ol><li>a<ol><li>b</li></ol>after \xE5\xA3\xB2</li><li>c</li></ol>", "[1. a [1. b] after \xE5\xA3\xB2 2. c]"},
      {"<ol><li>a<ul><li>b</li></ul><pre>code \xF0\x9F\x98\x80</pre></li><li>c</li></ol>",
       "[1. a {* b} code \xF0\x9F\x98\x80 2. c]"},
      {"<ul><li>a<ol><li>b</li><li>c</li></ol><div>\xD0\x9F d</div><p>e</p></li><li>f</li></ul><p>x</p>",
       "{* a [1. b 2. c] \xD0\x9F d e * f} x"},
      // A nested list in a block of its item: the item's line ends before
      // it once, not once more on each trip.
      {("<ul><li><p>If \xE2\x82\xAC either</p><div class=\"ulist\"><ul><li><p>it \xE5\xA3\xB2</p></li></ul></div></li>"
        "<li>z</li></ul><p>end</p>"),
       "{* If \xE2\x82\xAC either {* it \xE5\xA3\xB2} * z} end"},
  });
}

// A block right after a list is no item of it, and leaves no empty item.
TEST_F(ListBlocksRoundTripTest, BlocksAfterAListAreNoItems) {
  expectShown({
      {"<h2>M</h2><ul><li>x \xE2\x82\xAC</li></ul><h3>Next</h3>", "M {* x \xE2\x82\xAC} Next"},
      {"<ol><li>a</li><li>b</li></ol><pre>code(\xD0\x9F);</pre>", "[1. a 2. b] code(\xD0\x9F);"},
      {"<ul><li>a \xE5\xA3\xB2</li></ul><blockquote>q</blockquote>", "{* a \xE5\xA3\xB2} q"},
      {"<p>x</p><ol><li>a</li></ol><h2>\xF0\x9F\x98\x80</h2><p>y</p>", "x [1. a] \xF0\x9F\x98\x80 y"},
      // Two ordered lists side by side count apart.
      {"<ol><li>a</li><li>b</li></ol><ol><li>\xD0\x9F</li></ol>", "[1. a 2. b] [1. \xD0\x9F]"},
      {"<p>x</p><ol><li>a</li></ol>\n<ol><li>b \xE2\x82\xAC</li><li>c</li></ol>", "x [1. a] [1. b \xE2\x82\xAC 2. c]"},
      // A list in a block after a list, or one further in, comes after it,
      // not nested in its last item, and an ordered one after it counts
      // from 1.
      {"<ol><li>one</li><li>two \xE5\xA3\xB2</li></ol><div style=\"margin-left:2em\"><ul><li>x</li></ul></div>",
       "[1. one 2. two \xE5\xA3\xB2] {* x}"},
      {("<p>\xD0\x9F</p><ol><li>a</li><li>b</li></ol><div style=\"margin-left:2em\"><ol><li>x \xE2\x82\xAC</li></ol></div>"
        "<ol><li>y</li></ol><p>z</p>"),
       "\xD0\x9F [1. a 2. b] [1. x \xE2\x82\xAC] [1. y] z"},
      {"<div><ol><li>a</li></ol></div><div style=\"margin-left:1em\"><ol><li>\xF0\x9F\x98\x80</li></ol></div>",
       "[1. a] [1. \xF0\x9F\x98\x80]"},
      {("<style>ul{margin-left:20px}</style><ul><li>a</li></ul><ul style=\"margin-left:0\"><li>b \xE5\xA3\xB2</li></ul>"
        "<ul><li>c</li></ul>"),
       "{* a} {* b \xE5\xA3\xB2} {* c}"},
  });
}

}  // namespace
}  // namespace importtest

namespace importtest {
namespace {

// Nested lists under a page margin set in a style sheet stay nested: each
// level further in than the one around it (they went out as lists side by
// side, all at one indent).
TEST_F(ListBlocksRoundTripTest, NestedListsUnderAPageMarginStayNested) {
  expectShown({
      {("<style>body{margin:0}</style><p>\xD0\x92\xD1\x81\xD1\x82</p><ul><li>\xD0\xBE\xD0\xB4\xD0\xB8\xD0\xBD<ul>"
        "<li>\xE4\xBA\x8C \xE2\x82\xAC<ul><li>\xE4\xB8\x89</li></ul></li></ul></li><li>\xF0\x9F\x98\x80</li></ul><p>x</p>"),
       ("\xD0\x92\xD1\x81\xD1\x82 {* \xD0\xBE\xD0\xB4\xD0\xB8\xD0\xBD {* \xE4\xBA\x8C \xE2\x82\xAC {* \xE4\xB8\x89}}"
        " * \xF0\x9F\x98\x80} x")},
      {"<style>body{margin-left: 2em}</style><ol><li>a<ol><li>b \xE5\xA3\xB2</li><li>c</li></ol></li><li>d</li></ol>",
       "[1. a [1. b \xE5\xA3\xB2 2. c] 2. d]"},
  });
}

// A list without markers shows none: its items are plain lines at its
// indent.
TEST_F(ListBlocksRoundTripTest, ListWithoutMarkersShowsNone) {
  expectShown({
      {"<ul style=\"list-style: none\"><li>a \xF0\x9F\x98\x80</li><li>b</li></ul><p>c</p>", "a \xF0\x9F\x98\x80 b c"},
  });
}

}  // namespace
}  // namespace importtest

namespace importtest {
namespace {

// The lines a browser shows of a body, blanks collapsed, joined by "|": a
// block begins and ends a line unless the line is empty, a break ends one
// even when it is empty (a break that ends a block's last line adds none).
std::string shownLines(const std::string& html) {
  static const std::regex blocks(
      "^/?(div|p|h[1-6]|pre|li|ol|ul|table|tr|td|th|blockquote|center|dl|dt|dd|body)$");
  std::vector<std::string> lines;
  std::string line;
  bool inHead = false, pre = false;
  auto endLine = [&](bool forced) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty() || forced) lines.push_back(line);
    line.clear();
  };
  size_t at = html.find("<body");
  if (at == std::string::npos) at = 0;
  while (at < html.size()) {
    if (html[at] == '<') {
      const size_t end = html.find('>', at);
      if (end == std::string::npos) break;
      std::string name;
      for (size_t i = at + 1; i < end && !std::isspace(static_cast<unsigned char>(html[i])); ++i)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i])));
      if (!name.empty() && name.back() == '/') name.pop_back();
      if (name == "style" || name == "script") inHead = true;
      if (name == "/style" || name == "/script") inHead = false;
      if (name == "pre") pre = true;
      if (name == "/pre") pre = false;
      if (name == "br") endLine(true);
      else if (std::regex_match(name, blocks)) endLine(false);
      at = end + 1;
      continue;
    }
    const char ch = html[at++];
    if (inHead) continue;
    if (ch == '\n' && pre) {
      endLine(true);
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(ch))) {
      if (!line.empty() && line.back() != ' ') line += ' ';
      continue;
    }
    if (ch == '&') {
      const size_t end = html.find(';', at);
      const std::string entity = end == std::string::npos ? "" : html.substr(at, end - at);
      line += shownEntity(entity);
      at = end == std::string::npos ? html.size() : end + 1;
      continue;
    }
    line += ch;
  }
  endLine(false);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "|" : "") + lines[i];
  return out;
}

// Lines the page does not have: an empty anchor between two blocks, a
// heading right before a pre, a list that opens a block.
TEST_F(ListBlocksRoundTripTest, NoBlankLinesThePageHasNot) {
  const struct {
    const char* body;
    const char* lines;
  } cases[] = {
      {"<div>a \xE2\x82\xAC</div><a id=\"i1\"></a><div>b</div>", "a \xE2\x82\xAC|b"},
      {"<p>x</p><a name=\"n\"></a>\n<p>\xE5\xA3\xB2</p>", "x|\xE5\xA3\xB2"},
      {"<h2>\xD0\x9F</h2><pre>code\nmore</pre><p>x</p>", "\xD0\x9F|code|more|x"},
      {"<p>x</p><div><ul><li>a</li><li>b \xF0\x9F\x98\x80</li></ul></div><p>c</p>", "x|a|b \xF0\x9F\x98\x80|c"},
      {"<h3>T \xE5\xA3\xB2</h3><ul><li>a</li></ul><p>c</p>", "T \xE5\xA3\xB2|a|c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string page = std::string("<html><head><meta charset=\"utf-8\"></head><body>") + c.body + "</body></html>";
    EXPECT_EQ(shownLines(page), c.lines) << "the page itself";
    const std::string first = trip(page);
    EXPECT_EQ(shownLines(first), c.lines) << first;
    const std::string second = trip(first);
    EXPECT_EQ(withoutIds(second), withoutIds(first));
  }
}

}  // namespace
}  // namespace importtest

