// The outbound road: which messages are converted, the stamp, the answers
// of the handler, the option text and the serialisation of conversions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/notes_db.h"
#include "host/host_api.h"
#include "mail_fixture.h"
#include "mailhook/addin.h"
#include "support/host_fixture.h"

namespace {
using mailtest::fake;
using mailtest::Memo;
using testsupport::logLinesContaining;

// Runs the add-in's mail handler inside a test host and checks what it leaves on the note, in the
// log and in its answers. A test writes its settings, starts the add-in under a program path,
// saves a memo and deposits or sends it; the handler then decides whether the MIME writer is
// asked. Body type 1 means the rich text is still there, 25 that a MIME part replaced it. Tests
// that install the fake writer share its counters through the global fake, so they read them after
// the deposit or send has returned. The lock tests at the end fork a second process to compete for
// the named lock.
class OutboundTest : public mailtest::MailHookTest {};

TEST_F(OutboundTest, DepositOnServerConvertsAndStampsOnce) {
  mailtest::installFakeWriter();
  start("/opt/domino/nserver");
  uint32_t id = saveMemo(Memo{});
  EXPECT_EQ(deposit(id), NOERROR);
  EXPECT_EQ(fake.calls, 1);
  EXPECT_EQ(bodyType(id), 25);
  EXPECT_TRUE(hasStamp(id));
  EXPECT_EQ(logLinesContaining("Outbound MIME rendering enabled").size(), 1u);
  // A second deposit finds the stamp and changes nothing.
  EXPECT_EQ(deposit(id), NOERROR);
  EXPECT_EQ(fake.calls, 1);
  EXPECT_EQ(logLinesContaining("Outbound MIME rendering enabled").size(), 1u) << "logged once per change";
}

TEST_F(OutboundTest, SendOnRouterConvertsWithoutStamp) {
  mailtest::installFakeWriter();
  start("/opt/domino/nrouter");
  uint32_t id = saveMemo(Memo{});
  // The three results start at values the test does not expect (0, true, 7), so an output that
  // send never fills in fails the checks instead of passing by chance.
  uint16_t type = 0;
  bool stamped = true;
  uint32_t modified = 7;
  EXPECT_EQ(send(id, &type, &stamped, &modified), NOERROR);
  EXPECT_EQ(fake.calls, 1);
  EXPECT_EQ(type, 25);
  EXPECT_FALSE(stamped);
  EXPECT_EQ(modified, 0u) << "no document-link conversion ran";
}

// Messages the road leaves alone: the writer is never asked.
TEST_F(OutboundTest, MessagesLeftAlone) {
  struct Case {
    const char* name;
    Memo memo;
    uint16_t bodyAfter;
  };
  Memo mime;
  mime.richBody = false;
  mime.mimeBody = true;
  Memo stamped;
  stamped.stamped = true;
  Memo form;
  form.noteClass = 4;
  // Neither recipient is an Internet address: the first has an @ but is followed by a bare domain
  // name with no dot, the second has no @ at all.
  Memo notesOnly;
  notesOnly.sendTo = {"Jane Doe/Sales/Acme@AcmeMail", "Bob/Acme"};
  const Case cases[] = {
      {"already MIME", mime, 25},
      {"stamped", stamped, 1},
      {"not a document", form, 1},
      {"no Internet recipient", notesOnly, 1},
  };
  mailtest::installFakeWriter();
  writeIni("iCorvaneDebug=5\n");
  start("/opt/domino/nserver");
  for (const Case& c : cases) {
    uint32_t id = saveMemo(c.memo);
    EXPECT_EQ(deposit(id), NOERROR) << c.name;
    EXPECT_EQ(bodyType(id), c.bodyAfter) << c.name;
    // The expected stamp is the one the memo was saved with, so this also proves that skipping a
    // message does not stamp it: true for the stamped case, false for the other three.
    EXPECT_EQ(hasStamp(id), c.memo.stamped) << c.name;
  }
  EXPECT_EQ(fake.calls, 0);
  // Four deposits share one log, so a count of one shows that this reason was given for a single
  // case and not for its neighbours.
  EXPECT_EQ(logLinesContaining("OPEN: iCorvane not necessary as Body is already MIME").size(), 1u);
  EXPECT_EQ(logLinesContaining("No recipients match filter. Subject=Quarterly figures").size(), 1u);
}

TEST_F(OutboundTest, FilterModeZeroConvertsNotesOnlyMail) {
  mailtest::installFakeWriter();
  writeIni("iCorvaneFilterMode=0\n");
  start("/opt/domino/nserver");
  Memo notesOnly;
  // The same kind of recipient is skipped under the default filter in MessagesLeftAlone; only the
  // filter setting differs here.
  notesOnly.sendTo = {"Bob/Acme"};
  uint32_t id = saveMemo(notesOnly);
  deposit(id);
  EXPECT_EQ(fake.calls, 1);
  EXPECT_EQ(bodyType(id), 25);
}

// The real writer and generator convert the message and stamp it.
TEST_F(OutboundTest, TheMessageIsConvertedByTheRealWriter) {
  start("/opt/domino/nserver");
  uint32_t id = saveMemo(Memo{});
  EXPECT_EQ(deposit(id), NOERROR);
  EXPECT_EQ(bodyType(id), 25);
  EXPECT_TRUE(hasStamp(id));
  EXPECT_EQ(logLinesContaining("Message not converted to MIME; it goes on as rich text").size(), 0u);
}

// A writer that fails leaves the message as rich text, unstamped, and logs it.
TEST_F(OutboundTest, FailedConversionLeavesMessageUnchangedAndUnstamped) {
  start("/opt/domino/nserver");
  uint32_t id = saveMemo(Memo{});
  mailtest::installFakeWriter();
  // The writer's error stays inside the handler: deposit still returns NOERROR, so a failed
  // conversion does not stop the mail. The missing stamp leaves the note open to a later attempt.
  fake.answer = 0x1234;
  EXPECT_EQ(deposit(id), NOERROR);
  EXPECT_EQ(fake.calls, 1);
  EXPECT_EQ(bodyType(id), 1);
  EXPECT_FALSE(hasStamp(id));
  EXPECT_EQ(logLinesContaining("Message not converted to MIME; it goes on as rich text").size(), 1u);
}

TEST_F(OutboundTest, RenderingSwitchedOff) {
  mailtest::installFakeWriter();
  writeIni("iCorvaneOutboundRendering=0\n");
  start("/opt/domino/nserver");
  uint32_t id = saveMemo(Memo{});
  deposit(id);
  EXPECT_EQ(fake.calls, 0);
  EXPECT_EQ(bodyType(id), 1);
  EXPECT_TRUE(logLinesContaining("rendering disabled").empty()) << "the state was already off";
  // The setting changes while the add-in is running, with no new start, and the next deposit
  // already follows it. The same note can be used again because the first deposit neither
  // converted nor stamped it.
  writeIni("iCorvaneOutboundRendering=1\n");
  deposit(id);
  EXPECT_EQ(fake.calls, 1);
  writeIni("iCorvaneOutboundRendering=0\n");
  // A new memo is needed because the first one is now converted and stamped. Going from on to off
  // is a change of state, so this time the line is logged once.
  deposit(saveMemo(Memo{}));
  EXPECT_EQ(logLinesContaining("iCorvane: Outbound MIME rendering disabled").size(), 1u);
}

TEST_F(OutboundTest, OptionTextCarriesPropertiesFixedOptionsAndProcName) {
  mailtest::installFakeWriter();
  writeIni("iCorvaneDebug=1\niCorvaneMIMEProperies=HybridFontTags='Yes'\n");
  start("/opt/domino/nserver");
  uint32_t id = saveMemo(Memo{});
  deposit(id);
  char expected[256];
  // The configured property comes first, one space separates it from the fixed options, and the
  // process name ends with the note id in lower-case hex without padding.
  std::snprintf(expected, sizeof expected,
                "HybridFontTags='Yes' iCorvane='Yes' charset='iso-8859-1' Overwrite='Yes' ForceSave='No'  "
                "ProcName='Server:UpdateMailbox [%x]' ",
                id);
  // lastOptions is a plain string, unlike the atomic counters beside it, so it is read under the
  // fake's lock.
  std::lock_guard<std::mutex> g(fake.lock);
  EXPECT_EQ(fake.lastOptions, expected);
}

// Covers the three ways the properties can end: empty gives no leading space, a trailing space is
// not doubled, and a missing one is added. The last two inputs therefore give the same text.
TEST(MimeOptions, PropertiesAndFixedTextNeverRunTogether) {
  char out[512];
  BuildMimeOptions("", "Router", out, sizeof out);
  EXPECT_STREQ(out, "iCorvane='Yes' charset='iso-8859-1' Overwrite='Yes' ForceSave='No'  ProcName='Router' ");
  BuildMimeOptions("A='1' ", "Router", out, sizeof out);
  EXPECT_STREQ(out, "A='1' iCorvane='Yes' charset='iso-8859-1' Overwrite='Yes' ForceSave='No'  ProcName='Router' ");
  BuildMimeOptions("A='1'", "Router", out, sizeof out);
  EXPECT_STREQ(out, "A='1' iCorvane='Yes' charset='iso-8859-1' Overwrite='Yes' ForceSave='No'  ProcName='Router' ");
}

TEST_F(OutboundTest, ConvertingLinesWithDebug) {
  mailtest::installFakeWriter();
  testsupport::EchoCapture echo;
  writeIni("iCorvaneDebug=3\n");
  start("/opt/domino/nrouter");
  uint32_t id = saveMemo(Memo{});
  send(id);
  auto said = echo.messages();
  // Matches a whole echoed message including its suffix, whereas logLinesContaining accepts a part
  // of a line.
  auto has = [&](const std::string& line) { return std::find(said.begin(), said.end(), line) != said.end(); };
  EXPECT_TRUE(has("EM_MAILSENDNOTE: UpdateFlags=0 (false)|6"));
  EXPECT_TRUE(has("iCorvane: Converting email 'Quarterly figures'|6"));
  EXPECT_TRUE(has("Converted to MIME by iCorvane|6"));
  EXPECT_EQ(logLinesContaining("iCorvane: Converting email 'Quarterly figures'").size(), 1u);
}

// A subject holding a line end is written into the log file escaped: one
// line, nothing forged after it.
TEST_F(OutboundTest, SubjectCannotForgeALogLine) {
  mailtest::installFakeWriter();
  const std::string logFile = dataDir() + "/forged.log";
  host::setLogFile(logFile);
  writeIni("iCorvaneDebug=1\n");
  start("/opt/domino/nrouter");
  Memo memo;
  memo.subject = "Hello\r\niCorvane: forged\tline";
  send(saveMemo(memo));
  host::setLogFile("");
  std::ifstream in(logFile);
  std::vector<std::string> converting;
  // getline splits at line feeds, so a subject written raw would give a second line starting with
  // the forged text, which the else branch catches. A carriage return left in a line fails the
  // first check.
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    if (line.find("Converting email") != std::string::npos) converting.push_back(line);
    else EXPECT_EQ(line.find("forged"), std::string::npos) << line;
  }
  ASSERT_EQ(converting.size(), 1u);
  // The doubled backslashes stand for a literal backslash and letter in the log: the line end and
  // the tab must appear as visible escapes.
  EXPECT_NE(converting[0].find("iCorvane: Converting email 'Hello\\r\\niCorvane: forged\\tline'"), std::string::npos)
      << converting[0];
}

