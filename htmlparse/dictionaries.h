// The parser's vocabulary: character classes, known tags with their content
// models, known attributes and named character entities.
//
// The dictionaries are built once per process and never written afterwards,
// so any number of parses may read them at the same time. Anything a parse
// declares for itself (for example "o:p") lives in its own context
// (htmlparser_info), never here.
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Character classes (characters 0-127; anything above has no class).

constexpr uint32_t CharClassDigit = 0x1;
constexpr uint32_t CharClassLetter = 0x2;
constexpr uint32_t CharClassNameChar = 0x4;
constexpr uint32_t CharClassWhite = 0x8;
constexpr uint32_t CharClassLineEnd = 0x10;
constexpr uint32_t CharClassLower = 0x20;
constexpr uint32_t CharClassUpper = 0x40;

namespace parserchars {

constexpr std::array<uint8_t, 128> BuildCharClassMap() {
  std::array<uint8_t, 128> map{};
  for (char c : {'\r', '\n', '\f'}) map[static_cast<unsigned char>(c)] |= CharClassWhite | CharClassLineEnd;
  for (char c : {' ', '\t'}) map[static_cast<unsigned char>(c)] |= CharClassWhite;
  for (char c : {'-', '.', ':', '_'}) map[static_cast<unsigned char>(c)] |= CharClassNameChar;
  for (int c = '0'; c <= '9'; ++c) map[c] |= CharClassDigit | CharClassNameChar;
  for (int c = 'a'; c <= 'z'; ++c) map[c] |= CharClassLetter | CharClassNameChar | CharClassLower;
  for (int c = 'A'; c <= 'Z'; ++c) map[c] |= CharClassLetter | CharClassNameChar | CharClassUpper;
  return map;
}

// Read-only from the start: nothing to build at run time, nothing to race
// on. Inline: the tokenizer asks once for every character.
inline constexpr std::array<uint8_t, 128> kCharClassMap = BuildCharClassMap();

}  // namespace parserchars

constexpr uint32_t CharClassOf(int c) {
  return (c >= 0 && c < 128) ? parserchars::kCharClassMap[static_cast<size_t>(c)] : 0;
}
inline bool IsWhiteChar(int c) { return (CharClassOf(c) & CharClassWhite) != 0; }
inline bool IsDigitChar(int c) { return (CharClassOf(c) & CharClassDigit) != 0; }
inline bool IsLetterChar(int c) { return (CharClassOf(c) & CharClassLetter) != 0; }
constexpr int LowerChar(int c) { return (CharClassOf(c) & CharClassUpper) ? c + 32 : c; }
constexpr int UpperChar(int c) { return (CharClassOf(c) & CharClassLower) ? c - 32 : c; }
// Lower or upper case by the flag; unchanged when the parse reads XML.
constexpr int FoldNameChar(int c, bool toUpper, bool inputXml) {
  if (inputXml) return c;
  return toUpper ? UpperChar(c) : LowerChar(c);
}

// ---------------------------------------------------------------------------
// Version bits of tags, attributes and documents.

constexpr uint32_t VersionHtml20 = 0x1;
constexpr uint32_t VersionHtml32 = 0x2;
constexpr uint32_t VersionStrict = 0x4;
constexpr uint32_t VersionLoose = 0x8;
constexpr uint32_t VersionFrameset = 0x10;
constexpr uint32_t VersionXml = 0x20;
constexpr uint32_t VersionExtA = 0x40;
constexpr uint32_t VersionExtB = 0x80;
constexpr uint32_t VersionExtC = 0x100;
constexpr uint32_t VersionProprietary = 0x1C0;
constexpr uint32_t VersionAllHtml = 0x1F;

// Content model bits.
constexpr uint32_t ModelEmpty = 0x1;
constexpr uint32_t ModelHtml = 0x2;
constexpr uint32_t ModelHead = 0x4;
constexpr uint32_t ModelBlock = 0x8;
constexpr uint32_t ModelInline = 0x10;
constexpr uint32_t ModelListItem = 0x20;
constexpr uint32_t ModelDefItem = 0x40;
constexpr uint32_t ModelTable = 0x80;
constexpr uint32_t ModelRowGroup = 0x100;
constexpr uint32_t ModelRowCell = 0x200;
constexpr uint32_t ModelField = 0x400;
constexpr uint32_t ModelObject = 0x800;
constexpr uint32_t ModelParams = 0x1000;
constexpr uint32_t ModelFrames = 0x2000;
constexpr uint32_t ModelHeading = 0x4000;
constexpr uint32_t ModelOptEnd = 0x8000;
constexpr uint32_t ModelImage = 0x10000;
constexpr uint32_t ModelMixed = 0x20000;
constexpr uint32_t ModelNoIndent = 0x40000;
constexpr uint32_t ModelObsolete = 0x80000;
constexpr uint32_t ModelNew = 0x100000;
constexpr uint32_t ModelOptStart = 0x200000;
constexpr uint32_t BreaksParagraph = 0x400000;
constexpr uint32_t ModelPrefixed = 0x800000;

