// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "base/paths.h"

namespace {

struct JoinCase {
    const char* dir;
    const char* name;
    const char* joined;
};

TEST(JoinPath, JoinsWithExactlyTheBackslashesGiven) {
    // Each row checks one branch of the separator rule: added, already present, or skipped because
    // a part is empty.
    const JoinCase cases[] = {
        {"C:\\TEMP", "RUNINST.EXE", "C:\\TEMP\\RUNINST.EXE"},
        {"A:\\", "SETUP.LST", "A:\\SETUP.LST"},
        {"", "RUNINST.EXE", "RUNINST.EXE"},
        {"C:\\TEMP\\STAGE", "", "C:\\TEMP\\STAGE"},
        {"C:\\TEMP\\", "", "C:\\TEMP\\"},     // a trailing backslash is never removed
        {"C:\\TEMP", "\\X", "C:\\TEMP\\\\X"}, // the start of name is not looked at
        {"\\\\server\\share", "A B", "\\\\server\\share\\A B"},
    };
    for (const JoinCase& c : cases) {
        char out[256];
        // The streamed operands label a failing row, since the loop would otherwise report every
        // row alike.
        EXPECT_EQ(JoinPath(out, c.dir, c.name), out) << c.dir << " + " << c.name;
        EXPECT_STREQ(out, c.joined);
    }
}

TEST(JoinPath, RefusesAResultBeyond255CharactersInsteadOfCuttingIt) {
    std::string dir(250, 'd');
    char out[256];
    EXPECT_NE(JoinPath(out, dir.c_str(), "1234"), nullptr); // 250 + 1 + 4 = 255
    // out holds the full 255 characters, exactly SQ_PATH_SIZE less its NUL.
    EXPECT_EQ(std::string(out).size(), 255u);
    EXPECT_EQ(JoinPath(out, dir.c_str(), "12345"), nullptr);
    // The earlier 255-character result in out is cleared, not kept, when the longer join is
    // refused.
    EXPECT_STREQ(out, "");
}

TEST(JoinPath, MayWriteIntoItsOwnDirectoryArgument) {
    char path[256] = "C:\\TEMP";
    // With out equal to dir, "X" lands at offset 8 after the separator at 7, while the 7 bytes of
    // dir are copied onto themselves.
    JoinPath(path, path, "X");
    EXPECT_STREQ(path, "C:\\TEMP\\X");
}

TEST(JoinPath, MayWriteIntoItsOwnNameArgument) {
    char path[256] = "RUNINST.EXE";
    // With out equal to name, the name's 12 bytes including the NUL move right by 8, copied from
    // the end so none is overwritten before it is read.
    JoinPath(path, "C:\\TEMP", path);
    EXPECT_STREQ(path, "C:\\TEMP\\RUNINST.EXE");
}

// The LZ service takes 260-byte paths: what does not fit 255 characters may fit there.
TEST(JoinPathIn, HoldsWhatTheBufferHolds) {
    std::string dir(255, 'd');
    char out[260];
    EXPECT_EQ(JoinPath(out, dir.c_str(), "AB"), nullptr);
    // Size 260 allows 259 characters, so 258 fits here though JoinPath refused it.
    ASSERT_EQ(JoinPathIn(out, sizeof out, dir.c_str(), "AB"), out); // 255 + 1 + 2 = 258
    EXPECT_EQ(std::string(out), dir + "\\AB");
    EXPECT_EQ(JoinPathIn(out, sizeof out, dir.c_str(), "ABCD"), nullptr); // 260: no NUL left
    EXPECT_STREQ(out, "");
}

TEST(AppendBackslash, AddsOnlyAMissingBackslash) {
    char a[256] = "C:\\TEMP";
    char b[256] = "A:\\";
    EXPECT_EQ(AppendBackslash(a), a);
    EXPECT_STREQ(a, "C:\\TEMP\\");
    EXPECT_STREQ(AppendBackslash(b), "A:\\");
}

struct SplitCase {
    const char* path;
    int selector;
    const char* part;
};

TEST(SplitPath, TakesTheExtensionAtTheLastDotThenTheDirectoryAtTheLastBackslash) {
    const SplitCase cases[] = {
        {"D:\\SETUP\\SETUP.EXE", 4, "D:\\SETUP"},
        {"D:\\SETUP\\SETUP.EXE", 1, "SETUP"},
        {"D:\\SETUP\\SETUP.EXE", 2, "EXE"},
        {"D:\\SETUP.EXE", 4, "D:"}, // no backslash kept on a root
        {"D:\\SETUP.EXE", 1, "SETUP"},
        {"D:\\MY DISK\\BOOT.EXE", 4, "D:\\MY DISK"},
        {"D:\\SETUP\\SETUP.EXE", 1 | 2 | 4, "SETUP"}, // bit 1 wins
        {"D:\\SETUP\\SETUP.EXE", 2 | 4, "EXE"},       // then bit 2
        {"D:\\A.B\\SETUP", 4, "D:"},                  // the last dot anywhere cuts the copy
    };
    for (const SplitCase& c : cases) {
        // Seeding out with text shows whether SplitPath wrote to it at all.
        char out[256] = "untouched";
        EXPECT_EQ(SplitPath(out, c.path, c.selector), out);
        EXPECT_STREQ(out, c.part) << c.path << " selector " << c.selector;
    }
    char out[256] = "untouched";
    // Selector 8 sets none of bits 1, 2 or 4, so no branch copies.
    SplitPath(out, "D:\\SETUP\\SETUP.EXE", 8);
    EXPECT_STREQ(out, "untouched");
}

} // namespace
