// SPDX-License-Identifier: MIT
// The reading half of sq.h: an archive or an LZ packed file (an archive of one member) read
// through the core's member stream, from a path, from memory or from the caller's callbacks.
// Members are tested and extracted as lsz does it: the same stream, the same names rules,
// the same safe destination, the same words for the cause.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "api/handles.h"
#include "archive/walker.h"
#include "dest/output_dir.h"
#include "dest/times.h"
#include "lzformat/lzformat.h"
#include "names/names.h"
#include "sq.h"
#include "stream/member_stream.h"

// The platform layer's file: the reader's one input, whatever path the walker names.
struct SqFile {
    int unused;
};

namespace {

// The input as two callbacks, whatever it really is: a file, memory, or the caller's.
struct Input {
    sq_read_fn read = nullptr;
    sq_seek_fn seek = nullptr;
    void* param = nullptr;
    // What the reader owns behind the callbacks.
    FILE* file = nullptr;
    const uint8_t* memory = nullptr;
    size_t memorySize = 0;
    size_t memoryPos = 0;
    int lastError = 0; // errno of the last failed read or seek of a file
};

int64_t ReadFile(void* param, void* buffer, size_t size) {
    Input* in = static_cast<Input*>(param);
    size_t n = std::fread(buffer, 1, size, in->file);
    if (n < size && std::ferror(in->file)) {
        in->lastError = errno;
        return -1;
    }
    return static_cast<int64_t>(n);
}

int SeekFile(void* param, uint64_t offset) {
    Input* in = static_cast<Input*>(param);
    if (fseeko(in->file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        in->lastError = errno;
        return -1;
    }
    return 0;
}

int64_t ReadMemory(void* param, void* buffer, size_t size) {
    Input* in = static_cast<Input*>(param);
    size_t n = std::min(size, in->memorySize - in->memoryPos);
    std::memcpy(buffer, in->memory + in->memoryPos, n);
    in->memoryPos += n;
    return static_cast<int64_t>(n);
}

int SeekMemory(void* param, uint64_t offset) {
    Input* in = static_cast<Input*>(param);
    if (offset > in->memorySize)
        return -1;
    in->memoryPos = static_cast<size_t>(offset);
    return 0;
}

// The walker's platform layer over the input: it opens "the" file (the walker opens one),
// reads and seeks it, and allocates the decoder's work area. Nothing is written through it.
struct InputSystem {
    SqSystem sys; // first, so the table's pointer is the record's pointer
    Input* input;
    SqFile file;
};

InputSystem* Self(SqSystem* sys) {
    return reinterpret_cast<InputSystem*>(sys);
}

SqFile* OpenInput(SqSystem* sys, const char*) {
    InputSystem* s = Self(sys);
    return s->input->seek(s->input->param, 0) == 0 ? &s->file : nullptr;
}

SqFile* NoOutput(SqSystem*, const char*) {
    return nullptr;
}

int32_t ReadInput(SqSystem* sys, SqFile*, void* buffer, uint32_t size) {
    Input* in = Self(sys)->input;
    int64_t n = in->read(in->param, buffer, size);
    return n < 0 || n > static_cast<int64_t>(size) ? -1 : static_cast<int32_t>(n);
}

int NoWrite(SqSystem*, SqFile*, const void*, uint32_t) {
    return 0;
}

int SeekInput(SqSystem* sys, SqFile*, uint32_t offset) {
    Input* in = Self(sys)->input;
    return in->seek(in->param, offset) == 0;
}

int NoTruncate(SqSystem*, SqFile*) {
    return 0;
}

int NoTime(SqSystem*, SqFile*, uint16_t, uint16_t) {
    return 0;
}

void CloseInput(SqSystem*, SqFile*) {}

void* Alloc(SqSystem*, uint32_t size) {
    return std::malloc(size);
}

void Free(SqSystem*, void* block) {
    std::free(block);
}

void NoReport(SqSystem*, SqOutcome, const char*) {}

void InitInputSystem(InputSystem* s, Input* input) {
    s->sys = {OpenInput, NoOutput,   ReadInput, NoWrite, SeekInput, NoTruncate,
              NoTime,    CloseInput, Alloc,     Free,    NoReport};
    s->input = input;
}

// One member's bytes as they are decoded, to whatever the call wants them.
using ByteSink = MemberSink;

} // namespace

struct sq_reader {
    Input input;
    InputSystem system;
    NameStyle names;
    int kind = 0;
    std::string path;   // by path: the file, for its time and an LZ file's name
    std::string lzName; // the member name of an LZ packed file
    // Archives and LZ packed files alike; made once the input is known.
    std::unique_ptr<MemberStream> stream;
    StreamMember current;
    bool ended = false; // sq_next said SQ_END or ended on damage
    // The current member.
    bool haveMember = false;
    bool memberRead = false; // its data were consumed (read, tested or extracted)
    std::string storedName;
    std::string name;
    sq_member info = {};
    std::string cause;
    // A pull read in progress (sq_read): the member decodes on a thread of its own, handing
    // over one block at a time.
    struct Pull;
    std::unique_ptr<Pull> pull;
};

struct sq_reader::Pull {
    std::mutex lock;
    std::condition_variable changed;
    const uint8_t* data = nullptr; // the block the decoder handed over, not yet all taken
    size_t left = 0;
    bool wanted = false; // sq_read waits for the next block: the decoder may go on
    bool done = false;
    bool cancelled = false;
    int status = SQ_OK;
    std::string cause;
    std::thread thread;
};

namespace {

HandleSet<sq_reader>& Readers() {
    static HandleSet<sq_reader> readers;
    return readers;
}

std::string ReadCause(const sq_reader* r) {
    std::string cause = SqOutcomeCause(SQ_OUTCOME_READ_FAILED);
    if (r->input.lastError != 0)
        cause += std::string(": ") + std::strerror(r->input.lastError);
    return cause;
}

int Fail(sq_reader* r, int status, const std::string& cause) {
    r->cause = cause;
    return status;
}

int Fail(sq_reader* r, int status) {
    return Fail(r, status, sq_strerror(status));
}

bool OptionsUsable(const sq_options* o) {
    return o == nullptr ||
           (o->struct_size == sizeof(sq_options) && o->api_version == SQ_API_VERSION);
}

bool MemberUsable(const sq_member* m) {
    return m != nullptr && m->struct_size == sizeof(sq_member) && m->api_version == SQ_API_VERSION;
}

// Decides what the input is (an LZ packed file or an archive) and gets it ready to walk.
int Begin(sq_reader* r) {
    InitInputSystem(&r->system, &r->input);
    r->stream.reset(new (std::nothrow) MemberStream);
    if (!r->stream)
        return Fail(r, SQ_NO_MEMORY);
    StreamOptions options;
    options.lzName = r->lzName;
    // The path names an LZ packed file's member; memory and callbacks have none.
    SqOutcome begun = r->stream->Open(&r->system.sys, r->path, options);
    if (begun != SQ_OUTCOME_OK) {
        if (begun == SQ_OUTCOME_READ_FAILED)
            return Fail(r, SQ_READ_FAILED, ReadCause(r));
        return Fail(r, static_cast<int>(begun), SqOutcomeCause(begun));
    }
    r->kind = r->stream->IsLzFile() ? SQ_KIND_LZ : SQ_KIND_ARCHIVE;
    return SQ_OK;
}

// What every sq_open_* checks first: where the handle goes, the arguments, the options'
// record. On success *r is a new reader for the caller to fill in.
int NewReader(bool argumentsGiven, const sq_options* o, sq_reader** out,
              std::unique_ptr<sq_reader>* r) {
    if (out == nullptr)
        return SQ_INVALID_ARGUMENT;
    *out = nullptr;
    if (!argumentsGiven)
        return SQ_INVALID_ARGUMENT;
    if (!OptionsUsable(o))
        return SQ_VERSION_MISMATCH;
    r->reset(new (std::nothrow) sq_reader);
    return *r ? SQ_OK : SQ_NO_MEMORY;
}

// Takes the options, decides what the input is and hands out the handle; a reader that
// cannot begin is closed again (with whatever it opened).
int Open(std::unique_ptr<sq_reader> r, const sq_options* o, sq_reader** out) {
    if (o != nullptr) {
        r->names.codePage = o->code_page;
        r->names.raw = o->raw_names != 0;
        if (o->lz_name != nullptr)
            r->lzName = o->lz_name;
    }
    sq_reader* opened = r.release();
    Readers().Add(opened);
    int status = !opened->names.raw && !CodePageKnown(opened->names.codePage) ? SQ_INVALID_ARGUMENT
                                                                              : Begin(opened);
    if (status != SQ_OK) {
        sq_close(opened);
        return status;
    }
    *out = opened;
    return SQ_OK;
}

} // namespace

extern "C" {

SQ_API void sq_options_init(sq_options* o) {
    if (o == nullptr)
        return;
    *o = sq_options{};
    o->struct_size = sizeof(sq_options);
    o->api_version = SQ_API_VERSION;
    o->code_page = 1252;
}

SQ_API void sq_member_init(sq_member* m) {
    if (m == nullptr)
        return;
    *m = sq_member{};
    m->struct_size = sizeof(sq_member);
    m->api_version = SQ_API_VERSION;
}

SQ_API int sq_open_path(const char* path, const sq_options* o, sq_reader** out) {
    std::unique_ptr<sq_reader> r;
    if (int status = NewReader(path != nullptr, o, out, &r))
        return status;
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return SQ_CANNOT_OPEN;
    r->input.file = std::fopen(path, "rb");
    if (r->input.file == nullptr)
        return SQ_CANNOT_OPEN;
    r->input.read = ReadFile;
    r->input.seek = SeekFile;
    r->input.param = &r->input;
    r->path = path;
    return Open(std::move(r), o, out);
}

SQ_API int sq_open_memory(const void* data, size_t size, const sq_options* o, sq_reader** out) {
    std::unique_ptr<sq_reader> r;
    if (int status = NewReader(data != nullptr || size == 0, o, out, &r))
        return status;
    r->input.memory = static_cast<const uint8_t*>(data);
    r->input.memorySize = size;
    r->input.read = ReadMemory;
    r->input.seek = SeekMemory;
    r->input.param = &r->input;
    return Open(std::move(r), o, out);
}

SQ_API int sq_open_callbacks(sq_read_fn read, sq_seek_fn seek, void* param, const sq_options* o,
                             sq_reader** out) {
    std::unique_ptr<sq_reader> r;
    if (int status = NewReader(read != nullptr && seek != nullptr, o, out, &r))
        return status;
    r->input.read = read;
    r->input.seek = seek;
    r->input.param = param;
    return Open(std::move(r), o, out);
}

} // extern "C"

namespace {

// Ends a pull read that is still going: the decoder's thread is told to stop handing over
// bytes and is waited for (it still reads the rest of the member's data).
void StopPull(sq_reader* r) {
    if (!r->pull)
        return;
    {
        std::lock_guard<std::mutex> hold(r->pull->lock);
        r->pull->cancelled = true;
    }
    r->pull->changed.notify_all();
    if (r->pull->thread.joinable())
        r->pull->thread.join();
    r->pull.reset();
}

} // namespace

extern "C" SQ_API int sq_close(sq_reader* r) {
    if (!Readers().Remove(r))
        return SQ_BAD_HANDLE;
    StopPull(r);
    r->stream.reset(); // before the file it reads
    if (r->input.file != nullptr)
        std::fclose(r->input.file);
    delete r;
    return SQ_OK;
}

extern "C" SQ_API int sq_reader_kind(const sq_reader* r) {
    return Readers().Contains(r) ? r->kind : 0;
}

extern "C" SQ_API const char* sq_reader_cause(const sq_reader* r) {
    return Readers().Contains(r) ? r->cause.c_str() : "";
}

namespace {

// Fills the member's names: the stored bytes, and the file name they become (or why not).
void NameCurrent(sq_reader* r, const char* field) {
    r->storedName = RawMemberName(field);
    r->name.clear();
    r->info.stored_name = r->storedName.c_str();
    r->info.name = nullptr;
    if (const char* reason = RefusedNameReason(field)) {
        r->info.name_status = IsPlainMemberName(field) ? SQ_BAD_NAME : SQ_UNSAFE_NAME;
        r->cause = reason;
        return;
    }
    std::string why;
    if (!FileNameOf(r->storedName, r->names, &r->name, &why)) {
        r->info.name_status = SQ_BAD_NAME;
        r->cause = why;
        return;
    }
    r->info.name_status = SQ_OK;
    r->info.name = r->name.c_str();
}

// The one member of an LZ packed file: its name comes from the file's (or the caller's).
int NextLz(sq_reader* r) {
    if (!r->stream->Next(&r->current))
        return SQ_END;
    const std::string& unpacked = r->current.lzName;
    char field[SQ_NAME_FIELD_SIZE] = {};
    std::memcpy(field, unpacked.data(), std::min(unpacked.size(), sizeof field - 1));
    // A name longer than an archive's field is still the file's name: it is shown whole.
    NameCurrent(r, field);
    if (unpacked.size() >= sizeof field) {
        r->storedName = unpacked;
        r->info.stored_name = r->storedName.c_str();
        if (r->info.name_status == SQ_OK && IsPlainFileName(unpacked)) {
            r->name = unpacked;
            r->info.name = r->name.c_str();
        }
    }
    r->info.header_status = SQ_OK;
    r->info.method = SQ_LZ_PACKED;
    r->info.size = r->current.lzSize;
    r->info.crc32 = 0;
    struct stat st;
    if (r->input.file != nullptr && fstat(fileno(r->input.file), &st) == 0) {
        r->info.stored_size = st.st_size > LZ_HEADER_SIZE ? st.st_size - LZ_HEADER_SIZE : 0;
        // Packed files carry no time: the file's own stands for it, as lsz shows it.
        struct tm parts;
        time_t t = st.st_mtime;
        if (localtime_r(&t, &parts) != nullptr && parts.tm_year >= 80) {
            r->info.dos_date = static_cast<uint16_t>(((parts.tm_year - 80) << 9) |
                                                     ((parts.tm_mon + 1) << 5) | parts.tm_mday);
            r->info.dos_time = static_cast<uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) |
                                                     (parts.tm_sec / 2));
        }
    } else if (r->input.memory != nullptr) {
        r->info.stored_size = r->input.memorySize - LZ_HEADER_SIZE;
    }
    return SQ_OK;
}

