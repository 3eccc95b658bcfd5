// SPDX-License-Identifier: MIT
#include "lsz/diagnostics.h"

#include <atomic>
#include <cstdio>

#include "lsz/exit_codes.h"
#include "lsz/progress.h"
#include "names/names.h"

namespace {

// Atomic, so errors reported from any thread are counted.
std::atomic<int> errors{0};

// A clean line on standard error, after what standard output already holds.
void Line(const std::string& text) {
    // The progress line is wiped and standard output flushed before the message, so that when both
    // streams go to one file the message follows what standard output already printed.
    ClearProgressLine();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace

void Complain(const std::string& archive, const std::string& member, const std::string& cause) {
    ++errors;
    // Each part is made printable on its own before the parts are joined.
    Line("lsz: " + Printable(archive) + ": " + Printable(member) + ": " + Printable(cause));
}

void ComplainArchive(const std::string& subject, const std::string& cause) {
    ++errors;
    Line("lsz: " + Printable(subject) + ": " + Printable(cause));
}

// Builds the line without printing or counting it.
std::string ErrorLine(const std::string& text) {
    return "lsz: " + Printable(text);
}

void SayError(const std::string& text) {
    ++errors;
    Line(ErrorLine(text));
}

// Counted through SayError, then followed by the hint.
int UsageError(const std::string& text) {
    SayError(text);
    std::fprintf(stderr, "Run 'lsz --help' for the commands and options.\n");
    return LSZ_EXIT_USAGE;
}

// Warnings are not counted, so they never change what FinalExitCode returns.
void Warn(const std::string& archive, const std::string& member, const std::string& what) {
    Line("lsz: warning: " + Printable(archive) + ": " + Printable(member) + ": " + Printable(what));
}

// The line is printed as it came, without being made printable again, and it is counted.
void Relay(const std::string& line) {
    ++errors;
    Line(line);
}

void Summary(const std::string& subject, const std::string& text) {
    // Not counted; only the subject goes through Printable, and the text is printed as given.
    Line(Printable(subject) + ": " + text);
}

int ErrorsReported() {
    return errors;
}

int FinalExitCode(int rc) {
    // A message said something failed: the code must not say all went well. The counts
    // decide the code only where the command's own did not (a slip of its bookkeeping).
    return rc == LSZ_EXIT_OK && ErrorsReported() > 0 ? LSZ_EXIT_MEMBER_FAILED : rc;
}

void Tally::Fail(const std::string& archive, const std::string& member, const std::string& cause,
                 int code) {
    Complain(archive, member, cause);
    ++failed;
    Note(code);
}

void Tally::Note(int code) {
    // rc changes only when the code ranks worse under LszExitRank.
    rc = WorseExit(rc, code);
}

int Tally::FinishExtract(const std::string& archive, bool quiet) const {
    if (!quiet || rc != LSZ_EXIT_OK) {
        Summary(archive, std::to_string(done) + " extracted, " + std::to_string(failed) +
                             " failed, " + std::to_string(kept) + " kept as they were");
    }
    return rc;
}

int Tally::FinishTest(const std::string& archive, bool quiet) const {
    if (!quiet || rc != LSZ_EXIT_OK) {
        // For example, done 2 and failed 1 print "3 members tested, 1 failed".
        const int members = done + failed;
        Summary(archive, std::to_string(members) + (members == 1 ? " member" : " members") +
                             " tested, " + std::to_string(failed) + " failed" +
                             (rc == LSZ_EXIT_DAMAGED ? ", archive damaged" : ""));
    }
    return rc;
}
