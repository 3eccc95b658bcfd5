// lsz extract: the selected members into DIR (or their bytes onto standard output).
#include <cstdio>
#include <cstring>
#include <set>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "commands.h"
#include "exit_codes.h"
#include "outcomes.h"
#include "output_dir.h"
#include "progress.h"

namespace {

// Sink that writes decoded bytes to standard output; on a short write it keeps errno, so the
// caller can name the system error.
class StdoutSink : public MemberSink {
  public:
    bool Take(const uint8_t* data, size_t size) override {
        if (std::fwrite(data, 1, size, stdout) != size) {
            error_ = errno;
            return false;
        }
        return true;
    }
    int SysError() const override { return error_; }

  private:
    int error_ = 0;
};

// ALL and NONE also fix the choice for the later names, through MayReplace.
enum Answer { ANSWER_YES, ANSWER_NO, ANSWER_ALL, ANSWER_NONE };

// Asks on the terminal whether to replace an existing file; end of input means none.
Answer AskReplace(const std::string& name) {
    // The question is repeated until a line starts with y, n, A or N, so any other line, including
    // an empty one, asks again; a line longer than the buffer is read in pieces, and each piece is
    // judged by its first character.
    for (;;) {
        std::fprintf(stderr, "replace %s? [y]es, [n]o, [A]ll, [N]one: ", Printable(name).c_str());
        std::fflush(stderr);
        char line[64];
        if (std::fgets(line, sizeof line, stdin) == nullptr) {
            return ANSWER_NONE;
        }
        switch (line[0]) {
        case 'y':
            return ANSWER_YES;
        case 'n':
            return ANSWER_NO;
        case 'A':
            return ANSWER_ALL;
        case 'N':
            return ANSWER_NONE;
        default:
            break;
        }
    }
}

// State for extracting one archive: the walk, the destination, the replace policy as the user's
// answers change it, the names already written, and the counts for the closing line; rc holds the
// worst code so far.
struct ExtractRun {
    const LszOptions& o;
    std::string archive;
    ArchiveWalk walk;
    OutputDir dir;
    ExistingFiles existing;
    // Lets MayReplace tell a name repeated inside the archive from a file that was already there.
    std::set<std::string> written; // output names made by this run
    int extracted = 0, failed = 0, skipped = 0;
    int rc = LSZ_EXIT_OK;

    explicit ExtractRun(const LszOptions& options) : o(options), existing(options.existing) {}

    // With no MEMBER patterns every member is selected; otherwise one pattern matching either the
    // shown or the raw name is enough.
    bool Selected(const MemberName& n) const {
        if (o.members.empty()) {
            return true;
        }
        for (const std::string& pattern : o.members) {
            if (MatchesPattern(pattern, n.Shown()) || MatchesPattern(pattern, n.raw)) {
                return true;
            }
        }
        return false;
    }

    // Each failure is reported and counted, and its code replaces rc only when it ranks worse.
    void Fail(const std::string& member, const std::string& cause, int code) {
        ClearProgressLine();
        Complain(archive, member, cause);
        ++failed;
        rc = WorseExit(rc, code);
    }

    // Whether an existing entry of this name may be replaced, as the user chose.
    bool MayReplace(const std::string& name) {
        // A name that this run already wrote is always replaced, whatever the policy, with a
        // warning.
        if (written.count(name) != 0) {
            Warn(archive, name, "named twice in the archive; the later member replaces the first");
            return true;
        }
        if (existing == EXISTING_ASK) {
            // Under the ASK policy, when standard input is not a terminal, the file is replaced
            // without asking.
            if (!IsTerminal(0)) {
                return true;
            }
            ClearProgressLine();
            Answer a = AskReplace(name);
            // ALL and NONE switch the policy, so later names are not asked about; YES and NO
            // decide only this name.
            if (a == ANSWER_ALL) {
                existing = EXISTING_REPLACE;
            } else if (a == ANSWER_NONE) {
                existing = EXISTING_KEEP;
            }
            return a == ANSWER_YES || a == ANSWER_ALL;
        }
        return existing == EXISTING_REPLACE;
    }

    // Bytes go out as they decode; a write error fails as an I/O error, and any other bad outcome
    // fails with its own exit code.
    void ToStdout(const MemberName& n) {
        StdoutSink sink;
        MemberResult r = walk.Decode(&sink);
        if (r.outcome == MEMBER_WRITE_FAILED) {
            Fail(n.Shown(), "cannot write to standard output: " + SystemErrorText(r.sysError),
                 LSZ_EXIT_IO);
        } else if (r.outcome != MEMBER_OK) {
            Fail(n.Shown(), MemberCause(r), DescribeMember(r.outcome).exitCode);
        } else {
            ++extracted;
        }
    }

