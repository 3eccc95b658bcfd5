/*
 * Maps walker outcomes to message words and exit codes, and builds a member's cause text from the
 * result's decoder detail and errno. The three print functions write to standard error after
 * clearing any progress line, so a message never shares the line with the progress display.
 */
#include "outcomes.h"

#include <cstdio>
#include <cstring>

#include "exit_codes.h"
#include "names.h"
#include "progress.h"

OutcomeText DescribeMember(MemberOutcome outcome) {
    switch (outcome) {
    case MEMBER_OK:
        return {"ok", LSZ_EXIT_OK};
    case MEMBER_REFUSED_NAME:
        return {"refused", LSZ_EXIT_MEMBER_FAILED};
    case MEMBER_UNKNOWN_METHOD:
        return {"unknown method; the archive cannot be read past it", LSZ_EXIT_DAMAGED};
    case MEMBER_DECODE_FAILED:
        return {"the compressed data are damaged", LSZ_EXIT_MEMBER_FAILED};
    case MEMBER_CRC_MISMATCH:
        return {"CRC-32 mismatch: the stored data are damaged", LSZ_EXIT_MEMBER_FAILED};
    case MEMBER_TRUNCATED:
        return {"the archive ends inside the member's data", LSZ_EXIT_MEMBER_FAILED};
    case MEMBER_READ_FAILED:
        return {"cannot read the archive", LSZ_EXIT_IO};
    case MEMBER_CANNOT_CREATE:
        return {"cannot create the file", LSZ_EXIT_IO};
    case MEMBER_WRITE_FAILED:
        return {"cannot write the file", LSZ_EXIT_IO};
    case MEMBER_OUT_OF_MEMORY:
        return {"not enough memory to decode", LSZ_EXIT_IO};
    }
    // This is reached only for a value outside the enum.
    return {"?", LSZ_EXIT_IO};
}

OutcomeText DescribeArchive(ArchiveOutcome outcome) {
    switch (outcome) {
    case ARCHIVE_OK:
        return {"ok", LSZ_EXIT_OK};
    case ARCHIVE_CANNOT_OPEN:
        return {"cannot open", LSZ_EXIT_IO};
    case ARCHIVE_NOT_ARCHIVE:
        return {"not an archive", LSZ_EXIT_NOT_ARCHIVE};
    case ARCHIVE_READ_FAILED:
        return {"cannot read", LSZ_EXIT_IO};
    case ARCHIVE_UNKNOWN_METHOD:
        return {"damaged: a member of unknown method ends the walk", LSZ_EXIT_DAMAGED};
    case ARCHIVE_TRAILING_BYTES:
        return {"damaged: bytes after the last member (a header cut short or junk)",
                LSZ_EXIT_DAMAGED};
    }
    return {"?", LSZ_EXIT_IO};
}

std::string MemberCause(const MemberResult& r) {
    std::string cause = DescribeMember(r.outcome).words;
    if (r.outcome == MEMBER_DECODE_FAILED) {
        // The entries are indexed by the decoder's result in r.detail; a detail beyond the table
        // adds nothing to the cause.
        static const char* const kWhy[] = {
            "", "bad dictionary size in the stream header", "bad literal mode in the stream header",
            "stream shorter than 5 bytes", "stream ends before its end marker"};
        if (r.detail < sizeof kWhy / sizeof kWhy[0]) {
            cause += std::string(" (") + kWhy[r.detail] + ")";
        }
    }
    // A read or write failure gets the system's text appended, as in "cannot read the archive: "
    // followed by strerror's text.
    if (r.sysError != 0) {
        cause += std::string(": ") + std::strerror(r.sysError);
    }
    return cause;
}

void Complain(const std::string& archive, const std::string& member, const std::string& cause) {
    // Clearing first keeps the message from landing on top of a partly drawn progress line.
    ClearProgressLine();
    std::fprintf(stderr, "lsz: %s: %s: %s\n", Printable(archive).c_str(), Printable(member).c_str(),
                 Printable(cause).c_str());
}

void ComplainArchive(const std::string& archive, const std::string& cause) {
    ClearProgressLine();
    std::fprintf(stderr, "lsz: %s: %s\n", Printable(archive).c_str(), Printable(cause).c_str());
}

void Warn(const std::string& archive, const std::string& member, const std::string& what) {
    ClearProgressLine();
    std::fprintf(stderr, "lsz: warning: %s: %s: %s\n", Printable(archive).c_str(),
                 Printable(member).c_str(), Printable(what).c_str());
}
