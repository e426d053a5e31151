// The ground of the HTML parser: the per-parse context, the option values a
// parse starts from, the parser heap and its small text operations.
//
// Everything one parse changes lives in its htmlparser_info; the only state
// shared by the process is the read-only dictionaries, so two parses on two
// threads never see each other.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "htmlparse/dictionaries.h"

class htmlarena_info;

// Input encodings of a stream (the option char-encoding).
enum HtmlEncoding : int {
  EncodingRaw = 0,
  EncodingAscii = 1,
  EncodingLatin1 = 2,
  EncodingUtf8 = 3,
  EncodingIso2022 = 4,
  EncodingMac = 5,
};

// Doctype modes (the option doctype).
enum HtmlDoctypeMode : int {
  DoctypeOmit = 0,
  DoctypeAuto = 1,
  DoctypeStrict = 2,
  DoctypeLoose = 3,
  DoctypeUser = 4,
};

// The option values of one parse. Each parse starts from these defaults and
// applies its own keywords, so no setting leaks from one import to the next.
struct parseroptions_info {
  int CharEncoding = EncodingUtf8;  // "char-encoding"
  int TabSize = 4;                  // "tab-size"
  int Wrap = 68;                    // "wrap"
  int Quiet = 1;                    // "quiet"
  int Markup = 0;                   // "markup": report only
  int WriteBack = 0;                // "write-back"
  int Indent = 0;                   // "indent"
  int SmartIndent = 0;              // set with indent by the drivers
  int HideEndTags = 0;              // "hide-endtags"
  int InputXml = 0;                 // "input-xml"
  int OutputXml = 0;                // "output-xml"
  int OutputXhtml = 0;              // "output-xhtml"
  int AddXmlPi = 0;                 // "add-xml-pi" and "add-xml-decl"
  int AssumeXmlProcIns = 0;         // "assume-xml-procins"
  int UpperCaseTags = 0;            // "uppercase-tags"
  int UpperCaseAttributes = 0;      // "uppercase-attributes"
  int Clean = 0;                    // "clean"
  int LogicalEmphasis = 0;          // "logical-emphasis"
  int Word2000 = 1;                 // "word-2000"
  int DropEmptyParas = 1;           // "drop-empty-paras"
  int DropFontTags = 0;             // "drop-font-tags"
  int EncloseText = 0;              // "enclose-text"
  int EncloseBlockText = 0;         // "enclose-block-text"
  int FixBadComments = 1;           // "fix-bad-comments"
  int FixBackslash = 1;             // "fix-backslash"
  int LiteralAttributes = 0;        // "literal-attributes"
  int QuoteAmpersand = 1;           // "quote-ampersand"
  int ShowWarnings = 0;             // "show-warnings"
  int GnuEmacs = 0;                 // "gnu-emacs"
  int Split = 0;                    // "split"
  int NumericEntities = 0;          // "numeric-entities"
  // Named and kept, but read by nothing in this system.
  int IndentSpaces = 2;             // "indent-spaces"
  int WrapAttributes = 0;           // "wrap-attributes"
  int WrapScriptLiterals = 0;       // "wrap-script-literals"
  int WrapSections = 1;             // "wrap-sections"
  int WrapAsp = 1;                  // "wrap-asp"
  int WrapJste = 1;                 // "wrap-jste"
  int WrapPhp = 1;                  // "wrap-php"
  int CleanedUpMark = 1;            // "cleaned-up-mark"
  int IndentAttributes = 0;         // "indent-attributes"
  int Raw = 0;                      // "raw"
  int AddXmlSpace = 0;              // "add-xml-space"
  int BreakBeforeBr = 0;            // "break-before-br"
  int QuoteMarks = 0;               // "quote-marks"
  int QuoteNbsp = 1;                // "quote-nbsp"
  int KeepTime = 1;                 // "keep-time"
  // How the doctype is fixed up; auto is the only mode this build runs.
  int DoctypeMode = DoctypeAuto;
  bool HasAltText = false;          // "alt-text"
  std::string AltText;
  bool HasErrorFile = false;        // "error-file"
  std::string ErrorFile;
  bool HasDoctype = false;          // "doctype"
  std::string Doctype;
  bool HasSlideStyle = false;       // "slide-style"
  std::string SlideStyle;
};

// A problem the parser noted, kept as data: the report's kind and code,
// the position it names and its text without the position prefix.
enum class ParserMessageKind : uint8_t { IllegalChar, Entity, Attribute, Element, Markup };

struct parsermessage_info {
  ParserMessageKind kind;
  int code;
  int value;  // the character for IllegalChar
  int line;
  int column;
  std::string text;      // e.g. "Warning: missing </p>"
  bool written = false;  // the report's rules had it written (to the message file, when there is one)
};

// A parse keeps this many messages as data; the counts go on past it.
constexpr size_t kMaxKeptParserMessages = 1000;

