// SPDX-License-Identifier: MIT
#include "lsz/image/medium_files.h"

#include <cerrno>
#include <cstring>

// Reads in 64 KiB blocks and appends each after checking the total, so a file of exactly limit
// bytes succeeds; on failure *data keeps the blocks already read.
bool ReadWholeFile(SqSystem* sys, const std::string& path, uint64_t limit,
                   std::vector<uint8_t>* data, std::string* err) {
    data->clear();
    SqFile* f = sys->openRead(sys, path.c_str());
    if (f == nullptr) {
        *err = "cannot open";
        return false;
    }
    uint8_t block[65536];
    bool ok = true;
    for (;;) {
        int32_t n = sys->read(sys, f, block, sizeof block);
        if (n < 0) {
            *err = "cannot read";
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // With limit 100000 and 65536 bytes kept, a second full block would make 131072, so
        // reading stops before it is appended.
        if (data->size() + static_cast<uint64_t>(n) > limit) {
            *err = "larger than " + std::to_string(limit) + " bytes";
            ok = false;
            break;
        }
        data->insert(data->end(), block, block + n);
    }
    // Reached on success and on every failure after the open.
    sys->close(sys, f);
    return ok;
}

// Passes the table's read result through unchanged: 0 at the end, negative on failure.
int32_t ReadLinesFrom(void* source, void* buffer, uint32_t size) {
    auto* s = static_cast<SystemFileSource*>(source);
    return s->sys->read(s->sys, s->file, buffer, size);
}
