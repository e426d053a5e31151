// Statuses and error codes of the engine. Host statuses pass through
// unchanged; these share the same 16-bit space.
#pragma once
#include "host/host_types.h"

constexpr STATUS STS_GENERIC_FAILURE = 257;  // also a connect whose item has an errorCode
constexpr STATUS STS_NOTHING_TO_WORK_ON = 259;  // no note handle, file does not open, unknown design kind
constexpr STATUS STS_TARGET_EXISTS = 260;    // the target items exist and may not be overwritten
constexpr STATUS STS_OUT_OF_MEMORY = 263;    // or a host block that cannot be locked
constexpr STATUS STS_END_OF_WALK = 546;      // end of a record or item walk
constexpr STATUS STS_NO_SORT_KEYS = 1026;    // a row sort without keys
constexpr STATUS STS_RECORD_REFUSED = 1027;  // refused by the record writer
constexpr STATUS STS_BAD_ARGUMENT = 1028;    // null pointer, empty name, bad database name, wrong run
constexpr STATUS STS_NO_FREE_NAME = 1029;    // every candidate of a unique name is taken
constexpr STATUS STS_BAD_RECORD = 1030;      // a stored record whose header or length does not fit its value
constexpr STATUS STS_NOT_SUPPORTED = 1031;   // a road this build does not offer yet
constexpr STATUS STS_QUERY_DONE = 1298;      // a run that did not rewrite the item
constexpr STATUS STS_RENDERING_REFUSED = 14409;  // the HTML import was told not to render

// Error codes kept beside a status (an item's errorCode, the writer's error word).
constexpr uint16_t ERRC_BAD_TEXT_ARGUMENT = 20013;  // missing or longer than 256 characters
constexpr uint16_t ERRC_INSERT_FAILED = 20014;       // an insertion or import failed
constexpr uint16_t ERRC_FORMULA = 20017;            // a formula that does not compile
constexpr uint16_t ERRC_RECORD_REFUSED = 20025;     // a record refused by the writer
constexpr uint16_t ERRC_NOT_RICH_TEXT = 20029;      // an item that is not rich text
constexpr uint16_t ERRC_FILE_INVALID = 546;          // an export file that does not open
