// A zip archive held in memory with a list of named entries: loaded from
// memory, a file or a note's attachment, written entry by entry (deflate or
// stored, folders), listed, copied selectively into a new archive, and
// extracted to memory or to a folder. Deflate and inflate come from zlib;
// the archive format (local headers, central directory, end record) is read
// and written here. No zip64: an archive or entry beyond 4 GB or 65,535
// entries is refused.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "host/host_timedate.h"
#include "host/host_types.h"

class LSXLsiSession;

// Results of the archive operations (the zip library's customary codes).
constexpr int kZipOk = 0;
constexpr int kZipErrno = -1;
constexpr int kZipEndOfList = -100;
constexpr int kZipParamError = -102;
constexpr int kZipBadZipFile = -103;
constexpr int kZipInternalError = -104;
constexpr int kZipCrcError = -105;

// Results of ExtractZipEntry and ExtractZipToFolder.
constexpr int kZipExtractOk = 0;
constexpr int kZipExtractReadError = 1;   // or a file that cannot be created
constexpr int kZipExtractMissing = 2;
constexpr int kZipExtractUnsafeName = 3;  // a name that would leave the folder: nothing is written

// ReadZipEntry: the entry already holds data and may not be replaced.
constexpr int kZipEntryHoldsData = 2;

// Entry flags.
constexpr uint16_t ZIPENTRY_LISTED = 0x1;   // listed from an archive
constexpr uint16_t ZIPENTRY_IN_MEMORY = 0x2;  // data held in memory
constexpr uint16_t ZIPENTRY_WRITTEN = 0x8;  // written into the archive, no data kept

struct zipentry_info {
  LSXLsiSession* session = nullptr;
  std::string name;
  uint16_t reserved = 0;
  uint32_t dataSize = 0;
  uint32_t allocatedSize = 0;
  uint16_t index = 0;  // 1 for the first entry of a list
  uint16_t flags = 0;
  std::vector<uint8_t> data;  // dataSize bytes and a terminating zero
  zipentry_info* next = nullptr;
  zipentry_info* previous = nullptr;
};

// The growing memory buffer that the archive is written into and read from.
struct zipmemio_info {
  std::vector<uint8_t> block;  // capacity() of the layer is block.size()
  uint32_t size = 0;           // bytes in use
  uint32_t cursor = 0;
  int32_t error = 0;
};
constexpr int kZipSeekSet = 0;
constexpr int kZipSeekCurrent = 1;
constexpr int kZipSeekEnd = 2;
// read: n bytes, or 0 (nothing moved) when fewer than n remain before the size.
uint32_t ZipMemRead(zipmemio_info* io, void* out, uint32_t n);
// write: grows the block when needed; n, or 0 when the archive would pass 4 GB.
uint32_t ZipMemWrite(zipmemio_info* io, const void* bytes, uint32_t n);
// 0, or -1 for an unknown origin or a position outside 0..4 GB.
int ZipMemSeek(zipmemio_info* io, int64_t offset, int origin);
uint32_t ZipMemTell(const zipmemio_info* io);

struct zipwriter_state;
struct zipreader_state;

struct zipcontainer_info {
  LSXLsiSession* session = nullptr;
  zipmemio_info archive;  // the archive's bytes; size and capacity as the layer keeps them
  std::unique_ptr<zipwriter_state> writer;
  std::unique_ptr<zipreader_state> reader;
  tagTIMEDATE created{};
  tagTIMEDATE modified{};
  zipentry_info* entries = nullptr;  // owned

  explicit zipcontainer_info(LSXLsiSession* owner = nullptr);
  ~zipcontainer_info();
  zipcontainer_info(const zipcontainer_info&) = delete;
  zipcontainer_info& operator=(const zipcontainer_info&) = delete;
};

// Writer and reader. Mode 2 adds to the archive the container holds; any
// other mode starts a new, empty one. The reader reads the archive as it is
// when opened (a writer opened later does not disturb it). 0 or -1.
int OpenZipWriter(zipcontainer_info* c, int mode);
int OpenZipReader(zipcontainer_info* c);
// Writes the central directory and the end record; the container then holds
// the finished archive. 0 or a zip status.
int CloseZipWriter(zipcontainer_info* c);
// Closes the reader's current entry: kZipCrcError when the last read data
// did not match its checksum, else 0.
int CloseZipEntry(zipcontainer_info* c);

// Loading and saving the archive's bytes.
STATUS LoadZipFromMemory(zipcontainer_info* c, const void* bytes, uint32_t length);
STATUS LoadZipFromFile(zipcontainer_info* c, const char* path);
STATUS LoadZipFromAttachment(zipcontainer_info* c, DHANDLE note, const char* attachmentName);
STATUS SaveZipToFile(zipcontainer_info* c, const char* path);

// Adds to the open writer: start opens a new entry (a name ending in "/" or
// "\" is a folder; "\" is stored as "/"), bytes are written into the open
// entry, finish closes it. Deflate unless stored. kZipInternalError for a
// null name or data, kZipParamError without an open writer or entry.
int AddZipEntry(zipcontainer_info* c, const char* name, const void* bytes, uint32_t length, int start, int finish,
                int stored);
// The entry of that name (case-insensitive) or a new one at the list's end;
// with bytes it keeps a copy of them, else it is marked written. 0.
int FindOrAddZipEntry(zipcontainer_info* c, const char* name, const void* bytes, uint32_t length);
// Replaces the entry list by the reader's entries in archive order; the
// first entry, or null when there is no reader or no entry.
zipentry_info* ListZipEntries(zipcontainer_info* c);
// Copies the reader's entries into the writer; "content.xml" (any case) is
// never copied and divides them: selector 0 copies those after it, any other
// selector those before it. 0 or kZipInternalError.
int CopyZipEntries(zipcontainer_info* c, int selector);
// Reads the reader's current entry (the one named, when a name is given)
// into the entry's memory. kZipEntryHoldsData when it holds data and
// replace is 0; kZipInternalError when it cannot be opened (or is
// encrypted: no password form is built); kZipCrcError or kZipBadZipFile for
// damaged data. The password is not used.
int ReadZipEntry(zipcontainer_info* c, zipentry_info* entry, int replace, const char* password, const char* name);
// Locates the entry by name in the reader and reads it: 0, 1 or 2.
int ExtractZipEntry(zipcontainer_info* c, zipentry_info* entry, int replace);
// Extracts every listed entry under the folder ("/" and "\" separate
// folders). Names that are absolute, carry a drive or a ".." part are
// refused before anything is written; nothing is created through a link.
int ExtractZipToFolder(zipcontainer_info* c, int replace, const char* folder);
const uint8_t* GetZipEntryData(const zipentry_info* entry);

// Entry memory.
void InitZipEntry(zipentry_info* entry, LSXLsiSession* session, const char* name);
void SetZipEntryData(zipentry_info* entry, const void* bytes, uint32_t length);
void GrowZipEntryData(zipentry_info* entry, uint32_t size);
void ClearZipEntryData(zipentry_info* entry);
// Copies at most capacity bytes of the entry's data; the count copied.
uint32_t ReadZipEntryData(const zipentry_info* entry, void* out, uint32_t capacity);

// Times. A file's modification time (and its change time as far as the
// system lets it be set) from a DOS date and time in local time; its access
// time is kept. 0 or -1.
int SetFileTimeFromDos(const char* path, uint16_t dosDate, uint16_t dosTime);
void TimeToTimeDate(time_t time, tagTIMEDATE* out);
