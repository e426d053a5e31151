/*
 * Turns style sheet text into a linked list of rules and tests whether a rule applies to a node of
 * the parsed tree. ParseCSSSheet looks at the first character of each construct, skips at-rules
 * and hands selector lists to ReadSelectorList, which makes one rule per accepted selector and
 * leaves its declaration block as unparsed text. A selector is stored with its rightmost part
 * first, so matching starts at the node itself and climbs through the Parent links. A rule owns
 * copies of all it keeps, so the sheet text may go once reading is done; FreeCSSRuleList releases
 * the rules.
 */
#include "htmlimport/style_sheet_parser.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "host/host_log.h"
#include "htmlparse/parser_setup.h"
#include "htmlparse/style_cleanup.h"

namespace {

char gEmptyName[1] = "";

// Longer names are cut to these lengths when the chain is built, not rejected.
constexpr size_t kElementNameMax = 127;
constexpr size_t kClassNameMax = 151;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsLetter(c) || IsDigit(c); }
bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (Lower(*a) != Lower(*b)) return false;
  }
  // Equal only if both texts ended together: "td" against "tdx" leaves a nul against 'x' and
  // fails.
  return *a == *b;
}

bool StartsNoCase(const char* text, size_t pos, size_t length, const char* prefix) {
  size_t n = std::strlen(prefix);
  // The subtraction is unsigned, so pos must not exceed length; pos equal to length leaves 0 and
  // is refused here for a prefix that is not empty.
  if (length - pos < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Lower(text[pos + i]) != Lower(prefix[i])) return false;
  }
  return true;
}

// Zero characters give the shared empty text without allocating, so a null result means only that
// the copy failed. Names made here must be released through FreeName, which knows the shared text
// by its address.
char* OwnName(const char* text, size_t n) {
  if (n == 0) return gEmptyName;
  return DupParserTextN(text, static_cast<int>(n));
}

void FreeName(char* name) {
  if (name && name != gEmptyName) FreeParserBlock(name);
}

void FreeSelectorChain(cssselector_info* selector) {
  while (selector) {
    // The link has to be read before the selector holding it is deleted.
    cssselector_info* parent = selector->parent;
    FreeName(selector->element);
    FreeName(selector->class_name);
    delete selector;
    selector = parent;
  }
}

// Builds the chain of a selector text (letters, digits, blanks, '.' and
// ":link" only); null when it holds no simple selector or memory runs out.
cssselector_info* BuildSelectorChain(const char* text, size_t length) {
  // The chain grows at its head: "div p.x" first makes div with no parent, then p with class x and
  // div as its parent, and p is returned.
  cssselector_info* chain = nullptr;
  size_t pos = 0;
  while (pos < length) {
    size_t partStart = pos;
    size_t nameStart = pos;
    while (pos < length && IsAlnum(text[pos])) ++pos;
    size_t nameLength = pos - nameStart;
    size_t classStart = 0, classLength = 0;
    if (pos < length && text[pos] == '.') {
      classStart = ++pos;
      while (pos < length && IsAlnum(text[pos])) ++pos;
      classLength = pos - classStart;
      if (pos < length && IsBlank(text[pos])) ++pos;
    } else if (pos < length && text[pos] == ':') {
      ++pos;
      while (pos < length && IsLetter(text[pos])) ++pos;
    }
    while (pos < length && IsBlank(text[pos])) ++pos;
    if (pos == partStart) ++pos;  // a stray '.' or ':' still moves on
    // A part such as ":link" alone has neither name nor class and adds nothing to the chain.
    if (nameLength == 0 && classLength == 0) continue;
    if (nameLength > kElementNameMax) nameLength = kElementNameMax;
    if (classLength > kClassNameMax) classLength = kClassNameMax;
    auto* selector = new (std::nothrow) cssselector_info;
    char* element = selector ? OwnName(text + nameStart, nameLength) : nullptr;
    char* className = element ? OwnName(text + classStart, classLength) : nullptr;
    // A failure in any of the three allocations ends up as a null className. The parts already
    // built are dropped too, because a shortened chain would match more nodes than the selector
    // text allows.
    if (!className) {
      if (element) FreeName(element);
      delete selector;
      FreeSelectorChain(chain);
      return nullptr;
    }
    selector->element = element;
    selector->class_name = className;
    // Set on the leftmost selector as well, which has no parent; MatchCSSSelector therefore tests
    // parent before the flag.
    selector->flags = 1;
    selector->parent = chain;
    chain = selector;
  }
  return chain;
}

