// A received HTML message with a picture (multipart/related: quoted-printable
// text/html and an inline GIF in base64) at 1 MB and 10 MB, rendered as rich
// text by the inbound road, beside GMime parsing the same message and
// decoding its parts plus libxml2 parsing its HTML, in the same run by the
// wall clock. The ratio above 1 means the inbound road is the faster.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/attachments.h"
#include "core/notes_db.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_ids.h"
#include "htmlimport/import_contract.h"
#if CORVANE_BENCH_LIBXML2
#include <libxml/HTMLparser.h>
#endif
#if CORVANE_BENCH_GMIME
#include <gmime/gmime.h>
#endif

namespace {

// A picture ImageMagick draws, or a 1x1 GIF where it is absent.
std::string Picture() {
  std::string gif;
  if (FILE* in = popen("convert -size 320x240 plasma:fractal -seed 7 gif:- 2>/dev/null", "r")) {
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) gif.append(chunk, n);
    pclose(in);
  }
  if (gif.size() < 6 || gif.compare(0, 4, "GIF8") != 0) {
    static const unsigned char tiny[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0,
                                         0xff, 0xff, 0xff, 0x21, 0xf9, 4, 1, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0,
                                         1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b};
    gif.assign(reinterpret_cast<const char*>(tiny), sizeof tiny);
  }
  return gif;
}

std::string Base64Lines(const std::string& data) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    const uint32_t a = static_cast<unsigned char>(data[i]);
    const uint32_t b = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
    const uint32_t c = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
    const uint32_t v = a << 16 | b << 8 | c;
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += i + 1 < data.size() ? digits[v >> 6 & 63] : '=';
    out += i + 2 < data.size() ? digits[v & 63] : '=';
    if ((column += 4) == 76) out += "\r\n", column = 0;
  }
  if (column) out += "\r\n";
  return out;
}

// HTML of about the size, as a mail program sends it: paragraphs with mixed
// styles, a list, a table, a link, and the picture by content id.
std::string Html(size_t size) {
  std::string html =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>"
      "<body style=\"font-family:Arial\"><p><img src=\"cid:pic1\" alt=\"chart\" width=\"320\" height=\"240\"></p>\n";
  for (int i = 0; html.size() < size; ++i) {
    html += "<p>Quarterly figures, section " + std::to_string(i) +
            ": the <b>totals</b> rose by <i>four per cent</i>, see <a href=\"https://example.com/r/" +
            std::to_string(i) + "\">the report</a>. Caf\xC3\xA9, \xE2\x82\xAC 12, "
            "<span style=\"color:#336699;font-size:11pt\">notes follow</span>.</p>\n"
            "<ul><li>North</li><li>South <u>and</u> East</li></ul>\n";
    if (i % 8 == 0)
      html += "<table border=\"1\"><tr><td>Region</td><td>Sales</td></tr><tr><td>West</td><td>1,204</td></tr></table>\n";
  }
  return html + "</body></html>\n";
}

// Quoted-printable as a mail program writes it: lines of 76 at most.
std::string QuotedPrintable(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  size_t column = 0;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\r\n";
      column = 0;
      continue;
    }
    const bool plain = (c >= 33 && c <= 126 && c != '=') || c == ' ';
    const size_t width = plain ? 1 : 3;
    if (column + width > 75) out += "=\r\n", column = 0;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    column += width;
  }
  return out;
}

struct Message {
  struct Part {
    uint32_t flags;
    uint8_t type;
    std::string boundary, headers, body;
  };
  std::vector<Part> parts;
  std::string whole;  // the message as it came over the wire
};

const Message& MessageOf(size_t size) {
  static Message messages[2];
  Message& m = messages[size > (1u << 21)];
  if (!m.parts.empty()) return m;
  const std::string gif = Base64Lines(Picture());
  const std::string html = QuotedPrintable(Html(size > gif.size() ? size - gif.size() : size));
  const std::string top = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b1\"\r\n\r\n";
  m.parts = {{MIMEPART_HAS_HEADERS, MIMEPART_PROLOG, "", top, "\r\n"},
             {MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
              "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n", html},
             {MIMEPART_HAS_HEADERS | MIMEPART_HAS_BOUNDARY, MIMEPART_BODY, "--b1\r\n",
              "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <pic1>\r\n"
              "Content-Disposition: inline\r\n\r\n",
              gif},
             {MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, "--b1--\r\n", "", ""}};
  m.whole = "From: a@example.com\r\nTo: b@example.com\r\nSubject: Figures\r\n";
  for (const Message::Part& p : m.parts) m.whole += p.boundary + p.headers + p.body;
  return m;
}

// Stores the parts as the router leaves a received message: one part item
// each, a body too large for one value in an attachment the part names.
STATUS StoreParts(DHANDLE db, DHANDLE note, const Message& m) {
  int filed = 0;
  for (Message::Part part : m.parts) {
    std::vector<uint8_t> value;
    if (ComposeMimePart(part.flags, part.type, part.boundary, part.headers, part.body, &value) ==
        ERR_HOST_ITEM_TOO_BIG) {
      const std::string name = "mimebody" + std::to_string(++filed) + ".txt";
      if (STATUS s = AttachBufferAsFile(db, note, name.c_str(), part.body.data(), static_cast<uint32_t>(part.body.size())))
        return s;
      part.flags |= MIMEPART_BODY_IN_FILE;
      part.body = name;
      value.clear();
      if (STATUS s = ComposeMimePart(part.flags, part.type, part.boundary, part.headers, part.body, &value)) return s;
    }
    if (STATUS s = HostItemAppend(note, kMimePartItemFlags, "Body", 4, TYPE_MIME_PART, value.data(),
                                  static_cast<uint32_t>(value.size())))
      return s;
  }
  return NOERROR;
}

