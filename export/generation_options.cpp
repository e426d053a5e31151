// The option parse of a generation: every key read once, in a fixed order,
// into the context before anything is written. A later key never changes
// what an earlier one decided, except where its default depends on it.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/messages.h"
#include "core/notes_db.h"
#include "core/option_strings.h"
#include "core/process_settings.h"
#include "core/session.h"
#include "core/status.h"
#include "core/tracked_alloc.h"
#include "core/rt_chunk.h"
#include "export/delimited_regions.h"
#include "export/generation_context.h"
#include "host/host_charset.h"
#include "host/host_ini.h"
#include "host/host_store.h"

namespace {
// The chunk's error code when the image database does not open: the
// options are read and the frame written, but the records are not rendered.
constexpr uint16_t kNoImageDatabase = 20017;

// Every lookup here goes through the session's ValueSlot1, so a pointer from value() or given()
// holds its text until the next key is read. Use it up, or copy it, before any other call on the
// reader. Afterwards it may still be tested for null.
class OptionReader {
 public:
  // The option text is taken from the context once, here, so ctx->options must be set before the
  // reader is made.
  explicit OptionReader(xmlgen_info* ctx) : ctx_(ctx), s_(ctx->session), opts_(ctx->options) {}

  // The value of a key in ValueSlot1; null when absent.
  const char* value(const char* name) {
    // Without an option text, each key counts as absent.
    if (!opts_ || !GetPropertyValue(opts_, name, s_->ValueSlot1, sizeof s_->ValueSlot1)) return nullptr;
    return s_->ValueSlot1;
  }
  // The value when present and not empty.
  const char* given(const char* name) {
    // Tells "Key=" with nothing after it from a real value. Use value() where an empty value must
    // override a default, given() where it must fall back to it.
    const char* v = value(name);
    return v && *v ? v : nullptr;
  }
  bool present(const char* name) { return value(name) != nullptr; }

  void yesNo(const char* name, uint32_t& word, uint32_t mask) {
    word = SetFlagFromYesNo(opts_, name, s_->ValueSlot1, mask, word, sizeof s_->ValueSlot1);
  }
  void words(const char* name, uint32_t& word, uint32_t mask, const char* yes, const char* no) {
    word = SetFlagFromWords(opts_, name, s_->ValueSlot1, mask, word, yes, no, sizeof s_->ValueSlot1);
  }
  int32_t boolean(const char* name, int32_t def) {
    return GetPropertyYesNo(opts_, name, s_->ValueSlot1, def, sizeof s_->ValueSlot1);
  }

  // A copy of text kept with the context's option texts (most often in the
  // context itself, no block of its own); null for null. A copy that cannot
  // be made fails the parse when the generation cannot do without it.
  bool copy(char*& field, const char* text, bool required) {
    // The field is cleared first, so it ends up as either the new text or null. The old pointer is
    // dropped without being freed.
    field = nullptr;
    if (!text) return true;
    field = KeepOptionText(ctx_, text, std::strlen(text));
    // A null result for an empty text is no failure, since nothing was lost. failed_ is not reset
    // once set, so several copies can be made in a row and checked once.
    if (!field && required && *text) failed_ = true;
    return field != nullptr;
  }
  // A text key: absent or empty gives null.
  void text(const char* name, char*& field, bool required) { copy(field, given(name), required); }

  bool failed() const { return failed_; }

