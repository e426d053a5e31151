// Items of open notes: walks, appends, deletes, copies and typed values.
#include <algorithm>
#include <cstdio>

#include "host/host_env.h"
#include "host/host_mem.h"
#include "host/host_store_internal.h"
#include "host/host_time.h"

namespace host::store {

// Keeps each item of an open note as a name, flags and a value whose first two bytes are its type.
// Appends run their checks, then take room from the note's shared pool or a block of its own, and
// the finished item goes to the end of the note's list. Deleting only empties a slot, so the list
// position, which is the offset of an item's BLOCKID, stays good for walks and later calls. The
// public calls take a guard first, then work through the shared helpers. Setters append the new
// item before they drop the old ones of that name.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Folds the same A to Z range as sameName, so two names that sameName calls equal give the same
// string here. Bytes outside that range pass unchanged.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// A length of 0xFFFF means the name ends at its NUL; other lengths are taken as given, without
// looking for a NUL. A null name gives an empty view, which the walks take as "every item" and the
// appends and deletes refuse.
std::string_view nameView(const char* name, uint16_t length) {
  if (!name) return {};
  if (length == 0xFFFF) return std::string_view(name);
  return std::string_view(name, length);
}

namespace {
// A pool block starts with its header; values follow at 8-byte steps. The
// pool goes when its last value is dropped and the note no longer holds it.
struct PoolHeader {
  // A pool with three values that is still the note's current one has live 4. When newPool
  // replaces it the count falls to 3, and the block is freed when the last of the three is
  // dropped.
  uint32_t live;  // values in it, and one for the note's hold
  uint32_t used;  // bytes taken, header included
  uint32_t capacity;
  uint32_t unused;
};
constexpr uint32_t kPoolHeader = sizeof(PoolHeader);
constexpr uint32_t kPoolSpare = 1024;       // room for the items a conversion adds to an opened note
constexpr uint32_t kAppendPool = 4096;      // a pool made for appended values
constexpr uint32_t kMaxPool = 128u << 10;   // the largest pool a reservation makes
constexpr uint32_t kMaxOffset = 0xFFFF;     // a value's offset is 16 bits

// Rounds up to the next multiple of 8: 17 becomes 24, and 24 stays 24.
uint32_t aligned(uint32_t n) { return (n + 7u) & ~7u; }

// Returns a copy, so a change to it counts only once setHeader has written it back while the block
// is still locked.
PoolHeader headerOf(const uint8_t* base) {
  PoolHeader h;
  std::memcpy(&h, base, sizeof h);
  return h;
}

void setHeader(uint8_t* base, const PoolHeader& h) { std::memcpy(base, &h, sizeof h); }

// Lets go of one hold on a pool: a value of it, or the note's.
void releasePool(DHANDLE pool) {
  auto* base = static_cast<uint8_t*>(HostMemLock(pool));
  if (!base) return;
  PoolHeader h = headerOf(base);
  // A count already at 0 stays there instead of wrapping to a huge number that would keep the
  // block alive.
  h.live = h.live ? h.live - 1 : 0;
  setHeader(base, h);
  HostMemUnlock(pool);
  // The count is tested on the local copy, because the block is unlocked by now, and the free has
  // to come after the unlock.
  if (h.live == 0) HostMemFree(pool);
}

// A new pool of the capacity becomes the one the note's values go into.
STATUS newPool(OpenNote& note, uint32_t capacity) {
  DHANDLE h = 0;
  if (STATUS st = host::allocHandle(host::HandleKind::Block, capacity, &h)) return st;
  // Starts with live 1 for the note's own hold and with the header counted as used, so the first
  // value lands at offset 16.
  setHeader(static_cast<uint8_t*>(HostMemLock(h)), PoolHeader{1, kPoolHeader, capacity, 0});
  HostMemUnlock(h);
  if (note.pool) releasePool(note.pool);
  note.pool = h;
  return NOERROR;
}

// Room for a value of the length in the note's pool: its block and offset,
// locked, in w; false when the pool has no such room.
bool takeFromPool(OpenNote& note, uint32_t length, WorkItem& w, uint8_t** at) {
  if (!note.pool) return false;
  auto* base = static_cast<uint8_t*>(HostMemLock(note.pool));
  if (!base) return false;
  PoolHeader h = headerOf(base);
  // Padding goes in front of a value, not after it: with used at 37 the next value starts at 40,
  // and a 5-byte value then leaves used at 45.
  const uint32_t start = aligned(h.used);
  // start is compared with capacity before the subtraction, which is unsigned and would wrap to a
  // large number if start were past the end. Only the start must fit in 16 bits; a value may run
  // on beyond offset 65535.
  if (start > kMaxOffset || start > h.capacity || length > h.capacity - start) {
    HostMemUnlock(note.pool);
    return false;
  }
  h.used = start + length;
  ++h.live;
  setHeader(base, h);
  w.value = note.pool;
  w.offset = static_cast<uint16_t>(start);
  w.pooled = true;
  *at = base + start;
  return true;
}

// Where a new value of the length goes, locked: the note's pool, a new pool
// when it is full, or a block of its own when it is large.
STATUS placeValue(OpenNote& note, uint32_t length, WorkItem& w, uint8_t** at) {
  if (takeFromPool(note, length, w, at)) return NOERROR;
  // Reached only when the current pool has no room. A value over 2048 bytes gets its own block, so
  // the current pool remains in use for later small values.
  if (length > kAppendPool / 2) {
    DHANDLE h = 0;
    if (STATUS st = host::allocHandle(host::HandleKind::Block, length, &h)) return st;
    w.value = h;
    w.offset = 0;
    w.pooled = false;
    *at = static_cast<uint8_t*>(HostMemLock(h));
    return NOERROR;
  }
  // A fresh pool has 4096 - 16 = 4080 bytes free and length is at most 2048 here, so the second
  // try finds room.
  if (STATUS st = newPool(note, kAppendPool)) return st;
  return takeFromPool(note, length, w, at) ? NOERROR : ERR_HOST_NOMEM;
}
}  // namespace

// Locks the whole block or pool and steps to the value's offset. Pair it with unlockValue on the
// same item, and do not use the pointer after that.
const uint8_t* lockValue(const WorkItem& item) {
  const auto* base = static_cast<const uint8_t*>(HostMemLock(item.value));
  return base ? base + item.offset : nullptr;
}

void unlockValue(const WorkItem& item) { HostMemUnlock(item.value); }

// Sets up one pool ahead of a known amount of values, so that they need not each find a new one.
// The sum is made in 64 bits and then cut to 131072 bytes. A failed allocation is not reported:
// the note keeps its former pool, if any, and placeValue makes room as values arrive.
void reserveValues(OpenNote& note, uint64_t bytes) {
  const uint64_t wanted = kPoolHeader + bytes + kPoolSpare;
  newPool(note, static_cast<uint32_t>(std::min<uint64_t>(wanted, kMaxPool)));
}

// Gives up the holds of the values and then the note's own, which lets the current pool reach zero
// and be freed. The emptied slots remain in the list.
void freeItems(OpenNote& note) {
  for (WorkItem& it : note.items) dropItem(it);
  if (note.pool) releasePool(note.pool);
  note.pool = 0;
}

// Returns a copy that includes the two type bytes, so it stays valid when the item is dropped or
// its pool goes. A dropped item, or one whose block cannot be locked, gives an empty result.
Bytes valueBytes(const WorkItem& item) {
  if (!item.live || !item.value) return {};
  const uint8_t* p = lockValue(item);
  Bytes out = p ? Bytes(p, p + item.length) : Bytes();
  unlockValue(item);
  return out;
}

uint32_t itemObject(const WorkItem& item) {
  if (!item.live || !item.value || item.length < 2 + sizeof(FILEOBJECT_tag)) return 0;
  const uint8_t* p = lockValue(item);
  const uint32_t id = p ? attachmentObject(p, item.length) : 0;
  unlockValue(item);
  return id;
}

// Expects the type word, then the descriptor, and returns 0 when the value is too short or of
// another type. Copying with memcpy matters because the descriptor sits two bytes in and may not
// be aligned for its fields.
uint32_t attachmentObject(const uint8_t* value, size_t length) {
  if (length < 2 + sizeof(FILEOBJECT_tag)) return 0;
  uint16_t type;
  std::memcpy(&type, value, 2);
  if (type != TYPE_OBJECT) return 0;
  FILEOBJECT_tag d;
  std::memcpy(&d, value + 2, sizeof d);
  return d.objectId;
}

// The slot and its name stay in the list, since removing them would shift the positions that
// BLOCKIDs refer to. With the handle set to 0, a second call releases nothing.
void dropItem(WorkItem& item) {
  if (item.value) {
    if (item.pooled)
      releasePool(item.value);
    else
      HostMemFree(item.value);
  }
  item.value = 0;
  item.offset = 0;
  item.pooled = false;
  item.length = 0;
  item.live = false;
}

namespace {
// Adds the item whose value w already holds.
void addItem(OpenNote& note, WorkItem& w, std::string name, uint16_t flags, uint32_t length, const uint8_t* p) {
  w.name = std::move(name);
  w.flags = flags;
  w.length = length;
  if (uint32_t o = p ? attachmentObject(p, length) : 0) note.touchedObjects.insert(o);
  note.items.push_back(std::move(w));
}
}  // namespace

// On success the block belongs to the item, without a copy being made; on error it is still the
// caller's.
STATUS adoptItem(OpenNote& note, std::string name, uint16_t flags, DHANDLE block, uint32_t length) {
  // A position has to fit the 16-bit offset of a BLOCKID. Emptied slots count too, as they are
  // still in the list.
  if (note.items.size() >= 0xFFFF) return ERR_HOST_TOO_MANY_ITEMS;
  WorkItem w;
  w.value = block;
  auto* p = static_cast<const uint8_t*>(HostMemLock(block));
  addItem(note, w, std::move(name), flags, length, p);
  HostMemUnlock(block);
  return NOERROR;
}

namespace {
// Appends an item whose value fill writes into new room of the length.
template <typename Fill>
STATUS appendFilled(OpenNote& note, std::string name, uint16_t flags, uint32_t length, Fill fill) {
  if (length < 2 || length > kMaxItemValue) return ERR_HOST_ITEM_TOO_BIG;
  if (note.items.size() >= 0xFFFF) return ERR_HOST_TOO_MANY_ITEMS;
  WorkItem w;
  uint8_t* at = nullptr;
  if (STATUS st = placeValue(note, length, w, &at)) return st;
  fill(at);
  addItem(note, w, std::move(name), flags, length, at);
  // w has been moved into the list, so the lock taken in placeValue is given back through the
  // stored item.
  unlockValue(note.items.back());
  return NOERROR;
}
}  // namespace

STATUS appendItemBytes(OpenNote& note, std::string name, uint16_t flags, const uint8_t* value, uint32_t length) {
  return appendFilled(note, std::move(name), flags, length, [&](uint8_t* p) { std::memcpy(p, value, length); });
}

// Joins type, data and tail straight in the item's room, with no buffer between. With 10 bytes of
// data and a 4-byte tail, the value is 16 bytes long: type at 0, data at 2, tail at 12.
STATUS appendTypedItem(OpenNote& note, std::string name, uint16_t flags, uint16_t type, const void* data,
                       uint32_t length, const void* tail, uint32_t tailLength) {
  // Lengths are checked against the item limit before they are added up.
  if (length > kMaxItemValue || tailLength > kMaxItemValue) return ERR_HOST_ITEM_TOO_BIG;
  return appendFilled(note, std::move(name), flags, 2 + length + tailLength, [&](uint8_t* p) {
    std::memcpy(p, &type, 2);
    if (length) std::memcpy(p + 2, data, length);
    if (tailLength) std::memcpy(p + 2 + length, tail, tailLength);
  });
}

WorkItem* firstItem(OpenNote& note, std::string_view name) {
  for (WorkItem& w : note.items)
    if (w.live && sameName(w.name, name)) return &w;
  return nullptr;
}

}  // namespace host::store

