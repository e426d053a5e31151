// A parse as the HTML parser's tests need it: a parse context with a
// memory stream and a lexer over it, and elements made as the tokenizer
// makes them. Header only: it is used by the parser's tests alone.
#pragma once
#include <memory>
#include <string>

#include "htmlparse/html_lexer.h"

namespace testsupport {

struct LexerUnderTest {
  htmlparser_info parser;
  std::unique_ptr<htmlstream_info> stream;
  htmllexer_info* lexer = nullptr;

  explicit LexerUnderTest(int encoding = EncodingUtf8) {
    parser.Options.CharEncoding = encoding;
    stream = OpenHtmlMemoryStream(&parser, "", 0);
    lexer = CreateHtmlLexer(stream.get());
    stream->Lexer = lexer;
  }
  ~LexerUnderTest() { DestroyHtmlLexer(lexer); }
  LexerUnderTest(const LexerUnderTest&) = delete;
  LexerUnderTest& operator=(const LexerUnderTest&) = delete;

  std::string Buffer() const { return lexer->Buffer ? std::string(lexer->Buffer, lexer->BufferLength) : ""; }
};

// An element node named name with its dictionary entry (null when unknown).
inline htmlnode_info* MakeElement(htmlparser_info& parser, const char* name, HtmlNodeType type = NodeStart) {
  htmlnode_info* node = NewHtmlNode(&parser);
  node->Type = type;
  node->Element = DupParserText(name);
  node->Tag = LookupTagDef(parser, name);
  return node;
}

// A node of the type whose text is appended to the lexer's buffer.
inline htmlnode_info* MakeTextNode(htmllexer_info* lexer, HtmlNodeType type, const char* text) {
  htmlnode_info* node = NewHtmlNode(lexer->Parser);
  node->Type = type;
  node->TextStart = lexer->BufferLength;
  AppendLexerText(lexer, text);
  node->TextEnd = lexer->BufferLength;
  return node;
}

}  // namespace testsupport
