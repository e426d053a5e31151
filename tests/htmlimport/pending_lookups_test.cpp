// The look-ups that search back from the insert point (a block's cell
// column, a list's return definition) visit each record a few times over a
// whole import, however the hostile markup repeats them (and an item's
// search for a definition of its type to reuse).
#include "htmlimport/pending_lookups.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "htmlimport/tree_conversion.h"
#include "import_fixture.h"

namespace importtest {
namespace {

// Converts pages that repeat one construct up to thousands of times and compares the records
// visited by look-ups with the records written. walk does one whole import and returns both counts
// with the resulting text. The limit is a ratio and not a time, so it does not depend on the
// machine's speed.
class PendingLookupsTest : public ImportTest {
 protected:
  struct Walked {
    uint64_t visits;
    size_t records;
    std::string shape;
  };
  Walked walk(const std::string& html) {
    htmlimport_info* im = context();
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(ParseHTMLText(html.c_str(), 0, "", im), NOERROR);
    SetImportCapture(&ctx_->writer, im);
    // All pages are written to the same item, so only what is added after this point belongs to
    // this one.
    const size_t before = written().size();
    ConvertHTMLTree("", ctx_.get(), im);
    // The writer must let go of this context, or later records would still be handed to it.
    SetImportCapture(&ctx_->writer, nullptr);
    return {im->Lookups.Visits, written().size() - before, shape(before)};
  }
};

// Calls part with 0 to n - 1, which is why the cases look for texts such as "para 0".
std::string repeat(int n, const std::function<std::string(int)>& part) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part(i);
  return out;
}

TEST_F(PendingLookupsTest, HostileRepeatsVisitEachRecordAFewTimes) {
  constexpr int kParts = 3000;
  const auto cell = [](const std::string& inner) { return "<table><tr><td>" + inner + "</td></tr></table>"; };
  struct Case {
    const char* name;
    std::string html;
    std::string firstText;
  } const cases[] = {
      {"paragraphs in one cell",
       cell(repeat(kParts, [](int i) { return "<p>para " + std::to_string(i) + "</p>"; })), "para 0"},
      {"nested tables in one cell",
       cell(repeat(kParts / 4, [](int) { return std::string("<table><tr><td>x</td><td>y</td></tr></table><p>p</p>"); })),
       "x"},
      {"lists in a row", repeat(kParts, [](int i) { return "<ul><li>item " + std::to_string(i) + "</li></ul>"; }),
       "item 0"},
      {"lists in one cell",
       cell(repeat(kParts, [](int i) { return "<ul><li>item " + std::to_string(i) + "</li></ul>"; })), "item 0"},
      {"lists in rows of cells",
       "<table>" + repeat(kParts / 4, [](int i) { return "<tr><td><ul><li>l" + std::to_string(i) + "</li></ul></td></tr>"; }) +
           "</table>",
       "l0"},
      {"list items of alternating types",
       "<ol>" + repeat(kParts, [](int i) { return "<li type=a>i" + std::to_string(i) + "</li><li type=I>j</li>"; }) +
           "</ol>",
       "i0"},
      {"list items of alternating types in one cell",
       cell("<ol>" + repeat(kParts, [](int i) { return "<li type=a>i" + std::to_string(i) + "</li><li type=1>j</li>"; }) +
            "</ol>"),
       "i0"},
      {"lists of alternating item types in one cell, ordered and unordered in turn",
       cell(repeat(kParts / 2,
                   [](int i) {
                     // The type changes with every item, so the definition used just before never
                     // fits the next one.
                     return "<ol><li type=a>o" + std::to_string(i) +
                            "</li><li type=1>n</li></ol><ul><li type=square>s</li><li type=circle>c</li></ul>";
                   })),
       "o0"},
      {"lists after a long run of lists, in cells",
       repeat(kParts, [](int) { return std::string("<ul><li>a</li></ul>"); }) +
           cell(repeat(kParts, [](int) { return std::string("<div style=\"color:red\">d</div><ul><li>b</li></ul>"); })),
       "a"},
  };
  for (const Case& k : cases) {
    const Walked w = walk(k.html);
    // Shows that the content really was converted, so a page that came out empty cannot pass.
    EXPECT_NE(w.shape.find(k.firstText), std::string::npos) << k.name;
    EXPECT_GT(w.records, static_cast<size_t>(kParts / 2)) << k.name;
    // A counter that never moved would meet the upper limit without proving anything.
    EXPECT_GT(w.visits, 0u) << k.name;
    // Walking back over all earlier paragraphs for each of 3000 would take 4,498,500 visits. At
    // three records a paragraph the limit would be 36,000.
    EXPECT_LT(w.visits, 4 * w.records) << k.name << ": " << w.visits << " visits over " << w.records << " records";
  }
}

}  // namespace
}  // namespace importtest
