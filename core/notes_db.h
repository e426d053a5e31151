// Opening databases and notes for the engine, and creating design notes.
#pragma once
#include <cstdint>

#include "host/host_ids.h"
#include "host/host_types.h"

class LSXLsiSession;

// On success the caller owns *db and must close it; on failure *db is left untouched.
STATUS OpenDatabase(LSXLsiSession* session, const char* server, const char* path, DHANDLE* db);
// A non-empty copyTitle yields a new, not yet saved note instead of the opened one. A non-zero
// decrypt decrypts a sealed note with keyArea.
STATUS OpenNote(LSXLsiSession* session, DHANDLE db, uint32_t noteId, const char* formName, const char* pattern,
                const char* copyTitle, DHANDLE* note, uint32_t openFlags, uint16_t decrypt, uint8_t* keyArea);
// Both handles are the caller's on success; CloseNoteAndDatabase releases them together.
STATUS OpenDatabaseAndNote(LSXLsiSession* session, const char* server, const char* path, uint32_t noteId,
                           const char* formName, const char* pattern, const char* copyTitle, DHANDLE* db,
                           DHANDLE* note, uint32_t openFlags, uint16_t decrypt, uint8_t* keyArea);
STATUS OpenNoteByUNID(LSXLsiSession* session, DHANDLE db, const UNIVERSALNOTEID_tag* unid, DHANDLE* note,
                      uint16_t openFlags, uint16_t decrypt, uint8_t* keyArea);
// Data type of the first item of the name; 0 when there is none.
uint16_t GetItemType(DHANDLE note, const char* name);
STATUS CloseNoteAndDatabase(DHANDLE db, DHANDLE note);
// Opens and closes its own database and note. With overwrite set, an existing element keeps its
// other items and loses only contentItem, if one is given.
STATUS CreateDesignElementNote(LSXLsiSession* session, const char* kind, const char* server, const char* path,
                               const char* name, const char* pattern, const char* contentItem, uint16_t overwrite);

// Design-flag patterns by kind.
constexpr const char* kPatternForm = "-U-W";
constexpr const char* kPatternPage = "(+-*W";
constexpr const char* kPatternSubform = "+U";
// Compared as a whole string to search field notes instead of form notes, so its text must stay
// exactly this.
constexpr const char* kPatternSharedField = "*";
constexpr const char* kPatternImageResource = "+i";
constexpr const char* kPatternFileResource = "(+g=-/*";
constexpr const char* kPatternFrameset = "(+-*#";
constexpr const char* kPatternView = "-G40n^";
