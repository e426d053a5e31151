// Text runs: one text node becomes one styled text run. Its font comes
// from the font elements, the phrase elements and the CSS of its
// ancestors; its text is translated into the host set; an RGB colour or a
// background highlight brackets it with a COLOR record. Attachment
// references written by the mail system become the attachment's icon.
#include <strings.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "builders/file_hotspot_records.h"
#include "core/upward_hooks.h"
#include "core/attachments.h"
#include "core/colors.h"
#include "core/option_strings.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/alter_contract.h"
#include "host/host_charset.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_units.h"
#include "htmlimport/element_rules.h"
#include "htmlimport/font_stack.h"
#include "htmlimport/host_same_text.h"
#include "htmlimport/node_lookups.h"
#include "htmlimport/paragraph_ops.h"
#include "htmlimport/pending_records.h"
#include "htmlimport/run_styles.h"
#include "htmlparse/html_lexer.h"
#include "htmlparse/input_stream.h"
#include "htmlparse/parser_setup.h"

namespace {

constexpr uint8_t kBold = 0x01, kItalic = 0x02, kUnderline = kRunUnderline, kStrike = kRunStrike,
                  kSuperscript = 0x10, kSubscript = 0x20;
constexpr uint16_t kColorIsRGB = 0x0001;
// Source bytes per text record: even at the widest translation (a 4-byte
// character becomes 6 host bytes) a piece fits the session's text buffer
// and a record's length word.
constexpr uint32_t kPieceBytes = 16000;

// As IsStartNamed and IsNamed, inline: asked of every text node's neighbours.
bool isStart(const htmlnode_info* n, const char* name) {
  return n && n->Type == NodeStart && n->Element && SameNameNoCase(n->Element, name);
}

bool hasName(const htmlnode_info* n, const char* name) { return n && n->Element && SameNameNoCase(n->Element, name); }

bool contains(const char* text, const char* word) { return text && FindTextNoCase(text, word) != nullptr; }

bool isValue(const char* text, const char* value) { return IsRunValue(text, value); }

bool allBlanks(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

bool hasText(const htmlimport_info* im, const htmlnode_info* n) {
  return n && n->Type == NodeText && !LexerNodeText(im->ParseLexer, n).empty();
}

bool styled(const htmlnode_info* n) { return hasName(n, "span") || hasName(n, "font"); }

// The text that ends a styled run: its last child, followed down through
// last children that are styled runs too; null when the run does not end
// in such text. Text inside bold, italic or any other element ends a run
// of another style, which the blank after the run does not have.
const htmlnode_info* runEndText(const htmlimport_info* im, const htmlnode_info* run) {
  const htmlnode_info* n = run->FirstChild;
  while (n && n->Next) n = n->Next;
  while (n && n->Type != NodeText && styled(n) && n->FirstChild) {
    n = n->FirstChild;
    while (n->Next) n = n->Next;
  }
  return hasText(im, n) ? n : nullptr;
}

// The parse moves the blank that opens a span or font in front of the
// element: to the end of the text before it, or, where no text stands
// there (after a link's end, a bold word, a break or another run), into a
// text node of its own. Either way the blank would carry the style around
// the run: a style the page never gave it, and a different run on every
// trip through the export, which writes the blank inside its run. Such a
// blank keeps the style of the run it opened. It is told from a blank
// written before the element by the element's span: the move put its
// start one past its end, just behind the blank. Answers the element the
// blank of the text (its last character) opened, or null.
const htmlnode_info* runOfMovedBlank(const htmlimport_info* im, const htmlnode_info* holder) {
  const htmllexer_info* lexer = im->ParseLexer;
  if (im->InPre || !holder || holder->Type != NodeText || holder->TextEnd <= holder->TextStart ||
      holder->TextEnd > lexer->BufferLength || lexer->Buffer[holder->TextEnd - 1] != ' ')
    return nullptr;
  const htmlnode_info* run = holder->Next;
  if (!(isStart(run, "span") || isStart(run, "font")) || !run->FirstChild || run->TextEnd + 1 != holder->TextEnd ||
      run->TextStart != holder->TextEnd)
    return nullptr;
  return run;
}

// The run's first text, when it takes the moved blank at its start: it
// follows the blank in the buffer and holds more than the blank. Text that
// opens with an attachment reference may become an icon, so it does not.
const htmlnode_info* textTakingMovedBlank(const htmlimport_info* im, const htmlnode_info* holder) {
  static constexpr char kReference[] = "(See attached file: '";
  const htmlnode_info* run = runOfMovedBlank(im, holder);
  const htmlnode_info* text = run ? run->FirstChild : nullptr;
  if (!hasText(im, text) || text->TextStart != holder->TextEnd) return nullptr;
  const std::string_view opening = LexerNodeText(im->ParseLexer, text).substr(0, sizeof kReference - 1);
  if (opening.size() == sizeof kReference - 1 && strncasecmp(opening.data(), kReference, opening.size()) == 0)
    return nullptr;
  return text;
}

// True when the text's leading blank ended the styled run before it: the
// parse drops a run's trailing blank and owes it to the next text, so the
// run's last text stops one byte short of that text, where its own blank
// still stands in the buffer.
bool opensWithBlankOf(const htmlimport_info* im, const htmlnode_info* run, const htmlnode_info* text) {
  const htmllexer_info* lexer = im->ParseLexer;
  if (im->InPre || !hasText(im, text) || lexer->Buffer[text->TextStart] != ' ' || !styled(run)) return false;
  const htmlnode_info* end = runEndText(im, run);
  return end && end->TextEnd + 1 == text->TextStart && lexer->Buffer[end->TextEnd] == ' ';
}

// A blank between styled runs belongs to the run before it: the text that
// ends that run carries it, and the blank itself writes nothing. A blank
// the parse moved out of the run after it stays that run's.
bool followsStyledRun(const htmlimport_info* im, const htmlnode_info* node) {
  const htmlnode_info* p = node->Previous;
  return p && styled(p) && runEndText(im, p) && !runOfMovedBlank(im, node);
}

// Whether the run's last text takes a blank at its end: a lone blank after
// the run, or the blank the parse moved out of the run into the text that
// follows it.
bool endsRunBeforeBlank(const htmlimport_info* im, const htmlnode_info* node) {
  for (const htmlnode_info* n = node; n->Parent && !n->Next && styled(n->Parent); n = n->Parent) {
    const htmlnode_info* after = n->Parent->Next;
    if (!after || after->Type != NodeText) continue;
    if (LexerNodeText(im->ParseLexer, after) == " " ? !runOfMovedBlank(im, after)
                                                    : opensWithBlankOf(im, n->Parent, after))
      return true;
  }
  return false;
}

// Text of the lexer's buffer is UTF-8 unless the parse read its input raw.
bool rawParse(const htmlimport_info* im) {
  const htmllexer_info* lexer = im->ParseLexer;
  return lexer && lexer->Input && lexer->Input->Encoding == EncodingRaw;
}

// The text's way into the host set. The buffer's text is UTF-8 unless the
// parse read its input raw (its bytes are then copied unchanged); text that
// reads the same in both sets is copied, and the translator (loaded once for
// the import, on the first character that needs it) takes the rest; when it
// cannot be loaded, the import fails with the load's status and nothing of
// its walk is written.
class HostTextWay {
 public:
  explicit HostTextWay(htmlimport_info* im) : im_(im), raw_(rawParse(im)) {}
  HostTextWay(const HostTextWay&) = delete;
  HostTextWay& operator=(const HostTextWay&) = delete;

  // True when the n bytes of from are written as they stand into room
  // bytes or more: put would copy them unchanged.
  bool unchanged(const char* from, uint32_t n, uint32_t room) const {
    return !raw_ && n <= std::min<uint32_t>(room, 0xFFFE) && HostSameTextPrefix(from, n) == n;
  }

  // n bytes of from into out + written (room bytes in all); returns the
  // bytes written.
  uint32_t put(const char* from, uint32_t n, char* out, uint32_t written, uint32_t room) {
    if (!raw_) {
      const uint32_t limit = std::min<uint32_t>(room - written, 0xFFFE);
      const uint32_t same = static_cast<uint32_t>(std::min<size_t>(HostSameTextPrefix(from, n), limit));
      std::memcpy(out + written, from, same);
      if (same == n) return same;
      return same + rest(from + same, n - same, out + written + same, room - written - same, limit - same, same);
    }
    return rest(from, n, out + written, room - written, std::min<uint32_t>(room - written, 0xFFFE), 0);
  }

 private:
  // What follows the text copied as it stands (same bytes of it): n bytes
  // of from into out, room bytes there, limit of them for the translator.
  [[gnu::noinline]] uint32_t rest(const char* from, uint32_t n, char* out, uint32_t room, uint32_t limit,
                                  uint32_t same) {
    uint16_t got = 0;
    const HostCharset* set = translator();
    if (set)
      got = HostCharsetTranslate(XLATE_SET_TO_HOST, set, from, static_cast<uint16_t>(n), out,
                                 static_cast<uint16_t>(limit));
    if (got == 0 && (same == 0 || !set)) {
      got = static_cast<uint16_t>(std::min(n, room));
      std::memcpy(out, from, got);
    }
    return got;
  }

  // Asked once for the text: when it cannot be loaded, the failure is the
  // import's status (the bytes copied meanwhile are never stored).
  const HostCharset* translator() {
    if (!raw_ && !tried_) {
      tried_ = true;
      set_ = RunTextCharset(im_);
    }
    return set_;
  }

  htmlimport_info* im_;
  bool raw_;
  bool tried_ = false;
  const HostCharset* set_ = nullptr;
};

// One piece of text into out, through the way into the host set, in pre
// text each CR and LF a NUL (a line break). Returns the bytes written.
uint32_t convertPiece(HostTextWay& way, const char* src, uint32_t length, bool pre, char* out, uint32_t room) {
  if (!pre) return length != 0 ? way.put(src, length, out, 0, room) : 0;
  uint32_t written = 0;
  auto put = [&](const char* from, uint32_t n) {
    if (n != 0) written += way.put(from, n, out, written, room);
  };
  uint32_t start = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (src[i] != '\r' && src[i] != '\n') continue;
    put(src + start, i - start);
    if (written < room) out[written++] = '\0';
    start = i + 1;
  }
  put(src + start, length - start);
  return written;
}

// Where a piece of at most kPieceBytes ends: never inside a UTF-8 character.
uint32_t pieceEnd(const char* src, uint32_t length) {
  if (length <= kPieceBytes) return length;
  uint32_t cut = kPieceBytes;
  while (cut > 1 && (static_cast<uint8_t>(src[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Attachment references "(See attached file: 'name')" naming a file the note
// holds become the file's icon hotspot. True when the node needs nothing
// more; otherwise *from is where its ordinary text begins (0: all of it),
// so that text around the references is shown once and never dropped.
[[gnu::noinline]] bool importAttachmentReferences(alterctx_info* c, htmlimport_info* im, std::string_view t,
                                                  HostTextWay& way, size_t* from, STATUS* status) {
  static const char kLead[] = "See attached file: '";
  *from = 0;
  const size_t n = t.size();
  if (n == 0 || !c->noteHandle) return false;
  const size_t last = n - 1;
  size_t i = (n > 1 && t[0] == ' ' && t[1] == '(') ? 1 : 0;
  bool any = false;
  while (i < n && t[i] == '(' && last - i > 23) {
    const size_t close = t.find(')', i + 21);
    if (close == std::string_view::npos || close - i < 24 || close - i > 149 ||
        strncasecmp(t.data() + i + 1, kLead, 20) != 0)
      break;
    const size_t nameLength = std::min<size_t>(close - 1 - (i + 21), 127);
    char name[kAttachmentNameSize];
    const uint32_t got =
        convertPiece(way, t.data() + i + 21, static_cast<uint32_t>(nameLength), false, name, sizeof name - 1);
    name[got] = '\0';
    if (!FindAttachmentName(c->noteHandle, name, 1)) break;
    const STATUS built = BuildFileHotspotRecords(name, name, name, 1, "AlreadyAttached='Yes'", c);
    if (built != NOERROR) {
      *status = built;
      break;
    }
    any = true;
    size_t next = close + 1;
    while (next < n && t[next] == ' ') ++next;
    if (next == n) return true;
    if (t[next] != '(' || last - next <= 23) {
      *from = close + 1;
      return false;
    }
    i = next;
  }
  *from = any ? i : 0;
  return false;
}

// The CSS font shorthand, read as CSS writes it: words for style, variant,
// weight and stretch, then the size (a line height after a slash passed
// over), then the family list, whose first face is taken. A word that is
// none of these starts the family list.
void applyFontShorthand(alterctx_info* c, const htmlimport_info* im, const char* value, uint8_t* font) {
  std::string_view rest(value);
  auto isBlank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  auto skipBlanks = [&] {
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  };
  auto is = [](std::string_view word, const char* keyword) {
    return word.size() == std::strlen(keyword) && strncasecmp(word.data(), keyword, word.size()) == 0;
  };
  for (;;) {
    skipBlanks();
    if (rest.empty() || rest.front() == '"' || rest.front() == '\'') break;
    size_t end = 0;
    while (end < rest.size() && !isBlank(rest[end]) && rest[end] != ',' && rest[end] != '/') ++end;
    const std::string_view word = rest.substr(0, end);
    const char first = word.empty() ? '\0' : word.front();
    const bool number = (first >= '0' && first <= '9') || first == '.';
    if (is(word, "none")) {
      font[1] &= static_cast<uint8_t>(~(kUnderline | kStrike));
    } else if (is(word, "normal") || is(word, "lighter")) {
      font[1] &= static_cast<uint8_t>(~(kBold | kItalic));
    } else if (is(word, "italic") || is(word, "oblique")) {
      font[1] |= kItalic;
    } else if (is(word, "bold") || is(word, "bolder") ||
               (number && word.size() == 3 && word[1] == '0' && word[2] == '0' && first >= '6')) {
      font[1] |= kBold;
    } else if (number && word.size() == 3 && word[1] == '0' && word[2] == '0') {
      // a lighter weight: nothing to set
    } else if (is(word, "small-caps") || is(word, "inherit") || is(word, "initial") || is(word, "unset") ||
               word.find("condensed") != std::string_view::npos || word.find("expanded") != std::string_view::npos) {
      // variant, stretch and the global words change nothing here
    } else if (number || word.find("small") != std::string_view::npos ||
               word.find("large") != std::string_view::npos || is(word, "medium")) {
      const std::string size(word);
      font[3] = CssFontSizePoints(
          InheritCssFontSize(im->Units, cssfontsize_info{}, ReadCssFontSize(im->Units, size.c_str()), 0), font[3]);
      rest.remove_prefix(end);
      skipBlanks();
      if (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
        skipBlanks();
        while (!rest.empty() && !isBlank(rest.front()) && rest.front() != ',') rest.remove_prefix(1);
      }
      skipBlanks();
      break;
    } else {
      break;
    }
    rest.remove_prefix(end);
  }
  if (rest.empty()) return;
  char name[64];
  size_t n = 0;
  if (rest.front() == '"' || rest.front() == '\'') {
    const char quote = rest.front();
    rest.remove_prefix(1);
    while (n < rest.size() && rest[n] != quote) ++n;
  } else {
    n = 1;
    while (n < rest.size() && rest[n] != ',') ++n;
    while (n > 0 && isBlank(rest[n - 1])) --n;
  }
  n = std::min(n, sizeof name - 1);
  std::memcpy(name, rest.data(), n);
  name[n] = '\0';
  if (*name) font[0] = ItemFaceId(c, name);
}

// ParseColor with the last answer kept: the runs of a page repeat a few
// colours. The answer depends only on the text, the index handed in and the
// thread's colour vocabulary, which the memo holds.
STATUS parseRunColor(const char* text, uint16_t* index, uint32_t* rgb) {
  struct Memo {
    char text[32];
    size_t length = sizeof text;  // none kept
    uint16_t previous = 0;
    int32_t vocabulary = 0;
    STATUS status = NOERROR;
    uint16_t index = 0;
    uint32_t rgb = 0;
  };
  thread_local Memo memo;
  const size_t length = text ? strnlen(text, sizeof memo.text) : sizeof memo.text;
  if (length < sizeof memo.text && length == memo.length && *index == memo.previous &&
      ColorVocabulary == memo.vocabulary && std::memcmp(text, memo.text, length) == 0) {
    *index = memo.index;
    *rgb = memo.rgb;
    return memo.status;
  }
  const uint16_t previous = *index;
  const STATUS status = ParseColor(text, index, rgb);
  if (length < sizeof memo.text) {
    std::memcpy(memo.text, text, length);
    memo.length = length;
    memo.previous = previous;
    memo.vocabulary = ColorVocabulary;
    memo.status = status;
    memo.index = *index;
    memo.rgb = *rgb;
  }
  return status;
}

struct ColorRecord {
  bool present = false;
  uint16_t flags = 0;
  uint32_t rgb = 0;
};

// A background highlight's flags; 0 for a colour that has none.
uint16_t highlightFlags(const char* value) {
  struct Row {
    const char* names[4];
    uint16_t flags;
  };
  static const Row kRows[] = {
      {{"#ffffc2", "rgb(255,255,194)", "yellow", "green"}, 0x8000},
      {{"#ffe0e6", "rgb(255,224,230)", "pink", "red"}, 0x4000},
      {{"#e0ffff", "rgb(224,255,255)", "blue", "aqua"}, 0x2000},
  };
  for (const Row& r : kRows)
    for (const char* name : r.names)
      if (isValue(value, name)) return r.flags;
  return 0;
}

// The font elements above the run, the outermost first, each on its own
// stack level (im->FontDepth counts them). Out of line: most runs lie under
// none. False when there are none.
[[gnu::noinline]] bool applyFontElements(alterctx_info* c, htmlimport_info* im, const runstyle_info* style,
                                         uint8_t* font) {
  std::vector<htmlnode_info*> fonts;
  for (htmlnode_info* f = style->font; f;) {
    fonts.push_back(f);
    const runstyle_info* above = RunStyleOf(im, f->Parent);
    f = above ? above->font : nullptr;
  }
  bool sizeSet = false;
  for (auto f = fonts.rbegin(); f != fonts.rend(); ++f) {
    if (im->FontDepth > 0) std::memcpy(font, FontStackFont(im, im->FontDepth), 4);
    for (im->AttrCursor = (*f)->Attributes; im->AttrCursor; im->AttrCursor = im->AttrCursor->Next) {
      const htmlattr_info* a = im->AttrCursor;
      if (!a->Name || !a->Value) continue;
      const bool face = strcasecmp(a->Name, "face") == 0, size = strcasecmp(a->Name, "size") == 0;
      if ((face || size) && !sizeSet) {
        font[3] = 12;
        sizeSet = true;
      }
      if (face) {
        HeapText own(FindStyleValue(*f, "font-family", nullptr, nullptr));
        char name[33];
        FontFaceName(own ? own.text : a->Value, name);
        font[0] = ImportFaceId(c, im, name);
      } else if (size) {
        font[3] = FontSizeValue(im, a->Value, font[3]);
      } else if (strcasecmp(a->Name, "color") == 0) {
        const size_t n = std::min(std::strlen(a->Value), sizeof im->FontColorText - 1);
        std::memcpy(im->FontColorText, a->Value, n);
        im->FontColorText[n] = '\0';
      }
    }
    if (!DeepenFontStack(im)) NoteStatus(im, STS_OUT_OF_MEMORY);
    std::memcpy(FontStackFont(im, im->FontDepth), font, 4);
  }
  return !fonts.empty();
}

// A CSS text-decoration value on the run's font bits.
[[gnu::noinline]] void applyDecoration(const char* decoration, uint8_t* font) {
  if (contains(decoration, "none")) {
    font[1] &= static_cast<uint8_t>(~(kUnderline | kStrike));
  } else {
    if (contains(decoration, "underline")) font[1] |= kUnderline;
    if (contains(decoration, "line-through")) font[1] |= kStrike;
  }
}

// The run's colour: a link's own colour value only (none: the link colour),
// else a font element's colour; an RGB colour gets a COLOR record. True
// when a colour value was found.
[[gnu::noinline]] bool applyRunColor(htmlimport_info* im, const char* value, bool underLink, uint8_t* font,
                                     ColorRecord* color) {
  SessionWorkState* ws = im->Session->WorkState;
  auto takeColor = [&](const char* text, bool mustParse) {
    uint16_t index = font[2];
    uint32_t rgb = 0;
    if (parseRunColor(text, &index, &rgb) != NOERROR && mustParse) return false;
    ws->ParsedColor.index = index;
    ws->ParsedColor.rgb = rgb;
    return true;
  };
  if (value && *value) {
    if (takeColor(value, true)) {
      if (ws->ParsedColor.rgb == 0 && font[2] == 0 && im->FontColorText[0]) takeColor(im->FontColorText, false);
      font[2] = static_cast<uint8_t>(ws->ParsedColor.index);
      *color = {true, kColorIsRGB, ws->ParsedColor.rgb};
    }
    return true;
  }
  if (underLink) {
    font[2] = 4;
  } else if (im->FontColorText[0] && takeColor(im->FontColorText, true)) {
    font[2] = static_cast<uint8_t>(ws->ParsedColor.index);
    *color = {true, kColorIsRGB, ws->ParsedColor.rgb};
  }
  return false;
}

// A background highlight up to the enclosing cell: true when it made the
// colour record (none was there).
[[gnu::noinline]] bool applyBackground(const char* value, ColorRecord* color) {
  bool highlightMade = false;
  if (!color->present) {
    *color = {true, 0, 0};
    highlightMade = true;
  }
  if (const uint16_t flags = highlightFlags(value)) color->flags = flags;
  else if (highlightMade) color->present = false;
  return highlightMade;
}

// The run's COLOR record into record; true when the run goes on in the
// bracket of the run before it (see ImportTextNode), whose text and end
// are then handed back. Out of line: most runs have no colour record.
[[gnu::noinline]] bool goesOnInBracket(htmlimport_info* im, uint16_t bracket, const uint8_t* font,
                                       const ColorRecord& color, uint8_t record[8], pendrec_info** breakText,
                                       pendrec_info** bracketEnd) {
  const uint8_t bytes[8] = {static_cast<uint8_t>(SIG_CD_COLOR), 8, static_cast<uint8_t>(color.flags),
                            static_cast<uint8_t>(color.flags >> 8), RGBRed(color.rgb),
                            static_cast<uint8_t>(color.rgb >> 8), static_cast<uint8_t>(color.rgb >> 16), 0};
  std::memcpy(record, bytes, sizeof bytes);
  if (!LastColorBracket(im, breakText, bracketEnd)) return false;
  const pendrec_info* text = *breakText;
  return text->signature == bracket && text->length == 9 && text->data()[8] == 0 &&
         std::memcmp(text->data() + 4, font, 4) == 0 && text->next()->length == sizeof bytes &&
         std::memcmp(text->next()->data(), bytes, sizeof bytes) == 0;  // next: its COLOR
}

// Appends the run's text, cut into pieces that fit a text record.
STATUS appendRunText(htmlimport_info* im, const uint8_t* header, HostTextWay& way, const char* src,
                     uint32_t length, bool pre, bool appendBlank, const htmlnode_info* node) {
  char* out = im->Session->TextBuffer;
  constexpr auto room = static_cast<uint32_t>(kTextBufferSize - 1);
  STATUS status = NOERROR;
  bool first = true;
  while (length > 0 || first) {
    const uint32_t cut = pieceEnd(src, length);
    // Text that reads the same in the host set goes into its record from
    // where it stands, unless a blank is added to it.
    const char* text = out;
    uint32_t written;
    if (!pre && way.unchanged(src, cut, room)) {
      text = src;
      written = cut;
    } else {
      written = convertPiece(way, src, cut, pre, out, room);
    }
    src += cut;
    length -= cut;
    const bool lastPiece = length == 0;
    // A lone blank after a styled run went with that run.
    if (first && lastPiece && written == 1 && text[0] == ' ' && followsStyledRun(im, node)) return status;
    if (lastPiece && appendBlank && (written == 0 || text[written - 1] != ' ')) {
      if (text != out) std::memcpy(out, text, written);
      text = out;
      out[written++] = ' ';
    }
    im->Session->TextLength = static_cast<uint16_t>(written);
    const STATUS s = AppendTextRecord(text, written, header, im);
    if (status == NOERROR) status = s;
    im->Session->TextLength = 0;
    first = false;
  }
  return status;
}

// The run's font was built in place of the current font; the stack levels
// the font elements filled get the run's font and colour, and the font in
// force before the run comes back.
void restoreFontStack(htmlimport_info* im, uint8_t* font, uint16_t savedDepth, bool storeRun) {
  if (im->FontDepth == 0) return;
  if (storeRun) {
    *FontStackColor(im, im->FontDepth) = im->Session->WorkState->ParsedColor.rgb;
    std::memcpy(FontStackFont(im, im->FontDepth), font, 4);
  }
  im->FontDepth = savedDepth;
  std::memcpy(font, FontStackFont(im, savedDepth), 4);
}

}  // namespace

STATUS ImportTextNode(alterctx_info* c, htmlimport_info* im, htmlnode_info* node) {
  if (!c || !im || !node || !im->Session || !im->ParseLexer) return NOERROR;
  if (node->TextEnd == 0 || node->TextStart >= node->TextEnd) return NOERROR;
  std::string_view whole = LexerNodeText(im->ParseLexer, node);
  if (whole.empty()) return NOERROR;
  // Blanks between an empty anchor or a block and a block (or the end of
  // the block around them) show nothing, as blanks between two blocks; so
  // do blanks that only empty anchors follow there.
  if (!im->InPre && node->Type == NodeText && IsBlankString(whole)) {
    const htmlnode_info* previous = node->Previous;
    const auto block = [](const htmlnode_info* n) { return n && n->Tag && (n->Tag->Model & BreaksParagraph); };
    if (IsEmptyAnchor(im, previous) || block(previous)) {
      const htmlnode_info* next = NextShownSibling(im, node);
      const htmlnode_info* parent = node->Parent;
      if (block(next) || (!next && parent && parent->Tag && !(parent->Tag->Model & ModelInline))) return NOERROR;
    }
  }
  // The blank the parse moved here out of the styled run before went with
  // that run's text.
  if (whole.size() > 1 && whole[0] == ' ' && opensWithBlankOf(im, node->Previous, node)) whole.remove_prefix(1);
  // A blank moved out of the run it opens goes with that run's text (the
  // run follows the blank).
  if (whole.back() == ' ' && node->Next && textTakingMovedBlank(im, node)) {
    if (whole.size() == 1) return NOERROR;
    whole.remove_suffix(1);
  }
  SessionWorkState* ws = im->Session->WorkState;

  uint8_t scratch[8] = {};
  uint8_t* font = CurrentImportFont(c);
  const uint8_t* header = font ? font - 4 : nullptr;
  if (!font) font = scratch + 4;
  std::memcpy(font, kRunStartFont, 4);
  ws->ParsedColor.rgb = 0;

  // A blank between styled runs takes the style of the run before it.
  htmlnode_info* run = node;
  htmlnode_info* previous = node->Previous;
  if (const htmlnode_info* opened = node->TextEnd - node->TextStart == 1 ? runOfMovedBlank(im, node) : nullptr)
    run = opened->FirstChild;  // the run held nothing else: the blank alone takes its style
  else if (whole[0] == ' ' && allBlanks(whole) && (isStart(previous, "font") || isStart(previous, "span")) &&
           previous->FirstChild)
    run = previous->FirstChild;
  htmlnode_info* parent = run->Parent;

  HostTextWay way(im);
  STATUS status = NOERROR;
  size_t from = 0;
  // Only text that opens with a parenthesis can be a reference.
  if ((whole[0] == '(' || (whole.size() > 1 && whole[0] == ' ' && whole[1] == '(')) &&
      importAttachmentReferences(c, im, whole, way, &from, &status))
    return status;
  const std::string_view text = whole.substr(from);

  // What the elements above the run say, answered once per element.
  TrimRunStyles(im);
  const runstyle_info* style = RunStyleOf(im, parent);
  bool underLink = style && style->link;
  if (!style) {
    NoteStatus(im, STS_OUT_OF_MEMORY);
    static const runstyle_info kNone{};
    style = &kNone;
    underLink = IsLinkStart(parent);
  }

  // Headings.
  if (style->heading) {
    font[1] |= kBold;
    font[3] = style->heading;
  }

  // Font elements, the outermost first, each on its own stack level.
  const uint16_t savedDepth = im->FontDepth;
  im->FontDepth = 0;
  const bool fontsFound = style->font && applyFontElements(c, im, style, font);
  im->AttrCursor = nullptr;

  // Text decoration: phrase elements add, the nearest CSS value decides.
  font[1] |= style->decorationBelow;
  const bool decorationFound = style->decoration != nullptr;
  if (decorationFound) applyDecoration(style->decoration, font);
  font[1] |= style->decorationAbove;

  bool weightFound = false, cssStyleFound = false;
  if (const runanswer_info& v = style->any[RunWeight]; v.value) {
    weightFound = true;
    if (v.kind >= STYLE_FOUND_ELEMENT1 || contains(v.value, "bold")) font[1] |= kBold;
    else if (contains(v.value, "lighter")) font[1] &= static_cast<uint8_t>(~kBold);
  }
  if (const runanswer_info& v = style->any[RunItalic]; v.value) {
    cssStyleFound = v.kind == STYLE_FOUND_PROPERTY;
    if (v.kind >= STYLE_FOUND_ELEMENT1 || contains(v.value, "italic")) font[1] |= kItalic;
  }
  if (const runanswer_info& v = style->any[RunShift]; v.value) {
    if (v.kind == STYLE_FOUND_ELEMENT1) font[1] |= kSubscript;
    if (v.kind == STYLE_FOUND_ELEMENT1 + 1) font[1] |= kSuperscript;
  }

  // Size: the heading's, else the nearest CSS size below a sized font element.
  bool sizeFound = false;
  if (im->HeadingPointSize > 0) {
    font[3] = static_cast<uint8_t>(std::min<uint16_t>(im->HeadingPointSize, 255));
  } else if (style->size) {
    sizeFound = true;
    font[3] = CssFontSizePoints(style->fontSize, font[3]);
  }

  // Colour: a link's own colour only; an RGB colour gets a COLOR record.
  ColorRecord color;
  bool colorFound = false;
  if (const char* v = (underLink ? style->own : style->any)[RunColor].value; v || underLink || im->FontColorText[0])
    colorFound = applyRunColor(im, v, underLink, font, &color);

  im->RightToLeft = 0;
  const char* direction = style->any[RunDirection].value;
  const bool directionFound = direction != nullptr;
  if (direction && isValue(direction, "rtl")) im->RightToLeft = 1;

  // Family: the nearest CSS family below a font element with a face; tt
  // and pre text are monospace.
  const bool monospace = style->monospace;
  const char* family = style->family;
  if (monospace) {
    font[0] = 4;
  } else if (family) {
    font[0] = RunFamilyFace(c, im, family);
  } else if (im->InPre) {
    font[0] = 4;
  }

  // Background highlight, looked for up to the enclosing cell.
  const bool backgroundFound = style->background != nullptr;
  const bool highlightMade = backgroundFound && applyBackground(style->background, &color);

  const bool anyFound = fontsFound || decorationFound || sizeFound || colorFound || directionFound ||
                        family != nullptr || backgroundFound || weightFound || cssStyleFound || monospace;
  if (highlightMade || !anyFound) {
    if (const char* v = style->any[RunFont].value) {
      applyFontShorthand(c, im, v, font);
    } else if (const htmlattr_info* size = FindAttribute(run, "size"); size && size->Value) {
      font[3] = FontSizeValue(im, size->Value, font[3]);
    }
  }
  if (im->HeadingPointSize > 0) font[1] |= kBold;

  // Writing.
  if (text == " " && followsStyledRun(im, node)) {
    restoreFontStack(im, font, savedDepth, false);
    return status;
  }
  const uint16_t bracket = im->RightToLeft ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
  auto keep = [&status](STATUS s) {
    if (status == NOERROR) status = s;
  };
  // After a line break that ends a run of the same font and colour the run
  // goes on in that run's bracket: a span that holds breaks comes back as
  // the one run the export wrote it from.
  uint8_t colorRecord[8] = {};
  pendrec_info *breakText = nullptr, *bracketEnd = nullptr;
  const bool goesOn = color.present && goesOnInBracket(im, bracket, font, color, colorRecord, &breakText, &bracketEnd);
  const char* src = text.data();
  uint32_t length = static_cast<uint32_t>(text.size());
  const htmllexer_info* lexer = im->ParseLexer;
  if (!im->InPre && from == 0 && parent && parent->FirstChild == node && parent->TextStart < node->TextStart &&
      parent->TextStart < lexer->BufferLength && lexer->Buffer[parent->TextStart] == ' ') {
    src = lexer->Buffer + parent->TextStart;
    length = node->TextEnd - parent->TextStart;
  } else if (from == 0 && parent && parent->FirstChild == node && parent->TextStart == node->TextStart &&
             textTakingMovedBlank(im, parent->Previous) == node) {
    --src;
    ++length;
  }
  // A browser shows no blank at the start of a paragraph or of a line after
  // a break, whichever way the parse kept it (in a p, in a run that opens
  // the block, in a monospaced span): left there, it would go out bare in
  // one export and in a span in the next, and come back only from the span.
  // A run of blanks alone stays: it gives a break that follows it the run's
  // font; after a break blanks alone show nothing.
  if (!im->InPre && length > 0 && *src == ' ') {
    const bool paragraph = OpensParagraph(im);
    if (paragraph || FollowsLineBreak(im)) {
      uint32_t blanks = 0;
      while (blanks < length && src[blanks] == ' ') ++blanks;
      if (blanks == length && !paragraph) {
        restoreFontStack(im, font, savedDepth, false);
        return status;
      }
      if (blanks < length) {
        src += blanks;
        length -= blanks;
      }
    }
  }
  std::optional<ColorBracketAppend> inRun;
  if (goesOn) inRun.emplace(im, breakText, bracketEnd);
  else if (color.present) keep(AppendBeginRecord(bracket, 0, im));
  const bool appendBlank = endsRunBeforeBlank(im, node);
  keep(appendRunText(im, header, way, src, length, im->InPre != 0, appendBlank, node));
  if (color.present && !goesOn) {
    uint8_t* record = reinterpret_cast<uint8_t*>(im->Session->ValueSlot1);
    std::memcpy(record, colorRecord, sizeof colorRecord);
    NoteStatus(im, AppendPendingRecord(record, static_cast<uint8_t>(SIG_CD_COLOR), 8, im));
    keep(AppendEndRecord(bracket, 0, im));
  }
  restoreFontStack(im, font, savedDepth, true);
  return status;
}

namespace {

// The link builders write a link's text through the import when the anchor
// named its text node.
int renderLinkText(alterctx_info* c, void* import, STATUS* status) {
  auto* im = static_cast<htmlimport_info*>(import);
  if (!im || !im->LinkTextNode || im->LinkTextNode->Type != NodeText) return 0;
  const STATUS s = ImportTextNode(c, im, im->LinkTextNode);
  if (status) *status = s;
  return 1;
}

const bool linkTextHookInstalled = [] {
  linkimporthooks_info hooks = CurrentLinkImportHooks();
  hooks.renderLinkText = &renderLinkText;
  SetLinkImportHooks(hooks);
  return true;
}();

}  // namespace