    void ToFile(const MemberName& n, const MemberHeader& h) {
        const std::string& name = n.file;
        // A directory blocks the name outright; an existing entry of another kind needs leave to
        // be replaced; anything else goes ahead.
        OutputDir::Entry entry = dir.Probe(name);
        if (entry == OutputDir::ENTRY_DIRECTORY) {
            Fail(name, "a directory of that name is in the way", LSZ_EXIT_IO);
            return;
        }
        if (entry == OutputDir::ENTRY_OTHER && !MayReplace(name)) {
            ++skipped;
            if (!o.quiet) {
                std::printf("  kept: %s\n", Printable(name).c_str());
            }
            return;
        }
        // The member is decoded into a temporary file, and only Commit gives it the name, so the
        // entry of that name is not touched before then.
        OutputFile file;
        int err = 0;
        if (!dir.CreateTemp(&file, &err)) {
            Fail(name, "cannot create a file in the destination: " + SystemErrorText(err),
                 LSZ_EXIT_IO);
            return;
        }
        MemberResult r = walk.Decode(&file);
        const bool good = r.outcome == MEMBER_OK;
        // Without --keep-broken a bad member's temporary file is discarded; with it, the file is
        // committed and the failure is still reported below.
        if (!good && !o.keepBroken) {
            dir.Discard(&file);
            Fail(name, MemberCause(r) + "; not extracted", DescribeMember(r.outcome).exitCode);
            return;
        }
        time_t when;
        // The time is set only when times are not disabled and the DOS date and time convert;
        // otherwise Commit gets null.
        const bool timed =
            o.time != TIMES_NONE && PosixFromDos(h.dosDate, h.dosTime, o.time, &when);
        if (!dir.Commit(&file, name, timed ? &when : nullptr, &err)) {
            Fail(name, "cannot write the file: " + SystemErrorText(err), LSZ_EXIT_IO);
            return;
        }
        // A broken file that is kept is recorded too, so a later member of the same name replaces
        // it with a warning instead of a question.
        written.insert(name);
        if (!good) {
            Fail(name, MemberCause(r) + "; kept as it came out (--keep-broken)",
                 DescribeMember(r.outcome).exitCode);
            return;
        }
        ++extracted;
        if (!o.quiet) {
            ClearProgressLine();
            std::printf("  extracted: %s\n", Printable(name).c_str());
        }
    }

    void Member(const MemberHeader& h) {
        MemberName n = NameMember(h, o.names);
        // Only stored and exploded members are decoded; any other method is reported for every
        // member, selected or not, and is not counted in failed.
        if (h.method != SQ_METHOD_STORED && h.method != SQ_METHOD_EXPLODED) {
            // Ends the walk whether selected or not: named here, counted by FinishWalk.
            ClearProgressLine();
            Complain(archive, n.Shown(), DescribeMember(MEMBER_UNKNOWN_METHOD).words);
            return;
        }
        if (!Selected(n)) {
            return;
        }
        // The name check comes after selection, so a refused member that was not selected says
        // nothing.
        if (n.refused != nullptr) {
            Fail(n.Shown(), "refused: " + n.why, LSZ_EXIT_MEMBER_FAILED);
            return;
        }
        if (o.toStdout) {
            ToStdout(n);
        } else {
            ToFile(n, h);
        }
    }
};

} // namespace

int RunExtract(const LszOptions& o) {
    ExtractRun run(o);
    // Only the first archive named is opened.
    int rc = OpenWalk(o.archives[0], &run.walk, &run.archive);
    if (rc != LSZ_EXIT_OK) {
        return rc;
    }
    if (o.toStdout) {
#ifdef _WIN32
        // On Windows standard output is switched to binary mode, so the member's bytes are not
        // translated.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
    } else {
        int err = 0;
        if (!run.dir.Open(o.destDir, &err)) {
            ComplainArchive(o.destDir, "cannot open the destination: " + SystemErrorText(err));
            return LSZ_EXIT_IO;
        }
    }
    // No progress line is drawn when quiet or when the bytes go to standard output.
    Progress progress(run.walk.FileSize(), o.quiet || o.toStdout);
    run.walk.OnProgress([&progress](uint64_t done) { progress.Update(done); });
    MemberHeader h;
    while (run.walk.Next(&h)) {
        run.Member(h);
    }
    progress.Clear();
    rc = WorseExit(run.rc, FinishWalk(run.walk, run.archive));
    // Buffered bytes can fail only at this flush; that failure raises the code to at least an I/O
    // error.
    if (o.toStdout && std::fflush(stdout) != 0) {
        ComplainArchive("standard output", std::strerror(errno));
        rc = WorseExit(rc, LSZ_EXIT_IO);
    }
    // The summary is left out only when quiet and everything went well.
    if (!o.quiet || rc != LSZ_EXIT_OK) {
        std::fprintf(stderr, "%s: %d extracted, %d failed, %d kept as they were\n",
                     Printable(run.archive).c_str(), run.extracted, run.failed, run.skipped);
    }
    return rc;
}
