// Time stamps: the clock, local broken-down time, texts and differences.
#pragma once
#include "host/host_timedate.h"
#include "host/host_types.h"

// The host layer is the platform's interface: visible to programs that embed the library.
#pragma GCC visibility push(default)

// Local broken-down time of a stamp.
struct HostLocalTime {
  int weekday;      // 1 Sunday .. 7 Saturday
  int day;          // 1..31
  int month;        // 1..12
  int year;         // four digits
  int hour, minute, second, hundredth;
  int zone;         // hours west of Greenwich; hours * 100 + minutes when not whole hours
  int daylight;     // 1 when daylight-saving time is in effect
};

void HostTimeNow(tagTIMEDATE* now);
STATUS HostTimeToLocal(const tagTIMEDATE* time, HostLocalTime* local);
// The opposite direction: a local time with its zone and daylight flag (as
// HostTimeToLocal gives them; weekday is not read) to a stamp.
STATUS HostTimeFromLocal(const HostLocalTime* local, tagTIMEDATE* time);
// "MM/DD/YYYY HH:MM:SS" in local time; at most size - 1 bytes and a NUL.
// Returns the length (0 for a null or zero stamp).
uint16_t HostTimeToText(const tagTIMEDATE* time, char* text, uint16_t size);
// A pair of stamps as "first - second".
uint16_t HostTimeRangeToText(const tagTIMEDATE pair[2], char* text, uint16_t size);
// a - b in whole seconds (toward zero), limited to the 32-bit range.
int32_t HostTimeDiff(const tagTIMEDATE* a, const tagTIMEDATE* b);

namespace host {
// Stamps from and to hundredths of a second since 1970 UTC.
tagTIMEDATE timeFromCentiseconds(int64_t centiseconds);
int64_t centisecondsOf(const tagTIMEDATE& time);
// A test clock: HostTimeNow answers this value until useSystemClock().
void setClock(int64_t centiseconds);
void useSystemClock();
// The host's zone, in minutes east of UTC (+0530 is 330), and whether
// daylight-saving time (one hour more) is in effect. Until set, the
// process's own zone applies.
void setTimeZone(int minutesEast, bool daylight = false);
void useSystemTimeZone();
}  // namespace host

#pragma GCC visibility pop
