// SPDX-License-Identifier: MIT
// The lsz tool run as a child process: its main paths and its exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "testdata/test_files.h"

namespace {

struct LszRun {
    int exitCode;
    std::string out; // stdout and stderr together
};

// Runs lsz through the shell from inside dir, so relative names in args are dir's, and args go in
// unquoted, so a pattern must carry its own quotes. The log stays in dir, and the code is -1 when
// the child did not exit normally.
LszRun RunLsz(const TempDir& dir, const std::string& args) {
    std::string log = dir / "lsz.log";
    std::string command =
        "cd '" + dir.path() + "' && '" LSZ_PATH "' " + args + " >'" + log + "' 2>&1";
    int status = std::system(command.c_str());
    Bytes text = ReadFileBytes(log);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(text.begin(), text.end())};
}

// A directory with input files and a good archive of them, GOOD.LSZ.
class LszCli : public ::testing::Test {
  protected:
    // README.TXT is 400 lines drawn from 37 that repeat, so it compresses; NOTARC.BIN is eight
    // bytes that are no archive, and a_name_of_19_chars_ is one byte past the 18 a member name may
    // have.
    void SetUp() override {
        std::string text;
        for (int i = 0; i < 400; ++i) {
            text += "Line " + std::to_string(i % 37) + " of the setup list file\n";
        }
        readme_ = Bytes(text.begin(), text.end());
        WriteFileBytes(dir_ / "README.TXT", readme_);
        WriteFileBytes(dir_ / "EMPTY", {});
        WriteFileBytes(dir_ / "NOTARC.BIN", {1, 2, 3, 4, 5, 6, 7, 8});
        WriteFileBytes(dir_ / "a_name_of_19_chars_", {1});
        // README.TXT is packed first and EMPTY second; the damage helpers below rely on that
        // order.
        ASSERT_EQ(RunLsz(dir_, "create -q -9 GOOD.LSZ README.TXT EMPTY").exitCode, 0);
    }

    // GOOD.LSZ with one byte of the imploded member's stored data flipped: CRC mismatch.
    void MakeCorruptCopy() {
        Bytes a = ReadFileBytes(dir_ / "GOOD.LSZ");
        // The 6-byte archive start and the 51-byte member header (the layout StoredMember writes)
        // come before the data, so this is byte 10 of README.TXT's stored data; XOR with 0x40
        // changes one bit.
        a[6 + 51 + 10] ^= 0x40;
        WriteFileBytes(dir_ / "BADCRC.LSZ", a);
    }

    // GOOD.LSZ with its second member's method set to 7.
    void MakeBadMethodCopy() {
        Bytes a = ReadFileBytes(dir_ / "GOOD.LSZ");
        // The first member's stored size is three bytes at header offsets 23 to 25, low byte
        // first; the second header starts right after that data, with its method at offset 37, so
        // for a size of 1000 the byte changed is 6 + 51 + 1000 + 37 = 1094.
        size_t first = a[6 + 23] | (a[6 + 24] << 8) | (a[6 + 25] << 16);
        a[6 + 51 + first + 37] = 7;
        WriteFileBytes(dir_ / "BADMETH.LSZ", a);
    }

    TempDir dir_;
    Bytes readme_;
};

// Code 2 is a usage error; 3, 4, 1 and 5 follow the mapping of the exit code test: input or
// output, no archive, a member failed, damage.
TEST_F(LszCli, ExitCodesOfEachCommand) {
    MakeCorruptCopy();
    MakeBadMethodCopy();
    struct Case {
        const char* args;
        int exitCode;
        const char* output; // a piece of what it prints
    };
    const Case cases[] = {
        {"--help", 0, "extract, x"},
        {"", 2, "subcommand"},
        {"frobnicate X.LSZ", 2, "frobnicate"},
        {"create --level 10 X.LSZ README.TXT", 2, "--level"},
        {"create --dict 8192 X.LSZ README.TXT", 2, "--dict"},
        {"create X.LSZ", 2, "FILE"},
        {"create X.LSZ MISSING.TXT", 3, "MISSING.TXT: No such file"},
        {"create X.LSZ a_name_of_19_chars_", 1, "over 18 bytes"},
        {"create X.LSZ README.TXT README.TXT", 2, "already a member"},
        {"create GOOD.LSZ README.TXT GOOD.LSZ", 2, "the archive being written"},
        {"list GOOD.LSZ", 0, "README.TXT"},
        {"list GOOD", 0, "2 members"},
        {"list NOTARC.BIN", 4, "not an archive"},
        {"list NOSUCH.LSZ", 3, "NOSUCH.LSZ: cannot open the archive: No such file"},
        {"test GOOD.LSZ", 0, "2 members tested, 0 failed"},
        {"test BADCRC.LSZ", 1, "BADCRC.LSZ: README.TXT: CRC-32 mismatch"},
        {"test BADMETH.LSZ", 5, "EMPTY: unknown method"},
        {"extract BADCRC.LSZ -d out", 1, "README.TXT: CRC-32 mismatch"},
        {"extract BADMETH.LSZ -d out", 5, "unknown method"},
        {"extract GOOD.LSZ -d NOTARC.BIN/sub", 3, "Not a directory"},
        {"extract NOTARC.BIN", 4, "not an archive"},
    };
    for (const Case& c : cases) {
        LszRun r = RunLsz(dir_, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << "lsz " << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.output), std::string::npos) << "lsz " << c.args << "\n" << r.out;
    }
    // A failed create leaves no partial archive behind, and the old one as it was.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "X.LSZ"));
    // The refused case that named GOOD.LSZ as its own input must not have touched it.
    EXPECT_EQ(RunLsz(dir_, "test -q GOOD.LSZ").exitCode, 0);
}

