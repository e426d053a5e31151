// Pages and received messages in the character sets Windows, Outlook and
// Chinese, Korean, Greek, Hebrew, Arabic, Turkish, Baltic, Thai and
// Ukrainian writers use, each under the label its writers give it: the
// stored rich text holds, character for character, what a browser or a
// mail program shows. A label nothing here reads is never read silently as
// another set: the text is read as UTF-8 and the log says so.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/mime_part_layout.h"
#include "core/notes_db.h"
#include "core/rt_chunk.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "host/host_api.h"
#include "htmlimport/charset_decoding.h"
#include "htmlimport/charset_names.h"
#include "htmlimport/import_contract.h"
#include "support/item_text.h"
#include "support/mime_fixtures.h"
#include "support/records.h"
#include "support/store_fixture.h"

namespace {

struct Sample {
  const char* label;
  std::string bytes;  // the words as the set's writers store them
  const char* shown;  // the same words as a browser shows them
};

// The bytes are what Python's codec of each set (cp1253, cp949, cp932,
// gbk, big5hkscs, mac_cyrillic, …) writes for the words shown.
const Sample kSamples[] = {
    {"windows-1253", "\xca\xe1\xeb\xe7\xec\xdd\xf1\xe1, \xc5\xeb\xeb\xdc\xe4\xe1", "Καλημέρα, Ελλάδα"},
    {"windows-1254", "G\xfcnayd\xfdn \xddstanbul, \xfe\xf0\xfd", "Günaydın İstanbul, şğı"},
    {"windows-1255", "\xf9\xec\xe5\xed \xf2\xe5\xec\xed \xa4", "שלום עולם ₪"},
    {"windows-1256", "\xe3\xd1\xcd\xc8\xc7 \xc8\xc7\xe1\xda\xc7\xe1\xe3", "مرحبا بالعالم"},
    {"windows-1257", "Labas rytas, \xe0\xe8\xe6\xeb\xe1\xf0\xf8\xfb\xfe", "Labas rytas, ąčęėįšųūž"},
    {"windows-874", "\xca\xc7\xd1\xca\xb4\xd5\xa4\xc3\xd1\xba \x80", "สวัสดีครับ €"},
    {"ISO-8859-13", "Labdien, \xec\xee\xed\xef\xf2 \xa5R\xeega\xb4", "Labdien, ģīķļņ „Rīga“"},
    {"ISO-8859-15", "\xbcuvre \xa4" "5, \xa6\xb8 \xbd", "Œuvre €5, Šž œ"},
    {"KOI8-U", "\xe4\xcf\xc2\xd2\xc9\xca \xc4\xc5\xce\xd8, \xad\xa7\xa4\xa6", "Добрий день, ґїєі"},
    {"GB18030", "\xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7 \xfe\x9f \x94\x39\xfc\x36", "你好，世界 䶮 😀"},
    {"ks_c_5601-1987", "\xb4\xdc\xc0\xcf \xbe\xc8\xb3\xe7\xc7\xcf\xbc\xbc\xbf\xe4 \x8c\x63", "단일 안녕하세요 똠"},
    {"cp932", "\x93\xfa\x96\x7b\x8c\xea \x87\x40\x87\x55\x81\x60", "日本語 ①Ⅱ～"},
    {"windows-31j", "\x95\x5c\x8e\xa6 \x87\x8a \x81\x5f", "表示 ㈱ ＼"},
    {"cp936", "\xd6\xd0\xce\xc4 \xe9\x46 \x80", "中文 镕 €"},
    {"x-gbk", "\xbc\xf2\xcc\xe5 \x86\xb4", "简体 喆"},
    {"ibm866", "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0", "Привет, мир"},
    {"x-mac-cyrillic", "\x8f\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0", "Привет, мир"},
    {"big5-hkscs", "\xad\xbb\xb4\xe4 \x9d\xf2 \xa7\x41\xa6\x6e", "香港 𨋢 你好"},
    // What mail programs send as gb2312 is GBK: codes GB2312 lacks.
    {"gb2312", "\xe9\x46\xbb\xf9 \x87\xe5 \x86\xb4", "镕基 囧 喆"},
    // As browsers read it: windows-1252, the euro sign and curly quotes.
    {"iso-8859-1", "\x80 \x93" "caf\xe9\x94", "€ “café”"},
};

constexpr const char* kUnknownLabel = "x-no-such-set";
constexpr uint16_t kComposite = 1;

class CharsetLabelsTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    InstallHtmlImportHooks();
    session_.InitializeSettings();
  }

  static std::string text(const std::vector<std::string>& values) {
    std::string joined;
    for (const std::string& v : values) joined += v;
    const testsupport::Bytes bytes(joined.begin(), joined.end());
    std::string raw = testsupport::ItemTextUtf8(testsupport::SplitRecords(bytes));
    while (!raw.empty() && raw.back() == ' ') raw.pop_back();
    return raw;
  }

  // A received message of one part in the set, opened as rich text: the
  // Body's text. The status of the open lands in status.
  std::string openMessage(const std::string& label, const std::string& body, STATUS* status) {
    return openPart("text/html; charset=\"" + label + "\"", "8bit", body, status);
  }
  // The same, of a part with the content type and transfer encoding.
  std::string openPart(const std::string& contentType, const std::string& transfer, const std::string& body,
                       STATUS* status) {
    testsupport::MimeFixture message;
    message.parts.push_back({MIMEPART_HAS_HEADERS, MIMEPART_BODY, "",
                             "MIME-Version: 1.0\r\nContent-Type: " + contentType +
                                 "\r\nContent-Transfer-Encoding: " + transfer + "\r\n\r\n",
                             body});
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
    EXPECT_EQ(testsupport::StoreMimeFixture(note, message), NOERROR);
    {
      QuelmRTItem item(&session_);
      const STATUS s = item.ConnectBackend(note, "Body", 0);
      *status = s ? s : item.lastStatus;
    }
    EXPECT_EQ(GetItemType(note, "Body"), kComposite);
    const std::string shown = text(values(note, "Body"));
    HostNoteClose(note);
    return shown;
  }

  // A page file imported into an empty memo: the Body's text.
  std::string importPage(const std::string& page, STATUS* status) {
    const std::string path = dataDir() + "/page.htm";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << page;
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
    const testsupport::Bytes v = testsupport::itemValue(
        {testsupport::pabDefinition(1), testsupport::pabReference(1), testsupport::textRecord("")});
    EXPECT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<uint32_t>(v.size() - 2)),
              NOERROR);
    {
      QuelmRTItem item(&session_);
      *status = item.ConnectBackend(note, "Body", 0);
      if (*status == NOERROR) {
        QuelmRTChunk* chunk = item.DefineChunk("Everything");
        *status = chunk ? chunk->AppendHTML("FILE", path.c_str(), "") : STS_OUT_OF_MEMORY;
        if (*status == NOERROR) *status = item.Commit();
        delete chunk;
      }
    }
    const std::string shown = text(values(note, "Body"));
    HostNoteClose(note);
    return shown;
  }

  LSXLsiSession session_;
};

