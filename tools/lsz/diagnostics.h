// SPDX-License-Identifier: MIT
// How lsz reports the walker's outcomes: the words and exit codes come from the walker's one
// table (archive/outcome.h); here they get the member's and the system's details, and this is
// the one place where messages are printed.
#ifndef TOOLS_LSZ_DIAGNOSTICS_H
#define TOOLS_LSZ_DIAGNOSTICS_H

#include <string>

#include "stream/member_stream.h"

// Messages go to standard error as "lsz: ARCHIVE: MEMBER: cause"; names are made printable
// here, so no caller can print a control character by mistake.
void Complain(const std::string& archive, const std::string& member, const std::string& cause);
void ComplainArchive(const std::string& archive, const std::string& cause);
void Warn(const std::string& archive, const std::string& member, const std::string& what);

// What one extraction did to one archive (or LZ packed file), counted where it is reported,
// so that both kinds of input end with the same summary line and exit code.
struct ExtractTally {
    int extracted = 0, failed = 0, kept = 0;
    int rc = 0; // the worst exit code so far

    // A member that failed: reported with its cause, counted, its code kept when worse.
    void Fail(const std::string& archive, const std::string& member, const std::string& cause,
              int code);
    // A code that is not one member's failure (a pattern that matched nothing, damage).
    void Note(int code);
    // Prints "ARCHIVE: N extracted, N failed, N kept as they were" (unless quiet and all went
    // well) and returns the exit code.
    int Finish(const std::string& archive, bool quiet) const;
};

#endif
