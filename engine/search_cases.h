// The per-record cases of the text search actions: the font query of a
// text run (13), highlighting matches (2373), replacing them in every kind
// of content a scope names (2392 and its twin 2399), turning them into
// links (2385) and finding the last one (2398).
#pragma once
#include "core/alter_contract.h"

// Scope bits of a replacement (number2 of 2392 and 2399).
constexpr uint16_t REPLACE_SCOPE_TEXT = 0x01;
constexpr uint16_t REPLACE_SCOPE_NONTEXT = 0x02;
constexpr uint16_t REPLACE_SCOPE_FORMULA = 0x04;
constexpr uint16_t REPLACE_SCOPE_HIDEWHEN = 0x08;
constexpr uint16_t REPLACE_SCOPE_URL = 0x10;

// Actions that only the exported gateway sends.
constexpr uint16_t ACT_LINK_MATCHES = 2385;
constexpr uint16_t ACT_LAST_MATCH = 2398;

STATUS TextRunQueryCase(alteremit_info* emit, alterctx_info* c);   // 13
STATUS HighlightTextCase(alteremit_info* emit, alterctx_info* c);  // 2373
STATUS LinkMatchesCase(alteremit_info* emit, alterctx_info* c);    // 2385
STATUS ReplaceTextCase(alteremit_info* emit, alterctx_info* c);    // 2392, 2399
STATUS LastMatchCase(alteremit_info* emit, alterctx_info* c);      // 2398
