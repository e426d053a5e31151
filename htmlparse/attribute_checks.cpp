// Attribute checks. Every problem is a report; the node only gains
// attributes or has backslashes in URLs turned into slashes.
#include "htmlparse/attribute_checks.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "htmlparse/dictionaries.h"
#include "htmlparse/parser_messages.h"

namespace {

bool IsServerSection(const htmlattr_info* attr) { return attr->ServerNode != nullptr; }

bool TagIs(const htmlnode_info* node, const char* name) { return node->Tag != nullptr && node->Tag->Name == name; }

bool NameIs(const htmlattr_info* attr, const char* name) {
  return attr->Name != nullptr && CompareParserTextNoCase(attr->Name, name) == 0;
}

bool ValueIsOneOf(const char* value, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (CompareParserTextNoCase(value, w) == 0) return true;
  return false;
}

void CheckValign(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr) {
  if (attr->Value == nullptr) {
    ReportAttributeProblem(lexer, node, attr->Name, 3);
    return;
  }
  if (ValueIsOneOf(attr->Value, {"top", "middle", "bottom", "baseline"})) return;
  if (ValueIsOneOf(attr->Value, {"left", "right"})) {
    if (node->Tag == nullptr || (node->Tag->Model & ModelImage) == 0) ReportAttributeProblem(lexer, node, attr->Value, 4);
    return;
  }
  if (ValueIsOneOf(attr->Value, {"texttop", "absmiddle", "absbottom", "textbottom"})) {
    lexer->Versions &= VersionProprietary;
    ReportAttributeProblem(lexer, node, attr->Value, 6);
    return;
  }
  ReportAttributeProblem(lexer, node, attr->Value, 4);
}

void CheckValue(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr, AttrCheckerId checker) {
  switch (checker) {
    case AttrCheckerId::CheckUrlValue:
      if (attr->Value == nullptr) {
        ReportAttributeProblem(lexer, node, attr->Name, 3);
      } else if (LexerOptions(lexer).FixBackslash) {
        for (char* s = attr->Value; *s; ++s)
          if (*s == '\\') *s = '/';
      }
      return;
    case AttrCheckerId::CheckAlignValue:
      if (node->Tag != nullptr && (node->Tag->Model & ModelImage) != 0) {
        CheckValign(lexer, node, attr);
      } else if (attr->Value == nullptr) {
        ReportAttributeProblem(lexer, node, attr->Name, 3);
      } else if (!ValueIsOneOf(attr->Value, {"left", "center", "right", "justify"})) {
        ReportAttributeProblem(lexer, node, attr->Value, 4);
      }
      return;
    case AttrCheckerId::CheckValignValue:
      CheckValign(lexer, node, attr);
      return;
    default:
      return;  // script, name, id and boolean values are not checked
  }
}

// A byte as CompareParserTextNoCase folds it.
unsigned char FoldByte(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// An attribute further on in the list (earlier in the source) with the
// same name, compared without case; server sections are never matched.
// The folded first bytes turn most pairs away before the full compare.
inline bool HasRepeatAfter(const htmlattr_info* attr) {
  if (attr->Name == nullptr) return false;
  const unsigned char first = FoldByte(static_cast<unsigned char>(attr->Name[0]));
  for (const htmlattr_info* a = attr->Next; a != nullptr; a = a->Next) {
    if (a->Name == nullptr || FoldByte(static_cast<unsigned char>(a->Name[0])) != first || IsServerSection(a)) continue;
    if (CompareParserTextNoCase(a->Name, attr->Name) == 0) return true;
  }
  return false;
}

uint32_t FoldedHash(const char* name) {
  uint32_t h = 2166136261u;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(name); *s; ++s) h = (h ^ FoldByte(*s)) * 16777619u;
  return h;
}

// The passes over a tag's attributes walk the node's list: each attribute
// with its index in the list.
struct ListWalk {
  template <typename Each>
  static void Walk(htmlnode_info* node, Each each) {
    size_t index = 0;
    for (htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next, ++index) each(a, index);
  }
};

// Which attributes of a node HasRepeatAfter holds for, answered for all the
// passes over one start tag. A short list (nearly every tag) is looked down
// pairwise at each question, as cheap as it gets for a few names.
struct PairwiseRepeats : ListWalk {
  bool Repeated(const htmlattr_info* attr, size_t) const { return HasRepeatAfter(attr); }
};

// A long list: a table of the names seen, built once, keeps a tag of
// thousands of attributes linear. Valid while the list is unchanged
// (additions come after the passes).
class TableRepeats : public ListWalk {
 public:
  explicit TableRepeats(const htmlnode_info* node) {
    try {
      Build(node);
    } catch (const std::bad_alloc&) {
      marks_.clear();  // pairwise then: slower, same answers
    }
  }