// Each label on both roads: a page that names it in a meta element (its
// charset attribute or an http-equiv content type) and a received HTML
// part whose Content-Type names it.
TEST_F(CharsetLabelsTest, EveryLabelReadsAsABrowserShowsIt) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.label);
    const std::string metas[] = {
        std::string("<meta charset=\"") + s.label + "\">",
        std::string("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=") + s.label + "\">"};
    for (const std::string& meta : metas) {
      SCOPED_TRACE(meta);
      STATUS status = 1;
      EXPECT_EQ(importPage("<html><head>" + meta + "<title>t</title></head><body><p>" + s.bytes + "</p></body></html>",
                           &status),
                s.shown);
      EXPECT_EQ(status, NOERROR);
    }
    STATUS status = 1;
    EXPECT_EQ(openMessage(s.label, "<html><body><p>" + s.bytes + "</p></body></html>\r\n", &status),
              s.shown);
    EXPECT_EQ(status, NOERROR);
  }
  EXPECT_TRUE(testsupport::logLinesContaining("cannot be read").empty());
}

// A label nothing reads: the text is read as UTF-8, the import's default
// (what is not UTF-8 shows as U+FFFD, never as another set's letters), and
// the log names the label.
TEST_F(CharsetLabelsTest, AnUnknownLabelIsReadAsUtf8AndLogged) {
  const std::string bytes = "Gr\xc3\xbc\xc3\x9f" "e \xca\xe1";  // UTF-8, then two bytes of windows-1253
  const char* shown = "Grüße \uFFFD\uFFFD";
  STATUS status = 1;
  EXPECT_EQ(importPage(std::string("<html><head><meta charset=\"") + kUnknownLabel + "\"></head><body><p>" + bytes +
                           "</p></body></html>",
                       &status),
            shown);
  EXPECT_EQ(status, NOERROR);
  EXPECT_EQ(testsupport::logLinesContaining(kUnknownLabel).size(), 1u);
  EXPECT_EQ(openMessage(kUnknownLabel, "<p>" + bytes + "</p>\r\n", &status), shown);
  EXPECT_EQ(status, NOERROR);
  EXPECT_EQ(testsupport::logLinesContaining(kUnknownLabel).size(), 2u);
}

