// Doctype detection and fix-up.
#include "htmlparse/doctype_fixup.h"

#include <cstring>
#include <string>
#include <string_view>

#include "htmlparse/parser_messages.h"
#include "htmlparse/tree_links.h"

namespace {

// Works out which HTML version a doctype names and which versions the content still allows, then
// makes the tree's doctype, namespace or xml declaration agree. FindDoctypeVersion reads the
// doctype text, the guessing functions weigh the lexer's DoctypeVersion against its Versions mask,
// and the DoctypeVersions table ties names to version bits. The fix-up functions append new text
// to the lexer buffer and link new nodes as the root's first child. EnsureXmlDeclaration therefore
// has to run after a doctype is written, or a newly made doctype would land in front of the
// declaration.
constexpr const char* kStrictDtd = "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd";
constexpr const char* kTransitionalDtd = "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd";
constexpr const char* kFramesetDtd = "http://www.w3.org/TR/xhtml1/DTD/xhtml1-frameset.dtd";

// The order is the preference: HtmlVersionFromMask returns the first of these found in the mask,
// so with VersionLoose and VersionFrameset both set it gives VersionLoose. Each entry also needs a
// row in DoctypeVersions, which ApplyHtmlDoctype looks up and uses without a null test.
constexpr uint32_t kHtmlVersionBits[] = {VersionHtml20, VersionHtml32, VersionStrict, VersionLoose, VersionFrameset};

bool IsHtmlVersionBit(uint32_t v) {
  for (uint32_t bit : kHtmlVersionBits)
    if (v == bit) return true;
  return false;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool StartsNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(text[i]) != Lower(word[i])) return false;
  return true;
}

// The first matching row wins, and versions repeat: VersionStrict gives "HTML 4.01", not the later
// "HTML 4.0", so the order of the table decides which name is written.
const doctypeversion_row* RowOfVersion(uint32_t v) {
  for (const doctypeversion_row& row : DoctypeVersions)
    if (row.Version == v) return &row;
  return nullptr;
}

// By the entry's name, so a tree reads the same whichever dictionaries its
// parse held.
bool HasTagNamed(const htmlnode_info* node, const char* name) {
  return node != nullptr && node->Tag != nullptr && node->Tag->Name == name;
}

htmlnode_info* FirstChildWithTag(htmlnode_info* parent, const char* name) {
  if (parent == nullptr) return nullptr;
  for (htmlnode_info* child = parent->FirstChild; child != nullptr; child = child->Next)
    if (HasTagNamed(child, name)) return child;
  return nullptr;
}

// Writes text at the end of the buffer and points the node's span at it.
// On a refused growth the node keeps its old span.
bool SetNodeText(htmllexer_info* lexer, htmlnode_info* node, const std::string& text) {
  // Taken before the append, which moves BufferLength. With 200 bytes in the buffer and 17
  // appended, the span becomes 200 to 217.
  uint32_t start = lexer->BufferLength;
  if (!AppendLexerText(lexer, text.c_str())) return false;
  node->TextStart = start;
  node->TextEnd = lexer->BufferLength;
  return true;
}

// An unlinked node of the type, or the existing doctype.
htmlnode_info* DoctypeToWrite(htmllexer_info* lexer, htmlnode_info* existing) {
  if (existing != nullptr) return existing;
  htmlnode_info* node = NewHtmlNode(lexer->Parser);
  if (node != nullptr) node->Type = NodeDoctype;
  return node;
}

// Gives node its text and, when it is new, makes it the root's first child.
int WriteDoctype(htmllexer_info* lexer, htmlnode_info* root, htmlnode_info* existing, const std::string& text) {
  htmlnode_info* node = DoctypeToWrite(lexer, existing);
  if (node == nullptr) return 0;
  if (!SetNodeText(lexer, node, text)) {
    // Only a node made here is freed; an existing doctype still belongs to the tree and keeps its
    // old text.
    if (node != existing) FreeHtmlNodeChain(node);
    return 0;
  }
  if (node != existing) LinkFirstChild(root, node);
  return 1;
}

}  // namespace

