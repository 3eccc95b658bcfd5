// SPDX-License-Identifier: MIT
// lsz's side of the library's member walker (walker.h): one archive walk for list, test and
// extract, with the walker's typed outcomes, plus what a command-line tool needs around
// them (the system's error text, the file size, progress, members' bytes into C++ sinks).
#ifndef CORE_STREAM_MEMBER_WALK_H
#define CORE_STREAM_MEMBER_WALK_H

#include <cstdint>
#include <functional>
#include <string>

#include "stream/read_system.h"
#include "archive/walker.h"

struct MemberResult {
    SqOutcome outcome = SQ_OUTCOME_OK;
    int sysError = 0;     // errno of a read or write failure
    uint32_t detail = 0;  // the decoder's result, when it failed
    uint64_t size = 0;    // bytes handed to the sink
    uint8_t head[2] = {}; // the first stored bytes: an explode stream's literal mode and window
    uint32_t headSize = 0;
};

// The cause of a member's failure in words, as lsz prints it and the library API gives it:
// the outcome's text, the decoder's finding, the system's error text.
std::string MemberCause(const MemberResult& r);

// Takes a member's bytes as they are decoded. Returns false when it cannot (a write failed);
// the walk then stops feeding it and reports SQ_OUTCOME_WRITE_FAILED with SysError().
class MemberSink {
  public:
    virtual ~MemberSink() = default;
    virtual bool Take(const uint8_t* data, size_t size) = 0;
    // Called once the member's bytes have all been given: a sink that gathers them into large
    // writes hands on the rest. Returns false when it cannot.
    virtual bool Flush() { return true; }
    virtual int SysError() const { return 0; }
};

class ArchiveWalk {
  public:
    ArchiveWalk();
    ~ArchiveWalk();
    ArchiveWalk(const ArchiveWalk&) = delete;
    ArchiveWalk& operator=(const ArchiveWalk&) = delete;

    // OK, CANNOT_OPEN, NOT_ARCHIVE, READ_FAILED or OUT_OF_MEMORY.
    SqOutcome Open(const std::string& path);
    int SysError() const { return read_.posix.lastError; }
    uint64_t FileSize() const { return fileSize_; }
    // Reads the next header; false when the walk has ended (End() says how).
    // *verdict: OK, UNSAFE_NAME (the library's own refusal) or UNKNOWN_METHOD.
    bool Next(MemberHeader* header, SqOutcome* verdict = nullptr);
    // Decodes the member that Next() returned into sink (null: count and discard), checking its
    // CRC-32: always for exploded members, for stored ones when storedCrc is not 0.
    MemberResult Decode(MemberSink* sink);
    // How the walk ended: OK, HEADER_CUT_SHORT, DATA_CUT_SHORT, BEYOND_LIMIT, UNKNOWN_METHOD
    // or READ_FAILED.
    SqOutcome End() const { return walk_.outcome; }
    // Bytes after the last member, when the walk ended on HEADER_CUT_SHORT.
    uint64_t TrailingBytes() const { return fileSize_ - lastHeaderPos_; }
    // Whether Decode() ran for the last member that Next() returned.
    bool LastMemberDecoded() const { return decodedLast_; }
    // The walker's judgement of the last header that Next() returned.
    SqOutcome LastVerdict() const { return lastVerdict_; }
    // Called with the position reached in the archive after each read, for a progress
    // display.
    void OnProgress(std::function<void(uint64_t)> f) { read_.onRead = std::move(f); }

  private:
    ReadSystem read_;
    SqWalk walk_;
    bool begun_ = false;
    uint64_t fileSize_ = 0;
    uint64_t lastHeaderPos_ = 0;
    bool decodedLast_ = false;
    SqOutcome lastVerdict_ = SQ_OUTCOME_OK;
};

#endif
