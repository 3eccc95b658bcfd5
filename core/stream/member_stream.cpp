// SPDX-License-Identifier: MIT
#include "stream/member_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "archive/crc32.h"
#include "dest/beside.h"
#include "writer/archive_writer.h"

namespace {

// Adapts MemberSink::Take to the walker's byte callback: 1 lets the walk go on, 0 stops it.
int SinkBytes(void* param, const void* data, uint32_t size) {
    return static_cast<MemberSink*>(param)->Take(static_cast<const uint8_t*>(data), size) ? 1 : 0;
}

// An LZ packed file's expansion on its way to the sink: counted and summed as it goes.
struct LzTarget {
    MemberSink* sink;
    // Starts at all ones; DecodeLz takes the complement at the end, the usual CRC-32 conditioning.
    uint32_t crc = 0xFFFFFFFFu;
};

// Every byte is summed before it goes on, so with no sink the expansion is only checked and still
// yields its size and CRC.
int TakeLzBytes(void* param, const void* data, uint32_t size) {
    auto* t = static_cast<LzTarget*>(param);
    const auto* bytes = static_cast<const uint8_t*>(data);
    t->crc = UpdateCrc32(bytes, size, t->crc);
    return t->sink == nullptr || t->sink->Take(bytes, size) ? 1 : 0;
}

struct LzInput {
    SqSystem* sys;
    SqFile* file;
};

int32_t ReadLzInput(void* param, void* buffer, uint32_t size) {
    auto* in = static_cast<LzInput*>(param);
    return in->sys->read(in->sys, in->file, buffer, size);
}

} // namespace

// For an LZ decoder failure the LZ outcome's text stands alone. Otherwise the outcome's cause is
// used, with the explode detail in parentheses for a decoder failure and the system error's text
// after a colon when one was recorded.
std::string MemberCause(const MemberResult& r) {
    if (r.outcome == SQ_OUTCOME_DECODER_FAILED && r.lz != LZ_OK) {
        return LzOutcomeText(r.lz);
    }
    std::string cause = SqOutcomeCause(r.outcome);
    if (r.outcome == SQ_OUTCOME_DECODER_FAILED) {
        cause += std::string(" (") + SqExplodeResultCause(r.detail) + ")";
    }
    if (r.sysError != 0) {
        cause += std::string(": ") + std::strerror(r.sysError);
    }
    return cause;
}

bool IsLzSignature(const uint8_t* bytes, size_t count) {
    LzHeader header;
    // At most LZ_HEADER_SIZE bytes are parsed; a shorter buffer is parsed as far as it goes.
    LzParseHeader(bytes, static_cast<uint32_t>(std::min<size_t>(count, LZ_HEADER_SIZE)), &header);
    return header.packed != 0;
}

std::string LzMemberName(const std::string& base, uint8_t lastChar) {
    std::vector<char> out(base.size() + 1);
    if (base.empty() ||
        !LzUnpackedName(base.c_str(), lastChar, out.data(), static_cast<int>(out.size()))) {
        // An empty base, or one LzUnpackedName cannot turn into a name, is returned unchanged.
        return base;
    }
    std::string name = out.data();
    // The header keeps the last character as the packer saw it, often in capitals; on a
    // medium copied in lower case that would give "mfc30.dlL". It takes the case of the
    // rest of the name when all its letters agree.
    const size_t at = base.rfind('_');
    // Applies only when the unpacked name differs from the base just at the underscore. With
    // "SETUP.EX_" and a header character 'e', every other letter is upper case, so the 'e' becomes
    // 'E'. A base with letters of both cases keeps the header's character.
    if (at != std::string::npos && at < name.size() &&
        name == base.substr(0, at) + name[at] + base.substr(at + 1)) {
        bool lower = false, upper = false;
        for (size_t i = 0; i < base.size(); ++i) {
            if (i != at) {
                lower = lower || (base[i] >= 'a' && base[i] <= 'z');
                upper = upper || (base[i] >= 'A' && base[i] <= 'Z');
            }
        }
        char& c = name[at];
        if (lower && !upper && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        } else if (upper && !lower && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return name;
}

MemberStream::MemberStream() {
    InitReadSystem(&read_);
}

// Closes an LZ file still held, and ends the walk only if Begin started one.
MemberStream::~MemberStream() {
    if (lzFile_ != nullptr) {
        read_.posix.sys.close(&read_.posix.sys, lzFile_);
    }
    if (begun_) {
        SqWalkEnd(&walk_);
    }
}

// stat supplies the size used for storedSize and read-ahead, and the time used for the DOS date;
// if it fails, both stay as they were.
SqOutcome MemberStream::Open(const std::string& path, const StreamOptions& options) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        fileSize_ = static_cast<uint64_t>(st.st_size);
        lzMember_.fileTime = st.st_mtime;
    }
    return Begin(path, options);
}

