// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "implode/explode_buffer.h"
#include "implode/implode.h"
#include "testdata/test_bytes.h"

namespace {

// English-like text: words from a small vocabulary with punctuation and line breaks, so it
// has the repeats and letter frequencies that the ASCII codes are made for.
Bytes TextBytes(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "the",   "setup",    "program", "copies", "files",     "to",      "your",    "hard",
        "disk",  "and",      "then",    "starts", "a",         "second",  "stage",   "which",
        "asks",  "for",      "options", "of",     "Please",    "wait",    "while",   "is",
        "being", "prepared", "Windows", "system", "directory", "library", "version", "newer"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        uint32_t r = rng() % 16;
        s += r == 0 ? ".\r\n" : r == 1 ? ", " : " ";
    }
    s.resize(size);
    return Bytes(s.begin(), s.end());
}

// A real executable: the test program itself.
Bytes ElfBytes(size_t limit) {
    std::ifstream f("/proc/self/exe", std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() > limit) {
        b.resize(limit);
    }
    return b;
}

// Long runs and short periods: matches of the greatest length, distance 1 overlaps, and
// lengths that are not multiples of 518.
Bytes RepetitiveBytes(size_t size) {
    Bytes b;
    b.reserve(size);
    const std::string pattern = "ABCABCABD";
    while (b.size() < size) {
        b.insert(b.end(), 5000, 0);
        for (int i = 0; i < 300 && b.size() < size + 4000; ++i) {
            b.insert(b.end(), pattern.begin(), pattern.end());
        }
        b.push_back(static_cast<uint8_t>(b.size()));
        b.insert(b.end(), 1037, 0xFF);
    }
    b.resize(size);
    return b;
}

enum DataKind { kText, kRandom, kElf, kRepetitive, kMixed };

const char* KindName(DataKind k) {
    switch (k) {
    case kText:
        return "Text";
    case kRandom:
        return "Random";
    case kElf:
        return "Elf";
    case kRepetitive:
        return "Repetitive";
    case kMixed:
        return "Mixed";
    }
    return "?";
}

// Inputs are built once: the same bytes serve every mode, window and level.
const Bytes& Sample(DataKind k) {
    static const Bytes text = TextBytes(96 * 1024, 1);
    static const Bytes random = RandomBytes(48 * 1024, 2);
    static const Bytes elf = ElfBytes(160 * 1024);
    static const Bytes repetitive = RepetitiveBytes(3 * 1024 * 1024 + 77);
    static const Bytes mixed = [] {
        Bytes b = TextBytes(20000, 3);
        Bytes r = RandomBytes(7000, 4);
        b.insert(b.end(), r.begin(), r.end());
        b.insert(b.end(), b.begin(), b.begin() + 9000); // a repeat from far back
        return b;
    }();
    switch (k) {
    case kText:
        return text;
    case kRandom:
        return random;
    case kElf:
        return elf;
    case kRepetitive:
        return repetitive;
    case kMixed:
        return mixed;
    }
    return text;
}

ImplodeOptions Options(int mode, int dictBits, int level) {
    ImplodeOptions o;
    o.literalMode = mode;
    o.dictBits = dictBits;
    o.level = level;
    return o;
}

Bytes Compress(const Bytes& data, int mode, int dictBits, int level) {
    Bytes out;
    EXPECT_TRUE(Implode(data.data(), data.size(), Options(mode, dictBits, level), &out));
    return out;
}

struct Decoded {
    ExplodeResult result;
    Bytes bytes;
};

Decoded Decompress(const Bytes& stream, ExplodePieces pieces = ExplodePieces()) {
    auto work = std::make_unique<ExplodeWorkArea>();
    Decoded d;
    d.result = ExplodeBuffer(stream.data(), stream.size(), pieces, work.get(), &d.bytes).result;
    return d;
}

// Checks what the decoder cannot check for us: every match is representable and reaches
// only bytes of this input, and the tokens cover the input exactly.
void ExpectTokensWellFormed(const Bytes& data, const ImplodeOptions& o) {
    std::vector<ImplodeToken> tokens = ImplodeParse(data.data(), data.size(), o);
    const size_t window = 64u << o.dictBits;
    size_t pos = 0;
    for (const ImplodeToken& t : tokens) {
        if (t.length != 0) {
            ASSERT_GE(t.length, IMPLODE_MIN_MATCH) << "at " << pos;
            ASSERT_LE(t.length, IMPLODE_MAX_MATCH) << "at " << pos;
            ASSERT_GE(t.distance, 1) << "at " << pos;
            ASSERT_LE(t.distance, pos) << "match before the first byte at " << pos;
            ASSERT_LE(t.distance, t.length == 2 ? size_t{IMPLODE_SHORT_MATCH_REACH} : window)
                << "at " << pos << " length " << t.length;
        }
        pos += t.length == 0 ? 1 : t.length;
    }
    EXPECT_EQ(pos, data.size());
}

