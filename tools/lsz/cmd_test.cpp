// lsz test: decodes every member and checks it as extraction would, writing nothing.
#include <cstdio>

#include "commands.h"
#include "exit_codes.h"
#include "outcomes.h"
#include "progress.h"

namespace {

// Each member whose name is not refused is decoded with no sink; refused names and failed decodes
// are reported and counted, and the return is the worst code among the members, the open and the
// walk's end.
int TestArchive(const std::string& given, const LszOptions& o) {
    ArchiveWalk walk;
    std::string path;
    int rc = OpenWalk(given, &walk, &path);
    if (rc != LSZ_EXIT_OK) {
        return rc;
    }
    Progress progress(walk.FileSize(), o.quiet);
    walk.OnProgress([&progress](uint64_t done) { progress.Update(done); });
    MemberHeader h;
    int count = 0, failed = 0;
    while (walk.Next(&h)) {
        // count includes refused members, so the number tested covers every member walked.
        ++count;
        MemberName name = NameMember(h, o.names);
        MemberResult r;
        // A refused name is not decoded; it takes the MEMBER_REFUSED_NAME outcome, and
        // DescribeMember gives its code like any other outcome's.
        if (name.refused != nullptr) {
            r.outcome = MEMBER_REFUSED_NAME;
        } else {
            r = walk.Decode(nullptr);
        }
        if (r.outcome == MEMBER_OK) {
            if (!o.quiet) {
                progress.Clear();
                std::printf("OK    %s\n", Printable(name.Shown()).c_str());
            }
            continue;
        }
        ++failed;
        progress.Clear();
        Complain(path, name.Shown(),
                 r.outcome == MEMBER_REFUSED_NAME ? "refused: " + name.why : MemberCause(r));
        rc = WorseExit(rc, DescribeMember(r.outcome).exitCode);
    }
    progress.Clear();
    // The walk's ending code is ranked in; the summary adds "archive damaged" only when the worst
    // code is LSZ_EXIT_DAMAGED.
    rc = WorseExit(rc, FinishWalk(walk, path));
    if (!o.quiet || rc != LSZ_EXIT_OK) {
        std::fprintf(stderr, "%s: %d member%s tested, %d failed%s\n", Printable(path).c_str(),
                     count, count == 1 ? "" : "s", failed,
                     rc == LSZ_EXIT_DAMAGED ? ", archive damaged" : "");
    }
    return rc;
}

} // namespace

int RunTest(const LszOptions& o) {
    int rc = LSZ_EXIT_OK;
    // Every archive is tested even after one fails; for example, a member failure (1) in one
    // archive and damage (5) in another return 5.
    for (const std::string& archive : o.archives) {
        rc = WorseExit(rc, TestArchive(archive, o));
    }
    return rc;
}
