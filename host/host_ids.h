// Identifiers and small stored layouts shared by the host layer and the
// engine: time stamps, universal and originator ids, replica records, item
// locations and the file object descriptor of an attachment.
#pragma once
#include <cstdint>

#include "host/host_timedate.h"
#include "host/host_types.h"

#pragma pack(push, 1)
// Universal note id: file part, then note part (each low word first).
struct UNIVERSALNOTEID_tag {
  tagTIMEDATE file;
  tagTIMEDATE note;
};
static_assert(sizeof(UNIVERSALNOTEID_tag) == 16);

// Originator id: the universal id first, then the sequence data.
struct ORIGINATORID_tag {
  UNIVERSALNOTEID_tag unid;
  uint32_t sequence;
  tagTIMEDATE sequenceTime;
};
static_assert(sizeof(ORIGINATORID_tag) == 28);

// Note link: a database's replica id, a view's and a note's universal ids.
struct doclink_info {
  tagTIMEDATE replicaId;
  UNIVERSALNOTEID_tag viewId;
  UNIVERSALNOTEID_tag noteId;
};
static_assert(sizeof(doclink_info) == 40);

// Replica record of a database: the replica id first.
struct DBREPLICAINFO_tag {
  tagTIMEDATE replicaId;
  uint16_t flags;
  uint16_t cutoffInterval;
  tagTIMEDATE cutoff;
};
static_assert(sizeof(DBREPLICAINFO_tag) == 20);

// File object descriptor at the start of an attachment value (after the
// type word 3); the attachment's name follows it without terminator.
struct FILEOBJECT_tag {
  uint16_t objectType;  // 0 for a file
  uint32_t objectId;
  uint16_t nameLength;
  uint16_t hostType;
  uint16_t compression;
  uint16_t attributes;
  uint16_t flags;
  uint32_t fileSize;
  tagTIMEDATE created;
  tagTIMEDATE modified;
};
static_assert(sizeof(FILEOBJECT_tag) == 36);
// Host type of an object that holds composite records (no file size).
constexpr uint16_t kHostCdStorage = 0x0800;
#pragma pack(pop)

using TIMEDATE = tagTIMEDATE;
using UNID = UNIVERSALNOTEID_tag;
using ORIGINATORID = ORIGINATORID_tag;

// Location of an item or of its value: a host memory handle and an offset.
// For an item the offset is its position in the note; a value is reached by
// HostMemLock(handle) + offset.
struct BLOCKID {
  DHANDLE handle;
  uint16_t offset;
};
constexpr BLOCKID NULLBLOCKID = {0, 0};
inline bool IsNullBlock(BLOCKID b) { return b.handle == 0; }

// Data types of item values (the first 16-bit word of every value).
constexpr uint16_t TYPE_INVALID_OR_UNKNOWN = 0;
constexpr uint16_t TYPE_COMPOSITE = 1;
constexpr uint16_t TYPE_OBJECT = 3;
constexpr uint16_t TYPE_MIME_PART = 25;
constexpr uint16_t TYPE_NUMBER = 768;
constexpr uint16_t TYPE_NUMBER_RANGE = 769;
constexpr uint16_t TYPE_TIME = 1024;
constexpr uint16_t TYPE_TIME_RANGE = 1025;
constexpr uint16_t TYPE_TEXT = 1280;
constexpr uint16_t TYPE_TEXT_LIST = 1281;
constexpr uint16_t TYPE_RFC822_TEXT = 1282;
constexpr uint16_t TYPE_FORMULA = 0x0600;
constexpr uint16_t TYPE_NOTEREF_LIST = 0x0700;  // $KeepSent-style note references (read only)

// Note classes.
constexpr uint16_t NOTE_CLASS_DOCUMENT = 1;
constexpr uint16_t NOTE_CLASS_FORM = 4;
constexpr uint16_t NOTE_CLASS_VIEW = 8;
constexpr uint16_t NOTE_CLASS_FIELD = 1024;

// Item flags.
constexpr uint16_t ITEM_SUMMARY = 4;
constexpr uint16_t ITEM_PLACEHOLDER = 256;
