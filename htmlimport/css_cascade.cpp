#include "htmlimport/css_cascade.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/record_list.h"
#include "host/host_log.h"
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
  if (!node->StyleCache) {
    const htmlattr_info* style = FindAttr(node, "style");
    if (!style) return nullptr;
    styledecl_info* list = ParseStyleDeclarations(nullptr, style->Value ? style->Value : "");
    node->StyleCache = list ? list : InsertStyleDeclaration(nullptr, "", "");
  }
  return node->StyleCache;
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
  std::string value;
};

struct cssanswer_index {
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
  // The list's rules by the element name of their subject ("" for a
  // subject without one), for the test whether any rule may match a node.
  struct Subject {
    const char* element;
    std::vector<cssrule_info*> rules;
  };
  std::vector<Subject> subjects;
  bool subjectsGathered = false;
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

// The answering rules of the list headed by rules; null for no list or when
// memory runs out (the caller then searches the rules one by one).
// The index of the list headed by rules, emptied when rules were added since
// it was filled; null when memory runs out.
cssanswer_index* IndexOf(cssrule_info* rules) {
  cssanswer_index* index = rules->answers.get();
  if (!index) {
    index = new (std::nothrow) cssanswer_index;
    if (!index) return nullptr;
    rules->answers.reset(index);
    index->last = LastRule(rules);
  } else if (index->last->next) {
    // Rules were added (a later style element): gather again.
    index->byName.clear();
    for (cssanswer_index::Recent& r : index->recent) r = {};
    index->subjects.clear();
    index->subjectsGathered = false;
    index->last = LastRule(rules);
  }
  return index;
}

const char* SubjectElement(const cssrule_info* rule) {
  const cssselector_info* subject = rule->selector;
  return subject && subject->element && subject->element[0] ? subject->element : "";
}

// The list's rules grouped by their subject's element name; null when
// memory runs out (the caller then goes through the rules one by one).
const std::vector<cssanswer_index::Subject>* SubjectsOf(cssrule_info* rules) {
  cssanswer_index* index = IndexOf(rules);
  if (!index) return nullptr;
  if (index->subjectsGathered) return &index->subjects;
  try {
    for (cssrule_info* rule = rules; rule; rule = rule->next) {
      const char* element = SubjectElement(rule);
      auto group = index->subjects.begin();
      while (group != index->subjects.end() && !SameNoCaseC(group->element, element)) ++group;
      if (group == index->subjects.end()) {
        index->subjects.push_back({element, {}});
        group = index->subjects.end() - 1;
      }
      group->rules.push_back(rule);
    }
  } catch (const std::bad_alloc&) {
    index->subjects.clear();
    return nullptr;
  }
  index->subjectsGathered = true;
  return &index->subjects;
}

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
  for (cssrule_info* rule = rules; rule; rule = rule->next) {
    if (!rule->text) continue;
    const styledecl_info* declarations = RuleDeclarations(rule);
    if (!HasNameLetter(declarations, letter)) continue;  // the look-up's own first test, without the call
    char* v = FindStyleValueInternal(declarations, name);
    if (!v) continue;
    answers.push_back({rule, v});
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
  a.usable = (!rules1 || a.first) && (!rules2 || a.second);
  return a;
}

char* SearchAnswers(const std::vector<cssruleanswer_info>* answers, const htmlnode_info* element, bool loose) {
  if (!answers) return nullptr;
  for (const cssruleanswer_info& a : *answers)
    if (a.rule->text && MatchCSSRule(a.rule, element, loose))
      return DupParserTextN(a.value.data(), static_cast<int>(a.value.size()));
  return nullptr;
}

// The rules' value for the nearest element at or above node.
char* RulesValue(htmlnode_info* node, const csspropertyanswers_info& a) {
  if (!a.any()) return nullptr;
  htmlnode_info* element = node;
  while (element && !(element->Element && (element->Type == NodeStart || element->Type == NodeEmpty)))
    element = element->Parent;
  if (!element) return nullptr;
  for (bool loose : {false, true}) {
    if (char* v = SearchAnswers(a.first, element, loose)) return v;
    if (char* v = SearchAnswers(a.second, element, loose)) return v;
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
    if (d->Name && SameNoCase(d->Name, p)) {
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
  if (FindAttr(node, "style")) return true;
  htmlnode_info* element = node;
  while (element && !(element->Element && (element->Type == NodeStart || element->Type == NodeEmpty)))
    element = element->Parent;
  if (!element) return false;
  auto matches = [element](cssrule_info* rule) {
    return rule->text && (MatchCSSRule(rule, element, false) || MatchCSSRule(rule, element, true));
  };
  for (cssrule_info* rules : {rules1, rules2}) {
    if (!rules) continue;
    // A subject of another element matches neither way.
    if (const std::vector<cssanswer_index::Subject>* subjects = SubjectsOf(rules)) {
      for (const cssanswer_index::Subject& s : *subjects) {
        if (s.element[0] && !SameNoCaseC(s.element, element->Element)) continue;
        for (cssrule_info* rule : s.rules)
          if (matches(rule)) return true;
      }
      continue;
    }
    for (cssrule_info* rule = rules; rule; rule = rule->next) {
      const char* subject = SubjectElement(rule);
      if (subject[0] && !SameNoCaseC(subject, element->Element)) continue;
      if (matches(rule)) return true;
    }
  }
  return false;
}

bool ClimbMayHaveStyleValues(htmlnode_info* node, cssrule_info* rules1, cssrule_info* rules2) {
  const int barrier = StyleClimbBarrier(node);
  for (htmlnode_info* n = node; n; n = n->Parent) {
    if (n != node && barrier != kClimbAny && StyleClimbBarrier(n) != barrier) return false;
    if (MayHaveStyleValues(n, rules1, rules2)) return true;
  }
  return false;
}

csspropertyanswers_info CSSPropertyAnswers(const char* name, cssrule_info* rules1, cssrule_info* rules2) {
  if (!name || !name[0]) return {};
  return AnswersOfBoth(rules1, rules2, name);
}

char* FindStyleValueWith(htmlnode_info* node, const char* name, const csspropertyanswers_info& answers,
                         cssrule_info* rules1, cssrule_info* rules2) {
  if (Tracing()) return FindStyleValue(node, name, rules1, rules2);
  return QuietOwnValue(node, name, rules1, rules2, answers);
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
  if (FindStyleInteger(node, "z-index", rules1, rules2, 999) != 999) return true;
  for (const char* name : {"position", "left", "top", "bottom", "right"}) {
    if (char* v = FindStyleValue(node, name, rules1, rules2)) {
      FreeParserBlock(v);
      return true;
    }
  }
  return false;
}
