// The attributes of an HTML attribute record written into the element a
// renderer has open.
#include <cstring>
#include <string>

#include "core/option_strings.h"
#include "core/signatures.h"
#include "core/status.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/hotspot_render.h"
#include "export/output_pipeline.h"
#include "export/record_bytes.h"

namespace {
constexpr uint32_t kHeadLength = 26;
// The order of the texts in the record: id, class, style, title, other, name.
enum Text { Id, Class, Style, Title, Other, Name, TextCount };

// Properties of the other text that belong to the table renderer or the
// picture, never to the element's markup.
const char* const kPrivateProperties[] = {"Caption=", "TarnoDataTable=", "TarnoTH=", "TarnoTHEAD=",
                                          "TarnoTBODY=", "TarnoTFOOT=", "src="};

void stripPrivate(std::string& other) {
  for (const char* name : kPrivateProperties)
    while (!other.empty() && RemoveProperty(other.data(), name)) other.resize(std::strlen(other.c_str()));
}

// The other text stays attribute markup, but never ends the element it is in.
void appendOther(std::string& out, const std::string& other) {
  if (other.empty()) return;
  if (other[0] != ' ') out.push_back(' ');
  for (char c : other) {
    if (c == '<')
      out.append("&lt;");
    else if (c == '>')
      out.append("&gt;");
    else if (static_cast<unsigned char>(c) < 0x20)
      out.push_back(' ');
    else
      out.push_back(c);
  }
}

void autoQuoted(std::string& out, const char* text, size_t length) {
  out.push_back(' ');
  bool open = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '<') {
      out.append("&lt;");
    } else if (c == '>') {
      out.append("&gt;");
    } else if (c == '=' && !open && !(i + 1 < length && (text[i + 1] == '"' || text[i + 1] == '\''))) {
      out.append("=\"");
      open = true;
    } else if (open && (c == '"' || c == '\'')) {
      out.append("&quot;");
    } else if (open && c == ' ') {
      out.append("\" ");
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
  if (!ctx || !record || !record->data || record->length < kHeadLength) return NOERROR;
  uint32_t lengths[TextCount];
  uint32_t offsets[TextCount];
  uint32_t at = kHeadLength;
  for (int i = 0; i < TextCount; ++i) {
    lengths[i] = RecordWord(record, 4 + 2 * i);
    offsets[i] = at;
    // A text that runs past the record is cut at its end.
    if (at >= record->length) lengths[i] = 0;
    else if (lengths[i] > record->length - at) lengths[i] = record->length - at;
    at += lengths[i];
  }
  auto textOf = [&](int i) { return reinterpret_cast<const char*>(record->data + offsets[i]); };

  std::string out;
  static const struct {
    Text text;
    const char* attribute;
  } kOrder[] = {{Id, " id=\""}, {Name, " name=\""}, {Class, " class=\""}, {Style, " style=\""}, {Title, " title=\""}};
  for (const auto& a : kOrder) {
    if (!lengths[a.text]) continue;
    out.append(a.attribute);
    EscapeTextInto(ctx, textOf(a.text), lengths[a.text], 1, 0, 0, out);
    out.push_back('"');
  }
  if (lengths[Other] || replacementOther) {
    if (replacementOther) {
      std::string other(replacementOther);
      stripPrivate(other);
      appendOther(out, other);
    } else if (ctx->flags2 & GEN2_AUTO_QUOTE_PARAMS) {
      autoQuoted(out, textOf(Other), lengths[Other]);
    } else {
      std::string other(textOf(Other), lengths[Other]);
      other.resize(std::strlen(other.c_str()));
      stripPrivate(other);
      appendOther(out, other);
    }
  }
  return out.empty() ? NOERROR : AppendOutput(ctx, out.data(), out.size());
}
