// SPDX-License-Identifier: MIT
// The member walker over the in-memory platform layer: every outcome reached by a small
// archive built field by field, what skipping reads, the 2 GiB limit, the sink's failures and
// the table that turns outcomes into messages and exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "archive_builder.h"
#include "archive/crc32.h"
#include "memory_system.h"
#include "archive/walker.h"

namespace {

const char kPath[] = "A:\\SETUP.LSZ";

struct Seen {
    std::string name;
    SqOutcome outcome;
    bool operator==(const Seen& o) const { return name == o.name && outcome == o.outcome; }
};

void PrintTo(const Seen& s, std::ostream* os) {
    *os << s.name << ": " << SqOutcomeCause(s.outcome);
}

// Collects what the walker hands on; can refuse one call, as a full disk would.
struct Sink {
    std::string out;
    int calls = 0;
    int failAt = -1;
    uint32_t largest = 0;
};

int Collect(void* param, const void* data, uint32_t size) {
    Sink* sink = static_cast<Sink*>(param);
    if (sink->calls++ == sink->failAt)
        return 0;
    sink->out.append(reinterpret_cast<const char*>(data), size);
    sink->largest = std::max(sink->largest, size);
    return 1;
}

struct WalkRecord {
    SqOutcome begun;
    std::vector<Seen> members;
    SqOutcome ended;
};

// Walks the whole archive, handing the data of every member that passed its header (or, with
// skip, of none) to the sink.
WalkRecord WalkAll(MemorySystem& fs, uint32_t mode, Sink* sink, bool skip = false) {
    WalkRecord record;
    SqWalk walk;
    record.begun = SqWalkBegin(&walk, fs.table(), kPath);
    while (SqWalkNext(&walk)) {
        SqMember* m = &walk.member;
        if (m->outcome == SQ_OUTCOME_OK && !skip)
            SqWalkData(&walk, mode, Collect, sink);
        const char* name = SqMemberName(m);
        record.members.push_back({name ? name : "<no NUL>", m->outcome});
    }
    record.ended = walk.outcome;
    SqWalkEnd(&walk);
    return record;
}

class WalkerTest : public ::testing::Test {
  protected:
    MemorySystem fs;
    Sink sink;
    void TearDown() override {
        EXPECT_EQ(fs.openHandles, 0);
        EXPECT_EQ(fs.liveBlocks, 0);
    }
};

ArchiveMember WithSize(ArchiveMember m, int64_t size) {
    m.sizeOverride = size;
    return m;
}

ArchiveMember WithCrc(ArchiveMember m, uint32_t crc) {
    m.crcOverride = crc;
    return m;
}

Bytes CutEnd(Bytes bytes, size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
}

const std::string kLong(5000, 'x'); // more than one 2,048-byte block

// One archive file (or none), the faults under it, and what the walk must report.
struct OutcomeCase {
    const char* label;
    bool present;
    Bytes file;
    int failReadAt, failSeekAt, failAllocAt;
    uint32_t mode;
    bool skip;
    SqOutcome begun;
    std::vector<Seen> members;
    SqOutcome ended;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.label;
}

OutcomeCase Case(const char* label, Bytes file, SqOutcome begun, std::vector<Seen> members,
                 SqOutcome ended) {
    return {label, true, file, -1, -1, -1, SQ_DATA_DECODE, false, begun, members, ended};
}

OutcomeCase WithFaults(OutcomeCase c, int read, int seek, int alloc) {
    c.failReadAt = read;
    c.failSeekAt = seek;
    c.failAllocAt = alloc;
    return c;
}

OutcomeCase WithMode(OutcomeCase c, uint32_t mode) {
    c.mode = mode;
    return c;
}

OutcomeCase Skipping(OutcomeCase c) {
    c.skip = true;
    return c;
}

const SqOutcome OK = SQ_OUTCOME_OK;

class WalkOutcome : public WalkerTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(WalkOutcome, ReportsEachMemberAndHowTheArchiveEnded) {
    const OutcomeCase& c = GetParam();
    if (c.present)
        fs.files[kPath].data = c.file;
    fs.faults.read.failAt = c.failReadAt;
    fs.faults.seek.failAt = c.failSeekAt;
    fs.faults.alloc.failAt = c.failAllocAt;
    WalkRecord r = WalkAll(fs, c.mode, &sink, c.skip);
    EXPECT_EQ(r.begun, c.begun) << SqOutcomeCause(r.begun);
    EXPECT_EQ(r.members, c.members);
    EXPECT_EQ(r.ended, c.ended) << SqOutcomeCause(r.ended);
}

const Bytes kTwoGood = BuildArchive({Stored("A.TXT", "alpha"), Exploded("B.TXT", "beta")});

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkOutcome,
    ::testing::Values(
        Case("SignatureOnly", BuildArchive({}), OK, {}, OK),
        Case("StoredAndExploded", kTwoGood, OK, {{"A.TXT", OK}, {"B.TXT", OK}}, OK),
        OutcomeCase{"CannotOpen",
                    false,
                    {},
                    -1,
                    -1,
                    -1,
                    0,
                    false,
                    SQ_OUTCOME_CANNOT_OPEN,
                    {},
                    SQ_OUTCOME_CANNOT_OPEN},
        Case("NotAnArchive", ToBytes("PK\x03\x04 a zip file"), SQ_OUTCOME_NOT_ARCHIVE, {},
             SQ_OUTCOME_NOT_ARCHIVE),
        Case("ShorterThanTheSignature", Bytes{0x37, 0xF0, 0xFF, 0xFF, 0x00}, SQ_OUTCOME_NOT_ARCHIVE,
             {}, SQ_OUTCOME_NOT_ARCHIVE),
        WithFaults(Case("SignatureReadFails", kTwoGood, SQ_OUTCOME_READ_FAILED, {},
                        SQ_OUTCOME_READ_FAILED),
                   0, -1, -1),
        WithFaults(Case("WorkAreaCannotBeAllocated", kTwoGood, SQ_OUTCOME_OUT_OF_MEMORY, {},
                        SQ_OUTCOME_OUT_OF_MEMORY),
                   -1, -1, 0),
        Case("UnsafeNameIsRefusedAndTheWalkGoesOn",
             BuildArchive({Stored("..\\BOOT.INI", "evil"), Stored("OK.TXT", "ok")}), OK,
             {{"..\\BOOT.INI", SQ_OUTCOME_UNSAFE_NAME}, {"OK.TXT", OK}}, OK),
        Case("NameWithoutNul", BuildArchive({Stored(std::string(19, 'N'), "x")}), OK,
             {{"<no NUL>", SQ_OUTCOME_UNSAFE_NAME}}, OK),
        // The name is refused before the method is looked at: no reason to stop.
        Case("UnsafeNameHidesAnUnknownMethod",
             BuildArchive({{"CON", 7, ToBytes("x")}, Stored("OK.TXT", "ok")}), OK,
             {{"CON", SQ_OUTCOME_UNSAFE_NAME}, {"OK.TXT", OK}}, OK),
        Case("UnknownMethodEndsTheWalk",
             BuildArchive(
                 {Stored("A.TXT", "a"), {"B.TXT", 0x0201, ToBytes("b")}, Stored("C.TXT", "never")}),
             OK, {{"A.TXT", OK}, {"B.TXT", SQ_OUTCOME_UNKNOWN_METHOD}}, SQ_OUTCOME_UNKNOWN_METHOD),
        Case("BadDictionarySize",
             BuildArchive({{"D.TXT", 2, Bytes{0, 9, 0x12, 0x34, 0x56, 0x78}}, Stored("N", "n")}),
             OK, {{"D.TXT", SQ_OUTCOME_DECODER_FAILED}, {"N", OK}}, OK),
        Case("FourByteStream", BuildArchive({{"E.TXT", 2, Bytes{0, 6, 0x01, 0xFF}}}), OK,
             {{"E.TXT", SQ_OUTCOME_DECODER_FAILED}}, OK),
        Case("StreamWithoutEndMarker",
             BuildArchive({{"C.TXT", 2, CutEnd(LiteralStream("abcdef"), 1)}}), OK,
             {{"C.TXT", SQ_OUTCOME_DECODER_FAILED}}, OK),
        Case("ExplodedCrcMismatch",
             BuildArchive({{"BAD", 2, LiteralStream("complete"), 0x1E21, 0x6000, true},
                           Stored("N", "n")}),
             OK, {{"BAD", SQ_OUTCOME_CRC_MISMATCH}, {"N", OK}}, OK),
        // A stored member's CRC-32 counts only where the caller asks and the writer filled it.
        Case("StoredCrcIsNotCheckedUnasked",
             BuildArchive({{"S", 1, ToBytes("flipped"), 0x1E21, 0x6000, true}}), OK, {{"S", OK}},
             OK),
        WithMode(Case("StoredCrcCheckedWhenAsked",
                      BuildArchive({{"S", 1, ToBytes("flipped"), 0x1E21, 0x6000, true}}), OK,
                      {{"S", SQ_OUTCOME_CRC_MISMATCH}}, OK),
                 SQ_CHECK_STORED_CRC),
        WithMode(Case("BlankStoredCrcIsNotHeldAgainstTheData",
                      BuildArchive({WithCrc(Stored("S", "data"), 0)}), OK, {{"S", OK}}, OK),
                 SQ_CHECK_STORED_CRC),
        // Copying hands on the stored bytes; for an exploded member their CRC-32 still counts.
        WithMode(Case("CopyChecksExplodedCrc",
                      BuildArchive({{"BAD", 2, LiteralStream("x"), 0x1E21, 0x6000, true},
                                    Exploded("GOOD", "y")}),
                      OK, {{"BAD", SQ_OUTCOME_CRC_MISMATCH}, {"GOOD", OK}}, OK),
                 SQ_DATA_COPY),
        Case("StoredDataCutShort",
             BuildArchive({Stored("A.TXT", "a"), WithSize(Stored("CUT", "only part"), 5000)}), OK,
             {{"A.TXT", OK}, {"CUT", SQ_OUTCOME_DATA_CUT_SHORT}}, SQ_OUTCOME_DATA_CUT_SHORT),
        Case("ExplodedDataCutShort", CutEnd(BuildArchive({Exploded("CUT", kLong)}), 2), OK,
             {{"CUT", SQ_OUTCOME_DATA_CUT_SHORT}}, SQ_OUTCOME_DATA_CUT_SHORT),
        // Skipped data are not read, yet the end of the walk tells that the file was cut.
        Skipping(Case("SkippedDataCutShort", CutEnd(BuildArchive({Stored("CUT", kLong)}), 1), OK,
                      {{"CUT", OK}}, SQ_OUTCOME_DATA_CUT_SHORT)),
        Skipping(Case("SkippedDataEndingWithTheFile", BuildArchive({Stored("END", kLong)}), OK,
                      {{"END", OK}}, OK)),
        // The header claims more than the file holds, but the stream is whole and checks out:
        // the member is intact, the archive is not.
        Case("CompleteStreamUnderAnOversizedHeader",
             BuildArchive({WithSize(Exploded("E", "whole"), 4000)}), OK, {{"E", OK}},
             SQ_OUTCOME_DATA_CUT_SHORT),
        Case("OneTrailingByte", BuildArchive({Stored("A.TXT", "a")}, Bytes(1, 0)), OK,
             {{"A.TXT", OK}}, SQ_OUTCOME_HEADER_CUT_SHORT),
        Case("FiftyTrailingBytes", BuildArchive({Stored("A.TXT", "a")}, Bytes(50, 0xEE)), OK,
             {{"A.TXT", OK}}, SQ_OUTCOME_HEADER_CUT_SHORT),
        Case("HeaderCutInsideTheName", CutEnd(BuildArchive({Stored("A.TXT", "a")}), 1 + 51 - 10),
             OK, {}, SQ_OUTCOME_HEADER_CUT_SHORT),
        // Reads: signature 0, header 1, first block 2.
        WithFaults(Case("DataReadFails",
                        BuildArchive({Stored("A.TXT", kLong), Exploded("B.TXT", "b")}), OK,
                        {{"A.TXT", SQ_OUTCOME_READ_FAILED}, {"B.TXT", OK}}, OK),
                   2, -1, -1),
        WithFaults(Case("ExplodedDataReadFails", BuildArchive({Exploded("E.TXT", "e")}), OK,
                        {{"E.TXT", SQ_OUTCOME_READ_FAILED}}, OK),
                   2, -1, -1),
        WithFaults(Case("HeaderReadFails", kTwoGood, OK, {}, SQ_OUTCOME_READ_FAILED), 1, -1, -1),
        // Seeks: signature 0, first header 1, second header 2.
        WithFaults(Case("HeaderSeekFails", kTwoGood, OK, {{"A.TXT", OK}}, SQ_OUTCOME_READ_FAILED),
                   -1, 2, -1),
        // Offsets are signed 32-bit: the last header may start at 2 GiB - 1, not beyond.
        Skipping(Case("NextHeaderAtTheLastOffset",
                      BuildArchive({WithSize(Stored("BIG", "b"), 0x7FFFFFFFll - 57)}), OK,
                      {{"BIG", OK}}, SQ_OUTCOME_DATA_CUT_SHORT)),
        Skipping(Case("NextHeaderPastTheLastOffset",
                      BuildArchive({WithSize(Stored("BIG", "b"), 0x7FFFFFFFll - 56)}), OK,
                      {{"BIG", OK}}, SQ_OUTCOME_BEYOND_LIMIT)),
        Skipping(Case("SizeThatWouldWrapToTheFirstHeader",
                      BuildArchive({WithSize(Stored("WRAP", "w"), 0xFFFFFFFFll - 50),
                                    Stored("A.TXT", "a")}),
                      OK, {{"WRAP", OK}}, SQ_OUTCOME_BEYOND_LIMIT))),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.label; });

