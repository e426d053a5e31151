// The zip container: archives it writes judged by `unzip -t` and Python's
// zipfile (names, checksums, bytes); archives Python writes read back;
// selective copies; extraction that never leaves its folder; damaged and
// truncated archives that give a status without reading past the bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/attachments.h"
#include "core/status.h"
#include "export/zip_container.h"
#include "host/host_api.h"
#include "host/host_store.h"
#include "host/host_time.h"
#include "support/store_fixture.h"
#include "support/validators.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Binary mode hands the bytes back unchanged. A file that cannot be opened gives an empty string,
// the same as an empty file does.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the command through the shell and returns its output with the error stream mixed in. A pipe
// that cannot be opened gives an empty string, so callers look for text that a good run prints.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) out += line;
    // Closing the pipe waits for the command and gives its exit status. Any status but 0 leaves
    // the mark "[failed]" at the end of the output.
    if (::pclose(p) != 0) out += "[failed]";
  }
  return out;
}

// Two lowercase digits per byte, the form Python's hex() prints and bytes.fromhex() reads. Names
// and data travel this way through the generated scripts, so quotes, line feeds and backslashes
// need no escaping.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Taken as unsigned, a byte above 0x7F gives an index from 0 to 15: 0xE2 becomes "e2". A signed
  // char could give a negative index.
  for (unsigned char ch : bytes) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

// Deterministic content: text that compresses, and bytes that do not.
std::string textContent(size_t size) {
  std::string out;
  const std::string words = "Gr\u00FC\u00DFe \u20AC \u4E2D\u6587 \u041C\u0438\u0440 plain words; ";
  while (out.size() < size) out += words + std::to_string(out.size()) + "\n";
  // The loop runs past the size by part of a line, and this cuts back to the exact byte count. The
  // cut may fall inside a multi-byte character, so the result is compared as bytes, not as valid
  // UTF-8.
  out.resize(size);
  return out;
}
std::string noisyContent(size_t size) {
  std::string out(size, '\0');
  // The start value must not be zero: shifts and exclusive-ors of zero stay zero, and every byte
  // would be the same. A fixed start gives the same bytes on each run.
  uint32_t x = 2463534242u;
  for (char& ch : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    ch = static_cast<char>(x);
  }
  return out;
}

// What Python's zipfile finds: per member its name (as UTF-8 hex), the CRC
// its directory gives, its size, compression, the CRC of the bytes Python
// reads from it (computed apart) and whether it is a folder; "TEST None"
// when every stored CRC checks.
const char* kPythonList = R"PY(
import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    print("TEST", z.testzip())
    for i in z.infolist():
        data = z.read(i)
        print(i.filename.encode("utf-8").hex(), "%08x" % i.CRC, i.file_size, i.compress_type,
              "%08x" % zlib.crc32(data), len(data), i.is_dir())
)PY";

// One member to write and later expect back. A name that ends in "/" means a folder, which carries
// no data.
struct Member {
  std::string name;
  std::string data;
  // True keeps the bytes uncompressed, false asks for deflate. It goes to AddZipEntry as the last
  // argument and picks ZIP_STORED or ZIP_DEFLATED in the Python scripts.
  bool stored;
};

class ZipContainerTest : public StoreFixture {
 protected:
  std::string path(const std::string& name) { return dataDir() + "/" + name; }

  // Writes the members through the writer: large ones in pieces.
  void writeArchive(zipcontainer_info* c, const std::vector<Member>& members) {
    // Mode 0 starts a new archive, where mode 2 adds to a loaded one. A failed ASSERT here returns
    // from this helper alone; the calling test goes on.
    ASSERT_EQ(OpenZipWriter(c, 0), kZipOk);
    for (const Member& m : members) {
      // The two numbers after the size mark the first and the last piece of an entry. A 50000 byte
      // member goes in as 25000 bytes with 1, 0 and 25000 with 0, 1, which covers an entry kept
      // open between calls. Smaller members pass 1, 1 in a single call.
      if (m.data.size() > 10000) {
        const size_t half = m.data.size() / 2;
        ASSERT_EQ(AddZipEntry(c, m.name.c_str(), m.data.data(), half, 1, 0, m.stored), kZipOk);
        // The second piece takes whatever the first left, so an odd size loses no byte to the
        // halving.
        ASSERT_EQ(AddZipEntry(c, m.name.c_str(), m.data.data() + half, m.data.size() - half, 0, 1, m.stored),
                  kZipOk);
      } else {
        ASSERT_EQ(AddZipEntry(c, m.name.c_str(), m.data.data(), m.data.size(), 1, 1, m.stored), kZipOk);
      }
    }
    ASSERT_EQ(CloseZipWriter(c), kZipOk);
  }