int NextArchive(sq_reader* r) {
    if (r->ended)
        return SQ_END;
    SqOutcome verdict;
    if (!r->stream->Next(&r->current, &verdict)) {
        r->ended = true;
        SqOutcome end = r->stream->End();
        // A cut last member whose data were read has been reported with it already.
        if (end == SQ_OUTCOME_OK || (end == SQ_OUTCOME_DATA_CUT_SHORT && r->memberRead))
            return SQ_END;
        return Fail(r, static_cast<int>(end), SqOutcomeCause(end));
    }
    const StreamMember& m = r->current;
    NameCurrent(r, m.header.memberName);
    r->info.header_status = static_cast<int>(verdict);
    r->info.method = m.header.method == SQ_METHOD_EXPLODED ? static_cast<int>(SQ_IMPLODED)
                     : m.header.method == SQ_METHOD_STORED ? static_cast<int>(SQ_STORED)
                                                           : static_cast<int>(m.header.method);
    r->info.stored_size = m.header.storedSize;
    r->info.size = m.header.method == SQ_METHOD_STORED ? m.header.storedSize : 0;
    r->info.crc32 = m.header.storedCrc;
    r->info.dos_date = m.header.dosDate;
    r->info.dos_time = m.header.dosTime;
    return SQ_OK;
}

} // namespace

