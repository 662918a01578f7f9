#pragma once
// UTC times as ISO 8601 text, over the civil dates of the proleptic
// Gregorian calendar.

#include <cstdint>
#include <string>

namespace codec {

// Days since 1970-01-01 of a civil date; a day past its month's end counts
// on into the next month.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);

struct CivilDate {
    int year = 0;
    unsigned month = 0;  // 1-12
    unsigned day = 0;    // 1-31
};
// The civil date `days` after 1970-01-01 (before it when negative).
CivilDate CivilFromDays(std::int64_t days);

// Milliseconds since 1970-01-01 UTC as "2026-12-15T15:40:37.123Z".
std::string IsoUtc(std::int64_t utcMs);
// "2026-12-16T13:00:00Z", with an optional fraction of a second (up to nine
// digits, read to the millisecond), to milliseconds since 1970-01-01 UTC.
// False for any other text, or a field out of its range (a day up to 31 in
// every month; a second up to 60).
bool ParseIsoUtc(const std::string& text, std::int64_t& utcMs);

}  // namespace codec
