// SPDX-License-Identifier: MIT
#include "writer/archive_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/crc32.h"

namespace {

// DOS dates keep the year as an offset from 1980 in 7 bits, so 1980 + 127 = 2107 is the last year
// that fits.
constexpr int kDosFirstYear = 1980;
constexpr int kDosLastYear = 2107;
// Size of the read buffer for streamed inputs; WriteImploded enlarges it to a whole chunk when
// chunkSize is larger.
constexpr size_t kReadBlock = 65536;

// The register starts at all ones and the result is inverted, as MemberTarget does with crc =
// 0xFFFFFFFF and ~t.crc, so a member packed whole and one streamed block by block carry the same
// CRC.
uint32_t Crc32Of(const std::vector<uint8_t>& bytes) {
    return ~UpdateCrc32(bytes.data(), static_cast<uint32_t>(bytes.size()), 0xFFFFFFFFu);
}

// Only bytes 'a' to 'z' are folded, by subtracting 32, so "Read.me" and "README" match while any
// other byte must be equal; names of different lengths never match.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The call is skipped for empty data, whose vector pointer may be null; on a short write the
// reason goes to w->error prefixed by the archive path.
bool WriteAll(ArchiveWriter* w, const void* data, size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, w->file) != size) {
        w->error = w->path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Chooses the stored bytes and method for the file's content.
bool PackData(const std::vector<uint8_t>& data, const MemberOptions& options,
              std::vector<uint8_t>* stored, uint16_t* method, std::string* error) {
    // Options are checked first, so even data that will end up stored (empty or MEMBER_STORE) is
    // refused under invalid options, as CheckNewMember refuses them for streamed files.
    if (!ImplodeOptionsValid(options.implode)) {
        *error = "invalid compression options";
        return false;
    }
    *method = SQ_METHOD_STORED;
    *stored = data;
    // stored already holds a copy and method is STORED, so returning here needs no further work.
    if (data.empty() || options.method == MEMBER_STORE) {
        return true;
    }
    std::vector<uint8_t> imploded;
    // A failure of the chunked encoder is reported with the same "too large" wording WriteImploded
    // uses.
    if (!ImplodeChunked(data.data(), data.size(), options.implode, options.chunkSize, options.pool,
                        &imploded)) {
        *error = "too large for an archive";
        return false;
    }
    // MEMBER_IMPLODE keeps the stream even when larger; MEMBER_AUTO keeps it only when strictly
    // smaller: 1000 bytes imploding to 1000 stays stored, to 999 it is exploded, matching
    // WriteImploded's t.written >= *original test.
    if (options.method == MEMBER_IMPLODE || imploded.size() < data.size()) {
        *method = SQ_METHOD_EXPLODED;
        stored->swap(imploded);
    }
    return true;
}

// A linear scan over every earlier member, case-folded; on a match w->error names both the new
// spelling and the one already in the archive.
bool NameIsTaken(ArchiveWriter* w, const std::string& name) {
    for (const std::string& earlier : w->names) {
        if (SameNameIgnoringCase(earlier, name)) {
            w->error = "'" + name + "' is already a member (as '" + earlier + "')";
            return true;
        }
    }
    return false;
}

// size and mtime come from fstat on the opened handle, so they describe the very file read, as it
// was when opened.
struct InputFile {
    FILE* file = nullptr;
    std::string path;
    uint64_t size = 0; // when opened
    time_t mtime = 0;
};

bool OpenInput(const std::string& path, InputFile* in, std::string* error) {
    in->path = path;
    in->file = std::fopen(path.c_str(), "rb");
    if (in->file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // fstat on the descriptor rather than stat on the path checks the file actually opened;
    // directories, pipes and devices are refused, and the handle is closed so a failed InputFile
    // holds no open file.
    if (fstat(fileno(in->file), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file";
        std::fclose(in->file);
        in->file = nullptr;
        return false;
    }
    in->size = static_cast<uint64_t>(st.st_size);
    in->mtime = st.st_mtime;
    return true;
}

void CloseInput(InputFile* in) {
    if (in->file != nullptr) {
        std::fclose(in->file);
        in->file = nullptr;
    }
}

// Reads the next block of the input; 0 at its end or on an error (then *error is set).
size_t ReadBlock(InputFile* in, std::vector<uint8_t>* block, std::string* error) {
    // ferror tells a failed read from end of file; a short nonzero count is returned as it is, and
    // the next call then returns 0.
    size_t n = std::fread(block->data(), 1, block->size(), in->file);
    if (n == 0 && std::ferror(in->file)) {
        *error = in->path + ": read error";
    }
    return n;
}

// A reading of the whole file that did not give the size it had when opened: it is being
// written to, and what was packed would match neither its old content nor its new.
bool ReadAsOpened(InputFile* in, uint64_t bytesRead, std::string* error) {
    // A file of 100 bytes at open that yields 150 (grew) or 80 (shrank) is refused; the count
    // compared is the sum of every block read.
    if (bytesRead != in->size) {
        *error = in->path + ": changed while it was being packed (" + std::to_string(in->size) +
                 " bytes when opened, " + std::to_string(bytesRead) + " read)";
        return false;
    }
    return true;
}

bool Rewind(InputFile* in, std::string* error) {
    if (std::fseek(in->file, 0, SEEK_SET) != 0) {
        *error = in->path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool SeekArchive(ArchiveWriter* w, uint64_t pos) {
    if (fseeko(w->file, static_cast<off_t>(pos), SEEK_SET) != 0) {
        w->error = w->path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Cuts the archive back to pos, where the member being added began, or ended.
bool CutArchive(ArchiveWriter* w, uint64_t pos) {
    // Buffered bytes are flushed before truncating, or they would be written later past pos and
    // regrow the file; the final seek puts the next write at pos.
    if (std::fflush(w->file) != 0 || ftruncate(fileno(w->file), static_cast<off_t>(pos)) != 0) {
        w->error = w->path + ": " + std::strerror(errno);
        return false;
    }
    return SeekArchive(w, pos);
}

// Where the bytes of a member being written go, and what has been learned on the way.
struct MemberTarget {
    ArchiveWriter* w;
    // Archive offset of the member's first stored byte; with written it gives the offset the next
    // byte would reach.
    uint64_t dataStart;
    uint64_t written = 0;
    uint64_t stopAt = UINT64_MAX; // enough stream bytes to know it will not be smaller
    uint32_t crc = 0xFFFFFFFFu;
    // Which reason made WriteMemberBytes return false; OutcomeOfTarget and WriteImploded read
    // these flags after the encoder stops.
    bool writeFailed = false;
    bool pastLimit = false;
    bool notSmaller = false;
};

// The limit is checked before writing, so no byte past SQ_MAX_OFFSET ever reaches the file; CRC
// and count advance only after a full write. With stopAt at the input size, a 1000-byte file stops
// as soon as 1000 stream bytes are out, which already shows storing is no larger.
bool WriteMemberBytes(const uint8_t* bytes, size_t size, void* param) {
    MemberTarget* t = static_cast<MemberTarget*>(param);
    if (t->dataStart + t->written + size > SQ_MAX_OFFSET) {
        t->pastLimit = true;
        return false;
    }
    if (size != 0 && std::fwrite(bytes, 1, size, t->w->file) != size) {
        t->w->error = t->w->path + ": " + std::strerror(errno);
        t->writeFailed = true;
        return false;
    }
    t->crc = UpdateCrc32(bytes, static_cast<uint32_t>(size), t->crc);
    t->written += size;
    if (t->written >= t->stopAt) {
        t->notSmaller = true;
        return false;
    }
    return true;
}

// writeFailed comes first because WriteMemberBytes already put the I/O reason in w->error;
// notSmaller is not an error here and is left to WriteImploded.
AppendOutcome OutcomeOfTarget(ArchiveWriter* w, const MemberTarget& t, const std::string& name) {
    if (t.writeFailed) {
        return APPEND_WRITE_FAILED;
    }
    if (t.pastLimit) {
        w->error = "'" + name + "' would take the archive past 2 GiB";
        return APPEND_REFUSED;
    }
    return APPEND_OK;
}

// The literal mode to encode with: as asked, or chosen by a first reading of the whole input.
AppendOutcome ResolveLiteralMode(ArchiveWriter* w, InputFile* in, std::vector<uint8_t>* block,
                                 ImplodeOptions* options) {
    // Only the AUTO mode costs an extra full reading of the input.
    if (options->literalMode != IMPLODE_LITERAL_AUTO) {
        return APPEND_OK;
    }
    LiteralModeCounter counter;
    size_t n;
    // The whole input is counted, then rewound so the encoding pass reads it again from the start.
    while ((n = ReadBlock(in, block, &w->error)) > 0) {
        CountLiterals(&counter, block->data(), n);
    }
    // The counting pass is held to the size at open as well, so both readings see the same bytes.
    if (std::ferror(in->file) || !ReadAsOpened(in, counter.bytes, &w->error) ||
        !Rewind(in, &w->error)) {
        return APPEND_READ_FAILED;
    }
    options->literalMode = ChosenLiteralMode(counter);
    return APPEND_OK;
}

// Writes the input imploded at the archive's current position. Sets *store when the member
// is to be stored instead: the input was empty, or (MEMBER_AUTO) the stream was not smaller.
AppendOutcome WriteImploded(ArchiveWriter* w, InputFile* in, const std::string& name,
                            const MemberOptions& options, uint64_t dataStart, MemberHeader* h,
                            uint64_t* original, bool* store) {
    std::vector<uint8_t> block(kReadBlock);
    ImplodeOptions resolved = options.implode;
    AppendOutcome outcome = ResolveLiteralMode(w, in, &block, &resolved);
    if (outcome != APPEND_OK) {
        return outcome;
    }
    MemberTarget t;
    t.w = w;
    t.dataStart = dataStart;
    // Only MEMBER_AUTO stops early; MEMBER_IMPLODE writes the whole stream however large it grows.
    if (options.method == MEMBER_AUTO) {
        t.stopAt = in->size;
    }
    // Read in blocks of a chunk: each block read is a chunk handed to the pool.
    block.resize(std::max(block.size(), options.chunkSize));
    ImplodeChunkedEncoder e(resolved, options.chunkSize, options.pool, WriteMemberBytes, &t);
    bool encoding = true;
    size_t n;
    *original = 0;
    // Reading stops as soon as the encoder refuses more; the reason is then in t's flags, not in
    // the input.
    while (encoding && (n = ReadBlock(in, &block, &w->error)) > 0) {
        *original += n;
        encoding = e.Write(block.data(), n);
    }
    // Input checks apply only when the encoder took everything; after an early stop the input was
    // not read to its end, so ReadAsOpened would fail wrongly.
    if (encoding && (std::ferror(in->file) || !ReadAsOpened(in, *original, &w->error))) {
        return APPEND_READ_FAILED;
    }
    // Finish runs only when every block was accepted, writing what the encoder still holds.
    encoding = encoding && e.Finish();
    outcome = OutcomeOfTarget(w, t, name);
    if (outcome != APPEND_OK) {
        return outcome;
    }
    // The encoder stopped without the sink asking it to, so the input could not be imploded.
    if (!encoding && !t.notSmaller) {
        w->error = "'" + name + "' is too large for an archive";
        return APPEND_REFUSED;
    }
    *store = *original == 0 ||
             (options.method == MEMBER_AUTO && (t.notSmaller || t.written >= *original));
    // Example: a 1000-byte file under MEMBER_AUTO whose stream reaches 1000 bytes is stored; under
    // MEMBER_IMPLODE a 1200-byte stream is kept. When stored, WriteStored later overwrites the
    // stream from dataStart.
    if (!*store) {
        h->method = SQ_METHOD_EXPLODED;
        h->storedSize = static_cast<uint32_t>(t.written);
        h->storedCrc = ~t.crc;
    }
    return APPEND_OK;
}

// Writes the input unchanged at dataStart and cuts off whatever an abandoned stream left
// beyond it.
AppendOutcome WriteStored(ArchiveWriter* w, InputFile* in, const std::string& name,
                          uint64_t dataStart, MemberHeader* h, uint64_t* original) {
    // The stored copy is a fresh reading from the start, after the encoding pass or the literal
    // count moved the input's position.
    if (!Rewind(in, &w->error)) {
        return APPEND_READ_FAILED;
    }
    // An abandoned stream left the archive position past dataStart.
    if (!SeekArchive(w, dataStart)) {
        return APPEND_WRITE_FAILED;
    }
    std::vector<uint8_t> block(kReadBlock);
    MemberTarget t;
    t.w = w;
    t.dataStart = dataStart;
    size_t n;
    *original = 0;
    while ((n = ReadBlock(in, &block, &w->error)) > 0) {
        *original += n;
        // Stored blocks go through the same sink as a stream, so the 2 GiB limit and CRC are
        // handled alike; stopAt stays UINT64_MAX, so only the limit or a write error stops it.
        // Nothing is cut here: AppendFileMember cuts back to the header.
        if (!WriteMemberBytes(block.data(), n, &t)) {
            return OutcomeOfTarget(w, t, name);
        }
    }
    if (std::ferror(in->file) || !ReadAsOpened(in, *original, &w->error)) {
        return APPEND_READ_FAILED;
    }
    // The stream may have run past the stored length before it was abandoned, so bytes beyond the
    // stored data are cut off.
    if (!CutArchive(w, dataStart + t.written)) {
        return APPEND_WRITE_FAILED;
    }
    h->method = SQ_METHOD_STORED;
    h->storedSize = static_cast<uint32_t>(t.written);
    h->storedCrc = ~t.crc;
    return APPEND_OK;
}

// Writes the member's data after its header's place and fills in the header.
AppendOutcome WriteMemberData(ArchiveWriter* w, InputFile* in, const std::string& name,
                              const MemberOptions& options, uint64_t dataStart, MemberHeader* h,
                              uint64_t* original) {
    // store starts true so empty inputs and MEMBER_STORE go straight to WriteStored without
    // imploding; in->size is the size at open.
    bool store = true;
    if (in->size != 0 && options.method != MEMBER_STORE) {
        AppendOutcome outcome = WriteImploded(w, in, name, options, dataStart, h, original, &store);
        if (outcome != APPEND_OK) {
            return outcome;
        }
    }
    if (store) {
        return WriteStored(w, in, name, dataStart, h, original);
    }
    return APPEND_OK;
}

// Everything AppendFileMember checks before it writes a byte.
AppendOutcome CheckNewMember(ArchiveWriter* w, const std::string& name,
                             const MemberOptions& options, const InputFile& in) {
    // Checks run name, options, duplicate, size; nothing has been written, so a refusal needs no
    // cutting.
    if (!IsWritableMemberName(name)) {
        w->error = "'" + name +
                   "' cannot be a member name (1 to 18 characters, a plain file name that is "
                   "not a device)";
        return APPEND_REFUSED;
    }
    if (!ImplodeOptionsValid(options.implode)) {
        w->error = "invalid compression options";
        return APPEND_REFUSED;
    }
    if (NameIsTaken(w, name)) {
        return APPEND_REFUSED;
    }
    if (in.size > IMPLODE_MAX_INPUT) {
        w->error = "'" + name + "' is too large for an archive";
        return APPEND_REFUSED;
    }
    // Only a stored member's final size is known in advance (header plus input); imploded members
    // are checked byte by byte in WriteMemberBytes. w->size is widened first so the sum cannot
    // wrap in 32 bits.
    if (options.method == MEMBER_STORE &&
        uint64_t{w->size} + SQ_HEADER_SIZE + in.size > SQ_MAX_OFFSET) {
        w->error = "'" + name + "' would take the archive past 2 GiB";
        return APPEND_REFUSED;
    }
    return APPEND_OK;
}

} // namespace

bool IsWritableMemberName(const std::string& name) {
    // The name must leave room for a terminating zero in the fixed field, and an embedded NUL
    // would cut it short there.
    if (name.empty() || name.size() >= SQ_NAME_FIELD_SIZE || name.find('\0') != std::string::npos) {
        return false;
    }
    // The zeroed field lets IsPlainMemberName see the name exactly as a reader of the header
    // would.
    char field[SQ_NAME_FIELD_SIZE] = {};
    std::memcpy(field, name.data(), name.size());
    return IsPlainMemberName(field) != 0;
}

DosDateTime DosTimeFromPosix(time_t t, bool utc) {
    struct tm parts;
    // Breaking down fails when the year does not fit in struct tm; a year just outside the DOS
    // range on the same side is made up so the clamps below apply.
    if ((utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts)) == nullptr) {
        parts = tm();
        parts.tm_year = t < 0 ? kDosFirstYear - 1900 : kDosLastYear + 1 - 1900;
    }
    int year = parts.tm_year + 1900;
    if (year < kDosFirstYear) {
        // The first DOS moment: year offset 0, month 1, day 1, time zero.
        return {static_cast<uint16_t>((0 << 9) | (1 << 5) | 1), 0};
    }
    if (year > kDosLastYear) {
        // The last DOS moment: year offset 127, month 12, day 31, 23:59 and seconds field 29, that
        // is 58 seconds.
        return {static_cast<uint16_t>((127 << 9) | (12 << 5) | 31),
                static_cast<uint16_t>((23 << 11) | (59 << 5) | 29)};
    }
    DosDateTime d;
    // Bits 15 to 9 hold the year offset, 8 to 5 the month (tm_mon counts from 0, hence +1) and 4
    // to 0 the day.
    d.date = static_cast<uint16_t>(((year - kDosFirstYear) << 9) | ((parts.tm_mon + 1) << 5) |
                                   parts.tm_mday);
    // Seconds are stored halved, so 59 becomes 29; a leap second, tm_sec 60, is kept at 29 rather
    // than 30.
    d.time = static_cast<uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) |
                                   (parts.tm_sec > 59 ? 29 : parts.tm_sec / 2));
    return d;
}

bool EncodeMember(const std::string& name, const std::vector<uint8_t>& data, DosDateTime when,
                  const MemberOptions& options, EncodedMember* out, std::string* error) {
    if (!IsWritableMemberName(name)) {
        *error = "'" + name +
                 "' cannot be a member name (1 to 18 characters, a plain file "
                 "name that is not a device)";
        return false;
    }
    MemberHeader& h = out->header;
    // The header is reset so fields not set below are zero and the name is zero-padded; the name
    // fits with its terminator because IsWritableMemberName held.
    h = MemberHeader();
    if (!PackData(data, options, &out->stored, &h.method, error)) {
        return false;
    }
    std::memcpy(h.memberName, name.data(), name.size());
    h.storedSize = static_cast<uint32_t>(out->stored.size());
    h.storedCrc = Crc32Of(out->stored);
    h.dosDate = when.date;
    h.dosTime = when.time;
    return true;
}

bool OpenArchive(ArchiveWriter* w, const std::string& path) {
    // "wb" truncates an existing file of that name.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *w = ArchiveWriter();
        w->path = path;
        w->error = path + ": " + std::strerror(errno);
        return false;
    }
    return OpenArchiveFile(w, file, path);
}

bool OpenArchiveFile(ArchiveWriter* w, FILE* file, const std::string& path) {
    *w = ArchiveWriter();
    w->path = path;
    w->file = file;
    // On a failed signature the handle stays in w->file, so CloseArchive or AbandonArchive still
    // closes it.
    if (!WriteAll(w, SQ_SIGNATURE, SQ_SIGNATURE_SIZE)) {
        return false;
    }
    // The archive's size counts the signature; members begin right after it.
    w->size = SQ_SIGNATURE_SIZE;
    return true;
}

// Writes an encoded member after the last one, or leaves the archive as it was: a name
// already in it or an archive past 2 GiB is refused; a failed write is cut off again, so the
// members before stay readable.
static AppendOutcome AppendEncoded(ArchiveWriter* w, const EncodedMember& m) {
    // The header's name field is read up to its zero terminator, which EncodeMember's reset header
    // guarantees.
    std::string name = m.header.memberName;
    if (NameIsTaken(w, name)) {
        return APPEND_REFUSED;
    }
    uint64_t headerPos = w->size;
    // The end is computed in 64 bits before the check, so a large stored vector cannot wrap past
    // the limit.
    uint64_t end = headerPos + SQ_HEADER_SIZE + m.stored.size();
    if (end > SQ_MAX_OFFSET) {
        w->error = "'" + name + "' would take the archive past 2 GiB";
        return APPEND_REFUSED;
    }
    uint8_t raw[SQ_HEADER_SIZE];
    FormatMemberHeader(&m.header, raw);
    if (!WriteAll(w, raw, sizeof raw) || !WriteAll(w, m.stored.data(), m.stored.size())) {
        // The write's reason is kept because CutArchive may overwrite w->error with its own.
        std::string why = w->error;
        CutArchive(w, headerPos);
        w->error = why;
        return APPEND_WRITE_FAILED;
    }
    // Size and the name list change only after both writes succeeded.
    w->size = static_cast<uint32_t>(end);
    w->names.push_back(name);
    return APPEND_OK;
}

bool AppendMember(ArchiveWriter* w, const EncodedMember& member) {
    return AppendEncoded(w, member) == APPEND_OK;
}

bool IsArchiveBeingWritten(const ArchiveWriter* w, const std::string& path) {
    struct stat input;
    struct stat archive;
    // Device and inode are compared, so another name or a hard link to the archive is caught;
    // false when path does not exist or no archive is open.
    return w->file != nullptr && stat(path.c_str(), &input) == 0 &&
           fstat(fileno(w->file), &archive) == 0 && input.st_dev == archive.st_dev &&
           input.st_ino == archive.st_ino;
}

bool CloseArchive(ArchiveWriter* w) {
    if (w->file == nullptr) {
        return true;
    }
    // ferror also catches an earlier failed write; fclose runs whatever happened, so the handle is
    // always released.
    bool ok = std::fflush(w->file) == 0 && std::ferror(w->file) == 0;
    if (!ok) {
        w->error = w->path + ": " + std::strerror(errno);
    }
    ok = std::fclose(w->file) == 0 && ok;
    w->file = nullptr;
    return ok;
}

void AbandonArchive(ArchiveWriter* w) {
    if (w->file != nullptr) {
        std::fclose(w->file);
        w->file = nullptr;
    }
    // The file is removed by the path the writer was given, after the handle is closed.
    std::remove(w->path.c_str());
}

bool ReadInputFile(const std::string& path, std::vector<uint8_t>* data, time_t* mtime,
                   std::string* error) {
    InputFile in;
    if (!OpenInput(path, &in, error)) {
        return false;
    }
    data->clear();
    std::vector<uint8_t> block(kReadBlock);
    size_t n;
    // Blocks are appended until a read returns 0; on a read error ReadBlock sets *error and ok
    // below is false.
    while ((n = ReadBlock(&in, &block, error)) > 0) {
        data->insert(data->end(), block.begin(), block.begin() + static_cast<long>(n));
    }
    bool ok = std::ferror(in.file) == 0;
    CloseInput(&in);
    *mtime = in.mtime;
    return ok;
}

AppendOutcome AppendFileMember(ArchiveWriter* w, const std::string& name, const std::string& path,
                               bool utcTimes, const MemberOptions& options, AppendedMember* added) {
    InputFile in;
    // An unopenable input is reported before the name or options are checked.
    if (!OpenInput(path, &in, &w->error)) {
        return APPEND_READ_FAILED;
    }
    AppendOutcome outcome = CheckNewMember(w, name, options, in);
    uint64_t headerPos = w->size;
    // A zeroed header is written first to reserve its place; size and CRC are known only after the
    // data.
    uint64_t dataStart = headerPos + SQ_HEADER_SIZE;
    MemberHeader& h = added->header;
    h = MemberHeader();
    std::memcpy(h.memberName, name.data(), name.size());
    DosDateTime when = DosTimeFromPosix(options.fixedTime ? options.time : in.mtime, utcTimes);
    h.dosDate = when.date;
    h.dosTime = when.time;
    uint8_t raw[SQ_HEADER_SIZE] = {};
    bool started = outcome == APPEND_OK;
    if (started && !WriteAll(w, raw, sizeof raw)) { // its place, filled in below
        outcome = APPEND_WRITE_FAILED;
    }
    if (outcome == APPEND_OK) {
        outcome = WriteMemberData(w, &in, name, options, dataStart, &h, &added->originalSize);
    }
    CloseInput(&in);
    // Write the real header over the placeholder, then return to the member's end so the next
    // append continues there.
    if (outcome == APPEND_OK) {
        FormatMemberHeader(&h, raw);
        uint64_t end = dataStart + h.storedSize;
        if (!SeekArchive(w, headerPos) || !WriteAll(w, raw, sizeof raw) || !SeekArchive(w, end)) {
            outcome = APPEND_WRITE_FAILED;
        } else {
            w->size = static_cast<uint32_t>(end);
            w->names.push_back(name);
            return APPEND_OK;
        }
    }
    // Any failure after the placeholder was written, including one while rewriting the header,
    // cuts the archive back to where this member began.
    if (started) {
        // Leave the archive as it was, so the members before stay readable.
        std::string why = w->error;
        CutArchive(w, headerPos);
        w->error = why;
    }
    return outcome;
}

void PrepareFileMember(const std::string& name, const std::string& path, bool utcTimes,
                       const MemberOptions& options, uint64_t maxSize, PreparedMember* out) {
    *out = PreparedMember();
    InputFile in;
    if (!OpenInput(path, &in, &out->error)) {
        out->outcome = APPEND_READ_FAILED;
        return;
    }
    // A file over IMPLODE_MAX_INPUT is also left to AppendFileMember, whose CheckNewMember refuses
    // it with its own message.
    if (in.size > maxSize || in.size > IMPLODE_MAX_INPUT) {
        out->tooLarge = true;
        CloseInput(&in);
        return;
    }
    // One byte more than the size it was opened with, so that a file that grew is seen.
    std::vector<uint8_t> data(static_cast<size_t>(in.size) + 1);
    // A single read of size + 1: a 100-byte file that grew gives 101 and one that shrank to 80
    // gives 80, and ReadAsOpened refuses both.
    size_t n = std::fread(data.data(), 1, data.size(), in.file);
    bool readOk = std::ferror(in.file) == 0;
    CloseInput(&in);
    if (!readOk) {
        out->error = path + ": read error";
        out->outcome = APPEND_READ_FAILED;
        return;
    }
    // in keeps its path and size after CloseInput, which only clears the handle.
    if (!ReadAsOpened(&in, n, &out->error)) {
        out->outcome = APPEND_READ_FAILED;
        return;
    }
    data.resize(n);
    MemberOptions whole = options;
    // Chunks are encoded on this thread; chunkSize is kept, so the bytes equal those of the
    // streamed path.
    whole.pool = nullptr;
    DosDateTime when = DosTimeFromPosix(options.fixedTime ? options.time : in.mtime, utcTimes);
    // A failure here is an unusable name or options; duplicates and the 2 GiB limit are checked
    // only at append time by AppendEncoded.
    if (!EncodeMember(name, data, when, whole, &out->member, &out->error)) {
        out->outcome = APPEND_REFUSED;
        return;
    }
    out->originalSize = n;
}

AppendOutcome AppendPreparedMember(ArchiveWriter* w, const PreparedMember& prepared,
                                   AppendedMember* added) {
    // A preparation failure is reported at the member's turn, in w->error as AppendFileMember
    // would have set it.
    if (prepared.outcome != APPEND_OK) {
        w->error = prepared.error;
        return prepared.outcome;
    }
    AppendOutcome outcome = AppendEncoded(w, prepared.member);
    if (outcome == APPEND_OK) {
        // added is filled only when the member was actually written.
        added->header = prepared.member.header;
        added->originalSize = prepared.originalSize;
    }
    return outcome;
}
