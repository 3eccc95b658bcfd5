// SPDX-License-Identifier: MIT
#include "stream/read_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A read with nothing ahead announced still takes a header and the start of a small member.
constexpr size_t kSmallBlock = 16 * 1024;
constexpr size_t kLargeBlock = 256 * 1024;

ReadSystem* Self(SqSystem* sys) {
    return reinterpret_cast<ReadSystem*>(sys);
}

// The POSIX table's own operations, which these wrap.
const SqSystem& Posix() {
    static const SqSystem table = [] {
        PosixSystem posix;
        InitPosixSystem(&posix);
        return posix.sys;
    }();
    return table;
}

// The table the reads go to, and the record it takes as its own.
struct Below {
    const SqSystem* table;
    SqSystem* self;
};

Below Under(ReadSystem* r) {
    return r->under != nullptr ? Below{r->under, r->under} : Below{&Posix(), &r->posix.sys};
}

int32_t ReadUnder(ReadSystem* r, SqFile* file, void* out, uint32_t size) {
    Below b = Under(r);
    int32_t n = b.table->read(b.self, file, out, size);
    if (n < 0 && r->under != nullptr && r->posix.lastError == 0)
        r->posix.lastError = EIO; // another system gives no errno
    return n;
}

// Reads size bytes of the file through the buffer, fewer only at its end; -1 on an error.
int64_t ReadBuffered(ReadSystem* r, SqFile* file, uint8_t* out, size_t size) {
    size_t copied = 0;
    while (copied < size) {
        if (r->at < r->end) {
            size_t n = std::min(size - copied, r->end - r->at);
            std::memcpy(out + copied, r->buffer.data() + r->at, n);
            r->at += n;
            copied += n;
            continue;
        }
        size_t want = size - copied;
        size_t block = static_cast<size_t>(
            std::min<uint64_t>(kLargeBlock, std::max<uint64_t>(r->readAhead, kSmallBlock)));
        int32_t n;
        if (want >= block) {
            // Straight into the caller's buffer: there is nothing to keep.
            n = ReadUnder(r, file, out + copied, static_cast<uint32_t>(want));
            if (n > 0)
                copied += static_cast<size_t>(n);
            r->at = r->end = 0;
        } else {
            r->buffer.resize(std::max(r->buffer.size(), block));
            n = ReadUnder(r, file, r->buffer.data(), static_cast<uint32_t>(block));
            r->at = 0;
            r->end = n > 0 ? static_cast<size_t>(n) : 0;
        }
        if (n < 0)
            return -1;
        r->filePos += static_cast<uint64_t>(n);
        if (n == 0)
            break;
    }
    return static_cast<int64_t>(copied);
}

SqFile* OpenRead(SqSystem* sys, const char* path) {
    ReadSystem* r = Self(sys);
    r->position = r->readAhead = r->filePos = 0;
    r->at = r->end = 0;
    Below b = Under(r);
    SqFile* f = b.table->openRead(b.self, path);
    if (f == nullptr && r->under != nullptr)
        r->posix.lastError = ENOENT;
    return f;
}

void Close(SqSystem* sys, SqFile* file) {
    Below b = Under(Self(sys));
    b.table->close(b.self, file);
}

int32_t Read(SqSystem* sys, SqFile* file, void* buffer, uint32_t size) {
    ReadSystem* r = Self(sys);
    int64_t got = ReadBuffered(r, file, static_cast<uint8_t*>(buffer), size);
    if (got < 0)
        return -1;
    size_t n = static_cast<size_t>(got);
    r->readAhead -= std::min<uint64_t>(r->readAhead, n);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < n && r->headWanted > 0; ++i, --r->headWanted)
        r->head[r->headSize++] = bytes[i];
    r->position += n;
    if (r->onRead)
        r->onRead(r->position);
    return static_cast<int32_t>(n);
}

int Seek(SqSystem* sys, SqFile* file, uint32_t offset) {
    ReadSystem* r = Self(sys);
    const uint64_t held = r->filePos - r->end;
    if (offset != r->position)
        r->readAhead = 0; // what was announced was for where the reading stood
    if (offset >= held && offset <= r->filePos) {
        r->at = static_cast<size_t>(offset - held); // within the bytes held
    } else {
        Below b = Under(r);
        if (!b.table->seek(b.self, file, offset))
            return 0;
        r->filePos = offset;
        r->at = r->end = 0;
    }
    r->position = offset;
    return 1;
}

} // namespace

void InitReadSystem(ReadSystem* r) {
    InitPosixSystem(&r->posix);
    r->posix.windowsPaths = 0;
    r->posix.sys.openRead = OpenRead;
    r->posix.sys.read = Read;
    r->posix.sys.seek = Seek;
    r->posix.sys.close = Close;
}

void InitReadSystemOver(ReadSystem* r, SqSystem* under) {
    InitReadSystem(r);
    r->under = under;
}
