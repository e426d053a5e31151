// The header block of an exported MIME message: each header from the
// caller's option, else from the note's mail items, else a made default.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/option_strings.h"
#include "core/process_settings.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/export_contract.h"
#include "export/mime_types.h"
#include "host/host_api.h"

namespace {
// Stands in a header whose item exists, or was expected, but gave no text.
constexpr const char* kNotRetrieved = "<Not successfully retrieved>";
// Size of the buffer that itemText hands to the host for a converted value.
constexpr uint16_t kItemTextSize = 4096;

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Asks for none of the item's details, only whether the look-up succeeds.
bool itemExists(DHANDLE note, const char* name) {
  return NSFItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, nullptr, nullptr, nullptr) ==
         NOERROR;
}

// The first item's value as text; an RFC-822 text item gives its native text.
std::string itemText(DHANDLE note, const char* name, char separator = ',') {
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  if (NSFItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), &item, &type, &value, &length) != NOERROR)
    return {};
  if (type == TYPE_RFC822_TEXT) {
    std::string out;
    // ItemValuesToText joins all items of the name, so they are separated by a byte 1 and the text
    // is cut at the first one. That leaves the first item's value.
    ItemValuesToText(note, name, "", ",", "\x01", "", &out);
    size_t cut = out.find('\x01');
    return cut == std::string::npos ? out : out.substr(0, cut);
  }
  std::vector<char> buffer(kItemTextSize);
  uint16_t n = HostItemConvertToText(note, name, buffer.data(), kItemTextSize, separator);
  return std::string(buffer.data(), n);
}

// Appends the value of one item as text.
void appendValueText(const uint8_t* v, uint32_t length, uint16_t type, const char* listSeparator,
                     const char* fallback, std::string* out) {
  // The value begins with its type word, so the data starts at offset 2. The caller must make sure
  // that length is at least 2.
  const uint8_t* end = v + length;
  const uint8_t* p = v + 2;
  char text[200];
  switch (type) {
    case TYPE_TEXT:
      out->append(reinterpret_cast<const char*>(p), end - p);
      return;
    case TYPE_TEXT_LIST: {
      if (end - p < 2) return;
      uint16_t count;
      // Numbers are read with memcpy throughout, because the data need not be aligned.
      std::memcpy(&count, p, 2);
      // The count is followed by one length word per entry and then by the texts back to back.
      // With two entries the texts begin at p + 6, after 2 bytes of count and 4 of lengths.
      const uint8_t* texts = p + 2 + size_t{count} * 2;
      if (texts > end) return;
      for (uint16_t i = 0; i < count; ++i) {
        uint16_t n;
        std::memcpy(&n, p + 2 + 2 * i, 2);
        // An entry that runs past the value ends the list; the entries before it stay in the
        // output.
        if (n > end - texts) return;
        if (i) out->append(listSeparator);
        out->append(reinterpret_cast<const char*>(texts), n);
        texts += n;
      }
      return;
    }
    case TYPE_RFC822_TEXT: {
      if (end - p < 14) return;
      uint16_t native;
      std::memcpy(&native, p + 6, 2);
      // A length larger than what the value holds is cut to the bytes that follow the 14 leading
      // ones.
      if (native > end - (p + 14)) native = static_cast<uint16_t>(end - (p + 14));
      out->append(reinterpret_cast<const char*>(p + 14), native);
      return;
    }
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE: {
      // A range has 4 bytes ahead of its numbers, and only the first number is used.
      const uint8_t* at = type == TYPE_NUMBER ? p : p + 4;
      if (end - at < 8) return;
      double d;
      std::memcpy(&d, at, 8);
      std::snprintf(text, sizeof text, "%g", d);
      out->append(text);
      return;
    }
    case TYPE_TIME: {
      if (end - p < 8) return;
      tagTIMEDATE t;
      std::memcpy(&t, p, 8);
      out->append(text, HostTimeToText(&t, text, 81));
      return;
    }
    case TYPE_TIME_RANGE: {
      if (end - p < 4) return;
      uint16_t singles, pairs;
      std::memcpy(&singles, p, 2);
      std::memcpy(&pairs, p + 2, 2);
      const uint8_t* at = p + 4;
      // Singles take 8 bytes and pairs 16, so two singles and one pair need 32. The test covers
      // both loops, which read without further checks.
      if (size_t(end - at) < size_t{singles} * 8 + size_t{pairs} * 16) return;
      // Shared by both loops, so a separator also stands between the last single and the first
      // pair.
      bool first = true;
      for (uint16_t i = 0; i < singles; ++i, at += 8) {
        tagTIMEDATE t;
        std::memcpy(&t, at, 8);
        if (!first) out->append(listSeparator);
        first = false;
        out->append(text, HostTimeToText(&t, text, 81));
      }
      for (uint16_t i = 0; i < pairs; ++i, at += 16) {
        tagTIMEDATE pair[2];
        std::memcpy(pair, at, 16);
        if (!first) out->append(listSeparator);
        first = false;
        out->append(text, HostTimeRangeToText(pair, text, 164));
      }
      return;
    }
    default:
      out->append(fallback ? fallback : "");
  }
}

