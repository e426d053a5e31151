// The session: root object of the engine, its result buffers, the
// registries of live items and chunks, and its work state.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <type_traits>

#include "core/corvane_api.h"
#include "host/host_types.h"

class QuelmRTItem;
class QuelmRTChunk;
struct TrackedBlock;
struct trackedslab_info;
struct linkcache_info;

constexpr size_t kTextBufferSize = 65342;
constexpr size_t kMessageBufferSize = 512;
constexpr size_t kValueSlotSize = 4096;
constexpr size_t kRecordBufferSize = 65406;
constexpr size_t kMaxSavedPabs = 1000;
constexpr uint32_t kCachedBufferCapacity = 0x100000;
constexpr uint32_t kSpareCachedBuffers = 2;

// One node of the session's list of one-megabyte working buffers.
struct cachedbuf_info {
  uint32_t capacity;
  uint32_t used;
  uint8_t* buffer;
  cachedbuf_info* next;
};

// Key under which a link-matching lookup was cached.
struct linkcachekey_info {
  char server[256];
  char database[256];
  char view[256];
  char referenceField[64];
  char urlField[64];
  uint16_t keywordCount;
  uint8_t viewOriginatorId[28];
  uint32_t buildTime;  // seconds; 0 = no valid cache
};

// Staging area of a table that an append or the HTML import prepares for the table builder.
struct tablestaging_info {
  uint16_t columnCount;
  uint16_t rowCount;
  uint16_t columnWidths[64];
  char* cellTexts[64];
  uint32_t settings;
  uint16_t tableWidth;      // twips: the item's DefaultTableWidth
  uint8_t widthMarks[64];   // 1: a fixed-width column
  int32_t autoFit;          // cells carry proportional widths
  // The HTML import's widths per table nesting level (1 for a top-level
  // table; 9 levels at most).
  uint16_t levelTableWidths[10];
  uint16_t levelColumnWidths[10][64];
  uint16_t levelColumnFlags[10][64];
};

// The comment, server hint and anchor of the last note link built, and
// whether its replica, view and note ids were read from text ('Y'). The link
// rewrite of existing links applies what is marked. Kept per session.
constexpr size_t kLinkTextSize = 4096;
struct pendinglinktexts_info {
  char comment[kLinkTextSize];
  uint16_t commentLength;
  char serverHint[kLinkTextSize];
  uint16_t serverHintLength;
  char anchor[kLinkTextSize];
  uint16_t anchorLength;
  char replicaMarker;
  char viewMarker;
  char noteMarker;
};

// The database in which link matching found the document a link goes to.
struct linktargetdb_info {
  DHANDLE handle;
  uint32_t replicaId[2];
};

struct querycounters_info {
  uint32_t QueryAnswer;
  uint32_t FirstRecordNumber;
  uint32_t LastRecordNumber;
  uint32_t RecordTypeAnswer;
};

