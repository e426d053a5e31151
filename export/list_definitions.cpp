#include "export/list_definitions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/option_strings.h"
#include "core/status.h"
#include "export/generation_context.h"
#include "core/record_bytes.h"

namespace {
constexpr uint32_t kPabId = 4, kPabLeftMargin = 14, kPabFlags = 62, kPabFlags2 = 68, kPabExtLeft = 70;

uint16_t pabId(const recnode_info* n) { return RecordWord(n, kPabId); }
bool isList(const recnode_info* def) { return (RecordWord(def, kPabFlags) & (PAB_BULLET_LIST | PAB_NUMBERED_LIST)) != 0; }

// The margin that sets a list's level: the extension's when its flag says so.
int levelMargin(const recnode_info* def) {
  return (RecordWord(def, kPabFlags2) & PAB2_LEFT_TWIPS) ? RecordWord(def, kPabExtLeft) : RecordWord(def, kPabLeftMargin);
}

// Whether the style names a left padding and a left margin (in any case):
// one pass over its "-left"s rather than a search for each name.
void leftSides(const char* style, bool* padding, bool* margin) {
  auto before = [style](const char* at, const char* word, size_t n) {  // word: lower-case letters
    if (static_cast<size_t>(at - style) < n) return false;
    const char* from = at - n;
    for (size_t i = 0; i < n; ++i)
      if ((from[i] | 0x20) != word[i]) return false;
    return true;
  };
  *padding = *margin = false;
  for (const char* at = FindTextNoCase(style, "-left"); at && !(*padding && *margin); at = FindTextNoCase(at + 1, "-left")) {
    *padding = *padding || before(at, "padding", 7);
    *margin = *margin || before(at, "margin", 6);
  }
}

recnode_info* findList(const xmlgen_info* ctx, uint16_t id, uint16_t bit) {
  const uint16_t wanted = RemapPabId(ctx, id);
  const uint32_t slot = wanted < ctx->listSlotById.size() ? ctx->listSlotById[wanted] : 0;
  if (slot == 0) return nullptr;
  recnode_info* node = ctx->listDefinitions[slot - 1];
  return (RecordWord(node, kPabFlags) & bit) ? node : nullptr;
}

// value as "%4.2f" gives it (to_chars with a precision rounds as printf
// does), made once per value; empty when it does not fit its buffer.
const std::string& inchText(xmlgen_info* ctx, double value) {
  constexpr size_t kKept = 16;
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (const auto& [key, text] : ctx->inchTexts)
    if (key == bits) return text;
  char number[48];
  const auto r = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, 2);
  std::string text;
  if (r.ec == std::errc()) {
    const size_t length = static_cast<size_t>(r.ptr - number);
    if (length < 4) text.assign(4 - length, ' ');
    text.append(number, length);
  }
  if (ctx->inchTexts.capacity() == 0) ctx->inchTexts.reserve(kKept);
  if (ctx->inchTexts.size() == kKept) ctx->inchTexts.pop_back();  // an odd document: the last one gives way
  ctx->inchTexts.emplace_back(bits, std::move(text));
  return ctx->inchTexts.back().second;
}

// "property: value in; ".
void appendInches(xmlgen_info* ctx, std::string& out, const char* property, double value) {
  const std::string& number = inchText(ctx, value);
  if (number.empty() || std::strlen(property) + 2 + number.size() + 4 > 63) {  // cut as the text buffer cuts it
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s: %4.2fin; ", property, value);
    if (n > 0) out.append(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
    return;
  }
  out.append(property).append(": ").append(number).append("in; ");
}
}  // namespace

