// Parsing real pages (the installed Debian documentation) into a tree, beside
// libxml2's HTML parser over the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "htmlparse/tree_builder.h"
#if CORVANE_BENCH_LIBXML2
#include <libxml/HTMLparser.h>
#endif

namespace {

// Measures how fast the corpus of installed HTML pages turns into trees, in MB/s. The pages are
// read from disk once, on the first call, and kept for the process's life, so the benchmarks share
// the same bytes. Each timed iteration parses and frees the whole corpus, and a synthetic page
// with a huge attribute list checks how the cost grows.
const std::vector<std::string>& Pages() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> out;
    std::error_code ec;
    namespace fs = std::filesystem;
    // With ec given, a missing directory yields the end iterator instead of throwing, so the list
    // is simply empty.
    for (fs::recursive_directory_iterator it("/usr/share/doc", fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec)) {
      if (ec) break;
      const auto ext = it->path().extension();
      // The match is case-sensitive: a page named .HTML is skipped.
      if (!it->is_regular_file(ec) || (ext != ".html" && ext != ".htm")) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      out.push_back(text.str());
    }
    return out;
  }();
  return pages;
}

int64_t PageBytes() {
  int64_t total = 0;
  for (const std::string& page : Pages()) total += static_cast<int64_t>(page.size());
  return total;
}

// One page parsed into a tree and freed.
void ParseOnce(const std::string& page) {
  htmlparser_info parser;
  auto stream = OpenHtmlMemoryStream(&parser, page.data(), static_cast<unsigned>(page.size()));
  htmllexer_info* lexer = CreateHtmlLexer(stream.get());
  // The lexer is made from the stream, so this back link can only be set now, and it is set before
  // parsing starts.
  stream->Lexer = lexer;
  htmlnode_info* root = ParseHTML(lexer);
  benchmark::DoNotOptimize(root);
  // The tree goes first, then the lexer; stream and parser outlive both, being destroyed at scope
  // end.
  FreeHtmlNodeChain(root);
  DestroyHtmlLexer(lexer);
}

void BM_ParseHtmlPages(benchmark::State& state) {
  // This first call also loads the corpus, keeping disk reads out of the timed loop.
  if (Pages().empty()) {
    state.SkipWithError("no HTML pages under /usr/share/doc");
    return;
  }
  for (auto _ : state) {
    for (const std::string& page : Pages()) ParseOnce(page);
  }
  state.SetBytesProcessed(state.iterations() * PageBytes());
  state.counters["pages"] = static_cast<double>(Pages().size());
}
BENCHMARK(BM_ParseHtmlPages)->Unit(benchmark::kMillisecond);

// One image tag of 1,000 attributes times the argument, every tenth naming
// an earlier one again: the repeat checks over it must stay linear (16x the
// attributes, about 16x the time).
void BM_ParseManyAttributes(benchmark::State& state) {
  const int count = 1000 * static_cast<int>(state.range(0));
  std::string page = "<p><img src=a alt=b";
  // For example, i = 9 writes a4 and i = 29 writes a14, both already present.
  for (int i = 0; i < count; ++i) page += " a" + std::to_string(i % 10 == 9 ? i / 2 : i) + "=v";
  page += "></p>";
  for (auto _ : state) ParseOnce(page);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
  state.counters["attributes"] = count;
}
BENCHMARK(BM_ParseManyAttributes)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

#if CORVANE_BENCH_LIBXML2
void BM_ParseHtmlPagesLibxml2(benchmark::State& state) {
  if (Pages().empty()) {
    state.SkipWithError("no HTML pages under /usr/share/doc");
    return;
  }
  for (auto _ : state) {
    for (const std::string& page : Pages()) {
      // The explicit UTF-8 overrides any charset the page declares.
      htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                      HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
      benchmark::DoNotOptimize(doc);
      // xmlFreeDoc accepts null, so a failed parse needs no check.
      xmlFreeDoc(doc);
    }
  }
  state.SetBytesProcessed(state.iterations() * PageBytes());
}
BENCHMARK(BM_ParseHtmlPagesLibxml2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
