/*
 * Stores two kinds of input as mail notes: a web page, appended as HTML to a rich text Body, and a
 * received message, whose headers become items and whose text goes to AppendReceivedMessage. Both
 * start with createMemo and end with finishMemo, which saves and closes. A STATUS runs through the
 * steps between: once it holds a failure, the later store calls are skipped and that failure is
 * returned. The header helpers search for CRLF, so line ends are normalised before they run.
 */
#include "tools/demo_inputs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <strings.h>
#include <utility>
#include <vector>

#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/host_time.h"
#include "host/utf8_text.h"
#include "mailhook/received_message.h"

namespace {
// The length is passed in 16 bits, so text over 65535 bytes is cut there.
STATUS setText(DHANDLE note, const char* name, const std::string& utf8) {
  const std::string text = host::hostTextFromUtf8(utf8.c_str());
  return HostItemSetText(note, name, text.data(), static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF)));
}

// A new note of the database with the items of a mail memo; the caller
// fills its Body, saves and closes it.
STATUS createMemo(const char* databasePath, const std::string& subject, DHANDLE* db, DHANDLE* note) {
  // On failure nothing is closed here: the handles opened so far stay in *db and *note for
  // finishMemo. The caller sets both to 0 beforehand, since finishMemo closes whichever is not
  // zero.
  STATUS s = HostDbOpen(databasePath, db);
  if (!s) s = HostNoteCreate(*db, note);
  const std::pair<const char*, std::string> items[] = {{"Form", "Memo"},
                                                       {"Subject", subject},
                                                       {"From", "CN=Ada Lovelace/O=Corvane"},
                                                       {"Principal", "CN=Ada Lovelace/O=Corvane"},
                                                       {"INetFrom", "Ada Lovelace <ada@example.com>"}};
  for (const auto& [name, value] : items)
    if (!s) s = setText(*note, name, value);
  for (const char* list : {"SendTo", "EnterSendTo", "Recipients"})
    if (!s) s = HostItemTextListAppend(*note, list, 1, "jane.doe@example.com", 20);
  return s;
}

// Saves only when s carries no earlier failure, but closes in either case, the note before its
// database. The id is asked for only after a successful save.
STATUS finishMemo(DHANDLE db, DHANDLE note, STATUS s, uint32_t* noteId) {
  if (!s) s = HostNoteUpdate(note, 0);
  if (!s) s = HostNoteGetInfo(note, NOTE_INFO_ID, noteId);
  if (note) HostNoteClose(note);
  if (db) HostDbClose(db);
  return s;
}

// Only text is folded, so prefix must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The value of a top-level header (unfolded), or empty.
std::string headerValue(std::string_view headers, std::string_view name) {
  // The first field of that name wins; name comes in lower case and without its colon.
  for (size_t at = 0; at < headers.size();) {
    size_t end = headers.find("\r\n", at);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(at, end - at);
    at = end + 2;
    if (line.size() > name.size() && line[name.size()] == ':' && startsWithNoCase(line, name)) {
      std::string value(line.substr(name.size() + 1));
      // A line that starts with a blank or tab continues the field: "Subject: Hello" followed by "
      // world" gives "Hello world".
      while (at < headers.size() && (headers[at] == ' ' || headers[at] == '\t')) {
        end = headers.find("\r\n", at);
        if (end == std::string_view::npos) end = headers.size();
        value += headers.substr(at, end - at);
        at = end + 2;
      }
      size_t first = value.find_first_not_of(" \t");
      return first == std::string::npos ? "" : value.substr(first);
    }
  }
  return "";
}
// Whether the text starts with a header field ("Name:"), as a message does;
// a file of text alone has none.
bool startsWithHeaderField(std::string_view text) {
  const size_t colon = text.find(':');
  const size_t lineEnd = text.find("\r\n");
  if (colon == 0 || colon == std::string_view::npos || (lineEnd != std::string_view::npos && colon > lineEnd))
    return false;
  // The name may hold only visible ASCII: "Subject: x" passes, while "Dear Ann: hello" fails at
  // its blank and is taken as body text.
  return std::all_of(text.begin(), text.begin() + static_cast<long>(colon),
                     [](char c) { return c > ' ' && c < 127; });
}

// The addresses of an address header, split at the commas between them
// (never inside quotes, a comment or angle brackets).
std::vector<std::string> addresses(const std::string& value) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  int depth = 0;
  auto flush = [&] {
    const size_t first = current.find_first_not_of(" \t");
    const size_t last = current.find_last_not_of(" \t");
    if (first != std::string::npos) out.push_back(current.substr(first, last - first + 1));
    current.clear();
  };
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // An escaped character is copied together with its backslash, so an escaped quote does not end
    // the quoted part.
    if (c == '\\' && quoted && i + 1 < value.size()) {
      current += c;
      current += value[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '<' || c == '(')) ++depth;
    // A stray closing bracket must not take depth below zero, or the commas after it would no
    // longer split.
    if (!quoted && (c == '>' || c == ')') && depth > 0) --depth;
    if (c == ',' && !quoted && depth == 0) {
      flush();
      continue;
    }
    current += c;
  }
  flush();
  return out;
}

