// Counting, keeping and writing the parser's reports.
#include "htmlparse/parser_messages.h"

#include <cstdarg>
#include <new>
#include <string_view>

#include "htmlparse/doctype_fixup.h"

namespace {

// Callers may pass null names, values and sources: a null would be undefined when added to a
// std::string, given to a string_view or printed with %s, so it becomes an empty text here.
const char* Str(const char* text) { return text ? text : ""; }

std::string NameOf(const htmlnode_info* node) { return node ? Str(node->Element) : ""; }

// Keeps the message in the parse's list (while there is room) and writes it
// when its rules had it written.
void Deliver(htmllexer_info* lexer, ParserMessageKind kind, int code, int value, bool written,
             const std::string& text) {
  // A lexer without a parse can still write its message; only the keeping below needs the parse.
  htmlparser_info* parser = lexer->Parser;
  // The position is the lexer's at this moment, so a report meant to carry the stream's position
  // must call TakeStreamPosition before it gets here.
  parsermessage_info message{kind, code, value, lexer->Line, lexer->Column, text, written};
  // Writing comes before keeping, because the push below moves the message away, and because a
  // full list must not silence the file.
  if (written && lexer->MessageFile != nullptr) {
    std::string line = FormatParserMessage(parser, message);
    std::fputs(line.c_str(), lexer->MessageFile);
  }
  if (parser == nullptr || parser->Messages.size() >= kMaxKeptParserMessages) return;
  try {
    parser->Messages.push_back(std::move(message));
  } catch (const std::bad_alloc&) {
    // The count stands; only the detail is lost.
  }
}

// Builds a message text only when it will be kept or written.
bool Wanted(const htmllexer_info* lexer, bool written) {
  // These are the two conditions Deliver acts on. Keep them in step: a message refused here is
  // neither written nor kept, though its caller has already counted it.
  if (written && lexer->MessageFile != nullptr) return true;
  return lexer->Parser != nullptr && lexer->Parser->Messages.size() < kMaxKeptParserMessages;
}

// The count stops at its largest value instead of wrapping. ReportElementProblem takes a total of
// 1 for the first report of the parse, which a wrapped count would reach again.
void Raise(uint32_t& count) {
  if (count < UINT32_MAX) ++count;
}

// The stream's current position, for reports about the end of the input.
void TakeStreamPosition(htmllexer_info* lexer) {
  if (lexer->Input == nullptr) return;
  // This overwrites the lexer's own position and nothing here puts it back, so later reports carry
  // it too until the lexer moves on.
  lexer->Line = lexer->Input->Line;
  lexer->Column = lexer->Input->Column;
}

// A code without a text gives an empty string; the report is still counted and may be kept with
// its code alone.
std::string EntityText(int code, const char* entity) {
  switch (code) {
    case 1: return std::string("Warning: entity \"") + Str(entity) + "\" doesn't end in ';'";
    case 2: return std::string("Warning: unescaped & or unknown entity \"") + Str(entity) + "\"";
    case 3: return "Warning: unescaped & which should be written as &amp;";
    default: return "";
  }
}

// The meaning of text depends on the code: an attribute name for some, such as 1 and 7, a value
// for others, such as 4 and 6, and nothing for 5, 8, 10, 11 and 31.
std::string AttributeText(int code, const htmlnode_info* node, const char* text) {
  const std::string n = DescribeNodeForMessage(node);
  const std::string t = Str(text);
  switch (code) {
    case 1: return "Warning: unknown attribute \"" + t + "\"";
    case 2: return "Warning: " + n + " lacks \"" + t + "\" attribute";
    case 3: return "Warning: " + n + " attribute \"" + t + "\" lacks value";
    case 4: return "Warning: " + n + " unknown attribute value \"" + t + "\"";
    case 5: return "Error: " + n + " missing '>' for end of tag";
    case 6: return "Warning: " + n + " proprietary attribute value \"" + t + "\"";
    case 7: return "Warning: " + n + " repeated attribute \"" + t + "\"";
    case 8: return "Warning: " + n + " should use client-side image map";
    case 9: return "Warning: " + n + " has XML attribute \"" + t + "\"";
    case 10: return "Warning: " + n + " unexpected or duplicate quote mark";
    case 11: return "Warning: " + n + " id and name attribute value mismatch";
    case 31: return "Warning: end of file while parsing attributes";
    default: return "";
  }
}

// " in <element>" when there is a container.
std::string InElement(const htmlnode_info* element) {
  return element ? " in <" + NameOf(element) + ">" : std::string();
}

// The codes differ in which node they name and how: n and e are whole descriptions, while NameOf
// gives the bare name to build a tag from. With a p element and a div start tag, code 2 gives
// "Warning: missing </p> before <div>".
std::string ElementText(int code, const htmlnode_info* element, const htmlnode_info* node) {
  const std::string n = DescribeNodeForMessage(node);
  const std::string e = DescribeNodeForMessage(element);
  switch (code) {
    case 1: return "Warning: missing </" + NameOf(element) + ">";
    case 2: return "Warning: missing </" + NameOf(element) + "> before " + n;
    case 3: return "Warning: discarding unexpected " + n;
    case 4: return "Warning: nested emphasis " + n;
    case 5: return "Warning: replacing unexpected " + n + " by </" + NameOf(element) + ">";
    case 6: return "Warning: " + n + " isn't allowed in <" + NameOf(element) + "> elements";
    case 7: return "Warning: missing <" + NameOf(node) + ">";
    case 8: return "Warning: unexpected </" + NameOf(node) + ">" + InElement(element);
    case 9: return "Warning: using <br> in place of " + n;
    case 10: return "Warning: inserting implicit <" + NameOf(node) + ">";
    case 12: return "Warning: inserting missing 'title' element";
    case 14: return "Warning: " + n + " can't be nested";
    case 15: {
      // Only the wording depends on this; an element that is null or has no dictionary entry gets
      // the plain form.
      bool obsolete = element && element->Tag && (element->Tag->Model & ModelObsolete);
      return std::string(obsolete ? "Warning: replacing obsolete element " : "Warning: replacing element ") + e +
             " by " + n;
    }
    case 16: return "Warning: " + n + " is not approved by W3C";
    case 18: return "Warning: trimming empty " + e;
    case 19: return "Warning: <" + NameOf(node) + "> is probably intended as </" + NameOf(node) + ">";
    case 20: return "Warning: " + e + " shouldn't be nested";
    case 21: return "Warning: " + n + " not inside 'noframes' element";
    case 22: return "Warning: content occurs after end of body";
    case 23: return "Warning: html doctype doesn't match content";
    case 24: return "Warning: adjacent hyphens within comment";
    case 25: return "Warning: expecting -- or >";
    case 26: return "Warning: XML comments can't contain --";
    case 27: return "Warning: '<' + '/' + letter not allowed here";
    case 28: return "Warning: html namespace doesn't match content";
    case 29: return "Warning: <!DOCTYPE> isn't allowed after elements";
    case 30: return "Warning: expected \"html PUBLIC\" or \"html SYSTEM\"";
    case 31: return "Warning: unexpected end of file" + e;
    case 32: return "Warning: SYSTEM, PUBLIC, W3C, DTD, EN must be upper case";
    case 33: return "Warning: too many " + NameOf(node) + " elements" + InElement(element);
    default: return "";
  }
}

// The numbers share one series with ElementText: 11, 13 and 17 have a text only here, and 8 reads
// the same in both.
std::string MarkupText(int code, const htmlnode_info* element, const htmlnode_info* node) {
  switch (code) {
    case 8: return "Warning: unexpected </" + NameOf(node) + ">" + InElement(element);
    case 11: return "Error: missing quotemark for attribute value";
    case 13: return "Error: repeated FRAMESET element";
    case 17: return "Error: " + DescribeNodeForMessage(node) + " is not recognized!";
    default: return "";
  }
}

// The proprietary element a written message 16 names.
void NoteProprietaryElement(htmllexer_info* lexer, const htmlnode_info* node) {
  // The tag entries to compare with belong to the parse's dictionaries, so without them nothing
  // can be noted.
  if (node == nullptr || node->Tag == nullptr || lexer->Parser == nullptr || !lexer->Parser->Dictionaries) return;
  const ParserTagGlobals& tags = lexer->Parser->Dictionaries->Tags();
  // The bits add up over the parse, and ReportMarkupAdvice turns each one into a paragraph at its
  // end.
  if (node->Tag == tags.layer) lexer->LayoutProblems |= LayoutLayerUsed;
  else if (node->Tag == tags.spacer) lexer->LayoutProblems |= LayoutSpacerUsed;
  else if (node->Tag == tags.nobr) lexer->LayoutProblems |= LayoutNobrUsed;
}

}  // namespace

