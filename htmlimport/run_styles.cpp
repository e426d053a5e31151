#include "htmlimport/run_styles.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/alter_contract.h"
#include "core/rt_item.h"
#include "core/status.h"
#include "host/host_charset.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/font_stack.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/node_table.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlparse/parser_setup.h"

// The properties a run asks for beside its questions' own.
enum RunProperty : int { RunDecoration, RunSize, RunFamily, RunBackground, RunProperties };
// Every property name a run asks of an element: the questions' (null where a
// question has none), then the other properties'.
constexpr int kFirstRunProperty = RunStyleQueries;
constexpr int kRunNames = kFirstRunProperty + RunProperties;
constexpr const char* kRunNameTexts[kRunNames] = {
    "font-weight", "font-style", nullptr, "color", "direction", "font",
    "text-decoration", "font-size", "font-family", "background-color"};

struct runstylecache_info {
  // What the answers were made under: a new parse or added rules make them
  // again.
  const htmlnode_info* root = nullptr;
  const cssrule_info* rules1 = nullptr;
  const cssrule_info* rules2 = nullptr;
  const cssrule_info* last1 = nullptr;
  const cssrule_info* last2 = nullptr;
  // The answers by element, and the climbs' answer arrays (RunStyleQueries
  // each): the builder writes every field of an answer before anyone reads
  // it.
  nodetable_info<runstyle_info, 64> styles;
  stablepool_info<runanswer_info, 64 * RunStyleQueries> answers;
  std::vector<char*> texts;  // the parser-heap values the answers point at
  std::vector<htmlnode_info*> path;
  // Answers kept before they are dropped (see TrimRunStyles): kept small,
  // they stay in the processor's cache instead of growing with the page.
  // After a trim the bound is at least twice what the first run made again,
  // so a deep tree is never made again once per run.
  static constexpr size_t kTrimAt = 128;
  size_t trimAt = kTrimAt;
  bool trimmed = false;
  // The rules that answer each name of kRunNameTexts, gathered with the
  // rules above.
  csspropertyanswers_info nameAnswers[kRunNames];
  // The last family found in the item's face table: the runs of a page
  // mostly name one family. It serves while the table has the face count
  // and the entry it was found at that it had then; the family value it
  // came from (an answer, so it stays while the answers stay) is known by
  // its address until the answers go.
  struct FamilyFace {
    const QuelmRTItem* item = nullptr;
    const itemstate_info* state = nullptr;
    uint16_t count = 0;
    uint16_t place = 0;
    fontface_info entry{};
    char name[sizeof entry.name] = {};
    const char* value = nullptr;
  } family;
  HostCharset* textCharset = nullptr;  // see RunTextCharset

  ~runstylecache_info() {
    clear();
    dropTextCharset();
  }
  // Drops the answers but keeps the table's and the blocks' memory.
  void clear() {
    for (char* t : texts) FreeParserBlock(t);
    texts.clear();
    styles.clear();
    answers.clear();
    family.value = nullptr;
  }
  void trim() {
    clear();
    trimmed = true;
  }
  // As new, with the memory kept: nothing of an earlier parse is served.
  void reset() {
    for (char* t : texts) FreeParserBlock(t);
    texts.clear();
    styles.reset();
    answers.clear();
    root = nullptr;
    rules1 = rules2 = last1 = last2 = nullptr;
    trimAt = kTrimAt;
    trimmed = false;
    family = {};
    for (csspropertyanswers_info& a : nameAnswers) a = {};
    dropTextCharset();
  }
  void dropTextCharset() {
    if (textCharset) HostCharsetFree(textCharset);
    textCharset = nullptr;
  }
  // Room for one climb's answers.
  runanswer_info* freshAnswers() { return answers.take(RunStyleQueries); }
};

