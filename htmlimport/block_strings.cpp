#include "htmlimport/block_strings.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <algorithm>
#include <vector>
#include <new>

#include "core/option_strings.h"
#include "core/record_list.h"
#include "host/host_log.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/node_table.h"
#include "htmlimport/option_text.h"
#include "htmlparse/parser_setup.h"

namespace {

struct ParserTextFree {
  void operator()(char* p) const { FreeParserBlock(p); }
};
using Value = std::unique_ptr<char, ParserTextFree>;

const importunits_info kDefaultUnits;

const importunits_info& Units(const blockstyle_info& style) { return style.units ? *style.units : kDefaultUnits; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Values from style sheets keep the blanks before the ';'; the unit
// readers and the comparisons see the value without them.
std::string Trimmed(const char* text) {
  std::string_view v = text ? text : "";
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  return std::string(v);
}

bool Has(const Value& v) { return v && !Trimmed(v.get()).empty(); }

char LowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The names are given in lower case: a first letter that differs rules a
// name out without the whole comparison.
bool IsNamed(const htmlnode_info* node, std::initializer_list<const char*> names) {
  if (!node || !node->Element) return false;
  const char first = LowerLetter(node->Element[0]);
  for (const char* name : names)
    if (name[0] == first && EqualsNoCase(node->Element, name)) return true;
  return false;
}

bool IsElement(const htmlnode_info* node) {
  return node && node->Element && (node->Type == NodeStart || node->Type == NodeEmpty);
}

Value Own(const blockstyle_info& style, htmlnode_info* node, const char* property) {
  return Value(FindKeptStyleValue(style.inlineAnswers, node, property, style.rules1, style.rules2));
}

bool InheritedFromStyled(const blockstyle_info& style, htmlnode_info* node, const char* property, Value* value);

Value Inherited(const blockstyle_info& style, htmlnode_info* node, const char* property) {
  Value found;
  if (InheritedFromStyled(style, node, property, &found)) return found;
  return Value(
      StyleAttrElem(node, property, nullptr, nullptr, nullptr, nullptr, nullptr, true, style.rules1, style.rules2));
}

}  // namespace

struct styleclimbs_info {
  // One node's facts; depths count from the top of its tree (0).
  struct Facts {
    uint32_t depth;
    uint32_t runTop;       // depth of the highest ancestor its climb may reach
    int barrier;           // StyleClimbBarrier of the node
    htmlnode_info* styled;  // the nearest node at or above it that may have values
    int64_t styledDepth;    // -1: none
    int64_t cellDepth;      // the nearest td or th at or above it; -1: none
    // The node's parent as it was when the facts were taken, and the facts
    // of that parent and of the styled node: a climb goes from facts to
    // facts without looking nodes up again.
    const htmlnode_info* parentNode;
    const Facts* parent;
    const Facts* styledFacts;
    // Of a node that may have values: the first letters of property names
    // it may declare, one bit a letter, filled as letters are asked. Most
    // climbs ask for properties no styled node above declares, and this
    // answers them without gathering the rules that could.
    mutable uint32_t lettersAsked;
    mutable uint32_t lettersDeclared;
  };
  // The facts by node; facts handed out stay where they are while more
  // are added.
  nodetable_info<Facts, 256> facts;
  // The node asked last and its facts: a block asks for the same node's
  // several times in a row.
  const htmlnode_info* lastNode = nullptr;
  const Facts* lastFacts = nullptr;
  std::vector<htmlnode_info*> path;
  cssrule_info* rules1 = nullptr;
  cssrule_info* rules2 = nullptr;
  const cssrule_info* last1 = nullptr;
  const cssrule_info* last2 = nullptr;
  // Strings of nodes without attributes, by what they read: the node's
  // facts and the caller's words for the rest. The blocks and lists of a
  // page are mostly alike, and each would climb and format the same
  // margins again.
  struct StringKey {
    size_t outputSize;
    const importunits_info* units;
    importunits_info unitValues;
    const htmlnode_info* styled;
    int64_t styledDepth;
    int64_t cellDepth;
    uint32_t runTop;
    int barrier;
    uint64_t words;
    bool rightToLeft;
    bool inTable;
    // Of a node with values of its own (no style sheet: its style text
    // alone gives them): the answers kept for that text, and its depth.
    const inlinestyleanswers_info* ownAnswers;
    uint32_t depth;
  };
  struct KeptString {
    bool used = false;
    StringKey key{};
    size_t length = 0;
    char text[384];
  };
  std::array<KeptString, 8> strings{};
  size_t nextString = 0;
  void forget() {
    facts.clear();
    lastNode = nullptr;
    for (KeptString& k : strings) k.used = false;
  }
};

namespace {
// Climbs kept for the next parse of this thread, so that each page does
// not allocate the same blocks again.
thread_local std::unique_ptr<styleclimbs_info> spareClimbs;
}  // namespace

styleclimbs_info* NewStyleClimbs() {
  return spareClimbs ? spareClimbs.release() : new (std::nothrow) styleclimbs_info;
}

void FreeStyleClimbs(styleclimbs_info* climbs) {
  if (!climbs) return;
  if (spareClimbs) {
    delete climbs;
    return;
  }
  // Nothing of the old tree is served again; a large tree's facts go
  // (reset reads how many there are, which forget clears).
  climbs->facts.reset();
  climbs->forget();
  climbs->rules1 = climbs->rules2 = nullptr;
  climbs->last1 = climbs->last2 = nullptr;
  spareClimbs.reset(climbs);
}

size_t StyleClimbsFactsRoom(const styleclimbs_info* climbs) { return climbs ? climbs->facts.room() : 0; }

void TrimStyleClimbs(styleclimbs_info* climbs) {
  // About 1 MB of facts and table, held beside the tree and the pending
  // records of the page (a large page's peak); a walk climbs a few nodes
  // each time it gathers them again.
  constexpr size_t kHeldFacts = size_t{1} << 13;
  if (climbs && climbs->facts.size() > kHeldFacts) climbs->forget();
}

namespace {

const cssrule_info* LastRule(const cssrule_info* rules) {
  while (rules && rules->next) rules = rules->next;
  return rules;
}

bool IsCell(const htmlnode_info* node) { return IsNamed(node, {"td", "th"}); }

// The facts of node, and of each ancestor not known yet, from the nearest
// known one down; null where they cannot be kept (tracing, under which
// every node may answer, or no memory).
const styleclimbs_info::Facts* ClimbFacts(const blockstyle_info& style, htmlnode_info* node) {
  styleclimbs_info* c = style.climbs;
  if (!c || !node || EngineDebugLevel > 3) return nullptr;
  try {
    if (c->rules1 != style.rules1 || c->rules2 != style.rules2 || (c->last1 && c->last1->next) ||
        (c->last2 && c->last2->next)) {
      c->forget();
      c->rules1 = style.rules1;
      c->rules2 = style.rules2;
      c->last1 = LastRule(style.rules1);
      c->last2 = LastRule(style.rules2);
    }
    if (node == c->lastNode) return c->lastFacts;
    const styleclimbs_info::Facts* above = nullptr;
    c->path.clear();
    for (htmlnode_info* n = node; n; n = n->Parent) {
      if (const styleclimbs_info::Facts* known = c->facts.find(n)) {
        above = known;
        break;
      }
      c->path.push_back(n);
    }
    for (auto at = c->path.rbegin(); at != c->path.rend(); ++at) {
      htmlnode_info* n = *at;
      styleclimbs_info::Facts f;
      f.depth = above ? above->depth + 1 : 0;
      f.barrier = StyleClimbBarrier(n);
      f.runTop = above && above->barrier == f.barrier ? above->runTop : f.depth;
      const bool own = MayHaveStyleValues(n, style.rules1, style.rules2);
      f.styled = own ? n : above ? above->styled : nullptr;
      f.styledDepth = own ? f.depth : above ? above->styledDepth : -1;
      // Only a table part's barrier is a cell's (among elements).
      const bool element = n->Type == NodeStart || n->Type == NodeEmpty;
      f.cellDepth = (f.barrier == kClimbTableParts || !element) && IsCell(n) ? f.depth
                    : above                                                  ? above->cellDepth
                                                                             : -1;
      f.parentNode = n->Parent;
      f.parent = above;
      f.styledFacts = above && !own ? above->styledFacts : nullptr;
      f.lettersAsked = f.lettersDeclared = 0;
      styleclimbs_info::Facts& kept = c->facts.place(n);
      kept = f;
      if (own) kept.styledFacts = &kept;
      above = &kept;
    }
    c->lastNode = node;
    c->lastFacts = above;
    return above;
  } catch (const std::bad_alloc&) {
    c->forget();
    return nullptr;
  }
}

// The facts of the node's parent: those kept with the node's while the
// parent is the same, else looked up. Null at the top, and (with *failed
// set) when they cannot be had.
const styleclimbs_info::Facts* ParentFacts(const blockstyle_info& style, htmlnode_info* node,
                                           const styleclimbs_info::Facts* at, bool* failed) {
  if (!node->Parent) return nullptr;
  const styleclimbs_info::Facts* parent =
      at->parent && at->parentNode == node->Parent ? at->parent : ClimbFacts(style, node->Parent);
  if (!parent) *failed = true;
  return parent;
}

// The facts of the styled node that facts f lead to: those kept with f
// while they are of that node, else looked up.
const styleclimbs_info::Facts* StyledFacts(const blockstyle_info& style, const styleclimbs_info::Facts* f,
                                           bool* failed) {
  if (!f->styled) return nullptr;
  const styleclimbs_info::Facts* at =
      f->styledFacts && f->styledFacts->styled == f->styled ? f->styledFacts : ClimbFacts(style, f->styled);
  if (!at) *failed = true;
  return at;
}

// MayDeclareLetter of the styled node whose facts these are, kept with
// them: the node's inline style and the rule lists stay the same while its
// facts are kept.
bool FactsMayDeclare(const blockstyle_info& style, const styleclimbs_info::Facts* at, char letter) {
  const char lower = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter + 32 : letter);
  if (lower < 'a' || lower > 'z') return MayDeclareLetter(at->styled, style.rules1, style.rules2, lower);
  const uint32_t bit = 1u << (lower - 'a');
  if (!(at->lettersAsked & bit)) {
    if (MayDeclareLetter(at->styled, style.rules1, style.rules2, lower)) at->lettersDeclared |= bit;
    at->lettersAsked |= bit;
  }
  return (at->lettersDeclared & bit) != 0;
}

// The rules that answer the property, gathered on first need.
struct PropertyAnswers {
  const blockstyle_info& style;
  const char* property;
  bool gathered = false;
  csspropertyanswers_info answers{};
  const csspropertyanswers_info& get() {
    if (!gathered) answers = CSSPropertyAnswers(property, style.rules1, style.rules2);
    gathered = true;
    return answers;
  }
};

}  // namespace

