// The text-run hand-over of the alteration engine. A run is taken whole:
// its font is read, or it is cut into pieces around the matches of a search
// text, the pieces outside the matches keeping the run's own look and the
// matches (or their replacements) taking the action's font. The run's
// records in the item's list are never changed: a walk that fails later
// leaves the cached item as it was.
#include "engine/text_runs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/font_specs.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/session.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "engine/chunk_types.h"
#include "engine/edit_cases.h"
#include "core/rt_chunk.h"
#include "engine/text_search.h"

textrun_info CollectTextRun(recnode_info* from) {
  textrun_info run;
  for (recnode_info* n = from; n; n = n->next) {
    run.stop = n;
    switch (n->signature) {
      case SIG_CD_BEGIN: run.begin = n; break;
      case SIG_CD_TEXTEFFECT: run.effect = n; break;
      case SIG_CD_COLOR: run.color = n; break;
      case SIG_CD_END: run.end = n; return run;
      case SIG_CD_TEXT:
        run.text = n;
        if (!run.begin) return run;
        break;
      default: break;
    }
  }
  return run;
}

bool StartsTextRun(const uint8_t* record, uint16_t signature, uint32_t length) {
  return signature == SIG_CD_TEXT || signature == SIG_CD_TEXTEFFECT ||
         (signature == SIG_CD_BEGIN && BlockTypeOf(record, length) == SIG_CD_TEXT);
}

namespace {

void putFont(uint8_t* p, const fontid_info& f) {
  p[0] = f.face;
  p[1] = f.attributes;
  p[2] = f.color;
  p[3] = f.pointSize;
}
fontid_info fontAt(const uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }

std::vector<uint8_t> copyOf(const recnode_info* n) {
  return n ? std::vector<uint8_t>(n->data, n->data + n->length) : std::vector<uint8_t>();
}

// Writes the records of a run as they stand, from its first record to its stop.
STATUS writeUnchanged(recnode_info* from, const textrun_info& run, alterctx_info* c) {
  for (recnode_info* n = from; n; n = n->next) {
    if (c->rewrite && n->length > 0) {
      STATUS s = WriteRecord(n->data, n->signature, n->length, &c->writer);
      if (s != NOERROR) return s;
    }
    if (n == run.stop) break;
  }
  return NOERROR;
}

// The pieces of one searched run: the old look is the run as it was, the
// new look the run's font after the action's change.
class RunPieces {
 public:
  RunPieces(const textrun_info& run, alterctx_info* c) : run_(run), c_(c) {
    std::memcpy(oldHead_, run.text->data, 8);
    std::memcpy(newHead_, oldHead_, 8);
    oldEffect_ = copyOf(run.effect);
    oldColor_ = copyOf(run.color);
    hasOwnColor_ = run.color && run.color->length >= 2 + sizeof(ColorValue);
    if (hasOwnColor_) std::memcpy(&value_, run.color->data + 2, sizeof value_);
    font_ = fontAt((run.effect && run.effect->length >= 8 ? run.effect : run.text)->data + 4);
    // Working copies: the parsed specs stay as the driver made them.
    c->fontChanges[2] = c->fontChanges[0];
    c->fontMasks[2] = c->fontMasks[0];
    colorSource_ = &c->fontChanges[2];
    apply(c->fontChanges[2], c->fontMasks[2]);
  }

  // A further change over the first (the twin action's font slot).
  void apply(fontchange_info& change, const fontmask_info& mask) {
    ApplyFontChangeToRun(&font_, hasOwnColor_ ? &value_ : nullptr, &hasColor_, &hasEffect_, change, mask);
    putFont(newHead_ + 4, font_);
    if (!hasOwnColor_ && (change.colorValue.flags != 0)) colorSource_ = &change;
  }

