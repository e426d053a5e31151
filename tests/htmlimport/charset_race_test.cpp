// Received messages in several character sets and transfer encodings are
// opened as rich text, and HTML in those sets is imported, on several threads
// at once, each thread with its own session: every result is byte for byte
// the one the same input gives on one thread alone. Also built alone under
// ThreadSanitizer (CORVANE_TSAN).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/mime_part_layout.h"
#include "core/notes_db.h"
#include "core/rt_chunk.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "host/host_api.h"
#include "htmlimport/import_contract.h"
#include "support/mime_fixtures.h"
#include "support/records.h"
#include "support/store_fixture.h"

namespace {

struct Sample {
  const char* charset;
  std::string bytes;  // the words in that set
  std::string utf8;   // the same words
};

// Latin-1 and UTF-8 side by side are the pair whose charsets a shared option
// text would mix up ("Grüße" read as "GrÃ¼Ã").
const Sample kSamples[] = {
    {"iso-8859-1", "Gr\xFC\xDF" "e aus K\xF6ln", "Grüße aus Köln"},
    {"utf-8", "Grüße aus Köln, Привет 中文", "Grüße aus Köln, Привет 中文"},
    {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0", "Привет, мир"},
    {"Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67", "日本語のテキスト"},
    {"gb2312", "\xD6\xD0\xCE\xC4\xCE\xC4\xB1\xBE", "中文文本"},
};

std::string page(const std::string& words) {
  return "<html><body><p>" + words + "</p><p><b>" + words + "</b> end</p></body></html>";
}

std::string quotedPrintable(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t line = 0;
  for (unsigned char c : bytes) {
    std::string piece = c == '=' || c >= 0x80 ? std::string{'=', kHex[c >> 4], kHex[c & 15]} : std::string(1, c);
    if (line + piece.size() > 75) {
      out += "=\r\n";
      line = 0;
    }
    out += piece;
    line += piece.size();
  }
  return out + "\r\n";
}

std::string base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    if ((i / 3 + 1) % 19 == 0) out += "\r\n";
  }
  return out + "\r\n";
}

// One conversion: an open of a received message, or an import of HTML.
struct Job {
  std::string name;
  uint32_t noteId = 0;
  std::string html;     // empty for an open
  std::string options;  // the import's
  std::string words;    // host text the result must hold
};

struct Result {
  STATUS status = 0;
  STATUS lastStatus = 0;
  uint16_t type = 0;
  std::string body;
  bool operator==(const Result&) const = default;
};

class CharsetRaceTest : public testsupport::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    InstallHtmlImportHooks();
    for (const Sample& s : kSamples) {
      const std::string words = testsupport::HostTextFromUtf8(s.utf8);
      for (const bool b64 : {false, true}) {
        testsupport::MimeFixture message;
        const std::string headers = std::string("MIME-Version: 1.0\r\nSubject: race\r\nContent-Type: text/html; charset=\"") +
                                    s.charset + "\"\r\nContent-Transfer-Encoding: " +
                                    (b64 ? "base64" : "quoted-printable") + "\r\n\r\n";
        message.parts.push_back({MIMEPART_HAS_HEADERS, MIMEPART_BODY, "", headers,
                                 b64 ? base64(page(s.bytes)) : quotedPrintable(page(s.bytes))});
        jobs_.push_back({std::string("open ") + s.charset + (b64 ? " base64" : " quoted-printable"),
                         storeMessage(message), "", "", words});
      }
      jobs_.push_back({std::string("import ") + s.charset, emptyMemo(), page(s.bytes),
                       std::string("Charset='") + s.charset + "'", ""});
    }
  }

  uint32_t saved(DHANDLE note) {
    EXPECT_EQ(HostNoteUpdate(note, 0), NOERROR);
    uint32_t id = 0;
    HostNoteGetInfo(note, NOTE_INFO_ID, &id);
    HostNoteClose(note);
    return id;
  }
  uint32_t storeMessage(const testsupport::MimeFixture& message) {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
    EXPECT_EQ(testsupport::StoreMimeFixture(note, message), NOERROR);
    return saved(note);
  }
  uint32_t emptyMemo() {
    DHANDLE note = 0;
    EXPECT_EQ(HostNoteCreate(db, &note), NOERROR);
    const testsupport::Bytes v = testsupport::itemValue(
        {testsupport::pabDefinition(1), testsupport::pabReference(1), testsupport::textRecord("")});
    EXPECT_EQ(HostItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<uint32_t>(v.size() - 2)),
              NOERROR);
    return saved(note);
  }

  // The job on the session, on a working copy of its note that is never saved.
  Result run(LSXLsiSession* session, const Job& job) {
    Result r;
    DHANDLE note = 0;
    if ((r.status = HostNoteOpen(db, job.noteId, 0, &note)) != NOERROR) return r;
    auto* item = new QuelmRTItem(session);
    r.status = item->ConnectBackend(note, "Body", 0);
    if (r.status == NOERROR && !job.html.empty()) {
      QuelmRTChunk* chunk = item->DefineChunk("Everything");
      r.status = chunk ? chunk->AppendHTML("INLINE", job.html.c_str(), job.options.c_str()) : STS_OUT_OF_MEMORY;
      if (r.status == NOERROR) r.status = item->Commit();
      delete chunk;
    }
    r.lastStatus = item->lastStatus;
    delete item;
    r.type = GetItemType(note, "Body");
    for (const std::string& v : values(note, "Body")) r.body += v;
    HostNoteClose(note);
    return r;
  }

  LSXLsiSession session_;
  std::vector<Job> jobs_;
};

