// Text runs as the alteration engine meets them: the records of one run
// (a text record with its BEGIN, text-effects, colour and END neighbours),
// and the operations on a whole run: font queries, highlighting and
// replacing matches of a search text.
#pragma once
#include <cstdint>

#include "core/record_list.h"
#include "host/host_types.h"

struct alterctx_info;

// The records of one run from a node on: it ends at the first END, or at
// the text record when no BEGIN came before it, or at the list's last
// record. Of each kind the last one seen counts; stop is the run's last.
struct textrun_info {
  recnode_info* begin = nullptr;
  recnode_info* effect = nullptr;
  recnode_info* text = nullptr;
  recnode_info* color = nullptr;
  recnode_info* end = nullptr;
  recnode_info* stop = nullptr;
};
textrun_info CollectTextRun(recnode_info* from);

// True for the records at which a run begins: a text record, a text-effects
// record, or a BEGIN of a text bracket.
bool StartsTextRun(const uint8_t* record, uint16_t signature, uint32_t length);

// Works on the run that begins at the context's current node for the run's
// action (13 font query, 2363 and 2372 font change, 2368 font test, 2373
// highlight of matches, 2392 and 2399 replacement of matches) and writes
// what it keeps. 257 when the run holds no text record (nothing consumed or
// written); else 0, 546 when a query has its answer, or the first failed
// write's status.
STATUS AlterTextRun(const uint8_t* record, uint16_t signature, uint32_t length, alterctx_info* context);