  STATUS writeOld(const char* bytes, uint32_t length) {
    STATUS s = NOERROR;
    if (!oldEffect_.empty()) s = write(oldEffect_);
    if (s == NOERROR && run_.begin) s = WriteRecord(run_.begin->data, run_.begin->signature, run_.begin->length, &c_->writer);
    if (s == NOERROR) s = WriteTextRun(bytes, length, oldHead_, &c_->writer);
    if (s == NOERROR && !oldColor_.empty()) s = write(oldColor_);
    if (s == NOERROR && run_.end) s = WriteRecord(run_.end->data, run_.end->signature, run_.end->length, &c_->writer);
    if (s == NOERROR) ++written_;
    return s;
  }

  STATUS writeNew(const char* bytes, uint32_t length) {
    STATUS s = NOERROR;
    if (hasEffect_) {
      std::vector<uint8_t> effect = oldEffect_.size() >= 8 ? oldEffect_ : std::vector<uint8_t>(8, 0);
      effect[0] = 0xC3;
      effect[1] = 0xFF;
      if (oldEffect_.size() < 8) effect[2] = 8;
      putFont(effect.data() + 4, font_);
      s = write(effect);
    }
    if (s == NOERROR && hasColor_) s = WriteBeginRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_TEXT, &c_->writer);
    if (s == NOERROR) s = WriteTextRun(bytes, length, newHead_, &c_->writer);
    if (s == NOERROR) MarkItemModified(c_);
    if (s == NOERROR && hasColor_) {
      std::vector<uint8_t> color = oldColor_;
      if (hasOwnColor_) {
        std::memcpy(color.data() + 2, &value_, sizeof value_);
      } else {
        color.assign(kColorRecordLength, 0);
        color[0] = static_cast<uint8_t>(SIG_CD_COLOR);
        color[1] = kColorRecordLength;
        std::memcpy(color.data() + 2, &colorSource_->colorValue, sizeof(ColorValue));
      }
      s = write(color);
      if (s == NOERROR) s = WriteEndRecord(BEGIN_VERSION_HOTSPOT, SIG_CD_TEXT, &c_->writer);
    }
    if (s == NOERROR) ++written_;
    return s;
  }

  int written() const { return written_; }

 private:
  STATUS write(const std::vector<uint8_t>& record) {
    const uint16_t signature = record[1] == 0xFF ? static_cast<uint16_t>(record[0] | (record[1] << 8)) : record[0];
    return WriteRecord(record.data(), signature, static_cast<uint32_t>(record.size()), &c_->writer);
  }

  const textrun_info& run_;
  alterctx_info* c_;
  uint8_t oldHead_[8];  // the run's own head, kept here and not in the item
  uint8_t newHead_[8];
  std::vector<uint8_t> oldEffect_;
  std::vector<uint8_t> oldColor_;
  bool hasOwnColor_ = false;
  ColorValue value_{};
  fontid_info font_{};
  uint32_t hasColor_ = 0;
  uint32_t hasEffect_ = 0;
  const fontchange_info* colorSource_ = nullptr;
  int written_ = 0;
};

