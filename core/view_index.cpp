// Bringing a database's design collection up to date after a design note
// was saved, so the element can be found by name at once.
#include "core/alter_contract.h"
#include "host/host_api.h"

namespace {
constexpr uint32_t kDesignCollection = 0xFFFF0020u;
}

STATUS RefreshViewIndex(DHANDLE database) {
  uint16_t collection = 0;
  STATUS s = HostViewOpen(database, database, kDesignCollection, 0, &collection);
  if (s != NOERROR) return s;
  HostViewUpdate(collection);
  return HostViewClose(collection);
}