using namespace host::store;

namespace {
// Gives 0 for a value too short to hold a type word, which includes a dropped item.
uint16_t typeOf(const WorkItem& w) {
  uint16_t t = 0;
  if (w.length >= 2) {
    if (const uint8_t* p = lockValue(w)) std::memcpy(&t, p, 2);
    unlockValue(w);
  }
  return t;
}

STATUS report(OpenNote& n, size_t index, BLOCKID* item, uint16_t* type, BLOCKID* value, uint32_t* valueLength) {
  const WorkItem& w = n.items[index];
  if (item) *item = BLOCKID{n.handle, static_cast<uint16_t>(index)};
  if (type) *type = typeOf(w);
  // The handle may be a pool shared with other items, so a reader needs the offset as well as the
  // handle to find the value.
  if (value) *value = BLOCKID{w.value, w.offset};
  if (valueLength) *valueLength = w.length;
  return NOERROR;
}

// An empty name matches every live item, which is how a walk over the whole note works. When
// nothing is found, item and value are set to null ids, while type and valueLength keep what the
// caller had in them.
STATUS findFrom(OpenNote& n, size_t start, std::string_view name, BLOCKID* item, uint16_t* type, BLOCKID* value,
                uint32_t* valueLength) {
  for (size_t i = start; i < n.items.size(); ++i) {
    const WorkItem& w = n.items[i];
    if (w.live && (name.empty() || sameName(w.name, name))) return report(n, i, item, type, value, valueLength);
  }
  if (item) *item = NULLBLOCKID;
  if (value) *value = NULLBLOCKID;
  return ERR_ITEM_NOT_FOUND;
}

// Resolves an item location to its note and item.
WorkItem* itemAt(BLOCKID item, OpenNote** note) {
  OpenNote* n = findNote(item.handle);
  if (!n || item.offset >= n->items.size() || !n->items[item.offset].live) return nullptr;
  if (note) *note = n;
  return &n->items[item.offset];
}

// Builds the new item first; the old items of the name go only once it is in.
STATUS replaceItem(OpenNote& n, std::string_view name, uint16_t flags, const Bytes& value) {
  if (name.empty()) return ERR_HOST_BAD_ARG;
  if (value.size() > kMaxItemValue) return ERR_HOST_ITEM_TOO_BIG;
  if (host::shouldFail(host::Fault::ItemAppend)) return ERR_HOST_INJECTED;
  // The new item lands at this position or not at all, so the loop below stops before it. With 3
  // slots in the list it becomes number 3 and only slots 0 to 2 are searched for old items.
  size_t before = n.items.size();
  if (STATUS st = appendItemBytes(n, std::string(name), flags, value.data(), static_cast<uint32_t>(value.size())))
    return st;
  for (size_t i = 0; i < before; ++i)
    if (n.items[i].live && sameName(n.items[i].name, name)) dropItem(n.items[i]);
  return NOERROR;
}

Bytes typed(uint16_t type, const void* data, size_t length) {
  Bytes v(2 + length);
  std::memcpy(v.data(), &type, 2);
  if (length) std::memcpy(v.data() + 2, data, length);
  return v;
}

// Entries of a text or text-list value; false for other types or a damaged list.
bool textEntries(const Bytes& v, std::vector<std::string>* out) {
  out->clear();
  if (v.size() < 2) return false;
  uint16_t type;
  std::memcpy(&type, v.data(), 2);
  if (type == TYPE_TEXT) {
    out->emplace_back(v.begin() + 2, v.end());
    return true;
  }
  if (type != TYPE_TEXT_LIST || v.size() < 4) return false;
  uint16_t count;
  std::memcpy(&count, v.data() + 2, 2);
  size_t lens = 4, text = 4 + size_t{count} * 2;
  if (text > v.size()) return false;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t len;
    std::memcpy(&len, v.data() + lens + 2 * i, 2);
    // text never passes the end of the value, so this subtraction cannot wrap, and an entry that
    // claims more than is left ends the parse.
    if (len > v.size() - text) return false;
    out->emplace_back(v.begin() + static_cast<ptrdiff_t>(text), v.begin() + static_cast<ptrdiff_t>(text + len));
    text += len;
  }
  return true;
}

