// Image maps: clickable areas of a picture. One area is added to the map
// that follows a graphic, and the map is made when the graphic has none.
#pragma once
#include <cstdint>

#include "host/host_types.h"

class LSXLsiSession;
struct alterctx_info;

constexpr uint32_t kImageMapLength = 34;
constexpr uint32_t kImageMapAreaLength = 30;
constexpr uint16_t kMaxAreaPoints = 100;

enum : uint16_t { AREA_RECTANGLE = 1, AREA_CIRCLE = 2, AREA_POLYGON = 3, AREA_DEFAULT = 4 };

// Reads an area's coordinates from the shape text into dest (byte 30 of the
// area record, room for 2 + 8 x 100 bytes): the bytes written (16, or 2 + 8
// x count for a polygon). A coordinate that is not a whole 32-bit number, or
// a polygon point count outside 1 to 100, is refused: *status 1028 and 0.
uint16_t ParseAreaCoordinates(LSXLsiSession* session, const char* shape, uint8_t* dest, STATUS* status);

// Adds one area, built from the shape text and the option string, at the
// context's current input record: into the map whose END that record is,
// into the map that follows it (its records are copied up to its END and
// the context's consumedThrough is raised past them, so that the walk
// copies them once),
// or into a new map. The area is composed and checked before the first
// record is written: a refused area (1028 with a message) writes nothing; a
// failed write stops the run with its status.
STATUS BuildImageMapRecords(uint16_t hotspotType, uint32_t hotspotFlags, const char* shape, const char* options,
                            uint16_t codeLength, alterctx_info* context);