namespace {

// A cache kept for the next parse of this thread, so that each page does
// not allocate (and fault in) the same blocks again.
thread_local std::unique_ptr<runstylecache_info> spareRunStyles;

const cssrule_info* lastRule(const cssrule_info* rules) {
  while (rules && rules->next) rules = rules->next;
  return rules;
}

bool sameRules(const runstylecache_info& cache, const htmlimport_info* im) {
  return cache.rules1 == im->CssRules && cache.rules2 == im->CssRules2 && (!cache.last1 || !cache.last1->next) &&
         (!cache.last2 || !cache.last2->next);
}

struct Question {
  const char* property;
  const char* attribute;
  const char* elements[3];
};
const Question kQuestions[RunStyleQueries] = {
    {kRunNameTexts[RunWeight], nullptr, {"b", "strong", nullptr}},
    {kRunNameTexts[RunItalic], nullptr, {"i", "em", nullptr}},
    {kRunNameTexts[RunShift], nullptr, {"sub", "sup", nullptr}},
    {kRunNameTexts[RunColor], "color", {nullptr, nullptr, nullptr}},
    {kRunNameTexts[RunDirection], "dir", {nullptr, nullptr, nullptr}},
    {kRunNameTexts[RunFont], nullptr, {nullptr, nullptr, nullptr}},
};

// The element names the runs test, told apart once per element: the
// questions' and the phrase elements' names, and the cells that bound a
// background.
enum RunName : uint8_t {
  NameOther, NameB, NameStrong, NameI, NameEm, NameSub, NameSup,
  NameU, NameA, NameS, NameStrike, NameFont, NameTt /* and the code phrases */, NameTd, NameTh,
};

// Told apart by the first letter (ASCII case folded, as SameNameNoCase
// compares names), then by the rest compared whole.
RunName RunNameOf(const char* element) {
  if (!element || !element[0]) return NameOther;
  const char* rest = element + 1;
  const auto is = [rest](const char* tail, RunName id) { return SameNameNoCase(rest, tail) ? id : NameOther; };
  switch (static_cast<unsigned char>(element[0]) | 0x20) {
    case 'a': return is("", NameA);
    case 'b': return is("", NameB);
    case 'i': return is("", NameI);
    case 'u': return is("", NameU);
    case 'e': return is("m", NameEm);
    case 'f': return is("ont", NameFont);
    // code, kbd and samp are shown monospace as tt is, var italic as i is.
    case 'c': return is("ode", NameTt);
    case 'k': return is("bd", NameTt);
    case 'v': return is("ar", NameI);
    case 's':
      if (!*rest) return NameS;
      if (SameNameNoCase(rest, "ub")) return NameSub;
      if (SameNameNoCase(rest, "up")) return NameSup;
      if (SameNameNoCase(rest, "trong")) return NameStrong;
      if (SameNameNoCase(rest, "trike")) return NameStrike;
      return is("amp", NameTt);
    case 't':
      if (SameNameNoCase(rest, "t")) return NameTt;
      if (SameNameNoCase(rest, "d")) return NameTd;
      return is("h", NameTh);
    default: return NameOther;
  }
}

// The attributes the runs read, found in one pass: the first of each name,
// as FindAttribute finds it.
struct RunAttributes {
  const htmlattr_info* color = nullptr;
  const htmlattr_info* dir = nullptr;
  const htmlattr_info* href = nullptr;
  const htmlattr_info* size = nullptr;
  const htmlattr_info* face = nullptr;
  const htmlattr_info* style = nullptr;
};

RunAttributes RunAttributesOf(const htmlnode_info* n) {
  RunAttributes r;
  auto take = [](const htmlattr_info*& slot, const htmlattr_info* a, const char* name) {
    if (!slot && SameNameNoCase(a->Name, name)) slot = a;
  };
  for (const htmlattr_info* a = n->Attributes; a; a = a->Next) {
    if (!a->Name) continue;
    switch (a->Name[0] | 0x20) {
      case 'c': take(r.color, a, "color"); break;
      case 'd': take(r.dir, a, "dir"); break;
      case 'h': take(r.href, a, "href"); break;
      case 's':
        take(r.size, a, "size");
        take(r.style, a, "style");
        break;
      case 'f': take(r.face, a, "face"); break;
      default: break;
    }
  }
  return r;
}

class Builder {
 public:
  Builder(runstylecache_info& cache, htmlimport_info* im) : cache_(cache), im_(im) {}

