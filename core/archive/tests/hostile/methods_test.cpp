// SPDX-License-Identifier: MIT
// Every method value other than 1 and 2, on real files: the call stops there with a report
// and a result of 0, the member's output file is left empty, the member after it is not
// extracted, and no descriptor stays open.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "archive/extract.h"
#include "sandbox.h"

namespace {

class InvalidMethod : public ::testing::TestWithParam<uint16_t> {};

TEST_P(InvalidMethod, StopsTheCallWithAReport) {
    Sandbox box;
    box.WriteArchive(BuildArchive({{"FIRST.TXT", 1, ToBytes("first")},
                                   {"ODD.TXT", GetParam(), ToBytes("data")},
                                   {"AFTER.TXT", 1, ToBytes("after")}}));
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(box.Extract(), 0);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(box.Listing(), (std::set<std::string>{"src/SETUP.LSZ", "dest/stage/FIRST.TXT",
                                                    "dest/stage/ODD.TXT"}));
    EXPECT_EQ(box.Read("dest/stage/FIRST.TXT"), "first");
    EXPECT_EQ(box.Read("dest/stage/ODD.TXT"), "");
    ASSERT_EQ(box.messages.size(), 1u);
    EXPECT_EQ(box.messages[0].first, SQ_OUTCOME_UNKNOWN_METHOD);
}

// 0, just above the valid ones, the valid values with a high byte set, and the extremes.
INSTANTIATE_TEST_SUITE_P(Values, InvalidMethod,
                         ::testing::Values(0, 3, 7, 0x0101, 0x0102, 0x0201, 0x0200, 0x8001,
                                           0xFFFF));

} // namespace
