// The link-conversion context of one event: the settings read from notes.ini,
// the per-message results, and the event's block pool.
#pragma once
#include <cstdint>

#include "host/host_types.h"

class LSXLsiSession;

// One block of an event's pool; the list stays in ascending order of size.
struct poolblock_info {
  uint32_t size;        // bytes of the memory object; 0 when it could not be had
  uint32_t useCount;    // times handed out
  uint16_t line;        // source line of the holder; 0 when free
  char tag[10];         // first 9 characters of the holder's file name; empty when free
  DHANDLE memory;       // host memory object (0 when none)
  void* address;        // locked address while handed out
  poolblock_info* next;
};

struct ndlentry_info {
  char* text;  // held in a pool block
  uint16_t length;
};

constexpr uint16_t kMapSlots = 51;
constexpr uint16_t kExcludeSlots = 30;
constexpr uint16_t kIncludeSlots = 10;
constexpr uint16_t kReplicaSlots = 30;
constexpr uint16_t kNdlEntries = 200;

// doclink_type bits.
constexpr uint16_t DOCLINK_TEXT = 0x01;
constexpr uint16_t DOCLINK_NDL = 0x02;
constexpr uint16_t DOCLINK_URL_TEXT = 0x04;
constexpr uint16_t DOCLINK_URL_HOTSPOT = 0x08;
constexpr uint16_t DOCLINK_NO_REFERENCE = 0x10;
constexpr uint16_t DOCLINK_WEB_HOTSPOT = 0x20;

struct linkctx_dynamic {
  char hotspot_text[512];
  int16_t excluded;
  uint16_t debug;
  ndlentry_info ndl[kNdlEntries];
  uint16_t ndl_count;
  // Link files already on the message with this conversion's name: new
  // ones are numbered after them.
  uint32_t ndl_first;
  uint32_t link_count;
  // Links the replace pass rewrote (excluded ones included).
  uint32_t converted;
  poolblock_info* pool;
};

struct linkctx_info {
  char doclink_text[512];
  char attachment_text[512];
  char excluded_text[512];
  uint16_t doclink_type;
  int32_t prepend;
  int32_t rendering_on;
  int16_t preserve;
  int16_t excluded_preserve;
  uint32_t link_limit;
  int16_t skip_no_links;
  char hint_server[kMapSlots][80];
  char force_view[kMapSlots][40];
  uint16_t map_count;
  char map_from[kMapSlots][18];
  char map_to[kMapSlots][256];
  char exclude[kExcludeSlots][80];
  uint16_t exclude_count;
  char include[kIncludeSlots][80];
  uint16_t include_count;
  char replica_override[kReplicaSlots][18];
  uint16_t replica_count;
  LSXLsiSession* session;
  linkctx_dynamic dynamic;
};

// ---- The block pool (block_pool.cpp) ----
// Largest block of the pool; larger requests are refused.
constexpr uint32_t kPoolMaxBlock = 65374;

poolblock_info* PoolNewBlock(linkctx_info* context, uint32_t size);
void PoolFreeBlock(linkctx_info* context, poolblock_info* block);
// The block handed out (its address is the caller's memory), or null.
poolblock_info* PoolAllocate(linkctx_info* context, uint16_t line, const char* file, uint32_t size);
void PoolRelease(linkctx_info* context, poolblock_info* block);
void PoolReleaseByAddress(linkctx_info* context, const void* address);
// Frees the whole pool at the end of an event, reporting blocks still held.
void QuelmVZDeallocate(linkctx_info* context);

// ---- Settings (link_settings.cpp) ----
// A notes.ini text translated from ISO-8859-1 into the host set; at most
// maxLength bytes and a NUL into out (maxLength + 1 bytes). 0 when absent or empty.
uint16_t IniGetTranslatedText(const char* name, char* out, uint16_t maxLength);
// A number setting of the add-in: absent or empty gives fallback; a value
// that is not a whole number from low to high gives fallback too and is
// logged once (again only after notes.ini gives it another value).
int32_t IniGetCheckedNumber(const char* name, int32_t low, int32_t high, int32_t fallback);
// iCorvaneDebug, a level from 0 to 65535; another value is logged and 0 used.
uint16_t DebugLevelSetting();
// 1: go on with the message; 0: leave it alone.
int PrepareLinkConversion(DHANDLE database, DHANDLE note, const char* procName, uint32_t* convertedFlag,
                          linkctx_info* context);
