// SPDX-License-Identifier: MIT
// Which path decodes the tokens, in a build that counts them: the word-wide loop must take
// every token it can (all but those near the end of each input block), and none when the
// blocks are too short for it; the careful path takes the rest, so that together they decode
// each token exactly once. A margin check that kept the word-wide loop from ever running
// would pass every other test and lose all its speed.
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

extern "C" {
extern uint32_t explodeFastTokens;
extern uint32_t explodeCarefulTokens;
}

namespace explode_test {
namespace {

// `tokens` literals and matches (no marker yet), varied enough for every entry kind.
StreamBuilder Tokens(uint8_t mode, int tokens) {
    StreamBuilder builder(mode, 6);
    std::mt19937 rng(7 + mode);
    builder.Literal('a');
    for (int i = 1; i < tokens; i++) {
        if (rng() % 2)
            builder.Literal((uint8_t)(rng() % 3 ? 'a' + rng() % 26 : rng()));
        else
            builder.Match(2 + rng() % 40, 1 + rng() % builder.Expected().size() % 256);
    }
    builder.EndMarker();
    return builder;
}

struct PathCase {
    uint8_t mode;
    size_t piece;          // size of every read
    uint32_t minFastShare; // percent of the tokens the word-wide loop must decode, at least
    uint32_t maxFastShare; // and at most
};

TEST(ExplodePaths, EachTokenIsDecodedOnceByThePathThatCanTakeIt) {
    const int kTokens = 20000;
    const PathCase kCases[] = {
        {0, 2048, 97, 100}, // a word's worth at the end of each block goes the careful way
        {1, 2048, 97, 100}, {1, 600, 90, 100},
        {0, 8, 0, 0}, // a block of one word never leaves a word to spare
        {1, 5, 0, 0},
    };
    for (const PathCase& c : kCases) {
        StreamBuilder builder = Tokens(c.mode, kTokens);
        WorkAreaPtr work = NewWorkArea();
        Harness h;
        h.stream = builder.Bytes();
        h.firstPiece = c.piece;
        h.piece = c.piece;
        explodeFastTokens = 0;
        explodeCarefulTokens = 0;
        ASSERT_EQ(RunExplode(h, work.get()), EXPLODE_OK);
        ASSERT_EQ(h.output, builder.Expected());
        SCOPED_TRACE(::testing::Message() << "mode " << (int)c.mode << " piece " << c.piece);
        EXPECT_EQ(explodeFastTokens + explodeCarefulTokens, (uint32_t)kTokens);
        EXPECT_GE(explodeFastTokens * 100, c.minFastShare * (uint32_t)kTokens);
        EXPECT_LE(explodeFastTokens * 100, c.maxFastShare * (uint32_t)kTokens);
    }
}

} // namespace
} // namespace explode_test
