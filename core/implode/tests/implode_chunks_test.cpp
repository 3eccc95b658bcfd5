// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "implode/explode_buffer.h"
#include "implode/implode.h"
#include "implode/implode_chunks.h"
#include "testdata/test_bytes.h"

namespace {

constexpr size_t kWindow = 4096;
// Small enough that a test input crosses many cuts, not a multiple of the optimal parse's
// block or of the window, so cuts fall everywhere in both.
constexpr size_t kChunk = 5000;

ImplodeOptions Options(int level, int mode = IMPLODE_LITERAL_BINARY, int dictBits = 6) {
    ImplodeOptions o;
    o.level = level;
    o.literalMode = mode;
    o.dictBits = dictBits;
    return o;
}

Bytes Decode(const Bytes& stream, ExplodeResult* result) {
    auto work = std::make_unique<ExplodeWorkArea>();
    Bytes out;
    ExplodeRun run = ExplodeBuffer(stream.data(), stream.size(), ExplodePieces(), work.get(), &out);
    *result = run.result;
    return out;
}

Bytes Chunked(const Bytes& data, const ImplodeOptions& o, size_t chunk, ImplodePool* pool) {
    Bytes out;
    EXPECT_TRUE(ImplodeChunked(data.data(), data.size(), o, chunk, pool, &out));
    return out;
}

// Text-like bytes: short words from a small set, so repeats are everywhere and near.
Bytes Words(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"setup", "copies", "the", "files", "to",     "disk",
                                         "and",   "asks",   "for", "a",     "second", "stage"};
    Bytes random = RandomBytes(size, seed);
    Bytes b;
    for (size_t i = 0; b.size() < size; ++i) {
        const char* w = kWords[random[i % size] % 12];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
        b.push_back(random[(i + 1) % size] % 7 == 0 ? '\n' : ' ');
    }
    b.resize(size);
    return b;
}

// Random bytes with a long repeat whose copy runs across the cut at kChunk: the match is cut
// with the chunk.
Bytes MatchAcrossTheCut() {
    Bytes b = RandomBytes(3 * kChunk, 7);
    std::copy(b.begin() + 1000, b.begin() + 2000, b.begin() + kChunk - 400);
    return b;
}

// A second chunk that starts with the first byte of its history: its match reaches exactly
// the window back, to the oldest byte the next chunk's encoder is given.
Bytes RepeatOfTheHistorysFirstByte() {
    Bytes b = RandomBytes(kChunk + 600, 8);
    std::copy(b.begin() + kChunk - kWindow, b.begin() + kChunk - kWindow + 600, b.begin() + kChunk);
    return b;
}

struct ChunkCase {
    const char* name;
    Bytes data;
};

std::vector<ChunkCase> ChunkCases() {
    Bytes oneMore = RandomBytes(kChunk + 1, 3);
    return {
        {"Empty", {}},
        {"OneByte", {0x41}},
        {"ExactlyOneChunk", Words(kChunk, 1)},
        {"OneChunkAndOneByte", Words(kChunk + 1, 2)},
        {"OneChunkAndOneRandomByte", oneMore},
        {"ExactlyThreeChunks", Words(3 * kChunk, 4)},
        {"ManyChunksOfText", Words(13 * kChunk + 17, 5)},
        {"ZerosAcrossEveryCut", Bytes(7 * kChunk + 3, 0)},
        {"MatchAcrossTheCut", MatchAcrossTheCut()},
        {"RepeatOfTheHistorysFirstByte", RepeatOfTheHistorysFirstByte()},
    };
}

class ChunkedRoundTrip : public ::testing::TestWithParam<std::tuple<ChunkCase, int>> {};

TEST_P(ChunkedRoundTrip, DecodesToTheInputAndIsTheSameForAnyThreadCount) {
    const ChunkCase& c = std::get<0>(GetParam());
    ImplodeOptions o = Options(std::get<1>(GetParam()), IMPLODE_LITERAL_AUTO);
    Bytes alone = Chunked(c.data, o, kChunk, nullptr);
    ExplodeResult result;
    if (c.data.empty()) {
        // Archives store empty files; the stream is the header and the end marker, as
        // Implode() gives.
        Bytes whole;
        ASSERT_TRUE(Implode(nullptr, 0, o, &whole));
        EXPECT_EQ(alone, whole);
        return;
    }
    EXPECT_EQ(Decode(alone, &result), c.data);
    EXPECT_EQ(result, EXPLODE_OK);
    for (int threads : {0, 1, 2, 3}) {
        ImplodePool pool(threads);
        EXPECT_EQ(Chunked(c.data, o, kChunk, &pool), alone) << threads << " threads";
    }
    if (c.data.size() <= kChunk) {
        Bytes whole;
        ASSERT_TRUE(Implode(c.data.data(), c.data.size(), o, &whole));
        EXPECT_EQ(alone, whole) << "one chunk is the unbroken stream";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkedRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(ChunkCases()),
                                            ::testing::Values(IMPLODE_LEVEL_FAST,
                                                              IMPLODE_LEVEL_DEFAULT,
                                                              IMPLODE_LEVEL_BEST)),
                         [](const ::testing::TestParamInfo<ChunkedRoundTrip::ParamType>& p) {
                             return std::string(std::get<0>(p.param).name) + "Level" +
                                    std::to_string(std::get<1>(p.param));
                         });

