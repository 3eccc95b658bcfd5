// SPDX-License-Identifier: MIT
// DOS dates and times that name no moment, on real files: the member is still extracted
// whole and without a message, and its file keeps the time at which it was written instead
// of a date made up by normalising the fields. Real dates next to them are set exactly.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <sys/stat.h>

#include "sandbox.h"

namespace {

uint16_t DosDate(int year, int month, int day) {
    return (uint16_t)(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t DosTime(int hour, int minute, int seconds) {
    return (uint16_t)((hour << 11) | (minute << 5) | (seconds / 2));
}

struct DateCase {
    const char* label;
    uint16_t dosDate;
    uint16_t dosTime;
    bool valid;
    int year, month, day, hour, minute, second; // what a valid pair reads as, in UTC
};

DateCase Invalid(const char* label, uint16_t dosDate, uint16_t dosTime) {
    return {label, dosDate, dosTime, false, 0, 0, 0, 0, 0, 0};
}

// A real moment, written once: its DOS fields and the UTC time it must read back as.
DateCase Valid(const char* label, int year, int month, int day, int hour, int minute, int second) {
    return {label,
            DosDate(year, month, day),
            DosTime(hour, minute, second),
            true,
            year,
            month,
            day,
            hour,
            minute,
            second};
}

class DosDateTime : public ::testing::TestWithParam<DateCase> {};

TEST_P(DosDateTime, InvalidPairsLeaveTheTimeOfWriting) {
    const DateCase& c = GetParam();
    Sandbox box;
    ArchiveMember member{"DATED.TXT", 1, ToBytes("dated")};
    member.dosDate = c.dosDate;
    member.dosTime = c.dosTime;
    box.WriteArchive(BuildArchive({member}));
    time_t before = time(nullptr);
    EXPECT_EQ(box.Extract(), 1);
    time_t after = time(nullptr);
    EXPECT_TRUE(box.messages.empty());
    EXPECT_EQ(box.Read("dest/stage/DATED.TXT"), "dated");
    struct stat st;
    ASSERT_EQ(stat(box.destFile("DATED.TXT").c_str(), &st), 0);
    if (!c.valid) {
        EXPECT_GE(st.st_mtime, before - 1);
        EXPECT_LE(st.st_mtime, after + 1);
        return;
    }
    struct tm t = {};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(st.st_mtime, timegm(&t));
}

const uint16_t kNoon = DosTime(12, 0, 0);
const uint16_t kNewYear1995 = DosDate(1995, 1, 1);

INSTANTIATE_TEST_SUITE_P(
    Pairs, DosDateTime,
    ::testing::Values(
        Invalid("MonthZero", DosDate(1995, 0, 1), kNoon),
        Invalid("Month13", DosDate(1995, 13, 1), kNoon),
        Invalid("Month15", DosDate(1995, 15, 1), kNoon),
        Invalid("DayZero", DosDate(1995, 1, 0), kNoon),
        // Day 32 does not fit in the five bits; these are the days past a month's end.
        Invalid("April31", DosDate(1995, 4, 31), kNoon),
        Invalid("February30", DosDate(1996, 2, 30), kNoon),
        Invalid("February29NotLeap", DosDate(1995, 2, 29), kNoon),
        Invalid("February29Of2100", DosDate(2100, 2, 29), kNoon),
        Invalid("Hour24", kNewYear1995, DosTime(24, 0, 0)),
        Invalid("Hour31", kNewYear1995, DosTime(31, 59, 58)),
        Invalid("Minute60", kNewYear1995, DosTime(12, 60, 0)),
        Invalid("Minute63", kNewYear1995, DosTime(12, 63, 0)),
        Invalid("Second60", kNewYear1995, DosTime(12, 0, 60)),
        Invalid("Second62", kNewYear1995, DosTime(12, 0, 62)),
        Invalid("AllBitsSet", 0xFFFF, 0xFFFF), Valid("February29Leap", 1996, 2, 29, 12, 0, 0),
        Valid("January31", 1995, 1, 31, 23, 59, 58), Valid("FirstDosDay", 1980, 1, 1, 0, 0, 0),
        Valid("LastDosDay", 2107, 12, 31, 23, 59, 58)),
    [](const ::testing::TestParamInfo<DateCase>& info) { return info.param.label; });

} // namespace