// Element parsers and checkers are named here and bound to their handlers
// by the tree builder and the attribute checks (one handler table each,
// indexed by these ids), so the dictionaries stay plain data.
enum class ElementParserId : uint8_t {
  None,
  ParseHtmlRoot,
  ParseHeadContent,
  ParseTitleText,
  ParseScriptText,
  ParseBodyContent,
  ParseFramesetContent,
  ParseInlineContent,
  ParseListItems,
  ParseDefinitionList,
  ParsePreformatted,
  ParseBlockContent,
  ParseTableContent,
  ParseColumnGroup,
  ParseTableSection,
  ParseTableRow,
  ParseNoFramesContent,
  ParseSelectContent,
  ParseFieldText,
  ParseOptionGroup,
  Count
};

enum class TagCheckerId : uint8_t {
  None,
  CheckHtmlAttributes,
  CheckLinkAttributes,
  CheckStyleAttributes,
  CheckScriptAttributes,
  CheckTableAttributes,
  CheckHrAttributes,
  CheckCaptionAttributes,
  CheckCellAttributes,
  CheckIdNameAttributes,
  CheckImgAttributes,
  CheckAreaAttributes,
  Count
};

enum class AttrCheckerId : uint8_t {
  None,
  CheckUrlValue,
  CheckScriptValue,
  CheckNameValue,
  CheckIdValue,
  CheckBoolValue,
  CheckAlignValue,
  CheckValignValue,
  Count
};

// ---------------------------------------------------------------------------
// Rows of the built-in tables.

struct builtintag_row {
  const char* name;
  uint32_t versions;
  uint32_t model;
  ElementParserId parser;
  TagCheckerId checker;
};

struct builtinattr_row {
  const char* name;
  uint32_t versions;
  AttrCheckerId checker;
};

// One named entity. hostText holds the character's bytes in the host
// character set (hostLength bytes, not NUL-terminated), or null.
struct entitydef_info {
  const char* Name;
  int Code;
  const char* HostText;
  uint8_t HostLength;
};

constexpr size_t kBuiltinTagCount = 116;
constexpr size_t kBuiltinAttributeCount = 150;
constexpr size_t kBuiltinEntityCount = 252;

extern const builtintag_row BuiltinTags[kBuiltinTagCount];
extern const builtinattr_row BuiltinAttributes[kBuiltinAttributeCount];
extern const entitydef_info BuiltinEntities[kBuiltinEntityCount];

// ---------------------------------------------------------------------------
// Dictionary entries.

struct tagdef_info {
  tagdef_info* Next = nullptr;  // hash chain
  std::string Name;
  uint32_t Versions = 0;
  uint32_t Model = 0;
  ElementParserId Parser = ElementParserId::None;
  TagCheckerId Checker = TagCheckerId::None;
  // The clean-up passes' bits of the tag (CleanupTagBit), set with Model
  // and Parser: asked of every node of a parse.
  uint32_t CleanupBits = 0;
};

struct attrdef_info {
  attrdef_info* Next = nullptr;
  std::string Name;
  bool NoWrap = false;
  bool Literal = false;
  uint32_t Versions = 0;
  AttrCheckerId Checker = AttrCheckerId::None;
};

struct entitynode_info {
  entitynode_info* Next = nullptr;
  std::string Name;
  int Code = 0;
};

// The well-known tag entries by which elements are identified (by pointer).
struct ParserTagGlobals {
  const tagdef_info *html, *head, *body, *frameset, *frame, *noframes, *meta, *title, *base, *hr, *pre,
      *listing, *h1, *h2, *h3, *h4, *h5, *h6, *p, *ul, *ol, *dir, *li, *dl, *dt, *dd, *td, *th, *tr, *col,
      *br, *a, *link, *b, *i, *strong, *em, *big, *small, *param, *option, *optgroup, *img, *map, *area,
      *input, *nobr, *wbr, *font, *tt, *spacer, *layer, *center, *style, *script, *noscript, *table,
      *caption, *form, *textarea, *blockquote, *applet, *object, *div, *span, *tbody, *thead, *tfoot,
      *colgroup, *v_imagedata, *w_wrap;
};
constexpr size_t kWellKnownTagCount = 71;
static_assert(sizeof(ParserTagGlobals) == kWellKnownTagCount * sizeof(const tagdef_info*));

