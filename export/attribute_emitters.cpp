/*
 * Decodes border and HTML attribute records into the text of a start tag. The attribute texts are
 * cut out of the record as views, then escaped, quoted or stripped of private properties, gathered
 * in one string and written at the end of the output. Border CSS is built by a single appending
 * routine, which the other border functions wrap to return it, copy it to a buffer or leave it in
 * the session. The views point into the record's bytes, so the record must outlive them.
 */
#include "export/attribute_emitters.h"

#include <cstdio>
#include <cstring>

#include "core/option_strings.h"
#include "core/session.h"
#include "core/status.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/output_pipeline.h"
#include "core/record_bytes.h"
#include "export/text_runs.h"

namespace {
// The texts start here. The six length words, at offsets 4 to 14, lie inside these bytes, so a
// record this long has them all.
constexpr uint32_t kAttrHeader = 26;

// Properties the engine keeps in the other text for itself; they never
// reach the page.
const char* const kPrivateProperties[] = {"Caption=",    "TarnoDataTable=", "TarnoTH=", "TarnoTHEAD=",
                                          "TarnoTBODY=", "TarnoTFOOT=",     "src="};

std::string withoutPrivateProperties(std::string_view text) {
  std::string copy(text);
  for (const char* p : kPrivateProperties) {
    if (copy.empty() || copy[0] == '\0') break;
    RemoveProperty(copy.data(), p);
    // The removal shortens the text in place but not the string's size, which is taken again from
    // the NUL.
    copy.resize(std::strlen(copy.c_str()));
  }
  return copy;
}

std::string autoQuoted(std::string_view text) { return std::string(" ").append(QuoteBareValues(text)); }
}  // namespace

// One pass, where open means inside a quote added here: border=0 width=5 becomes border="0"
// width="5". Values already quoted keep their quotes.
std::string QuoteBareValues(std::string_view text) {
  std::string out;
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (open && (c == '"' || c == '\'')) {
      out += "&quot;";
    } else if (open && c == ' ') {
      out += "\" ";
      open = false;
    } else if (!open && c == '=' && !(i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\''))) {
      // An equals sign at the very end opens a value too, which the close after the loop makes
      // empty: a= becomes a="".
      out += "=\"";
      open = true;
    } else {
      out.push_back(c);
    }
  }
  if (open) out.push_back('"');
  return out;
}

// Texts follow one another without gaps: lengths 3 and 5 put id at bytes 26 to 28 and the class at
// 29 to 33.
htmlattr_texts ReadHtmlAttributeTexts(const recnode_info* record) {
  htmlattr_texts t;
  if (!record || !record->data || record->length < kAttrHeader) return t;
  std::string_view* fields[6] = {&t.id, &t.className, &t.style, &t.title, &t.other, &t.name};
  uint32_t at = kAttrHeader;
  for (int i = 0; i < 6; ++i) {
    uint32_t n = RecordWord(record, 4 + 2 * i);
    if (at >= record->length) n = 0;
    // The cut keeps at from passing the record's length, so this unsigned subtraction cannot wrap.
    if (n > record->length - at) n = record->length - at;
    std::string_view v(reinterpret_cast<const char*>(record->data + at), n);
    // A stored text may carry its terminator: the text ends there.
    const size_t nul = v.find('\0');
    *fields[i] = nul == std::string_view::npos ? v : v.substr(0, nul);
    // Steps by the stored length, not the text's, or a terminator would shift every later text.
    at += n;
  }
  return t;
}

std::string BorderCSSText(const recnode_info* b) {
  std::string out;
  AppendBorderCSSText(b, out);
  return out;
}

