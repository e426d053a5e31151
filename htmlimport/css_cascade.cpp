#include "htmlimport/css_cascade.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/record_list.h"
#include "host/host_log.h"
#include "htmlimport/cell_look.h"
#include "htmlimport/css_units.h"
#include "htmlimport/option_text.h"
#include "htmlparse/style_cleanup.h"

const shorthandfamily_info ShorthandFamilies[4] = {
    {"background", {"color", "image", "repeat", "attachment", "position"}, {}, 1},
    {"border", {"top", "right", "bottom", "left", ""}, {"width", "style", "color"}, 2},
    {"margin", {}, {"top", "right", "bottom", "left"}, 3},
    {"padding", {}, {"top", "right", "bottom", "left"}, 4},
};

namespace {

constexpr size_t kSideWordMax = 15;
constexpr size_t kWordMax = 31;

bool Tracing() { return EngineDebugLevel > 3; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The same for two C strings, without measuring them first. Names mostly
// come in one case: equal bytes are passed without lowering them.
bool SameNoCaseC(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a == *b) {
      if (!*a) return true;
      continue;
    }
    if (Lower(*a) != Lower(*b)) return false;
  }
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && SameNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (SameNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

char* Dup(std::string_view text, size_t max = static_cast<size_t>(-1)) {
  if (text.size() > max) text = text.substr(0, max);
  return DupParserTextN(text.data(), static_cast<int>(text.size()));
}

char* Whole(const styledecl_info* d) { return DupParserText(d->Value ? d->Value : ""); }

const styledecl_info* FindDecl(const styledecl_info* list, std::string_view name) {
  for (const styledecl_info* d = list; d; d = d->Next)
    if (d->Name && SameNoCase(d->Name, name)) return d;
  return nullptr;
}

// Up to max words of a value; several blanks are one separator.
struct Words {
  std::string_view word[4];
  size_t count = 0;
  explicit Words(const char* value, size_t max = 4) {
    std::string_view v = value ? value : "";
    size_t at = 0;
    while (count < max) {
      while (at < v.size() && IsBlank(v[at])) ++at;
      if (at >= v.size()) break;
      size_t end = at;
      while (end < v.size() && !IsBlank(v[end])) ++end;
      word[count++] = v.substr(at, end - at);
      at = end;
    }
  }
};

// The pick of side 0..3 (top, right, bottom, left) from up to four words.
std::string_view FourSide(const Words& w, int side) {
  size_t n = w.count;
  if (static_cast<size_t>(side) < n) return w.word[side];
  if (n == 1 || side == 2) return w.word[0];
  return w.word[1];
}

int SideIndex(std::string_view name, std::string_view family) {
  static const char* const kSides[4] = {"top", "right", "bottom", "left"};
  for (int i = 0; i < 4; ++i)
    if (SameNoCase(name, std::string(family) + "-" + kSides[i])) return i;
  return -1;
}

bool IsNumberOrColour(std::string_view word) {
  return !word.empty() && (IsDigit(word[0]) || word[0] == '#' || StartsNoCase(word, "rgb"));
}

bool IsColourForm(std::string_view word) { return !word.empty() && (word[0] == '#' || StartsNoCase(word, "rgb")); }

// The "border" shorthand or one of its sides, asked for one aspect.
char* PickFromBorderShorthand(const char* value, std::string_view aspect) {
  Words w(value, 2);
  std::string_view v = value ? value : "";
  std::string_view w1 = w.count > 0 ? w.word[0] : std::string_view();
  std::string_view w2 = w.count > 1 ? w.word[1] : std::string_view();
  std::string_view w3;
  bool hasW3 = false;
  if (w.count > 1) {
    size_t at = static_cast<size_t>(w2.data() + w2.size() - v.data());
    std::string_view rest = v.substr(at);
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    w3 = rest;
    hasW3 = !rest.empty();
  }
  if (aspect == "width") {
    if (!w1.empty() && IsDigit(w1[0])) return Dup(w1, kWordMax);
    if (SameNoCase(w1, "none")) return Dup("0px");
    if (!w2.empty() && IsDigit(w2[0]) && ContainsNoCase(w2, "px")) return Dup(w2, kWordMax);
    if (hasW3 && IsDigit(w3[0]) && ContainsNoCase(w3, "px")) return Dup(w3, kWordMax);
    if (!hasW3) return Dup("1px");
    return Dup("");
  }
  if (aspect == "style") {
    if (w.count < 2) return nullptr;
    if (!IsNumberOrColour(w2)) return Dup(w2, kWordMax);
    if (SameNoCase(w1, "none")) return Dup("none");
    if (!IsNumberOrColour(w1)) return Dup(w1, kWordMax);
    if (hasW3 && !IsNumberOrColour(w3)) return Dup(w3, kWordMax);
    return Dup("");
  }
  if (aspect == "color") {
    if (!hasW3) return nullptr;
    if (IsColourForm(w3)) return Dup(w3, kWordMax);
    if (SameNoCase(w1, "none")) return Dup("");
    if (IsColourForm(w2)) return Dup(w2, kWordMax);
    if (IsColourForm(w1)) return Dup(w1, kWordMax);
    if (w3.size() >= 3 && (EndsNoCase(w3, "pt") || EndsNoCase(w3, "px"))) return Dup(w2, kWordMax);
    return Dup("");
  }
  return nullptr;
}

// The first number of a several-word border value, to the next blank: a
// digit not right after '#', or '.' before a digit. Words that begin with
// '#' and rgb(...) forms hold digits that are colours, not widths.
std::string_view FirstNumberWord(std::string_view v) {
  size_t i = 0;
  while (i < v.size()) {
    char c = v[i];
    bool wordStart = i == 0 || IsBlank(v[i - 1]);
    if (c == '#' && wordStart) {
      while (i < v.size() && !IsBlank(v[i])) ++i;
      continue;
    }
    if (StartsNoCase(v.substr(i), "rgb")) {
      size_t close = v.find(')', i);
      i = close == std::string_view::npos ? v.size() : close + 1;
      continue;
    }
    bool number = (IsDigit(c) && (i == 0 || v[i - 1] != '#')) ||
                  (c == '.' && i + 1 < v.size() && IsDigit(v[i + 1]));
    if (number) {
      size_t end = i;
      while (end < v.size() && !IsBlank(v[end])) ++end;
      return v.substr(i, end - i);
    }
    ++i;
  }
  return {};
}

bool IsStyleKeyword(std::string_view word) {
  static const char* const kWords[] = {"none",  "hidden", "dotted", "dashed", "solid", "double", "groove",
                                       "ridge", "inset",  "outset", "thin",   "medium", "thick"};
  for (const char* k : kWords)
    if (SameNoCase(word, k)) return true;
  return false;
}

// The colour of a several-word border value: an rgb(...) form whole, a
// '#' word, or the first word that is neither a length nor a border keyword.
char* PickColourWord(std::string_view v) {
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && IsBlank(v[i])) ++i;
    if (i >= v.size()) break;
    if (StartsNoCase(v.substr(i), "rgb")) {
      size_t close = v.find(')', i);
      size_t end = close == std::string_view::npos ? v.size() : close + 1;
      return Dup(v.substr(i, end - i), kWordMax);
    }
    size_t end = i;
    while (end < v.size() && !IsBlank(v[end])) ++end;
    std::string_view word = v.substr(i, end - i);
    if (word[0] == '#') return Dup(word, kWordMax);
    if (!IsDigit(word[0]) && word[0] != '.' && word[0] != '-' && word[0] != '+' && !IsStyleKeyword(word))
      return Dup(word, kWordMax);
    i = end;
  }
  return nullptr;
}