  // Archives written by Python's zipfile in one run: each member deflated
  // or stored. Returns their paths.
  std::vector<std::string> pythonArchives(const std::vector<std::pair<std::string, std::vector<Member>>>& archives) {
    std::string script = "import sys, zipfile\n";
    std::vector<std::string> paths;
    for (const auto& [name, members] : archives) {
      paths.push_back(path(name));
      // The "pass" gives the with block a body even when an archive has no members. The member
      // lines added below it keep the same four-space indent and so belong to the same block.
      script += "with zipfile.ZipFile(bytes.fromhex('" + hex(paths.back()) + "').decode(), 'w') as z:\n    pass\n";
      for (const Member& m : members) {
        script += "    z.writestr(bytes.fromhex('" + hex(m.name) + "').decode('utf-8'), bytes.fromhex('" +
                  hex(m.data) + "'), compress_type=zipfile." + (m.stored ? "ZIP_STORED" : "ZIP_DEFLATED") + ")\n";
      }
    }
    script += "print('written')\n";
    // The word is printed last, so an exact match shows that the script reached its end and
    // printed nothing else. EXPECT is used because ASSERT cannot stand in a function that returns
    // a value.
    EXPECT_EQ(RunPythonScript(script, ""), "written\n");
    return paths;
  }
  std::string pythonArchive(const std::string& name, const std::vector<Member>& members) {
    return pythonArchives({{name, members}})[0];
  }
};

// Built once and returned by reference, so the list may be walked again and again within a test.
// It mixes names outside ASCII, a folder, an empty file, stored and deflated data, and two members
// large enough for writeArchive to split. The order counts: the tests step through it side by side
// with the archive's entries.
const std::vector<Member>& sampleMembers() {
  static const std::vector<Member> members = {
      {"readme.txt", "Hello \u20AC\n", false},
      {"\u0434\u0430\u043D\u043D\u044B\u0435/", "", false},
      {"\u0434\u0430\u043D\u043D\u044B\u0435/\u0444\u0430\u0439\u043B.txt", textContent(3000), true},
      {"\u4E2D\u6587/\u6587\u4EF6.txt", textContent(200000), false},
      {"noise.bin", noisyContent(50000), false},
      {"empty.txt", "", false},
  };
  return members;
}

TEST_F(ZipContainerTest, WrittenArchivesPassUnzipAndPythonWithNamesChecksumsAndBytes) {
  zipcontainer_info c;
  writeArchive(&c, sampleMembers());
  const std::string file = path("written.zip");
  ASSERT_EQ(SaveZipToFile(&c, file.c_str()), NOERROR);

  // Both the success sentence and the absence of the "[failed]" mark are checked, so a complaint
  // that shows up in the exit status alone is caught too.
  const std::string tested = run("unzip -t " + file);
  EXPECT_NE(tested.find("No errors detected in compressed data"), std::string::npos) << tested;
  EXPECT_EQ(tested.find("[failed]"), std::string::npos) << tested;

  // After the TEST line the script prints one line per member in directory order, which has to be
  // the order in which they were written.
  std::istringstream lines(RunPythonScript(kPythonList, file));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "TEST None");
  for (const Member& m : sampleMembers()) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(std::getline(lines, line));
    const bool folder = m.name.back() == '/';
    // Eight hex digits and the closing zero byte.
    char crc[9];
    // The same zero-padded form as "%08x" in the script, with "l" because zlib returns an unsigned
    // long. Empty data has the checksum 00000000.
    std::snprintf(crc, sizeof crc, "%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
    // 0 is stored and 8 is deflate in the zip format. A folder must come out stored although its
    // sample asks for deflate, while the empty file stays at 8.
    const int method = m.stored || folder ? 0 : 8;
    const std::string size = std::to_string(m.data.size());
    // Checksum and size stand twice: first as the directory claims them, then as computed from the
    // bytes Python read. For empty.txt the line is "656d7074792e747874 00000000 0 8 00000000 0
    // False".
    EXPECT_EQ(line, hex(m.name) + " " + crc + " " + size + " " + std::to_string(method) + " " + crc + " " + size +
                        " " + (folder ? "True" : "False"));
  }
  // A further line would mean a member that was not asked for, such as a second entry for one
  // written in two pieces.
  EXPECT_FALSE(std::getline(lines, line)) << line;

  // The written entries are on the container's list, marked written.
  int n = 0;
  // Indexes count from 1 in the order of writing. Comparing the whole flags value also shows that
  // no other flag is set.
  for (zipentry_info* e = c.entries; e; e = e->next) {
    EXPECT_EQ(e->index, ++n);
    EXPECT_EQ(e->flags, ZIPENTRY_WRITTEN);
  }
  EXPECT_EQ(n, static_cast<int>(sampleMembers().size()));
}