// The answers the handler gives the host, event by event.
TEST_F(OutboundTest, AnswersFollowTheDispatchTable) {
  // Without this setting the forced code is 725, the same value the handler gives on its other
  // paths. With 1234 the table can tell the two answers apart.
  writeIni("iCorvaneForceRC=1234\n");
  start("/opt/client/nlnotes");
  uint32_t id = saveMemo(Memo{});
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(mailbox, id, 0, &note), NOERROR);
  struct Case {
    const char* name;
    uint16_t event;
    uint16_t notification;
    STATUS status;
    std::vector<uintptr_t> slots;
    STATUS answer;
  };
  // The open events pass the address of a note handle, the others the handle itself. Both
  // variables must outlive the calls below, since the slots keep only their addresses.
  DHANDLE noteHandle = note;
  DHANDLE noHandle = 0;
  auto ptr = [](DHANDLE* h) { return reinterpret_cast<uintptr_t>(h); };
  // The position of the handle depends on the event: the fourth slot for events 5 and 10, the
  // sixth for 64. The same flag can also lead to different answers: 0x8000 gives 725 on update 102
  // but 1234 on deposit 164.
  const std::vector<Case> cases = {
      {"open after", 5, EM_AFTER, 0, {mailbox, id, 0, ptr(&noteHandle)}, 725},
      {"open after, host failed", 5, EM_AFTER, 0x1111, {mailbox, id, 0, ptr(&noteHandle)}, 1234},
      {"open before", 5, EM_BEFORE, 0, {mailbox, id, 0, ptr(&noteHandle)}, 1234},
      {"open by unid after", 10, EM_AFTER, 0, {mailbox, 0, 0, ptr(&noHandle)}, 725},
      {"open extended after", 64, EM_AFTER, 0, {mailbox, id, 0x88000, 0, 0, ptr(&noteHandle)}, 725},
      {"update before", 47, EM_BEFORE, 0, {note, 0}, 725},
      {"update without note", 47, EM_BEFORE, 0, {0, 0}, 725},
      {"update flag 0x8000", 102, EM_BEFORE, 0, {note, 0x8000}, 725},
      {"update after", 47, EM_AFTER, 0, {note, 0}, 1234},
      {"deposit without note", 164, EM_BEFORE, 0, {0, 0}, 725},
      {"deposit flag 0x8000", 164, EM_BEFORE, 0, {note, 0x8000}, 1234},
      {"deposit after", 164, EM_AFTER, 0, {note, 0}, 1234},
      {"send flag 0x400", 83, EM_BEFORE, 0, {note, 0, 0x400, 0}, 1234},
      {"send without note", 83, EM_BEFORE, 0, {0, 0, 0, 0}, 725},
      {"deposit not converted", 164, EM_BEFORE, 0, {note, 0}, 1234},
      {"other event", 99, EM_BEFORE, 0, {}, 1234},
  };
  for (const Case& c : cases) {
    std::vector<uintptr_t> slots = c.slots;
    // Short lists are filled with zeros up to eight slots, so a handler that looks past the listed
    // arguments reads zeros and not memory beyond the vector. The longest case lists six.
    slots.resize(8, 0);
    emrecord_info record{c.event, c.notification, c.status, slots.data()};
    EXPECT_EQ(EMHandlerProc(&record), c.answer) << c.name;
  }
  emrecord_info bare{5, EM_AFTER, 0, nullptr};
  EXPECT_EQ(EMHandlerProc(&bare), 725) << "no argument list";
  HostNoteClose(note);
}