// Skipping a member reads its header and nothing of its data, however large.
TEST_F(WalkerTest, SkippingReadsHeadersOnly) {
    fs.files[kPath].data =
        BuildArchive({Stored("A.BIN", kLong), Exploded("B.TXT", kLong), Stored("C.TXT", "c")});
    WalkRecord r = WalkAll(fs, SQ_DATA_DECODE, &sink, true);
    EXPECT_EQ(r.members, (std::vector<Seen>{{"A.BIN", OK}, {"B.TXT", OK}, {"C.TXT", OK}}));
    EXPECT_EQ(r.ended, OK);
    // The signature, three headers and, once at the end, the last byte the last member's data
    // should have, to tell whether the file reaches it.
    EXPECT_EQ(fs.bytesRead, 6u + 3 * 51 + 1);
    EXPECT_EQ(sink.calls, 0);
}

// After a skipped member the next one is found by the stored size, and its data are read
// from the right place.
TEST_F(WalkerTest, DataAfterASkippedMemberAreThatMembers) {
    fs.files[kPath].data = BuildArchive({Stored("A.BIN", kLong), Exploded("B.TXT", "bravo")});
    SqWalk walk;
    ASSERT_EQ(SqWalkBegin(&walk, fs.table(), kPath), OK);
    ASSERT_TRUE(SqWalkNext(&walk));
    ASSERT_TRUE(SqWalkNext(&walk));
    EXPECT_STREQ(SqMemberName(&walk.member), "B.TXT");
    EXPECT_EQ(walk.member.headerPos, 6u + 51 + kLong.size());
    EXPECT_EQ(SqWalkData(&walk, SQ_DATA_DECODE, Collect, &sink), OK);
    EXPECT_EQ(sink.out, "bravo");
    EXPECT_FALSE(SqWalkNext(&walk));
    SqWalkEnd(&walk);
}

