// SPDX-License-Identifier: MIT
// explode where its word-wide loop must hand over to the byte-exact reader: block ends of the
// input at every distance from every kind of token, and matches of short distances that end
// at, and just past, the end of the pending block and of the output area. Every case is
// checked against the bytes the tokens stand for and against the callback contract (reads,
// writes and their order), so a fast loop that reads ahead, stores past its room or hands
// over a wrong bit position shows up as a wrong byte, a clobbered input block or a
// misplaced call.
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace explode_test {
namespace {

// Every kind of token, densely mixed: one and two literals in a row (short and long ASCII
// codes, among them the byte 0xFF and codes whose low 8 bits are zero), matches of length 2
// and of every length class (whose extra bits and distance code may or may not fit in one
// table index), near and far distances. Mostly short tokens, so that the stream is long
// next to its output and block ends fall among all of them.
StreamBuilder MixedStream(uint8_t mode, uint32_t seed, int tokens) {
    static const uint8_t kBytes[] = {' ', 'e', 't', 0x00, 0xFF, 0x80, 0x1A, '{', 'Q', '\n'};
    static const uint32_t kLengths[] = {2, 2, 3, 3, 4, 7, 9, 10, 13, 24, 40, 136, 518};
    StreamBuilder builder(mode, 6);
    std::mt19937 rng(seed);
    builder.Literal('a');
    for (int token = 0; token < tokens; token++) {
        if (rng() % 10 < 6) {
            builder.Literal(kBytes[rng() % sizeof kBytes]);
        } else {
            uint32_t length = kLengths[rng() % (sizeof kLengths / sizeof kLengths[0])];
            uint32_t reach =
                std::min<uint32_t>(length == 2 ? 256 : 4096, (uint32_t)builder.Expected().size());
            builder.Match(length, 1 + rng() % reach);
        }
    }
    builder.EndMarker();
    return builder;
}

std::vector<uint32_t> BlockSizes(size_t decoded) {
    std::vector<uint32_t> sizes(decoded / 4096, 4096);
    sizes.push_back((uint32_t)(decoded % 4096));
    return sizes;
}

// Checks what a finished run of `builder`'s stream left: the output, the write sizes, the
// callback contract, and that each block was written after exactly the reads that the token
// completing it needed.
void ExpectExactRun(const StreamBuilder& builder, const Harness& h, ExplodeWorkArea* work,
                    ExplodeResult result) {
    ASSERT_EQ(result, EXPLODE_OK);
    ASSERT_EQ(h.output, builder.Expected());
    std::vector<uint32_t> sizes;
    for (const WriteCall& call : h.writes) {
        sizes.push_back(call.size);
        EXPECT_EQ(call.buffer, &work->outputArea[4096]);
    }
    EXPECT_EQ(sizes, BlockSizes(builder.Expected().size()));
    for (const ReadCall& call : h.reads) {
        EXPECT_EQ(call.buffer, work->inputBlock);
        EXPECT_EQ(call.capacity, 2048u);
    }
    EXPECT_FALSE(h.readAfterEnd);
    EXPECT_EQ(h.position, h.stream.size());
    EXPECT_TRUE(std::equal(h.lastPiece.begin(), h.lastPiece.end(), work->inputBlock));
    for (size_t i = 0; i + 1 < h.writes.size(); i++) {
        size_t taken = builder.StreamBytesThrough(4096 * (i + 1));
        size_t reads = 1;
        if (taken > h.firstPiece)
            reads += (taken - h.firstPiece + h.piece - 1) / h.piece;
        EXPECT_EQ(h.writes[i].readsBefore, reads) << "write " << i;
    }
}

// The first block ends at every byte of a stretch of mixed tokens, so every token start,
// middle and end meets the block end at every distance up to several words; later blocks,
// of sizes around one and two words and a full block, end at the same places again.
TEST(ExplodeMargins, InputBlockEndsAtEveryDistanceFromEveryToken) {
    for (uint8_t mode : {0, 1}) {
        StreamBuilder builder = MixedStream(mode, 40 + mode, 3000);
        ASSERT_GT(builder.Bytes().size(), 2 * 2048u + 64);
        WorkAreaPtr work = NewWorkArea();
        for (size_t first = 5; first < 5 + 64; first++) {
            for (size_t piece : {7, 8, 9, 15, 16, 17, 33, 2048}) {
                Harness h;
                h.stream = builder.Bytes();
                h.firstPiece = first;
                h.piece = piece;
                ExplodeResult result = RunExplode(h, work.get());
                SCOPED_TRACE(::testing::Message()
                             << "mode " << (int)mode << " first " << first << " piece " << piece);
                ExpectExactRun(builder, h, work.get(), result);
                if (HasFailure())
                    return;
            }
        }
    }
}

// A match of every distance from 1 to 9 (and some longer ones) that ends at every position
// from 40 bytes before the end of the pending block to 40 past it, and from 40 bytes before
// the end of outputArea to its very end. The stream comes in one read, so the word-wide loop
// decodes the match; the tokens after it read the moved overhang, and the input block that
// follows outputArea in the work area must come through intact.
TEST(ExplodeMargins, ShortDistanceMatchesEndingAroundTheBlockAndAreaEnds) {
    std::vector<uint32_t> ends;
    for (uint32_t end = 8192 - 40; end <= 8192 + 40; end++)
        ends.push_back(end);
    for (uint32_t end = EXPLODE_OUTPUT_AREA_SIZE - 40; end <= EXPLODE_OUTPUT_AREA_SIZE; end++)
        ends.push_back(end);
    const uint32_t kLengths[] = {2, 3, 5, 8, 9, 16, 17, 31, 33, 64, 100, 517, 518};
    const uint32_t kDistances[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 100};
    WorkAreaPtr work = NewWorkArea();
    for (uint32_t end : ends) {
        for (uint32_t length : kLengths) {
            if (end < length || end - length > 8191 || end - length < 4096 + 200)
                continue; // the match must start inside the pending block, after a history
            uint32_t start = end - length;
            for (uint32_t distance : kDistances) {
                StreamBuilder builder = StreamFilledTo(1, start);
                // Bytes of their own right before the match, so that a pattern copied from
                // the wrong place shows.
                builder.Literal(0x01);
                builder.Literal(0x02);
                builder.Literal(0x03);
                builder.Literal(0x04);
                builder.Literal(0x05);
                builder.Literal(0x06);
                builder.Literal(0x07);
                builder.Literal(0x08);
                builder.Literal(0x09);
                builder.Match(length, distance);
                builder.Match(40, 41);
                builder.Literal('z');
                builder.Match(3, 2);
                for (int i = 0; i < 16; i++) // keeps the match away from the stream's end
                    builder.Literal((uint8_t)(0x5A + i));
                builder.EndMarker();
                Harness h;
                h.stream = builder.Bytes();
                ASSERT_LE(h.stream.size(), 2048u);
                ExplodeResult result = RunExplode(h, work.get());
                SCOPED_TRACE(::testing::Message() << "match " << length << " at distance "
                                                  << distance << " ending at " << end + 9);
                ExpectExactRun(builder, h, work.get(), result);
                if (HasFailure())
                    return;
            }
        }
    }
}

// Input cut at every byte near a block end of the first read: the decoder writes what the
// tokens completed before the cut decode to, and reads nothing after the empty read.
TEST(ExplodeMargins, InputEndingAtEveryDistanceFromABlockEnd) {
    for (uint8_t mode : {0, 1}) {
        StreamBuilder builder = MixedStream(mode, 90 + mode, 2000);
        std::vector<uint8_t> full = builder.Bytes();
        ASSERT_GT(full.size(), 2048u + 40);
        WorkAreaPtr work = NewWorkArea();
        for (size_t cut = 2048 - 40; cut <= 2048 + 40; cut++) {
            Harness h;
            h.stream.assign(full.begin(), full.begin() + cut);
            ASSERT_EQ(RunExplode(h, work.get()), EXPLODE_INPUT_EXHAUSTED) << cut;
            size_t decoded = builder.DecodedBeforeCut(cut);
            ASSERT_EQ(h.output, std::vector<uint8_t>(builder.Expected().begin(),
                                                     builder.Expected().begin() + decoded))
                << "mode " << (int)mode << " cut " << cut;
            EXPECT_FALSE(h.readAfterEnd) << cut;
            EXPECT_EQ(h.reads.back().returned, 0u) << cut;
        }
    }
}

} // namespace
} // namespace explode_test
