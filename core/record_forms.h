// Canonical (stored) and native forms of single composite data records:
// the signature -> host structure table, and the header rewrite that a
// change of length needs. The conversions themselves are methods of
// QuelmRTItem, which owns their buffers.
#pragma once
#include <cstddef>
#include <cstdint>

struct recordform_info {
  uint16_t signature;   // normalised: 0xFFnn or 0x00nn
  uint16_t structure;   // host structure number of the fixed part
  uint16_t nativeSize;  // native size of the fixed part in bytes
};

// The table row of a signature; null for an unknown signature and for the
// two records (0xFF87, 0xFF88) that are kept opaque in both directions.
const recordform_info* FindRecordForm(uint16_t signature);
// Every row, opaque ones included, in signature order.
size_t RecordFormCount();
const recordform_info& RecordFormAt(size_t index);

// Largest record the conversions accept, and the size of their buffers.
constexpr uint32_t kMaxConvertedRecord = 64382;
constexpr uint32_t kConversionBufferSize = 65406;

// Writes a new length into a record header as its stored form holds it:
// a 16-bit length after 0xFF, a 32-bit length after 0x00, else the length
// byte (0xD1 and the other byte-length records).
void RewriteRecordLength(uint8_t* record, uint32_t length);
