// Building and reading the parser's dictionaries.
#include "htmlparse/dictionaries.h"

#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/colors.h"
#include "htmlparse/host_char.h"
#include "htmlparse/import_cleanup.h"

// ---------------------------------------------------------------------------
// Installing entries.

uint32_t HashParserName(const char* name, size_t chains) {
  // Bytes are taken as unsigned so that characters above 127 hash alike whatever the sign of char,
  // and the sum wraps at 32 bits. For "hr" h is 104, then 114 + 31 * 104 = 3338, which is chain
  // 162 of 397. hashdict_info::Lookup repeats this arithmetic inline for speed while Add calls
  // this function, so the two must change together or entries land in chains that are not
  // searched.
  uint32_t h = 0;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(name); *s; ++s) h = *s + 31u * h;
  return h % static_cast<uint32_t>(chains);
}

// Null comes back only when a new entry could not be allocated. The pointer stays good as more
// tags are added, because the dictionary owns each entry through its own unique_ptr.
tagdef_info* InstallTagDef(hashdict_info<tagdef_info, kTagChainCount>& dict, const char* name, uint32_t versions,
                           uint32_t model, ElementParserId parser, TagCheckerId checker) {
  tagdef_info* tag = dict.Lookup(name);
  if (tag == nullptr) {
    tag = dict.Add(name);
    if (tag == nullptr) return nullptr;
    tag->Model = 0;
  }
  tag->Versions = versions;
  tag->Model |= model;
  tag->Parser = parser;
  tag->Checker = checker;
  // Computed from the entry itself, so it has to come after the fields above are set; an update of
  // an existing tag recomputes it from the merged model.
  tag->CleanupBits = ComputeCleanupTagBit(*tag);
  return tag;
}

// A name installed twice keeps one entry with the later versions and checker. Both flags are reset
// as well, so whatever sets them must run after the last install of that name.
attrdef_info* InstallAttributeDef(hashdict_info<attrdef_info, kAttributeChainCount>& dict, const char* name,
                                  uint32_t versions, AttrCheckerId checker) {
  attrdef_info* attr = dict.Lookup(name);
  if (attr == nullptr) attr = dict.Add(name);
  if (attr == nullptr) return nullptr;
  attr->Versions = versions;
  attr->Checker = checker;
  attr->NoWrap = false;
  attr->Literal = false;
  return attr;
}

// A repeated name keeps its entry and takes the later code.
entitynode_info* InstallEntityDef(hashdict_info<entitynode_info, kEntityChainCount>& dict, const char* name,
                                  int code) {
  entitynode_info* entity = dict.Lookup(name);
  if (entity == nullptr) entity = dict.Add(name);
  if (entity == nullptr) return nullptr;
  entity->Code = code;
  return entity;
}

// ---------------------------------------------------------------------------
// Building the dictionaries.

