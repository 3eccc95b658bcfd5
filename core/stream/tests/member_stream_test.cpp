// SPDX-License-Identifier: MIT
// The member stream: what it adds to the library's walker for a tool, and an LZ packed file
// as a stream of one member.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive_builder.h"
#include "archive/posix_system.h"
#include "stream/member_stream.h"
#include "testdata/test_files.h"

namespace {

// The progress line shows the position reached in the archive. Members that are passed over
// are never read, so a count of bytes read would fall behind the position and make the line
// step back; it must only move forward and end at the archive's size.
TEST(LszArchiveWalk, ProgressFollowsThePositionAndNeverStepsBack) {
    TempDir dir;
    const Bytes archive = BuildArchive({Stored("A.TXT", std::string(5000, 'a')),
                                        Stored("B.TXT", std::string(7000, 'b')),
                                        Stored("C.TXT", std::string(3000, 'c'))});
    WriteFileBytes(dir / "P.LSZ", archive);
    for (int decoded = -1; decoded < 3; ++decoded) { // -1: every member passed over
        MemberStream walk;
        ASSERT_EQ(walk.Open(dir / "P.LSZ"), SQ_OUTCOME_OK);
        std::vector<uint64_t> reported;
        walk.OnProgress([&reported](uint64_t at) { reported.push_back(at); });
        StreamMember m;
        for (int index = 0; walk.Next(&m); ++index) {
            if (index == decoded) {
                EXPECT_EQ(walk.Decode(nullptr).outcome, SQ_OUTCOME_OK);
            }
        }
        EXPECT_EQ(walk.End(), SQ_OUTCOME_OK);
        ASSERT_FALSE(reported.empty());
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end())) << "decoded " << decoded;
        EXPECT_EQ(reported.back(), archive.size()) << "decoded " << decoded;
    }
}

class Collect : public MemberSink {
  public:
    bool Take(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    Bytes bytes;
};

Bytes PackLz(const Bytes& data, uint8_t lastChar) {
    Bytes out;
    LzPackWork work;
    LzSink sink{[](void* user, const void* p, uint32_t n) {
                    auto* v = static_cast<Bytes*>(user);
                    v->insert(v->end(), static_cast<const uint8_t*>(p),
                              static_cast<const uint8_t*>(p) + n);
                    return 1;
                },
                &out};
    EXPECT_EQ(LzPack(data.data(), static_cast<uint32_t>(data.size()), lastChar, &work, &sink),
              LZ_OK);
    return out;
}

// The name the one member gets, from the packed file's name and the header's last character.
TEST(LzMemberName, RestoresTheLastCharacterInTheCaseOfTheName) {
    struct Case {
        const char* packed;
        uint8_t lastChar;
        const char* name;
    } cases[] = {
        {"MFC30.DL_", 'L', "MFC30.DLL"}, {"mfc30.dl_", 'L', "mfc30.dll"},
        {"Mfc30.dl_", 'L', "Mfc30.dlL"}, // letters of both cases: as the header keeps it
        {"SETUP.IN_", 'f', "SETUP.INF"}, {"NOTE.TXT", 'T', "NOTE.TXT"}, // no '_': kept
        {"README.TX_", 0, "README.TX_"},                                // no character kept
        {"DATA.12_", '3', "DATA.123"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LzMemberName(c.packed, c.lastChar), c.name) << c.packed;
    }
}

// An LZ packed file is a stream of exactly one member, decoded through the same call as an
// archive's, whether read from disk or through another system's table.
TEST(LzPackedStream, IsOneMemberThatDecodesAndChecksItsSize) {
    TempDir dir;
    Bytes data;
    for (int i = 0; i < 5000; ++i) {
        data.push_back(static_cast<uint8_t>("setup line "[i % 11]));
    }
    const Bytes packed = PackLz(data, 'T');
    WriteFileBytes(dir / "NOTES.TX_", packed);
    Bytes cut(packed.begin(), packed.end() - 9);
    WriteFileBytes(dir / "CUT.TX_", cut);
    PosixSystem posix;
    InitPosixSystem(&posix);
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "on disk" : "through another table");
        MemberStream stream;
        ASSERT_EQ(own ? stream.Open(dir / "NOTES.TX_") : stream.Open(&posix.sys, dir / "NOTES.TX_"),
                  SQ_OUTCOME_OK);
        EXPECT_TRUE(stream.IsLzFile());
        StreamMember m;
        ASSERT_TRUE(stream.Next(&m));
        EXPECT_TRUE(m.IsLz());
        EXPECT_EQ(m.lzName, "NOTES.TXT");
        EXPECT_EQ(m.lzSize, data.size());
        EXPECT_EQ(m.header.storedSize, own ? packed.size() : 0u); // another table tells no size
        Collect sink;
        MemberResult r = stream.Decode(&sink);
        EXPECT_EQ(r.outcome, SQ_OUTCOME_OK);
        EXPECT_EQ(sink.bytes, data);
        EXPECT_EQ(r.crc, ~UpdateCrc32(data.data(), static_cast<uint32_t>(data.size()), ~0u));
        EXPECT_FALSE(stream.Next(&m)) << "one member only";
        EXPECT_EQ(stream.End(), SQ_OUTCOME_OK);
    }
    // Cut short: the member fails with the packed format's own words; the stream still ends.
    MemberStream stream;
    StreamOptions named;
    named.lzName = "GIVEN.TXT";
    ASSERT_EQ(stream.Open(dir / "CUT.TX_", named), SQ_OUTCOME_OK);
    StreamMember m;
    ASSERT_TRUE(stream.Next(&m));
    EXPECT_EQ(m.lzName, "GIVEN.TXT");
    MemberResult r = stream.Decode(nullptr);
    EXPECT_EQ(r.outcome, SQ_OUTCOME_DECODER_FAILED);
    EXPECT_EQ(r.lz, LZ_TRUNCATED);
    EXPECT_EQ(MemberCause(r), LzOutcomeText(LZ_TRUNCATED));
    EXPECT_LT(r.size, data.size());
}

// Neither an archive nor a packed file: the stream says so and hands out nothing.
TEST(LzPackedStream, OtherFilesAreNeitherKind) {
    TempDir dir;
    WriteFileBytes(dir / "PLAIN.TXT", Bytes{'S', 'Z', 'D', 'D', 'x', 'y'});
    MemberStream stream;
    EXPECT_EQ(stream.Open(dir / "PLAIN.TXT"), SQ_OUTCOME_NOT_ARCHIVE);
    EXPECT_FALSE(stream.IsLzFile());
    MemberStream missing;
    EXPECT_EQ(missing.Open(dir / "NONE.TX_"), SQ_OUTCOME_CANNOT_OPEN);
    EXPECT_NE(missing.SysError(), 0);
}

} // namespace