// The state of one parse. Later stages (lexer, tree builder, clean-up,
// messages) keep their per-parse state here as well.
struct htmlparser_info {
  htmlparser_info();  // a parse with the default options
  ~htmlparser_info();
  htmlparser_info(const htmlparser_info&) = delete;
  htmlparser_info& operator=(const htmlparser_info&) = delete;

  // The dictionaries this parse reads; null only when they could not be built.
  std::shared_ptr<const parserdictionaries_info> Dictionaries;
  parseroptions_info Options;
  // Totals of the parse, to which the drivers add the lexer's counts.
  uint32_t TotalErrors = 0;
  uint32_t TotalWarnings = 0;
  // Problems noted by a stream read without a lexer (a lexer counts its own).
  uint32_t Warnings = 0;
  // The reports of the parse, in order (at most kMaxKeptParserMessages).
  std::vector<parsermessage_info> Messages;
  // The source name the banner gave, for the emacs-style message position.
  std::string SourceName;
  // The C file the file driver opened, closed by a fatal report.
  FILE* InputFile = nullptr;
  // Problem messages are never written in this system.
  FILE* MessageFile = nullptr;
  // Set once a heap request failed: the parse must stop and report 263.
  bool OutOfMemory = false;
  // Tags this parse declared (for example "o:p"); searched before the
  // shared dictionary.
  std::vector<std::unique_ptr<tagdef_info>> DeclaredTags;
  // The pool of the tokens this parse's lexers make (held here, by each
  // lexer and by each root built; see parse_arena.h). Made with the first lexer.
  htmlarena_info* Arena = nullptr;
};

// ---------------------------------------------------------------------------
// Set-up and tear-down.

// With full non-zero, builds the shared dictionaries (once; later calls
// reuse them) and the option dictionary. With 0 there is nothing process-wide left to reset: a parse's
// state starts fresh in its own htmlparser_info (see ResetParserForParse).
int InitHTMLParser(int full);
// Puts a context back to the state a new parse starts from.
void ResetParserForParse(htmlparser_info* parser);
// Releases the shared dictionaries (a second call frees nothing). A parse
// that is still running keeps its own reference.
void FreeHTMLParserTables();

// ---------------------------------------------------------------------------
// Tags as a parse sees them: its declarations first, then the dictionary.

const tagdef_info* LookupTagDef(const htmlparser_info& parser, const char* name);
// The tag of an element name: the catch-all XML tag when the parse reads
// XML, null for no name or an unknown one.
const tagdef_info* TagForElement(const htmlparser_info& parser, const char* element);
ElementParserId TagParserOf(const htmlparser_info& parser, const char* element);
const attrdef_info* LookupAttributeDef(const htmlparser_info& parser, const char* name);

// Declares a tag for this parse only. A name already known gets a private
// copy with the versions, parser and checker replaced and the model OR-ed in.
const tagdef_info* DeclareParseTag(htmlparser_info* parser, const char* name, uint32_t versions, uint32_t model,
                                   ElementParserId elementParser);
const tagdef_info* DeclareInlineTag(htmlparser_info* parser, const char* name);
const tagdef_info* DeclareBlockTag(htmlparser_info* parser, const char* name);
const tagdef_info* DeclareEmptyTag(htmlparser_info* parser, const char* name);
const tagdef_info* DeclarePreTag(htmlparser_info* parser, const char* name);

// ---------------------------------------------------------------------------
// The parser heap (the run-time heap). Blocks it hands out are freed with
// FreeParserBlock, by the parser or by whoever received them.

// On failure both report "Out of memory!" and return null; with a parser
// given, its input file is closed and OutOfMemory set.
void* AllocParserBlock(size_t size, htmlparser_info* parser = nullptr);
void* ReallocParserBlock(void* block, size_t size, htmlparser_info* parser = nullptr);
int FreeParserBlock(void* block);
// Writes "Fatal error: %s\n" on standard error and closes the parse's input
// file (not standard input). Returns to its caller.
void ReportParserFatal(const char* message, htmlparser_info* parser = nullptr);

// ---------------------------------------------------------------------------
// Text operations on NUL-terminated byte texts (ASCII case folding only).

char* DupParserText(const char* text, htmlparser_info* parser = nullptr);
char* DupParserTextN(const char* text, int n, htmlparser_info* parser = nullptr);
// Copies the whole text with its NUL when n is below 0, else n bytes
// (stopping after a NUL of src, adding none). dst holds dstSize bytes and is
// never written past; false (with what fits copied, and a whole-text copy
// still terminated) when the text does not fit or a pointer is null.
bool CopyParserText(char* dst, size_t dstSize, const char* src, int n);
// Appends src to the text in dst (dstSize bytes); false when it does not fit.
bool AppendParserText(char* dst, size_t dstSize, const char* src);
size_t ParserTextLength(const char* text);
int CompareParserText(const char* a, const char* b);
int CompareParserTextNoCase(const char* a, const char* b);
int CompareParserTextN(const char* a, const char* b, int n);
int CompareParserTextNoCaseN(const char* a, const char* b, int n);
bool ContainsParserTextNoCase(const char* text, const char* word);