TEST_F(OutboundTest, ForcedReturnCodeReadings) {
  struct Case {
    const char* ini;
    int32_t code;
  };
  // No setting gives 725, text that is not a number gives 0, and a long number keeps its first
  // four digits, so 123456 becomes 1234.
  const Case cases[] = {{"", 725}, {"iCorvaneForceRC=0\n", 0}, {"iCorvaneForceRC=abc\n", 0},
                        {"iCorvaneForceRC=123456\n", 1234}};
  for (const Case& c : cases) {
    writeIni(c.ini);
    start("/opt/domino/nserver");
    EXPECT_EQ(AddInState().ForcedReturnCode.load(), c.code) << c.ini;
    // The add-in's state is global to the process, so each round shuts it down, clears the started
    // mark and resets the host's registrations before the next start.
    ShutdownAddIn();
    AddInState().started = false;
    host::emReset();
  }
}

// Conversions in one process never overlap, whatever the lock setting.
TEST_F(OutboundTest, TwoThreadsDepositingNeverOverlap) {
  mailtest::installFakeWriter();
  // The pause keeps one conversion inside the writer long enough for the other thread to arrive.
  // Without it the two could simply run one after the other, and a maxActive of 1 would prove
  // little.
  fake.sleepMs = 60;
  start("/opt/domino/nserver");
  uint32_t a = saveMemo(Memo{});
  uint32_t b = saveMemo(Memo{});
  std::thread t1([&] { deposit(a); });
  std::thread t2([&] { deposit(b); });
  t1.join();
  t2.join();
  EXPECT_EQ(fake.calls, 2);
  EXPECT_EQ(fake.maxActive, 1);
  EXPECT_TRUE(hasStamp(a));
  EXPECT_TRUE(hasStamp(b));
}

