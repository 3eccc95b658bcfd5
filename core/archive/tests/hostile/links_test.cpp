// SPDX-License-Identifier: MIT
// Extraction onto real files never writes through a link that lies in the destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archive/extract.h"
#include "sandbox.h"

namespace {

// A link already lying in the destination under a member's name is not written through:
// the file it points to, outside the destination, keeps its content.
TEST(PlantedLink, IsNotWrittenThrough) {
    Sandbox box;
    const std::string outside = box.root() + "/dest/OUTSIDE.TXT";
    std::ofstream(outside) << "precious";
    std::filesystem::create_symlink(outside, box.destFile("A.TXT"));
    box.WriteArchive(BuildArchive({{"A.TXT", 1, ToBytes("evil")}}));
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(box.Extract(), 0);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(box.Read("dest/OUTSIDE.TXT"), "precious");
    ASSERT_EQ(box.messages.size(), 1u);
    EXPECT_EQ(box.messages[0].first, SQ_OUTCOME_CANNOT_CREATE);
}

} // namespace
