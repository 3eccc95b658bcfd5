/*
 * Shared steps of an lsz archive walk: turning a member's stored name into a file name, opening
 * the archive and ending the walk. Open and end failures are reported through ComplainArchive,
 * using the words and exit code from DescribeArchive, with the system error text added when the
 * walk recorded one.
 */
#include "commands.h"

#include <cstring>

#include "exit_codes.h"
#include "outcomes.h"

MemberName NameMember(const MemberHeader& h, const NameStyle& style) {
    MemberName n;
    n.raw = RawMemberName(h.memberName);
    n.refused = RefusedNameReason(h.memberName);
    // A refused name keeps its reason in why and leaves file empty, and FileNameOf is never
    // consulted.
    if (n.refused != nullptr) {
        n.why = n.refused;
        return n;
    }
    // If conversion fails, refused becomes "name", why keeps what FileNameOf wrote, and any
    // partial file name is discarded.
    if (!FileNameOf(n.raw, style, &n.file, &n.why)) {
        n.file.clear();
        n.refused = "name";
    }
    return n;
}

int OpenWalk(const std::string& given, ArchiveWalk* walk, std::string* path) {
    if (!ResolveArchivePath(given, path)) {
        ComplainArchive(given, "the name is too long");
        return LSZ_EXIT_USAGE;
    }
    ArchiveOutcome rc = walk->Open(*path);
    if (rc == ARCHIVE_OK) {
        return LSZ_EXIT_OK;
    }
    std::string cause = DescribeArchive(rc).words;
    if (walk->SysError() != 0) {
        cause += std::string(": ") + std::strerror(walk->SysError());
    }
    ComplainArchive(*path, cause);
    return DescribeArchive(rc).exitCode;
}

int FinishWalk(const ArchiveWalk& walk, const std::string& path) {
    ArchiveOutcome rc = walk.End();
    if (rc == ARCHIVE_OK) {
        return LSZ_EXIT_OK;
    }
    std::string cause = DescribeArchive(rc).words;
    if (rc == ARCHIVE_TRAILING_BYTES) {
        // Trailing bytes replace the generic words with a count, so 1 gives "1 byte" and 3 gives
        // "3 bytes".
        cause = "damaged: " + std::to_string(walk.TrailingBytes()) +
                (walk.TrailingBytes() == 1 ? " byte" : " bytes") +
                " after the last member (a header cut short, or junk)";
    }
    // The system error is appended only for read failures, not for other end outcomes.
    if (walk.SysError() != 0 && rc == ARCHIVE_READ_FAILED) {
        cause += std::string(": ") + std::strerror(walk.SysError());
    }
    ComplainArchive(path, cause);
    return DescribeArchive(rc).exitCode;
}
