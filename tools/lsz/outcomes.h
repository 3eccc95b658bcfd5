// What each outcome of the walk means to the user: its words and its exit code, one table
// for members and one for archives, and the one place where messages are printed.
#ifndef TOOLS_LSZ_OUTCOMES_H
#define TOOLS_LSZ_OUTCOMES_H

#include <string>

#include "member_walk.h"

struct OutcomeText {
    const char* words; // what went wrong, as a message says it
    int exitCode;
};

OutcomeText DescribeMember(MemberOutcome outcome);
OutcomeText DescribeArchive(ArchiveOutcome outcome);

// The cause of a member's failure in words: the table's text, the decoder's finding, the
// system's error text.
std::string MemberCause(const MemberResult& r);

// Messages go to standard error as "lsz: ARCHIVE: MEMBER: cause"; names are made printable
// here, so no caller can print a control character by mistake.
void Complain(const std::string& archive, const std::string& member, const std::string& cause);
void ComplainArchive(const std::string& archive, const std::string& cause);
void Warn(const std::string& archive, const std::string& member, const std::string& what);

#endif
