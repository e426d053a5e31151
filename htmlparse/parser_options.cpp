// Options by name: the dictionary, the value readers and the derived options.
#include "htmlparse/parser_options.h"

#include <climits>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

// Turns an option's name and value text into a field of one parse's options. The row table is
// loaded once into a process-wide dictionary, and ApplyParserOption finds the row there, reads the
// text by the row's kind and writes through the row's member pointers, so no value outlives the
// parse that holds it. Tag lists are the exception: they declare tags in the parse instead of
// storing a value. ReconcileParserOptions must run after the last option is applied, because it
// overwrites fields that depend on others.
uint32_t HashOptionName(const char* name, size_t chains) {
  uint32_t h = 0;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(name); *s; ++s) {
    // Only ASCII letters are folded, so the chain does not depend on the locale; other bytes count
    // as unsigned values.
    unsigned c = (*s >= 'a' && *s <= 'z') ? *s - 32u : *s;
    // The sum wraps at 32 bits. "ab" gives 65, then 66 + 31 * 65 = 2081, which is chain 26 of 137.
    h = c + 31u * h;
  }
  return h % static_cast<uint32_t>(chains);
}

optionnode_info* InstallParserOption(optiondict_info& dict, const parseroption_row* row) {
  if (row == nullptr || row->Name == nullptr) return nullptr;
  optionnode_info* entry = dict.Lookup(row->Name);
  if (entry == nullptr) entry = dict.Add(row->Name);
  if (entry != nullptr) entry->Row = row;
  return entry;
}

// The language guarantees that the initialiser of this local static runs once even when several
// threads arrive together.
const optiondict_info& ParserOptionDictionary() {
  // Built once; a row that could not be installed is left out, which only
  // makes that name unknown.
  static const optiondict_info dict = [] {
    optiondict_info built;
    for (const parseroption_row& row : ParserOptionTable) InstallParserOption(built, &row);
    return built;
  }();
  return dict;
}

const optionnode_info* LookupParserOption(const char* name) { return ParserOptionDictionary().Lookup(name); }

// ---------------------------------------------------------------------------
// Value readers.

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The text without the white space around it.
std::string_view Trimmed(const char* text) {
  // A null value becomes an empty view, which the readers then refuse like a blank one. The view
  // points into the caller's text and must not outlive it.
  if (text == nullptr) return {};
  std::string_view v(text);
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  return v;
}

// The lengths are compared first, so a prefix such as "ye" does not match "yes" and the view needs
// no terminating NUL.
bool SameNoCase(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

bool IsTagNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsTagNameChar(char c) {
  return IsTagNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
}

// Tag names of a list, lower-cased (the tokenizer looks names up in lower
// case); false when a name is malformed or there is none.
bool ReadTagList(std::string_view text, std::vector<std::string>* names) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ',' || IsBlank(c)) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && text[i] != ',' && !IsBlank(text[i])) ++i;
    // The word holds at least one character, since text[i] was no separator when start was taken;
    // front() below relies on that.
    std::string_view word = text.substr(start, i - start);
    if (!IsTagNameStart(word.front())) return false;
    std::string name;
    for (char w : word) {
      if (!IsTagNameChar(w)) return false;
      name.push_back((w >= 'A' && w <= 'Z') ? static_cast<char>(w + 32) : w);
    }
    // "Foo, bar" yields foo and bar. On a later malformed word the names already pushed stay in
    // the vector, so a caller must discard it when the answer is false.
    names->push_back(std::move(name));
  }
  return !names->empty();
}

// Callers pass trimmed text, so a hit means a blank between words.
bool HasWhiteSpace(std::string_view text) {
  for (char c : text)
    if (IsBlank(c)) return true;
  return false;
}

// Only for rows that set both Text and HasText, as both member pointers are followed unchecked.
ParserOptionResult StoreText(htmlparser_info* parser, const parseroption_row& row, std::string_view text) {
  parser->Options.*row.Text = std::string(text);
  parser->Options.*row.HasText = true;
  return ParserOptionResult::Applied;
}

}  // namespace

bool ReadIntegerOption(const char* text, int* out) {
  std::string_view v = Trimmed(text);
  if (v.empty()) return false;
  long long value = 0;
  for (char c : v) {
    // A sign or a decimal point is refused too, so "-1" and "+5" are not numbers here.
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Tested after every digit, which keeps value small enough that the next multiplication cannot
    // overflow: 2147483647 is taken, 2147483648 is refused.
    if (value > INT_MAX) return false;
  }
  *out = static_cast<int>(value);
  return true;
}

// The whole trimmed text must equal one of the words, in any case: " YES " gives 1, while "2" and
// "yess" are refused.
bool ReadBooleanOption(const char* text, int* out) {
  struct Word {
    const char* text;
    int value;
  };
  static constexpr Word kWords[] = {{"yes", 1}, {"y", 1}, {"true", 1}, {"t", 1}, {"1", 1},
                                    {"no", 0},  {"n", 0}, {"false", 0}, {"f", 0}, {"0", 0}};
  std::string_view v = Trimmed(text);
  for (const Word& w : kWords) {
    if (SameNoCase(v, w.text)) {
      *out = w.value;
      return true;
    }
  }
  return false;
}

