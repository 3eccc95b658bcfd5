// SPDX-License-Identifier: MIT
#include "lsz/diagnostics.h"

#include <cstdio>
#include <cstring>

#include "lsz/exit_codes.h"
#include "names/names.h"
#include "lsz/progress.h"

void Complain(const std::string& archive, const std::string& member, const std::string& cause) {
    ClearProgressLine();
    std::fprintf(stderr, "lsz: %s: %s: %s\n", Printable(archive).c_str(), Printable(member).c_str(),
                 Printable(cause).c_str());
}

void ComplainArchive(const std::string& archive, const std::string& cause) {
    ClearProgressLine();
    std::fprintf(stderr, "lsz: %s: %s\n", Printable(archive).c_str(), Printable(cause).c_str());
}

void Warn(const std::string& archive, const std::string& member, const std::string& what) {
    ClearProgressLine();
    std::fprintf(stderr, "lsz: warning: %s: %s: %s\n", Printable(archive).c_str(),
                 Printable(member).c_str(), Printable(what).c_str());
}

void ExtractTally::Fail(const std::string& archive, const std::string& member,
                        const std::string& cause, int code) {
    Complain(archive, member, cause);
    ++failed;
    Note(code);
}

void ExtractTally::Note(int code) {
    rc = WorseExit(rc, code);
}

int ExtractTally::Finish(const std::string& archive, bool quiet) const {
    if (!quiet || rc != LSZ_EXIT_OK) {
        ClearProgressLine();
        std::fprintf(stderr, "%s: %d extracted, %d failed, %d kept as they were\n",
                     Printable(archive).c_str(), extracted, failed, kept);
    }
    return rc;
}