// Writes the layout that textEntries reads. Both limits are tested before v is touched, so on
// false the caller's bytes are as they were.
bool buildTextList(const std::vector<std::string>& entries, Bytes* v) {
  size_t size = 4 + entries.size() * 2;
  for (const auto& e : entries) size += e.size();
  if (entries.size() > 0xFFFF || size > kMaxItemValue) return false;
  v->assign(size, 0);
  uint16_t type = TYPE_TEXT_LIST, count = static_cast<uint16_t>(entries.size());
  std::memcpy(v->data(), &type, 2);
  std::memcpy(v->data() + 2, &count, 2);
  size_t text = 4 + entries.size() * 2;
  for (size_t i = 0; i < entries.size(); ++i) {
    uint16_t len = static_cast<uint16_t>(entries[i].size());
    std::memcpy(v->data() + 4 + 2 * i, &len, 2);
    std::memcpy(v->data() + text, entries[i].data(), len);
    text += len;
  }
  return true;
}

// Returns the number of bytes copied, not the full length of the text: "abcdef" into a buffer of 5
// gives "abcd" and 4. A null or zero-sized buffer gives 0.
uint16_t copyOut(const std::string& text, char* buffer, uint16_t size) {
  if (!buffer || size == 0) return 0;
  size_t n = std::min<size_t>(text.size(), size - 1u);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint16_t>(n);
}

