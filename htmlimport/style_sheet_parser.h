// Style sheets of an imported document: rules in document order, and
// whether a rule applies to a node of the parsed tree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "htmlparse/html_nodes.h"

// One simple selector of a chain. Names are owned copies; an empty name is
// a shared empty text that is never freed.
struct cssselector_info {
  char* element = nullptr;     // empty: any element
  char* class_name = nullptr;  // empty: no class required
  uint16_t flags = 0;          // 1: parent must match an ancestor of the node
  cssselector_info* parent = nullptr;
};

// Which rules of a list answer each property name asked so far (built and
// kept by the cascade lookups, on the list's first rule).
struct cssanswer_index;
struct cssanswerindex_free {
  void operator()(cssanswer_index* index) const;
};

struct cssrule_info {
  cssselector_info* selector = nullptr;      // the subject; parent runs toward the ancestors
  styledecl_info* declarations = nullptr;    // parsed from text on first use
  char* text = nullptr;                      // the declaration block, 1 to 4096 characters
  cssrule_info* next = nullptr;
  std::unique_ptr<cssanswer_index, cssanswerindex_free> answers;
};

constexpr size_t kCssRuleTextMax = 4096;

// Reads length bytes of style sheet text and appends a rule for every
// accepted selector to *rules. Ignored at-rules are shown through the host
// echo routine with productName. Always 0.
uint16_t ParseCSSSheet(cssrule_info** rules, const char* productName, const char* text, size_t length);
void AppendCSSRule(cssrule_info** rules, cssrule_info* rule);
// Replaces the rule's text by a copy of length characters; a missing text,
// a length of 0 or above kCssRuleTextMax leaves the rule as it was.
void SetCSSRuleText(cssrule_info* rule, const char* text, size_t length);
// Frees the rule with its selector chain, text and declarations (not next).
void DestroyCSSRule(cssrule_info* rule);
// Frees a whole list and empties it.
void FreeCSSRuleList(cssrule_info** rules);

size_t ScanCSSIdentifier(size_t position, const char* text, size_t length, char* output, size_t outputSize);
size_t SkipCSSBlanks(size_t position, const char* text, size_t length);
size_t SkipCSSAtRule(size_t position, const char* text, size_t length);

bool MatchCSSRule(const cssrule_info* rule, const htmlnode_info* node, bool loose);
bool MatchCSSSelector(const cssselector_info* selector, const htmlnode_info* node, bool loose);