SqOutcome MemberStream::Open(SqSystem* files, const std::string& path,
                             const StreamOptions& options) {
    InitReadSystemOver(&read_, files);
    return Begin(path, options);
}

SqOutcome MemberStream::Begin(const std::string& path, const StreamOptions& options) {
    lastHeaderPos_ = SQ_SIGNATURE_SIZE;
    SqSystem* sys = &read_.posix.sys;
    // An LZ packed file is told by its first bytes; anything else goes to the walker, which
    // tells an archive from what is neither.
    SqFile* f = sys->openRead(sys, path.c_str());
    if (f != nullptr) {
        uint8_t head[LZ_HEADER_SIZE];
        uint32_t got = 0;
        // Reads until the header buffer is full, a read returns 0, or one fails; a short file
        // leaves got below LZ_HEADER_SIZE and is parsed as far as it goes.
        for (int32_t n = 1; got < sizeof head && n > 0; got += n > 0 ? n : 0) {
            n = sys->read(sys, f, head + got, sizeof head - got);
            if (n < 0) {
                sys->close(sys, f);
                return SQ_OUTCOME_READ_FAILED;
            }
        }
        LzHeader header;
        LzParseHeader(head, got, &header);
        if (header.packed) {
            lz_ = true;
            // The file stays open for DecodeLz and is closed by the destructor.
            lzFile_ = f;
            StreamMember& m = lzMember_;
            m.lzName = !options.lzName.empty() ? options.lzName
                                               : LzMemberName(BaseName(path), header.lastChar);
            m.lzSize = header.size;
            m.header.method = SQ_METHOD_LZ_PACKED;
            // Held to 32 bits: a file over 4 GiB is given 0xFFFFFFFF.
            m.header.storedSize = static_cast<uint32_t>(std::min<uint64_t>(fileSize_, 0xFFFFFFFFu));
            // Copies at most one byte less than the field, so a longer name is cut.
            std::memcpy(m.header.memberName, m.lzName.data(),
                        std::min(m.lzName.size(), sizeof m.header.memberName - 1));
            if (m.fileTime != 0) {
                DosDateTime when = DosTimeFromPosix(m.fileTime, options.utcTimes);
                m.header.dosDate = when.date;
                m.header.dosTime = when.time;
            }
            return SQ_OUTCOME_OK;
        }
        // Not LZ packed: the walker opens the path again itself.
        sys->close(sys, f);
    }
    // Set whatever SqWalkBegin returns, so the destructor calls SqWalkEnd after a failed begin
    // too.
    begun_ = true;
    return SqWalkBegin(&walk_, sys, path.c_str());
}