// A received HTML part whose Content-Type names no set is read in the set
// its own meta names (charset attribute or http-equiv), in every transfer
// encoding, as mail programs read it; without a meta, under a byte order
// mark, or when the headers name a set, the meta does not decide.
TEST_F(CharsetLabelsTest, AReceivedPartWithoutCharsetReadsItsOwnMeta) {
  const std::string cyrillic = "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0";  // windows-1251
  const struct {
    const char* contentType;
    const char* transfer;
    std::string body;
    const char* shown;
  } rows[] = {
      {"text/html", "8bit", "<html><head><meta charset=\"windows-1251\"></head><body><p>" + cyrillic + "</p></body></html>",
       "Привет, мир"},
      {"text/html", "8bit",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\"><p>\xd6\xd0\xce\xc4 \xe9\x46 \x86\xb4</p>",
       "中文 镕 喆"},
      {"text/html", "quoted-printable",
       "<meta charset=3D\"windows-1251\"><p>=CF=F0=E8=E2=E5=F2, =EC=E8=F0</p>=\r\n", "Привет, мир"},
      {"text/html", "base64",
       "PGh0bWw+PGhlYWQ+PG1ldGEgaHR0cC1lcXVpdj0iQ29udGVudC1UeXBlIiBjb250ZW50PSJ0ZXh0L2h0bWw7IGNoYXJzZXQ9Z2JrIj48L2hl\r\n"
       "YWQ+PGJvZHk+PHA+1tDOxCDpRiCGtDwvcD48L2JvZHk+PC9odG1sPg==\r\n",
       "中文 镕 喆"},
      // UTF-8 as the meta says, or with no meta at all.
      {"text/html", "8bit", "<meta charset=\"utf-8\"><p>Grüße € 😀</p>", "Grüße € 😀"},
      {"text/html", "8bit", "<p>Grüße € 😀</p>", "Grüße € 😀"},
      // A byte order mark before the meta decides, as in a browser.
      {"text/html", "8bit", "\xef\xbb\xbf<meta charset=\"windows-1251\"><p>Привет</p>", "Привет"},
      // The headers' set before the page's own.
      {"text/html; charset=utf-8", "8bit", "<meta charset=\"windows-1251\"><p>Привет</p>", "Привет"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    STATUS status = 1;
    EXPECT_EQ(openPart(row.contentType, row.transfer, row.body, &status), row.shown);
    EXPECT_EQ(status, NOERROR);
  }
}

// Labels resolve as browsers resolve them; the names mail programs give
// code pages and the host table's own spellings resolve too.
TEST(CharsetLabelNames, ResolveAsBrowsersDo) {
  const struct {
    const char* label;
    const char* encoding;
  } rows[] = {
      {"gb2312", "GBK"},           {"GBK", "GBK"},
      {"x-gbk", "GBK"},            {"cp936", "GBK"},
      {"GB18030", "gb18030"},      {"ks_c_5601-1987", "EUC-KR"},
      {"euc-kr", "EUC-KR"},        {"cp949", "EUC-KR"},
      {"iso-8859-1", "windows-1252"}, {"latin1", "windows-1252"},
      {"US-ASCII", "windows-1252"}, {"iso-8859-9", "windows-1254"},
      {"tis-620", "windows-874"},  {"cp932", "Shift_JIS"},
      {"Windows-31J", "Shift_JIS"}, {"big5-hkscs", "Big5"},
      {" \"utf-8\" ", "UTF-8"},   {"UTF8", "UTF-8"},
      {"ISO8859_15", "ISO-8859-15"}, {"Windows1253", "windows-1253"},
      {"x-mac-ukrainian", "x-mac-cyrillic"}, {"koi8-ru", "KOI8-U"},
  };
  for (const auto& row : rows) {
    const CharsetChoice choice = ResolveCharsetLabel(row.label);
    ASSERT_NE(choice.encoding, nullptr) << row.label;
    EXPECT_EQ(choice.encoding->name, row.encoding) << row.label;
  }
  // Sets only the host's own table names keep its ids.
  EXPECT_EQ(ResolveCharsetLabel("UTF-7").hostId, 170);
  EXPECT_EQ(ResolveCharsetLabel("LMBCS").hostId, 256);
  for (const char* unknown : {"", "x-no-such-set", "replacement", "utf-8-but-longer-than-any-label-is-written-by-any-program-at-all"}) {
    const CharsetChoice choice = ResolveCharsetLabel(unknown);
    EXPECT_EQ(choice.encoding, nullptr) << unknown;
    EXPECT_EQ(choice.hostId, 0) << unknown;
  }
}

// Every encoding the table names, but the one ICU lacks, has a reader.
TEST(CharsetLabelNames, EveryEncodingHasAReader) {
  for (const CharsetEncoding& e : CharsetEncodings()) {
    std::string out;
    EXPECT_EQ(DecodeToUtf8(e, "abc", &out), e.converter != nullptr) << e.name;
    if (e.converter) {
      EXPECT_EQ(out, "abc") << e.name;
    }
  }
}

}  // namespace
