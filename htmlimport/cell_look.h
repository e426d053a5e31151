// What a table cell's attributes and style texts (with its row's and
// table's) answer for its properties: the same for every cell that shares
// them, so a mail whose tables repeat a few cell styles asks each once.
#pragma once

#include <cstdint>
#include <string>

struct CellLook {
  uint16_t justification = 0;  // 0: none given
  uint16_t widths = 0;         // the four sides' border widths
  uint16_t tableBorder = 0;
  uint16_t borderWidth = 0;  // the last side's width, when borderWidthSet
  bool borderSet = false;
  bool borderWidthSet = false;
  bool cellColorEmpty = false;  // the cell's own background-color gave none
  // The colour is "windowtext", or none ("" or "transparent"): told once.
  bool colorWindowText = false;
  bool colorNone = false;
  std::string imageName;        // a background image's content id
  std::string color;            // the background colour's text
  // The colour parsed, for the index it was parsed from (filled when first
  // asked: a kept look answers the cells that share it).
  struct ParsedColor {
    bool known = false;
    uint16_t from = 0;
    uint16_t status = 0;
    uint16_t index = 0;
    uint32_t rgb = 0;
  };
  mutable ParsedColor parsed;
};
