// Draining a generation's output buffer: translation into the output
// character set, quoted-printable encoding, and the flush that wraps the
// text into lines and sends it to the caller's file, a spill part file, the
// caller's text callback, or keeps it in the buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_charset.h"
#include "host/host_types.h"

struct xmlgen_info;

// Writes length bytes and a NUL at the cursor and moves the cursor past
// them. 263 when they do not fit the buffer: nothing is written and the
// context's outputStatus records it.
STATUS AppendOutput(xmlgen_info* ctx, const char* text, size_t length);

// Moves the cursor back to to, leaving the text after it in place (a
// later flush still clears it).
void MoveOutputBack(xmlgen_info* ctx, char* to);

STATUS TranslateOutputCharset(xmlgen_info* ctx, int final);
STATUS EncodeOutputTransfer(xmlgen_info* ctx, int final);
STATUS FlushOutput(xmlgen_info* ctx, int final);
// Translation (when on), quoted-printable (when on), then the flush, all
// with the same final flag; stops at the first failure, which the context's
// outputStatus keeps.
STATUS RunFlushSequence(xmlgen_info* ctx, int final);

// Ends the generation's spill part: a part held in memory stays there for
// the attach; a part in its file has the file closed. A close the system
// refuses may have lost the part's text: ERR_HOST_IO, kept in the context's
// outputStatus, so the conversion fails rather than attach it.
STATUS CloseSpillFile(xmlgen_info* ctx);

// How the line breaker cuts and ends lines.
enum class LineEnd : uint8_t { None, CrLf, Lf, Nul };
struct linewrap_info {
  uint16_t lineLength;   // above 0
  bool quotedPrintable;  // the text is encoded: soft breaks, no escape split, at most 76 per line
  LineEnd lineEnd;
  bool nlMode;  // line feeds inside a line become NUL bytes (without quoted-printable)
  bool textGoesOn = false;  // a later flush continues the text: its last line stays open
  // The set the text's bytes are in (null: the host set); lines are cut
  // between whole characters only.
  const HostCharset* charset = nullptr;
  bool plainText = false;  // no markup: '<' and '&' are letters, a forced cut is a line end
};
// Mail relays take lines of at most this many bytes before CR LF (RFC 5321)
// and cut longer ones anywhere; no plain output line is longer.
constexpr size_t kMailLineMax = 998;
// Where a plain text's reader stands in the markup. Carried from one flush
// to the next: a flush may end inside a tag, a quoted value, a comment, a
// character reference or a style element.
struct markup_position {
  bool insideTag = false;
  uint8_t quote = 0;     // the quote of the attribute value the text is in, or 0
  uint8_t tagPhase = 0;  // after "<": 0 start, 1 "<!", 2 "<!-", 3 the name, 4 the attributes
  bool elementTag = false;  // "<" and a name or "</": white space may stand before its ">"
  bool closingTag = false;
  bool slash = false;       // the last attribute byte was '/' (an empty element: "<br />")
  uint8_t nameLength = 0;
  char name[9] = {};  // the tag's name, lower case, while it is short
  bool comment = false;
  uint8_t dashes = 0;    // '-' just read inside a comment
  uint8_t rawText = 0;   // inside a style, script, title or textarea element: no markup but its end tag
  int8_t rawMatch = -1;  // bytes of that end tag read so far
  uint8_t refLength = 0;  // inside a character reference: its bytes so far
};
// What a plain (not encoded) text's breaker carries from one flush to the next.
struct linewrap_state : markup_position {
  size_t column = 0;     // bytes already on the open output line
  size_t outColumn = 0;  // the same line as its reader gets it (host text goes out in UTF-8)
  bool afterCr = false;   // the last byte written was CR
};
// The line block WrapOutputLines assembles each line in.
inline size_t LineBlockSize(uint16_t lineLength) { return static_cast<size_t>(lineLength) + 1024; }
// Cuts text[0, n) into lines, assembling each in lineBlock (at least
// LineBlockSize bytes), and appends each with its line end to out.
// Encoded text is cut anywhere (its soft breaks vanish when decoded); plain
// text only at white space or between a tag's attributes, so that the line
// ends change nothing a reader shows, and a line runs longer than the line
// length when it has no such place, up to kMailLineMax: there a line ends
// before a tag's ">", else inside an empty comment ("<!--" line end "-->"),
// else (plain text, or no such place) between two whole characters and
// outside a character reference where it can. A line feed of the text is a
// line end of the kind asked for. state (may be null) carries a plain text's
// breaker across flushes.
// Runs of plain bytes go through the breaker whole; off, every byte takes
// the one-at-a-time road, which tests hold the runs against.
extern bool WrapTakesRuns;
void WrapOutputLines(const uint8_t* text, size_t n, const linewrap_info& settings, char* lineBlock,
                     size_t blockSize, std::string& out, linewrap_state* state = nullptr);
