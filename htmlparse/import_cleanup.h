// Clean-up passes the import runs over a parsed tree, and the clean-up of
// the HTML that Word writes. Each pass takes a sibling chain (usually the
// root) and works in place; every walk keeps its own stack and visits each
// node a bounded number of times.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "htmlparse/html_lexer.h"

bool HasSingleChild(const htmlnode_info* node);

// What the passes below look for, noted node by node in a walk the driver
// makes anyway (the tree check), so that a pass with nothing to do on a
// page is not run: most pages have none of what most passes rework, and
// each pass is a walk of the whole tree. Present says which tags occur;
// Shapes which reworkable shapes occur, and holds only as long as no pass
// has changed the tree.
struct cleanupneeds_info {
  uint32_t Present = 0;
  uint32_t Shapes = 0;
};
// Bits of Present.
constexpr uint32_t CleanupBold = 0x1;
constexpr uint32_t CleanupItalic = 0x2;
constexpr uint32_t CleanupParagraph = 0x4;
constexpr uint32_t CleanupDiv = 0x8;
constexpr uint32_t CleanupList = 0x10;        // an element whose items the list parser reads
constexpr uint32_t CleanupBlockquote = 0x20;
constexpr uint32_t CleanupRowGroup = 0x40;
constexpr uint32_t CleanupBreak = 0x80;
constexpr uint32_t CleanupCell = 0x100;       // td or th
// Bits of Shapes.
constexpr uint32_t CleanupNestedBoldItalic = 0x1;  // b in b, or i in i
constexpr uint32_t CleanupBareDivOfParagraph = 0x2;  // a div without attributes whose first child is a p
constexpr uint32_t CleanupListOfOneImplicit = 0x4;   // a list whose only child was inferred
constexpr uint32_t CleanupImplicitBlockquote = 0x8;

// The Present bits of a tag, by its name as the passes compare it: worked
// out once per dictionary entry (tagdef_info::CleanupBits).
inline uint32_t ComputeCleanupTagBit(const tagdef_info& tag) {
  uint32_t bit = 0;
  const std::string& name = tag.Name;
  switch (name.size()) {
    case 1:
      bit = name[0] == 'b' ? CleanupBold : name[0] == 'i' ? CleanupItalic : name[0] == 'p' ? CleanupParagraph : 0;
      break;
    case 2:
      if (name[0] == 'b' && name[1] == 'r') bit = CleanupBreak;
      else if (name[0] == 't' && (name[1] == 'd' || name[1] == 'h')) bit = CleanupCell;
      break;
    case 3:
      if (name == "div") bit = CleanupDiv;
      break;
    case 10:
      if (name == "blockquote") bit = CleanupBlockquote;
      break;
    default:
      break;
  }
  if (tag.Parser == ElementParserId::ParseListItems) bit |= CleanupList;
  if ((tag.Model & ModelRowGroup) != 0) bit |= CleanupRowGroup;
  return bit;
}

inline uint32_t CleanupTagBit(const tagdef_info* tag) { return tag != nullptr ? tag->CleanupBits : 0; }

// Notes one node of the tree.
inline void NoteCleanupNeeds(cleanupneeds_info& needs, const htmlnode_info* node) {
  const uint32_t bit = CleanupTagBit(node->Tag);
  if (bit == 0) return;
  needs.Present |= bit;
  if ((bit & (CleanupBold | CleanupItalic)) != 0 && node->Parent != nullptr &&
      (CleanupTagBit(node->Parent->Tag) & bit & (CleanupBold | CleanupItalic)) != 0)
    needs.Shapes |= CleanupNestedBoldItalic;
  if ((bit & CleanupDiv) != 0 && node->Attributes == nullptr && node->FirstChild != nullptr &&
      (CleanupTagBit(node->FirstChild->Tag) & CleanupParagraph) != 0)
    needs.Shapes |= CleanupBareDivOfParagraph;
  if ((bit & CleanupList) != 0 && node->FirstChild != nullptr && node->FirstChild == node->LastChild &&
      node->FirstChild->Implicit)
    needs.Shapes |= CleanupListOfOneImplicit;
  if ((bit & CleanupBlockquote) != 0 && node->Implicit) needs.Shapes |= CleanupImplicitBlockquote;
}

void StripNestedBoldItalic(htmlnode_info* chain);
void UnwrapParagraphDivs(htmlnode_info* chain);
void UnwrapRowGroups(htmlnode_info* chain);
void RemoveStrayLineBreaks(htmllexer_info* lexer, htmlnode_info* chain);
void UseLogicalEmphasis(htmlnode_info* chain);
void IndentListsToBlockquotes(htmlnode_info* chain);
void BlockquotesToIndentedDivs(htmlnode_info* chain);
void ClampCellRowspans(htmllexer_info* lexer, htmlnode_info* chain);
// Looks only at the chain's own nodes; the drivers hand it the root, so it
// changes nothing.
void UnwrapFormControls(htmllexer_info* lexer, htmlnode_info* chain);

bool IsWordHtml(const htmlnode_info* root);
void DropConditionalSections(htmllexer_info* lexer, htmlnode_info* chain);
// Removes marker and what follows it up to its matching end marker;
// returns the node after that end, or null at the end of the chain.
htmlnode_info* DropToConditionalEnd(htmllexer_info* lexer, htmlnode_info* marker);
void CleanWordHtml(htmllexer_info* lexer, htmlnode_info* chain);
void StripWordAttributes(htmlnode_info* element);
void NbspToBlanks(htmllexer_info* lexer, htmlnode_info* chain);

// One character of a UTF-8 sequence of at most length bytes: *count gets
// the number of continuation bytes taken. A byte that does not start a
// complete sequence is returned as itself with count 0.
uint32_t DecodeUtf8Sequence(const unsigned char* bytes, size_t length, int* count);
// Writes character (1 to 5 bytes) to buffer, which holds at least 5 bytes;
// returns the position after it.
unsigned char* EncodeUtf8Char(unsigned char* buffer, uint32_t character);
