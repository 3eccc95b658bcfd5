// SPDX-License-Identifier: MIT
// Files appended to one archive in their order, in memory bounded whatever their sizes, with
// the threads of a pool kept busy. A file of up to kPackAheadChunks chunks is read and packed
// whole on a pool thread before its turn (PrepareFileMember), each on one thread, four files
// a thread at most and a few chunks a thread of input at once; a larger file is streamed by
// AppendFileMember when its turn comes, its chunks encoded on the pool together. A member's
// chunks depend on each other only through the output's order, but a file of one or two
// chunks would keep one thread busy while the others wait, file after file. The archive holds
// the bytes AppendFileMember gives for the same files one after the other, whatever the
// threads.
#ifndef CORE_WRITER_PACK_AHEAD_H
#define CORE_WRITER_PACK_AHEAD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "writer/archive_writer.h"

constexpr uint64_t kPackAheadChunks = 4;

struct PackInput {
    std::string name; // the member name; empty for a file the caller will not append
    std::string path; // where its bytes are
};

class PackAhead {
  public:
    // options.pool runs the work ahead (at least one file, the next, on a pool without
    // threads); inputs must outlive this.
    PackAhead(const std::vector<PackInput>& inputs, const MemberOptions& options, bool utcTimes);
    PackAhead(const PackAhead&) = delete;
    PackAhead& operator=(const PackAhead&) = delete;

    // Appends inputs[index] as AppendFileMember would. Every file of a name is appended, in
    // their order, until the caller gives up; a file without a name is never looked at.
    AppendOutcome Append(ArchiveWriter* w, size_t index, AppendedMember* added);

  private:
    struct Task;
    void LookAhead(size_t index);

    const std::vector<PackInput>& inputs_;
    MemberOptions options_;
    bool utc_;
    std::vector<std::shared_ptr<Task>> ahead_; // by file: packed ahead, or null
    size_t aheadTo_ = 0;                       // files before this have been looked at
    size_t aheadLimit_ = 1;                    // files packed ahead at most
    uint64_t aheadBytes_ = 0;                  // their size
    uint64_t aheadBudget_ = 0;                 // and its limit
};

#endif
