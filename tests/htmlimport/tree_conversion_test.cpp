// The tree conversion: unit factors, the document's character set, the
// walk's records replayed through the writer, and what it answers.
#include "htmlimport/tree_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "core/record_writer.h"
#include "core/rt_item.h"
#include "import_fixture.h"

namespace importtest {
namespace {

class TreeConversionTest : public ImportTest {
 protected:
  // A parsed context with the options given (the string must outlive it).
  htmlimport_info* parsed(const std::string& html, const std::string* options = nullptr) {
    htmlimport_info* im = context();
    im->ImportOptions = options ? const_cast<char*>(options->c_str()) : nullptr;
    EXPECT_EQ(ParseHTMLText(html.c_str(), 0, "indent", im), NOERROR);
    return im;
  }
  uint16_t convert(htmlimport_info* im, const char* keywords = "indent") {
    SetImportCapture(&ctx_->writer, im);
    const uint16_t result = ConvertHTMLTree(keywords, ctx_.get(), im);
    EXPECT_EQ(ctx_->writer.captureTarget, nullptr);
    EXPECT_EQ(im->ParseRoot, nullptr);
    EXPECT_EQ(im->ParseLexer, nullptr);
    EXPECT_EQ(im->PendingHead, nullptr);
    return result;
  }
};

TEST_F(TreeConversionTest, UnitFactors) {
  struct Case {
    std::string options;
    const char* keywords;
    float em, pixel;
  };
  const Case cases[] = {
      {"EMMultiplier=0.01", "indent", 0.15f, 15},  {"EMMultiplier=2", "indent", 0.15f, 15},
      {"EMMultiplier=0.05", "indent", 0.05f, 15},  {"EMMultiplier=1", "indent", 1.0f, 15},
      {"", "indent PixelMultiplier=20.5", 0.15f, 20.5f}, {"", "PixelMultiplier=100", 0.15f, 15},
      {"", "PixelMultiplier=1", 0.15f, 1},
  };
  for (const Case& c : cases) {
    htmlimport_info* im = parsed("<p>x</p>", &c.options);
    im->Units.EMMultiplier = 9;
    convert(im, c.keywords);
    EXPECT_FLOAT_EQ(im->Units.EMMultiplier, c.em) << c.options;
    EXPECT_FLOAT_EQ(im->Units.PixelMultiplier, c.pixel) << c.keywords;
    EXPECT_FLOAT_EQ(im->Units.InchesPerCm, 0.39370078f);
    EXPECT_FLOAT_EQ(im->Units.InchesPerMm, 0.03937008f);
    EXPECT_FLOAT_EQ(im->Units.InchesPerPoint, 0.013888889f);
  }
}

TEST_F(TreeConversionTest, DocumentCharset) {
  struct Case {
    const char* head;
    std::string options;
    uint16_t id;
  };
  const Case cases[] = {
      {"<meta name=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">", "", 32},
      {"<meta http-equiv=\"content-type\" content=\"text/html; charset=iso-8859-1\">", "", 32},
      {"<meta charset=\"iso-8859-1\">", "", 32},
      {"<meta content=\"text/html; charset=iso-8859-1\">", "", 0},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html\">", "", 0},
      {"<meta name=\"Content-Type\" content=\"text/html; charset=utf-8\">", "", 171},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">", "charset=utf-8", 171},
      {"<meta charset=\"x-no-such-set\">", "", 171},
      // The caller's iso-8859-1 text is read into UTF-8 (as windows-1252,
      // as browsers read it) before the parse.
      {"", "charset=iso-8859-1", 171},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    htmlimport_info* im = parsed(std::string("<html><head><title>t</title>") + c.head + "</head><body>x</body></html>",
                                 &c.options);
    convert(im);
    EXPECT_EQ(im->DocCharset, c.id) << c.head << " " << c.options;
  }
}

TEST_F(TreeConversionTest, MetaCharsetNeedsTheHead) {
  htmlimport_info* im = parsed("<html><head><meta charset=koi8-r></head><body>x</body></html>");
  char out[64] = "stale";
  EXPECT_EQ(GetMetaCharset(im->ParseRoot, out, sizeof out), 1);
  EXPECT_STREQ(out, "koi8-r");
  EXPECT_EQ(GetMetaCharset(nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

// The walk's records reach the item in list order, each padded to even;
// the first replayed record alone carries the body restart.
TEST_F(TreeConversionTest, ReplayWritesInOrderPadded) {
  const uint8_t before[2] = {0x81, 2};
  ASSERT_EQ(WriteRecord(before, SIG_CD_PARAGRAPH, 2, &ctx_->writer), NOERROR);
  htmlimport_info* im = parsed("<p>one</p>");
  const uint8_t reference[4] = {0x83, 4, 1, 0};
  AppendPendingRecord(reference, SIG_CD_PABREFERENCE, 4, im);
  const uint8_t seven[7] = {0xF0, 7, 1, 2, 3, 4, 5};
  AppendPendingRecord(seven, 0x00F0, 7, im);
  im->BodyFirstBlock = 1;
  EXPECT_EQ(ConversionStatus(convert(im)), NOERROR);
  std::vector<Bytes> records = written();
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[1], (Bytes{0x83, 4, 1, 0}));
  EXPECT_EQ(records[2], (Bytes{0xF0, 7, 1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(shape(), "|one");
  // The restart marked what the item held before the first replayed record.
  EXPECT_TRUE(item_->state->outputList->head->flags & RECNODE_KEEP);
  EXPECT_EQ(ctx_->writer.restart, 0);
  EXPECT_EQ(item_->AutoMergeText, 0);
}

// Parse errors: nothing is walked or written. Warnings alone convert. A
// write the writer refuses ends the replay with its status.
TEST_F(TreeConversionTest, ResultsAndWhatIsWritten) {
  htmlimport_info* im = parsed("<p>a</p><p <b>x</b></p>");
  EXPECT_EQ(convert(im), CONVERSION_ERRORS);
  EXPECT_TRUE(written().empty());

  im = parsed("<p>a<b>b</p>");
  EXPECT_EQ(convert(im), CONVERSION_WARNINGS);
  EXPECT_EQ(shape(), "ab");

  im = parsed("<p>first</p><p>second</p>");
  ctx_->writer.item = nullptr;  // every write refused
  EXPECT_EQ(convert(im), STS_BAD_ARGUMENT);
  ctx_->writer.item = item_;
  EXPECT_EQ(shape(), "ab");
}

}  // namespace
}  // namespace importtest
