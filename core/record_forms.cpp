// Conversions of single records between their canonical and native forms.
#include "core/record_forms.h"

#include <cstring>

#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/tracked_alloc.h"
#include "host/host_canonical.h"
#include "host/le_bytes.h"

namespace {

// The five records that share the resource-link layout.
bool isResourceLink(uint16_t signature) {
  return signature == SIG_CD_LINK_DATA || signature == SIG_CD_BORDER_IMAGE_REF || signature == SIG_CD_REC_FF71 ||
         signature == SIG_CD_REC_FF78 || signature == SIG_CD_RESOURCE;
}

// Offsets in the native fixed part of a resource link.
constexpr size_t kLinkFlags = 4;
constexpr size_t kLinkKind = 8;
constexpr size_t kLinkTextLength = 12;
constexpr size_t kLinkServerHintLength = 14;
constexpr size_t kLinkFileHintLength = 16;
constexpr uint32_t kLinkFlagNoteLink = 0x2;

using le::rd16;
using le::rd32;

// One direction of the tail conversion: canonical -> native reads with the
// host and copies bytes; native -> canonical writes with the host. Every step
// stays within the record (srcEnd) and the output (dstEnd).
class TailConverter {
 public:
  TailConverter(bool toNative, const uint8_t* src, const uint8_t* srcEnd, uint8_t* dst, const uint8_t* dstEnd)
      : toNative_(toNative), src_(src), srcEnd_(srcEnd), dst_(dst), dstEnd_(dstEnd) {}

  bool structure(uint16_t number) {
    uint16_t size = HostCanonicalSize(number);
    if (!fits(size)) return false;
    STATUS s;
    if (toNative_) {
      s = HostCanonicalRead(number, &src_, srcEnd_, dst_);
      dst_ += size;
    } else {
      s = HostCanonicalWrite(number, src_, &dst_, dstEnd_);
      src_ += size;
    }
    if (s != NOERROR) return false;
    taken_ += size;
    return true;
  }

  bool bytes(size_t n) {
    if (!fits(n)) return false;
    std::memcpy(dst_, src_, n);
    src_ += n;
    dst_ += n;
    taken_ += n;
    return true;
  }

  uint32_t taken() const { return taken_; }

 private:
  bool fits(size_t n) const {
    return static_cast<size_t>(srcEnd_ - src_) >= n && static_cast<size_t>(dstEnd_ - dst_) >= n;
  }
  bool toNative_;
  const uint8_t* src_;
  const uint8_t* srcEnd_;
  uint8_t* dst_;
  const uint8_t* dstEnd_;
  uint32_t taken_ = 0;
};

// Converts the tail of a record after its fixed part. native points at the
// native fixed part (for the lengths and kind of a resource link). False
// when a tail element runs past the record.
bool convertTail(TailConverter& tail, uint16_t signature, const uint8_t* native, uint32_t length,
                 uint16_t fixedSize) {
  if (isResourceLink(signature)) {
    uint32_t flags = rd32(native + kLinkFlags);
    uint16_t kind = rd16(native + kLinkKind);
    uint16_t textLength = rd16(native + kLinkTextLength);
    if (!tail.bytes(rd16(native + kLinkServerHintLength)) || !tail.bytes(rd16(native + kLinkFileHintLength)))
      return false;
    switch (kind) {
      case 1:
      case 5:
        return tail.bytes(textLength);
      case 2:
        if (!tail.structure((flags & kLinkFlagNoteLink) ? STRUCT_NOTELINK : STRUCT_WORD)) return false;
        return tail.bytes(textLength);
      case 3:
        return tail.structure(STRUCT_TIMEDATE) && tail.bytes(textLength);
      default:
        return true;
    }
  }
  if (signature == SIG_CD_PABDEFINITION) {
    if (length >= fixedSize + 12u)
      for (int i = 0; i < 6; ++i)
        if (!tail.structure(STRUCT_WORD)) return false;
    if (length >= fixedSize + 16u && !tail.structure(STRUCT_DWORD)) return false;
    if (length >= fixedSize + 20u && !tail.structure(STRUCT_DWORD)) return false;
    return true;
  }
  if (signature == SIG_CD_STYLENAME) {
    if (length >= fixedSize + 2u && !tail.structure(STRUCT_WORD)) return false;
    return true;
  }
  return true;
}

// The item's conversion buffer (or staging buffer), obtained on first use
// and kept for the item's life.
uint8_t* conversionBlock(QuelmRTItem* item, TrackedBlock*& block, void*& data) {
  if (block) return static_cast<uint8_t*>(data);
  TrackedBlock* b = TrackedAllocBlock(item->session, __LINE__, "rtitemi", kConversionBufferSize, 0);
  if (!b || !b->data) {
    if (b) TrackedFreeBlock(item->session, b);
    return nullptr;
  }
  block = b;
  data = b->data;
  return static_cast<uint8_t*>(data);
}

}  // namespace

