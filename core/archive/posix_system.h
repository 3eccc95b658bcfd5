// SPDX-License-Identifier: MIT
// The archive reader's platform layer on POSIX: real files through descriptors; reports go
// to a callback of the caller's. The tools' archive walks read through it (on Windows too,
// where lsz.exe reads through the C run-time's descriptors and writes nothing through it),
// and native tests extract through it into a temporary directory.
#ifndef CORE_ARCHIVE_POSIX_SYSTEM_H
#define CORE_ARCHIVE_POSIX_SYSTEM_H

#include <stdint.h>

#include "archive/sqsystem.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PosixSystem {
    SqSystem sys; // first, so the table's pointer is the record's pointer
    // Called for each reported failure with its outcome and the path it concerns; when null,
    // reports are dropped (the core prints nothing). Lets a tool or a test collect them.
    void (*onReport)(void* user, SqOutcome outcome, const char* subject);
    void* user;
    // 1: paths are formed Windows-style, as the extraction code forms them, and each
    // backslash stands for a separator; 0: paths are the host's, used as they are.
    int windowsPaths;
    // The system's error (errno) of the last open, read, seek or write that failed.
    int lastError;
    // The file open for reading (the source), which stays open while outputs are written.
    // An output that is that same file is refused, as Windows refuses to open a file for
    // writing while it is open with read sharing only.
    int sourceOpen;
    uint64_t sourceDevice;
    uint64_t sourceInode;
} PosixSystem;

void InitPosixSystem(PosixSystem* posix);

#ifdef __cplusplus
}
#endif

#endif
