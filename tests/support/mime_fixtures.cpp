/*
 * Turns messages built by a Python script into fixtures and stores them on a note.
 * BuildMimeFixtures runs the script into a directory, then parses the .parts files found there
 * into a map keyed by file stem. StoreMimeFixture takes one such fixture and appends its parts as
 * items, moving a body that is too large into an attachment. It shares MimePartValue with tests
 * that need the bytes of a single value.
 */
#include "support/mime_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/attachments.h"
#include "core/base64.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_store.h"
#include "support/validators.h"

namespace testsupport {
namespace {
std::string unbase64(const std::string& text) {
  // Fields are read with >>, which skips blanks, so an empty field has to be written as a dash to
  // keep its place on the line.
  if (text == "-") return "";
  // Rounded up so that a last group of fewer than four characters still has room: 10 characters
  // give 2 * 3 + 3 = 9 bytes. The resize below cuts the string to what was decoded.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t written = 0;
  DecodeBase64(text.data(), text.size(), reinterpret_cast<uint8_t*>(out.data()), out.size(), &written);
  out.resize(written);
  return out;
}
}  // namespace

std::map<std::string, MimeFixture> BuildMimeFixtures(const std::string& dir, const std::vector<std::string>& extra) {
  // The script is run through runpy under the name __main__, with sys.argv rebuilt so that it sees
  // its own name, the output directory and then the extra messages.
  std::string script = "import runpy, sys\nsys.argv = ['mime_fixtures.py', sys.argv[1]";
  for (const std::string& e : extra) script += ", '" + e + "'";
  script += "]\nrunpy.run_path('" CORVANE_TEST_DATA "/../support/mime_fixtures.py', run_name='__main__')\n";
  const std::string messages = RunPythonScript(script, dir);
  std::map<std::string, MimeFixture> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".parts") continue;
    // The entry is made before a line is read, so an empty .parts file still yields a fixture,
    // with its defaults.
    MimeFixture& f = out[entry.path().stem().string()];
    std::ifstream in(entry.path());
    // The first word of a line says what the rest holds. P, I, K and N lines append to a list in
    // file order, while H, T, G and R set a single value, the last one winning. Lines with another
    // tag are passed over.
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string tag;
      fields >> tag;
      if (tag == "P") {
        MimeFixturePart p;
        // The type goes through an unsigned because >> into a uint8_t would read one character
        // instead of a number.
        unsigned flags = 0, type = 0;
        std::string b, h, body;
        fields >> flags >> type >> b >> h >> body;
        p.flags = flags;
        p.type = static_cast<uint8_t>(type);
        p.boundary = unbase64(b);
        p.headers = unbase64(h);
        p.body = unbase64(body);
        f.parts.push_back(p);
      } else if (tag == "H") {
        std::string h;
        fields >> h;
        f.html = unbase64(h);
      } else if (tag == "T") {
        std::string t;
        fields >> t;
        f.text = unbase64(t);
      } else if (tag == "I") {
        MimeFixtureImage image;
        std::string id, bytes;
        fields >> id >> image.kind >> bytes;
        image.contentId = unbase64(id);
        image.bytes = unbase64(bytes);
        f.images.push_back(image);
      } else if (tag == "G") {
        fields >> f.pictures;
      } else if (tag == "K") {
        std::string bytes;
        fields >> bytes;
        f.kept.push_back(unbase64(bytes));
      } else if (tag == "N") {
        std::string name;
        fields >> name;
        f.keptNames.push_back(unbase64(name));
      } else if (tag == "R") {
        std::string reason;
        fields >> reason;
        f.leftMime = unbase64(reason);
      }
    }
  }
  // Does not stop the test, but prints the script's output when no fixture came out.
  EXPECT_FALSE(out.empty()) << messages;
  return out;
}

std::vector<uint8_t> MimePartValue(const MimeFixturePart& part) {
  std::vector<uint8_t> value;
  EXPECT_EQ(ComposeMimePart(part.flags, part.type, part.boundary, part.headers, part.body, &value), NOERROR);
  // The type word 25, low byte first. StoreMimeFixture skips these two bytes again, since
  // HostItemAppend gets the type as an argument of its own.
  value.insert(value.begin(), {25, 0});
  return value;
}

// Stops at the first failing append or attachment; parts appended before it stay on the note.
STATUS StoreMimeFixture(DHANDLE note, const MimeFixture& fixture, const char* itemName) {
  size_t filed = 0;
  for (const MimeFixturePart& stated : fixture.parts) {
    // A copy, because the flags and body may be changed below and the caller's fixture must stay
    // as it was.
    MimeFixturePart part = stated;
    std::vector<uint8_t> value;
    // A body too large for one item value goes into an attachment of the
    // note, which the part then names.
    if (ComposeMimePart(part.flags, part.type, part.boundary, part.headers, part.body, &value) ==
        ERR_HOST_ITEM_TOO_BIG) {
      DHANDLE db = 0;
      HostNoteGetInfo(note, NOTE_INFO_DB, &db);
      const std::string name = "mimebody" + std::to_string(++filed) + ".txt";
      if (STATUS s = AttachBufferAsFile(db, note, name.c_str(), part.body.data(), static_cast<uint32_t>(part.body.size())))
        return s;
      // The flag and the body change together: with the flag set, the body holds the attachment's
      // name, such as mimebody1.txt, and the part is composed again from that short text.
      part.flags |= MIMEPART_BODY_IN_FILE;
      part.body = name;
    }
    value = MimePartValue(part);
    if (STATUS s = HostItemAppend(note, kMimePartItemFlags, itemName, static_cast<uint16_t>(std::strlen(itemName)), 25,
                                  value.data() + 2, static_cast<uint32_t>(value.size() - 2)))
      return s;
  }
  return NOERROR;
}

}  // namespace testsupport