void RewriteRecordLength(uint8_t* record, uint32_t length) {
  uint8_t high = record[1];
  if (high == 0xFF) {
    record[2] = static_cast<uint8_t>(length);
    record[3] = static_cast<uint8_t>(length >> 8);
  } else if (high == 0x00) {
    for (int i = 0; i < 4; ++i) record[2 + i] = static_cast<uint8_t>(length >> (8 * i));
  } else {
    record[1] = static_cast<uint8_t>(length);
  }
}

uint16_t QuelmRTItem::CanonicalLength(uint16_t type, uint16_t length) {
  const recordform_info* form = FindRecordForm(type);
  return form ? HostCanonicalSize(form->structure) : length;
}

uint16_t QuelmRTItem::NonCanonicalLength(uint16_t type, uint16_t length) {
  const recordform_info* form = FindRecordForm(type);
  return form ? form->nativeSize : length;
}

void* QuelmRTItem::ConvertFromCanonicalData(const void* record, uint16_t type, uint32_t* length) {
  // All 32 bits of the length count: a longer record must not pass as a short one.
  if (!length || !record || *length > kMaxConvertedRecord || !state) return nullptr;
  uint8_t* out = conversionBlock(this, state->ConversionBuffer, state->ConversionBufferData);
  if (!out) return nullptr;
  const uint32_t len = *length;
  const auto* in = static_cast<const uint8_t*>(record);
  const recordform_info* form = FindRecordForm(type);
  if (!form) {
    std::memcpy(out, in, len);
    return out;
  }
  const uint16_t n = form->nativeSize;
  const uint16_t c = HostCanonicalSize(form->structure);
  if (len < c) return nullptr;  // shorter than its own fixed part
  const uint8_t* cursor = in;
  if (HostCanonicalRead(form->structure, &cursor, in + len, out) != NOERROR) return nullptr;
  TailConverter tail(true, cursor, in + len, out + n, out + kConversionBufferSize);
  if (!convertTail(tail, type, out, len, c)) return nullptr;
  const uint32_t t = tail.taken();
  if (c + t < len) {
    uint32_t rest = len - c - t;
    if (n + t + rest > kConversionBufferSize) return nullptr;
    std::memcpy(out + n + t, in + c + t, rest);
  }
  if (n != c) {
    uint32_t newLength = len + n - c;
    *length = newLength;
    RewriteRecordLength(out, newLength);
  }
  return out;
}

void* QuelmRTItem::ConvertToCanonicalData(const void* record, uint16_t type, uint32_t* length) {
  if (!length || !record || *length > kMaxConvertedRecord || !state) return nullptr;
  uint8_t* out = conversionBlock(this, state->ConversionBuffer, state->ConversionBufferData);
  if (!out) return nullptr;
  uint8_t* staged = conversionBlock(this, state->ConversionStaging, state->ConversionStagingData);
  if (!staged) return nullptr;
  const uint32_t len = *length;
  std::memcpy(staged, record, len);
  const recordform_info* form = FindRecordForm(type);
  if (!form) {
    std::memcpy(out, staged, len);
    return out;
  }
  const uint16_t n = form->nativeSize;
  const uint16_t c = HostCanonicalSize(form->structure);
  if (len < n) return nullptr;
  uint32_t newLength = len;
  if (n != c) {
    newLength = len + c - n;
    RewriteRecordLength(staged, newLength);
  }
  uint8_t* cursor = out;
  if (HostCanonicalWrite(form->structure, staged, &cursor, out + kConversionBufferSize) != NOERROR) return nullptr;
  TailConverter tail(false, staged + n, staged + len, cursor, out + kConversionBufferSize);
  if (!convertTail(tail, type, staged, len, n)) return nullptr;
  const uint32_t t = tail.taken();
  if (n + t < len) {
    uint32_t rest = len - n - t;
    if (c + t + rest > kConversionBufferSize) return nullptr;
    std::memcpy(out + c + t, staged + n + t, rest);
  }
  // The caller's length changes only once the conversion has succeeded.
  *length = newLength;
  return out;
}
