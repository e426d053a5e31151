// The parser's options by name: the option table, its dictionary, the value
// readers of each kind of option, and the step that derives the dependent
// options once a parse's keywords are in.
//
// Option values live in the parse's own context (parseroptions_info), which
// starts from the defaults; nothing here keeps a value between parses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "htmlparse/parser_setup.h"

// How an option's value text is read.
enum class ParserOptionKind : uint8_t {
  Integer,         // a decimal number, 0 or more
  Boolean,         // yes/no, y/n, true/false, t/f, 1/0
  InverseBoolean,  // the same words, stored inverted
  Name,            // one word without white space
  TagList,         // tag names separated by commas or white space; declares tags
  String,          // any text
  EncodingName,    // raw, ascii, latin1, utf8 (or utf-8), iso2022, mac
  IndentWord,      // a boolean word, or auto (indent with the smart-indent flag)
  DoctypeWord,     // omit, auto, strict, loose, or a quoted identifier
};

using TagDeclarer = const tagdef_info* (*)(htmlparser_info*, const char*);

// One row of the option table. A numeric option names its variable in
// Number; a text option its variable in Text and the flag that says it is
// given in HasText; a tag list the declaration it makes for each name.
struct parseroption_row {
  const char* Name;
  ParserOptionKind Kind;
  int parseroptions_info::*Number;
  std::string parseroptions_info::*Text;
  bool parseroptions_info::*HasText;
  TagDeclarer Declare;
};

constexpr size_t kParserOptionCount = 54;
extern const parseroption_row ParserOptionTable[kParserOptionCount];

// The option dictionary entry.
struct optionnode_info {
  optionnode_info* Next = nullptr;
  std::string Name;
  const parseroption_row* Row = nullptr;
};

constexpr size_t kOptionChainCount = 137;
// h = toupper(c) + 31*h over the name's bytes, unsigned 32-bit, modulo chains.
uint32_t HashOptionName(const char* name, size_t chains);

using optiondict_info = hashdict_info<optionnode_info, kOptionChainCount, HashOptionName>;

// Installs a row: an existing name gets the new row, a new entry goes to the
// front of its chain. Null when memory runs out.
optionnode_info* InstallParserOption(optiondict_info& dict, const parseroption_row* row);
// Built from the table on first use and kept, unchanged, for the life of the
// process (so any number of parses may read it).
const optiondict_info& ParserOptionDictionary();
// The entry of that exact name, or null.
const optionnode_info* LookupParserOption(const char* name);

enum class ParserOptionResult : uint8_t {
  Applied,        // the value was read and stored
  UnknownOption,  // no option of that name
  BadValue,       // the value is missing or malformed; nothing was changed
  NotSupported,   // a doctype mode this build does not run; nothing was changed
};

// Reads value by the kind of the option named and stores it in the parse's
// options (a tag list declares its tags in the parse). A value that cannot
// be read changes nothing.
ParserOptionResult ApplyParserOption(htmlparser_info* parser, const char* name, const char* value);

// The value readers. Each reads the whole text (blanks around it aside) and
// answers false, leaving out untouched, when it is not of its kind.
bool ReadIntegerOption(const char* text, int* out);
bool ReadBooleanOption(const char* text, int* out);
bool ReadEncodingName(const char* text, int* out);

// Derives the dependent options after a parse's keywords, in this order:
// enclose-block-text sets enclose-text; the smart-indent flag sets indent;
// wrap 0 means no wrapping limit; word-2000 declares o:p inline for this
// parse; output-xhtml sets output-xml and clears both upper-case options;
// input-xml sets output-xml and assume-xml-procins; output-xml sets
// quote-ampersand and clears hide-endtags.
void ReconcileParserOptions(htmlparser_info* parser);