// ---- The named lock across processes ----

class ConversionLockTest : public mailtest::MailHookTest {
 protected:
  // A child process that takes the lock, tells the parent, and then either
  // holds it for holdMs and releases it, or waits to be killed (holdMs < 0).
  pid_t holder(int holdMs) {
    // The pipe carries one byte once the child has tried for the lock. The parent blocks on it, so
    // when holder returns the child already has the lock and no test depends on a guessed delay.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      DHANDLE h = 0;
      char ok = AcquireConversionLock(&h) == 1 ? 'y' : 'n';
      // _exit ends the child without running the exit handlers and static destructors it inherited
      // from the test process.
      if (write(fds[1], &ok, 1) != 1) _exit(3);
      if (holdMs < 0) pause();
      usleep(static_cast<useconds_t>(holdMs) * 1000);
      ReleaseConversionLock(&h, 1);
      _exit(0);
    }
    // With the parent's write end closed, a child that dies before reporting makes the read return
    // 0 and fail the check, instead of blocking forever.
    close(fds[1]);
    char ok = 0;
    EXPECT_EQ(read(fds[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    close(fds[0]);
    return child;
  }
  static int64_t msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
  }
};

TEST_F(ConversionLockTest, NoWaitSettingTakesNoLock) {
  start("/opt/domino/nserver");
  DHANDLE h = 0;
  EXPECT_EQ(AcquireConversionLock(&h), 0);
  EXPECT_EQ(h, 0u);
  ReleaseConversionLock(&h, 0);
  // The first letter is left out so that both the capitalised and the lower-case spelling match.
  EXPECT_TRUE(logLinesContaining("emaphore").empty());
}

TEST_F(ConversionLockTest, SecondProcessWaitsForTheFirst) {
  writeIni("iCorvaneSemaphoreWait=5\n");
  start("/opt/domino/nserver");
  pid_t child = holder(400);
  auto t0 = std::chrono::steady_clock::now();
  DHANDLE h = 0;
  EXPECT_EQ(AcquireConversionLock(&h), 1);
  // The clock starts after the child has reported, when part of its 400 ms may be gone, so the
  // bound is lower. The five-second limit is far enough away that only the child's release can end
  // the wait.
  EXPECT_GE(msSince(t0), 250) << "waited for the other process";
  EXPECT_EQ(logLinesContaining("Attached semephore, but not initial owner").size(), 1u);
  ReleaseConversionLock(&h, 1);
  EXPECT_EQ(h, 0u);
  int status = 0;
  waitpid(child, &status, 0);
  // Exit code 0 shows that the child reached its own release; 3 would mean it could not report.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(logLinesContaining("timeout").empty());
}

TEST_F(ConversionLockTest, WaitEndsAfterTheSetSeconds) {
  writeIni("iCorvaneSemaphoreWait=1\n");
  start("/opt/domino/nserver");
  pid_t child = holder(-1);
  auto t0 = std::chrono::steady_clock::now();
  DHANDLE h = 0;
  // A timeout returns 0 with no handle, so there is nothing to release afterwards.
  EXPECT_EQ(AcquireConversionLock(&h), 0);
  EXPECT_GE(msSince(t0), 900);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(logLinesContaining("Locked semaphore timeout - proceeding [pid=").size(), 1u);
  // This child waits in pause and would never end by itself, so without the kill the waitpid would
  // hang.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(ConversionLockTest, HolderKilledGivesAbandonedAndTheLockStaysUsable) {
  writeIni("iCorvaneSemaphoreWait=5\n");
  start("/opt/domino/nserver");
  pid_t child = holder(-1);
  kill(child, SIGKILL);
  // Waiting for the child makes sure it is gone before the lock is asked for, so the result is the
  // abandoned case and not an ordinary wait.
  waitpid(child, nullptr, 0);
  DHANDLE h = 0;
  EXPECT_EQ(AcquireConversionLock(&h), 1) << "an abandoned lock is held by the waiter";
  EXPECT_EQ(logLinesContaining("Locked semaphore thread abandoned - proceeding").size(), 1u);
  ReleaseConversionLock(&h, 1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(AcquireConversionLock(&h), 1);
  EXPECT_LT(msSince(t0), 1000) << "released normally, so the next wait is short";
  ReleaseConversionLock(&h, 1);
  EXPECT_TRUE(logLinesContaining("Unable to release").empty());
}
}  // namespace
