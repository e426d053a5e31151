// The item's properties by name: its switches, the font specs of what the
// engine adds, the default table width, the colour vocabulary, formula
// items of the note and read-only facts about the connection.
#include "core/item_properties.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/messages.h"
#include "core/option_strings.h"
#include "core/property_text.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/units.h"

namespace {
constexpr uint16_t N = PROPVALUE_NUMBER;
constexpr uint16_t T = PROPVALUE_TEXT;
constexpr uint16_t TS = SLOT_TEXT_BUFFER;
constexpr uint16_t NS = kItemSlotNone;
constexpr int32_t RO = 1;
constexpr int32_t RW = 0;
constexpr int32_t B = 1;  // boolean

// Property codes.
enum : uint16_t {
  P_AUTO_MERGE_TEXT = 1801,
  P_AUTO_SAVE = 1802,
  P_CONTAINER_TYPE = 1803,
  P_FILE_PATH = 1805,
  P_HANDLE = 1808,
  P_HIGHLIGHT_FONT = 1809,
  P_HYPERLINK_FONT = 1810,
  P_IS_CONNECTED = 1811,
  P_MODIFIED = 1812,
  P_NOTE_ID = 1813,
  P_PERMANENT_PEN = 1814,
  P_PERMANENT_PEN_FONT = 1815,
  P_SERVER = 1816,
  P_URL_FONT = 1818,
  P_DEFAULT_TABLE_WIDTH = 1819,
  P_FORCE_TO_WINDOW = 1820,
  P_CACHE_RECORDS = 1821,
  P_IMPORT_NATIVE_IMAGES = 1822,
  P_IMPORT_EXPORT_FILE = 1823,
  P_ACTION_HOTSPOT_FONT = 1824,
  P_WEB_QUERY_OPEN = 1825,
  P_WEB_QUERY_SAVE = 1826,
  P_SUPPRESS_MESSAGES = 1827,
  P_CACHE_LINK_MATCHING = 1828,
  P_WINDOW_TITLE = 1829,
  P_POPUP_FONT = 1831,
  P_CLIENT_PREFERENCE = 1832,
  P_AUTO_DECRYPT = 1833,
  P_HTML_HEAD_CONTENT = 1834,
};

uint16_t* flagField(QuelmRTItem* item, uint16_t code) {
  switch (code) {
    case P_AUTO_DECRYPT: return &item->AutoDecrypt;
    case P_AUTO_MERGE_TEXT: return &item->AutoMergeText;
    case P_AUTO_SAVE: return &item->AutoSave;
    case P_CACHE_LINK_MATCHING: return &item->CacheLinkMatching;
    case P_CACHE_RECORDS: return &item->CacheRecords;
    case P_FORCE_TO_WINDOW: return &item->state->ForceToWindow;
    case P_IMPORT_NATIVE_IMAGES: return &item->ImportNativeImages;
    case P_IS_CONNECTED: return &item->IsConnected;
    case P_MODIFIED: return &item->Modified;
    case P_PERMANENT_PEN: return &item->PermanentPen;
    case P_SUPPRESS_MESSAGES: return &item->SuppressMessages;
    default: return nullptr;
  }
}

// The texts the item owns: the six font specs and the CD file name.
char** textField(QuelmRTItem* item, uint16_t code) {
  switch (code) {
    case P_ACTION_HOTSPOT_FONT: return &item->ActionHotspotFont;
    case P_HIGHLIGHT_FONT: return &item->HighlightFont;
    case P_HYPERLINK_FONT: return &item->HyperlinkFont;
    case P_PERMANENT_PEN_FONT: return &item->PermanentPenFont;
    case P_POPUP_FONT: return &item->PopUpFont;
    case P_URL_FONT: return &item->URLFont;
    case P_IMPORT_EXPORT_FILE: return &item->ImportExportFile;
    default: return nullptr;
  }
}

const char* formulaItem(uint16_t code) {
  switch (code) {
    case P_HTML_HEAD_CONTENT: return "$HTMLHeadTag";
    case P_WEB_QUERY_OPEN: return "$WEBQueryOpen";
    case P_WEB_QUERY_SAVE: return "$WEBQuerySave";
    case P_WINDOW_TITLE: return "$WindowTitle";
    default: return nullptr;
  }
}

void refuseReadOnly(LSXLsiSession* s, const char* name) {
  std::snprintf(s->TextBuffer, kTextBufferSize, "@Tarno: Unable to set read-only property '%s'", name);
  s->TextLength = static_cast<uint16_t>(std::strlen(s->TextBuffer));
  EchoMessage(s->TextBuffer);
}

// The held value of a row as text.
std::string heldText(QuelmRTItem* item, const itemprop_info& row) {
  const uint16_t code = row.def.code;
  if (char** field = textField(item, code)) return *field ? *field : "";
  if (const uint16_t* flag = flagField(item, code)) return *flag ? "1" : "0";
  char text[64] = "";
  switch (code) {
    case P_CLIENT_PREFERENCE: return item->state->ClientPreference == 0 ? "Web" : "Notes";
    case P_FILE_PATH: return item->FilePath ? item->FilePath : "";
    case P_SERVER: return item->Server ? item->Server : "";
    case P_NOTE_ID:
      if (item->NoteID) std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(item->NoteID));
      return text;
    case P_HANDLE: std::snprintf(text, sizeof text, "%ld", static_cast<long>(static_cast<int32_t>(item->Handle))); return text;
    case P_DEFAULT_TABLE_WIDTH: FormatInches(item->DefaultTableWidth, text, sizeof text); return text;
    default: break;
  }
  if (const char* formula = formulaItem(code)) {
    LSXLsiSession* s = item->session;
    const uint16_t n = item->GetFormulaItem(formula, s->TextBuffer, static_cast<uint16_t>(kTextBufferSize));
    return std::string(s->TextBuffer, n);
  }
  return "";  // ContainerType stands for no field
}

