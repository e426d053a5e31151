// The CSS cascade of the import: property values of a node from its own
// style attribute and from the style sheet rules, the shorthand expansion
// the import needs (border and its sides, margin, padding, background), and
// the inherited lookup that climbs the ancestors and falls back to HTML
// attributes and element names.
//
// The cascade is fixed and simple: the inline style wins, then the first
// rule in document order that matches exactly and declares the property,
// then the first rule that matches by element name alone.
//
// Every value handed back is a new parser-heap text that the caller frees
// with FreeParserBlock. Some shorthand picks give an empty text rather than
// none; callers that need a value treat an empty text as none.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "htmlimport/style_sheet_parser.h"
#include "htmlparse/html_nodes.h"

// One family of shorthand properties: its parts ("top", ...), the
// sub-parts each part takes ("width", ...) and its number.
struct shorthandfamily_info {
  const char* family;
  const char* parts[10];     // null ends; "" is a part that adds nothing to the name
  const char* subParts[10];  // null ends
  uint16_t number;
};
// Kept in name order: a search stops at the first family that sorts after.
extern const shorthandfamily_info ShorthandFamilies[4];

// Names are compared by their first kPropertyNameMax characters.
constexpr size_t kPropertyNameMax = 119;

// The node's own value: its inline style (parsed once and cached in the
// node), then the rules. None for a missing node or an empty name.
char* FindStyleValue(htmlnode_info* node, const char* name, cssrule_info* rules1, cssrule_info* rules2);
// The rules alone, matched against the nearest element at or above node.
char* FindStyleValueFromCSSRules(htmlnode_info* node, const char* name, cssrule_info* rules1,
                                 cssrule_info* rules2);
// One declaration list, with the shorthand expansion.
char* FindStyleValueInternal(const styledecl_info* list, const char* name);
// The own value read as its leading integer; fallback when there is none.
int32_t FindStyleInteger(htmlnode_info* node, const char* name, cssrule_info* rules1, cssrule_info* rules2,
                         int32_t fallback);

// The rules of both lists that answer one property name, gathered once for
// lookups at many nodes. They stay good while no rule is added to either
// list.
struct cssruleanswer_info;
struct csspropertyanswers_info {
  const std::vector<cssruleanswer_info>* first = nullptr;
  const std::vector<cssruleanswer_info>* second = nullptr;
  cssanswer_index* firstIndex = nullptr;  // the lists' indexes, which the answers belong to
  cssanswer_index* secondIndex = nullptr;
  bool usable = true;  // false: memory ran out, search rule by rule
  // A style attribute answers the name only by a declaration of that very
  // name (it belongs to no shorthand family).
  bool plainName = false;
  uint32_t nameLength = 0;  // the name's length, for a plain name
  bool any() const;
};
csspropertyanswers_info CSSPropertyAnswers(const char* name, cssrule_info* rules1, cssrule_info* rules2);
// FindStyleValue with the name's answers gathered beforehand.
char* FindStyleValueWith(htmlnode_info* node, const char* name, const csspropertyanswers_info& answers,
                         cssrule_info* rules1, cssrule_info* rules2);

// The answers of the style attributes of one tree, kept by the attribute's
// text: a page repeats a few style texts on many nodes (every cell of a
// table), and each would be parsed and asked the same names again. Owned by
// the import of one tree; null when none is kept.
struct inlineanswers_info;
inlineanswers_info* NewInlineAnswers();
void FreeInlineAnswers(inlineanswers_info* kept);
// What the node's style attribute alone answers for the name (as
// FindStyleValueInternal of its declarations), borrowed from kept until its
// next call; *served is false when kept cannot answer (none kept, an empty
// name, tracing, memory ran out), and the caller asks the usual way.
const char* KeptInlineValue(inlineanswers_info* kept, htmlnode_info* node, const char* name, bool* served);
// The same in two steps, for several names asked of one node: its kept
// answers (null when it has no style attribute), then a name's. The answers
// stay where they are while kept lives.
struct inlinestyleanswers_info;
// A cell's look kept with the answers, by a key of the texts it was made of
// (null when none is kept under the key). Keeping is bounded; a look not
// kept is made again when asked.
struct CellLook;
const CellLook* KeptCellLook(inlineanswers_info* kept, std::string_view key);
void KeepCellLook(inlineanswers_info* kept, std::string_view key, const CellLook& look);
// The same for the bytes a table record takes from its option text.
const std::string* KeptRecordBytes(inlineanswers_info* kept, std::string_view key);
void KeepRecordBytes(inlineanswers_info* kept, std::string_view key, std::string_view bytes);
const inlinestyleanswers_info* KeptInlineAnswers(inlineanswers_info* kept, htmlnode_info* node, bool* served);
const char* KeptAnswer(const inlinestyleanswers_info* answers, const char* name, bool* served);
// FindStyleValue and FindStyleValueWith with the node's own answer taken
// from kept.
char* FindKeptStyleValue(inlineanswers_info* kept, htmlnode_info* node, const char* name, cssrule_info* rules1,
                         cssrule_info* rules2);