bool NodeMayHaveStyleValues(const blockstyle_info& style, htmlnode_info* node) {
  if (const styleclimbs_info::Facts* f = ClimbFacts(style, node)) return f->styled == node;
  return MayHaveStyleValues(node, style.rules1, style.rules2);
}

namespace {

// Inherited through the nodes that may have values only: the same climb,
// which stops at the first value or where the node's barrier kind ends.
// False when the facts cannot be had.
bool InheritedFromStyled(const blockstyle_info& style, htmlnode_info* node, const char* property, Value* value) {
  const styleclimbs_info::Facts* f = ClimbFacts(style, node);
  if (!f) return false;
  const bool bounded = f->barrier != kClimbAny;
  const int64_t top = f->runTop;
  PropertyAnswers answers{style, property};
  bool failed = false;
  for (const styleclimbs_info::Facts* at = StyledFacts(style, f, &failed); at;) {
    htmlnode_info* n = at->styled;
    if (bounded && static_cast<int64_t>(at->depth) < top) break;
    if (FactsMayDeclare(style, at, property[0])) {
      value->reset(FindKeptStyleValueWith(style.inlineAnswers, n, property, answers.get(), style.rules1, style.rules2));
      if (*value) return true;
    }
    const styleclimbs_info::Facts* parent = ParentFacts(style, n, at, &failed);
    at = parent ? StyledFacts(style, parent, &failed) : nullptr;
  }
  value->reset();
  return !failed;
}

// False when no node that the node's own and inherited look-ups ask can
// declare a property that answers a border look-up: each such look-up
// answers none. True when the facts cannot be had.
bool ClimbMayDeclareBorders(const blockstyle_info& style, htmlnode_info* node) {
  const styleclimbs_info::Facts* f = ClimbFacts(style, node);
  if (!f) return true;
  bool failed = false;
  for (const styleclimbs_info::Facts* at = StyledFacts(style, f, &failed); at;) {
    // A table's style mostly declares only border-collapse or a background
    // of letter b, which answer none of the border look-ups.
    if (FactsMayDeclare(style, at, 'b') &&
        (style.rules1 || style.rules2 || MayDeclareBorderBox(style.inlineAnswers, at->styled)))
      return true;
    htmlnode_info* n = at->styled;
    const styleclimbs_info::Facts* parent = ParentFacts(style, n, at, &failed);
    at = parent ? StyledFacts(style, parent, &failed) : nullptr;
  }
  return failed;
}

// ClimbMayHaveStyleValues: the climb passes the ancestors of the node's own
// barrier kind (all of them for kClimbAny) and looks for one that may have
// values.
bool ClimbMayHaveValues(const blockstyle_info& style, htmlnode_info* node) {
  const styleclimbs_info::Facts* f = ClimbFacts(style, node);
  if (!f) return ClimbMayHaveStyleValues(node, style.rules1, style.rules2);
  if (f->styledDepth < 0) return false;
  return f->barrier == kClimbAny || f->styledDepth >= static_cast<int64_t>(f->runTop);
}

// The property look-ups of one node: a node whose climbs meet no style
// answers none of them, so they are left out.
struct NodeStyle {
  const blockstyle_info& style;
  htmlnode_info* node;
  bool own;               // the node itself may have values
  mutable int climb = -1;  // some node of its climb may have values; -1: not known yet
  NodeStyle(const blockstyle_info& s, htmlnode_info* n)
      : style(s), node(n), own(NodeMayHaveStyleValues(s, n)) {}
  Value Own(const char* property) const { return own ? ::Own(style, node, property) : Value(); }
  Value Inherited(const char* property) const {
    if (climb < 0) climb = own || ClimbMayHaveValues(style, node);
    return climb ? ::Inherited(style, node, property) : Value();
  }
};

Value Attribute(htmlnode_info* node, const char* name) {
  return Value(StyleAttrElem(node, nullptr, name, nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr));
}

float Inches(const blockstyle_info& style, const char* value) {
  return CSSLengthToInches(Units(style), Trimmed(value).c_str(), 0);
}

bool IsPercent(const char* value) { return std::strchr(value, '%') != nullptr; }

// Inches as whole pixels, truncated. The nudge keeps a pixel count that
// went through the float inch form (10px is 9.9999998 on the way back).
int Pixels(const blockstyle_info& style, float inches) {
  float perPixel = Units(style).PixelMultiplier > 0 ? Units(style).PixelMultiplier : 15.0f;
  double px = static_cast<double>(inches) * 1440.0 / perPixel;
  if (!(px > 0)) return 0;
  px += 1e-3;
  return px >= 2147483647.0 ? 2147483647 : static_cast<int>(px);
}

void Append(char* output, size_t size, const char* text) { AppendOptionText(output, size, text); }

// The inch texts formatted lately, by the value's bits: the blocks of a page
// share a few margins, and formatting a fixed-point double is dear. Fixed
// arrays only, so the thread-local has nothing to destroy.
struct InchText {
  bool used;
  uint64_t bits;
  char text[32];
};
constexpr size_t kInchTexts = 8;
thread_local std::array<InchText, kInchTexts> inchTexts;
thread_local size_t nextInchText = 0;
static_assert(std::is_trivially_destructible_v<InchText>);

void FormatInches(double inches, char* number, size_t size) {
  uint64_t bits = 0;
  std::memcpy(&bits, &inches, sizeof bits);
  for (const InchText& t : inchTexts) {
    if (!t.used || t.bits != bits) continue;
    std::memcpy(number, t.text, std::strlen(t.text) + 1);
    return;
  }
  FormatOptionInches(inches, number, size);
  const size_t length = std::strlen(number);
  if (length >= sizeof(InchText::text)) return;
  InchText& t = inchTexts[nextInchText++ % kInchTexts];
  t.used = true;
  t.bits = bits;
  std::memcpy(t.text, number, length + 1);
}

void AppendInches(char* output, size_t size, const char* name, double inches) {
  char number[64];
  FormatInches(inches, number, sizeof number);
  // Assembled on the stack: a paragraph string asks for four of these.
  char fragment[160];
  const size_t nameLength = std::strlen(name), numberLength = std::strlen(number);
  if (nameLength + numberLength + 5 > sizeof fragment) return;
  char* at = fragment;
  *at++ = ' ';
  std::memcpy(at, name, nameLength);
  at += nameLength;
  *at++ = '=';
  *at++ = '\'';
  std::memcpy(at, number, numberLength);
  at += numberLength;
  *at++ = '\'';
  *at = 0;
  Append(output, size, fragment);
}

void AppendNumber(char* output, size_t size, const char* format, long long n) {
  char fragment[96];
  std::snprintf(fragment, sizeof fragment, format, n);
  Append(output, size, fragment);
}

long long WholePart(double value) {
  if (!std::isfinite(value)) return 0;
  if (value > 1e15) return 1000000000000000LL;
  if (value < -1e15) return -1000000000000000LL;
  return static_cast<long long>(value);
}

// Below, Above and InterLine: two named values, else the length against
// the two thresholds.
void AppendSpacing(const blockstyle_info& style, char* output, size_t size, const Value& value, const char* name,
                   const char* doubleWord, const char* halfWord, float doubleFrom, float halfFrom, bool halfAbove) {
  std::string v = Trimmed(value.get());
  std::string fragment = std::string(" ") + name + "=";
  if (v == doubleWord) {
    Append(output, size, (fragment + "DOUBLE").c_str());
    return;
  }
  if (v == halfWord) {
    Append(output, size, (fragment + "'1.5'").c_str());
    return;
  }
  float inches = CSSLengthToInches(Units(style), v.c_str(), 0);
  if (inches >= doubleFrom)
    Append(output, size, (fragment + "DOUBLE").c_str());
  else if (halfAbove ? inches > halfFrom : inches >= halfFrom)
    Append(output, size, (fragment + "'1.5'").c_str());
}

void Trace(const char* text) {
  if (EngineDebugLevel > 2) HostLogText("%s", 0, text);
}

}  // namespace

