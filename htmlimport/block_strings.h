// The paragraph and border option strings the import builds from CSS and
// HTML for a block, table, cell or image, in the option-string language
// that the paragraph parser and the border builder read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "htmlimport/css_units.h"
#include "htmlimport/style_sheet_parser.h"
#include "htmlparse/html_nodes.h"

// What the climbs of the strings meet above each node of a tree: the
// nearest node that may have style values, where the node's climb stops
// and the nearest table cell. Gathered once a node for a whole import, so
// that a climb visits only the nodes that may answer it instead of every
// ancestor. Valid for one tree; its answers go when the rule lists change.
struct styleclimbs_info;
// Null when memory runs out.
styleclimbs_info* NewStyleClimbs();
void FreeStyleClimbs(styleclimbs_info* climbs);
// The node facts the climbs have room for (for checking that a large
// tree's room goes with it).
size_t StyleClimbsFactsRoom(const styleclimbs_info* climbs);
// Between two nodes of the walk, when no answer of the climbs is held: the
// facts go once there are more than a large tree's share of them, and are
// gathered again as they are asked (the ancestors of the next node first).
// So the facts of a large page are not all held beside its tree and its
// records; the answers stay the same.
void TrimStyleClimbs(styleclimbs_info* climbs);
struct inlineanswers_info;  // css_cascade.h

// What the strings read of one import: its unit factors, its two rule
// lists, its direction and the table nesting it is in.
struct blockstyle_info {
  styleclimbs_info* climbs = nullptr;  // null: each climb asks every ancestor
  inlineanswers_info* inlineAnswers = nullptr;  // null: each node's style is asked
  const importunits_info* units = nullptr;  // null: the default factors
  cssrule_info* rules1 = nullptr;
  cssrule_info* rules2 = nullptr;
  bool rightToLeft = false;
  uint16_t tableLevel = 0;
};

// MayHaveStyleValues of the node, answered from the climbs' facts where
// they are kept.
bool NodeMayHaveStyleValues(const blockstyle_info& style, htmlnode_info* node);

// What StyleAttrElem answers for the property alone, inherited: the value
// of the node or its nearest ancestor within the node's barrier, as a
// parser-heap copy; null when none has it.
char* InheritedStyleValue(const blockstyle_info& style, htmlnode_info* node, const char* property);

// depth 0: the property of the nearest node (the node first) that sets it,
// 0 at the first table cell without it. depth 2: the sum over the node and
// its ancestors; a table cell without the property ends the sum when
// stopAtCells is set. Inches; a percentage counts 0.075 inch a point.
float SumInheritedMargins(const blockstyle_info& style, htmlnode_info* node, const char* property, int depth,
                          bool stopAtCells);

// The paragraph string of a block element, into output (emptied first).
// Each fragment begins with a blank; one that does not fit is left out.
void BuildParagraphString(const blockstyle_info& style, htmlnode_info* node, char* output, size_t outputSize);

// Strings a caller builds for a node without attributes or values of its
// own, kept with the climbs by what they read: the node's facts, the
// import's direction, units and table state, the output's size, and the
// caller's words, which must tell apart everything else the string reads
// (their low byte names the caller: kParagraphWords for the paragraph
// strings). Recall is false, output untouched, when none is kept;
// forgotten with the facts.
constexpr uint64_t kParagraphWords = 1;
bool RecallNodeString(const blockstyle_info& style, htmlnode_info* node, uint64_t words, char* output,
                      size_t outputSize);
void KeepNodeString(const blockstyle_info& style, htmlnode_info* node, uint64_t words, const char* output,
                    size_t outputSize);

// The border set of a block, table, cell or image, into output (emptied
// first). omitZeroWidths leaves out thicknesses that begin with "0".
void CalcBorderSetFromHTML(const blockstyle_info& style, htmlnode_info* node, char* output, size_t outputSize,
                           bool omitZeroWidths);
