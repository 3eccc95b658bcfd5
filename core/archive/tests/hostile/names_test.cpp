// SPDX-License-Identifier: MIT
// Member names that are not plain file names, extracted onto real files: each is refused
// with a message and skipped, the walk goes on, and nothing appears anywhere in the tree
// but the archive and the good member.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "archive/extract.h"
#include "sandbox.h"

namespace {

struct NameCase {
    const char* label;
    std::string name; // as stored in the 19-byte field (19 characters leave no NUL)
};

class UnsafeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(UnsafeName, IsRefusedAndNothingLeavesTheDestination) {
    Sandbox box;
    box.WriteArchive(
        BuildArchive({{GetParam().name, 1, ToBytes("evil")}, {"GOOD.TXT", 1, ToBytes("good")}}));
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(box.Extract(), 1);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(box.Listing(), (std::set<std::string>{"src/SETUP.LSZ", "dest/stage/GOOD.TXT"}));
    EXPECT_EQ(box.Read("dest/stage/GOOD.TXT"), "good");
    ASSERT_EQ(box.messages.size(), 1u);
    EXPECT_EQ(box.messages[0].first, SQ_OUTCOME_UNSAFE_NAME);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnsafeName,
    ::testing::Values(NameCase{"Empty", ""}, NameCase{"Dot", "."}, NameCase{"DotDot", ".."},
                      NameCase{"ThreeDots", "..."}, NameCase{"DotsAndBlanks", ". . "},
                      NameCase{"Blank", " "}, NameCase{"ParentBackslash", "..\\EVIL.TXT"},
                      NameCase{"ParentSlash", "../EVIL.TXT"}, NameCase{"Absolute", "/tmp/EVIL"},
                      NameCase{"RootBackslash", "\\EVIL.TXT"},
                      NameCase{"Subdirectory", "SUB\\EVIL.TXT"},
                      NameCase{"DriveRelative", "C:EVIL.TXT"}, NameCase{"Stream", "A.TXT:x"},
                      NameCase{"NoNul", std::string(19, 'N')}, NameCase{"Console", "CON"},
                      NameCase{"DeviceWithExtension", "prn.txt"},
                      NameCase{"DeviceBlankBeforeDot", "AUX .TXT"}, NameCase{"Null", "nul."},
                      NameCase{"SerialPort", "COM1"}, NameCase{"PrinterPort", "lpt9.log"},
                      NameCase{"SuperscriptPort", "COM\xB9"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

} // namespace