  void make(runstyle_info& s, htmlnode_info* n, const runstyle_info& p) {
    // No node is its own parent: answers left half made (memory ran out)
    // are never served.
    s.parent = n;
    const RunName name = RunNameOf(n->Element);
    const RunAttributes attributes = RunAttributesOf(n);
    const bool start = n->Type == NodeStart;
    const bool link = start && name == NameA && attributes.href;
    const uint8_t phrase = start && (name == NameU || link)                      ? kRunUnderline
                           : start && (name == NameS || name == NameStrike) ? kRunStrike
                                                                             : 0;
    const bool font = start && name == NameFont;
    const bool cell = name == NameTd || name == NameTh;
    // Most elements have no style of their own: only their attributes and
    // names answer then. The others are asked every name the answers below
    // read at once, so their style attribute is read once.
    styled_ = attributes.style || ((im_->CssRules || im_->CssRules2 || StyleLookupsTraced()) &&
                                   MayHaveStyleValues(n, im_->CssRules, im_->CssRules2));
    if (styled_) readValues(n, phrase, font, cell, attributes);
    // Without style values only a colour or dir attribute and the
    // questions' element names answer: most elements answer nothing, told
    // without asking each question, and share their parent's climb.
    s.own = kNoRunAnswers;
    s.any = p.any;
    if (styled_ || attributes.color || attributes.dir || (name >= NameB && name <= NameSup))
      ownAnswers(s, p, name, attributes);

    s.link = link;
    s.phrases = static_cast<uint8_t>(p.phrases | phrase);
    s.decoration = p.decoration;
    s.decorationBelow = static_cast<uint8_t>(p.decorationBelow | phrase);
    s.decorationAbove = p.decorationAbove;
    if (!phrase) {
      if (const char* v = value(RunDecoration)) {
        s.decoration = v;
        s.decorationBelow = 0;
        s.decorationAbove = p.phrases;
      }
    }

    s.font = font ? n : p.font;
    s.rootPoints = p.rootPoints;
    if (font && attributes.size) {
      s.size = nullptr;
      s.fontSize = {};
    } else if (const char* v = value(RunSize)) {
      sizeFrom(s, n, p, v);
    } else {
      s.size = p.size;
      s.fontSize = p.fontSize;
    }
    if (font && attributes.face) {
      s.family = nullptr;
      s.monospace = false;
    } else if (start && name == NameTt) {
      s.family = value(RunFamily);
      s.monospace = true;
    } else if (const char* v = value(RunFamily)) {
      s.family = v;
      s.monospace = false;
    } else {
      s.family = p.family;
      s.monospace = p.monospace;
    }
    if (cell) {
      s.background = nullptr;
    } else {
      const char* v = value(RunBackground);
      s.background = v ? v : p.background;
    }
    const uint8_t heading = HeadingRunSize(n);
    s.heading = heading ? heading : p.heading;
    s.parent = n->Parent;
  }