// A property of three parts or more: border-top-width and its kin.
char* FindSideAspect(const styledecl_info* list, std::string_view p) {
  size_t lastDash = p.rfind('-');
  std::string_view q = p.substr(0, lastDash);
  std::string_view aspect = p.substr(lastDash + 1);
  if (!StartsNoCase(q, "border")) return nullptr;
  const styledecl_info* decider = FindDecl(list, q);
  const bool namedQ = decider != nullptr;
  if (!decider) {
    for (const styledecl_info* d = list; d && !decider; d = d->Next)
      if (d->Name && d->Name[0] && StartsNoCase(q, d->Name)) decider = d;
  }
  if (decider) {
    std::string_view v = decider->Value ? decider->Value : "";
    bool hasBlank = false;
    for (char c : v) hasBlank = hasBlank || IsBlank(c);
    if (aspect == "width") {
      if (!hasBlank) return Whole(decider);
      std::string_view number = FirstNumberWord(v);
      if (!number.empty()) return Dup(number, kWordMax);
      if (!namedQ) return Dup("");
      for (const char* word : {"thick", "thin", "medium"})
        if (ContainsNoCase(v, word)) return Dup(word);
      return nullptr;
    }
    if (aspect == "style") {
      size_t blank = 0;
      while (blank < v.size() && !IsBlank(v[blank])) ++blank;
      if (blank >= v.size()) return nullptr;
      size_t at = blank;
      while (at < v.size() && IsBlank(v[at])) ++at;
      size_t end = at;
      while (end < v.size() && !IsBlank(v[end])) ++end;
      return Dup(v.substr(at, end - at), kWordMax);
    }
    if (aspect == "color") {
      if (!hasBlank) return Whole(decider);
      return PickColourWord(v);
    }
    return nullptr;
  }
  const char* family = aspect == "width" ? "border-width" : aspect == "style" ? "border-style"
                       : aspect == "color" ? "border-color" : nullptr;
  if (!family) return nullptr;
  const styledecl_info* d = FindDecl(list, family);
  if (!d) return nullptr;
  Words w(d->Value);
  if (w.count == 0) return nullptr;
  int side = SideIndex(q, "border");
  return side < 0 ? Dup("") : Dup(FourSide(w, side), kSideWordMax);
}

// The family's names in its order. When the asked aspect is one of the
// family's sub-parts, names that end in another sub-part are passed over:
// border-style must not answer with a border-color.
char* FromShorthandFamily(const styledecl_info* list, std::string_view prefix, std::string_view aspect) {
  const shorthandfamily_info* row = nullptr;
  for (size_t i = 0; i < std::size(ShorthandFamilies) && i < 999; ++i) {
    int order = std::string_view(ShorthandFamilies[i].family).compare(prefix);
    if (order == 0) row = &ShorthandFamilies[i];
    if (order >= 0) break;
  }
  if (!row || (!row->parts[0] && !row->subParts[0])) return nullptr;
  auto tryName = [&](const std::string& name) -> char* {
    const styledecl_info* d = FindDecl(list, name);
    return d ? Whole(d) : nullptr;
  };
  bool aspectIsSubPart = false;
  for (size_t sub = 0; sub < 10 && row->subParts[sub]; ++sub) aspectIsSubPart |= aspect == row->subParts[sub];
  for (size_t slot = 0; slot < 10 && row->parts[slot]; ++slot) {
    std::string name(prefix);
    if (row->parts[slot][0]) name += std::string("-") + row->parts[slot];
    for (size_t sub = 0; sub < 10 && row->subParts[sub]; ++sub) {
      if (aspectIsSubPart && aspect != row->subParts[sub]) continue;
      if (char* v = tryName(name + "-" + row->subParts[sub])) return v;
    }
    if (char* v = tryName(name)) return v;
  }
  return tryName(std::string(prefix));
}

// A property of two parts: prefix-aspect.
char* FindShorthandPart(const styledecl_info* list, std::string_view p) {
  // Every shorthand family (background, border, margin, padding) begins
  // with one of these letters; p is in lower case.
  if (p.empty() || (p[0] != 'b' && p[0] != 'm' && p[0] != 'p')) return nullptr;
  size_t dash = p.find('-');
  std::string_view prefix = p.substr(0, dash);
  std::string_view aspect = p.substr(dash + 1);
  if (StartsNoCase(p, "border")) {
    for (const styledecl_info* d = list; d; d = d->Next) {
      if (!d->Name) continue;
      std::string_view n = d->Name;
      if (SameNoCase(n, "border-width")) {
        Words w(d->Value);
        if (w.count == 0) return nullptr;
        int side = SideIndex(p, "border");
        return side < 0 ? Dup("") : Dup(FourSide(w, side), kSideWordMax);
      }
      if (SameNoCase(n, "border") || SameNoCase(n, "border-left") || SameNoCase(n, "border-right") ||
          SameNoCase(n, "border-top") || SameNoCase(n, "border-bottom"))
        return PickFromBorderShorthand(d->Value, aspect);
    }
  }
  if (p == "background-color") {
    if (const styledecl_info* d = FindDecl(list, "background")) {
      Words w(d->Value, 1);
      return Dup(w.count ? w.word[0] : std::string_view(), kWordMax);
    }
  }
  if (prefix == "margin" || prefix == "padding" || prefix == "background") {
    if (Tracing() && prefix != "background")
      HostLogText("FindStyleValueInternal: propname=%s Step 39", 0, std::string(p).c_str());
    const styledecl_info* d = FindDecl(list, prefix);
    if (!d) return nullptr;
    Words w(d->Value);
    if (w.count == 0) return nullptr;
    static const char* const kBoxSides[4] = {"top", "right", "bottom", "left"};
    static const char* const kBackground[4] = {"color", "repeat", "image", "position"};
    const char* const* names = prefix == "background" ? kBackground : kBoxSides;
    for (int i = 0; i < 4; ++i)
      if (aspect == names[i]) return Dup(FourSide(w, i), kSideWordMax);
    return Dup("0in");
  }
  return FromShorthandFamily(list, prefix, aspect);
}

const htmlattr_info* FindAttr(const htmlnode_info* node, const char* name) {
  for (const htmlattr_info* a = node ? node->Attributes : nullptr; a; a = a->Next)
    if (a->Name && SameNoCaseC(a->Name, name)) return a;
  return nullptr;
}

// The cached list of the node's style attribute. A style that gives no
// declaration is cached as one nameless entry, so it is parsed only once.
const styledecl_info* InlineStyle(htmlnode_info* node) {
  if (const styledecl_info* held = NodeStyle(node)) return held;
  const htmlattr_info* style = FindAttr(node, "style");
  if (!style) return nullptr;
  styledecl_info* list = ParseStyleDeclarations(nullptr, style->Value ? style->Value : "");
  if (!list) list = InsertStyleDeclaration(nullptr, "", "");
  if (list && !HoldNodeStyle(node, list)) {
    FreeStyleDeclarations(list);
    return nullptr;
  }
  return list;
}

const styledecl_info* RuleDeclarations(cssrule_info* rule) {
  if (!rule->declarations) {
    styledecl_info* list = ParseStyleDeclarations(nullptr, rule->text);
    rule->declarations = list ? list : InsertStyleDeclaration(nullptr, "", "");
  }
  return rule->declarations;
}

char* SearchRules(cssrule_info* rules, const htmlnode_info* element, const char* name, bool loose) {
  for (cssrule_info* rule = rules; rule; rule = rule->next) {
    if (!rule->text || !MatchCSSRule(rule, element, loose)) continue;
    if (char* v = FindStyleValueInternal(RuleDeclarations(rule), name)) return v;
  }
  return nullptr;
}

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

}  // namespace