namespace {
// The definition before a record by walking back: for a record that lies
// behind the table's position.
const recnode_info* searchBack(pabforce_info& t, const recnode_info* from, uint16_t id) {
  for (const recnode_info* n = from->prev; n; n = n->prev) {
    ++t.visits;
    if (n->signature == SIG_CD_PABDEFINITION && pabId(n) == id) return n;
  }
  return nullptr;
}

const recnode_info* inForce(const pabforce_info& t, uint16_t id) { return id < t.byId.size() ? t.byId[id] : nullptr; }

void dropMarginsFrom(pabforce_info& t, int margin) {
  while (!t.listMargins.empty() && t.listMargins.back() >= margin) t.listMargins.pop_back();
}

// Room for index id in a table by id: it grows in steps, not one id at a
// time (the entries past the ids seen read as absent).
template <typename Entry>
void makeRoom(std::vector<Entry>& table, uint16_t id) {
  if (table.size() > id) return;
  table.resize(std::max<size_t>({size_t{id} + 1u, table.size() * 2, 64}), Entry{});
}

void takeIn(const xmlgen_info* ctx, pabforce_info& t, const recnode_info* n) {
  ++t.visits;
  if (n->signature == SIG_CD_PABDEFINITION) {
    const uint16_t id = pabId(n);
    makeRoom(t.byId, id);
    t.byId[id] = n;
    const uint16_t tableCount = std::min<uint16_t>(ctx->pabTableCount, 255);
    if (t.tableSeen < tableCount && ctx->pabTable[t.tableSeen + 1] == n) {
      makeRoom(t.tableIndexById, id);
      t.tableIndexById[id] = ++t.tableSeen;
    }
  } else if (n->signature == SIG_CD_PABHIDE) {
    const uint16_t id = RecordWord(n, 4);
    makeRoom(t.hideById, id);
    t.hideById[id] = n;
  } else if (n->signature == SIG_CD_PABREFERENCE) {
    // A list paragraph continues the run of list levels; any other ends it.
    const recnode_info* def = inForce(t, RecordWord(n, 2));
    t.lastReference = n;
    t.lastReferenceDefinition = def;
    if (!def || !isList(def)) {
      t.listMargins.clear();
    } else {
      dropMarginsFrom(t, levelMargin(def));
      if (t.listMargins.capacity() == 0) t.listMargins.reserve(16);  // lists seldom nest deeper
      t.listMargins.push_back(levelMargin(def));
    }
  } else if (IsTableBegin(n->signature)) {
    t.runsOutsideTables.push_back(std::move(t.listMargins));
    t.listMargins.clear();
  } else if (IsTableCell(n->signature)) {
    t.listMargins.clear();
  } else if (IsTableEnd(n->signature) && !t.runsOutsideTables.empty()) {
    t.listMargins = std::move(t.runsOutsideTables.back());
    t.runsOutsideTables.pop_back();
  }
  t.through = n;
}

// Takes the records up to the one before `at` into the table; false when
// `at` lies behind what the table holds (the caller walks back instead).
bool reach(const xmlgen_info* ctx, const recnode_info* at) {
  pabforce_info& t = ctx->pabsInForce;
  if (!t.through) {
    const recnode_info* head = at;
    for (; head->prev; head = head->prev) ++t.visits;
    for (const recnode_info* n = head; n != at; n = n->next) takeIn(ctx, t, n);
    return true;
  }
  if (t.through == at->prev) return true;
  if (t.through == at || at->sequence < t.through->sequence) return false;
  const recnode_info* n = t.through->next;
  for (; n && n != at; n = n->next) {
    if (n->sequence > at->sequence) return false;  // sequences never fall along the list
    takeIn(ctx, t, n);
  }
  return n == at;
}
}  // namespace

const recnode_info* FindEarlierPabDefinition(const xmlgen_info* ctx, const recnode_info* from, uint16_t id) {
  if (!from || !ctx) return nullptr;
  if (reach(ctx, from)) return inForce(ctx->pabsInForce, id);
  return searchBack(ctx->pabsInForce, from, id);
}

uint16_t PabTableIndexInForce(const xmlgen_info* ctx, const recnode_info* at, uint16_t id) {
  if (!ctx || !at) return 0;
  const pabforce_info& t = ctx->pabsInForce;
  if (reach(ctx, at)) return id < t.tableIndexById.size() ? t.tableIndexById[id] : 0;
  for (uint16_t i = std::min<uint16_t>(ctx->pabTableCount, 255); i >= 1; --i) {
    const recnode_info* def = ctx->pabTable[i];
    if (def && def->sequence < at->sequence && pabId(def) == id) return i;
  }
  return 0;
}

const recnode_info* PabDefinitionInForce(const xmlgen_info* ctx, const recnode_info* at, uint16_t id,
                                         uint16_t* index) {
  *index = PabTableIndexInForce(ctx, at, id);
  if (*index > 0 && *index <= ctx->pabTableCount) return ctx->pabTable[*index];
  return ctx->pabTableCount >= 255 ? FindEarlierPabDefinition(ctx, at, id) : nullptr;
}

const recnode_info* CurrentPabDefinition(const xmlgen_info* ctx) {
  if (ctx->pabIndex > 0 && ctx->pabIndex < 256) return ctx->pabTable[ctx->pabIndex];
  return ctx->pabDefinition;
}