TEST(ImplodeChunk, MatchesReachTheOldestByteOfTheHistory) {
    const Bytes history = RandomBytes(kWindow, 11);
    // The chunk repeats the history's first 300 bytes: one match, exactly a window back.
    const Bytes chunk(history.begin(), history.begin() + 300);
    for (int level = IMPLODE_LEVEL_FAST; level <= IMPLODE_LEVEL_BEST; ++level) {
        ImplodeBits with;
        ImplodeBits without;
        ASSERT_TRUE(ImplodeChunk(Options(level), history.data(), history.size(), chunk.data(),
                                 chunk.size(), false, false, &with));
        ASSERT_TRUE(ImplodeChunk(Options(level), nullptr, 0, chunk.data(), chunk.size(), false,
                                 false, &without));
        // The bytes are random: they repeat nowhere but at the history's start. A match of
        // 300 bytes is one token (under 40 bits); literals cost 9 bits a byte, and a rare
        // chance pair of the random bytes saves a few.
        EXPECT_LT(with.bitCount, 40u) << "level " << level;
        EXPECT_GT(without.bitCount, 8u * 300) << "level " << level;
    }
}

TEST(ImplodeChunk, RefusesHistoryLongerThanTheWindowAndUnresolvedModes) {
    Bytes history(kWindow + 1, 1);
    Bytes data(10, 2);
    ImplodeBits bits;
    EXPECT_FALSE(ImplodeChunk(Options(2), history.data(), history.size(), data.data(), 10, false,
                              false, &bits));
    EXPECT_FALSE(ImplodeChunk(Options(2, IMPLODE_LITERAL_BINARY, 4), history.data(), 1025,
                              data.data(), 10, false, false, &bits));
    EXPECT_TRUE(ImplodeChunk(Options(2, IMPLODE_LITERAL_BINARY, 4), history.data(), 1024,
                             data.data(), 10, false, false, &bits));
    EXPECT_FALSE(ImplodeChunk(Options(2, IMPLODE_LITERAL_AUTO), nullptr, 0, data.data(), 10, true,
                              true, &bits));
}

TEST(ImplodeChunk, OnlyTheFirstHasTheHeaderAndOnlyTheLastTheEndMarker) {
    Bytes data = Words(100, 12);
    ImplodeBits middle;
    ImplodeBits first;
    ImplodeBits last;
    ASSERT_TRUE(ImplodeChunk(Options(2), nullptr, 0, data.data(), 100, false, false, &middle));
    ASSERT_TRUE(ImplodeChunk(Options(2), nullptr, 0, data.data(), 100, true, false, &first));
    ASSERT_TRUE(ImplodeChunk(Options(2), nullptr, 0, data.data(), 100, false, true, &last));
    EXPECT_EQ(first.bitCount, middle.bitCount + 16);
    ASSERT_GE(first.bytes.size(), 2u);
    EXPECT_EQ(first.bytes[0], IMPLODE_LITERAL_BINARY);
    EXPECT_EQ(first.bytes[1], 6);
    // The end marker: its flag bit, a length code of 7 bits and 8 extra bits.
    EXPECT_EQ(last.bitCount, middle.bitCount + 16);
}

// Bits joined one at a time, as the reference for the joiner.
Bytes JoinBitByBit(const std::vector<ImplodeBits>& runs) {
    Bytes out;
    uint64_t n = 0;
    for (const ImplodeBits& r : runs) {
        for (uint64_t i = 0; i < r.bitCount; ++i, ++n) {
            if (n % 8 == 0) {
                out.push_back(0);
            }
            out.back() |= ((r.bytes[i / 8] >> (i % 8)) & 1) << (n % 8);
        }
    }
    return out;
}

