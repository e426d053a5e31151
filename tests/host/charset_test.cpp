#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/host_env.h"
#include "support/host_fixture.h"

using testsupport::HostFixture;

namespace {
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

std::string hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

uint32_t decodeOne(const std::string& s, size_t* length = nullptr) {
  char32_t cp = 0;
  size_t n = host::decodeHostChar(reinterpret_cast<const uint8_t*>(s.data()), s.size(), &cp);
  if (length) *length = n;
  return static_cast<uint32_t>(cp);
}

std::string encodeOne(char32_t cp) {
  uint8_t out[6];
  size_t n = host::encodeHostChar(cp, out);
  return std::string(reinterpret_cast<char*>(out), n);
}

// A loaded descriptor freed at scope end.
struct Charset {
  HostCharset* d = nullptr;
  explicit Charset(uint16_t id) { EXPECT_EQ(HostCharsetLoad(id, &d), NOERROR) << id; }
  ~Charset() { HostCharsetFree(d); }
};

std::string translate(uint16_t mode, const HostCharset* d, const std::string& in, uint16_t outSize = 200) {
  std::vector<char> out(outSize + 8, '\x5A');
  uint16_t n = HostCharsetTranslate(mode, d, in.data(), static_cast<uint16_t>(in.size()), out.data(), outSize);
  for (size_t i = outSize; i < out.size(); ++i) EXPECT_EQ(out[i], '\x5A') << "written past the output";
  return std::string(out.data(), n);
}
}  // namespace

class CharsetTest : public HostFixture {};

