// Whole documents of links and hotspots made by the record builders, stored
// in a note and generated through the entry point in the web and the mail
// form: golden pages that the XHTML and HTML 4.01 validators accept, with
// every link and every visible text of the builders' records in them.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "builders/file_hotspot_records.h"
#include "builders/hotspot_layouts.h"
#include "builders/hotspot_records.h"
#include "builders/link_records.h"
#include "core/attachments.h"
#include "core/font_specs.h"
#include "core/record_list.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/tracked_alloc.h"
#include "core/alter_contract.h"
#include "core/rt_chunk.h"
#include "host/host_store.h"
#include "host/host_time.h"
#include "host/utf8_text.h"
#include "support/records.h"
#include "support/store_fixture.h"
#include "support/validators.h"

namespace {

using namespace testsupport;

// An update run writes the golden pages to the same folder the comparison reads from, so
// "hotspots_web.html" has one place for both.
std::string goldenPath(const std::string& name) { return std::string(CORVANE_TEST_DATA) + "/golden/" + name; }
// Reads in binary, so line ends count in the comparison. A file that cannot be opened gives an
// empty string rather than an error, and the comparison with the page then fails.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Carries a document through three steps: builtRecords lets the builders write records into an
// item, storeDocument puts their bytes into a note and closes it, and generate opens that note by
// its id and renders it. Only the record bytes and the note id pass between the steps, so the
// pages come from what was stored and not from objects left over from building.
class HotspotDocumentsTest : public StoreFixture {
 protected:
  // Pins locale, clock and time zone, since the pages are compared byte for byte and must not
  // change with the machine or the hour.
  void SetUp() override {
    StoreFixture::SetUp();
    std::setlocale(LC_ALL, "C");
    host::setClock(170000000000LL);
    host::setTimeZone(60);
    session_ = std::make_unique<LSXLsiSession>();
    session_->InitializeSettings();
  }
  void TearDown() override {
    // The item was constructed with the raw session pointer, so it has to go before the session
    // does.
    reader_.reset();
    session_.reset();
    host::useSystemClock();
    host::useSystemTimeZone();
    StoreFixture::TearDown();
  }