 private:
  // The element's values of the names the answers read (those the element
  // can answer), all asked at once so that its style attribute is read once.
  [[gnu::noinline]] void readValues(htmlnode_info* n, uint8_t phrase, bool font, bool cell,
                                    const RunAttributes& attributes) {
    uint32_t wanted = (1u << RunStyleQueries) - 1;
    if (!phrase) wanted |= 1u << (kFirstRunProperty + RunDecoration);
    if (!(font && attributes.size)) wanted |= 1u << (kFirstRunProperty + RunSize);
    if (!(font && attributes.face)) wanted |= 1u << (kFirstRunProperty + RunFamily);
    if (!cell) wanted |= 1u << (kFirstRunProperty + RunBackground);
    cache_.texts.reserve(cache_.texts.size() + kRunNames);  // keeping the values cannot fail then
    FindKeptStyleValuesWith(im_->InlineAnswers, n, kRunNameTexts, cache_.nameAnswers, kRunNames, wanted,
                            im_->CssRules, im_->CssRules2, values_);
    for (char* v : values_) keep(v);
  }
  // The element's own answers, and the climb from here: the own answer
  // where there is one, else the parent's. Out of line: most elements
  // answer nothing themselves.
  [[gnu::noinline]] void ownAnswers(runstyle_info& s, const runstyle_info& p, RunName name,
                                    const RunAttributes& attributes) {
    static_assert(NameStrong == NameB + 1 && NameI == NameB + 2 && NameEm == NameB + 3 && NameSub == NameB + 4 &&
                  NameSup == NameB + 5 && RunWeight == 0 && RunItalic == 1 && RunShift == 2);
    // Each question's own step: the property first (StyleAttrElemOwn's
    // order), then the attribute, then the element's name, which answers
    // with the question's own text.
    runanswer_info own[RunStyleQueries] = {};
    if (styled_)
      for (int q = 0; q < RunStyleQueries; ++q)
        if (values_[q]) own[q] = {values_[q], STYLE_FOUND_PROPERTY};
    if (attributes.color && !own[RunColor].value)
      own[RunColor] = {keep(DupParserText(attributes.color->Value ? attributes.color->Value : "")),
                       STYLE_FOUND_ATTRIBUTE};
    if (attributes.dir && !own[RunDirection].value)
      own[RunDirection] = {keep(DupParserText(attributes.dir->Value ? attributes.dir->Value : "")),
                           STYLE_FOUND_ATTRIBUTE};
    // b and strong answer the weight, i and em the slant, sub and sup the
    // shift: the names stand in that order, two a question.
    if (name >= NameB && name <= NameSup) {
      const int q = (name - NameB) / 2, element = (name - NameB) % 2;
      if (!own[q].value)
        own[q] = {kQuestions[q].elements[element], static_cast<uint16_t>(STYLE_FOUND_ELEMENT1 + element)};
    }
    bool anyOwn = false;
    for (const runanswer_info& a : own) anyOwn |= a.value != nullptr;
    if (!anyOwn) return;
    runanswer_info* kept = cache_.freshAnswers();
    std::copy(own, own + RunStyleQueries, kept);
    s.own = kept;
    runanswer_info* out = cache_.freshAnswers();
    for (int q = 0; q < RunStyleQueries; ++q) out[q] = own[q].value ? own[q] : p.any[q];
    s.any = out;
  }
  // The element's own font-size over its parent's (the root's sets rem).
  [[gnu::noinline]] void sizeFrom(runstyle_info& s, const htmlnode_info* n, const runstyle_info& p, const char* v) {
    s.size = v;
    s.fontSize = InheritCssFontSize(im_->Units, p.fontSize, ReadCssFontSize(im_->Units, v), p.rootPoints);
    if (IsStartNamed(n, "html")) {
      const cssfontsize_info& f = s.fontSize;
      s.rootPoints = f.kind == CssSizePoints  ? f.value
                     : f.kind == CssSizeScale ? f.value * im_->Units.SizeTable[0]
                                              : 0;
    }
  }
  const char* keep(char* text) {
    if (text) cache_.texts.push_back(text);
    return text;
  }
  const char* value(RunProperty p) const { return styled_ ? values_[kFirstRunProperty + p] : nullptr; }

