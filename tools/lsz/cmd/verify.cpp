// SPDX-License-Identifier: MIT
// lsz test: decodes every member and checks it as extraction would, writing nothing.
#include <cstdio>
#include <memory>

#include "lsz/cmd/commands.h"
#include "lsz/exit_codes.h"
#include "lsz/diagnostics.h"
#include "lsz/walk/member_walk.h"
#include "lsz/progress.h"

namespace {

// Opens the archive, starts decoding on o.jobs threads for every member whose name is not refused,
// then takes each member's result in member order; the return is the worst code among the open,
// the members and the walk's end.
int TestArchive(const std::string& given, const LszOptions& o) {
    MemberWalk walk;
    int rc = walk.Open(given, o, o.quiet);
    const std::string& path = walk.path();
    if (rc != LSZ_EXIT_OK) {
        return rc;
    }
    // -j N: the members are decoded on threads; results are still taken in member order.
    walk.DecodeAhead(
        o.jobs,
        [&o](size_t, const MemberHeader& header) { return !NameMember(header, o.names).refused; },
        [](std::string*) { return std::unique_ptr<MemberSink>(); });
    StreamMember m;
    Tally tally;
    // rc is LSZ_EXIT_OK here, because a failed open returned above; the tally starts from it.
    tally.Note(rc);
    while (walk.Next(&m)) {
        MemberName name = NameMember(m, o.names);
        MemberResult r;
        // A refused name fails without being decoded; the predicate given to DecodeAhead skipped
        // these members, so no result waits for them.
        if (name.refused) {
            r.outcome = SQ_OUTCOME_UNSAFE_NAME;
        } else if (walk.Ahead()) {
            r = walk.Take().result;
        } else {
            r = walk.Decode(nullptr);
        }
        if (r.outcome == SQ_OUTCOME_OK) {
            ++tally.done;
            if (!o.quiet) {
                ClearProgressLine();
                std::printf("OK    %s\n", Printable(name.Shown()).c_str());
            }
            continue;
        }
        tally.Fail(path, name.Shown(),
                   r.outcome == SQ_OUTCOME_UNSAFE_NAME ? "refused: " + name.why : MemberCause(r),
                   ExitCodeOf(r.outcome));
    }
    // The walk's own ending code is ranked with the members' codes before the summary is printed.
    tally.Note(walk.Finish());
    return tally.FinishTest(path, o.quiet);
}

} // namespace

int RunTest(const LszOptions& o) {
    int rc = LSZ_EXIT_OK;
    for (const std::string& archive : o.archives) {
        rc = WorseExit(rc, TestArchive(archive, o));
    }
    return rc;
}