const char* const kXhtmlNamespace = "http://www.w3.org/1999/xhtml";
const char* const kXhtmlStrictPublicId = "-//W3C//DTD XHTML 1.0 Strict//EN";
const char* const kXhtmlTransitionalPublicId = "-//W3C//DTD XHTML 1.0 Transitional//EN";
const char* const kHtml20PublicId = "-//IETF//DTD HTML 2.0//EN";

const doctypeversion_row DoctypeVersions[kDoctypeVersionCount] = {
    {"HTML 4.01", "XHTML 1.0 Strict", kStrictDtd, VersionStrict},
    {"HTML 4.01 Transitional", "XHTML 1.0 Transitional", kTransitionalDtd, VersionLoose},
    {"HTML 4.01 Frameset", "XHTML 1.0 Frameset", kFramesetDtd, VersionFrameset},
    {"HTML 4.0", "XHTML 1.0 Strict", kStrictDtd, VersionStrict},
    {"HTML 4.0 Transitional", "XHTML 1.0 Transitional", kTransitionalDtd, VersionLoose},
    {"HTML 4.0 Frameset", "XHTML 1.0 Frameset", kFramesetDtd, VersionFrameset},
    {"HTML 3.2", "XHTML 1.0 Transitional", kTransitionalDtd, VersionHtml32},
    {"HTML 2.0", "XHTML 1.0 Strict", kStrictDtd, VersionHtml20},
};

htmlnode_info* FindDoctypeNode(htmlnode_info* root) {
  if (root == nullptr) return nullptr;
  for (htmlnode_info* child = root->FirstChild; child != nullptr; child = child->Next)
    if (child->Type == NodeDoctype) return child;
  return nullptr;
}

htmlnode_info* FindHtmlElement(htmlnode_info* root) { return FirstChildWithTag(root, "html"); }

htmlnode_info* FindHeadElement(htmlnode_info* root) {
  return FirstChildWithTag(FindHtmlElement(root), "head");
}

// ---------------------------------------------------------------------------
// Detection.

bool FoundInOtherCase(const char* word, const char* text, size_t length) {
  if (word == nullptr || text == nullptr) return false;
  size_t n = std::strlen(word);
  // Testing i < length first keeps the unsigned length - i from wrapping. The strict > leaves a
  // word that ends the text untested: in "html system" the word starts at 5 with 6 bytes left, and
  // 6 > 6 fails.
  for (size_t i = 0; i < length && length - i > n; ++i) {
    if (StartsNoCase(std::string_view(text + i, length - i), word))
      return std::memcmp(text + i, word, n) != 0;
  }
  return false;
}

bool DoctypeKeywordsInCase(const htmllexer_info* lexer, const htmlnode_info* doctype) {
  std::string_view text = LexerNodeText(lexer, doctype);
  for (const char* word : {"SYSTEM", "PUBLIC", "//DTD", "//W3C", "//EN"})
    if (FoundInOtherCase(word, text.data(), text.size())) return false;
  return true;
}

