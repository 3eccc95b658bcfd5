// The one walk over an archive that list, test and extract share: from header to header by
// storedSize alone, each member's stored bytes decoded (or copied) into a sink and checked,
// with a typed outcome per member and per archive.
#ifndef TOOLS_LSZ_MEMBER_WALK_H
#define TOOLS_LSZ_MEMBER_WALK_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "archive.h"
#include "explode/explode.h"

enum MemberOutcome {
    MEMBER_OK,
    MEMBER_REFUSED_NAME,   // the name cannot become a file (decided by the caller)
    MEMBER_UNKNOWN_METHOD, // neither stored nor exploded: the walk cannot go on
    MEMBER_DECODE_FAILED,  // the explode stream is damaged
    MEMBER_CRC_MISMATCH,
    MEMBER_TRUNCATED, // the archive ends inside the member's data
    MEMBER_READ_FAILED,
    MEMBER_CANNOT_CREATE, // the output file could not be made (decided by the caller)
    MEMBER_WRITE_FAILED,
    MEMBER_OUT_OF_MEMORY,
};

enum ArchiveOutcome {
    ARCHIVE_OK,
    ARCHIVE_CANNOT_OPEN,
    ARCHIVE_NOT_ARCHIVE,
    ARCHIVE_READ_FAILED,
    ARCHIVE_UNKNOWN_METHOD, // a member of unknown method ended the walk
    ARCHIVE_TRAILING_BYTES, // 1 to 50 bytes after the last member: a header cut short or junk
};

struct MemberResult {
    MemberOutcome outcome = MEMBER_OK;
    int sysError = 0;     // errno of a read or write failure
    uint32_t detail = 0;  // the decoder's result for MEMBER_DECODE_FAILED
    uint64_t size = 0;    // bytes handed to the sink
    uint8_t head[2] = {}; // the first stored bytes: an explode stream's literal mode and window
    uint32_t headSize = 0;
};

// Takes a member's bytes as they are decoded. Returns false when it cannot (a write failed);
// the walk then stops feeding it and reports MEMBER_WRITE_FAILED with sysError().
class MemberSink {
  public:
    virtual ~MemberSink() = default;
    virtual bool Take(const uint8_t* data, size_t size) = 0;
    virtual int SysError() const { return 0; }
};

class ArchiveWalk {
  public:
    ArchiveWalk();
    ~ArchiveWalk();
    ArchiveWalk(const ArchiveWalk&) = delete;
    ArchiveWalk& operator=(const ArchiveWalk&) = delete;

    ArchiveOutcome Open(const std::string& path);
    int SysError() const { return sysError_; }
    uint64_t FileSize() const { return fileSize_; }
    // Reads the next header; false when the walk has ended (End() says how).
    bool Next(MemberHeader* header);
    // Decodes the member that Next() returned into sink (null: count and discard), checking its
    // CRC-32: always for exploded members, for stored ones when storedCrc is not 0.
    MemberResult Decode(MemberSink* sink);
    ArchiveOutcome End() const { return end_; }
    uint32_t TrailingBytes() const { return trailing_; }
    // Called with the count of stored bytes read so far, for a progress display.
    void OnProgress(std::function<void(uint64_t)> f) { progress_ = std::move(f); }

    // Helpers of the decoder callbacks.
    uint32_t ReadStored(uint8_t* buffer, uint32_t size);
    void Deliver(const uint8_t* data, size_t size);

  private:
    MemberResult CopyStored();
    MemberResult Explode();

    FILE* file_ = nullptr;
    uint64_t fileSize_ = 0;
    uint64_t headerPos_ = SQ_SIGNATURE_SIZE;
    uint64_t bytesRead_ = 0;
    MemberHeader header_ = {};
    bool ended_ = false;
    ArchiveOutcome end_ = ARCHIVE_OK;
    uint32_t trailing_ = 0;
    int sysError_ = 0;
    std::unique_ptr<ExplodeWorkArea> work_;
    std::function<void(uint64_t)> progress_;
    // State of the member being decoded.
    MemberSink* sink_ = nullptr;
    MemberResult result_;
    uint32_t remaining_ = 0;
    uint32_t crc_ = 0;
    bool sinkFailed_ = false;
    bool readFailed_ = false;
};

#endif