// Room for the host's time texts: 80 and 163 characters and a NUL.
constexpr uint16_t kTimeTextSize = 81;
constexpr uint16_t kTimeRangeTextSize = 164;

// A time value as the host's time text; a value cut short gives none.
std::string timeText(const Bytes& v) {
  if (v.size() < 2 + sizeof(TIMEDATE)) return {};
  TIMEDATE t;
  std::memcpy(&t, v.data() + 2, sizeof t);
  char buf[kTimeTextSize];
  return std::string(buf, HostTimeToText(&t, buf, sizeof buf));
}

// A time range: its single times, then its pairs, joined by the separator.
// Entries the value does not hold whole are left out.
std::string timeRangeText(const Bytes& v, char separator) {
  std::string out;
  if (v.size() < 6) return out;
  // The counts of singles and pairs sit at 2 and 4 and the times follow from 6. Both loops are
  // also bounded by the value's real size, so a count that is too high cannot lead past the end.
  uint16_t singles, pairs;
  std::memcpy(&singles, v.data() + 2, 2);
  std::memcpy(&pairs, v.data() + 4, 2);
  size_t pos = 6;
  bool first = true;
  auto add = [&](const char* text, uint16_t length) {
    if (!first) out.push_back(separator);
    first = false;
    out.append(text, length);
  };
  for (uint16_t i = 0; i < singles && pos + sizeof(TIMEDATE) <= v.size(); ++i, pos += sizeof(TIMEDATE)) {
    TIMEDATE t;
    std::memcpy(&t, v.data() + pos, sizeof t);
    char buf[kTimeTextSize];
    add(buf, HostTimeToText(&t, buf, sizeof buf));
  }
  // Pairs start only after the last single. With 8-byte times, 3 singles claimed and 20 bytes
  // present, one single is read and pos stops at 14, short of 30; reading on would take leftover
  // bytes for a pair.
  if (pos < 6 + size_t{singles} * sizeof(TIMEDATE)) return out;  // singles cut short
  for (uint16_t i = 0; i < pairs && pos + 2 * sizeof(TIMEDATE) <= v.size(); ++i, pos += 2 * sizeof(TIMEDATE)) {
    TIMEDATE pair[2];
    std::memcpy(pair, v.data() + pos, sizeof pair);
    char buf[kTimeRangeTextSize];
    add(buf, HostTimeRangeToText(pair, buf, sizeof buf));
  }
  return out;
}

