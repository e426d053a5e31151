// The faces of text runs named by CSS families, read back from the stored
// item and the note's font table.
#include <gtest/gtest.h>
#include <strings.h>

#include <iterator>
#include <string>
#include <vector>

#include "alteration_bench.h"
#include "core/font_table.h"
#include "core/signatures.h"
#include "host/host_api.h"
#include "support/records.h"

namespace {

using testsupport::Bytes;
using testsupport::get16;

class RunFacesTest : public altertest::AlterationTest {};

// Each run's face is the stored face of its family, whatever the case the
// family is written in, also when faces join the table between runs of the
// same family.
TEST_F(RunFacesTest, RunFamiliesAreTheStoredFacesAsTheTableGrows) {
  const char* const families[] = {"Verdana", "verdana", "Tahoma",  "Tahoma",
                                  "VERDANA", "Georgia", "Verdana", "georgia"};
  std::string html = "<p>";
  for (size_t i = 0; i < std::size(families); ++i) {
    const std::string letter(1, static_cast<char>('a' + i));
    // The third run is a font element: its face joins the table between runs.
    html += i == 2 ? "<font face=\"Tahoma\">" + letter + "</font>"
                   : "<span style=\"font-family: " + std::string(families[i]) + "\">" + letter + "</span>";
  }
  html += "</p>";
  const uint32_t id = storeItem({testsupport::textRecord("")});
  connect(id);
  ASSERT_EQ(chunk("Everything")->AppendHTML("INLINE", html.c_str(), ""), NOERROR);
  std::vector<uint8_t> faces;
  for (const Bytes& r : splitRecords(reloadBody(id)))
    if (get16(r.data()) == SIG_CD_TEXT && get16(r.data() + 2) == 9) faces.push_back(r[4]);
  ASSERT_EQ(faces.size(), std::size(families));

  DHANDLE note = 0;
  ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
  FontTableItem table;
  ASSERT_EQ(ReadFontTableItem(note, &table), NOERROR);
  HostNoteClose(note);
  std::vector<fontface_info> stored;
  ASSERT_EQ(ReadFontTableRecord(table.value.data(), table.value.data() + table.value.size(), &stored), NOERROR);
  ASSERT_EQ(stored.size(), 3u);  // Verdana, Tahoma, Georgia
  for (size_t i = 0; i < faces.size(); ++i) {
    const fontface_info* face = nullptr;
    for (const fontface_info& f : stored)
      if (f.faceId == faces[i]) face = &f;
    ASSERT_NE(face, nullptr) << families[i];
    EXPECT_EQ(strcasecmp(face->name, families[i]), 0) << families[i] << " got " << face->name;
  }
}

}  // namespace