// Highlights (2373) or replaces (2392, 2399) the matches of text2 in the
// run. True when the run was taken (written here); false leaves it whole.
STATUS searchRun(const textrun_info& run, alterctx_info* c, bool* taken) {
  *taken = false;
  if (!c->text2 || c->number1 == 0) return NOERROR;
  const char* text = reinterpret_cast<const char*>(run.text->data + 8);
  const uint32_t length = run.text->length - 8;
  if (length == 0) return NOERROR;  // an empty run keeps its font: written as it is
  QuelmRTChunk* chunk = c->chunk;
  LSXLsiSession* s = c->session;
  const uint16_t searchLength = static_cast<uint16_t>(strnlen(c->text2, c->number1));
  if (searchLength == 0) return NOERROR;

  RunPieces pieces(run, c);
  if (c->action == ACT_IMPORT_TEXT && chunk && chunk->stringSlots[1] && *chunk->stringSlots[1]) {
    fontchange_info pair[2] = {};
    fontmask_info masks[2] = {};
    if (ParseFontSpec(chunk->stringSlots[1], nullptr, c->writer.item, pair, masks) == NOERROR) {
      c->fontChanges[3] = pair[0];
      c->fontMasks[3] = masks[0];
      pieces.apply(c->fontChanges[3], c->fontMasks[3]);
    }
  }
  const char* replacement = c->text1 ? c->text1 : "";
  const size_t replacementWhole = strnlen(replacement, 0xFFFF);

  uint32_t at = 0;
  STATUS status = NOERROR;
  TextMatches found = RunTextMatches(c, text, length, c->text2, searchLength);
  uint32_t offset = 0;
  uint16_t matched = 0;
  while (found.Next(&offset, &matched)) {
    *taken = true;
    if (offset > at) status = pieces.writeOld(text + at, offset - at);
    if (status != NOERROR) return status;
    const char* match = text + offset;
    if (c->action == ACT_HIGHLIGHT_TEXT) {
      status = pieces.writeNew(match, matched);
    } else {
      const size_t keep = std::min<size_t>(matched, kValueSlotSize - 1);
      std::memcpy(s->ValueSlot1, match, keep);
      s->ValueSlot1[keep] = '\0';
      size_t used = c->subCode ? std::min<size_t>(c->subCode, replacementWhole) : replacementWhole;
      if (c->action == ACT_IMPORT_TEXT) used = std::min<size_t>(matched, replacementWhole);
      // An empty replacement leaves no empty run behind.
      if (used > 0) status = pieces.writeNew(replacement, static_cast<uint32_t>(used));
      else MarkItemModified(c);
    }
    if (status != NOERROR) return status;
    at = offset + matched;
  }
  if (!*taken) return NOERROR;
  if (at < length || pieces.written() == 0) status = pieces.writeOld(text + at, length - at);
  return status;
}

STATUS answerFont(const textrun_info& run, alterctx_info* c) {
  const recnode_info* source = run.effect && run.effect->length >= 8 ? run.effect : run.text;
  char* out = c->session->ValueSlot3;
  STATUS s = FontToText(fontAt(source->data + 4), run.color ? run.color->data : nullptr,
                        run.color ? run.color->length : 0, c->writer.item, out, kValueSlotSize, c->subCode);
  const size_t n = strnlen(out, kValueSlotSize);
  if (n > 0 && out[n - 1] == ' ') out[n - 1] = '\0';
  c->found = 1;
  return s != NOERROR ? s : STS_END_OF_WALK;  // the first run of the target answers
}

}  // namespace

STATUS AlterTextRun(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* c) {
  c->consumedThrough = 0;
  recnode_info* node = c->currentNode;
  if (!node || node->data != record) return STS_GENERIC_FAILURE;
  const textrun_info run = CollectTextRun(node);
  if (!run.text || run.text->length < 8) return STS_GENERIC_FAILURE;  // no run: the record stands alone

  alteremit_info emit{record, signature, length, nullptr};
  switch (c->action) {
    case ACT_TEXT_RUN_QUERY:
      if (c->found) return NOERROR;
      return answerFont(run, c);
    case ACT_CHANGE_FONT:
    case ACT_HIGHLIGHT:
      return ChangeFontCase(&emit, c);
    case ACT_FONT_IN_USE:
      return FontInUseCase(&emit, c);
    case ACT_HIGHLIGHT_TEXT:
    case ACT_REPLACE_TEXT_QUICK:
    case ACT_IMPORT_TEXT: {
      bool taken = false;
      STATUS status = searchRun(run, c, &taken);
      if (status != NOERROR) return status;
      if (taken) {
        c->consumedThrough = run.stop->sequence;
        return NOERROR;
      }
      break;
    }
    default: break;
  }
  // The action took nothing from the run: it goes on as it was.
  STATUS status = writeUnchanged(node, run, c);
  c->consumedThrough = run.stop->sequence;
  return status;
}
