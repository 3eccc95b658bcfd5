// SPDX-License-Identifier: MIT
// Whole setup media: `lsz stage` does what the setup bootstrap does with a medium between
// reading its settings and starting the second stage; `lsz media` builds a medium that the
// bootstrap runs.
#ifndef TOOLS_LSZ_CMD_MEDIA_H
#define TOOLS_LSZ_CMD_MEDIA_H

#include <string>
#include <vector>

struct StageReport;

struct StageOptions {
    std::string medium; // the medium's directory, its setup program, or an image
    std::string dest;   // -d: the directory standing in for the staging directory
    std::string list;   // --list: another list file than the one beside the setup program
    std::string system; // --system: a system directory to compare library versions with
    bool test = false;  // --test: check everything, write nothing
    bool quiet = false;
    std::string path;  // --path: the medium's folder inside an image
    int partition = 0; // --partition: which partition of a disk image
    // --json: every medium given checked, one JSON document; -j media at once.
    std::vector<std::string> more;
    bool json = false;
    int jobs = 1;
    StageReport* report = nullptr; // filled in place of printed lines when set
    // An image is staged in a child process with limits on its CPU time and memory, unless
    // this is that process (or a caller, such as a fuzz target, that wants it in its own).
    bool inProcess = false;
};

struct MediaOptions {
    std::string productDir;   // the files of the product, the second stage among them
    std::string output;       // -o: the medium's directory, created when missing
    std::string title;        // --title
    std::string message;      // --message
    std::string cmdLine;      // --cmdline: the second stage and its arguments
    std::string stagingName;  // --staging-name
    std::string mfc30;        // --mfc30: the MFC30.DLL to pack as MFC30.DL_
    std::string deliverables; // --deliverables: where SETUP.EXE, UNSQUISH.DLL, MFC30.DLL lie
    int floppy = 0;           // --floppy KB: the size of the floppy image -o names
    bool quiet = false;
    int jobs = 1; // -j: encoding threads
};

int RunStage(const StageOptions& o);
int RunMedia(const MediaOptions& o);

#endif
