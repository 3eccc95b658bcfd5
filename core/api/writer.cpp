// SPDX-License-Identifier: MIT
// The writing half of sq.h: archives through the core's streaming writer, written beside
// their final name and renamed over it once complete; LZ packed files through the core's
// packer.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/handles.h"
#include "dest/beside.h"
#include "lzformat/lzformat.h"
#include "sq.h"
#include "writer/archive_writer.h"

// Handle behind the C API: the streaming writer, the final and temporary paths, member options
// fixed once at open, and the text of the last failure.
struct sq_writer {
    ArchiveWriter w;
    std::string path; // where the archive goes once complete
    std::string temp; // where it is written until then
    MemberOptions member;
    bool utcTimes = false;
    // Set only by Fail and read by sq_writer_cause; a later success leaves the previous failure
    // text in place.
    std::string cause;
};

namespace {

// Registry of live handles, so every entry point can reject a pointer it did not hand out before
// dereferencing it; open adds, close removes.
HandleSet<sq_writer>& Writers() {
    static HandleSet<sq_writer> writers;
    return writers;
}

// Stores the cause and passes the status through, so callers can write return Fail(...) in one
// step.
int Fail(sq_writer* w, int status, const std::string& cause) {
    w->cause = cause;
    return status;
}

// Levels as lsz and other archivers number them, onto the encoder's three parsers.
bool ApplyOptions(const sq_write_options& o, sq_writer* w) {
    // Every range is checked before any field of w is written, so a rejected set of options leaves
    // the writer untouched.
    if (o.level < 0 || o.level > 9 || o.window_bits < 10 || o.window_bits > 12 ||
        o.literal_mode < SQ_LITERALS_AUTO || o.literal_mode > SQ_LITERALS_ASCII)
        return false;
    if (o.level == 0) {
        w->member.method = MEMBER_STORE;
    } else {
        w->member.method = MEMBER_AUTO;
        // Levels 1 to 3 pick the fast parser, 4 to 6 the default one, 7 to 9 the best; the default
        // level 6 gives IMPLODE_LEVEL_DEFAULT.
        w->member.implode.level = o.level <= 3   ? IMPLODE_LEVEL_FAST
                                  : o.level <= 6 ? IMPLODE_LEVEL_DEFAULT
                                                 : IMPLODE_LEVEL_BEST;
    }
    w->member.implode.literalMode = o.literal_mode;
    // window_bits 10 to 12 become dictBits 4 to 6: 12 gives 6, so 64 << 6 = 4096 bytes; 10 gives
    // 1024.
    w->member.implode.dictBits = o.window_bits - 6; // 64 << dictBits bytes
    w->utcTimes = o.utc_times != 0;
    return true;
}

// The name as a member name, or why not.
int CheckName(sq_writer* w, const char* name) {
    // A null name is shown as empty quotes in the cause.
    if (name == nullptr || !IsWritableMemberName(name))
        return Fail(w, SQ_BAD_NAME,
                    std::string("'") + (name ? name : "") +
                        "' is not a member name: 1 to 18 bytes of a plain "
                        "file name");
    return SQ_OK;
}

} // namespace