namespace {

// The climb of SumInheritedMargins for one property: what depth 0 gives
// (nearest) and what depth 2 without stopping at cells gives (sum). The
// rules that answer the property are gathered once for the whole climb.
struct MarginClimb {
  float nearest = 0;
  float sum = 0;
};

float MarginInches(const blockstyle_info& style, const char* value) {
  return IsPercent(value) ? CssLeadingDecimal(value) * 0.075f : Inches(style, value);
}

// A cell's own padding is its room inside its border, which the table
// keeps as its cell spacing (and the export writes back as the cell's
// padding): counted into the margins of what the cell holds as well, it
// would come back one padding further in on every trip.
bool CellPaddingLeft(const htmlnode_info* n, const char* property) {
  return IsCell(n) && std::strcmp(property, "padding-left") == 0;
}

// ClimbMargins through the nodes that may have values only, nearest first,
// so that the sum adds in the same order; the nearest is 0 when a cell
// comes before the first value (a cell with a value gives that value).
// False when the facts cannot be had.
bool ClimbStyledMargins(const blockstyle_info& style, htmlnode_info* node, const char* property,
                        PropertyAnswers& answers, MarginClimb* climb) {
  const styleclimbs_info::Facts* f = ClimbFacts(style, node);
  if (!f) return false;
  const int64_t cellDepth = f->cellDepth;
  bool nearestKnown = false;
  bool failed = false;
  for (const styleclimbs_info::Facts* at = StyledFacts(style, f, &failed); at;) {
    htmlnode_info* n = at->styled;
    const styleclimbs_info::Facts* parent = ParentFacts(style, n, at, &failed);
    if (failed) return false;
    Value v = IsElement(n) && FactsMayDeclare(style, at, property[0]) && !CellPaddingLeft(n, property)
                  ? Value(FindStyleValueWith(n, property, answers.get(), style.rules1, style.rules2))
                  : Value();
    if (Has(v)) {
      const float inches = MarginInches(style, v.get());
      if (!nearestKnown) climb->nearest = cellDepth > static_cast<int64_t>(at->depth) ? 0 : inches;
      nearestKnown = true;
      climb->sum += inches;
    }
    at = parent ? StyledFacts(style, parent, &failed) : nullptr;
  }
  return !failed;
}

MarginClimb ClimbMargins(const blockstyle_info& style, htmlnode_info* node, const char* property) {
  MarginClimb climb;
  // No node at or above that may have values: nothing to add.
  if (const styleclimbs_info::Facts* f = ClimbFacts(style, node); f && !f->styled) return climb;
  bool nearestKnown = false;
  PropertyAnswers answers{style, property};
  if (ClimbStyledMargins(style, node, property, answers, &climb)) return climb;
  climb = MarginClimb();
  for (htmlnode_info* n = node; n; n = n->Parent) {
    Value v = IsElement(n) && !CellPaddingLeft(n, property)
                  ? Value(FindStyleValueWith(n, property, answers.get(), style.rules1, style.rules2))
                  : Value();
    if (Has(v)) {
      float inches = MarginInches(style, v.get());
      if (!nearestKnown) climb.nearest = inches;
      nearestKnown = true;
      climb.sum += inches;
      continue;
    }
    if (!nearestKnown && IsNamed(n, {"td", "th"})) nearestKnown = true;
  }
  return climb;
}

}  // namespace

