// SPDX-License-Identifier: MIT
// One walk of one input by list, test or extract, the loop the three share: the archive or
// LZ packed file opened by the command line's rules, the progress line, the decoding threads
// of -j, and the end of the walk reported with its exit code.
#ifndef TOOLS_LSZ_WALK_MEMBER_WALK_H
#define TOOLS_LSZ_WALK_MEMBER_WALK_H

#include <memory>
#include <string>

#include "lsz/options.h"
#include "lsz/progress.h"
#include "lsz/walk/parallel_walk.h"
#include "stream/member_stream.h"

class MemberWalk {
  public:
    MemberWalk() = default;
    ~MemberWalk();
    MemberWalk(const MemberWalk&) = delete;
    MemberWalk& operator=(const MemberWalk&) = delete;

    // Opens given (the name, else with .LSZ or .lsz added); a failure is reported. Returns
    // its exit code, 0 when open. The progress line shows unless quiet.
    int Open(const std::string& given, const LszOptions& o, bool quiet);
    // -j N: the members that wanted() chooses are decoded ahead on threads into makeSink's
    // sinks. Not for an LZ packed file (one member), nor where threads are missing.
    void DecodeAhead(int jobs, ParallelWalk::Wanted wanted, ParallelWalk::MakeSink makeSink);
    bool Ahead() const { return parallel_ != nullptr; }
    // The next member; false at the end.
    bool Next(StreamMember* member, SqOutcome* verdict = nullptr);
    // The member Next() handed out, decoded here into sink (null: checked only).
    MemberResult Decode(MemberSink* sink) { return stream_.Decode(sink); }
    // The member Next() handed out, as the threads decoded it (only when Ahead()); a member
    // that is not wanted after all is taken too, so that its sink goes at once.
    DecodedMember Take() { return parallel_->Take(index_); }
    // Stops the threads, wipes the progress line and reports how the walk ended, when that
    // was damage; returns its exit code.
    int Finish();

    const std::string& path() const { return path_; }
    bool IsLzFile() const { return stream_.IsLzFile(); }
    SqOutcome End() const { return stream_.End(); }

  private:
    MemberStream stream_;
    std::string path_;
    std::unique_ptr<Progress> progress_;
    std::unique_ptr<ParallelWalk> parallel_;
    size_t index_ = 0;
    bool begun_ = false; // Next() has handed out a member
};

#endif
