// Paragraph definitions compared with a filter or with each other, and
// written back as paragraph property strings.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/paragraphs.h"

class LSXLsiSession;

constexpr size_t kPabTextSize = 1024;  // room enough for every definition's text

// 1 when the record matches every part that the mask gives, else 0.
int PabMatchesFilter(const _CDPABDEFEXT& record, const _CDPABDEFEXT& parsed, uint32_t include, uint32_t exclude,
                     const paramask_info& mask);

// 1 when both records have the same length and describe the same formatting
// (ids and tab positions past the tab count aside), else 0. Uses the first
// 90 bytes of the session's ValueSlot1 and ValueSlot2 as scratch when a
// session is given.
int PabsEqual(LSXLsiSession* session, const _CDPABDEFEXT& a, const _CDPABDEFEXT& b);
// The form in which PabsEqual compares a record: its first length bytes
// (at most 90) with the length, the id and the tabs past the tab count
// cleared. Two records of the same length are equal when their forms are.
void PabComparisonForm(const _CDPABDEFEXT& pab, _CDPABDEFEXT* out);

// Writes the record as a property string that ParseParagraphString reads
// back; with skipDefaults, parts holding their default are left out.
// False when the destination was too small (it then holds a cut text).
bool PabToText(const _CDPABDEFEXT& record, char* dest, size_t destSize, bool skipDefaults);
