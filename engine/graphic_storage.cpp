#include "engine/graphic_storage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "core/attachments.h"
#include "core/record_list.h"
#include "core/record_writer.h"
#include "core/rt_item.h"
#include "core/signatures.h"
#include "core/status.h"
#include "core/alter_contract.h"
#include "host/host_canonical.h"
#include "host/host_log.h"
#include "host/host_mem.h"
#include "host/host_store.h"
#include "host/le_bytes.h"

namespace {

constexpr char kFileItem[] = "$FILE";
constexpr uint16_t kFileItemFlags = 7;
constexpr uint16_t kObjectClassFile = 1;
constexpr uint16_t kSegmentWord = 1;
constexpr uint16_t kStorageTypeAttachment = 1;
constexpr uint16_t kLoadTypeDeferred = 1;
// Bytes of a storage link record before the name, so the name starts at offset 24.
constexpr uint32_t kStorageLinkHead = 24;
constexpr uint32_t kBitmapHeaderLength = 38;
constexpr uint16_t kNameTried = 1000;

using le::rd16;
using le::wr16;
// Records take an even number of bytes in the object: 5 becomes 6, 8 stays 8. Writer and reader
// must both round this way or the segment lengths stop matching.
uint32_t roundEven(uint32_t n) { return n + (n & 1); }
// Keeps the low 14 bits of a host status, so 0x4123 comes back as 0x0123.
STATUS hostStatus(STATUS s) { return static_cast<STATUS>(s & 0x3FFF); }

// The context's own note handle wins; the writer's item is the fallback, and 0 means neither is
// there.
DHANDLE noteOf(const alterctx_info* c) {
  if (c->noteHandle) return c->noteHandle;
  return c->writer.item ? c->writer.item->Handle : 0;
}

DHANDLE databaseOf(const alterctx_info* c, DHANDLE note) {
  if (c->writer.item && c->writer.item->dbHandle) return c->writer.item->dbHandle;
  DHANDLE db = 0;
  HostNoteGetInfo(note, NOTE_INFO_DB, &db);
  return db;
}

// Folds only A to Z, so bytes of multi-byte characters pass unchanged; null gives an empty string.
std::string lowered(const char* text) {
  std::string s = text ? text : "";
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// "Graphic", else the first of Graphic0 to Graphic999 that the note does not
// have; false when every one is taken (a second item of a taken name would
// make later look-ups find the wrong picture).
bool chooseName(DHANDLE note, std::string* name) {
  // Names are held in lower case, so an existing "GRAPHIC" also blocks "Graphic".
  std::unordered_set<std::string> taken;
  char existing[kAttachmentNameSize];
  for (uint16_t i = 0; HostAttachmentGetInfo(note, i, existing, sizeof existing); ++i) taken.insert(lowered(existing));
  if (!taken.count("graphic")) {
    *name = "Graphic";
    return true;
  }
  for (uint16_t n = 0; n < kNameTried; ++n) {
    const std::string candidate = "Graphic" + std::to_string(n);
    if (!taken.count(lowered(candidate.c_str()))) {
      *name = candidate;
      return true;
    }
  }
  return false;
}

// The segments of the run: a record joins the current segment while the
// segment keeps more than 2,047 bytes of its room free; otherwise it starts
// a new one.
struct Layout {
  // Each length counts the segment's 2-byte leading word as well as its padded records.
  std::vector<uint16_t> lengths;
  uint32_t size = 0;  // the object's bytes
};

// Works out the sizes before anything is allocated. Records of 5 and 8 bytes sharing one segment
// give a length of 2 + 6 + 8 = 16 and an object of 2 + 2 + 16 = 20 bytes.
STATUS layOut(const recnode_info* first, const recnode_info* last, Layout* out) {
  uint32_t segment = 0;  // 0: no segment open
  for (const recnode_info* n = first; n; n = n->next) {
    const uint32_t bytes = roundEven(n->length);
    // A segment length is stored in 16 bits, so one record plus the leading word has to fit in
    // that.
    if (bytes == 0 || 2 + bytes > 0xFFFF) return STS_BAD_RECORD;
    // The min stops the unsigned subtraction from wrapping when the record would overrun the room;
    // that case counts as 0 bytes free and opens a new segment. A record bigger than the room
    // therefore ends up in a segment of its own.
    if (segment == 0 || kStoredSegmentRoom - std::min<uint32_t>(kStoredSegmentRoom, segment + bytes) <=
                            kStoredSegmentSlack) {
      if (segment != 0) out->lengths.push_back(static_cast<uint16_t>(segment));
      segment = 2;
    }
    segment += bytes;
    // The run includes its last record, so the test comes after the record has been counted.
    if (n == last) break;
  }
  if (segment != 0) out->lengths.push_back(static_cast<uint16_t>(segment));
  // The reader refuses a count of 0 or above the same maximum, so such an object must not be
  // written.
  if (out->lengths.empty() || out->lengths.size() > kMaxStoredSegments) return STS_GENERIC_FAILURE;
  out->size = 2 + 2 * static_cast<uint32_t>(out->lengths.size());
  for (uint16_t l : out->lengths) out->size += l;
  return NOERROR;
}

// Fills the object's bytes and notes the records that stay in the rich text.
struct Kept {
  // These point into the run itself, not into the object, so the run's nodes must stay valid until
  // writeStandIns is done.
  std::vector<const recnode_info*> inPlace;  // graphic and BEGIN records, in order
  // If the run has several, the last one seen is kept; if it has none, writeStandIns builds one.
  const recnode_info* bitmapHeader = nullptr;
  const recnode_info* end = nullptr;
  // Needed only for its width and height, when a bitmap header has to be built.
  const recnode_info* imageHeader = nullptr;
};

// Needs the layout that layOut made from this same run and a buffer of layout.size bytes; nothing
// here checks the bounds again.
void fillObject(uint8_t* p, const Layout& layout, const recnode_info* first, const recnode_info* last, Kept* kept) {
  wr16(p, static_cast<uint16_t>(layout.lengths.size()));
  p += 2;
  for (uint16_t l : layout.lengths) {
    wr16(p, l);
    p += 2;
  }
  size_t segment = 0;
  uint32_t used = 0;
  for (const recnode_info* n = first; n; n = n->next) {
    // Repeats layOut's split by counting up to each stored length. With a length of 16 and records
    // of 6 and 8, used goes 2, 8, 16, and the next record starts a new segment. The index stays at
    // 0 for the very first record because used is still 0.
    if (used == 0 || used >= layout.lengths[segment]) {
      if (used != 0) ++segment;
      wr16(p, kSegmentWord);
      p += 2;
      used = 2;
    }
    const uint32_t bytes = roundEven(n->length);
    std::memcpy(p, n->data, n->length);
    // The pad byte is written explicitly so that the object holds a fixed value there.
    if (bytes != n->length) p[n->length] = 0;
    p += bytes;
    used += bytes;
    // Every record has been copied to the object by now; these few are noted as well because the
    // rich text keeps them.
    switch (n->signature) {
      case SIG_CD_GRAPHIC:
      case SIG_CD_BEGIN: kept->inPlace.push_back(n); break;
      case SIG_CD_BITMAPHEADER: kept->bitmapHeader = n; break;
      case SIG_CD_END: kept->end = n; break;
      case SIG_CD_IMAGEHEADER: kept->imageHeader = n; break;
      default: break;
    }
    if (n == last) break;
  }
}

// Writes the records that remain in the rich text, in a fixed order: graphic and BEGIN records,
// the storage link, a bitmap header, then the END record if there was one. The first failed write
// ends it.
STATUS writeStandIns(alterctx_info* c, const std::string& name, const Kept& kept) {
  for (const recnode_info* n : kept.inPlace)
    if (STATUS s = WriteRecord(n->data, n->signature, n->length, &c->writer)) return s;

  // Zero-filled, so the fields not set below and the pad byte are 0. For "Graphic" the length
  // field says 24 + 7 = 31 while the buffer has 32 bytes.
  std::vector<uint8_t> link(roundEven(kStorageLinkHead + static_cast<uint32_t>(name.size())), 0);
  wr16(link.data(), SIG_CD_STORAGELINK);
  wr16(link.data() + 2, static_cast<uint16_t>(kStorageLinkHead + name.size()));
  wr16(link.data() + 4, kStorageTypeAttachment);
  wr16(link.data() + 6, kLoadTypeDeferred);
  wr16(link.data() + 10, static_cast<uint16_t>(name.size()));
  std::memcpy(link.data() + kStorageLinkHead, name.data(), name.size());
  if (STATUS s = WriteRecord(link.data(), SIG_CD_STORAGELINK, static_cast<uint32_t>(link.size()), &c->writer))
    return s;

  if (kept.bitmapHeader) {
    const recnode_info* b = kept.bitmapHeader;
    if (STATUS s = WriteRecord(b->data, b->signature, b->length, &c->writer)) return s;
  } else {
    uint8_t header[kBitmapHeaderLength] = {};
    // Bytes 1 and 3 to 5 stay 0, so by recordLength's rule this head carries a four-byte length,
    // here 38.
    header[0] = static_cast<uint8_t>(SIG_CD_BITMAPHEADER);
    header[2] = static_cast<uint8_t>(kBitmapHeaderLength);
    // The size used when the run has no image header, or one too short to hold both words.
    uint16_t width = 100, height = 100;
    const recnode_info* image = kept.imageHeader;
    // Width and height are the words at offsets 8 and 10, so 12 bytes are the least that can be
    // read.
    if (image && image->length >= 12) {
      width = rd16(image->data + 8);
      height = rd16(image->data + 10);
    }
    wr16(header + 22, width);
    wr16(header + 24, height);
    if (STATUS s = WriteRecord(header, SIG_CD_BITMAPHEADER, kBitmapHeaderLength, &c->writer)) return s;
  }
  if (kept.end) return WriteRecord(kept.end->data, kept.end->signature, kept.end->length, &c->writer);
  return NOERROR;
}

void logOutOfMemory(int line) { HostLogText("Out of memory at %d in %s", STS_OUT_OF_MEMORY, line, __FILE_NAME__); }

// Head of the record at p (at least 2 bytes): the size of its header.
uint32_t headSize(const uint8_t* p) { return RecordHeaderSize(rd16(p)); }

// The record's length from a whole head; 0 for a head that ends the records.
uint32_t recordLength(const uint8_t* p) {
  const uint16_t word = rd16(p);
  // The high byte of the first word selects the form: 0x00 means a 32-bit length follows, 0xFF a
  // 16-bit length, and any other value is itself the length. A first word of 0x0685 thus means 6
  // bytes.
  const uint8_t high = static_cast<uint8_t>(word >> 8);
  if (high == 0x00) return static_cast<uint32_t>(rd16(p + 2) | (rd16(p + 4) << 16));
  if (high == 0xFF) return rd16(p + 2);
  return high;
}

// Gives `want` contiguous bytes of the current unit: straight from the piece
// when nothing is pending and the piece holds them all (not consumed), else
// gathered into pending (consumed from the piece). Null while the unit is
// still incomplete.
const uint8_t* gather(cdstream_info* s, size_t want, const uint8_t** data, uint32_t* left) {
  if (s->pending.empty() && *left >= want) return *data;
  // Takes no more than is missing or at hand. With want 6, 2 bytes pending and 3 left, it takes 3
  // and returns null; the next chunk supplies the sixth byte.
  const size_t take = std::min<size_t>(want - std::min(want, s->pending.size()), *left);
  // The insert can move the buffer, so a pointer from an earlier gather must not be used after a
  // later one.
  s->pending.insert(s->pending.end(), *data, *data + take);
  *data += take;
  *left -= static_cast<uint32_t>(take);
  return s->pending.size() >= want ? s->pending.data() : nullptr;
}

// The unit of `want` bytes has been used: drop it from where it came.
void consume(cdstream_info* s, size_t want, const uint8_t** data, uint32_t* left) {
  if (!s->pending.empty()) {
    // Clearing everything is right only because gather never collects beyond the largest size
    // asked for, and the last size asked for is the whole unit.
    s->pending.clear();
    return;
  }
  *data += want;
  *left -= static_cast<uint32_t>(want);
}

// After a segment's bytes are used up: the next segment's leading word, or
// the end of the object.
void segmentDone(cdstream_info* s) {
  // With 3 segments, index 2 gives 3 >= 3 and the object is finished.
  if (s->segmentIndex + 1u >= s->segmentCount) {
    s->phase = cdstream_info::Done;
    return;
  }
  ++s->segmentIndex;
  s->phase = cdstream_info::SegmentWord;
}

// Runs until the chunk is used up. A null from gather means the chunk ended inside a unit: its
// bytes are in pending, the phase is unchanged, and the next call picks up there, so NOERROR here
// does not mean the object is complete.
STATUS collect(cdstream_info* s, const uint8_t* data, uint32_t left) {
  while (left > 0) {
    switch (s->phase) {
      case cdstream_info::Done:
        return NOERROR;  // bytes after the last segment are not records
      case cdstream_info::Count: {
        const uint8_t* p = gather(s, 2, &data, &left);
        if (!p) return NOERROR;
        s->segmentCount = rd16(p);
        consume(s, 2, &data, &left);
        // Checked before the count is used to size the length table.
        if (s->segmentCount == 0 || s->segmentCount > kMaxStoredSegments) return STS_GENERIC_FAILURE;
        s->phase = cdstream_info::Lengths;
        break;
      }
      case cdstream_info::Lengths: {
        // The whole length table is gathered as one unit, so a bad length is found before any
        // record is written.
        const size_t want = 2u * s->segmentCount;
        const uint8_t* p = gather(s, want, &data, &left);
        if (!p) return NOERROR;
        s->segmentLengths.resize(s->segmentCount);
        for (uint16_t i = 0; i < s->segmentCount; ++i) {
          s->segmentLengths[i] = rd16(p + 2u * i);
          if (s->segmentLengths[i] < 2) return STS_GENERIC_FAILURE;  // no room for its leading word
        }
        consume(s, want, &data, &left);
        s->segmentIndex = 0;
        s->phase = cdstream_info::SegmentWord;
        break;
      }
      case cdstream_info::SegmentWord: {
        const uint8_t* p = gather(s, 2, &data, &left);
        if (!p) return NOERROR;
        consume(s, 2, &data, &left);
        // From here the remainder counts record bytes only, without the leading word.
        s->segmentRemainder = s->segmentLengths[s->segmentIndex] - 2u;
        // A segment of length 2 has no records, so it ends at once.
        if (s->segmentRemainder == 0)
          segmentDone(s);
        else
          s->phase = cdstream_info::Record;
        break;
      }
      case cdstream_info::Record: {
        // The head's first word tells the head's size, the head the record's.
        const uint8_t* p = gather(s, 2, &data, &left);
        if (!p) return NOERROR;
        // Copied out as a number because the next gather may replace p.
        const uint32_t head = headSize(p);
        p = gather(s, head, &data, &left);
        if (!p) return NOERROR;
        const uint32_t length = recordLength(p);
        if (length < head) return STS_GENERIC_FAILURE;
        const uint32_t whole = roundEven(length);
        // A record may not cross into the next segment. Testing this before the gather also keeps
        // a wrong length from filling pending with bytes that belong to other units.
        if (whole > s->segmentRemainder) return STS_GENERIC_FAILURE;
        p = gather(s, whole, &data, &left);
        if (!p) return NOERROR;
        // EmitRecordFromStream advances these copies; the real position moves in consume, so the
        // record is not counted twice.
        const uint8_t* cursor = p;
        uint32_t available = whole;
        if (STATUS st = EmitRecordFromStream(s, &cursor, &available)) return st;
        consume(s, whole, &data, &left);
        // EmitRecordFromStream has already taken the record off the remainder.
        if (s->segmentRemainder == 0) segmentDone(s);
        break;
      }
    }
  }
  return NOERROR;
}

}  // namespace

// Writes the one record at *data and, on success, moves both pointers' values past it with its
// padding. The stream must be inside a segment, since segmentRemainder limits the record.
STATUS EmitRecordFromStream(cdstream_info* s, const uint8_t** data, uint32_t* remaining) {
  if (!s || !data || !*data || !remaining || *remaining == 0) return STS_GENERIC_FAILURE;
  if (*remaining < 2 || *remaining < headSize(*data)) return STS_GENERIC_FAILURE;
  const uint32_t whole = roundEven(recordLength(*data));
  // When the head is whole but the record is not, *remaining is set to the bytes needed, so the
  // caller can tell how much to supply.
  if (*remaining < whole) {
    *remaining = whole;
    return STS_GENERIC_FAILURE;
  }
  uint32_t length = 0;
  uint16_t signature = 0;
  if (STATUS st = GSBR(*data, whole, &length, &signature)) return st;
  if (whole > s->segmentRemainder) return STS_GENERIC_FAILURE;
  s->segmentRemainder -= whole;
  STATUS st = WriteRecord(*data, signature, length, s->writer);
  if (st == NOERROR) {
    *data += whole;
    *remaining -= whole;
  }
  return st;
}

// The callback given to HostAttachmentRead; stream must point to a cdstream_info that outlives the
// read. An empty chunk is accepted and changes nothing.
STATUS CollectAttachmentBytes(const uint8_t* data, uint32_t length, void* stream) {
  auto* s = static_cast<cdstream_info*>(stream);
  if (!s) return STS_GENERIC_FAILURE;
  if (!data || length == 0) return NOERROR;
  // The vectors in the stream can throw; catching here turns that into a status instead of an
  // exception passing through the host's read.
  try {
    return collect(s, data, length);
  } catch (const std::bad_alloc&) {
    logOutOfMemory(__LINE__);
    return STS_OUT_OF_MEMORY;
  }
}

// An object cut off in the middle leaves the phase short of Done although every chunk returned
// NOERROR, so this must be asked after the last chunk.
STATUS FinishStoredRecords(const cdstream_info* s) {
  return s && s->phase == cdstream_info::Done ? NOERROR : STS_GENERIC_FAILURE;
}

STATUS StoreGraphicAsFile(alterctx_info* c, recnode_info* first, recnode_info* last) {
  if (!c || !first || !last || !c->writer.item) return STS_OUT_OF_MEMORY;
  const DHANDLE note = noteOf(c);
  const DHANDLE db = databaseOf(c, note);
  std::string name;
  if (!chooseName(note, &name)) return STS_NO_FREE_NAME;

  Layout layout;
  // Done before the first allocation, so a run that cannot be stored is refused with nothing to
  // undo.
  if (STATUS s = layOut(first, last, &layout)) return s;

  uint32_t objectId = 0;
  if (STATUS s = HostObjectAlloc(db, layout.size, kObjectClassFile, 0, &objectId)) return hostStatus(s);

  DHANDLE value = 0;
  uint32_t valueLength = 0;
  if (STATUS s = BuildFileItemValue(objectId, name.data(), static_cast<uint16_t>(name.size()), 0, kHostCdStorage,
                                    &value, &valueLength)) {
    HostObjectFree(db, objectId);
    return hostStatus(s);
  }
  // 5 is the length of "$FILE". On failure the value block and the object are both still to be
  // released here; after success the value handle is not touched again.
  if (STATUS s = HostItemAppendObject(note, kFileItemFlags, kFileItem, 5, value, valueLength)) {
    HostMemFree(value);
    HostObjectFree(db, objectId);
    return hostStatus(s);
  }
  // From here the note holds the item; a failure takes it (and the object) out again.
  auto withdraw = [&](STATUS s) {
    // Finding the item by name works because chooseName picked one that no other attachment had.
    // The caller's status is passed through, whatever the clean-up returns.
    BLOCKID item;
    if (FindAttachmentItem(note, name.c_str(), &item) == NOERROR) HostDetachFile(note, item);
    return s;
  };

  DHANDLE block = 0;
  if (STATUS s = HostMemAlloc(MEM_TYPE_DEFAULT, layout.size, &block)) return withdraw(hostStatus(s));
  auto* bytes = static_cast<uint8_t*>(HostMemLock(block));
  if (!bytes) {
    HostMemFree(block);
    return withdraw(STS_OUT_OF_MEMORY);
  }
  Kept kept;
  fillObject(bytes, layout, first, last, &kept);
  HostMemUnlock(block);
  // The object is written before the rich text changes: a failed write
  // leaves the picture inline.
  STATUS written = HostObjectWrite(db, objectId, block, 0, layout.size);
  HostMemFree(block);
  if (written != NOERROR) return withdraw(written);
  STATUS s = writeStandIns(c, name, kept);
  return s == NOERROR ? NOERROR : withdraw(s);
}

// Puts the stored records back at the writer's current position. An unknown name gives
// STS_BAD_ARGUMENT; other look-up errors are returned as they are.
STATUS InlineGraphicFromFile(alterctx_info* c, const char* attachmentName) {
  if (!c || !attachmentName || !*attachmentName) return STS_BAD_ARGUMENT;
  const DHANDLE note = noteOf(c);
  BLOCKID item;
  STATUS found = FindAttachmentItem(note, attachmentName, &item);
  if (found == STS_END_OF_WALK) return STS_BAD_ARGUMENT;
  if (found != NOERROR) return found;

  cdstream_info stream;
  stream.writer = &c->writer;
  // Records reach the writer while the read is still going on, not after it.
  STATUS s = HostAttachmentRead(note, item, nullptr, 0, &CollectAttachmentBytes, &stream);
  if (s == NOERROR) s = FinishStoredRecords(&stream);
  if (s != NOERROR) return s;
  // Comes last, so a failed or incomplete read leaves the attachment on the note.
  return HostDetachFile(note, item);
}
