// SPDX-License-Identifier: MIT
// Decoding members on several threads (-j N) with results handed back in member order, so
// a run gives the same files and the same messages whatever N is. Each thread walks the
// archive on its own handle and decodes every Nth member that the command wants, skipping
// the data of the others; the calling thread takes the results one by one, in order.
#ifndef TOOLS_LSZ_WALK_PARALLEL_WALK_H
#define TOOLS_LSZ_WALK_PARALLEL_WALK_H

#include <functional>
#include <memory>
#include <string>

#include "stream/member_stream.h"

// Whether this build can run threads at all (MinGW's win32 thread model has no std::thread).
bool ParallelDecodingAvailable();

struct DecodedMember {
    std::unique_ptr<MemberSink> sink; // what the member was decoded into (may be null)
    MemberResult result;
    std::string sinkError; // the sink could not be made: why (then result is not set)
};

class ParallelWalk {
  public:
    // wanted: whether a member (by its position and header) is to be decoded; it runs on the
    // worker threads and must only read. makeSink: a fresh sink for it, or null with *why set.
    using Wanted = std::function<bool(size_t index, const MemberHeader& header)>;
    using MakeSink = std::function<std::unique_ptr<MemberSink>(std::string* why)>;

    ParallelWalk(std::string path, int jobs, Wanted wanted, MakeSink makeSink);
    ~ParallelWalk();
    // The decoded member at index (one that wanted() chose), waiting for it when needed.
    DecodedMember Take(size_t index);

  private:
    struct State; // the threads and what they hand over (none where threads are missing)
    std::unique_ptr<State> state_;
};

#endif