bool MemberStream::Next(StreamMember* member, SqOutcome* verdict) {
    // What is said of the last member handed out stays when the stream has ended.
    if (lz_) {
        // An LZ file is a single member, handed out once.
        if (lzGiven_) {
            return false;
        }
        lzGiven_ = true;
        decodedLast_ = false;
        *member = lzMember_;
        if (verdict != nullptr) {
            *verdict = SQ_OUTCOME_OK;
        }
        return true;
    }
    // Where the header about to be read starts, kept before SqWalkNext moves on.
    lastHeaderPos_ = walk_.nextPos;
    if (!SqWalkNext(&walk_)) {
        return false;
    }
    decodedLast_ = false;
    *member = StreamMember();
    member->header = walk_.member.header;
    lastVerdict_ = walk_.member.outcome;
    if (verdict != nullptr) {
        *verdict = walk_.member.outcome;
    }
    return true;
}

MemberResult MemberStream::DecodeLz(MemberSink* sink) {
    MemberResult r;
    SqSystem* sys = &read_.posix.sys;
    read_.posix.lastError = 0;
    // The whole packed file is the read-ahead.
    read_.readAhead = fileSize_;
    // Begin already read the header bytes, so each decode seeks back to the start and expands the
    // whole file again.
    if (!sys->seek(sys, lzFile_, 0)) {
        r.outcome = SQ_OUTCOME_READ_FAILED;
        r.sysError = read_.posix.lastError;
        return r;
    }
    LzInput input{sys, lzFile_};
    LzTarget target{sink};
    LzSource source{ReadLzInput, &input};
    LzSink out{TakeLzBytes, &target};
    LzExpandResult expanded;
    r.lz = LzExpand(&source, &out, &expanded);
    r.size = expanded.written;
    r.crc = ~target.crc;
    // Flushes only after a clean expansion; a failed flush turns the result into a write failure.
    if (r.lz == LZ_OK && sink != nullptr && !sink->Flush()) {
        r.lz = LZ_WRITE_FAILED;
    }
    switch (r.lz) {
    case LZ_OK:
        r.outcome = SQ_OUTCOME_OK;
        break;
    case LZ_READ_FAILED:
        r.outcome = SQ_OUTCOME_READ_FAILED;
        r.sysError = read_.posix.lastError;
        break;
    case LZ_WRITE_FAILED:
        r.outcome = SQ_OUTCOME_WRITE_FAILED;
        r.sysError = sink != nullptr ? sink->SysError() : 0;
        break;
    default: // cut short, running on, an unknown mode: the packed data are damaged
        r.outcome = SQ_OUTCOME_DECODER_FAILED;
        break;
    }
    return r;
}

MemberResult MemberStream::Decode(MemberSink* sink) {
    decodedLast_ = true;
    if (lz_) {
        return DecodeLz(sink);
    }
    read_.headWanted = sizeof read_.head;
    read_.headSize = 0;
    read_.posix.lastError = 0;
    // The member's data and the next header are read in order: in large blocks.
    read_.readAhead = uint64_t{walk_.member.header.storedSize} + SQ_HEADER_SIZE;
    MemberResult r;
    r.outcome = SqWalkData(&walk_, SQ_DATA_DECODE | SQ_CHECK_STORED_CRC,
                           sink != nullptr ? SinkBytes : nullptr, sink);
    // No flush after a write failure, so the sink's own error stays the cause.
    if (sink != nullptr && r.outcome != SQ_OUTCOME_WRITE_FAILED && !sink->Flush()) {
        r.outcome = SQ_OUTCOME_WRITE_FAILED;
    }
    read_.headWanted = 0;
    r.size = walk_.member.outputSize;
    r.detail = walk_.member.explodeResult;
    r.headSize = read_.headSize;
    r.head[0] = read_.head[0];
    r.head[1] = read_.head[1];
    // A system error is reported only for read and write failures, taken from the read system or
    // the sink.
    if (r.outcome == SQ_OUTCOME_READ_FAILED) {
        r.sysError = read_.posix.lastError;
    } else if (r.outcome == SQ_OUTCOME_WRITE_FAILED && sink != nullptr) {
        r.sysError = sink->SysError();
    }
    return r;
}
