// SPDX-License-Identifier: MIT
// The platform table under the tools' archive walks: the POSIX table (real files, host paths),
// or another system's (an image's files), read through a buffer of its own, with what the walker's
// outcomes do not carry: the position reached in the file (for the progress line) and, on request,
// the first bytes of a member's data (an explode stream's set-up). The system's error of the last
// failure is the POSIX table's lastError (EIO for another system's failure). One archive is open
// through it at a time.
#ifndef CORE_STREAM_READ_SYSTEM_H
#define CORE_STREAM_READ_SYSTEM_H

#include <cstdint>
#include <functional>
#include <vector>

#include "archive/posix_system.h"

struct ReadSystem {
    PosixSystem posix; // first, so the table's pointer is the record's pointer
    // Where the next read starts. The progress line shows this rather than a count of bytes
    // read, which stays behind the position wherever the walk seeks past members it skips.
    uint64_t position = 0;
    std::function<void(uint64_t)> onRead;
    // Bytes the caller is about to read in order from where it is (a member's data and the
    // header after it): read from the file in blocks of up to 256 KB rather than a little at
    // a time. Counted down as bytes are read; a seek elsewhere clears it.
    uint64_t readAhead = 0;
    uint8_t head[2] = {};
    uint32_t headWanted = 0; // bytes of head still to capture from the next reads
    uint32_t headSize = 0;
    // The file's bytes from filePos - end to filePos, handed out from at: the walker reads
    // headers and the decoder 2 KB at a time, and reading in large blocks is what keeps
    // extraction near the speed of a copy.
    std::vector<uint8_t> buffer;
    size_t at = 0;
    size_t end = 0;
    uint64_t filePos = 0;
    SqSystem* under = nullptr; // the system read from, when not the POSIX table
};

void InitReadSystem(ReadSystem* r);
// The same over files of another system, which must outlive r.
void InitReadSystemOver(ReadSystem* r, SqSystem* under);

#endif
