// Colours of every kind and documents of many lists, imported as a page,
// written in every form (HTML, XHTML, the HTML part of a MIME message) and
// judged as headless Chromium shows each one; read back, the trip settles.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/rt_chunk.h"
#include "core/status.h"
#include "support/records.h"
#include "support/validators.h"

namespace importtest {
namespace {

struct Shown {
  std::string color, marker;
};

// What the browser shows, by text: its colour and its list item marker.
std::map<std::string, Shown> shownByText(const std::string& document) {
  std::map<std::string, Shown> out;
  std::istringstream lines(testsupport::BrowserView(document));
  for (std::string line; std::getline(lines, line);) {
    const size_t bar2 = line.rfind('|');
    const size_t bar1 = bar2 == std::string::npos || bar2 == 0 ? std::string::npos : line.rfind('|', bar2 - 1);
    if (bar1 == std::string::npos) {
      ADD_FAILURE() << "browser view: " << line;
      continue;
    }
    out[line.substr(0, bar1)] = {line.substr(bar1 + 1, bar2 - bar1 - 1), line.substr(bar2 + 1)};
  }
  return out;
}

std::string withoutIds(std::string html) {
  static const std::regex ids("pabid[0-9]+");
  return std::regex_replace(html, ids, "pabid");
}

class ColourListRoadsTest : public altertest::AlterationTest {
 protected:
  std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = dataDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The page imported through the file road into an empty item.
  uint32_t importPage(const std::string& page) {
    const std::string path = writeFile("page.htm", page);
    const uint32_t id = storeItem({testsupport::textRecord("")});
    connect(id);
    EXPECT_EQ(chunk("Everything")->AppendHTML("FILE", path.c_str(), ""), NOERROR);
    reloadBody(id);
    connect(id);
    return id;
  }
  std::string exportPage(uint32_t id, const char* format) {
    reloadBody(id);
    connect(id);
    const std::string path = dataDir() + "/export.htm";
    item_->ExportToHTML(path.c_str(), format, "charset='utf-8'", 0, nullptr);
    EXPECT_EQ(item_->lastStatus, NOERROR);
    return readFile(path);
  }
  std::string exportMessage(uint32_t id) {
    reloadBody(id);
    connect(id);
    const std::string path = dataDir() + "/message.eml";
    item_->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "charset='utf-8'", 0, nullptr);
    EXPECT_EQ(item_->lastStatus, NOERROR);
    return readFile(path);
  }
  // The page's HTML, XHTML and MIME exports, by form.
  std::vector<std::pair<std::string, std::string>> everyForm(uint32_t id) {
    return {{"HTML", exportPage(id, "HTML")}, {"XHTML", exportPage(id, "XHTML")}, {"MIME", exportMessage(id)}};
  }
  // The HTML export read back and written out again: the second and third
  // exports are the same apart from paragraph ids. The second, as read back.
  std::string settled(const std::string& first) {
    const std::string second = exportPage(importPage(first), "HTML");
    const std::string third = exportPage(importPage(second), "HTML");
    EXPECT_EQ(withoutIds(third), withoutIds(second));
    return second;
  }
};

// Every colour a page names shows in every export as the browser shows it
// in the page: the sixteen standard ones and the millions outside them,
// by hexadecimal, name, rgb() in numbers and percents, font element, block
// and style sheet rule.
TEST_F(ColourListRoadsTest, EveryColourShowsInEveryForm) {
  struct Case {
    const char* text;
    const char* markup;  // %s: the text
    const char* shown;   // as Chromium computes it
  } const cases[] = {
      {"Палитра", "<p><font color=\"red\">%s</font></p>", "rgb(255, 0, 0)"},
      {"Бренд €", "<p><span style=\"color: #c00000\">%s</span></p>", "rgb(192, 0, 0)"},
      {"見出し 336699", "<p><span style=\"color:#336699\">%s</span></p>", "rgb(51, 102, 153)"},
      {"Ссылка 0066cc", "<p><span style=\"color: #0066CC\">%s</span></p>", "rgb(0, 102, 204)"},
      {"rgb числа", "<p><span style=\"color: rgb(192,0,0)\">%s</span></p>", "rgb(192, 0, 0)"},
      {"rgb проценты", "<p><span style=\"color: rgb(25%%, 25%%, 25%%)\">%s</span></p>", "rgb(64, 64, 64)"},
      {"Оранжевый 🍊", "<p><span style=\"color: orange\">%s</span></p>", "rgb(255, 165, 0)"},
      {"Шрифт 1a0dab", "<p><font color=\"#1a0dab\">%s</font></p>", "rgb(26, 13, 171)"},
      {"Блок цвета", "<p style=\"color: #2e8b57\">%s</p>", "rgb(46, 139, 87)"},
      {"Заголовок правила", "<h2>%s</h2>", "rgb(138, 43, 226)"},
      {"Чёрный текст", "<p>%s</p>", "rgb(0, 0, 0)"},
  };
  std::string page = "<html><head><meta charset=\"utf-8\"><style>h2 { color: #8a2be2 }</style></head><body>";
  for (const Case& c : cases) {
    char markup[256];
    std::snprintf(markup, sizeof markup, c.markup, c.text);
    page += markup;
  }
  page += "</body></html>";
  // The judge first: the page itself shows the colours of the table.
  const std::map<std::string, Shown> source = shownByText(page);
  for (const Case& c : cases) {
    ASSERT_EQ(source.count(c.text), 1u) << c.text;
    EXPECT_EQ(source.at(c.text).color, c.shown) << c.text;
  }
  const uint32_t id = importPage(page);
  std::vector<std::pair<std::string, std::string>> forms = everyForm(id);
  forms.emplace_back("HTML read back", settled(forms[0].second));
  for (const auto& [form, document] : forms) {
    SCOPED_TRACE(form);
    const std::map<std::string, Shown> shown = shownByText(document);
    for (const Case& c : cases) {
      ASSERT_EQ(shown.count(c.text), 1u) << c.text << "\n" << document;
      EXPECT_EQ(shown.at(c.text).color, c.shown) << c.text << "\n" << document;
    }
  }
}

// A document of a hundred and fifty lists: every item of every list keeps
// its bullet in every form, and the trip settles.
TEST_F(ColourListRoadsTest, HundredAndFiftyListsKeepTheirBullets) {
  constexpr int kLists = 150;
  std::string page = "<html><head><meta charset=\"utf-8\"></head><body>";
  std::vector<std::string> items;
  for (int list = 1; list <= kLists; ++list) {
    // Each list its own indent, so that each has a definition of its own.
    page += "<p>Раздел " + std::to_string(list) + "</p><ul style=\"margin-left: " + std::to_string(list % 7) + "em\">";
    for (const char* word : {"пункт", "項目"}) {
      items.push_back(std::string(word) + " " + std::to_string(list));
      page += "<li>" + items.back() + "</li>";
    }
    page += "</ul>";
  }
  page += "</body></html>";
  const uint32_t id = importPage(page);
  std::vector<std::pair<std::string, std::string>> forms = everyForm(id);
  forms.emplace_back("HTML read back", settled(forms[0].second));
  for (const auto& [form, document] : forms) {
    SCOPED_TRACE(form);
    const std::map<std::string, Shown> shown = shownByText(document);
    int bare = 0;
    for (const std::string& item : items) {
      ASSERT_EQ(shown.count(item), 1u) << item;
      if (shown.at(item).marker == "-") ++bare;
      EXPECT_NE(shown.at(item).marker, "-") << item;
      EXPECT_NE(shown.at(item).marker, "none") << item;
    }
    EXPECT_EQ(bare, 0);
  }
}

}  // namespace
}  // namespace importtest
