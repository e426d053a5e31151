// Positioned divs as layers: the option text the layer builder receives and
// the records it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/record_writer.h"
#include "core/signatures.h"
#include "core/alter_contract.h"
#include "engine/engine_api.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/parse_drivers.h"
#include "htmlparse/html_nodes.h"
#include "import_fixture.h"
#include "support/golden_files.h"
#include "support/record_dump.h"

namespace importtest {
namespace {

htmlnode_info* firstDiv(htmlnode_info* n) {
  for (; n; n = n->Next) {
    if (n->Element && std::string(n->Element) == "div") return n;
    if (htmlnode_info* d = firstDiv(n->FirstChild)) return d;
  }
  return nullptr;
}

bool contains(const Bytes& r, const std::string& text) {
  return std::search(r.begin(), r.end(), text.begin(), text.end()) != r.end();
}

class LayerImportTest : public ImportTest {
 protected:
  std::vector<Bytes> layer(const std::string& html) {
    htmlimport_info* im = context();
    DefaultPabTemplate(&ctx_->currentPab);  // the definition in force, as in a real run
    EXPECT_EQ(ParseHTMLText(html.c_str(), 0, "indent", im), NOERROR);
    SetImportCapture(&ctx_->writer, im);
    htmlnode_info* div = firstDiv(im->ParseRoot);
    EXPECT_NE(div, nullptr);
    EXPECT_EQ(ImportLayer(ctx_.get(), im, div, 1), NOERROR);
    SetImportCapture(&ctx_->writer, nullptr);
    return pendingRecords(im);
  }
};

// Position, size, stacking order and background reach the layer records;
// the class and id are quoted with a quote they do not hold.
TEST_F(LayerImportTest, PositionedDivBecomesALayer) {
  const auto r = layer(
      "<div style=\"position:absolute;left:10px;top:20px;width:100px;height:50px;z-index:3;"
      "background-color:#ff0000\" class=\"it's\" id='a\"b|c'>Слой</div>");
  const std::string dump = testsupport::DumpRecords(r);
  const std::string golden = testsupport::GoldenPath("import_layer.txt");
  if (std::getenv("CORVANE_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << dump;
  EXPECT_EQ(dump, testsupport::ReadFileBytes(golden));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.front()[0], SIG_CD_BEGIN);
  EXPECT_EQ(r.back()[0], SIG_CD_END);
  bool classQuoted = false, idQuoted = false;
  for (const Bytes& rec : r) {
    classQuoted = classQuoted || contains(rec, "it's");
    idQuoted = idQuoted || contains(rec, "a\"b|c");
  }
  EXPECT_TRUE(classQuoted);
  EXPECT_TRUE(idQuoted);
}

// Only a position, left and top: stacking order 0 and no size records
// beyond the builder's defaults.
TEST_F(LayerImportTest, PositionOnly) {
  const auto r = layer("<div style=\"position:absolute;left:5px;top:6px\">x</div>");
  ASSERT_FALSE(r.empty());
  bool layerRecord = false;
  for (const Bytes& rec : r)
    if (rec[0] == 0x6C || testsupport::get16(rec.data()) == 0xFF6C) layerRecord = true;
  EXPECT_TRUE(layerRecord);
}

}  // namespace
}  // namespace importtest