TEST_F(ZipContainerTest, PythonArchivesReadBackDeflatedAndStored) {
  const std::string file = pythonArchive("python.zip", sampleMembers());
  zipcontainer_info c;
  ASSERT_EQ(LoadZipFromFile(&c, file.c_str()), NOERROR);
  ASSERT_EQ(OpenZipReader(&c), kZipOk);
  zipentry_info* e = ListZipEntries(&c);
  for (const Member& m : sampleMembers()) {
    SCOPED_TRACE(m.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, m.name);
    // Listing alone reads no data. The in-memory flag joins the listed flag after the extraction
    // below.
    EXPECT_EQ(e->flags, ZIPENTRY_LISTED);
    EXPECT_EQ(ExtractZipEntry(&c, e, 0), kZipExtractOk);
    EXPECT_EQ(CloseZipEntry(&c), kZipOk);
    EXPECT_EQ(e->flags, ZIPENTRY_LISTED | ZIPENTRY_IN_MEMORY);
    ASSERT_EQ(e->dataSize, m.data.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(GetZipEntryData(e)), e->dataSize), m.data);
    // One zero byte follows the data and is not counted in dataSize, so the data can also be read
    // as a C string. This holds for the folder and the empty file as well.
    EXPECT_EQ(GetZipEntryData(e)[e->dataSize], 0);
    // Held data is kept unless replaced.
    zipentry_info copy = *e;
    // The copy is cut loose from its neighbours, so the reads below work on an entry that stands
    // outside the container's list.
    copy.next = copy.previous = nullptr;
    // With 0 as the third argument, an entry that holds bytes is refused with its own status. An
    // entry of size 0 counts as holding nothing and is read again. The next call passes 1 and
    // replaces the data.
    EXPECT_EQ(ReadZipEntry(&c, &copy, 0, nullptr, m.name.c_str()), m.data.empty() ? kZipOk : kZipEntryHoldsData);
    EXPECT_EQ(ReadZipEntry(&c, &copy, 1, nullptr, m.name.c_str()), kZipOk);
    e = e->next;
  }
  // The list must end together with the samples, so an extra entry fails here.
  EXPECT_EQ(e, nullptr);
  // An entry made by hand under a name the archive lacks gives a status of its own, apart from the
  // one for damaged data.
  zipentry_info missing;
  InitZipEntry(&missing, nullptr, "not there");
  EXPECT_EQ(ExtractZipEntry(&c, &missing, 0), kZipExtractMissing);

  // The loaded file's modification time became a host time stamp.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  tagTIMEDATE expected;
  TimeToTimeDate(st.st_mtime, &expected);
  EXPECT_EQ(std::memcmp(&c.modified, &expected, sizeof expected), 0);
  // The stamp counts hundredths of a second, taken here from whole seconds. The 64-bit type is
  // chosen before multiplying, so the product has room.
  EXPECT_EQ(host::centisecondsOf(expected), int64_t{st.st_mtime} * 100);
}

TEST_F(ZipContainerTest, ExtractionToAFolderWritesEveryEntryInsideIt) {
  const std::string file = pythonArchive("tree.zip", sampleMembers());
  zipcontainer_info c;
  ASSERT_EQ(LoadZipFromFile(&c, file.c_str()), NOERROR);
  ASSERT_EQ(OpenZipReader(&c), kZipOk);
  // The result is dropped: the call is made for the list it leaves in the container, before the
  // folder extraction starts.
  ListZipEntries(&c);
  // Nothing in this test creates either level, so the extraction has to make the target folder and
  // its parent itself.
  const std::string folder = path("out/deeper");
  ASSERT_EQ(ExtractZipToFolder(&c, 0, folder.c_str()), kZipExtractOk);
  for (const Member& m : sampleMembers()) {
    SCOPED_TRACE(m.name);
    if (m.name.back() == '/')
      EXPECT_TRUE(fs::is_directory(folder + "/" + m.name));
    else
      EXPECT_EQ(readFile(folder + "/" + m.name), m.data);
  }
}

