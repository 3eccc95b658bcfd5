// SPDX-License-Identifier: MIT
// lsz test: decodes every member and checks it as extraction would, writing nothing.
#include <cstdio>
#include <memory>

#include "lsz/cmd/commands.h"
#include "lsz/exit_codes.h"
#include "lsz/diagnostics.h"
#include "lsz/walk/parallel_walk.h"
#include "lsz/progress.h"

namespace {

int TestArchive(const std::string& given, const LszOptions& o) {
    MemberStream walk;
    std::string path;
    int rc = OpenWalk(given, o, &walk, &path);
    if (rc != LSZ_EXIT_OK) {
        return rc;
    }
    Progress progress(walk.FileSize(), o.quiet);
    walk.OnProgress([&progress](uint64_t done) { progress.Update(done); });
    // -j N: the members are decoded on threads; results are still taken in member order.
    std::unique_ptr<ParallelWalk> parallel;
    if (o.jobs > 1 && !walk.IsLzFile() && ParallelDecodingAvailable()) {
        parallel = std::make_unique<ParallelWalk>(
            path, o.jobs,
            [&o](size_t, const MemberHeader& header) {
                return !NameMember(header, o.names).refused;
            },
            [](std::string*) { return std::unique_ptr<MemberSink>(); });
    }
    StreamMember m;
    Tally tally;
    tally.Note(rc);
    for (size_t index = 0; walk.Next(&m); ++index) {
        MemberName name = NameMember(m, o.names);
        MemberResult r;
        if (name.refused) {
            r.outcome = SQ_OUTCOME_UNSAFE_NAME;
        } else if (parallel) {
            r = parallel->Take(index).result;
        } else {
            r = walk.Decode(nullptr);
        }
        if (r.outcome == SQ_OUTCOME_OK) {
            ++tally.done;
            if (!o.quiet) {
                progress.Clear();
                std::printf("OK    %s\n", Printable(name.Shown()).c_str());
            }
            continue;
        }
        tally.Fail(path, name.Shown(),
                   r.outcome == SQ_OUTCOME_UNSAFE_NAME ? "refused: " + name.why : MemberCause(r),
                   ExitCodeOf(r.outcome));
    }
    parallel.reset();
    progress.Clear();
    tally.Note(FinishWalk(walk, path));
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
