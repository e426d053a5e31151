// The in-memory record list of a rich text item: one node per composite
// data record, held exactly as stored, and one piece per stored item value.
#pragma once
#include <cstdint>

#include "host/host_types.h"

struct TrackedBlock;

// Node flags.
constexpr uint16_t RECNODE_OWNS_COPY = 2;   // the record copy is freed with the node
constexpr uint16_t RECNODE_OWNS_TEXT = 8;   // the text side data owns a translated text

struct recnode_info {
  uint16_t signature = 0;  // 0xFFnn, or 0x00nn for byte- and 32-bit-length records
  uint32_t length = 0;     // whole record, header included, as stored
  uint16_t sequence = 0;   // position in the list from 1, across every piece
  uint16_t flags = 0;
  uint8_t* data = nullptr;  // the record as stored, one zero pad byte after an odd length
  void* aux = nullptr;      // side data of the record type, or null
  recnode_info* next = nullptr;
  recnode_info* prev = nullptr;
};

// One stored item value.
struct recbuf_info {
  TrackedBlock* buffer = nullptr;
  uint8_t* data = nullptr;
  uint32_t length = 0;       // length, or bytes used
  uint16_t pieceNumber = 0;  // 0 for the first piece
  uint16_t firstRecord = 0;  // sequence of the piece's first record
  uint16_t lastRecord = 0;
  recbuf_info* next = nullptr;
};

// Host location of an item or a value: a pool handle and a block.
struct blockid_info {
  DHANDLE pool = 0;
  uint16_t block = 0;
};

struct reclist_info {
  DHANDLE note = 0;
  const char* itemName = nullptr;  // not owned
  blockid_info valueBlock;
  blockid_info itemBlock;
  blockid_info previousItemBlock;
  uint32_t valueLength = 0;  // an output list: the piece size
  uint16_t dataType = 0;
  uint8_t* readPosition = nullptr;
  uint8_t* valueBuffer = nullptr;
  uint32_t recordLength = 0;
  uint16_t recordType = 0;
  uint32_t remaining = 0;
  int32_t output = 0;  // 1 for a list made by the record writer
  int32_t writerFields[2] = {};
  recbuf_info* pieces = nullptr;
  recbuf_info* currentPiece = nullptr;
  recnode_info* head = nullptr;
};
