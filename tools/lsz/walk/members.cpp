// SPDX-License-Identifier: MIT
#include "lsz/cmd/commands.h"

#include <cstring>

#include "lsz/exit_codes.h"
#include "lsz/diagnostics.h"

MemberName NameMember(const MemberHeader& h, const NameStyle& style) {
    MemberName n;
    n.raw = RawMemberName(h.memberName);
    if (const char* reason = RefusedNameReason(h.memberName)) {
        n.refused = true;
        n.why = reason;
    } else if (!FileNameOf(n.raw, style, &n.file, &n.why)) {
        n.file.clear();
        n.refused = true;
    }
    return n;
}

MemberName NameMember(const StreamMember& m, const NameStyle& style) {
    if (!m.IsLz()) {
        return NameMember(m.header, style);
    }
    // An LZ packed file's name is already in the host's characters: only -L changes it.
    MemberName n;
    n.raw = m.lzName;
    n.file = style.lower ? LowerUtf8(m.lzName) : m.lzName;
    if (!IsPlainFileName(n.file)) {
        n.refused = true;
        n.why = "not a name a file can have here";
        n.file.clear();
    }
    return n;
}

int OpenWalk(const std::string& given, const LszOptions& o, MemberStream* walk, std::string* path) {
    if (!ResolveArchivePath(given, path)) {
        ComplainArchive(given, "the name is too long");
        return LSZ_EXIT_USAGE;
    }
    StreamOptions options;
    options.lzName = o.lzName;
    options.utcTimes = o.time == TIMES_UTC;
    SqOutcome rc = walk->Open(*path, options);
    if (rc == SQ_OUTCOME_OK) {
        return LSZ_EXIT_OK;
    }
    std::string cause = SqOutcomeCause(rc);
    if (walk->SysError() != 0 && (rc == SQ_OUTCOME_CANNOT_OPEN || rc == SQ_OUTCOME_READ_FAILED)) {
        cause += std::string(": ") + std::strerror(walk->SysError());
    }
    ComplainArchive(*path, cause);
    return ExitCodeOf(rc);
}

int FinishWalk(const MemberStream& walk, const std::string& path) {
    SqOutcome rc = walk.End();
    // A cut last member whose data were decoded has been reported with its name already;
    // the unknown method was named with its member too, but only the end says it stopped.
    if (rc == SQ_OUTCOME_OK || (rc == SQ_OUTCOME_DATA_CUT_SHORT && walk.LastMemberDecoded())) {
        return LSZ_EXIT_OK;
    }
    // Bytes after the last member that happen to be 51 or more read as one more header:
    // with a name the walker refuses and data running past the end of the file, they are
    // junk (or a mangled header), which damages the archive rather than one member.
    if (rc == SQ_OUTCOME_DATA_CUT_SHORT && walk.LastVerdict() == SQ_OUTCOME_UNSAFE_NAME) {
        ComplainArchive(path, "damaged: junk after the last member (its bytes form no member)");
        return LSZ_EXIT_DAMAGED;
    }
    std::string cause = std::string("damaged: ") + SqOutcomeCause(rc);
    if (rc == SQ_OUTCOME_HEADER_CUT_SHORT) {
        cause += " (" + std::to_string(walk.TrailingBytes()) + " bytes)";
    } else if (rc == SQ_OUTCOME_DATA_CUT_SHORT) {
        cause = "the file ends inside the last member's data";
    } else if (rc == SQ_OUTCOME_UNKNOWN_METHOD) {
        cause = "damaged: the walk stops at a member of unknown method";
    } else if (rc == SQ_OUTCOME_READ_FAILED && walk.SysError() != 0) {
        cause = std::string("cannot read: ") + std::strerror(walk.SysError());
    }
    ComplainArchive(path, cause);
    return ExitCodeOf(rc);
}
