// SPDX-License-Identifier: MIT
// What the command line asked for, filled from the one option table in cli.cpp.
#ifndef TOOLS_LSZ_OPTIONS_H
#define TOOLS_LSZ_OPTIONS_H

#include <string>
#include <vector>

#include "writer/archive_writer.h"
#include "lsz/cmd/media.h"
#include "names/names.h"
#include "dest/times.h"

enum LszCommand { CMD_NONE, CMD_LIST, CMD_TEST, CMD_EXTRACT, CMD_CREATE, CMD_STAGE, CMD_MEDIA };

enum ExistingFiles {
    EXISTING_ASK,     // ask on a terminal, replace otherwise
    EXISTING_KEEP,    // -n
    EXISTING_REPLACE, // -o
};

struct LszOptions {
    LszCommand command = CMD_NONE;
    std::vector<std::string> archives; // list and test: every one; extract and create: one
    std::vector<std::string> members;  // extract: names or wildcards to select
    std::vector<std::string> files;    // create: the input files
    std::string destDir;               // extract: empty means the current directory
    ExistingFiles existing = EXISTING_ASK;
    bool toStdout = false;
    bool keepBroken = false;
    bool bare = false;
    bool json = false;
    bool quiet = false;
    int jobs = 1; // test and extract: members decoded at once
    NameStyle names;
    TimeMode time = TIMES_LOCAL;
    MemberOptions member; // create: how members are packed
    bool lz = false;      // create: pack one FILE into ARCHIVE in the platform's LZ format
    std::string lzName;   // list, test, extract of an LZ packed file: the member's name
    StageOptions stage;
    MediaOptions media;
};

// Fills *o from the command line. Returns -1 when the command should run, else the exit code
// to end with at once (0 after --help or --version, 2 after a usage error, already reported).
int ParseCommandLine(int argc, char** argv, LszOptions* o);

// The archive path: the name as given when such a file exists, else the setup library's
// rule (".LSZ" appended to a name without a short extension). False when it is too long.
bool ResolveArchivePath(const std::string& given, std::string* path);

#endif
