/*
 * Converts stamps, a signed count of hundredths of a second split over two 32-bit words, to and
 * from local calendar fields, and makes texts and differences from them. Going to local time looks
 * up the zone for that instant, shifts the count and splits it into days and time of day. The
 * opposite direction uses only the zone and daylight flag carried in the fields. A pinned clock
 * and a pinned zone sit in one process-wide record behind a mutex, and each replaces the system's
 * answer until released.
 */
#include "host/host_time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace host {
namespace {

struct TimeSettings {
  std::mutex lock;
  bool fixedClock = false;
  int64_t clock = 0;
  bool fixedZone = false;
  int minutesEast = 0;
  bool daylight = false;
};
// Readers and setters take the lock around each use of this record. The mutex is not recursive and
// zoneAt locks it itself, so zoneAt must not be called with the lock held.
TimeSettings& settings() {
  static TimeSettings s;
  return s;
}

constexpr int64_t kCentisecondsPerDay = 8640000;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years run from March here, so the leap day comes last and one formula covers the month
  // lengths. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  // Taking off 146096 first makes the division round down for negative z, which keeps doe within
  // 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Built-in division rounds toward zero; this rounds down, so instants before 1970 land in the
// right unit: floorDiv(-1, 100) is -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The zone in effect at a UTC instant: standard offset and daylight flag.
void zoneAt(int64_t centiseconds, int* standardMinutesEast, bool* daylight) {
  {
    std::lock_guard<std::mutex> g(settings().lock);
    if (settings().fixedZone) {
      *standardMinutesEast = settings().minutesEast;
      *daylight = settings().daylight;
      return;
    }
  }
  time_t seconds = static_cast<time_t>(floorDiv(centiseconds, 100));
  // tm_gmtoff already includes daylight time, so the hour is taken off below to leave the standard
  // offset: 7200 seconds with daylight set gives 60 minutes.
  struct tm tmLocal {};
  if (!localtime_r(&seconds, &tmLocal)) {
    *standardMinutesEast = 0;
    *daylight = false;
    return;
  }
  *daylight = tmLocal.tm_isdst > 0;
  *standardMinutesEast = static_cast<int>(tmLocal.tm_gmtoff / 60) - (*daylight ? 60 : 0);
}

int daysInMonth(int64_t year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

}  // namespace

tagTIMEDATE timeFromCentiseconds(int64_t centiseconds) {
  // Going through unsigned keeps the bit pattern of negative counts: -1 becomes two words of
  // 0xFFFFFFFF, and centisecondsOf joins them back into -1.
  uint64_t v = static_cast<uint64_t>(centiseconds);
  return tagTIMEDATE{{static_cast<uint32_t>(v & 0xFFFFFFFFu), static_cast<uint32_t>(v >> 32)}};
}

int64_t centisecondsOf(const tagTIMEDATE& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.Innards[1]) << 32) | time.Innards[0]);
}

void setClock(int64_t centiseconds) {
  std::lock_guard<std::mutex> g(settings().lock);
  settings().fixedClock = true;
  settings().clock = centiseconds;
}

void useSystemClock() {
  std::lock_guard<std::mutex> g(settings().lock);
  settings().fixedClock = false;
}

void setTimeZone(int minutesEast, bool daylight) {
  std::lock_guard<std::mutex> g(settings().lock);
  settings().fixedZone = true;
  settings().minutesEast = minutesEast;
  settings().daylight = daylight;
}

void useSystemTimeZone() {
  std::lock_guard<std::mutex> g(settings().lock);
  settings().fixedZone = false;
}

}  // namespace host

void HostTimeNow(tagTIMEDATE* now) {
  if (!now) return;
  int64_t cs;
  {
    std::lock_guard<std::mutex> g(host::settings().lock);
    if (host::settings().fixedClock) {
      *now = host::timeFromCentiseconds(host::settings().clock);
      return;
    }
  }
  auto since = std::chrono::system_clock::now().time_since_epoch();
  cs = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() / 10;
  *now = host::timeFromCentiseconds(cs);
}

