/*
 * Turns host-charset text into markup text, one character at a time, and appends the result to a
 * string or to the output pipeline. AppendEscapedText is a thin wrapper: it collects the escaped
 * text from EscapeTextInto and hands it on in one piece. When asked to evaluate, the input is
 * treated as a formula first and its result is what gets escaped. A character without a shorter
 * form goes through hostCode and leaves as a numeric reference.
 */
#include <cstdio>
#include <cstring>

#include "core/session.h"
#include "core/status.h"
#include "export/computed_text.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/output_pipeline.h"
#include "host/host_charset.h"

namespace {
// The session's text buffer holds at most this many formula bytes.
constexpr size_t kFormulaMax = kTextBufferSize - 1;

// The preset 0xFFFD, the replacement character, is the answer whenever the decoder stores no code
// of its own.
uint32_t hostCode(const uint8_t* bytes, size_t n) {
  char32_t cp = 0xFFFD;
  host::decodeHostChar(bytes, n, &cp);
  return static_cast<uint32_t>(cp);
}

bool xmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}
}  // namespace

// A code XML does not allow is replaced, so code 1 comes out as reference 65533.
void AppendCharacterReference(std::string& out, uint32_t code) {
  char ref[16];
  std::snprintf(ref, sizeof ref, "&#%u;", xmlChar(code) ? code : 0xFFFDu);
  out.append(ref);
}

void EscapeTextInto(xmlgen_info* ctx, const char* text, size_t length, int noBreaks, int blanksAsSpaces, int evaluate,
                    std::string& out) {
  // Declared outside the block because text may point into it until the loop ends.
  std::string computed;
  if (evaluate && length) {
    size_t n = std::min(length, kFormulaMax);
    if (ctx->session) {
      std::memcpy(ctx->session->TextBuffer, text, n);
      ctx->session->TextBuffer[n] = '\0';
      ctx->session->TextLength = static_cast<uint16_t>(n);
    }
    if (EvaluateComputedText(ctx, text, n, computed)) {
      text = computed.data();
      length = computed.size();
    } else {
      // A formula that fails is shown as its own text, cut to kFormulaMax bytes like the copy in
      // the session.
      length = n;  // the formula's own bytes
    }
  }
  // Positions are 16-bit in the stored forms; longer texts are cut there.
  if (length > 0xFFFF) length = 0xFFFF;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  // Face names escaped here are cached in font_runs.cpp under a key of these three flags, kind and
  // tabWidth. Any further context setting this function reads must join that key, or stale names
  // are reused.
  const bool spaceMode = (ctx->flags & GEN_PRESERVE_SPACES) != 0;
  const bool xmlEntities = (ctx->flags2 & GEN2_XML_ENTITIES) != 0;
  const bool noExtended = (ctx->flags1 & GEN1_NO_EXTENDED_SPECIALS) != 0;
  for (size_t i = 0; i < length;) {
    size_t n = HostTextByteCount(nullptr, text + i, static_cast<uint16_t>(length - i), 1);
    if (n == 0) {  // a character cut short by the end of the text
      AppendCharacterReference(out, 0xFFFD);
      break;
    }
    if (n > 1) {
      if (n == 3 && p[i] == 0x14 && p[i + 1] == 0x20 && p[i + 2] == 0xAC)
        out.append("&euro;");
      else if (n == 2 && p[i] == 0x01 && p[i + 1] == 0x76 && !noExtended)
        out.append("&trade;");
      else
        AppendCharacterReference(out, hostCode(p + i, n));
      i += n;
      continue;
    }
    const uint8_t b = p[i];
    if (b >= 0x80 && xmlEntities) {
      char ref[16];
      uint32_t code = hostCode(p + i, 1);
      std::snprintf(ref, sizeof ref, "&#x%x;", xmlChar(code) ? code : 0xFFFDu);
      out.append(ref);
      ++i;
      continue;
    }
    switch (b) {
      case 0:
        // A zero byte is a line break in the text. A break counts as cell content; depths past the
        // last slot share that slot. With noBreaks it vanishes.
        if (!noBreaks) {
          out.append(ctx->kind == GEN_KIND_HTML ? "<br>" : "<br />");
          ctx->cellEmpty[std::min<int>(ctx->tableDepth, kTableDepthSlots - 1)] = 0;
        }
        break;
      case '\t':
        if (ctx->tabWidth == 0)
          out.push_back('\t');
        else
          for (uint16_t t = 0; t < ctx->tabWidth; ++t) out.append("&nbsp;");
        break;
      case ' ':
        // With spaceMode, the lone blank in "a b  c" stays a blank while the two before c become
        // no-break spaces. A blank ending the text is converted too.
        if (blanksAsSpaces || (spaceMode && (i + 1 == length || p[i + 1] == ' '))) {
          // Leaves i on the run's last blank, since the shared increment after the switch steps
          // past it.
          while (true) {
            out.append("&nbsp;");
            if (i + 1 < length && p[i + 1] == ' ')
              ++i;
            else
              break;
          }
        } else {
          out.push_back(' ');
        }
        break;
      case '"': out.append("&quot;"); break;
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      // A single quote ends a single-quoted attribute as surely as a double one.
      case '\'': out.append("&#39;"); break;
      case 0x9C: out.append("&pound;"); break;
      case 0xA8: out.append("&iquest;"); break;
      case 0xA9:
        if (noExtended)
          AppendCharacterReference(out, hostCode(p + i, 1));
        else
          out.append("&reg;");
        break;
      case 0xAD: out.append("&iexcl;"); break;
      case 0xB8: out.append("&copy;"); break;
      case 0xBD: out.append("&cent;"); break;
      case 0xBE: out.append("&yen;"); break;
      case 0xFF: out.append("&nbsp;"); break;
      default:
        // What remains below 0x80 is control bytes and 0x7F; with noBreaks, CR and LF are dropped
        // rather than turned into blanks.
        if (b >= 0x21 && b <= 0x7E)
          out.push_back(static_cast<char>(b));
        else if (b >= 0x80)
          AppendCharacterReference(out, hostCode(p + i, 1));
        else if (!(noBreaks && (b == '\r' || b == '\n')))
          out.push_back(' ');  // a control byte reads as a blank
        break;
    }
    ++i;
  }
}

// Only this entry point checks ctx; callers of EscapeTextInto must pass a valid one. Text that
// escapes to nothing succeeds without touching the pipeline.
STATUS AppendEscapedText(xmlgen_info* ctx, const char* text, size_t length, int noBreaks, int blanksAsSpaces,
                         int evaluate) {
  if (!ctx) return STS_BAD_ARGUMENT;
  std::string out;
  EscapeTextInto(ctx, text, length, noBreaks, blanksAsSpaces, evaluate, out);
  return out.empty() ? NOERROR : AppendOutput(ctx, out.data(), out.size());
}
