// SPDX-License-Identifier: MIT
// Writer of .LSZ archives: the signature, then one 51-byte header and the stored bytes per
// member. Members are stored unchanged or imploded; empty files are always stored, since the
// decoder refuses the 4-byte stream of empty data. AppendFileMember streams a file into the
// archive in blocks, so its size is not bounded by memory; EncodeMember and AppendMember do
// the same work on a file held whole and give the same bytes.
#ifndef CORE_WRITER_ARCHIVE_WRITER_H
#define CORE_WRITER_ARCHIVE_WRITER_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "implode/implode.h"
#include "implode/implode_chunks.h"

enum MemberMethod {
    MEMBER_STORE,
    MEMBER_IMPLODE,
    MEMBER_AUTO // implode, unless the stream would not be smaller than the file
};

struct MemberOptions {
    MemberMethod method = MEMBER_AUTO;
    ImplodeOptions implode;
    // Imploded members are encoded in chunks of this many input bytes (fixed, so that the
    // archive does not depend on the threads; tests make it small), on pool's threads when
    // pool is not null.
    size_t chunkSize = IMPLODE_CHUNK_SIZE;
    ImplodePool* pool = nullptr;
    // When set, members added from files are dated this moment rather than by each file's
    // modification time: a build that stands one time (SOURCE_DATE_EPOCH) for every file
    // gives the same archive whatever the files' own times.
    bool fixedTime = false;
    time_t time = 0;
};

struct DosDateTime {
    uint16_t date;
    uint16_t time;
};

// One member, ready to be appended: its header (name, sizes, CRC, time, method) and the bytes
// that follow it in the archive.
struct EncodedMember {
    MemberHeader header;
    std::vector<uint8_t> stored;
};

struct ArchiveWriter {
    FILE* file = nullptr;
    std::string path;
    uint32_t size = 0;              // bytes written so far
    std::vector<std::string> names; // members so far, for the duplicate check
    std::string error;              // why the last call failed
};

// True for a name that a reader can create in its destination directory: 1 to 18
// characters, no '\\', '/' or ':', not "." or "..", not a DOS device name.
bool IsWritableMemberName(const std::string& name);

// MS-DOS date and time of a POSIX time, seconds halved. Broken down in local time, as DOS
// times are, or in UTC when asked. Times before 1980 are clamped to its first second, times
// after 2107 to the last second DOS can hold.
DosDateTime DosTimeFromPosix(time_t t, bool utc);

// Builds a member from the file's bytes. Fails (with a reason in *error) on an unusable name
// or invalid implode options.
bool EncodeMember(const std::string& name, const std::vector<uint8_t>& data, DosDateTime when,
                  const MemberOptions& options, EncodedMember* out, std::string* error);

// Creates (or replaces) the archive file and writes the signature.
bool OpenArchive(ArchiveWriter* w, const std::string& path);
// Takes over file, open for writing and empty, as the archive path names, and writes the
// signature: for a caller that made the file itself (exclusively, so never through a link)
// and must not open it again by its name. The writer owns it from then on, on failure too:
// CloseArchive or AbandonArchive closes it.
bool OpenArchiveFile(ArchiveWriter* w, FILE* file, const std::string& path);
// Appends one member. Refuses a name already in the archive (compared without regard to
// ASCII case, as the target file system will) and an archive that would grow past the 2 GiB
// that readers can address.
bool AppendMember(ArchiveWriter* w, const EncodedMember& member);
// True when path names the archive being written (the same file, under whatever name), which
// cannot be one of its own members.
bool IsArchiveBeingWritten(const ArchiveWriter* w, const std::string& path);
// What became of a file offered with AppendFileMember. On every outcome but APPEND_OK the
// archive is left as it was before the call (w->error says why).
enum AppendOutcome {
    APPEND_OK,
    APPEND_REFUSED,      // unusable name, a duplicate, invalid options, or past 2 GiB
    APPEND_READ_FAILED,  // the input could not be opened or read, or is not a regular file
    APPEND_WRITE_FAILED, // the archive could not be written
};

struct AppendedMember {
    MemberHeader header;   // as written
    uint64_t originalSize; // bytes read from the file
};

// Appends the file at path as member name, dated by its modification time (or
// options.time when options.fixedTime), broken down as local time or UTC when asked. Reads the file
// in blocks and writes the stored bytes as they come, computing their CRC-32 on the way, then fills
// in the header's size and CRC. With MEMBER_AUTO a stream that grows as large as the file is
// dropped and the file is stored, read a second time; with the literal mode AUTO a first reading
// chooses the mode. A file whose readings do not give the size it had when opened (it grew or
// shrank meanwhile) is refused with APPEND_READ_FAILED.
AppendOutcome AppendFileMember(ArchiveWriter* w, const std::string& name, const std::string& path,
                               bool utcTimes, const MemberOptions& options, AppendedMember* added);
// A file read and packed whole before its turn comes, so that files of a few chunks can be
// packed on other threads ahead of the archive's writing, each on one; appended, it gives the
// bytes and outcomes that AppendFileMember gives for the same file.
struct PreparedMember {
    AppendOutcome outcome = APPEND_OK; // APPEND_OK, APPEND_REFUSED or APPEND_READ_FAILED
    std::string error;                 // why not, as w->error would say it
    bool tooLarge = false;             // over maxSize: to be streamed by AppendFileMember
    EncodedMember member;
    uint64_t originalSize = 0;
};
// Reads and packs the file at path as member name, unless it is larger than maxSize bytes.
// Touches no archive, so it may run on any thread; its chunks are encoded one after the
// other on that thread (options.pool is not used).
void PrepareFileMember(const std::string& name, const std::string& path, bool utcTimes,
                       const MemberOptions& options, uint64_t maxSize, PreparedMember* out);
// Appends a prepared member (not one that is tooLarge), as AppendFileMember would have.
AppendOutcome AppendPreparedMember(ArchiveWriter* w, const PreparedMember& prepared,
                                   AppendedMember* added);
// Closes the file; returns false when the data could not be written out.
bool CloseArchive(ArchiveWriter* w);
// Closes and deletes a partly written archive.
void AbandonArchive(ArchiveWriter* w);

// Reads a whole file and its modification time, for EncodeMember.
bool ReadInputFile(const std::string& path, std::vector<uint8_t>* data, time_t* mtime,
                   std::string* error);

#endif
