// SPDX-License-Identifier: MIT
// lsz's exit codes: what each means, in the words --help prints (the man page and the README
// repeat them; a test keeps the three in step), and the one table that maps the library's
// outcomes onto them.
#ifndef TOOLS_LSZ_EXIT_CODES_H
#define TOOLS_LSZ_EXIT_CODES_H

#include "archive/outcome.h"

enum LszExitCode {
    LSZ_EXIT_OK = 0,
    LSZ_EXIT_MEMBER_FAILED = 1, // a member failed, was refused, or a pattern matched nothing
    LSZ_EXIT_USAGE = 2,
    LSZ_EXIT_IO = 3,          // cannot open, create, read or write (or memory is short)
    LSZ_EXIT_NOT_ARCHIVE = 4, // no archive signature
    LSZ_EXIT_DAMAGED = 5      // damaged beyond its members: unknown method, cut header, junk
};

// The exit code for an outcome: damage beyond the members (5) is told apart from a member
// that failed (1) and from input or output trouble (3).
inline LszExitCode ExitCodeOf(SqOutcome outcome) {
    switch (outcome) {
    case SQ_OUTCOME_OK:
        return LSZ_EXIT_OK;
    case SQ_OUTCOME_CANNOT_OPEN:
    case SQ_OUTCOME_OUT_OF_MEMORY:
    case SQ_OUTCOME_READ_FAILED:
    case SQ_OUTCOME_CANNOT_CREATE:
    case SQ_OUTCOME_WRITE_FAILED:
        return LSZ_EXIT_IO;
    case SQ_OUTCOME_NOT_ARCHIVE:
    case SQ_OUTCOME_NO_OUTPUT_NAME:
        return LSZ_EXIT_NOT_ARCHIVE;
    case SQ_OUTCOME_UNSAFE_NAME:
    case SQ_OUTCOME_DECODER_FAILED:
    case SQ_OUTCOME_CRC_MISMATCH:
    case SQ_OUTCOME_DATA_CUT_SHORT:
        return LSZ_EXIT_MEMBER_FAILED;
    default: // unknown method, header cut short, beyond the limit
        return LSZ_EXIT_DAMAGED;
    }
}

struct LszExitText {
    LszExitCode code;
    const char* meaning;
};

inline constexpr LszExitText kLszExitTexts[] = {
    {LSZ_EXIT_OK, "success"},
    {LSZ_EXIT_MEMBER_FAILED, "a member failed its check or was refused, or a MEMBER pattern "
                             "matched nothing; the others were handled"},
    {LSZ_EXIT_USAGE, "usage error"},
    {LSZ_EXIT_IO, "an input or output error (cannot open, create, read or write)"},
    {LSZ_EXIT_NOT_ARCHIVE, "not an archive"},
    {LSZ_EXIT_DAMAGED,
     "the archive is damaged beyond its members (unknown method, header cut short, bytes "
     "after the last member)"},
};

// When several things went wrong in one run, the code says the most serious of them: damage
// to the archive outranks a file that is no archive, which outranks an I/O error, which
// outranks a member that failed while the others were handled.
inline int LszExitRank(int code) {
    switch (code) {
    case LSZ_EXIT_OK:
        return 0;
    case LSZ_EXIT_MEMBER_FAILED:
        return 1;
    case LSZ_EXIT_IO:
        return 2;
    case LSZ_EXIT_NOT_ARCHIVE:
        return 3;
    case LSZ_EXIT_DAMAGED:
        return 4;
    default:
        return 5; // usage
    }
}

inline int WorseExit(int a, int b) {
    return LszExitRank(b) > LszExitRank(a) ? b : a;
}

#endif
