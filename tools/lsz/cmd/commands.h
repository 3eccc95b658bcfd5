// SPDX-License-Identifier: MIT
// The commands of lsz that walk members, and what they share: members' names.
#ifndef TOOLS_LSZ_CMD_COMMANDS_H
#define TOOLS_LSZ_CMD_COMMANDS_H

#include <string>
#include <vector>

#include "lsz/options.h"
#include "stream/member_stream.h"

int RunList(const LszOptions& o);
int RunTest(const LszOptions& o);
int RunExtract(const LszOptions& o);
int RunCreate(const LszOptions& o);

// A member's name in every form a command needs.
struct MemberName {
    std::string raw;      // the stored bytes
    std::string file;     // the file it becomes (converted, maybe lowercased)
    bool refused = false; // it cannot become a file
    std::string why;      // why not, when refused
    const std::string& Shown() const { return file.empty() ? raw : file; }
};

// An archive member's name from its header (also what the parallel walk's threads use), and
// any member's, an LZ packed file's included.
MemberName NameMember(const MemberHeader& h, const NameStyle& style);
MemberName NameMember(const StreamMember& m, const NameStyle& style);

#endif
