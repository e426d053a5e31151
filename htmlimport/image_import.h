// Image resources as the image rule looks them up.
#pragma once
#include <cstdint>

#include "host/host_types.h"

class LSXLsiSession;

// 1 when the database has an image resource of that name (text from the
// last '?', else the last '!', left out); with both addresses given, a side
// that is 0 receives the picture's size. Else 0.
int GetImageResourceSize(LSXLsiSession* session, DHANDLE db, const char* name, uint16_t* width, uint16_t* height);