 private:
  xmlgen_info* ctx_;
  LSXLsiSession* s_;
  const char* opts_;
  bool failed_ = false;
};

// Reads a decimal integer (blanks, sign, digits); false when there is none.
bool readInteger(const char* text, long* out) {
  // On false *out is left unset, and callers pass an uninitialised variable, so they must test the
  // result before using the number. Text after the digits is ignored: "72px" gives 72.
  if (!text) return false;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  // Records the sign and steps over it in one go. A digit must follow directly, so "- 5" is
  // refused.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (*text < '0' || *text > '9') return false;
  long v = 0;
  // Digits stop counting once the value reaches 1000000000, but are still stepped over, which
  // bounds the result. "12345678901" gives 1234567890: the eleventh digit is dropped. Callers
  // clamp or check the range themselves.
  for (; *text >= '0' && *text <= '9'; ++text)
    if (v < 1000000000L) v = v * 10 + (*text - '0');
  *out = negative ? -v : v;
  return true;
}

// One trailing "\" or "/" removed.
std::string trimmed(const char* v) {
  // Null is read as an empty text. One separator goes, not all: "img//" gives "img/", and a lone
  // "/" gives an empty text.
  std::string s(v ? v : "");
  if (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}
// One trailing "\" removed.
std::string trimmedBack(const char* v) {
  // For directories on disk: a trailing "/" stays, so the root directory "/" does not turn into an
  // empty text.
  std::string s(v ? v : "");
  if (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}
std::string slashed(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// At most max bytes of text, never a part of a host character.
std::string cutText(const char* text, size_t max) {
  // The limit counts bytes, not characters, so fewer than max bytes may come back when a character
  // would straddle the limit.
  size_t n = std::strlen(text);
  if (n <= max) return text;
  return std::string(text, HostTextByteCount(nullptr, text, static_cast<uint16_t>(max), 0xFFFF));
}

// Reads exactly eight hex digits of either case; "0000001F" gives 31. It stops at the first other
// character, the closing NUL included, so a short text is not read past its end. On false *out is
// unchanged.
bool hexValue(const char* p, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    char c = p[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
    // Each digit moves the earlier ones up four bits, so eight digits fill the 32 bits exactly and
    // nothing is shifted out.
    v = v << 4 | d;
  }
  *out = v;
  return true;
}

// Chooses at most one preset and must run before the other keys, which start from the bits and
// values set here. iCorvane= needs the value "Yes"; with any other value the ZorvEditor= key is
// looked for, and there its presence is enough whatever its value.
void presets(xmlgen_info* c, OptionReader& r) {
  const char* ic = r.value("iCorvane=");
  if (ic && EqualsNoCase(ic, "Yes")) {
    c->flags &= ~GEN_STANDARD_FONT_TAGS;
    c->flags3 &= ~GEN3_HYBRID_FONT_TAGS;
    c->tabWidth = 3;
    // These numbers are the defaults fontKeys hands to the ForceFont... keys, so the preset holds
    // unless the option text says otherwise.
    c->ForceFontSize = c->ForceFontFace = 1;
    c->flags |= GEN_PRESERVE_SPACES | GEN_CSS_BORDERS | GEN_FRAGMENT | GEN_FORCE_PARAGRAPHS | GEN_WAI_COMPLIANT;
    c->flags1 |= GEN1_MOVE_STYLES_INLINE;
    c->flags2 |= GEN2_FILL_EMPTY_CELLS;
    c->flags3 |= GEN3_ALLOW_EMPTY_DIVS;
    c->flags4 |= GEN4_SECTIONS | GEN4_TABS | GEN4_PRESET;
  } else if (r.present("ZorvEditor=")) {
    c->flags &= ~GEN_STANDARD_FONT_TAGS;
    c->tabWidth = 3;
    c->ForceFontSize = c->ForceFontFace = c->ForceFontColor = 1;
    c->flags |= GEN_PRESERVE_SPACES | GEN_CSS_BORDERS | GEN_FRAGMENT | GEN_FORCE_PARAGRAPHS;
    c->flags1 |= GEN1_MOVE_STYLES_INLINE | GEN1_DOCLINKS_RELATIVE;
    c->flags2 |= GEN2_FILL_EMPTY_CELLS;
    c->flags3 |= GEN3_ALLOW_EMPTY_DIVS | GEN3_HYBRID_FONT_TAGS;
    c->flags4 |= GEN4_SECTIONS | GEN4_TABS | GEN4_PRESET;
  } else {
    // Without a preset, tables are encapsulated by default. EncapsulateTable= is read later, in
    // styleKeys, and starts from this bit.
    c->flags1 |= GEN1_ENCAPSULATE_TABLE;
  }
}

// The one group of keys besides the presets that plain text output reads too. The transfer
// encoding comes before the line length because it limits that length.
void lineAndTransferKeys(xmlgen_info* c, OptionReader& r) {
  r.words("Generation=", c->flags, GEN_FRAGMENT, "Fragment", nullptr);
  // The fragment bit may also come from a preset or from the MIME setup, not just from the key
  // above. MoveStylesInline= is read later and can still change the result.
  if (c->flags & GEN_FRAGMENT) c->flags1 |= GEN1_MOVE_STYLES_INLINE;
  r.yesNo("Translation=", c->flags, GEN_TRANSLATION);
  r.yesNo("MakeURLHotspots=", c->flags, GEN_MAKE_URL_HOTSPOTS);
  r.words("ContentTransferEncoding=", c->transferEncoding, TRANSFER_QUOTED_PRINTABLE, "quoted-printable", nullptr);
  const bool qp = (c->transferEncoding & TRANSFER_QUOTED_PRINTABLE) != 0;
  const char* curly = r.value("UseCurlyBracesInline=");
  bool braces = curly && EqualsNoCase(curly, "YES");
  c->inlineOpen = braces ? "{" : "";
  c->inlineClose = braces ? "}" : "";

  // Zero means that no length has been chosen yet; the newline and quoted-printable steps below
  // fill it in.
  c->lineLength = c->mimeMode ? 72 : 0;
  long n;
  if (readInteger(r.given("MaxLineLength="), &n)) {
    // Too small a value gives the default, so the key cannot switch wrapping off: 10, 0 and -5 all
    // become 72.
    if (n < 20) n = 72;
    if (qp && n > kQuotedPrintableLineMax) n = kQuotedPrintableLineMax;
    // The cap of 64511 keeps the number within 16 bits and 1024 short of their top: 70000 becomes
    // 64511 instead of wrapping round to 4464.
    c->lineLength = static_cast<uint16_t>(n > 0xFFFF - 1024 ? 0xFFFF - 1024 : n);
  }
  c->NewlineOnParagraph = r.boolean("NewlineOnParagraph=", 0);

  c->charset = CHARSET_LATIN1;
  // CharsetNum= shuts out Charset= by being present. If its number is unreadable or outside 1 to
  // 65535, Latin-1 stays and the name is not tried.
  if (const char* num = r.value("CharsetNum=")) {
    long id;
    if (readInteger(num, &id) && id > 0 && id <= 0xFFFF) c->charset = static_cast<uint16_t>(id);
  } else if (const char* name = r.given("Charset=")) {
    c->charset = CharsetNameToId(name, CHARSET_LATIN1);
  }
  r.yesNo("ForceParagraphs=", c->flags, GEN_FORCE_PARAGRAPHS);
  if (const char* nl = r.given("AddNewlines=")) {
    bool any = false;
    if (EqualsNoCase(nl, "Yes") || EqualsNoCase(nl, "NL")) {
      c->flags |= GEN_LINES_NL;
      any = true;
    } else if (EqualsNoCase(nl, "CRLF")) {
      c->flags |= GEN_LINES_CRLF;
      any = true;
    }
    // Line ends need a length to break at. "No" or an unknown word does not get here, so it leaves
    // the length as it was.
    if (any && c->lineLength == 0) c->lineLength = 72;
  }
  // The key is looked up again because its presence is what counts here, even when its value is
  // empty or "No".
  if (r.present("AddNewlines=")) r.yesNo("AddNewlinesRestricted=", c->flags1, GEN1_ADD_NEWLINES_RESTRICTED);

  // MIME and quoted-printable text need CRLF line ends, so this comes after AddNewlines= and
  // overrules an NL chosen there.
  if (c->mimeMode || qp) {
    c->flags &= ~GEN_LINES_NL;
    c->flags |= GEN_LINES_CRLF;
  }
  // Quoted-printable lines end within 76 characters: its text is always wrapped.
  if (qp && c->lineLength == 0) c->lineLength = kQuotedPrintableLineMax;
}

// Settles how much text gathers before it is flushed, and whether it goes to the event.
void outputKeys(xmlgen_info* c, OptionReader& r) {
  const char* ev = r.given("OutputToEvent=");
  if (ev) {
    long n;
    if (EqualsNoCase(ev, "Yes")) {
      c->flushThreshold = kFlushThresholdMime;
      c->flags |= GEN_OUTPUT_TO_EVENT;
    } else if (EqualsNoCase(ev, "No")) {
      // The zero stays: the default at the end applies when the key is absent or empty, and here
      // ev is not null.
      c->flushThreshold = 0;
    } else if (readInteger(ev, &n)) {
      // Negative numbers become 0, 1 to 79 become 80, and large ones are cut to the maximum, so 50
      // gives 80. A 0 is kept as the threshold, yet the event flag is still set.
      if (n < 0) n = 0;
      if (n >= 1 && n <= 79) n = 80;
      if (n > static_cast<long>(kFlushThresholdMax)) n = kFlushThresholdMax;
      c->flushThreshold = static_cast<uint32_t>(n);
      c->flags |= GEN_OUTPUT_TO_EVENT;
    }
    r.yesNo("OutputAllToEvent=", c->flags2, GEN2_OUTPUT_ALL_TO_EVENT);
  }
  // By now ValueSlot1 may hold the value of another key, so ev is tested for null and its text is
  // not read.
  if (c->flushThreshold == 0 && !ev) c->flushThreshold = c->mimeMode ? kFlushThresholdMime : kFlushThresholdDefault;
}

// Returns false when a required text could not be kept. The caller must then stop, as fields after
// that point are not filled in. LocalDominoSymbols, set here, is needed later by the image keys
// and the link icons.
bool styleKeys(xmlgen_info* c, OptionReader& r) {
  if (const char* base = r.value("BasePathname=")) c->BasePathname = base;
  r.yesNo("ConsolidatePABIDS=", c->flags1, GEN1_CONSOLIDATE_PABIDS);
  r.yesNo("PreserveSpaces=", c->flags, GEN_PRESERVE_SPACES);
  r.yesNo("WAICompliant=", c->flags, GEN_WAI_COMPLIANT);
  r.yesNo("MoveStylesInline=", c->flags1, GEN1_MOVE_STYLES_INLINE);
  r.yesNo("TabbedTablesInCSS=", c->flags1, GEN1_TABBED_TABLES_IN_CSS);
  // The flag is a negative one, so the words are swapped: "No" is passed as the word that sets it
  // and "Yes" as the one that clears it.
  r.words("ExtendedSpecialCharacters=", c->flags1, GEN1_NO_EXTENDED_SPECIALS, "No", "Yes");
  if (c->flags1 & GEN1_TABBED_TABLES_IN_CSS) {
    r.text("CSSTabNoSelBackgroundColor=", c->CSSTabNoSelBackgroundColor, true);
    r.text("CSSTabNoSelTextColor=", c->CSSTabNoSelTextColor, true);
    r.text("CSSTabSelBackgroundColor=", c->CSSTabSelBackgroundColor, true);
    r.text("CSSTabSelTextColor=", c->CSSTabSelTextColor, true);
    if (r.failed()) return false;
  }
  const char* link = r.value("DoclinkText=");
  // Three cases: no key gives "Link", an empty key gives null, and any other value is the text
  // itself.
  r.copy(c->DoclinkText, link ? (*link ? link : nullptr) : "Link", true);
  if (r.failed()) return false;

  if (const char* tag = r.given("AutoTag=")) {
    // The words are searched for inside the value, so they can be combined with any separator:
    // "Table,Cell" sets two flags. "All" anywhere in the value takes precedence.
    if (FindTextNoCase(tag, "All")) {
      c->flags3 |= GEN3_AUTO_TAG_TABLE | GEN3_AUTO_TAG_ROW | GEN3_AUTO_TAG_CELL;
    } else {
      if (FindTextNoCase(tag, "Table")) c->flags3 |= GEN3_AUTO_TAG_TABLE;
      if (FindTextNoCase(tag, "Row")) c->flags3 |= GEN3_AUTO_TAG_ROW;
      if (FindTextNoCase(tag, "Cell")) c->flags3 |= GEN3_AUTO_TAG_CELL;
    }
  }
  if (const char* cls = r.given("AutoClass=")) {
    if (FindTextNoCase(cls, "All")) {
      // "All" stands for tables, rows and columns here. Section classes are not part of it and are
      // asked for by their own word in the branch below.
      c->flags3 |= GEN3_AUTO_CLASS_TABLE | GEN3_AUTO_CLASS_ROW | GEN3_AUTO_CLASS_COLUMN;
    } else {
      if (FindTextNoCase(cls, "Table")) c->flags3 |= GEN3_AUTO_CLASS_TABLE;
      if (FindTextNoCase(cls, "Row")) c->flags3 |= GEN3_AUTO_CLASS_ROW;
      if (FindTextNoCase(cls, "Column")) c->flags3 |= GEN3_AUTO_CLASS_COLUMN;
      if (FindTextNoCase(cls, "Section")) c->flags3 |= GEN3_AUTO_CLASS_SECTION;
    }
  }
  r.yesNo("UsePTags=", c->flags3, GEN3_USE_P_TAGS);
  // The default is put in place just before its key is read, so neither a preset nor an earlier
  // step shows through. The same is done for RelativeIndents=, whose default is off.
  c->flags3 |= GEN3_ALLOW_EMPTY_DIVS;
  r.yesNo("AllowEmptyDivs=", c->flags3, GEN3_ALLOW_EMPTY_DIVS);
  c->flags3 &= ~GEN3_RELATIVE_INDENTS;
  r.yesNo("RelativeIndents=", c->flags3, GEN3_RELATIVE_INDENTS);
  r.yesNo("SectionsInCSS=", c->flags1, GEN1_SECTIONS_IN_CSS);
  r.yesNo("ImageRelativeToPage=", c->flags1, GEN1_IMAGE_RELATIVE_TO_PAGE);
  r.yesNo("DoclinksRelative=", c->flags1, GEN1_DOCLINKS_RELATIVE);
  c->LocalDominoSymbols = r.boolean("LocalDominoSymbols=", 0);
  r.yesNo("FillEmptyTableCells=", c->flags2, GEN2_FILL_EMPTY_CELLS);
  r.yesNo("UseXMLEntities=", c->flags2, GEN2_XML_ENTITIES);
  r.yesNo("EncapsulateTable=", c->flags1, GEN1_ENCAPSULATE_TABLE);
  r.yesNo("RespectHiddenFormulas=", c->flags1, GEN1_RESPECT_HIDDEN);
  // The two modes are looked up just when hidden formulas are respected; otherwise their bits stay
  // as they are.
  if (c->flags1 & GEN1_RESPECT_HIDDEN) {
    r.yesNo("PreviewMode=", c->flags2, GEN2_PREVIEW_MODE);
    r.yesNo("WebMode=", c->flags2, GEN2_WEB_MODE);
  }
  // "Yes" means a width of 3, "No" means 0, and a number is held within 0 to 80, so 200 gives 80.
  // An unreadable value keeps the width a preset may have set.
  if (const char* tabs = r.given("PreserveTabs=")) {
    long n;
    if (EqualsNoCase(tabs, "Yes"))
      c->tabWidth = 3;
    else if (EqualsNoCase(tabs, "No"))
      c->tabWidth = 0;
    else if (readInteger(tabs, &n))
      c->tabWidth = static_cast<uint16_t>(n < 0 ? 0 : (n > 80 ? 80 : n));
  }
  if (const char* ev = r.given("RaiseLinkEvent=")) {
    // Compares the first three letters, so "Doc" and "Documents" both match. "All" matches in both
    // tests below and sets both flags.
    auto starts = [ev](const char* w) { return std::strlen(ev) >= 3 && strncasecmp(ev, w, 3) == 0; };
    if (starts("Doc") || starts("All")) c->flags |= GEN_LINK_EVENT_DOCS;
    if (starts("URL") || starts("All")) c->flags |= GEN_LINK_EVENT_URLS;
  }
  return true;
}

void fontKeys(xmlgen_info* c, OptionReader& r) {
  // The sizes are set whatever the options say; the Font1= to Font6= keys can replace them when
  // standard font tags are in use.
  c->Font1 = 8, c->Font2 = 10, c->Font3 = 12, c->Font4 = 14, c->Font5 = 18, c->Font6 = 24;
  if (const char* sf = r.given("SuppressFonts=")) {
    // "all" must be the whole value, while the words below may appear anywhere in it: "face,size"
    // sets two flags.
    if (EqualsNoCase(sf, "all")) {
      c->flags2 |= GEN2_SUPPRESS_FACE | GEN2_SUPPRESS_SIZE | GEN2_SUPPRESS_ATTRIBUTES | GEN2_SUPPRESS_COLOR;
    } else {
      if (FindTextNoCase(sf, "face")) c->flags2 |= GEN2_SUPPRESS_FACE;
      if (FindTextNoCase(sf, "attr")) c->flags2 |= GEN2_SUPPRESS_ATTRIBUTES;
      if (FindTextNoCase(sf, "color") || FindTextNoCase(sf, "colour")) c->flags2 |= GEN2_SUPPRESS_COLOR;
      if (FindTextNoCase(sf, "size")) c->flags2 |= GEN2_SUPPRESS_SIZE;
    }
  }
  r.yesNo("SuppressImages=", c->flags2, GEN2_SUPPRESS_IMAGES);
  r.yesNo("SuppressAttachments=", c->flags2, GEN2_SUPPRESS_ATTACHMENTS);
  r.yesNo("SuppressLinks=", c->flags2, GEN2_SUPPRESS_LINKS);
  r.yesNo("SuppressDivInfo=", c->flags3, GEN3_SUPPRESS_DIV_INFO);
  if (const char* st = r.given("SparseTable=")) {
    if (EqualsNoCase(st, "Yes"))
      c->flags3 |= GEN3_SPARSE_TABLE;
    else if (EqualsNoCase(st, "No"))
      c->flags3 &= ~GEN3_SPARSE_TABLE;
    else if (EqualsNoCase(st, "Width"))
      c->flags3 |= GEN3_SPARSE_TABLE | GEN3_SPARSE_WIDTH;
  }
  r.yesNo("HybridFontTags=", c->flags3, GEN3_HYBRID_FONT_TAGS);
  r.yesNo("StandardFontTags=", c->flags, GEN_STANDARD_FONT_TAGS);
  // StandardFontTags= has to be read before this test, as it decides which keys count. With
  // standard tags the sizes are read and CSSBorders= is not, so a border bit from a preset stays
  // as it is.
  if (c->flags & GEN_STANDARD_FONT_TAGS) {
    uint16_t* sizes[6] = {&c->Font1, &c->Font2, &c->Font3, &c->Font4, &c->Font5, &c->Font6};
    for (int i = 0; i < 6; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "Font%d=", i + 1);
      long n;
      // The first five sizes may go up to 71 and the last up to 72: Font2=72 is ignored, Font6=72
      // is taken. Sizes are checked one by one, not against each other.
      long top = i == 5 ? 72 : 71;
      if (readInteger(r.given(name), &n) && n >= 1 && n <= top) *sizes[i] = static_cast<uint16_t>(n);
    }
  } else {
    r.yesNo("CSSBorders=", c->flags, GEN_CSS_BORDERS);
  }
  // The current value is passed as the default, so what a preset chose survives when the key is
  // absent.
  c->ForceFontSize = r.boolean("ForceFontSize=", c->ForceFontSize);
  c->ForceFontFace = r.boolean("ForceFontFace=", c->ForceFontFace);
  c->ForceFontColor = r.boolean("ForceFontColor=", c->ForceFontColor);
  c->ForceDirection = r.boolean("ForceDirection=", c->ForceDirection);
}

// Fills both face tables with defaults and must run before faceKeys, which replaces single
// entries. kIni and kFamily match the first four slots by index.
void standardFaces(xmlgen_info* c) {
  static const char* const kFaces[kStandardFaceSlots] = {"Default Sans Serif", "Default Serif", "Default Monospace",
                                                         "Default MultiLingual", "Default User Interface"};
  static const char* const kIni[4] = {"StaticFont1", "StaticFont0", "StaticFont4", "StaticFont2"};
  static const char* const kFamily[4] = {"sans-serif", "serif", "monospace", "sans-serif"};
  for (int i = 0; i < kStandardFaceSlots; ++i) {
    std::snprintf(c->InitialFont[i], sizeof c->InitialFont[i], "%s", kFaces[i]);
    // The fifth face has no entry in kIni or kFamily; the continue keeps the loop from reading
    // past their ends.
    if (i == 4) {
      std::snprintf(c->SubstituteFont[i], sizeof c->SubstituteFont[i], "sans-serif");
      continue;
    }
    char value[64] = {};
    if (HostIniGetText(kIni[i], value, sizeof value)) {
      // Just the part before the first bar is the face name. For slot 0, "Arial|x" becomes "Arial"
      // and then "Arial,sans-serif".
      if (char* bar = std::strchr(value, '|')) *bar = '\0';
      std::string face = cutText(value, 32);
      std::snprintf(c->SubstituteFont[i], sizeof c->SubstituteFont[i], "%s,%s", face.c_str(), kFamily[i]);
    } else {
      std::snprintf(c->SubstituteFont[i], sizeof c->SubstituteFont[i], "%s", kFamily[i]);
    }
  }
}

// Looks the keys up through ValueSlot2, leaving ValueSlot1 alone. Key numbers start at 1 and slots
// at 0, so InitialFont1= fills slot 0. An absent or empty key keeps the default.
void faceKeys(xmlgen_info* c) {
  LSXLsiSession* s = c->session;
  for (int i = 0; i < kStandardFaceSlots; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "InitialFont%d=", i + 1);
    if (GetPropertyValue(c->options, name, s->ValueSlot2, sizeof s->ValueSlot2) && s->ValueSlot2[0])
      std::snprintf(c->InitialFont[i], sizeof c->InitialFont[i], "%s", cutText(s->ValueSlot2, 31).c_str());
  }
  // A given substitute replaces the whole entry, generic family included: SubstituteFont1=Arial
  // gives "Arial", with no ",sans-serif" added.
  for (int i = 0; i < kStandardFaceSlots; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "SubstituteFont%d=", i + 1);
    if (GetPropertyValue(c->options, name, s->ValueSlot2, sizeof s->ValueSlot2) && s->ValueSlot2[0])
      std::snprintf(c->SubstituteFont[i], sizeof c->SubstituteFont[i], "%s", cutText(s->ValueSlot2, 31).c_str());
  }
}

void featureKeys(xmlgen_info* c, OptionReader& r) {
  r.yesNo("SupportRico=", c->flags4, GEN4_SUPPORT_RICO);
  r.yesNo("SupportDojo=", c->flags4, GEN4_SUPPORT_DOJO);
  r.yesNo("OpenFormData=", c->flags4, GEN4_OPEN_FORM_DATA);
  r.yesNo("iCorvaneSections=", c->flags4, GEN4_SECTIONS);
  r.yesNo("iCorvaneTabs=", c->flags4, GEN4_TABS);
  // Reads a bit the presets set and the two keys just above may not touch, so presets must have
  // run. The text is optional: if it cannot be kept, the field is null and the parse goes on.
  if (c->flags4 & GEN4_PRESET) r.text("SeeAttachedMsg=", c->SeeAttachedMsg, false);
  if (const char* spec = r.value("AutoTHFont=")) {
    // Copied out of ValueSlot1 so that the text stays the same while it is parsed. A font text
    // that does not parse leaves autoTHFontGiven unset.
    std::string copy(spec);
    if (ParseFontSpec("", copy.c_str(), c->item, c->autoTHFontChange, c->autoTHFontMask) == NOERROR)
      c->autoTHFontGiven = 1;
  }
}

// Finds the words anywhere in the value, in any case. The order decides when there are several:
// "disk, ignore" means ignore. third must be given in capitals, since it is compared with the
// capitalised value.
uint16_t handlingOf(const char* value, const char* third, uint16_t thirdCode) {
  std::string upper(value);
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  if (upper.find("IGNORE") != std::string::npos) return HANDLING_IGNORE;
  if (upper.find("DISK") != std::string::npos) return HANDLING_DISK;
  if (upper.find(third) != std::string::npos) return thirdCode;
  // A value without a known word gives the default code, which also replaces the disk handling
  // chosen earlier for an ".eml" target.
  return HANDLING_DEFAULT;
}

// Image and attachment handling, the directories and the URL directories.
bool imageAndAttachmentKeys(xmlgen_info* c, OptionReader& r) {
  if (const char* v = r.value("AttachmentHandling=")) c->attachmentHandling = handlingOf(v, "NAME", HANDLING_NAME);
  if (const char* v = r.value("ImageHandling=")) c->imageHandling = handlingOf(v, "RESOURCE", HANDLING_RESOURCE);
  const bool toDiskOrResource = c->imageHandling == HANDLING_DISK || c->imageHandling == HANDLING_RESOURCE;
  if (toDiskOrResource) {
    r.words("ImageOverwrite=", c->flags5, GEN5_IMAGE_NO_OVERWRITE, "No", "Yes");
    r.yesNo("ImageUseName=", c->flags5, GEN5_IMAGE_USE_NAME);
    // Switched on first so that the key below can turn it off. Outside disk and resource handling
    // neither the bit nor the key is touched.
    c->flags5 |= GEN5_IMAGE_RESOURCE_TO_DISK;
    r.yesNo("ImageResourceToDisk=", c->flags5, GEN5_IMAGE_RESOURCE_TO_DISK);
    r.yesNo("ImageUNIDAsFolder=", c->flags5, GEN5_IMAGE_UNID_FOLDER);
  }
  if (c->LocalDominoSymbols || c->imageHandling == HANDLING_DISK) {
    if (const char* v = r.given("ImageDirectory=")) r.copy(c->ImageDirectory, trimmedBack(v).c_str(), true);
    if (r.failed()) return false;
  }
  if (c->imageHandling == HANDLING_RESOURCE) {
    c->imageDatabase = c->item ? c->item->dbHandle : 0;
    // Copied into a string because looking up ImageFilePath= overwrites the slot that holds the
    // server name.
    std::string server;
    if (const char* v = r.value("ImageServer=")) server = v;
    const char* path = r.given("ImageFilePath=");
    if (!path) {
      c->flags |= GEN_IMAGES_FROM_OWN_DB;
    } else {
      std::string p(path);
      DHANDLE db = 0;
      if (OpenDatabase(c->session, server.c_str(), p.c_str(), &db) == NOERROR) {
        // Marks the handle as one opened here, to tell it from the item's own database, which is
        // the starting value above.
        c->imageDatabase = db;
        c->imageDatabaseOpened = 1;
      } else if (c->chunk) {
        // The parse itself still succeeds. GenerateXML tests errorCode before it starts the walk.
        c->chunk->errorCode = kNoImageDatabase;
      }
    }
  }
  // sub is tested for null again near the end, long after its text was overwritten. An empty key
  // counts as given there, so the target's name is not used in its place.
  const char* sub = r.value("DefaultSubdirectory=");
  if (sub) {
    std::string t = trimmed(sub);
    r.copy(c->DefaultSubdirectory, t.c_str(), true);
    if (r.failed()) return false;
  }
  if (const char* unid = r.value("UseUNID=")) {
    uint32_t w[4];
    // All four words are read into w before the context is touched, so a bad digit anywhere leaves
    // UseUNID unchanged. Of each pair the first eight digits go to Innards[1] and the next eight
    // to Innards[0].
    if (std::strlen(unid) == 32 && hexValue(unid, &w[0]) && hexValue(unid + 8, &w[1]) && hexValue(unid + 16, &w[2]) &&
        hexValue(unid + 24, &w[3])) {
      c->UseUNID.file.Innards[1] = w[0];
      c->UseUNID.file.Innards[0] = w[1];
      c->UseUNID.note.Innards[1] = w[2];
      c->UseUNID.note.Innards[0] = w[3];
      c->useUnidGiven = 1;
    } else {
      EchoMessage("UseUNID property pair specifies invalid UNID.  Ignored!");
    }
  }
  // The flag tells a directory that was trimmed to nothing from a missing key.
  // DefaultURLDirectory=/ gives an empty default, and outside MIME mode the link directory then
  // becomes empty too, not "/".
  bool hasDefaultUrl = false;
  std::string defaultUrl;
  if (const char* v = r.given("DefaultURLDirectory=")) {
    // Trimmed and then turned to forward slashes: "C:\web\" gives "C:/web".
    defaultUrl = slashed(trimmed(v));
    hasDefaultUrl = true;
  }
  // ImageURLDirectory: always a text.
  {
    const char* v = r.value("ImageURLDirectory=");
    // An empty key counts here and gives an empty directory; the default is taken just when the
    // key is absent.
    std::string dir = v ? slashed(trimmed(v)) : defaultUrl;
    r.copy(c->ImageURLDirectory, dir.c_str(), true);
    if (r.failed()) return false;
  }
  {
    std::string dir = hasDefaultUrl ? defaultUrl : "";
    // Unlike ImageURLDirectory=, an empty key falls back to the default here. To ask for no
    // directory, write *NONE*, in capitals, which gives an empty text.
    if (const char* v = r.given("InPlaceImageURLDirectory=")) dir = trimmed(v);
    if (dir == "*NONE*") {
      r.copy(c->InPlaceImageURLDirectory, "", false);
    } else if (!dir.empty()) {
      r.copy(c->InPlaceImageURLDirectory, slashed(dir).c_str(), true);
      if (r.failed()) return false;
    }
  }
  if (c->attachmentHandling == HANDLING_DISK) {
    const char* v = r.given("AttachmentDirectory=");
    // Without a directory of its own, an attachment written to disk goes to the temporary
    // directory.
    std::string dir = v ? trimmedBack(v) : TempDirectory();
    r.copy(c->AttachmentDirectory, dir.c_str(), true);
    if (r.failed()) return false;
  }
  {
    const char* v = r.value("AttachmentURLDirectory=");
    std::string dir = v ? slashed(trimmed(v)) : defaultUrl;
    // An empty directory leaves the field as it was instead of keeping an empty text.
    if (!dir.empty()) r.copy(c->AttachmentURLDirectory, dir.c_str(), true);
    if (r.failed()) return false;
  }
  {
    const char* v = r.value("InPlaceAttachmentURLDirectory=");
    std::string dir = v ? trimmed(v) : defaultUrl;
    if (!dir.empty()) r.copy(c->InPlaceAttachmentURLDirectory, slashed(dir).c_str(), true);
    if (r.failed()) return false;
  }
  r.yesNo("URLEncodeFilenames=", c->flags1, GEN1_URL_ENCODE_FILENAMES);
  r.yesNo("AutoQuoteHTMLParams=", c->flags2, GEN2_AUTO_QUOTE_PARAMS);
  r.yesNo("MarkDelimitedHTML=", c->flags2, GEN2_MARK_DELIMITED);
  if (c->flags2 & GEN2_MARK_DELIMITED) {
    r.text("DelimitedHTMLStart=", c->DelimitedHTMLStart, false);
    r.text("DelimitedHTMLEnd=", c->DelimitedHTMLEnd, false);
  }
  {
    const char* v = r.value("LinkURLDirectory=");
    std::string dir;
    if (v)
      dir = slashed(trimmed(v));
    else if (c->mimeMode)
      dir = "notes://";
    else if (hasDefaultUrl)
      dir = defaultUrl;
    else
      dir = "/";
    r.copy(c->LinkURLDirectory, dir.c_str(), true);
    if (r.failed()) return false;
  }
  c->AttachmentTextInLink = r.boolean("AttachmentTextInLink=", 1);
  r.text("AttachmentGraphic=", c->AttachmentGraphic, false);
  r.text("CSSBulletGraphic=", c->CSSBulletGraphic, false);
  r.text("CSSCircleBulletGraphic=", c->CSSCircleBulletGraphic, false);
  r.text("CSSSquareBulletGraphic=", c->CSSSquareBulletGraphic, false);
  r.text("CSSCheckBulletGraphic=", c->CSSCheckBulletGraphic, false);

  // Without a subdirectory of its own, files go under the target's name.
  if (!sub && !(c->flags5 & GEN5_IMAGE_UNID_FOLDER) && c->outputFile && c->targetName && *c->targetName) {
    std::string name(c->targetName);
    size_t cut = name.find_last_of('\\');
    size_t slash = name.find_last_of('/');
    // Takes the later of the two separators. npos is the largest size_t, so it must be ruled out
    // before the positions are compared.
    if (slash != std::string::npos && (cut == std::string::npos || slash > cut)) cut = slash;
    if (cut != std::string::npos) name = name.substr(cut + 1);
    // Cuts at the first dot, not the last: "C:\out/page.v2.htm" becomes "page.v2.htm" and then
    // "page".
    if (size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    r.copy(c->DefaultSubdirectory, name.c_str(), true);
    if (r.failed()) return false;
  }
  return true;
}

// Needs the item's records loaded and the two delimiter texts read. The marks go into the record
// list, so the texts are not needed afterwards and are dropped here.
void delimitedRegions(xmlgen_info* c) {
  if (!(c->flags2 & GEN2_MARK_DELIMITED)) return;
  if (c->item && c->item->state && c->item->state->inputList)
    MarkDelimitedRegions(c->session, c->item->state->inputList, c->DelimitedHTMLStart, c->DelimitedHTMLEnd);
  // A text held inside the context has no block of its own and must not be freed; any other one
  // goes back to the session. Clearing both fields afterwards prevents a second free.
  for (char* text : {c->DelimitedHTMLStart, c->DelimitedHTMLEnd})
    if (text && !IsKeptOptionText(c, text)) TrackedFree(c->session, text);
  c->DelimitedHTMLStart = c->DelimitedHTMLEnd = nullptr;
}

struct LinkIcon {
  const char* key;
  const char* localSymbol;  // null: not special with LocalDominoSymbols
  const char* mimeDefault;  // null: none
  // Points to the context field the icon's text goes into, so one loop can fill them all.
  char* xmlgen_info::*field;
};

// For each icon a local symbol comes first, then the key, then the MIME default. With
// LocalDominoSymbols the key of an icon that has a local symbol is not read. An icon with none of
// the three leaves its field untouched.
bool linkIcons(xmlgen_info* c, OptionReader& r) {
  static const LinkIcon kIcons[] = {
      {"DBLinkGraphic=", "dblink.gif", "cid:_a_dblink@LocalDomain", &xmlgen_info::DBLinkGraphic},
      {"ViewLinkGraphic=", "viewlink.gif", "cid:_a_viewlink@LocalDomain", &xmlgen_info::ViewLinkGraphic},
      {"DoclinkGraphic=", "doclink.gif", "cid:_a_doclink@LocalDomain", &xmlgen_info::DoclinkGraphic},
      {"AnchorLinkGraphic=", "textlink.gif", "cid:_an_anchorlink@LocalDomain", &xmlgen_info::AnchorLinkGraphic},
      {"BrokenLinkGraphic=", nullptr, nullptr, &xmlgen_info::BrokenLinkGraphic},
      {"BrokenLinkURL=", nullptr, nullptr, &xmlgen_info::BrokenLinkURL},
      {"CollapseGraphic=", nullptr, "cid:_a_collapse@LocalDomain", &xmlgen_info::CollapseGraphic},
      {"ExpandGraphic=", nullptr, nullptr, &xmlgen_info::ExpandGraphic},
      {"TabGraphic=", nullptr, "cid:_a_tabletab@LocalDomain", &xmlgen_info::TabGraphic},
  };
  // Set at the start of the parse, for MIME output without a file.
  const bool mimeParts = (c->flags1 & GEN1_MIME_PARTS) != 0;
  std::string text;  // one buffer for every icon
  for (const LinkIcon& icon : kIcons) {
    char*& field = c->*icon.field;
    text.clear();
    bool have = false;
    if (c->LocalDominoSymbols && icon.localSymbol) {
      text = icon.localSymbol;
      have = true;
    } else if (const char* v = r.given(icon.key)) {
      text = trimmed(v);
      // A value of just "/" is trimmed to nothing and counts as not given, so the MIME default can
      // still apply.
      have = !text.empty();
    }
    if (!have && mimeParts && icon.mimeDefault) {
      text = icon.mimeDefault;
      have = true;
    }
    if (have) r.copy(field, text.c_str(), true);
    if (r.failed()) return false;
  }
  return true;
}

// None of these texts is required: one that cannot be kept is null and the parse still succeeds.
void lastKeys(xmlgen_info* c, OptionReader& r) {
  r.text("OpenDatabaseString=", c->OpenDatabaseString, false);
  r.text("OpenViewString=", c->OpenViewString, false);
  r.text("OpenDocumentString=", c->OpenDocumentString, false);
  r.text("OpenImageResourceString=", c->OpenImageResourceString, false);
  r.text("OpenElementString=", c->OpenElementString, false);
  r.text("BlankAltString=", c->BlankAltString, false);
  r.text("FileNamesFld=", c->FileNamesFld, false);
}

// Sets the chunk's status as well as returning it, so the failure is on record however the caller
// treats the result.
STATUS failParse(xmlgen_info* c) {
  if (c->chunk) c->chunk->lastStatus = STS_OUT_OF_MEMORY;
  return STS_OUT_OF_MEMORY;
}
}  // namespace

// The order of the steps matters. Presets come first because later keys build on them, and
// styleKeys runs before the image keys and link icons that depend on LocalDominoSymbols. The
// session, item, target name and output file must already be in the context.
STATUS ParseGenerationOptions(xmlgen_info* c) {
  if (!c || !c->session) return STS_BAD_ARGUMENT;
  OptionReader r(c);

  c->imageHandling = HANDLING_DEFAULT;
  c->attachmentHandling = HANDLING_DEFAULT;
  // A MIME part written without a file is a piece of a message, not a page of its own, so it is
  // made as a fragment with its styles inline.
  if (c->mimeMode && !c->outputFile) {
    c->flags |= GEN_FRAGMENT;
    c->flags1 |= GEN1_MOVE_STYLES_INLINE | GEN1_MIME_PARTS;
  }
  // Finds ".eml" anywhere in the target's name. AttachmentHandling=, when present, replaces this
  // choice later.
  if (c->mimeMode && c->outputFile && c->targetName && FindTextNoCase(c->targetName, ".eml"))
    c->attachmentHandling = HANDLING_DISK;
  if (c->mimeMode) c->flags |= GEN_TRANSLATION;

  presets(c, r);
  lineAndTransferKeys(c, r);
  // Plain text stops here, so OutputToEvent= and the keys after it have no effect on it. The flush
  // threshold outputKeys would have chosen is therefore set directly.
  if (c->kind == GEN_KIND_TEXT) {
    c->flushThreshold = c->mimeMode ? kFlushThresholdMime : kFlushThresholdDefault;
    return NOERROR;
  }
  outputKeys(c, r);
  if (!styleKeys(c, r)) return failParse(c);
  fontKeys(c, r);
  standardFaces(c);
  faceKeys(c);
  // Names gathered from earlier faces would no longer match the tables, so the list is emptied
  // once both tables are final.
  c->faceNames.names.clear();  // made from the faces just read
  featureKeys(c, r);
  if (!imageAndAttachmentKeys(c, r)) return failParse(c);
  delimitedRegions(c);
  if (!linkIcons(c, r)) return failParse(c);
  lastKeys(c, r);
  return NOERROR;
}