// Step 3 of a text setter: 1 when the row took the value.
int applyText(QuelmRTItem* item, const itemprop_info& row, const char* value, uint16_t length) {
  const uint16_t code = row.def.code;
  if (row.def.valueType != PROPVALUE_TEXT) return 0;
  if (char** field = textField(item, code)) {
    item->FreeItemText(*field);
    *field = strndup(value, length);  // null when it cannot be had: no text
    return 1;
  }
  if (code == P_CLIENT_PREFERENCE) {
    const int32_t vocabulary = length == 3 && strncasecmp(value, "Web", 3) == 0 ? 0 : 1;
    item->state->ClientPreference = vocabulary;
    ColorVocabulary = vocabulary;
    return 1;
  }
  if (const char* formula = formulaItem(code)) return item->SetFormulaItem(formula, value, length) == NOERROR ? 1 : 0;
  return 0;
}

}  // namespace

const itemprop_info kItemProperties[kItemPropertyCount] = {
    {{"ActionHotspotFont", T, TS, P_ACTION_HOTSPOT_FONT, 0, 0, RW, 1}, 0},
    {{"AutoDecrypt", N, NS, P_AUTO_DECRYPT, 0, 0, RW, 1}, B},
    {{"AutoMergeText", N, NS, P_AUTO_MERGE_TEXT, 0, 0, RW, 1}, B},
    {{"AutoSave", N, NS, P_AUTO_SAVE, 0, 0, RW, 1}, B},
    {{"CacheLinkMatching", N, NS, P_CACHE_LINK_MATCHING, 0, 0, RW, 1}, B},
    {{"CacheRecords", N, NS, P_CACHE_RECORDS, 0, 0, RW, 1}, B},
    {{"ClientPreference", T, TS, P_CLIENT_PREFERENCE, 0, 0, RW, 1}, 0},
    {{"ContainerType", T, TS, P_CONTAINER_TYPE, 0, 0, RO, 1}, 0},
    {{"DefaultTableWidth", N, NS, P_DEFAULT_TABLE_WIDTH, 0, 0, RW, 1}, 0},
    {{"FilePath", T, TS, P_FILE_PATH, 0, 0, RO, 1}, 0},
    {{"ForceToWindow", N, NS, P_FORCE_TO_WINDOW, 0, 0, RW, 1}, B},
    {{"Handle", N, NS, P_HANDLE, 0, 0, RO, 1}, 0},
    {{"HighlightFont", T, TS, P_HIGHLIGHT_FONT, 0, 0, RW, 1}, 0},
    {{"HTMLHeadContent", T, TS, P_HTML_HEAD_CONTENT, 0, 0, RW, 1}, 0},
    {{"HyperlinkFont", T, TS, P_HYPERLINK_FONT, 0, 0, RW, 1}, 0},
    {{"ImportExportFile", T, TS, P_IMPORT_EXPORT_FILE, 0, 0, RW, 1}, 0},
    {{"ImportNativeImages", N, NS, P_IMPORT_NATIVE_IMAGES, 0, 0, RW, 1}, B},
    {{"IsConnected", N, NS, P_IS_CONNECTED, 0, 0, RO, 1}, B},
    {{"Modified", N, NS, P_MODIFIED, 0, 0, RW, 1}, B},
    {{"NoteID", T, TS, P_NOTE_ID, 0, 0, RO, 1}, 0},
    {{"PermanentPen", N, NS, P_PERMANENT_PEN, 0, 0, RW, 1}, B},
    {{"PermanentPenFont", T, TS, P_PERMANENT_PEN_FONT, 0, 0, RW, 1}, 0},
    {{"PopUpFont", T, TS, P_POPUP_FONT, 0, 0, RW, 1}, 0},
    {{"Server", T, TS, P_SERVER, 0, 0, RO, 1}, 0},
    {{"SuppressMessages", N, NS, P_SUPPRESS_MESSAGES, 0, 0, RW, 1}, B},
    {{"URLFont", T, TS, P_URL_FONT, 0, 0, RW, 1}, 0},
    {{"WebQueryOpen", T, TS, P_WEB_QUERY_OPEN, 0, 0, RW, 1}, 0},
    {{"WebQuerySave", T, TS, P_WEB_QUERY_SAVE, 0, 0, RW, 1}, 0},
    {{"WindowTitle", T, TS, P_WINDOW_TITLE, 0, 0, RW, 1}, 0},
};

