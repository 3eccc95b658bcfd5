// SPDX-License-Identifier: MIT
// lsz extract: the selected members into DIR (or their bytes onto standard output).
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "archive/archive.h"
#include "lsz/cmd/commands.h"
#include "lsz/exit_codes.h"
#include "lsz/diagnostics.h"
#include "dest/output_dir.h"
#include "lsz/walk/member_walk.h"
#include "lsz/progress.h"

namespace {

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

enum Answer { ANSWER_YES, ANSWER_NO, ANSWER_ALL, ANSWER_NONE };

// Asks on the terminal whether to replace an existing file; end of input means none.
Answer AskReplace(const std::string& name) {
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

// Whether an existing file of this name may be replaced: -o yes, -n no; otherwise yes off a
// terminal, and on one the user is asked ("all" and "none" change *existing for the rest).
bool MayReplaceExisting(ExistingFiles* existing, const std::string& name) {
    if (*existing == EXISTING_ASK) {
        if (!IsTerminal(0)) {
            return true;
        }
        ClearProgressLine();
        Answer a = AskReplace(name);
        if (a == ANSWER_ALL) {
            *existing = EXISTING_REPLACE;
        } else if (a == ANSWER_NONE) {
            *existing = EXISTING_KEEP;
        }
        return a == ANSWER_YES || a == ANSWER_ALL;
    }
    return *existing == EXISTING_REPLACE;
}

struct ExtractRun {
    const LszOptions& o;
    std::string archive;
    MemberWalk walk;
    OutputDir dir;
    ExistingFiles existing;
    std::set<std::string> written; // output names made by this run
    Tally tally;

    std::vector<bool> matched; // by pattern of o.members: whether a member answered it

    ExtractRun(const LszOptions& options, ExistingFiles choice)
        : o(options), existing(choice), matched(options.members.size(), false) {}

    // Notes the patterns a member answers; on this thread only (Selected runs on the workers).
    void MarkMatches(const MemberName& n) {
        for (size_t i = 0; i < o.members.size(); ++i) {
            const std::string& pattern = o.members[i];
            if (MatchesPattern(pattern, n.Shown()) || MatchesPattern(pattern, n.raw)) {
                matched[i] = true;
            }
        }
    }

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

    void Fail(const std::string& member, const std::string& cause, int code) {
        tally.Fail(archive, member, cause, code);
    }

    // Whether an existing entry of this name may be replaced, as the user chose.
    bool MayReplace(const std::string& name) {
        if (written.count(name) != 0) {
            Warn(archive, name, "named twice in the archive; the later member replaces the first");
            return true;
        }
        return MayReplaceExisting(&existing, name);
    }

    void ToStdout(const MemberName& n) {
        StdoutSink sink;
        MemberResult r = walk.Decode(&sink);
        if (r.outcome == SQ_OUTCOME_WRITE_FAILED) {
            Fail(n.Shown(), "cannot write to standard output: " + SystemErrorText(r.sysError),
                 LSZ_EXIT_IO);
        } else if (r.outcome != SQ_OUTCOME_OK) {
            Fail(n.Shown(), MemberCause(r), ExitCodeOf(r.outcome));
        } else {
            ++tally.done;
        }
    }

    // The member's decoded temporary file: from the worker threads under -j, else decoded
    // here. Null (reported) when no file could be made.
    std::unique_ptr<OutputFile> Decoded(const std::string& name, MemberResult* r) {
        if (walk.Ahead()) {
            DecodedMember d = walk.Take();
            if (!d.sink) {
                Fail(name, d.sinkError.empty() ? MemberCause(d.result) : d.sinkError, LSZ_EXIT_IO);
                return nullptr;
            }
            *r = d.result;
            return std::unique_ptr<OutputFile>(static_cast<OutputFile*>(d.sink.release()));
        }
        std::string why;
        std::unique_ptr<OutputFile> file = NewTemp(&why);
        if (!file) {
            Fail(name, why, LSZ_EXIT_IO);
            return nullptr;
        }
        *r = walk.Decode(file.get());
        return file;
    }

    std::unique_ptr<OutputFile> NewTemp(std::string* why) {
        auto file = std::make_unique<OutputFile>();
        int err = 0;
        if (!dir.CreateTemp(file.get(), &err)) {
            *why = "cannot create a file in the destination: " + SystemErrorText(err);
            return nullptr;
        }
        return file;
    }

    void ToFile(const MemberName& n, const StreamMember& m) {
        const std::string& name = n.file;
        OutputDir::Entry entry = dir.Probe(name);
        if (entry == OutputDir::ENTRY_DIRECTORY) {
            Drop();
            Fail(name, "a directory of that name is in the way", LSZ_EXIT_IO);
            return;
        }
        if (entry == OutputDir::ENTRY_OTHER && !MayReplace(name)) {
            Drop();
            ++tally.kept;
            if (!o.quiet) {
                std::printf("  kept: %s\n", Printable(name).c_str());
            }
            return;
        }
        MemberResult r;
        std::unique_ptr<OutputFile> file = Decoded(name, &r);
        if (!file) {
            return;
        }
        const bool good = r.outcome == SQ_OUTCOME_OK;
        if (!good && !o.keepBroken) {
            dir.Discard(file.get());
            Fail(name, MemberCause(r) + "; not extracted", ExitCodeOf(r.outcome));
            return;
        }
        // An LZ packed file's time is the packed file's own, to the second; an archive
        // member's is its DOS date and time.
        time_t when = m.fileTime;
        const bool timed =
            o.time != TIMES_NONE &&
            (m.IsLz() ? when != 0
                      : PosixFromDos(m.header.dosDate, m.header.dosTime, o.time, &when));
        int err = 0;
        if (!dir.Commit(file.get(), name, timed ? &when : nullptr, &err)) {
            Fail(name, "cannot write the file: " + SystemErrorText(err), LSZ_EXIT_IO);
            return;
        }
        written.insert(name);
        if (!good) {
            Fail(name, MemberCause(r) + "; kept as it came out (--keep-broken)",
                 ExitCodeOf(r.outcome));
            return;
        }
        ++tally.done;
        if (!o.quiet) {
            ClearProgressLine();
            std::printf("  extracted: %s\n", Printable(name).c_str());
        }
    }

    // A member decoded ahead that is not wanted after all (kept, or in the way): its
    // temporary file goes at once.
    void Drop() {
        if (walk.Ahead()) {
            walk.Take();
        }
    }

    // Whether the member's data are decoded into a file; decided from the header alone, so
    // the worker threads can decide it too.
    bool WantsFile(const MemberHeader& h) const {
        if (h.method != SQ_METHOD_STORED && h.method != SQ_METHOD_EXPLODED) {
            return false;
        }
        MemberName n = NameMember(h, o.names);
        return !n.refused && Selected(n);
    }

    // verdict: the walker's judgement of the header (UNKNOWN_METHOD ends the walk).
    void Member(const StreamMember& m, SqOutcome verdict) {
        MemberName n = NameMember(m, o.names);
        if (verdict == SQ_OUTCOME_UNKNOWN_METHOD) {
            // Ends the walk whether selected or not: named here, counted by Finish.
            Complain(archive, n.Shown(), SqOutcomeCause(verdict));
            return;
        }
        if (!Selected(n)) {
            return;
        }
        MarkMatches(n);
        if (n.refused) {
            Fail(n.Shown(), "refused: " + n.why, LSZ_EXIT_MEMBER_FAILED);
            return;
        }
        if (o.toStdout) {
            ToStdout(n);
        } else {
            ToFile(n, m);
        }
    }
};

// A member pattern that selected nothing is said, never passed over in silence: a typing
// error would otherwise look like success. Returns 1 when one did, else 0.
int ReportUnmatched(const std::string& archive, const std::vector<std::string>& patterns,
                    const std::vector<bool>& matched) {
    int rc = LSZ_EXIT_OK;
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (!matched[i]) {
            ComplainArchive(archive, "no member matches '" + patterns[i] + "'");
            rc = LSZ_EXIT_MEMBER_FAILED;
        }
    }
    return rc;
}

// Whether a file starts as an archive or an LZ packed file does.
bool LooksLikeArchive(const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t head[LZ_HEADER_SIZE];
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return IsLzSignature(head, got) ||
           (got >= SQ_SIGNATURE_SIZE && std::memcmp(head, SQ_SIGNATURE, SQ_SIGNATURE_SIZE) == 0);
}

int ExtractOne(const std::string& given, const LszOptions& o, ExistingFiles* existing) {
    ExtractRun run(o, *existing);
    int rc = run.walk.Open(given, o, o.quiet || o.toStdout);
    run.archive = run.walk.path();
    if (rc != LSZ_EXIT_OK) {
        return rc;
    }
    if (!o.toStdout) {
        int err = 0;
        if (!run.dir.Open(o.destDir, &err)) {
            ComplainArchive(o.destDir, "cannot open the destination: " + SystemErrorText(err));
            return LSZ_EXIT_IO;
        }
    }
    // Bytes on standard output must come in member order, so -p decodes on this thread.
    if (!o.toStdout) {
        run.walk.DecodeAhead(
            o.jobs, [&run](size_t, const MemberHeader& header) { return run.WantsFile(header); },
            [&run](std::string* why) -> std::unique_ptr<MemberSink> { return run.NewTemp(why); });
    }
    StreamMember m;
    SqOutcome verdict;
    while (run.walk.Next(&m, &verdict)) {
        run.Member(m, verdict);
    }
    run.tally.Note(run.walk.Finish());
    *existing = run.existing; // "all" or "none" on the terminal holds for the next archive
    run.tally.Note(ReportUnmatched(run.archive, o.members, run.matched));
    if (o.toStdout && std::fflush(stdout) != 0) {
        ComplainArchive("standard output", std::strerror(errno));
        run.tally.Note(LSZ_EXIT_IO);
    }
    rc = run.tally.FinishExtract(run.archive, o.quiet);
    return rc;
}

} // namespace

int RunExtract(const LszOptions& o) {
    if (o.toStdout) {
        // Members' bytes go out as they are, from archives and LZ files alike (Windows would
        // turn each line feed into CR LF), and the decoder's 4 KB pieces in large writes.
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        std::setvbuf(stdout, nullptr, _IOFBF, 256 * 1024);
    }
    // "lsz x A.LSZ B.LSZ" takes B.LSZ as a member of A.LSZ; when it is an archive itself,
    // that was most likely not meant.
    for (const std::string& m : o.members) {
        if (LooksLikeArchive(m)) {
            Warn(o.archives[0], m,
                 "is itself an archive file; did you mean several archives? use -A");
        }
    }
    ExistingFiles existing = o.existing;
    int rc = LSZ_EXIT_OK;
    for (const std::string& archive : o.archives) {
        rc = WorseExit(rc, ExtractOne(archive, o, &existing));
    }
    return rc;
}