namespace {

// Pairs a name with a pointer to member, so that one loop can fill the whole globals structure.
struct WellKnownTag {
  const char* name;
  const tagdef_info* ParserTagGlobals::*slot;
};

constexpr WellKnownTag kWellKnownTags[] = {
    {"html", &ParserTagGlobals::html},         {"head", &ParserTagGlobals::head},
    {"body", &ParserTagGlobals::body},         {"frameset", &ParserTagGlobals::frameset},
    {"frame", &ParserTagGlobals::frame},       {"noframes", &ParserTagGlobals::noframes},
    {"meta", &ParserTagGlobals::meta},         {"title", &ParserTagGlobals::title},
    {"base", &ParserTagGlobals::base},         {"hr", &ParserTagGlobals::hr},
    {"pre", &ParserTagGlobals::pre},           {"listing", &ParserTagGlobals::listing},
    {"h1", &ParserTagGlobals::h1},             {"h2", &ParserTagGlobals::h2},
    {"h3", &ParserTagGlobals::h3},             {"h4", &ParserTagGlobals::h4},
    {"h5", &ParserTagGlobals::h5},             {"h6", &ParserTagGlobals::h6},
    {"p", &ParserTagGlobals::p},               {"ul", &ParserTagGlobals::ul},
    {"ol", &ParserTagGlobals::ol},             {"dir", &ParserTagGlobals::dir},
    {"li", &ParserTagGlobals::li},             {"dl", &ParserTagGlobals::dl},
    {"dt", &ParserTagGlobals::dt},             {"dd", &ParserTagGlobals::dd},
    {"td", &ParserTagGlobals::td},             {"th", &ParserTagGlobals::th},
    {"tr", &ParserTagGlobals::tr},             {"col", &ParserTagGlobals::col},
    {"br", &ParserTagGlobals::br},             {"a", &ParserTagGlobals::a},
    {"link", &ParserTagGlobals::link},         {"b", &ParserTagGlobals::b},
    {"i", &ParserTagGlobals::i},               {"strong", &ParserTagGlobals::strong},
    {"em", &ParserTagGlobals::em},             {"big", &ParserTagGlobals::big},
    {"small", &ParserTagGlobals::small},       {"param", &ParserTagGlobals::param},
    {"option", &ParserTagGlobals::option},     {"optgroup", &ParserTagGlobals::optgroup},
    {"img", &ParserTagGlobals::img},           {"map", &ParserTagGlobals::map},
    {"area", &ParserTagGlobals::area},         {"input", &ParserTagGlobals::input},
    {"nobr", &ParserTagGlobals::nobr},         {"wbr", &ParserTagGlobals::wbr},
    {"font", &ParserTagGlobals::font},         {"tt", &ParserTagGlobals::tt},
    {"spacer", &ParserTagGlobals::spacer},     {"layer", &ParserTagGlobals::layer},
    {"center", &ParserTagGlobals::center},     {"style", &ParserTagGlobals::style},
    {"script", &ParserTagGlobals::script},     {"noscript", &ParserTagGlobals::noscript},
    {"table", &ParserTagGlobals::table},       {"caption", &ParserTagGlobals::caption},
    {"form", &ParserTagGlobals::form},         {"textarea", &ParserTagGlobals::textarea},
    {"blockquote", &ParserTagGlobals::blockquote}, {"applet", &ParserTagGlobals::applet},
    {"object", &ParserTagGlobals::object},     {"div", &ParserTagGlobals::div},
    {"span", &ParserTagGlobals::span},         {"tbody", &ParserTagGlobals::tbody},
    {"thead", &ParserTagGlobals::thead},       {"tfoot", &ParserTagGlobals::tfoot},
    {"colgroup", &ParserTagGlobals::colgroup}, {"v:imagedata", &ParserTagGlobals::v_imagedata},
    {"w:wrap", &ParserTagGlobals::w_wrap},
};
// Together with the sizeof check in the header this ties the table to the structure: a new
// well-known tag needs a member, a row here and a higher count. It compares counts only and would
// not notice two rows naming the same member.
static_assert(std::size(kWellKnownTags) == kWellKnownTagCount);

struct WellKnownAttribute {
  const char* name;
  const attrdef_info* ParserAttributeGlobals::*slot;
};

constexpr WellKnownAttribute kWellKnownAttributes[] = {
    {"href", &ParserAttributeGlobals::href},       {"src", &ParserAttributeGlobals::src},
    {"id", &ParserAttributeGlobals::id},           {"name", &ParserAttributeGlobals::name},
    {"summary", &ParserAttributeGlobals::summary}, {"alt", &ParserAttributeGlobals::alt},
    {"longdesc", &ParserAttributeGlobals::longdesc}, {"usemap", &ParserAttributeGlobals::usemap},
    {"ismap", &ParserAttributeGlobals::ismap},     {"language", &ParserAttributeGlobals::language},
    {"type", &ParserAttributeGlobals::type},       {"title", &ParserAttributeGlobals::title},
    {"xmlns", &ParserAttributeGlobals::xmlns},     {"datafld", &ParserAttributeGlobals::datafld},
    {"value", &ParserAttributeGlobals::value},     {"content", &ParserAttributeGlobals::content},
    {"width", &ParserAttributeGlobals::width},     {"height", &ParserAttributeGlobals::height},
};
static_assert(std::size(kWellKnownAttributes) == kWellKnownAttributeCount);

}  // namespace

