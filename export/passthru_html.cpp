#include <cstring>
#include <string>

#include "core/option_strings.h"
#include "core/session.h"
#include "core/status.h"
#include "export/font_runs.h"
#include "export/generation_context.h"
#include "export/generator.h"
#include "export/output_pipeline.h"
#include "core/record_bytes.h"
#include "export/text_runs.h"
#include "host/host_charset.h"

namespace {
// Passthru HTML is copied as written, but a character outside ASCII goes
// out as a character reference: its host bytes belong to no output set.
std::string passthruText(const char* text, size_t length) {
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < length;) {
    if (p[i] == 0) {
      out.append("\r\n");
      ++i;
    } else if (p[i] < 0x80 && !HostTextIsLeadByte(nullptr, p[i])) {
      out.push_back(static_cast<char>(p[i]));
      ++i;
    } else {
      char32_t code = 0xFFFD;
      size_t n = host::decodeHostChar(p + i, length - i, &code);
      AppendCharacterReference(out, static_cast<uint32_t>(code));
      i += n ? n : 1;
    }
  }
  return out;
}
}  // namespace

STATUS CopyPassthruHTML(xmlgen_info* ctx, uint16_t) {
  if (!ctx || !ctx->buffer) return STS_BAD_ARGUMENT;
  SeekOutputEnd(ctx);
  STATUS status = NOERROR;
  while (!status && ctx->currentRecord && ctx->currentRecord->signature != SIG_CD_HTMLEND &&
         WithinRange(ctx->currentRecord, ctx->lastRecord)) {
    recnode_info* n = ctx->currentRecord;
    if (IsTextRecord(n) && n->length > 8) {
      uint32_t length = 0;
      const char* text = RecordText(n, &length);
      std::string out = passthruText(text, length);
      status = AppendOutput(ctx, out.data(), out.size());
      if (!status && ctx->flushThreshold && BufferedLength(ctx) > (ctx->flushThreshold > 7 ? ctx->flushThreshold - 7 : 0))
        status = FlushGenerated(ctx, 0);
    } else if (n->signature == SIG_CD_PARAGRAPH && ctx->NewlineOnParagraph) {
      status = AppendOutput(ctx, "\r\n", 2);
    }
    // The last record of the list is copied too; the walk then ends.
    ctx->currentRecord = n->next;
  }
  return status;
}