bool ReadEncodingName(const char* text, int* out) {
  struct Name {
    const char* text;
    int encoding;
  };
  static constexpr Name kNames[] = {{"raw", EncodingRaw},     {"ascii", EncodingAscii},     {"latin1", EncodingLatin1},
                                    {"utf8", EncodingUtf8},   {"utf-8", EncodingUtf8},      {"iso2022", EncodingIso2022},
                                    {"mac", EncodingMac}};
  std::string_view v = Trimmed(text);
  for (const Name& n : kNames) {
    if (SameNoCase(v, n.text)) {
      *out = n.encoding;
      return true;
    }
  }
  return false;
}

// The readers fill the local number first and the option is stored only after they succeed, which
// is how a bad value leaves the old setting in place. A null parser is answered as an unknown
// option.
ParserOptionResult ApplyParserOption(htmlparser_info* parser, const char* name, const char* value) {
  const optionnode_info* entry = LookupParserOption(name);
  if (parser == nullptr || entry == nullptr) return ParserOptionResult::UnknownOption;
  const parseroption_row& row = *entry->Row;
  parseroptions_info& options = parser->Options;
  std::string_view text = Trimmed(value);
  int number = 0;
  switch (row.Kind) {
    case ParserOptionKind::Integer:
      if (!ReadIntegerOption(value, &number)) return ParserOptionResult::BadValue;
      options.*row.Number = number;
      return ParserOptionResult::Applied;
    case ParserOptionKind::Boolean:
      if (!ReadBooleanOption(value, &number)) return ParserOptionResult::BadValue;
      options.*row.Number = number;
      return ParserOptionResult::Applied;
    case ParserOptionKind::InverseBoolean:
      if (!ReadBooleanOption(value, &number)) return ParserOptionResult::BadValue;
      // "yes" stores 0 and "no" stores 1.
      options.*row.Number = !number;
      return ParserOptionResult::Applied;
    case ParserOptionKind::EncodingName:
      if (!ReadEncodingName(value, &number)) return ParserOptionResult::BadValue;
      options.*row.Number = number;
      return ParserOptionResult::Applied;
    case ParserOptionKind::IndentWord:
      if (SameNoCase(text, "auto")) {
        options.*row.Number = 1;
        options.SmartIndent = 1;
        return ParserOptionResult::Applied;
      }
      if (!ReadBooleanOption(value, &number)) return ParserOptionResult::BadValue;
      options.*row.Number = number;
      // A plain word also cancels an earlier "auto". If the flag stayed set,
      // ReconcileParserOptions would turn Indent back on after a "no".
      options.SmartIndent = 0;
      return ParserOptionResult::Applied;
    case ParserOptionKind::Name:
      if (text.empty() || HasWhiteSpace(text)) return ParserOptionResult::BadValue;
      return StoreText(parser, row, text);
    case ParserOptionKind::String:
      if (text.empty()) return ParserOptionResult::BadValue;
      return StoreText(parser, row, text);
    case ParserOptionKind::DoctypeWord:
      // Only the automatic fix-up runs; the other modes are refused rather
      // than taken and then ignored.
      if (SameNoCase(text, "auto")) {
        options.*row.Number = DoctypeAuto;
        return ParserOptionResult::Applied;
      }
      if (SameNoCase(text, "omit") || SameNoCase(text, "strict") || SameNoCase(text, "loose"))
        return ParserOptionResult::NotSupported;
      // The size test keeps a lone quote character from serving as both the opening and the
      // closing quote; that value is malformed instead.
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return ParserOptionResult::NotSupported;
      return ParserOptionResult::BadValue;
    case ParserOptionKind::TagList: {
      // The complete list is read before the first declaration, so a malformed name at the end
      // does not leave the earlier ones declared.
      std::vector<std::string> names;
      try {
        if (!ReadTagList(text, &names)) return ParserOptionResult::BadValue;
      } catch (const std::bad_alloc&) {
        ReportParserFatal("Out of memory!", parser);
        return ParserOptionResult::BadValue;
      }
      for (const std::string& n : names)
        if (row.Declare(parser, n.c_str()) == nullptr) return ParserOptionResult::BadValue;
      return ParserOptionResult::Applied;
    }
  }
  return ParserOptionResult::BadValue;
}

// The order matters: the xhtml and input-xml steps may set OutputXml, so the step that reads it
// comes last. With only OutputXhtml and HideEndTags set, OutputXml becomes 1 and HideEndTags then
// becomes 0.
void ReconcileParserOptions(htmlparser_info* parser) {
  if (parser == nullptr) return;
  parseroptions_info& o = parser->Options;
  if (o.EncloseBlockText) o.EncloseText = 1;
  if (o.SmartIndent) o.Indent = 1;
  if (o.Wrap == 0) o.Wrap = 0x7FFFFFFF;
  if (o.Word2000) DeclareInlineTag(parser, "o:p");
  if (o.OutputXhtml) {
    o.OutputXml = 1;
    o.UpperCaseTags = 0;
    o.UpperCaseAttributes = 0;
  }
  if (o.InputXml) {
    o.OutputXml = 1;
    o.AssumeXmlProcIns = 1;
  }
  if (o.OutputXml) {
    o.QuoteAmpersand = 1;
    o.HideEndTags = 0;
  }
}