uint32_t FindDoctypeVersion(htmllexer_info* lexer, htmlnode_info* doctype) {
  std::string_view text = LexerNodeText(lexer, doctype);
  if (!StartsNoCase(text, "html ")) return 0;
  if (!DoctypeKeywordsInCase(lexer, doctype)) ReportElementProblem(lexer, nullptr, doctype, 32);

  // The keyword after "html " is put in upper case where it is not.
  char* keyword = lexer->Buffer + doctype->TextStart + 5;
  std::string_view rest = text.substr(5);
  if (StartsNoCase(rest, "SYSTEM ")) {
    // Both keywords are six letters, so writing over the old spelling in place leaves the node's
    // span and everything after it unmoved. A SYSTEM doctype names no version, hence 0, and it is
    // not marked bad.
    std::memcpy(keyword, "SYSTEM", 6);
    return 0;
  }
  if (StartsNoCase(rest, "PUBLIC ")) std::memcpy(keyword, "PUBLIC", 6);
  else lexer->BadDoctype = true;

  size_t quote = text.find('"');
  if (quote == std::string_view::npos) return 0;
  std::string_view id = text.substr(quote + 1);
  // The name runs from the end of the prefix to the next slash, or to the end of the text when
  // there is none: "-//W3C//DTD HTML 4.01 Transitional//EN" gives "HTML 4.01 Transitional", which
  // the table maps to VersionLoose.
  auto nameAfter = [&](std::string_view prefix) {
    std::string_view name = id.substr(prefix.size());
    return name.substr(0, name.find('/'));
  };
  constexpr std::string_view kW3c = "-//W3C//DTD ";
  constexpr std::string_view kIetf = "-//IETF//DTD ";
  if (id.starts_with(kW3c)) {
    std::string_view name = nameAfter(kW3c);
    // Names must match in full and in case. Only HtmlName is compared, so an XHTML identifier
    // gives 0, and the HTML 2.0 row is left out because that name counts only under the IETF
    // prefix.
    for (const doctypeversion_row& row : DoctypeVersions)
      if (row.Version != VersionHtml20 && name == row.HtmlName) return row.Version;
  } else if (id.starts_with(kIetf)) {
    if (nameAfter(kIetf) == "HTML 2.0") return VersionHtml20;
  }
  return 0;
}

uint32_t HtmlVersionFromMask(const htmllexer_info* lexer) {
  if (lexer == nullptr) return 0;
  for (uint32_t bit : kHtmlVersionBits)
    if (lexer->Versions & bit) return bit;
  return 0;
}

uint32_t GuessDocumentVersion(htmllexer_info* lexer) {
  if (lexer == nullptr) return 0;
  // The doctype wins only while the content still allows it. A strict doctype over content that
  // has cleared VersionStrict is reported and gives way to the first version left in the mask.
  if (IsHtmlVersionBit(lexer->DoctypeVersion) && (lexer->Versions & lexer->DoctypeVersion)) return lexer->DoctypeVersion;
  if (lexer->DoctypeVersion != 0) ReportElementProblem(lexer, nullptr, nullptr, 23);
  return HtmlVersionFromMask(lexer);
}

// Goes through GuessDocumentVersion, so asking for the name can also report 23. A guess of 0 has
// no row and gives null.
const char* DocumentVersionName(htmllexer_info* lexer) {
  const doctypeversion_row* row = RowOfVersion(GuessDocumentVersion(lexer));
  if (row == nullptr) return nullptr;
  return lexer->XmlnsSeen ? row->XhtmlName : row->HtmlName;
}

// ---------------------------------------------------------------------------
// Fix-up.

void SetXhtmlNamespace(htmllexer_info* lexer, htmlnode_info* root, const char* ns) {
  htmlnode_info* html = FindHtmlElement(root);
  if (html == nullptr || ns == nullptr) return;
  htmlattr_info* xmlns = FindNodeAttribute(html, "xmlns");
  if (xmlns == nullptr) {
    htmlparser_info* parser = lexer ? lexer->Parser : nullptr;
    htmlattr_info* attr = NewHtmlAttribute(parser);
    if (attr == nullptr) return;
    attr->Quote = '"';
    attr->Name = DupParserText("xmlns", parser);
    attr->Value = DupParserText(ns, parser);
    if (attr->Name == nullptr || attr->Value == nullptr) {
      FreeHtmlAttribute(attr);
      return;
    }
    attr->AttrDef = parser ? LookupAttributeDef(*parser, "xmlns") : nullptr;
    attr->Next = html->Attributes;
    html->Attributes = attr;
    return;
  }
  if (xmlns->Value != nullptr && std::strcmp(xmlns->Value, ns) == 0) return;
  ReportElementProblem(lexer, nullptr, html, 28);
  char* value = DupParserText(ns, lexer ? lexer->Parser : nullptr);
  ReplaceAttributeValue(xmlns, value);  // no memory: the old value stays
}

