// The lexer record, its text buffer and the node makers that read it.
#include "htmlparse/html_lexer.h"

#include <cstring>
#include <new>

#include "htmlparse/parse_arena.h"

namespace {

// Builds and frees the lexer record, grows the text buffer it owns, and makes nodes that name
// their text by start and end offsets into that buffer. Because nodes hold offsets and not
// pointers, the buffer may move when it grows without any node being updated. Text is appended
// first and a node is then made over the span, which LexerNodeText turns back into characters
// while the lexer still exists. The record also takes a hold on the parse's pool, which teardown
// lets go last.
bool IsUnlinked(const htmlnode_info* node) {
  return node->Parent == nullptr && node->Previous == nullptr && node->Next == nullptr;
}

}  // namespace

// The end offset is exclusive, and neither offset is checked here; LexerNodeText does that on
// reading. NewTokenNode falls back to this when the lexer has no pool.
htmlnode_info* NewSpanNode(htmllexer_info* lexer, HtmlNodeType type, uint32_t start, uint32_t end) {
  htmlnode_info* node = NewHtmlNode(lexer->Parser);
  if (node == nullptr) return nullptr;
  node->Type = type;
  node->TextStart = start;
  node->TextEnd = end;
  return node;
}


// The pooled flag is set before anything is allocated, so it is valid even when the result is
// null.
char* NewTokenText(htmllexer_info* lexer, const char* text, size_t n, bool* pooled) {
  *pooled = lexer->Arena != nullptr;
  if (lexer->Arena != nullptr) {
    // Names are short: a loop here costs less than the call.
    size_t length = 0;
    // Both branches stop at the first NUL or after n bytes, so text need not be terminated.
    if (n <= 32) {
      while (length < n && text[length] != '\0') ++length;
    } else {
      length = strnlen(text, n);
    }
    return lexer->Arena->CopyText(text, length, lexer->Parser);
  }
  return DupParserTextN(text, static_cast<int>(n), lexer->Parser);
}

htmllexer_info* CreateHtmlLexer(htmlstream_info* stream) {
  htmlparser_info* parser = stream ? stream->Parser : nullptr;
  // The pool is kept in the parser, so a second lexer for the same parse shares it. If it cannot
  // be created, the lexer still works, with its Arena null.
  if (parser != nullptr && parser->Arena == nullptr) parser->Arena = htmlarena_info::Create(parser);
  void* block = AllocParserBlock(sizeof(htmllexer_info), parser);
  if (block == nullptr) return nullptr;
  htmllexer_info* lexer = new (block) htmllexer_info{};
  if (parser != nullptr && parser->Arena != nullptr) {
    lexer->Arena = parser->Arena;
    // Paired with the Release in DestroyHtmlLexer.
    lexer->Arena->Hold();
  }
  lexer->Input = stream;
  lexer->Line = 1;
  lexer->Column = 1;
  lexer->Versions = kLexerStartVersions;
  lexer->Parser = parser;
  return lexer;
}

void DestroyHtmlLexer(htmllexer_info* lexer) {
  if (lexer == nullptr) return;
  // A token in the tree belongs to the tree; only one the tree never took
  // is the lexer's to free.
  htmlnode_info* pushed = (lexer->TokenPushed && lexer->Token != nullptr && IsUnlinked(lexer->Token)) ? lexer->Token : nullptr;
  if (pushed != nullptr) FreeHtmlNodeChain(pushed);
  // One node can be both the pushed-back and the deferred token. The comparison comes before
  // IsUnlinked, so a node just freed is neither read nor freed again.
  if (lexer->DeferredNode != nullptr && lexer->DeferredNode != pushed && IsUnlinked(lexer->DeferredNode))
    FreeHtmlNodeChain(lexer->DeferredNode);
  FreeParserBlock(lexer->Buffer);
  if (lexer->InlineStack != nullptr) {
    while (lexer->InlineDepth > 0) {
      FreeInlineEntry(lexer->InlineStack[--lexer->InlineDepth]);
    }
    FreeParserBlock(lexer->InlineStack);
  }
  FreeClassStyles(lexer->ClassStyles);
  FreeParserBlock(lexer->Markup);
  // The pointer is copied out because the record holding it is freed before the pool is released.
  htmlarena_info* pool = lexer->Arena;
  FreeParserBlock(lexer);
  htmlarena_info::Release(pool);
}

// ---------------------------------------------------------------------------
// Text buffer.

bool AppendLexerByte(htmllexer_info* lexer, unsigned char byte) {
  if (lexer == nullptr) return false;
  uint64_t need = static_cast<uint64_t>(lexer->BufferLength) + 1;
  // One byte stays reserved for the NUL. With capacity 8192, length 8190 still fits, its NUL
  // landing at index 8191; length 8191 makes need 8192 and doubles the buffer to 16384. The 64-bit
  // arithmetic keeps the sum and the doubling from wrapping.
  if (need >= lexer->BufferCapacity) {
    uint64_t capacity = lexer->BufferCapacity == 0 ? 8192 : lexer->BufferCapacity;
    while (capacity <= need) capacity *= 2;
    // Doubling from 8192 reaches the limit of 0x80000000 exactly, which is allowed; the next step
    // would not fit the 32-bit capacity field.
    if (capacity > kLexerBufferLimit) {
      ReportParserFatal("Out of memory!", lexer->Parser);
      return false;
    }
    void* grown = ReallocParserBlock(lexer->Buffer, static_cast<size_t>(capacity), lexer->Parser);
    if (grown == nullptr) return false;  // the old buffer stays as it was
    lexer->Buffer = static_cast<char*>(grown);
    lexer->BufferCapacity = static_cast<uint32_t>(capacity);
  }
  lexer->Buffer[lexer->BufferLength++] = static_cast<char>(byte);
  lexer->Buffer[lexer->BufferLength] = '\0';
  return true;
}

