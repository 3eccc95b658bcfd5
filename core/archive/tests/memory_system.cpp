// SPDX-License-Identifier: MIT
#include "memory_system.h"

#include <cstdlib>
#include <cstring>

// One handle per open file: path is the key into files, and pos is the offset that read, write,
// seek and truncate all share.
struct SqFile {
    std::string path;
    uint32_t pos;
};

// The cast holds because sys is the first member of MemorySystem, so both pointers have the same
// address.
static MemorySystem* Self(SqSystem* sys) {
    return reinterpret_cast<MemorySystem*>(sys);
}

// Paths use backslashes: "C:\STAGE\A.TXT" gives "C:\STAGE", and a name without one gives "", which
// dirs holds as the current directory.
static std::string ParentDir(const std::string& path) {
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

static void Log(MemorySystem* m, const std::string& what, const std::string& path = "") {
    m->events.push_back(path.empty() ? what : what + " " + path);
}

// Each handle raises openHandles and MemClose lowers it, so a test can check that it is back at
// zero.
static SqFile* Open(MemorySystem* m, const char* path) {
    ++m->openHandles;
    return new SqFile{path, 0};
}

static SqFile* MemOpenRead(SqSystem* sys, const char* path) {
    MemorySystem* m = Self(sys);
    if (!m->files.count(path))
        return nullptr;
    Log(m, "open", path);
    return Open(m, path);
}

static SqFile* MemOpenOutput(SqSystem* sys, const char* path) {
    MemorySystem* m = Self(sys);
    auto it = m->files.find(path);
    if (it == m->files.end()) {
        // A new file can be made only in a directory listed in dirs; otherwise the open fails the
        // way a missing directory would.
        if (!m->dirs.count(ParentDir(path)))
            return nullptr;
        m->files[path];
    } else {
        // An existing file is opened even when read-only, and the flag is cleared. Its old bytes
        // stay until MemTruncate cuts them.
        it->second.readOnly = false;
    }
    Log(m, "output", path);
    return Open(m, path);
}

static int32_t MemRead(SqSystem* sys, SqFile* f, void* buffer, uint32_t size) {
    MemorySystem* m = Self(sys);
    // A refused read returns -1 and leaves pos where it was.
    if (!m->faults.read.allow())
        return -1;
    const std::vector<uint8_t>& data = m->files[f->path].data;
    // A position at or past the end leaves nothing to read, so the call returns 0. With a 10-byte
    // file, pos 7 and size 5, left is 3 and n is 3.
    uint32_t left = f->pos < data.size() ? (uint32_t)data.size() - f->pos : 0;
    uint32_t n = size < left ? size : left;
    if (n)
        memcpy(buffer, data.data() + f->pos, n);
    f->pos += n;
    m->bytesRead += n;
    return (int32_t)n;
}

static int MemWrite(SqSystem* sys, SqFile* f, const void* buffer, uint32_t size) {
    MemorySystem* m = Self(sys);
    if (!m->faults.write.allow())
        return 0;
    std::vector<uint8_t>& data = m->files[f->path].data;
    // A write past the end grows the data, and any gap before it is filled with zeros.
    if (data.size() < f->pos + size)
        data.resize(f->pos + size);
    memcpy(data.data() + f->pos, buffer, size);
    f->pos += size;
    return 1;
}

static int MemSeek(SqSystem* sys, SqFile* f, uint32_t offset) {
    if (!Self(sys)->faults.seek.allow())
        return 0;
    // Any offset is accepted, even one past the end; a later read there just returns 0.
    f->pos = offset;
    return 1;
}

static int MemTruncate(SqSystem* sys, SqFile* f) {
    std::vector<uint8_t>& data = Self(sys)->files[f->path].data;
    // The file is cut at the handle's position; a file already shorter is left as it is.
    if (data.size() > f->pos)
        data.resize(f->pos);
    return 1;
}

// The raw DOS fields are stored without any check, so a test sees exactly what the core passed.
static int MemSetDosTime(SqSystem* sys, SqFile* f, uint16_t dosDate, uint16_t dosTime) {
    Log(Self(sys), "time", f->path);
    MemoryFile& file = Self(sys)->files[f->path];
    file.timeSet = true;
    file.dosDate = dosDate;
    file.dosTime = dosTime;
    return 1;
}

static void MemClose(SqSystem* sys, SqFile* f) {
    Log(Self(sys), "close", f->path);
    --Self(sys)->openHandles;
    delete f;
}

static void* MemAlloc(SqSystem* sys, uint32_t size) {
    MemorySystem* m = Self(sys);
    if (!m->faults.alloc.allow()) {
        Log(m, "alloc failed");
        return nullptr;
    }
    Log(m, "alloc");
    ++m->liveBlocks;
    // Garbage, not zeros: the decoder must not depend on a cleared work area.
    void* block = malloc(size);
    memset(block, 0xA5, size);
    return block;
}

static void MemFree(SqSystem* sys, void* block) {
    Log(Self(sys), "free");
    --Self(sys)->liveBlocks;
    free(block);
}

static void MemReport(SqSystem* sys, SqOutcome outcome, const char* subject) {
    Self(sys)->messages.push_back({outcome, subject});
    Log(Self(sys), std::string("report ") + SqOutcomeCause(outcome));
}

MemorySystem::MemorySystem() {
    sys.openRead = MemOpenRead;
    sys.openOutput = MemOpenOutput;
    sys.read = MemRead;
    sys.write = MemWrite;
    sys.seek = MemSeek;
    sys.truncate = MemTruncate;
    sys.setDosTime = MemSetDosTime;
    sys.close = MemClose;
    sys.alloc = MemAlloc;
    sys.free = MemFree;
    sys.report = MemReport;
}

std::string MemorySystem::text(const std::string& path) const {
    auto it = files.find(path);
    return it == files.end() ? std::string("<missing>")
                             : std::string(it->second.data.begin(), it->second.data.end());
}