TEST_F(CharsetTest, DecodesEachKindOfSequence) {
  struct Case {
    std::string in;
    uint32_t cp;
    size_t length;
  } cases[] = {
      {"A", U'A', 1},
      {bytes({0x00}), 0, 1},
      {bytes({0x09}), 9, 1},
      {bytes({0x7F}), 0x7F, 1},
      {bytes({0x82}), 0xE9, 1},             // code page 850 single byte
      {bytes({0x9C}), 0xA3, 1},
      {bytes({0xFF}), 0xA0, 1},
      {bytes({0x01, 0x82}), 0xE9, 2},       // the same character through group 1
      {bytes({0x01, 0x07}), 0x2022, 2},     // group-1 extras
      {bytes({0x01, 0x76}), 0x2122, 2},
      {bytes({0x01, 0x28}), 0x2026, 2},
      {bytes({0x01, 0x40}), 0x152, 2},
      {bytes({0x14, 0x20, 0xAC}), 0x20AC, 3},  // group 0x14: a Unicode code unit
      {bytes({0x14, 0x00, 0x01}), 0x01, 3},
      {bytes({0x02, 0xA4}), 0x391, 2},      // groups that ICU reads for us
      {bytes({0x06, 0xE6}), 0x160, 2},
      {bytes({0x10, 0x87, 0x94}), 0x2211, 3},
      {bytes({0x1F, 0x41, 0x41}), 0xFFFD, 3},  // a group that names nothing
      {bytes({0x14, 0x20}), 0xFFFD, 2},     // cut short by the end of the text
      {bytes({0x01}), 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    size_t n = 0;
    EXPECT_EQ(decodeOne(c.in, &n), c.cp) << hex(c.in);
    EXPECT_EQ(n, c.length) << hex(c.in);
  }
}

TEST_F(CharsetTest, EveryEntityRowDecodesToItsCode) {
  std::ifstream in(std::string(CORVANE_TEST_DATA) + "/host_entities.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, hexBytes;
    unsigned code = 0;
    fields >> name >> hexBytes >> code;
    std::string raw;
    for (size_t i = 0; i + 1 < hexBytes.size(); i += 2)
      raw.push_back(static_cast<char>(std::stoi(hexBytes.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(decodeOne(raw), code) << name;
    ++rows;
  }
  EXPECT_EQ(rows, 247);
}

TEST_F(CharsetTest, EncodesByTheByteRules) {
  struct Case {
    uint32_t cp;
    std::string out;
  } cases[] = {
      {U'A', "A"},
      {0, bytes({0x00})},
      {0x0A, bytes({0x0A})},
      {0xE9, bytes({0x82})},
      {0xA0, bytes({0xFF})},
      {0x20AC, bytes({0x14, 0x20, 0xAC})},
      {0x2122, bytes({0x01, 0x76})},
      {0x2022, bytes({0x01, 0x07})},
      {0x201C, bytes({0x01, 0x26})},
      {0x152, bytes({0x01, 0x40})},
      {0x391, bytes({0x14, 0x03, 0x91})},
      {0x01, bytes({0x1A, 0x20, 0x01})},  // control characters: a code unit whose high byte was 0x00
      {0x1B, bytes({0x1A, 0x20, 0x1B})},
      // Beyond U+FFFF: the surrogate pair, each half a code unit.
      {0x1F600, bytes({0x14, 0xD8, 0x3D, 0x18, 0xDE, 0x20})},
      {0x10FFFF, bytes({0x19, 0xDB, 0x20, 0x19, 0xDF, 0x20})},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(encodeOne(c.cp)), hex(c.out)) << std::hex << c.cp;
}

TEST_F(CharsetTest, EveryBmpCharacterSurvivesEncodeAndDecode) {
  for (char32_t cp = 0; cp <= 0xFFFF; ++cp) {
    std::string enc = encodeOne(cp);
    size_t n = 0;
    ASSERT_EQ(decodeOne(enc, &n), static_cast<uint32_t>(cp)) << std::hex << static_cast<uint32_t>(cp);
    ASSERT_EQ(n, enc.size());
    // Text is walked byte by byte: no NUL and no 0xFF inside a character.
    if (enc.size() > 1) {
      ASSERT_EQ(enc.find_first_of(std::string("\0\xFF", 2)), std::string::npos) << std::hex << uint32_t{cp};
    }
  }
}

// Every unit group: the character, its bytes, and back through the
// translations and the text operations.
TEST_F(CharsetTest, EachUnitGroupHoldsItsCharacters) {
  struct Case {
    uint32_t cp;
    std::string host;
    bool encoded;  // false: a form the encoder never writes, read all the same
  } cases[] = {
      {0x20AC, bytes({0x14, 0x20, 0xAC}), true},  // both bytes as they are
      {0x4E20, bytes({0x14, 0x4E, 0x20}), true},  // a blank of its own is no replaced byte
      {0x4E00, bytes({0x18, 0x4E, 0x20}), true},  // low byte was 0x00
      {0x5E00, bytes({0x18, 0x5E, 0x20}), true},
      {0x0100, bytes({0x18, 0x01, 0x20}), true},
      {0x4EFF, bytes({0x19, 0x4E, 0x20}), true},  // low byte was 0xFF
      {0xFEFF, bytes({0x19, 0xFE, 0x20}), true},
      {0x0007, bytes({0x1A, 0x20, 0x07}), true},  // high byte was 0x00: control characters
      {0x001F, bytes({0x1A, 0x20, 0x1F}), true},
      {0x0085, bytes({0x1A, 0x20, 0x85}), true},
      {0x05D0, bytes({0x14, 0x05, 0xD0}), true},  // Hebrew alef
      {0x0627, bytes({0x14, 0x06, 0x27}), true},  // Arabic alef
      {0x0301, bytes({0x14, 0x03, 0x01}), true},  // combining acute accent
      {0x0000, bytes({0x1B, 0x20, 0x20}), false},
      {0x00FF, bytes({0x1C, 0x20, 0x20}), false},  // ÿ is the single byte 0x98
      {0xFF21, bytes({0x1D, 0x20, 0x21}), true},  // high byte was 0xFF
      {0xFFFD, bytes({0x1D, 0x20, 0xFD}), true},
      {0xFF00, bytes({0x1E, 0x20, 0x20}), true},
      {0xFFFF, bytes({0x1F, 0x20, 0x20}), true},
      {0x1F600, bytes({0x14, 0xD8, 0x3D, 0x18, 0xDE, 0x20}), true},  // a half in each kind of group
      {0x1F4A9, bytes({0x14, 0xD8, 0x3D, 0x14, 0xDC, 0xA9}), true},
      {0x10FC00, bytes({0x19, 0xDB, 0x20, 0x18, 0xDC, 0x20}), true},
  };
  Charset utf8(CHARSET_UTF8);
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.host));
    if (c.encoded) {
      EXPECT_EQ(hex(encodeOne(c.cp)), hex(c.host));
    }
    size_t n = 0;
    EXPECT_EQ(decodeOne(c.host, &n), c.cp);
    EXPECT_EQ(n, c.host.size());
    EXPECT_TRUE(HostTextIsLeadByte(nullptr, static_cast<uint8_t>(c.host[0])));
    const std::string text = "a" + c.host + "b";
    EXPECT_EQ(HostTextByteCount(nullptr, text.data() + 1, 100, 1), c.host.size());
    EXPECT_EQ(HostTextByteCount(nullptr, text.c_str(), TEXT_TO_NUL, 0xFFFF), text.size() + 1);
    uint16_t count = 0;
    EXPECT_EQ(HostTextCharCount(nullptr, text.c_str(), TEXT_TO_NUL, &count), NOERROR);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(HostTextCollate(nullptr, c.host.data(), static_cast<uint16_t>(c.host.size()), encodeOne(c.cp).data(),
                              static_cast<uint16_t>(encodeOne(c.cp).size()), 3),
              0);
    if (c.cp == 0) continue;
    const std::string u = translate(XLATE_HOST_TO_SET, utf8.d, text);
    EXPECT_EQ(hex(translate(XLATE_SET_TO_HOST, utf8.d, u)), hex(std::string("a") + encodeOne(c.cp) + "b"));
  }
  // A replaced byte must be the blank; anything else names no character.
  EXPECT_EQ(decodeOne(bytes({0x18, 0x4E, 0x41})), 0xFFFDu);
  EXPECT_EQ(decodeOne(bytes({0x1A, 0x41, 0x07})), 0xFFFDu);
}

// Emoji and rare CJK survive host text: one character of six bytes, whole
// through every translation, never split by a byte limit.
TEST_F(CharsetTest, CharactersBeyondTheBmpSurviveHostText) {
  struct Case {
    const char* utf8;
    uint32_t cp;
    std::string host;
  } cases[] = {
      {"\xF0\x9F\x98\x80", 0x1F600, bytes({0x14, 0xD8, 0x3D, 0x18, 0xDE, 0x20})},    // 😀
      {"\xF0\xA0\x80\x80", 0x20000, bytes({0x14, 0xD8, 0x40, 0x18, 0xDC, 0x20})},    // 𠀀
      {"\xF0\x9F\x91\x8D", 0x1F44D, bytes({0x14, 0xD8, 0x3D, 0x14, 0xDC, 0x4D})},    // 👍
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, bytes({0x19, 0xDB, 0x20, 0x19, 0xDF, 0x20})},
  };
  Charset utf8(CHARSET_UTF8);
  Charset ucs(CHARSET_UNICODE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp);
    const std::string host = translate(XLATE_SET_TO_HOST, utf8.d, c.utf8);
    EXPECT_EQ(hex(host), hex(c.host));
    size_t n = 0;
    EXPECT_EQ(decodeOne(host, &n), c.cp);
    EXPECT_EQ(n, 6u);
    const std::string text = "a" + host + "b";
    EXPECT_EQ(translate(XLATE_HOST_TO_SET, utf8.d, text), std::string("a") + c.utf8 + "b");
    char platform[16];
    EXPECT_EQ(HostTranslatePlatformText(PLATFORM_TEXT_OUTPUT_FILE, text.data(), static_cast<uint16_t>(text.size()),
                                        platform, sizeof platform),
              6);
    EXPECT_EQ(std::string(platform), std::string("a") + c.utf8 + "b");
    // Set 160 carries the pair as two 16-bit units and reads it back as one character.
    const std::string units = translate(XLATE_HOST_TO_SET, ucs.d, host);
    EXPECT_EQ(units.size(), 4u);
    EXPECT_EQ(hex(translate(XLATE_SET_TO_HOST, ucs.d, units)), hex(host));
    uint16_t count = 0;
    EXPECT_EQ(HostTextCharCount(nullptr, text.data(), static_cast<uint16_t>(text.size()), &count), NOERROR);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(HostTextByteCount(nullptr, text.data() + 1, 100, 1), 6);
    // A limit inside the pair never takes its first half.
    for (uint16_t limit = 1; limit < 6; ++limit) EXPECT_EQ(HostTextByteCount(nullptr, host.data(), limit, 1), 0) << limit;
    EXPECT_EQ(HostTextByteCount(nullptr, text.data(), 5, 10), 1);
    // Through a translation limit: whole or not at all.
    EXPECT_EQ(translate(XLATE_HOST_TO_SET, utf8.d, host, 3), "");
    EXPECT_EQ(translate(XLATE_SET_TO_HOST, utf8.d, c.utf8, 5), "");
  }
  // A lone half is no character: it does not turn into one.
  EXPECT_EQ(translate(XLATE_HOST_TO_SET, utf8.d, bytes({0x14, 0xD8, 0x3D, 0x41})), "?A");
}