// The blank is written even for a null record; BorderCssText counts on it when it drops the first
// character.
void AppendBorderCSSText(const recnode_info* b, std::string& out) {
  out += ' ';
  if (!b) return;
  static const char* const kStyles[] = {"none", "solid", "double", "inset", "outset", "ridge", "groove", "dotted", "dashed"};
  char text[160];
  const uint16_t style = RecordWord(b, 8);
  const bool shadow = RecordWord(b, 22) & 0x1;
  out += "border-style:";
  // A shadow turns styles 0 and 1 into inset; a number past the table becomes solid.
  out += shadow && style <= 1 ? "inset" : style < 9 ? kStyles[style] : "solid";
  out += ";";
  const uint8_t r = RecordByte(b, 44), g = RecordByte(b, 45), bl = RecordByte(b, 46);
  // Black under a shadow gives way to light grey, even when bit 0 of word 42 selects the record's
  // colour.
  if (shadow && r == 0 && g == 0 && bl == 0) {
    out += "border-color:rgb(211,211,211);";
  } else if (RecordWord(b, 42) & 0x1) {
    std::snprintf(text, sizeof text, "border-color:rgb(%d,%d,%d);", r, g, bl);
    out += text;
  } else if (shadow) {
    out += "border-color:rgb(211,211,211);";
  }
  // CSS lengths carry their unit: a bare number is no length outside quirks mode.
  auto four = [&](const char* name, uint16_t top, uint16_t left, uint16_t bottom, uint16_t right, bool always) {
    if (top == left && left == bottom && bottom == right) {
      if (!always && top == 0) return;
      std::snprintf(text, sizeof text, "%s:%upx;", name, top);
    } else {
      // CSS wants top, right, bottom, left, unlike the parameters: 1, 2, 3, 4 gives 1px 4px 3px
      // 2px.
      std::snprintf(text, sizeof text, "%s: %upx %upx %upx %upx;", name, top, right, bottom, left);
    }
    out += text;
  };
  const uint16_t top = RecordWord(b, 10), left = RecordWord(b, 12), bottom = RecordWord(b, 14), right = RecordWord(b, 16);
  // The shadow is drawn as wide right and bottom sides: an even width of 1 gives 1px 12px 12px
  // 1px. Even widths from 12 up are written as they are.
  if (shadow && top == left && left == bottom && bottom == right && top <= 11) {
    std::snprintf(text, sizeof text, "border-width: %upx %upx %upx %upx;", top, 12u, 12u, static_cast<unsigned>(top));
    out += text;
  } else if (shadow && !(top == left && left == bottom && bottom == right)) {
    out += "border-width:0px 12px 12px 0px;";
  } else {
    four("border-width", top, left, bottom, right, true);
  }
  four("margin", RecordWord(b, 34), RecordWord(b, 36), RecordWord(b, 38), RecordWord(b, 40), false);
  four("padding", RecordWord(b, 26), RecordWord(b, 28), RecordWord(b, 30), RecordWord(b, 32), false);
}

size_t BorderCssText(xmlgen_info*, const recnode_info* border, char* out, size_t size) {
  if (!border || !out || size == 0) return 0;
  const std::string css = BorderCSSText(border).substr(1);
  // The NUL needs room too; out stays untouched when the text does not fit.
  if (css.size() + 1 > size) return 0;
  std::memcpy(out, css.c_str(), css.size() + 1);
  return css.size();
}

STATUS WriteBorderCSS(const recnode_info* border, xmlgen_info* ctx) {
  if (!ctx || !ctx->session) return NOERROR;
  const std::string css = BorderCSSText(border);
  // Longer CSS is cut to the slot, leaving a byte for the NUL.
  const size_t n = std::min(css.size(), sizeof ctx->session->ValueSlot2 - 1);
  std::memcpy(ctx->session->ValueSlot2, css.data(), n);
  ctx->session->ValueSlot2[n] = '\0';
  return NOERROR;
}

// Quotes stay, since the text holds whole name="value" pairs; NULs are dropped.
std::string NeutralAttributeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c != '\0')
      out.push_back(c);
  }
  return out;
}

STATUS WriteIdNameAttributes(const recnode_info* record, xmlgen_info* ctx, const char* replacementOther) {
  if (!ctx) return STS_BAD_ARGUMENT;
  const htmlattr_texts t = ReadHtmlAttributeTexts(record);
  std::string out;
  const std::pair<const char*, std::string_view> attrs[] = {
      {" id=\"", t.id}, {" name=\"", t.name}, {" class=\"", t.className}, {" style=\"", t.style}, {" title=\"", t.title}};
  for (const auto& [open, value] : attrs) {
    if (value.empty()) continue;
    out += open;
    EscapeTextInto(ctx, value.data(), value.size(), 1, 0, 0, out);
    out.push_back('"');
  }
  // The other text only when the record has one; a replacement stands in its place.
  std::string other;
  // A replacement wins over the auto-quote flag. Auto-quoted text goes straight to out, as it
  // already has its blank and its references.
  if (!t.other.empty()) {
    if (replacementOther)
      other = withoutPrivateProperties(replacementOther);
    else if (ctx->flags2 & GEN2_AUTO_QUOTE_PARAMS)
      out += autoQuoted(t.other);
    else
      other = withoutPrivateProperties(t.other);
  }
  if (!other.empty()) {
    if (other[0] != ' ') out.push_back(' ');
    out += NeutralAttributeText(other);
  }
  if (out.empty()) return NOERROR;
  SeekOutputEnd(ctx);
  return AppendOutput(ctx, out.data(), out.size());
}