// The rules of a list that answer a name, in list order, with their
// answers. A rule's answer depends only on its declarations and the name, so
// a lookup need match only these rules against the node.
struct cssruleanswer_info {
  cssrule_info* rule;
  uint32_t ordinal;  // the rule's place in its list
  std::string value;
};

struct cssanswer_index {
  cssrule_info* head = nullptr;        // the list's first rule, which holds the index
  const cssrule_info* last = nullptr;  // the list's last rule when the answers were gathered
  std::unordered_map<std::string, std::vector<cssruleanswer_info>, NameHash, std::equal_to<>> byName;
  // Names asked lately by where their text lies: the import asks the same
  // few names from the same places again and again. An entry serves only
  // when the text there is still the name.
  struct Recent {
    const char* at = nullptr;
    const std::string* name = nullptr;
    const std::vector<cssruleanswer_info>* answers = nullptr;
  };
  Recent recent[64];
  // The list's rules by the key of their subject, so that a node is matched
  // only against the rules that may match it: ".class" for a subject with a
  // class, "<element" for one with an element name alone (both in lower
  // case), and the rules without either (they may match any node) apart.
  // A subject with a class matches only a node whose class attribute is that
  // class; one with an element alone, strictly, only a node without a class
  // (or with an empty one), loosely any node of its element.
  std::vector<std::string> keys;                // by key number
  std::vector<std::vector<uint32_t>> keyRules;  // rule places by key number, in list order
  std::vector<uint32_t> slots;                  // key number + 1 by hash; 0 is free
  std::vector<cssrule_info*> rules;             // by place
  std::vector<uint32_t> ruleKey;                // key number by place; kUnkeyed for none
  std::vector<uint32_t> unkeyed;                // places of the rules without a key
  // A bit per KeyMark of the keys there are, so that most nodes are told
  // apart without hashing their names.
  uint64_t classMarks = 0, elementMarks = 0;
  bool keysGathered = false;
  // The first letters (lower case) of every declared name in the list, so
  // that asking whether a letter is declared costs one test, not a walk.
  std::bitset<256> letters;
  bool lettersGathered = false;
  size_t examined = 0;  // rules matched against nodes through the index
  static constexpr uint32_t kUnkeyed = 0xFFFFFFFFu;
};

void cssanswerindex_free::operator()(cssanswer_index* index) const { delete index; }

bool csspropertyanswers_info::any() const { return (first && !first->empty()) || (second && !second->empty()); }

namespace {

const cssrule_info* LastRule(const cssrule_info* rules) {
  while (rules->next) rules = rules->next;
  return rules;
}

// Every answer of FindStyleValueInternal comes from a declaration whose
// name begins with the asked name's letter (the name itself, a shorthand of
// its family, or a prefix of it), so a list without one answers nothing.
bool HasNameLetter(const styledecl_info* list, char letter) {
  for (const styledecl_info* d = list; d; d = d->Next)
    if (d->Name && Lower(d->Name[0]) == letter) return true;
  return false;
}

void ClearKeys(cssanswer_index& index) {
  index.keys.clear();
  index.keyRules.clear();
  index.slots.clear();
  index.rules.clear();
  index.ruleKey.clear();
  index.unkeyed.clear();
  index.classMarks = index.elementMarks = 0;
  index.keysGathered = false;
}

// The index of the list headed by rules, emptied when rules were added since
// it was filled; null when memory runs out.
cssanswer_index* IndexOf(cssrule_info* rules) {
  cssanswer_index* index = rules->answers.get();
  if (!index) {
    index = new (std::nothrow) cssanswer_index;
    if (!index) return nullptr;
    rules->answers.reset(index);
    index->head = rules;
    index->last = LastRule(rules);
  } else if (index->last->next) {
    // Rules were added (a later style element): gather again.
    index->byName.clear();
    for (cssanswer_index::Recent& r : index->recent) r = {};
    ClearKeys(*index);
    index->lettersGathered = false;
    index->last = LastRule(rules);
  }
  return index;
}

constexpr char kClassKey = '.';
constexpr char kElementKey = '<';

// The hash of a key: its mark, then its text in lower case.
uint32_t KeyHash(char mark, const char* text) {
  uint32_t h = 2166136261u ^ static_cast<uint8_t>(mark);
  h *= 16777619u;
  for (; *text; ++text) {
    h ^= static_cast<uint8_t>(Lower(*text));
    h *= 16777619u;
  }
  return h;
}

bool SameKey(const std::string& key, char mark, const char* text) {
  if (key[0] != mark) return false;
  size_t i = 1;
  for (; *text; ++text, ++i)
    if (i >= key.size() || key[i] != Lower(*text)) return false;
  return i == key.size();
}

// A bit of a key text's first two characters, in lower case.
uint64_t KeyMark(const char* text) {
  const unsigned first = static_cast<uint8_t>(Lower(text[0]));
  const unsigned second = first ? static_cast<uint8_t>(Lower(text[1])) : 0;
  return uint64_t{1} << ((first * 7 + second) & 63);
}

// FindKey's search of the table, for a text whose mark is set.
[[gnu::noinline]] uint32_t ProbeKey(const cssanswer_index& index, char mark, const char* text) {
  const size_t mask = index.slots.size() - 1;
  for (size_t i = KeyHash(mark, text) & mask;; i = (i + 1) & mask) {
    const uint32_t slot = index.slots[i];
    if (!slot) return cssanswer_index::kUnkeyed;
    if (SameKey(index.keys[slot - 1], mark, text)) return slot - 1;
  }
}

// The key number of mark and text; kUnkeyed when no rule has it.
inline uint32_t FindKey(const cssanswer_index& index, char mark, const char* text) {
  if (!((mark == kClassKey ? index.classMarks : index.elementMarks) & KeyMark(text)))
    return cssanswer_index::kUnkeyed;
  return ProbeKey(index, mark, text);
}

// Fills the key table of the index's list; false when memory runs out (the
// table is then left empty).
bool FillKeys(cssanswer_index& index) {
  try {
    std::vector<std::pair<char, const char*>> ruleKeys;
    for (cssrule_info* rule = index.head; rule; rule = rule->next) {
      const cssselector_info* subject = rule->selector;
      std::pair<char, const char*> key{0, nullptr};
      if (subject && subject->class_name && subject->class_name[0])
        key = {kClassKey, subject->class_name};
      else if (subject && subject->element && subject->element[0])
        key = {kElementKey, subject->element};
      ruleKeys.push_back(key);
      index.rules.push_back(rule);
    }
    size_t size = 16;
    while (size < ruleKeys.size() * 2) size *= 2;
    index.slots.assign(size, 0);
    for (uint32_t place = 0; place < ruleKeys.size(); ++place) {
      const auto [mark, text] = ruleKeys[place];
      if (!mark) {
        index.ruleKey.push_back(cssanswer_index::kUnkeyed);
        index.unkeyed.push_back(place);
        continue;
      }
      uint32_t key = FindKey(index, mark, text);
      if (key == cssanswer_index::kUnkeyed) {
        key = static_cast<uint32_t>(index.keys.size());
        std::string lowered(1, mark);
        for (const char* c = text; *c; ++c) lowered += Lower(*c);
        index.keys.push_back(std::move(lowered));
        index.keyRules.emplace_back();
        size_t i = KeyHash(mark, text) & (size - 1);
        while (index.slots[i]) i = (i + 1) & (size - 1);
        index.slots[i] = key + 1;
      }
      index.ruleKey.push_back(key);
      index.keyRules[key].push_back(place);
      (mark == kClassKey ? index.classMarks : index.elementMarks) |= KeyMark(text);
    }
  } catch (const std::bad_alloc&) {
    ClearKeys(index);
    return false;
  }
  index.keysGathered = true;
  return true;
}

bool GatherKeys(cssanswer_index& index) { return index.keysGathered || FillKeys(index); }

// The first class attribute of the element, as the matching reads it.
const htmlattr_info* ClassAttribute(const htmlnode_info* element) {
  for (const htmlattr_info* a = element->Attributes; a; a = a->Next)
    if (a->Name && SameNoCaseC(a->Name, "class")) return a;
  return nullptr;
}

// The keys whose rules may match an element as a subject (besides the
// unkeyed rules), strictly and loosely, looked up on first need; kUnkeyed
// when no rule has the key.
class ElementKeys {
 public:
  ElementKeys(cssanswer_index* index, const htmlnode_info* element) : index_(index), element_(element) {}
  // The element's class attribute found beforehand (null: it has none).
  ElementKeys(cssanswer_index* index, const htmlnode_info* element, const htmlattr_info* classAttribute)
      : index_(index), element_(element), classKnown_(true), class_(classAttribute) {}
  uint32_t of(bool loose) {
    if (!found_) find();
    return loose ? loose_ : strict_;
  }