TEST_F(CharsetTest, ByteAndCharacterCounts) {
  const std::string text = std::string("A") + bytes({0x82, 0x14, 0x20, 0xAC, 0x01, 0x76}) + "z";
  const char* t = text.c_str();
  EXPECT_EQ(HostTextByteCount(nullptr, t, 100, 1), 1);
  EXPECT_EQ(HostTextByteCount(nullptr, t + 2, 100, 1), 3);
  EXPECT_EQ(HostTextByteCount(nullptr, t, 100, 3), 5);
  EXPECT_EQ(HostTextByteCount(nullptr, t, 4, 10), 2);  // the limit never splits a character
  EXPECT_EQ(HostTextByteCount(nullptr, t, static_cast<uint16_t>(text.size()), 0xFFFF), text.size());
  // A whole NUL-terminated text counts its NUL: callers take one off.
  EXPECT_EQ(HostTextByteCount(nullptr, t, TEXT_TO_NUL, 0xFFFF), text.size() + 1);
  EXPECT_EQ(HostTextByteCount(nullptr, nullptr, 10, 1), 0);

  uint16_t count = 0;
  EXPECT_EQ(HostTextCharCount(nullptr, t, TEXT_TO_NUL, &count), NOERROR);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(HostTextCharCount(nullptr, t, 3, &count), NOERROR);
  EXPECT_EQ(count, 3);  // "A", é, and the cut start of the euro sign
  EXPECT_NE(HostTextCharCount(nullptr, nullptr, 3, &count), NOERROR);

  Charset utf8(CHARSET_UTF8);
  const char* u = "a\xC3\xA9\xE2\x82\xAC";
  EXPECT_EQ(HostTextByteCount(utf8.d, u + 1, 10, 1), 2);
  EXPECT_EQ(HostTextCharCount(utf8.d, u, TEXT_TO_NUL, &count), NOERROR);
  EXPECT_EQ(count, 3);
}