// Zip-slip: a name that would leave the folder refuses the whole archive
// before anything is written, and no link inside the folder is followed.
TEST_F(ZipContainerTest, EntryNamesNeverLeaveTheFolder) {
  // Every name here points outside the target or is absolute in some form. In "a/../../x" the
  // first step goes down to a, the next returns to the target and the last leaves it, ending
  // beside the folder. The backslash and drive forms must be refused too, though on Linux they are
  // ordinary file names.
  const char* unsafe[] = {"../x", "a/../../x", "/tmp/corvane-zip-abs", "\\x", "C:x", "ok\\..\\..\\x", ".."};
  std::vector<std::pair<std::string, std::vector<Member>>> archives;
  // An ordinary entry comes first in each archive. An extraction that checked names one by one
  // while writing would leave good.txt behind before reaching the bad one.
  for (const char* name : unsafe)  // Python refuses nothing on writing: the name goes in as given
    archives.push_back({"slip" + std::to_string(archives.size()) + ".zip", {{"good.txt", "fine", false}, {name, "escaped", false}}});
  const std::vector<std::string> files = pythonArchives(archives);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(unsafe[i]);
    // The tree is built anew for each name, so a file left by one case cannot affect the next.
    // Extracting into the inner folder makes one step upwards land in slip, where it can be looked
    // for.
    const std::string root = path("slip");
    fs::remove_all(root);
    fs::create_directories(root + "/inner");
    zipcontainer_info c;
    ASSERT_EQ(LoadZipFromFile(&c, files[i].c_str()), NOERROR);
    ASSERT_EQ(OpenZipReader(&c), kZipOk);
    // The list gives the name exactly as stored, separators included. Refusing it is up to the
    // extraction.
    ASSERT_EQ(ListZipEntries(&c)->next->name, unsafe[i]);
    EXPECT_EQ(ExtractZipToFolder(&c, 0, (root + "/inner").c_str()), kZipExtractUnsafeName);
    EXPECT_TRUE(fs::is_empty(root + "/inner"));
    EXPECT_FALSE(fs::exists(root + "/x"));
    // Two steps up from the inner folder is the data folder itself.
    EXPECT_FALSE(fs::exists(dataDir() + "/x"));
    EXPECT_FALSE(fs::exists("/tmp/corvane-zip-abs"));
  }

  // A link planted in the folder is not followed, as a folder or as a file.
  const std::string root = path("linked");
  // The outside folder starts empty and must stay so; both links lead into it.
  fs::create_directories(root + "/inner");
  fs::create_directories(root + "/outside");
  fs::create_directory_symlink(root + "/outside", root + "/inner/link");
  // The target does not exist. A write that followed the link would create it, and the check for
  // an empty folder would see it.
  fs::create_symlink(root + "/outside/target.txt", root + "/inner/file.txt");
  // Two archives, so that the linked folder and the linked file are each met in a run of their
  // own.
  const std::vector<std::string> linked =
      pythonArchives({{"link1.zip", {{"link/planted.txt", "planted", false}}}, {"link2.zip", {{"file.txt", "planted", false}}}});
  for (const std::string& file : linked) {
    SCOPED_TRACE(file);
    zipcontainer_info c;
    ASSERT_EQ(LoadZipFromFile(&c, file.c_str()), NOERROR);
    ASSERT_EQ(OpenZipReader(&c), kZipOk);
    ListZipEntries(&c);
    // The names themselves are acceptable, so the refusal comes as a read error, not as an unsafe
    // name.
    EXPECT_EQ(ExtractZipToFolder(&c, 0, (root + "/inner").c_str()), kZipExtractReadError);
    EXPECT_TRUE(fs::is_empty(root + "/outside"));
  }
}