 private:
  void find() {
    found_ = true;
    loose_ = FindKey(*index_, kElementKey, element_->Element);
    strict_ = loose_;
    if (const htmlattr_info* c = classKnown_ ? class_ : ClassAttribute(element_))
      strict_ = !c->Value ? cssanswer_index::kUnkeyed : c->Value[0] ? FindKey(*index_, kClassKey, c->Value) : loose_;
  }
  cssanswer_index* index_;
  const htmlnode_info* element_;
  bool classKnown_ = false;
  const htmlattr_info* class_ = nullptr;
  bool found_ = false;
  uint32_t strict_ = cssanswer_index::kUnkeyed, loose_ = cssanswer_index::kUnkeyed;
};

const std::vector<cssruleanswer_info>* AnswersOf(cssrule_info* rules, const char* name) {
  if (!rules) return nullptr;
  cssanswer_index* index = IndexOf(rules);
  if (!index) return nullptr;
  cssanswer_index::Recent& recent = index->recent[(reinterpret_cast<uintptr_t>(name) >> 3) & 63];
  if (recent.at == name && std::strncmp(name, recent.name->c_str(), kPropertyNameMax) == 0) return recent.answers;
  const std::string_view key(name, strnlen(name, kPropertyNameMax));
  auto found = index->byName.find(key);
  if (found != index->byName.end()) {
    recent = {name, &found->first, &found->second};
    return &found->second;
  }
  std::vector<cssruleanswer_info> answers;
  const char letter = Lower(name[0]);
  uint32_t place = 0;
  for (cssrule_info* rule = rules; rule; rule = rule->next, ++place) {
    if (!rule->text) continue;
    const styledecl_info* declarations = RuleDeclarations(rule);
    if (!HasNameLetter(declarations, letter)) continue;  // the look-up's own first test, without the call
    char* v = FindStyleValueInternal(declarations, name);
    if (!v) continue;
    answers.push_back({rule, place, v});
    FreeParserBlock(v);
  }
  auto added = index->byName.emplace(std::string(key), std::move(answers)).first;
  recent = {name, &added->first, &added->second};
  return &added->second;
}

csspropertyanswers_info AnswersOfBoth(cssrule_info* rules1, cssrule_info* rules2, const char* name) {
  csspropertyanswers_info a;
  a.first = AnswersOf(rules1, name);
  a.second = AnswersOf(rules2, name);
  a.firstIndex = a.first ? rules1->answers.get() : nullptr;
  a.secondIndex = a.second ? rules2->answers.get() : nullptr;
  a.usable = (!rules1 || a.first) && (!rules2 || a.second);
  return a;
}

// Up to this many answering rules are matched one by one; more are first
// narrowed to the rules whose subject key fits the node.
constexpr size_t kFewAnswers = 4;

// The first answer, in list order, whose rule matches element.
char* SearchAnswers(cssanswer_index* index, const std::vector<cssruleanswer_info>* answers,
                    const htmlnode_info* element, ElementKeys& keys, bool loose) {
  if (!answers || answers->empty()) return nullptr;
  auto matches = [&](const cssruleanswer_info& a) {
    ++index->examined;
    return a.rule->text && MatchCSSRule(a.rule, element, loose);
  };
  auto take = [](const cssruleanswer_info& a) {
    return DupParserTextN(a.value.data(), static_cast<int>(a.value.size()));
  };
  if (answers->size() <= kFewAnswers || !GatherKeys(*index)) {
    for (const cssruleanswer_info& a : *answers)
      if (matches(a)) return take(a);
    return nullptr;
  }
  const uint32_t key = keys.of(loose);
  const std::vector<uint32_t>* keyed = key == cssanswer_index::kUnkeyed ? nullptr : &index->keyRules[key];
  const std::vector<uint32_t>& unkeyed = index->unkeyed;
  if (answers->size() <= (keyed ? keyed->size() : 0) + unkeyed.size()) {
    // Fewer answers than rules that may match: pass over the answers of other keys.
    for (const cssruleanswer_info& a : *answers) {
      const uint32_t k = index->ruleKey[a.ordinal];
      if ((k == key || k == cssanswer_index::kUnkeyed) && matches(a)) return take(a);
    }
    return nullptr;
  }
  // The rules that may match, in list order (both lists are), each looked
  // up among the answers.
  auto at = answers->begin();
  for (size_t i = 0, j = 0;;) {
    uint32_t place;
    if (keyed && i < keyed->size() && (j >= unkeyed.size() || (*keyed)[i] < unkeyed[j]))
      place = (*keyed)[i++];
    else if (j < unkeyed.size())
      place = unkeyed[j++];
    else
      return nullptr;
    at = std::lower_bound(at, answers->end(), place,
                          [](const cssruleanswer_info& a, uint32_t p) { return a.ordinal < p; });
    if (at == answers->end()) return nullptr;
    if (at->ordinal == place && matches(*at)) return take(*at);
  }
}

// The rules' value for the nearest element at or above node.
char* RulesValue(htmlnode_info* node, const csspropertyanswers_info& a) {
  if (!a.any()) return nullptr;
  htmlnode_info* element = node;
  while (element && !(element->Element && (element->Type == NodeStart || element->Type == NodeEmpty)))
    element = element->Parent;
  if (!element) return nullptr;
  ElementKeys firstKeys(a.firstIndex, element), secondKeys(a.secondIndex, element);
  for (bool loose : {false, true}) {
    if (char* v = SearchAnswers(a.firstIndex, a.first, element, firstKeys, loose)) return v;
    if (char* v = SearchAnswers(a.secondIndex, a.second, element, secondKeys, loose)) return v;
  }
  return nullptr;
}

// OwnValue without tracing, the rules' answers for the name given.
char* QuietOwnValue(htmlnode_info* node, const char* name, cssrule_info* rules1, cssrule_info* rules2,
                    const csspropertyanswers_info& a) {
  if (!node || !name || !name[0]) return nullptr;
  char* v = FindStyleValueInternal(InlineStyle(node), name);
  if (!v && (rules1 || rules2)) v = a.usable ? RulesValue(node, a) : FindStyleValueFromCSSRules(node, name, rules1, rules2);
  return v;
}

char* OwnValue(htmlnode_info* node, const char* name, cssrule_info* rules1, cssrule_info* rules2, bool trace) {
  if (!node || !name || !name[0]) return nullptr;
  if (!trace) return QuietOwnValue(node, name, rules1, rules2, AnswersOfBoth(rules1, rules2, name));
  if (trace) HostLogText("FindStyleValue: propname=%s", 0, name);
  const styledecl_info* inline_ = InlineStyle(node);
  if (trace) HostLogText("FindStyleValue: about to look internal for propname=%s", 0, name);
  char* v = FindStyleValueInternal(inline_, name);
  if (trace) HostLogText("FindStyleValue: finished looking internally for propname=%s", 0, name);
  if (!v && (rules1 || rules2)) v = FindStyleValueFromCSSRules(node, name, rules1, rules2);
  return v;
}


}  // namespace

