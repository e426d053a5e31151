#include "tools/demo_inputs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/rt_item.h"
#include "core/session.h"
#include "core/status.h"
#include "core/rt_chunk.h"
#include "export/mime_types.h"
#include "host/host_api.h"
#include "host/utf8_text.h"
#include "mailhook/received_message.h"

namespace {
STATUS setText(DHANDLE note, const char* name, const std::string& utf8) {
  const std::string text = host::hostTextFromUtf8(utf8.c_str());
  return HostItemSetText(note, name, text.data(), static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF)));
}

// A new note of the database with the items of a mail memo; the caller
// fills its Body, saves and closes it.
STATUS createMemo(const char* databasePath, const std::string& subject, DHANDLE* db, DHANDLE* note) {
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

STATUS finishMemo(DHANDLE db, DHANDLE note, STATUS s, uint32_t* noteId) {
  if (!s) s = HostNoteUpdate(note, 0);
  if (!s) s = HostNoteGetInfo(note, NOTE_INFO_ID, noteId);
  if (note) HostNoteClose(note);
  if (db) HostDbClose(db);
  return s;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The value of a top-level header (unfolded), or empty.
std::string headerValue(std::string_view headers, std::string_view name) {
  for (size_t at = 0; at < headers.size();) {
    size_t end = headers.find("\r\n", at);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(at, end - at);
    at = end + 2;
    if (line.size() > name.size() && line[name.size()] == ':' && startsWithNoCase(line, name)) {
      std::string value(line.substr(name.size() + 1));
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
    if (!s && !everything) s = item->lastStatus ? item->lastStatus : STS_GENERIC_FAILURE;
    // The page's pictures are read from beside it only when its folder is
    // named whole; a relative folder would leave them as addresses.
    std::error_code error;
    const std::string whole = std::filesystem::absolute(pagePath, error).string();
    if (!s) s = everything->AppendHTML("FILE", error ? pagePath.c_str() : whole.c_str(), "");
    if (!s) s = item->Save();
    delete item;
  }
  return finishMemo(db, note, s, noteId);
}

STATUS StoreReceivedMessage(const char* databasePath, const std::string& messageText, uint32_t* noteId) {
  const std::string text = CrLfLineEnds(messageText);
  const size_t blank = text.find("\r\n\r\n");
  const std::string_view top = std::string_view(text).substr(0, blank == std::string::npos ? text.size() : blank + 4);
  DHANDLE db = 0, note = 0;
  std::string subject = headerValue(top, "subject");
  STATUS s = createMemo(databasePath, subject.empty() ? "(no subject)" : subject, &db, &note);
  // The sender as the message names it, in place of the memo's own.
  const std::string from = headerValue(top, "from");
  for (const char* name : {"From", "Principal", "INetFrom"})
    if (!s && !from.empty()) s = setText(note, name, from);
  if (!s) s = AppendReceivedMessage(db, note, "Body", text.data(), text.size());
  return finishMemo(db, note, s, noteId);
}