bool AppendEncodedLexerChar(htmllexer_info* lexer, int code) {
  if (lexer == nullptr) return false;
  if (lexer->Input != nullptr && lexer->Input->Encoding == EncodingRaw)
    return AppendLexerByte(lexer, static_cast<unsigned char>(code & 0xFF));
  uint32_t c = static_cast<uint32_t>(code);
  // A negative code has become a huge unsigned value by now, so it is replaced too: -1 turns into
  // 0xFFFFFFFF and gives U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  unsigned char bytes[4];
  int n;
  if (c < 0x80) {
    bytes[0] = static_cast<unsigned char>(c);
    n = 1;
  } else if (c <= 0x7FF) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c <= 0xFFFF) {
    // For example, U+20AC gives 0xE2 0x82 0xAC: the top four bits, then two groups of six.
    bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    n = 4;
  }
  for (int i = 0; i < n; ++i)
    if (!AppendLexerByte(lexer, bytes[i])) return false;
  return true;
}

bool AppendLexerText(htmllexer_info* lexer, const char* text) {
  if (text == nullptr) return true;
  // Bytes are taken as code points, not as UTF-8: unless the input is raw, 0xE9 is stored as the
  // two bytes 0xC3 0xA9. Reading them as unsigned keeps high bytes from turning negative and being
  // replaced.
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; ++s)
    if (!AppendLexerChar(lexer, *s)) return false;
  return true;
}

std::string_view LexerNodeText(const htmllexer_info* lexer, const htmlnode_info* node) {
  if (lexer == nullptr || node == nullptr || lexer->Buffer == nullptr) return {};
  // The view returned below points into the buffer, so it must not be kept across an append, which
  // may move the buffer.
  if (node->TextStart >= node->TextEnd || node->TextEnd > lexer->BufferLength) return {};
  return std::string_view(lexer->Buffer + node->TextStart, node->TextEnd - node->TextStart);
}

// ---------------------------------------------------------------------------
// Node makers.

htmlnode_info* CloneHtmlNode(htmllexer_info* lexer, const htmlnode_info* node) {
  if (lexer == nullptr || node == nullptr) return nullptr;
  htmlnode_info* copy = NewSpanNode(lexer, node->Type, lexer->BufferLength, lexer->BufferLength);
  if (copy == nullptr) return nullptr;
  // Only the copy's own pointer is set; the parent's child list does not learn of it.
  copy->Parent = node->Parent;
  copy->Closed = node->Closed;
  copy->Implicit = node->Implicit;
  copy->Tag = node->Tag;
  copy->Element = DupParserText(node->Element, lexer->Parser);
  copy->Attributes = DupAttributeList(node->Attributes, lexer->Parser);
  // A null copy counts as a failure only where the source had something to copy, since a node may
  // have no name or no attributes.
  if ((node->Element != nullptr && copy->Element == nullptr) ||
      (node->Attributes != nullptr && copy->Attributes == nullptr)) {
    copy->Parent = nullptr;  // never linked: freeing it touches nothing else
    FreeHtmlNodeChain(copy);
    return nullptr;
  }
  return copy;
}

htmlnode_info* InferHtmlElement(htmllexer_info* lexer, const char* name) {
  if (lexer == nullptr) return nullptr;
  htmlnode_info* node = NewSpanNode(lexer, NodeStart, lexer->TokenStart, lexer->TokenEnd);
  if (node == nullptr) return nullptr;
  node->Implicit = true;
  node->Element = DupParserText(name, lexer->Parser);
  if (name != nullptr && node->Element == nullptr) {
    FreeHtmlNodeChain(node);
    return nullptr;
  }
  if (lexer->Parser != nullptr) {
    // A name without a definition leaves Tag as NewHtmlNode set it, and the node is still
    // returned.
    if (const tagdef_info* tag = TagForElement(*lexer->Parser, node->Element)) node->Tag = tag;
  } else if (name != nullptr) {
    auto dict = SharedParserDictionaries();
    if (dict) node->Tag = dict->LookupTagDef(name);
  }
  return node;
}

htmlnode_info* NewTextToken(htmllexer_info* lexer) {
  if (lexer == nullptr) return nullptr;
  return NewTokenNode(lexer, NodeText, lexer->TokenStart, lexer->TokenEnd);
}

htmlnode_info* NewCommentToken(htmllexer_info* lexer) {
  if (lexer == nullptr) return nullptr;
  return NewTokenNode(lexer, NodeComment, lexer->TokenStart, lexer->TokenEnd);
}

htmlnode_info* NewLineBreakText(htmllexer_info* lexer) {
  if (lexer == nullptr) return nullptr;
  // Taken before the append so that the span covers just the new byte: at length 40 the node gets
  // 40 to 41.
  uint32_t start = lexer->BufferLength;
  if (!AppendLexerByte(lexer, '\n')) return nullptr;
  return NewSpanNode(lexer, NodeText, start, lexer->BufferLength);
}

void FreeClassStyles(classstyle_info* list) {
  while (list != nullptr) {
    // Read before the entry is freed, as the link lies inside it.
    classstyle_info* next = list->Next;
    FreeParserBlock(list->TagName);
    FreeParserBlock(list->ClassName);
    FreeParserBlock(list->Properties);
    FreeParserBlock(list);
    list = next;
  }
}

const parseroptions_info& DefaultLexerOptions() {
  // Built once, on the first call, and shared by every caller after that, so the returned
  // reference stays valid.
  static const parseroptions_info defaults;
  return defaults;
}
