// The parse drivers: remote images, Word HTML, the document-link word, the
// rich-text source with its pass-through marking, and the parse keywords.
#include "htmlimport/parse_drivers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/tracked_alloc.h"
#include "htmlimport/import_contract.h"
#include "htmlparse/parser_setup.h"
#include "import_fixture.h"
#include "support/records.h"

namespace importtest {
namespace {

using testsupport::textRecord;
using testsupport::wordRecord;

// Feeds small HTML strings and hand-built record lists to the parse and import entry points, then
// checks the status, the parser options, the remote-source findings and the text that comes out.
// Tests that need records build them with listOf, which remembers each list so that TearDown can
// release it. marked runs one marking pass over such a list, and describe flattens the result into
// a string that compares in one line. A setting written with writeIni holds for the parses after
// it, so tests write it before the parse it is meant for.
class ParseDriversTest : public ImportTest {
 protected:
  void TearDown() override {
    // The lists are released through session_, so this comes before the base class's own teardown.
    for (reclist_info* list : lists_) DeleteRecordList(session_.get(), list);
    ImportTest::TearDown();
  }
  // Each record needs at least two bytes, because the second one decides how the signature is
  // read.
  reclist_info* listOf(const std::vector<Bytes>& records) {
    auto* list = new reclist_info;
    for (const Bytes& r : records) {
      auto* n = new recnode_info;
      // A second byte of 0xFF marks a two-byte signature, low byte first: 0x85 0xFF gives 0xFF85.
      // Otherwise the second byte is not part of the signature, and 0x81 0x02 gives 0x81.
      n->signature = r[1] == 0xFF ? get16(r.data()) : r[0];
      n->length = static_cast<uint32_t>(r.size());
      // One zeroed byte more than the record needs, so an odd record is followed by a zero pad.
      // The node's length still leaves the pad out.
      n->data = static_cast<uint8_t*>(std::calloc(r.size() + 1, 1));
      std::memcpy(n->data, r.data(), r.size());
      n->flags = RECNODE_OWNS_COPY;
      // The old tail, null for the first node, is needed for both links, so tail moves only after
      // them.
      n->prev = list->tail;
      (list->tail ? list->tail->next : list->head) = n;
      list->tail = n;
    }
    // From here TearDown releases the list; a test must not delete it as well.
    lists_.push_back(list);
    return list;
  }
  // The list as text: TEXT records' texts, "<B>" and "<E>" for pass-through
  // begin and end records.
  static std::string describe(const reclist_info* list) {
    std::string out;
    for (recnode_info* n = list->head; n; n = n->next) {
      // The text starts behind the 8-byte header and ends at the total length stored at offset 2,
      // so a pad byte never shows up in the string.
      if (n->signature == SIG_CD_TEXT) out += "{" + std::string(n->data + 8, n->data + get16(n->data + 2)) + "}";
      else if (n->signature == SIG_CD_HTMLBEGIN) out += "<B>";
      else if (n->signature == SIG_CD_HTMLEND) out += "<E>";
      else out += "?";
      // Marking changes the size of texts, and the node and the record header both hold the
      // length. "a[[b<c]]" grows from 8 to 17 characters, so both must go from 16 to 25.
      EXPECT_EQ(n->length, get16(n->data + 2));
    }
    return out;
  }
  std::string marked(const std::vector<Bytes>& records) {
    htmlimport_info* im = context();
    // The markers are literals lent to the context for this one call. They are taken out again
    // below, so it keeps no pointer to strings it does not own.
    im->PassthruStart = const_cast<char*>("[[");
    im->PassthruEnd = const_cast<char*>("]]");
    reclist_info* list = listOf(records);
    // Marking edits the list in place, so describe afterwards reads the same list.
    EXPECT_EQ(MarkPassthruRegions(list, im), NOERROR);
    im->PassthruStart = im->PassthruEnd = nullptr;
    return describe(list);
  }

