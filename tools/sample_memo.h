// The main job's embedded default: a rich text memo to an Internet recipient.
#pragma once
#include <cstdint>
#include <string>

#include "host/host_types.h"

// Writes the memo as a new note of the database (opened by path) and returns its note id.
STATUS WriteSampleMemo(const char* databasePath, uint32_t* noteId);
// The bytes of the memo's picture (a GIF file).
std::string SampleMemoPicture();

// A memo of about recordBytes bytes of records for measuring conversions:
// the paragraph definitions once at the start, then lists through the whole
// memo, several fonts and colours in every paragraph.
STATUS WriteGeneratedMemo(const char* databasePath, uint32_t recordBytes, uint32_t* noteId);