char* FindStyleValueInternal(const styledecl_info* list, const char* name) {
  if (!name || !name[0]) return nullptr;
  const bool trace = Tracing();
  if (!list && !trace) return nullptr;  // no declaration answers anything
  if (!trace && !HasNameLetter(list, Lower(name[0]))) return nullptr;
  // The name in lower case, on the stack: names are short and asked often.
  char lowered[kPropertyNameMax + 1];
  const size_t length = strnlen(name, kPropertyNameMax);
  for (size_t i = 0; i < length; ++i) lowered[i] = Lower(name[i]);
  lowered[length] = '\0';
  const std::string_view p(lowered, length);
  if (trace) HostLogText("FindStyleValueInternal: propname=%s", 0, lowered);
  for (const styledecl_info* d = list; d; d = d->Next) {
    if (trace) HostLogText("FindStyleValueInternal: propname=%s Step 1 (prop_->name=%s)", 0, lowered,
                           d->Name ? d->Name : "(null)");
    if (d->Name && SameNoCaseC(d->Name, lowered)) {
      if (trace)
        HostLogText("FindStyleValueInternal: found propname=%s value=%s", 0, lowered, d->Value ? d->Value : "");
      return Whole(d);
    }
    if (trace) {
      HostLogText("FindStyleValueInternal: propname=%s Step 1a (prop_->name=%s)", 0, lowered,
                  d->Name ? d->Name : "(null)");
      HostLogText(d->Next ? "FindStyleValueInternal: propname=%s Step 1b next is NOT null"
                          : "FindStyleValueInternal: propname=%s Step 1b next is null",
                  0, lowered);
    }
  }
  size_t dashes = 0;
  for (char c : p) dashes += c == '-';
  if (dashes == 0) return nullptr;
  if (dashes == 1) return FindShorthandPart(list, p);
  return FindSideAspect(list, p);
}

char* FindStyleValueFromCSSRules(htmlnode_info* node, const char* name, cssrule_info* rules1,
                                 cssrule_info* rules2) {
  if (!name) return nullptr;
  const bool trace = Tracing();
  if (!trace) {
    const csspropertyanswers_info a = AnswersOfBoth(rules1, rules2, name);
    if (a.usable) return RulesValue(node, a);
  }
  if (trace) HostLogText("FindStyleValueFromCSSRules propname=%s", 0, name);
  if (trace) HostLogText("FindStyleValueFromCSSRules propname=%s Step 1", 0, name);
  htmlnode_info* element = node;
  while (element && !(element->Element && (element->Type == NodeStart || element->Type == NodeEmpty)))
    element = element->Parent;
  if (!element) return nullptr;
  if (trace) HostLogText("FindStyleValueFromCSSRules propname=%s Step 2", 0, name);
  char* first = SearchRules(rules1, element, name, false);
  char* second = SearchRules(rules2, element, name, false);
  if (!first && !second) {
    if (trace) HostLogText("FindStyleValueFromCSSRules propname=%s Step 3", 0, name);
    first = SearchRules(rules1, element, name, true);
    second = SearchRules(rules2, element, name, true);
  }
  if (trace) HostLogText("FindStyleValueFromCSSRules propname=%s Step 27", 0, name);
  if (first) {
    if (second) FreeParserBlock(second);
    return first;
  }
  return second;
}

char* FindStyleValue(htmlnode_info* node, const char* name, cssrule_info* rules1, cssrule_info* rules2) {
  return OwnValue(node, name, rules1, rules2, Tracing());
}

bool MayHaveStyleValues(htmlnode_info* node, cssrule_info* rules1, cssrule_info* rules2) {
  if (!node || Tracing()) return true;
  // The node's style and class attributes in one pass.
  const htmlattr_info* classAttribute = nullptr;
  for (const htmlattr_info* a = node->Attributes; a; a = a->Next) {
    if (!a->Name) continue;
    const char first = Lower(a->Name[0]);
    if (first == 's' && SameNoCaseC(a->Name, "style")) return true;
    if (first == 'c' && !classAttribute && SameNoCaseC(a->Name, "class")) classAttribute = a;
  }
  if (!rules1 && !rules2) return false;  // no style attribute and no rule to match
  htmlnode_info* element = node;
  while (element && !(element->Element && (element->Type == NodeStart || element->Type == NodeEmpty)))
    element = element->Parent;
  if (!element) return false;
  if (element != node) classAttribute = ClassAttribute(element);
  auto matches = [element](cssrule_info* rule) {
    return rule->text && (MatchCSSRule(rule, element, false) || MatchCSSRule(rule, element, true));
  };
  for (cssrule_info* rules : {rules1, rules2}) {
    if (!rules) continue;
    cssanswer_index* index = IndexOf(rules);
    if (!index || !GatherKeys(*index)) {
      for (cssrule_info* rule = rules; rule; rule = rule->next)
        if (matches(rule)) return true;
      continue;
    }
    // Only the rules of the element's keys, strict and loose, and the
    // unkeyed ones may match it either way.
    auto anyOf = [&](const std::vector<uint32_t>& places) {
      for (uint32_t place : places) {
        ++index->examined;
        if (matches(index->rules[place])) return true;
      }
      return false;
    };
    ElementKeys keys(index, element, classAttribute);
    const uint32_t strictKey = keys.of(false);
    const uint32_t looseKey = keys.of(true);
    if (strictKey != cssanswer_index::kUnkeyed && anyOf(index->keyRules[strictKey])) return true;
    if (looseKey != strictKey && looseKey != cssanswer_index::kUnkeyed && anyOf(index->keyRules[looseKey]))
      return true;
    if (anyOf(index->unkeyed)) return true;
  }
  return false;
}

bool StyleLookupsTraced() { return Tracing(); }

bool MayDeclareLetter(htmlnode_info* node, cssrule_info* rules1, cssrule_info* rules2, char letter) {
  if (!node || Tracing()) return true;
  if (HasNameLetter(InlineStyle(node), letter)) return true;
  for (cssrule_info* rules : {rules1, rules2}) {
    if (!rules) continue;
    cssanswer_index* index = IndexOf(rules);
    if (!index) {
      for (cssrule_info* rule = rules; rule; rule = rule->next)
        if (rule->text && HasNameLetter(RuleDeclarations(rule), letter)) return true;
      continue;
    }
    if (!index->lettersGathered) {
      index->letters.reset();
      for (cssrule_info* rule = rules; rule; rule = rule->next) {
        if (!rule->text) continue;
        for (const styledecl_info* d = RuleDeclarations(rule); d; d = d->Next)
          if (d->Name) index->letters.set(static_cast<uint8_t>(Lower(d->Name[0])));
      }
      index->lettersGathered = true;
    }
    if (index->letters.test(static_cast<uint8_t>(letter))) return true;
  }
  return false;
}

size_t CSSRulesExamined(const cssrule_info* rules) {
  return rules && rules->answers ? rules->answers->examined : 0;
}

