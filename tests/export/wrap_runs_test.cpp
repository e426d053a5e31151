// The line breaker takes runs of plain bytes whole. Over random markup,
// text, references, comments, raw text and quoted values in every set the
// byte scan knows, split over several flushes, the runs must give exactly
// what the byte-at-a-time road gives.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "export/output_pipeline.h"
#include "host/host_api.h"

namespace {
struct RestoreRuns {
  ~RestoreRuns() { WrapTakesRuns = true; }
};

std::string wrapAll(const std::string& text, const linewrap_info& s, int flushes, bool runs) {
  WrapTakesRuns = runs;
  linewrap_state state;
  std::vector<char> block(LineBlockSize(s.lineLength));
  std::string out;
  size_t at = 0;
  for (int q = 0; q < flushes; ++q) {
    const size_t length = q + 1 == flushes ? text.size() - at : (text.size() - at) / 2;
    linewrap_info part = s;
    part.textGoesOn = q + 1 < flushes;
    WrapOutputLines(reinterpret_cast<const uint8_t*>(text.data() + at), length, part, block.data(), block.size(),
                    out, &state);
    at += length;
  }
  return out;
}
}  // namespace

TEST(WrapRuns, RunsGiveWhatTheByteRoadGives) {
  RestoreRuns restore;
  HostCharset* utf8 = nullptr;
  HostCharset* latin1 = nullptr;
  ASSERT_EQ(HostCharsetLoad(CHARSET_UTF8, &utf8), NOERROR);
  ASSERT_EQ(HostCharsetLoad(CHARSET_LATIN1, &latin1), NOERROR);
  const HostCharset* sets[] = {nullptr, utf8, latin1};
  const std::string long_run(40, 'x');
  const std::string pieces[] = {"a", "bc", "word", " ", "  ", "\t", "<", ">", "/", "\"", "'", "=", "&", ";", "#",
                                "-", "!", "\n", "\r", "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\x14\x4E\x2D",
                                "\x14\x20\xAC", "<p>", "</p>", "<br />", "<!--", "-->", "<style>", "</style>",
                                "&amp;", "&#20013;", "<a href=\"x y\">", "<b title='q'>", "</a>", long_run,
                                "<span style=\"font-size: 10pt\">", "<td colspan=2 nowrap>", "<blockquote>",
                                "</blockquote>", "<!DOCTYPE html>", "<x-y:z_w.v a-b:c=d>", "<P=q ID=z>",
                                "<TEXTAREA Rows=2>", "</Style >", "&nbsp;", "<a title=\"x\ty\">", " \t ", "<style/>", "<title />",
                                "<style type=\"text/css\">", "</a >", "</",
                                // A tag longer than most lines, as the generator writes them.
                                "<span style=\"font-size: 10pt; color: rgb(0,128,0); font-family: monospace; \">"};
  std::mt19937 rng(20261214);
  int differing = 0;
  for (int round = 0; round < 4000 && differing < 3; ++round) {
    std::string text;
    const bool longRuns = rng() % 4 == 0;  // lines that reach the mail line limit
    for (int i = static_cast<int>(rng() % 400); i > 0; --i)
      text += longRuns && rng() % 3 ? long_run : pieces[rng() % std::size(pieces)];
    linewrap_info s{};
    s.lineLength = static_cast<uint16_t>(1 + rng() % 120);
    s.lineEnd = static_cast<LineEnd>(rng() % 4);
    s.nlMode = rng() % 5 == 0;
    s.charset = sets[rng() % std::size(sets)];
    s.plainText = rng() % 3 == 0;
    const int flushes = 1 + static_cast<int>(rng() % 3);
    const std::string byBytes = wrapAll(text, s, flushes, false);
    const std::string byRuns = wrapAll(text, s, flushes, true);
    if (byRuns != byBytes) {
      ++differing;
      ADD_FAILURE() << "line length " << s.lineLength << ", text: " << text;
    }
  }
  HostCharsetFree(utf8);
  HostCharsetFree(latin1);
}

// Shapes at the edges of the road of blank lines, at every line length up
// to past their own: a tag longer than the line, a blank right at the
// limit, a multi-byte character at the limit, line feeds and carriage
// returns in the text, and a line that reaches the mail line limit.
TEST(WrapRuns, EdgeShapesGiveWhatTheByteRoadGives) {
  RestoreRuns restore;
  HostCharset* utf8 = nullptr;
  ASSERT_EQ(HostCharsetLoad(CHARSET_UTF8, &utf8), NOERROR);
  const HostCharset* sets[] = {nullptr, utf8};
  const std::string shapes[] = {
      "<li style=\"list-style-type: disc; font-size: 10pt; color: rgb(128,0,0); font-family: sans-serif; \"><span "
      "style=\"font-size: 10pt\">Finish the&nbsp;rich text</span></li>",
      "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk",
      "abc \xE2\x82\xAC\xE2\x82\xAC def \xC3\xA9\xC3\xA9\xC3\xA9 ghi \xF0\x9F\x98\x80 jkl",
      "one two\r\nthree four\nfive\rsix seven \n eight\n\nnine",
      "<b>" + std::string(1200, 'x') + "</b> tail <i title=\"" + std::string(1100, 'y') + "\">z</i>",
      "word \nword\t\tword <a\thref=\"x\"\n>link</a> <br/> <style type=\"t\">p { a: b }</style> end",
      // Tags read to their end at once: names past their kept bytes, '=' in a
      // name, a value's quote right before a word or the tag's end.
      "<textareaxyz a=b>t u</textareaxyz> <TEXTAREA rows=\"2\"><b title=\"p q r s\">a b</b></textarea> c <P=q ID=z>d</P> <a href=\"x\"title='y "
      "z'>q</a><b c=\"d\">e</b> <i\tj='k&amp;l'\t>m</i>",
      // References between words: whole, cut short, without ';', too long for a name.
      "a&nbsp;b &amp c&#x41;d & e&nbsp;&nbsp; f&" + std::string(40, 'r') + "; g&nbsp h &lt;i&gt; j",
  };
  int differing = 0;
  for (const std::string& text : shapes) {
    for (uint16_t length = 1; length <= 100 && differing < 3; ++length) {
      for (int end = 0; end < 4; ++end) {
        for (const HostCharset* set : sets) {
          for (bool plain : {false, true}) {
            for (int flushes = 1; flushes <= 3; ++flushes) {
              linewrap_info s{};
              s.lineLength = length;
              s.lineEnd = static_cast<LineEnd>(end);
              s.charset = set;
              s.plainText = plain;
              if (wrapAll(text, s, flushes, true) != wrapAll(text, s, flushes, false)) {
                ++differing;
                ADD_FAILURE() << "line length " << length << ", line end " << end << ", text: " << text;
              }
            }
          }
        }
      }
    }
  }
  HostCharsetFree(utf8);
}
