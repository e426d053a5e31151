// Draining a generation's output buffer: translation into the output
// character set, quoted-printable encoding, and the flush that wraps the
// text into lines and sends it to the caller's file, a spill part file, the
// caller's text callback, or keeps it in the buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_types.h"

struct xmlgen_info;

// Writes length bytes and a NUL at the cursor and moves the cursor past
// them. 263 when they do not fit the buffer: nothing is written and the
// context's outputStatus records it.
STATUS AppendOutput(xmlgen_info* ctx, const char* text, size_t length);

STATUS TranslateOutputCharset(xmlgen_info* ctx, int final);
STATUS EncodeOutputTransfer(xmlgen_info* ctx, int final);
STATUS FlushOutput(xmlgen_info* ctx, int final);
// Translation (when on), quoted-printable (when on), then the flush, all
// with the same final flag; stops at the first failure, which the context's
// outputStatus keeps.
STATUS RunFlushSequence(xmlgen_info* ctx, int final);

// How the line breaker cuts and ends lines.
enum class LineEnd : uint8_t { None, CrLf, Lf, Nul };
struct linewrap_info {
  uint16_t lineLength;   // above 0
  bool quotedPrintable;  // the text is encoded: soft breaks, no escape split, at most 76 per line
  LineEnd lineEnd;
  bool nlMode;  // line feeds inside a line become NUL bytes (without quoted-printable)
  bool textGoesOn = false;  // a later flush continues the text: its last line stays open
};
// What a plain (not encoded) text's breaker carries from one flush to the
// next: a flush may end inside a tag, a quoted value or a line.
struct linewrap_state {
  bool insideTag = false;
  uint8_t quote = 0;   // the quote of the attribute value the text is in, or 0
  size_t column = 0;   // bytes already on the open output line
};
// The line block WrapOutputLines assembles each line in.
inline size_t LineBlockSize(uint16_t lineLength) { return static_cast<size_t>(lineLength) + 1024; }
// Cuts text[0, n) into lines, assembling each in lineBlock (at least
// LineBlockSize bytes), and appends each with its line end to out.
// Encoded text is cut anywhere (its soft breaks vanish when decoded); plain
// text only at white space or between a tag's attributes, so that the line
// ends change nothing a reader shows, and a line runs longer than the line
// length when it has no such place. state (may be null) carries a plain
// text's breaker across flushes.
void WrapOutputLines(const uint8_t* text, size_t n, const linewrap_info& settings, char* lineBlock,
                     size_t blockSize, std::string& out, linewrap_state* state = nullptr);