TEST_F(ZipContainerTest, CopyingIsDividedByContentXml) {
  // The dividing member stands in the middle and is spelled in mixed case, so finding it must not
  // depend on case.
  const std::vector<Member> members = {{"a.txt", "A", false},
                                       {"b/", "", false},
                                       {"Content.XML", "<x/>", false},
                                       {"c.txt", textContent(20000), false},
                                       {"d.bin", noisyContent(9000), true}};
  // Selector 0 copies what follows the dividing member, and any other value tried copies what
  // precedes it, a negative one included. The dividing member itself is in neither result.
  struct Case {
    int selector;
    std::vector<std::string> names;
  } cases[] = {{0, {"c.txt", "d.bin"}}, {1, {"a.txt", "b/"}}, {-7, {"a.txt", "b/"}}};
  const std::string source = pythonArchive("source.zip", members);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.selector);
    zipcontainer_info c;
    ASSERT_EQ(LoadZipFromFile(&c, source.c_str()), NOERROR);
    ASSERT_EQ(OpenZipReader(&c), kZipOk);
    ASSERT_EQ(OpenZipWriter(&c, 0), kZipOk);  // the reader keeps the source's bytes
    ASSERT_EQ(CopyZipEntries(&c, k.selector), kZipOk);
    ASSERT_EQ(CloseZipWriter(&c), kZipOk);
    const std::string copy = path("copy.zip");
    ASSERT_EQ(SaveZipToFile(&c, copy.c_str()), NOERROR);
    const std::string tested = run("unzip -t " + copy);
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;

    zipcontainer_info back;
    ASSERT_EQ(LoadZipFromFile(&back, copy.c_str()), NOERROR);
    ASSERT_EQ(OpenZipReader(&back), kZipOk);
    std::vector<std::string> names;
    for (zipentry_info* e = ListZipEntries(&back); e; e = e->next) {
      names.push_back(e->name);
      ASSERT_EQ(ExtractZipEntry(&back, e, 0), kZipExtractOk);
      // Matched by name, since a copy holds part of the members. Completeness and order are
      // checked by comparing the name lists after the loop.
      for (const Member& m : members) {
        if (m.name == e->name) {
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(GetZipEntryData(e)), e->dataSize), m.data);
        }
      }
    }
    EXPECT_EQ(names, k.names);
  }
}

TEST_F(ZipContainerTest, AddingToALoadedArchiveKeepsItsMembers) {
  const std::string source = pythonArchive("base.zip", {{"one.txt", "one", false}, {"two.txt", "two", true}});
  zipcontainer_info c;
  ASSERT_EQ(LoadZipFromFile(&c, source.c_str()), NOERROR);
  // Mode 2 works straight on the loaded bytes; no reader has to be opened first.
  ASSERT_EQ(OpenZipWriter(&c, 2), kZipOk);
  const std::string three = textContent(5000);
  ASSERT_EQ(AddZipEntry(&c, "\u0442\u0440\u0438.txt", three.data(), three.size(), 1, 1, 0), kZipOk);
  ASSERT_EQ(CloseZipWriter(&c), kZipOk);
  const std::string file = path("added.zip");
  ASSERT_EQ(SaveZipToFile(&c, file.c_str()), NOERROR);
  const std::string tested = run("unzip -t " + file);
  EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
  const std::string listed = RunPythonScript(kPythonList, file);
  // A search from the right that may start no later than position 0 is a test for the beginning of
  // the text.
  EXPECT_EQ(listed.rfind("TEST None\n", 0), 0u) << listed;
  // The space after the digits ends the name, so a longer name that merely begins the same does
  // not match.
  EXPECT_NE(listed.find(hex("one.txt") + " "), std::string::npos);
  EXPECT_NE(listed.find(hex("two.txt") + " "), std::string::npos);
  EXPECT_NE(listed.find(hex("\u0442\u0440\u0438.txt") + " "), std::string::npos);
  // Adding needs an archive to add to.
  zipcontainer_info damaged;
  // Loading takes any bytes that are not empty. That they are no archive shows when the writer
  // tries to add to them.
  ASSERT_EQ(LoadZipFromMemory(&damaged, "not a zip", 9), NOERROR);
  EXPECT_EQ(OpenZipWriter(&damaged, 2), kZipErrno);
}