STATUS HostTimeToLocal(const tagTIMEDATE* time, HostLocalTime* local) {
  if (!time || !local) return ERR_HOST_BAD_ARG;
  int64_t utc = host::centisecondsOf(*time);
  int standard;
  bool daylight;
  host::zoneAt(utc, &standard, &daylight);
  int offset = standard + (daylight ? 60 : 0);
  // Far outside any calendar a caller prints: refuse rather than overflow.
  if (utc > INT64_MAX / 2 || utc < INT64_MIN / 2) return ERR_HOST_BAD_TIME;
  int64_t cs = utc + static_cast<int64_t>(offset) * 6000;
  // Rounding down keeps inDay in 0..8639999 before 1970 too: cs = -1 gives day -1 and inDay
  // 8639999, which is 23:59:59.99 on 1969-12-31.
  int64_t days = host::floorDiv(cs, host::kCentisecondsPerDay);
  int64_t inDay = cs - days * host::kCentisecondsPerDay;
  int64_t year;
  host::civilFromDays(days, &year, &local->month, &local->day);
  if (year < 1 || year > 9999) return ERR_HOST_BAD_TIME;
  local->year = static_cast<int>(year);
  local->weekday = static_cast<int>(((days % 7) + 7 + 4) % 7) + 1;  // 1970-01-01 was a Thursday
  local->hour = static_cast<int>(inDay / 360000);
  local->minute = static_cast<int>(inDay / 6000 % 60);
  local->second = static_cast<int>(inDay / 100 % 60);
  local->hundredth = static_cast<int>(inDay % 100);
  // The zone leaves out the daylight hour, which travels in its own flag. A standard offset of 330
  // minutes east gives west -330 and zone -530, which HostTimeFromLocal reads back as 5 * 60 + 30
  // minutes.
  int west = -standard;
  local->zone = west % 60 == 0 ? west / 60 : (west / 60) * 100 + west % 60;
  local->daylight = daylight ? 1 : 0;
  return NOERROR;
}

STATUS HostTimeFromLocal(const HostLocalTime* local, tagTIMEDATE* time) {
  if (!local || !time) return ERR_HOST_BAD_ARG;
  const HostLocalTime& l = *local;
  // The month test must stay ahead of daysInMonth, which indexes its table with month - 1.
  if (l.year < 1 || l.year > 9999 || l.month < 1 || l.month > 12 || l.day < 1 ||
      l.day > host::daysInMonth(l.year, l.month) || l.hour < 0 || l.hour > 23 || l.minute < 0 || l.minute > 59 ||
      l.second < 0 || l.second > 59 || l.hundredth < 0 || l.hundredth > 99)
    return ERR_HOST_BAD_TIME;
  // Zones of whole hours are -12..14; anything larger is hours * 100 + minutes.
  int z = std::abs(l.zone);
  int westMinutes = z <= 14 ? z * 60 : (z / 100) * 60 + z % 100;
  if (l.zone < 0) westMinutes = -westMinutes;
  int64_t days = host::daysFromCivil(l.year, l.month, l.day);
  int64_t cs = days * host::kCentisecondsPerDay + l.hour * 360000LL + l.minute * 6000LL + l.second * 100LL +
               l.hundredth;
  // Local time is UTC plus this offset, so it is subtracted below: zone -1 with daylight set is
  // 120 minutes east, and 12:00 local becomes 10:00 UTC.
  int64_t eastMinutes = -westMinutes + (l.daylight ? 60 : 0);
  *time = host::timeFromCentiseconds(cs - eastMinutes * 6000);
  return NOERROR;
}

uint16_t HostTimeToText(const tagTIMEDATE* time, char* text, uint16_t size) {
  if (!text || size == 0) return 0;
  text[0] = '\0';
  // Zero means no time, so the exact start of 1970 UTC has no text either.
  if (!time || (time->Innards[0] == 0 && time->Innards[1] == 0)) return 0;
  HostLocalTime l;
  if (HostTimeToLocal(time, &l) != NOERROR) return 0;
  int n = std::snprintf(text, size, "%02d/%02d/%04d %02d:%02d:%02d", l.month, l.day, l.year, l.hour, l.minute,
                        l.second);
  if (n < 0) return 0;
  // snprintf returns the length the full text would have had, so a cut text reports size - 1: with
  // size 11, n is 19 and the result is 10, the date alone.
  return static_cast<uint16_t>(n < size ? n : size - 1);
}

uint16_t HostTimeRangeToText(const tagTIMEDATE pair[2], char* text, uint16_t size) {
  if (!text || size == 0) return 0;
  text[0] = '\0';
  if (!pair) return 0;
  // A stamp without a text leaves its buffer empty and the separator is still written, so two zero
  // stamps give " - " and length 3.
  char first[81], second[81];
  HostTimeToText(&pair[0], first, sizeof first);
  HostTimeToText(&pair[1], second, sizeof second);
  int n = std::snprintf(text, size, "%s - %s", first, second);
  if (n < 0) return 0;
  return static_cast<uint16_t>(n < size ? n : size - 1);
}

int32_t HostTimeDiff(const tagTIMEDATE* a, const tagTIMEDATE* b) {
  if (!a || !b) return 0;
  int64_t ca = host::centisecondsOf(*a), cb = host::centisecondsOf(*b);
  // Wide arithmetic: the difference of two extreme stamps does not fit 64 bits.
  __int128 d = (static_cast<__int128>(ca) - cb) / 100;
  // The limits apply to seconds, after the division has dropped the fraction: -199 hundredths have
  // already become -1.
  if (d > INT32_MAX) return INT32_MAX;
  if (d < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(d);
}