char* InheritedStyleValue(const blockstyle_info& style, htmlnode_info* node, const char* property) {
  return Inherited(style, node, property).release();
}

float SumInheritedMargins(const blockstyle_info& style, htmlnode_info* node, const char* property, int depth,
                          bool stopAtCells) {
  float sum = 0;
  int level = depth;
  // A loop up the parents in place of the recursion: the tree may be deep.
  for (htmlnode_info* n = node; n; n = n->Parent) {
    Value v = IsElement(n) && !CellPaddingLeft(n, property) ? Own(style, n, property) : Value();
    if (Has(v)) {
      float inches = MarginInches(style, v.get());
      if (level == 0) return inches;
      sum += inches;
      ++level;
      continue;
    }
    if (IsNamed(n, {"td", "th"})) {
      if (level == 0 || stopAtCells) return sum;
      ++level;
    }
  }
  return sum;
}

namespace {

bool SameUnits(const importunits_info& a, const importunits_info& b) {
  return a.PixelMultiplier == b.PixelMultiplier && a.EMMultiplier == b.EMMultiplier &&
         a.InchesPerCm == b.InchesPerCm && a.InchesPerMm == b.InchesPerMm && a.InchesPerPoint == b.InchesPerPoint &&
         a.AllowZeroSize == b.AllowZeroSize && std::memcmp(a.SizeTable, b.SizeTable, sizeof a.SizeTable) == 0;
}

// The words and the facts, which tell kept strings apart most often, first.
bool SameKey(const styleclimbs_info::StringKey& a, const styleclimbs_info::StringKey& b) {
  return a.words == b.words && a.styled == b.styled && a.styledDepth == b.styledDepth &&
         a.ownAnswers == b.ownAnswers && a.depth == b.depth &&
         a.cellDepth == b.cellDepth && a.runTop == b.runTop && a.barrier == b.barrier &&
         a.rightToLeft == b.rightToLeft && a.inTable == b.inTable && a.outputSize == b.outputSize &&
         a.units == b.units && SameUnits(a.unitValues, b.unitValues);
}

// The key's fields of the node whose facts are f; above: the facts whose
// styled node leads its climbs upwards (none: no styled node above).
void FillStringKey(const blockstyle_info& style, const styleclimbs_info::Facts& f,
                   const styleclimbs_info::Facts* above, uint64_t words, size_t outputSize,
                   styleclimbs_info::StringKey* key) {
  key->outputSize = outputSize;
  key->units = style.units;
  key->unitValues = Units(style);
  key->styled = above ? above->styled : nullptr;
  key->styledDepth = above ? above->styledDepth : -1;
  key->cellDepth = f.cellDepth;
  key->runTop = f.runTop;
  key->barrier = f.barrier;
  key->words = words;
  key->rightToLeft = style.rightToLeft;
  key->inTable = style.tableLevel != 0;
}

// What a string of a node without values of its own reads besides the
// attributes its caller gives in the words: the import's direction, units
// and table state, the facts that lead the node's climbs to the styled
// nodes above, and those words. False for any other node, whose string is
// built each time.
bool NodeStringKey(const blockstyle_info& style, htmlnode_info* node, uint64_t words, size_t outputSize,
                   styleclimbs_info::StringKey* key) {
  if (!style.climbs || !node) return false;
  const styleclimbs_info::Facts* f = ClimbFacts(style, node);
  if (!f || f->styled == node) return false;
  FillStringKey(style, *f, f, words, outputSize, key);
  return true;
}

// The same for a node with values of its own when no style sheet applies:
// its style text (by the answers kept for it) and depth stand for its own
// values, its parent's facts for the climbs above it. False for any other
// node.
bool StyledNodeStringKey(const blockstyle_info& style, htmlnode_info* node, uint64_t words, size_t outputSize,
                         styleclimbs_info::StringKey* key) {
  if (!style.climbs || !node || !style.inlineAnswers || style.rules1 || style.rules2) return false;
  const styleclimbs_info::Facts* f = ClimbFacts(style, node);
  if (!f || f->styled != node) return false;
  bool served = false;
  const inlinestyleanswers_info* own = KeptInlineAnswers(style.inlineAnswers, node, &served);
  if (!served || !own) return false;
  bool failed = false;
  const styleclimbs_info::Facts* parent = ParentFacts(style, node, f, &failed);
  if (failed) return false;
  FillStringKey(style, *f, parent, words, outputSize, key);
  key->ownAnswers = own;
  key->depth = f->depth;
  return true;
}

bool RecallString(const styleclimbs_info* c, const styleclimbs_info::StringKey& key, char* output) {
  for (const styleclimbs_info::KeptString& k : c->strings) {
    if (!k.used || !SameKey(k.key, key)) continue;
    std::memcpy(output, k.text, k.length + 1);
    return true;
  }
  return false;
}

void KeepString(styleclimbs_info* c, const styleclimbs_info::StringKey& key, const char* output) {
  const size_t length = std::strlen(output);
  styleclimbs_info::KeptString& k = c->strings[c->nextString++ % c->strings.size()];
  if (length >= sizeof k.text) return;
  k.used = true;
  k.key = key;
  k.length = length;
  std::memcpy(k.text, output, length + 1);
}

void BuildNodeParagraphString(const blockstyle_info& style, htmlnode_info* node, char* output, size_t outputSize);

}  // namespace