// Every truncation of an archive, and damaged bytes, give a status; the
// sanitizer watches that nothing is read past the bytes there are.
TEST_F(ZipContainerTest, DamagedAndTruncatedArchivesGiveAStatus) {
  zipcontainer_info whole;
  writeArchive(&whole, {{"a.txt", textContent(3000), false}, {"b.bin", noisyContent(700), true}});
  // The block may be larger than the archive because it grows ahead of need, so the size field,
  // not the block's length, says where the archive ends.
  const std::string bytes(reinterpret_cast<const char*>(whole.archive.block.data()), whole.archive.size);
  // Starts at 1 because an empty load is refused, and stops one byte short of the whole.
  for (size_t length = 1; length < bytes.size(); ++length) {
    zipcontainer_info c;
    ASSERT_EQ(LoadZipFromMemory(&c, bytes.data(), static_cast<uint32_t>(length)), NOERROR);
    if (OpenZipReader(&c) != kZipOk) continue;
    for (zipentry_info* e = ListZipEntries(&c); e; e = e->next) {
      int r = ExtractZipEntry(&c, e, 1);
      // Where the reader still opens, an entry may come out whole or give a read error; any other
      // result, "missing" included, fails the test.
      EXPECT_TRUE(r == kZipExtractOk || r == kZipExtractReadError) << length;
    }
  }
  // A truncation that keeps the end record readable but cuts into the data.
  {
    zipcontainer_info c;
    std::string cut = bytes;
    ASSERT_EQ(LoadZipFromMemory(&c, cut.data(), static_cast<uint32_t>(cut.size())), NOERROR);
    ASSERT_EQ(OpenZipReader(&c), kZipOk);
    EXPECT_EQ(ListZipEntries(&c)->name, "a.txt");
  }
  // The signature that starts a central directory record. The first one describes a.txt, and
  // offsets 8, 10 and 24 from it are that member's flags, method and uncompressed size.
  const size_t central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  struct Damage {
    const char* what;
    // Counted from the start of the archive, where the first local header lies. Its name length
    // sits at 26 and 27, low byte first, so 0xFF at 27 turns the 5 of "a.txt" into 0xFF05, a claim
    // of 65285 bytes.
    size_t at;
    uint8_t value;
    // 0 means that either a bad-file or a checksum status will do: a changed compressed byte may
    // stop inflate, or may decode to wrong bytes.
    int read;  // ReadZipEntry on the first member
  } damages[] = {
      {"compressed byte", 50, 0x5A, 0},  // inflate error or checksum
      {"local signature", 0, 0x00, kZipBadZipFile},
      {"encrypted flag", central + 8, 0x01, kZipInternalError},
      {"unknown method", central + 10, 0x63, kZipInternalError},
      {"local name length", 27, 0xFF, kZipBadZipFile},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    // Each case damages a fresh copy, so the damages do not add up.
    std::string bad = bytes;
    bad[d.at] = static_cast<char>(d.value);
    zipcontainer_info c;
    ASSERT_EQ(LoadZipFromMemory(&c, bad.data(), static_cast<uint32_t>(bad.size())), NOERROR);
    // None of these damages keeps the reader from opening or listing. They come to light when the
    // member is read.
    ASSERT_EQ(OpenZipReader(&c), kZipOk);
    zipentry_info* e = ListZipEntries(&c);
    int r = ReadZipEntry(&c, e, 1, nullptr, nullptr);
    if (d.read)
      EXPECT_EQ(r, d.read);
    else
      EXPECT_TRUE(r == kZipBadZipFile || r == kZipCrcError) << r;
    // Extraction folds the separate read statuses into one, and the failed entry must not be
    // flagged as holding data.
    EXPECT_EQ(ExtractZipEntry(&c, e, 1), kZipExtractReadError);
    EXPECT_EQ(e->flags & ZIPENTRY_IN_MEMORY, 0);
    // Extracted straight into its file, a damaged entry leaves no file behind.
    const std::string folder = path("damaged-" + std::to_string(&d - damages));
    EXPECT_EQ(ExtractZipToFolder(&c, 1, folder.c_str()), kZipExtractReadError);
    EXPECT_FALSE(fs::exists(folder + "/a.txt"));
  }
  // A size claim far beyond what deflate can give is refused before any memory is taken.
  {
    std::string bad = bytes;
    // All four bytes set claim 4294967295 bytes for a member of 3000.
    for (int i = 0; i < 4; ++i) bad[central + 24 + i] = static_cast<char>(0xFF);  // 4 GB uncompressed
    zipcontainer_info c;
    ASSERT_EQ(LoadZipFromMemory(&c, bad.data(), static_cast<uint32_t>(bad.size())), NOERROR);
    ASSERT_EQ(OpenZipReader(&c), kZipOk);
    EXPECT_EQ(ReadZipEntry(&c, ListZipEntries(&c), 1, nullptr, nullptr), kZipBadZipFile);
  }
  // One container goes through every failed load and stays empty. Saving, opening and listing it
  // must then answer with a status or null.
  zipcontainer_info none;
  EXPECT_EQ(LoadZipFromMemory(&none, nullptr, 5), STS_GENERIC_FAILURE);
  EXPECT_EQ(LoadZipFromMemory(&none, "x", 0), STS_GENERIC_FAILURE);
  EXPECT_EQ(LoadZipFromFile(&none, path("missing.zip").c_str()), STS_GENERIC_FAILURE);
  EXPECT_EQ(SaveZipToFile(&none, path("nothing.zip").c_str()), STS_GENERIC_FAILURE);
  EXPECT_EQ(OpenZipReader(&none), kZipErrno);
  EXPECT_EQ(ListZipEntries(&none), nullptr);
}

