// Doctype detection and fix-up. The tokenizer records the version a
// doctype's public identifier names; the tokenizer and the attribute checks
// narrow the lexer's Versions to what every element and attribute allows;
// after the clean-up the drivers make the doctype fit those versions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "htmlparse/html_lexer.h"

struct doctypeversion_row {
  const char* HtmlName;
  const char* XhtmlName;
  const char* DtdUrl;  // system identifier of the fitting XHTML 1.0 DTD
  uint32_t Version;
};

constexpr size_t kDoctypeVersionCount = 8;
extern const doctypeversion_row DoctypeVersions[kDoctypeVersionCount];

extern const char* const kXhtmlNamespace;
extern const char* const kXhtmlStrictPublicId;
extern const char* const kXhtmlTransitionalPublicId;
extern const char* const kHtml20PublicId;

// The first child of root of type NodeDoctype, or null.
htmlnode_info* FindDoctypeNode(htmlnode_info* root);
// The first child of root whose tag is html, or null.
htmlnode_info* FindHtmlElement(htmlnode_info* root);
// The first child of that html element whose tag is head, or null.
htmlnode_info* FindHeadElement(htmlnode_info* root);

// True when word occurs in the length bytes of text without regard to case
// and its first such occurrence (among positions with more than the word's
// length after them) differs from word in case.
bool FoundInOtherCase(const char* word, const char* text, size_t length);
// False when SYSTEM, PUBLIC, //DTD, //W3C or //EN is written in another case.
bool DoctypeKeywordsInCase(const htmllexer_info* lexer, const htmlnode_info* doctype);
// The version bit the doctype's public identifier names, or 0. Reports
// keywords in the wrong case (32), rewrites PUBLIC and SYSTEM in upper case,
// and marks a doctype with neither as bad.
uint32_t FindDoctypeVersion(htmllexer_info* lexer, htmlnode_info* doctype);

// The lowest HTML version bit still in Versions, or 0.
uint32_t HtmlVersionFromMask(const htmllexer_info* lexer);
// The doctype's version when the content allows it, else the lowest version
// the content allows (reporting 23 when a doctype named another).
uint32_t GuessDocumentVersion(htmllexer_info* lexer);
// The name of the guessed version (its XHTML name when the html element
// carried xmlns), or null.
const char* DocumentVersionName(htmllexer_info* lexer);

// Gives the html element the namespace: added at the front of its
// attributes when missing, replaced (and reported, 28) when different.
void SetXhtmlNamespace(htmllexer_info* lexer, htmlnode_info* root, const char* ns);
// The XHTML 1.0 doctype that fits Versions (Strict, else Transitional) and
// the XHTML namespace. 0.
int ApplyXhtmlDoctype(htmllexer_info* lexer, htmlnode_info* root);
// Keeps a doctype that fits, else writes the HTML doctype of the lowest
// fitting version (or, for XML, drops it for a namespace). 0 or 1.
int ApplyHtmlDoctype(htmllexer_info* lexer, htmlnode_info* root);
// Puts an xml declaration first unless there is one. 1 when there was.
int EnsureXmlDeclaration(htmllexer_info* lexer, htmlnode_info* root);