// Returns length when the character is not found or pos is already at the end, so callers test
// against length.
size_t FindChar(const char* text, size_t pos, size_t length, char c) {
  const void* at = pos < length ? std::memchr(text + pos, c, length - pos) : nullptr;
  return at ? static_cast<size_t>(static_cast<const char*>(at) - text) : length;
}

// pos stands just behind the '@'. The blank ending each prefix keeps a longer word such as
// "imports" from matching, and at most one message is shown.
void ShowAtRuleMessage(const char* productName, const char* text, size_t pos, size_t length) {
  static const struct {
    const char* prefix;
    const char* message;
  } kIgnored[] = {
      {"import ", "%s: Ignoring @import rules for now"},
      {"media ", "%s: Ignoring @media rules for now"},
      {"charset ", "%s: Ignoring @charset rules for now"},
      {"font-face ", "%s: Ignoring @font-face rules for now"},
  };
  for (const auto& row : kIgnored) {
    if (!StartsNoCase(text, pos, length, row.prefix)) continue;
    char message[160];
    std::snprintf(message, sizeof message, row.message, productName ? productName : "");
    if (HostEchoRoutine echo = HostGetEchoRoutine(3)) echo(message, 6);
    return;
  }
}

// The state of one reading: the list's tail and the block that the
// current selector list shares, so each list finds its block once.
struct SheetReader {
  // Address of the null link that ends the list, so a new rule is attached without walking the
  // list again.
  cssrule_info** tail;
  const char* text;
  size_t length;
  size_t blockOpen = 0;
  size_t blockClose = 0;
  bool haveBlock = false;
};

// A selector list starting at pos; returns where reading goes on.
size_t ReadSelectorList(SheetReader& r, size_t pos) {
  const char* text = r.text;
  size_t length = r.length;
  r.haveBlock = false;
  while (pos < length && text[pos] != '{') {
    size_t start = pos;
    while (pos < length) {
      char c = text[pos];
      if (IsAlnum(c) || IsBlank(c) || c == '.') {
        ++pos;
      } else if (c == ':' && StartsNoCase(text, pos, length, ":link")) {
        pos += 5;
      } else {
        break;
      }
    }
    if (pos >= length) return length;  // no block follows
    char stop = text[pos];
    if (stop != ',' && stop != '{') {
      // A form this reader does not take: drop this selector only.
      while (pos < length && text[pos] != ',' && text[pos] != '{' && text[pos] != '}') ++pos;
      if (pos >= length) return length;
      // In "a:hover, b {...}" reading resumes behind the comma and b starts a list of its own. In
      // "a > b {...}" no comma comes before the '{', so the whole block is passed over.
      if (text[pos] == ',') return pos + 1;
      if (text[pos] == '{') {
        size_t close = FindCssOutsideQuotes(text, pos, length, '}');
        return close < length ? close + 1 : length;
      }
      return pos;
    }
    cssselector_info* chain = BuildSelectorChain(text + start, pos - start);
    if (!chain) return pos;  // only blanks: the ',' or '{' is read as such
    if (!r.haveBlock || pos > r.blockOpen) {
      r.blockOpen = FindChar(text, pos, length, '{');
      r.blockClose = FindCssOutsideQuotes(text, r.blockOpen, length, '}');
      r.haveBlock = true;
    }
    // A list whose block is missing or never closed makes no rule and ends the reading; rules
    // appended earlier stay.
    if (r.blockOpen >= length || r.blockClose >= length) {
      FreeSelectorChain(chain);
      return length;
    }
    auto* rule = new (std::nothrow) cssrule_info;
    if (!rule) {
      FreeSelectorChain(chain);
      return length;
    }
    rule->selector = chain;
    // Copies what lies between the braces: in "p{a:b}" they are at 1 and 5, giving 3 characters
    // from position 2. Each rule of a list gets its own copy because each frees its own. An empty
    // or overlong block still leaves a rule in the list, with a null text.
    SetCSSRuleText(rule, text + r.blockOpen + 1, r.blockClose - r.blockOpen - 1);
    *r.tail = rule;
    r.tail = &rule->next;
    if (stop == '{') return r.blockClose + 1;  // the block is declarations, never selectors
    ++pos;
  }
  // Reached the block of the list: it belongs to the rules already made.
  if (pos < length && r.haveBlock) return r.blockClose + 1;
  return pos;
}

}  // namespace

