// The user's name, the two name forms and look-ups in the directory.
#include <gtest/gtest.h>

#include <string>

#include "host/host_api.h"
#include "support/store_fixture.h"

using namespace testsupport;

namespace {
// Adds nothing to StoreFixture beyond its own suite name; each test gets a fresh fixture object.
class DirectoryTest : public StoreFixture {};

TEST_F(DirectoryTest, UserNameAndItsForms) {
  char name[256], out[256];
  ASSERT_EQ(HostGetUserName(name, sizeof name), NOERROR);
  EXPECT_STREQ(name, "CN=Local User/O=Local");
  // The name is set in the short form, and the conversion fills in the labels: Ann Lee becomes CN,
  // Sales OU, Acme O and the closing DE C. Abbreviating that result must give the same text back.
  host::setUserName("Ann Lee/Sales/Acme/DE");
  ASSERT_EQ(HostGetUserName(name, sizeof name), NOERROR);
  ASSERT_EQ(HostNameCanonicalize(name, out, sizeof out), NOERROR);
  EXPECT_STREQ(out, "CN=Ann Lee/OU=Sales/O=Acme/C=DE");
  ASSERT_EQ(HostNameAbbreviate(out, name, sizeof name), NOERROR);
  EXPECT_STREQ(name, "Ann Lee/Sales/Acme/DE");
  EXPECT_EQ(HostNameCanonicalize("", out, sizeof out), ERR_HOST_BAD_NAME);
  // The short form "Ann/Acme" needs nine bytes with its NUL, so five bytes give an error and not a
  // cut name.
  EXPECT_EQ(HostNameAbbreviate("CN=Ann/O=Acme", out, 5), ERR_HOST_BUFFER_SMALL);

  // The longest name there is: seven components of 79 characters.
  const std::string p(79, 'n');
  // 553 characters of components and 25 of labels and slashes make 578, too long for the 256-byte
  // buffers above, hence the larger one below.
  const std::string canonical =
      "CN=" + p + "/OU=" + p + "/OU=" + p + "/OU=" + p + "/OU=" + p + "/O=" + p + "/C=" + p;
  char big[1024];
  ASSERT_EQ(HostNameCanonicalize(canonical.c_str(), big, sizeof big), NOERROR);
  EXPECT_EQ(std::string(big), canonical);
  ASSERT_EQ(HostNameAbbreviate(canonical.c_str(), big, sizeof big), NOERROR);
  EXPECT_EQ(std::string(big), p + "/" + p + "/" + p + "/" + p + "/" + p + "/" + p + "/" + p);
}

TEST_F(DirectoryTest, LookupFindsAPersonByAnyOfItsNames) {
  ASSERT_EQ(HostDbCreate("names.nsf"), NOERROR);
  DHANDLE names = 0;
  ASSERT_EQ(HostDbOpen("names.nsf", &names), NOERROR);
  DHANDLE person = 0;
  ASSERT_EQ(HostNoteCreate(names, &person), NOERROR);
  // Both appends go to one item, so the person has two full names. The lengths 18 and 6 leave out
  // the NUL.
  ASSERT_EQ(HostItemTextListAppend(person, "FullName", 1, "CN=John Doe/O=Acme", 18), NOERROR);
  ASSERT_EQ(HostItemTextListAppend(person, "FullName", 1, "Johnny", 6), NOERROR);
  ASSERT_EQ(appendText(person, "InternetAddress", "jdoe@acme.example"), NOERROR);
  ASSERT_EQ(HostNoteUpdate(person, 0), NOERROR);
  HostNoteClose(person);
  HostDbClose(names);

  // In turn: the canonical name in lower case, its short form, the second full name, and the
  // address in another case.
  for (const char* key : {"cn=john doe/o=acme", "John Doe/Acme", "johnny", "JDOE@acme.example"}) {
    DHANDLE result = 0;
    ASSERT_EQ(HostNameLookup("", 0, 1, "$Users", 1, key, 1, "InternetAddress", &result), NOERROR) << key;
    char value[64];
    // The value is read from the result while it is locked; unlocking comes before freeing.
    const void* locked = HostMemLock(result);
    EXPECT_EQ(HostNameLookupGetValue(locked, 0, 0, value, sizeof value), NOERROR);
    EXPECT_STREQ(value, "jdoe@acme.example");
    EXPECT_EQ(HostNameLookupGetValue(locked, 1, 0, value, sizeof value), ERR_NOT_FOUND);
    HostMemUnlock(result);
    HostMemFree(result);
  }
  DHANDLE result = 0;
  EXPECT_EQ(HostNameLookup("", 0, 1, "$Users", 1, "nobody", 1, "InternetAddress", &result), ERR_NOT_FOUND);
  EXPECT_EQ(HostNameLookup("", 0, 1, "", 1, "johnny", 1, "InternetAddress", &result), ERR_NOT_FOUND);
  EXPECT_EQ(HostNameLookup("Elsewhere", 0, 1, "$Users", 1, "johnny", 1, "InternetAddress", &result),
            ERR_HOST_UNKNOWN_SERVER);
}
}  // namespace