void BuildParagraphString(const blockstyle_info& style, htmlnode_info* node, char* output, size_t outputSize) {
  if (!output || outputSize == 0) return;
  output[0] = 0;
  if (!node) return;
  // The string reads the node's kind and its parent's besides its facts.
  const uint64_t kind = IsNamed(node, {"p"})            ? 1
                        : IsNamed(node, {"center"})     ? 2
                        : IsNamed(node, {"blockquote"}) ? 3
                        : IsNamed(node, {"caption"})    ? 4
                                                        : 0;
  const uint64_t parent = !node->Parent ? 0 : IsNamed(node->Parent, {"td", "th"}) ? 2 : 1;
  const uint64_t words = kParagraphWords | kind << 8 | parent << 16;
  // The string reads the class and align attributes: kept without any.
  const bool keyed = !node->Attributes;
  if (keyed && RecallNodeString(style, node, words, output, outputSize)) return;
  BuildNodeParagraphString(style, node, output, outputSize);
  if (keyed) KeepNodeString(style, node, words, output, outputSize);
}

bool RecallNodeString(const blockstyle_info& style, htmlnode_info* node, uint64_t words, char* output,
                      size_t outputSize) {
  styleclimbs_info::StringKey key{};
  return output && outputSize > 0 && NodeStringKey(style, node, words, outputSize, &key) &&
         RecallString(style.climbs, key, output);
}

