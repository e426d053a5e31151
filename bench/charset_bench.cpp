// The host's character-set translation (HostCharsetTranslate) on Western
// text, both ways, beside iconv reading the same Latin-1 text: the
// instructions per byte are counted exactly by
//   CORVANE_COUNT_PROGRAM=corvane_charset_bench CORVANE_COUNT_LOOP="*RunOverText*"
//     bench/count_instructions.sh BUILD_DIR "^BM_"
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "host/host_charset.h"

namespace {

// French and German prose in Latin-1: one byte in sixteen or so is a
// letter beyond ASCII.
std::string latin1Text() {
  const std::string line =
      "Le c\xe9l\xe8" "bre po\xe8te fran\xe7" "ais \xe9" "crivit \xe0 l'\xe9t\xe9 une lettre \xe0 sa s\x9cur. "
      "Die B\xfc" "rger von K\xf6ln gr\xfc\xdf" "en die G\xe4ste aus M\xfcnchen und Z\xfcrich.\r\n";
  std::string text;
  while (text.size() + line.size() < 48000) text += line;
  return text;
}

HostCharset* load(uint16_t id) {
  HostCharset* set = nullptr;
  HostCharsetLoad(id, &set);
  return set;
}

// The text in the host set, and in UTF-8.
std::string translated(uint16_t mode, HostCharset* set, const std::string& text) {
  std::string out(0xFFFF, '\0');
  out.resize(HostCharsetTranslate(mode, set, text.data(), static_cast<uint16_t>(text.size()), out.data(), 0xFFFF));
  return out;
}

// The Latin-1 text in the host set.
std::string hostText() {
  HostCharset* latin1 = load(CHARSET_LATIN1);
  std::string host = translated(XLATE_SET_TO_HOST, latin1, latin1Text());
  HostCharsetFree(latin1);
  return host;
}

// Runs body over the text once per iteration; the loop that the counting
// script measures.
template <typename Body>
__attribute__((noinline)) void RunOverText(benchmark::State& state, const std::string& text, Body body) {
  for (auto _ : state) benchmark::DoNotOptimize(body(text));
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
  state.counters["corpus_bytes"] = static_cast<double>(text.size());
}

void translateRow(benchmark::State& state, uint16_t mode, uint16_t setId, const std::string& text) {
  HostCharset* set = load(setId);
  std::vector<char> out(0xFFFF);
  RunOverText(state, text, [&](const std::string& in) {
    return HostCharsetTranslate(mode, set, in.data(), static_cast<uint16_t>(in.size()), out.data(), 0xFFFF);
  });
  HostCharsetFree(set);
}

void BM_HostCharsetTranslate_Latin1ToHost(benchmark::State& state) {
  translateRow(state, XLATE_SET_TO_HOST, CHARSET_LATIN1, latin1Text());
}
BENCHMARK(BM_HostCharsetTranslate_Latin1ToHost);

void BM_HostCharsetTranslate_HostToLatin1(benchmark::State& state) {
  translateRow(state, XLATE_HOST_TO_SET, CHARSET_LATIN1, hostText());
}
BENCHMARK(BM_HostCharsetTranslate_HostToLatin1);

void BM_HostCharsetTranslate_Utf8ToHost(benchmark::State& state) {
  HostCharset* utf8 = load(CHARSET_UTF8);
  const std::string text = translated(XLATE_HOST_TO_SET, utf8, hostText());
  HostCharsetFree(utf8);
  translateRow(state, XLATE_SET_TO_HOST, CHARSET_UTF8, text);
}
BENCHMARK(BM_HostCharsetTranslate_Utf8ToHost);

void BM_HostCharsetTranslate_HostToUtf8(benchmark::State& state) {
  translateRow(state, XLATE_HOST_TO_SET, CHARSET_UTF8, hostText());
}
BENCHMARK(BM_HostCharsetTranslate_HostToUtf8);

// A set ICU serves: Japanese in Shift_JIS, two bytes a letter.
void BM_HostCharsetTranslate_ShiftJisToHost(benchmark::State& state) {
  const std::string line = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x81\x42 Tokyo 2024\r\n";
  std::string text;
  while (text.size() + line.size() < 48000) text += line;
  translateRow(state, XLATE_SET_TO_HOST, 28, text);
}
BENCHMARK(BM_HostCharsetTranslate_ShiftJisToHost);

// The yardstick: iconv reading the same Latin-1 text into UTF-8.
void BM_IconvLatin1ToUtf8(benchmark::State& state) {
  iconv_t cd = iconv_open("UTF-8", "ISO-8859-1");
  std::vector<char> out(0x20000);
  RunOverText(state, latin1Text(), [&](const std::string& in) {
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char* dst = out.data();
    size_t room = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv(cd, &src, &left, &dst, &room);
    return room;
  });
  iconv_close(cd);
}
BENCHMARK(BM_IconvLatin1ToUtf8);

}  // namespace

BENCHMARK_MAIN();
