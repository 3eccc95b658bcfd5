// SPDX-License-Identifier: MIT
// The one voice of lsz: every message on standard error goes out here. Errors read
// "lsz: ARCHIVE: MEMBER: cause", "lsz: SUBJECT: cause" or "lsz: text"; names are made
// printable here, so no caller can put a control character on a terminal by mistake; the
// progress line is wiped and standard output flushed first, so both streams keep their order
// when they go to one file. Errors are counted, and each input's summary line and the exit
// code come from the counts (a run that reported an error never ends with 0).
#ifndef TOOLS_LSZ_DIAGNOSTICS_H
#define TOOLS_LSZ_DIAGNOSTICS_H

#include <string>

// An error about one member of an archive (or of an LZ packed file).
void Complain(const std::string& archive, const std::string& member, const std::string& cause);
// An error about an input, an output or a file as a whole.
void ComplainArchive(const std::string& subject, const std::string& cause);
// An error with no file to name (a line that says it all).
void SayError(const std::string& text);
// A usage error, with the hint to --help; returns the usage exit code.
int UsageError(const std::string& text);
// A warning: printed as "lsz: warning: ARCHIVE: MEMBER: what", not counted.
void Warn(const std::string& archive, const std::string& member, const std::string& what);
// The line an error is printed as, "lsz: text", for a report that keeps it (--json).
std::string ErrorLine(const std::string& text);
// A message another lsz process made (a child that staged an image), already in this form.
void Relay(const std::string& line);
// A summary line, "SUBJECT: text", such as "A.LSZ: 2 members tested, 0 failed".
void Summary(const std::string& subject, const std::string& text);

// The errors reported so far in this run.
int ErrorsReported();
// The exit code a command ends with: its own, but never success after an error was said.
int FinalExitCode(int rc);

// What one command did to one input (an archive or an LZ packed file), counted where it is
// reported, so that both kinds of input end with the same summary line and exit code.
struct Tally {
    int done = 0;   // extracted or tested
    int failed = 0; // reported with their cause
    int kept = 0;   // existing files left as they were
    int rc = 0;     // the worst exit code so far

    // A member that failed: reported with its cause, counted, its code kept when worse.
    void Fail(const std::string& archive, const std::string& member, const std::string& cause,
              int code);
    // A code that is not one member's failure (a pattern that matched nothing, damage).
    void Note(int code);
    // "ARCHIVE: N extracted, N failed, N kept as they were" (unless quiet and all went well);
    // returns the exit code.
    int FinishExtract(const std::string& archive, bool quiet) const;
    // "ARCHIVE: N members tested, N failed[, archive damaged]"; returns the exit code.
    int FinishTest(const std::string& archive, bool quiet) const;
};

#endif