// Processor time of this thread: on a loaded machine the wall clock also
// counts the time others ran, so the ratio is given by both.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Page faults of this thread, the fresh pages it was handed.
double ThreadPageFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

#if CORVANE_BENCH_GMIME
// GMime's parse of the message and the decoding of every part, with
// libxml2's parse of the decoded HTML.
void ParseWithGMime(const std::string& whole) {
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
      benchmark::DoNotOptimize(doc);
      xmlFreeDoc(doc);
    }
    benchmark::DoNotOptimize(bytes->data);
    g_object_unref(decoded);
  } while (g_mime_part_iter_next(iter));
  g_mime_part_iter_free(iter);
  g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
}
#endif

void BM_InboundRichMail(benchmark::State& state) {
  const Message& m = MessageOf(static_cast<size_t>(state.range(0)) << 20);
  char tmpl[] = "/tmp/corvane-inboundbench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) {
    state.SkipWithError("no scratch directory");
    return;
  }
  host::setDataDir(dir);
  InstallHtmlImportHooks();  // the MIME rendering and the import roads it takes
  DHANDLE db = 0;
  if (HostDbCreate("inbound.nsf") != NOERROR || HostDbOpen("inbound.nsf", &db) != NOERROR) {
    state.SkipWithError("no database");
    return;
  }
#if CORVANE_BENCH_GMIME
  g_mime_init();
#endif
  LSXLsiSession session;
  session.InitializeSettings();
  using Clock = std::chrono::steady_clock;
  // One message through both roads: wall and processor seconds of each.
  struct Round {
    double ours = 0, theirs = 0, oursCpu = 0, theirsCpu = 0, oursFaults = 0;
  };
  std::string failed;
  auto round = [&]() -> Round {
    Round r;
    DHANDLE note = 0;
    if (HostNoteCreate(db, &note) != NOERROR || StoreParts(db, note, m) != NOERROR) {
      failed = "the message could not be stored";
      return r;
    }
    const double startFaults = ThreadPageFaults();
    const Clock::time_point start = Clock::now();
    const double startCpu = ThreadSeconds();
    {
      QuelmRTItem item(&session);
      const STATUS s = item.ConnectBackend(note, "Body", 0);
      if ((s != NOERROR || GetItemType(note, "Body") != TYPE_COMPOSITE || item.lastStatus != NOERROR) && failed.empty())
        failed = "the message was not rendered (" + std::to_string(s) + ", " + std::to_string(item.lastStatus) + ")";
    }
    r.ours = std::chrono::duration<double>(Clock::now() - start).count();
    r.oursCpu = ThreadSeconds() - startCpu;
    r.oursFaults = ThreadPageFaults() - startFaults;
    HostNoteClose(note);
#if CORVANE_BENCH_GMIME
    const Clock::time_point before = Clock::now();
    const double beforeCpu = ThreadSeconds();
    ParseWithGMime(m.whole);
    r.theirsCpu = ThreadSeconds() - beforeCpu;
    r.theirs = std::chrono::duration<double>(Clock::now() - before).count();
#endif
    return r;
  };
  // The first message of a process also pays for the fresh memory the
  // process takes from the system (dear on a virtual machine), which the
  // yardstick, run after it on memory just given back, never does. A mail
  // router converts message after message: the timed rounds come after one
  // round of each, whose ratio is given apart as first_ratio.
  const Round first = round();
  double ours = 0, theirs = 0, oursCpu = 0, theirsCpu = 0, oursFaults = 0;
  for (auto _ : state) {
    if (!failed.empty()) break;
    const Round r = round();
    ours += r.ours;
    theirs += r.theirs;
    oursCpu += r.oursCpu;
    oursFaults += r.oursFaults;
    theirsCpu += r.theirsCpu;
  }
  HostDbClose(db);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const double bytes = static_cast<double>(m.whole.size()) * static_cast<double>(state.iterations());
  const double oursSeconds = ours;
  state.counters["message_bytes"] = static_cast<double>(m.whole.size());
  state.counters["inbound_MBps"] = bytes / oursSeconds / 1e6;
  // Fresh pages the road took from the system per message: each costs a
  // fault and its clearing, dear on a virtual machine.
  state.counters["page_faults"] = oursFaults / static_cast<double>(state.iterations());
#if CORVANE_BENCH_GMIME
  const double theirsSeconds = theirs;
  state.counters["gmime_libxml2_MBps"] = bytes / theirsSeconds / 1e6;
  state.counters["ratio"] = theirsSeconds / oursSeconds;
  state.counters["cpu_ratio"] = theirsCpu / oursCpu;
  state.counters["first_ratio"] = first.theirs / first.ours;
#endif
}
BENCHMARK(BM_InboundRichMail)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