const recnode_info* FindEarlierPabHide(const xmlgen_info* ctx, const recnode_info* from, uint16_t id) {
  if (!from || !ctx) return nullptr;
  pabforce_info& t = ctx->pabsInForce;
  if (reach(ctx, from)) return id < t.hideById.size() ? t.hideById[id] : nullptr;
  for (const recnode_info* n = from->prev; n; n = n->prev) {
    ++t.visits;
    if (n->signature == SIG_CD_PABHIDE && RecordWord(n, 4) == id) return n;
  }
  return nullptr;
}

const recnode_info* FindEarlierPabReference(const xmlgen_info* ctx, const recnode_info* from,
                                            const recnode_info** definition) {
  *definition = nullptr;
  if (!from || !ctx) return nullptr;
  pabforce_info& t = ctx->pabsInForce;
  if (reach(ctx, from)) {
    *definition = t.lastReference ? t.lastReferenceDefinition : nullptr;
    return t.lastReference;
  }
  for (const recnode_info* n = from->prev; n; n = n->prev) {
    ++t.visits;
    if (n->signature == SIG_CD_PABREFERENCE) {
      *definition = searchBack(t, n, RecordWord(n, 2));
      return n;
    }
  }
  return nullptr;
}

void ResetPabsInForce(xmlgen_info* ctx) {
  if (!ctx) return;
  const uint64_t visits = ctx->pabsInForce.visits;
  ctx->pabsInForce = pabforce_info{};
  ctx->pabsInForce.visits = visits;
  ctx->pabDefinition = nullptr;
}

uint16_t RemapPabId(const xmlgen_info* ctx, uint16_t id) {
  const pabequiv_info& r = ctx->pabRemap;
  const uint16_t count = std::min<uint16_t>(r.count, kMaxPabEquivalences);
  if (count == 0) return id;
  pabforce_info& t = ctx->pabsInForce;
  if (t.remapBuiltFor != count || t.remapById.empty()) {
    uint16_t highest = 0;
    for (uint16_t i = 0; i < count; ++i) highest = std::max(highest, r.oldIds[i]);
    t.remapById.resize(highest + 1u);
    for (uint32_t i = 0; i <= highest; ++i) t.remapById[i] = static_cast<uint16_t>(i);
    for (uint16_t i = count; i-- > 0;) t.remapById[r.oldIds[i]] = r.newIds[i];  // the first pair wins
    t.remapBuiltFor = count;
  }
  return id < t.remapById.size() ? t.remapById[id] : id;
}

void RegisterListPab(xmlgen_info* ctx, recnode_info* node) {
  if (!node || !ctx->listRegistered.insert(node).second) return;
  ctx->listDefinitions.push_back(node);
  const uint16_t id = pabId(node);
  // Grown in steps, not id by id: a document's ids come in rising order.
  if (id >= ctx->listSlotById.size())
    ctx->listSlotById.resize(std::max<size_t>({id + 1u, 2 * ctx->listSlotById.size(), 256}), 0);
  if (ctx->listSlotById[id] == 0) ctx->listSlotById[id] = static_cast<uint32_t>(ctx->listDefinitions.size());
}

recnode_info* FindNumberedListPab(const xmlgen_info* ctx, uint16_t id) { return findList(ctx, id, PAB_NUMBERED_LIST); }
recnode_info* FindBulletListPab(const xmlgen_info* ctx, uint16_t id) { return findList(ctx, id, PAB_BULLET_LIST); }

int CellPabSuppressesBlock(const xmlgen_info* ctx, const recnode_info* node) {
  if (!node || !IsTableCell(node->signature)) return 0;
  const recnode_info* def = nullptr;
  const recnode_info* n = node->next;
  for (; n; n = n->next) {
    if (n->signature == SIG_CD_PABDEFINITION) {
      def = n;
      break;
    }
    if (n->signature == SIG_CD_PABREFERENCE) {
      def = FindEarlierPabDefinition(ctx, n, RemapPabId(ctx, RecordWord(n, 2)));
      break;
    }
  }
  if (!def) return 1;
  const uint16_t flags2 = RecordWord(def, kPabFlags2);
  if ((flags2 & PAB2_LEFT_TWIPS) && RecordWord(def, kPabExtLeft) <= 20) return 1;
  if ((flags2 & 0x0100) && (flags2 & 0x0400) && !isList(def)) return 1;
  return 0;
}

