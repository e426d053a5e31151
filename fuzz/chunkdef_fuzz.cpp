// Fuzz entry for the chunk-definition parser. Besides running clean under the
// sanitizers, every input that parses must print to a canonical text that
// parses again, and one more round must give the same text and levels.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/chunk_definitions.h"
#include "core/engine_names.h"

namespace chunkdef_fuzz {

// Feeds one input to the chunk-definition parser twice, first without a parent and then below a
// table level, and aborts with a message on the first broken rule. Each pass parses, checks the
// levels, prints, and repeats the parse and print. Faults travel upward as non-empty strings. This
// function flattens a level chain to text, so that two parses can be compared field by field.
inline std::string describeLevels(const chunkdef_info* levels) {
  std::string out;
  for (const chunkdef_info* l = levels; l; l = l->next) {
    out += std::to_string(l->position) + "/" + std::to_string(l->targetType) + "/" + std::to_string(l->matchKind);
    for (uint16_t i = 0; i < l->indexCount; ++i)
      out += std::string(" ").append(std::to_string(l->indexStart[i])) + "-" + std::to_string(l->indexEnd[i]);
    if (l->matchText) out += " <" + std::string(l->matchText) + ">";
    out += ";";
  }
  return out;
}

// Hands the chain to FreeChunkDefinition on every way out of checkOne, including the early
// returns.
struct Owned {
  chunkdef_info* head = nullptr;
  ~Owned() { FreeChunkDefinition(head); }
};

// Works out the single-target answer independently of the parser. An index entry 3-3 qualifies,
// 3-5 does not. An empty chain would give true, so the caller rules that out first.
inline bool singleAnswer(const chunkdef_info* levels) {
  for (const chunkdef_info* l = levels; l; l = l->next)
    if (l->position != POSITION_CONTAINS || l->indexCount != 1 || l->indexEnd[0] > l->indexStart[0]) return false;
  return true;
}

// Checks one definition text below one parent; an empty result means no fault.
inline std::string checkOne(const std::string& text, const chunkdef_info* parent) {
  Owned first;
  // Starts at a value that is neither answer, so a parser that never sets it fails the comparisons
  // below.
  int single = -1;
  STATUS status = ParseChunkLevels(nullptr, parent, text.c_str(), &first.head, &single);
  if (status != 0) {
    if (first.head || single != 0) return "a refused parse left levels or a single-target answer";
    return {};
  }
  if (!first.head) return "a parse succeeded without levels";
  if (single != (singleAnswer(first.head) ? 1 : 0)) return "single-target answer disagrees with the levels";
  for (const chunkdef_info* l = first.head; l; l = l->next) {
    if (l->position < POSITION_EVERYTHING || l->position > POSITION_ENDS_WITH) return "position out of range";
    if (l->targetType >= kChunkTypeCount) return "target type out of range";
    if (l->indexCount > kMaxIndexEntries) return "too many index entries";
    if ((l->matchText != nullptr) != (l->matchKind != MATCH_NONE)) return "match text and kind disagree";
  }

  std::string printed = FormatChunkDefinition(first.head);
  char buffer[kMaxDefinitionLength + 1];
  STATUS printStatus = PrintChunkDefinition(first.head, buffer, sizeof buffer);
  // The canonical text can exceed the limit even when the input parsed. The buffer version must
  // then report an error and leave an empty string, and the round trip is skipped.
  if (printed.size() > kMaxDefinitionLength) {
    if (printStatus == 0 || buffer[0] != '\0') return "an over-long print was not refused";
    return {};
  }
  if (printStatus != 0 || printed != buffer) return "print to a buffer differs from the canonical text";

  Owned second;
  if (ParseChunkLevels(nullptr, parent, printed.c_str(), &second.head, nullptr) != 0)
    return "canonical text does not parse: " + printed;
  std::string reprinted = FormatChunkDefinition(second.head);
  if (reprinted.size() > kMaxDefinitionLength) return {};
  Owned third;
  if (ParseChunkLevels(nullptr, parent, reprinted.c_str(), &third.head, nullptr) != 0)
    return "reprinted text does not parse: " + reprinted;
  // Stability is judged between the second and third parse; the first printed text is not compared
  // with the second.
  if (FormatChunkDefinition(third.head) != reprinted) return "canonical text is not stable: " + reprinted;
  // Equal text could still hide differing levels, so the fields are compared as well.
  if (describeLevels(third.head) != describeLevels(second.head)) return "levels change on a second round: " + reprinted;
  return {};
}

// Runs one fuzz input; an empty result means no fault.
inline std::string check(const uint8_t* data, size_t size) {
  // Inputs a little past the text limit exercise its refusal.
  std::string text(reinterpret_cast<const char*>(data), size < 6000 ? size : 6000);
  // Cuts the text at its first zero byte, since the parser receives it as a C string.
  text.resize(std::strlen(text.c_str()));
  chunkdef_info table;
  table.position = POSITION_CONTAINS;
  table.targetType = TARGET_TABLE;
  std::string failure = checkOne(text, nullptr);
  // Runs only when the first pass found nothing, so the earlier fault is the one reported.
  if (failure.empty()) failure = checkOne(text, &table);
  return failure;
}

}  // namespace chunkdef_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure = chunkdef_fuzz::check(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "chunkdef_fuzz: %s\n", failure.c_str());
    // The abort is what makes the fuzzer record this input as a crash.
    std::abort();
  }
  return 0;
}