TEST_F(CharsetTest, TranslatesIntoSetsAndBack) {
  const std::string host = std::string("A") + bytes({0x82, 0x14, 0x20, 0xAC, 0x01, 0x76});
  struct Case {
    uint16_t id;
    std::string out;
    std::string back;  // the host text read back
  } cases[] = {
      {CHARSET_UNICODE, bytes({0x41, 0, 0xE9, 0, 0xAC, 0x20, 0x22, 0x21}), host},
      {CHARSET_UTF8, "A\xC3\xA9\xE2\x82\xAC\xE2\x84\xA2", host},
      {CHARSET_LATIN1, "A\xE9??", std::string("A") + bytes({0x82}) + "??"},  // "?" for what Latin-1 lacks
      {CHARSET_CP1252, "A\xE9\x80\x99", host},
      {CHARSET_ASCII, "A???", "A???"},
      {CHARSET_HOST, host, host},
  };
  for (const Case& c : cases) {
    Charset set(c.id);
    std::string out = translate(XLATE_HOST_TO_SET, set.d, host);
    EXPECT_EQ(hex(out), hex(c.out)) << c.id;
    EXPECT_EQ(hex(translate(XLATE_SET_TO_HOST, set.d, out)), hex(c.back)) << c.id;
  }
  // One character into Unicode: exactly two bytes, low byte first.
  Charset ucs(CHARSET_UNICODE);
  EXPECT_EQ(hex(translate(XLATE_HOST_TO_SET, ucs.d, bytes({0x01, 0x76}))), "22 21 ");
}