// A failed install only clears complete_ and the build goes on, but an allocation failure in the
// containers themselves leaves as bad_alloc, which SharedParserDictionaries catches.
parserdictionaries_info::parserdictionaries_info() {
  // The order of the original set-up: attributes, tags, entities.
  BuildAttributeDictionary();
  BuildTagDictionary();
  BuildEntityDictionary();
}

void parserdictionaries_info::BuildAttributeDictionary() {
  attributes_.Clear();
  for (const builtinattr_row& row : BuiltinAttributes)
    if (InstallAttributeDef(attributes_, row.name, row.versions, row.checker) == nullptr) complete_ = false;
  // Runs after the installs, since a name not yet in the dictionary would leave its member null.
  // The pointers stay valid for the life of this object.
  for (const WellKnownAttribute& known : kWellKnownAttributes)
    attributeGlobals_.*known.slot = attributes_.Lookup(known.name);
  // Has to follow the install loop, because InstallAttributeDef sets NoWrap back to false.
  for (const char* name : {"alt", "value", "content"})
    if (attrdef_info* attr = attributes_.Lookup(name)) attr->NoWrap = true;
}

void parserdictionaries_info::BuildTagDictionary() {
  tags_.Clear();
  for (const builtintag_row& row : BuiltinTags)
    if (InstallTagDef(tags_, row.name, row.versions, row.model, row.parser, row.checker) == nullptr)
      complete_ = false;
  for (const WellKnownTag& known : kWellKnownTags) tagGlobals_.*known.slot = tags_.Lookup(known.name);
  // This entry is a plain member outside the hash table, so no look-up by name returns it;
  // XmlTag() hands it out. Its parser and checker stay None.
  xmlTag_.Versions = VersionAllHtml;
  xmlTag_.Model = ModelBlock;
}

void parserdictionaries_info::BuildEntityDictionary() {
  entities_.Clear();
  for (const entitydef_info& row : BuiltinEntities)
    if (InstallEntityDef(entities_, row.Name, row.Code) == nullptr) complete_ = false;
}

// ---------------------------------------------------------------------------
// The shared instance.

namespace {

// Every parse asks, threads at once: readers share it, only the making
// and the release of the dictionaries take it alone.
std::shared_mutex& SharedLock() {
  // A function-level static is made on first use, with that making itself thread-safe, so the lock
  // is ready even for a caller that runs during static initialisation.
  static std::shared_mutex lock;
  return lock;
}

// To be touched only with SharedLock held: shared to copy the pointer, exclusive to change it.
std::shared_ptr<const parserdictionaries_info>& SharedSlot() {
  static std::shared_ptr<const parserdictionaries_info> slot;
  return slot;
}

}  // namespace

std::shared_ptr<const parserdictionaries_info> SharedParserDictionaries() {
  {
    std::shared_lock<std::shared_mutex> reading(SharedLock());
    // The returned copy is made before the lock is let go, so a release on another thread cannot
    // free the dictionaries between the test and the copy.
    if (SharedSlot()) return SharedSlot();
  }
  std::lock_guard<std::shared_mutex> guard(SharedLock());
  std::shared_ptr<const parserdictionaries_info>& slot = SharedSlot();
  // Tested again because another thread may have built them after the shared lock was dropped and
  // before this one was obtained.
  if (!slot) {
    try {
      slot = std::make_shared<const parserdictionaries_info>();
    } catch (const std::bad_alloc&) {
      // The slot is still empty here, so the next call tries the build again.
      return nullptr;
    }
  }
  return slot;
}

void ReleaseParserDictionaries() {
  std::shared_ptr<const parserdictionaries_info> dropped;
  {
    std::lock_guard<std::shared_mutex> guard(SharedLock());
    // The swap leaves the slot empty and moves the process's reference to the local, keeping the
    // time under the exclusive lock short.
    dropped.swap(SharedSlot());
  }
  // Freed here, outside the lock, unless a parse still holds them.
}

