// The zip container: the archive format over the memory layer, with zlib's
// raw deflate for compressed entries. Every length read from an archive is
// checked against the bytes there are before it is used.
#include "export/zip_container.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/attachments.h"
#include "core/status.h"
#include "host/host_time.h"
#include "host/le_bytes.h"
#include "host/regular_file.h"

namespace {
// Signatures are compared as little-endian numbers, so 0x04034b50 stands in the archive as the
// bytes 50 4B 03 04, which begin with "PK".
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
// These three sizes cover just the fixed part of each record; names, extra fields and comments
// follow it and have to be added from the lengths the record holds.
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint16_t kVersion = 20;           // 2.0, made on MS-DOS: external attributes are DOS bits
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagUtf8Name = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint32_t kFolderAttribute = 16;  // MS-DOS directory bit
constexpr uint32_t kInitialCapacity = 16384;
constexpr uint32_t kCopyPiece = 8192;
constexpr uint32_t kMaxEntries = 0xFFFF;
// Deflate cannot expand data more than about 1032 times: a larger claim is
// a damaged or hostile archive, refused before any memory is taken.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr STATUS kTimesUnreadable = 269;  // a loaded file's times cannot be read

// The container's own short names for the shared little-endian readers and
// writers.
constexpr auto& get16 = le::rd16;
constexpr auto& get32 = le::rd32;
constexpr auto& put16 = le::push16;
constexpr auto& put32 = le::push32;

// Accepts both separators because names read from an archive keep their backslashes, while
// openEntry has already turned them into slashes.
bool isFolderName(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool hasHighBytes(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
}

// One member of an archive as its central directory (or our writer) has it.
struct zipmember_info {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t size = 0;
  uint32_t externalAttributes = 0;
  uint32_t localOffset = 0;
};

// Reads the central directory of an archive: false when the bytes are no
// archive this container can read (damaged, truncated, zip64, multi-disk).
bool readDirectory(const uint8_t* bytes, uint32_t size, std::vector<zipmember_info>* members,
                   uint32_t* directoryOffset) {
  members->clear();
  // Keeps size - kEndRecordSize below from wrapping round, as both are unsigned.
  if (size < kEndRecordSize) return false;
  // The end record is the last one whose comment reaches the end exactly.
  uint32_t lowest = size - kEndRecordSize > 0xFFFF ? size - kEndRecordSize - 0xFFFF : 0;
  // Stays -1 until a record is found. A zip comment has at most 65535 bytes, so the search goes
  // back no further than that from the last possible place; in a 100-byte archive it runs from 78
  // down to 0.
  int64_t at = -1;
  // The index is signed so that it can step below zero and end the loop when lowest is 0.
  for (int64_t i = size - kEndRecordSize; i >= static_cast<int64_t>(lowest); --i) {
    const uint8_t* p = bytes + i;
    // The signature may also occur by chance inside data or a comment, so the comment length must
    // lead exactly to the end. In 1000 bytes without a comment the record is at 978, as 978 + 22 +
    // 0 = 1000.
    if (get32(p) == kEndSignature && i + kEndRecordSize + get16(p + 20) == size) {
      at = i;
      break;
    }
  }
  if (at < 0) return false;
  const uint8_t* end = bytes + at;
  const uint16_t disk = get16(end + 4), directoryDisk = get16(end + 6);
  const uint16_t onDisk = get16(end + 8), total = get16(end + 10);
  const uint32_t directorySize = get32(end + 12), offset = get32(end + 16);
  // All-ones values are the zip64 markers for "stored elsewhere"; they are refused here, so a
  // directory that passes has at most 65534 members and ListZipEntries can number them in 16 bits.
  if (disk != 0 || directoryDisk != 0 || onDisk != total || total == 0xFFFF || offset == 0xFFFFFFFF) return false;
  // The directory must end at or before the end record. The offset is tested first so that at -
  // offset cannot be negative, and the sum for limit below cannot overflow.
  if (offset > static_cast<uint64_t>(at) || directorySize > at - offset) return false;
  uint32_t cursor = offset;
  const uint32_t limit = offset + directorySize;
  for (uint32_t n = 0; n < total; ++n) {
    // The cursor never passes limit, because each record is checked whole before it moves on, so
    // this difference cannot wrap.
    if (limit - cursor < kCentralHeaderSize) return false;
    const uint8_t* p = bytes + cursor;
    if (get32(p) != kCentralSignature) return false;
    zipmember_info m;
    m.flags = get16(p + 8);
    m.method = get16(p + 10);
    m.dosTime = get16(p + 12);
    m.dosDate = get16(p + 14);
    m.crc = get32(p + 16);
    m.compressedSize = get32(p + 20);
    m.size = get32(p + 24);
    const uint32_t nameLength = get16(p + 28), extraLength = get16(p + 30), commentLength = get16(p + 32);
    m.externalAttributes = get32(p + 38);
    m.localOffset = get32(p + 42);
    // Extra field and comment are counted so that the cursor steps over them, but their content is
    // not kept in the member.
    const uint64_t recordLength = uint64_t{kCentralHeaderSize} + nameLength + extraLength + commentLength;
    if (recordLength > limit - cursor) return false;
    m.name.assign(reinterpret_cast<const char*>(p + kCentralHeaderSize), nameLength);
    // Names are later handed on as C strings; one with a NUL inside would be cut short there and
    // compare as a different name.
    if (m.name.find('\0') != std::string::npos) return false;
    members->push_back(std::move(m));
    cursor += static_cast<uint32_t>(recordLength);
  }
  *directoryOffset = offset;
  return true;
}

// The local time of the host clock as a DOS date and time.
void dosNow(uint16_t* date, uint16_t* time) {
  tagTIMEDATE now;
  HostTimeNow(&now);
  HostLocalTime t{};
  // The year has seven bits counted from 1980, hence the limit 2107, and seconds are halved to fit
  // five bits. 2024-03-15 13:45:30 packs to (44 << 9) | (3 << 5) | 15 = 22639 and (13 << 11) | (45
  // << 5) | 15 = 28079.
  if (HostTimeToLocal(&now, &t) != NOERROR || t.year < 1980 || t.year > 2107) {
    *date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
    *time = 0;
    return;
  }
  *date = static_cast<uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
  *time = static_cast<uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

// Takes next before the delete, and walks in a loop rather than recursively, so a long list needs
// no deep stack.
void freeEntries(zipentry_info* e) {
  while (e) {
    zipentry_info* next = e->next;
    delete e;
    e = next;
  }
}
}  // namespace

// The writer: members written so far and the one open.
struct zipwriter_state {
  // Members that are complete. closeEntry appends here once sizes and checksum are in the local
  // header, and CloseZipWriter turns the list into the central directory in the same order.
  std::vector<zipmember_info> written;
  bool entryOpen = false;
  zipmember_info current;
  // True exactly while stream holds zlib state that still needs deflateEnd; closeEntry clears it
  // so that the destructor does not end the stream a second time.
  bool deflating = false;
  // zlib's state points back to this z_stream, so the struct must stay at its address while
  // deflating. The container holds the writer through a pointer for its whole life.
  z_stream stream{};
  // The first failure inside an entry sticks here: AddZipEntry then returns it without writing,
  // and CloseZipWriter writes no directory.
  int failed = kZipOk;

  ~zipwriter_state() {
    if (deflating) deflateEnd(&stream);
  }
};

// The reader: its own copy of the archive as it was when opened.
struct zipreader_state {
  // Being a copy, these bytes stay valid when OpenZipWriter replaces the container's archive,
  // which lets CopyZipEntries read the old archive while the new one is written.
  std::vector<uint8_t> bytes;
  std::vector<zipmember_info> members;
  // Index of the member that ReadZipEntry takes when it is given no name; locate and locateListed
  // set it.
  size_t current = 0;
  // Result of the latest unpacking, kept until CloseZipEntry reports a checksum error from it and
  // resets it.
  int lastCheck = kZipOk;
};

zipcontainer_info::zipcontainer_info(LSXLsiSession* owner) : session(owner) {}

zipcontainer_info::~zipcontainer_info() { freeEntries(entries); }

// ---- The writer ----

namespace {
// A short write counts as a failure, since offsets and sizes recorded for the directory would no
// longer match the bytes.
int writeBytes(zipcontainer_info* c, const void* bytes, uint32_t n) {
  return ZipMemWrite(&c->archive, bytes, n) == n ? kZipOk : kZipErrno;
}

int writeVector(zipcontainer_info* c, const std::vector<uint8_t>& v) {
  return writeBytes(c, v.data(), static_cast<uint32_t>(v.size()));
}

// Runs the deflater over the input it holds and writes what it gives.
int pumpDeflate(zipcontainer_info* c, zipwriter_state* w, int flush) {
  uint8_t out[16384];
  for (;;) {
    w->stream.next_out = out;
    w->stream.avail_out = sizeof out;
    int z = deflate(&w->stream, flush);
    if (z == Z_STREAM_ERROR) return kZipInternalError;
    const uint32_t produced = static_cast<uint32_t>(sizeof out - w->stream.avail_out);
    // The sum is formed in 64 bits because the format has 32-bit sizes; the check comes before the
    // write so that the counter never wraps.
    if (uint64_t{w->current.compressedSize} + produced > 0xFFFFFFFFu) return kZipParamError;
    w->current.compressedSize += produced;
    if (produced && writeBytes(c, out, produced) != kZipOk) return kZipErrno;
    // A completely filled output buffer can mean that more is waiting, so without Z_FINISH the
    // loop ends only when the input is used up and space was left over.
    if (flush == Z_FINISH ? z == Z_STREAM_END : (w->stream.avail_in == 0 && w->stream.avail_out != 0)) break;
  }
  return kZipOk;
}

// Ends the open entry: drains the deflater, goes back to patch the local header, then returns to
// the end so that the next write appends. The entry joins written only if all of that succeeded.
int closeEntry(zipcontainer_info* c, zipwriter_state* w) {
  zipmember_info& m = w->current;
  int status = kZipOk;
  if (w->deflating) {
    status = pumpDeflate(c, w, Z_FINISH);
    // Runs even when the final pump failed, so the zlib memory is released on both paths.
    deflateEnd(&w->stream);
    w->deflating = false;
  }
  w->entryOpen = false;
  if (status != kZipOk) return w->failed = status;
  // The local header was written before the sizes were known: fill them in.
  const uint32_t end = ZipMemTell(&c->archive);
  std::vector<uint8_t> sizes;
  put32(&sizes, m.crc);
  put32(&sizes, m.compressedSize);
  put32(&sizes, m.size);
  // The checksum lies 14 bytes into the local header, after the signature (4) and five 16-bit
  // fields (10); the compressed and plain sizes follow it directly, so one 12-byte write covers
  // all three.
  if (ZipMemSeek(&c->archive, m.localOffset + 14, kZipSeekSet) != 0 || writeVector(c, sizes) != kZipOk ||
      ZipMemSeek(&c->archive, end, kZipSeekSet) != 0)
    return w->failed = kZipErrno;
  w->written.push_back(m);
  return kZipOk;
}

// Writes the local header with zeros for checksum and sizes and makes the entry current. Folders
// are stored whatever the caller asks, as they normally have no data to pack.
int openEntry(zipcontainer_info* c, zipwriter_state* w, const char* name, int stored) {
  if (w->written.size() >= kMaxEntries) return kZipParamError;
  zipmember_info m;
  m.name = name;
  // Must come before the folder test and the header, so that the normalised name is the one
  // written, listed and compared.
  std::replace(m.name.begin(), m.name.end(), '\\', '/');
  if (m.name.size() > 0xFFFF) return kZipParamError;
  const bool folder = isFolderName(m.name);
  m.method = stored || folder ? kMethodStored : kMethodDeflate;
  m.flags = hasHighBytes(m.name) ? kFlagUtf8Name : 0;
  m.externalAttributes = folder ? kFolderAttribute : 0;
  dosNow(&m.dosDate, &m.dosTime);
  // Taken before the header is written: closeEntry patches relative to it and the central
  // directory points readers to it.
  m.localOffset = ZipMemTell(&c->archive);
  std::vector<uint8_t> h;
  put32(&h, kLocalSignature);
  put16(&h, kVersion);
  put16(&h, m.flags);
  put16(&h, m.method);
  put16(&h, m.dosTime);
  put16(&h, m.dosDate);
  put32(&h, 0);
  put32(&h, 0);
  put32(&h, 0);
  put16(&h, static_cast<uint16_t>(m.name.size()));
  put16(&h, 0);
  h.insert(h.end(), m.name.begin(), m.name.end());
  if (writeVector(c, h) != kZipOk) return kZipErrno;
  if (m.method == kMethodDeflate) {
    w->stream = z_stream{};
    // Negative window bits select raw deflate without zlib's own header and checksum, which is
    // what zip entries hold; the container keeps its CRC itself.
    if (deflateInit2(&w->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return kZipInternalError;
    w->deflating = true;
  }
  w->current = std::move(m);
  w->entryOpen = true;
  return kZipOk;
}

// Checksum and size count the plain bytes. For a stored entry the compressed size grows by the
// same amount here; for a deflated one pumpDeflate counts what actually comes out.
int writeIntoEntry(zipcontainer_info* c, zipwriter_state* w, const uint8_t* bytes, uint32_t length) {
  zipmember_info& m = w->current;
  if (uint64_t{m.size} + length > 0xFFFFFFFFu) return kZipParamError;
  m.crc = static_cast<uint32_t>(crc32(m.crc, bytes, length));
  m.size += length;
  if (!w->deflating) {
    m.compressedSize += length;
    return writeBytes(c, bytes, length);
  }
  // The caller's buffer is only borrowed: pumpDeflate returns successfully only when zlib has
  // taken all of it, so no pointer into it is needed afterwards.
  w->stream.next_in = const_cast<Bytef*>(bytes);
  w->stream.avail_in = length;
  return pumpDeflate(c, w, Z_NO_FLUSH);
}
}  // namespace

// Mode 2 continues a non-empty archive; otherwise the writer starts an empty one and the old
// content is dropped. The archive has no valid directory again until CloseZipWriter succeeds.
int OpenZipWriter(zipcontainer_info* c, int mode) {
  if (!c) return kZipErrno;
  auto w = std::make_unique<zipwriter_state>();
  zipmemio_info fresh;
  if (mode == 2 && c->archive.size) {
    // Adding: the members stay where they are, the directory is written anew.
    uint32_t directory = 0;
    if (!readDirectory(c->archive.block.data(), c->archive.size, &w->written, &directory)) return kZipErrno;
    // Cuts the archive where its old directory begins. Earlier members keep their offsets, and new
    // entries overwrite the place of the directory, which CloseZipWriter rebuilds from the list
    // just read.
    fresh.block.assign(c->archive.block.begin(), c->archive.block.begin() + directory);
    fresh.size = directory;
    fresh.cursor = directory;
    // The block may be larger than the archive: size says how many bytes count, the rest is spare
    // room.
    if (fresh.block.size() < kInitialCapacity) fresh.block.resize(kInitialCapacity, 0);
  } else {
    fresh.block.assign(kInitialCapacity, 0);
  }
  // Reached only when the old directory could be read, so a failed open leaves the archive and any
  // earlier writer as they were.
  c->archive = std::move(fresh);
  c->writer = std::move(w);
  return kZipOk;
}

// Closes a still open entry, then appends the central directory and the end record. The writer is
// destroyed on failure too, so a second call returns kZipParamError.
int CloseZipWriter(zipcontainer_info* c) {
  if (!c || !c->writer) return kZipParamError;
  zipwriter_state* w = c->writer.get();
  int status = w->failed;
  if (w->entryOpen) {
    int closed = closeEntry(c, w);
    if (status == kZipOk) status = closed;
  }
  if (status == kZipOk) {
    // The directory starts where the last entry ended; this offset goes into the end record and is
    // what readDirectory looks up.
    const uint32_t directory = ZipMemTell(&c->archive);
    std::vector<uint8_t> d;
    for (const zipmember_info& m : w->written) {
      put32(&d, kCentralSignature);
      put16(&d, kVersion);
      put16(&d, kVersion);
      put16(&d, m.flags);
      put16(&d, m.method);
      put16(&d, m.dosTime);
      put16(&d, m.dosDate);
      put32(&d, m.crc);
      put32(&d, m.compressedSize);
      put32(&d, m.size);
      put16(&d, static_cast<uint16_t>(m.name.size()));
      put16(&d, 0);
      put16(&d, 0);
      put16(&d, 0);
      put16(&d, 0);
      put32(&d, m.externalAttributes);
      put32(&d, m.localOffset);
      d.insert(d.end(), m.name.begin(), m.name.end());
    }
    const uint32_t directorySize = static_cast<uint32_t>(d.size());
    // Checked before anything is written, since the end record has only 32 bits for the
    // directory's offset and size.
    if (uint64_t{directory} + d.size() + kEndRecordSize > 0xFFFFFFFFu) status = kZipParamError;
    put32(&d, kEndSignature);
    put16(&d, 0);
    put16(&d, 0);
    put16(&d, static_cast<uint16_t>(w->written.size()));
    put16(&d, static_cast<uint16_t>(w->written.size()));
    put32(&d, directorySize);
    put32(&d, directory);
    put16(&d, 0);
    if (status == kZipOk) status = writeVector(c, d);
  }
  c->writer.reset();
  return status;
}

// One call can do a whole entry (start and finish both set), or an entry can be spread over a
// starting call, data calls and a finishing call. Without start the name must not be null but is
// otherwise ignored; data goes to the open entry.
int AddZipEntry(zipcontainer_info* c, const char* name, const void* bytes, uint32_t length, int start, int finish,
                int stored) {
  if (!name || (!bytes && length)) return kZipInternalError;
  if (!c || !c->writer) return kZipParamError;
  zipwriter_state* w = c->writer.get();
  if (w->failed != kZipOk) return w->failed;
  if (start) {
    // Starting a new entry finishes the previous one implicitly, because the archive has just one
    // write position.
    if (w->entryOpen) {
      if (int s = closeEntry(c, w)) return s;
    }
    if (int s = openEntry(c, w, name, stored)) return w->failed = s;
    // Uses the normalised name from openEntry, so the entry list and the archive agree on slashes;
    // the null data merely marks the entry as written.
    FindOrAddZipEntry(c, w->current.name.c_str(), nullptr, 0);
  }
  if (!w->entryOpen) return kZipParamError;
  if (length) {
    if (int s = writeIntoEntry(c, w, static_cast<const uint8_t*>(bytes), length)) return w->failed = s;
  }
  if (finish) return closeEntry(c, w);
  return kZipOk;
}

// Names match without regard to case, so "Meta.xml" finds an existing "meta.xml". A new entry goes
// to the end of the list with the last index plus one, or 1 in an empty list.
int FindOrAddZipEntry(zipcontainer_info* c, const char* name, const void* bytes, uint32_t length) {
  if (!c || !name) return kZipParamError;
  zipentry_info* last = nullptr;
  zipentry_info* found = nullptr;
  for (zipentry_info* e = c->entries; e; e = e->next) {
    if (strcasecmp(e->name.c_str(), name) == 0) {
      found = e;
      break;
    }
    last = e;
  }
  if (!found) {
    found = new zipentry_info();
    InitZipEntry(found, c->session, name);
    found->index = static_cast<uint16_t>(last ? last->index + 1 : 1);
    found->previous = last;
    (last ? last->next : c->entries) = found;
  }
  if (bytes)
    SetZipEntryData(found, bytes, length);
  else
    found->flags |= ZIPENTRY_WRITTEN;
  return kZipOk;
}

// ---- Loading and saving ----

namespace {
// Builds the new block completely before it replaces the archive, so running out of memory leaves
// the old archive and writer untouched. An open reader is unaffected, as it has its own copy.
STATUS takeArchive(zipcontainer_info* c, const uint8_t* bytes, uint32_t length) {
  try {
    zipmemio_info io;
    io.block.assign(bytes, bytes + length);
    io.size = length;
    c->archive = std::move(io);
  } catch (const std::bad_alloc&) {
    return STS_OUT_OF_MEMORY;
  }
  c->writer.reset();  // its offsets belonged to the bytes replaced
  return NOERROR;
}
}  // namespace

STATUS LoadZipFromMemory(zipcontainer_info* c, const void* bytes, uint32_t length) {
  if (!c || !bytes || length == 0) return STS_GENERIC_FAILURE;
  return takeArchive(c, static_cast<const uint8_t*>(bytes), length);
}

STATUS LoadZipFromFile(zipcontainer_info* c, const char* path) {
  if (!c || !path) return STS_GENERIC_FAILURE;
  struct stat st {};
  FILE* f = host::openRegularFileStream(path, "rb", &st);
  if (!f) return STS_GENERIC_FAILURE;
  // Sizes and offsets are 32-bit throughout the container, so a larger file is refused rather than
  // truncated by the cast below.
  if (st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFu) {
    std::fclose(f);
    return STS_GENERIC_FAILURE;
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    return STS_OUT_OF_MEMORY;
  }
  const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !read) return STS_GENERIC_FAILURE;
  if (STATUS s = takeArchive(c, bytes.data(), static_cast<uint32_t>(bytes.size()))) return s;
  struct stat times {};
  // By now the new archive is in place, so this status means that just the times are missing.
  if (::stat(path, &times) != 0) return kTimesUnreadable;
  TimeToTimeDate(times.st_ctime, &c->created);
  TimeToTimeDate(times.st_mtime, &c->modified);
  return NOERROR;
}

STATUS LoadZipFromAttachment(zipcontainer_info* c, DHANDLE note, const char* attachmentName) {
  if (!c || !attachmentName) return STS_GENERIC_FAILURE;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (STATUS s = ReadAttachmentToBuffer(note, attachmentName, &data, &length)) return s;
  // takeArchive copies, so the attachment buffer is freed in either case and nothing points to it
  // afterwards.
  STATUS s = length ? takeArchive(c, data, length) : STS_GENERIC_FAILURE;
  std::free(data);
  if (s != NOERROR) return s;
  if (STATUS t = GetAttachmentTimes(note, attachmentName, &c->created, 1)) return t;
  return GetAttachmentTimes(note, attachmentName, &c->modified, 0);
}

STATUS SaveZipToFile(zipcontainer_info* c, const char* path) {
  if (!c || !path || c->archive.size == 0) return STS_GENERIC_FAILURE;
  FILE* f = std::fopen(path, "wb");
  if (!f) return STS_GENERIC_FAILURE;
  // Writes size bytes and not the whole block, which can have spare zeros behind the archive.
  const bool written = std::fwrite(c->archive.block.data(), 1, c->archive.size, f) == c->archive.size;
  // Buffered data may reach the disk only at fclose, so its result counts as much as that of
  // fwrite.
  if (std::fclose(f) != 0 || !written) return STS_GENERIC_FAILURE;
  return NOERROR;
}

// ---- The reader ----

int OpenZipReader(zipcontainer_info* c) {
  if (!c) return kZipErrno;
  c->archive.error = 0;
  auto r = std::make_unique<zipreader_state>();
  uint32_t directory = 0;
  if (!readDirectory(c->archive.block.data(), c->archive.size, &r->members, &directory)) return kZipErrno;
  r->bytes.assign(c->archive.block.begin(), c->archive.block.begin() + c->archive.size);
  c->reader = std::move(r);
  return kZipOk;
}

namespace {
// Where the member's packed bytes stand in the archive, checked against it:
// kZipOk, kZipInternalError (it cannot be opened) or kZipBadZipFile.
int packedBytes(const zipreader_state* r, const zipmember_info& m, const uint8_t** packed) {
  const uint8_t* bytes = r->bytes.data();
  const uint64_t size = r->bytes.size();
  if (m.flags & kFlagEncrypted) return kZipInternalError;
  if (m.method != kMethodStored && m.method != kMethodDeflate) return kZipInternalError;
  if (uint64_t{m.localOffset} + kLocalHeaderSize > size) return kZipBadZipFile;
  const uint8_t* h = bytes + m.localOffset;
  if (get32(h) != kLocalSignature) return kZipBadZipFile;
  // Uses the name and extra lengths of the local header, since the extra field there may differ
  // from the central one. A header at 0 with an 8-byte name and no extra field puts the data at
  // 38.
  const uint64_t dataAt = uint64_t{m.localOffset} + kLocalHeaderSize + get16(h + 26) + get16(h + 28);
  if (dataAt > size || m.compressedSize > size - dataAt) return kZipBadZipFile;
  if (m.method == kMethodStored && m.size != m.compressedSize) return kZipBadZipFile;
  // The 64 spare bytes leave room for very short streams: 2 packed bytes may claim up to 2 * 1032
  // + 64 = 2128 bytes.
  if (m.method == kMethodDeflate && m.size > uint64_t{m.compressedSize} * kMaxDeflateRatio + 64)
    return kZipBadZipFile;
  *packed = bytes + dataAt;
  return kZipOk;
}

constexpr uint32_t kUnpackPiece = 1u << 16;

// The member's bytes handed to sink piece by piece as they are inflated, so
// that an entry of any size passes through a small buffer; sink answers
// false to stop (kZipInternalError). Then its length and checksum are
// checked: kZipOk, kZipBadZipFile (damaged) or kZipCrcError.
template <typename Sink>
int unpackMember(const zipreader_state* r, const zipmember_info& m, Sink sink) {
  const uint8_t* packed = nullptr;
  if (int status = packedBytes(r, m, &packed)) return status;
  uLong crc = crc32(0, nullptr, 0);
  if (m.method == kMethodStored) {
    for (uint32_t at = 0; at < m.size;) {
      const uint32_t piece = std::min(kUnpackPiece, m.size - at);
      crc = crc32(crc, packed + at, piece);
      if (!sink(packed + at, piece)) return kZipInternalError;
      at += piece;
    }
  } else {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return kZipInternalError;
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[kUnpackPiece]);
    int result = out ? Z_OK : Z_MEM_ERROR;
    z.next_in = const_cast<Bytef*>(packed);
    z.avail_in = m.compressedSize;
    while (result == Z_OK) {
      z.next_out = out.get();
      z.avail_out = kUnpackPiece;
      result = inflate(&z, Z_NO_FLUSH);
      const uint32_t produced = kUnpackPiece - z.avail_out;
      if (result != Z_OK && result != Z_STREAM_END) break;
      // Tested before the piece reaches sink; readMember relies on this, as its buffer has room
      // for exactly m.size bytes and the final zero.
      if (z.total_out > m.size) {
        result = Z_DATA_ERROR;  // more than the directory promised
        break;
      }
      crc = crc32(crc, out.get(), produced);
      if (produced != 0 && !sink(out.get(), produced)) {
        inflateEnd(&z);
        return kZipInternalError;
      }
      // Without this a truncated stream that makes no more progress could keep the loop going.
      if (result == Z_OK && produced == 0 && z.avail_in == 0) result = Z_BUF_ERROR;  // input ends early
    }
    const uLong total = z.total_out;
    inflateEnd(&z);
    if (result == Z_MEM_ERROR) return kZipInternalError;
    if (result != Z_STREAM_END || total != m.size) return kZipBadZipFile;
  }
  // The checksum is known only after the last piece, so sink has already received the data when
  // kZipCrcError is returned; callers must discard it themselves.
  return static_cast<uint32_t>(crc) == m.crc ? kZipOk : kZipCrcError;
}

// The member's bytes in memory (and a terminating zero), inflated and
// checked: as unpackMember.
int readMember(zipreader_state* r, const zipmember_info& m, std::vector<uint8_t>* out) {
  const uint8_t* packed = nullptr;
  // unpackMember repeats this check; here it has to come first, so that a false size is refused
  // before the assignment below takes memory.
  if (int status = packedBytes(r, m, &packed)) return status;
  try {
    out->assign(size_t{m.size} + 1, 0);
  } catch (const std::bad_alloc&) {
    return kZipInternalError;
  }
  size_t at = 0;
  return unpackMember(r, m, [&](const uint8_t* piece, size_t n) {
    std::memcpy(out->data() + at, piece, n);
    at += n;
    return true;
  });
}

// An exact match anywhere wins over one that differs in case. With "A.xml" before "a.xml", asking
// for "a.xml" gives the second, asking for "A.XML" the first. Without a match current stays
// unchanged.
bool locate(zipreader_state* r, const char* name) {
  for (size_t i = 0; i < r->members.size(); ++i)
    if (r->members[i].name == name) {
      r->current = i;
      return true;
    }
  for (size_t i = 0; i < r->members.size(); ++i)
    if (strcasecmp(r->members[i].name.c_str(), name) == 0) {
      r->current = i;
      return true;
    }
  return false;
}
}  // namespace

// Reports just a checksum failure of the last read; other failures were returned by the read
// itself. Reading the result clears it, so a second call gives kZipOk.
int CloseZipEntry(zipcontainer_info* c) {
  if (!c || !c->reader) return kZipParamError;
  const int check = c->reader->lastCheck;
  c->reader->lastCheck = kZipOk;
  return check == kZipCrcError ? kZipCrcError : kZipOk;
}

// Rebuilds the list from the directory, numbering from 1. All earlier entries are deleted first,
// so pointers to them must not be used after this call.
zipentry_info* ListZipEntries(zipcontainer_info* c) {
  if (!c) return nullptr;
  freeEntries(c->entries);
  c->entries = nullptr;
  if (!c->reader) return nullptr;
  zipentry_info* last = nullptr;
  uint16_t index = 0;
  for (const zipmember_info& m : c->reader->members) {
    auto* e = new zipentry_info();
    InitZipEntry(e, c->session, m.name.c_str());
    e->index = ++index;
    e->flags = ZIPENTRY_LISTED;
    e->previous = last;
    (last ? last->next : c->entries) = e;
    last = e;
  }
  c->reader->current = 0;
  return c->entries;
}

int ReadZipEntry(zipcontainer_info* c, zipentry_info* entry, int replace, const char*, const char* name) {
  if (!c || !entry || !c->reader) return kZipInternalError;
  zipreader_state* r = c->reader.get();
  if (name && *name && !locate(r, name)) return kZipInternalError;
  if (r->current >= r->members.size()) return kZipInternalError;
  // Keeps data the entry already holds unless replace is set. The distinct status lets
  // ExtractZipEntry treat this case as success.
  if ((entry->flags & ZIPENTRY_IN_MEMORY) && entry->dataSize && !replace) return kZipEntryHoldsData;
  std::vector<uint8_t> data;
  const int status = readMember(r, r->members[r->current], &data);
  r->lastCheck = status;
  if (status != kZipOk) return status;
  // The vector has one zero byte behind the data that is not part of the entry: a 10-byte member
  // gives 11 bytes and a dataSize of 10.
  entry->dataSize = static_cast<uint32_t>(data.size() - 1);
  entry->allocatedSize = entry->dataSize;
  entry->data = std::move(data);
  entry->flags |= ZIPENTRY_IN_MEMORY;
  return kZipOk;
}

int ExtractZipEntry(zipcontainer_info* c, zipentry_info* entry, int replace) {
  if (!c || !entry || !c->reader) return kZipExtractMissing;
  if (!locate(c->reader.get(), entry->name.c_str())) return kZipExtractMissing;
  const int status = ReadZipEntry(c, entry, replace, nullptr, nullptr);
  return status == kZipOk || status == kZipEntryHoldsData ? kZipExtractOk : kZipExtractReadError;
}

// Copies the members on one side of content.xml and never that member itself: selector 0 takes
// those before it, other values those after it. For mimetype, content.xml, styles.xml that is
// mimetype or styles.xml. Reader and writer must both be open.
int CopyZipEntries(zipcontainer_info* c, int selector) {
  if (!c || !c->reader || !c->writer) return kZipInternalError;
  zipreader_state* r = c->reader.get();
  bool pastSwitch = false;
  for (const zipmember_info& m : r->members) {
    if (strcasecmp(m.name.c_str(), "content.xml") == 0) {
      pastSwitch = true;
      continue;
    }
    if ((selector == 0) != pastSwitch) continue;
    std::vector<uint8_t> data;
    if (readMember(r, m, &data) != kZipOk) return kZipInternalError;
    const uint32_t size = static_cast<uint32_t>(data.size() - 1);
    uint32_t at = 0;
    // The body runs once even for an empty member, because this first call is what opens the
    // entry; for 10000 bytes the pieces are 8192 and 1808.
    do {
      const uint32_t piece = std::min(kCopyPiece, size - at);
      if (AddZipEntry(c, m.name.c_str(), data.data() + at, piece, at == 0, 0, 0) != kZipOk) return kZipInternalError;
      at += piece;
    } while (at < size);
    if (AddZipEntry(c, m.name.c_str(), nullptr, 0, 0, 1, 0) != kZipOk) return kZipInternalError;
  }
  return kZipOk;
}

// ---- Extraction to a folder ----

namespace {
// The parts of an entry name below the folder; false for a name that would
// leave it (absolute, a drive, a ".." part) or names nothing.
bool safeParts(const std::string& name, std::vector<std::string>* parts) {
  parts->clear();
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->push_back(std::move(part));
    start = end + 1;
  }
  return !parts->empty();
}

// Opens (making it when missing) a folder below dir without following a link.
int openFolderBelow(int dir, const std::string& part) {
  // An existing name is accepted here whatever it is; the openat below then fails if it is a file
  // or a link.
  if (::mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool writeAll(int fd, const uint8_t* p, size_t left) {
  while (left) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Makes the folders of the parts below folder and, unless the entry is a
// folder, its file, which fill writes; a file that fill fails is removed.
template <typename Fill>
int writeBelow(int folder, const std::vector<std::string>& parts, bool isFolder, Fill fill) {
  // Works on a duplicate, so the loop can close each folder after stepping into the next while the
  // caller's descriptor stays open for further entries.
  int dir = ::dup(folder);
  if (dir < 0) return kZipExtractReadError;
  const size_t folders = isFolder ? parts.size() : parts.size() - 1;
  for (size_t i = 0; i < folders; ++i) {
    int next = openFolderBelow(dir, parts[i]);
    ::close(dir);
    if (next < 0) return kZipExtractReadError;
    dir = next;
  }
  int result = kZipExtractOk;
  if (!isFolder) {
    // O_NOFOLLOW makes a link in the last place an error, so data is not written through it; an
    // existing plain file is emptied and overwritten.
    int fd = ::openat(dir, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      result = kZipExtractReadError;
    } else {
      if (!fill(fd)) result = kZipExtractReadError;
      // A failed close counts as a failed write, so that file is removed as well.
      if (::close(fd) != 0) result = kZipExtractReadError;
      if (result != kZipExtractOk) ::unlinkat(dir, parts.back().c_str(), 0);
    }
  }
  ::close(dir);
  return result;
}

// The reader's member for a listed entry: the one at the entry's place in
// the list when it carries that name (so a whole archive costs one pass),
// else the one locate finds.
bool locateListed(zipreader_state* r, const zipentry_info& e) {
  // Index 0 means the entry has no place in the list; members.size() is then out of range and the
  // search by name takes over. Going by place also keeps two members of the same name apart.
  const size_t at = e.index ? e.index - 1u : r->members.size();
  if (at < r->members.size() && r->members[at].name == e.name) {
    r->current = at;
    return true;
  }
  return locate(r, e.name.c_str());
}
}  // namespace

// Each entry's data goes from the archive straight into its file, in pieces:
// extraction holds no entry whole in memory, whatever its size. An entry
// that holds data of its own and is not to be replaced writes that data.
int ExtractZipToFolder(zipcontainer_info* c, int replace, const char* folder) {
  if (!c || !folder || !*folder) return kZipExtractReadError;
  std::vector<std::string> parts;
  // All names are checked before the first folder is made, so one unusable name stops the
  // extraction with nothing written.
  for (zipentry_info* e = c->entries; e; e = e->next)
    if (!safeParts(e->name, &parts)) return kZipExtractUnsafeName;
  if (!MakeDirectoryPath(folder)) return kZipExtractReadError;
  int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return kZipExtractReadError;
  int result = kZipExtractOk;
  for (zipentry_info* e = c->entries; e && result == kZipExtractOk; e = e->next) {
    zipreader_state* r = c->reader.get();
    if (!r || !locateListed(r, *e)) {
      result = kZipExtractMissing;
      break;
    }
    const zipmember_info& m = r->members[r->current];
    const bool held = (e->flags & ZIPENTRY_IN_MEMORY) && e->dataSize && !replace;
    safeParts(e->name, &parts);
    // A name ending in a slash is a folder only when it has no data; otherwise safeParts has
    // dropped the slash and the data goes into a file of that name.
    const bool isFolder = isFolderName(e->name) && (held ? e->dataSize : m.size) == 0;
    result = writeBelow(dir, parts, isFolder, [&](int fd) {
      if (held) return writeAll(fd, e->data.data(), e->dataSize);
      // Kept so that CloseZipEntry can still report a checksum error, which the result of this
      // method does not tell apart from a write error.
      r->lastCheck = unpackMember(r, m, [fd](const uint8_t* piece, size_t n) { return writeAll(fd, piece, n); });
      return r->lastCheck == kZipOk;
    });
  }
  ::close(dir);
  return result;
}

// ---- Times ----

int SetFileTimeFromDos(const char* path, uint16_t dosDate, uint16_t dosTime) {
  if (!path) return -1;
  struct tm t {};
  t.tm_year = ((dosDate >> 9) & 0x7F) + 80;
  t.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  t.tm_mday = dosDate & 0x1F;
  t.tm_hour = (dosTime >> 11) & 0x1F;
  t.tm_min = (dosTime >> 5) & 0x3F;
  t.tm_sec = (dosTime & 0x1F) * 2;
  // Lets mktime decide whether summer time applied on that date; a fixed 0 or 1 could shift the
  // result by an hour.
  t.tm_isdst = -1;
  const time_t when = std::mktime(&t);
  if (when == static_cast<time_t>(-1)) return -1;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path, times, 0) == 0 ? 0 : -1;
}

void TimeToTimeDate(time_t time, tagTIMEDATE* out) {
  // Widened to 64 bits before the multiplication, so a time_t of 32 bits would not overflow.
  if (out) *out = host::timeFromCentiseconds(static_cast<int64_t>(time) * 100);
}