// The text of a composite value: its text records, paragraphs joined by the separator.
std::string compositeText(const Bytes& v, char separator) {
  std::string out;
  bool seenParagraph = false;
  size_t pos = 2;
  while (pos + 2 <= v.size()) {
    uint8_t lo = v[pos], hi = v[pos + 1];
    size_t header, length;
    // The second byte tells how the record's length is stored: 0xFF means 16 bits after the first
    // two bytes, 0x00 means 32 bits there, and anything else is the length itself. The length
    // counts the header too.
    if (hi == 0xFF) {
      if (pos + 4 > v.size()) break;
      uint16_t l;
      std::memcpy(&l, &v[pos + 2], 2);
      header = 4;
      length = l;
    } else if (hi == 0x00) {
      if (pos + 6 > v.size()) break;
      uint32_t l;
      std::memcpy(&l, &v[pos + 2], 4);
      header = 6;
      length = l;
    } else {
      header = 2;
      length = hi;
    }
    // Refusing a length below the header also guarantees that pos moves forward, so a zero length
    // cannot loop forever.
    if (length < header || length > v.size() - pos) break;  // damaged: stop, never read past
    if (hi == 0xFF && lo == 0x85 && length >= 8) {
      out.append(reinterpret_cast<const char*>(&v[pos + 8]), length - 8);
    } else if (hi != 0xFF && hi != 0x00 && lo == 0x81) {
      // The separator goes in front of the second and later paragraphs, so the text does not begin
      // with one.
      if (seenParagraph) out.push_back(separator);
      seenParagraph = true;
    }
    // Records start at even distances: one of 13 bytes is followed by a pad byte, and the next
    // begins 14 further on.
    pos += length + (length & 1);
  }
  return out;
}
}  // namespace

// Finds the first live item of the name, or the first live item of the note when the name is
// empty. Pass the returned item id to NSFItemInfoNext to go on.
STATUS NSFItemInfo(DHANDLE note, const char* name, uint16_t nameLength, BLOCKID* item, uint16_t* type,
                   BLOCKID* value, uint32_t* valueLength) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  return findFrom(*n, 0, nameView(name, nameLength), item, type, value, valueLength);
}