void KeepNodeString(const blockstyle_info& style, htmlnode_info* node, uint64_t words, const char* output,
                    size_t outputSize) {
  styleclimbs_info::StringKey key{};
  if (output && NodeStringKey(style, node, words, outputSize, &key)) KeepString(style.climbs, key, output);
}

namespace {

void BuildNodeParagraphString(const blockstyle_info& style, htmlnode_info* node, char* output, size_t outputSize) {
  const NodeStyle own(style, node);

  Value below = own.Own("margin-bottom");
  if (Has(below)) AppendSpacing(style, output, outputSize, below, "Below", "1em", "0.5em", 0.15f, 0, true);

  Value above = own.Own("margin-top");
  if (Has(above)) {
    AppendSpacing(style, output, outputSize, above, "Above", "1em", "0.5em", 0.15f, 0, true);
  } else if (IsNamed(node, {"p"}) && node->Parent && !IsNamed(node->Parent, {"td", "th"})) {
    Value cls = Attribute(node, "class");
    if (!cls || !EqualsNoCase(cls.get(), "MsoNormal")) Append(output, outputSize, " Above='double'");
  }

  Value lineHeight = own.Own("line-height");
  if (Has(lineHeight))
    AppendSpacing(style, output, outputSize, lineHeight, "InterLine", "2em", "1.5em", 0.5f, 0.25f, false);

  // A caption's align attribute names its side of the table, not the
  // alignment of its text, which a browser centres.
  const bool caption = IsNamed(node, {"caption"});
  // A value that cannot be written safely counts as none.
  bool justified = false;
  Value align = caption ? Value() : Attribute(node, "align");
  if (Has(align)) justified = AppendQuotedOption(output, outputSize, " ", "Justify", align.get(), "");
  if (!justified) {
    Value textAlign = own.Own("text-align");
    if (Has(textAlign)) justified = AppendQuotedOption(output, outputSize, " ", "Justify", textAlign.get(), "");
  }
  if (!justified)
    Append(output, outputSize, caption || IsNamed(node, {"center"}) ? " Justify='center'" : " Justify='left'");

  Append(output, outputSize, style.rightToLeft ? " +RTL" : " -RTL");

  // One climb per property gives both sums.
  const MarginClimb margins = ClimbMargins(style, node, "margin-left");
  float m0 = margins.nearest;
  float m = margins.sum + 1;
  if (style.tableLevel == 0) m0 += 1;
  if (IsNamed(node, {"blockquote"}) && m == 1.0f) {
    m += 0.25f;
    m0 += 0.25f;
  }
  const MarginClimb paddings = ClimbMargins(style, node, "padding-left");
  float p0 = paddings.nearest;
  float p = paddings.sum;
  AppendInches(output, outputSize, "LeftMargin", static_cast<double>(m) + p);
  AppendInches(output, outputSize, "LeftMarginOffset", static_cast<double>(m0) + p0);

  Value indent = own.Inherited("text-indent");
  if (Has(indent) && IsPercent(indent.get())) {
    AppendNumber(output, outputSize, " FirstLeftMarginPercent='%lld%%'",
                 WholePart(static_cast<double>(m) + CssLeadingDecimal(indent.get())));
  } else {
    float t = Has(indent) ? Inches(style, indent.get()) : 0;
    AppendInches(output, outputSize, "LeftMarginFirst", static_cast<double>(m) + p + t);
    AppendInches(output, outputSize, "FirstLeftMarginOffset", static_cast<double>(m0) + p0 + t);
  }

  Value right = own.Inherited("margin-right");
  if (!Has(right)) {
    Append(output, outputSize, " RightMarginPercent='100%'");
  } else if (IsPercent(right.get())) {
    int32_t percent = CssLeadingInteger(right.get());
    if (percent > 0) AppendNumber(output, outputSize, " RightMarginPercent='%lld'", 100LL - percent);
  } else {
    float r = Inches(style, right.get());
    if (r > m + 0.01f) AppendInches(output, outputSize, "RightMarginOffset", static_cast<double>(r) + 1);
  }
}

}  // namespace

