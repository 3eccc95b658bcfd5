// SPDX-License-Identifier: MIT
#include "dest/times.h"

#include <cstdio>

namespace {

// Callers pass a month already checked to be 1..12, so kDays[month - 1] stays in bounds.
int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
    // Counts January and February as the end of the previous year, so the leap day falls last; for
    // 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080
    // - 719468 = 0.
    y -= m <= 2;
    // Floors the division for negative years, so each era is a whole 400-year cycle.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

bool ParseTimeMode(const std::string& word, TimeMode* mode) {
    if (word == "local") {
        *mode = TIMES_LOCAL;
    } else if (word == "utc") {
        *mode = TIMES_UTC;
    } else if (word == "none") {
        *mode = TIMES_NONE;
    } else {
        return false;
    }
    return true;
}

bool PosixFromDos(uint16_t dosDate, uint16_t dosTime, TimeMode mode, time_t* t) {
    // The date packs year-1980 in bits 9..15, month in 5..8 and day in 0..4; 0x0021 is 1980-01-01.
    const int year = 1980 + (dosDate >> 9);
    const int month = (dosDate >> 5) & 0x0F;
    const int day = dosDate & 0x1F;
    const int hour = dosTime >> 11;
    const int minute = (dosTime >> 5) & 0x3F;
    // The time field keeps seconds halved in 5 bits, so 0..29 becomes 0..58.
    const int second = (dosTime & 0x1F) * 2;
    // Month is checked first, as DaysInMonth indexes its table by it.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return false;
    }
    // UTC needs no zone rules: whole days times 86400 plus the clock reading.
    if (mode == TIMES_UTC) {
        *t = static_cast<time_t>(DaysFromCivil(year, month, day) * 86400LL + hour * 3600 +
                                 minute * 60 + second);
        return true;
    }
    struct tm parts = {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1; // let the zone rules say whether summer time was in force
    *t = mktime(&parts);
    // mktime gives -1 when it cannot represent the moment.
    return *t != static_cast<time_t>(-1);
}

std::string FormatDosDateTime(uint16_t dosDate, uint16_t dosTime) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (dosDate >> 9),
                  (dosDate >> 5) & 0x0F, dosDate & 0x1F, dosTime >> 11, (dosTime >> 5) & 0x3F,
                  (dosTime & 0x1F) * 2);
    return text;
}