STATUS NSFItemInfoNext(DHANDLE note, BLOCKID prev, const char* name, uint16_t nameLength, BLOCKID* item,
                       uint16_t* type, BLOCKID* value, uint32_t* valueLength) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  if (prev.handle != note || prev.offset >= n->items.size()) return ERR_HOST_BAD_ARG;
  // The search resumes one position after prev. Since dropped items keep their slots, a walk can
  // delete the item it stands on and still continue from it.
  return findFrom(*n, size_t{prev.offset} + 1, nameView(name, nameLength), item, type, value, valueLength);
}

STATUS HostItemAppend(DHANDLE note, uint16_t flags, const char* name, uint16_t nameLength, uint16_t type,
                      const void* value, uint32_t valueLength) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  std::string_view nm = nameView(name, nameLength);
  if (nm.empty() || (valueLength && !value)) return ERR_HOST_BAD_ARG;
  // valueLength leaves out the type word, so two bytes of the limit are kept back for it.
  if (valueLength > kMaxItemValue - 2) return ERR_HOST_ITEM_TOO_BIG;
  if (host::shouldFail(host::Fault::ItemAppend)) return ERR_HOST_INJECTED;
  return appendTypedItem(*n, std::string(nm), flags, type, value, valueLength);
}

namespace {
// length counts the type word at the start of the block. The note takes the block over only when
// this returns NOERROR; after an error the caller still has to free it. With object set, the value
// must also name a nonzero attachment object.
STATUS appendBlock(DHANDLE note, uint16_t flags, const char* name, uint16_t nameLength, DHANDLE block,
                   uint32_t length, bool object) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  std::string_view nm = nameView(name, nameLength);
  if (nm.empty() || length < 2) return ERR_HOST_BAD_ARG;
  if (length > kMaxItemValue) return ERR_HOST_ITEM_TOO_BIG;
  auto* p = static_cast<const uint8_t*>(HostMemLock(block));
  if (!p) return ERR_HOST_BAD_HANDLE;
  bool fits = HostMemSize(block) >= length;
  bool isObject = attachmentObject(p, length) != 0;
  HostMemUnlock(block);
  if (!fits) return ERR_HOST_BAD_ARG;
  if (object && !isObject) return ERR_HOST_NOT_ATTACHMENT;
  if (host::shouldFail(host::Fault::ItemAppend)) return ERR_HOST_INJECTED;
  return adoptItem(*n, std::string(nm), flags, block, length);
}
}  // namespace

STATUS HostItemAppendBlock(DHANDLE note, uint16_t flags, const char* name, uint16_t nameLength, DHANDLE block,
                           uint32_t length) {
  return appendBlock(note, flags, name, nameLength, block, length, false);
}

STATUS HostItemAppendObject(DHANDLE note, uint16_t flags, const char* name, uint16_t nameLength, DHANDLE block,
                            uint32_t length) {
  return appendBlock(note, flags, name, nameLength, block, length, true);
}

// Drops all live items of the name, not just the first, and reports not found only when there was
// none.
STATUS HostItemDelete(DHANDLE note, const char* name, uint16_t nameLength) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  std::string_view nm = nameView(name, nameLength);
  if (nm.empty()) return ERR_HOST_BAD_ARG;
  bool any = false;
  for (WorkItem& w : n->items)
    if (w.live && sameName(w.name, nm)) {
      dropItem(w);
      any = true;
    }
  return any ? NOERROR : ERR_ITEM_NOT_FOUND;
}

STATUS HostItemDeleteByBlock(DHANDLE note, BLOCKID item) {
  NoteGuard g(note);
  if (!g.note()) return ERR_HOST_BAD_HANDLE;
  if (item.handle != note) return ERR_HOST_BAD_ARG;
  WorkItem* w = itemAt(item, nullptr);
  if (!w) return ERR_ITEM_NOT_FOUND;
  dropItem(*w);
  return NOERROR;
}

