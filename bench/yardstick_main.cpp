// The yardstick of the inbound benchmark, in a process of its own so that it
// neither warms nor shares the heap of the road it is set beside: GMime 3
// parses each received message and decodes every part, and libxml2 parses
// the decoded HTML, as a mail program reading the message would.
//   corvane_yardstick SIZE COUNT [tables]
// Converts COUNT messages of about SIZE bytes (with a table every other
// block when asked) and prints the processor
// seconds, the wall seconds and the page faults per message.
#include <gmime/gmime.h>
#include <libxml/HTMLparser.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/mail_message.h"

namespace {

// Kept from the optimiser.
volatile uintptr_t sink;

void parseWithGMime(const std::string& whole) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(whole.data(), whole.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  GMimePartIter* iter = g_mime_part_iter_new(reinterpret_cast<GMimeObject*>(message));
  do {
    GMimeObject* object = g_mime_part_iter_get_current(iter);
    if (!object || !GMIME_IS_PART(object)) continue;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    GMimeStream* decoded = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, decoded);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded));
    if (g_mime_content_type_is_type(g_mime_object_get_content_type(object), "text", "html")) {
      htmlDocPtr doc = htmlReadMemory(reinterpret_cast<const char*>(bytes->data), static_cast<int>(bytes->len), nullptr,
                                      "UTF-8", HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
      sink = reinterpret_cast<uintptr_t>(doc);
      xmlFreeDoc(doc);
    }
    sink = bytes->len;
    g_object_unref(decoded);
  } while (g_mime_part_iter_next(iter));
  g_mime_part_iter_free(iter);
  g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
}

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double pageFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "tables")) {
    std::fprintf(stderr, "usage: %s SIZE COUNT [tables]\n", argv[0]);
    return 2;
  }
  const size_t size = std::strtoull(argv[1], nullptr, 10);
  const long count = std::strtol(argv[2], nullptr, 10);
  if (size == 0 || count <= 0) return 2;
  const MailMessage m = MakeMailMessage(size, argc == 4);
  g_mime_init();
  const double faults = pageFaults();
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = cpuSeconds();
  for (long i = 0; i < count; ++i) parseWithGMime(m.whole);
  const double n = static_cast<double>(count);
  std::printf("%.9f %.9f %.3f\n", (cpuSeconds() - cpu) / n,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count() / n,
              (pageFaults() - faults) / n);
  return 0;
}
