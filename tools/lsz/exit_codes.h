// The exit codes of lsz, one table from which --help, the man page and the README are kept.
#ifndef TOOLS_LSZ_EXIT_CODES_H
#define TOOLS_LSZ_EXIT_CODES_H

enum LszExit {
    LSZ_EXIT_OK = 0,
    LSZ_EXIT_MEMBER_FAILED = 1, // a member failed its check or was refused; the others were done
    LSZ_EXIT_USAGE = 2,
    LSZ_EXIT_IO = 3,          // a file could not be opened, created, read or written
    LSZ_EXIT_NOT_ARCHIVE = 4, // the file does not begin with the archive signature
    LSZ_EXIT_DAMAGED = 5,     // damage outside the members: unknown method, cut header, junk
};

struct LszExitText {
    LszExit code;
    const char* meaning;
};

inline constexpr LszExitText kLszExitTexts[] = {
    {LSZ_EXIT_OK, "success"},
    {LSZ_EXIT_MEMBER_FAILED, "a member failed its check or was refused; the others were handled"},
    {LSZ_EXIT_USAGE, "usage error"},
    {LSZ_EXIT_IO, "an input or output error (cannot open, create, read or write)"},
    {LSZ_EXIT_NOT_ARCHIVE, "not an archive"},
    {LSZ_EXIT_DAMAGED,
     "the archive is damaged beyond its members (unknown method, header cut short, bytes "
     "after the last member)"},
};

// When several things went wrong in one run, the code says the most serious of them: damage
// to the archive outranks a bad file, which outranks an I/O error, which outranks a member
// that failed while the others were handled.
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