// ---------------------------------------------------------------------------
// Attribute kinds.

namespace {

// The local pointer keeps the dictionaries alive while the entry is read. An unknown name and
// absent dictionaries both give None, which makes the three questions below answer false.
AttrCheckerId CheckerOfAttribute(const char* name) {
  auto dict = SharedParserDictionaries();
  if (!dict) return AttrCheckerId::None;
  const attrdef_info* attr = dict->LookupAttributeDef(name);
  return attr ? attr->Checker : AttrCheckerId::None;
}

}  // namespace

// The kind of an attribute is simply the checker its row was given, so changing a checker in the
// built-in table also changes these answers.
bool IsUrlAttribute(const char* name) { return CheckerOfAttribute(name) == AttrCheckerId::CheckUrlValue; }
bool IsScriptAttribute(const char* name) { return CheckerOfAttribute(name) == AttrCheckerId::CheckScriptValue; }
bool IsBooleanAttribute(const char* name) { return CheckerOfAttribute(name) == AttrCheckerId::CheckBoolValue; }

// ---------------------------------------------------------------------------
// Entities.

namespace {

// Independent of the locale, and wider than IsWhiteChar, which does not count the vertical tab.
bool IsScanSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A number as the C library's formatted input reads it (leading white space,
// a sign, for hex an optional 0x), kept within int instead of overflowing.
int ScanReferenceNumber(const char* s, int base) {
  while (IsScanSpace(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  // The prefix is skipped only when a hex digit follows it. Otherwise the 0 is read as the number
  // and the scan ends at the x.
  if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && HexDigitValue(s[2]) >= 0) s += 2;
  long long value = 0;
  bool any = false;
  for (;; ++s) {
    int d = HexDigitValue(*s);
    if (d < 0 || d >= base) break;
    any = true;
    // Once past INT_MAX the value stops growing while the remaining digits are still consumed. It
    // can reach at most about 16 times INT_MAX, which long long holds easily.
    if (value <= INT_MAX) value = value * base + d;
  }
  if (!any) return 0;
  // Clamped before the sign is applied, so the result lies between -INT_MAX and INT_MAX.
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

int EntityCodeOf(const parserdictionaries_info& dict, const char* text) {
  if (text == nullptr || text[0] != '&') return 0;
  if (text[1] == '#') {
    // HTML allows the upper-case X as well.
    if (text[2] == 'x' || text[2] == 'X') return ScanReferenceNumber(text + 3, 16);
    return ScanReferenceNumber(text + 2, 10);
  }
  // The whole rest of the text is the name, compared exactly and with regard to case, so a closing
  // semicolon would count as part of it. The numeric forms above just stop at the first character
  // that is not a digit: "&#65;" gives 65.
  const entitynode_info* entity = dict.LookupEntityDef(text + 1);
  return entity ? entity->Code : 0;
}

int EntityCodeOf(const char* text) {
  auto dict = SharedParserDictionaries();
  return dict ? EntityCodeOf(*dict, text) : 0;
}

// Reads the static table and not the dictionaries, so it needs no allocation and the name returned
// outlives ReleaseParserDictionaries.
const char* FindEntityNameByCode(int code) {
  for (const entitydef_info& row : BuiltinEntities)
    if (row.Code == code) return row.Name;
  return nullptr;
}

namespace {
// The entity table indexed for the generator, which asks once per character
// outside ASCII: a look-up costs two hash probes, not a walk of every row.
// Each index keeps the first row that answers, so the answer is the one a
// walk of the rows in order gives.
struct HostEntityIndex {
  // (length, bytes) of a row's first character -> first such row.
  std::unordered_map<uint32_t, uint16_t> byBytes;
  // Per caller length 1, 2, 3 and longer: code -> first row whose first
  // character has another length.
  std::array<std::unordered_map<uint32_t, uint16_t>, 4> byCode;
  // A single code-page byte -> first row written as group 1 and that byte.
  std::array<int16_t, 256> groupOne;
};

// The length takes the top byte and the characters follow from the high end: the single byte 0x41
// gives 0x01410000, the pair 0x01 0x41 gives 0x02014100. Length must not exceed 3, as a fourth
// byte would need a negative shift.
uint32_t bytesKey(const uint8_t* bytes, size_t length) {
  uint32_t key = static_cast<uint32_t>(length) << 24;
  for (size_t i = 0; i < length; ++i) key |= static_cast<uint32_t>(bytes[i]) << (16 - 8 * i);
  return key;
}

const HostEntityIndex& hostEntityIndex() {
  // Built once, on the first call, and kept for the life of the process; it refers to rows by
  // number in the static table.
  static const HostEntityIndex index = [] {
    HostEntityIndex x;
    // Row 0 is a valid answer, so -1 marks a byte that has no row.
    x.groupOne.fill(-1);
    for (size_t i = 0; i < kBuiltinEntityCount; ++i) {
      const entitydef_info& row = BuiltinEntities[i];
      if (row.HostText == nullptr) continue;
      const uint8_t* host = reinterpret_cast<const uint8_t*>(row.HostText);
      size_t n = HostCharLength(host[0]);
      // Only the first character of the row's text is indexed, cut to the bytes the row really
      // has.
      if (n > row.HostLength) n = row.HostLength;
      const uint16_t at = static_cast<uint16_t>(i);
      // emplace leaves an existing key alone, which is what makes the earliest row win here and in
      // byCode.
      if (n >= 1 && n <= 3) x.byBytes.emplace(bytesKey(host, n), at);
      // A row is entered under every caller length except its own: a two-byte row goes into the
      // maps for lengths 1, 3 and 4. Characters of equal length are thus matched by bytes and not
      // by code.
      for (size_t length = 1; length <= 4; ++length)
        if (n != length) x.byCode[length - 1].emplace(static_cast<uint32_t>(row.Code), at);
      if (row.HostLength >= 2 && n == 2 && host[0] == 0x01 && x.groupOne[host[1]] < 0)
        x.groupOne[host[1]] = static_cast<int16_t>(i);
    }
    return x;
  }();
  return index;
}
}  // namespace

const char* FindEntityByHostText(const void* descriptor, const char* text, uint16_t length) {
  (void)descriptor;  // characters are measured by the host set's own rules
  // The zero test also protects length - 1 and bytes[0] further down.
  if (text == nullptr || length == 0) return nullptr;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  const HostEntityIndex& index = hostEntityIndex();

  // A row matches by its first character's bytes when the lengths agree,
  // else by the caller's character as a code point: the same character in
  // another encoding (a code-page byte against its Unicode group form)
  // matches. The first row that matches either way answers.
  size_t best = SIZE_MAX;
  if (length <= 3) {
    auto hit = index.byBytes.find(bytesKey(bytes, length));
    if (hit != index.byBytes.end()) best = hit->second;
  }
  size_t used = 0;
  const uint32_t wanted = DecodeHostChar(bytes, length, &used);
  // The text must be exactly one character with nothing left over. U+FFFD, the replacement
  // character, is not looked up as a code.
  if (used == length && wanted != 0xFFFD) {
    const auto& codes = index.byCode[length < 4 ? length - 1 : 3];
    auto hit = codes.find(wanted);
    // The lower row number wins, as in a walk of the table: a byte match at row 40 and a code
    // match at row 12 give row 12.
    if (hit != codes.end() && hit->second < best) best = hit->second;
  }
  if (best != SIZE_MAX) return BuiltinEntities[best].Name;
  // Tried only after both other ways failed, so it cannot override an earlier row. A lone byte
  // 0xE9, for instance, is answered by a row written 0x01 0xE9.
  if (length == 1 && index.groupOne[bytes[0]] >= 0) return BuiltinEntities[index.groupOne[bytes[0]]].Name;
  return nullptr;
}