extern "C" SQ_API int sq_next(sq_reader* r, sq_member* m) {
    if (!Readers().Contains(r))
        return SQ_BAD_HANDLE;
    if (!MemberUsable(m))
        return m == nullptr ? SQ_INVALID_ARGUMENT : SQ_VERSION_MISMATCH;
    StopPull(r);
    r->cause.clear();
    uint32_t size = r->info.struct_size, version = r->info.api_version;
    r->info = sq_member{};
    r->info.struct_size = size;
    r->info.api_version = version;
    r->haveMember = false;
    int status = r->kind == SQ_KIND_LZ ? NextLz(r) : NextArchive(r);
    if (status != SQ_OK)
        return status;
    r->haveMember = true;
    r->memberRead = false;
    r->info.struct_size = m->struct_size;
    r->info.api_version = m->api_version;
    *m = r->info;
    return SQ_OK;
}

extern "C" SQ_API int sq_stat(sq_reader* r, sq_member* m) {
    if (!Readers().Contains(r))
        return SQ_BAD_HANDLE;
    if (!MemberUsable(m))
        return m == nullptr ? SQ_INVALID_ARGUMENT : SQ_VERSION_MISMATCH;
    if (!r->haveMember)
        return Fail(r, SQ_NO_MEMBER);
    if (r->pull)
        return Fail(r, SQ_INVALID_ARGUMENT, "the member is being read");
    *m = r->info;
    return SQ_OK;
}

