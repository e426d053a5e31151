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

class RunFacesTest : public altertest::AlterationTest {
 protected:
  // The faces of the one-letter runs the import of html stores, and the
  // note's font table after it.
  void import(const std::string& html, std::vector<uint8_t>* faces, std::vector<fontface_info>* stored) {
    const uint32_t id = storeItem({testsupport::textRecord("")});
    connect(id);
    ASSERT_EQ(chunk("Everything")->AppendHTML("INLINE", html.c_str(), ""), NOERROR);
    for (const Bytes& r : splitRecords(reloadBody(id)))
      if (get16(r.data()) == SIG_CD_TEXT && get16(r.data() + 2) == 9) faces->push_back(r[4]);
    DHANDLE note = 0;
    ASSERT_EQ(HostNoteOpen(db, id, 0, &note), NOERROR);
    FontTableItem table;
    ASSERT_EQ(ReadFontTableItem(note, &table), NOERROR);
    HostNoteClose(note);
    ASSERT_EQ(ReadFontTableRecord(table.value.data(), table.value.data() + table.value.size(), stored), NOERROR);
  }
};

const fontface_info* faceOf(const std::vector<fontface_info>& stored, uint8_t id) {
  for (const fontface_info& f : stored)
    if (f.faceId == id) return &f;
  return nullptr;
}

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
  std::vector<uint8_t> faces;
  std::vector<fontface_info> stored;
  ASSERT_NO_FATAL_FAILURE(import(html, &faces, &stored));
  ASSERT_EQ(faces.size(), std::size(families));
  ASSERT_EQ(stored.size(), 3u);  // Verdana, Tahoma, Georgia
  for (size_t i = 0; i < faces.size(); ++i) {
    const fontface_info* face = faceOf(stored, faces[i]);
    ASSERT_NE(face, nullptr) << families[i];
    EXPECT_EQ(strcasecmp(face->name, families[i]), 0) << families[i] << " got " << face->name;
  }
}

// The font shorthand names the first face of its list, after the size and
// its line height, whatever words come before.
TEST_F(RunFacesTest, FontShorthandNamesTheFirstFaceOfItsList) {
  const char* const values[] = {"13px/1.4 Helvetica, Arial, sans-serif", "bold 1.5em Georgia, serif",
                                "small 'Times New Roman'", "italic 12pt/20px Verdana",
                                "normal small-caps 600 120% / 1.5 &quot;Segoe UI&quot;, Tahoma"};
  const char* const want[] = {"Helvetica", "Georgia", "Times New Roman", "Verdana", "Segoe UI"};
  std::string html = "<p>";
  for (size_t i = 0; i < std::size(values); ++i)
    html += "<span style=\"font: " + std::string(values[i]) + "\">" + static_cast<char>('a' + i) + "</span>";
  std::vector<uint8_t> faces;
  std::vector<fontface_info> stored;
  ASSERT_NO_FATAL_FAILURE(import(html + "</p>", &faces, &stored));
  ASSERT_EQ(faces.size(), std::size(want));
  for (size_t i = 0; i < faces.size(); ++i) {
    const fontface_info* face = faceOf(stored, faces[i]);
    ASSERT_NE(face, nullptr) << values[i];
    EXPECT_STREQ(face->name, want[i]) << values[i];
  }
}

// The runs under one element share its family value; their face follows the
// table when a face joins it between them, and "monotype" is the monospace
// face.
TEST_F(RunFacesTest, RunsSharingAFamilyValueKeepTheirFace) {
  const std::string html =
      "<div style=\"font-family: 'Trebuchet MS', sans-serif\">a<b>b</b><font face=\"Garamond\">c</font>d<i>e</i>"
      "</div><div style=\"font-family: monotype\">f<b>g</b></div><div style=\"font-family: Verdana\">h</div>";
  const char* const want[] = {"Trebuchet MS", "Trebuchet MS", "Garamond", "Trebuchet MS",
                              "Trebuchet MS", nullptr,        nullptr,    "Verdana"};
  std::vector<uint8_t> faces;
  std::vector<fontface_info> stored;
  ASSERT_NO_FATAL_FAILURE(import(html, &faces, &stored));
  ASSERT_EQ(faces.size(), std::size(want));
  for (size_t i = 0; i < faces.size(); ++i) {
    if (!want[i]) {
      EXPECT_EQ(faces[i], 4) << i;
      continue;
    }
    const fontface_info* face = faceOf(stored, faces[i]);
    ASSERT_NE(face, nullptr) << want[i];
    EXPECT_STREQ(face->name, want[i]) << i;
  }
}

}  // namespace
