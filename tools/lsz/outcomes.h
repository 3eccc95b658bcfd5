// SPDX-License-Identifier: MIT
// How lsz reports the walker's outcomes: the words and exit codes come from the walker's one
// table (archive/outcome.h); here they get the member's and the system's details, and this is
// the one place where messages are printed.
#ifndef TOOLS_LSZ_OUTCOMES_H
#define TOOLS_LSZ_OUTCOMES_H

#include <string>

#include "stream/member_walk.h"

// Messages go to standard error as "lsz: ARCHIVE: MEMBER: cause"; names are made printable
// here, so no caller can print a control character by mistake.
void Complain(const std::string& archive, const std::string& member, const std::string& cause);
void ComplainArchive(const std::string& archive, const std::string& cause);
void Warn(const std::string& archive, const std::string& member, const std::string& what);

#endif