namespace {

// Decodes the current member into sink (null: check only) and says what became of it, with
// the cause in r->cause. The member counts as read from then on.
int DecodeCurrent(sq_reader* r, MemberSink* sink, std::string* cause) {
    r->memberRead = true;
    r->input.lastError = 0;
    MemberResult result = r->stream->Decode(sink);
    r->info.size = result.size;
    // The input's own error says more than the stream's (it knows no errno of callbacks).
    if (result.outcome == SQ_OUTCOME_READ_FAILED)
        result.sysError = r->input.lastError;
    *cause = MemberCause(result);
    if (r->kind != SQ_KIND_LZ || result.outcome != SQ_OUTCOME_DECODER_FAILED)
        return static_cast<int>(result.outcome);
    // An LZ packed file's damage, in the API's statuses: cut short, of a mode not known, or
    // running on past its stated size.
    switch (result.lz) {
    case LZ_TRUNCATED:
        return SQ_DATA_CUT_SHORT;
    case LZ_UNKNOWN_MODE:
        return SQ_UNKNOWN_METHOD;
    default:
        return SQ_DAMAGED_DATA;
    }
}

int NeedMember(sq_reader* r) {
    if (!r->haveMember)
        return Fail(r, SQ_NO_MEMBER);
    if (r->info.header_status != SQ_OK)
        return Fail(r, r->info.header_status, sq_strerror(r->info.header_status));
    if (r->memberRead && !r->pull)
        return Fail(r, SQ_NO_MEMBER, "the member's data were read already");
    return SQ_OK;
}

// Hands the decoder's blocks to sq_read on the caller's thread, one at a time. The decoder
// goes on only while sq_read waits for more, so the input is read only within the caller's
// calls, never behind its back.
struct PullSink : MemberSink {
    sq_reader::Pull* pull;
    bool Take(const uint8_t* data, size_t size) override {
        std::unique_lock<std::mutex> hold(pull->lock);
        pull->data = data;
        pull->left = size;
        pull->wanted = false;
        pull->changed.notify_all();
        pull->changed.wait(hold, [this] { return pull->wanted || pull->cancelled; });
        return !pull->cancelled;
    }
};

} // namespace

