// SPDX-License-Identifier: MIT
#include "medium_files.h"

#include <cerrno>
#include <cstring>

namespace {

struct Source {
    SqSystem* sys;
    SqFile* file;
    uint64_t read;
};

int32_t ReadSource(void* user, void* buffer, uint32_t size) {
    auto* s = static_cast<Source*>(user);
    int32_t n = s->sys->read(s->sys, s->file, buffer, size);
    if (n > 0)
        s->read += static_cast<uint64_t>(n);
    return n;
}

int AppendToVector(void* user, const void* buffer, uint32_t size) {
    auto* v = static_cast<std::vector<uint8_t>*>(user);
    const auto* p = static_cast<const uint8_t*>(buffer);
    v->insert(v->end(), p, p + size);
    return 1;
}

} // namespace

bool ReadWholeFile(SqSystem* sys, const std::string& path, uint64_t limit,
                   std::vector<uint8_t>* data, std::string* err) {
    data->clear();
    SqFile* f = sys->openRead(sys, path.c_str());
    if (f == nullptr) {
        *err = "cannot open";
        return false;
    }
    uint8_t block[65536];
    bool ok = true;
    for (;;) {
        int32_t n = sys->read(sys, f, block, sizeof block);
        if (n < 0) {
            *err = "cannot read";
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (data->size() + static_cast<uint64_t>(n) > limit) {
            *err = "larger than " + std::to_string(limit) + " bytes";
            ok = false;
            break;
        }
        data->insert(data->end(), block, block + n);
    }
    sys->close(sys, f);
    return ok;
}

LzFileContent ExpandLzFileFrom(SqSystem* sys, const std::string& path) {
    LzFileContent c;
    SqFile* f = sys->openRead(sys, path.c_str());
    if (f == nullptr) {
        c.readError = ENOENT;
        c.outcome = LZ_READ_FAILED;
        return c;
    }
    Source s{sys, f, 0};
    LzSource source{ReadSource, &s};
    LzSink sink{AppendToVector, &c.data};
    LzExpandResult result;
    c.outcome = LzExpand(&source, &sink, &result);
    c.header = result.header;
    c.packedSize = s.read;
    if (c.outcome == LZ_READ_FAILED)
        c.readError = EIO;
    sys->close(sys, f);
    return c;
}

int32_t ReadLinesFrom(void* source, void* buffer, uint32_t size) {
    auto* s = static_cast<SystemFileSource*>(source);
    return s->sys->read(s->sys, s->file, buffer, size);
}
