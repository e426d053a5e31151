// Inbound messages built by tests/support/mime_fixtures.py with Python's
// email package, stored as the MIME part items of a note.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/host_types.h"

namespace testsupport {

struct MimeFixturePart {
  uint32_t flags = 0;
  uint8_t type = 0;
  std::string boundary, headers, body;
};

struct MimeFixtureImage {
  std::string contentId;
  uint16_t kind = 0;
  std::string bytes;
};

struct MimeFixture {
  std::vector<MimeFixturePart> parts;
  std::string html;  // the HTML part's text in UTF-8; empty when there is none
  std::string text;  // what a browser shows of it (as testsupport::BrowserText gives it)
  std::vector<MimeFixtureImage> images;
  uint32_t pictures = 0;  // img elements of the HTML that show one of the images
  std::string leftMime;   // why a client's open leaves the message MIME; empty when it renders
  std::vector<std::string> kept;  // the decoded parts the rich text does not show
  std::vector<std::string> keptNames;  // the names their senders gave them, in UTF-8
};

// Runs the script into dir (extra: NAME=PATH messages to itemize as they
// stand) and reads every message it wrote, by name.
std::map<std::string, MimeFixture> BuildMimeFixtures(const std::string& dir,
                                                     const std::vector<std::string>& extra = {});
// Appends the fixture's part items to the note as "Body" items.
STATUS StoreMimeFixture(DHANDLE note, const MimeFixture& fixture, const char* itemName = "Body");
// One part item value (type word included), as the host stores it.
std::vector<uint8_t> MimePartValue(const MimeFixturePart& part);

}  // namespace testsupport
