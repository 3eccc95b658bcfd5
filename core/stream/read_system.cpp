// SPDX-License-Identifier: MIT
#include "stream/read_system.h"

namespace {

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

SqFile* OpenRead(SqSystem* sys, const char* path) {
    Self(sys)->position = 0;
    return Posix().openRead(sys, path);
}

int32_t Read(SqSystem* sys, SqFile* file, void* buffer, uint32_t size) {
    ReadSystem* r = Self(sys);
    int32_t n = Posix().read(sys, file, buffer, size);
    if (n < 0)
        return n;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    for (int32_t i = 0; i < n && r->headWanted > 0; ++i, --r->headWanted)
        r->head[r->headSize++] = bytes[i];
    r->position += static_cast<uint32_t>(n);
    if (r->onRead)
        r->onRead(r->position);
    return n;
}

int Seek(SqSystem* sys, SqFile* file, uint32_t offset) {
    if (!Posix().seek(sys, file, offset))
        return 0;
    Self(sys)->position = offset;
    return 1;
}

} // namespace

void InitReadSystem(ReadSystem* r) {
    InitPosixSystem(&r->posix);
    r->posix.windowsPaths = 0;
    r->posix.sys.openRead = OpenRead;
    r->posix.sys.read = Read;
    r->posix.sys.seek = Seek;
}