  std::vector<reclist_info*> lists_;
};

TEST_F(ParseDriversTest, RemoteImages) {
  struct Case {
    const char* html;
    bool remote;
  };
  // Of two src attributes on one tag the last decides: http before cid is not remote, cid before
  // http is. A src without a value names nothing to load.
  const Case cases[] = {
      {"<img src=\"cid:part1\">", false},
      {"<img src=\"CID:part1\">", false},
      {"<p><b><img src=\"https://example.com/x.png\"></b></p>", true},
      {"<img src=\"http://example.com/x.png\" src=\"cid:part1\">", false},
      {"<img src=\"cid:part1\" src=\"http://example.com/x.png\">", true},
      {"<img src>", false},
      {"<p>no images</p>", false},
  };
  for (const Case& c : cases) {
    htmlimport_info* im = context();
    // Written after context(), yet it has to count for the parse below. With it a remote page
    // parses to the end, leaving a tree for HasRemoteImages to search; without it the second parse
    // refuses the same page.
    writeIni("iCorvaneNoImageSkip=1\n");
    ASSERT_EQ(ParseHTMLText(c.html, 0, "indent", im), NOERROR) << c.html;
    EXPECT_EQ(HasRemoteImages(im->ParseRoot), c.remote) << c.html;
    writeIni("");
    htmlimport_info* strict = context();
    EXPECT_EQ(ParseHTMLText(c.html, 0, "indent", strict), c.remote ? STS_RENDERING_REFUSED : NOERROR) << c.html;
    // A refused parse leaves nothing behind.
    if (c.remote) {
      EXPECT_EQ(strict->ParseRoot, nullptr);
    }
  }
}

// Sources the page would load from an address are found by element and
// attribute, in any case and with blanks or line ends around the '=';
// words of text, comments and other attributes are no source.
TEST_F(ParseDriversTest, RemoteSourcesByTheTable) {
  // Values are judged after character references are resolved: "&#104;ttp" is http and remote,
  // "&#x63;id:a" is cid:a and is not. An empty value in quotes counts as remote, while a bare src
  // does not.
  struct Case {
    const char* html;
    bool remote;
  } cases[] = {
      {"<p>no pictures at all</p>", false},
      {"<IMG SRC=\"CID:pic1\">", false},
      {"<img src='cid:a'><img\r\n src=cid:b>", false},
      {"<img src=\t\"cid:a\">", false},
      {"<img src=\r\n\"cid:a\">", false},
      {"<img src = 'cid:a'><img SRC\r\n=\r\n\"cid:b\">", false},
      {"<img src>", false},
      {"<p>set the src= attribute</p>", false},
      {"<p>see xsrc=http://x.example</p>", false},
      {"<p>ends with src=", false},
      {"<pre>&lt;img src=\"http://x.example/a.gif\"&gt;</pre>", false},
      {"<!-- <img src=\"http://x.example/a.gif\"> --><p>x</p>", false},
      {"<p title=\"src=http://x.example/a.gif\">x</p>", false},
      {"<a href=\"http://x.example/\">src=http://x.example/a.gif</a>", false},
      {"<IMG SRC=\"http://x.example/a.gif\">", true},
      {"<img src=cid:a><img Src=https://x.example/b.png>", true},
      {"<img\r\nalt=x\r\nsrc=\"http://x.example/a.gif\">", true},
      {"<img src = \"http://x.example/a.gif\">", true},
      {"<IMG SRC\r\n=\r\n'http://x.example/a.gif'>", true},
      {"<img src\n=\n'http://x.example/a.gif'>", true},
      {"<img\tsrc\t=\thttp://x.example/a.gif>", true},
      {"<img src=\"&#104;ttp://x.example/a.gif\">", true},
      {"<img src=\"&#x63;id:a\">", false},
      {"<img src=\"//x.example/a.gif\">", true},
      {"<img src=\"\">", true},
      {"<p><input type=\"IMAGE\" src=\"http://x.example/go.gif\"></p>", true},
      {"<img lowsrc=\"http://x.example/a.gif\" src=\"cid:a\">", true},
      {"<p><embed src=\"http://x.example/a.swf\"></p>", true},
      {"<p><img src=\"cid:a\" dynsrc=\"http://x.example/a.avi\"></p>", true},
      {"<v:imagedata src=\"http://x.example/a.gif\"/>", true},
  };
  // With this setting the remote cases also end in NOERROR, so one assertion serves the whole
  // table.
  writeIni("iCorvaneNoImageSkip=1\n");
  for (const Case& c : cases) {
    htmlimport_info* im = context();
    ASSERT_EQ(ParseHTMLText(c.html, 0, "indent", im), NOERROR) << c.html;
    EXPECT_EQ(im->RemoteSources != 0, c.remote) << c.html;
  }
  // A tag of many attributes is read by the folding road: its source
  // counts as well.
  std::string many = "<p>x<img";
  // Adds data-n0 to data-n39 and leaves the tag open; the loop below closes it with SRC as the
  // last attribute, in capitals, so its name must still match in any case after forty others.
  for (int i = 0; i < 40; ++i) many += " data-n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  for (const auto& [source, remote] : {std::pair{"cid:a", false}, std::pair{"http://x.example/a.gif", true}}) {
    htmlimport_info* im = context();
    const std::string html = many + " SRC=\"" + source + "\"></p>";
    ASSERT_EQ(ParseHTMLText(html.c_str(), 0, "indent", im), NOERROR) << html;
    EXPECT_EQ(im->RemoteSources != 0, remote) << html;
  }
}

TEST_F(ParseDriversTest, WordHtmlIsFlagged) {
  // The office namespace on the html element is what sets the flag; the paragraph is the same in
  // both parses.
  htmlimport_info* im = context();
  ASSERT_EQ(ParseHTMLText("<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><body><p>x</p></body></html>", 0,
                          "indent", im),
            NOERROR);
  EXPECT_EQ(im->WordHtml, 1);
  htmlimport_info* plain = context();
  ASSERT_EQ(ParseHTMLText("<p>x</p>", 0, "indent", plain), NOERROR);
  EXPECT_EQ(plain->WordHtml, 0);
}

TEST_F(ParseDriversTest, DocumentLinkWord) {
  struct Case {
    std::string ini;
    const char* keywords;
    std::string expected;
  };
  // Without a setting or keyword the word is "Link". A long word is cut to 64 characters, as the
  // 70 given here show.
  const Case cases[] = {
      {"", "indent", "Link"},
      {"", "indent DoclinkText='See'", "See"},
      {"iCorvaneDocLinkText=\"Go there\"\n", "indent", "Go there"},
      {"iCorvaneDocLinkText=" + std::string(70, 'w') + "\n", "indent", std::string(64, 'w')},
  };
  for (const Case& c : cases) {
    writeIni(c.ini);
    htmlimport_info* im = context();
    ASSERT_EQ(ParseHTMLText("<p>x</p>", 0, c.keywords, im), NOERROR);
    ASSERT_NE(im->DoclinkText, nullptr);
    EXPECT_EQ(std::string(im->DoclinkText), c.expected);
    // Even the default word is a tracked allocation, so the same release fits every case.
    TrackedFree(session_.get(), im->DoclinkText);
  }
}

TEST_F(ParseDriversTest, NoSource) {
  htmlimport_info* im = context();
  EXPECT_EQ(ParseHTMLText(nullptr, 0, "indent", im), STS_NOTHING_TO_WORK_ON);
  TrackedFree(session_.get(), im->DoclinkText);
  EXPECT_EQ(ParseHTMLFile((dataDir() + "/none.htm").c_str(), "indent", context()), STS_NOTHING_TO_WORK_ON);
  EXPECT_EQ(ParseHTMLRichText(nullptr, nullptr, "indent", context()), STS_NOTHING_TO_WORK_ON);
  // Cleared first, so that the code checked below can only come from this import.
  ctx_->errorWord = 0;
  EXPECT_EQ(ImportHTMLFromItem(nullptr, nullptr, "", ctx_.get()), STS_NOTHING_TO_WORK_ON);
  EXPECT_EQ(ctx_->errorWord, ERRC_IMPORT_NO_SOURCE);
}

TEST_F(ParseDriversTest, PassthruRegions) {
  // Each marker shrinks to one bracket, an empty comment goes in front of the region's text, and
  // markup characters inside it are escaped: "[[b<c]]" becomes "[<!-- -->b&lt;c]".
  EXPECT_EQ(marked({textRecord("a[[b<c]]")}), "{a[<!-- -->b&lt;c]}");
  // Escaping stops at the end marker, so the <i> behind it stays markup.
  EXPECT_EQ(marked({textRecord("a[[b]]<i>x")}), "{a[<!-- -->b]<i>x}");
  // The open region carries over to the next record, and the empty comment waits for the first
  // character there.
  EXPECT_EQ(marked({textRecord("[["), textRecord("x\"&>]]y")}), "{[}{<!-- -->x&quot;&amp;&gt;]y}");
  EXPECT_EQ(marked({textRecord("ab[[")}), "{ab[}");
  // A region that starts with '<' gets no empty comment, only the escapes.
  EXPECT_EQ(marked({textRecord("[[<b>x]]")}), "{[&lt;b&gt;x]}");
  EXPECT_EQ(marked({textRecord("中[[文]]")}), "{中[<!-- -->文]}");
  // A region inside a pass-through block closes the block around it.
  EXPECT_EQ(marked({wordRecord(SIG_CD_HTMLBEGIN, 8), textRecord("p[[q]]r"), wordRecord(SIG_CD_HTMLEND, 8)}),
            "<B><E>{p[<!-- -->q]r}<B><E>");
  // A second start marker inside a region ends it and opens a block.
  EXPECT_EQ(marked({textRecord("a[[b[[c")}), "{a[<!-- -->b][c}<B>");
  EXPECT_EQ(marked({textRecord("no markers")}), "{no markers}");
}

// The item road reads the records' texts; the keywords come from the
// caller's options.
TEST_F(ParseDriversTest, ItemImport) {
  // The split falls inside a paragraph, so the texts must be joined before parsing for "From the
  // item" to come out as one.
  reclist_info* source = listOf({textRecord("<p>From "), textRecord("the item</p><p>Two</p>")});
  EXPECT_EQ(ImportHTMLFromItem(source, nullptr, "", ctx_.get()), NOERROR);
  EXPECT_EQ(shape(), "From the item|Two");

  // errors switches the parser to report only: nothing is converted.
  const size_t before = written().size();
  EXPECT_EQ(ImportHTMLFromItem(listOf({textRecord("<p>x</p>")}), nullptr, "Mode='errors'", ctx_.get()), NOERROR);
  EXPECT_EQ(written().size(), before);

  // Marking asked for without both markers: 263 before the source is read.
  EXPECT_EQ(ImportHTMLFromItem(listOf({textRecord("<p>x</p>")}), nullptr,
                               "MarkPassthruHTML=Yes PassthruHTMLStart=[[", ctx_.get()),
            STS_OUT_OF_MEMORY);
  EXPECT_EQ(written().size(), before);
  // A failed import must not leave the writer capturing, or later records would go to the import's
  // pending list instead of the item.
  EXPECT_EQ(ctx_->writer.captureTarget, nullptr);

  // Marking turns this into "<p>a[&lt;b&gt;]</p>" before the parse, so <b> arrives as visible text
  // and not as bold.
  reclist_info* marked = listOf({textRecord("<p>a[[<b>]]</p>")});
  EXPECT_EQ(ImportHTMLFromItem(marked, nullptr, "MarkPassthruHTML=yes PassthruHTMLStart=[[ PassthruHTMLEnd=]]",
                               ctx_.get()),
            NOERROR);
  EXPECT_EQ(shape(before), "a[<b>]");
}

// Each parse starts from the default options: an encoding a parse named
// does not carry over, and an unknown one leaves the default.
TEST_F(ParseDriversTest, KeywordsApplyToOneParse) {
  htmlimport_info* im = context();
  reclist_info* source = listOf({textRecord("<p>x</p>")});
  ASSERT_EQ(ParseHTMLRichText(source, nullptr, "CharEncoding='latin1' clean upper", im), NOERROR);
  EXPECT_EQ(im->Parser->Options.CharEncoding, EncodingLatin1);
  EXPECT_EQ(im->Parser->Options.Clean, 1);
  // No keyword in the string names WriteBack, yet it is expected to be on; Indent is off because
  // this string leaves it out.
  EXPECT_EQ(im->Parser->Options.WriteBack, 1);
  EXPECT_EQ(im->Parser->Options.Indent, 0);
  htmlimport_info* next = context();
  ASSERT_EQ(ParseHTMLRichText(listOf({textRecord("<p>x</p>")}), nullptr, "CharEncoding='bogus' indent", next),
            NOERROR);
  EXPECT_EQ(next->Parser->Options.CharEncoding, EncodingUtf8);
  EXPECT_EQ(next->Parser->Options.Clean, 0);
  EXPECT_EQ(next->Parser->Options.Indent, 1);

  const std::string options = "Charset='us-ascii'";
  htmlimport_info* text = context();
  // The encoding comes from ImportOptions here, while the keyword argument says only indent. The
  // pointer leads into options, which must outlive the parse.
  text->ImportOptions = const_cast<char*>(options.c_str());
  ASSERT_EQ(ParseHTMLText("<p>x</p>", 0, "indent", text), NOERROR);
  EXPECT_EQ(text->Parser->Options.CharEncoding, EncodingAscii);
  TrackedFree(session_.get(), text->DoclinkText);
}

}  // namespace
}  // namespace importtest