bool isYes(const char* v) { return v && strcasecmp(v, "Yes") == 0; }

// Reads options of the block; the value of the last read stays in value().
class Options {
 public:
  // Keeps only the pointer, so the options text must outlive this object; null counts as an empty
  // text.
  explicit Options(const char* options) : options_(options ? options : "") {}
  // Each read reuses the one value buffer, so a value must be used before the next read. The
  // result tells an option that is present but empty from one that is absent, and the header rules
  // below depend on that difference.
  bool read(const char* name) { return GetPropertyValue(options_, name, value_, sizeof value_) != 0; }
  const char* value() const { return value_; }

 private:
  const char* options_;
  char value_[kValueSlotSize];
};

// An address made when the note gives none: a display name and an address
// that mail readers accept.
std::string madeAddress(const std::string& display) {
  // The display name becomes a quoted string, in which a quote or backslash needs a backslash
  // before it.
  std::string out = "\"";
  for (char c : display) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\" <unknown@localhost>";
}

// Appends headers to a text owned by the caller. Folding is left to AppendHeaderLine, and each
// value passes HeaderSafeValue here, except in lines(), whose input must already be safe.
class Block {
 public:
  explicit Block(std::string* out) : out_(out) {}
  // "Name: value" with the value made header-safe.
  void header(const char* name, const std::string& value) {
    AppendHeaderLine(out_, std::string(name) + ": " + HeaderSafeValue(value));
  }
  // A whole line given by the caller: what follows its first colon is made safe.
  void wholeLine(const std::string& line) {
    // The header name up to the colon is kept as given, so only the value can turn into encoded
    // words. A line without a colon is treated as a value throughout.
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      AppendHeaderLine(out_, HeaderSafeValue(line));
      return;
    }
    AppendHeaderLine(out_, line.substr(0, colon + 1) + HeaderSafeValue(line.substr(colon + 1)));
  }
  // Lines already built (one per item), each safe.
  void lines(const std::string& text) {
    // Empty lines are dropped, because a blank line would end the header block.
    size_t start = 0;
    while (start <= text.size()) {
      size_t lf = text.find('\n', start);
      std::string line = text.substr(start, lf == std::string::npos ? lf : lf - start);
      if (!line.empty()) AppendHeaderLine(out_, line);
      if (lf == std::string::npos) break;
      start = lf + 1;
    }
  }

 private:
  std::string* out_;
};

