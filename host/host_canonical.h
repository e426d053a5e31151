// Canonical (stored) forms of host structures, and the walk over the
// composite records of one item value.
//
// Stored structures are little-endian and byte-packed, exactly as the engine
// lays out its packed records, so on this platform a canonical read or write
// is a byte copy of the structure's size.
#pragma once
#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// Structure numbers of the small structures.
constexpr uint16_t STRUCT_WORD = 0;       // 16-bit value
constexpr uint16_t STRUCT_DWORD = 1;      // 32-bit value
constexpr uint16_t STRUCT_TIMEDATE = 15;  // tagTIMEDATE
constexpr uint16_t STRUCT_NOTELINK = 33;  // doclink_info
constexpr uint16_t STRUCT_FILEOBJECT = 58;
constexpr uint16_t STRUCT_CDDOCUMENT = 114;  // the document record of a design note's $Info
constexpr uint16_t STRUCT_MIMEPART = 639;
constexpr uint16_t STRUCT_RFC822ITEM = 675;

// Size in bytes of a structure's canonical form; 0 for an unknown number.
uint16_t HostCanonicalSize(uint16_t structure);
// Reads one structure at *cursor (never past end) into native and moves
// the cursor past it. ERR_HOST_UNKNOWN_STRUCTURE, or ERR_HOST_CD_CORRUPT
// when the structure runs past end; the cursor then stays.
STATUS HostCanonicalRead(uint16_t structure, const uint8_t** cursor, const uint8_t* end, void* native);
// Writes one structure from native at *cursor (never past end) and moves
// the cursor past it; failures as above.
STATUS HostCanonicalWrite(uint16_t structure, const void* native, uint8_t** cursor, const uint8_t* end);

// Receives each record: its bytes (header included), its signature in the
// engine's form (0xFFnn for a 16-bit length, 0x00nn otherwise) and its length.
using HostCdCallback = STATUS (*)(const uint8_t* record, uint16_t signature, uint32_t length, void* context);
// Walks the records of one item value (its data-type word first) in order,
// each advancing by its length rounded up to even. A zero signature or
// length ends the walk with 0; a record that runs past the value, or whose
// length is shorter than its header, gives ERR_HOST_CD_CORRUPT; a non-zero
// callback status stops the walk and is returned.
STATUS HostCdEnumerate(const uint8_t* value, uint32_t valueLength, HostCdCallback callback, void* context);

#pragma GCC visibility pop