extern "C" SQ_API int sq_read(sq_reader* r, void* buffer, size_t size, size_t* got) {
    if (!Readers().Contains(r))
        return SQ_BAD_HANDLE;
    if (got == nullptr || (buffer == nullptr && size != 0))
        return SQ_INVALID_ARGUMENT;
    *got = 0;
    if (int status = NeedMember(r))
        return status;
    if (!r->pull) {
        if (r->memberRead)
            return SQ_OK; // read to its end already
        r->pull.reset(new sq_reader::Pull);
        sq_reader::Pull* pull = r->pull.get();
        r->memberRead = true;
        pull->thread = std::thread([r, pull] {
            PullSink sink;
            sink.pull = pull;
            std::string cause;
            int status = DecodeCurrent(r, &sink, &cause);
            std::lock_guard<std::mutex> hold(pull->lock);
            pull->status = status;
            pull->cause = cause;
            pull->done = true;
            pull->changed.notify_all();
        });
    }
    sq_reader::Pull* pull = r->pull.get();
    std::unique_lock<std::mutex> hold(pull->lock);
    if (pull->left == 0 && !pull->done) {
        pull->wanted = true;
        pull->changed.notify_all();
        pull->changed.wait(hold, [pull] { return pull->left > 0 || pull->done; });
    }
    if (pull->left > 0) {
        size_t n = std::min(size, pull->left);
        std::memcpy(buffer, pull->data, n);
        pull->data += n;
        pull->left -= n;
        *got = n;
        return SQ_OK;
    }
    int status = pull->status;
    std::string cause = pull->cause;
    hold.unlock();
    pull->thread.join();
    // The member is read; a later sq_read gives its end again.
    r->pull.reset();
    return status == SQ_OK ? SQ_OK : Fail(r, status, cause);
}

extern "C" SQ_API int sq_test(sq_reader* r) {
    if (!Readers().Contains(r))
        return SQ_BAD_HANDLE;
    if (int status = NeedMember(r))
        return status;
    std::string cause;
    int status = DecodeCurrent(r, nullptr, &cause);
    return status == SQ_OK ? SQ_OK : Fail(r, status, cause);
}