struct ModeCase {
    const char* label;
    ArchiveMember member;
    uint32_t mode;
    std::string expected; // what the sink receives
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.label;
}

class DataModes : public WalkerTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DataModes, SinkGetsTheBytesInOrder) {
    const ModeCase& c = GetParam();
    fs.files[kPath].data = BuildArchive({c.member});
    WalkRecord r = WalkAll(fs, c.mode, &sink);
    EXPECT_EQ(r.members, (std::vector<Seen>{{c.member.name, OK}}));
    EXPECT_EQ(sink.out, c.expected);
    EXPECT_LE(sink.largest, 4096u);
}

const std::string kText = [] {
    std::string s;
    for (int i = 0; i < 10000; ++i)
        s += char('a' + i % 26);
    return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, DataModes,
    ::testing::Values(ModeCase{"StoredDecoded", Stored("S", kLong), SQ_DATA_DECODE, kLong},
                      ModeCase{"StoredCopied", Stored("S", kLong), SQ_DATA_COPY, kLong},
                      ModeCase{"ExplodedDecoded", Exploded("E", kText), SQ_DATA_DECODE, kText},
                      ModeCase{"ExplodedCopiedAsStored", Exploded("E", kText), SQ_DATA_COPY,
                               [] {
                                   Bytes b = LiteralStream(kText);
                                   return std::string(b.begin(), b.end());
                               }()},
                      ModeCase{"EmptyStored", Stored("Z", ""), SQ_DATA_DECODE, ""}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.label; });

