// SPDX-License-Identifier: MIT
// storedSize values that do not match the file, on real files: past the end of the file, up
// to and past the 2 GiB limit of header positions, and values that would wrap a 32-bit
// position back to the start. Each call ends, keeps what the member held, reports the
// member that came up short, and never walks backwards into the archive again.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "archive/archive.h"
#include "archive/extract.h"
#include "sandbox.h"

namespace {

struct SizeCase {
    const char* label;
    uint16_t method;
    int64_t storedSize;
    size_t reports; // the short member is reported; a whole one is not
};

class StoredSize : public ::testing::TestWithParam<SizeCase> {};

// The archive: SIZE.BIN with the size under test and four data bytes, then NEXT.TXT. Only
// a size of exactly four lets the walk reach NEXT.TXT; every other size reads SIZE.BIN's
// data up to the end of the file and ends the walk there.
TEST_P(StoredSize, EndsAndKeepsWhatTheMemberHeld) {
    const SizeCase& c = GetParam();
    Bytes data = c.method == 1 ? ToBytes("data") : LiteralStream("data");
    Sandbox box;
    ArchiveMember odd{"SIZE.BIN", c.method, data};
    odd.sizeOverride = c.storedSize;
    Bytes next = BuildArchive({{"NEXT.TXT", 1, ToBytes("next")}});
    Bytes archive = BuildArchive({odd});
    archive.insert(archive.end(), next.begin() + SQ_SIGNATURE_SIZE, next.end());
    box.WriteArchive(archive);
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(box.Extract(), 1);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    std::set<std::string> expected = {"src/SETUP.LSZ", "dest/stage/SIZE.BIN"};
    if (c.storedSize == (int64_t)data.size())
        expected.insert("dest/stage/NEXT.TXT");
    EXPECT_EQ(box.Listing(), expected);
    // A stored member takes every byte up to its size or the end of the file, the next
    // header included; an exploded one decodes its literals whatever follows the marker.
    std::string got = box.Read("dest/stage/SIZE.BIN");
    EXPECT_EQ(got.substr(0, 4), "data");
    EXPECT_EQ(box.messages.size(), c.reports);
}

constexpr int64_t kLimit = 0x7FFFFFFF; // the last offset a header may start at

INSTANTIATE_TEST_SUITE_P(
    Sizes, StoredSize,
    ::testing::Values(SizeCase{"StoredExact", 1, 4, 0},
                      SizeCase{"StoredOneBytePastTheEnd", 1, 4 + 55 + 1, 1},
                      SizeCase{"StoredPastTheEnd", 1, 0x10000, 1},
                      // The next header would start at the last valid offset, or one past it.
                      SizeCase{"StoredUpToTheLimit", 1, kLimit - 57, 1},
                      SizeCase{"StoredPastTheLimit", 1, kLimit - 56, 1},
                      SizeCase{"StoredTwoGigabytes", 1, 0x80000000ll, 1},
                      // 57 + size wraps to 6, the first header: the walk must not start over.
                      SizeCase{"StoredWrapsToTheFirstHeader", 1, 0x100000000ll - 51, 1},
                      SizeCase{"StoredLargest", 1, 0xFFFFFFFFll, 1},
                      // An exploded member's decoder stops at its marker and its CRC covers the
                      // stream only when the size is exact; more bytes break the CRC.
                      SizeCase{"ExplodedPastTheEnd", 2, 0x10000, 1},
                      SizeCase{"ExplodedPastTheLimit", 2, kLimit - 56, 1},
                      SizeCase{"ExplodedWrapsToTheFirstHeader", 2, 0x100000000ll - 51, 1}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.label; });

} // namespace
