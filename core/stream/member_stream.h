// SPDX-License-Identifier: MIT
// The one road every input takes: an archive, or a file in the platform's LZ packed format
// (such as MFC30.DL_), opened as a stream of members. An LZ packed file is a stream of one
// member, as an archive reader mocks up one entry for a raw stream, so list, test, extract,
// staging and the library walk both kinds with the same loop, the same outcomes and the same
// words for them. Around the library's walker (walker.h) it adds what a tool needs: the
// system's error text, the file size, progress, and members' bytes into C++ sinks.
#ifndef CORE_STREAM_MEMBER_STREAM_H
#define CORE_STREAM_MEMBER_STREAM_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "archive/walker.h"
#include "lzformat/lzformat.h"
#include "stream/read_system.h"

// The method of an LZ packed file's one member; no archive member has it (archives know
// stored and exploded only), so nothing else can take it for one of theirs.
enum { SQ_METHOD_LZ_PACKED = 0x4C5A };

// One member as the stream hands it out.
struct StreamMember {
    // An archive's: as stored. An LZ packed file's: method SQ_METHOD_LZ_PACKED, storedSize the
    // packed file's size, date and time the packed file's own (it keeps none), the name's
    // first bytes in memberName (the whole name is lzName), storedCrc 0.
    MemberHeader header = {};
    // An LZ packed file's name for its member, in the host's characters: the name the caller
    // gave, else the packed file's name with its last character restored.
    std::string lzName;
    time_t fileTime = 0; // an LZ packed file's modification time (0: unknown)
    uint32_t lzSize = 0; // what an LZ packed file's header says it unpacks to
    bool IsLz() const { return header.method == SQ_METHOD_LZ_PACKED; }
};

struct MemberResult {
    SqOutcome outcome = SQ_OUTCOME_OK;
    int sysError = 0;     // errno of a read or write failure
    uint32_t detail = 0;  // the decoder's result, when it failed
    uint64_t size = 0;    // bytes handed to the sink
    uint8_t head[2] = {}; // the first stored bytes: an explode stream's literal mode and window
    uint32_t headSize = 0;
    // An LZ packed file's: how its expansion ended (the cause of DECODER_FAILED), and the
    // CRC-32 of what it unpacked to (the file keeps none of its own).
    LzOutcome lz = LZ_OK;
    uint32_t crc = 0;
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

// How an input is opened.
struct StreamOptions {
    // The member name of an LZ packed file, instead of the one its own name gives.
    std::string lzName;
    // An LZ packed file's time as a DOS date and time: in UTC rather than local time.
    bool utcTimes = false;
};

// The member name an LZ packed file stands for: its base name with the last '_' replaced by
// the header's last character, in the case of the rest of the name when all its letters
// agree (a medium copied in lower case gives "mfc30.dll", not "mfc30.dlL").
std::string LzMemberName(const std::string& packedBaseName, uint8_t lastChar);

// 1 when the first bytes are an LZ packed file's signature (such an input is never read as
// an archive).
bool IsLzSignature(const uint8_t* bytes, size_t count);

class MemberStream {
  public:
    MemberStream();
    ~MemberStream();
    MemberStream(const MemberStream&) = delete;
    MemberStream& operator=(const MemberStream&) = delete;

    // Opens a file on disk. OK, CANNOT_OPEN, NOT_ARCHIVE (neither an archive nor an LZ
    // packed file), READ_FAILED or OUT_OF_MEMORY.
    SqOutcome Open(const std::string& path, const StreamOptions& options = {});
    // The same for a file of another system (an image's files, a caller's callbacks); files
    // must outlive the stream. Its size and time are unknown unless the system tells them.
    SqOutcome Open(SqSystem* files, const std::string& path, const StreamOptions& options = {});
    bool IsLzFile() const { return lz_; }
    int SysError() const { return read_.posix.lastError; }
    // The file's size; 0 when the system cannot tell it.
    uint64_t FileSize() const { return fileSize_; }
    // Hands out the next member; false when the stream has ended (End() says how).
    // *verdict: OK, UNSAFE_NAME (the library's own refusal) or UNKNOWN_METHOD.
    bool Next(StreamMember* member, SqOutcome* verdict = nullptr);
    // Decodes the member that Next() handed out into sink (null: count and discard), checking
    // its CRC-32: always for exploded members, for stored ones when storedCrc is not 0. An LZ
    // packed file's member is checked against its stated size.
    MemberResult Decode(MemberSink* sink);
    // How the walk ended: OK, HEADER_CUT_SHORT, DATA_CUT_SHORT, BEYOND_LIMIT, UNKNOWN_METHOD
    // or READ_FAILED. An LZ packed file's stream ends OK: its member carries its outcome.
    SqOutcome End() const { return lz_ ? SQ_OUTCOME_OK : walk_.outcome; }
    // Bytes after the last member, when the walk ended on HEADER_CUT_SHORT.
    uint64_t TrailingBytes() const { return fileSize_ - lastHeaderPos_; }
    // Whether Decode() ran for the last member that Next() returned.
    bool LastMemberDecoded() const { return decodedLast_; }
    // The walker's judgement of the last header that Next() returned.
    SqOutcome LastVerdict() const { return lastVerdict_; }
    // Called with the position reached in the input after each read, for a progress display.
    void OnProgress(std::function<void(uint64_t)> f) { read_.onRead = std::move(f); }

  private:
    SqOutcome Begin(const std::string& path, const StreamOptions& options);
    MemberResult DecodeLz(MemberSink* sink);

    ReadSystem read_;
    SqWalk walk_;
    bool begun_ = false;
    bool lz_ = false;
    bool lzGiven_ = false;
    SqFile* lzFile_ = nullptr;
    StreamMember lzMember_;
    uint64_t fileSize_ = 0;
    uint64_t lastHeaderPos_ = 0;
    bool decodedLast_ = false;
    SqOutcome lastVerdict_ = SQ_OUTCOME_OK;
};

#endif
