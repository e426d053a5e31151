// The Extension Manager simulator, names and addresses, text lists, the
// executable path and the named mutex.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "host/host_api.h"
#include "support/host_fixture.h"
#include "support/store_fixture.h"

namespace {
using testsupport::HostFixture;

// ---- Extension Manager ----

int calls = 0;
// SetUp does not reset this one, so it tells something only after a raise that reached
// countingHandler.
uint16_t lastNotification = 99;
// Returning ERR_EM_CONTINUE lets the raised operation go on, so this handler observes without
// changing the outcome.
STATUS countingHandler(emrecord_info* r) {
  ++calls;
  lastNotification = r->NotificationType;
  return ERR_EM_CONTINUE;
}

// Raises its own event again from inside the handler: the host must not call
// it a second time.
int reentered = 0;
// Without the host's recursion guard this would call itself without end, as each call raises the
// same event and notification again.
STATUS reentrantHandler(emrecord_info* r) {
  ++reentered;
  uintptr_t args[2] = {};
  host::emRaise(r->EId, r->NotificationType, 0, args);
  return ERR_EM_CONTINUE;
}

// Any status but ERR_EM_CONTINUE is a refusal; the deposit test expects this very value back from
// the host.
STATUS refusingHandler(emrecord_info*) { return 0x4242; }

// The handlers are plain functions and keep their counts in globals, so the fixture clears those
// and the simulator's registrations around each test. A test may therefore end with a handler
// still registered.
class EmTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    host::emReset();
    calls = 0;
    reentered = 0;
  }
  void TearDown() override {
    host::emReset();
    HostFixture::TearDown();
  }
};

TEST_F(EmTest, RaiseReachesRegistrationsByNotification) {
  uint16_t rid = 0;
  ASSERT_EQ(HostEmCreateRecursionId(&rid), NOERROR);
  uint32_t before = 0, after = 0;
  // Both registrations share one handler and one recursion id; they differ in event and in
  // notification, which is what the raises below tell apart.
  ASSERT_EQ(HostEmRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, &countingHandler, rid, &before), NOERROR);
  ASSERT_EQ(HostEmRegister(EM_NSFNOTEOPEN, EM_REG_AFTER, &countingHandler, rid, &after), NOERROR);
  EXPECT_NE(before, after);
  uintptr_t args[4] = {};
  size_t called = 0;
  EXPECT_EQ(host::emRaise(EM_NSFNOTEUPDATEMAILBOX, EM_AFTER, 0, args, &called), ERR_EM_CONTINUE);
  EXPECT_EQ(called, 0u) << "an after event does not reach a before registration";
  EXPECT_EQ(host::emRaise(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, 0, args, &called), ERR_EM_CONTINUE);
  EXPECT_EQ(called, 1u);
  EXPECT_EQ(lastNotification, EM_BEFORE);
  // The total is two: one call for the mailbox update before and one for the open after. The
  // mismatched raise added none.
  EXPECT_EQ(host::emRaise(EM_NSFNOTEOPEN, EM_AFTER, 0, args, &called), ERR_EM_CONTINUE);
  EXPECT_EQ(calls, 2);

  EXPECT_EQ(HostEmDeregister(before), NOERROR);
  EXPECT_NE(HostEmDeregister(before), NOERROR) << "a second deregistration";
  EXPECT_NE(HostEmDeregister(0), NOERROR);
  // Only the open registration is left, which also shows that the two failed deregistrations
  // removed nothing.
  EXPECT_EQ(host::emRegistrations().size(), 1u);
}

TEST_F(EmTest, HandlerIsNotCalledForEventsItsOwnHostCallsRaise) {
  uint16_t rid = 0;
  ASSERT_EQ(HostEmCreateRecursionId(&rid), NOERROR);
  uint32_t h = 0;
  ASSERT_EQ(HostEmRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, &reentrantHandler, rid, &h), NOERROR);
  uintptr_t args[2] = {};
  // This raise enters the handler once; the raise made inside it comes under the same recursion id
  // and is held back, so the count stays at 1.
  host::emRaise(EM_NSFNOTEUPDATE, EM_BEFORE, 0, args);
  EXPECT_EQ(reentered, 1);
}

