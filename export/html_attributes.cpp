#include "export/html_attributes.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/option_strings.h"
#include "core/status.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/output_pipeline.h"
#include "export/record_bytes.h"
#include "export/text_runs.h"

namespace {
constexpr uint32_t kTexts = 26;
enum Text { kId, kClass, kStyle, kTitle, kOther, kName, kTextCount };

const char* const kTableOnlyProperties[] = {"Caption=",    "TarnoDataTable=", "TarnoTH=", "TarnoTHEAD=",
                                            "TarnoTBODY=", "TarnoTFOOT=",     "src="};

// The six texts of the record, each cut to what the record holds.
void recordTexts(const recnode_info* record, std::string_view (&texts)[kTextCount]) {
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
      text.resize(std::char_traits<char>::length(text.c_str()));
    }
  if (text.empty()) return;
  if (text[0] != ' ') out.push_back(' ');
  // The text stays attribute markup, but never ends the element it is in.
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (static_cast<unsigned char>(c) < 0x20)
      out.push_back(' ');
    else
      out.push_back(c);
  }
}

// Bare values quoted: name=value becomes name="value".
void appendQuoted(std::string& out, std::string_view text) {
  out.push_back(' ');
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
      out += "&quot;";
    } else if (open && c == ' ') {
      out += "\" ";
      open = false;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (open) out.push_back('"');
}
}  // namespace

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
    if (replacementOther)
      appendOther(out, replacementOther);
    else if (ctx->flags2 & GEN2_AUTO_QUOTE_PARAMS)
      appendQuoted(out, texts[kOther]);
    else
      appendOther(out, std::string(texts[kOther]));
  }
  if (out.empty()) return NOERROR;
  SeekOutputEnd(ctx);
  return AppendOutput(ctx, out.data(), out.size());
}