bool ClimbMayHaveStyleValues(htmlnode_info* node, cssrule_info* rules1, cssrule_info* rules2) {
  const int barrier = StyleClimbBarrier(node);
  for (htmlnode_info* n = node; n; n = n->Parent) {
    if (n != node && barrier != kClimbAny && StyleClimbBarrier(n) != barrier) return false;
    if (MayHaveStyleValues(n, rules1, rules2)) return true;
  }
  return false;
}

namespace {

// A name FindStyleValueInternal answers only from a declaration of that very
// name: one without a dash, or one that belongs to no shorthand family (every
// family begins with b, m or p).
bool PlainName(const char* name) {
  const size_t length = strnlen(name, kPropertyNameMax);
  if (length == kPropertyNameMax) return false;  // compared by its first characters only
  const char first = Lower(name[0]);
  return (first != 'b' && first != 'm' && first != 'p') || !std::memchr(name, '-', length);
}

}  // namespace

csspropertyanswers_info CSSPropertyAnswers(const char* name, cssrule_info* rules1, cssrule_info* rules2) {
  if (!name || !name[0]) return {};
  csspropertyanswers_info a = AnswersOfBoth(rules1, rules2, name);
  a.plainName = PlainName(name);
  a.nameLength = a.plainName ? static_cast<uint32_t>(std::strlen(name)) : 0;
  return a;
}

char* FindStyleValueWith(htmlnode_info* node, const char* name, const csspropertyanswers_info& answers,
                         cssrule_info* rules1, cssrule_info* rules2) {
  if (Tracing()) return FindStyleValue(node, name, rules1, rules2);
  return QuietOwnValue(node, name, rules1, rules2, answers);
}

// One style text's declarations and the answers asked of them.
struct inlinestyleanswers_info {
  struct Answer {
    // The name's first and last eight bytes (zero-padded): names of one
    // family share their start, and differ in their end.
    uint64_t head, tail;
    std::string name;  // as asked
    char* value;       // FindStyleValueInternal's answer; null: none
  };
  styledecl_info* list = nullptr;
  // Grows as names are asked; mutable, as the answers are the text's
  // whoever asks.
  mutable std::vector<Answer> answers;
  // The answer after the one found last: nodes of one text are mostly asked
  // the same names in the same order.
  mutable size_t next = 0;
  bool matches(const Answer& a, uint64_t head, uint64_t tail, const char* name, size_t length) const {
    constexpr size_t kPart = sizeof(uint64_t);
    return a.head == head && a.tail == tail && a.name.size() == length &&
           (length <= 2 * kPart || std::memcmp(a.name.data() + kPart, name + kPart, length - 2 * kPart) == 0);
  }
  // The values of one list of names asked at once (FindKeptStyleValuesWith
  // without rules): every node of the text is asked the same list, which
  // is then read once. A value is kept here and handed out as a copy.
  struct ValueSet {
    const char* const* names;
    size_t count;
    uint32_t wanted;
    std::vector<char*> values;
  };
  mutable std::vector<ValueSet> valueSets;
  static constexpr size_t kMaxValueSets = 4;
};

constexpr size_t kMaxKeptStyleTexts = 4096;
constexpr size_t kMaxKeptCellLooks = 256;  // and as many records' bytes

// The entries of a map of keys found last, so that a key asked again soon
// (the cells of a row, the records of every table alike) is compared
// instead of hashed. The map's entries never move or go while it lives.
template <typename Value>
struct recentkeys_info {
  static constexpr size_t kKept = 8;
  struct Entry {
    const std::string* key = nullptr;
    const Value* value = nullptr;
  };
  Entry entries[kKept];
  size_t next = 0;
  // The key's entry; an empty one when the map has none.
  template <typename Map>
  Entry find(const Map& map, std::string_view key) {
    for (const Entry& e : entries)
      if (e.key && e.key->size() == key.size() && std::memcmp(e.key->data(), key.data(), key.size()) == 0) return e;
    const auto found = map.find(key);
    if (found == map.end()) return {};
    return keep(&found->first, &found->second);
  }
  Entry keep(const std::string* key, const Value* value) {
    entries[next] = {key, value};
    next = (next + 1) % kKept;
    return {key, value};
  }
};

struct inlineanswers_info {
  std::unordered_map<std::string, inlinestyleanswers_info, NameHash, std::equal_to<>> byText;
  // The two texts asked last, the latest first: a node's look-ups come in a
  // row, and the cells of a row mostly take turns between two styles.
  const std::string* lastText[2] = {};
  const inlinestyleanswers_info* lastAnswers[2] = {};
  std::unordered_map<std::string, CellLook, NameHash, std::equal_to<>> cellLooks;
  std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> recordBytes;
  recentkeys_info<inlinestyleanswers_info> recentTexts;
  recentkeys_info<CellLook> recentLooks;
  recentkeys_info<std::string> recentBytes;
  inlineanswers_info() = default;
  inlineanswers_info(const inlineanswers_info&) = delete;
  inlineanswers_info& operator=(const inlineanswers_info&) = delete;
  ~inlineanswers_info() {
    for (auto& kept : byText) {
      if (kept.second.list) FreeStyleDeclarations(kept.second.list);
      for (inlinestyleanswers_info::Answer& a : kept.second.answers) FreeParserBlock(a.value);
      for (inlinestyleanswers_info::ValueSet& set : kept.second.valueSets)
        for (char* v : set.values) FreeParserBlock(v);
    }
  }
};

inlineanswers_info* NewInlineAnswers() { return new (std::nothrow) inlineanswers_info; }

void FreeInlineAnswers(inlineanswers_info* kept) { delete kept; }