TEST_F(EmTest, AnswerOtherThanContinueStopsTheOperation) {
  ASSERT_EQ(HostDbCreate("box.nsf"), NOERROR);
  DHANDLE db = 0, note = 0;
  ASSERT_EQ(HostDbOpen("box.nsf", &db), NOERROR);
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  uint16_t rid = 0;
  HostEmCreateRecursionId(&rid);
  uint32_t h = 0;
  ASSERT_EQ(HostEmRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, &refusingHandler, rid, &h), NOERROR);
  // The deposit raises the before event first, so the handler's answer becomes its result and the
  // note is not saved. A note id of 0 is how the test sees that.
  EXPECT_EQ(host::mailboxDeposit(note, 0), 0x4242);
  uint32_t id = 0;
  HostNoteGetInfo(note, NOTE_INFO_ID, &id);
  EXPECT_EQ(id, 0u) << "the refused deposit saved nothing";
  HostEmDeregister(h);
  // The same open note can be deposited once the handler is gone: a refusal leaves it usable.
  EXPECT_EQ(host::mailboxDeposit(note, 0), NOERROR);
  HostNoteGetInfo(note, NOTE_INFO_ID, &id);
  EXPECT_NE(id, 0u);
  HostNoteClose(note);
  HostDbClose(db);
}

TEST_F(EmTest, RefusedRegistrationAndRecursionId) {
  uint16_t rid = 0;
  // The refusal works once: the next call gets an id again.
  host::emRefuseRecursionId(0x4321);
  EXPECT_EQ(HostEmCreateRecursionId(&rid), 0x4321);
  EXPECT_EQ(HostEmCreateRecursionId(&rid), NOERROR);
  // The first argument picks which registration fails, here the second. The first one stays
  // registered and the failed one leaves its handle at 0.
  host::emRefuseRegistration(2, 0x4444);
  uint32_t h1 = 0, h2 = 0;
  EXPECT_EQ(HostEmRegister(5, EM_REG_AFTER, &countingHandler, rid, &h1), NOERROR);
  EXPECT_EQ(HostEmRegister(10, EM_REG_AFTER, &countingHandler, rid, &h2), 0x4444);
  EXPECT_EQ(h2, 0u);
  EXPECT_EQ(host::emRegistrations().size(), 1u);
}

// ---- Names and addresses ----

TEST(HostNames, AddressParse) {
  struct Case {
    const char* address;
    const char* first;
    const char* second;
  };
  // The domain has 57 characters. Both strings must outlive the table below, which keeps only
  // their c_str() pointers.
  const std::string longDomain = "mail." + std::string(40, 'x') + ".example.com";
  const std::string longAddress = "someone@" + longDomain;
  const Case cases[] = {
      {"jane@example.com", "jane", "example.com"},
      {"Jane Doe <jane@example.co.uk>", "Jane Doe <jane", "example.co.uk>"},
      {"a@b@host.org", "a@b", "host.org"},
      {"CN=Jane/O=Acme@AcmeDomain", "CN=Jane/O=Acme", "AcmeDomain"},
      {"Jane Doe/Acme", "Jane Doe/Acme", ""},
      {longAddress.c_str(), "someone", longDomain.c_str()},  // never cut at 32 characters
  };
  for (const Case& c : cases) {
    char first[256], second[256];
    uint16_t length = 0;
    ASSERT_EQ(HostAddressParse(c.address, 0xFFFF, first, sizeof first, second, sizeof second, &length), NOERROR)
        << c.address;
    EXPECT_STREQ(first, c.first) << c.address;
    EXPECT_STREQ(second, c.second) << c.address;
    EXPECT_EQ(length, std::strlen(c.second));
  }
  char first[256], small[8];
  uint16_t length = 0;
  // "example.com" needs 12 bytes with its NUL and gets 8: the call fails and leaves an empty
  // string, not a cut domain.
  EXPECT_EQ(HostAddressParse("x@example.com", 0xFFFF, first, sizeof first, small, sizeof small, &length),
            ERR_HOST_BUFFER_SMALL);
  EXPECT_STREQ(small, "");
  // The length given bounds the read.
  EXPECT_EQ(HostAddressParse("ab@cd.ef", 4, first, sizeof first, small, sizeof small, &length), NOERROR);
  // Four bytes are "ab@c", so only the "c" of the domain is seen.
  EXPECT_STREQ(small, "c");
}