  // attr is the index-th of the node's list.
  bool Repeated(const htmlattr_info* attr, size_t index) const {
    return index < marks_.size() ? marks_[index] != 0 : HasRepeatAfter(attr);
  }

 private:
  // Each name's last attribute in a table of the names (kept at most half
  // full, grown as distinct names come), then every attribute that is not
  // its name's last is marked: a name is repeated after it. The table grows
  // with the names, not the attributes, and no copy of the list is made, so
  // a tag of a million attributes of one name needs the marks alone.
  void Build(const htmlnode_info* node) {
    std::vector<const htmlattr_info*> last(16, nullptr);
    size_t names = 0;
    auto slotOf = [&last](const htmlattr_info* a) {
      const size_t mask = last.size() - 1;
      size_t slot = FoldedHash(a->Name) & mask;
      while (last[slot] != nullptr && CompareParserTextNoCase(last[slot]->Name, a->Name) != 0) slot = (slot + 1) & mask;
      return slot;
    };
    size_t count = 0;
    for (const htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next, ++count) {
      if (a->Name == nullptr || IsServerSection(a)) continue;
      const size_t slot = slotOf(a);
      if (last[slot] != nullptr) {
        last[slot] = a;
        continue;
      }
      last[slot] = a;
      if (++names * 2 <= last.size()) continue;
      std::vector<const htmlattr_info*> held(last.size() * 2, nullptr);
      held.swap(last);
      for (const htmlattr_info* kept : held)
        if (kept != nullptr) last[slotOf(kept)] = kept;
    }
    marks_.assign(count, 0);
    size_t index = 0;
    for (const htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next, ++index)
      if (a->Name != nullptr) {
        const htmlattr_info* named = last[slotOf(a)];
        marks_[index] = named != nullptr && named != a;
      }
  }

  std::vector<uint8_t> marks_;  // empty: pairwise
};

// A tag the tokenizer read folding repeats (see attrorder_info): the passes
// walk the attributes as written, last first as the list would hold them
// all, each folded one standing as the attribute it was folded into (same
// name, and nothing its checks read differs). An attribute is repeated when
// one written before it has its name (without regard to case). Each
// collapsible name has one slot, and no other attribute matches it without
// regard to case (the tokenizer lower-cases names where the checks run), so
// its repeats are counted by the slot; the other names, never folded, go
// through a table of the names as TableRepeats does.
class OrderRepeats {
 public:
  OrderRepeats(htmlnode_info* node, const attrorder_info& order) : node_(node), order_(order) {
    for (const htmlattr_info* a = node->Attributes; a != nullptr && order.Order.empty(); a = a->Next) ++count_;
    if (!order.Order.empty()) count_ = order.Order.size();
    try {
      Build();
    } catch (const std::bad_alloc&) {
      marks_.clear();  // pairwise then: slower, same answers
    }
  }

  template <typename Each>
  void Walk(htmlnode_info* node, Each each) const {
    if (order_.Order.empty()) ListWalk::Walk(node, each);
    else Visit([&](htmlattr_info* a, size_t index, uint32_t) { each(a, index); });
  }