  // The records the builders write for the document, in order.
  std::vector<Bytes> builtRecords() {
    auto item = std::make_unique<QuelmRTItem>(session_.get());
    auto* chunk = new QuelmRTChunk(session_.get(), item.get());
    (void)chunk;  // owned by the item
    alterctx_info ctx{};
    // The context, its writer and the chunk share one session and one item, which is why the
    // records of the different builders can be read from a single output list at the end.
    ctx.session = session_.get();
    ctx.writer.session = session_.get();
    ctx.writer.item = item.get();
    ctx.chunk = chunk;
    EXPECT_EQ(ParseFontSpec("+UNDERLINE", nullptr, item.get(), ctx.fontChanges, ctx.fontMasks), NOERROR);
    // Cyrillic, euro and Chinese characters in one text: the page has to show them as references
    // such as &#1057; and &euro;, which the test looks for by number.
    const std::string site = host::hostTextFromUtf8("Сайт € 站点");
    EXPECT_EQ(BuildURLLinkHotspot(site.c_str(), 0, "http://example.org/a b?x=1&y=\"2\"", 0, &ctx), NOERROR);
    EXPECT_EQ(BuildPopupHotspot("Tip", "Pop & up", nullptr, &ctx), NOERROR);
    const std::string script = "alert('hi')";
    // The script travels in the session's text buffer and not as an argument. TextLength counts
    // the NUL too: the 11 characters of alert('hi') give 12.
    std::memcpy(session_->TextBuffer + 12, script.c_str(), script.size() + 1);
    session_->TextLength = static_cast<uint16_t>(script.size() + 1);
    EXPECT_EQ(BuildHotspotRecords(kHotspotTypeAction, HOTSPOT_FLAG_JAVASCRIPT, "Go", 2, nullptr, 0, &ctx), NOERROR);
    struct Link {
      const char* text;
      const char* view;
      const char* note;
    } links[] = {{"Doc", "000102030405060708090A0B0C0D0E0F", "101112131415161718191a1b1c1d1e1f"},
                 {"View", "000102030405060708090A0B0C0D0E0F", nullptr},
                 {"Db", nullptr, nullptr}};
    // The ids present decide the kind of link: view and note give a document link, the view alone
    // a view link, neither a database link. The web page shows this as ?OpenDocument, ?OpenView
    // and ?OpenDatabase.
    for (const Link& l : links) {
      const char* slots[6] = {"0123456789ABCDEF", l.view, l.note, l.text, nullptr, nullptr};
      for (uint16_t i = 0; i < 6; ++i) {
        // An absent value is cleared and not just skipped, because the chunk is reused: "View"
        // would otherwise still carry the note id that "Doc" left in slot 3.
        if (slots[i])
          chunk->SetEventRetString(i + 1, slots[i], static_cast<uint16_t>(std::strlen(slots[i])));
        else
          chunk->CleanupEventRetString(i + 1);
      }
      chunk->slotCount = LINK_KIND_HOTSPOT;
      ctx.number1 = ctx.number2 = ctx.number3 = 0;  // whole texts
      EXPECT_EQ(BuildNotesLinkHotspot(l.text, 0, &ctx), NOERROR) << l.text;
    }
    // A bare document link: the icon form.
    chunk->slotCount = LINK_KIND_BARE;
    // Slot 1 is not set again and still holds the replica id from the last round of the loop. Slot
    // 4 is cleared below because it holds the text "Db".
    chunk->SetEventRetString(2, "000102030405060708090A0B0C0D0E0F", 32);
    chunk->SetEventRetString(3, "101112131415161718191a1b1c1d1e1f", 32);
    chunk->CleanupEventRetString(4);
    ctx.number1 = ctx.number2 = ctx.number3 = 0;
    EXPECT_EQ(BeginNotesLinkHotspot(nullptr, 0, &ctx, 0), NOERROR);
    // The two names differ on purpose: the web page must address the attachment by "Quarterly
    // report.pdf", the name storeDocument attaches, while the mail page must show the Cyrillic
    // display name.
    EXPECT_EQ(BuildFileHotspotRecords("/nowhere/Quarterly report.pdf", "Quarterly report.pdf",
                                      host::hostTextFromUtf8("Отчёт €.pdf").c_str(), 0, "AlreadyAttached='yes'", &ctx),
              NOERROR);
    std::vector<Bytes> out;
    // The bytes are copied out because the item, and the list with it, ends with this method. A
    // missing list gives an empty result, which the test's minimum record count catches.
    for (recnode_info* n = item->state->outputList ? item->state->outputList->head : nullptr; n; n = n->next)
      out.emplace_back(n->data, n->data + n->length);
    return out;
  }

  uint32_t storeDocument(const std::vector<Bytes>& records) {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
    EXPECT_EQ(AttachBufferAsFile(db, note, "Quarterly report.pdf", "%PDF-1.4", 8), NOERROR);
    Bytes v = itemValue(records);
    // The value goes in from its third byte on, and its length is two less; the type is passed as
    // an argument of its own.
    EXPECT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<uint32_t>(v.size() - 2)),
              NOERROR);
    uint16_t noteClass = 1;
    HostNoteSetInfo(note, NOTE_INFO_CLASS, &noteClass);
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    uint32_t id = 0;
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    return id;
  }

  // Renders the stored note afresh on each call. Failures are recorded as expectations and the
  // method still returns, with an empty string if there is no chunk or no text, so the caller's
  // comparisons fail as well.
  std::string generate(uint32_t noteId, const char* format, const char* options) {
    reader_ = std::make_unique<QuelmRTItem>(session_.get());
    EXPECT_EQ(reader_->Connect("", dbPath.c_str(), noteId, "Body", 0), NOERROR);
    QuelmRTChunk* c = reader_->DefineChunk("Everything");
    if (!c) return "";
    char* text = c->GenerateHTML(nullptr, format, options, 0, nullptr, nullptr);
    EXPECT_EQ(c->lastStatus, 0) << format << " " << options;
    if (!text) return "";
    // The length comes from the session and not from a search for a NUL. It is read before the
    // text is given back to the session's allocator.
    std::string out(text, session_->TextLength);
    TrackedFree(session_.get(), text);
    return out;
  }

  // Declared before the reader, so that destruction in reverse order also ends the reader first.
  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<QuelmRTItem> reader_;
};

