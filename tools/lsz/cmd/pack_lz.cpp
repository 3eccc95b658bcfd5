// SPDX-License-Identifier: MIT
#include "lsz/cmd/pack_lz.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utime.h>

#include "dest/beside.h"
#include "lsz/diagnostics.h"
#include "lsz/exit_codes.h"
#include "names/names.h"
#include "writer/archive_writer.h"

namespace {

// Packs a whole file into the LZ format in memory, then writes it beside its destination and
// renames it over that name. PackLzBytes refuses data over LZ_MAX_PACK_SIZE and collects LzPack's
// output through AppendToVector, which appends each chunk to the caller's vector and always
// returns 1. PackLzFileCommand reads the input and its time, packs it, writes a temporary file
// carrying that time, and moves it over the target; on any failure it removes the temporary and
// returns LSZ_EXIT_IO.
int AppendToVector(void* user, const void* buffer, uint32_t size) {
    auto* v = static_cast<std::vector<uint8_t>*>(user);
    const auto* p = static_cast<const uint8_t*>(buffer);
    v->insert(v->end(), p, p + size);
    return 1;
}

} // namespace

LzOutcome PackLzBytes(const std::vector<uint8_t>& data, uint8_t lastChar,
                      std::vector<uint8_t>* out) {
    // Refused before packing, since LzPack takes the size as a uint32_t.
    if (data.size() > LZ_MAX_PACK_SIZE)
        return LZ_TOO_BIG;
    auto work = std::make_unique<LzPackWork>();
    LzSink sink{AppendToVector, out};
    return LzPack(data.data(), static_cast<uint32_t>(data.size()), lastChar, work.get(), &sink);
}

int PackLzFileCommand(const std::string& packedPath, const std::string& file, bool quiet) {
    std::vector<uint8_t> data;
    time_t mtime = 0;
    std::string why;
    if (!ReadInputFile(file, &data, &mtime, &why)) {
        SayError(why);
        return LSZ_EXIT_IO;
    }
    std::string base = BaseName(file);
    // For "MFC30.DLL" this is 'L'; an empty base name gives 0.
    uint8_t lastChar = base.empty() ? 0 : static_cast<uint8_t>(base.back());
    std::vector<uint8_t> packed;
    LzOutcome o = PackLzBytes(data, lastChar, &packed);
    if (o != LZ_OK) {
        ComplainArchive(file, LzOutcomeText(o));
        return LSZ_EXIT_IO;
    }
    // Written beside its final name and renamed over it once complete, so a failure leaves
    // an older file of that name as it was.
    std::string temp;
    FILE* out = OpenTempIn(DirName(packedPath), &temp);
    if (out == nullptr) {
        ComplainArchive(packedPath, std::strerror(errno));
        return LSZ_EXIT_IO;
    }
    int saved = 0;
    // A short write that leaves errno unset is still a failure, reported as ENOSPC.
    if (std::fwrite(packed.data(), 1, packed.size(), out) != packed.size())
        saved = errno != 0 ? errno : ENOSPC;
    // fclose flushes the buffered bytes and can fail too; only the first error is kept.
    if (std::fclose(out) != 0 && saved == 0)
        saved = errno;
    struct utimbuf times = {mtime, mtime};
    // Set even after a failed write; if it fails, the file keeps the time it was written.
    utime(temp.c_str(), &times);
    if (saved == 0 && !MoveOver(temp, packedPath))
        saved = errno;
    if (saved != 0) {
        std::remove(temp.c_str());
        ComplainArchive(packedPath, std::strerror(saved));
        return LSZ_EXIT_IO;
    }
    if (!quiet) {
        std::printf("%s -> %s: %zu -> %zu bytes\n", Printable(file).c_str(),
                    Printable(packedPath).c_str(), data.size(), packed.size());
    }
    return LSZ_EXIT_OK;
}