// The cause travels with the outcome: the decoder's code, both CRC-32 values, what was read.
TEST_F(WalkerTest, FailedMembersCarryTheirCause) {
    Bytes badMode = {2, 6, 0x11, 0x22, 0x33, 0x44};
    ArchiveMember badCrc = WithCrc(Exploded("CRC", "text"), 0x12345678);
    fs.files[kPath].data = BuildArchive({{"MODE", 2, badMode}, badCrc});
    Bytes stream = LiteralStream("text");
    uint32_t realCrc = ~UpdateCrc32(stream.data(), (uint32_t)stream.size(), 0xFFFFFFFFu);
    SqWalk walk;
    ASSERT_EQ(SqWalkBegin(&walk, fs.table(), kPath), OK);
    ASSERT_TRUE(SqWalkNext(&walk));
    EXPECT_EQ(SqWalkData(&walk, SQ_DATA_DECODE, nullptr, nullptr), SQ_OUTCOME_DECODER_FAILED);
    EXPECT_EQ(walk.member.explodeResult, (uint32_t)EXPLODE_BAD_LITERAL_MODE);
    EXPECT_EQ(walk.member.dataRead, badMode.size());
    ASSERT_TRUE(SqWalkNext(&walk));
    EXPECT_EQ(SqWalkData(&walk, SQ_DATA_DECODE, nullptr, nullptr), SQ_OUTCOME_CRC_MISMATCH);
    EXPECT_EQ(walk.member.explodeResult, (uint32_t)EXPLODE_OK);
    EXPECT_EQ(walk.member.header.storedCrc, 0x12345678u);
    EXPECT_EQ(walk.member.actualCrc, realCrc);
    EXPECT_EQ(walk.member.outputSize, 4u); // counted with no sink at all
    SqWalkEnd(&walk);
}

