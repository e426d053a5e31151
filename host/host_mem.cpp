#include "host/host_mem.h"

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "host/host_env.h"
#include "host/host_log.h"

namespace host {
namespace {
struct Entry {
  HandleKind kind;
  uint32_t size;
  uint32_t locks = 0;
  std::unique_ptr<uint8_t[]> bytes;
};

struct HandleTable {
  std::mutex lock;
  std::unordered_map<DHANDLE, Entry> entries;
  DHANDLE next = 1;
  std::array<size_t, static_cast<size_t>(HandleKind::Count)> live{};
  std::array<void (*)(DHANDLE), static_cast<size_t>(HandleKind::Count)> hooks{};
};

HandleTable& table() {
  static HandleTable t;
  return t;
}

STATUS alloc(HandleKind kind, uint32_t size, DHANDLE* handle) {
  if (!handle) return ERR_HOST_BAD_ARG;
  *handle = 0;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size ? size : 1]);
  if (!bytes) return ERR_HOST_NOMEM;
  std::memset(bytes.get(), 0, size ? size : 1);
  HandleTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  DHANDLE h = t.next++;
  if (t.next == 0) t.next = 1;  // handle 0 means "none"
  t.entries.emplace(h, Entry{kind, size, 0, std::move(bytes)});
  ++t.live[static_cast<size_t>(kind)];
  *handle = h;
  return NOERROR;
}

void* lock(DHANDLE handle) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.entries.find(handle);
  if (it == t.entries.end()) return nullptr;
  ++it->second.locks;
  return it->second.bytes.get();
}

void unlock(DHANDLE handle) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.entries.find(handle);
  if (it != t.entries.end() && it->second.locks > 0) --it->second.locks;
}

STATUS release(DHANDLE handle) {
  HandleTable& t = table();
  void (*hook)(DHANDLE) = nullptr;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find(handle);
    if (it == t.entries.end()) return ERR_HOST_BAD_HANDLE;
    --t.live[static_cast<size_t>(it->second.kind)];
    hook = t.hooks[static_cast<size_t>(it->second.kind)];
    t.entries.erase(it);
  }
  if (hook) hook(handle);
  return NOERROR;
}
}  // namespace

STATUS allocHandle(HandleKind kind, uint32_t size, DHANDLE* handle) { return alloc(kind, size, handle); }

void setReleaseHook(HandleKind kind, void (*hook)(DHANDLE)) {
  std::lock_guard<std::mutex> g(table().lock);
  table().hooks[static_cast<size_t>(kind)] = hook;
}

size_t liveHandles(HandleKind kind) {
  std::lock_guard<std::mutex> g(table().lock);
  return table().live[static_cast<size_t>(kind)];
}

size_t liveHandles() {
  std::lock_guard<std::mutex> g(table().lock);
  return table().entries.size();
}
}  // namespace host

using host::HandleKind;

STATUS HostMemAlloc(uint16_t, uint32_t size, DHANDLE* handle) {
  if (host::shouldFail(host::Fault::MemAlloc)) {
    if (handle) *handle = 0;
    return ERR_HOST_INJECTED;
  }
  return host::alloc(HandleKind::Block, size, handle);
}

void* HostMemLock(DHANDLE handle) { return host::lock(handle); }
void HostMemUnlock(DHANDLE handle) { host::unlock(handle); }
STATUS HostMemFree(DHANDLE handle) { return host::release(handle); }

uint32_t HostMemSize(DHANDLE handle) {
  auto& t = host::table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.entries.find(handle);
  return it == t.entries.end() ? 0 : it->second.size;
}

STATUS HostMemObjAlloc(uint16_t, uint32_t size, DHANDLE* handle) {
  if (host::shouldFail(host::Fault::MemObjAlloc)) {
    if (handle) *handle = 0;
    return ERR_HOST_INJECTED;
  }
  return host::alloc(HandleKind::Object, size, handle);
}

void* HostMemObjLock(DHANDLE handle) { return host::lock(handle); }
void HostMemObjUnlock(DHANDLE handle) { host::unlock(handle); }
STATUS HostMemObjFree(DHANDLE handle) { return host::release(handle); }