const itemprop_info* FindItemProperty(const char* name) {
  if (!name) return nullptr;
  for (const itemprop_info& row : kItemProperties)
    if (EqualsNoCase(row.def.name, name)) return &row;
  return nullptr;
}

double QuelmRTItem::GetPropertyNumber(const char* name) {
  const itemprop_info* row = FindItemProperty(name);
  if (!row || row->def.valueType != PROPVALUE_NUMBER) return 0;
  if (const uint16_t* flag = flagField(this, row->def.code)) return static_cast<int16_t>(*flag);
  if (row->def.code == P_HANDLE) return static_cast<int32_t>(Handle);
  if (row->def.code == P_DEFAULT_TABLE_WIDTH) return DefaultTableWidth / static_cast<double>(kTwipsPerInch);
  return 0;
}

uint16_t QuelmRTItem::SetPropertyNumber(const char* name, double value) {
  const itemprop_info* row = FindItemProperty(name);
  if (!row || !session) return 0;
  if (row->def.readOnly) {
    refuseReadOnly(session, row->def.name);
    return 0;
  }
  if (uint16_t* flag = flagField(this, row->def.code)) {
    // Truncated toward zero; only the low 16 bits of the integer count.
    const double whole = std::isfinite(value) ? std::trunc(value) : 0;
    const auto integer = static_cast<int64_t>(std::fmax(std::fmin(whole, 9.0e18), -9.0e18));
    *flag = (integer & 0xFFFF) != 0 ? 1 : 0;
    if (row->def.code == P_SUPPRESS_MESSAGES) session->SuppressMessagesFlag = *flag;
  } else if (row->def.code == P_DEFAULT_TABLE_WIDTH) {
    DefaultTableWidth = ClampToUnsigned16(InchesToTwips(value));
  }
  return 0;
}

uint16_t QuelmRTItem::GetPropertyText(const char* name, char* buffer, uint16_t length) {
  if (buffer && length) buffer[0] = '\0';
  const itemprop_info* row = FindItemProperty(name);
  if (!row || !session) return 0;
  // The answer stands in the session's text buffer, as a chunk's does.
  const std::string text = heldText(this, *row);
  const size_t n = std::min<size_t>(text.size(), kTextBufferSize - 1);
  std::memmove(session->TextBuffer, text.data(), n);
  session->TextBuffer[n] = '\0';
  session->TextLength = static_cast<uint16_t>(n);
  return CopyPropertyText(session, text, buffer, length);
}

uint16_t QuelmRTItem::SetPropertyText(const char* name, const char* value, uint16_t length) {
  if (!name || !session) return 0;
  if (!value) {
    // A property string: every text property with a setter that it names.
    if (!std::strchr(name, '=')) return 0;
    uint16_t result = 1;
    for (const itemprop_info& row : kItemProperties) {
      if (row.def.valueType != PROPVALUE_TEXT || row.def.readOnly) continue;
      std::snprintf(session->ValueSlot2, kValueSlotSize, "%s=", row.def.name);
      if (!GetPropertyValue(name, session->ValueSlot2, session->ValueSlot1, kValueSlotSize)) continue;
      const auto n = static_cast<uint16_t>(strnlen(session->ValueSlot1, kValueSlotSize));
      if (!applyText(this, row, session->ValueSlot1, n) && formulaItem(row.def.code)) result = 0;
    }
    return result;
  }
  const itemprop_info* row = FindItemProperty(name);
  if (!row) return 0;
  if (row->def.readOnly) {
    refuseReadOnly(session, row->def.name);
    return 0;
  }
  const auto n = static_cast<uint16_t>(length ? strnlen(value, length) : strnlen(value, 0xFFFF));
  return static_cast<uint16_t>(applyText(this, *row, value, n));
}