char* FindKeptStyleValueWith(inlineanswers_info* kept, htmlnode_info* node, const char* name,
                             const csspropertyanswers_info& answers, cssrule_info* rules1, cssrule_info* rules2);

// FindStyleValueWith for several names at one node (answers[i] gathered
// by CSSPropertyAnswers for names[i]), the node's style attribute read once for all of them:
// out[i] is each name's value for the names whose bit is set in wanted
// (count at most 32), null for the others.
void FindStyleValuesWith(htmlnode_info* node, const char* const* names, const csspropertyanswers_info* answers,
                         size_t count, uint32_t wanted, cssrule_info* rules1, cssrule_info* rules2, char** out);
// The same with the node's style attribute read from kept: nodes that share
// a style text (every span of a kind, every cell of a table) parse it once.
void FindKeptStyleValuesWith(inlineanswers_info* kept, htmlnode_info* node, const char* const* names,
                             const csspropertyanswers_info* answers, size_t count, uint32_t wanted,
                             cssrule_info* rules1, cssrule_info* rules2, char** out);

// False when no property has a value at node: it has no style attribute
// and no rule matches its nearest element, strictly or loosely.
bool MayHaveStyleValues(htmlnode_info* node, cssrule_info* rules1, cssrule_info* rules2);
// True while the look-ups are traced (MayHaveStyleValues then answers
// true for every node).
bool StyleLookupsTraced();
// The same for every node a StyleAttrElem climb from node (with inherit)
// passes: false when no property climb from node finds a value.
bool ClimbMayHaveStyleValues(htmlnode_info* node, cssrule_info* rules1, cssrule_info* rules2);
// False when neither the node's style attribute nor any rule of the lists
// declares a property whose name begins with letter (in lower case): no
// property of that letter has a value at the node then.
bool MayDeclareLetter(htmlnode_info* node, cssrule_info* rules1, cssrule_info* rules2, char letter);
// Whether the node's style attribute may declare a name that answers a
// border look-up (border-top-width and its kin, border-color, border-style):
// false only when its every name of letter b is a background one,
// border-collapse or border-spacing. Rules are not asked.
bool MayDeclareBorderBox(inlineanswers_info* kept, htmlnode_info* node);
// How many rules of the list have been matched against nodes by the
// look-ups above so far (they ask only the rules whose subject's class or
// element fits the node).
size_t CSSRulesExamined(const cssrule_info* rules);

// What StyleAttrElem found.
constexpr uint16_t STYLE_FOUND_NONE = 0;
constexpr uint16_t STYLE_FOUND_PROPERTY = 1;
constexpr uint16_t STYLE_FOUND_ATTRIBUTE = 2;
constexpr uint16_t STYLE_FOUND_ELEMENT1 = 3;  // 4 and 5 for elements 2 and 3

// The property, else the attribute, else one of the element names, on the
// node and (with inherit) on each ancestor in turn. A block (div, p,
// blockquote, center) climbs only through blocks, a table part (td, th, tr,
// table) only through table parts. Every name may be null; kind may be null.
char* StyleAttrElem(htmlnode_info* node, const char* propertyName, const char* attributeName,
                    const char* element1, const char* element2, const char* element3, uint16_t* kind,
                    bool inherit, cssrule_info* rules1, cssrule_info* rules2);

// StyleAttrElem's step at one node, without climbing: its property, else
// its attribute, else its element name.
char* StyleAttrElemOwn(htmlnode_info* node, const char* propertyName, const char* attributeName,
                       const char* element1, const char* element2, const char* element3, uint16_t* kind,
                       cssrule_info* rules1, cssrule_info* rules2,
                       const csspropertyanswers_info* answers = nullptr);
// How far a StyleAttrElem climb that starts at node goes: through any
// ancestor, only through blocks, or only through table parts.
constexpr int kClimbAny = 0;
constexpr int kClimbBlocks = 1;
constexpr int kClimbTableParts = 2;
int StyleClimbBarrier(const htmlnode_info* node);

// Appends "name=<q>value<q> " for each name of the list (ended by an empty
// or null entry) that the node has a value for. A value that cannot be
// quoted safely is left out, as is a fragment that does not fit.
void AppendStyleProperties(htmlnode_info* node, const char* const* names, cssrule_info* rules1,
                           cssrule_info* rules2, char* output, size_t outputSize);

// A z-index other than 999, or any position, left, top, bottom or right.
bool IsPositionedLayer(htmlnode_info* node, cssrule_info* rules1, cssrule_info* rules2);