struct ParserAttributeGlobals {
  const attrdef_info *href, *src, *id, *name, *summary, *alt, *longdesc, *usemap, *ismap, *language, *type,
      *title, *xmlns, *datafld, *value, *content, *width, *height;
};
constexpr size_t kWellKnownAttributeCount = 18;
static_assert(sizeof(ParserAttributeGlobals) == kWellKnownAttributeCount * sizeof(const attrdef_info*));

constexpr size_t kTagChainCount = 397;
constexpr size_t kAttributeChainCount = 397;
constexpr size_t kEntityChainCount = 797;

// h = c + 31*h over the name's bytes, unsigned 32-bit, modulo the chain count.
uint32_t HashParserName(const char* name, size_t chains);

// Names are short: compared in place rather than through a library call.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A name of one to eight bytes packed into a word, first byte lowest; 0
// for an empty or longer name. No name holds a NUL, so names and words
// match one to one.
inline uint64_t PackShortName(const char* name) {
  uint64_t key = 0;
  // One loop up to the ninth byte: a separate read of name[8] after it
  // reads, to the compiler, past the end of a shorter literal.
  for (size_t i = 0;; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == 0) return key;
    if (i == 8) return 0;
    key |= uint64_t{c} << (8 * i);
  }
}

// A hashed dictionary whose entries it owns; Hash maps a name to its chain.
// Nearly every name looked up is short: those are found by their packed
// word in an open table of their own, one multiply and a compare or two,
// not a hash over the bytes and string compares down a chain.
template <typename Entry, size_t Chains, uint32_t (*Hash)(const char*, size_t) = HashParserName>
class hashdict_info {
 public:
  hashdict_info() : chains_(Chains, nullptr), short_(kShortSlots) {}
  Entry* Lookup(const char* name) const {
    if (name == nullptr) return nullptr;
    if (shortComplete_) {
      if (const uint64_t key = PackShortName(name)) return LookupShort(key);
    }
    size_t length;
    uint32_t chain;
    if constexpr (Hash == HashParserName) {
      // The hash and the length in one pass over the name (the same hash).
      uint32_t h = 0;
      const auto* s = reinterpret_cast<const unsigned char*>(name);
      for (; *s; ++s) h = *s + 31u * h;
      length = static_cast<size_t>(s - reinterpret_cast<const unsigned char*>(name));
      chain = h % static_cast<uint32_t>(Chains);
    } else {
      length = std::strlen(name);  // once, not once per entry of the chain
      chain = Hash(name, Chains);
    }
    for (Entry* e = chains_[chain]; e != nullptr; e = e->Next)
      if (e->Name.size() == length && SameBytes(e->Name.data(), name, length)) return e;
    return nullptr;
  }
  // Lookup of a name of one to eight bytes given packed (PackShortName),
  // for a reader that packed it as it read it. False when only Lookup can
  // answer (*entry untouched).
  bool LookupPacked(uint64_t key, Entry** entry) const {
    if (!shortComplete_ || key == 0) return false;
    *entry = LookupShort(key);
    return true;
  }
  // A new entry at the front of its chain; null when memory runs out.
  Entry* Add(const char* name);
  void Clear() {
    chains_.assign(Chains, nullptr);
    entries_.clear();
    short_.assign(kShortSlots, ShortSlot{});
    shortCount_ = 0;
    shortComplete_ = true;
  }
  size_t size() const { return entries_.size(); }
  const std::vector<Entry*>& chains() const { return chains_; }

 private:
  struct ShortSlot {
    uint64_t key = 0;  // 0: empty
    Entry* entry = nullptr;
  };
  Entry* LookupShort(uint64_t key) const {
    for (size_t slot = ShortSlotOf(key);; slot = (slot + 1) & (kShortSlots - 1)) {
      const ShortSlot& s = short_[slot];
      if (s.key == key) return s.entry;
      if (s.key == 0) return nullptr;
    }
  }
  // At most half full, so that a probe ends soon.
  static constexpr size_t kShortSlots = std::bit_ceil(Chains * 4);
  static size_t ShortSlotOf(uint64_t key) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(kShortSlots)));
  }
  void AddShort(const char* name, Entry* entry) {
    const uint64_t key = PackShortName(name);
    if (key == 0) {
      if (name[0] == '\0') shortComplete_ = false;  // only the chains know an empty name
      return;
    }
    if (2 * (shortCount_ + 1) > kShortSlots) {
      shortComplete_ = false;  // too full: the chains answer from now on
      return;
    }
    size_t slot = ShortSlotOf(key);
    for (; short_[slot].key != 0; slot = (slot + 1) & (kShortSlots - 1)) {
      if (short_[slot].key == key) {
        short_[slot].entry = entry;  // a name added again: the newest answers, as in its chain
        return;
      }
    }
    short_[slot] = ShortSlot{key, entry};
    ++shortCount_;
  }

  std::vector<Entry*> chains_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<ShortSlot> short_;
  size_t shortCount_ = 0;
  bool shortComplete_ = true;  // false: short names are looked up in the chains too
};