TEST(ImplodeBitJoiner, JoinsRunsOfEveryLengthBitAfterBit) {
    std::vector<ImplodeBits> runs;
    for (uint64_t bits : {0, 1, 7, 8, 9, 3, 16, 5, 64, 13, 2, 0, 31}) {
        ImplodeBits r;
        r.bytes = RandomBytes((bits + 7) / 8, static_cast<uint32_t>(bits) + 100);
        // Bits past the run's end are set, so that a joiner that keeps them is caught.
        if (bits % 8 != 0) {
            r.bytes.back() |= static_cast<uint8_t>(0xFF << (bits % 8));
        }
        r.bitCount = bits;
        runs.push_back(r);
    }
    ImplodeBitJoiner joiner;
    for (const ImplodeBits& r : runs) {
        joiner.Append(r);
    }
    joiner.Pad();
    EXPECT_EQ(joiner.Bytes(), JoinBitByBit(runs));
}

TEST(ImplodeChunkedEncoder, AnyCutOfTheInputGivesTheWholeBufferStream) {
    Bytes data = Words(4 * kChunk + 123, 13);
    ImplodeOptions o = Options(IMPLODE_LEVEL_DEFAULT, IMPLODE_LITERAL_ASCII);
    Bytes whole = Chunked(data, o, kChunk, nullptr);
    ImplodePool pool(2);
    for (size_t piece : {size_t{1}, size_t{333}, kChunk - 1, kChunk, kChunk + 1}) {
        Bytes streamed;
        ImplodeChunkedEncoder e(
            o, kChunk, &pool,
            [](const uint8_t* b, size_t n, void* p) {
                static_cast<Bytes*>(p)->insert(static_cast<Bytes*>(p)->end(), b, b + n);
                return true;
            },
            &streamed);
        ASSERT_TRUE(e.Valid());
        for (size_t at = 0; at < data.size(); at += piece) {
            ASSERT_TRUE(e.Write(data.data() + at, std::min(piece, data.size() - at)));
        }
        ASSERT_TRUE(e.Finish());
        EXPECT_EQ(streamed, whole) << "pieces of " << piece;
        EXPECT_EQ(e.Input(), data.size());
        EXPECT_EQ(e.Output(), whole.size());
    }
}

TEST(ImplodeChunkedEncoder, StopsWhenTheSinkRefusesAndTakesNothingMore) {
    Bytes data = RandomBytes(6 * kChunk, 14);
    ImplodePool pool(2);
    int calls = 0;
    ImplodeChunkedEncoder e(
        Options(IMPLODE_LEVEL_FAST), kChunk, &pool,
        [](const uint8_t*, size_t, void* p) { return ++*static_cast<int*>(p) < 2; }, &calls);
    bool ok = true;
    for (size_t at = 0; ok && at < data.size(); at += 1000) {
        ok = e.Write(data.data() + at, 1000);
    }
    EXPECT_FALSE(ok && e.Finish());
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(e.Write(data.data(), 1));
    EXPECT_FALSE(e.Finish());
}

TEST(ImplodeChunkedEncoder, NeedsValidOptionsAResolvedModeAndAChunkSize) {
    auto sink = [](const uint8_t*, size_t, void*) { return true; };
    EXPECT_FALSE(
        ImplodeChunkedEncoder(Options(2, IMPLODE_LITERAL_AUTO), kChunk, nullptr, sink, nullptr)
            .Valid());
    EXPECT_FALSE(ImplodeChunkedEncoder(Options(4), kChunk, nullptr, sink, nullptr).Valid());
    EXPECT_FALSE(ImplodeChunkedEncoder(Options(2), 0, nullptr, sink, nullptr).Valid());
    ImplodeChunkedEncoder bad(Options(2, IMPLODE_LITERAL_AUTO), kChunk, nullptr, sink, nullptr);
    EXPECT_FALSE(bad.Write(reinterpret_cast<const uint8_t*>("ab"), 2));
    EXPECT_FALSE(bad.Finish());
}

// What the cuts cost: matches that would run on across a cut are lost, nothing else. On text
// cut every 5,000 bytes (200 cuts per megabyte, far more than archives' 1 MiB chunks) that
// stays under 1% at the default level.
TEST(ImplodeChunked, CutsCostLittle) {
    Bytes data = Words(40 * kChunk, 15);
    ImplodeOptions o = Options(IMPLODE_LEVEL_DEFAULT, IMPLODE_LITERAL_ASCII);
    Bytes whole;
    ASSERT_TRUE(Implode(data.data(), data.size(), o, &whole));
    Bytes chunked = Chunked(data, o, kChunk, nullptr);
    EXPECT_LT(static_cast<double>(chunked.size()), 1.01 * static_cast<double>(whole.size()));
}

} // namespace
