// Small steps the element parsers share: token reading, tag tests, dropping
// and inferring. Used by the tree builder's own files only.
#pragma once
#include <string>

#include "htmlparse/inline_stack.h"
#include "htmlparse/parser_messages.h"
#include "htmlparse/tokenizer.h"
#include "htmlparse/tree_builder.h"
#include "htmlparse/tree_links.h"

namespace treebuild {

inline const ParserTagGlobals& Tags(const htmllexer_info* lexer) { return lexer->Parser->Dictionaries->Tags(); }

// Same tag: the entry itself, or a parse's private copy of it. The names'
// lengths and first letters settle nearly every other pair without a
// compare of the whole names.
inline bool SameTag(const tagdef_info* a, const tagdef_info* b) {
  if (a == nullptr || b == nullptr) return false;
  if (a == b) return true;
  const std::string& x = a->Name;
  const std::string& y = b->Name;
  return x.size() == y.size() && x[0] == y[0] && x == y;
}
inline bool Is(const htmlnode_info* node, const tagdef_info* tag) { return node != nullptr && SameTag(node->Tag, tag); }
inline bool Has(const htmlnode_info* node, uint32_t model) {
  return node != nullptr && node->Tag != nullptr && (node->Tag->Model & model) != 0;
}
inline bool IsElementToken(const htmlnode_info* node) {
  return node->Type == NodeStart || node->Type == NodeEnd || node->Type == NodeEmpty;
}
inline bool IsStartish(const htmlnode_info* node) { return node->Type == NodeStart || node->Type == NodeEmpty; }
inline bool IsEnd(const htmlnode_info* node) { return node->Type == NodeEnd; }
inline bool IsText(const htmlnode_info* node) { return node != nullptr && node->Type == NodeText; }
inline bool IsUnknownElement(const htmlnode_info* node) { return IsElementToken(node) && node->Tag == nullptr; }
// The element's own end tag (also under the tag it had before a retag).
inline bool IsOwnEnd(const htmlnode_info* token, const htmlnode_info* element) {
  return token->Type == NodeEnd && token->Tag != nullptr &&
         (SameTag(token->Tag, element->Tag) ||
          (element->Type != NodeRoot && SameTag(token->Tag, element->PreviousTag)));
}
// A head element that is not also block-level (title, meta, style, ...).
inline bool IsHeadOnly(const htmlnode_info* node) { return Has(node, ModelHead) && !Has(node, ModelBlock); }
inline bool EndMatchesAncestor(const htmlnode_info* token, const htmlnode_info* element) {
  return token->Type == NodeEnd && token->Tag != nullptr && HasAncestorTag(element, token->Tag);
}
inline bool IsSingleBlank(const htmllexer_info* lexer, const htmlnode_info* text) {
  return text->TextEnd == text->TextStart + 1 && text->TextEnd <= lexer->BufferLength &&
         lexer->Buffer[text->TextStart] == ' ';
}

// The next token; none once the parser heap has refused a request.
htmlnode_info* NextToken(htmllexer_info* lexer, int mode);
// Frees a token that will not reach the tree.
void FreeToken(htmllexer_info* lexer, htmlnode_info* token);
// Reports a token (discarding unexpected) and frees it.
void DropToken(htmllexer_info* lexer, const htmlnode_info* element, htmlnode_info* token);
// Drops an element the parser does not know (section, article, ...), its
// content kept. A browser still lands on its id: an empty a element with
// that id takes its place as container's last child.
void DropUnknownKeepingId(htmllexer_info* lexer, htmlnode_info* container, htmlnode_info* token);
// An inferred element; null when memory runs out.
htmlnode_info* Infer(htmllexer_info* lexer, const tagdef_info* tag);
// An inferred list for a stray li: a ul of class "noindent".
htmlnode_info* InferNoIndentList(htmllexer_info* lexer);
// Parses an element inferred in front of a pushed-back token. When the
// element took nothing, the token is dropped, so the caller never infers
// the same element for it again.
void ParseInferred(htmllexer_info* lexer, const htmlnode_info* container, htmlnode_info* element, int mode);
// The end steps of most parsers: blanks trimmed, an empty element removed.
inline void EndElement(htmllexer_info* lexer, htmlnode_info* element) {
  TrimElementSpaces(lexer, element);
  TrimEmptyElement(lexer, element);
}
// Pops the inline stack down to its base.
void PopInlineToBase(htmllexer_info* lexer);
// Renames a token to br without a report.
void MakeBreak(htmllexer_info* lexer, htmlnode_info* node);

}  // namespace treebuild
