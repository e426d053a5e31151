/*
 * Links byte fixtures into a record list, hangs parsed levels and three recording handlers on a
 * walk context, and steps the matcher over the list. For each record the nesting counters are
 * updated first, then the matcher runs, then the record handler may be called. The handlers reach
 * the bench through a file-wide pointer set only during run(), which finally folds the logged
 * calls into text. Context and calls keep their state, so one bench serves one walk or one
 * positioning.
 */
#include "walk_bench.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/record_list.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/chunk_definitions.h"
#include "engine/chunk_types.h"
#include "core/rt_chunk.h"

namespace walktest {
namespace {

WalkBench* running = nullptr;

// Needs running to be set. The call is logged before failAt is compared, so a call made to fail
// still shows in calls; a null currentNode gives "$" instead of a number.
STATUS recordCall(char kind, alterctx_info* context) {
  std::string call = std::string(1, kind).append(context->currentNode ? std::to_string(context->recordNumber) : "$");
  running->calls.push_back(call);
  return call == running->failAt ? running->failStatus : static_cast<STATUS>(NOERROR);
}

STATUS onStart(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) { return recordCall('S', c); }
STATUS onRecord(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) { return recordCall('R', c); }
STATUS onEnd(const uint8_t*, uint16_t, uint32_t, alterctx_info* c) { return recordCall('E', c); }

// Folds consecutive numbers: 3, 4, 5, 8 gives "3-5,8". j moves to the last number of the run that
// starts at i, and i then continues behind it. Equal neighbours do not form a run.
std::string rangeText(const std::vector<uint32_t>& numbers) {
  std::string out;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(numbers[i]);
    if (j > i) out += std::string("-").append(std::to_string(numbers[j]));
    i = j + 1;
  }
  return out;
}

}  // namespace

WalkBench::WalkBench(const std::vector<Bytes>& records, const char* definition)
    : context_(new alterctx_info{}) {
  recnode_info* prev = nullptr;
  uint32_t sequence = 0;
  for (const Bytes& r : records) {
    auto* node = new recnode_info{};
    uint32_t length = 0;
    uint16_t signature = 0;
    // Later code relies on signature and length, so a fixture whose header does not parse ends the
    // process here.
    if (GSBR(r.data(), static_cast<uint32_t>(r.size()), &length, &signature) != NOERROR) std::abort();
    node->signature = signature;
    node->length = length;
    node->sequence = ++sequence;
    node->data = static_cast<uint8_t*>(std::malloc(r.size()));
    std::memcpy(node->data, r.data(), r.size());
    node->flags = RECNODE_OWNS_COPY;
    node->prev = prev;
    if (prev) prev->next = node;
    prev = node;
    nodes_.push_back(node);
  }
  chunk_ = new QuelmRTChunk(nullptr, nullptr);
  if (definition) {
    int single = 0;
    chunk_->state->levels = ParseChunkDefinition(nullptr, nullptr, definition, &single);
    chunk_->state->singleTarget = single;
    parsed_ = chunk_->state->levels != nullptr;
  } else {
    parsed_ = true;
  }
  // The walk links the levels and clears their matching state.
  chunkdef_info* before = nullptr;
  for (chunkdef_info* l = chunk_->state->levels; l; l = l->next) {
    l->walkPrev = before;
    l->walkNext = l->next;
    l->counter = 0;
    l->done = 0;
    l->insideSeen = 0;
    l->pendingAt = 0;
    before = l;
  }
  alterctx_info* c = context_.get();
  c->chunk = chunk_;
  c->firstLevel = chunk_->state->levels;
  c->currentLevel = c->firstLevel;
  c->handlers = {&onStart, &onRecord, &onEnd};
}

WalkBench::~WalkBench() {
  for (recnode_info* n : nodes_) {
    std::free(n->data);
    delete n;
  }
  delete chunk_;
}

chunkdef_info* WalkBench::levels() const { return chunk_->state->levels; }