  runstylecache_info& cache_;
  htmlimport_info* im_;
  bool styled_ = true;
  char* values_[kRunNames] = {};  // the element's values of kRunNameTexts, when styled_
};

const runstyle_info kNoStyle{};

// The import's cache, made (or taken from the spare) on first need. Throws
// std::bad_alloc when memory runs out.
runstylecache_info* cacheOf(htmlimport_info* im) {
  if (!im->RunStyles) im->RunStyles = spareRunStyles ? spareRunStyles.release() : new runstylecache_info;
  return im->RunStyles;
}

const runstyle_info* styleOf(htmlimport_info* im, htmlnode_info* node) {
  if (!node) return &kNoStyle;
  runstylecache_info* cache = cacheOf(im);
  if (cache->root != im->ParseRoot || !sameRules(*cache, im)) {
    cache->clear();
    cache->root = im->ParseRoot;
    cache->rules1 = im->CssRules;
    cache->rules2 = im->CssRules2;
    cache->last1 = lastRule(im->CssRules);
    cache->last2 = lastRule(im->CssRules2);
    for (int i = 0; i < kRunNames; ++i)
      cache->nameAnswers[i] = CSSPropertyAnswers(kRunNameTexts[i], im->CssRules, im->CssRules2);
  }
  const runstyle_info* found = cache->styles.find(node);
  if (found && found->parent == node->Parent) return found;
  // The elements up to the nearest one answered, then answered downwards.
  std::vector<htmlnode_info*>& path = cache->path;
  path.clear();
  path.push_back(node);
  const runstyle_info* above = &kNoStyle;
  for (htmlnode_info* n = node->Parent; n; n = n->Parent) {
    const runstyle_info* at = cache->styles.find(n);
    if (at && at->parent == n->Parent) {
      above = at;
      break;
    }
    path.push_back(n);
  }
  Builder builder(*cache, im);
  for (auto n = path.rbegin(); n != path.rend(); ++n) {
    runstyle_info& s = cache->styles.place(*n);
    builder.make(s, *n, *above);
    above = &s;
  }
  if (cache->trimmed) {
    cache->trimmed = false;
    cache->trimAt = std::max(runstylecache_info::kTrimAt, cache->styles.size() * 2);
  }
  return above;
}

}  // namespace