  bool Repeated(const htmlattr_info* attr, size_t index) const {
    if (index < marks_.size()) return marks_[index] != 0;
    if (attr->Name == nullptr) return false;
    bool repeated = false;
    Visit([&](htmlattr_info* a, size_t later, uint32_t) {
      repeated = repeated || (later > index && a->Name != nullptr && !IsServerSection(a) &&
                              CompareParserTextNoCase(a->Name, attr->Name) == 0);
    });
    return repeated;
  }

 private:
  // Each attribute as written, last first, with its index and its slot
  // (kListed for the other names; without an order the list is the tag as
  // written, and a collapsible name's slot is 0, the name being there once).
  template <typename Each>
  void Visit(Each each) const {
    htmlattr_info* listed = node_->Attributes;
    if (order_.Order.empty()) {
      for (size_t index = 0; index < count_ && listed != nullptr; ++index, listed = listed->Next)
        each(listed, index, IsCollapsibleRepeat(listed) ? 0 : attrorder_info::kListed);
      return;
    }
    for (size_t index = 0; index < count_; ++index) {
      const uint32_t slot = order_.Order[count_ - 1 - index];
      if (slot != attrorder_info::kListed) {
        each(order_.Slots[slot], index, slot);
        continue;
      }
      while (listed != nullptr && IsCollapsibleRepeat(listed)) listed = listed->Next;
      if (listed == nullptr) continue;  // (only when memory ran out in the tokenizer)
      each(listed, index, slot);
      listed = listed->Next;
    }
  }

  // A slot's attribute is repeated but for its last occurrence in the walk
  // (its first written); another name's, unless it is its name's last.
  void Build() {
    std::vector<uint32_t> left(order_.Order.empty() ? 0 : order_.Slots.size(), 0);
    for (uint32_t slot : order_.Order)
      if (slot != attrorder_info::kListed) ++left[slot];
    std::vector<const htmlattr_info*> last(16, nullptr);
    size_t names = 0;
    auto placeOf = [&last](const char* name) {
      const size_t mask = last.size() - 1;
      size_t at = FoldedHash(name) & mask;
      while (last[at] != nullptr && CompareParserTextNoCase(last[at]->Name, name) != 0) at = (at + 1) & mask;
      return at;
    };
    auto other = [](const htmlattr_info* a, uint32_t slot) {
      return slot == attrorder_info::kListed && a->Name != nullptr && !IsServerSection(a);
    };
    Visit([&](htmlattr_info* a, size_t, uint32_t slot) {
      if (!other(a, slot)) return;
      const size_t at = placeOf(a->Name);
      const bool known = last[at] != nullptr;
      last[at] = a;
      if (known || ++names * 2 <= last.size()) return;
      std::vector<const htmlattr_info*> held(last.size() * 2, nullptr);
      held.swap(last);
      for (const htmlattr_info* kept : held)
        if (kept != nullptr) last[placeOf(kept->Name)] = kept;
    });
    marks_.assign(count_, 0);
    Visit([&](htmlattr_info* a, size_t index, uint32_t slot) {
      if (other(a, slot)) marks_[index] = last[placeOf(a->Name)] != a;
      else if (slot != attrorder_info::kListed && !left.empty()) marks_[index] = --left[slot] > 0;
    });
  }

