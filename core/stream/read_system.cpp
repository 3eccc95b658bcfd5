#include "stream/read_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

struct SqFile {
    FILE* f;
};

namespace {

ReadSystem* Self(SqSystem* sys) {
    return reinterpret_cast<ReadSystem*>(sys);
}

SqFile* OpenRead(SqSystem* sys, const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        Self(sys)->lastError = errno;
        return nullptr;
    }
    Self(sys)->position = 0;
    return new SqFile{f};
}

// lsz writes its outputs itself: the walker is never asked to.
SqFile* OpenOutput(SqSystem*, const char*) {
    return nullptr;
}

int32_t Read(SqSystem* sys, SqFile* file, void* buffer, uint32_t size) {
    ReadSystem* r = Self(sys);
    size_t n = std::fread(buffer, 1, size, file->f);
    if (n < size && std::ferror(file->f)) {
        r->lastError = errno;
        return -1;
    }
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
    if (std::fseek(file->f, static_cast<long>(offset), SEEK_SET) != 0) {
        Self(sys)->lastError = errno;
        return 0;
    }
    Self(sys)->position = offset;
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

void Report(SqSystem*, SqOutcome, const char*) {}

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
    s.report = Report;
}
