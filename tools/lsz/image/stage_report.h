// SPDX-License-Identifier: MIT
// What `lsz stage --test --json` reports of one medium, filled by the staging run in place of
// its printed lines, so that many media can be checked at once and printed in order.
#ifndef TOOLS_LSZ_IMAGE_STAGE_REPORT_H
#define TOOLS_LSZ_IMAGE_STAGE_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

struct StageReportMember {
    std::string name;
    uint64_t size = 0;
    uint32_t crc = 0; // CRC-32 of the bytes as staged
    bool ok = true;
    std::string cause; // when not ok
};

// One file the medium names (its list file's entries, and the two the bootstrap prepares
// first: MFC30.DL_ and UNSQUISH.DLL).
struct StageReportFile {
    std::string source;
    std::string target;  // an LZ entry's target name
    std::string section; // "prepare", "Files" or "MFCDLL"
    int line = 0;        // of the list file, 0 for the prepared ones
    std::vector<StageReportMember> members;
    std::vector<std::string> faults; // causes not tied to one member
};

struct StageReport {
    std::string kind;   // directory, iso, raw-2352, fat, fat-partition
    std::string folder; // the medium's folder inside an image
    std::string listFile;
    std::string title, message, stagingName, cmdLine;
    long stagingSize = 0;
    bool haveSettings = false;
    std::vector<StageReportFile> files;
    std::vector<std::string> messages; // every fault as lsz prints it
    std::string command;               // the second stage's command line, empty for none
    int staged = 0;
    int faults = 0;
    uint64_t bytes = 0;
    int exitCode = 0;
};

#endif
