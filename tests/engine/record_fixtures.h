// Record fixtures of the matcher tests. The numbers in the comments are the
// record numbers of the walk (from 1).
#pragma once
#include <string>
#include <vector>

#include "support/records.h"

namespace walktest {
using namespace testsupport;

// The signature of a record (word or byte form), and of each of a list.
inline uint16_t sig(const Bytes& r) { return r[1] == 0xFF ? get16(r.data()) : r[0]; }
inline std::vector<uint16_t> signatures(const std::vector<Bytes>& records) {
  std::vector<uint16_t> out;
  for (const Bytes& r : records) out.push_back(sig(r));
  return out;
}

// Text runs, paragraphs and a text effect.
inline std::vector<Bytes> TextItem() {
  return {
      paragraph(),           // 1
      textRecord("alpha"),   // 2
      textRecord("Beta"),    // 3
      paragraph(),           // 4
      pabReference(2),       // 5
      textEffect(),          // 6
      textRecord("gamma"),   // 7
      textRecord(""),        // 8
      textRecord("abc"),     // 9
      paragraph(),           // 10
      textRecord("ABC"),     // 11
      textRecord("x", 2),    // 12 another font
  };
}

// Two tables of two rows of two cells; the second written with a pre-table begin.
inline std::vector<Bytes> TwoTables() {
  return {
      textRecord("before"),  // 1
      tableBegin(),          // 2  table 1
      tableCell(0, 0),       // 3
      textRecord("a11"),     // 4
      tableCell(0, 1),       // 5
      textRecord("a12"),     // 6
      tableCell(1, 0),       // 7
      textRecord("a21"),     // 8
      tableCell(1, 1),       // 9
      textRecord("a22"),     // 10
      tableEnd(),            // 11
      textRecord("between"), // 12
      wordRecord(0xFFFB, 44),// 13 table 2
      tableBegin(),          // 14
      tableCell(0, 0),       // 15
      textRecord("b11"),     // 16
      tableCell(0, 1),       // 17
      textRecord("b12"),     // 18
      tableCell(1, 0),       // 19
      textRecord("b21"),     // 20
      tableCell(1, 1),       // 21
      textRecord("b22"),     // 22
      tableEnd(),            // 23
      textRecord("after"),   // 24
  };
}

// One table whose second row holds a nested table of two rows in its first cell.
inline std::vector<Bytes> NestedTables() {
  return {
      tableBegin(),                          // 1
      tableCell(0, 0),                       // 2
      textRecord("r1"),                      // 3
      tableCell(1, 0),                       // 4
      textRecord("r2"),                      // 5
      tableBegin(0, true),                   // 6  nested
      tableCell(0, 0, 0, 1440, true),        // 7
      textRecord("n1"),                      // 8
      tableCell(1, 0, 0, 1440, true),        // 9
      textRecord("n2"),                      // 10
      tableEnd(true),                        // 11
      tableCell(1, 1),                       // 12
      textRecord("r2c2"),                    // 13
      tableCell(2, 0),                       // 14
      textRecord("r3"),                      // 15
      tableEnd(),                            // 16
  };
}

// Sections, a link inside a section, a button, computed text, a popup, a
// section wrapped in BEGIN and END records, and further hotspot kinds.
inline std::vector<Bytes> Hotspots() {
  return {
      textRecord("intro"),               // 1
      hotspotBegin(0xC),                 // 2  section 1
      textRecord("Intro title"),         // 3
      textRecord("body"),                // 4
      hotspotBegin(0xB),                 // 5  link inside the section
      textRecord("link"),                // 6
      hotspotEnd(),                      // 7
      textRecord("more"),                // 8
      hotspotEnd(),                      // 9  end of section 1
      hotspotBegin(0x3),                 // 10 button
      textRecord("Press"),               // 11
      hotspotEnd(),                      // 12
      hotspotBegin(0x1, 0x40000),        // 13 computed text
      textRecord("computed"),            // 14
      hotspotEnd(),                      // 15
      hotspotBegin(0x1),                 // 16 popup
      textRecord("pop"),                 // 17
      hotspotEnd(),                      // 18
      beginRecord(0, 0xFFAD),            // 19 section 2, bracketed
      hotspotBegin(0x7),                 // 20
      textRecord("Second"),              // 21
      hotspotEnd(),                      // 22
      endRecord(0, 0xAE),                // 23
      textRecord("tail"),                // 24
      hotspotBegin(0x2, 0x10),           // 25 action hotspot
      hotspotEnd(),                      // 26
      hotspotBegin(0xB, 0x1000),         // 27 URL link
      hotspotEnd(),                      // 28
      hotspotBegin(0x4),                 // 29 file
      hotspotEnd(),                      // 30
  };
}

// Graphics: plain, bracketed, and two in a row.
inline std::vector<Bytes> Graphics() {
  return {
      textRecord("a"),        // 1
      graphicRecord(),        // 2  graphic 1
      imageHeader(),          // 3
      imageSegment(6),        // 4
      textRecord("b"),        // 5
      beginRecord(1, 0x99),   // 6  graphic 2
      graphicRecord(),        // 7
      imageHeader(),          // 8
      imageSegment(6),        // 9
      endRecord(1, 0x99),     // 10
      textRecord("c"),        // 11
      graphicRecord(),        // 12 graphic 3
      imageHeader(),          // 13
      graphicRecord(),        // 14 graphic 4, right after
      imageHeader(),          // 15
      textRecord("d"),        // 16
  };
}

// A layer in BEGIN and END records, and tables with and without an identifier.
inline std::vector<Bytes> LayersAndIds() {
  return {
      textRecord("x"),              // 1
      beginRecord(2, 0x6C),         // 2  layer
      layerRecord(),                // 3
      layerPosition(),              // 4
      htmlAttributes("", "Top"),    // 5
      textRecord("in layer"),       // 6
      endRecord(2, 0x6C),           // 7
      tableBegin(),                 // 8  table 1, no identifier
      tableCell(0, 0),              // 9
      tableEnd(),                   // 10
      tableBegin(),                 // 11 table 2, identified "main"
      htmlAttributes("main"),       // 12
      tableCell(0, 0),              // 13
      tableEnd(),                   // 14
      docLink(),                    // 15
      docLink(),                    // 16
  };
}
// A table as the table builder makes it, rows x columns cells (single
// borders, four-bit borders in use, spans of 1), each a paragraph, a
// reference and the text "r<row>c<column>" (from 1); optionally after a
// pre-table record.
inline std::vector<Bytes> BuiltGrid(int rows, int columns, bool preTable = false) {
  std::vector<Bytes> r = {pabDefinition(1), textRecord("before")};
  if (preTable) r.push_back(wordRecord(0xFFFB, 44));
  r.push_back(tableBegin());
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      Bytes cell = tableCell(static_cast<uint8_t>(row), static_cast<uint8_t>(column),
                             static_cast<uint16_t>(column * 1440), 1440);
      cell[10] = 0x55;
      cell[11] = 0x02;
      put16(cell, 12, 0x1111);
      cell[14] = 1;
      cell[15] = 1;
      r.push_back(cell);
      r.push_back(paragraph());
      r.push_back(pabReference(1));
      r.push_back(textRecord(std::string("r").append(std::to_string(row + 1)) + "c" + std::to_string(column + 1)));
    }
  r.push_back(tableEnd());
  r.push_back(paragraph());
  r.push_back(textRecord("after"));
  return r;
}
}  // namespace walktest