// One stored document gives four pages, two forms in two formats. Each is held against its golden
// file, the validator of its format, the addresses expected for its form and the texts the
// builders were given.
TEST_F(HotspotDocumentsTest, GoldenLinkDocumentsInWebAndMailForm) {
  const bool update = std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr;
  const std::vector<Bytes> records = builtRecords();
  ASSERT_GT(records.size(), 30u);
  const uint32_t id = storeDocument(records);
  // Link ids are expected in upper case although the builders got the note id in lower case. The
  // id given with UseUNID goes the other way and comes out in lower case.
  const std::string ids = "__0123456789ABCDEF.NSF/000102030405060708090A0B0C0D0E0F";
  struct Form {
    const char* name;
    const char* options;
    std::vector<std::string> present;
  } forms[] = {
      // A given universal id keeps the attachment's address the same from run to run.
      {"web",
       "UseUNID=0123456789abcdef0123456789ABCDEF",
       {"<a href=\"http://example.org/a b?x=1&amp;y=&quot;2&quot;\"", "title=\"Pop &amp; up\"",
        "alert(&#39;hi&#39;); return false;\"", ids + "/101112131415161718191A1B1C1D1E1F?OpenDocument\"",
        ids + "?OpenView\"", "__0123456789ABCDEF.NSF?OpenDatabase\"", "src=\"/icons/doclink.gif\"",
        "/test.nsf/0/0123456789abcdef0123456789abcdef/$FILE/Quarterly report.pdf\""}},
      {"mail",
       "iCorvane='Yes'",
       {"<a href=\"http://example.org/a b?x=1&amp;y=&quot;2&quot;\"", "title=\"Pop &amp; up\"",
        ids + "/101112131415161718191A1B1C1D1E1F\" title=\"Doc\"", ids + "\" title=\"View\"",
        "__0123456789ABCDEF.NSF\" title=\"Db\"", "alt=\"doclink icon\"",
        "<i>(See attached file: &#39;&#1054;&#1090;&#1095;&#1105;&#1090; &euro;.pdf&#39;)</i>"}},
  };
  for (const Form& f : forms) {
    for (const char* format : {"HTML", "XHTML"}) {
      SCOPED_TRACE(std::string(f.name) + " " + format);
      const std::string page = generate(id, format, f.options);
      const std::string name = std::string("hotspots_") + f.name + (std::strcmp(format, "HTML") ? ".xhtml" : ".html");
      // The temporary stream closes at the end of this statement, so the next line reads the
      // finished file. In an update run that comparison checks only the writing; the checks after
      // it still judge the page.
      if (update) std::ofstream(goldenPath(name), std::ios::binary) << page;
      EXPECT_EQ(page, readFile(goldenPath(name)));
      // The mail form is a fragment: judged inside a page of its own.
      std::string judged = page;
      if (judged.find("<!DOCTYPE") == std::string::npos) {
        const bool xhtml = std::strcmp(format, "HTML") != 0;
        judged = (xhtml ? "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                          "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"><html "
                          "xmlns=\"http://www.w3.org/1999/xhtml\">"
                        : "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><html>") +
                 std::string("<head><title>t</title></head><body><div>") + page + "</div></body></html>";
      }
      EXPECT_EQ(std::strcmp(format, "HTML") ? XhtmlValidatorMessages(judged) : Html401ValidatorMessages(judged), "");
      for (const std::string& p : f.present) EXPECT_NE(page.find(p), std::string::npos) << p << "\n" << page;
      // Every visible text of the records, none passed over.
      for (const char* t : {"&#1057;&#1072;&#1081;&#1090; &euro; &#31449;&#28857;", ">Tip<", ">Go<", ">Doc<",
                            ">View<", ">Db<"})
        EXPECT_NE(page.find(t), std::string::npos) << t << "\n" << page;
      // Every link closes where it opened.
      size_t opened = 0, closed = 0;
      // The blank in the pattern means that an anchor without attributes would count as closed but
      // not as opened. Moving on by one character after each find keeps the loop from finding the
      // same place again.
      for (size_t at = 0; (at = page.find("<a ", at)) != std::string::npos; ++at) ++opened;
      for (size_t at = 0; (at = page.find("</a>", at)) != std::string::npos; ++at) ++closed;
      EXPECT_EQ(opened, closed);
    }
  }
}

}  // namespace