TEST_F(CharsetTest, TranslationKeepsToItsOutputAndWholeCharacters) {
  Charset utf8(CHARSET_UTF8);
  const std::string host = bytes({0x82, 0x14, 0x20, 0xAC});  // 2 + 3 bytes in UTF-8
  EXPECT_EQ(translate(XLATE_HOST_TO_SET, utf8.d, host, 5).size(), 5u);
  EXPECT_EQ(hex(translate(XLATE_HOST_TO_SET, utf8.d, host, 4)), "C3 A9 ");
  EXPECT_EQ(translate(XLATE_HOST_TO_SET, utf8.d, host, 1).size(), 0u);
  // Into the host set: the euro sign needs three bytes.
  EXPECT_EQ(hex(translate(XLATE_SET_TO_HOST, utf8.d, "a\xE2\x82\xAC", 3)), "61 ");

  // Up to the NUL, which is not copied.
  char out[16];
  std::memset(out, 0x5A, sizeof out);
  EXPECT_EQ(HostCharsetTranslate(XLATE_HOST_TO_SET, utf8.d, "ab\0cd", TEXT_TO_NUL, out, sizeof out), 2);
  EXPECT_EQ(out[2], 0x5A);
  // A NUL inside an explicit length is a character (a line break in text records).
  EXPECT_EQ(HostCharsetTranslate(XLATE_HOST_TO_SET, utf8.d, "ab\0cd", 5, out, sizeof out), 5);
  EXPECT_EQ(HostCharsetTranslate(0x42, utf8.d, "ab", 2, out, sizeof out), 0);
  EXPECT_EQ(HostCharsetTranslate(XLATE_HOST_TO_SET, utf8.d, nullptr, 2, out, sizeof out), 0);
}

// UTF-8 into the host set writes what the walk through any other set
// writes: each BMP character (between ASCII, as mail text has it) as its
// own encoding, a broken sequence as U+FFFD a byte, and no part of a
// character where the output ends.
TEST_F(CharsetTest, Utf8IntoHostWritesEachCharacterAsItsEncoding) {
  Charset utf8(CHARSET_UTF8);
  Charset ucs(CHARSET_UNICODE);
  for (char32_t cp = 1; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    uint8_t bytes8[4];
    const std::string text = "ab" + std::string(reinterpret_cast<char*>(bytes8), host::encodeUtf8(cp, bytes8)) + "\tc";
    const int low = static_cast<int>(cp & 0xFF), high = static_cast<int>(cp >> 8);
    const std::string unicode = bytes({'a', 0, 'b', 0, low, high, '\t', 0, 'c', 0});
    const std::string host = translate(XLATE_SET_TO_HOST, utf8.d, text);
    ASSERT_EQ(host, "ab" + encodeOne(cp) + "\tc") << std::hex << static_cast<uint32_t>(cp);
    ASSERT_EQ(host, translate(XLATE_SET_TO_HOST, ucs.d, unicode)) << std::hex << static_cast<uint32_t>(cp);
  }
  const std::string replaced = encodeOne(0xFFFD);
  EXPECT_EQ(hex(translate(XLATE_SET_TO_HOST, utf8.d, "a\xE2\x82z\xFF")),
            hex("a" + replaced + replaced + "z" + replaced));
  // Cut where a character would not fit whole: Cyrillic takes three bytes.
  EXPECT_EQ(hex(translate(XLATE_SET_TO_HOST, utf8.d, "ab\xD0\x9F", 4)), "61 62 ");
  EXPECT_EQ(hex(translate(XLATE_SET_TO_HOST, utf8.d, "ab\xD0\x9F", 5)), "61 62 14 04 1F ");
}