// The note's last modification as its database records it, else now.
tagTIMEDATE noteModifiedOrNow(QuelmRTItem* item) {
  // A time whose two words are both zero counts as not recorded and gives way to the current time.
  tagTIMEDATE t{};
  ORIGINATORID_tag oid{};
  uint16_t noteClass = 0;
  if (item->dbHandle && item->NoteID &&
      HostNoteIdFromUnid(item->dbHandle, item->NoteID, &oid, &t, &noteClass) == NOERROR &&
      (t.Innards[0] || t.Innards[1]))
    return t;
  HostTimeNow(&t);
  return t;
}

std::string rfc822(const tagTIMEDATE& t) {
  char text[64];
  return FormatRFC822Date(&t, text, sizeof text) ? std::string(text) : std::string();
}

// The date text of a time item: its time, else the note's, else now.
std::string dateValue(QuelmRTItem* item, DHANDLE note, const char* name) {
  tagTIMEDATE t{};
  // The item's own text is used only when the chosen time cannot be formatted.
  if (!HostItemGetTime(note, name, &t)) t = noteModifiedOrNow(item);
  std::string text = rfc822(t);
  return text.empty() ? itemText(note, name) : text;
}
}  // namespace

// Returns 1 with the date in out, or 0 with out empty when the time is null, cannot be converted
// or does not fit.
int FormatRFC822Date(const tagTIMEDATE* time, char* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  out[0] = '\0';
  HostLocalTime l{};
  if (!time || HostTimeToLocal(time, &l) != NOERROR) return 0;
  const char* weekday = l.weekday >= 1 && l.weekday <= 7 ? kWeekdays[l.weekday - 1] : "???";
  const char* month = l.month >= 1 && l.month <= 12 ? kMonths[l.month - 1] : "???";
  // The host counts west of Greenwich, in hours or as hours * 100 + minutes.
  int west = l.zone;
  // Division truncates toward zero, so hours and minutes keep the same sign: zone -530 gives -300
  // - 30 = -330 minutes west, which prints as +0530.
  int westMinutes = (west > 99 || west < -99) ? (west / 100) * 60 + west % 100 : west * 60;
  // Daylight time moves the clock one hour east: zone 5 gives -300 and prints -0500, with daylight
  // time -240 and -0400.
  int east = -westMinutes + (l.daylight ? 60 : 0);
  int magnitude = std::abs(east);
  int n = std::snprintf(out, outSize, "%s, %2d %s %.4d %.2d:%.2d:%.2d %c%.2d%.2d", weekday, l.day, month, l.year,
                        l.hour, l.minute, l.second, east < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  if (n < 0 || static_cast<size_t>(n) >= outSize) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

// Writes the prefix and the value of each item with the name, with itemSeparator between items and
// listSeparator between the entries of one value. The fallback replaces a value whose type has no
// text form here.
STATUS ItemValuesToText(DHANDLE note, const char* name, const char* prefix, const char* listSeparator,
                        const char* itemSeparator, const char* fallback, std::string* out, bool headerSafe) {
  if (!out || !name) return ERR_HOST_BAD_ARG;
  uint16_t nameLength = static_cast<uint16_t>(std::strlen(name));
  BLOCKID item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  STATUS s = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
  // Without an item the output is left untouched, since it is cleared only after this test;
  // callers must pass a string that is already empty if they rely on that.
  if (s != NOERROR) return NOERROR;
  out->clear();
  bool first = true;
  while (s == NOERROR) {
    if (!first) out->append(itemSeparator ? itemSeparator : "");
    first = false;
    auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
    if (!base) return ERR_HOST_BAD_HANDLE;
    const uint8_t* v = base + value.offset;
    uint16_t stored = 0;
    // The type is taken from the value itself. A value shorter than 2 bytes has none and adds only
    // its prefix.
    if (length >= 2) std::memcpy(&stored, v, 2);
    out->append(prefix ? prefix : "");
    std::string text;
    if (length >= 2) appendValueText(v, length, stored, listSeparator ? listSeparator : "", fallback, &text);
    HostMemUnlock(value.handle);
    // Only the value is made safe, not the prefix or the item separator. A line break used as
    // listSeparator therefore becomes a blank, while one used as itemSeparator still divides the
    // items into lines.
    out->append(headerSafe ? HeaderSafeValue(text) : text);
    s = NSFItemInfoNext(note, item, name, nameLength, &item, &type, &value, &length);
    // Status 772 counts as success here: the item is processed and the walk goes on.
    if (s == 772) s = NOERROR;
  }
  return s == ERR_ITEM_NOT_FOUND ? NOERROR : s;
}

// Looks the name up in a view and returns the value of itemName. NOERROR says that the look-up
// gave a result, not that it held a value; out then still holds the name itself.
STATUS LookupNameItem(const char* server, const char* view, const char* itemName, const char* name, char* out,
                      uint16_t outSize) {
  if (!out || outSize == 0 || !name) return ERR_NOT_FOUND;
  // Filled first, so that out holds the name whenever the look-up yields nothing better.
  std::snprintf(out, outSize, "%s", name);
  DHANDLE result = 0;
  if (HostNameLookup(server ? server : "", 0, 1, view, 1, name, 1, itemName, &result) != NOERROR || !result)
    return ERR_NOT_FOUND;
  const void* locked = HostMemLock(result);
  if (locked) {
    // Read into a separate buffer, so a failed or empty read cannot spoil the name already in out.
    std::vector<char> value(outSize);
    if (HostNameLookupGetValue(locked, 0, 0, value.data(), outSize) == NOERROR && value[0])
      std::snprintf(out, outSize, "%s", value.data());
    HostMemUnlock(result);
  }
  // The result handle belongs to this function and is freed even when it could not be locked.
  HostMemFree(result);
  return NOERROR;
}

// Writes the headers in a fixed order into out, which is cleared first. An option generally wins
// over the note's items, and a made default comes last. Items are used only with
// UseMailFields=Yes, apart from DeliveredDate, which the Received line also reads without it.
void BuildMimeHeaderBlock(QuelmRTItem* item, DHANDLE note, const char* options, std::string* out) {
  out->clear();
  Options opt(options);
  Block block(out);
  const bool mail = opt.read("UseMailFields=") && isYes(opt.value());

  tagTIMEDATE nowStamp{};
  HostTimeNow(&nowStamp);
  HostLocalTime now{};
  HostTimeToLocal(&nowStamp, &now);
  char today[32];
  std::snprintf(today, sizeof today, "%.2d/%.2d/%.4d", now.month, now.day, now.year);
  const std::string generated = std::string("Generated by ") + GeneratorName() + ", " + today + " (mm/dd/yyyy)";

  // 1. Received.
  if (mail && itemExists(note, "Received")) {
    std::string text;
    // Each item becomes a line of its own with its own prefix, so several Received items stay
    // separate headers.
    STATUS s = ItemValuesToText(note, "Received", "Received: ", "\n", "\n", kNotRetrieved, &text, true);
    if (s != NOERROR || text.empty())
      block.header("Received", kNotRetrieved);
    else
      block.lines(text);
  } else if (!mail || itemExists(note, "DeliveredDate")) {
    std::string date;
    tagTIMEDATE delivered{};
    // Three sources in turn: the item as a time, the item as text, and the current time.
    if (HostItemGetTime(note, "DeliveredDate", &delivered)) date = rfc822(delivered);
    if (date.empty()) date = itemText(note, "DeliveredDate");
    if (date.empty()) date = rfc822(nowStamp);  // a Received line always carries its date
    block.header("Received", "(from Tarno API); " + date);
  }

  // 2. From.
  if (opt.read("ExpFrom=")) {
    // An option that is present but empty suppresses the header; the note's item and the default
    // are then not tried. To, Cc, Bcc, Subject and the whole-line options follow the same rule.
    if (*opt.value()) block.header("From", opt.value());
  } else if (std::string inet = mail ? itemText(note, "INetFrom") : ""; !inet.empty()) {
    block.header("From", inet);
  } else if (!mail || !itemExists(note, "From")) {
    block.header("From", madeAddress(generated));
  } else {
    std::string from = itemText(note, "From");
    // Only a sender holding an equals sign, as a name of the form CN=.../O=... does, is looked up
    // for its Internet address.
    if (from.find('=') != std::string::npos) {
      std::string server, view;
      if (opt.read("UseMailServer=") && *opt.value()) server = opt.value();
      if (server.empty()) {
        // The MailServer setting is asked only when the options name no server.
        char ini[257] = {};
        if (HostIniGetText("MailServer", ini, sizeof ini)) server = ini;
      }
      if (opt.read("UseAddressBookView=") && *opt.value()) view = opt.value();
      // With neither a server nor a view there is nothing to search, and the sender stays as the
      // item gave it.
      if (!server.empty() || !view.empty()) {
        if (view.empty()) view = "$Users";
        // The cast is needed because tolower is undefined for negative char values.
        for (char& c : from) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        char address[256];
        if (LookupNameItem(server.c_str(), view.c_str(), "InternetAddress", from.c_str(), address, sizeof address) ==
                NOERROR &&
            address[0])
          from = address;
      }
    }
    block.header("From", from.empty() ? madeAddress(kNotRetrieved) : from);
  }

  // 3. To.
  if (opt.read("ExpTo=")) {
    if (*opt.value()) block.header("To", opt.value());
  } else if (std::string inet = mail ? itemText(note, "INetSendTo") : ""; inet.size() > 2) {
    // A value of one or two characters counts as empty here, and SendTo is tried next.
    block.header("To", inet);
  } else if (!mail || !itemExists(note, "SendTo")) {
    block.header("To", madeAddress(generated));
  } else {
    std::string to = itemText(note, "SendTo");
    block.header("To", to.empty() ? madeAddress(kNotRetrieved) : to);
  }

  // 4 and 5. Cc and Bcc.
  const struct {
    const char* option;
    const char* header;
    const char* inetItem;
    const char* item;
  } copies[] = {{"ExpCopyTo=", "Cc", "INetCopyTo", "CopyTo"}, {"ExpBlindCopyTo=", "Bcc", "INetBlindCopyTo", "BlindCopyTo"}};
  // Unlike From and To these two have no made default: without an option or an item value the
  // header is left out.
  for (const auto& c : copies) {
    if (opt.read(c.option)) {
      if (*opt.value()) block.header(c.header, opt.value());
    } else if (std::string inet = mail ? itemText(note, c.inetItem) : ""; !inet.empty()) {
      block.header(c.header, inet);
    } else if (std::string plain = mail ? itemText(note, c.item) : ""; !plain.empty()) {
      block.header(c.header, plain);
    }
  }

  // 6. MIME-Version.
  if (opt.read("ExpMimeVer=")) {
    // The option holds the complete line with its header name, so it goes through wholeLine.
    if (*opt.value()) block.wholeLine(opt.value());
  } else if (!mail || !itemExists(note, "MIME_Version")) {
    block.header("MIME-Version", "1.0");
  } else {
    std::string v = itemText(note, "MIME_Version");
    block.header("MIME-Version", v.empty() ? kNotRetrieved : v);
  }

  // 7. Subject.
  if (opt.read("ExpSubject=")) {
    if (*opt.value()) block.header("Subject", opt.value());
  } else if (!mail || !itemExists(note, "Subject")) {
    mimeidentity_info id{};
    MakeMimeIdentity(note, &id);
    char unid[40];
    // Four words of eight hexadecimal digits make 32 characters, printed in the order 1, 0, 3, 2.
    std::snprintf(unid, sizeof unid, "%.8lx%.8lx%.8lx%.8lx", static_cast<unsigned long>(id.words[1]),
                  static_cast<unsigned long>(id.words[0]), static_cast<unsigned long>(id.words[3]),
                  static_cast<unsigned long>(id.words[2]));
    block.header("Subject", std::string("Export of ") + (item->itemName ? item->itemName : "") + " from " + unid);
  } else {
    std::string v = itemText(note, "Subject");
    block.header("Subject", v.empty() ? kNotRetrieved : v);
  }

  // 8. Date.
  {
    std::string date;
    if (opt.read("ExpDate=")) {
      date = opt.value();
    } else if (mail && itemExists(note, "PostedDate")) {
      date = dateValue(item, note, "PostedDate");
    } else if (mail && itemExists(note, "OriginalModTime")) {
      date = dateValue(item, note, "OriginalModTime");
    } else if (mail) {
      date = rfc822(noteModifiedOrNow(item));
      // Reached only when the modification time cannot be formatted; today's plain date then
      // stands in.
      if (date.empty()) date = std::string(today) + " (mm/dd/yyyy)";
    }
    // Without mail fields an empty date means no Date line. With them the placeholder is written,
    // even when ExpDate= is present but empty.
    if (!date.empty())
      block.header("Date", date);
    else if (mail)
      block.header("Date", kNotRetrieved);
  }

  // 9. Delivery-date.
  {
    std::string date;
    if (opt.read("ExpDeliveredDate="))
      date = opt.value();
    else if (mail && itemExists(note, "DeliveredDate"))
      date = dateValue(item, note, "DeliveredDate");
    // Optional: an empty date leaves the header out, with no placeholder.
    if (!date.empty()) block.header("Delivery-date", date);
  }

  // 10 to 12. Priorities.
  const bool important = mail && itemExists(note, "Importance") && itemText(note, "Importance") == "1";
  // An option or item for X-MSMail-Priority affects that header alone; X-Priority and Importance
  // below are still taken from the note's items.
  if (opt.read("ExpImportance=")) {
    if (*opt.value()) block.header("X-MSMail-Priority", opt.value());
  } else if (std::string v = mail ? itemText(note, "X_MSMail_Priority") : ""; !v.empty()) {
    block.header("X-MSMail-Priority", v);
  } else if (important) {
    block.header("X-MSMail-Priority", "High");
  }
  if (std::string v = mail ? itemText(note, "X_Priority") : ""; !v.empty())
    block.header("X-Priority", v);
  else
    block.header("X-Priority", important ? "1" : "3");
  // Written in addition to the two priority headers, and only for an Importance item of 1.
  if (important) block.header("Importance", "High");

  // 13. X-MIMETrack.
  if (opt.read("MimeTrack=")) {
    if (*opt.value()) block.wholeLine(opt.value());
  } else if (!mail || !itemExists(note, "$MIMETrack")) {
    block.header("X-MIMETrack", "Produced By Quelm Software ExportToMime");
  } else {
    std::string text;
    // As for Received, each item gives a line of its own.
    STATUS s = ItemValuesToText(note, "$MIMETrack", "X-MIMETrack: ", "\n", "\n", kNotRetrieved, &text, true);
    if (s != NOERROR || text.empty())
      block.header("X-MIMETrack", kNotRetrieved);
    else
      block.lines(text);
  }

  // 14 and 15.
  if (opt.read("ExpUnsent=")) {
    if (*opt.value()) block.wholeLine(opt.value());
  } else {
    block.header("X-Unsent", "1");
  }
  if (opt.read("ExpMimeOLE=")) {
    if (*opt.value()) block.wholeLine(opt.value());
  } else {
    block.header("X-MimeOLE", "Produced By Tarno Rich Text LSX - ExportToMime method");
  }

  // 16. Precedence.
  if (mail && itemExists(note, "Precedence")) {
    // Several values are joined by line breaks, which HeaderSafeValue turns into blanks, so the
    // header stays one logical line.
    std::string v = itemText(note, "Precedence", '\n');
    block.header("Precedence", v.empty() ? kNotRetrieved : v);
  }
}

// ---- Header texts ----

namespace {
constexpr size_t kFoldWidth = 78;
// A multiple of three, so a full chunk encodes without padding.
constexpr size_t kEncodedChunk = 45;  // bytes per encoded word: 60 Base64 characters, 75 in all

// True for an empty text as well; control characters are not looked at.
bool plainAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Host text into UTF-8, in pieces of whole characters. This comes before
// anything looks at single bytes: the host set's group bytes are below 0x20.
std::string toUtf8(std::string_view hostText) {
  std::string out;
  // Keeps the lengths within 16 bits: the output buffer is 8000 * 3 + 4 = 24004 bytes, and its
  // size is passed as a uint16_t.
  constexpr size_t kPiece = 8000;
  std::vector<char> buf(kPiece * 3 + 4);  // a host byte gives at most three UTF-8 bytes
  size_t at = 0;
  while (at < hostText.size()) {
    size_t n = HostTextByteCount(nullptr, hostText.data() + at,
                                 static_cast<uint16_t>(std::min(hostText.size() - at, kPiece)), 0xFFFF);
    // Also guarantees progress: with n at 0 the loop would never end.
    if (n == 0) n = 1;  // a character cut short by the end of the text
    uint16_t len = HostTranslatePlatformText(PLATFORM_TEXT_OUTPUT_FILE, hostText.data() + at, static_cast<uint16_t>(n),
                                             buf.data(), static_cast<uint16_t>(buf.size()));
    out.append(buf.data(), len);
    at += n;
  }
  return out;
}

// UTF-8 text without control characters: each becomes a blank, and with
// joinBreaks a run of line breaks (CR, LF, NUL) becomes a single one.
// A tab stays.
std::string blankControls(std::string_view utf8, bool joinBreaks) {
  // NUL counts as a break as well, so the result holds none with either setting of joinBreaks.
  auto isBreak = [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; };
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // With joinBreaks a CR LF pair gives one blank; without it the two are replaced one by one and
    // give two.
    if (joinBreaks && isBreak(c)) {
      while (i + 1 < utf8.size() && isBreak(static_cast<unsigned char>(utf8[i + 1]))) ++i;
      out += ' ';
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      // In UTF-8 these characters are 0xC2 followed by 0x80 to 0x9F; both bytes are consumed,
      // since a lone 0xC2 would be invalid.
      out += ' ';  // a C1 control character
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string base64(std::string_view in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts to uint8_t keep bytes above 0x7F from being sign-extended into the neighbouring
    // groups.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  if (i + 1 == in.size()) {
    // One byte left gives two characters and two padding signs: "M" becomes "TQ==".
    uint32_t v = uint8_t(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes left give three characters and one padding sign: "Ma" becomes "TWE=".
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Encoded words of a UTF-8 text, never splitting a character between words.
std::string encodedWords(std::string_view utf8) {
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    // A chunk may not end inside a character, so it shrinks while the next byte is a continuation
    // byte. For 23 characters of two bytes each, byte 45 is such a byte, so the first word takes
    // 44 bytes and the second the last 2. The bound n > 1 keeps the loop moving even on malformed
    // input.
    size_t n = std::min(kEncodedChunk, utf8.size() - at);
    while (at + n < utf8.size() && n > 1 && (uint8_t(utf8[at + n]) & 0xC0) == 0x80) --n;
    if (!out.empty()) out += ' ';
    out += "=?utf-8?B?" + base64(utf8.substr(at, n)) + "?=";
    at += n;
  }
  return out;
}
}  // namespace

// Turns host text into a header value that is pure ASCII and has no line break, so a value can
// never start a header of its own. It does not fold; AppendHeaderLine does that later.
std::string HeaderSafeValue(std::string_view value) {
  const std::string flat = blankControls(toUtf8(value), true);
  if (plainAscii(flat)) return flat;
  // Words holding characters outside ASCII become encoded words; the rest
  // (addresses among them) stays as it is. A reader drops the blanks between
  // two encoded words, so neighbouring such words and the blanks between
  // them are encoded as one run; blanks next to plain words stay.
  std::string out;
  // With N for a word outside ASCII and p for a plain one, "N N p" is encoded as one run "N N",
  // followed by a blank and p unchanged. Only blanks divide words; a tab belongs to the word
  // around it.
  size_t i = 0;
  while (i < flat.size()) {
    if (flat[i] == ' ') {
      out += ' ';
      ++i;
      continue;
    }
    size_t end = std::min(flat.find(' ', i), flat.size());
    if (plainAscii(std::string_view(flat).substr(i, end - i))) {
      out.append(flat, i, end - i);
      i = end;
      continue;
    }
    for (;;) {
      size_t next = flat.find_first_not_of(' ', end);
      // Only blanks follow, so they stay outside the run and the outer loop copies them.
      if (next == std::string::npos) break;
      size_t nextEnd = std::min(flat.find(' ', next), flat.size());
      if (plainAscii(std::string_view(flat).substr(next, nextEnd - next))) break;
      // The run now takes in the blanks before this word, which would be lost between two separate
      // encoded words.
      end = nextEnd;
    }
    out += encodedWords(std::string_view(flat).substr(i, end - i));
    i = end;
  }
  return out;
}

// Appends one logical header line, folded at blanks, with a line feed after each piece. The text
// must hold no line breaks of its own.
void AppendHeaderLine(std::string* block, std::string_view line) {
  size_t start = 0;
  while (line.size() - start > kFoldWidth) {
    // The last blank that keeps this line within the width, else the first after it.
    size_t cut = std::string_view::npos;
    // A blank exactly at start + 78 is allowed, as the line then holds 78 characters. The search
    // stops before the first two positions, so the blank that opens a continuation is not chosen
    // again and each fold makes progress.
    for (size_t k = start + kFoldWidth; k > start + 1; --k)
      if (line[k] == ' ' || line[k] == '\t') {
        cut = k;
        break;
      }
    if (cut == std::string_view::npos) {
      // A word longer than the width is never split; the line runs on to the first blank after it.
      for (size_t k = start + kFoldWidth + 1; k < line.size(); ++k)
        if (line[k] == ' ' || line[k] == '\t') {
          cut = k;
          break;
        }
    }
    // With no blank left, the rest goes out as one line, however long.
    if (cut == std::string_view::npos) break;
    // The blank is not empty space at the end of the text: keep only folds
    // whose continuation holds something.
    size_t rest = cut;
    while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t')) ++rest;
    // A continuation made only of blanks could be taken for the empty line that ends the headers,
    // so trailing blanks stay on the current line.
    if (rest >= line.size()) break;
    block->append(line.substr(start, cut - start));
    block->push_back('\n');
    start = cut;  // the blank opens the continuation line
  }
  block->append(line.substr(start));
  block->push_back('\n');
}

// Builds a parameter such as a file name: in quotes when it is printable ASCII without quotes or
// backslashes, else in the extended form with the charset named and the bytes percent-encoded.
std::string MimeNameParameter(std::string_view parameter, std::string_view value) {
  // A name never carries a line break or another control character.
  std::string utf8 = blankControls(toUtf8(value), false);
  // blankControls leaves tabs alone, but here they must go as well.
  std::replace(utf8.begin(), utf8.end(), '\t', ' ');
  bool plain = true;
  for (unsigned char c : utf8)
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') plain = false;
  if (plain) return std::string(parameter) + "=\"" + utf8 + "\"";
  // The two apostrophes enclose the language tag, which is left empty.
  std::string out = std::string(parameter) + "*=utf-8''";
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    // strchr would also find the terminating NUL, but blankControls has already replaced any NUL
    // in the value.
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
      out += static_cast<char>(c);
    } else {
      // Each byte is written as two hexadecimal digits, so a blank becomes %20 and a two-byte
      // character becomes two such groups.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
