// Per-parse context, parser heap and text operations.
#include "htmlparse/parser_setup.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "htmlparse/import_cleanup.h"
#include "htmlparse/parse_arena.h"
#include "htmlparse/parser_options.h"

// ---------------------------------------------------------------------------
// Set-up and tear-down.

htmlparser_info::htmlparser_info() : Dictionaries(SharedParserDictionaries()) {}

// The body runs before the members are destroyed, so the arena is released while the declared tags
// and the dictionaries still exist.
htmlparser_info::~htmlparser_info() { htmlarena_info::Release(Arena); }

// A non-zero argument builds the shared tables ahead of the first parse; with 0 they are left to
// be built on first use. The result is 0 either way.
int InitHTMLParser(int full) {
  if (full != 0) {
    (void)SharedParserDictionaries();
    (void)ParserOptionDictionary();
  }
  return 0;
}

// Prepares a context for reuse. InputFile is only forgotten, not closed, so its owner must have
// closed it before. The arena is left as it is.
void ResetParserForParse(htmlparser_info* parser) {
  if (parser == nullptr) return;
  parser->Options = parseroptions_info{};
  parser->TotalErrors = 0;
  parser->TotalWarnings = 0;
  parser->Warnings = 0;
  parser->Messages.clear();
  parser->SourceName.clear();
  parser->InputFile = nullptr;
  parser->MessageFile = nullptr;
  parser->OutOfMemory = false;
  // Destroys the tag definitions of the previous parse; pointers to them from LookupTagDef or the
  // Declare functions are invalid from here on.
  parser->DeclaredTags.clear();
  // The dictionaries are kept between parses and fetched again only when the context holds none.
  if (!parser->Dictionaries) parser->Dictionaries = SharedParserDictionaries();
}

// The option dictionary is not part of this; it stays until the process ends.
void FreeHTMLParserTables() { ReleaseParserDictionaries(); }

// ---------------------------------------------------------------------------
// Tags of a parse.

namespace {

// Compares exactly, including case, and name must not be null; both callers check that first. The
// tag stays owned by DeclaredTags.
tagdef_info* FindDeclaredTag(const htmlparser_info& parser, const char* name) {
  for (const auto& tag : parser.DeclaredTags)
    if (tag->Name == name) return tag.get();
  return nullptr;
}

}  // namespace

// The parse's own tags are searched first, so a declaration overrides a shared definition of the
// same name for this parse alone.
const tagdef_info* LookupTagDef(const htmlparser_info& parser, const char* name) {
  if (name == nullptr) return nullptr;
  if (const tagdef_info* tag = FindDeclaredTag(parser, name)) return tag;
  return parser.Dictionaries ? parser.Dictionaries->LookupTagDef(name) : nullptr;
}

const tagdef_info* TagForElement(const htmlparser_info& parser, const char* element) {
  // Tested before the null check: with XML input one common tag serves for any element, even a
  // missing name.
  if (parser.Options.InputXml && parser.Dictionaries) return parser.Dictionaries->XmlTag();
  if (element == nullptr) return nullptr;
  return LookupTagDef(parser, element);
}

ElementParserId TagParserOf(const htmlparser_info& parser, const char* element) {
  const tagdef_info* tag = LookupTagDef(parser, element);
  return tag ? tag->Parser : ElementParserId::None;
}

const attrdef_info* LookupAttributeDef(const htmlparser_info& parser, const char* name) {
  return parser.Dictionaries ? parser.Dictionaries->LookupAttributeDef(name) : nullptr;
}

