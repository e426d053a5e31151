// The host's time stamp, as items and records store it.
//
// Innards[0] and Innards[1] are the low and high words of a signed 64-bit
// count of hundredths of a second since 1970-01-01 00:00 UTC. All zero means
// "no time". The zone is the host's setting, never part of the stamp.
#pragma once
#include <cstdint>

struct tagTIMEDATE {
  uint32_t Innards[2];
};
static_assert(sizeof(tagTIMEDATE) == 8);
