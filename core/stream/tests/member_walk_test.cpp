// SPDX-License-Identifier: MIT
// lsz's archive walk around the library's walker: what it adds for a command-line tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "stream/member_walk.h"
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
        ArchiveWalk walk;
        ASSERT_EQ(walk.Open(dir / "P.LSZ"), SQ_OUTCOME_OK);
        std::vector<uint64_t> reported;
        walk.OnProgress([&reported](uint64_t at) { reported.push_back(at); });
        MemberHeader h;
        for (int index = 0; walk.Next(&h); ++index) {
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

} // namespace
