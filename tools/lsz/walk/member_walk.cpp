// SPDX-License-Identifier: MIT
#include "lsz/walk/member_walk.h"

#include <cstring>

#include "lsz/diagnostics.h"
#include "lsz/exit_codes.h"

MemberWalk::~MemberWalk() {
    parallel_.reset(); // the threads go before the stream and sinks they use
}

int MemberWalk::Open(const std::string& given, const LszOptions& o, bool quiet) {
    if (!ResolveArchivePath(given, &path_)) {
        ComplainArchive(given, "the name is too long");
        return LSZ_EXIT_USAGE;
    }
    StreamOptions options;
    options.lzName = o.lzName;
    options.utcTimes = o.time == TIMES_UTC;
    SqOutcome rc = stream_.Open(path_, options);
    if (rc == SQ_OUTCOME_OK) {
        progress_ = std::make_unique<Progress>(stream_.FileSize(), quiet);
        Progress* shown = progress_.get();
        stream_.OnProgress([shown](uint64_t done) { shown->Update(done); });
        return LSZ_EXIT_OK;
    }
    std::string cause = SqOutcomeCause(rc);
    if (stream_.SysError() != 0 && (rc == SQ_OUTCOME_CANNOT_OPEN || rc == SQ_OUTCOME_READ_FAILED)) {
        cause += std::string(": ") + std::strerror(stream_.SysError());
    }
    ComplainArchive(path_, cause);
    return ExitCodeOf(rc);
}

void MemberWalk::DecodeAhead(int jobs, ParallelWalk::Wanted wanted,
                             ParallelWalk::MakeSink makeSink) {
    if (jobs > 1 && !stream_.IsLzFile() && ParallelDecodingAvailable()) {
        parallel_ =
            std::make_unique<ParallelWalk>(path_, jobs, std::move(wanted), std::move(makeSink));
    }
}

bool MemberWalk::Next(StreamMember* member, SqOutcome* verdict) {
    if (begun_) {
        ++index_;
    }
    if (!stream_.Next(member, verdict)) {
        return false;
    }
    begun_ = true;
    return true;
}

int MemberWalk::Finish() {
    parallel_.reset();
    if (progress_) {
        progress_->Clear();
    }
    const MemberStream& walk = stream_;
    const std::string& path = path_;
    SqOutcome rc = walk.End();
    // A cut last member whose data were decoded has been reported with its name already;
    // the unknown method was named with its member too, but only the end says it stopped.
    if (rc == SQ_OUTCOME_OK || (rc == SQ_OUTCOME_DATA_CUT_SHORT && walk.LastMemberDecoded())) {
        return LSZ_EXIT_OK;
    }
    // Bytes after the last member that happen to be 51 or more read as one more header:
    // with a name the walker refuses and data running past the end of the file, they are
    // junk (or a mangled header), which damages the archive rather than one member.
    if (rc == SQ_OUTCOME_DATA_CUT_SHORT && walk.LastVerdict() == SQ_OUTCOME_UNSAFE_NAME) {
        ComplainArchive(path, "damaged: junk after the last member (its bytes form no member)");
        return LSZ_EXIT_DAMAGED;
    }
    std::string cause = std::string("damaged: ") + SqOutcomeCause(rc);
    if (rc == SQ_OUTCOME_HEADER_CUT_SHORT) {
        cause += " (" + std::to_string(walk.TrailingBytes()) + " bytes)";
    } else if (rc == SQ_OUTCOME_DATA_CUT_SHORT) {
        cause = "the file ends inside the last member's data";
    } else if (rc == SQ_OUTCOME_UNKNOWN_METHOD) {
        cause = "damaged: the walk stops at a member of unknown method";
    } else if (rc == SQ_OUTCOME_READ_FAILED && walk.SysError() != 0) {
        cause = std::string("cannot read: ") + std::strerror(walk.SysError());
    }
    ComplainArchive(path, cause);
    return ExitCodeOf(rc);
}
