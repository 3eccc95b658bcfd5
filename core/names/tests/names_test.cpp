// SPDX-License-Identifier: MIT
// The rules behind member names and times, case by case: what reaches the terminal, what
// a pattern selects, which DOS readings name a moment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "names/names.h"
#include "dest/times.h"

namespace {

TEST(LszPrintable, ControlsBackslashAndBrokenUtf8BecomeEscapes) {
    struct Case {
        const char* in;
        const char* shown;
    };
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"\x1b[2Jclear", "\\x1B[2Jclear"},
        {"a\tb\nc\rd", "a\\x09b\\x0Ac\\x0Dd"},
        {"del\x7f", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9", "caf\xc3\xa9"}, // UTF-8 text stays
        {"csi\xc2\x9b"
         "2J",
         "csi\\u009B2J"},                   // a C1 control in UTF-8 does not
        {"raw\xe9.txt", "raw\\xE9.txt"},    // a byte that is not UTF-8
        {"cut\xe2\x82", "cut\\xE2\\x82"},   // a sequence cut short
        {"over\xc0\xaf", "over\\xC0\\xAF"}, // an overlong '/'
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Printable(c.in), c.shown) << c.in;
    }
}

// Cases cover the backtracking path of MatchesPattern. "*.txt" against "SETUP.TXTX" retries after
// each star advance and still leaves the trailing X unmatched. "**x" works because the second star
// only moves the restart point. "?" needs one character, so the empty name fails, while "*"
// matches it through the trailing-star skip.
TEST(LszPatterns, WildcardsMatchWithoutRegardToCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"README.TXT", "readme.txt", true},
        {"*.txt", "SETUP.TXT", true},
        {"*.txt", "SETUP.TXTX", false},
        {"s?tup.*", "SETUP.INF", true},
        {"s?tup.*", "STUP.INF", false},
        {"*", "", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"**x", "x", true},
        {"?", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    }
}

// The field is zero-filled before the copy, so every case name here is NUL-terminated within the
// field. Only a substring of each reason is checked, which lets its wording change.
TEST(LszNames, RefusalsHaveReasons) {
    struct Case {
        const char* name;
        const char* reasonPiece; // null: accepted
    };
    const Case cases[] = {
        {"SETUP.EXE", nullptr}, {"caf\xe9.txt", nullptr}, {"a b.txt", nullptr},   {"", "empty"},
        {"a\x01", "control"},   {"a\x7f", "control"},     {"a*b", "< >"},         {"dot.", "dot"},
        {"space ", "space"},    {"...", "dot"},           {"LPT1.TXT", "device"}, {"aux", "device"},
    };
    for (const Case& c : cases) {
        char field[SQ_NAME_FIELD_SIZE] = {};
        std::memcpy(field, c.name, std::strlen(c.name));
        const char* reason = RefusedNameReason(field);
        if (c.reasonPiece == nullptr) {
            EXPECT_EQ(reason, nullptr) << c.name;
        } else {
            ASSERT_NE(reason, nullptr) << c.name;
            EXPECT_NE(std::strstr(reason, c.reasonPiece), nullptr) << c.name << ": " << reason;
        }
    }
    // No NUL in any of the 19 bytes: RefusedNameReason must reject the field before RawMemberName
    // reads it.
    char unterminated[SQ_NAME_FIELD_SIZE];
    std::memset(unterminated, 'A', sizeof unterminated);
    EXPECT_NE(RefusedNameReason(unterminated), nullptr);
}

// ParseCodePage tries "windows-", "cp" and "ibm" (letters folded to lower case), then the bare
// number. A word no longer than a prefix skips it, so "cp" falls to the bare form and fails at
// 'c'. "99999999999" fails once the value passes 65535 before the next digit, and "0" fails the
// positive check.
TEST(LszNames, CodePagesAreNamedAsUsersWriteThem) {
    struct Case {
        const char* word;
        int codePage; // 0: not a code page
    };
    const Case cases[] = {
        {"1252", 1252},
        {"850", 850},
        {"cp850", 850},
        {"CP1252", 1252},
        {"windows-1251", 1251},
        {"Windows-1250", 1250},
        {"IBM437", 437},
        {"cp", 0},
        {"utf-8", 0},
        {"12x", 0},
        {"0", 0},
        {"99999999999", 0},
        {"", 0},
        {"-850", 0},
    };
    for (const Case& c : cases) {
        int cp = -1;
        EXPECT_EQ(ParseCodePage(c.word, &cp), c.codePage != 0) << c.word;
        if (c.codePage != 0) {
            EXPECT_EQ(cp, c.codePage) << c.word;
        }
    }
}

