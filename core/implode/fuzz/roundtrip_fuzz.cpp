// SPDX-License-Identifier: MIT
// Fuzz target for the encoder: any data, at any level, literal mode and dictionary size,
// must give a stream that the decoder turns back into exactly that data, with result 0,
// having consumed the whole stream, whatever the read pieces; and the streaming encoder, fed
// the data in pieces, must hand out exactly the bytes of the whole-buffer encoder. The
// chunked encoder, with chunks far smaller than archives use so that cuts fall everywhere,
// must give a stream that decodes back too, the same bytes when fed in pieces, and the
// unbroken stream's bytes when the data fit in one chunk.
//
// Input layout:
//   byte 0     options: level 1 + b % 3, literal mode (b / 3) % 3 (auto, binary, ASCII),
//              dictionary bits 4 + (b / 9) % 3
//   byte 1     size of every read after the first, 1 to 256 (byte + 1); the chunk size is
//              1 + 23 * byte (1 to 5,866: chunks under and over the window), but no less
//              than a 64th of the data
//   byte 2     size of the pieces the streaming encoder is fed, 1 to 256 (byte + 1) or, for
//              0, 4,099 (more than a flush, not a power of two)
//   the rest   the data
#include <algorithm>
#include <memory>
#include <vector>

#include "implode/explode_buffer.h"
#include "fuzz_check.h"
#include "implode/implode.h"
#include "implode/implode_chunks.h"

namespace {

bool Collect(const uint8_t* bytes, size_t size, void* param) {
    FUZZ_CHECK(size > 0);
    auto* out = static_cast<std::vector<uint8_t>*>(param);
    out->insert(out->end(), bytes, bytes + size);
    return true;
}

// The stream the streaming encoder hands out when fed the data in pieces of `piece` bytes,
// with the literal mode chosen from the same pieces.
std::vector<uint8_t> StreamInPieces(const uint8_t* data, size_t size, ImplodeOptions options,
                                    size_t piece) {
    if (options.literalMode == IMPLODE_LITERAL_AUTO) {
        LiteralModeCounter counter;
        for (size_t at = 0; at < size; at += piece)
            CountLiterals(&counter, data + at, std::min(piece, size - at));
        options.literalMode = ChosenLiteralMode(counter);
        FUZZ_CHECK(options.literalMode == ChooseLiteralMode(data, size));
    }
    std::vector<uint8_t> stream;
    ImplodeEncoderPtr encoder = ImplodeEncoderNew(options, Collect, &stream);
    FUZZ_CHECK(encoder);
    for (size_t at = 0; at < size; at += piece)
        FUZZ_CHECK(ImplodeEncoderWrite(encoder.get(), data + at, std::min(piece, size - at)));
    FUZZ_CHECK(ImplodeEncoderFinish(encoder.get()));
    FUZZ_CHECK(ImplodeEncoderInput(encoder.get()) == size);
    FUZZ_CHECK(ImplodeEncoderOutput(encoder.get()) == stream.size());
    return stream;
}

// Decodes stream, reading it in pieces of the given size, and checks that it gives back
// exactly the data and was consumed whole.
void CheckDecodesTo(const std::vector<uint8_t>& stream, const uint8_t* data, size_t size,
                    uint32_t piece) {
    // Exact-size copy of the stream, so a read past its end is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[stream.size()]);
    std::copy(stream.begin(), stream.end(), exact.get());
    std::unique_ptr<ExplodeWorkArea> work(new ExplodeWorkArea);
    ExplodePieces pieces;
    pieces.rest = piece;
    std::vector<uint8_t> decoded;
    ExplodeRun run = ExplodeBuffer(exact.get(), stream.size(), pieces, work.get(), &decoded);
    FUZZ_CHECK(run.result == EXPLODE_OK);
    FUZZ_CHECK(run.consumed == stream.size());
    FUZZ_CHECK(decoded.size() == size);
    FUZZ_CHECK(std::equal(decoded.begin(), decoded.end(), data));
}

// The chunked stream in chunks of chunkSize, fed whole and in pieces.
std::vector<uint8_t> ChunkedStream(const uint8_t* data, size_t size, ImplodeOptions options,
                                   size_t chunkSize, size_t piece) {
    std::vector<uint8_t> whole;
    FUZZ_CHECK(ImplodeChunked(data, size, options, chunkSize, nullptr, &whole));
    if (options.literalMode == IMPLODE_LITERAL_AUTO)
        options.literalMode = ChooseLiteralMode(data, size);
    std::vector<uint8_t> streamed;
    ImplodeChunkedEncoder encoder(options, chunkSize, nullptr, Collect, &streamed);
    for (size_t at = 0; at < size; at += piece)
        FUZZ_CHECK(encoder.Write(data + at, std::min(piece, size - at)));
    FUZZ_CHECK(encoder.Finish());
    FUZZ_CHECK(streamed == whole);
    return whole;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    ImplodeOptions options;
    options.level = IMPLODE_LEVEL_FAST + data[0] % 3;
    options.literalMode = IMPLODE_LITERAL_AUTO + (data[0] / 3) % 3;
    options.dictBits = IMPLODE_MIN_DICT_BITS + (data[0] / 9) % 3;
    const uint8_t* input = data + 3;
    size_t inputSize = size - 3;
    size_t encoderPiece = data[2] ? data[2] + 1u : 4099u;

    std::vector<uint8_t> stream;
    FUZZ_CHECK(Implode(input, inputSize, options, &stream));
    FUZZ_CHECK(stream.size() >= 4);
    int mode = options.literalMode == IMPLODE_LITERAL_AUTO ? ChooseLiteralMode(input, inputSize)
                                                           : options.literalMode;
    FUZZ_CHECK(stream[0] == mode && stream[1] == options.dictBits);
    // No token costs more than a literal of the longest code (a flag bit and 13 bits), and
    // the end marker takes 16 bits: a bound that catches runaway output.
    FUZZ_CHECK(stream.size() <= 2 + (inputSize * 14 + 16 + 7) / 8);
    FUZZ_CHECK(StreamInPieces(input, inputSize, options, encoderPiece) == stream);

    // The decoder refuses a stream of 4 bytes or fewer: an empty input has nothing to give
    // back and its stream is exactly the header and the marker.
    if (inputSize == 0) {
        FUZZ_CHECK(stream.size() == 4 && stream[2] == 0x01 && stream[3] == 0xFF);
        return 0;
    }
    CheckDecodesTo(stream, input, inputSize, data[1] + 1u);

    // At most 64 chunks: each chunk's encoder takes in the window before it, so chunks of a
    // few bytes over a large input cost far more than the cuts they add are worth.
    size_t chunkSize = std::max<size_t>(1 + 23 * size_t{data[1]}, (inputSize + 63) / 64);
    std::vector<uint8_t> chunked =
        ChunkedStream(input, inputSize, options, chunkSize, encoderPiece);
    if (inputSize <= chunkSize)
        FUZZ_CHECK(chunked == stream);
    CheckDecodesTo(chunked, input, inputSize, data[1] + 1u);
    return 0;
}
