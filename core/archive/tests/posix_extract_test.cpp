// SPDX-License-Identifier: MIT
// SqExtract on real files through the POSIX platform layer, in a temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive_builder.h"
#include "archive/extract.h"
#include "archive/posix_system.h"
#include "archive/walker.h"

namespace {

struct Collected {
    std::vector<std::pair<SqOutcome, std::string>> messages;
};

// The report callback for the POSIX layer; user points at the fixture's Collected.
void Collect(void* user, SqOutcome outcome, const char* subject) {
    static_cast<Collected*>(user)->messages.push_back({outcome, subject});
}

class PosixExtract : public ::testing::Test {
  protected:
    std::string dir;
    PosixSystem posix;
    Collected collected;
    std::string savedTz;
    bool hadTz = false;

    void SetUp() override {
        char pattern[] = "/tmp/sqposixXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        InitPosixSystem(&posix);
        posix.onReport = Collect;
        posix.user = &collected;
        // TZ is saved so that TearDown can restore or unset it exactly as it was.
        if (const char* tz = getenv("TZ")) {
            hadTz = true;
            savedTz = tz;
        }
        // A zone far from UTC: the stored clock time must come back unchanged as UTC.
        setenv("TZ", "America/New_York", 1);
        // tzset applies the new TZ to this process's local time conversions.
        tzset();
    }
    void TearDown() override {
        if (hadTz)
            setenv("TZ", savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        // The directory is removed through the shell, with the path in single quotes; the mkdtemp
        // pattern puts no quote in it.
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string Path(const std::string& name) { return dir + "/" + name; }
    void Write(const std::string& name, const Bytes& data) {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), data.size());
    }
    std::string Read(const std::string& name) {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The archive is looked up as SETUP.LSZ inside dir, and no alternative name is given.
    int32_t Extract(const std::string& dest) {
        return SqExtract(&posix.sys, dir.c_str(), dest.c_str(), "SETUP", nullptr);
    }
};

TEST_F(PosixExtract, MembersArriveWithTheirStoredClockTimeReadAsUtc) {
    ArchiveMember stored = {"A.TXT", 1, ToBytes("stored member")};
    ArchiveMember exploded = {"B.TXT", 2, LiteralStream("exploded member")};
    exploded.dosDate = 0x2A5C; // 2001-02-28
    exploded.dosTime = 0x7BBD; // 15:29:58
    Write("SETUP.LSZ", BuildArchive({stored, exploded}));
    // The output directory has to exist beforehand: a missing one is reported, as the test below
    // shows.
    ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
    EXPECT_EQ(Extract(Path("out")), 1);
    EXPECT_TRUE(collected.messages.empty());
    EXPECT_EQ(Read("out/A.TXT"), "stored member");
    EXPECT_EQ(Read("out/B.TXT"), "exploded member");
    struct stat a, b;
    ASSERT_EQ(stat(Path("out/A.TXT").c_str(), &a), 0);
    ASSERT_EQ(stat(Path("out/B.TXT").c_str(), &b), 0);
    // A.TXT sets no date, so it carries the builder's default fields.
    EXPECT_EQ(a.st_mtime, 788961600); // 1995-01-01 12:00:00 UTC
    EXPECT_EQ(b.st_mtime, 983374198); // 2001-02-28 15:29:58 UTC
}

TEST_F(PosixExtract, ReadOnlyAndLongerFilesAreReplaced) {
    ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
    Write("out/RO.TXT", ToBytes("old read-only content"));
    // Mode 0444 makes the old file read-only, yet the member must still replace it.
    ASSERT_EQ(chmod(Path("out/RO.TXT").c_str(), 0444), 0);
    // The old content is longer than "short", so a leftover tail would show if the file were not
    // truncated.
    Write("out/LONG.TXT", ToBytes("a much longer old content"));
    Write("SETUP.LSZ",
          BuildArchive({{"RO.TXT", 1, ToBytes("new")}, {"LONG.TXT", 2, LiteralStream("short")}}));
    EXPECT_EQ(Extract(Path("out")), 1);
    EXPECT_EQ(Read("out/RO.TXT"), "new");
    EXPECT_EQ(Read("out/LONG.TXT"), "short");
}

TEST_F(PosixExtract, MissingOutputDirectoryIsReportedWithTheFullPath) {
    Write("SETUP.LSZ", BuildArchive({{"A.TXT", 1, ToBytes("a")}}));
    EXPECT_EQ(Extract(Path("nodir")), 0);
    ASSERT_EQ(collected.messages.size(), 1u);
    EXPECT_EQ(collected.messages[0].first, SQ_OUTCOME_CANNOT_CREATE);
    // The subject joins the destination and the name with a backslash, even on POSIX.
    EXPECT_EQ(collected.messages[0].second, Path("nodir") + "\\A.TXT");
}

// The source stays open for reading while members are written. As Windows refuses to open
// it for writing then, a member that names the archive itself cannot overwrite it.
TEST_F(PosixExtract, AMemberNamedAsTheArchiveCannotOverwriteIt) {
    Bytes archive = BuildArchive({{"A.TXT", 1, ToBytes("first")},
                                  {"SETUP.LSZ", 1, ToBytes("replaces the archive")},
                                  {"C.TXT", 1, ToBytes("never")}});
    Write("SETUP.LSZ", archive);
    // The source directory is also the destination, so the second member names the archive itself.
    // The call fails there and C.TXT is never written.
    EXPECT_EQ(Extract(dir), 0);
    EXPECT_EQ(Read("SETUP.LSZ"), std::string(archive.begin(), archive.end()));
    EXPECT_EQ(Read("A.TXT"), "first");
    ASSERT_EQ(collected.messages.size(), 1u);
    EXPECT_EQ(collected.messages[0], std::make_pair(SQ_OUTCOME_CANNOT_CREATE, dir + "\\SETUP.LSZ"));
}

// A directory opens for reading on POSIX but gives no bytes: the walker calls that a read
// error, not a file that is no archive, and holds nothing open after it ends.
TEST_F(PosixExtract, WalkingADirectoryIsAReadError) {
    SqWalk walk;
    // Opening a directory succeeds and reading it fails; sourceOpen shows the handle stays held
    // until SqWalkEnd.
    EXPECT_EQ(SqWalkBegin(&walk, &posix.sys, dir.c_str()), SQ_OUTCOME_READ_FAILED);
    EXPECT_EQ(posix.sourceOpen, 1);
    EXPECT_FALSE(SqWalkNext(&walk));
    SqWalkEnd(&walk);
    EXPECT_EQ(posix.sourceOpen, 0);
    // A missing file is CANNOT_OPEN, and SqWalkEnd is still called after the failed begin.
    EXPECT_EQ(SqWalkBegin(&walk, &posix.sys, Path("missing").c_str()), SQ_OUTCOME_CANNOT_OPEN);
    SqWalkEnd(&walk);
}

} // namespace
