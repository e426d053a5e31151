/*
 * Builds one HTML or XHTML element from the record under the cursor, for rules, anchors and form
 * fields. Each function reads its values at fixed offsets of the record, puts the element together
 * in a string and gives it to write in one piece. The context's kind decides between the HTML and
 * XHTML spelling of empty elements. The rule and the anchor move the cursor on even if the write
 * failed, while the field leaves that to its caller.
 */
#include "export/rules_anchors_fields.h"

#include <cstdio>
#include <string>

#include "core/colors.h"
#include "core/signatures.h"
#include "core/status.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/list_definitions.h"
#include "export/output_pipeline.h"
#include "core/record_bytes.h"
#include "export/text_runs.h"

namespace {
constexpr uint32_t kRuleFlags = 4, kRuleWidth = 8, kRuleHeight = 10, kRuleColor = 12;
constexpr uint32_t kPabAlignment = 6;
constexpr uint32_t kAnchorNameLength = 4, kAnchorName = 10;
constexpr uint32_t kFieldType = 6, kDefaultLength = 22, kTranslationLength = 24, kValidationLength = 28,
                   kNameLength = 30, kFieldVariable = 36;
constexpr uint16_t kColorRgb = 0x0001;

bool xhtml(const xmlgen_info* ctx) { return ctx->kind != GEN_KIND_HTML; }
// A twip is 1/1440 inch and a CSS pixel 1/96 inch. The division rounds down: 1440 gives 96, 15
// gives 1 and 14 gives 0.
unsigned pixels(uint16_t twips) { return static_cast<unsigned>(twips) * 96u / 1440u; }

STATUS write(xmlgen_info* ctx, const std::string& text) {
  SeekOutputEnd(ctx);
  // An output failure that was there before is not reported again for this element; one that
  // arises during the append is, even if AppendOutput itself answered 0.
  const STATUS outputBefore = ctx->outputStatus;
  STATUS status = AppendOutput(ctx, text.data(), text.size());
  if (!status && !outputBefore && ctx->outputStatus) status = ctx->outputStatus;
  return status;
}

// A COLOR record in RGB form directly after the rule, or one record further.
const recnode_info* ruleColor(const recnode_info* rule) {
  const recnode_info* n = rule->next;
  // The length test covers bytes 4 to 6, which the caller reads as red, green and blue.
  for (int i = 0; i < 2 && n; ++i, n = n->next)
    if (n->signature == SIG_CD_COLOR && n->length >= 7 && (RecordWord(n, 2) & kColorRgb)) return n;
  return nullptr;
}
}  // namespace

STATUS WriteHorizontalRule(xmlgen_info* ctx) {
  if (!ctx || !ctx->currentRecord) return STS_BAD_ARGUMENT;
  const recnode_info* rule = ctx->currentRecord;
  // The flags are a 32-bit value read as two words, the low one first.
  const uint32_t flags = RecordWord(rule, kRuleFlags) | (static_cast<uint32_t>(RecordWord(rule, kRuleFlags + 2)) << 16);
  char text[64];
  std::string out = "<hr";
  // A percentage is written as stored, 50 as "50%"; otherwise the width is in twips, so 7200
  // becomes 480.
  if (flags & HRULE_WIDTH_PERCENT)
    std::snprintf(text, sizeof text, " width=\"%u%%\"", static_cast<unsigned>(RecordWord(rule, kRuleWidth)));
  else
    std::snprintf(text, sizeof text, " width=\"%u\"", pixels(RecordWord(rule, kRuleWidth)));
  out += text;
  std::snprintf(text, sizeof text, " size=\"%u\"", pixels(RecordWord(rule, kRuleHeight)));
  out += text;
  const recnode_info* def = nullptr;
  // The rule has no alignment of its own and takes that of the paragraph reference before it;
  // without one the attribute is left out.
  if (FindEarlierPabReference(ctx, rule, &def) && def) {
    switch (RecordWord(def, kPabAlignment)) {
      case 0: out += " align='left'"; break;
      case 1: out += " align='right'"; break;
      case 3: out += " align='center'"; break;
      default: break;  // justified: no hr alignment says so
    }
  }
  if (flags & HRULE_NO_SHADE) out += xhtml(ctx) ? " noshade=\"noshade\"" : " noshade";
  out += " style=\"color: ";
  if (const recnode_info* c = ruleColor(rule)) {
    std::snprintf(text, sizeof text, "rgb(%d,%d,%d)", c->data[4], c->data[5], c->data[6]);
    out += text;
  } else {
    char color[kColorTextSize + 8] = {};
    ColorIndexToText(RecordWord(rule, kRuleColor), color, 1);
    out += color;
  }
  out += xhtml(ctx) ? ";\" />" : ";\">";
  const STATUS status = write(ctx, out);
  ctx->currentRecord = ctx->currentRecord->next;
  return status;
}

STATUS WriteNamedAnchor(xmlgen_info* ctx) {
  if (!ctx || !ctx->currentRecord) return STS_BAD_ARGUMENT;
  const recnode_info* anchor = ctx->currentRecord;
  size_t length = RecordWord(anchor, kAnchorNameLength);
  const size_t room = anchor->data && anchor->length > kAnchorName ? anchor->length - kAnchorName : 0;
  // The stated length is cut to what the record holds: 15 bytes with the name at offset 10 leave
  // room for 5.
  if (length > room) length = room;
  std::string out = "<a name=\"";
  if (length) EscapeTextInto(ctx, reinterpret_cast<const char*>(anchor->data + kAnchorName), length, 1, 0, 0, out);
  out += "\"></a>";
  const STATUS status = write(ctx, out);
  ctx->currentRecord = ctx->currentRecord->next;
  return status;
}

STATUS WriteFieldElement(xmlgen_info* ctx, uint16_t) {
  if (!ctx || !ctx->currentRecord) return STS_BAD_ARGUMENT;
  const recnode_info* field = ctx->currentRecord;
  const uint16_t type = RecordWord(field, kFieldType);
  if (type != FIELD_TYPE_RICH_TEXT && type != FIELD_TYPE_TEXT && type != FIELD_TYPE_TEXT_LIST) return NOERROR;
  // The name follows the three formulas; a name that the record does not hold writes nothing.
  const size_t at = static_cast<size_t>(kFieldVariable) + RecordWord(field, kDefaultLength) +
                    RecordWord(field, kTranslationLength) + RecordWord(field, kValidationLength);
  // Formulas of 4, 0 and 2 bytes put the name at 36 + 6 = 42; with a length of 5 the record must
  // have at least 47 bytes.
  const size_t length = RecordWord(field, kNameLength);
  if (!field->data || at + length > field->length) return NOERROR;
  std::string name;
  EscapeTextInto(ctx, reinterpret_cast<const char*>(field->data + at), length, 1, 0, 0, name);
  if (type == FIELD_TYPE_RICH_TEXT)
    return write(ctx, "<textarea name=\"" + name + "\" rows=\"7\" cols=\"50\"></textarea>");
  return write(ctx, "<input name=\"" + name + "\" value=\"\"" + (xhtml(ctx) ? " />" : ">"));
}
