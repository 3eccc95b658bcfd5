// SPDX-License-Identifier: MIT
// The platform table under the tools' archive walks: the POSIX table (real files, host paths)
// with what the walker's outcomes do not carry: the position reached in the file (for the
// progress line) and, on request, the first bytes of a member's data (an explode stream's
// set-up). The system's error of the last failure is the POSIX table's lastError.
#ifndef CORE_STREAM_READ_SYSTEM_H
#define CORE_STREAM_READ_SYSTEM_H

#include <cstdint>
#include <functional>

#include "archive/posix_system.h"

struct ReadSystem {
    PosixSystem posix; // first, so the table's pointer is the record's pointer
    // Where the next read starts. The progress line shows this rather than a count of bytes
    // read, which stays behind the position wherever the walk seeks past members it skips.
    uint64_t position = 0;
    std::function<void(uint64_t)> onRead;
    uint8_t head[2] = {};
    uint32_t headWanted = 0; // bytes of head still to capture from the next reads
    uint32_t headSize = 0;
};

void InitReadSystem(ReadSystem* r);

#endif
