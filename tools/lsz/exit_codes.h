// What each exit code of lsz means, in the words --help prints (the man page and the README
// repeat them; a test keeps the three in step). The codes are the walker's SqExitCode, the
// one enum that outcomes are mapped onto.
#ifndef TOOLS_LSZ_EXIT_CODES_H
#define TOOLS_LSZ_EXIT_CODES_H

#include "walker_outcome.h"

struct LszExitText {
    SqExitCode code;
    const char* meaning;
};

inline constexpr LszExitText kLszExitTexts[] = {
    {SQ_EXIT_OK, "success"},
    {SQ_EXIT_MEMBER_FAILED, "a member failed its check or was refused; the others were handled"},
    {SQ_EXIT_USAGE, "usage error"},
    {SQ_EXIT_IO, "an input or output error (cannot open, create, read or write)"},
    {SQ_EXIT_NOT_ARCHIVE, "not an archive"},
    {SQ_EXIT_DAMAGED,
     "the archive is damaged beyond its members (unknown method, header cut short, bytes "
     "after the last member)"},
};

// When several things went wrong in one run, the code says the most serious of them: damage
// to the archive outranks a file that is no archive, which outranks an I/O error, which
// outranks a member that failed while the others were handled.
inline int LszExitRank(int code) {
    switch (code) {
    case SQ_EXIT_OK:
        return 0;
    case SQ_EXIT_MEMBER_FAILED:
        return 1;
    case SQ_EXIT_IO:
        return 2;
    case SQ_EXIT_NOT_ARCHIVE:
        return 3;
    case SQ_EXIT_DAMAGED:
        return 4;
    default:
        return 5; // usage
    }
}

inline int WorseExit(int a, int b) {
    return LszExitRank(b) > LszExitRank(a) ? b : a;
}

#endif
