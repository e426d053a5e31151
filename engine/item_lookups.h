// Two looks at an item's records as a whole rather than at the record in
// hand: the paragraph definitions a generation may write as one, and the
// merged cell that covers a table cell.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct alterctx_info;
struct pabequiv_info;
struct reclist_info;
struct xmlgen_info;

// Fills the generation's equivalence table from scratch: for each pair of
// the item's first 256 paragraph definitions that differ in nothing the
// output shows, the later one's id maps to the earlier one's (at most 256
// pairs, the earliest first). Always 0.
STATUS BuildPabEquivalences(alterctx_info* context, xmlgen_info* generation);
// The same over a record list into a table; respectHidden for the option
// RespectHiddenFormulas=.
void BuildPabEquivalenceTable(const reclist_info* list, bool respectHidden, pabequiv_info* table);
// True when the generation asks for consolidated paragraph definitions.
bool ConsolidatesPabIds(const xmlgen_info* generation);

// Looks for the merged cell whose span covers the cell of that record
// number, from the asked cell to the end of its table. Results in the
// context: sub-code and number 1 the covering cell's row and column, number
// 2 and 3 the asked cell's own (all from 1; 0 when not found). 0, 257 with
// the error word 20029 for a piece that is not composite data, or a host
// status.
STATUS FindMergedCellOrigin(uint32_t recordNumber, alterctx_info* context);
// The record callback of that search: 0 to go on, 257 to stop.
STATUS TestCellSpan(const uint8_t* record, uint16_t signature, uint32_t length, void* context);