// Each accepted name must survive the full trip: UTF-8 to archive bytes through NameInCodePage,
// then back through FileNameOf with the default style (not raw, not lowered). Code page 1252 uses
// the built-in table, where the euro U+20AC sits at 0x80 and œ U+0153 at 0x9C. Other code pages go
// through the platform converter.
TEST(LszNames, NamesGoIntoTheCodePageAndComeBackAsTheyWere) {
    struct Case {
        const char* text; // UTF-8, as the user's file system has it
        int codePage;
        const char* stored; // the bytes in the archive; null: refused
    };
    const Case cases[] = {
        {"caf\xc3\xa9.txt", 1252, "caf\xe9.txt"},
        {"na\xc3\xafve\xe2\x82\xac.txt", 1252, "na\xefve\x80.txt"},
        {"\xc5\x93uvre", 1252, "\x9cuvre"},
        {"stra\xc3\x9f"
         "e",
         1252,
         "stra\xdf"
         "e"},
        {"PLAIN.TXT", 1252, "PLAIN.TXT"},
        {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", 1251, "\xef\xf0\xe8\xe2\xe5\xf2"},
        {"caf\xc3\xa9", 850, "caf\x82"},
        {"\xd0\xbf\xd1\x80", 1252, nullptr}, // Cyrillic has no place in 1252
        {"\xe2\x82\xac", 850, nullptr},      // nor the euro sign in 850
        {"raw\xe9", 1252, nullptr},          // not UTF-8
    };
    for (const Case& c : cases) {
        std::string raw, why;
        const bool ok = NameInCodePage(c.text, c.codePage, &raw, &why);
        if (c.stored == nullptr) {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_FALSE(why.empty()) << c.text;
            continue;
        }
        ASSERT_TRUE(ok) << c.text << ": " << why;
        EXPECT_EQ(raw, c.stored) << c.text;
        NameStyle style;
        style.codePage = c.codePage;
        std::string back;
        ASSERT_TRUE(FileNameOf(raw, style, &back, &why)) << c.text;
        EXPECT_EQ(back, c.text);
    }
    // The refusal reason must point the user at the option that picks another code page.
    std::string raw, why;
    ASSERT_FALSE(NameInCodePage("\xd0\xbf", 1252, &raw, &why));
    EXPECT_NE(why.find("--codepage"), std::string::npos) << why;
}

// The Latin Extended-A cases check both parities. Œ U+0152 and Š U+0160 are even capitals and
// lower by one. Ĺ U+0139 and Ž U+017D are odd capitals in the odd ranges. Ÿ U+0178 is excluded
// from the pairing and maps to U+00FF. ß U+00DF lies outside the Latin-1 capital span, so it
// stays. The trailing 0xC9 announces a second byte that never comes, so it is copied unchanged.
TEST(LszNames, LowercasingReachesEveryAlphabet) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"SETUP.EXE", "setup.exe"},
        {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},                               // ÉTÉ
        {"\xc5\x92\xc5\xa0\xc5\xbd\xc5\xb8", "\xc5\x93\xc5\xa1\xc5\xbe\xc3\xbf"}, // ŒŠŽŸ
        {"\xc4\xb9\xc5\x81", "\xc4\xba\xc5\x82"},                                 // ĹŁ
        {"\xd0\x9f\xd0\xaf\xd0\x81", "\xd0\xbf\xd1\x8f\xd1\x91"},                 // ПЯЁ
        {"\xce\xa9\xce\x86", "\xcf\x89\xce\xac"},                                 // ΩΆ
        {"\xc3\x9f\xd1\x8f", "\xc3\x9f\xd1\x8f"},                                 // already small
        {"raw\xc9", "raw\xc9"},                                                   // not UTF-8: kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LowerUtf8(c.in), c.out) << c.in;
    }
}

TEST(LszTimes, DosReadingsThatNameNoDayAreRejected) {
    struct Case {
        uint16_t date, time;
        bool valid;
    };
    // Dates pack years since 1980 from bit 9, the month from bit 5 and the day below it. Times
    // pack the hour from bit 11, the minute from bit 5, and seconds halved in the low five bits,
    // so 30 reads as 60 seconds.
    const Case cases[] = {
        {(15 << 9) | (1 << 5) | 1, 12 << 11, true},                // 1995-01-01 12:00
        {(20 << 9) | (2 << 5) | 29, 0, true},                      // 2000-02-29, a leap day
        {(21 << 9) | (2 << 5) | 29, 0, false},                     // 2001-02-29
        {(15 << 9) | (0 << 5) | 1, 0, false},                      // month 0
        {(15 << 9) | (13 << 5) | 1, 0, false},                     // month 13
        {(15 << 9) | (1 << 5) | 0, 0, false},                      // day 0
        {(15 << 9) | (1 << 5) | 1, 24 << 11, false},               // hour 24
        {(15 << 9) | (1 << 5) | 1, (23 << 11) | (60 << 5), false}, // minute 60
        {(15 << 9) | (1 << 5) | 1, 30, false},                     // second 60
    };
    for (const Case& c : cases) {
        time_t t;
        EXPECT_EQ(PosixFromDos(c.date, c.time, TIMES_UTC, &t), c.valid) << c.date << " " << c.time;
    }
    time_t t = 0;
    ASSERT_TRUE(PosixFromDos((15 << 9) | (1 << 5) | 1, 12 << 11, TIMES_UTC, &t));
    EXPECT_EQ(t, 788961600); // 1995-01-01 12:00:00 UTC
}

// The same DOS reading, 2001-07-01 noon, is read in three zones. New York in July is on summer
// time, four hours behind UTC, so local noon falls at 16:00 UTC. TZ is saved first and restored
// afterwards, and tzset is called each time, so later tests see the zone they started with.
TEST(LszTimes, LocalReadingFollowsTheZoneAndItsSummerTime) {
    struct Case {
        const char* tz;
        time_t expected; // 2001-07-01 12:00:00 local
    };
    const Case cases[] = {{"UTC", 993988800},
                          {"Asia/Tokyo", 993988800 - 9 * 3600},
                          {"America/New_York", 993988800 + 4 * 3600}}; // EDT, not EST
    const char* saved = std::getenv("TZ");
    std::string old = saved ? saved : "";
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        time_t t = 0;
        ASSERT_TRUE(PosixFromDos((21 << 9) | (7 << 5) | 1, 12 << 11, TIMES_LOCAL, &t));
        EXPECT_EQ(t, c.expected) << c.tz;
    }
    if (saved) {
        setenv("TZ", old.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

} // namespace
