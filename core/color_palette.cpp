// The colour tables: the 240-entry palette, the standard colour names of
// both vocabularies, and the named colours.
#include <cstdint>

#include "core/colors.h"

namespace {
// The palette as it is usually written, RRGGBB with red first.
constexpr uint32_t kPaletteWritten[] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF00FF, 0xFFFF00, 0x00FFFF,  // 0
    0x800000, 0x008000, 0x000080, 0x800080, 0x808000, 0x008080, 0x808080, 0xC0C0C0,  // 8
    0xFFFFFF, 0xCEEFFF, 0xC2FFFF, 0xD0FFFF, 0xBFFFE0, 0xDFFFE0, 0xFFFFE0, 0xFFEFC2,  // 16
    0xFFF1E0, 0xFFE0E0, 0xFFE0E8, 0xFFE0F1, 0xFFE0FF, 0xF5E0FF, 0xE6E0FF, 0xFFFFFF,  // 24
    0xDCE1FF, 0xB0E1FF, 0x7FFFFF, 0xB4F1F1, 0x91FFC2, 0xD5FFC1, 0xFFFFA4, 0xFFE2A1,  // 32
    0xFFE1C0, 0xFFBFBF, 0xFFBFD2, 0xFFBFE1, 0xFDC1FF, 0xE4C0FF, 0xCEC0FF, 0xF7F7F7,  // 40
    0xB6C0FF, 0x81C2FF, 0x35FFFF, 0x80F1F1, 0x7FFF7F, 0xCAFF82, 0xFFFF7F, 0xFFE082,  // 48
    0xFFC082, 0xFF9F9F, 0xFF9FC2, 0xFF9FE2, 0xFF9FFF, 0xCF9FFF, 0xA99FFF, 0xEFEFEF,  // 56
    0x9F9FFF, 0x719FFF, 0x00FFFF, 0x74E0E0, 0x32FF41, 0xC7FF42, 0xFFFF42, 0xFFBF00,  // 64
    0xEF9152, 0xFF8080, 0xFF82C0, 0xFF81E0, 0xFF7FFF, 0xC282FF, 0xA082FF, 0xE1E1E1,  // 72
    0x8080FF, 0x4181FF, 0x18E1FF, 0x40E1E1, 0x00FF00, 0xB2FF00, 0xFFFF00, 0xE0A100,  // 80
    0xFF8121, 0xFF8161, 0xFF60A1, 0xFF62C0, 0xFF5FFF, 0xAF60FF, 0x8860FF, 0xD2D2D2,  // 88
    0x4040FF, 0x1E42FF, 0x18BFFF, 0x00E1E1, 0x00E100, 0xADE100, 0xE0E000, 0xBF8200,  // 96
    0xFF8000, 0xFF8141, 0xFF4282, 0xFF40C1, 0xF942FF, 0xA040FF, 0x7040FF, 0xC0C0C0,  // 104
    0x351FFF, 0x101FFF, 0x0081FF, 0x00BFBF, 0x00C200, 0x96C100, 0xC2C100, 0xC08141,  // 112
    0xE16200, 0xFF4141, 0xFF0042, 0xFF00C2, 0xFF22FF, 0x972BF5, 0x5922FF, 0xB2B2B2,  // 120
    0x251FE0, 0x0020E1, 0x0062E2, 0x00A1A1, 0x00A000, 0x829F00, 0x80803F, 0xA06000,  // 128
    0xC24100, 0xBF2100, 0xC20041, 0xFF0081, 0xFF00FF, 0x8000FF, 0x4100FF, 0xA2A2A2,  // 136
    0x0000C2, 0x0000FF, 0x0041BF, 0x3F8080, 0x3F803F, 0x508200, 0x626000, 0x804000,  // 144
    0xE21F00, 0xC24040, 0xA20040, 0xA10060, 0xE000E0, 0x7F00DF, 0x4100C2, 0x8F8F8F,  // 152
    0x0000A0, 0x0000E1, 0x003FA1, 0x006262, 0x006000, 0x3C6000, 0x414000, 0x802F00,  // 160
    0xFF0000, 0xA02020, 0xA10022, 0x800040, 0x9F00A1, 0x7F00C0, 0x0F009F, 0x808080,  // 168
    0x000060, 0x1212C2, 0x004282, 0x004242, 0x004200, 0x234000, 0x3F3200, 0x602000,  // 176
    0xC22000, 0xC02222, 0x800000, 0x7F001F, 0x800080, 0x400082, 0x000080, 0x5F5F5F,  // 184
    0x000040, 0x121FA1, 0x004260, 0x002121, 0x002100, 0x1F2000, 0x412000, 0x4F2000,  // 192
    0xE00000, 0xA10000, 0x610000, 0x62001F, 0x5F0040, 0x420062, 0x120062, 0x4F4F4F,  // 200
    0xA1B1D0, 0x75A1E0, 0x6AB0D2, 0x7CC2C0, 0x68C182, 0x97C081, 0xBCC27F, 0xCFB271,  // 208
    0xD2B1B1, 0xE09F9F, 0xE0A1C0, 0xDE9FE2, 0xEB91EF, 0xC89FE2, 0xBC8FF1, 0x2F2F2F,  // 216
    0x4F607F, 0x5262A1, 0x106280, 0x3F8282, 0x1F623F, 0x3E613C, 0x5E6037, 0x604110,  // 224
    0x824242, 0xA16062, 0x814162, 0x813160, 0x622160, 0x522162, 0x623F81, 0x000000,  // 232
};
// The written table takes its size from its rows, so a lost or added colour would go unnoticed
// without this check. The macros below read the entries 0 to 239 by fixed numbers, and a colour
// dropped in the middle would move all later ones down by one index. The check sees the count
// only: two colours that change places still pass, yet they change what stored indexes mean.
static_assert(sizeof kPaletteWritten / sizeof kPaletteWritten[0] == kPaletteSize);

