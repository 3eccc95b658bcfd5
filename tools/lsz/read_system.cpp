#include "read_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <vector>

// The archive, read through a buffer of its own: the walker reads headers and the decoder
// reads 2 KB at a time, and the reads in large blocks are what keeps extraction near the
// speed of a copy. The stream itself is unbuffered, so a block is one system call.
struct SqFile {
    FILE* f;
    std::vector<uint8_t> buffer; // the file's bytes from filePos - end to filePos
    size_t at = 0;               // next byte of buffer to hand out
    size_t end = 0;              // bytes held
    uint64_t filePos = 0;        // where the stream stands
};

namespace {

// A read with nothing ahead announced still takes a header and the start of a small member.
constexpr size_t kSmallBlock = 16 * 1024;
constexpr size_t kLargeBlock = 256 * 1024;

// Reads size bytes, fewer only at the end of the file; -1 on an error.
int64_t ReadBuffered(ReadSystem* r, SqFile* file, uint8_t* out, size_t size) {
    size_t copied = 0;
    while (copied < size) {
        if (file->at < file->end) {
            size_t n = std::min(size - copied, file->end - file->at);
            std::memcpy(out + copied, file->buffer.data() + file->at, n);
            file->at += n;
            copied += n;
            continue;
        }
        size_t want = size - copied;
        size_t block = static_cast<size_t>(
            std::min<uint64_t>(kLargeBlock, std::max<uint64_t>(r->readAhead, kSmallBlock)));
        size_t n;
        if (want >= block) {
            n = std::fread(out + copied, 1, want, file->f); // straight in: nothing to keep
            copied += n;
            file->at = file->end = 0;
        } else {
            file->buffer.resize(std::max(file->buffer.size(), block));
            n = std::fread(file->buffer.data(), 1, block, file->f);
            file->at = 0;
            file->end = n;
        }
        file->filePos += n;
        if (std::ferror(file->f)) {
            return -1;
        }
        if (n == 0) {
            break;
        }
    }
    return static_cast<int64_t>(copied);
}

ReadSystem* Self(SqSystem* sys) {
    return reinterpret_cast<ReadSystem*>(sys);
}

SqFile* OpenRead(SqSystem* sys, const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        Self(sys)->lastError = errno;
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    Self(sys)->position = 0;
    Self(sys)->readAhead = 0;
    SqFile* file = new SqFile;
    file->f = f;
    return file;
}

// lsz writes its outputs itself: the walker is never asked to.
SqFile* OpenOutput(SqSystem*, const char*) {
    return nullptr;
}

int32_t Read(SqSystem* sys, SqFile* file, void* buffer, uint32_t size) {
    ReadSystem* r = Self(sys);
    int64_t got = ReadBuffered(r, file, static_cast<uint8_t*>(buffer), size);
    if (got < 0) {
        r->lastError = errno;
        return -1;
    }
    size_t n = static_cast<size_t>(got);
    r->readAhead -= std::min<uint64_t>(r->readAhead, n);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < n && r->headWanted > 0; ++i, --r->headWanted) {
        r->head[r->headSize++] = bytes[i];
    }
    r->position += n;
    if (r->onRead) {
        r->onRead(r->position);
    }
    return static_cast<int32_t>(n);
}

int Write(SqSystem*, SqFile*, const void*, uint32_t) {
    return 0;
}

int Seek(SqSystem* sys, SqFile* file, uint32_t offset) {
    ReadSystem* r = Self(sys);
    const uint64_t held = file->filePos - file->end;
    if (offset != r->position) {
        r->readAhead = 0; // what was announced was for where the reading stood
    }
    if (offset >= held && offset <= file->filePos) {
        file->at = static_cast<size_t>(offset - held); // within the bytes held
    } else {
        if (std::fseek(file->f, static_cast<long>(offset), SEEK_SET) != 0) {
            r->lastError = errno;
            return 0;
        }
        file->filePos = offset;
        file->at = file->end = 0;
    }
    r->position = offset;
    return 1;
}

int Truncate(SqSystem*, SqFile*) {
    return 0;
}

int SetDosTime(SqSystem*, SqFile*, uint16_t, uint16_t) {
    return 0;
}

void Close(SqSystem*, SqFile* file) {
    std::fclose(file->f);
    delete file;
}

void* Alloc(SqSystem*, uint32_t size) {
    return std::malloc(size);
}

void Free(SqSystem*, void* block) {
    std::free(block);
}

void Message(SqSystem*, uint32_t, const char*) {}

} // namespace

void InitReadSystem(ReadSystem* r) {
    SqSystem& s = r->sys;
    s.openRead = OpenRead;
    s.openOutput = OpenOutput;
    s.read = Read;
    s.write = Write;
    s.seek = Seek;
    s.truncate = Truncate;
    s.setDosTime = SetDosTime;
    s.close = Close;
    s.alloc = Alloc;
    s.free = Free;
    s.message = Message;
}
