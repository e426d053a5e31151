// Doctype detection (every public identifier form, missing and broken
// doctypes) and the fix-up that makes the doctype fit the content, judged
// by onsgmls and xmllint with the DTDs the fix-up names.
#include "htmlparse/doctype_fixup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "htmlparse/parser_messages.h"
#include "htmlparse/tree_links.h"
#include "support/parse_fixture.h"
#include "support/validators.h"

namespace {

using testsupport::LexerUnderTest;
using testsupport::MakeElement;
using testsupport::MakeTextNode;

int CountCode(const htmlparser_info& parser, ParserMessageKind kind, int code) {
  int n = 0;
  for (const parsermessage_info& m : parser.Messages)
    if (m.kind == kind && m.code == code) ++n;
  return n;
}

struct DetectCase {
  const char* text;        // the doctype's text, as the tokenizer leaves it
  uint32_t version;
  bool bad;                // neither PUBLIC nor SYSTEM after "html"
  bool wrongCase;          // report 32
  const char* rewritten;   // the text afterwards (null: unchanged)
};

const DetectCase kDetect[] = {
    // Every public identifier of the version table.
    {"html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\"", 0x4, false, false, nullptr},
    {"html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\"", 0x8, false,
     false, nullptr},
    {"html PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\"", 0x10, false, false, nullptr},
    {"HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\"", 0x4, false, false, nullptr},
    {"HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\"", 0x8, false, false, nullptr},
    {"HTML PUBLIC \"-//W3C//DTD HTML 4.0 Frameset//EN\"", 0x10, false, false, nullptr},
    {"HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\"", 0x2, false, false, nullptr},
    {"html PUBLIC \"-//IETF//DTD HTML 2.0//EN\"", 0x1, false, false, nullptr},
    // Names that are not rows, or not the row's issuer.
    {"html PUBLIC \"-//W3C//DTD HTML 2.0//EN\"", 0, false, false, nullptr},
    {"HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\"", 0, false, false, nullptr},
    {"html PUBLIC \"-//IETF//DTD HTML 3.2//EN\"", 0, false, false, nullptr},
    {"html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"", 0,
     false, false, nullptr},
    {"html PUBLIC \"-//W3C//DTD HTML 4.01 Strict//EN\"", 0, false, false, nullptr},
    // Keywords in the wrong case: reported; PUBLIC and SYSTEM are rewritten.
    {"html public \"-//W3C//DTD HTML 4.01//EN\"", 0x4, false, true, "html PUBLIC \"-//W3C//DTD HTML 4.01//EN\""},
    {"html Public \"-//W3C//DTD HTML 4.01 Transitional//EN\"", 0x8, false, true,
     "html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\""},
    {"html PUBLIC \"-//w3c//dtd html 4.01//en\"", 0, false, true, nullptr},
    {"html system \"about:legacy-compat\" x", 0, false, true, "html SYSTEM \"about:legacy-compat\" x"},
    {"html SYSTEM \"html.dtd\"", 0, false, false, nullptr},
    // A keyword that ends the text exactly is not looked at.
    {"html public", 0, true, false, nullptr},
    // Missing and broken doctypes.
    {"", 0, false, false, nullptr},
    {"html", 0, false, false, nullptr},
    {"svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\"", 0, false, false, nullptr},
    {"html ", 0, true, false, nullptr},
    {"html \"-//W3C//DTD HTML 4.01//EN\"", 0x4, true, false, nullptr},
    {"html PUBLIC", 0, true, false, nullptr},
    {"html PUBLIC \"-//W3C//DTD HTML 4.01", 0x4, false, false, nullptr},  // cut short: the name runs to the end
    {"html PUBLIC \"-//W3C//DTD HTML 4.01\"", 0, false, false, nullptr},
    {"html PUBLIC \"-//W3C//DTD ", 0, false, false, nullptr},
    {"html PUBLIC \"", 0, false, false, nullptr},
    {"html PUBLIC -//W3C//DTD HTML 4.01//EN", 0, false, false, nullptr},
    {"html PUBLIC 'x' \"-//W3C//DTD HTML 3.2//EN\"", 0x2, false, false, nullptr},
    {"html PUBLIC \"x\" \"-//W3C//DTD HTML 3.2//EN\"", 0, false, false, nullptr},  // only the first quote counts
    {"html PUBLIC \" -//W3C//DTD HTML 4.01//EN\"", 0, false, false, nullptr},
    {"html PUBLIC \"-//W3C//DTD html 4.01//EN\"", 0, false, false, nullptr},
};

TEST(DoctypeDetection, EveryIdentifierFormAndBrokenDoctypes) {
  for (const DetectCase& c : kDetect) {
    SCOPED_TRACE(c.text);
    LexerUnderTest t;
    AppendLexerText(t.lexer, "<p>");  // other text before it in the buffer
    htmlnode_info* doctype = MakeTextNode(t.lexer, NodeDoctype, c.text);
    AppendLexerText(t.lexer, "after");
    EXPECT_EQ(FindDoctypeVersion(t.lexer, doctype), c.version);
    EXPECT_EQ(t.lexer->BadDoctype, c.bad);
    EXPECT_EQ(CountCode(t.parser, ParserMessageKind::Element, 32), c.wrongCase ? 1 : 0);
    EXPECT_EQ(t.lexer->Warnings, c.wrongCase ? 1u : 0u);
    EXPECT_EQ(LexerNodeText(t.lexer, doctype), c.rewritten ? c.rewritten : c.text);
    EXPECT_TRUE(t.Buffer().ends_with("after"));  // nothing outside the span was touched
    FreeHtmlNodeChain(doctype);
  }
}

// Texts made of the pieces a doctype is read by, cut anywhere: detection
// stays inside the doctype's span and changes only its keyword.
TEST(DoctypeDetection, PiecesInAnyOrderStayInsideTheSpan) {
  const char* pieces[] = {"html", "HTML", " ", "PUBLIC", "public", "SYSTEM ", "\"", "-//W3C//DTD ", "-//IETF//DTD ",
                          "HTML 4.01", "HTML 2.0", " Transitional", "//EN", "/", "x", "\xC3\xA9", "'"};
  uint32_t seed = 46;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int count = static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 9;
    for (int i = 0; i < count; ++i) text += pieces[((seed = seed * 1103515245u + 12345u) >> 16) % std::size(pieces)];
    LexerUnderTest t;
    htmlnode_info* doctype = MakeTextNode(t.lexer, NodeDoctype, text.c_str());
    std::string before = t.Buffer();
    uint32_t v = FindDoctypeVersion(t.lexer, doctype);
    EXPECT_TRUE(v == 0 || v == 0x1 || v == 0x2 || v == 0x4 || v == 0x8 || v == 0x10) << text;
    std::string after = t.Buffer();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] != before[i]) {
        EXPECT_TRUE(i >= 5 && i < 11) << text;  // only the keyword after "html "
      }
    }
    FreeHtmlNodeChain(doctype);
  }
}