// ---------------------------------------------------------------------------
// The process-wide dictionaries: built whole, then only read.

class parserdictionaries_info {
 public:
  parserdictionaries_info();  // builds everything
  parserdictionaries_info(const parserdictionaries_info&) = delete;
  parserdictionaries_info& operator=(const parserdictionaries_info&) = delete;

  const tagdef_info* LookupTagDef(const char* name) const { return tags_.Lookup(name); }
  // LookupTagDef of a short name packed by PackShortName (see hashdict_info).
  bool LookupPackedTagDef(uint64_t key, tagdef_info** tag) const { return tags_.LookupPacked(key, tag); }
  const attrdef_info* LookupAttributeDef(const char* name) const { return attributes_.Lookup(name); }
  const entitynode_info* LookupEntityDef(const char* name) const { return entities_.Lookup(name); }

  const ParserTagGlobals& Tags() const { return tagGlobals_; }
  const ParserAttributeGlobals& Attributes() const { return attributeGlobals_; }
  // The entry every element gets when the input is read as XML.
  const tagdef_info* XmlTag() const { return &xmlTag_; }

  size_t TagCount() const { return tags_.size(); }
  size_t AttributeCount() const { return attributes_.size(); }
  size_t EntityCount() const { return entities_.size(); }
  // False when an entry could not be allocated while building.
  bool Complete() const { return complete_; }

 private:
  void BuildTagDictionary();
  void BuildAttributeDictionary();
  void BuildEntityDictionary();

  hashdict_info<tagdef_info, kTagChainCount> tags_;
  hashdict_info<attrdef_info, kAttributeChainCount> attributes_;
  hashdict_info<entitynode_info, kEntityChainCount> entities_;
  ParserTagGlobals tagGlobals_{};
  ParserAttributeGlobals attributeGlobals_{};
  tagdef_info xmlTag_;
  bool complete_ = true;
};

// Installs or updates a tag in a dictionary under construction: an existing
// name gets the versions, parser and checker and has the model OR-ed in.
tagdef_info* InstallTagDef(hashdict_info<tagdef_info, kTagChainCount>& dict, const char* name, uint32_t versions,
                           uint32_t model, ElementParserId parser, TagCheckerId checker);
attrdef_info* InstallAttributeDef(hashdict_info<attrdef_info, kAttributeChainCount>& dict, const char* name,
                                  uint32_t versions, AttrCheckerId checker);
entitynode_info* InstallEntityDef(hashdict_info<entitynode_info, kEntityChainCount>& dict, const char* name,
                                  int code);

// The shared dictionaries, built on first use (thread-safe). A parse keeps
// the pointer it got, so freeing the tables never pulls them from under it.
std::shared_ptr<const parserdictionaries_info> SharedParserDictionaries();
// Drops the process's reference; the next use builds them again.
void ReleaseParserDictionaries();

// ---------------------------------------------------------------------------
// Lookups on the shared dictionaries.

bool IsUrlAttribute(const char* name);
bool IsScriptAttribute(const char* name);
bool IsBooleanAttribute(const char* name);

// Code of an entity reference text ("&name", "&#65", "&#x41" or "&#X41");
// 0 when it names nothing. Numbers may come out negative or too large:
// callers treat those as no character.
int EntityCodeOf(const char* text);
int EntityCodeOf(const parserdictionaries_info& dict, const char* text);

// Name of the first built-in entity with that code, or null.
const char* FindEntityNameByCode(int code);

// Name of the entity for one host-set character of length bytes, or null.
// descriptor is the caller's character-set descriptor; characters are
// measured by the host set's own rules.
const char* FindEntityByHostText(const void* descriptor, const char* text, uint16_t length);

template <typename Entry, size_t Chains, uint32_t (*Hash)(const char*, size_t)>
Entry* hashdict_info<Entry, Chains, Hash>::Add(const char* name) {
  try {
    auto entry = std::make_unique<Entry>();
    entry->Name = name;
    entries_.push_back(std::move(entry));  // owned before it is linked
    Entry* added = entries_.back().get();
    uint32_t h = Hash(name, Chains);
    added->Next = chains_[h];
    chains_[h] = added;
    AddShort(name, added);
    return added;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