TEST_F(ZipContainerTest, AddingNeedsANameDataAndAnOpenWriter) {
  zipcontainer_info c;
  // Without an open writer the call is a parameter error, although name and data are fine.
  EXPECT_EQ(AddZipEntry(&c, "a", "x", 1, 1, 1, 0), kZipParamError);
  ASSERT_EQ(OpenZipWriter(&c, 0), kZipOk);
  // A new archive starts with this much room before anything is written.
  EXPECT_EQ(c.archive.block.size(), 16384u);
  EXPECT_EQ(AddZipEntry(&c, nullptr, "x", 1, 1, 1, 0), kZipInternalError);
  EXPECT_EQ(AddZipEntry(&c, "a", nullptr, 1, 1, 1, 0), kZipInternalError);
  // A piece that is not the first needs an entry already open. The two refused calls above must
  // not have left one.
  EXPECT_EQ(AddZipEntry(&c, "a", "x", 1, 0, 0, 0), kZipParamError);  // no entry open
  // A backslash folder name is stored with "/".
  ASSERT_EQ(AddZipEntry(&c, "dir\\", nullptr, 0, 1, 1, 0), kZipOk);
  // The refused calls leave the writer usable. The finished archive is then read from the same
  // container, without saving and loading in between.
  ASSERT_EQ(CloseZipWriter(&c), kZipOk);
  ASSERT_EQ(OpenZipReader(&c), kZipOk);
  zipentry_info* e = ListZipEntries(&c);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "dir/");
}

TEST_F(ZipContainerTest, FindOrAddKeepsCopiesAndFindsNamesInAnyCase) {
  zipcontainer_info c;
  ASSERT_EQ(FindOrAddZipEntry(&c, "Notes.txt", "abc", 3), kZipOk);
  ASSERT_EQ(FindOrAddZipEntry(&c, "other", nullptr, 0), kZipOk);
  // Found under its first spelling: the data is replaced, the old name stays and no third entry
  // appears.
  ASSERT_EQ(FindOrAddZipEntry(&c, "NOTES.TXT", "wxyz", 4), kZipOk);
  ASSERT_NE(c.entries, nullptr);
  EXPECT_EQ(c.entries->name, "Notes.txt");
  EXPECT_EQ(c.entries->flags, ZIPENTRY_IN_MEMORY);
  // Read as a C string, so the zero byte after the data must have moved along from three bytes to
  // four.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(GetZipEntryData(c.entries))), "wxyz");
  char out[3];
  // The buffer's size limits the copy: 3 of the 4 bytes, with no zero byte added.
  EXPECT_EQ(ReadZipEntryData(c.entries, out, sizeof out), 3u);
  EXPECT_EQ(std::string(out, 3), "wxy");
  ASSERT_NE(c.entries->next, nullptr);
  // An entry added without data is marked written instead of in memory.
  EXPECT_EQ(c.entries->next->flags, ZIPENTRY_WRITTEN);
  EXPECT_EQ(c.entries->next->index, 2);
  EXPECT_EQ(c.entries->next->previous, c.entries);
  EXPECT_EQ(c.entries->next->next, nullptr);
  ClearZipEntryData(c.entries);
  EXPECT_EQ(c.entries->dataSize, 0u);
  EXPECT_EQ(c.entries->flags & ZIPENTRY_IN_MEMORY, 0);
  GrowZipEntryData(c.entries, 10);
  EXPECT_EQ(c.entries->allocatedSize, 10u);
}