TEST(DoctypeDetection, KeywordCase) {
  struct Case {
    const char* word;
    const char* text;
    bool other;
  };
  const Case cases[] = {
      {"PUBLIC", "html public x", true},   {"PUBLIC", "html PUBLIC x", false}, {"PUBLIC", "html public", false},
      {"EN", "en EN x", true},             {"EN", "EN en x", false},           {"//DTD", "-//Dtd x", true},
      {"//W3C", "nothing here at all", false}, {"SYSTEM", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FoundInOtherCase(c.word, c.text, std::strlen(c.text)), c.other) << c.word << " in " << c.text;
  EXPECT_FALSE(FoundInOtherCase(nullptr, "x", 1));
}

// A document whose versions are narrowed as the tokenizer and the attribute
// checks narrow them: by each element's and attribute's dictionary entry.
struct Document {
  LexerUnderTest t;
  htmlnode_info* root;
  htmlnode_info* html;
  htmlnode_info* body;

  Document() {
    root = NewHtmlNode(&t.parser);
    root->Type = NodeRoot;
    html = Add(root, "html");
    htmlnode_info* head = Add(html, "head");
    Add(head, "title");
    body = Add(html, "body");
  }
  ~Document() { FreeHtmlNodeChain(root); }

  htmlnode_info* Add(htmlnode_info* parent, const char* name, std::vector<const char*> attributes = {}) {
    htmlnode_info* node = MakeElement(t.parser, name);
    t.lexer->Versions &= node->Tag->Versions;
    for (const char* a : attributes) {
      AddNodeAttribute(node, a, "x", &t.parser);
      t.lexer->Versions &= LookupAttributeDef(t.parser, a)->Versions;
    }
    LinkLastChild(parent, node);
    return node;
  }
  void GiveDoctype(const char* text) {
    htmlnode_info* doctype = MakeTextNode(t.lexer, NodeDoctype, text);
    LinkFirstChild(root, doctype);
    t.lexer->DoctypeVersion = FindDoctypeVersion(t.lexer, doctype);
  }
  std::string DoctypeText() {
    htmlnode_info* d = FindDoctypeNode(root);
    return d ? std::string(LexerNodeText(t.lexer, d)) : "(none)";
  }
  std::string Markup(const char* content) {
    return "<!DOCTYPE " + DoctypeText() + ">\n<html><head><title>t</title></head><body>" + content + "</body></html>\n";
  }
};

struct FixCase {
  const char* what;
  std::vector<std::pair<const char*, std::vector<const char*>>> content;  // elements in a p, with attributes
  const char* markup;    // the same content as HTML, for the outside judge; null: not judged
  const char* doctype;   // the doctype text after the fix-up
  int result;
};

const FixCase kFix[] = {
    {"every version allows it", {}, "<p>x</p>", "html PUBLIC \"-//IETF//DTD HTML 2.0//EN\"", 1},
    {"a span is not in HTML 2.0", {{"span", {}}}, nullptr, "html PUBLIC \"-//W3C//DTD HTML 3.2//EN\"", 1},
    {"a font colour", {{"font", {"color"}}}, "<p><font color=\"x\">x</font></p>",
     "html PUBLIC \"-//W3C//DTD HTML 3.2//EN\"", 1},
    {"a class attribute", {{"b", {"class"}}}, "<p><b class=\"x\">x</b></p>", "html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"",
     1},
    {"an abbr element", {{"abbr", {}}}, "<p><abbr>x</abbr></p>", "html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"", 1},
    {"a font with HTML 4 attributes", {{"font", {"class", "color"}}}, "<p><font class=\"x\" color=\"x\">x</font></p>",
     "html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"", 1},
    {"an iframe", {{"iframe", {}}}, "<p><iframe>x</iframe></p>",
     "html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"", 1},
    {"a marquee is proprietary only", {{"marquee", {}}}, nullptr, "(none)", 0},
};

TEST(DoctypeFixup, DocumentWithoutDoctypeGetsTheLowestFittingVersion) {
  for (const FixCase& c : kFix) {
    SCOPED_TRACE(c.what);
    Document d;
    htmlnode_info* p = d.Add(d.body, "p");
    for (const auto& [name, attributes] : c.content) d.Add(p, name, attributes);
    EXPECT_EQ(ApplyHtmlDoctype(d.t.lexer, d.root), c.result);
    EXPECT_EQ(d.DoctypeText(), c.doctype);
    if (c.result == 1) {
      EXPECT_EQ(d.root->FirstChild->Type, NodeDoctype);  // the root's first child
      EXPECT_EQ(d.root->FirstChild->Next, d.html);
    }
    if (c.markup != nullptr) {
      std::string document = d.Markup(c.markup);
      EXPECT_EQ(testsupport::Html401ValidatorMessages(document), "") << document;
      // It is the lowest that fits: the version below rejects the content.
      static const std::map<std::string, std::string> kLower = {
          {"html PUBLIC \"-//W3C//DTD HTML 3.2//EN\"", "html PUBLIC \"-//IETF//DTD HTML 2.0//EN\""},
          {"html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"", "html PUBLIC \"-//W3C//DTD HTML 3.2//EN\""},
          {"html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"", "html PUBLIC \"-//W3C//DTD HTML 4.01//EN\""},
      };
      auto lower = kLower.find(c.doctype);
      if (lower != kLower.end()) {
        std::string below = document;
        below.replace(below.find(c.doctype), std::strlen(c.doctype), lower->second);
        EXPECT_NE(testsupport::Html401ValidatorMessages(below), "") << below;
      }
    }
    // Detection reads back what the fix-up wrote.
    if (c.result == 1) {
      uint32_t written = FindDoctypeVersion(d.t.lexer, FindDoctypeNode(d.root));
      EXPECT_EQ(written, HtmlVersionFromMask(d.t.lexer));
    }
  }
}

TEST(DoctypeFixup, GivenDoctypeKeptWhenItFitsElseReplaced) {
  {  // fits: kept as written, with the content's versions left alone
    Document d;
    d.Add(d.Add(d.body, "p"), "abbr");
    d.GiveDoctype("html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"");
    EXPECT_EQ(ApplyHtmlDoctype(d.t.lexer, d.root), 1);
    EXPECT_EQ(d.DoctypeText(), "html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"");
    EXPECT_EQ(GuessDocumentVersion(d.t.lexer), 0x8u);
    EXPECT_STREQ(DocumentVersionName(d.t.lexer), "HTML 4.01 Transitional");
    EXPECT_EQ(d.t.lexer->Warnings, 0u);
  }
  {  // names Strict, but the content uses a font: the same node gets 3.2
    Document d;
    d.Add(d.Add(d.body, "p"), "font", {"color"});
    d.GiveDoctype("html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"");
    htmlnode_info* node = FindDoctypeNode(d.root);
    EXPECT_EQ(ApplyHtmlDoctype(d.t.lexer, d.root), 1);
    EXPECT_EQ(FindDoctypeNode(d.root), node);
    EXPECT_EQ(node->Next, d.html);
    EXPECT_EQ(d.DoctypeText(), "html PUBLIC \"-//W3C//DTD HTML 3.2//EN\"");
    EXPECT_EQ(GuessDocumentVersion(d.t.lexer), 0x2u);  // the report names the mismatch
    EXPECT_EQ(CountCode(d.t.parser, ParserMessageKind::Element, 23), 1);
    EXPECT_EQ(testsupport::Html401ValidatorMessages(d.Markup("<p><font color=\"x\">x</font></p>")), "");
  }
  {  // a doctype naming no known version is kept as written
    Document d;
    d.GiveDoctype("html PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\"");
    EXPECT_EQ(ApplyHtmlDoctype(d.t.lexer, d.root), 0);
    EXPECT_EQ(d.DoctypeText(), "html PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\"");
  }
  {  // a broken one (no PUBLIC) is reported and made to fit
    Document d;
    d.GiveDoctype("html \"-//W3C//DTD HTML 4.01 Frameset//EN\"");
    EXPECT_TRUE(d.t.lexer->BadDoctype);
    EXPECT_EQ(d.t.lexer->DoctypeVersion, 0x10u);
    d.Add(d.body, "p");
    d.t.lexer->Versions &= ~0x10u;  // the body rules out the frameset version
    EXPECT_EQ(ApplyHtmlDoctype(d.t.lexer, d.root), 1);
    EXPECT_EQ(CountCode(d.t.parser, ParserMessageKind::Element, 30), 1);
    EXPECT_EQ(d.DoctypeText(), "html PUBLIC \"-//IETF//DTD HTML 2.0//EN\"");
  }
  {  // proprietary content and a given doctype that does not fit: nothing changes
    Document d;
    d.Add(d.body, "marquee");
    d.GiveDoctype("html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"");
    EXPECT_EQ(ApplyHtmlDoctype(d.t.lexer, d.root), 0);
    EXPECT_EQ(d.DoctypeText(), "html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"");
    EXPECT_EQ(HtmlVersionFromMask(d.t.lexer), 0u);
    EXPECT_EQ(DocumentVersionName(d.t.lexer), nullptr);
  }
  {  // output-xml: nothing written
    Document d;
    d.t.parser.Options.OutputXml = 1;
    EXPECT_EQ(ApplyHtmlDoctype(d.t.lexer, d.root), 1);
    EXPECT_EQ(d.DoctypeText(), "(none)");
  }
  {  // an html element that carried xmlns: the doctype goes, the namespace names the DTD
    Document d;
    d.GiveDoctype("html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"");
    AddNodeAttribute(d.html, "xmlns", "http://www.w3.org/1999/xhtml", &d.t.parser);
    d.t.lexer->XmlnsSeen = true;
    d.Add(d.body, "font");
    EXPECT_STREQ(DocumentVersionName(d.t.lexer), "XHTML 1.0 Transitional");  // the 3.2 row's XHTML name
    EXPECT_EQ(ApplyHtmlDoctype(d.t.lexer, d.root), 1);
    EXPECT_EQ(FindDoctypeNode(d.root), nullptr);
    EXPECT_EQ(d.root->FirstChild, d.html);
    EXPECT_STREQ(FindNodeAttribute(d.html, "xmlns")->Value, "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd");
    EXPECT_EQ(CountCode(d.t.parser, ParserMessageKind::Element, 28), 1);
  }
}

TEST(DoctypeFixup, XhtmlDoctypeAndNamespace) {
  struct Case {
    const char* what;
    const char* element;
    std::vector<const char*> attributes;
    int wrap;
    const char* doctype;
  };
  const Case cases[] = {
      {"strict content", "abbr", {}, 68,
       "html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\""},
      {"transitional content", "font", {"color"}, 68,
       "html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n    "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\""},
      {"a narrow wrap puts the system identifier on a line of its own", "abbr", {}, 55,
       "html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\""},
      {"just inside the wrap", "abbr", {}, 56,
       "html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document d;
    d.t.parser.Options.Wrap = c.wrap;
    d.Add(d.Add(d.body, "p"), c.element, c.attributes);
    d.GiveDoctype("html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"");
    EXPECT_EQ(ApplyXhtmlDoctype(d.t.lexer, d.root), 0);
    EXPECT_EQ(d.DoctypeText(), c.doctype);
    htmlattr_info* xmlns = d.html->Attributes;  // at the front of the list
    ASSERT_NE(xmlns, nullptr);
    EXPECT_STREQ(xmlns->Name, "xmlns");
    EXPECT_STREQ(xmlns->Value, "http://www.w3.org/1999/xhtml");
    EXPECT_EQ(xmlns->AttrDef, d.t.parser.Dictionaries->Attributes().xmlns);
    EXPECT_EQ(d.t.lexer->Warnings, 0u);

    // The doctype, namespace and content are accepted by xmllint with the
    // DTD the doctype names.
    std::string body = std::string("<p><") + c.element;
    for (const char* a : c.attributes) body += std::string(" ") + a + "=\"x\"";
    body += std::string(">x</") + c.element + "></p>";
    std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE " + d.DoctypeText() + ">\n<html xmlns=\"" +
                           xmlns->Value + "\"><head><title>t</title></head><body>" + body + "</body></html>\n";
    EXPECT_EQ(testsupport::XhtmlValidatorMessages(document), "") << document;
  }

  // No doctype: one is made, the root's first child. A frameset document
  // gets the transitional doctype. A wrong namespace is replaced and reported.
  Document d;
  d.t.lexer->Versions = VersionFrameset;
  AddNodeAttribute(d.html, "xmlns", "urn:other", &d.t.parser);
  EXPECT_EQ(ApplyXhtmlDoctype(d.t.lexer, d.root), 0);
  EXPECT_EQ(d.root->FirstChild->Type, NodeDoctype);
  EXPECT_TRUE(d.DoctypeText().starts_with("html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\""));
  EXPECT_STREQ(FindNodeAttribute(d.html, "xmlns")->Value, "http://www.w3.org/1999/xhtml");
  EXPECT_EQ(CountCode(d.t.parser, ParserMessageKind::Element, 28), 1);
  // The same namespace again: nothing to report.
  SetXhtmlNamespace(d.t.lexer, d.root, kXhtmlNamespace);
  EXPECT_EQ(d.t.lexer->Warnings, 1u);
  // Without an html element nothing happens.
  htmlnode_info* bare = NewHtmlNode();
  bare->Type = NodeRoot;
  SetXhtmlNamespace(d.t.lexer, bare, kXhtmlNamespace);
  EXPECT_EQ(bare->FirstChild, nullptr);
  FreeHtmlNodeChain(bare);
}

TEST(DoctypeFixup, XmlDeclarationAndLookups) {
  Document d;
  EXPECT_EQ(FindHtmlElement(d.root), d.html);
  EXPECT_EQ(FindHeadElement(d.root), d.html->FirstChild);
  EXPECT_EQ(FindDoctypeNode(d.root), nullptr);
  EXPECT_EQ(FindHtmlElement(nullptr), nullptr);
  EXPECT_EQ(FindHeadElement(nullptr), nullptr);

  EXPECT_EQ(EnsureXmlDeclaration(d.t.lexer, d.root), 0);
  htmlnode_info* pi = d.root->FirstChild;
  EXPECT_EQ(pi->Type, NodeProcessing);
  EXPECT_EQ(LexerNodeText(d.t.lexer, pi), "xml version=\"1.0\"");
  EXPECT_EQ(EnsureXmlDeclaration(d.t.lexer, d.root), 1);  // already there
  EXPECT_EQ(d.root->FirstChild, pi);
  EXPECT_EQ(pi->Next, d.html);
}

TEST(DoctypeFixup, VersionGuess) {
  LexerUnderTest t;
  htmllexer_info* lexer = t.lexer;
  EXPECT_EQ(HtmlVersionFromMask(lexer), 0x1u);
  lexer->Versions = 0x1C | VersionProprietary;
  EXPECT_EQ(HtmlVersionFromMask(lexer), 0x4u);
  lexer->DoctypeVersion = 0x8;
  EXPECT_EQ(GuessDocumentVersion(lexer), 0x8u);
  EXPECT_STREQ(DocumentVersionName(lexer), "HTML 4.01 Transitional");
  lexer->XmlnsSeen = true;
  EXPECT_STREQ(DocumentVersionName(lexer), "XHTML 1.0 Transitional");
  lexer->XmlnsSeen = false;
  EXPECT_EQ(lexer->Warnings, 0u);
  lexer->DoctypeVersion = 0x2;  // the content has ruled HTML 3.2 out
  EXPECT_EQ(GuessDocumentVersion(lexer), 0x4u);
  EXPECT_EQ(lexer->Warnings, 1u);
  lexer->DoctypeVersion = 0x3;  // not a single version
  EXPECT_EQ(GuessDocumentVersion(lexer), 0x4u);
  lexer->DoctypeVersion = 0;
  EXPECT_EQ(GuessDocumentVersion(lexer), 0x4u);
  EXPECT_EQ(lexer->Warnings, 2u);  // no report without a doctype version
  lexer->Versions = 0x1;
  EXPECT_STREQ(DocumentVersionName(lexer), "HTML 2.0");
}

}  // namespace