// An RFC 5322 date ("Thu, 17 Dec 2026 10:00:00 +0100") as a host time.
bool rfc822Time(const std::string& text, tagTIMEDATE* time) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string rest = text;
  // The weekday is optional; everything up to the comma is dropped.
  if (const size_t comma = rest.find(','); comma != std::string::npos) rest = rest.substr(comma + 1);
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  char month[4] = {}, zone[8] = {};
  // %n is not counted in the result, so 5 means every field was read; used marks where the
  // optional seconds or the zone begin.
  if (std::sscanf(rest.c_str(), " %d %3s %d %d:%d%n", &day, month, &year, &hour, &minute, &used) != 5) return false;
  const char* after = rest.c_str() + used;
  if (*after == ':') {
    int read = 0;
    if (std::sscanf(after, ":%d%n", &second, &read) != 1) return false;
    after += read;
  }
  std::sscanf(after, " %7s", zone);
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i)
    if (strncasecmp(month, kMonths[i], 3) == 0) monthIndex = i;
  // Second 60 is let through for a leap second.
  if (monthIndex < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  // Two-digit years: 26 becomes 2026 and 99 becomes 1999.
  if (year < 100) year += year < 50 ? 2000 : 1900;
  int offset = 0;  // minutes east of Greenwich
  if ((zone[0] == '+' || zone[0] == '-') && std::strlen(zone) == 5) {
    const int value = std::atoi(zone + 1);
    // +0130 reads as 130, so 1 * 60 + 30 = 90 minutes; -0500 gives -300.
    offset = (value / 100 * 60 + value % 100) * (zone[0] == '-' ? -1 : 1);
  }
  struct tm broken {};
  broken.tm_year = year - 1900;
  broken.tm_mon = monthIndex;
  broken.tm_mday = day;
  broken.tm_hour = hour;
  broken.tm_min = minute;
  broken.tm_sec = second;
  // timegm reads the fields as UTC whatever the local zone is; taking off the offset turns 10:00
  // +0100 into 09:00 UTC.
  const time_t utc = timegm(&broken) - offset * 60;
  *time = host::timeFromCentiseconds(static_cast<int64_t>(utc) * 100);
  return true;
}

// The fields a router writes for a received message, from its header
// block: who it went to, when it was posted and delivered, its id.
STATUS writeRouterFields(DHANDLE note, std::string_view top) {
  STATUS s = NOERROR;
  for (const auto& [header, item] : {std::pair{"to", "SendTo"}, {"cc", "CopyTo"}, {"bcc", "BlindCopyTo"}}) {
    const std::vector<std::string> list = addresses(headerValue(top, header));
    if (list.empty()) continue;
    // createMemo already wrote a SendTo, so the item is deleted before the message's own addresses
    // are appended. It wrote no CopyTo or BlindCopyTo, hence "not found" is no error.
    if (!s) s = HostItemDelete(note, item, static_cast<uint16_t>(std::strlen(item)));
    if (s == ERR_ITEM_NOT_FOUND) s = NOERROR;
    for (const std::string& address : list) {
      const std::string text = host::hostTextFromUtf8(address);
      if (!s)
        s = HostItemTextListAppend(note, item, 1, text.data(), static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF)));
    }
  }
  tagTIMEDATE posted{};
  // A missing or unreadable date leaves PostedDate unwritten and is no failure.
  if (!s && rfc822Time(headerValue(top, "date"), &posted)) s = HostItemSetTime(note, "PostedDate", &posted);
  tagTIMEDATE now{};
  HostTimeNow(&now);
  if (!s) s = HostItemSetTime(note, "DeliveredDate", &now);
  const std::string id = headerValue(top, "message-id");
  if (!s && !id.empty()) s = setText(note, "$MessageID", id);
  return s;
}
}  // namespace

STATUS WritePageMemo(const char* databasePath, const std::string& pagePath, uint32_t* noteId) {
  DHANDLE db = 0, note = 0;
  STATUS s = createMemo(databasePath, std::filesystem::path(pagePath).filename().string(), &db, &note);
  if (!s) {
    LSXLsiSession session;
    session.InitializeSettings();
    auto* item = new QuelmRTItem(&session);
    s = item->CreateBackend(note, "Body", 1);
    QuelmRTChunk* everything = s ? nullptr : item->DefineChunk("Everything");
    // A null chunk without a status must still set s, as the call below uses the chunk whenever s
    // is zero.
    if (!s && !everything) s = item->lastStatus ? item->lastStatus : STS_GENERIC_FAILURE;
    // The page's pictures are read from beside it only when its folder is
    // named whole; a relative folder would leave them as addresses.
    std::error_code error;
    const std::string whole = std::filesystem::absolute(pagePath, error).string();
    if (!s) s = everything->AppendHTML("FILE", error ? pagePath.c_str() : whole.c_str(), "");
    if (!s) s = item->Save();
    // Freed on success and failure alike, before its session goes out of scope and before
    // finishMemo closes the note.
    delete item;
  }
  return finishMemo(db, note, s, noteId);
}

STATUS StoreReceivedMessage(const char* databasePath, const std::string& messageText, uint32_t* noteId) {
  std::string text = CrLfLineEnds(messageText);
  // A file of text alone is a message without headers: all of it is body.
  if (!startsWithHeaderField(text)) text.insert(0, "\r\n");
  // Without an empty line the whole text counts as the header block.
  const size_t blank = text.starts_with("\r\n") ? 0 : text.find("\r\n\r\n");
  const std::string_view top = std::string_view(text).substr(0, blank == std::string::npos ? text.size() : blank + 4);
  DHANDLE db = 0, note = 0;
  std::string subject = headerValue(top, "subject");
  STATUS s = createMemo(databasePath, subject.empty() ? "(no subject)" : subject, &db, &note);
  // The sender as the message names it, in place of the memo's own.
  const std::string from = headerValue(top, "from");
  // Without a From header the sender that createMemo wrote stays.
  for (const char* name : {"From", "Principal", "INetFrom"})
    if (!s && !from.empty()) s = setText(note, name, from);
  if (!s) s = writeRouterFields(note, top);
  if (!s) s = AppendReceivedMessage(db, note, "Body", text.data(), text.size());
  return finishMemo(db, note, s, noteId);
}