TEST_F(CharsetTest, OtherSetsGoThroughIcu) {
  Charset latin2(33);
  const std::string lstroke = encodeOne(0x141);  // Ł
  EXPECT_EQ(hex(translate(XLATE_HOST_TO_SET, latin2.d, "x" + lstroke + bytes({0x14, 0x20, 0xAC}))), "78 A3 3F ");
  EXPECT_EQ(hex(translate(XLATE_SET_TO_HOST, latin2.d, "x\xA3")), hex("x" + lstroke));

  Charset sjis(28);
  EXPECT_TRUE(HostTextIsLeadByte(sjis.d, 0x82));
  EXPECT_FALSE(HostTextIsLeadByte(sjis.d, 'A'));
  EXPECT_EQ(HostTextByteCount(sjis.d, "\x82\xA0" "A", 10, 1), 2);
  uint16_t count = 0;
  EXPECT_EQ(HostTextCharCount(sjis.d, "\x82\xA0" "A", TEXT_TO_NUL, &count), NOERROR);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(hex(translate(XLATE_SET_TO_HOST, sjis.d, "\x82\xA0")), hex(encodeOne(0x3042)));  // あ
}

// Runs of plain bytes are copied whole: every byte value, after a run long
// enough for the wide copy and before another, reads as the same byte alone
// does, in each set that keeps ASCII.
TEST_F(CharsetTest, PlainRunsReadAsTheirBytesAlone) {
  const std::string before = "0123456789abcdefghij", after = "KLMNOPQRSTUVWXYZ";
  for (const uint16_t id : {CHARSET_LATIN1, CHARSET_CP1252, CHARSET_ASCII, CHARSET_UTF8}) {
    Charset set(id);
    for (int b = 0; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      const std::string alone = translate(XLATE_SET_TO_HOST, set.d, one);
      EXPECT_EQ(hex(translate(XLATE_SET_TO_HOST, set.d, before + one + after)), hex(before + alone + after))
          << id << " byte " << b;
    }
  }
}

// Text of an ICU set is read in blocks: a character whose two UTF-16 halves
// fall in two blocks stays one character, and the output still ends at a
// whole character.
TEST_F(CharsetTest, IcuSetsKeepCharactersAcrossBlocks) {
  Charset utf7(170);
  const std::string emoji = encodeOne(0x1F600);
  ASSERT_EQ(emoji.size(), 6u);
  for (size_t lead = 505; lead < 520; ++lead) {
    const std::string text = std::string(lead, 'a') + "+2D3eAA-b";  // 😀 in UTF-7
    std::vector<char> out(2048);
    const uint16_t n = HostCharsetTranslate(XLATE_SET_TO_HOST, utf7.d, text.data(), static_cast<uint16_t>(text.size()),
                                            out.data(), static_cast<uint16_t>(out.size()));
    EXPECT_EQ(std::string(out.data(), n), std::string(lead, 'a') + emoji + "b") << lead;
    // Room for all but the last byte of the character: it is left out whole.
    const uint16_t cut = HostCharsetTranslate(XLATE_SET_TO_HOST, utf7.d, text.data(),
                                              static_cast<uint16_t>(text.size()), out.data(),
                                              static_cast<uint16_t>(lead + 5));
    EXPECT_EQ(cut, lead) << lead;
  }
}

TEST_F(CharsetTest, LoadFailures) {
  HostCharset* d = reinterpret_cast<HostCharset*>(1);
  EXPECT_EQ(HostCharsetLoad(3299, &d), ERR_HOST_CHARSET_UNSUPPORTED);  // Base64 is no character set
  EXPECT_EQ(d, nullptr);
  host::failNth(host::Fault::CharsetLoad, 1);
  EXPECT_EQ(HostCharsetLoad(CHARSET_UTF8, &d), ERR_HOST_INJECTED);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(HostCharsetLoad(CHARSET_UTF8, &d), NOERROR);
  EXPECT_EQ(HostCharsetId(d), CHARSET_UTF8);
  HostCharsetFree(d);
  HostCharsetFree(nullptr);
}

