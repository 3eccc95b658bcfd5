// SPDX-License-Identifier: MIT
// The archive's own read buffer: whatever the walk asks for (seeks back and forth, reads of
// any size, announced or not), it gets the file's bytes at the position it asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stream/read_system.h"
#include "testdata/test_files.h"

namespace {

constexpr uint32_t kFileSize = 1000003;

struct Step {
    uint32_t seekTo;    // kNoSeek: read on from where the last step ended
    uint32_t size;      // bytes to ask for
    uint64_t readAhead; // announced before the read (0: nothing)
};

constexpr uint32_t kNoSeek = UINT32_MAX;

struct ReadCase {
    const char* name;
    std::vector<Step> steps;
};

std::vector<ReadCase> ReadCases() {
    return {
        {"HeaderThenAnnouncedData", {{6, 51, 0}, {kNoSeek, 2048, 700000}, {kNoSeek, 2048, 0}}},
        {"BackIntoTheBytesHeld", {{5000, 100, 0}, {4000, 51, 0}, {4990, 30, 0}}},
        {"ForwardPastTheBytesHeld", {{10, 51, 0}, {900000, 51, 0}, {20, 51, 0}}},
        {"ReadsAcrossEveryBlock", {{0, 2048, 900000}, {kNoSeek, 300000, 0}, {kNoSeek, 7, 0}}},
        {"ReadLargerThanABlock", {{100, 600000, 0}, {kNoSeek, 10, 0}, {50, 10, 0}}},
        {"UpToTheEnd", {{kFileSize - 100, 100, 5000}, {kNoSeek, 10, 0}}},
        {"PastTheEnd", {{kFileSize - 10, 2048, 1 << 20}, {kFileSize, 1, 0}}},
        {"SeekToWhereItStands", {{300, 51, 4000}, {351, 4000, 0}}},
    };
}

class ReadSystemReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSystemReads, GiveTheFilesBytesAtThePositionAskedFor) {
    TempDir dir;
    const Bytes file = RandomBytes(kFileSize, 5);
    WriteFileBytes(dir / "A.LSZ", file);
    ReadSystem r;
    InitReadSystem(&r);
    SqFile* f = r.posix.sys.openRead(&r.posix.sys, (dir / "A.LSZ").c_str());
    ASSERT_NE(f, nullptr);
    uint64_t at = 0;
    for (const Step& s : GetParam().steps) {
        if (s.seekTo != kNoSeek) {
            ASSERT_EQ(r.posix.sys.seek(&r.posix.sys, f, s.seekTo), 1);
            at = s.seekTo;
        }
        r.readAhead = s.readAhead;
        Bytes got(s.size);
        int32_t n = r.posix.sys.read(&r.posix.sys, f, got.data(), s.size);
        uint32_t expected = static_cast<uint32_t>(std::min<uint64_t>(s.size, kFileSize - at));
        ASSERT_EQ(n, static_cast<int32_t>(expected)) << "at " << at;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, file.begin() + at)) << "at " << at;
        at += static_cast<uint32_t>(n);
        EXPECT_EQ(r.position, at);
    }
    r.posix.sys.close(&r.posix.sys, f);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadSystemReads, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