// The session's working area: everything the engine's operations hand each other.
struct SessionWorkState {
  void* CharsetInfo;  // stays null: the host's own set
  linkcache_info* LinkCache;
  linkcachekey_info LinkCacheKey;
  uint8_t LastWrittenRecord[kRecordBufferSize];
  uint16_t TextColorFlags;
  struct {
    uint16_t count;
    uint8_t from[255];
    uint8_t to[255];
  } FaceRemap;
  uint16_t ParagraphId;
  uint16_t HotspotType;
  uint32_t HotspotFlags;
  const char* CallOptions;
  // The icons of attached files that one append writes (AppendAttachedFileIcons), for that call alone.
  const std::vector<std::string>* FileIconNames;
  const char* FileIconSeparator;
  uint32_t TextColorRGB;
  tablestaging_info TableStaging;
  struct {
    uint16_t index;
    uint32_t rgb;
  } ParsedColor;
  uint8_t FlushBuffer[kRecordBufferSize];
  querycounters_info QueryCounters;
  struct {
    void* entries[kMaxSavedPabs];
    uint32_t count;
  } SavedPabs;
  struct {
    uint8_t noteLink[40];
    uint8_t originatorId[28];
  } PendingNoteLinks;
  pendinglinktexts_info PendingLinkTexts;
  linktargetdb_info LinkTargetDatabase;
  QuelmRTChunk* OutputChunk;
  DHANDLE SourceNote;          // the note of a copied item (AppendRTItem), open for the call
  const char* SourceItemName;  // the caller's item name text, not copied
  int32_t MarkWrittenRecords;  // the record writer marks every node it appends (flag 4)
  cachedbuf_info* CachedBuffers;
  // Buffers a conversion gave back, taken again by the next one: a fresh
  // megabyte per message would be a map, its page faults and a trim each
  // time. At most kSpareCachedBuffers are kept.
  cachedbuf_info* SpareBuffers;
  TrackedBlock* BlockList;
  trackedslab_info* BlockSlabs;  // where the blocks' headers lie, many to an allocation
  struct {
    uint16_t handle;  // 0: none
    DHANDLE database;
    char view[256];
  } OpenCollection;  // the keyed view a note-id lookup left open
  DHANDLE LinkUrlCompute;         // link matching: the URL formula's computation, or 0
  DHANDLE LinkPropertiesCompute;  // link matching: the properties formula's computation, or 0

  SessionWorkState() { Clear(); }
  void Clear();
};
static_assert(std::is_trivially_copyable_v<SessionWorkState>);

class CORVANE_API LSXLsiSession {
 public:
  double Version;
  uint16_t TextLength;
  char TextBuffer[kTextBufferSize];
  char MessageBuffer[kMessageBufferSize];
  char ValueSlot1[kValueSlotSize];
  char ValueSlot2[kValueSlotSize];
  char ValueSlot3[kValueSlotSize];
  char ProductName[12];
  QuelmRTItem* ItemList;
  QuelmRTChunk* ChunkList;
  SessionWorkState* WorkState;
  // Silences the messages that name a database or a design element: the
  // SuppressMessages of the session's item made or set last.
  int32_t SuppressMessagesFlag = 0;

  LSXLsiSession();
  ~LSXLsiSession();
  // Owns its work state and every block of its allocator: never copied.
  LSXLsiSession(const LSXLsiSession&) = delete;
  LSXLsiSession& operator=(const LSXLsiSession&) = delete;

  void InitializeSettings();
  void AddToRTITEMList(QuelmRTItem* item);
  void RemoveFromRTITEMList(QuelmRTItem* item);
  void AddToRTCHUNKList(QuelmRTChunk* chunk);
  void RemoveFromRTCHUNKList(QuelmRTChunk* chunk);
  // A new design element (form, page, subform, shared field, image or file
  // resource) in the database, returned as an item connected to its content
  // item; null on any failure (the failure is shown as a message).
  QuelmRTItem* CreateDesignElement(const char* kind, const char* server, const char* database, const char* name,
                                   const char* options);
  // Appends a one-megabyte buffer (its bytes are not cleared: its users
  // write before they read, and a page is only taken from the system when
  // first written); returns 0, or 263 when it cannot be had.
  STATUS CreateCachedStuff();
  // Empties the list; a few buffers stay with the session for the next call.
  void CleanUpCachedStuff();

  // The block a MIME part's spilled text is held in, kept between
  // generations: a new block per message would be a heap trim and its
  // page faults each time.
  std::vector<uint8_t> spillScratch;
};

constexpr double kEngineVersion = 4.2;

// Link cache release (the cache itself belongs to link matching).
void FreeLinkCache(linkcache_info* cache);
void DeleteLinkCache(linkcache_info* cache, uint32_t flags);

// Chunks belong to the chunk engine, which registers how to delete one.
using ChunkDeleter = void (*)(QuelmRTChunk*);
void SetChunkDeleter(ChunkDeleter deleter);
void DeleteRegisteredChunk(QuelmRTChunk* chunk);
