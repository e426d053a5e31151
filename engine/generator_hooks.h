// The generator's range hook as the per-record filter reads it: one load,
// no lock, since it runs for every record of a generation walk.
#pragma once
#include "core/export_contract.h"

using GeneratorRangeHook = void (*)(xmlgen_info* generation, recnode_info* node);
GeneratorRangeHook CurrentRangeHook();