  htmlnode_info* node_;
  const attrorder_info& order_;
  size_t count_ = 0;            // attributes written
  std::vector<uint8_t> marks_;  // empty: pairwise
};

// Lists longer than this get a table.
constexpr size_t kPairwiseLimit = 32;

bool IsLongList(const htmlnode_info* node) {
  size_t count = 0;
  for (const htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next)
    if (++count > kPairwiseLimit) return true;
  return false;
}

template <typename Repeats>
void ReportRepeat(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr, const Repeats& marks,
                  size_t index) {
  if (marks.Repeated(attr, index)) ReportAttributeProblem(lexer, node, attr->Name, 7);
}

template <typename Repeats>
void RepeatPass(htmllexer_info* lexer, htmlnode_info* node, const Repeats& marks) {
  marks.Walk(node, [&](htmlattr_info* a, size_t index) {
    if (!IsServerSection(a)) ReportRepeat(lexer, node, a, marks, index);
  });
}

template <typename Repeats>
const attrdef_info* CheckOne(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr, const Repeats& marks,
                             size_t index);

template <typename Repeats>
void CheckEach(htmllexer_info* lexer, htmlnode_info* node, const Repeats& marks) {
  marks.Walk(node, [&](htmlattr_info* a, size_t index) { CheckOne(lexer, node, a, marks, index); });
}

// Adds name="value" at the end of the list.
void AddAttribute(htmllexer_info* lexer, htmlnode_info* node, const char* name, const char* value) {
  AddNodeAttribute(node, name, value, lexer->Parser);
}

template <typename Repeats>
void CheckImg(htmllexer_info* lexer, htmlnode_info* node, const Repeats& marks) {
  bool alt = false, src = false, usemap = false, ismap = false, datafld = false;
  marks.Walk(node, [&](htmlattr_info* a, size_t index) {
    CheckOne(lexer, node, a, marks, index);
    if (NameIs(a, "alt")) alt = true;
    else if (NameIs(a, "src")) src = true;
    else if (NameIs(a, "usemap")) usemap = true;
    else if (NameIs(a, "ismap")) ismap = true;
    else if (NameIs(a, "datafld")) datafld = true;
    else if (NameIs(a, "width") || NameIs(a, "height")) lexer->Versions &= ~VersionHtml20;
  });
  if (!alt) {
    lexer->AccessProblems |= AccessImgWithoutAlt;
    ReportAttributeProblem(lexer, node, "alt", 2);
    const parseroptions_info& options = LexerOptions(lexer);
    if (options.HasAltText) AddAttribute(lexer, node, "alt", options.AltText.c_str());
  }
  if (!src && !datafld) ReportAttributeProblem(lexer, node, "src", 2);
  if (ismap && !usemap) ReportAttributeProblem(lexer, node, "ismap", 8);
}

template <typename Repeats>
void CheckArea(htmllexer_info* lexer, htmlnode_info* node, const Repeats& marks) {
  bool alt = false, href = false;
  marks.Walk(node, [&](htmlattr_info* a, size_t index) {
    CheckOne(lexer, node, a, marks, index);
    if (NameIs(a, "alt")) alt = true;
    else if (NameIs(a, "href")) href = true;
  });
  if (!alt) {
    lexer->AccessProblems |= AccessAreaWithoutAlt;
    ReportAttributeProblem(lexer, node, "alt", 2);
  }
  if (!href) ReportAttributeProblem(lexer, node, "href", 2);
}

template <typename Repeats>
void CheckTable(htmllexer_info* lexer, htmlnode_info* node, const Repeats& marks) {
  CheckEach(lexer, node, marks);
  if (FindNodeAttribute(node, "summary") == nullptr && lexer->DoctypeVersion != VersionHtml20 &&
      lexer->DoctypeVersion != VersionHtml32) {
    lexer->AccessProblems |= AccessTableWithoutSummary;
    ReportAttributeProblem(lexer, node, "summary", 2);
  }
  if (LexerOptions(lexer).OutputXml) {
    htmlattr_info* border = FindNodeAttribute(node, "border");
    if (border != nullptr && border->Value == nullptr) border->Value = DupParserText("1", lexer->Parser);
  }
}

void CheckCaption(htmllexer_info* lexer, htmlnode_info* node) {
  for (htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next) {
    if (!NameIs(a, "align") || a->Value == nullptr) continue;
    if (ValueIsOneOf(a->Value, {"left", "right"})) lexer->Versions &= 0x18;
    else if (ValueIsOneOf(a->Value, {"top", "bottom"})) lexer->Versions &= 0x1E;
    else ReportAttributeProblem(lexer, node, a->Value, 4);
    return;
  }
}

bool BeginsWithNoCase(const char* text, const char* word) {
  size_t n = std::strlen(word);
  return std::strlen(text) >= n && CompareParserTextNoCaseN(text, word, static_cast<int>(n)) == 0;
}

void CheckScript(htmllexer_info* lexer, htmlnode_info* node) {
  if (FindNodeAttribute(node, "type") != nullptr) return;
  htmlattr_info* language = FindNodeAttribute(node, "language");
  if (language == nullptr ||
      (language->Value != nullptr && (BeginsWithNoCase(language->Value, "javascript") || BeginsWithNoCase(language->Value, "jscript"))))
    AddAttribute(lexer, node, "type", "text/javascript");
}

template <typename Repeats>
const attrdef_info* CheckOne(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr, const Repeats& marks,
                             size_t index) {
  const parseroptions_info& options = LexerOptions(lexer);
  if (!IsServerSection(attr)) ReportRepeat(lexer, node, attr, marks, index);
  const attrdef_info* def = attr->AttrDef;
  if (def != nullptr) {
    if (def->Name == "title" && (TagIs(node, "a") || TagIs(node, "link"))) {
      lexer->Versions &= VersionAllHtml;
    } else if ((def->Versions & VersionXml) == 0) {
      lexer->Versions &= def->Versions;
    } else if (!options.InputXml && !options.OutputXml) {
      ReportAttributeProblem(lexer, node, attr->Name, 9);
    }
    CheckValue(lexer, node, attr, def->Checker);
    return def;
  }
  if (!options.InputXml && node->Tag != nullptr && !(attr->ServerNode != nullptr && attr->ServerNode->Type == NodeAsp) &&
      (node->Tag->Versions & VersionProprietary) == 0)
    ReportAttributeProblem(lexer, node, attr->Name, 1);
  return nullptr;
}

}  // namespace

