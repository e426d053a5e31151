// The lexer record: the state of one parse as the tokenizer, the element
// parsers, the clean-up and the import share it. Its text buffer holds the
// text of every node of the parse; its counts decide the import's result.
#pragma once
#include <cstdint>
#include <cstdio>
#include <new>
#include <string_view>

#include "htmlparse/html_nodes.h"
#include "htmlparse/input_stream.h"
#include "htmlparse/parse_arena.h"

// One inline element carried across a block boundary. The entry owns its
// name and attribute copies; a name that is its Tag's own text (as a known
// tag read by the tokenizer names itself) is shared, not copied.
struct inlineentry_info {
  const tagdef_info* Tag;
  char* Element;
  htmlattr_info* Attributes;
  bool SharedElement;  // Element is the Tag's name text: not the entry's to free
};

// Frees what an inline stack entry owns.
void FreeInlineEntry(inlineentry_info& entry);

// One class the clean-up generated; the entry owns its texts.
struct classstyle_info {
  char* TagName;
  char* ClassName;
  char* Properties;
  classstyle_info* Next;
};

// Bits of AccessProblems.
constexpr uint32_t AccessImgWithoutAlt = 0x1;
constexpr uint32_t AccessAreaWithoutAlt = 0x2;
constexpr uint32_t AccessTableWithoutSummary = 0x4;
constexpr uint32_t AccessServerImageMap = 0x8;
// Bits of LayoutProblems.
constexpr uint32_t LayoutSpacerUsed = 0x1;
constexpr uint32_t LayoutLayerUsed = 0x2;
constexpr uint32_t LayoutNobrUsed = 0x4;
constexpr uint32_t LayoutFontUsed = 0x8;
constexpr uint32_t LayoutPageColours = 0x10;
// Bit of CharProblems.
constexpr uint32_t CharIllegalReplaced = 0x1;

// Versions still possible for a new document: every one but XML.
constexpr uint32_t kLexerStartVersions = 0x1DF;

struct htmllexer_info {
  htmlstream_info* Input;
  FILE* MessageFile;  // where problem messages go; none in every import
  uint32_t AccessProblems;
  uint32_t LayoutProblems;
  uint32_t CharProblems;
  uint32_t FormProblems;
  uint32_t Warnings;
  uint32_t Errors;
  int Line;    // position of the current token, for messages
  int Column;
  bool AfterWhite;     // the last character put into the buffer was collapsed white space
  bool TokenPushed;    // the current token was pushed back
  bool SpacePending;   // a blank is owed in front of the next text
  bool WordBefore;     // the last token was text ending in a word character
  bool KeepBlocksOut;  // block exclusion of the body, block and table parsers
  bool OutsideTable;   // the table parsers' exiled flag
  bool XmlnsSeen;      // the html start tag carried xmlns
  // An attribute whose name ends in "src" (any case) was read: only such
  // a page can load a picture or another source from elsewhere.
  bool SourceNameSeen;
  bool ReadingPre;     // the token being read is preformatted content
  uint32_t Versions;        // version bits still possible for the document
  uint32_t DoctypeVersion;  // version bit named by the doctype, 0 when none
  bool BadDoctype;          // the doctype lacked PUBLIC or SYSTEM after "html"
  uint32_t TokenStart;      // buffer span of the current token
  uint32_t TokenEnd;
  int State;                // tokenizer state
  htmlnode_info* Token;     // the node last returned by the tokenizer
  char* Buffer;             // the text buffer, always NUL-terminated once allocated
  uint32_t BufferCapacity;
  uint32_t BufferLength;
  htmlnode_info* DeferredNode;     // inline replay: the token waiting behind replayed elements
  inlineentry_info* ReplayCursor;  // inline replay: the next entry to replay
  inlineentry_info* InlineStack;
  uint32_t InlineCapacity;
  uint32_t InlineDepth;
  uint32_t InlineBase;
  uint32_t InlineOverflow;  // inline elements not pushed because the stack was at its limit
  classstyle_info* ClassStyles;
  uint32_t ClassesMade;  // generated classes so far: the next is "c<ClassesMade + 1>"
  // The characters of the markup being read, as read, so that markup the
  // input ends inside can be handed back as text: one byte each below 0x80,
  // else their UTF-8 form (which also carries values beyond Unicode).
  char* Markup;
  uint32_t MarkupLength;
  uint32_t MarkupCapacity;
  // The last MarkupTailLength bytes of Markup are the input's bytes from
  // MarkupTailOffset on, kept as copies until the run is long enough to be
  // held as a reference to the input (0: no such run).
  uint64_t MarkupTailOffset;
  uint32_t MarkupTailLength;
  // Input bytes just captured and not yet written to Markup: a run read
  // byte by byte costs a count, and goes in whole when anything else is
  // captured or the capture is read (0: none).
  uint64_t PendingRunOffset;
  uint32_t PendingRunLength;
  // Where the markup being captured starts in a memory input: the input
  // before it may be given back (see GiveBackConsumedInput).
  uint64_t CaptureFrom;
  bool Capturing;
  bool TagClosed;  // the start tag being read ended with '>' or "/>"
  // The parse whose options, dictionaries and message list apply (the
  // stream's), or null.
  htmlparser_info* Parser;
  // Tree builder: element parsers running now (nesting is capped), tokens
  // read fresh from the input or the replay (not handed back again), the
  // body's end state (0 open, 1 end tag seen, 2 reported) and the head the
  // document parser made.
  uint32_t ParseDepth;
  uint64_t FreshTokens;
  int SeenBodyEnd;
  htmlnode_info* HeadNode;
  // An empty div of the body kept until content follows it: one that ends
  // the body stays (the export writes an empty last paragraph so).
  htmlnode_info* HeldEmptyDiv;
  // The parse's pool, which the tokens come from (null without a parse).
  htmlarena_info* Arena;
  // Inline style texts lately cut from the pool, by a hash of their bytes:
  // a sent message writes the same few on every element, and a start tag
  // whose text is one of them shares it (no style text is written through).
  struct PooledStyle {
    const char* Text;
    uint32_t Length;
  };
  static constexpr size_t kPooledStyles = 16;
  PooledStyle PooledStyles[kPooledStyles];
};