struct SinkFailure {
    const char* label;
    ArchiveMember member;
    int failAt;
    int calls;           // sink calls made, the failed one included
    bool readsWholeData; // the decoder still consumes its stream; a copy stops reading
};

void PrintTo(const SinkFailure& c, std::ostream* os) {
    *os << c.label;
}

class SinkFailures : public WalkerTest, public ::testing::WithParamInterface<SinkFailure> {};

// A sink that refuses bytes is not called again for that member; the next member is handed
// on as usual.
TEST_P(SinkFailures, StopTheMemberNotTheWalk) {
    const SinkFailure& c = GetParam();
    fs.files[kPath].data = BuildArchive({c.member, Stored("NEXT", "next")});
    SqWalk walk;
    ASSERT_EQ(SqWalkBegin(&walk, fs.table(), kPath), OK);
    ASSERT_TRUE(SqWalkNext(&walk));
    sink.failAt = c.failAt;
    EXPECT_EQ(SqWalkData(&walk, SQ_DATA_DECODE, Collect, &sink), SQ_OUTCOME_WRITE_FAILED);
    EXPECT_EQ(sink.calls, c.calls);
    EXPECT_EQ(walk.member.dataRead == walk.member.header.storedSize, c.readsWholeData);
    ASSERT_TRUE(SqWalkNext(&walk));
    Sink next;
    EXPECT_EQ(SqWalkData(&walk, SQ_DATA_DECODE, Collect, &next), OK);
    EXPECT_EQ(next.out, "next");
    SqWalkEnd(&walk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SinkFailures,
    ::testing::Values(SinkFailure{"StoredFirstBlock", Stored("S", kLong), 0, 1, false},
                      SinkFailure{"StoredSecondBlock", Stored("S", kLong), 1, 2, false},
                      SinkFailure{"ExplodedFirstPiece", Exploded("E", kLong + kLong), 0, 1, true},
                      // A stream whose decoding fails as well: the write failure is named.
                      SinkFailure{"ExplodedStreamAlsoDamaged",
                                  {"E", 2, CutEnd(LiteralStream(kLong + kLong), 1)},
                                  0,
                                  1,
                                  true}),
    [](const ::testing::TestParamInfo<SinkFailure>& info) { return info.param.label; });

TEST_F(WalkerTest, DataAreHandedOnOncePerMember) {
    fs.files[kPath].data = BuildArchive({Stored("A.TXT", "alpha")});
    SqWalk walk;
    ASSERT_EQ(SqWalkBegin(&walk, fs.table(), kPath), OK);
    ASSERT_TRUE(SqWalkNext(&walk));
    EXPECT_EQ(SqWalkData(&walk, SQ_DATA_DECODE, Collect, &sink), OK);
    uint64_t readSoFar = fs.bytesRead;
    EXPECT_EQ(SqWalkData(&walk, SQ_DATA_DECODE, Collect, &sink), OK);
    EXPECT_EQ(fs.bytesRead, readSoFar);
    EXPECT_EQ(sink.out, "alpha");
    SqWalkEnd(&walk);
    SqWalkEnd(&walk); // a second end releases nothing twice (TearDown counts)
}

// Data are taken between a member's SqWalkNext and the next call, not later: by then the
// archive is read elsewhere.
TEST_F(WalkerTest, DataOfAMemberLeftBehindAreNotHandedOn) {
    fs.files[kPath].data = BuildArchive({Stored("A.TXT", "alpha")});
    fs.faults.seek.failAt = 2; // to the second header: the file stays at A's data
    SqWalk walk;
    ASSERT_EQ(SqWalkBegin(&walk, fs.table(), kPath), OK);
    ASSERT_TRUE(SqWalkNext(&walk));
    EXPECT_FALSE(SqWalkNext(&walk));
    SqWalkData(&walk, SQ_DATA_DECODE, Collect, &sink);
    EXPECT_EQ(sink.calls, 0);
    EXPECT_EQ(walk.member.dataRead, 0u);
    SqWalkEnd(&walk);
}

// The work area is released on request before the archive is closed, once.
TEST_F(WalkerTest, WorkAreaCanBeReleasedBeforeTheEnd) {
    fs.files[kPath].data = BuildArchive({Stored("A.TXT", "a")});
    SqWalk walk;
    ASSERT_EQ(SqWalkBegin(&walk, fs.table(), kPath), OK);
    SqWalkReleaseWorkArea(&walk);
    SqWalkEnd(&walk);
    EXPECT_EQ(fs.events, (std::vector<std::string>{"open A:\\SETUP.LSZ", "alloc", "free",
                                                   "close A:\\SETUP.LSZ"}));
}

// Every outcome and decoder result has a cause of its own for the tool's messages, printable
// as it stands.
TEST(OutcomeCauses, AreDistinctPlainText) {
    std::set<std::string> seen;
    for (int i = 0; i < SQ_OUTCOME_COUNT; ++i) {
        std::string cause = SqOutcomeCause(static_cast<SqOutcome>(i));
        EXPECT_TRUE(seen.insert(cause).second) << cause;
        for (char ch : cause)
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << cause;
    }
    std::set<std::string> decoder;
    for (uint32_t code = EXPLODE_OK; code <= EXPLODE_INPUT_EXHAUSTED; ++code)
        EXPECT_TRUE(decoder.insert(SqExplodeResultCause(code)).second) << code;
}

} // namespace