void CheckRepeatedAttribute(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr) {
  if (HasRepeatAfter(attr)) ReportAttributeProblem(lexer, node, attr->Name, 7);
}

void CheckRepeatedAttributes(htmllexer_info* lexer, htmlnode_info* node) {
  if (IsLongList(node)) RepeatPass(lexer, node, TableRepeats(node));
  else RepeatPass(lexer, node, PairwiseRepeats());
}

const attrdef_info* CheckAttribute(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr) {
  return CheckOne(lexer, node, attr, PairwiseRepeats(), 0);
}

void CheckAllAttributes(htmllexer_info* lexer, htmlnode_info* node) {
  if (IsLongList(node)) CheckEach(lexer, node, TableRepeats(node));
  else CheckEach(lexer, node, PairwiseRepeats());
}

namespace {

template <typename Repeats>
void CheckTagWith(htmllexer_info* lexer, htmlnode_info* node, const Repeats& marks) {
  const TagCheckerId checker = node->Tag->Checker;
  if (checker == TagCheckerId::None) {
    CheckEach(lexer, node, marks);
    return;
  }
  RepeatPass(lexer, node, marks);
  switch (checker) {
    case TagCheckerId::CheckHtmlAttributes:
      RepeatPass(lexer, node, marks);
      CheckEach(lexer, node, marks);
      if (FindNodeAttribute(node, "xmlns") != nullptr) lexer->XmlnsSeen = true;
      return;
    case TagCheckerId::CheckImgAttributes:
      RepeatPass(lexer, node, marks);
      CheckImg(lexer, node, marks);
      return;
    case TagCheckerId::CheckAreaAttributes:
      RepeatPass(lexer, node, marks);
      CheckArea(lexer, node, marks);
      return;
    case TagCheckerId::CheckTableAttributes:
      RepeatPass(lexer, node, marks);
      CheckTable(lexer, node, marks);
      return;
    case TagCheckerId::CheckCellAttributes:
      RepeatPass(lexer, node, marks);
      if (FindNodeAttribute(node, "width") != nullptr || FindNodeAttribute(node, "height") != nullptr)
        lexer->Versions &= ~VersionStrict;
      return;
    case TagCheckerId::CheckCaptionAttributes:
      RepeatPass(lexer, node, marks);
      CheckCaption(lexer, node);
      return;
    case TagCheckerId::CheckHrAttributes:
      if (FindNodeAttribute(node, "src") != nullptr) ReportAttributeProblem(lexer, node, "src", 6);
      return;
    case TagCheckerId::CheckIdNameAttributes:
      RepeatPass(lexer, node, marks);
      CheckAnchorNameId(lexer, node);
      return;
    case TagCheckerId::CheckScriptAttributes:
      RepeatPass(lexer, node, marks);
      CheckScript(lexer, node);
      return;
    case TagCheckerId::CheckStyleAttributes:
      RepeatPass(lexer, node, marks);
      if (FindNodeAttribute(node, "type") == nullptr) {
        ReportAttributeProblem(lexer, node, "type", 2);
        AddAttribute(lexer, node, "type", "text/css");
      }
      return;
    case TagCheckerId::CheckLinkAttributes: {
      RepeatPass(lexer, node, marks);
      htmlattr_info* rel = FindNodeAttribute(node, "rel");
      if (rel != nullptr && rel->Value != nullptr && std::strcmp(rel->Value, "stylesheet") == 0 &&
          FindNodeAttribute(node, "type") == nullptr) {
        ReportAttributeProblem(lexer, node, "type", 2);
        AddAttribute(lexer, node, "type", "text/css");
      }
      return;
    }
    default:
      CheckEach(lexer, node, marks);
      return;
  }
}

}  // namespace