// The rule's own next is left as it is, so a chain of rules can be appended in one call.
void AppendCSSRule(cssrule_info** rules, cssrule_info* rule) {
  if (!rules || !rule) return;
  while (*rules) rules = &(*rules)->next;
  *rules = rule;
}

void SetCSSRuleText(cssrule_info* rule, const char* text, size_t length) {
  // The limit also keeps the later cast of length to int within range.
  if (!rule || !text || length > kCssRuleTextMax) return;
  // The text is kept as a C string: a NUL inside ends it.
  if (const void* nul = std::memchr(text, 0, length)) length = static_cast<size_t>(static_cast<const char*>(nul) - text);
  if (length == 0) return;
  // The copy is made before the old text is freed, so a failed allocation leaves the rule
  // unchanged.
  char* copy = DupParserTextN(text, static_cast<int>(length));
  if (!copy) return;
  if (rule->text) FreeParserBlock(rule->text);
  rule->text = copy;
}

// Does not unlink the rule; a caller must first take it out of its list. The answers index goes
// with the delete through its unique_ptr.
void DestroyCSSRule(cssrule_info* rule) {
  if (!rule) return;
  FreeSelectorChain(rule->selector);
  if (rule->text) FreeParserBlock(rule->text);
  FreeStyleDeclarations(rule->declarations);
  delete rule;
}

void FreeCSSRuleList(cssrule_info** rules) {
  if (!rules) return;
  cssrule_info* rule = *rules;
  while (rule) {
    cssrule_info* next = rule->next;
    DestroyCSSRule(rule);
    rule = next;
  }
  *rules = nullptr;
}

// Returns the position behind the identifier, or the given one if no letter stands there. Output
// that is too small is cut while the position still passes the whole word: "media" with outputSize
// 4 stores "med" and moves on by 5.
size_t ScanCSSIdentifier(size_t position, const char* text, size_t length, char* output, size_t outputSize) {
  if (output && outputSize) output[0] = 0;
  if (!text || position >= length || !IsLetter(text[position])) return position;
  size_t n = 0;
  while (position < length && IsAlnum(text[position])) {
    if (output && n + 1 < outputSize) output[n++] = text[position];
    ++position;
  }
  if (output && outputSize) output[n] = 0;
  return position;
}

size_t SkipCSSBlanks(size_t position, const char* text, size_t length) {
  while (position < length && IsBlank(text[position])) ++position;
  return position;
}

// Ends behind the first ';' or behind a block, whichever starts first; with neither, the rest of
// the text is consumed.
size_t SkipCSSAtRule(size_t position, const char* text, size_t length) {
  while (position < length) {
    if (text[position] == ';') return position + 1;
    if (text[position] == '{') {
      size_t close = FindCssOutsideQuotes(text, position, length, '}');
      return close < length ? close + 1 : length;
    }
    // a quoted ';' or '{' (an import's url) ends nothing
    position = OpensCssString(text, position) ? SkipCssQuoted(text, position, length) : position + 1;
  }
  return length;
}

