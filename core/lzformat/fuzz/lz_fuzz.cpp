// SPDX-License-Identifier: MIT
// Fuzz target for the LZ packed-file format: any file, read in pieces of any size, must
// expand to an end without writing past the size its header states (a file without the
// signature is copied whole); and the same bytes, packed, must expand back to themselves
// with their size and last character.
//
// Input layout:
//   byte 0     size of every read, 1 to 256 (byte + 1)
//   byte 1     the last character the packer records
//   the rest   the file to expand, and the data to pack
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "lzformat/lzformat.h"

namespace {

struct Pieces {
    const uint8_t* data;
    size_t size;
    size_t pos;
    uint32_t piece;
};

int32_t ReadPiece(void* user, void* buffer, uint32_t size) {
    Pieces* p = static_cast<Pieces*>(user);
    FUZZ_CHECK(size > 0);
    size_t n = std::min<size_t>({size, p->piece, p->size - p->pos});
    std::memcpy(buffer, p->data + p->pos, n);
    p->pos += n;
    return (int32_t)n;
}

int Append(void* user, const void* buffer, uint32_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    out->insert(out->end(), bytes, bytes + size);
    return 1;
}

LzOutcome Expand(const uint8_t* data, size_t size, uint32_t piece, std::vector<uint8_t>* out,
                 LzExpandResult* result) {
    Pieces pieces = {data, size, 0, piece};
    LzSource source = {ReadPiece, &pieces};
    LzSink sink = {Append, out};
    LzOutcome outcome = LzExpand(&source, &sink, result);
    FUZZ_CHECK(outcome <= LZ_TOO_BIG && outcome != LZ_READ_FAILED && outcome != LZ_WRITE_FAILED);
    FUZZ_CHECK(result->written == out->size());
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    uint32_t piece = data[0] + 1u;
    uint8_t lastChar = data[1];
    const uint8_t* file = data + 2;
    size_t fileSize = size - 2;

    // Expanding whatever the bytes are.
    std::vector<uint8_t> out;
    LzExpandResult result;
    LzOutcome outcome = Expand(file, fileSize, piece, &out, &result);
    if (!result.header.packed) {
        FUZZ_CHECK(outcome == LZ_OK);
        FUZZ_CHECK(out.size() == fileSize &&
                   (fileSize == 0 || std::memcmp(out.data(), file, fileSize) == 0));
    } else {
        FUZZ_CHECK(out.size() <= result.header.size);
        if (outcome == LZ_OK)
            FUZZ_CHECK(result.header.mode == LZ_MODE && out.size() == result.header.size);
    }

    // Packing the same bytes and expanding them back.
    std::unique_ptr<LzPackWork> work(new LzPackWork);
    std::vector<uint8_t> packed;
    LzSink sink = {Append, &packed};
    FUZZ_CHECK(LzPack(file, (uint32_t)fileSize, lastChar, work.get(), &sink) == LZ_OK);
    // Exact-size copy: a read past the packed file's end is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[packed.size()]);
    std::copy(packed.begin(), packed.end(), exact.get());
    std::vector<uint8_t> back;
    LzExpandResult again;
    FUZZ_CHECK(Expand(exact.get(), packed.size(), piece, &back, &again) == LZ_OK);
    FUZZ_CHECK(again.header.packed && again.header.size == fileSize);
    FUZZ_CHECK(again.header.lastChar == lastChar);
    FUZZ_CHECK(back.size() == fileSize &&
               (fileSize == 0 || std::memcmp(back.data(), file, fileSize) == 0));
    // Never larger than all literals: a flag byte per eight items.
    FUZZ_CHECK(packed.size() <= LZ_HEADER_SIZE + fileSize + (fileSize + 7) / 8);
    return 0;
}