extern "C" {

SQ_API void sq_write_options_init(sq_write_options* o) {
    if (o == nullptr)
        return;
    *o = sq_write_options{};
    // sq_writer_open compares these two fields against its own build to catch callers compiled
    // with another layout.
    o->struct_size = sizeof(sq_write_options);
    o->api_version = SQ_API_VERSION;
    o->level = 6;
    o->literal_mode = SQ_LITERALS_AUTO;
    o->window_bits = 12;
}

SQ_API int sq_writer_open(const char* path, const sq_write_options* o, sq_writer** out) {
    if (out == nullptr)
        return SQ_INVALID_ARGUMENT;
    *out = nullptr;
    if (path == nullptr)
        return SQ_INVALID_ARGUMENT;
    sq_write_options defaults;
    sq_write_options_init(&defaults);
    if (o == nullptr)
        o = &defaults;
    // The defaults filled in above always pass this check; only a caller's own struct can fail it.
    if (o->struct_size != sizeof(sq_write_options) || o->api_version != SQ_API_VERSION)
        return SQ_VERSION_MISMATCH;
    // nothrow turns allocation failure into SQ_NO_MEMORY, and the unique_ptr frees w on each early
    // return below.
    std::unique_ptr<sq_writer> w(new (std::nothrow) sq_writer);
    if (!w)
        return SQ_NO_MEMORY;
    if (!ApplyOptions(*o, w.get()))
        return SQ_INVALID_ARGUMENT;
    w->path = path;
    // Written through the file that was made, never reopened by its name.
    FILE* file = OpenTempIn(DirName(w->path), &w->temp);
    if (file == nullptr)
        return SQ_CANNOT_CREATE;
    if (!OpenArchiveFile(&w->w, file, w->temp)) {
        AbandonArchive(&w->w);
        return SQ_CANNOT_CREATE;
    }
    *out = w.release();
    // The handle is registered only after every step succeeded, so a failed open leaves nothing to
    // close.
    Writers().Add(*out);
    return SQ_OK;
}

SQ_API int sq_writer_add_file(sq_writer* w, const char* name, const char* file_path) {
    if (!Writers().Contains(w))
        return SQ_BAD_HANDLE;
    if (file_path == nullptr)
        return SQ_INVALID_ARGUMENT;
    // CheckName returns nonzero only on failure, so that status is returned as is.
    if (int status = CheckName(w, name))
        return status;
    if (IsArchiveBeingWritten(&w->w, file_path))
        return Fail(w, SQ_INVALID_ARGUMENT, "the archive cannot be one of its own members");
    AppendedMember added;
    // Each append outcome becomes an API status with the writer's error text as cause; any outcome
    // not listed counts as a write failure.
    switch (AppendFileMember(&w->w, name, file_path, w->utcTimes, w->member, &added)) {
    case APPEND_OK:
        return SQ_OK;
    case APPEND_REFUSED:
        return Fail(w, SQ_BAD_NAME, w->w.error);
    case APPEND_READ_FAILED:
        return Fail(w, SQ_READ_FAILED, w->w.error);
    default:
        return Fail(w, SQ_WRITE_FAILED, w->w.error);
    }
}

SQ_API int sq_writer_add_memory(sq_writer* w, const char* name, const void* data, size_t size,
                                uint16_t dos_date, uint16_t dos_time) {
    if (!Writers().Contains(w))
        return SQ_BAD_HANDLE;
    // Null data is accepted only with size 0, which adds an empty member.
    if (data == nullptr && size != 0)
        return SQ_INVALID_ARGUMENT;
    if (int status = CheckName(w, name))
        return status;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> copy(bytes, bytes + size);
    EncodedMember member;
    std::string why;
    if (!EncodeMember(name, copy, DosDateTime{dos_date, dos_time}, w->member, &member, &why))
        return Fail(w, SQ_BAD_NAME, why);
    if (!AppendMember(&w->w, member))
        return Fail(w, w->w.file == nullptr ? SQ_WRITE_FAILED : SQ_BAD_NAME, w->w.error);
    return SQ_OK;
}

SQ_API int sq_writer_close(sq_writer* w, int commit) {
    // The handle is removed before anything else, so it is invalid whatever follows and a second
    // close gets SQ_BAD_HANDLE.
    if (!Writers().Remove(w))
        return SQ_BAD_HANDLE;
    int status = SQ_OK;
    if (!commit) {
        AbandonArchive(&w->w);
    } else if (!CloseArchive(&w->w) || !MoveOver(w->temp, w->path)) {
        AbandonArchive(&w->w);
        status = SQ_WRITE_FAILED;
    }
    delete w;
    return status;
}

SQ_API const char* sq_writer_cause(const sq_writer* w) {
    // An unknown handle gets an empty string instead of a dereference.
    return Writers().Contains(w) ? w->cause.c_str() : "";
}

SQ_API int sq_lz_pack_file(const char* in_path, const char* out_path) {
    if (in_path == nullptr || out_path == nullptr)
        return SQ_INVALID_ARGUMENT;
    std::vector<uint8_t> data;
    time_t mtime = 0;
    std::string why;
    if (!ReadInputFile(in_path, &data, &mtime, &why))
        return SQ_READ_FAILED;
    // Checked before the temporary file is made, so oversized input leaves no file behind.
    if (data.size() > LZ_MAX_PACK_SIZE)
        return SQ_TOO_BIG;
    std::string base = BaseName(in_path);
    // The last byte of the input's base name goes to LzPack; an empty base name gives 0.
    uint8_t lastChar = base.empty() ? 0 : static_cast<uint8_t>(base.back());
    std::string temp;
    FILE* f = OpenTempIn(DirName(out_path), &temp);
    if (f == nullptr)
        return SQ_CANNOT_CREATE;
    struct FileSink {
        static int Write(void* user, const void* buffer, uint32_t size) {
            // Reports 1 only when all size bytes were written.
            return std::fwrite(buffer, 1, size, static_cast<FILE*>(user)) == size;
        }
    };
    auto work = std::make_unique<LzPackWork>();
    LzSink sink = {FileSink::Write, f};
    LzOutcome packed =
        LzPack(data.data(), static_cast<uint32_t>(data.size()), lastChar, work.get(), &sink);
    // fclose runs even when packing failed, so the file is always closed before the temporary is
    // moved or removed.
    bool ok = std::fclose(f) == 0 && packed == LZ_OK;
    if (!ok || !MoveOver(temp, out_path)) {
        std::remove(temp.c_str());
        // A failed MoveOver also lands here and is reported as SQ_WRITE_FAILED.
        return packed == LZ_TOO_BIG ? SQ_TOO_BIG : SQ_WRITE_FAILED;
    }
    return SQ_OK;
}

} // extern "C"
