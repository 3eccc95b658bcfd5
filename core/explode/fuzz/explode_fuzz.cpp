// SPDX-License-Identifier: MIT
// Fuzz target for the explode decoder: any stream, delivered in pieces whose sizes come from
// the input, must end, keep the callback contract, and decode to the same bytes and result
// as the same stream delivered in whole 2,048-byte blocks into a work area of other garbage.
//
// Input layout:
//   byte 0        low 4 bits: k, the number of piece-size bytes that follow
//   byte 1        the byte the work area is filled with before the call
//   bytes 2..k+1  piece sizes, used in turn for the reads (see PieceSize)
//   the rest      the compressed stream, header bytes first (literal mode, dictionary bits)
#include <cstring>
#include <memory>
#include <vector>

#include "explode/explode.h"
#include "fuzz_check.h"

namespace {

// Sizes from 1 to 128 one by one, then steps of 16 up to the full block.
uint32_t PieceSize(uint8_t b) {
    return b < 128 ? b + 1u : (b - 127u) * 16u;
}

struct Delivery {
    const ExplodeWorkArea* work;
    const uint8_t* stream;
    size_t size;
    size_t pos = 0;
    const uint8_t* pieces; // piece-size bytes; none means whole blocks
    size_t pieceCount;
    // The callbacks scribble on the size words after the call, as a reader that lowers the
    // capacity to what is left does: the decoder must neither keep nor read them.
    bool scribble;
    size_t reads = 0;
    bool ended = false; // a read returned 0
    std::vector<uint8_t> output;
    std::vector<uint32_t> writeSizes;
};

uint32_t Read(uint8_t* buffer, uint32_t* size, void* param) {
    Delivery* d = static_cast<Delivery*>(param);
    FUZZ_CHECK(!d->ended);                         // no read after one that returned 0
    FUZZ_CHECK(*size == EXPLODE_INPUT_BLOCK_SIZE); // capacity set before every read
    FUZZ_CHECK(buffer == d->work->inputBlock);     // always into the work area's block
    FUZZ_CHECK(d->writeSizes.empty() || d->writeSizes.back() == 4096); // not after the last write
    uint32_t want = d->pieceCount ? PieceSize(d->pieces[d->reads % d->pieceCount])
                                  : (uint32_t)EXPLODE_INPUT_BLOCK_SIZE;
    size_t left = d->size - d->pos;
    uint32_t n = want < left ? want : (uint32_t)left;
    std::memcpy(buffer, d->stream + d->pos, n);
    d->pos += n;
    ++d->reads;
    if (n == 0)
        d->ended = true;
    if (d->scribble)
        *size = n;
    return n;
}

void Write(uint8_t* buffer, uint32_t* size, void* param) {
    Delivery* d = static_cast<Delivery*>(param);
    FUZZ_CHECK(buffer == d->work->outputArea + EXPLODE_HISTORY_SIZE);
    // Only the last write may be short, so a write after a short one breaks the order.
    FUZZ_CHECK(d->writeSizes.empty() || d->writeSizes.back() == 4096);
    FUZZ_CHECK(*size <= 4096);
    d->output.insert(d->output.end(), buffer, buffer + *size);
    d->writeSizes.push_back(*size);
    if (d->scribble)
        *size = 0x7FFFFFFF;
}

ExplodeResult Run(Delivery& d, uint8_t fill) {
    // Heap, exact size: an access outside the work area is caught.
    std::unique_ptr<ExplodeWorkArea> work(new ExplodeWorkArea);
    std::memset(work.get(), fill, sizeof *work);
    d.work = work.get();
    ExplodeResult result = explode(Read, Write, work.get(), &d);
    FUZZ_CHECK(result <= EXPLODE_INPUT_EXHAUSTED);
    FUZZ_CHECK(d.reads >= 1);
    if (result == EXPLODE_OK || result == EXPLODE_INPUT_EXHAUSTED) {
        // Full blocks, then exactly one last write of what was pending (under 4,096).
        FUZZ_CHECK(!d.writeSizes.empty() && d.writeSizes.back() < 4096);
    } else {
        FUZZ_CHECK(d.writeSizes.empty());
        FUZZ_CHECK(d.reads == 1);
    }
    // Only the end of the input stops a stream before its marker.
    if (result == EXPLODE_INPUT_EXHAUSTED)
        FUZZ_CHECK(d.ended && d.pos == d.size);
    return result;
}

// The result that the header alone decides, in the order the checks run, or 0 when the
// header is good and decoding starts.
ExplodeResult HeaderVerdict(const uint8_t* stream, size_t firstPiece) {
    if (firstPiece <= 4)
        return EXPLODE_SHORT_INPUT;
    if (stream[1] < 4 || stream[1] > 6)
        return EXPLODE_BAD_DICTIONARY_SIZE;
    if (stream[0] > 1)
        return EXPLODE_BAD_LITERAL_MODE;
    return EXPLODE_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    size_t k = data[0] & 0x0F;
    uint8_t fill = data[1];
    if (size < 2 + k)
        return 0;
    const uint8_t* stream = data + 2 + k;
    size_t streamSize = size - 2 - k;

    Delivery pieces;
    pieces.stream = stream;
    pieces.size = streamSize;
    pieces.pieces = data + 2;
    pieces.pieceCount = k;
    pieces.scribble = true;
    ExplodeResult result = Run(pieces, fill);

    size_t firstPiece = k ? PieceSize(data[2]) : (uint32_t)EXPLODE_INPUT_BLOCK_SIZE;
    if (firstPiece > streamSize)
        firstPiece = streamSize;
    ExplodeResult verdict = HeaderVerdict(stream, firstPiece);
    if (verdict != EXPLODE_OK) {
        FUZZ_CHECK(result == verdict);
        if (firstPiece <= 4)
            return 0; // a short first piece says nothing about how the stream decodes
    } else {
        FUZZ_CHECK(result == EXPLODE_OK || result == EXPLODE_INPUT_EXHAUSTED);
    }

    // The same stream in whole blocks, over a work area of other garbage: the piece sizes and
    // the work area's old content must not change a single byte or the result.
    Delivery whole;
    whole.stream = stream;
    whole.size = streamSize;
    whole.pieces = nullptr;
    whole.pieceCount = 0;
    whole.scribble = false;
    ExplodeResult wholeResult = Run(whole, (uint8_t)~fill);
    FUZZ_CHECK(wholeResult == result);
    FUZZ_CHECK(whole.output == pieces.output);
    return 0;
}