// Takes the store's lock directly because two notes may be involved: the item's handle names the
// source, which can differ from the target. The copy keeps the name and flags and goes to the end
// of the target's list, leaving items of the same name there in place.
STATUS HostItemCopy(DHANDLE note, BLOCKID item) {
  Guard g(theStore().lock);
  OpenNote* target = findNote(note);
  if (!target) return ERR_HOST_BAD_HANDLE;
  OpenNote* source = nullptr;
  WorkItem* w = itemAt(item, &source);
  if (!w) return ERR_HOST_BAD_HANDLE;
  Bytes v = valueBytes(*w);
  uint32_t obj = attachmentObject(v.data(), v.size());
  uint32_t newObj = 0;
  // An object id has meaning only within its own database. Within one database the copied item
  // keeps the same id; across databases the object is read, created anew in the target and its id
  // put into the copy.
  if (obj && source->db != target->db) {
    // An attachment's bytes follow it into the other database.
    Bytes data;
    if (STATUS st = objectRead(*source->db, obj, 0, kObjectReadAll, &data)) return st;
    uint16_t cls = 0, priv = 0;
    uint32_t size = 0;
    objectSize(*source->db, obj, &size, &cls, &priv);
    if (STATUS st = objectAlloc(*target->db, static_cast<uint32_t>(data.size()), cls, priv, &newObj)) return st;
    if (STATUS st = objectWrite(*target->db, newObj, data.data(), 0, static_cast<uint32_t>(data.size()))) {
      objectDelete(*target->db, newObj);
      return st;
    }
    // Offset 4 is the two type bytes plus two bytes into the descriptor. Only the local copy is
    // changed, so the source item still names its own object.
    std::memcpy(v.data() + 4, &newObj, 4);  // object id in the descriptor
  }
  STATUS st = host::shouldFail(host::Fault::ItemAppend)
                  ? ERR_HOST_INJECTED
                  : appendItemBytes(*target, w->name, w->flags, v.data(), static_cast<uint32_t>(v.size()));
  // Without an item that names it, the new object would be left behind in the target database.
  if (st && newObj) objectDelete(*target->db, newObj);
  return st;
}

// A name too long for the buffer is cut and the call still returns NOERROR. The buffer may be null
// when only the flags are wanted.
STATUS HostItemQueryName(DHANDLE note, BLOCKID item, char* name, uint16_t size, uint16_t* flags) {
  NoteGuard g(note);
  if (item.handle != note) return ERR_HOST_BAD_ARG;
  WorkItem* w = itemAt(item, nullptr);
  if (!w) return ERR_HOST_BAD_HANDLE;
  copyOut(w->name, name, size);
  if (flags) *flags = w->flags;
  return NOERROR;
}

// Converts the first live item of the name and returns the bytes written. The buffer is emptied
// before anything can fail, so it holds a valid string on each early return. A result of 0 can
// mean no such item, a type without text, or an empty text.
uint16_t HostItemConvertToText(DHANDLE note, const char* name, char* buffer, uint16_t size, char separator) {
  NoteGuard g(note);
  if (buffer && size) buffer[0] = '\0';
  OpenNote* n = g.note();
  if (!n || !name) return 0;
  WorkItem* w = firstItem(*n, name);
  if (!w) return 0;
  Bytes v = valueBytes(*w);
  uint16_t type = typeOf(*w);
  std::string text;
  std::vector<std::string> entries;
  if (textEntries(v, &entries)) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i) text.push_back(separator);
      text += entries[i];
    }
  } else if (type == TYPE_NUMBER && v.size() >= 10) {
    double d;
    std::memcpy(&d, v.data() + 2, 8);
    char buf[64];
    // %g keeps six significant digits: 1.5 gives "1.5", but 1234567 gives "1.23457e+06".
    std::snprintf(buf, sizeof buf, "%g", d);
    text = buf;
  } else if (type == TYPE_NUMBER_RANGE && v.size() >= 6) {
    uint16_t count;
    std::memcpy(&count, v.data() + 2, 2);
    // The numbers begin at byte 6, and one that is not wholly there is left out: a count of 3 in a
    // 22-byte value yields two, since the third would need 30 bytes.
    for (size_t i = 0; i < count && 6 + 8 * (i + 1) <= v.size(); ++i) {
      double d;
      std::memcpy(&d, v.data() + 6 + 8 * i, 8);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", d);
      if (i) text.push_back(separator);
      text += buf;
    }
  } else if (type == TYPE_TIME) {
    text = timeText(v);
  } else if (type == TYPE_TIME_RANGE) {
    text = timeRangeText(v, separator);
  } else if (type == TYPE_COMPOSITE) {
    text = compositeText(v, separator);
  }
  // Other types give no text.
  return copyOut(text, buffer, size);
}

// A length of 0xFFFF means the text ends at its NUL. A null text is accepted with length 0 and
// stores an empty text. All earlier items of the name are replaced, and their flags give way to
// ITEM_SUMMARY.
STATUS HostItemSetText(DHANDLE note, const char* name, const char* text, uint16_t length) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  if (!name || (!text && length)) return ERR_HOST_BAD_ARG;
  size_t len = text && length == 0xFFFF ? std::strlen(text) : length;
  if (len > kMaxItemValue - 2) return ERR_HOST_ITEM_TOO_BIG;
  return replaceItem(*n, name, ITEM_SUMMARY, typed(TYPE_TEXT, text, len));
}