const runstyle_info* RunStyleOf(htmlimport_info* im, htmlnode_info* node) {
  try {
    return styleOf(im, node);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const HostCharset* RunTextCharset(htmlimport_info* im) {
  if (!im) return nullptr;
  runstylecache_info* cache;
  try {
    cache = cacheOf(im);
  } catch (const std::bad_alloc&) {
    NoteStatus(im, STS_OUT_OF_MEMORY);
    return nullptr;
  }
  // Text that cannot be translated is no text to store: the import fails.
  if (!cache->textCharset) {
    if (const STATUS s = HostCharsetLoad(CHARSET_UTF8, &cache->textCharset)) {
      cache->textCharset = nullptr;
      NoteStatus(im, s);
    }
  }
  return cache->textCharset;
}

void TrimRunStyles(htmlimport_info* im) {
  runstylecache_info* cache = im ? im->RunStyles : nullptr;
  if (cache && cache->styles.size() >= cache->trimAt) cache->trim();
}

void FreeRunStyles(htmlimport_info* im) {
  if (!im || !im->RunStyles) return;
  runstylecache_info* cache = im->RunStyles;
  im->RunStyles = nullptr;
  if (!spareRunStyles) {
    cache->reset();
    spareRunStyles.reset(cache);
  } else {
    delete cache;
  }
}

namespace {

// The first family of a CSS font-family value.
void firstFamily(const char* value, char* name, size_t size) {
  while (*value == ' ') ++value;
  size_t n = 0;
  while (value[n] && value[n] != ',') ++n;
  const char* begin = value;
  if (n > 0 && *begin == '\'') {
    ++begin;
    --n;
    if (n > 1 && begin[n - 1] == '\'') --n;
  }
  while (n > 0 && begin[n - 1] == ' ') --n;
  n = std::min(n, size - 1);
  std::memcpy(name, begin, n);
  name[n] = '\0';
}

// A list of families that falls back on the generic monospace one, led by
// a face few readers have ("Consolas", "inconsolata"): a browser lacking it
// shows the monospace one, and so does the export only when the run keeps
// the monospace face. Courier faces every reader has (or one standing in).
bool fallsBackOnMonospace(const char* value) {
  const char* comma = std::strchr(value, ',');
  if (!comma) return false;
  const char* first = value;
  while (*first == ' ' || *first == '\t' || *first == '\'' || *first == '"') ++first;
  if (strncasecmp(first, "courier", 7) == 0) return false;
  for (const char* at = comma + 1;;) {
    while (*at == ' ' || *at == '\t' || *at == '\'' || *at == '"') ++at;
    size_t n = 0;
    while (at[n] && at[n] != ',') ++n;
    size_t end = n;
    while (end > 0 && (at[end - 1] == ' ' || at[end - 1] == '\t' || at[end - 1] == '\'' || at[end - 1] == '"')) --end;
    if (end == 9 && strncasecmp(at, "monospace", 9) == 0) return true;
    if (!at[n]) return false;
    at += n + 1;
  }
}

bool sameFaceEntry(const runstylecache_info::FamilyFace& last, const QuelmRTItem* item) {
  const itemstate_info* state = item->state;
  return last.item == item && last.state == state && last.count == state->faceCount &&
         std::memcmp(&state->faces[last.place], &last.entry, sizeof last.entry) == 0;
}

}  // namespace

namespace {

// RunFamilyFace past its memo of the last answer.
[[gnu::noinline]] uint8_t familyFace(alterctx_info* c, runstylecache_info* cache, const QuelmRTItem* item,
                                     const char* family) {
  if (IsRunValue(family, "monotype") || fallsBackOnMonospace(family)) return 4;
  char name[64];
  firstFamily(family, name, sizeof name);
  if (!cache) return ItemFaceId(c, name);
  runstylecache_info::FamilyFace& last = cache->family;
  if (std::strcmp(last.name, name) == 0 && sameFaceEntry(last, item)) {
    last.value = family;
    return last.entry.faceId;
  }
  const itemstate_info* state = item->state;
  uint16_t place = kNoFaceFound;
  const uint8_t face = ItemFaceId(c, name, &place);
  // A face the table holds is found again; one the item defined is looked
  // for in the table at the next run.
  last.value = nullptr;
  if (place != kNoFaceFound && item->state == state && place < state->faceCount) {
    last.item = item;
    last.state = state;
    last.count = state->faceCount;
    last.place = place;
    last.entry = state->faces[place];
    std::strncpy(last.name, name, sizeof last.name - 1);
    last.name[sizeof last.name - 1] = '\0';
    last.value = family;
  }
  return face;
}

}  // namespace

uint8_t RunFamilyFace(alterctx_info* c, htmlimport_info* im, const char* family) {
  runstylecache_info* cache = im ? im->RunStyles : nullptr;
  const QuelmRTItem* item = c ? c->writer.item : nullptr;
  if (!item || !item->state) cache = nullptr;
  // The runs under one element carrying the family mostly hand in the one
  // answer: its face is known without reading the value again.
  if (cache && cache->family.value == family && sameFaceEntry(cache->family, item)) return cache->family.entry.faceId;
  return familyFace(c, cache, item, family);
}

bool IsRunValue(const char* text, const char* value) {
  while (*text == ' ') ++text;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  return n == std::strlen(value) && strncasecmp(text, value, n) == 0;
}

bool IsStartNamed(const htmlnode_info* n, const char* name) {
  return n && n->Type == NodeStart && n->Element && SameNameNoCase(n->Element, name);
}

bool IsNamed(const htmlnode_info* n, const char* name) { return n && n->Element && SameNameNoCase(n->Element, name); }

bool IsLinkStart(const htmlnode_info* n) { return IsStartNamed(n, "a") && FindAttribute(n, "href"); }

uint8_t HeadingRunSize(const htmlnode_info* n) {
  static const uint8_t kSizes[6] = {20, 16, 12, 10, 9, 7};
  const char* e = n->Element;
  if (n->Type != NodeStart || !e || (e[0] != 'h' && e[0] != 'H') || e[1] < '1' || e[1] > '6' || e[2]) return 0;
  return kSizes[e[1] - '1'];
}
