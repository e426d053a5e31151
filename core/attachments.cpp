/*
 * Finds, reads, adds and removes the file attachments of a note, which are its $FILE items; an
 * item's value describes the object that holds the bytes. Lookups by name go through
 * walkAttachments, which decodes the items one after another, and findByName takes the first whose
 * name matches without regard to ASCII case. AttachmentTable makes that walk once and answers
 * later lookups from its own index. Adding follows a fixed order: allocate the object, write its
 * bytes, build the item value, append the item; when a step fails, the work before it is undone.
 * The last two functions make folders and join a directory with a bare file name, and touch no
 * note.
 */
#include "core/attachments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/status.h"
#include "host/host_canonical.h"
#include "host/host_charset.h"
#include "host/host_mem.h"
#include "host/host_store.h"

namespace {
constexpr char kFileItem[] = "$FILE";
// The characters of kFileItem without the terminator; the two must change together.
constexpr uint16_t kFileItemLength = 5;
constexpr uint16_t kFileItemFlags = 7;
constexpr uint16_t kObjectClassFile = 1;
constexpr size_t kMaxPath = 256;

// Folds only A to Z, so "REPORT.PDF" equals "report.pdf", while bytes outside ASCII must match
// exactly. AttachmentTable::key folds the same way; if one changes alone, the table and findByName
// stop agreeing on what a name is.
bool sameNameIgnoreCase(const char* a, size_t alen, const char* b, size_t blen) {
  if (alen != blen) return false;
  for (size_t i = 0; i < alen; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// One attachment as the walk sees it.
struct Found {
  BLOCKID item;
  FILEOBJECT_tag desc;
  std::string name;
};

// Walks the note's attachments; visit returns true to stop at one. The
// result is 0 when the walk stopped, else the item walk's status (546 at
// the end). Each value is read within its own length.
template <typename Visit>
STATUS walkAttachments(DHANDLE note, Visit visit) {
  BLOCKID item, value;
  uint32_t length = 0;
  STATUS st = NSFItemInfo(note, kFileItem, kFileItemLength, &item, nullptr, &value, &length);
  while (st == NOERROR) {
    Found f{item, {}, {}};
    bool have = false;
    auto* base = static_cast<const uint8_t*>(HostMemLock(value.handle));
    // The value starts with its type word, and length counts that word too. A value too short to
    // hold it is not decoded, and the descriptor read below starts just after it.
    const uint16_t typeWord = HostCanonicalSize(STRUCT_WORD);
    if (base && length >= typeWord) {
      const uint8_t* cursor = base + value.offset + typeWord;
      const uint8_t* end = base + value.offset + length;
      // The read moves cursor past the descriptor, so what remains up to end can only be the name.
      // With 40 bytes left, a nameLength of 41 is refused here instead of being read beyond the
      // value.
      if (HostCanonicalRead(STRUCT_FILEOBJECT, &cursor, end, &f.desc) == NOERROR &&
          f.desc.nameLength <= static_cast<size_t>(end - cursor)) {
        // The stored name has no terminator, so its length comes from the descriptor.
        f.name.assign(reinterpret_cast<const char*>(cursor), f.desc.nameLength);
        have = true;
      }
    }
    // Unlocked before visit runs: f holds copies, so a visitor may keep it after the block is
    // released.
    if (base) HostMemUnlock(value.handle);
    // An item that could not be decoded is passed over and the walk goes on to the next one.
    if (have && visit(f)) return NOERROR;
    // The current item is the starting point for the next, so a visitor that lets the walk
    // continue must not remove it. Callers that detach collect the items first.
    st = NSFItemInfoNext(note, item, kFileItem, kFileItemLength, &item, nullptr, &value, &length);
  }
  return st;
}

// With two attachments of the same name, the first in item order wins. When none matches, out
// stays as it was and the walk's end status comes back.
STATUS findByName(DHANDLE note, const char* name, Found* out) {
  size_t len = name ? std::strlen(name) : 0;
  return walkAttachments(note, [&](const Found& f) {
    if (!sameNameIgnoreCase(f.name.data(), f.name.size(), name, len)) return false;
    *out = f;
    return true;
  });
}

// Cuts a name that is too long to size - 1 bytes and terminates it; a size of 5 turns "notes.txt"
// into "note". The test for size 0 also keeps size - 1 from wrapping round.
void copyName(const std::string& name, char* out, uint16_t size) {
  if (!out || size == 0) return;
  size_t n = std::min<size_t>(name.size(), size - 1u);
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

STATUS buildFileValue(uint32_t objectId, const char* name, uint16_t nameLength, uint32_t fileSize, DHANDLE* block,
                      uint32_t* length) {
  return BuildFileItemValue(objectId, name, nameLength, fileSize, 0, block, length);
}

// Writes bytes into an object through a host block of the object's size.
STATUS writeObject(DHANDLE db, uint32_t objectId, const void* data, uint32_t copy, uint32_t size) {
  // The block has the object's full size even when copy is smaller, because the write below covers
  // size bytes. copy must not exceed size. With copy 0 the data pointer is not touched and may be
  // null.
  DHANDLE block = 0;
  if (STATUS st = HostMemAlloc(MEM_TYPE_DEFAULT, size, &block)) return st;
  if (copy) std::memcpy(HostMemLock(block), data, copy);
  if (copy) HostMemUnlock(block);
  STATUS st = HostObjectWrite(db, objectId, block, 0, size);
  HostMemFree(block);
  return st;
}

// The location of the last attachment of the note (the one just appended).
BLOCKID lastAttachment(DHANDLE note) {
  // The visitor never stops the walk, so the last assignment stands; a note without a readable
  // attachment gives NULLBLOCKID.
  BLOCKID last = NULLBLOCKID;
  walkAttachments(note, [&](const Found& f) {
    last = f.item;
    return false;
  });
  return last;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
// The second test accepts a directory that somebody else made between the caller's check and this
// mkdir.
bool makeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || exists(path); }
}  // namespace

// Lays the value out as type word, file descriptor, then the name without a terminator, the order
// in which walkAttachments reads it. On success the block belongs to the caller; if a write fails
// it is freed here and the handle set to 0. The descriptor's times stay zero.
STATUS BuildFileItemValue(uint32_t objectId, const char* name, uint16_t nameLength, uint32_t fileSize,
                          uint16_t hostType, DHANDLE* block, uint32_t* length) {
  FILEOBJECT_tag d{};
  d.objectType = 0;
  d.objectId = objectId;
  d.nameLength = nameLength;
  d.hostType = hostType;
  d.fileSize = fileSize;
  *length = uint32_t{HostCanonicalSize(STRUCT_WORD)} + HostCanonicalSize(STRUCT_FILEOBJECT) + nameLength;
  if (STATUS st = HostMemAlloc(MEM_TYPE_DEFAULT, *length, block)) return st;
  auto* p = static_cast<uint8_t*>(HostMemLock(*block));
  uint8_t* cursor = p;
  uint8_t* end = p + *length;
  const uint16_t type = TYPE_OBJECT;
  STATUS st = HostCanonicalWrite(STRUCT_WORD, &type, &cursor, end);
  if (st == NOERROR) st = HostCanonicalWrite(STRUCT_FILEOBJECT, &d, &cursor, end);
  if (st == NOERROR && nameLength) std::memcpy(cursor, name, nameLength);
  HostMemUnlock(*block);
  if (st != NOERROR) {
    HostMemFree(*block);
    *block = 0;
  }
  return st;
}

int FindAttachmentName(DHANDLE note, char* name, int takeFirst, uint16_t nameSize) {
  if (!name) return 0;
  // An empty name is a request to fill the buffer: with takeFirst set, the first attachment's name
  // is written into it, cut to nameSize. A name that is not empty is only looked up and keeps the
  // caller's spelling; GetAttachmentExactName returns the stored one.
  if (!*name) {
    if (!takeFirst) return 0;
    bool found = false;
    walkAttachments(note, [&](const Found& f) {
      copyName(f.name, name, nameSize);
      found = true;
      return true;
    });
    return found ? 1 : 0;
  }
  Found f;
  return findByName(note, name, &f) == NOERROR ? 1 : 0;
}

STATUS GetAttachmentExactName(DHANDLE note, const char* name, char* out, uint16_t outSize) {
  Found f;
  STATUS st = findByName(note, name, &f);
  if (st == NOERROR) copyName(f.name, out, outSize);
  return st;
}

STATUS FindAttachmentItem(DHANDLE note, const char* name, BLOCKID* item) {
  Found f;
  STATUS st = findByName(note, name, &f);
  if (st == NOERROR && item) *item = f.item;
  return st;
}

namespace {
// Collects the items without decoding their values, so damaged ones are included, unlike in
// walkAttachments.
std::vector<BLOCKID> attachmentItems(DHANDLE note) {
  std::vector<BLOCKID> items;
  BLOCKID item{}, value{};
  uint32_t length = 0;
  for (STATUS st = NSFItemInfo(note, kFileItem, kFileItemLength, &item, nullptr, &value, &length); st == NOERROR;
       st = NSFItemInfoNext(note, item, kFileItem, kFileItemLength, &item, nullptr, &value, &length))
    items.push_back(item);
  return items;
}
}  // namespace

// May be larger than the size of AttachmentNames, which leaves out items whose value cannot be
// decoded.
size_t CountAttachments(DHANDLE note) { return attachmentItems(note).size(); }

std::vector<std::string> AttachmentNames(DHANDLE note) {
  std::vector<std::string> names;
  walkAttachments(note, [&](const Found& f) {
    names.push_back(f.name);
    return false;
  });
  return names;
}

void DetachAttachmentsBeyond(DHANDLE note, size_t keep) {
  // From the last: an item's place in the note moves when one before it goes.
  const std::vector<BLOCKID> items = attachmentItems(note);
  // With five items and keep 3, this detaches items[4] and then items[3]. A keep at or above the
  // count detaches nothing.
  for (size_t i = items.size(); i > keep; --i) HostDetachFile(note, items[i - 1]);
}

STATUS GetAttachmentSize(DHANDLE db, DHANDLE note, const char* name, uint32_t* size, int objectSize) {
  // A null result pointer succeeds at once, without checking that the attachment exists;
  // GetAttachmentTimes does the same.
  if (!size) return NOERROR;
  Found f;
  if (STATUS st = findByName(note, name, &f)) return st;
  // Asks the store for the object's real size; otherwise the answer is the size recorded in the
  // descriptor, and db is not used.
  if (objectSize) return HostObjectGetSize(db, f.desc.objectId, size);
  *size = f.desc.fileSize;
  return NOERROR;
}

STATUS GetAttachmentTimes(DHANDLE note, const char* name, tagTIMEDATE* time, int created) {
  if (!time) return NOERROR;
  Found f;
  if (STATUS st = findByName(note, name, &f)) return st;
  *time = created ? f.desc.created : f.desc.modified;
  return NOERROR;
}

namespace {
// A new heap block (free()) of fileSize + 1 bytes holding the object's first fileSize bytes.
STATUS readFileObject(DHANDLE note, uint32_t objectId, uint32_t fileSize, uint8_t** buffer, uint32_t* length) {
  *length = fileSize;
  // The extra byte keeps the request above zero for an empty file, where malloc may return null.
  // It is not filled here, so a caller that wants a terminator must set it. Widening before the
  // addition keeps a size of 0xFFFFFFFF from wrapping where size_t has 64 bits.
  auto* out = static_cast<uint8_t*>(std::malloc(size_t{fileSize} + 1));
  if (!out) return STS_OUT_OF_MEMORY;
  DHANDLE db = 0;
  STATUS st = HostNoteGetInfo(note, NOTE_INFO_DB, &db);
  // The bytes go straight into the caller's buffer: a body of megabytes
  // passes through no host block.
  uint32_t read = 0;
  if (!st) st = HostObjectReadInto(db, objectId, 0, fileSize, out, fileSize, &read);
  // An object shorter than the descriptor says is damaged: never read past it.
  if (!st && read < fileSize) st = ERR_HOST_CORRUPT;
  if (st) {
    std::free(out);
    return st;
  }
  *buffer = out;
  return NOERROR;
}
}  // namespace

STATUS ReadAttachmentToBuffer(DHANDLE note, const char* name, uint8_t** buffer, uint32_t* length) {
  if (!buffer || !length) return STS_BAD_ARGUMENT;
  *buffer = nullptr;
  Found f;
  if (STATUS st = findByName(note, name, &f)) return st;
  return readFileObject(note, f.desc.objectId, f.desc.fileSize, buffer, length);
}

// Takes a snapshot: items attached or detached later do not show up in the table. place records
// the walk order, which detach needs to work from the back.
AttachmentTable::AttachmentTable(DHANDLE note) : note_(note) {
  size_t place = 0;
  walkAttachments(note, [&](const Found& f) {
    byName_[key(f.name)].push_back({place++, f.item, f.desc.objectId, f.desc.fileSize});
    return false;
  });
}

std::string AttachmentTable::key(std::string_view name) {
  std::string k(name);
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return k;
}

STATUS AttachmentTable::read(std::string_view name, uint8_t** buffer, uint32_t* length) const {
  if (!buffer || !length) return STS_BAD_ARGUMENT;
  *buffer = nullptr;
  const auto found = byName_.find(key(name));
  if (found == byName_.end()) return ERR_ITEM_NOT_FOUND;
  // Entries of one name stand in walk order, so the front one is the attachment that findByName
  // would return.
  const Entry& e = found->second.front();
  return readFileObject(note_, e.objectId, e.fileSize, buffer, length);
}

void AttachmentTable::detach(const std::vector<std::string>& names) const {
  // Counts how many attachments of a folded name are already taken, so repeating a name reaches
  // the next one. With two attachments called "a.txt", the list "a.txt", "A.TXT" takes both, and a
  // third mention is ignored, as is an unknown name.
  std::unordered_map<std::string, size_t> taken;  // of each name
  std::vector<const Entry*> gone;
  for (const std::string& name : names) {
    const std::string k = key(name);
    const auto found = byName_.find(k);
    size_t& next = taken[k];
    if (found != byName_.end() && next < found->second.size()) gone.push_back(&found->second[next++]);
  }
  // From the last: an item's place in the note moves when one before it goes.
  std::sort(gone.begin(), gone.end(), [](const Entry* a, const Entry* b) { return a->place > b->place; });
  for (const Entry* e : gone) HostDetachFile(note_, e->item);
}

STATUS AttachBufferAsFile(DHANDLE db, DHANDLE note, const char* fileName, const void* data, uint32_t size) {
  if (!fileName || (!data && size)) return STS_BAD_ARGUMENT;
  size_t nameLength = std::strlen(fileName);
  // Leaves room for the type word and the descriptor, so that the whole value stays within
  // kMaxItemValue.
  if (nameLength == 0 || nameLength > kMaxItemValue - HostCanonicalSize(STRUCT_WORD) - HostCanonicalSize(STRUCT_FILEOBJECT)) return STS_BAD_ARGUMENT;
  uint32_t obj = 0;
  if (STATUS st = HostObjectAlloc(db, size, kObjectClassFile, 0, &obj)) return ERR(st);
  // The bytes go in before an item names the object.
  if (STATUS st = writeObject(db, obj, data, size, size)) {
    HostObjectFree(db, obj);
    return st;
  }
  DHANDLE block = 0;
  uint32_t length = 0;
  if (STATUS st = buildFileValue(obj, fileName, static_cast<uint16_t>(nameLength), size, &block, &length)) {
    HostObjectFree(db, obj);
    return ERR(st);
  }
  // The block is freed here only when the append fails; after a success it is no longer this
  // function's to free. The note is not updated here, so saving it is left to the caller.
  if (STATUS st = HostItemAppendObject(note, kFileItemFlags, kFileItem, kFileItemLength, block, length)) {
    HostMemFree(block);
    HostObjectFree(db, obj);
    return ERR(st);
  }
  return NOERROR;
}

// The source object is read from db and the copy is allocated in db, so one database has to serve
// both notes. outName must have room for kAttachmentNameSize bytes.
STATUS AttachFileUniquely(DHANDLE db, DHANDLE source, DHANDLE target, const char* name, char* outName) {
  if (!name || !outName) return STS_BAD_ARGUMENT;
  Found src;
  STATUS st = findByName(source, name, &src);
  if (ERR(st) == ERR_ITEM_NOT_FOUND) return STS_BAD_ARGUMENT;
  if (st) return st;

  std::string wanted = name;
  if (wanted.size() >= kAttachmentNameSize) return STS_BAD_ARGUMENT;
  // The extension starts at the last dot: "a.tar.gz" splits into "a.tar" and ".gz". A name without
  // a dot has an empty extension, and ".profile" is all extension with an empty stem.
  size_t dot = wanted.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : wanted.substr(dot);
  std::string stem = wanted.substr(0, wanted.size() - ext.size());
  char chosen[kAttachmentNameSize];
  char exact[kAttachmentNameSize];
  if (GetAttachmentExactName(target, wanted.c_str(), exact) != NOERROR) {
    std::snprintf(chosen, sizeof chosen, "%s", wanted.c_str());
  } else {
    bool free = false;
    // For a taken "report.pdf" this tries "report_2.pdf", "report_3.pdf" and so on up to 999.
    // Names over 23 characters give up their stem and become "att2.pdf", "att3.pdf", so the number
    // always goes before the extension.
    for (int i = 2; i <= 999 && !free; ++i) {
      if (wanted.size() <= 23)
        std::snprintf(chosen, sizeof chosen, "%.*s_%d%s", static_cast<int>(stem.size()), stem.c_str(), i, ext.c_str());
      else
        std::snprintf(chosen, sizeof chosen, "att%d%s", i, ext.c_str());
      free = GetAttachmentExactName(target, chosen, exact) != NOERROR;
    }
    if (!free) return STS_NO_FREE_NAME;  // never a second attachment of a taken name
  }
  // Written before the copying starts, so outName is set even when a later step fails; only the
  // status tells whether the attachment exists.
  std::snprintf(outName, kAttachmentNameSize, "%s", chosen);

  DHANDLE data = 0;
  uint32_t size = 0;
  if ((st = HostObjectRead(db, src.desc.objectId, 0, kObjectReadAll, &data))) return ERR(st);
  if ((st = HostObjectGetSize(db, src.desc.objectId, &size))) {
    HostMemFree(data);
    return ERR(st);
  }
  uint32_t obj = 0;
  if ((st = HostObjectAlloc(db, size, kObjectClassFile, 0, &obj))) {
    HostMemFree(data);
    return ERR(st);
  }
  // The new object gets its bytes before the item naming it is saved.
  uint32_t copy = std::min({src.desc.fileSize, size, HostMemSize(data)});
  // copy is the smallest of the recorded file size, the object size and the block that was read,
  // so neither the source block nor the new object is overrun when they disagree.
  st = writeObject(db, obj, HostMemLock(data), copy, size);
  HostMemUnlock(data);
  HostMemFree(data);
  if (st) {
    HostObjectFree(db, obj);
    return st;
  }
  DHANDLE block = 0;
  uint32_t length = 0;
  if ((st = buildFileValue(obj, chosen, static_cast<uint16_t>(std::strlen(chosen)), size, &block, &length))) {
    HostObjectFree(db, obj);
    return ERR(st);
  }
  if ((st = HostItemAppendObject(target, kFileItemFlags, kFileItem, kFileItemLength, block, length))) {
    HostMemFree(block);
    HostObjectFree(db, obj);
    return ERR(st);
  }
  if ((st = HostNoteUpdate(target, 1))) {
    // The target stays as it was: the new attachment leaves the working copy too.
    HostDetachFile(target, lastAttachment(target));
    HostObjectFree(db, obj);
    return st;
  }
  return NOERROR;
}

// Answers 1 when the path exists at the end and 0 otherwise. Parent directories made before a
// failure are left in place.
int MakeDirectoryPath(const char* path) {
  if (!path || !*path) return 0;
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  // A folder path never climbs out of the directory it starts in.
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    // Compares whole components, so "a/../b" is refused while "a..b" passes as an ordinary name.
    if (p.compare(start, end - start, "..") == 0 && end - start == 2) return 0;
    start = end + 1;
  }
  // The short way: the path is already there, or only its last level is missing.
  if (exists(p) || ::mkdir(p.c_str(), 0755) == 0) return 1;
  if (p.size() > kMaxPath) return 0;
  // Makes each parent in turn: "a/b/c" gives "a", then "a/b", and the full path follows after the
  // loop. Starting at 1 skips a leading slash, which would otherwise give an empty prefix.
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    std::string prefix = p.substr(0, i);
    if (!exists(prefix) && !makeDir(prefix)) return 0;
  }
  if (!exists(p)) makeDir(p);
  return exists(p) ? 1 : 0;
}

STATUS BuildPathInDirectory(const char* dir, const char* name, char* out, uint16_t outSize) {
  if (!dir || !name || !out || outSize == 0) return STS_BAD_ARGUMENT;
  // From here on, a refused call leaves an empty string in out.
  out[0] = '\0';
  // Files on disk are named in the platform's set (UTF-8), the name a link
  // gives after percent-decoding; in UTF-8 no byte of a character is a slash.
  const size_t length = std::min<size_t>(std::strlen(name), 0xFFFE);
  // Allows three output bytes for each input byte plus one, then shrinks to the length that the
  // translation reports. Both sizes are passed as 16-bit values, hence the caps.
  std::string n(length * 3 + 1, '\0');
  n.resize(HostTranslatePlatformText(PLATFORM_TEXT_ATTACHMENT_NAME, name, static_cast<uint16_t>(length), n.data(),
                                     static_cast<uint16_t>(std::min<size_t>(n.size(), 0xFFFF))));
  // Cut after the translation, so the separators are looked for in the bytes that go to disk. Both
  // kinds count: "x/..\a.txt" becomes "a.txt". A name that ends in a separator becomes empty and
  // is refused below.
  size_t cut = n.find_last_of("/\\");
  if (cut != std::string::npos) n = n.substr(cut + 1);
  if (n.empty() || n == "." || n == "..") return STS_BAD_ARGUMENT;
  std::string d = dir;
  // An empty dir adds no slash, which would turn a relative name into one at the root.
  std::string full = d + (d.empty() || d.back() == '/' || d.back() == '\\' ? "" : "/") + n;
  // Equality is refused too, because the terminator needs a byte: a path of 255 characters needs
  // an outSize of 256. A path that does not fit is refused, not shortened, since a cut path would
  // name another file.
  if (full.size() >= outSize) return STS_BAD_ARGUMENT;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return NOERROR;
}