using RoundTripParam = std::tuple<DataKind, int, int, int>; // kind, mode, dictBits, level

class RoundTrip : public ::testing::TestWithParam<RoundTripParam> {};

TEST_P(RoundTrip, DecodesToInputWithWellFormedTokens) {
    auto [kind, mode, dictBits, level] = GetParam();
    const Bytes& data = Sample(kind);
    Bytes stream = Compress(data, mode, dictBits, level);
    ASSERT_GE(stream.size(), 5u);
    EXPECT_EQ(stream[0], mode);
    EXPECT_EQ(stream[1], dictBits);
    Decoded d = Decompress(stream);
    EXPECT_EQ(d.result, EXPLODE_OK);
    EXPECT_TRUE(d.bytes == data) << "decoded " << d.bytes.size() << " of " << data.size();

    ImplodeOptions o = Options(mode, dictBits, level);
    ExpectTokensWellFormed(data, o);
}

INSTANTIATE_TEST_SUITE_P(
    AllKindsModesWindowsLevels, RoundTrip,
    ::testing::Combine(::testing::Values(kText, kRandom, kElf, kRepetitive, kMixed),
                       ::testing::Values(IMPLODE_LITERAL_BINARY, IMPLODE_LITERAL_ASCII),
                       ::testing::Values(4, 5, 6),
                       ::testing::Values(IMPLODE_LEVEL_FAST, IMPLODE_LEVEL_DEFAULT,
                                         IMPLODE_LEVEL_BEST)),
    [](const ::testing::TestParamInfo<RoundTripParam>& info) {
        return std::string(KindName(std::get<0>(info.param))) +
               (std::get<1>(info.param) ? "Ascii" : "Binary") + "Dict" +
               std::to_string(std::get<2>(info.param)) + "Level" +
               std::to_string(std::get<3>(info.param));
    });

// Every input of 1 to 16 bytes drawn from a small alphabet, so that tiny inputs still hold
// length-2 and overlapping matches, and every stream stays at least 5 bytes long.
TEST(ImplodeTiny, EveryLengthUpTo16RoundTrips) {
    std::mt19937 rng(7);
    for (size_t n = 1; n <= 16; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            Bytes data(n);
            for (uint8_t& x : data) {
                x = static_cast<uint8_t>("ab \xFF"[rng() % 4]);
            }
            for (int mode : {IMPLODE_LITERAL_BINARY, IMPLODE_LITERAL_ASCII}) {
                for (int level = IMPLODE_LEVEL_FAST; level <= IMPLODE_LEVEL_BEST; ++level) {
                    Bytes stream = Compress(data, mode, 4, level);
                    ASSERT_GE(stream.size(), 5u) << n;
                    Decoded d = Decompress(stream);
                    ASSERT_EQ(d.result, EXPLODE_OK) << n;
                    ASSERT_TRUE(d.bytes == data) << "n=" << n << " mode=" << mode;
                }
            }
        }
    }
}

TEST(ImplodeEmpty, GivesTheFourByteStream) {
    for (int mode : {IMPLODE_LITERAL_BINARY, IMPLODE_LITERAL_ASCII}) {
        for (int dictBits = 4; dictBits <= 6; ++dictBits) {
            Bytes stream = Compress(Bytes(), mode, dictBits, IMPLODE_LEVEL_DEFAULT);
            Bytes expected = {static_cast<uint8_t>(mode), static_cast<uint8_t>(dictBits), 0x01,
                              0xFF};
            EXPECT_EQ(stream, expected);
        }
    }
}

// The stream is read in pieces of every size the decoder may be handed; the bytes must not
// depend on where the pieces end.
class PieceSizes : public ::testing::TestWithParam<int> {};