namespace {

// The member into dir through the safe destination: a new temporary file there, renamed
// over the name once it passed its check.
int ExtractCurrent(sq_reader* r, OutputDir* out, int flags) {
    if (int status = NeedMember(r))
        return status;
    if (r->info.name_status != SQ_OK)
        return Fail(r, r->info.name_status, r->cause);
    std::string name = r->name;
    if (flags & SQ_EXTRACT_LOWERCASE) {
        NameStyle lower = r->names;
        lower.lower = true;
        std::string why;
        FileNameOf(r->storedName, lower, &name, &why);
        if (r->kind == SQ_KIND_LZ && name.empty())
            name = r->name;
    }
    OutputDir::Entry existing = out->Probe(name);
    if (existing == OutputDir::ENTRY_DIRECTORY)
        return Fail(r, SQ_CANNOT_CREATE, "a directory of that name is in the way");
    if (existing != OutputDir::ENTRY_NONE && (flags & SQ_EXTRACT_KEEP_EXISTING)) {
        r->memberRead = true;
        return Fail(r, SQ_EXISTS);
    }
    OutputFile file;
    int err = 0;
    if (!out->CreateTemp(&file, &err)) {
        r->memberRead = true;
        return Fail(r, SQ_CANNOT_CREATE,
                    std::string(SqOutcomeCause(SQ_OUTCOME_CANNOT_CREATE)) + ": " +
                        SystemErrorText(err));
    }
    std::string cause;
    int status = DecodeCurrent(r, &file, &cause);
    if (status != SQ_OK && !(flags & SQ_EXTRACT_KEEP_BROKEN)) {
        out->Discard(&file);
        return Fail(r, status, cause);
    }
    time_t when;
    TimeMode mode = (flags & SQ_EXTRACT_UTC_TIMES) ? TIMES_UTC : TIMES_LOCAL;
    bool dated = (r->info.dos_date != 0 || r->kind == SQ_KIND_ARCHIVE) &&
                 PosixFromDos(r->info.dos_date, r->info.dos_time, mode, &when);
    if (!out->Commit(&file, name, dated ? &when : nullptr, &err))
        return Fail(r, SQ_WRITE_FAILED,
                    std::string(SqOutcomeCause(SQ_OUTCOME_WRITE_FAILED)) + ": " +
                        SystemErrorText(err));
    return status == SQ_OK ? SQ_OK : Fail(r, status, cause);
}

int OpenDestination(sq_reader* r, const char* dir, OutputDir* out) {
    int err = 0;
    if (!out->Open(dir != nullptr ? dir : "", &err))
        return Fail(r, SQ_CANNOT_CREATE,
                    std::string("cannot open the destination: ") + SystemErrorText(err));
    return SQ_OK;
}

} // namespace

extern "C" SQ_API int sq_extract(sq_reader* r, const char* dir, int flags) {
    if (!Readers().Contains(r))
        return SQ_BAD_HANDLE;
    if (int status = NeedMember(r))
        return status;
    OutputDir out;
    if (int status = OpenDestination(r, dir, &out))
        return status;
    return ExtractCurrent(r, &out, flags);
}

extern "C" SQ_API int sq_extract_all(sq_reader* r, const char* dir, int flags, unsigned* extracted,
                                     unsigned* failed) {
    if (!Readers().Contains(r))
        return SQ_BAD_HANDLE;
    unsigned good = 0, bad = 0;
    int first = SQ_OK;
    std::string firstCause;
    OutputDir out;
    int status = OpenDestination(r, dir, &out);
    if (status == SQ_OK) {
        sq_member m;
        sq_member_init(&m);
        while ((status = sq_next(r, &m)) == SQ_OK) {
            int one = ExtractCurrent(r, &out, flags);
            if (one == SQ_OK) {
                ++good;
                continue;
            }
            ++bad;
            if (first == SQ_OK) {
                first = one;
                firstCause = r->cause;
            }
        }
        if (status == SQ_END)
            status = SQ_OK;
    }
    if (extracted != nullptr)
        *extracted = good;
    if (failed != nullptr)
        *failed = bad;
    if (first != SQ_OK)
        return Fail(r, first, firstCause);
    return status;
}