TEST_F(CharsetRaceTest, ThreadsGetTheSingleThreadResult) {
  constexpr uint16_t kComposite = 1;
  std::vector<Result> alone;
  for (const Job& job : jobs_) {
    SCOPED_TRACE(job.name);
    alone.push_back(run(&session_, job));
    const Result& r = alone.back();
    ASSERT_EQ(r.status, NOERROR);
    ASSERT_EQ(r.lastStatus, NOERROR);
    ASSERT_EQ(r.type, kComposite);
    if (!job.words.empty()) {
      EXPECT_NE(r.body.find(job.words), std::string::npos);
    }
  }

  // Each thread walks the jobs from its own place in the table, so that
  // the character sets meet in pairs on different threads.
  constexpr size_t kThreads = 4, kRounds = 12;
  std::atomic<size_t> differing{0};
  std::vector<std::string> firstDifference(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      LSXLsiSession session;
      session.InitializeSettings();
      for (size_t round = 0; round < kRounds; ++round)
        for (size_t k = 0; k < jobs_.size(); ++k) {
          const size_t j = (k + t * 4 + round) % jobs_.size();
          const Result r = run(&session, jobs_[j]);
          if (r == alone[j]) continue;
          ++differing;
          if (firstDifference[t].empty())
            firstDifference[t] = jobs_[j].name + ": status " + std::to_string(r.status) + "/" +
                                 std::to_string(r.lastStatus) + ", " + std::to_string(r.body.size()) +
                                 " bytes of Body against " + std::to_string(alone[j].body.size());
        }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(differing.load(), 0u);
  for (const std::string& d : firstDifference) EXPECT_EQ(d, "");
}

// Received messages with files beside the page are opened on several
// threads at once: the icons' captions are drawn side by side (each file
// named anew: its thread's and round's) and shared (one name every message
// carries). Every message opens as rich text with both files kept.
TEST_F(CharsetRaceTest, MessagesWithAttachmentsOnSeveralThreads) {
  constexpr size_t kThreads = 4, kRounds = 2;
  auto message = [](const std::string& own) {
    const std::string mixed = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
    auto file = [](const std::string& name, const std::string& bytes) {
      return testsupport::MimeFixturePart{MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                                          "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                                          "filename=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                                          base64(bytes)};
    };
    testsupport::MimeFixture m;
    m.parts = {{MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, "", mixed, "\r\n"},
               {MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
                "Content-Type: text/html; charset=utf-8\r\n\r\n", page("Отчёт € 予算")},
               file(own, "Привет " + own),
               file("Einladung.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"),
               {MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, "--b1--\r\n", "", ""}};
    return m;
  };
  std::vector<std::vector<std::pair<uint32_t, std::string>>> notes(kThreads);  // id, own file name (host text)
  for (size_t t = 0; t < kThreads; ++t)
    for (size_t round = 0; round < kRounds; ++round) {
      const std::string own = "Отчёт " + std::to_string(t) + "-" + std::to_string(round) + ".pdf";
      notes[t].emplace_back(storeMessage(message(own)), testsupport::HostTextFromUtf8(own));
    }
  std::atomic<size_t> failed{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      LSXLsiSession session;
      session.InitializeSettings();
      for (const auto& [id, own] : notes[t]) {
        const Result r = run(&session, Job{"attachments", id, "", "", ""});
        // Each file's hotspot names it in the Body.
        if (r.status != NOERROR || r.lastStatus != NOERROR || r.type != TYPE_COMPOSITE ||
            r.body.find(own) == std::string::npos || r.body.find("Einladung.ics") == std::string::npos)
          ++failed;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0u);
}

}  // namespace
