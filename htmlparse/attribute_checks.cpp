// Attribute checks. Every problem is a report; the node only gains
// attributes or has backslashes in URLs turned into slashes.
#include "htmlparse/attribute_checks.h"

#include <cstring>
#include <new>
#include <vector>

#include "htmlparse/dictionaries.h"
#include "htmlparse/parser_messages.h"

namespace {

bool IsServerSection(const htmlattr_info* attr) { return attr->AspNode != nullptr || attr->PhpNode != nullptr; }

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

// Which attributes of a node HasRepeatAfter holds for, answered for all the
// passes over one start tag. A short list (nearly every tag) is looked down
// pairwise at each question, as cheap as it gets for a few names.
struct PairwiseRepeats {
  bool Repeated(const htmlattr_info* attr, size_t) const { return HasRepeatAfter(attr); }
};

// A long list: a table of the names seen, built once, keeps a tag of
// thousands of attributes linear. Valid while the list is unchanged
// (additions come after the passes).
class TableRepeats {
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
  static uint32_t FoldedHash(const char* name) {
    uint32_t h = 2166136261u;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(name); *s; ++s) h = (h ^ FoldByte(*s)) * 16777619u;
    return h;
  }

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
  size_t index = 0;
  for (htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next, ++index)
    if (!IsServerSection(a)) ReportRepeat(lexer, node, a, marks, index);
}

template <typename Repeats>
const attrdef_info* CheckOne(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr, const Repeats& marks,
                             size_t index);

template <typename Repeats>
void CheckEach(htmllexer_info* lexer, htmlnode_info* node, const Repeats& marks) {
  size_t index = 0;
  for (htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next, ++index) CheckOne(lexer, node, a, marks, index);
}

// Adds name="value" at the end of the list.
void AddAttribute(htmllexer_info* lexer, htmlnode_info* node, const char* name, const char* value) {
  AddNodeAttribute(node, name, value, lexer->Parser);
}

template <typename Repeats>
void CheckImg(htmllexer_info* lexer, htmlnode_info* node, const Repeats& marks) {
  bool alt = false, src = false, usemap = false, ismap = false, datafld = false;
  size_t index = 0;
  for (htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next, ++index) {
    CheckOne(lexer, node, a, marks, index);
    if (NameIs(a, "alt")) alt = true;
    else if (NameIs(a, "src")) src = true;
    else if (NameIs(a, "usemap")) usemap = true;
    else if (NameIs(a, "ismap")) ismap = true;
    else if (NameIs(a, "datafld")) datafld = true;
    else if (NameIs(a, "width") || NameIs(a, "height")) lexer->Versions &= ~VersionHtml20;
  }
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
  size_t index = 0;
  for (htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next, ++index) {
    CheckOne(lexer, node, a, marks, index);
    if (NameIs(a, "alt")) alt = true;
    else if (NameIs(a, "href")) href = true;
  }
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
  if (!options.InputXml && node->Tag != nullptr && attr->AspNode == nullptr &&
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
  if (IsLongList(node)) CheckTagWith(lexer, node, TableRepeats(node));
  else CheckTagWith(lexer, node, PairwiseRepeats());
}
