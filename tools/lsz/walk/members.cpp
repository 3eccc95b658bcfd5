// SPDX-License-Identifier: MIT
#include "lsz/cmd/commands.h"

#include <cstring>

#include "lsz/exit_codes.h"
#include "lsz/diagnostics.h"

// Fills raw in every case, while file stays empty whenever refused is set, so callers can test
// either; why then holds the reason.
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
    // The check runs on the name after lowering, so the lowered form is the one that must be a
    // plain file name.
    if (!IsPlainFileName(n.file)) {
        n.refused = true;
        n.why = "not a name a file can have here";
        n.file.clear();
    }
    return n;
}