int ApplyXhtmlDoctype(htmllexer_info* lexer, htmlnode_info* root) {
  if (lexer == nullptr || root == nullptr) return 0;
  bool strict = (lexer->Versions & VersionStrict) != 0;
  std::string publicId = strict ? kXhtmlStrictPublicId : kXhtmlTransitionalPublicId;
  std::string systemId = strict ? kStrictDtd : kTransitionalDtd;
  SetXhtmlNamespace(lexer, root, kXhtmlNamespace);

  std::string text = "html PUBLIC ";
  if (publicId.empty() || publicId.front() != '"') text += '"' + publicId + '"';
  else text += publicId;
  const int wrap = lexer->Parser ? lexer->Parser->Options.Wrap : parseroptions_info{}.Wrap;
  // The 6 covers four spaces of indent and two quotes. The strict identifier has 49 characters, so
  // it is indented when the wrap is over 55. The cast keeps the comparison signed, so a zero or
  // negative wrap gives the plain line break.
  text += (static_cast<long long>(systemId.size()) + 6 < wrap) ? "\n    " : "\n";
  text += '"' + systemId + '"';
  WriteDoctype(lexer, root, FindDoctypeNode(root), text);
  return 0;
}

int ApplyHtmlDoctype(htmllexer_info* lexer, htmlnode_info* root) {
  if (lexer == nullptr || root == nullptr) return 0;
  const parseroptions_info defaults;
  const parseroptions_info& options = lexer->Parser ? lexer->Parser->Options : defaults;
  if (lexer->BadDoctype) ReportElementProblem(lexer, nullptr, nullptr, 30);
  if (options.OutputXml) return 1;

  htmlnode_info* doctype = FindDoctypeNode(root);
  if (doctype != nullptr) {
    // A doctype whose version was not recognised is left as written and gives 0.
    if (lexer->DoctypeVersion == 0) return 0;
    if (IsHtmlVersionBit(lexer->DoctypeVersion) && (lexer->Versions & lexer->DoctypeVersion)) return 1;
  }
  // Reached with no doctype, or with one the content has ruled out. In the HTML path a strict
  // doctype becomes "-//W3C//DTD HTML 4.01 Transitional//EN" when VersionLoose is the first bit
  // left.
  uint32_t v = HtmlVersionFromMask(lexer);
  if (v == 0) return 0;
  const doctypeversion_row* row = RowOfVersion(v);

  if (options.OutputXml || options.InputXml || lexer->XmlnsSeen) {
    RemoveHtmlElement(doctype);
    SetXhtmlNamespace(lexer, root, row->DtdUrl);
    return 1;
  }
  std::string text = "html PUBLIC \"";
  text += v == VersionHtml20 ? std::string(kHtml20PublicId) : std::string("-//W3C//DTD ") + row->HtmlName + "//EN";
  text += '"';
  WriteDoctype(lexer, root, doctype, text);
  return 1;
}

int EnsureXmlDeclaration(htmllexer_info* lexer, htmlnode_info* root) {
  if (lexer == nullptr || root == nullptr) return 0;
  htmlnode_info* first = root->FirstChild;
  if (first != nullptr && first->Type == NodeProcessing && LexerNodeText(lexer, first).starts_with("xml")) return 1;
  htmlnode_info* pi = NewHtmlNode(lexer->Parser);
  if (pi == nullptr) return 0;
  pi->Type = NodeProcessing;
  if (!SetNodeText(lexer, pi, "xml version=\"1.0\"")) {
    FreeHtmlNodeChain(pi);
    return 0;
  }
  // Goes ahead of everything, a doctype included. The 0 below therefore means either that a
  // declaration was added or, as above, that none could be made.
  LinkFirstChild(root, pi);
  return 0;
}
