// The parser's reports. Every tolerance decision of the parser is reported
// here: a report always counts (the lexer's Warnings and Errors decide an
// import's result), is kept as data in the parse's message list, and is
// written to the lexer's message file when the report's rules say so and
// there is a file (in the imports there never is).
#pragma once
#include <cstdio>
#include <string>

#include "htmlparse/html_lexer.h"

// Formatted output to file; nothing when file is null.
void WriteParserMessage(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "<p>" for a start tag, "</p>" for an end tag, "<!DOCTYPE>" for a
// doctype, "plain text" for text, the bare element name otherwise; empty
// for no node.
std::string DescribeNodeForMessage(const htmlnode_info* node);
// The position prefix: "line 3 column 7 - ", or with gnu-emacs
// "source:3:7: ".
std::string ParserMessagePosition(const htmlparser_info* parser, int line, int column);
// A kept message as it is written: prefix, text and a line feed.
std::string FormatParserMessage(const htmlparser_info* parser, const parsermessage_info& message);

// An illegal character replaced (code 1). Counts a warning; written with
// show-warnings, which also sets CharProblems bit 1.
void ReportIllegalChar(htmllexer_info* lexer, int code, int c);
// The same for a stream read without a lexer: counted in the parse, at the
// character's own position.
void ReportIllegalChar(htmlparser_info* parser, int code, int c, int line, int column);
// Entity codes: 1 no ';', 2 unknown entity or unescaped '&', 3 bare '&'.
void ReportEntityProblem(htmllexer_info* lexer, int code, const char* entity);
// Counts a warning, and for code 5 an error while there are fewer than 7.
// Written with show-warnings (code 5 also without) while the errors are
// fewer than 7.
void ReportAttributeProblem(htmllexer_info* lexer, const htmlnode_info* node, const char* text, int code);
// element is the container (may be null), node the token concerned. Counts
// a warning; written with show-warnings only for the document's first
// problem.
void ReportElementProblem(htmllexer_info* lexer, const htmlnode_info* element, const htmlnode_info* node, int code);
// Counts a warning and, while there are at most 6, an error; written
// whenever it counts an error.
void ReportMarkupError(htmllexer_info* lexer, const htmlnode_info* element, const htmlnode_info* node, int code);

// The advice texts for the layout problems noted, to the message file.
void ReportMarkupAdvice(htmllexer_info* lexer);
void ReportFixBeforeLoading(FILE* file);
// Remembers source for the message position, then writes the banner.
void ReportParseBanner(htmlparser_info* parser, FILE* file, const char* version, const char* source);
// The doctype given (its public identifier) and the version the content
// looks like.
void ReportDoctypeVersion(FILE* file, htmllexer_info* lexer, const char* source, const htmlnode_info* doctype);
// The parse and conversion trailers write nothing.
inline void ReportParseTrailer(FILE*, htmllexer_info*) {}
inline void ReportConversionTrailer(FILE*) {}

// Name and id of an a or map element: differing values are reported
// (attribute code 11); with output-xml a name without an id gains an id of
// the same value. A missing value counts as an empty text.
void CheckAnchorNameId(htmllexer_info* lexer, htmlnode_info* node);