// Shifts without masking: for 0xFF8141 the three arguments are 0xFF, 0xFF81 and 0xFF8141, whose
// low bytes are red FF, green 81 and blue 41. The result therefore depends on MakeRGB using just
// the low 8 bits of each argument. How the bytes are packed is left to MakeRGB, so palette values
// compare equal to colours that the parser builds with it.
constexpr uint32_t fromWritten(uint32_t rrggbb) { return MakeRGB(rrggbb >> 16, rrggbb >> 8, rrggbb); }
}  // namespace

// The position in this table is the palette index. Each P8 expands to eight entries, so the 30
// starts from 0 to 232 have to go up in steps of 8; because the size is given, a missing group
// would leave zeros at the end without an error. Some colours occur more than once: pure red is at
// 2 and 168, black at 0 and 239. A search by value therefore depends on its direction. The first
// sixteen differ from one another and serve as the standard colours.
const uint32_t ColorPalette[kPaletteSize] = {
#define P(i) fromWritten(kPaletteWritten[i])
#define P8(i) P(i), P(i + 1), P(i + 2), P(i + 3), P(i + 4), P(i + 5), P(i + 6), P(i + 7)
    P8(0),   P8(8),   P8(16),  P8(24),  P8(32),  P8(40),  P8(48),  P8(56),  P8(64),  P8(72),
    P8(80),  P8(88),  P8(96),  P8(104), P8(112), P8(120), P8(128), P8(136), P8(144), P8(152),
    P8(160), P8(168), P8(176), P8(184), P8(192), P8(200), P8(208), P8(216), P8(224), P8(232),
#undef P8
#undef P
};

// The first row is used while ColorVocabulary is 0, the second for any other value. A column is
// the palette index from 0 to 15, so both rows must keep the palette's order. "Green" shows why
// the vocabulary matters: it stands at 9 in the first row and at 3 in the second. The names also
// have to agree with kColorWords in core/colors.cpp, or a written name would read back as another
// index. A name left out would leave a null pointer for ColorIndexToText to print.
const char* const StandardColorNames[2][kStandardColorCount] = {
    {"Black", "White", "Red", "Lime", "Blue", "Fuchsia", "Yellow", "Aqua", "Maroon", "Green", "Navy", "Purple",
     "Olive", "Teal", "Gray", "Silver"},
    {"Black", "White", "Red", "Green", "Blue", "Magenta", "Yellow", "Cyan", "DarkRed", "DarkGreen", "DarkBlue",
     "DarkMagenta", "DarkYellow", "DarkCyan", "Gray", "LightGray"},
};

