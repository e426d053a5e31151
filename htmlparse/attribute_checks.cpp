// Attribute checks. Every problem is a report; the node only gains
// attributes or has backslashes in URLs turned into slashes.
#include "htmlparse/attribute_checks.h"

#include <cstring>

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

void CheckEach(htmllexer_info* lexer, htmlnode_info* node) {
  for (htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next) CheckAttribute(lexer, node, a);
}

// Adds name="value" at the end of the list.
void AddAttribute(htmllexer_info* lexer, htmlnode_info* node, const char* name, const char* value) {
  AddNodeAttribute(node, name, value, lexer->Parser);
}

void CheckImg(htmllexer_info* lexer, htmlnode_info* node) {
  bool alt = false, src = false, usemap = false, ismap = false, datafld = false;
  for (htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next) {
    CheckAttribute(lexer, node, a);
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

void CheckArea(htmllexer_info* lexer, htmlnode_info* node) {
  bool alt = false, href = false;
  for (htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next) {
    CheckAttribute(lexer, node, a);
    if (NameIs(a, "alt")) alt = true;
    else if (NameIs(a, "href")) href = true;
  }
  if (!alt) {
    lexer->AccessProblems |= AccessAreaWithoutAlt;
    ReportAttributeProblem(lexer, node, "alt", 2);
  }
  if (!href) ReportAttributeProblem(lexer, node, "href", 2);
}

void CheckTable(htmllexer_info* lexer, htmlnode_info* node) {
  CheckEach(lexer, node);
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

}  // namespace

void CheckRepeatedAttribute(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr) {
  if (attr->Name == nullptr) return;
  for (const htmlattr_info* a = attr->Next; a != nullptr; a = a->Next) {
    if (IsServerSection(a) || a->Name == nullptr) continue;
    if (CompareParserTextNoCase(a->Name, attr->Name) == 0) {
      ReportAttributeProblem(lexer, node, attr->Name, 7);
      return;
    }
  }
}

void CheckRepeatedAttributes(htmllexer_info* lexer, htmlnode_info* node) {
  for (htmlattr_info* a = node->Attributes; a != nullptr; a = a->Next)
    if (!IsServerSection(a)) CheckRepeatedAttribute(lexer, node, a);
}

const attrdef_info* CheckAttribute(htmllexer_info* lexer, htmlnode_info* node, htmlattr_info* attr) {
  const parseroptions_info& options = LexerOptions(lexer);
  if (!IsServerSection(attr)) CheckRepeatedAttribute(lexer, node, attr);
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

void CheckAllAttributes(htmllexer_info* lexer, htmlnode_info* node) { CheckEach(lexer, node); }

void CheckTagAttributes(htmllexer_info* lexer, htmlnode_info* node) {
  if (lexer == nullptr || node == nullptr || node->Tag == nullptr) return;
  const TagCheckerId checker = node->Tag->Checker;
  if (checker == TagCheckerId::None) {
    CheckAllAttributes(lexer, node);
    return;
  }
  CheckRepeatedAttributes(lexer, node);
  switch (checker) {
    case TagCheckerId::CheckHtmlAttributes:
      CheckRepeatedAttributes(lexer, node);
      CheckEach(lexer, node);
      if (FindNodeAttribute(node, "xmlns") != nullptr) lexer->XmlnsSeen = true;
      return;
    case TagCheckerId::CheckImgAttributes:
      CheckRepeatedAttributes(lexer, node);
      CheckImg(lexer, node);
      return;
    case TagCheckerId::CheckAreaAttributes:
      CheckRepeatedAttributes(lexer, node);
      CheckArea(lexer, node);
      return;
    case TagCheckerId::CheckTableAttributes:
      CheckRepeatedAttributes(lexer, node);
      CheckTable(lexer, node);
      return;
    case TagCheckerId::CheckCellAttributes:
      CheckRepeatedAttributes(lexer, node);
      if (FindNodeAttribute(node, "width") != nullptr || FindNodeAttribute(node, "height") != nullptr)
        lexer->Versions &= ~VersionStrict;
      return;
    case TagCheckerId::CheckCaptionAttributes:
      CheckRepeatedAttributes(lexer, node);
      CheckCaption(lexer, node);
      return;
    case TagCheckerId::CheckHrAttributes:
      if (FindNodeAttribute(node, "src") != nullptr) ReportAttributeProblem(lexer, node, "src", 6);
      return;
    case TagCheckerId::CheckIdNameAttributes:
      CheckRepeatedAttributes(lexer, node);
      CheckAnchorNameId(lexer, node);
      return;
    case TagCheckerId::CheckScriptAttributes:
      CheckRepeatedAttributes(lexer, node);
      CheckScript(lexer, node);
      return;
    case TagCheckerId::CheckStyleAttributes:
      CheckRepeatedAttributes(lexer, node);
      if (FindNodeAttribute(node, "type") == nullptr) {
        ReportAttributeProblem(lexer, node, "type", 2);
        AddAttribute(lexer, node, "type", "text/css");
      }
      return;
    case TagCheckerId::CheckLinkAttributes: {
      CheckRepeatedAttributes(lexer, node);
      htmlattr_info* rel = FindNodeAttribute(node, "rel");
      if (rel != nullptr && rel->Value != nullptr && std::strcmp(rel->Value, "stylesheet") == 0 &&
          FindNodeAttribute(node, "type") == nullptr) {
        ReportAttributeProblem(lexer, node, "type", 2);
        AddAttribute(lexer, node, "type", "text/css");
      }
      return;
    }
    default:
      CheckAllAttributes(lexer, node);
      return;
  }
}