namespace {

constexpr uint64_t kBorderWords = 3;

void BuildBorderSet(const blockstyle_info& style, htmlnode_info* node, char* output, size_t outputSize,
                    bool omitZeroWidths);

// The words of the border set of a node that is no picture and whose
// parent hands down no padding (no div, p, center or blockquote): its
// border attribute, when it has one of six bytes at most, and whether
// zero widths are left out. False for any other node.
bool BorderWords(htmlnode_info* node, bool omitZeroWidths, uint64_t* words) {
  if (EngineDebugLevel > 2 || IsNamed(node, {"img"}) || IsNamed(node->Parent, {"div", "p", "center", "blockquote"}))
    return false;
  *words = kBorderWords | uint64_t{omitZeroWidths} << 8;
  Value border = node->Attributes ? Attribute(node, "border") : Value();
  if (!border) return true;
  const size_t length = std::strlen(border.get());
  if (length > 6) return false;
  uint64_t bytes = 0;
  std::memcpy(&bytes, border.get(), length);
  *words |= uint64_t{1} << 9 | uint64_t{length} << 10 | bytes << 16;
  return true;
}

}  // namespace

void CalcBorderSetFromHTML(const blockstyle_info& style, htmlnode_info* node, char* output, size_t outputSize,
                           bool omitZeroWidths) {
  if (!output || outputSize == 0) return;
  output[0] = 0;
  Trace("CalcBorderSetFromHTML: Step 1");
  if (!node) return;
  // No border attribute and nothing on the climbs that may declare a
  // border: no width to write (most blocks).
  if (omitZeroWidths && !node->Attributes && !IsNamed(node, {"img"}) && !ClimbMayDeclareBorders(style, node)) return;
  uint64_t words = 0;
  styleclimbs_info::StringKey styled{};
  const bool keyed = BorderWords(node, omitZeroWidths, &words);
  // A table's own style mostly repeats the one before it.
  const bool styledKey = keyed && StyledNodeStringKey(style, node, words, outputSize, &styled);
  if (styledKey && RecallString(style.climbs, styled, output)) return;
  if (keyed && !styledKey && RecallNodeString(style, node, words, output, outputSize)) return;
  BuildBorderSet(style, node, output, outputSize, omitZeroWidths);
  if (styledKey) KeepString(style.climbs, styled, output);
  if (keyed && !styledKey) KeepNodeString(style, node, words, output, outputSize);
}

