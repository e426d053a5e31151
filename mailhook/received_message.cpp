#include "mailhook/received_message.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/attachments.h"
#include "core/mime_part_layout.h"
#include "core/status.h"
#include "export/mime_types.h"
#include "host/host_api.h"

namespace {
struct Part {
  uint32_t flags;
  uint8_t type;
  std::string boundary, headers, body;
};

constexpr int kMaxNesting = 32;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The boundary of a multipart Content-Type in the header block, or empty.
std::string multipartBoundary(std::string_view headers) {
  // Unfold: a line that starts with a blank continues the one before.
  std::string unfolded;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (headers[i] == '\r' && i + 2 < headers.size() && headers[i + 1] == '\n' &&
        (headers[i + 2] == ' ' || headers[i + 2] == '\t')) {
      ++i;
      continue;
    }
    unfolded += headers[i];
  }
  for (size_t at = 0; at < unfolded.size();) {
    size_t end = unfolded.find("\r\n", at);
    if (end == std::string::npos) end = unfolded.size();
    std::string_view line(unfolded.data() + at, end - at);
    at = end + 2;
    if (!startsWithNoCase(line, "content-type:")) continue;
    std::string lower(line);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("multipart/") == std::string::npos) return "";
    size_t b = lower.find("boundary=");
    if (b == std::string::npos) return "";
    std::string_view value = line.substr(b + 9);
    if (!value.empty() && value[0] == '"') {
      size_t close = value.find('"', 1);
      return close == std::string_view::npos ? "" : std::string(value.substr(1, close - 1));
    }
    size_t stop = value.find_first_of("; \t");
    return std::string(value.substr(0, stop));
  }
  return "";
}

// The part starting at text (its headers, a blank line, its body) as part
// items: a multipart one as its prolog, its parts and its epilog.
bool splitParts(std::string_view text, const std::string& delimiter, int depth, std::vector<Part>* parts) {
  // A part that starts with its blank line has no headers: all of it is body.
  const bool headerless = text.starts_with("\r\n");
  size_t blank = headerless ? 0 : text.find("\r\n\r\n");
  std::string_view headers = headerless                         ? text.substr(0, 2)
                             : blank == std::string_view::npos ? text
                                                               : text.substr(0, blank + 4);
  std::string_view body = headerless                         ? text.substr(2)
                          : blank == std::string_view::npos ? std::string_view()
                                                            : text.substr(blank + 4);
  const uint32_t flags = MIMEPART_HAS_HEADERS | (delimiter.empty() ? 0 : MIMEPART_HAS_BOUNDARY);
  // Nesting deeper than a reader follows stays one part, kept as it came.
  const std::string boundary = depth >= kMaxNesting ? "" : multipartBoundary(headers);
  if (boundary.empty()) {
    parts->push_back({flags, MIMEPART_BODY, delimiter, std::string(headers), std::string(body)});
    return true;
  }
  // Delimiter lines start a line; the line break before one belongs to it.
  const std::string dash = "--" + boundary;
  std::vector<size_t> starts;  // where each delimiter line starts
  // A line that merely starts with the delimiter (a longer boundary) is not one.
  auto delimiterLine = [&](size_t at) {
    const std::string_view after = body.substr(at + dash.size(), 2);
    return after.empty() || after == "--" || after[0] == '\r' || after[0] == ' ' || after[0] == '\t';
  };
  for (size_t at = 0; (at = body.find(dash, at)) != std::string_view::npos; at += dash.size())
    if ((at == 0 || (at >= 2 && body.substr(at - 2, 2) == "\r\n")) && delimiterLine(at)) starts.push_back(at);
  if (starts.empty()) {
    parts->push_back({flags, MIMEPART_BODY, delimiter, std::string(headers), std::string(body)});
    return true;
  }
  auto contentEnd = [&](size_t start) { return start >= 2 ? start - 2 : 0; };
  parts->push_back({flags, MIMEPART_PROLOG, delimiter, std::string(headers),
                    std::string(body.substr(0, contentEnd(starts[0]))) + "\r\n"});
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t lineEnd = body.find("\r\n", starts[i]);
    const bool last = body.substr(starts[i] + dash.size(), 2) == "--";
    if (last || lineEnd == std::string_view::npos) {
      std::string_view epilog = lineEnd == std::string_view::npos ? std::string_view() : body.substr(lineEnd + 2);
      parts->push_back({MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, dash + "--\r\n", "", std::string(epilog)});
      return true;
    }
    const size_t next = i + 1 < starts.size() ? contentEnd(starts[i + 1]) : body.size();
    std::string_view inner = body.substr(lineEnd + 2, next > lineEnd + 2 ? next - lineEnd - 2 : 0);
    if (!splitParts(inner, dash + "\r\n", depth + 1, parts)) return false;
  }
  // No closing delimiter: close it as a sender should have.
  parts->push_back({MIMEPART_HAS_BOUNDARY, MIMEPART_EPILOG, dash + "--\r\n", "", ""});
  return true;
}

}  // namespace

STATUS AppendReceivedMessage(DHANDLE db, DHANDLE note, const char* itemName, const char* message, size_t length) {
  if (!note || !itemName || !*itemName || (!message && length)) return STS_BAD_ARGUMENT;
  const std::string text = CrLfLineEnds(std::string(message ? message : "", length));
  std::vector<Part> parts;
  if (!splitParts(text, "", 0, &parts)) return STS_BAD_RECORD;
  const uint16_t nameLength = static_cast<uint16_t>(std::string_view(itemName).size());
  STATUS s = NOERROR;
  size_t filed = 0;
  for (size_t i = 0; i < parts.size() && !s; ++i) {
    Part part = parts[i];
    std::vector<uint8_t> value;
    s = ComposeMimePart(part.flags, part.type, part.boundary, part.headers, part.body, &value);
    // A body too large for one item value goes into an attachment of the
    // note, which the part then names.
    if (s == ERR_HOST_ITEM_TOO_BIG) {
      const std::string name = "mimebody" + std::to_string(++filed) + ".txt";
      s = AttachBufferAsFile(db, note, name.c_str(), part.body.data(), static_cast<uint32_t>(part.body.size()));
      part.flags |= MIMEPART_BODY_IN_FILE;
      part.body = name;
      if (!s) s = ComposeMimePart(part.flags, part.type, part.boundary, part.headers, part.body, &value);
    }
    if (!s)
      s = HostItemAppend(note, kMimePartItemFlags, itemName, nameLength, TYPE_MIME_PART, value.data(),
                         static_cast<uint32_t>(value.size()));
  }
  return s;
}