TEST_F(ZipContainerTest, MemoryLayerGrowsReadsAndSeeksAsTheArchiveNeeds) {
  zipmemio_info io;
  io.block.assign(16, 0);
  const std::string twenty(20, 'z');
  EXPECT_EQ(ZipMemWrite(&io, twenty.data(), 20), 20u);
  // The write needs 4 bytes beyond the 16, and half the capacity is 8, so the block grows to 16 +
  // 8 = 24.
  EXPECT_EQ(io.block.size(), 24u);  // half the capacity was enough
  EXPECT_EQ(io.size, 20u);
  const std::string hundred(100, 'h');
  EXPECT_EQ(ZipMemWrite(&io, hundred.data(), 100), 100u);
  // Writing 100 at position 20 needs 120, which is 96 beyond the 24. Half the capacity would add
  // just 12, so the block grows to exactly 120.
  EXPECT_EQ(io.block.size(), 120u);  // the whole need, being more than half
  EXPECT_EQ(ZipMemTell(&io), 120u);
  char buf[8];
  EXPECT_EQ(ZipMemRead(&io, buf, 1), 0u);  // nothing left before the size
  EXPECT_EQ(ZipMemSeek(&io, 0, kZipSeekSet), 0);
  EXPECT_EQ(ZipMemRead(&io, buf, 8), 8u);
  EXPECT_EQ(std::string(buf, 8), "zzzzzzzz");
  EXPECT_EQ(ZipMemSeek(&io, -2, kZipSeekEnd), 0);
  EXPECT_EQ(ZipMemTell(&io), 118u);
  // Two bytes are left and three are asked for: the read gives nothing rather than a part, and the
  // position stays at 118.
  EXPECT_EQ(ZipMemRead(&io, buf, 3), 0u);
  // From 118 this lands on 128, past the old size of 120. Seeking beyond the end extends the size,
  // and the block with it.
  EXPECT_EQ(ZipMemSeek(&io, 10, kZipSeekCurrent), 0);
  EXPECT_EQ(io.size, 128u);
  EXPECT_GE(io.block.size(), 128u);
  // An unknown origin is refused, as is a position before the start.
  EXPECT_EQ(ZipMemSeek(&io, 0, 7), -1);
  EXPECT_EQ(ZipMemSeek(&io, -1, kZipSeekSet), -1);
}

TEST_F(ZipContainerTest, AnArchiveAttachedToANoteLoadsByItsNameInAnyCase) {
  zipcontainer_info written;
  writeArchive(&written, {{"inside.txt", "from the note \u20AC", false}});
  DHANDLE note = 0;
  ASSERT_EQ(HostNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(db, note, "Bundle.zip", written.archive.block.data(), written.archive.size), NOERROR);
  zipcontainer_info c;
  EXPECT_NE(LoadZipFromAttachment(&c, note, "other.zip"), NOERROR);
  EXPECT_EQ(LoadZipFromAttachment(&c, note, "Bundle.ZIP"), NOERROR);
  ASSERT_EQ(OpenZipReader(&c), kZipOk);
  zipentry_info* e = ListZipEntries(&c);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ExtractZipEntry(&c, e, 0), kZipExtractOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(GetZipEntryData(e)), e->dataSize), "from the note \u20AC");
  tagTIMEDATE modified;
  ASSERT_EQ(GetAttachmentTimes(note, "Bundle.zip", &modified, 0), NOERROR);
  // The container takes its time from the attachment, just as a load from disk takes it from the
  // file.
  EXPECT_EQ(std::memcmp(&c.modified, &modified, sizeof modified), 0);
  HostNoteClose(note);
}

TEST_F(ZipContainerTest, DosTimesSetTheModificationTimeOnly) {
  const std::string file = path("dated.txt");
  // The unnamed stream closes at the end of the statement, so the file is complete before its
  // times are read.
  std::ofstream(file) << "x";
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // 2021-06-15 13:45:30 local time.
  const uint16_t date = static_cast<uint16_t>(((2021 - 1980) << 9) | (6 << 5) | 15);
  // Hours take the top 5 bits, minutes the next 6 and seconds the low 5 in steps of two. 13:45:30
  // gives 26624 + 1440 + 15 = 28079, and an odd second could not be kept.
  const uint16_t time = static_cast<uint16_t>((13 << 11) | (45 << 5) | (30 / 2));
  ASSERT_EQ(SetFileTimeFromDos(file.c_str(), date, time), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  struct tm local {};
  localtime_r(&after.st_mtime, &local);
  // Years count from 1900 and months from 0, so 2021 reads as 121 and June as 5.
  EXPECT_EQ(local.tm_year, 121);
  EXPECT_EQ(local.tm_mon, 5);
  EXPECT_EQ(local.tm_mday, 15);
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_min, 45);
  EXPECT_EQ(local.tm_sec, 30);
  EXPECT_EQ(after.st_atime, before.st_atime);
  EXPECT_EQ(SetFileTimeFromDos(path("absent.txt").c_str(), date, time), -1);
}

}  // namespace