namespace {

void BuildBorderSet(const blockstyle_info& style, htmlnode_info* node, char* output, size_t outputSize,
                    bool omitZeroWidths) {
  const NodeStyle own(style, node);

  std::string width = "0";
  if (Value border = node->Attributes ? Attribute(node, "border") : Value()) {
    width = Trimmed(border.get()).empty() ? "1" : std::string(border.get()).substr(0, 15);
  }

  const bool image = IsNamed(node, {"img"});
  if (image) {
    // A side's margin in pixels: an empty value is 0, a percentage its
    // number, anything else a length.
    auto pixels = [&](const Value& v) {
      std::string t = Trimmed(v.get());
      float inches = t.empty() ? 0 : IsPercent(t.c_str()) ? CssLeadingDecimal(t.c_str()) : Inches(style, t.c_str());
      return inches > 0 ? Pixels(style, inches) : 0;
    };
    auto outer = [&](const char* marginName, const char* spacingName, const char* sideName, const char* pairName,
                     const char* pairMargin) {
      Value margin = own.Own(marginName);
      bool fromSpacing = false;
      if (!margin) {
        margin = Attribute(node, spacingName);
        fromSpacing = margin != nullptr;
      }
      int n = margin ? pixels(margin) : 0;
      if (n > 0) {
        AppendNumber(output, outputSize, (std::string(" ") + sideName + "='%lld'").c_str(), n);
        if (fromSpacing) AppendNumber(output, outputSize, (std::string(" ") + pairName + "='%lld'").c_str(), n);
      }
      if (fromSpacing) return;
      Value pair = own.Own(pairMargin);
      int m = pair ? pixels(pair) : 0;
      if (m > 0) AppendNumber(output, outputSize, (std::string(" ") + pairName + "='%lld'").c_str(), m);
    };
    outer("margin-left", "hspace", "OuterLeft", "OuterRight", "margin-right");
    outer("margin-top", "vspace", "OuterTop", "OuterBottom", "margin-bottom");
  }

  // An image's own values; everything else inherits. Every property asked
  // below begins with "border": none has a value when nothing on the
  // climbs declares a property of its letter.
  const bool borders = ClimbMayDeclareBorders(style, node);
  // No border value anywhere and zero widths left out: nothing is written.
  if (!borders && !image && omitZeroWidths && width == "0") return;
  auto inherited = [&](const char* property) { return borders ? own.Inherited(property) : Value(); };
  auto look = [&](const char* property) {
    return image ? (borders ? own.Own(property) : Value()) : inherited(property);
  };
  // What was written is known without reading the output again; a value
  // may still hold the words, so the output is read where nothing was.
  bool thick = false;
  auto thickness = [&](const char* name, const char* value) {
    std::string v = Trimmed(value);
    if (v.empty()) v.assign(1, '1');
    if (omitZeroWidths && v[0] == '0') return;
    thick = AppendQuotedOption(output, outputSize, " ", name, v.c_str(), "") || thick;
  };
  auto side = [&](const char* property, const char* name) {
    Value v = look(property);
    thickness(name, v ? v.get() : width.c_str());
  };

  bool shadow = false;
  Value bottom = look("border-bottom-width");
  if (bottom) {
    Value right = look("border-right-width");
    shadow = CssLeadingInteger(bottom.get()) == 12 && right && CssLeadingInteger(right.get()) == 12;
  }
  if (shadow) {
    Append(output, outputSize, " BorderEffects='DROP_SHADOW'");
    Append(output, outputSize, " BorderStyle='none'");
    return;
  }
  thickness("BorderThicknessBottom", bottom ? bottom.get() : width.c_str());
  side("border-top-width", "BorderThicknessTop");
  side("border-left-width", "BorderThicknessLeft");
  side("border-right-width", "BorderThicknessRight");

  Value colour = look("border-color");
  if (!Has(colour)) colour = inherited("border-top-color");
  if (!Has(colour)) colour = inherited("border-left-color");
  if (Has(colour)) AppendQuotedOption(output, outputSize, " ", "BorderColor", colour.get(), "");
  Trace("CalcBorderSetFromHTML: Step 6");

  Value borderStyle = look("border-style");
  if (!Has(borderStyle)) borderStyle = look("border-top-style");
  if (!Has(borderStyle)) borderStyle = look("border-left-style");
  bool styled = false;
  if (Has(borderStyle)) {
    std::string s = Trimmed(borderStyle.get());
    styled = AppendQuotedOption(output, outputSize, " ", "BorderStyle",
                                EqualsNoCase(s.c_str(), "hidden") ? "none" : s.c_str(), "");
  }
  if (!styled && (thick || FindTextNoCase(output, "BorderThickness")))
    styled = AppendOptionText(output, outputSize, " BorderStyle='SOLID'");

  if ((styled || FindTextNoCase(output, "BorderStyle")) && !FindTextNoCase(output, "NONE")) {
    Value padding = own.Own("padding-left");
    // Blocks hand their padding down until one sets its own margin.
    for (htmlnode_info* a = node->Parent; !Has(padding) && a && IsNamed(a, {"div", "p", "center", "blockquote"});
         a = a->Parent) {
      padding = Own(style, a, "padding-left");
      if (Has(padding)) break;
      if (Has(Own(style, a, "margin-left"))) break;
    }
    if (Has(padding)) {
      std::string t = Trimmed(padding.get());
      float inches = IsPercent(t.c_str()) ? CssLeadingDecimal(t.c_str()) : Inches(style, t.c_str());
      if (inches > 0) AppendNumber(output, outputSize, " PaddingLeft='%lld'", Pixels(style, inches));
    }
  }
  Trace("CalcBorderSetFromHTML: Step 7");
}

}  // namespace
