// Mail selection, the recipient filter and the link-conversion settings.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "host/host_api.h"
#include "mail_fixture.h"
#include "mailhook/addin.h"
#include "mailhook/link_context.h"
#include "support/host_fixture.h"

namespace {
using mailtest::Memo;
using testsupport::logLinesContaining;

class SelectionTest : public mailtest::MailHookTest {
 protected:
  // Saves a memo of its own for each call and opens it again by ID, so the recipients are read
  // from a stored note and no case sees another's names.
  int recipients(const std::vector<std::string>& to, int mode, const std::vector<std::string>& cc = {}) {
    Memo m;
    m.sendTo = to;
    m.copyTo = cc;
    uint32_t id = saveMemo(m);
    DHANDLE note = 0;
    HostNoteOpen(mailbox, id, 0, &note);
    int answer = CheckRecipientDomains(note, mode);
    HostNoteClose(note);
    return answer;
  }
};

TEST_F(SelectionTest, RecipientDomains) {
  struct Case {
    std::vector<std::string> to;
    int mode1;
    int mode2;
  };
  // Each row gives the answer for mode 1, then for mode 2. The museum row is the one where they
  // differ, so it alone tells the two modes apart.
  const Case cases[] = {
      {{"Jane Doe/Sales/Acme@AcmeMail", "Bob/Acme"}, 0, 0},  // Notes names only
      {{"jane@example.de"}, 1, 1},
      {{"jane@x.uk"}, 1, 1},
      {{"jane@example.com"}, 1, 1},
      {{"jane@example.ORG"}, 1, 1},
      {{"jane@example.BIZ"}, 1, 1},
      {{"jane@example.info"}, 1, 1},
      {{"jane@example.mobi"}, 1, 1},
      {{"jane@example.museum"}, 0, 1},  // six letters: only the looser mode
      {{"Jane <jane@example.com>"}, 1, 1},
      {{"jane@example.com' "}, 1, 1},
      {{"jane@example.io\""}, 1, 1},
      {{"jane@" + std::string(40, 'a') + ".example.com"}, 1, 1},  // a domain above 32 characters
      {{"Bob/Acme", "", "jane@example.net"}, 1, 1},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    std::string label = c.to.empty() ? "(none)" : c.to.front();
    EXPECT_EQ(recipients(c.to, 1), c.mode1) << label;
    EXPECT_EQ(recipients(c.to, 2), c.mode2) << label;
    EXPECT_EQ(recipients(c.to, 7), c.mode1) << label << ": other modes act as 1";
    // Mode 0 answers 1 for every row, even for Notes names alone and for no recipients at all.
    EXPECT_EQ(recipients(c.to, 0), 1) << label;
  }
  // Notes names alone give 0 in mode 1, as the first row shows, so the 1 here can only come from
  // the copy list.
  EXPECT_EQ(recipients({"Bob/Acme"}, 1, {"ann@example.fr"}), 1) << "copy recipients count";
}

TEST_F(SelectionTest, MailDocument) {
  ASSERT_EQ(HostDbCreate("mail/jane.nsf"), NOERROR);
  ASSERT_EQ(HostDbCreate("~tmp.nsf"), NOERROR);
  DHANDLE user = 0, tilde = 0;
  ASSERT_EQ(HostDbOpen("mail/jane.nsf", &user), NOERROR);
  ASSERT_EQ(HostDbOpen("~tmp.nsf", &tilde), NOERROR);
  // Builds an unsaved note in the given database; the caller closes it. A null form leaves the
  // Form item out altogether, which is what the "no form" row needs.
  auto make = [&](DHANDLE db, const char* form, uint16_t cls) {
    DHANDLE n = 0;
    HostNoteCreate(db, &n);
    HostNoteSetInfo(n, NOTE_INFO_CLASS, &cls);
    if (form) HostItemSetText(n, "Form", form, static_cast<uint16_t>(std::strlen(form)));
    return n;
  };
  struct Case {
    const char* name;
    DHANDLE db;
    const char* form;
    uint16_t cls;
    int update;
    int serverSide;
    int answer;
  };
  // Neighbouring rows differ in little, so a wrong answer points at its cause. The client update
  // turns from 0 to 1 when serverSide is set, and again when the database is mail.box. Form names
  // in other letter cases, "memo" and "SIMPLIFIEDREPLY", still match.
  const Case cases[] = {
      {"memo, open", user, "Memo", 1, 0, 0, 1},
      {"memo, client update outside .box", user, "Memo", 1, 1, 0, 0},
      {"memo, server update", user, "Memo", 1, 1, 1, 1},
      {"memo, client update in mail.box", mailbox, "memo", 1, 1, 0, 1},
      {"reply", user, "Reply", 1, 0, 1, 1},
      {"simplified reply", user, "SIMPLIFIEDREPLY", 1, 0, 1, 1},
      {"other form", user, "Appointment", 1, 0, 1, 0},
      {"no form", user, nullptr, 1, 0, 1, 0},
      {"not a document", user, "Memo", 4, 0, 1, 0},
      {"database beginning with ~", tilde, "Memo", 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    DHANDLE n = make(c.db, c.form, c.cls);
    EXPECT_EQ(CheckMailDocument(c.db, n, "Server", c.update, c.serverSide), c.answer) << c.name;
    HostNoteClose(n);
  }
  // The update and serverSide values are those of the accepted reply rows, so the 0 comes from the
  // null handles.
  EXPECT_EQ(CheckMailDocument(0, 0, "Server", 0, 1), 0);
  HostDbClose(user);
  HostDbClose(tilde);
}

// ---- Link-conversion settings ----

class LinkSettingsTest : public mailtest::MailHookTest {
 protected:
  void SetUp() override {
    // The base fixture comes first because saving and opening the memo use its mailbox.
    MailHookTest::SetUp();
    ctx = std::make_unique<linkctx_info>();
    noteId = saveMemo(Memo{});
    ASSERT_EQ(HostNoteOpen(mailbox, noteId, 0, &note), NOERROR);
  }
  void TearDown() override {
    // The note is closed before the base fixture is torn down.
    HostNoteClose(note);
    MailHookTest::TearDown();
  }
  // Starts from a new, value-initialized context each time, so a setting left by an earlier case
  // cannot pass for one that this call read. By default the flag pointer is null, so most tests
  // also run the call without a flag.
  int prepare(const char* procName = "Server", uint32_t* flag = nullptr) {
    ctx = std::make_unique<linkctx_info>();
    return PrepareLinkConversion(mailbox, note, procName, flag, ctx.get());
  }
  std::unique_ptr<linkctx_info> ctx;
  uint32_t noteId = 0;
  DHANDLE note = 0;
};

TEST_F(LinkSettingsTest, NoLinkTypeGoesOnAndReadsNothingElse) {
  // Without iCorvaneDocLinkType the call answers 1 before it looks at the mode or the hint server.
  // The same iCorvaneMode=1 with a link type answers 0 in HoldModeLeavesTheMessage.
  writeIni("iCorvaneMode=1\niCorvaneTraceDb=trace.nsf\niCorvaneHintServer=Hub/Acme\n");
  uint32_t flag = 0;
  EXPECT_EQ(prepare("Server", &flag), 1);
  EXPECT_EQ(flag, 0u);
  EXPECT_STREQ(ctx->hint_server[0], "");
  EXPECT_TRUE(logLinesContaining("Holding").empty());
}

TEST_F(LinkSettingsTest, RenderingSwitchByProcess) {
  struct Case {
    const char* ini;
    const char* proc;
    int on;
  };
  // Both "0" and "00" switch rendering off, while "no" and an empty value leave it on. The
  // HTTP:Open process ignores the outbound setting and follows the iNotes one. No row sets a link
  // type, so rendering_on must be filled before its absence ends the reading.
  const Case cases[] = {
      {"iCorvaneOutboundRendering=0\n", "Server", 0}, {"iCorvaneOutboundRendering=00\n", "Server", 0},
      {"iCorvaneOutboundRendering=no\n", "Server", 1}, {"iCorvaneOutboundRendering=\n", "Server", 1},
      {"iCorvaneOutboundRendering=0\n", "HTTP:Open", 1}, {"iCorvaneiNotesRendering=0\n", "HTTP:Open", 0},
  };
  for (const Case& c : cases) {
    writeIni(c.ini);
    prepare(c.proc);
    EXPECT_EQ(ctx->rendering_on, c.on) << c.ini << c.proc;
  }
}

TEST_F(LinkSettingsTest, ListsSlotsAndCounts) {
  // A name without a number fills slot 0 and numbered names fill the slot of their number. The
  // gaps are deliberate: there is no iCorvaneHintServer1, and map slot 2 has only its From value.
  writeIni(
      "iCorvaneDocLinkType=1\n"
      "iCorvaneHintServer=Hub/Acme\niCorvaneHintServer2=Two/Acme\n"
      "iCorvaneForceView=($All)\niCorvaneForceView1=Mine\n"
      "iCorvaneMapDBTo=http://web/{replica}\n"
      "iCorvaneMapDBFrom1=85256A2B0054C1AD\niCorvaneMapDBTo1=http://one\n"
      "iCorvaneMapDBFrom2=85256A2B0054C1AE\n"
      "iCorvaneExcludeHintServer1=Old/Acme\niCorvaneExcludeHintServer2=Older/Acme\n"
      "iCorvaneIncludeHintServer1=New/Acme\n"
      "iCorvaneIncludeReplicaID1=85256A2B0054C1AF\n"
      "iCorvaneExcludedLinkText=" + std::string(300, 'x') + "\n");
  uint32_t flag = 0;
  EXPECT_EQ(prepare("Server", &flag), 1);
  EXPECT_EQ(flag, 1u);
  EXPECT_STREQ(ctx->hint_server[0], "Hub/Acme");
  EXPECT_STREQ(ctx->hint_server[2], "") << "slot 2 is not read without slot 1";
  EXPECT_STREQ(ctx->force_view[0], "($All)");
  EXPECT_STREQ(ctx->force_view[1], "Mine");
  EXPECT_STREQ(ctx->map_to[0], "http://web/{replica}");
  // The count covers numbered slots only: slot 0 holds a template too, yet only slot 1 is counted.
  EXPECT_EQ(ctx->map_count, 1u) << "slot 2 has neither template nor forced view";
  EXPECT_STREQ(ctx->map_from[1], "85256A2B0054C1AD");
  EXPECT_STREQ(ctx->map_to[1], "http://one");
  EXPECT_EQ(ctx->exclude_count, 2u);
  EXPECT_EQ(ctx->include_count, 0u) << "an exclude entry keeps the include list unread";
  // The exclude entries block the include hint servers but not the replica list.
  EXPECT_EQ(ctx->replica_count, 1u);
  // Of the 300 characters written, 255 remain, and strlen finds that end only if a terminator
  // follows them.
  EXPECT_EQ(std::strlen(ctx->excluded_text), 255u) << "cut to its slot";
  EXPECT_EQ(logLinesContaining("links are left as they are").size(), 0u) << "the conversion runs";
}

TEST_F(LinkSettingsTest, MapSlotWithoutTemplateOrViewIsNotCounted) {
  // Here the incomplete slot is the first one, so the count stays at 0.
  writeIni("iCorvaneDocLinkType=2\niCorvaneMapDBFrom1=85256A2B0054C1AD\n");
  prepare();
  EXPECT_EQ(ctx->map_count, 0u);
}

TEST_F(LinkSettingsTest, LimitList) {
  ASSERT_EQ(HostDbCreate("archive/mailbox.nsf"), NOERROR);
  struct Case {
    const char* ini;
    int answer;
  };
  const Case cases[] = {
      {"iCorvaneLimitToDB1=mail\n", 1},            // "mail.box" begins with it
      {"iCorvaneLimitToDB1=sales\niCorvaneLimitToDB2=mail.b\n", 1},
      {"iCorvaneLimitToDB1=sales\n", 0},
      {"iCorvaneLimitToDB1=sales\niCorvaneLimitToDB3=mail\n", 0},  // the list ends at the gap
  };
  for (const Case& c : cases) {
    // The link type must be set, since without it the answer would be 1 whatever the limit list
    // holds.
    writeIni(std::string("iCorvaneDocLinkType=1\niCorvaneDebug=2\n") + c.ini);
    AddInState().HookDebugLevel = 2;
    EXPECT_EQ(prepare(), c.answer) << c.ini;
  }
  // Two rows are refused and two allowed, one log line each, so both counts are 2 over the whole
  // loop.
  EXPECT_EQ(logLinesContaining("iCorvane: Skipped 'mail.box' because not one of limited dbs").size(), 2u);
  EXPECT_EQ(logLinesContaining("iCorvane: Allowed 'mail.box' because one of limited dbs").size(), 2u);

  // An entry whose first occurrence follows a '/' does not match.
  DHANDLE archive = 0, memo = 0;
  ASSERT_EQ(HostDbOpen("archive/mailbox.nsf", &archive), NOERROR);
  HostNoteCreate(archive, &memo);
  // In "archive/mailbox.nsf" the text "mail" first occurs at offset 8, just after the slash, so
  // the answer is 0. The entry "archive" occurs at offset 0 and is accepted.
  writeIni("iCorvaneDocLinkType=1\niCorvaneLimitToDB1=mail\n");
  // The prepare helper is bound to the fixture's mailbox, so this database needs direct calls.
  ctx = std::make_unique<linkctx_info>();
  EXPECT_EQ(PrepareLinkConversion(archive, memo, "Server", nullptr, ctx.get()), 0);
  writeIni("iCorvaneDocLinkType=1\niCorvaneLimitToDB1=archive\n");
  EXPECT_EQ(PrepareLinkConversion(archive, memo, "Server", nullptr, ctx.get()), 1);
  HostNoteClose(memo);
  HostDbClose(archive);
}

TEST_F(LinkSettingsTest, HoldModeLeavesTheMessage) {
  writeIni("iCorvaneDocLinkType=1\niCorvaneMode=1\n");
  uint32_t flag = 0;
  EXPECT_EQ(prepare("Server", &flag), 0);
  // The flag stays 0 when the message is held; with a link type and no hold mode it becomes 1, as
  // in ListsSlotsAndCounts.
  EXPECT_EQ(flag, 0u);
}

TEST_F(LinkSettingsTest, TranslatedTextIsBoundedAndTerminated) {
  writeIni("iCorvaneDocLinkText=Verkn\xfcpfung\n");
  char out[8];
  // The size passed is 7 for a buffer of 8, which leaves the last byte for the terminator.
  uint16_t n = IniGetTranslatedText("iCorvaneDocLinkText", out, sizeof out - 1);
  EXPECT_LE(n, 7u);
  EXPECT_EQ(std::strlen(out), n);
  // Only the five ASCII letters before the 0xFC byte are compared, so the test does not depend on
  // how that byte is translated.
  EXPECT_EQ(std::string(out, 5), "Verkn");
  EXPECT_EQ(IniGetTranslatedText("iCorvaneAbsent", out, 7), 0u);
  // The buffer still held the earlier text, so an absent setting must write an empty string as
  // well as return 0.
  EXPECT_STREQ(out, "");
}
}  // namespace
