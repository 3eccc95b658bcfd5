// SPDX-License-Identifier: MIT
// Member times. A DOS date and time is a clock reading without a zone: lsz reads and writes
// it as local time by default, as other archivers of DOS formats do, so that a file keeps its
// moment across a round trip on one machine whatever TZ says. UTC gives what the Windows
// setup library does (it sets the stored reading as UTC); none leaves times alone.
#ifndef CORE_DEST_TIMES_H
#define CORE_DEST_TIMES_H

#include <cstdint>
#include <ctime>
#include <string>

enum TimeMode { TIMES_LOCAL, TIMES_UTC, TIMES_NONE };

// "local", "utc" or "none"; false for any other word.
bool ParseTimeMode(const std::string& word, TimeMode* mode);

// The moment a DOS date and time stand for, read as local or UTC clock time. False for a
// pair that names no day (month 0 or 13, day 0, hour 24...).
bool PosixFromDos(uint16_t dosDate, uint16_t dosTime, TimeMode mode, time_t* t);

// "YYYY-MM-DD HH:MM:SS" as stored, for listings.
std::string FormatDosDateTime(uint16_t dosDate, uint16_t dosTime);

#endif