STATUS HostItemSetNumber(DHANDLE note, const char* name, const double* number) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  if (!name || !number) return ERR_HOST_BAD_ARG;
  return replaceItem(*n, name, ITEM_SUMMARY, typed(TYPE_NUMBER, number, sizeof *number));
}

STATUS HostItemSetTime(DHANDLE note, const char* name, const tagTIMEDATE* time) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  if (!name || !time) return ERR_HOST_BAD_ARG;
  return replaceItem(*n, name, ITEM_SUMMARY, typed(TYPE_TIME, time, sizeof *time));
}

// For a text list this gives the first entry only. A result of 0 does not tell an absent item from
// an empty text.
uint16_t HostItemGetText(DHANDLE note, const char* name, char* buffer, uint16_t size) {
  NoteGuard g(note);
  if (buffer && size) buffer[0] = '\0';
  OpenNote* n = g.note();
  if (!n || !name) return 0;
  WorkItem* w = firstItem(*n, name);
  std::vector<std::string> entries;
  if (!w || !textEntries(valueBytes(*w), &entries) || entries.empty()) return 0;
  return copyOut(entries[0], buffer, size);
}

// time may be null, which turns the call into a test for a whole time value under that name. Only
// the first live item of the name is looked at.
BOOL HostItemGetTime(DHANDLE note, const char* name, tagTIMEDATE* time) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n || !name) return 0;
  WorkItem* w = firstItem(*n, name);
  if (!w || typeOf(*w) != TYPE_TIME || w->length < 2 + sizeof(tagTIMEDATE)) return 0;
  Bytes v = valueBytes(*w);
  if (time) std::memcpy(time, v.data() + 2, sizeof *time);
  return 1;
}

// Reads the entries, adds one and writes the whole list again through replaceItem. A plain text
// item becomes a list with its old text as the first entry, and a missing item starts a new list.
// An existing item keeps its flags, and one of another type is refused unchanged.
STATUS HostItemTextListAppend(DHANDLE note, const char* name, BOOL allowDuplicates, const char* text,
                              uint16_t length) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n) return ERR_HOST_BAD_HANDLE;
  if (!name || !*name || (!text && length)) return ERR_HOST_BAD_ARG;
  std::string entry = text ? std::string(text, length == 0xFFFF ? std::strlen(text) : length) : std::string();
  std::vector<std::string> entries;
  uint16_t flags = ITEM_SUMMARY;
  if (WorkItem* w = firstItem(*n, name)) {
    if (!textEntries(valueBytes(*w), &entries)) return ERR_HOST_WRONG_TYPE;
    flags = w->flags;
  }
  // Entries are compared byte for byte, so "Red" and "red" are different here, unlike item names.
  // A duplicate counts as success and leaves the note untouched.
  if (!allowDuplicates)
    for (const auto& e : entries)
      if (e == entry) return NOERROR;
  entries.push_back(entry);
  Bytes v;
  if (!buildTextList(entries, &v)) return ERR_HOST_ITEM_TOO_BIG;
  return replaceItem(*n, name, flags, v);
}

uint16_t HostItemTextListCount(DHANDLE note, const char* name) {
  NoteGuard g(note);
  OpenNote* n = g.note();
  if (!n || !name) return 0;
  WorkItem* w = firstItem(*n, name);
  std::vector<std::string> entries;
  if (!w || !textEntries(valueBytes(*w), &entries)) return 0;
  // The cast loses nothing, because the count in a list value is itself 16 bits. A plain text item
  // counts as 1.
  return static_cast<uint16_t>(entries.size());
}

// index starts at 0. An index past the end gives 0 and an empty buffer, just as an empty entry
// does, so use HostItemTextListCount to tell them apart.
uint16_t HostItemTextListEntry(DHANDLE note, const char* name, uint16_t index, char* buffer, uint16_t size) {
  NoteGuard g(note);
  if (buffer && size) buffer[0] = '\0';
  OpenNote* n = g.note();
  if (!n || !name) return 0;
  WorkItem* w = firstItem(*n, name);
  std::vector<std::string> entries;
  if (!w || !textEntries(valueBytes(*w), &entries) || index >= entries.size()) return 0;
  return copyOut(entries[index], buffer, size);
}
