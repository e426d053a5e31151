// OLE objects of a note. The platform keeps them in its own storage; here an
// object is an attachment-like item named by the object name (so that the
// store keeps its database object alive like any attachment's) and a
// "$OLEOBJINFO" item holds its object-information record (0xFFC1).
#include <cstring>
#include <vector>

#include "host/host_ids.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "host/le_bytes.h"

namespace {
constexpr char kInfoItem[] = "$OLEOBJINFO";
constexpr uint16_t kInfoItemLength = 11;
constexpr uint16_t kInfoSignature = 0xFFC1;
constexpr uint32_t kInfoFixedLength = 48;  // host structure 379
constexpr size_t kMaxObjectName = 255;

using le::wr16;
using le::wr32;

uint16_t nameLength(const char* name) { return static_cast<uint16_t>(std::strlen(name)); }
}  // namespace

STATUS HostOleObjectExtract(DHANDLE note, const char* objectName, const char* diskPath, uint32_t, uint16_t,
                            uint32_t) {
  if (!objectName || !*objectName || std::strlen(objectName) > kMaxObjectName || !diskPath || !*diskPath)
    return ERR_HOST_BAD_ARG;
  BLOCKID item, value;
  uint32_t length = 0;
  if (STATUS st = NSFItemInfo(note, objectName, nameLength(objectName), &item, nullptr, &value, &length)) return st;
  return HostExtractFile(note, item, diskPath);
}

STATUS HostOleObjectAttach(DHANDLE note, const char* diskPath, const char* objectName, uint16_t,
                           const char* description, const char* itemName, const uint8_t* classId, uint16_t format,
                           BOOL scripted, BOOL control, uint32_t) {
  if (!objectName || !*objectName || std::strlen(objectName) > kMaxObjectName || !diskPath || !*diskPath)
    return ERR_HOST_BAD_ARG;
  const uint16_t nameLen = nameLength(objectName);
  BLOCKID item, value;
  uint32_t length = 0;
  // Two objects of one name would make the later one unreachable.
  if (NSFItemInfo(note, objectName, nameLen, &item, nullptr, &value, &length) == NOERROR) return ERR_HOST_BAD_ARG;
  const size_t descLen = description ? std::strlen(description) : 0;
  const size_t total = kInfoFixedLength + nameLen + descLen;
  if (total > kMaxItemValue - 2 || descLen > 0xFFFF) return ERR_HOST_ITEM_TOO_BIG;

  std::vector<uint8_t> info(total + (total & 1u), 0);
  wr16(info.data(), kInfoSignature);
  wr16(info.data() + 2, static_cast<uint16_t>(total));
  wr16(info.data() + 4, nameLen);
  wr16(info.data() + 6, static_cast<uint16_t>(descLen));
  if (classId) std::memcpy(info.data() + 12, classId, 16);
  wr16(info.data() + 30, format);
  wr32(info.data() + 32, (scripted ? 1u : 0u) | (control ? 4u : 0u));
  std::memcpy(info.data() + kInfoFixedLength, objectName, nameLen);
  if (descLen) std::memcpy(info.data() + kInfoFixedLength + nameLen, description, descLen);
  (void)itemName;  // the platform records which item shows the object; nothing here reads it

  if (STATUS st = HostAttachFile(note, objectName, nameLen, diskPath, objectName, 0)) return st;
  STATUS st = HostItemAppend(note, 0, kInfoItem, kInfoItemLength, TYPE_COMPOSITE, info.data(),
                             static_cast<uint32_t>(info.size()));
  if (st != NOERROR) {
    // No object without its information record.
    if (NSFItemInfo(note, objectName, nameLen, &item, nullptr, &value, &length) == NOERROR) HostDetachFile(note, item);
  }
  return st;
}

STATUS HostOleObjectDelete(DHANDLE note, const char* objectName, uint16_t, uint32_t, uint32_t) {
  if (!objectName || !*objectName || std::strlen(objectName) > kMaxObjectName) return ERR_HOST_BAD_ARG;
  const uint16_t nameLen = nameLength(objectName);
  BLOCKID item, value;
  uint32_t length = 0;
  if (STATUS st = NSFItemInfo(note, objectName, nameLen, &item, nullptr, &value, &length)) return st;
  if (STATUS st = HostDetachFile(note, item)) return st;
  // Its information record goes with it.
  STATUS st = NSFItemInfo(note, kInfoItem, kInfoItemLength, &item, nullptr, &value, &length);
  while (st == NOERROR) {
    bool match = false;
    if (const auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle))) {
      const uint8_t* info = base + value.offset + 2;
      if (length >= 2 + kInfoFixedLength && (info[0] | info[1] << 8) == kInfoSignature) {
        const uint16_t infoName = static_cast<uint16_t>(info[4] | info[5] << 8);
        match = infoName == nameLen && 2 + kInfoFixedLength + infoName <= length &&
                std::memcmp(info + kInfoFixedLength, objectName, nameLen) == 0;
      }
      HostMemUnlock(value.handle);
    }
    if (match) return HostItemDeleteByBlock(note, item);
    st = NSFItemInfoNext(note, item, kInfoItem, kInfoItemLength, &item, nullptr, &value, &length);
  }
  return NOERROR;
}