const inlinestyleanswers_info* KeptInlineAnswers(inlineanswers_info* kept, htmlnode_info* node, bool* served) {
  *served = false;
  if (!kept || !node || Tracing()) return nullptr;
  const htmlattr_info* style = FindAttr(node, "style");
  if (!style) {
    *served = true;  // no declarations: no answers
    return nullptr;
  }
  const char* text = style->Value ? style->Value : "";
  if (kept->lastAnswers[0] && std::strcmp(kept->lastText[0]->c_str(), text) == 0) {
    *served = true;
    return kept->lastAnswers[0];
  }
  if (kept->lastAnswers[1] && std::strcmp(kept->lastText[1]->c_str(), text) == 0) {
    std::swap(kept->lastText[0], kept->lastText[1]);
    std::swap(kept->lastAnswers[0], kept->lastAnswers[1]);
    *served = true;
    return kept->lastAnswers[0];
  }
  try {
    auto recent = kept->recentTexts.find(kept->byText, std::string_view(text));
    if (!recent.key) {
      // A page of ever new style texts keeps no more than its first ones:
      // the rest are asked the usual way, and memory stays bounded.
      if (kept->byText.size() >= kMaxKeptStyleTexts) return nullptr;
      styledecl_info* list = ParseStyleDeclarations(nullptr, text);
      decltype(kept->byText)::iterator found;
      try {
        found = kept->byText.try_emplace(std::string(text)).first;
      } catch (const std::bad_alloc&) {
        if (list) FreeStyleDeclarations(list);
        throw;
      }
      found->second.list = list;
      recent = kept->recentTexts.keep(&found->first, &found->second);
    }
    kept->lastText[1] = kept->lastText[0];
    kept->lastAnswers[1] = kept->lastAnswers[0];
    kept->lastText[0] = recent.key;
    kept->lastAnswers[0] = recent.value;
    *served = true;
    return kept->lastAnswers[0];
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const CellLook* KeptCellLook(inlineanswers_info* kept, std::string_view key) {
  if (!kept || Tracing()) return nullptr;
  return kept->recentLooks.find(kept->cellLooks, key).value;
}

void KeepCellLook(inlineanswers_info* kept, std::string_view key, const CellLook& look) {
  if (!kept || Tracing() || kept->cellLooks.size() >= kMaxKeptCellLooks) return;
  try {
    kept->cellLooks.try_emplace(std::string(key), look);
  } catch (const std::bad_alloc&) {
    // not kept: made again when next asked
  }
}

const std::string* KeptRecordBytes(inlineanswers_info* kept, std::string_view key) {
  if (!kept || Tracing()) return nullptr;
  return kept->recentBytes.find(kept->recordBytes, key).value;
}

void KeepRecordBytes(inlineanswers_info* kept, std::string_view key, std::string_view bytes) {
  if (!kept || Tracing() || kept->recordBytes.size() >= kMaxKeptCellLooks) return;
  try {
    kept->recordBytes.try_emplace(std::string(key), bytes);
  } catch (const std::bad_alloc&) {
    // not kept: made again when next asked
  }
}

bool MayDeclareBorderBox(inlineanswers_info* kept, htmlnode_info* node) {
  if (!node || Tracing()) return true;
  bool served = false;
  const inlinestyleanswers_info* own = KeptInlineAnswers(kept, node, &served);
  for (const styledecl_info* d = served ? (own ? own->list : nullptr) : InlineStyle(node); d; d = d->Next) {
    if (!d->Name || Lower(d->Name[0]) != 'b') continue;
    const std::string_view name = d->Name;
    if (!StartsNoCase(name, "background") && !SameNoCase(name, "border-collapse") && !SameNoCase(name, "border-spacing"))
      return true;
  }
  return false;
}

const char* KeptAnswer(const inlinestyleanswers_info* answers, const char* name, bool* served) {
  *served = false;
  if (!name || !name[0]) return nullptr;
  if (!answers) {
    *served = true;
    return nullptr;
  }
  const size_t length = std::strlen(name);
  constexpr size_t kPart = sizeof(uint64_t);
  uint64_t head = 0, tail = 0;
  std::memcpy(&head, name, std::min(length, kPart));
  if (length > kPart) std::memcpy(&tail, name + length - kPart, kPart);
  const std::vector<inlinestyleanswers_info::Answer>& kept = answers->answers;
  const size_t count = kept.size();
  for (size_t step = 0, i = answers->next < count ? answers->next : 0; step < count; ++step, i = i + 1 < count ? i + 1 : 0) {
    if (answers->matches(kept[i], head, tail, name, length)) {
      answers->next = i + 1;
      *served = true;
      return kept[i].value;
    }
  }
  try {
    std::string asked(name, length);
    // Room first (growing as push_back would), so that the value found is
    // not lost to a failed push.
    std::vector<inlinestyleanswers_info::Answer>& list = answers->answers;
    if (list.size() == list.capacity()) list.reserve(std::max<size_t>(8, 2 * list.capacity()));
    char* value = FindStyleValueInternal(answers->list, name);
    answers->answers.push_back({head, tail, std::move(asked), value});
    answers->next = answers->answers.size();
    *served = true;
    return value;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const char* KeptInlineValue(inlineanswers_info* kept, htmlnode_info* node, const char* name, bool* served) {
  *served = false;
  if (!name || !name[0]) return nullptr;
  const inlinestyleanswers_info* answers = KeptInlineAnswers(kept, node, served);
  return *served ? KeptAnswer(answers, name, served) : nullptr;
}

char* FindKeptStyleValue(inlineanswers_info* kept, htmlnode_info* node, const char* name, cssrule_info* rules1,
                         cssrule_info* rules2) {
  bool served = false;
  const char* own = KeptInlineValue(kept, node, name, &served);
  if (!served) return FindStyleValue(node, name, rules1, rules2);
  if (own) return DupParserText(own);
  return rules1 || rules2 ? FindStyleValueFromCSSRules(node, name, rules1, rules2) : nullptr;
}

char* FindKeptStyleValueWith(inlineanswers_info* kept, htmlnode_info* node, const char* name,
                             const csspropertyanswers_info& answers, cssrule_info* rules1, cssrule_info* rules2) {
  bool served = false;
  const char* own = KeptInlineValue(kept, node, name, &served);
  if (!served) return FindStyleValueWith(node, name, answers, rules1, rules2);
  if (own) return DupParserText(own);
  if (!rules1 && !rules2) return nullptr;
  return answers.usable ? RulesValue(node, answers) : FindStyleValueFromCSSRules(node, name, rules1, rules2);
}

namespace {

// FindStyleValuesWith past its start, the node's own declarations given.
void valuesFrom(const styledecl_info* list, htmlnode_info* node, const char* const* names,
                const csspropertyanswers_info* answers, size_t count, uint32_t wanted, cssrule_info* rules1,
                cssrule_info* rules2, char** out) {
  auto asked = [&](size_t i) { return (wanted >> i & 1) && names[i] && names[i][0]; };
  uint32_t open = 0;  // plain names not yet found in the list
  for (size_t i = 0; i < count; ++i) {
    if (!asked(i)) continue;
    if (answers[i].plainName) open |= uint32_t{1} << i;
    else out[i] = FindStyleValueInternal(list, names[i]);
  }
  // The first declaration of each plain name, in one pass over the list;
  // only names of the declared name's length are compared.
  for (const styledecl_info* d = list; d && open; d = d->Next) {
    if (!d->Name) continue;
    const size_t length = strnlen(d->Name, kPropertyNameMax);
    for (uint32_t rest = open; rest; rest &= rest - 1) {
      const int i = std::countr_zero(rest);
      if (answers[i].nameLength == length && SameNoCaseC(d->Name, names[i])) {
        out[i] = Whole(d);
        open &= ~(uint32_t{1} << i);
      }
    }
  }
  if (!rules1 && !rules2) return;
  for (size_t i = 0; i < count; ++i) {
    if (!asked(i) || out[i]) continue;
    out[i] = answers[i].usable ? RulesValue(node, answers[i]) : FindStyleValueFromCSSRules(node, names[i], rules1, rules2);
  }
}

// The kept values of the names, copied into out (all null on entry);
// false when none are kept or a copy cannot be made (out stays all null).
bool copyKeptValues(const inlinestyleanswers_info& own, const char* const* names, size_t count, uint32_t wanted,
                    char** out) {
  for (const inlinestyleanswers_info::ValueSet& set : own.valueSets) {
    if (set.names != names || set.count != count || set.wanted != wanted) continue;
    for (size_t i = 0; i < count; ++i) {
      if (!set.values[i]) continue;
      out[i] = DupParserText(set.values[i]);
      if (out[i]) continue;
      for (size_t j = 0; j < i; ++j) {
        FreeParserBlock(out[j]);
        out[j] = nullptr;
      }
      return false;
    }
    return true;
  }
  return false;
}

// Keeps copies of the values made for the names; nothing is kept when
// memory runs out or the text keeps its bound of lists.
void keepValues(const inlinestyleanswers_info& own, const char* const* names, size_t count, uint32_t wanted,
                char* const* out) {
  if (own.valueSets.size() >= inlinestyleanswers_info::kMaxValueSets) return;
  std::vector<char*> values(count, nullptr);
  try {
    own.valueSets.reserve(own.valueSets.size() + 1);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!out[i]) continue;
    values[i] = DupParserText(out[i]);
    if (values[i]) continue;
    for (char* v : values) FreeParserBlock(v);
    return;
  }
  own.valueSets.push_back({names, count, wanted, std::move(values)});
}

}  // namespace

void FindStyleValuesWith(htmlnode_info* node, const char* const* names, const csspropertyanswers_info* answers,
                         size_t count, uint32_t wanted, cssrule_info* rules1, cssrule_info* rules2, char** out) {
  for (size_t i = 0; i < count; ++i) out[i] = nullptr;
  if (!node) return;
  if (Tracing()) {
    for (size_t i = 0; i < count; ++i)
      if ((wanted >> i & 1) && names[i] && names[i][0]) out[i] = FindStyleValue(node, names[i], rules1, rules2);
    return;
  }
  valuesFrom(InlineStyle(node), node, names, answers, count, wanted, rules1, rules2, out);
}

void FindKeptStyleValuesWith(inlineanswers_info* kept, htmlnode_info* node, const char* const* names,
                             const csspropertyanswers_info* answers, size_t count, uint32_t wanted,
                             cssrule_info* rules1, cssrule_info* rules2, char** out) {
  bool served = false;
  const inlinestyleanswers_info* own = KeptInlineAnswers(kept, node, &served);
  if (!served) return FindStyleValuesWith(node, names, answers, count, wanted, rules1, rules2, out);
  for (size_t i = 0; i < count; ++i) out[i] = nullptr;
  // Without rules the values are the text's alone.
  const bool textAlone = own && !rules1 && !rules2;
  if (textAlone && copyKeptValues(*own, names, count, wanted, out)) return;
  valuesFrom(own ? own->list : nullptr, node, names, answers, count, wanted, rules1, rules2, out);
  if (textAlone) keepValues(*own, names, count, wanted, out);
}

int32_t FindStyleInteger(htmlnode_info* node, const char* name, cssrule_info* rules1, cssrule_info* rules2,
                         int32_t fallback) {
  char* v = OwnValue(node, name, rules1, rules2, false);
  if (!v) return fallback;
  int32_t n = CssLeadingInteger(v);
  FreeParserBlock(v);
  return n;
}

int StyleClimbBarrier(const htmlnode_info* node) {
  if (!node || !node->Element || (node->Type != NodeStart && node->Type != NodeEmpty)) return kClimbAny;
  // The first letter leaves one or two names to compare.
  const char* e = node->Element;
  switch (Lower(e[0])) {
    case 'd': return SameNoCaseC(e, "div") ? kClimbBlocks : kClimbAny;
    case 'p': return SameNoCaseC(e, "p") ? kClimbBlocks : kClimbAny;
    case 'b': return SameNoCaseC(e, "blockquote") ? kClimbBlocks : kClimbAny;
    case 'c': return SameNoCaseC(e, "center") ? kClimbBlocks : kClimbAny;
    case 't':
      return SameNoCaseC(e, "td") || SameNoCaseC(e, "th") || SameNoCaseC(e, "tr") || SameNoCaseC(e, "table")
                 ? kClimbTableParts
                 : kClimbAny;
    default: return kClimbAny;
  }
}

namespace {

// One node's step of StyleAttrElem; answers for the property are given.
char* OwnAttrElem(htmlnode_info* n, const char* propertyName, const char* attributeName,
                  const char* const elements[3], uint16_t* kind, cssrule_info* rules1, cssrule_info* rules2,
                  const csspropertyanswers_info& answers, bool trace) {
  if (trace) HostLogText("StyleAttrElem: node_->element=%s", 0, n->Element ? n->Element : "(null)");
  if (propertyName) {
    char* v = trace ? FindStyleValue(n, propertyName, rules1, rules2)
                    : QuietOwnValue(n, propertyName, rules1, rules2, answers);
    if (v) {
      if (trace) HostLogText("StyleAttrElem: found propname with value=%s", 0, v);
      if (kind) *kind = STYLE_FOUND_PROPERTY;
      return v;
    }
  }
  if (attributeName) {
    if (const htmlattr_info* a = FindAttr(n, attributeName)) {
      char* v = DupParserText(a->Value ? a->Value : "");
      if (trace && v) HostLogText("StyleAttrElem: found attribute with value=%s", 0, v);
      if (kind) *kind = STYLE_FOUND_ATTRIBUTE;
      return v;
    }
  }
  if (n->Element) {
    for (uint16_t i = 0; i < 3; ++i) {
      if (!elements[i] || !SameNoCaseC(n->Element, elements[i])) continue;
      if (kind) *kind = static_cast<uint16_t>(STYLE_FOUND_ELEMENT1 + i);
      return DupParserText(elements[i]);
    }
  }
  return nullptr;
}

csspropertyanswers_info PropertyAnswers(const char* propertyName, cssrule_info* rules1, cssrule_info* rules2, bool trace) {
  if (propertyName && propertyName[0] && !trace) return AnswersOfBoth(rules1, rules2, propertyName);
  return {};
}

}  // namespace

char* StyleAttrElemOwn(htmlnode_info* node, const char* propertyName, const char* attributeName,
                       const char* element1, const char* element2, const char* element3, uint16_t* kind,
                       cssrule_info* rules1, cssrule_info* rules2, const csspropertyanswers_info* answers) {
  if (kind) *kind = STYLE_FOUND_NONE;
  if (!node) return nullptr;
  const bool trace = Tracing();
  const char* const elements[3] = {element1, element2, element3};
  return OwnAttrElem(node, propertyName, attributeName, elements, kind, rules1, rules2,
                     answers && !trace ? *answers : PropertyAnswers(propertyName, rules1, rules2, trace), trace);
}

char* StyleAttrElem(htmlnode_info* node, const char* propertyName, const char* attributeName,
                    const char* element1, const char* element2, const char* element3, uint16_t* kind,
                    bool inherit, cssrule_info* rules1, cssrule_info* rules2) {
  if (kind) *kind = STYLE_FOUND_NONE;
  const bool trace = Tracing();
  if (trace && propertyName && attributeName)
    HostLogText("StyleAttrElem: propname=%s  attrname=%s", 0, propertyName, attributeName);
  const int barrier = StyleClimbBarrier(node);
  const char* const elements[3] = {element1, element2, element3};
  // The rules that answer the property are the same at every node climbed.
  const csspropertyanswers_info answers = PropertyAnswers(propertyName, rules1, rules2, trace);
  for (htmlnode_info* n = node; n; n = inherit ? n->Parent : nullptr) {
    if (n != node && barrier != kClimbAny && StyleClimbBarrier(n) != barrier) return nullptr;
    if (char* v = OwnAttrElem(n, propertyName, attributeName, elements, kind, rules1, rules2, answers, trace))
      return v;
  }
  return nullptr;
}

void AppendStyleProperties(htmlnode_info* node, const char* const* names, cssrule_info* rules1,
                           cssrule_info* rules2, char* output, size_t outputSize) {
  if (!names) return;
  for (size_t i = 0; names[i] && names[i][0]; ++i) {
    char* v = FindStyleValue(node, names[i], rules1, rules2);
    if (!v) continue;
    AppendQuotedOption(output, outputSize, "", names[i], v, " ");
    FreeParserBlock(v);
  }
}

bool IsPositionedLayer(htmlnode_info* node, cssrule_info* rules1, cssrule_info* rules2) {
  // One test in place of six look-ups for a node without style values.
  if (!MayHaveStyleValues(node, rules1, rules2)) return false;
  if (FindStyleInteger(node, "z-index", rules1, rules2, 999) != 999) return true;
  for (const char* name : {"position", "left", "top", "bottom", "right"}) {
    if (char* v = FindStyleValue(node, name, rules1, rules2)) {
      FreeParserBlock(v);
      return true;
    }
  }
  return false;
}