TEST(HostNames, NameParse) {
  struct Case {
    const char* name;
    STATUS status;
    const char* cn;
    const char* o;
    const char* c;
    uint16_t units;
  };
  // Without labels, position decides: the first part is the common name, a closing "US" the
  // country, the part before it the organization, and the rest are units. At most four units are
  // allowed: "a/1/2/3/4/Org/US" passes, while "a/1/2/3/4/5/Org" has five and fails. Empty parts,
  // unknown labels and a second country fail too.
  const Case cases[] = {
      {"CN=Jane Doe/OU=Sales/O=Acme/C=US", NOERROR, "Jane Doe", "Acme", "US", 1},
      {"cn=Mail01/o=Acme", NOERROR, "Mail01", "Acme", "", 0},
      {"Jane Doe/Sales/East/Acme/US", NOERROR, "Jane Doe", "Acme", "US", 2},
      {"Mail01/Acme", NOERROR, "Mail01", "Acme", "", 0},
      {"Mail01", NOERROR, "Mail01", "", "", 0},
      {"", ERR_HOST_BAD_NAME, "", "", "", 0},
      {"CN=a/XX=b", ERR_HOST_BAD_NAME, "", "", "", 0},
      {"a//b", ERR_HOST_BAD_NAME, "", "", "", 0},
      {"a/1/2/3/4/5/Org", ERR_HOST_BAD_NAME, "", "", "", 0},
      {"CN=a/OU=1/OU=2/OU=3/OU=4/O=Org/C=US", NOERROR, "a", "Org", "US", 4},
      {"a/1/2/3/4/Org/US", NOERROR, "a", "Org", "US", 4},
      {"a/1/2/3/4/5/Org/US", ERR_HOST_BAD_NAME, "", "", "", 0},
      {"CN=a/OU=1/OU=2/OU=3/OU=4/O=Org/C=US/C=UK", ERR_HOST_BAD_NAME, "", "", "", 0},
  };
  for (const Case& c : cases) {
    HostNameParts parts;
    EXPECT_EQ(HostNameParse(c.name, &parts), c.status) << c.name;
    // These checks run for the refused names as well: a failed parse must leave empty strings and
    // a unit count of 0.
    EXPECT_STREQ(parts.CommonName, c.cn) << c.name;
    EXPECT_STREQ(parts.Organization, c.o) << c.name;
    EXPECT_STREQ(parts.Country, c.c) << c.name;
    EXPECT_EQ(parts.OrgUnitCount, c.units) << c.name;
  }
  HostNameParts parts;
  EXPECT_EQ(HostNameParse(("CN=" + std::string(80, 'a')).c_str(), &parts), ERR_HOST_BAD_NAME) << "above 79 characters";
}

// ---- Text lists ----

TEST(HostTextList, AddReadAndFull) {
  DHANDLE list = 0;
  ASSERT_EQ(HostTextListAlloc(&list), NOERROR);
  EXPECT_EQ(HostTextListAddEntry(list, "alpha", 5), NOERROR);
  EXPECT_EQ(HostTextListAddEntry(list, "", 0), NOERROR);
  EXPECT_EQ(HostTextListAddEntry(list, "be", 2), NOERROR);
  uint32_t used = HostTextListSize(list);
  // Two bytes for the list itself, two for each of the three entries, and 5 + 0 + 2 bytes of text:
  // 15 in all. The empty entry still costs its two.
  EXPECT_EQ(used, 2u + 3 * 2 + 7);
  const uint8_t* bytes = static_cast<const uint8_t*>(HostMemLock(list));
  const char* text = nullptr;
  uint16_t length = 0;
  ASSERT_EQ(HostTextListGetEntry(bytes, used, 0, &text, &length), NOERROR);
  // The entry points into the locked list and comes with a length, so it is copied by that length
  // before the unlock.
  EXPECT_EQ(std::string(text, length), "alpha");
  ASSERT_EQ(HostTextListGetEntry(bytes, used, 2, &text, &length), NOERROR);
  EXPECT_EQ(std::string(text, length), "be");
  EXPECT_NE(HostTextListGetEntry(bytes, used, 3, &text, &length), NOERROR);
  // One byte less than the list uses cuts into "be", the last entry, so its length no longer fits
  // the value.
  EXPECT_EQ(HostTextListGetEntry(bytes, used - 1, 2, &text, &length), ERR_HOST_CORRUPT) << "entry past the value";
  HostMemUnlock(list);

  std::string big(1000, 'k');
  STATUS st = NOERROR;
  int added = 0;
  while ((st = HostTextListAddEntry(list, big.data(), static_cast<uint16_t>(big.size()))) == NOERROR) ++added;
  EXPECT_EQ(st, ERR_HOST_TEXTLIST_FULL);
  EXPECT_LE(HostTextListSize(list), kTextListMaxBytes);
  // Each entry takes 1002 bytes, so more than 60 of them show that the list grows past 61,000
  // bytes before it reports being full.
  EXPECT_GT(added, 60);
  EXPECT_EQ(HostMemFree(list), NOERROR);
}

// ---- Executable path ----