TEST_F(CharsetTest, CollationUnderEachFlag) {
  auto cmp = [](const std::string& a, const std::string& b, uint16_t flags) {
    int r = HostTextCollate(nullptr, a.data(), static_cast<uint16_t>(a.size()), b.data(),
                            static_cast<uint16_t>(b.size()), flags);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  };
  const std::string eacute = bytes({0x82});
  struct Case {
    std::string a, b;
    int f0, f1, f2, f3;  // results under flags 0 to 3
  } cases[] = {
      // Two encodings of one character are equal under every flag.
      {eacute, bytes({0x01, 0x82}), 0, 0, 0, 0},
      {eacute, bytes({0x14, 0x00, 0xE9}), 0, 0, 0, 0},
      {eacute, bytes({0x1A, 0x20, 0xE9}), 0, 0, 0, 0},
      {bytes({0x02, 0xA4}), bytes({0x14, 0x03, 0x91}), 0, 0, 0, 0},
      {bytes({0x01, 0x76}), bytes({0x14, 0x21, 0x22}), 0, 0, 0, 0},
      {"e", eacute, 0, -1, 0, -1},
      {"E", eacute, 0, -1, -1, -1},
      {"a", "B", -1, -1, 1, 1},
      {"abc", "abd", -1, -1, -1, -1},
      {"ab", "abc", -1, -1, -1, -1},
      {"", "", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmp(c.a, c.b, 0), c.f0) << hex(c.a) << "| " << hex(c.b);
    EXPECT_EQ(cmp(c.a, c.b, 1), c.f1) << hex(c.a) << "| " << hex(c.b);
    EXPECT_EQ(cmp(c.a, c.b, 2), c.f2) << hex(c.a) << "| " << hex(c.b);
    EXPECT_EQ(cmp(c.a, c.b, 3), c.f3) << hex(c.a) << "| " << hex(c.b);
    EXPECT_EQ(cmp(c.b, c.a, 3), -c.f3);
  }
}

TEST_F(CharsetTest, LeadBytesAndWordCharacters) {
  for (int b = 0; b < 256; ++b) {
    bool lead = b >= 1 && b <= 0x1F && b != 9 && b != 10 && b != 13;
    EXPECT_EQ(HostTextIsLeadByte(nullptr, static_cast<uint8_t>(b)), lead) << b;
  }
  struct Case {
    std::string ch;
    bool word;
  } cases[] = {{"a", true},  {"Z", true},  {"7", true},  {bytes({0x82}), true}, {bytes({0x14, 0x03, 0x91}), true},
               {" ", false}, {"-", false}, {"_", false}, {bytes({0x01, 0x76}), false}, {bytes({0x00}), false}};
  for (const Case& c : cases)
    EXPECT_EQ(HostTextIsWordChar(nullptr, c.ch.data(), static_cast<uint16_t>(c.ch.size())) == NOERROR, c.word)
        << hex(c.ch);
}

TEST_F(CharsetTest, PlatformTextIsUtf8) {
  const std::string name = bytes({0x82}) + "t" + bytes({0x01, 0x76}) + ".ndl";
  char out[64];
  EXPECT_EQ(HostTranslatePlatformText(PLATFORM_TEXT_ATTACHMENT_NAME, name.c_str(), TEXT_TO_NUL, out, sizeof out), 10);
  EXPECT_STREQ(out, "\xC3\xA9t\xE2\x84\xA2.ndl");
  // At most size - 1 bytes, whole characters, and a NUL.
  char small[6];
  std::memset(small, 0x5A, sizeof small);
  EXPECT_EQ(HostTranslatePlatformText(PLATFORM_TEXT_OUTPUT_FILE, name.c_str(), TEXT_TO_NUL, small, 5), 3);
  EXPECT_STREQ(small, "\xC3\xA9t");
  EXPECT_EQ(small[5], 0x5A);
  EXPECT_EQ(HostTranslatePlatformText(7, name.c_str(), TEXT_TO_NUL, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}