// Declares or redeclares a tag for this parse without touching the shared dictionaries. The
// entries are separate heap objects, so a returned pointer stays valid when later declarations
// make the list grow.
const tagdef_info* DeclareParseTag(htmlparser_info* parser, const char* name, uint32_t versions, uint32_t model,
                                   ElementParserId elementParser) {
  if (parser == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  tagdef_info* tag = FindDeclaredTag(*parser, name);
  if (tag == nullptr) {
    try {
      auto fresh = std::make_unique<tagdef_info>();
      const tagdef_info* known = parser->Dictionaries ? parser->Dictionaries->LookupTagDef(name) : nullptr;
      // Starting from a copy keeps what the shared definition says in the fields not overwritten
      // below.
      if (known != nullptr) *fresh = *known;
      // The copied link would still point into the shared dictionary's chain.
      fresh->Next = nullptr;
      fresh->Name = name;
      parser->DeclaredTags.push_back(std::move(fresh));
    } catch (const std::bad_alloc&) {
      ReportParserFatal("Out of memory!", parser);
      return nullptr;
    }
    tag = parser->DeclaredTags.back().get();
  }
  tag->Versions = versions;
  // Model bits accumulate while the other fields are replaced: a name declared inline and then
  // block carries both ModelInline and ModelBlock.
  tag->Model |= model;
  tag->Parser = elementParser;
  tag->Checker = TagCheckerId::None;
  // Computed from the tag itself, so it comes after the other fields have their final values.
  tag->CleanupBits = ComputeCleanupTagBit(*tag);
  return tag;
}

const tagdef_info* DeclareInlineTag(htmlparser_info* parser, const char* name) {
  return DeclareParseTag(parser, name, VersionProprietary, ModelNew | ModelNoIndent | ModelInline,
                         ElementParserId::ParseBlockContent);
}

const tagdef_info* DeclareBlockTag(htmlparser_info* parser, const char* name) {
  return DeclareParseTag(parser, name, VersionProprietary, ModelNew | ModelNoIndent | ModelBlock,
                         ElementParserId::ParseBlockContent);
}

const tagdef_info* DeclareEmptyTag(htmlparser_info* parser, const char* name) {
  return DeclareParseTag(parser, name, VersionProprietary, ModelNew | ModelNoIndent | ModelEmpty,
                         ElementParserId::ParseBlockContent);
}

// Differs from a block tag only in its parser, ParsePreformatted instead of ParseBlockContent.
const tagdef_info* DeclarePreTag(htmlparser_info* parser, const char* name) {
  return DeclareParseTag(parser, name, VersionProprietary, ModelNew | ModelNoIndent | ModelBlock,
                         ElementParserId::ParsePreformatted);
}

// ---------------------------------------------------------------------------
// Parser heap.

void ReportParserFatal(const char* message, htmlparser_info* parser) {
  // Reports and returns; the process is not ended. Callers must handle the null or failure answer
  // that follows, and OutOfMemory records the event in the parse.
  std::fprintf(stderr, "Fatal error: %s\n", message ? message : "");
  if (parser == nullptr) return;
  parser->OutOfMemory = true;
  if (parser->InputFile != nullptr && parser->InputFile != stdin) std::fclose(parser->InputFile);
  parser->InputFile = nullptr;  // the driver must not close it again
}

void* AllocParserBlock(size_t size, htmlparser_info* parser) {
  // malloc(0) may return null, which would be mistaken for exhausted memory, so at least one byte
  // is requested.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) ReportParserFatal("Out of memory!", parser);
  return block;
}

void* ReallocParserBlock(void* block, size_t size, htmlparser_info* parser) {
  if (block == nullptr) return AllocParserBlock(size, parser);
  // A size of 0 is raised to 1 here as well, because realloc with 0 may free the block and return
  // null.
  void* moved = std::realloc(block, size == 0 ? 1 : size);
  // On failure the old block stays valid and stays the caller's to free.
  if (moved == nullptr) ReportParserFatal("Out of memory!", parser);
  return moved;
}

int FreeParserBlock(void* block) {
  std::free(block);
  return 0;
}

// ---------------------------------------------------------------------------
// Text operations.

char* DupParserText(const char* text, htmlparser_info* parser) {
  // Null for a null text is no memory failure; only a failed allocation sets OutOfMemory.
  if (text == nullptr) return nullptr;
  size_t len = std::strlen(text);
  char* copy = static_cast<char*>(AllocParserBlock(len + 1, parser));
  if (copy != nullptr) std::memcpy(copy, text, len + 1);
  return copy;
}

char* DupParserTextN(const char* text, int n, htmlparser_info* parser) {
  if (text == nullptr || n < 0) return nullptr;
  // Reads at most n bytes, so text needs no NUL within them. "abcdef" with n = 3 gives "abc";
  // "abc" with n = 5 also gives "abc".
  size_t len = strnlen(text, static_cast<size_t>(n));
  char* copy = static_cast<char*>(AllocParserBlock(len + 1, parser));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

// Has two modes. A negative n copies the whole text and always terminates it, cutting it if
// needed: "hello" into 4 bytes leaves "hel" and answers false. Otherwise at most n bytes are
// copied and a NUL is written only if src ends within them.
bool CopyParserText(char* dst, size_t dstSize, const char* src, int n) {
  if (dst == nullptr || src == nullptr || dstSize == 0) return false;
  if (n < 0) {
    size_t len = std::strlen(src);
    bool fits = len < dstSize;
    size_t copied = fits ? len : dstSize - 1;
    std::memcpy(dst, src, copied);
    dst[copied] = '\0';
    return fits;
  }
  size_t want = static_cast<size_t>(n);
  size_t len = strnlen(src, want);
  // "ab" with n = 5 copies 3 bytes; the rest of dst is not padded. "hello" with n = 3 copies "hel"
  // without a NUL.
  if (len < want) want = len + 1;  // the NUL ends the copy
  bool fits = want <= dstSize;
  std::memcpy(dst, src, fits ? want : dstSize);
  return fits;
}

bool AppendParserText(char* dst, size_t dstSize, const char* src) {
  if (dst == nullptr || src == nullptr || dstSize == 0) return false;
  size_t used = strnlen(dst, dstSize);
  if (used == dstSize) return false;  // dst holds no terminated text
  // dstSize is the size of the whole buffer. With 8 bytes holding "abc", 5 remain, so up to 4
  // characters fit beside the NUL; longer text is cut and answers false.
  return CopyParserText(dst + used, dstSize - used, src, -1);
}

size_t ParserTextLength(const char* text) { return text ? std::strlen(text) : 0; }

namespace {

int Sign(int d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Signed byte order, as the original compares plain chars.
int ByteDiff(char a, char b) { return static_cast<int>(static_cast<signed char>(a)) - static_cast<signed char>(b); }

// Bytes outside A to Z come back unchanged, possibly negative where char is signed.
int FoldAscii(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? c + 32 : c;
}

}  // namespace

// Answers exactly -1, 0 or 1. Null sorts before any text, even an empty one, and two nulls are
// equal.
int CompareParserText(const char* a, const char* b) {
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  while (*a == *b && *a != '\0') ++a, ++b;
  return Sign(ByteDiff(*a, *b));
}

int CompareParserTextNoCase(const char* a, const char* b) {
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  while (FoldAscii(*a) == FoldAscii(*b) && *a != '\0') ++a, ++b;
  // The loop also stops at the end of both texts, and this tells that case from a real difference.
  if (FoldAscii(*a) == FoldAscii(*b)) return 0;
  return Sign(ByteDiff(*a, *b));  // the sign of the unfolded bytes
}

int CompareParserTextN(const char* a, const char* b, int n) {
  // A count of 0 or less makes any two arguments equal, even when one is null.
  if (a == b || n <= 0) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return Sign(ByteDiff(a[i], b[i]));
    if (a[i] == '\0') return 0;
  }
  return 0;
}

int CompareParserTextNoCaseN(const char* a, const char* b, int n) {
  if (a == b || n <= 0) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  for (int i = 0; i < n; ++i) {
    int fa = FoldAscii(a[i]), fb = FoldAscii(b[i]);
    // The sign comes from the folded bytes: "a" against "B" is 97 - 98, so -1, whereas
    // CompareParserTextNoCase compares 97 with 66 and answers 1.
    if (fa != fb) return Sign(static_cast<signed char>(fa) - static_cast<signed char>(fb));
    if (a[i] == '\0') return 0;
  }
  return 0;
}

bool ContainsParserTextNoCase(const char* text, const char* word) {
  if (text == nullptr || word == nullptr) return false;
  size_t wlen = std::strlen(word);
  size_t tlen = std::strlen(text);
  if (wlen > tlen) return false;
  // "html" in "text/HTML" is tried at offsets 0 to 5 and found at 5. An empty word matches at
  // offset 0 of any text, because a comparison of 0 bytes is equal.
  for (size_t i = 0; i + wlen <= tlen; ++i)
    if (CompareParserTextNoCaseN(text + i, word, static_cast<int>(wlen)) == 0) return true;
  return false;
}