STATUS WriteListOpenTag(xmlgen_info* ctx, const recnode_info* reference, const char* style) {
  if (!reference || !ctx || !ctx->buffer || !ctx->cursor) return STS_BAD_ARGUMENT;
  bool hasPadding = false, hasMargin = false;
  if (style) leftSides(style, &hasPadding, &hasMargin);
  if (hasPadding && hasMargin) return NOERROR;
  const recnode_info* def = FindEarlierPabDefinition(ctx, reference, RecordWord(reference, 2));
  if (!def || !isList(def)) return STS_BAD_ARGUMENT;

  // The caller's opening text lies at the cursor, not yet counted.
  char* const end = ctx->buffer + ctx->bufferSize;
  const size_t openLength = strnlen(ctx->cursor, static_cast<size_t>(end - ctx->cursor));
  std::string& text = ctx->listOpenText;
  if (text.capacity() < 128) text.reserve(128);  // room at once, not by doublings
  text.assign(ctx->cursor, openLength);
  if (EqualsNoCase(text.c_str(), "<ul style=\"")) {
    const uint16_t flags2 = RecordWord(def, kPabFlags2);
    if (flags2 & PAB2_CIRCLE)
      text = "<ul type=\"circle\" style=\"";
    else if (flags2 & PAB2_DISC)
      text = "<ul type=\"disc\" style=\"";
  }

  const int m = levelMargin(def);
  int levels = 1, difference = 0;
  // The nearest earlier list paragraph of the same run with a smaller margin
  // makes this a second level, indented by the difference.
  if (reach(ctx, reference)) {
    pabforce_info& t = ctx->pabsInForce;
    dropMarginsFrom(t, m);  // the reference itself drops them when taken in
    if (!t.listMargins.empty()) {
      levels = 2;
      difference = m - t.listMargins.back();
    }
  } else {
    int tables = 0;  // tables passed whole, from their end back to their begin
    for (const recnode_info* n = reference->prev; n; n = n->prev) {
      if (IsTableEnd(n->signature)) ++tables;
      if (IsTableBegin(n->signature) && tables-- == 0) break;
      if (IsTableCell(n->signature) && tables == 0) break;
      if (tables > 0 || n->signature != SIG_CD_PABREFERENCE) continue;
      const recnode_info* other = FindEarlierPabDefinition(ctx, n, RecordWord(n, 2));
      if (!other || !isList(other)) break;
      if (levelMargin(other) < m) {
        levels = 2;
        difference = m - levelMargin(other);
        break;
      }
    }
  }
  const int indent = levels == 2 ? difference : RecordWord(def, kPabExtLeft);
  double padding = 0, margin = 0;
  if (ctx->tableDepth > 0 || ctx->layerDepth > 0 || levels == 2) {
    padding = indent >= 180 ? 0.125 : indent / 1440.0;
    margin = indent >= 180 ? (indent - 180) / 1440.0 : 0.0;
  } else {
    padding = indent >= 1800 ? 0.25 : std::max(0, indent - 1440) / 1440.0;
    margin = indent >= 1800 ? (indent - 1800) / 1440.0 : 0.0;
  }
  // The markers stand left of the items: a list less indented than a nested
  // level still leaves them that level's room, or a browser shows none.
  constexpr double kMarkerRoom = 0.25;
  if (padding + margin < kMarkerRoom) padding = kMarkerRoom - margin;
  // Both go out to the hundredth: the margin takes what the padding's
  // rounding left, so that the two add up to the indent (0.12 + 0.13, not
  // 0.12 + 0.12) and a reader that adds them finds the same indent again.
  const double hundredths = std::nearbyint(padding * 100), total = std::nearbyint((padding + margin) * 100);
  padding = hundredths / 100;
  margin = (total - hundredths) / 100;
  if (!hasPadding) appendInches(ctx, text, "padding-left", padding);
  if (!hasMargin) appendInches(ctx, text, "margin-left", margin);
  const size_t at = static_cast<size_t>(ctx->cursor - ctx->buffer);
  if (at + text.size() + 1 > ctx->bufferSize) {
    if (!ctx->outputStatus) ctx->outputStatus = STS_OUT_OF_MEMORY;
    return STS_OUT_OF_MEMORY;
  }
  std::memcpy(ctx->cursor, text.data(), text.size());
  ctx->cursor += text.size();
  *ctx->cursor = '\0';
  return NOERROR;
}