// A null file makes this a no-op, which lets callers pass a lexer's MessageFile unchecked. Text
// that comes from the document must be an argument and never the format, since a percent sign in
// it would be read as a conversion.
void WriteParserMessage(FILE* file, const char* format, ...) {
  if (file == nullptr || format == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
}

// Start and empty tags read alike, as in <br>, with no slash for the empty one. A type not listed
// gives its bare element name, or an empty text when it has none.
std::string DescribeNodeForMessage(const htmlnode_info* node) {
  if (node == nullptr) return "";
  switch (node->Type) {
    case NodeStart:
    case NodeEmpty:
      return std::string("<").append(NameOf(node)).append(">");
    case NodeEnd:
      return std::string("</").append(NameOf(node)).append(">");
    case NodeDoctype:
      return "<!DOCTYPE>";
    case NodeText:
      return "plain text";
    default:
      return NameOf(node);
  }
}

std::string ParserMessagePosition(const htmlparser_info* parser, int line, int column) {
  if (parser != nullptr && parser->Options.GnuEmacs)
    return parser->SourceName + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
  return "line " + std::to_string(line) + " column " + std::to_string(column) + " - ";
}

std::string FormatParserMessage(const htmlparser_info* parser, const parsermessage_info& message) {
  return ParserMessagePosition(parser, message.line, message.column) + message.text + "\n";
}

void ReportIllegalChar(htmllexer_info* lexer, int code, int c) {
  if (lexer == nullptr) return;
  Raise(lexer->Warnings);
  bool written = LexerOptions(lexer).ShowWarnings != 0;
  // The flag follows the written message: with warnings switched off the character is still
  // counted, and may be kept, but leaves no mark here.
  if (written) lexer->CharProblems |= CharIllegalReplaced;
  if (Wanted(lexer, written))
    Deliver(lexer, ParserMessageKind::IllegalChar, code, c, written,
            "Warning: replacing illegal character code " + std::to_string(c));
}

// For callers that have no lexer: the warning is counted on the parse itself, the position comes
// from the caller, and the message is kept as not written since there is no message file to write
// to.
void ReportIllegalChar(htmlparser_info* parser, int code, int c, int line, int column) {
  if (parser == nullptr) return;
  if (parser->Warnings < UINT32_MAX) ++parser->Warnings;
  if (parser->Messages.size() >= kMaxKeptParserMessages) return;
  // Both the text and the list may need memory. Running out loses the detail but not the count,
  // and the parse goes on.
  try {
    parser->Messages.push_back({ParserMessageKind::IllegalChar, code, c, line, column,
                                "Warning: replacing illegal character code " + std::to_string(c), false});
  } catch (const std::bad_alloc&) {
  }
}

// Unlike attribute and markup reports, these do not look at the error count, so ShowWarnings alone
// decides whether they are written.
void ReportEntityProblem(htmllexer_info* lexer, int code, const char* entity) {
  if (lexer == nullptr) return;
  Raise(lexer->Warnings);
  bool written = LexerOptions(lexer).ShowWarnings != 0;
  if (Wanted(lexer, written)) Deliver(lexer, ParserMessageKind::Entity, code, 0, written, EntityText(code, entity));
}

void ReportAttributeProblem(htmllexer_info* lexer, const htmlnode_info* node, const char* text, int code) {
  if (lexer == nullptr) return;
  Raise(lexer->Warnings);
  // Code 5, the missing '>', is the one attribute problem that also counts as an error, and it
  // stops raising the count at 7.
  if (code == 5 && lexer->Errors < 7) ++lexer->Errors;
  // The test uses the count as just raised. With Errors at 5, a code 5 report raises it to 6 and
  // is written; with 6 it becomes 7 and the report is only kept. From then on no attribute warning
  // is written either. Code 5 does not need ShowWarnings.
  bool written = lexer->Errors < 7 && (LexerOptions(lexer).ShowWarnings || code == 5);
  if (written) {
    // The end of the input lies where the stream stands, not where the lexer's current token
    // began. A report that is only kept carries the lexer's position instead.
    if (code == 31) TakeStreamPosition(lexer);
    if (code == 8) lexer->AccessProblems |= AccessServerImageMap;
  }
  if (Wanted(lexer, written))
    Deliver(lexer, ParserMessageKind::Attribute, code, 0, written, AttributeText(code, node, text));
}

void ReportElementProblem(htmllexer_info* lexer, const htmlnode_info* element, const htmlnode_info* node, int code) {
  if (lexer == nullptr) return;
  Raise(lexer->Warnings);
  // Warnings was raised just above, so the sum is 1 only for the first warning of a lexer without
  // errors; later element problems are kept but not written. The sum is taken in 64 bits because
  // in 32 bits a full Warnings plus 2 errors would wrap to 1.
  bool written = LexerOptions(lexer).ShowWarnings && static_cast<uint64_t>(lexer->Warnings) + lexer->Errors == 1;
  if (written) {
    if (code == 31) TakeStreamPosition(lexer);
    if (code == 16) NoteProprietaryElement(lexer, node);
  }
  if (Wanted(lexer, written))
    Deliver(lexer, ParserMessageKind::Element, code, 0, written, ElementText(code, element, node));
}

// An error counts as a warning too, so one call can raise both counts. ShowWarnings is not asked:
// errors are written even when warnings are switched off.
void ReportMarkupError(htmllexer_info* lexer, const htmlnode_info* element, const htmlnode_info* node, int code) {
  if (lexer == nullptr) return;
  Raise(lexer->Warnings);
  bool written = false;
  // Errors of 0 to 6 let the report through and become 1 to 7, so at most seven are written. At 7
  // the count stands still, and further errors raise only Warnings and go to the list while it has
  // room. ReportAttributeProblem shares this count, so its code 5 reports use up the same
  // allowance.
  if (lexer->Errors <= 6) {
    ++lexer->Errors;
    written = true;
  }
  if (Wanted(lexer, written))
    Deliver(lexer, ParserMessageKind::Markup, code, 0, written, MarkupText(code, element, node));
}

// Each bit is tested on its own, so a document may get several paragraphs, in this fixed order, or
// none when no problem was noted.
void ReportMarkupAdvice(htmllexer_info* lexer) {
  if (lexer == nullptr || lexer->LayoutProblems == 0) return;
  FILE* f = lexer->MessageFile;
  if (lexer->LayoutProblems & LayoutLayerUsed) {
    WriteParserMessage(f, "%s", "The Cascading Style Sheets (CSS) Positioning mechanism\n");
    WriteParserMessage(f, "%s", "is recommended in preference to the proprietary <LAYER>\n");
    WriteParserMessage(f, "%s", "element due to limited vendor support for LAYER.\n\n");
  }
  if (lexer->LayoutProblems & LayoutSpacerUsed) {
    WriteParserMessage(f, "%s", "You are recommended to use CSS for controlling white\n");
    WriteParserMessage(f, "%s", "space (e.g. for indentation, margins and line spacing).\n");
    WriteParserMessage(f, "%s", "The proprietary <SPACER> element has limited vendor support.\n\n");
  }
  if (lexer->LayoutProblems & LayoutFontUsed) {
    WriteParserMessage(f, "%s", "You are recommended to use CSS to specify the font and\n");
    WriteParserMessage(f, "%s", "properties such as its size and color. This will reduce\n");
    WriteParserMessage(f, "%s", "the size of HTML files and make them easier maintain\n");
    WriteParserMessage(f, "%s", "compared with using <FONT> elements.\n\n");
  }
  if (lexer->LayoutProblems & LayoutNobrUsed) {
    WriteParserMessage(f, "%s", "You are recommended to use CSS to control line wrapping.\n");
    WriteParserMessage(f, "%s", "Use \"white-space: nowrap\" to inhibit wrapping in place\n");
    WriteParserMessage(f, "%s", "of inserting <NOBR>...</NOBR> into the markup.\n\n");
  }
  if (lexer->LayoutProblems & LayoutPageColours)
    WriteParserMessage(f, "%s", "You are recommended to use CSS to specify page and link colors\n");
}

void ReportFixBeforeLoading(FILE* file) {
  WriteParserMessage(file, "%s", "This document has errors that must be fixed before loading.\n");
}

void ReportParseBanner(htmlparser_info* parser, FILE* file, const char* version, const char* source) {
  if (parser != nullptr) {
    try {
      // The name is copied, so positions formatted later do not depend on the caller's text
      // staying alive.
      parser->SourceName = Str(source);
    } catch (const std::bad_alloc&) {
      // With no memory for the copy, messages go without a source name; the banner below still
      // prints the caller's text.
      parser->SourceName.clear();
    }
  }
  // The name is compared by content and must match exactly; it changes only the wording of the
  // banner.
  if (std::string_view(Str(source)) == "stdin")
    WriteParserMessage(file, "\nHTMLSift (vers %s) Parsing console input (stdin)\n", Str(version));
  else
    WriteParserMessage(file, "\nHTMLSift (vers %s) Parsing \"%s\"\n", Str(version), Str(source));
}

void ReportDoctypeVersion(FILE* file, htmllexer_info* lexer, const char* source, const htmlnode_info* doctype) {
  if (lexer == nullptr) return;
  const char* name = DocumentVersionName(lexer);
  // A document whose content fits no named version is still reported, under this general name.
  if (name == nullptr) name = "HTML proprietary";
  if (doctype != nullptr) {
    // The line names the public identifier: the text between the first two
    // double quotes, or the whole text when it has no such pair.
    std::string_view text = LexerNodeText(lexer, doctype);
    // For the text html PUBLIC "ab" the quotes are found at 12 and 15, and substr(13, 2) leaves
    // ab.
    size_t open = text.find('"');
    // Without a first quote there is no second to look for, and a lone quote gives npos as well;
    // both leave the text whole.
    size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
    if (close != std::string_view::npos) text = text.substr(open + 1, close - open - 1);
    // The view is not NUL-terminated, so its length goes along as the precision. The line is left
    // open here: the newline that starts the next message ends it.
    WriteParserMessage(file, "\n%s: Doctype given is \"%.*s\"", Str(source), static_cast<int>(text.size()),
                       text.empty() ? "" : text.data());
  }
  WriteParserMessage(file, "\n%s: Document content looks like %s\n", Str(source), name);
}

void CheckAnchorNameId(htmllexer_info* lexer, htmlnode_info* node) {
  if (lexer == nullptr || node == nullptr) return;
  htmlattr_info* name = FindNodeAttribute(node, "name");
  htmlattr_info* id = FindNodeAttribute(node, "id");
  if (name != nullptr && id != nullptr) {
    // The values are compared by content and with regard to case; a missing value equals an empty
    // one.
    if (std::string_view(Str(name->Value)) != std::string_view(Str(id->Value)))
      ReportAttributeProblem(lexer, node, name->Value, 11);
    // With both attributes present the element is left as it is, even after a mismatch was
    // reported.
    return;
  }
  // An id is added only where there is none: a second id would make the
  // element invalid.
  if (name != nullptr && LexerOptions(lexer).OutputXml) AddNodeAttribute(node, "id", name->Value, lexer->Parser);
}
