/*
 * Turns attribute records and border records into HTML and CSS text. One path cuts six texts out
 * of an attribute record, writes five as escaped attributes and adds the sixth as free text, then
 * appends the whole at the end of the output. The other reads a border record at fixed offsets and
 * builds declarations, which two entry points deliver to a session slot or a caller's buffer.
 */
#include "export/html_attributes.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/option_strings.h"
#include "core/session.h"
#include "core/status.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/output_pipeline.h"
#include "export/record_bytes.h"
#include "export/text_runs.h"

namespace {
constexpr uint32_t kTexts = 26;
// The order in which the texts lie in the record; the attributes are written in a different order.
enum Text { kId, kClass, kStyle, kTitle, kOther, kName, kTextCount };

const char* const kTableOnlyProperties[] = {"Caption=",    "TarnoDataTable=", "TarnoTH=", "TarnoTHEAD=",
                                            "TarnoTBODY=", "TarnoTFOOT=",     "src="};

// The six texts of the record, each cut to what the record holds.
void recordTexts(const recnode_info* record, std::string_view (&texts)[kTextCount]) {
  // The length words stand at offsets 4 to 14, and the texts follow each other from 26. In a
  // record of 40 bytes with lengths 10 and 8, the second text is cut to 4 and the later ones come
  // out empty. The views point into the record's data and last only as long as it does.
  size_t at = kTexts;
  for (int i = 0; i < kTextCount; ++i) {
    size_t length = RecordWord(record, 4 + 2 * static_cast<uint32_t>(i));
    if (!record->data || at >= record->length) length = 0;
    else if (length > record->length - at) length = record->length - at;
    texts[i] = length ? std::string_view(reinterpret_cast<const char*>(record->data + at), length) : std::string_view();
    at += length;
  }
}

// An other text with the table-only properties taken out, after a blank.
void appendOther(std::string& out, std::string text) {
  for (const char* property : kTableOnlyProperties)
    if (!text.empty()) {
      text.push_back('\0');
      RemoveProperty(text.data(), property);
      // RemoveProperty edits in place, so the length is measured again up to the first NUL.
      text.resize(std::char_traits<char>::length(text.c_str()));
    }
  if (text.empty()) return;
  if (text[0] != ' ') out.push_back(' ');
  out += text;
}

}  // namespace

std::string QuoteBareValues(std::string_view text) {
  std::string out;
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '=' && !open && (i + 1 >= text.size() || (text[i + 1] != '"' && text[i + 1] != '\''))) {
      out += "=\"";
      open = true;
    } else if (open && (c == '"' || c == '\'')) {
      // A raw quote here would end the value early.
      out += "&quot;";
    } else if (open && c == ' ') {
      out += "\" ";
      open = false;
    } else {
      out.push_back(c);
    }
  }
  if (open) out.push_back('"');
  return out;
}

STATUS WriteIdNameAttributes(const recnode_info* record, xmlgen_info* ctx, const char* replacementOther) {
  if (!record || !ctx) return STS_BAD_ARGUMENT;
  std::string_view texts[kTextCount];
  recordTexts(record, texts);
  std::string out;
  static const struct {
    Text text;
    const char* name;
  } kOrder[] = {{kId, " id=\""}, {kName, " name=\""}, {kClass, " class=\""}, {kStyle, " style=\""}, {kTitle, " title=\""}};
  for (const auto& a : kOrder) {
    if (texts[a.text].empty()) continue;
    out += a.name;
    EscapeTextInto(ctx, texts[a.text].data(), texts[a.text].size(), 1, 0, 0, out);
    out.push_back('"');
  }
  if (!texts[kOther].empty()) {
    // A replacement takes precedence over the quoting flag, and an empty one writes nothing.
    if (replacementOther)
      appendOther(out, replacementOther);
    else if (ctx->flags2 & GEN2_AUTO_QUOTE_PARAMS)
      out += " " + QuoteBareValues(texts[kOther]);
    else
      appendOther(out, std::string(texts[kOther]));
  }
  if (out.empty()) return NOERROR;
  SeekOutputEnd(ctx);
  return AppendOutput(ctx, out.data(), out.size());
}

namespace {
const char* const kBorderStyles[] = {"none", "solid", "double", "inset", "outset", "ridge", "groove", "dotted", "dashed"};

std::string borderCss(const recnode_info* b) {
  std::string out = " ";
  if (!b) return out;
  char text[160];
  const uint16_t style = RecordWord(b, 8);
  const bool shadow = RecordWord(b, 22) & 0x1;
  out += "border-style:";
  // A shadow turns styles 0 and 1 into inset; numbers from 9 up fall back to solid.
  out += shadow && style <= 1 ? "inset" : style < 9 ? kBorderStyles[style] : "solid";
  out += ";";
  const uint8_t r = RecordByte(b, 44), g = RecordByte(b, 45), bl = RecordByte(b, 46);
  // Black under a shadow becomes light grey even when the colour flag is set.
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
      // CSS wants top, right, bottom, left: top 1, left 2, bottom 3, right 4 gives "1px 4px 3px
      // 2px".
      std::snprintf(text, sizeof text, "%s: %upx %upx %upx %upx;", name, top, right, bottom, left);
    }
    out += text;
  };
  const uint16_t top = RecordWord(b, 10), left = RecordWord(b, 12), bottom = RecordWord(b, 14), right = RecordWord(b, 16);
  // The shadow widens the right and bottom edges: an even width of 2 gives "2px 12px 12px 2px".
  // Even widths from 12 up are written unchanged below.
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
  return out;
}
}  // namespace

STATUS WriteBorderCSS(const recnode_info* border, xmlgen_info* ctx) {
  if (!ctx || !ctx->session) return NOERROR;
  const std::string css = borderCss(border);
  // Text longer than the slot is cut. Option lookups write to the same slot, so use the value
  // before the next one.
  std::snprintf(ctx->session->ValueSlot2, sizeof ctx->session->ValueSlot2, "%s", css.c_str());
  return NOERROR;
}

size_t BorderCssText(xmlgen_info*, const recnode_info* border, char* out, size_t size) {
  if (!border || !out || size == 0) return 0;
  const std::string css = borderCss(border).substr(1);
  // A text that does not fit is refused whole: 0 is returned and out stays untouched.
  if (css.size() + 1 > size) return 0;
  std::memcpy(out, css.c_str(), css.size() + 1);
  return css.size();
}
