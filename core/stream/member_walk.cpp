// SPDX-License-Identifier: MIT
#include "stream/member_walk.h"

#include <cstdio>
#include <cstring>

namespace {

// Bridges the walker's C callback to a MemberSink: param is the sink Decode passes beside this
// function, and a false Take becomes 0, after which the walker stops feeding it.
int SinkBytes(void* param, const void* data, uint32_t size) {
    return static_cast<MemberSink*>(param)->Take(static_cast<const uint8_t*>(data), size) ? 1 : 0;
}

// Opens the path a second time only to measure it; a failure to open, seek or tell gives 0, which
// FileSize reports as unknown.
uint64_t SizeOfFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return 0;
    }
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    std::fclose(f);
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

} // namespace

std::string MemberCause(const MemberResult& r) {
    std::string cause = SqOutcomeCause(r.outcome);
    // The decoder's own finding is added only for DECODER_FAILED, in parentheses after the
    // outcome's text.
    if (r.outcome == SQ_OUTCOME_DECODER_FAILED) {
        cause += std::string(" (") + SqExplodeResultCause(r.detail) + ")";
    }
    if (r.sysError != 0) {
        cause += std::string(": ") + std::strerror(r.sysError);
    }
    return cause;
}

ArchiveWalk::ArchiveWalk() {
    InitReadSystem(&read_);
}

ArchiveWalk::~ArchiveWalk() {
    if (begun_) {
        SqWalkEnd(&walk_);
    }
}

SqOutcome ArchiveWalk::Open(const std::string& path) {
    // Set before SqWalkBegin, so the destructor calls SqWalkEnd whatever the begin returns.
    begun_ = true;
    fileSize_ = SizeOfFile(path);
    // Until a header is read, TrailingBytes counts everything after the signature.
    lastHeaderPos_ = SQ_SIGNATURE_SIZE;
    return SqWalkBegin(&walk_, &read_.posix.sys, path.c_str());
}

bool ArchiveWalk::Next(MemberHeader* header, SqOutcome* verdict) {
    // Taken before the header is read, so on HEADER_CUT_SHORT TrailingBytes is the file size minus
    // where that failed header starts.
    lastHeaderPos_ = walk_.nextPos;
    if (!SqWalkNext(&walk_)) {
        return false;
    }
    *header = walk_.member.header;
    decodedLast_ = false;
    lastVerdict_ = walk_.member.outcome;
    if (verdict != nullptr) {
        *verdict = walk_.member.outcome;
    }
    return true;
}

MemberResult ArchiveWalk::Decode(MemberSink* sink) {
    decodedLast_ = true;
    // Asks the read system to capture the member's first two stored bytes as they pass through.
    read_.headWanted = sizeof read_.head;
    read_.headSize = 0;
    read_.posix.lastError = 0;
    // The member's data and the next header are read in order: in large blocks.
    read_.readAhead = uint64_t{walk_.member.header.storedSize} + SQ_HEADER_SIZE;
    MemberResult r;
    r.outcome = SqWalkData(&walk_, SQ_DATA_DECODE | SQ_CHECK_STORED_CRC,
                           sink != nullptr ? SinkBytes : nullptr, sink);
    // Flush runs only when no write has failed yet; a failed flush turns an otherwise good result
    // into WRITE_FAILED.
    if (sink != nullptr && r.outcome != SQ_OUTCOME_WRITE_FAILED && !sink->Flush()) {
        r.outcome = SQ_OUTCOME_WRITE_FAILED;
    }
    // Stops the capture so the next header's bytes do not land in head.
    read_.headWanted = 0;
    r.size = walk_.member.outputSize;
    r.detail = walk_.member.explodeResult;
    r.headSize = read_.headSize;
    r.head[0] = read_.head[0];
    r.head[1] = read_.head[1];
    // A read failure takes errno from the read system, a write failure the sink's own error.
    if (r.outcome == SQ_OUTCOME_READ_FAILED) {
        r.sysError = read_.posix.lastError;
    } else if (r.outcome == SQ_OUTCOME_WRITE_FAILED && sink != nullptr) {
        r.sysError = sink->SysError();
    }
    return r;
}