TEST(HostPlatform, ExecutablePathAndOverride) {
  char path[1024];
  // This call returns 1 for success and 0 for failure, unlike the calls that return a STATUS.
  ASSERT_EQ(HostGetExecutablePath(path, sizeof path), 1);
  EXPECT_NE(std::strstr(path, "test_host"), nullptr) << path;
  host::setExecutablePath("C:\\Lotus\\Domino\\nserver.exe");
  ASSERT_EQ(HostGetExecutablePath(path, sizeof path), 1);
  EXPECT_STREQ(path, "C:\\Lotus\\Domino\\nserver.exe");
  char tiny[4];
  // A path that does not fit leaves an empty string, not its beginning.
  EXPECT_EQ(HostGetExecutablePath(tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
  host::setExecutablePath("");
}

// ---- Named mutex ----

class NamedMutexTest : public HostFixture {};

TEST_F(NamedMutexTest, AcquireReleaseAndExisted) {
  DHANDLE a = 0, b = 0;
  // Starts at 1 so that the 0 expected below must have been written by the call.
  BOOL existed = 1;
  ASSERT_EQ(HostNamedMutexOpen("iCorvane", &a, &existed), NOERROR);
  EXPECT_EQ(existed, 0);
  ASSERT_EQ(HostNamedMutexOpen("iCorvane", &b, &existed), NOERROR);
  EXPECT_EQ(existed, 1) << "a second handle while the first is open";
  EXPECT_EQ(HostNamedMutexWait(a, 1000), HOST_WAIT_ACQUIRED);
  // Another thread times out while the first holds it.
  HostWaitOutcome other = HOST_WAIT_FAILED;
  // The wait needs a thread that is not the holder. Joining before the check makes the outcome
  // safe to read here.
  std::thread t([&] { other = HostNamedMutexWait(b, 100); });
  t.join();
  EXPECT_EQ(other, HOST_WAIT_TIMEOUT);
  EXPECT_EQ(HostNamedMutexRelease(a), NOERROR);
  std::thread t2([&] {
    other = HostNamedMutexWait(b, 100);
    // The thread that acquired the mutex also releases it, before it ends, so nothing is held when
    // the handles are closed.
    if (other == HOST_WAIT_ACQUIRED) HostNamedMutexRelease(b);
  });
  t2.join();
  EXPECT_EQ(other, HOST_WAIT_ACQUIRED);
  EXPECT_EQ(HostNamedMutexClose(a), NOERROR);
  EXPECT_EQ(HostNamedMutexClose(b), NOERROR);
  ASSERT_EQ(HostNamedMutexOpen("iCorvane", &a, &existed), NOERROR);
  // The name lasts only as long as some handle to it is open; after both closes it counts as new.
  EXPECT_EQ(existed, 0) << "no handle open any more";
  HostNamedMutexClose(a);
  EXPECT_EQ(host::openNamedMutexes(), 0u);
  EXPECT_EQ(HostNamedMutexOpen("../escape", &a, &existed), ERR_HOST_BAD_ARG);
  EXPECT_EQ(HostNamedMutexOpen("a/b", &a, &existed), ERR_HOST_BAD_ARG);
}

// A real child process takes the mutex and is killed, since the death of a holder cannot be shown
// with a thread that ends normally. The parent opens its handle first, which keeps the name alive
// throughout.
TEST_F(NamedMutexTest, HolderKilledWhileHoldingGivesAbandoned) {
  DHANDLE mine = 0;
  ASSERT_EQ(HostNamedMutexOpen("iCorvane", &mine, nullptr), NOERROR);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DHANDLE h = 0;
    // The child opens a handle of its own and reports 'y' only if it really holds the mutex.
    char ok = HostNamedMutexOpen("iCorvane", &h, nullptr) == NOERROR && HostNamedMutexWait(h, 5000) == HOST_WAIT_ACQUIRED
                  ? 'y'
                  : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(3);
    // Keeps the child alive and holding until the kill. It leaves by _exit so that it never runs
    // on into the parent's test code.
    pause();
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child has reported, so the timeout checked below cannot come from a child
  // that was not ready yet.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(HostNamedMutexWait(mine, 100), HOST_WAIT_TIMEOUT);
  // SIGKILL cannot be caught, so the child has no chance to release. Waiting for it afterwards
  // makes sure it is gone before the next wait.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // An abandoned wait still gives ownership, so it is released like any other; the wait after that
  // is an ordinary acquire.
  EXPECT_EQ(HostNamedMutexWait(mine, 2000), HOST_WAIT_ABANDONED);
  EXPECT_EQ(HostNamedMutexRelease(mine), NOERROR);
  EXPECT_EQ(HostNamedMutexWait(mine, 100), HOST_WAIT_ACQUIRED) << "usable again after an abandoned wait";
  EXPECT_EQ(HostNamedMutexRelease(mine), NOERROR);
  HostNamedMutexClose(mine);
  close(ready[0]);
  close(ready[1]);
}
}  // namespace
