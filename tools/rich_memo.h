// A memo as users write them, for measuring conversions: fonts and colours,
// bullet, nested and numbered lists, a web link, a table every few KB and a
// picture, all made through the chunk methods.
#pragma once
#include <cstdint>

#include "host/host_types.h"

// Writes the memo of about recordBytes bytes of records as a new note of the
// database (opened by path) and returns its note id.
STATUS WriteRichMemo(const char* databasePath, uint32_t recordBytes, uint32_t* noteId);
