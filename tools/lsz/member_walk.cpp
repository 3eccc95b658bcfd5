/*
 * ArchiveWalk reads an archive in one forward pass. Open checks the signature and records the file
 * size. Next reads each fixed-size header at headerPos_ and moves headerPos_ past the member's
 * stored data. Decode then seeks back to that data and either copies it or runs the explode
 * decoder, feeding the sink and a running CRC-32. The two free callbacks adapt the decoder's
 * callback interface to ReadStored and Deliver through its param pointer. Decode works only on the
 * header the last Next returned. Failures are kept in end_, sysError_ and the member result rather
 * than thrown.
 */
#include "member_walk.h"

#include <cerrno>
#include <new>

#include "crc32.h"

namespace {

// The decoder asks for *size bytes and gets back the count actually read, which is 0 once the
// member's stored data are used up.
uint32_t ReadArchiveBytes(uint8_t* buffer, uint32_t* size, void* param) {
    return static_cast<ArchiveWalk*>(param)->ReadStored(buffer, *size);
}

void WriteOutputBytes(uint8_t* buffer, uint32_t* size, void* param) {
    static_cast<ArchiveWalk*>(param)->Deliver(buffer, *size);
}

} // namespace

ArchiveWalk::ArchiveWalk() = default;

ArchiveWalk::~ArchiveWalk() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

ArchiveOutcome ArchiveWalk::Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        sysError_ = errno;
        return end_ = ARCHIVE_CANNOT_OPEN;
    }
    if (std::fseek(file_, 0, SEEK_END) != 0) {
        sysError_ = errno;
        return end_ = ARCHIVE_READ_FAILED;
    }
    long size = std::ftell(file_);
    // A negative ftell is taken as size 0, so the first Next ends the walk at once.
    fileSize_ = size < 0 ? 0 : static_cast<uint64_t>(size);
    std::rewind(file_);
    uint8_t signature[SQ_SIGNATURE_SIZE];
    size_t n = std::fread(signature, 1, sizeof signature, file_);
    if (std::ferror(file_)) {
        sysError_ = errno;
        return end_ = ARCHIVE_READ_FAILED;
    }
    // n can be short for a tiny file; the signature check gets the real count and can refuse it.
    if (!IsArchiveSignature(signature, static_cast<uint32_t>(n))) {
        return end_ = ARCHIVE_NOT_ARCHIVE;
    }
    return ARCHIVE_OK;
}

bool ArchiveWalk::Next(MemberHeader* header) {
    if (ended_ || file_ == nullptr) {
        return false;
    }
    uint8_t raw[SQ_HEADER_SIZE];
    // Reaching the file's end exactly is the normal end of the walk, and end_ stays ARCHIVE_OK.
    if (headerPos_ > SQ_MAX_OFFSET || headerPos_ >= fileSize_) {
        ended_ = true;
        return false;
    }
    if (std::fseek(file_, static_cast<long>(headerPos_), SEEK_SET) != 0) {
        sysError_ = errno;
        end_ = ARCHIVE_READ_FAILED;
        ended_ = true;
        return false;
    }
    size_t n = std::fread(raw, 1, sizeof raw, file_);
    if (n != sizeof raw) {
        if (std::ferror(file_)) {
            sysError_ = errno;
            end_ = ARCHIVE_READ_FAILED;
        } else {
            // For example, 10 bytes left where a header needs SQ_HEADER_SIZE gives trailing_ 10.
            trailing_ = static_cast<uint32_t>(n);
            end_ = ARCHIVE_TRAILING_BYTES;
        }
        ended_ = true;
        return false;
    }
    ParseMemberHeader(raw, &header_);
    *header = header_;
    // The header is still returned with true so the caller can report this member; ended_ makes
    // the following call return false.
    if (header_.method != SQ_METHOD_STORED && header_.method != SQ_METHOD_EXPLODED) {
        end_ = ARCHIVE_UNKNOWN_METHOD;
        ended_ = true; // without a trusted method the size may be anything: stop here
    }
    bytesRead_ += SQ_HEADER_SIZE;
    // The sum is 64-bit, so a large storedSize cannot wrap. headerPos_ may pass the file size, and
    // Decode then reports the member as truncated.
    headerPos_ += SQ_HEADER_SIZE + uint64_t{header_.storedSize};
    return true;
}

