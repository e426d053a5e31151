// The property queries of the per-record filter: a target's records
// described as option text (the table query and the query by target type).
#pragma once
#include "engine/alter_contract.h"

STATUS TablePropertiesCase(alteremit_info* emit, alterctx_info* context);
STATUS TargetPropertiesCase(alteremit_info* emit, alterctx_info* context);