void CheckTagAttributes(htmllexer_info* lexer, htmlnode_info* node) {
  if (lexer == nullptr || node == nullptr || node->Tag == nullptr) return;
  // Most tags have no attributes and no checks of their own: nothing to do.
  if (node->Attributes == nullptr && node->Tag->Checker == TagCheckerId::None) return;
  if (IsLongList(node)) CheckTagWith(lexer, node, TableRepeats(node));
  else CheckTagWith(lexer, node, PairwiseRepeats());
}

void CheckTagAttributes(htmllexer_info* lexer, htmlnode_info* node, const attrorder_info& order) {
  if (!order.Folding) {
    CheckTagAttributes(lexer, node);
    return;
  }
  if (lexer == nullptr || node == nullptr || node->Tag == nullptr) return;
  CheckTagWith(lexer, node, OrderRepeats(node, order));
}

bool IsCollapsibleRepeat(const htmlattr_info* attr) {
  if (attr == nullptr || attr->Name == nullptr || IsServerSection(attr)) return false;
  if (attr->AttrDef != nullptr) {
    const AttrCheckerId checker = attr->AttrDef->Checker;
    if (checker == AttrCheckerId::CheckUrlValue || checker == AttrCheckerId::CheckAlignValue ||
        checker == AttrCheckerId::CheckValignValue)
      return false;
  }
  // Names whose every occurrence counts somewhere: the font attributes are
  // applied one after another, script types are searched by value, and the
  // clean-up takes the first of the others away (or renames it), which
  // brings the next one to light.
  // (By first letter: a tag of a million attributes asks for each.)
  static const char* const kEveryRepeatCounts[] = {
      "align", "alink",    "background", "bgcolor", "border", "class", "color", "face",  "height",
      "id",    "lang",     "language",   "link",    "name",   "rowspan", "size", "style", "text",
      "type",  "valign",   "vlink",      "width",   "xmlns"};
  static const auto kFirst = [] {
    std::array<std::pair<uint8_t, uint8_t>, 26> first{};  // [begin, end) of the names of each letter
    for (uint8_t i = 0; i < std::size(kEveryRepeatCounts); ++i) {
      auto& range = first[kEveryRepeatCounts[i][0] - 'a'];
      if (range.first == range.second) range.first = i;
      range.second = static_cast<uint8_t>(i + 1);
    }
    return first;
  }();
  const unsigned char first = FoldByte(static_cast<unsigned char>(attr->Name[0]));
  if (first == 'x' && attr->Name[1] == ':') return false;
  if (first < 'a' || first > 'z') return true;
  for (uint8_t i = kFirst[first - 'a'].first; i < kFirst[first - 'a'].second; ++i)
    if (CompareParserTextNoCase(attr->Name, kEveryRepeatCounts[i]) == 0) return false;
  return true;
}