TEST_F(LszCli, CreatedArchiveExtractsWithTimesKept) {
    SetFileMtime(dir_ / "README.TXT", 788961600); // 1995-01-01 12:00:00 UTC
    // --time utc on both sides makes the listed time and the restored mtime independent of the
    // machine's zone, and --ascii and --dict 1024 must show up in the JSON listing.
    ASSERT_EQ(RunLsz(dir_, "create --time utc --ascii --dict 1024 T.LSZ README.TXT EMPTY").exitCode,
              0);
    LszRun listing = RunLsz(dir_, "list --json T.LSZ");
    EXPECT_NE(listing.out.find("\"literals\": \"ascii\""), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("\"dictionary\": 1024"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("\"time\": \"12:00:00\""), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("\"date\": \"1995-01-01\""), std::string::npos) << listing.out;

    LszRun r = RunLsz(dir_, "extract --time utc T.LSZ -d out");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(ReadFileBytes(dir_ / "out/README.TXT") == readme_);
    EXPECT_EQ(FileMtime(dir_ / "out/README.TXT"), 788961600);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out/EMPTY"));
    EXPECT_EQ(std::filesystem::file_size(dir_ / "out/EMPTY"), 0u);
}

TEST_F(LszCli, TestCommandWritesNothing) {
    // With the inputs gone, any file the test command wrote would show up under their names.
    std::filesystem::remove(dir_ / "README.TXT");
    std::filesystem::remove(dir_ / "EMPTY");
    ASSERT_EQ(RunLsz(dir_, "test -q GOOD.LSZ").exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "README.TXT"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "EMPTY"));
}

// A stored member laid down field by field, so that names the writer refuses can be made.
Bytes StoredMember(const std::string& name, const std::string& data) {
    // 51 zero bytes, then the data: the name at offsets 4 to 22 (cut at 19 bytes), the size in the
    // single byte at 23, so data must stay under 256 bytes, and the method at 37. For "evil" the
    // member is 55 bytes with 4 at offset 23.
    Bytes header(51, 0);
    for (size_t i = 0; i < name.size() && i < 19; ++i)
        header[4 + i] = static_cast<uint8_t>(name[i]);
    header[23] = static_cast<uint8_t>(data.size());
    header[31] = 0x21; // 1 January 1995
    header[32] = 0x1E;
    header[37] = 1; // stored
    header.insert(header.end(), data.begin(), data.end());
    return header;
}

// Every member name that could leave the destination or open a device: extract refuses it
// by name with exit code 1, writes the good member, and nothing appears anywhere else.
TEST_F(LszCli, ExtractRefusesUnsafeMemberNames) {
    // The last two are a name with a byte outside ASCII and a name that fills all 19 bytes of the
    // field.
    const std::string names[] = {
        "",         ".",        "..",      "...",   ". .",      " ",       "..\\X.TXT",
        "../X.TXT", "/tmp/X",   "\\X.TXT", "SUB/X", "C:X.TXT",  "A.TXT:s", "CON",
        "prn.txt",  "AUX .TXT", "nul.",    "COM1",  "lpt9.log", "COM\xB9", std::string(19, 'N')};
    for (const std::string& name : names) {
        TempDir dir;
        Bytes archive = {0x37, 0xF0, 0xFF, 0xFF, 0x00, 0x03};
        // The unsafe member comes first, so the good one must still be written after a refusal.
        for (const Bytes& member : {StoredMember(name, "evil"), StoredMember("GOOD.TXT", "good")})
            archive.insert(archive.end(), member.begin(), member.end());
        WriteFileBytes(dir / "X.LSZ", archive);
        // The destination sits two levels down, so a name that climbs one or two levels would land
        // inside the temporary directory and be caught by the walk below.
        std::filesystem::create_directories(dir / "in/out");
        LszRun r = RunLsz(dir, "extract X.LSZ -d in/out");
        EXPECT_EQ(r.exitCode, 1) << "name '" << name << "'\n" << r.out;
        EXPECT_NE(r.out.find("refused"), std::string::npos) << r.out;
        std::vector<std::string> found;
        // Only files are listed, so the in and out directories do not appear; lsz.log is expected
        // because RunLsz leaves it there.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            if (!entry.is_directory())
                found.push_back(std::filesystem::relative(entry.path(), dir.path()).string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string>{"X.LSZ", "in/out/GOOD.TXT", "lsz.log"}))
            << "name '" << name << "'";
    }
}

} // namespace
