// What a text run asks of the elements above it (its heading, its font
// elements, its decoration, weight, slant, size, colour, direction, family,
// highlight and font shorthand), answered once per element and kept while
// the import walks on: an element's answers are made from its own values and its parent's
// answers, so a run costs one look-up however deep it lies and however many
// properties it asks for. Each answer is what the climb from that element
// through the cascade gives. The answers go with the parse, and are made
// again when style sheet rules are added.
#pragma once
#include <cstdint>

#include "htmlimport/css_units.h"
#include "htmlimport/import_context.h"
#include "htmlparse/html_nodes.h"

struct alterctx_info;
struct HostCharset;

// The StyleAttrElem questions of a run.
enum RunStyleQuery : int { RunWeight, RunItalic, RunShift, RunColor, RunDirection, RunFont, RunStyleQueries };

struct runanswer_info {
  const char* value = nullptr;  // kept by the answers; null: nothing found
  uint16_t kind = 0;            // what StyleAttrElem found (STYLE_FOUND_*)
};

// Phrase elements that decorate a run.
constexpr uint8_t kRunUnderline = 0x04, kRunStrike = 0x08;

// No answer to any question.
inline constexpr runanswer_info kNoRunAnswers[RunStyleQueries]{};

struct runstyle_info {
  const htmlnode_info* parent = nullptr;  // the parent the answers were made under
  // The answers, RunStyleQueries long: the element's own step, and the
  // climb from here through every ancestor (text properties are inherited
  // through blocks and table parts alike). An element that answers nothing
  // itself shares its parent's, so answers cost memory only where they
  // change.
  const runanswer_info* own = kNoRunAnswers;
  const runanswer_info* any = kNoRunAnswers;
  // The nearest text-decoration of an element that is no phrase element,
  // the phrase bits below and above it, and the phrase bits of the chain.
  const char* decoration = nullptr;
  uint8_t decorationBelow = 0, decorationAbove = 0, phrases = 0;
  const char* size = nullptr;  // the nearest font-size, not past a font element with a size
  // What the font-sizes from the top down to here make of the size text
  // has without them (kind Keep: none set, or a font element's size stands),
  // and the points of the root element's size for rem (0: the base size).
  cssfontsize_info fontSize;
  float rootPoints = 0;
  const char* family = nullptr;  // the nearest font-family, not past a font element with a face
  bool monospace = false;        // the family climb stopped at a tt element
  const char* background = nullptr;  // the nearest background-color, not past a cell
  uint8_t heading = 0;               // the nearest heading's point size
  bool link = false;                 // the element itself is a link (IsLinkStart)
  htmlnode_info* font = nullptr;     // the nearest font element at or above
};

// The answers for the climbs that start at node (all empty for no node);
// null when memory runs out.
const runstyle_info* RunStyleOf(htmlimport_info* import, htmlnode_info* node);
// Drops the answers when many are kept: every answer handed out before is
// then gone. Called where no answer is held; the answers made again are the
// same.
void TrimRunStyles(htmlimport_info* import);
// Drops the answers (the parse they were made for goes).
void FreeRunStyles(htmlimport_info* import);

// The UTF-8 translator of the runs' text, loaded on the first call of the
// import and kept until the answers go for good (FreeRunStyles); null when
// it cannot be loaded (noted as the import's status; the next call tries again).
const HostCharset* RunTextCharset(htmlimport_info* import);

// The face of a run's CSS font-family value (an answer of RunStyleOf): 4
// (monospace) for "monotype" and for a list that falls back on the generic
// monospace family, else ItemFaceId of its first family, with the
// last family found in the item's face table kept for the parse.
uint8_t RunFamilyFace(alterctx_info* context, htmlimport_info* import, const char* family);
// A whole value compared without case; blanks around it do not count.
bool IsRunValue(const char* text, const char* value);

// Element tests of the runs, by name without regard to case.
bool IsStartNamed(const htmlnode_info* n, const char* name);  // a start tag
bool IsNamed(const htmlnode_info* n, const char* name);       // any node
// An a element that links somewhere; a named anchor's text is plain text.
bool IsLinkStart(const htmlnode_info* n);
// h1 to h6: the heading's point size, else 0.
uint8_t HeadingRunSize(const htmlnode_info* n);
