// SPDX-License-Identifier: MIT
// Gathering a member's bytes into large writes, the same on every system: the decoder hands
// out 4 KB at a time, and one system call per 4 KB costs more than the decoding does.
#include <algorithm>

#include "dest/output_dir.h"

namespace {

constexpr size_t kGathered = 256 * 1024;

} // namespace

bool OutputFile::Take(const uint8_t* data, size_t size) {
    if (gathered_.empty() && size >= kGathered) {
        return WriteOut(data, size);
    }
    if (gathered_.capacity() < kGathered) {
        gathered_.reserve(kGathered);
    }
    while (size > 0) {
        size_t n = std::min(size, kGathered - gathered_.size());
        gathered_.insert(gathered_.end(), data, data + n);
        data += n;
        size -= n;
        if (gathered_.size() == kGathered) {
            bool written = WriteOut(gathered_.data(), gathered_.size());
            gathered_.clear();
            if (!written) {
                return false;
            }
        }
    }
    return true;
}

bool OutputFile::Flush() {
    bool written = gathered_.empty() || WriteOut(gathered_.data(), gathered_.size());
    // Decoded members may wait a while for their turn to be committed: they hold no buffer.
    std::vector<uint8_t>().swap(gathered_);
    return written;
}