TEST_P(PieceSizes, EveryPieceSizeGivesTheSameBytes) {
    const int mode = GetParam();
    Bytes data = TextBytes(2500, 11);
    Bytes r = RandomBytes(600, 12);
    data.insert(data.end(), r.begin(), r.end());
    data.insert(data.end(), 700, 'x');
    Bytes stream = Compress(data, mode, 5, IMPLODE_LEVEL_BEST);
    auto work = std::make_unique<ExplodeWorkArea>();
    Bytes out;
    for (uint32_t first : {5u, 6u, 2048u}) {
        for (uint32_t rest = 1; rest <= 2048; ++rest) {
            ExplodeRun run =
                ExplodeBuffer(stream.data(), stream.size(), {first, rest}, work.get(), &out);
            ASSERT_EQ(run.result, EXPLODE_OK) << "first " << first << " rest " << rest;
            ASSERT_TRUE(out == data) << "first " << first << " rest " << rest;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, PieceSizes,
                         ::testing::Values(IMPLODE_LITERAL_BINARY, IMPLODE_LITERAL_ASCII));

TEST(ImplodeLiteralMode, AutoPicksAsciiForTextAndBinaryOtherwise) {
    struct Case {
        DataKind kind;
        int expected;
    };
    const Case cases[] = {{kText, IMPLODE_LITERAL_ASCII},
                          {kRandom, IMPLODE_LITERAL_BINARY},
                          {kElf, IMPLODE_LITERAL_BINARY}};
    for (const Case& c : cases) {
        const Bytes& data = Sample(c.kind);
        EXPECT_EQ(ChooseLiteralMode(data.data(), data.size()), c.expected) << KindName(c.kind);
        Bytes stream = Compress(data, IMPLODE_LITERAL_AUTO, 6, IMPLODE_LEVEL_FAST);
        EXPECT_EQ(stream[0], c.expected) << KindName(c.kind);
    }
}

// A parser that stops finding matches still round-trips; these bounds catch it.
TEST(ImplodeRatio, CompressesWhatIsCompressible) {
    struct Case {
        DataKind kind;
        int mode;
        double maxRatio;
    };
    const Case cases[] = {{kText, IMPLODE_LITERAL_ASCII, 0.40},
                          {kElf, IMPLODE_LITERAL_BINARY, 0.75},
                          {kRepetitive, IMPLODE_LITERAL_BINARY, 0.01},
                          {kRandom, IMPLODE_LITERAL_BINARY, 1.13}};
    for (const Case& c : cases) {
        const Bytes& data = Sample(c.kind);
        for (int level = IMPLODE_LEVEL_FAST; level <= IMPLODE_LEVEL_BEST; ++level) {
            double ratio = static_cast<double>(Compress(data, c.mode, 6, level).size()) /
                           static_cast<double>(data.size());
            EXPECT_LT(ratio, c.maxRatio) << KindName(c.kind) << " level " << level;
        }
    }
}

TEST(ImplodeLevels, HigherLevelsAreNotLarger) {
    for (DataKind kind : {kText, kElf, kMixed}) {
        const Bytes& data = Sample(kind);
        int mode = ChooseLiteralMode(data.data(), data.size());
        size_t fast = Compress(data, mode, 6, IMPLODE_LEVEL_FAST).size();
        size_t normal = Compress(data, mode, 6, IMPLODE_LEVEL_DEFAULT).size();
        size_t best = Compress(data, mode, 6, IMPLODE_LEVEL_BEST).size();
        EXPECT_LE(normal, fast) << KindName(kind);
        EXPECT_LE(best, normal) << KindName(kind);
    }
}

// "et", 120 bytes that repeat nothing, "et" again: the far length-2 match costs 13 bits,
// less than two plain bytes (18) but more than the ASCII codes of 'e' and 't' (12).
TEST(ImplodeCost, FarShortMatchIsTakenOnlyWhereItIsCheaper) {
    Bytes data = {'e', 't'};
    for (int i = 0; i < 120; ++i) {
        data.push_back(static_cast<uint8_t>(0x80 + i));
    }
    data.push_back('e');
    data.push_back('t');
    for (int level = IMPLODE_LEVEL_FAST; level <= IMPLODE_LEVEL_BEST; ++level) {
        for (int mode : {IMPLODE_LITERAL_BINARY, IMPLODE_LITERAL_ASCII}) {
            ImplodeOptions o;
            o.literalMode = mode;
            o.level = level;
            std::vector<ImplodeToken> tokens = ImplodeParse(data.data(), data.size(), o);
            size_t matches = 0;
            for (const ImplodeToken& t : tokens) {
                matches += t.length != 0;
            }
            EXPECT_EQ(matches, mode == IMPLODE_LITERAL_BINARY ? 1u : 0u)
                << "mode " << mode << " level " << level;
        }
    }
}

// A 200-byte repeat lies behind 60 nearer strings that share its first 5 to 7 bytes, more
// than the default level looks at, and one nearer string that shares 9: past that one, the
// search follows only the strings that share 8 bytes, and reaches the repeat. (The fast
// level keeps its short greedy search: the longer chain costs it more than it finds.)
TEST(ImplodeSearch, LongRepeatBehindManyShortOnesIsFound) {
    const Bytes repeat = RandomBytes(200, 41);
    const Bytes filler = RandomBytes(61 * 30, 42);
    Bytes data = RandomBytes(50, 43);
    const size_t first = data.size();
    data.insert(data.end(), repeat.begin(), repeat.end());
    for (size_t i = 0; i <= 60; ++i) {
        size_t shared = i == 60 ? 9 : 5 + i % 3;
        data.insert(data.end(), repeat.begin(), repeat.begin() + shared);
        data.insert(data.end(), filler.begin() + i * 30, filler.begin() + i * 30 + 30);
    }
    const size_t last = data.size();
    data.insert(data.end(), repeat.begin(), repeat.end());
    for (int level = IMPLODE_LEVEL_DEFAULT; level <= IMPLODE_LEVEL_BEST; ++level) {
        std::vector<ImplodeToken> tokens =
            ImplodeParse(data.data(), data.size(), Options(IMPLODE_LITERAL_BINARY, 6, level));
        size_t pos = 0;
        size_t i = 0;
        while (i < tokens.size() && pos < last) {
            pos += tokens[i].length == 0 ? 1 : tokens[i].length;
            ++i;
        }
        ASSERT_EQ(pos, last) << "level " << level;
        ASSERT_LT(i, tokens.size()) << "level " << level;
        EXPECT_EQ(tokens[i].length, 200) << "level " << level;
        EXPECT_EQ(tokens[i].distance, last - first) << "level " << level;
    }
}

TEST(ImplodeOptions, OutOfRangeIsRefusedAndLeavesOutputAlone) {
    struct Case {
        int mode, dictBits, level;
    };
    const Case cases[] = {{2, 6, 2}, {-2, 6, 2}, {0, 3, 2}, {0, 7, 2}, {0, 6, 0}, {0, 6, 4}};
    const Bytes data = {1, 2, 3};
    for (const Case& c : cases) {
        ImplodeOptions o = Options(c.mode, c.dictBits, c.level);
        Bytes out = {0xAA};
        EXPECT_FALSE(Implode(data.data(), data.size(), o, &out));
        EXPECT_EQ(out, Bytes{0xAA});
    }
}

// ---- the streaming encoder ----

struct Collected {
    Bytes bytes;
    size_t calls = 0;
    size_t stopAfter = SIZE_MAX; // the sink refuses the call after this many
};

bool CollectPiece(const uint8_t* bytes, size_t size, void* param) {
    Collected* c = static_cast<Collected*>(param);
    if (c->calls++ >= c->stopAfter) {
        return false;
    }
    c->bytes.insert(c->bytes.end(), bytes, bytes + size);
    return true;
}

// Feeds data to a streaming encoder in pieces whose sizes cycle through pieceSizes.
Bytes ImplodeInPieces(const Bytes& data, const ImplodeOptions& o,
                      const std::vector<size_t>& pieceSizes) {
    Collected c;
    ImplodeEncoderPtr e = ImplodeEncoderNew(o, CollectPiece, &c);
    EXPECT_NE(e, nullptr);
    if (e == nullptr) {
        return Bytes();
    }
    size_t pos = 0;
    for (size_t i = 0; pos < data.size(); ++i) {
        size_t n = std::min(pieceSizes[i % pieceSizes.size()], data.size() - pos);
        EXPECT_TRUE(ImplodeEncoderWrite(e.get(), data.data() + pos, n));
        pos += n;
    }
    EXPECT_TRUE(ImplodeEncoderFinish(e.get()));
    EXPECT_EQ(ImplodeEncoderInput(e.get()), data.size());
    EXPECT_EQ(ImplodeEncoderOutput(e.get()), c.bytes.size());
    return c.bytes;
}

// Text, then an executable, then random bytes, then runs, so that every parse path and the
// buffer's slides are crossed while pieces arrive.
Bytes MixedBytes(size_t size, uint32_t seed) {
    Bytes b = TextBytes(size / 3, seed);
    Bytes elf = ElfBytes(size / 3);
    b.insert(b.end(), elf.begin(), elf.end());
    Bytes r = RandomBytes(size / 12, seed + 1);
    b.insert(b.end(), r.begin(), r.end());
    Bytes rep = RepetitiveBytes(size - std::min(size, b.size()));
    b.insert(b.end(), rep.begin(), rep.end());
    b.resize(size);
    return b;
}

using StreamParam = std::tuple<int, int, int>; // mode, dictBits, level

class StreamedInput : public ::testing::TestWithParam<StreamParam> {};

// Whatever the cut, the stream is the one the whole buffer gives, and it decodes (read in
// odd-sized pieces) to the input.
TEST_P(StreamedInput, EveryCutGivesTheWholeBufferStream) {
    auto [mode, dictBits, level] = GetParam();
    static const Bytes data = MixedBytes(300 * 1024 + 19, 21);
    ImplodeOptions o = Options(mode, dictBits, level);
    Bytes whole;
    ASSERT_TRUE(Implode(data.data(), data.size(), o, &whole));
    const std::vector<std::vector<size_t>> cuts = {
        {1, 2, 3, 517, 518, 519, 4095, 4096, 4097},
        {65536 + 4096 + 526 - 1},
        {data.size()},
        {7, 100003},
    };
    for (const std::vector<size_t>& cut : cuts) {
        Bytes streamed = ImplodeInPieces(data, o, cut);
        ASSERT_TRUE(streamed == whole) << "first piece " << cut[0] << ": " << streamed.size()
                                       << " bytes against " << whole.size();
    }
    Decoded d = Decompress(whole, {5, 1000});
    EXPECT_EQ(d.result, EXPLODE_OK);
    EXPECT_TRUE(d.bytes == data);
}

INSTANTIATE_TEST_SUITE_P(
    EveryModeWindowLevel, StreamedInput,
    ::testing::Combine(::testing::Values(IMPLODE_LITERAL_BINARY, IMPLODE_LITERAL_ASCII),
                       ::testing::Values(4, 5, 6),
                       ::testing::Values(IMPLODE_LEVEL_FAST, IMPLODE_LEVEL_DEFAULT,
                                         IMPLODE_LEVEL_BEST)),
    [](const ::testing::TestParamInfo<StreamParam>& info) {
        return std::string(std::get<0>(info.param) ? "Ascii" : "Binary") + "Dict" +
               std::to_string(std::get<1>(info.param)) + "Level" +
               std::to_string(std::get<2>(info.param));
    });

// Records that repeat from nearly a window back, with a byte changed now and then: long
// matches end most parse blocks, so the positions inside them are searched only after more
// input has come and the buffer has slid, and they reach back the farthest.
TEST(StreamedInput, FarRepeatsGiveTheWholeBufferStream) {
    const Bytes record = RandomBytes(4000, 51);
    Bytes data;
    for (uint32_t i = 0; data.size() < 300 * 1024; ++i) {
        data.insert(data.end(), record.begin(), record.end());
        data[data.size() - 1 - (i * 997) % 4000] ^= static_cast<uint8_t>(i | 1);
    }
    for (int level = IMPLODE_LEVEL_FAST; level <= IMPLODE_LEVEL_BEST; ++level) {
        ImplodeOptions o = Options(IMPLODE_LITERAL_BINARY, 6, level);
        Bytes whole;
        ASSERT_TRUE(Implode(data.data(), data.size(), o, &whole));
        for (size_t piece : {1u, 4093u, 65537u}) {
            Bytes streamed = ImplodeInPieces(data, o, {piece});
            ASSERT_TRUE(streamed == whole) << "level " << level << " pieces of " << piece;
        }
        Decoded d = Decompress(whole);
        EXPECT_EQ(d.result, EXPLODE_OK);
        EXPECT_TRUE(d.bytes == data) << "level " << level;
    }
}

// 64 MB in pieces of 1 MB less one byte, decoded again in 2,048-byte reads: the buffer slides
// thousands of times and positions pass 2^26. Four different megabytes take turns, so a piece
// put in the wrong place shows. The fast level keeps this quick under the sanitizers; the
// other levels share every code path but the parse, which the tests above cover.
TEST(StreamedInputSlow, SixtyFourMegabytesRoundTrip) {
    const size_t size = 64u << 20;
    const Bytes parts[] = {MixedBytes(1u << 20, 1), MixedBytes(1u << 20, 2),
                           MixedBytes(1u << 20, 3), RandomBytes(1u << 20, 4)};
    Bytes data;
    data.reserve(size);
    for (size_t i = 0; data.size() < size; ++i) {
        data.insert(data.end(), parts[i % 4].begin(), parts[i % 4].end());
    }
    ImplodeOptions o;
    o.literalMode = IMPLODE_LITERAL_BINARY;
    o.level = IMPLODE_LEVEL_FAST;
    Bytes stream = ImplodeInPieces(data, o, {(1u << 20) - 1});
    ASSERT_LT(stream.size(), size * 3 / 4);
    Decoded d = Decompress(stream);
    EXPECT_EQ(d.result, EXPLODE_OK);
    EXPECT_TRUE(d.bytes == data);
}

TEST(ImplodeEncoder, StopsWhenTheSinkRefuses) {
    const Bytes data = RandomBytes(400 * 1024, 31);
    ImplodeOptions o;
    o.literalMode = IMPLODE_LITERAL_BINARY;
    Collected c;
    c.stopAfter = 1;
    ImplodeEncoderPtr e = ImplodeEncoderNew(o, CollectPiece, &c);
    bool ok = ImplodeEncoderWrite(e.get(), data.data(), data.size());
    ok = ok && ImplodeEncoderFinish(e.get());
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.calls, 2u); // the refused call is the last one
    EXPECT_FALSE(ImplodeEncoderWrite(e.get(), data.data(), 1));
    EXPECT_FALSE(ImplodeEncoderFinish(e.get()));
    EXPECT_EQ(c.calls, 2u);
}

// An archive addresses its members with signed 32-bit offsets: more input is refused before a
// byte of it is read.
TEST(ImplodeEncoder, RefusesInputPastTheArchiveLimit) {
    const Bytes small = {1, 2, 3};
    ImplodeOptions o;
    o.literalMode = IMPLODE_LITERAL_BINARY;
    Bytes out = {0xAA};
    EXPECT_FALSE(Implode(small.data(), IMPLODE_MAX_INPUT + 1, o, &out));
    EXPECT_EQ(out, Bytes{0xAA});

    Collected c;
    ImplodeEncoderPtr e = ImplodeEncoderNew(o, CollectPiece, &c);
    ASSERT_TRUE(ImplodeEncoderWrite(e.get(), small.data(), small.size()));
    EXPECT_FALSE(ImplodeEncoderWrite(e.get(), small.data(), IMPLODE_MAX_INPUT - 2));
    EXPECT_FALSE(ImplodeEncoderFinish(e.get()));
}

TEST(ImplodeEncoder, NeedsValidOptionsAndAResolvedLiteralMode) {
    struct Case {
        int mode, dictBits, level;
        bool ok;
    };
    const Case cases[] = {{IMPLODE_LITERAL_AUTO, 6, 2, false},
                          {IMPLODE_LITERAL_BINARY, 7, 2, false},
                          {IMPLODE_LITERAL_ASCII, 6, 4, false},
                          {IMPLODE_LITERAL_ASCII, 4, 1, true}};
    for (const Case& c : cases) {
        ImplodeOptions o = Options(c.mode, c.dictBits, c.level);
        EXPECT_EQ(ImplodeEncoderNew(o, CollectPiece, nullptr) != nullptr, c.ok)
            << c.mode << " " << c.dictBits << " " << c.level;
    }
}

TEST(LiteralModeCounter, PiecesChooseAsTheWholeDoes) {
    for (DataKind kind : {kText, kRandom, kElf, kMixed}) {
        const Bytes& data = Sample(kind);
        LiteralModeCounter counter;
        for (size_t pos = 0; pos < data.size(); pos += 1000) {
            CountLiterals(&counter, data.data() + pos, std::min<size_t>(1000, data.size() - pos));
        }
        EXPECT_EQ(ChosenLiteralMode(counter), ChooseLiteralMode(data.data(), data.size()))
            << KindName(kind);
    }
}

// The default level stays close to the best one. Its goal, within 1%, is measured on
// megabytes of text and executables with implode_bench; on these small samples (the
// executable is whichever build of this test runs) it is allowed 1.5%, which the greedy parse
// of the fast level exceeds.
TEST(ImplodeLevels, DefaultIsWithinOneAndAHalfPercentOfBest) {
    for (DataKind kind : {kText, kElf}) {
        const Bytes& data = Sample(kind);
        int mode = ChooseLiteralMode(data.data(), data.size());
        double normal = static_cast<double>(Compress(data, mode, 6, IMPLODE_LEVEL_DEFAULT).size());
        double best = static_cast<double>(Compress(data, mode, 6, IMPLODE_LEVEL_BEST).size());
        EXPECT_LE(normal, best * 1.015) << KindName(kind);
    }
}

} // namespace
