// SPDX-License-Identifier: MIT
#include "writer/pack_ahead.h"

#include <algorithm>
#include <sys/stat.h>

// A file packed on a pool thread before its turn. It holds its own copies of what it reads:
// when a run gives up, the PackAhead goes first and the pool finishes or drops its tasks.
struct PackAhead::Task : ImplodeTask {
    std::string name;
    std::string path;
    bool utc = false;
    MemberOptions options;
    uint64_t size = 0; // when looked at
    PreparedMember prepared;

    void Run() override {
        PrepareFileMember(name, path, utc, options, kPackAheadChunks * options.chunkSize,
                          &prepared);
    }
};

PackAhead::PackAhead(const std::vector<PackInput>& inputs, const MemberOptions& options,
                     bool utcTimes)
    : inputs_(inputs), options_(options), utc_(utcTimes), ahead_(inputs.size()) {
    int threads = options.pool != nullptr ? options.pool->Threads() : 0;
    // Small files: four a thread keep the threads busy. Larger ones: memory stays at a few
    // chunks a thread.
    aheadLimit_ = static_cast<size_t>(std::max(1, 4 * threads));
    aheadBudget_ =
        static_cast<uint64_t>(std::max(1, threads)) * kPackAheadChunks * options.chunkSize;
}

void PackAhead::LookAhead(size_t index) {
    if (options_.pool == nullptr)
        return;
    for (; aheadTo_ < inputs_.size() && aheadTo_ < index + aheadLimit_; ++aheadTo_) {
        const PackInput& in = inputs_[aheadTo_];
        struct stat st;
        if (in.name.empty() || stat(in.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) > kPackAheadChunks * options_.chunkSize) {
            continue; // streamed at its turn (a missing file is reported then)
        }
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (aheadTo_ > index && aheadBytes_ + size > aheadBudget_)
            break; // looked at again once earlier files are written
        auto task = std::make_shared<Task>();
        task->name = in.name;
        task->path = in.path;
        task->utc = utc_;
        task->options = options_;
        task->size = size;
        aheadBytes_ += size;
        options_.pool->Submit(task);
        ahead_[aheadTo_] = std::move(task);
    }
}

AppendOutcome PackAhead::Append(ArchiveWriter* w, size_t index, AppendedMember* added) {
    LookAhead(index);
    std::shared_ptr<Task> task = std::move(ahead_[index]);
    if (task) {
        options_.pool->Wait(task);
        aheadBytes_ -= task->size;
        if (!task->prepared.tooLarge)
            return AppendPreparedMember(w, task->prepared, added);
    }
    // The file is streamed into the archive: memory stays bounded whatever its size.
    const PackInput& in = inputs_[index];
    return AppendFileMember(w, in.name, in.path, utc_, options_, added);
}