uint32_t ArchiveWalk::ReadStored(uint8_t* buffer, uint32_t size) {
    // The clamp keeps the decoder from reading into the next member's header.
    if (size > remaining_) {
        size = remaining_;
    }
    size_t n = size == 0 ? 0 : std::fread(buffer, 1, size, file_);
    if (n < size && std::ferror(file_)) {
        readFailed_ = true;
        sysError_ = errno;
    }
    // A short read ends the member: remaining_ drops to 0, so later calls return 0.
    remaining_ = n < size ? 0 : remaining_ - size;
    crc_ = UpdateCrc32(buffer, static_cast<uint32_t>(n), crc_);
    // Only the first two stored bytes of the member are kept, even when they arrive over several
    // calls.
    for (size_t i = 0; i < n && result_.headSize < sizeof result_.head; ++i) {
        result_.head[result_.headSize++] = buffer[i];
    }
    bytesRead_ += n;
    if (progress_) {
        progress_(bytesRead_);
    }
    return static_cast<uint32_t>(n);
}

void ArchiveWalk::Deliver(const uint8_t* data, size_t size) {
    result_.size += size;
    // After the first refusal the sink is not fed again, but result_.size still counts every
    // decoded byte.
    if (sink_ != nullptr && !sinkFailed_ && size != 0 && !sink_->Take(data, size)) {
        sinkFailed_ = true;
        result_.sysError = sink_->SysError();
    }
}

MemberResult ArchiveWalk::Decode(MemberSink* sink) {
    result_ = MemberResult();
    if (header_.method != SQ_METHOD_STORED && header_.method != SQ_METHOD_EXPLODED) {
        result_.outcome = MEMBER_UNKNOWN_METHOD;
        return result_;
    }
    // headerPos_ already points past this member's data, so its start is found by subtracting
    // storedSize.
    const uint64_t dataPos = headerPos_ - header_.storedSize;
    // For example, data at 1000 with storedSize 500 in a 1200-byte file is cut.
    const bool cut = dataPos + header_.storedSize > fileSize_;
    if (std::fseek(file_, static_cast<long>(dataPos), SEEK_SET) != 0) {
        result_.outcome = MEMBER_READ_FAILED;
        result_.sysError = errno;
        return result_;
    }
    sink_ = sink;
    sinkFailed_ = false;
    readFailed_ = false;
    remaining_ = header_.storedSize;
    // The CRC starts pre-inverted; the checks compare ~crc_.
    crc_ = 0xFFFFFFFFu;
    MemberResult r = header_.method == SQ_METHOD_STORED ? CopyStored() : Explode();
    sink_ = nullptr;
    // Out of memory is returned as it is, because nothing was decoded.
    if (r.outcome == MEMBER_OUT_OF_MEMORY) {
        return r;
    }
    // The most telling cause first: a read or write failure explains any damage seen after it,
    // and a cut archive explains a stream that ends early.
    if (readFailed_) {
        r.outcome = MEMBER_READ_FAILED;
        r.sysError = sysError_;
    } else if (sinkFailed_) {
        r.outcome = MEMBER_WRITE_FAILED;
    } else if (cut) {
        r.outcome = MEMBER_TRUNCATED;
    }
    return r;
}

MemberResult ArchiveWalk::CopyStored() {
    uint8_t block[65536];
    uint32_t n;
    while ((n = ReadStored(block, sizeof block)) > 0) {
        Deliver(block, n);
    }
    // For a stored member, a storedCrc of 0 means no check.
    if (header_.storedCrc != 0 && ~crc_ != header_.storedCrc) {
        result_.outcome = MEMBER_CRC_MISMATCH;
    }
    return result_;
}

MemberResult ArchiveWalk::Explode() {
    if (!work_) {
        work_.reset(new (std::nothrow) ExplodeWorkArea);
        if (!work_) {
            result_.outcome = MEMBER_OUT_OF_MEMORY;
            return result_;
        }
    }
    ExplodeResult rc = explode(ReadArchiveBytes, WriteOutputBytes, work_.get(), this);
    if (rc != EXPLODE_OK) {
        result_.outcome = MEMBER_DECODE_FAILED;
        result_.detail = rc;
    } else if (~crc_ != header_.storedCrc) {
        result_.outcome = MEMBER_CRC_MISMATCH;
    }
    // Bytes the decoder did not ask for still count as read, for the progress display.
    bytesRead_ += remaining_;
    return result_;
}