uint16_t ParseCSSSheet(cssrule_info** rules, const char* productName, const char* text, size_t length) {
  if (!rules || !text) return 0;
  // Comments are white space wherever they stand.
  std::string uncommented;
  if (CssWithoutComments(text, length, &uncommented)) {
    text = uncommented.data();
    length = uncommented.size();
  }
  // Built only after the comments are removed, since it keeps the text pointer and length. New
  // rules go behind those already in the list.
  SheetReader r{rules, text, length};
  while (*r.tail) r.tail = &(*r.tail)->next;
  size_t pos = 0;
  for (;;) {
    pos = SkipCSSBlanks(pos, text, length);
    if (pos >= length) break;
    char c = text[pos];
    if (c == '#') {
      ++pos;
      while (pos < length && !IsBlank(text[pos]) && text[pos] != ',' && text[pos] != '}') ++pos;
    } else if (c == '/') {
      ++pos;
      if (pos < length && text[pos] == '*') {
        ++pos;
        while (pos < length && !(text[pos] == '*' && pos + 1 < length && text[pos + 1] == '/')) ++pos;
      }
    } else if (c == '<') {
      ++pos;
      if (pos < length && text[pos] == '!') {
        ++pos;
        while (pos < length && !(text[pos] == '>' && text[pos - 1] == '-')) ++pos;
      }
    } else if (c == '@') {
      ++pos;
      // Must come before the keyword is scanned, as the prefixes are compared from right behind
      // the '@'.
      ShowAtRuleMessage(productName, text, pos, length);
      char keyword[128];
      pos = ScanCSSIdentifier(pos, text, length, keyword, sizeof keyword);
      pos = SkipCSSAtRule(pos, text, length);
    } else if (c == '{') {
      ++pos;
      while (pos < length && text[pos] != '}' && text[pos] != '>') ++pos;
      if (pos < length && text[pos] == '>') ++pos;
    } else if (IsLetter(c) || c == '.') {
      pos = ReadSelectorList(r, pos);
    } else {
      ++pos;  // ',', '}' and anything else
    }
  }
  return 0;
}

bool MatchCSSRule(const cssrule_info* rule, const htmlnode_info* node, bool loose) {
  if (!rule || !node || !node->Element) return false;
  // Only this entry checks the node's type; MatchCSSSelector called directly does not.
  if (node->Type != NodeStart && node->Type != NodeEmpty) return false;
  return MatchCSSSelector(rule->selector, node, loose);
}

namespace {

// One simple selector against one element.
bool MatchSimpleSelector(const cssselector_info* selector, const htmlnode_info* node, bool loose) {
  if (!node->Element) return false;
  if (selector->element && selector->element[0] && !SameNoCase(selector->element, node->Element)) return false;
  bool wantsClass = selector->class_name && selector->class_name[0];
  // Loose matching refuses selectors that name a class and ignores the node's class for the
  // others.
  if (loose && wantsClass) return false;
  const htmlattr_info* classAttr = nullptr;
  for (const htmlattr_info* a = node->Attributes; a; a = a->Next) {
    // Folding the first letter is a cheap filter that spares most attributes the full comparison.
    if (a->Name && (a->Name[0] | 0x20) == 'c' && SameNoCase(a->Name, "class")) {
      classAttr = a;
      break;
    }
  }
  if (classAttr) {
    if (!loose) {
      if (!classAttr->Value) return false;
      // The attribute is compared as one whole text: ".a" does not match class="a b", and a
      // selector without a class does not match a node whose class has a value.
      if (!SameNoCase(classAttr->Value, selector->class_name ? selector->class_name : "")) return false;
    }
  } else if (wantsClass) {
    return false;
  }
  return true;
}

}  // namespace

bool MatchCSSSelector(const cssselector_info* selector, const htmlnode_info* node, bool loose) {
  // A missing selector restricts nothing, so it matches before the node is even looked at.
  if (!selector) return true;
  if (!node || !MatchSimpleSelector(selector, node, loose)) return false;
  // Each earlier selector of the chain matches some ancestor above the
  // element the later one matched, as a browser reads "div p". Every link
  // of a chain is of that kind, so the nearest ancestor that fits is always
  // the right choice (it leaves the most ancestors to the selectors further
  // left) and none needs undoing: one climb to the root at most.
  for (; selector->parent && (selector->flags & 1); selector = selector->parent) {
    // Steps up before testing, so an element never counts as its own ancestor: "div div" needs two
    // nested divs. The next link continues from the ancestor found here.
    do {
      node = node->Parent;
    } while (node && !MatchSimpleSelector(selector->parent, node, loose));
    if (!node) return false;
  }
  return true;
}
