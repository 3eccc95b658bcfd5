// The platform table under lsz's archive walks: reading through the C library's streams, so
// the same code runs in lsz and lsz.exe. It keeps what the walker's outcomes do not carry:
// the system's error of the last failure, the position reached in the file (for the progress
// line) and, on request, the first bytes of a member's data (an explode stream's set-up).
#ifndef TOOLS_LSZ_READ_SYSTEM_H
#define TOOLS_LSZ_READ_SYSTEM_H

#include <cstdint>
#include <functional>

#include "sqsystem.h"

struct ReadSystem {
    SqSystem sys; // first, so the table's pointer is the record's pointer
    int lastError = 0;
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
};

void InitReadSystem(ReadSystem* r);

#endif