// ParseColor walks this table up to the row with the null name, which is what the extra element is
// for, so new rows go above it. The search compares whole names, and their order does not matter
// to it. It comes after the standard colour words, so "LightGrey" gives index 15 with C0C0C0 and
// not the D3D3D3 of its row here. The hex text must be six digits without '#', a form
// ParseColorText reads directly. Index 0 in a row does not mean black: "Coral" returns index 0
// with the colour 255,127,80.
const NamedColor NamedColors[kNamedColorCount + 1] = {
    {"AliceBlue", "F0F8FF", 0}, {"AntiqueWhite", "FAEBD7", 0}, {"Aqua", "00FFFF", 0},
    {"Aquamarine", "7FFFD4", 0}, {"Azure", "F0FFFF", 0}, {"Beige", "F5F5DC", 0},
    {"Bisque", "FFE4C4", 0}, {"Black", "000000", 0}, {"BlanchedAlmond", "FFEBCD", 0},
    {"Blue", "0000FF", 0}, {"BlueViolet", "8A2BE2", 0}, {"Brown", "A52A2A", 0},
    {"BurlyWood", "DEB887", 0}, {"CadetBlue", "5F9EA0", 0}, {"Chartreuse", "7FFF00", 0},
    {"Chocolate", "D2691E", 0}, {"Coral", "FF7F50", 0}, {"CornflowerBlue", "6495ED", 0},
    {"Cornsilk", "FFF8DC", 0}, {"Crimson", "DC143C", 0}, {"Cyan", "00FFFF", 0},
    {"DarkBlue", "00008B", 0}, {"DarkCyan", "008B8B", 0}, {"DarkGoldenRod", "B8860B", 0},
    {"DarkGray", "A9A9A9", 0}, {"DarkGreen", "006400", 0}, {"DarkKhaki", "BDB76B", 0},
    {"DarkMagenta", "8B008B", 0}, {"DarkOliveGreen", "556B2F", 0}, {"Darkorange", "FF8C00", 0},
    {"DarkOrchid", "9932CC", 0}, {"DarkRed", "8B0000", 0}, {"DarkSalmon", "E9967A", 0},
    {"DarkSeaGreen", "8FBC8F", 0}, {"DarkSlateBlue", "483D8B", 0}, {"DarkSlateGray", "2F4F4F", 0},
    {"DarkTurquoise", "00CED1", 0}, {"DarkViolet", "9400D3", 0}, {"DeepPink", "FF1493", 0},
    {"DeepSkyBlue", "00BFFF", 0}, {"DimGray", "696969", 0}, {"DodgerBlue", "1E90FF", 0},
    {"Feldspar", "D19275", 0}, {"FireBrick", "B22222", 0}, {"FloralWhite", "FFFAF0", 0},
    {"ForestGreen", "228B22", 0}, {"Fuchsia", "FF00FF", 0}, {"Gainsboro", "DCDCDC", 0},
    {"GhostWhite", "F8F8FF", 0}, {"Gold", "FFD700", 0}, {"GoldenRod", "DAA520", 0},
    {"Gray", "808080", 0}, {"Green", "008000", 0}, {"GreenYellow", "ADFF2F", 0},
    {"HoneyDew", "F0FFF0", 0}, {"HotPink", "FF69B4", 0}, {"IndianRed", "CD5C5C", 0},
    {"Indigo", "4B0082", 0}, {"Ivory", "FFFFF0", 0}, {"Khaki", "F0E68C", 0},
    {"Lavender", "E6E6FA", 0}, {"LavenderBlush", "FFF0F5", 0}, {"LawnGreen", "7CFC00", 0},
    {"LemonChiffon", "FFFACD", 0}, {"LightBlue", "ADD8E6", 0}, {"LightCoral", "F08080", 0},
    {"LightCyan", "E0FFFF", 0}, {"LightGoldenRodYellow", "FAFAD2", 0}, {"LightGreen", "90EE90", 0},
    {"LightGrey", "D3D3D3", 0}, {"LightPink", "FFB6C1", 0}, {"LightSalmon", "FFA07A", 0},
    {"LightSeaGreen", "20B2AA", 0}, {"LightSkyBlue", "87CEFA", 0}, {"LightSlateBlue", "8470FF", 0},
    {"LightSlateGray", "778899", 0}, {"LightSteelBlue", "B0C4DE", 0}, {"LightYellow", "FFFFE0", 0},
    {"Lime", "00FF00", 0}, {"LimeGreen", "32CD32", 0}, {"Linen", "FAF0E6", 0},
    {"Magenta", "FF00FF", 0}, {"Maroon", "800000", 0}, {"MediumAquaMarine", "66CDAA", 0},
    {"MediumBlue", "0000CD", 0}, {"MediumOrchid", "BA55D3", 0}, {"MediumPurple", "9370D8", 0},
    {"MediumSeaGreen", "3CB371", 0}, {"MediumSlateBlue", "7B68EE", 0}, {"MediumSpringGreen", "00FA9A", 0},
    {"MediumTurquoise", "48D1CC", 0}, {"MediumVioletRed", "C71585", 0}, {"MidnightBlue", "191970", 0},
    {"MintCream", "F5FFFA", 0}, {"MistyRose", "FFE4E1", 0}, {"Moccasin", "FFE4B5", 0},
    {"NavajoWhite", "FFDEAD", 0}, {"Navy", "000080", 0}, {"OldLace", "FDF5E6", 0},
    {"Olive", "808000", 0}, {"OliveDrab", "6B8E23", 0}, {"Orange", "FFA500", 0},
    {"OrangeRed", "FF4500", 0}, {"Orchid", "DA70D6", 0}, {"PaleGoldenRod", "EEE8AA", 0},
    {"PaleGreen", "98FB98", 0}, {"PaleTurquoise", "AFEEEE", 0}, {"PaleVioletRed", "D87093", 0},
    {"PapayaWhip", "FFEFD5", 0}, {"PeachPuff", "FFDAB9", 0}, {"Peru", "CD853F", 0},
    {"Pink", "FFC0CB", 0}, {"Plum", "DDA0DD", 0}, {"PowderBlue", "B0E0E6", 0},
    {"Purple", "800080", 0}, {"Red", "FF0000", 0}, {"RosyBrown", "BC8F8F", 0},
    {"RoyalBlue", "4169E1", 0}, {"SaddleBrown", "8B4513", 0}, {"Salmon", "FA8072", 0},
    {"SandyBrown", "F4A460", 0}, {"SeaGreen", "2E8B57", 0}, {"SeaShell", "FFF5EE", 0},
    {"Sienna", "A0522D", 0}, {"Silver", "C0C0C0", 0}, {"SkyBlue", "87CEEB", 0},
    {"SlateBlue", "6A5ACD", 0}, {"SlateGray", "708090", 0}, {"Snow", "FFFAFA", 0},
    {"SpringGreen", "00FF7F", 0}, {"SteelBlue", "4682B4", 0}, {"Tan", "D2B48C", 0},
    {"Teal", "008080", 0}, {"Thistle", "D8BFD8", 0}, {"Tomato", "FF6347", 0},
    {"Turquoise", "40E0D0", 0}, {"Violet", "EE82EE", 0}, {"VioletRed", "D02090", 0},
    {"Wheat", "F5DEB3", 0}, {"White", "FFFFFF", 0}, {"WhiteSmoke", "F5F5F5", 0},
    {"Yellow", "FFFF00", 0}, {"YellowGreen", "9ACD32", 0},
    {nullptr, nullptr, 0},
};
