// The words of paragraph property strings: flag words with their bits and
// list words with their list types. Shared by the reader and the writer.
#pragma once
#include <cstddef>
#include <cstdint>

enum class PabFlagWord : uint8_t { First, Second, Third };

struct pabflagword_info {
  const char* word;
  PabFlagWord which;
  uint32_t bit;
  uint32_t partner;  // the margin form that this one excludes (second word), else 0
};

// In the order the reader looks for them.
extern const pabflagword_info kPabFlagWords[];
constexpr size_t kPabFlagWordCount = 25;

struct pablistword_info {
  const char* word;
  uint32_t listBit;   // bit of the include and exclude sets
  uint16_t flags;     // flags & 0x1400 of the type
  uint16_t flags2;    // second flags & 0x3802 of the type
};

// In the order the reader looks for them; LIST_TYPE (any list) first.
extern const pablistword_info kPabListWords[];
constexpr size_t kPabListWordCount = 11;