// Counters and nesting as the per-record step keeps them before it calls the matcher.
void WalkBench::keepNesting(recnode_info* node) {
  alterctx_info* c = context_.get();
  const uint16_t s = node->signature;
  const uint16_t block = (s == SIG_CD_BEGIN || s == SIG_CD_END) ? BlockTypeOf(node->data, node->length) : 0;
  c->currentNode = node;
  c->matcherHandled = 0;
  ++c->recordNumber;
  c->previousSignature = c->recordNumber == 1 ? 0 : lastStepped_;
  lastStepped_ = s;

  // A table announced by several records counts once: the BEGIN, PRETABLEBEGIN and table begin
  // raise tableDepth by 1, not 3, because pretableSeen blocks the later two. step() clears the
  // flag after the table begin and a cell record clears it too, so an inner table counts again.
  if (s == SIG_CD_BEGIN && block == SIG_CD_PRETABLEBEGIN) {
    c->pretableSeen = 1;
    ++c->tableDepth;
  } else if (s == SIG_CD_PRETABLEBEGIN && !c->pretableSeen) {
    c->pretableSeen = 1;
    ++c->tableDepth;
  } else if (IsTableBeginRecord(s) && !c->pretableSeen) {
    ++c->tableDepth;
  } else if (IsCellRecord(s)) {
    c->pretableSeen = 0;
  } else if (IsTableEndRecord(s)) {
    --c->tableDepth;
  }

  // Slot 0 stays unused: the first open BEGIN sits in beginStack[1], and depth 0 means none is
  // open.
  if (s == SIG_CD_BEGIN && c->beginDepth < kMaxBeginDepth) c->beginStack[++c->beginDepth] = block;
  if (s == SIG_CD_END && c->beginDepth >= 1) --c->beginDepth;

  const uint16_t innermost = c->beginDepth > 0 ? c->beginStack[c->beginDepth] : 0;
  // innermost is read after the push or pop above. A HOTSPOTBEGIN2 inside its own BEGIN adds
  // nothing, as the BEGIN already counted, and a HOTSPOTBEGIN directly behind a HOTSPOTBEGIN2
  // belongs to the same hotspot.
  if ((s == SIG_CD_HOTSPOTBEGIN && c->previousSignature != SIG_CD_HOTSPOTBEGIN2) || s == SIG_CD_HOTSPOTBEGIN2) {
    if (innermost != SIG_CD_HOTSPOTBEGIN2) ++c->hotspotDepth;
  } else if (s == SIG_CD_BEGIN && (block == SIG_CD_HOTSPOTBEGIN2 || block == SIG_CD_HOTSPOTBEGIN ||
                                   block == SIG_CD_HOTSPOTBEGIN3)) {
    ++c->hotspotDepth;
  } else if (s == SIG_CD_HOTSPOTEND || s == SIG_CD_HOTSPOTEND2) {
    if (innermost != SIG_CD_HOTSPOTBEGIN2) --c->hotspotDepth;
  } else if (s == SIG_CD_END && (block == SIG_CD_HOTSPOTEND2 || block == SIG_CD_HOTSPOTEND ||
                                 block == SIG_CD_HOTSPOTEND3)) {
    --c->hotspotDepth;
  } else if (s == SIG_CD_BEGIN && block == SIG_CD_LAYER) {
    ++c->layerDepth;
  } else if (s == SIG_CD_END && block == SIG_CD_LAYER) {
    --c->layerDepth;
  } else if (s == SIG_CD_LARGE_PARAGRAPH && !c->targetOpen && node->length >= 8) {
    // Bytes 6 and 7 form a little-endian word, hence the length check of 8. With both bits set the
    // second test wins and the flag ends at 0.
    uint16_t flags = static_cast<uint16_t>(node->data[6] | (node->data[7] << 8));
    if (flags & 1) c->inLargeParagraph = 1;
    if (flags & 2) c->inLargeParagraph = 0;
  }
}

// One step of the walk: the nesting, then the matcher, then the record
// handler for a record inside an open target that the matcher did not hand
// on itself.
STATUS WalkBench::step(recnode_info* node, bool match) {
  alterctx_info* c = context_.get();
  const uint16_t s = node->signature;
  keepNesting(node);
  STATUS status = NOERROR;
  if (match && !c->matchingFinished) status = MatchChunkRecord(node->data, s, node->length, c);
  // Cleared only now, so that the matcher still runs with the flag set for this record.
  if (IsTableBeginRecord(s)) c->pretableSeen = 0;
  c->previousSignature = s;
  if (status != NOERROR) return status;
  c->steppedRecord = c->recordNumber;
  if (!match || c->matcherHandled) return NOERROR;
  if (c->targetOpen) return c->handlers.record(node->data, s, node->length, c);
  return NOERROR;
}

// For 3, records 1 and 2 take the full step and record 3 only keepNesting, so previousSignature
// still names record 2 and pretableSeen is not yet cleared. Numbers start at 1; at() throws
// outside the list.
void WalkBench::positionAt(uint32_t number) {
  for (uint32_t n = 1; n < number; ++n) step(nodes_.at(n - 1), false);
  keepNesting(nodes_.at(number - 1));
}

std::string WalkBench::run(STATUS* statusOut) {
  running = this;
  STATUS status = NOERROR;
  for (recnode_info* node : nodes_) {
    status = step(node, true);
    if (status != NOERROR) break;
  }
  // An early end of the walk counts as success, so a target still open is closed below; after a
  // real failure it stays open.
  if (status == STS_END_OF_WALK) status = NOERROR;
  alterctx_info* c = context_.get();
  if (status == NOERROR && c->targetOpen) {
    // The walk closes a target still open with a dummy empty text record.
    Bytes text = testsupport::textRecord("");
    c->currentNode = nullptr;
    status = c->handlers.atTargetEnd(text.data(), SIG_CD_TEXT, 8, c);
    c->targetOpen = 0;
  }
  running = nullptr;
  if (statusOut) *statusOut = status;

  // Group the calls into targets.
  std::ostringstream out;
  std::string start;
  std::vector<uint32_t> records;
  bool open = false;
  // S2 R2 R3 E4 becomes "2:2-3:4". A start while a target is open, or the end of the calls, prints
  // the open one with "?" as its end; an end without a start prints "?" in front.
  for (const std::string& call : calls) {
    const std::string where = call.substr(1);
    if (call[0] == 'S') {
      if (open) out << (out.tellp() > 0 ? " " : "") << start << ':' << rangeText(records) << ":?";
      start = where;
      records.clear();
      open = true;
    } else if (call[0] == 'R') {
      records.push_back(static_cast<uint32_t>(std::stoul(where)));
    } else {
      out << (out.tellp() > 0 ? " " : "") << (open ? start : "?") << ':' << rangeText(records) << ':' << where;
      open = false;
      records.clear();
    }
  }
  if (open) out << (out.tellp() > 0 ? " " : "") << start << ':' << rangeText(records) << ":?";
  return out.str();
}

}  // namespace walktest