// Largest buffer a parse may grow to; a longer text is an allocation failure.
constexpr uint32_t kLexerBufferLimit = 0x80000000u;

// A lexer over stream: Line and Column 1, Versions 0x1DF, all else zero or
// null. Null when it cannot be allocated.
htmllexer_info* CreateHtmlLexer(htmlstream_info* stream);
// Frees a pushed-back token, a deferred token that nothing took, the
// buffer, every inline stack entry and the stack, the generated classes and
// the lexer, and lets the pool go. Neither the stream nor the tree is freed.
void DestroyHtmlLexer(htmllexer_info* lexer);

// Appends one byte (the buffer stays NUL-terminated). False, with nothing
// written, when the buffer cannot grow.
bool AppendLexerByte(htmllexer_info* lexer, unsigned char byte);
// Appends a character: its low eight bits when the input is raw, else its
// UTF-8 form. Code points beyond Unicode and surrogates give U+FFFD, so the
// buffer holds well-formed UTF-8 whenever the input is not raw.
bool AppendLexerChar(htmllexer_info* lexer, int code);
// AppendLexerChar for every character; AppendLexerChar stores ASCII with
// room for it and the NUL after directly (one byte in every form).
bool AppendEncodedLexerChar(htmllexer_info* lexer, int code);
// Appends each byte of a NUL-terminated text as a character (0-255).
bool AppendLexerText(htmllexer_info* lexer, const char* text);

// The text of a node: its span of the buffer (empty for elements, and for
// a span the buffer does not hold).
std::string_view LexerNodeText(const htmllexer_info* lexer, const htmlnode_info* node);

// Node makers. Each returns null when memory runs out.
// A node of type over the buffer span start..end.
htmlnode_info* NewSpanNode(htmllexer_info* lexer, HtmlNodeType type, uint32_t start, uint32_t end);
// The same for a token read from the input: from the parse's pool when
// there is one. Inline: every token is one.
inline htmlnode_info* NewTokenNode(htmllexer_info* lexer, HtmlNodeType type, uint32_t start, uint32_t end);
// A copy of n bytes of the buffer as a token's name: pooled when the lexer
// has a pool (*pooled says which). Null when memory runs out.
char* NewTokenText(htmllexer_info* lexer, const char* text, size_t n, bool* pooled);
// A copy for the inline replay: parent, type, closed, implicit and tag of
// node, a copy of its name and attributes, an empty span at the buffer's end.
htmlnode_info* CloneHtmlNode(htmllexer_info* lexer, const htmlnode_info* node);
// An inferred start tag named name over the current token span.
htmlnode_info* InferHtmlElement(htmllexer_info* lexer, const char* name);
// A text (comment) node over the current token span.
htmlnode_info* NewTextToken(htmllexer_info* lexer);
htmlnode_info* NewCommentToken(htmllexer_info* lexer);
// A text node holding one line feed, appended to the buffer for it.
htmlnode_info* NewLineBreakText(htmllexer_info* lexer);

void FreeClassStyles(classstyle_info* list);

// The options of the lexer's parse, or the default options without one.
// Inline, and the defaults out of line: the tokenizer asks for every tag and
// attribute, and the defaults' first-use guard stays off that road.
const parseroptions_info& DefaultLexerOptions();
inline const parseroptions_info& LexerOptions(const htmllexer_info* lexer) {
  return lexer != nullptr && lexer->Parser != nullptr ? lexer->Parser->Options : DefaultLexerOptions();
}

inline bool AppendLexerChar(htmllexer_info* lexer, int code) {
  if (lexer != nullptr && code >= 0 && code < 0x80 &&
      static_cast<uint64_t>(lexer->BufferLength) + 1 < lexer->BufferCapacity) {
    lexer->Buffer[lexer->BufferLength++] = static_cast<char>(code);
    lexer->Buffer[lexer->BufferLength] = '\0';
    return true;
  }
  return AppendEncodedLexerChar(lexer, code);
}

inline htmlnode_info* NewTokenNode(htmllexer_info* lexer, HtmlNodeType type, uint32_t start, uint32_t end) {
  if (lexer->Arena == nullptr) return NewSpanNode(lexer, type, start, end);
  static_assert(alignof(htmlnode_info) <= alignof(void*), "the pool aligns pieces as pointers");
  void* block = lexer->Arena->TakeRecycled(sizeof(htmlnode_info));
  if (block == nullptr) block = lexer->Arena->Take(sizeof(htmlnode_info), lexer->Parser);
  if (block == nullptr) return nullptr;
  htmlnode_info* node = new (block) htmlnode_info{};
  node->Pooled = kPooledNode;
  node->Type = type;
  node->TextStart = start;
  node->TextEnd = end;
  return node;
}
