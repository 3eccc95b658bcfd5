// SPDX-License-Identifier: MIT
// lsz on whole setup media, run as a child process: LZ packed files, lsz stage on media built
// file by file, and lsz media.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/crc32.h"
#include "product_list.h"
#include "testdata/test_files.h"

namespace fs = std::filesystem;

namespace {

struct LszRun {
    int exitCode;
    std::string out; // stdout and stderr together
};

// Like the CLI tests' runner, but env goes before the program as shell variable settings for this
// run only, and the log is deleted after reading so it never shows in a Tree of the directory.
LszRun RunLsz(const TempDir& dir, const std::string& args, const std::string& env = "") {
    std::string log = dir / "lsz.log";
    std::string command =
        "cd '" + dir.path() + "' && " + env + " '" LSZ_PATH "' " + args + " >'" + log + "' 2>&1";
    int status = std::system(command.c_str());
    Bytes text = ReadFileBytes(log);
    std::remove(log.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(text.begin(), text.end())};
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Lines are numbered (i * 7 + seed) mod 41: 7 and 41 share no factor, so every 41 lines use each
// number once, in an order the seed shifts; seed 3 starts with 3, 10, 17. The text is cut to size
// exactly, mid-line if need be.
Bytes SampleText(size_t size, int seed) {
    std::string s;
    for (int i = 0; s.size() < size; ++i)
        s += "line " + std::to_string((i * 7 + seed) % 41) + " of a product file\n";
    s.resize(size);
    return Text(s);
}

// Every file under root (relative paths, SYSTEM/ included), with its bytes.
std::map<std::string, Bytes> Tree(const std::string& root) {
    std::map<std::string, Bytes> files;
    if (!fs::exists(root))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = ReadFileBytes(e.path().string());
    }
    return files;
}

std::set<std::string> Names(const std::map<std::string, Bytes>& tree) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : tree)
        names.insert(name);
    return names;
}

TEST(LszLz, PackListTestAndExtract) {
    TempDir dir;
    Bytes data = SampleText(20000, 1);
    WriteFileBytes(dir / "readme.txt", data);
    ASSERT_EQ(RunLsz(dir, "c --lz README.TX_ readme.txt").exitCode, 0);

    LszRun list = RunLsz(dir, "l README.TX_");
    EXPECT_EQ(list.exitCode, 0) << list.out;
    // The restored last character ('t' from readme.txt) takes the case of the packed name.
    EXPECT_NE(list.out.find("README.TXT"), std::string::npos) << list.out;
    // 20000 is the unpacked size, which the listing shows.
    EXPECT_NE(list.out.find("20000"), std::string::npos) << list.out;

    LszRun test = RunLsz(dir, "t README.TX_");
    EXPECT_EQ(test.exitCode, 0) << test.out;

    ASSERT_EQ(RunLsz(dir, "x README.TX_ -d out").exitCode, 0);
    EXPECT_TRUE(ReadFileBytes(dir / "out/README.TXT") == data);
    // --name sets the name written, in place of the one restored from the packed name.
    ASSERT_EQ(RunLsz(dir, "x --name OTHER.TXT README.TX_ -d out").exitCode, 0);
    EXPECT_TRUE(ReadFileBytes(dir / "out/OTHER.TXT") == data);

    // Debian's msexpand takes it too.
    ASSERT_EQ(
        std::system(("msexpand < '" + dir / "README.TX_" + "' > '" + dir / "peer" + "'").c_str()),
        0);
    EXPECT_TRUE(ReadFileBytes(dir / "peer") == data);
}

// The listing forms, standard output, keeping an existing file and links in the destination,
// as for archive members.
TEST(LszLz, ListingFormsAndExtractionChoices) {
    TempDir dir;
    Bytes data = SampleText(3000, 11);
    WriteFileBytes(dir / "setup.inf", data);
    ASSERT_EQ(RunLsz(dir, "c -q --lz SETUP.IN_ setup.inf").exitCode, 0);

    // -s prints just the restored name, one per line, and nothing else.
    EXPECT_EQ(RunLsz(dir, "l -s SETUP.IN_").out, "SETUP.INF\n");
    LszRun json = RunLsz(dir, "l --json SETUP.IN_");
    ASSERT_EQ(json.exitCode, 0) << json.out;
    nlohmann::json doc = nlohmann::json::parse(json.out);
    const nlohmann::json& member = doc["archives"][0]["members"][0];
    EXPECT_EQ(member["name"], "SETUP.INF");
    EXPECT_EQ(member["method"], "lz");
    EXPECT_EQ(member["size"], data.size());
    EXPECT_EQ(member["storedSize"], ReadFileBytes(dir / "SETUP.IN_").size());
    // The expected CRC-32 in its usual form: register started at all ones and inverted at the end,
    // shown as eight upper-case hex digits.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X",
                  ~UpdateCrc32(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFFu));
    EXPECT_EQ(member["crc32"], crc);

    std::string piped = dir / "piped";
    // Run without RunLsz so that only standard output reaches the file; -p sends the data there.
    ASSERT_EQ(
        std::system(
            ("cd '" + dir.path() + "' && '" LSZ_PATH "' x -p SETUP.IN_ > '" + piped + "'").c_str()),
        0);
    EXPECT_TRUE(ReadFileBytes(piped) == data);

    fs::create_directory(dir / "out");
    WriteFileBytes(dir / "out/SETUP.INF", Text("mine"));
    // -n leaves an existing file alone and still succeeds.
    EXPECT_EQ(RunLsz(dir, "x -n SETUP.IN_ -d out").exitCode, 0);
    EXPECT_TRUE(ReadFileBytes(dir / "out/SETUP.INF") == Text("mine"));

    WriteFileBytes(dir / "outside", Text("keep me"));
    fs::remove(dir / "out/SETUP.INF");
    // A link at the target name points outside: -o must put a regular file in its place and leave
    // what it pointed to unchanged.
    fs::create_symlink(dir / "outside", dir / "out/SETUP.INF");
    EXPECT_EQ(RunLsz(dir, "x -o SETUP.IN_ -d out").exitCode, 0);
    EXPECT_TRUE(ReadFileBytes(dir / "outside") == Text("keep me"));
    EXPECT_FALSE(fs::is_symlink(dir / "out/SETUP.INF"));
    EXPECT_TRUE(ReadFileBytes(dir / "out/SETUP.INF") == data);

    // A member pattern that does not match writes nothing, and says so.
    fs::remove(dir / "out/SETUP.INF");
    // The quoted pattern after the file selects members; matching none is exit 1 with a message
    // naming the file and the pattern.
    LszRun unmatched = RunLsz(dir, "x SETUP.IN_ '*.exe' -d out");
    EXPECT_EQ(unmatched.exitCode, 1);
    EXPECT_NE(unmatched.out.find("SETUP.IN_: no member matches '*.exe'"), std::string::npos)
        << unmatched.out;
    EXPECT_FALSE(fs::exists(dir / "out/SETUP.INF"));
}

TEST(LszLz, DamagedFilesFailAndLeaveNothing) {
    TempDir dir;
    Bytes data = SampleText(5000, 2);
    WriteFileBytes(dir / "a.txt", data);
    ASSERT_EQ(RunLsz(dir, "c --lz A.TX_ a.txt").exitCode, 0);
    Bytes packed = ReadFileBytes(dir / "A.TX_");
    struct Case {
        const char* what;
        Bytes file;
        const char* says;
    };
    Bytes longer = packed;
    longer.push_back(0x55);
    Bytes badMode = packed;
    // Byte 8 of the header, set to 'B', is reported as an unknown packing mode.
    badMode[8] = 'B';
    // Cutting at 12 bytes, or 10 bytes before the end, gives the same message; one extra byte
    // after the end is a case of its own.
    const Case cases[] = {
        {"cut short", Bytes(packed.begin(), packed.end() - 10), "end before the size"},
        {"cut in the header", Bytes(packed.begin(), packed.begin() + 12), "end before the size"},
        {"data after the end", longer, "go on past the size"},
        {"unknown mode", badMode, "unknown packing mode"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(dir / "BAD.TX_", c.file);
        LszRun t = RunLsz(dir, "t BAD.TX_");
        EXPECT_EQ(t.exitCode, 1) << c.what << t.out;
        EXPECT_NE(t.out.find(c.says), std::string::npos) << c.what << t.out;
        LszRun x = RunLsz(dir, "x BAD.TX_ -d out");
        EXPECT_EQ(x.exitCode, 1) << c.what << x.out;
        // Nothing is left under the packed name or under the name with the last character restored
        // from a.txt.
        EXPECT_FALSE(fs::exists(dir / "out/BAD.TX_")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "out/BAD.TXt")) << c.what;
    }
}

TEST(LszLz, FailedPackLeavesTheOldFile) {
    TempDir dir;
    WriteFileBytes(dir / "OLD.TX_", Text("old bytes"));
    // A missing input is exit 3, and the file already at OLD.TX_ keeps its bytes.
    EXPECT_EQ(RunLsz(dir, "c --lz OLD.TX_ missing.txt").exitCode, 3);
    EXPECT_TRUE(ReadFileBytes(dir / "OLD.TX_") == Text("old bytes"));
}

// A medium made file by file, as media of the time were: names in any case.
class LszStage : public ::testing::Test {
  protected:
    // The medium gets a packed archive of two product files, three LZ packed files with names in
    // different cases (setup.lsz and Readme.Tx_ among them), and two plain files; each test writes
    // its own list file.
    void SetUp() override {
        fs::create_directory(medium_);
        fs::create_directory(product_);
        runinst_ = SampleText(3000, 3);
        data_ = SampleText(9000, 4);
        readme_ = SampleText(700, 5);
        syslib_ = SampleText(1200, 6);
        mfc_ = SampleText(5000, 7);
        WriteFileBytes(product_ + "/RUNINST.EXE", runinst_);
        WriteFileBytes(product_ + "/DATA.BIN", data_);
        WriteFileBytes(dir_ / "README.TXT", readme_);
        WriteFileBytes(dir_ / "SYSLIB.DLL", syslib_);
        WriteFileBytes(dir_ / "MFC30.DLL", mfc_);
        WriteFileBytes(medium_ + "/SETUP.EXE", Text("MZ stand-in"));
        WriteFileBytes(medium_ + "/UNSQUISH.DLL", Text("MZ library stand-in"));
        // The archive holds its members by base name, RUNINST.EXE and DATA.BIN, as the staged tree
        // shows.
        EXPECT_EQ(
            RunLsz(dir_, "c -q medium/setup.lsz product/RUNINST.EXE product/DATA.BIN").exitCode, 0);
        EXPECT_EQ(RunLsz(dir_, "c -q --lz medium/Readme.Tx_ README.TXT").exitCode, 0);
        EXPECT_EQ(RunLsz(dir_, "c -q --lz medium/SYSLIB.DL_ SYSLIB.DLL").exitCode, 0);
        EXPECT_EQ(RunLsz(dir_, "c -q --lz medium/MFC30.DL_ MFC30.DLL").exitCode, 0);
    }

    void WriteList(const std::string& text) { WriteFileBytes(medium_ + "/SETUP.LST", Text(text)); }

    TempDir dir_;
    std::string medium_ = dir_ / "medium";
    std::string product_ = dir_ / "product";
    std::string stage_ = dir_ / "stage";
    Bytes runinst_, data_, readme_, syslib_, mfc_;
};

TEST_F(LszStage, WorkedExample) {
    WriteList(kProductList);
    // kProductList comes from product_list.h; the staged tree must hold exactly six files, two of
    // them under SYSTEM/ with the case shown.
    LszRun r = RunLsz(dir_, "stage medium -d stage");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char* shown :
         {"Title:         Product Setup", "Message:       Copying setup files...",
          "Staging name:  ~INSTTMP (the drive needs more than 1536000 bytes free)",
          "Second stage:  RUNINST.EXE", "Second-stage command: stage/RUNINST.EXE /S medium/",
          "6 files staged into stage"})
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
    std::map<std::string, Bytes> tree = Tree(stage_);
    EXPECT_EQ(Names(tree),
              (std::set<std::string>{"DATA.BIN", "README.TXT", "RUNINST.EXE", "SYSTEM/SYSLIB.DLL",
                                     "SYSTEM/mfc30.dll", "UNSQUISH.DLL"}));
    EXPECT_TRUE(tree["RUNINST.EXE"] == runinst_);
    EXPECT_TRUE(tree["DATA.BIN"] == data_);
    EXPECT_TRUE(tree["README.TXT"] == readme_);
    EXPECT_TRUE(tree["SYSTEM/SYSLIB.DLL"] == syslib_);
    EXPECT_TRUE(tree["SYSTEM/mfc30.dll"] == mfc_);
}

// The list-file rules as the bootstrap applies them, and faults reported with their line.
TEST_F(LszStage, ListFileEdgeCases) {
    struct Case {
        const char* what;
        std::string list;
        int exitCode;
        std::set<std::string> staged; // besides UNSQUISH.DLL and SYSTEM/mfc30.dll
        const char* says;
    };
    const Case cases[] = {
        {"last line without a line feed is not read",
         "[Files]\nSETUP.LSZ\nREADME.TX_ = R.TXT",
         0,
         {"RUNINST.EXE", "DATA.BIN"},
         ""},
        {"header with a trailing blank is a params line", "[Files] \nSETUP.LSZ\n", 0, {}, ""},
        {"[Params] inside [Files] keeps the section",
         "[Files]\n[Params]\nREADME.TX_ = R.TXT\n",
         0,
         {"R.TXT"},
         ""},
        {"a tab ends the source name", "[files]\nreadme.tx_\t= R.TXT\n", 0, {"R.TXT"}, ""},
        {"missing file: reported with its line, the rest still done",
         "[Files]\r\nMISSING.TX_ = M.TXT\r\nREADME.TX_ = R.TXT\r\n",
         1,
         {"R.TXT"},
         "SETUP.LST:2: MISSING.TX_: not on the medium"},
        {"no target name", "[Files]\nREADME.TX_\n", 1, {}, "SETUP.LST:2: README.TX_: no target"},
        {"a target that climbs out is refused",
         "[Files]\nREADME.TX_ = ..\\..\\EVIL.TXT\n",
         1,
         {},
         "cannot be a file name"},
        {"a source that climbs out is not looked for",
         "[Files]\n..\\medium\\README.TX_ = R.TXT\n",
         1,
         {},
         "not on the medium"},
        {"a target with an escape sequence is refused and shown escaped",
         "[Files]\nREADME.TX_ = A\x1B[2J.TXT\n",
         1,
         {},
         "'A\\x1B[2J.TXT' cannot be a file name"},
        {"a plain file is copied as it is", "[Files]\nSETUP.EXE = COPY.EXE\n", 0, {"COPY.EXE"}, ""},
    };
    // The stage directory is removed before each case, so the tree compared holds only what this
    // run made.
    for (const Case& c : cases) {
        fs::remove_all(stage_);
        WriteList(c.list);
        LszRun r = RunLsz(dir_, "stage medium -d stage");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.out;
        std::set<std::string> expected = c.staged;
        // UNSQUISH.DLL and SYSTEM/mfc30.dll are staged in every case, even by lists that name no
        // file or end with exit code 1.
        expected.insert({"UNSQUISH.DLL", "SYSTEM/mfc30.dll"});
        EXPECT_EQ(Names(Tree(stage_)), expected) << c.what << "\n" << r.out;
        // An empty says matches at position 0, so such a case is checked by its exit code and tree
        // alone.
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << r.out;
        // No raw escape byte may reach the output, whatever the list holds.
        EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << c.what;
    }
    // The climbing target must not have landed in the test directory either.
    EXPECT_FALSE(fs::exists(dir_ / "EVIL.TXT"));
}

// The list file is the one named after the setup program, found whatever its case, or the
// one --list names.
TEST_F(LszStage, FindsTheListFile) {
    WriteFileBytes(medium_ + "/install.lst", Text("[Files]\nREADME.TX_ = BY_PROGRAM.TXT\n"));
    WriteFileBytes(dir_ / "other.lst", Text("[Files]\nREADME.TX_ = BY_OPTION.TXT\n"));
    WriteList("[Files]\nREADME.TX_ = BY_DIRECTORY.TXT\n");
    struct Case {
        std::string args;
        const char* staged;
    };
    // A directory means its SETUP.LST, a program path means the list of the same base name (found
    // here in lower case as install.lst), and --list names one outright.
    const Case cases[] = {
        {"medium", "BY_DIRECTORY.TXT"},
        {"medium/SETUP.EXE", "BY_DIRECTORY.TXT"},
        {"medium/INSTALL.EXE", "BY_PROGRAM.TXT"},
        {"medium --list other.lst", "BY_OPTION.TXT"},
    };
    for (const Case& c : cases) {
        fs::remove_all(stage_);
        // INSTALL.EXE is made only when the case names it; the later case gives a directory and
        // --list, so it does not depend on it.
        if (c.args.find("INSTALL") != std::string::npos)
            WriteFileBytes(medium_ + "/INSTALL.EXE", Text("MZ"));
        LszRun r = RunLsz(dir_, "stage " + c.args + " -d stage");
        EXPECT_EQ(r.exitCode, 0) << c.args << "\n" << r.out;
        EXPECT_TRUE(fs::exists(stage_ + "/" + c.staged)) << c.args << "\n" << r.out;
    }
    // A --list file that does not exist is exit 3, and --test keeps the run from staging anything.
    LszRun missing = RunLsz(dir_, "stage medium --list nowhere.lst --test");
    EXPECT_EQ(missing.exitCode, 3) << missing.out;
    EXPECT_NE(missing.out.find("nowhere.lst"), std::string::npos) << missing.out;
}

// --test writes nothing, checks everything, names each fault and ends with 1.
TEST_F(LszStage, TestFindsADamagedArchiveAndAMissingFile) {
    Bytes archive = ReadFileBytes(medium_ + "/setup.lsz");
    // The 6-byte archive start and the first 51-byte header come before RUNINST.EXE's data; byte
    // 40 of that data gets one bit changed.
    archive[6 + 51 + 40] ^= 0x20; // inside the first member's data
    WriteFileBytes(medium_ + "/setup.lsz", archive);
    WriteList("[Files]\nSETUP.LSZ\nGONE.TX_ = GONE.TXT\nREADME.TX_ = README.TXT\n");
    LszRun r = RunLsz(dir_, "stage medium --test");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("SETUP.LST:2: SETUP.LSZ: RUNINST.EXE: CRC-32 mismatch"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("SETUP.LST:3: GONE.TX_: not on the medium"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("files checked"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 faults"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(stage_));

    WriteList(kProductList);
    // Rebuilding the archive and restoring the list must bring the count back to zero and the code
    // to 0.
    ASSERT_EQ(RunLsz(dir_, "c -q medium/setup.lsz product/RUNINST.EXE product/DATA.BIN").exitCode,
              0);
    LszRun good = RunLsz(dir_, "stage medium --test");
    EXPECT_EQ(good.exitCode, 0) << good.out;
    EXPECT_NE(good.out.find("0 faults"), std::string::npos) << good.out;
}

// Links planted in the staging directory are replaced, never written through.
TEST_F(LszStage, NeverWritesThroughALink) {
    WriteList(kProductList);
    fs::create_directory(stage_);
    WriteFileBytes(dir_ / "outside.txt", Text("keep me"));
    // One link points at an existing outside file, one at a name that does not exist, and SYSTEM
    // at an outside directory.
    fs::create_symlink(dir_ / "outside.txt", stage_ + "/README.TXT");
    fs::create_symlink(dir_ / "nowhere.txt", stage_ + "/RUNINST.EXE");
    fs::create_directory(dir_ / "outdir");
    fs::create_directory_symlink(dir_ / "outdir", stage_ + "/SYSTEM");
    // SYSTEM as a link to an outside directory: refused before anything is written.
    LszRun r = RunLsz(dir_, "stage medium -d stage");
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_NE(r.out.find("stage/SYSTEM"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(dir_ / "outdir"));
    // Without it, the file links are replaced by the staged files.
    fs::remove(stage_ + "/SYSTEM");
    r = RunLsz(dir_, "stage medium -d stage");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(ReadFileBytes(dir_ / "outside.txt") == Text("keep me"));
    // The dangling link is not followed to create nowhere.txt: the staged file takes the link's
    // place.
    EXPECT_FALSE(fs::exists(dir_ / "nowhere.txt"));
    EXPECT_TRUE(fs::is_empty(dir_ / "outdir"));
    for (const char* name : {"README.TXT", "RUNINST.EXE"})
        EXPECT_FALSE(fs::is_symlink(stage_ + "/" + name)) << name;
    EXPECT_TRUE(ReadFileBytes(stage_ + "/README.TXT") == readme_);
    EXPECT_TRUE(ReadFileBytes(stage_ + "/RUNINST.EXE") == runinst_);
}

// lsz media builds what lsz stage unpacks, byte for byte the same on every build.
class LszMedia : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(product_);
        fs::create_directory(deliverables_);
        WriteFileBytes(product_ + "/RUNINST.EXE", SampleText(4000, 8));
        WriteFileBytes(product_ + "/readme.txt", SampleText(3000, 9));
        WriteFileBytes(product_ + "/EMPTY.DAT", {});
        WriteFileBytes(deliverables_ + "/SETUP.EXE", Text("MZ setup stand-in"));
        WriteFileBytes(deliverables_ + "/UNSQUISH.DLL", Text("MZ library stand-in"));
        WriteFileBytes(deliverables_ + "/MFC30.DLL", SampleText(20000, 10));
    }
    // Builds a medium from product into out with the deliverables directory; more adds options and
    // env goes before the command.
    LszRun Media(const std::string& out, const std::string& more = "",
                 const std::string& env = "") {
        return RunLsz(dir_, "media product -o " + out + " --deliverables deliverables " + more,
                      env);
    }
    TempDir dir_;
    std::string product_ = dir_ / "product";
    std::string deliverables_ = dir_ / "deliverables";
};

TEST_F(LszMedia, StagesBackToTheProduct) {
    LszRun m = Media("medium", "--title 'Demo Setup' --staging-name ~DEMO");
    ASSERT_EQ(m.exitCode, 0) << m.out;
    // A medium holds exactly these five: the archive, the list, the packed MFC30.DL_ and the two
    // other deliverables.
    EXPECT_EQ(Names(Tree(dir_ / "medium")),
              (std::set<std::string>{"MFC30.DL_", "SETUP.EXE", "SETUP.LST", "SETUP.LSZ",
                                     "UNSQUISH.DLL"}));
    LszRun s = RunLsz(dir_, "stage medium -d stage");
    ASSERT_EQ(s.exitCode, 0) << s.out;
    EXPECT_NE(s.out.find("Title:         Demo Setup"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("Staging name:  ~DEMO"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("Second stage:  RUNINST.EXE"), std::string::npos) << s.out;
    std::map<std::string, Bytes> staged = Tree(dir_ / "stage");
    // The product's own names come back in their case, readme.txt in lower case and the empty file
    // included.
    for (const char* name : {"RUNINST.EXE", "readme.txt", "EMPTY.DAT"})
        EXPECT_TRUE(staged[name] == ReadFileBytes(product_ + "/" + name)) << name;
    EXPECT_TRUE(staged["SYSTEM/mfc30.dll"] == ReadFileBytes(deliverables_ + "/MFC30.DLL"));
    EXPECT_TRUE(staged["UNSQUISH.DLL"] == ReadFileBytes(deliverables_ + "/UNSQUISH.DLL"));
    // The staging requirement covers what is unpacked (27 KB here) with a margin.
    std::string list = [&] {
        Bytes b = ReadFileBytes(dir_ / "medium/SETUP.LST");
        return std::string(b.begin(), b.end());
    }();
    size_t at = list.find("TmpDirSize = ");
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of "TmpDirSize = ", so atoi reads the number after it, in KB. The unpacked
    // files are 4000 + 3000 + 0 bytes of product and 20000 of MFC30.DLL, 27000 in all, and 27000 /
    // 1024 is 26 in integer division, so the value must be at least 27.
    int kb = std::atoi(list.c_str() + at + 13);
    EXPECT_GT(kb, 27000 / 1024);
}

TEST_F(LszMedia, SameInputSameBytes) {
    // Tree compares relative names and bytes, not file times, so these comparisons are of content
    // alone.
    ASSERT_EQ(Media("one").exitCode, 0);
    SetFileMtime(product_ + "/readme.txt", 1000000000);
    ASSERT_EQ(Media("two").exitCode, 0);
    // A file's time is part of the archive, unless SOURCE_DATE_EPOCH stands for all of them.
    EXPECT_FALSE(Tree(dir_ / "one") == Tree(dir_ / "two"));
    ASSERT_EQ(Media("three", "", "SOURCE_DATE_EPOCH=1700000000").exitCode, 0);
    SetFileMtime(product_ + "/readme.txt", 1200000000);
    // Under SOURCE_DATE_EPOCH, the file's changed time and another time zone must make no
    // difference to any byte.
    ASSERT_EQ(Media("four", "", "SOURCE_DATE_EPOCH=1700000000 TZ=Asia/Tokyo").exitCode, 0);
    EXPECT_TRUE(Tree(dir_ / "three") == Tree(dir_ / "four"));
    SetFileMtime(product_ + "/readme.txt", 1000000000);
    ASSERT_EQ(Media("five").exitCode, 0);
    // With readme.txt back at the time of run two, run five must match it byte for byte, so
    // nothing from the moment of the run enters the medium.
    EXPECT_TRUE(Tree(dir_ / "two") == Tree(dir_ / "five"));
}

TEST_F(LszMedia, RefusesWhatTheMediumCannotCarry) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string more;
        const char* says;
    };
    const Case cases[] = {
        {"a name of 19 characters", [&] { WriteFileBytes(product_ + "/a_name_of_19_chars_", {1}); },
         "", "cannot be a member name"},
        {"a subdirectory", [&] { fs::create_directory(product_ + "/SUB"); }, "",
         "not a plain file"},
        {"a title with '='", [] {}, "--title 'A=B'", "cannot carry this value"},
        {"a second stage not in the product", [] {}, "--cmdline OTHER.EXE",
         "not among the product's files"},
        {"no deliverables", [&] { fs::remove(deliverables_ + "/SETUP.EXE"); }, "", "SETUP.EXE"},
    };
    for (const Case& c : cases) {
        // SetUp is run again here and both directories are removed after each case, so every case
        // starts from the unchanged product and deliverables.
        SetUp();
        c.prepare();
        LszRun r = Media("bad", c.more);
        // Any non-zero code passes; the message fragment and the absence of bad/SETUP.LSZ are what
        // each case must show.
        EXPECT_NE(r.exitCode, 0) << c.what;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_FALSE(fs::exists(dir_ / "bad/SETUP.LSZ")) << c.what;
        fs::remove_all(product_);
        fs::remove_all(deliverables_);
    }
}

// Bytes of a product file larger than an encoder chunk (1 MiB): text and random runs, so that
// chunks end inside matches and some of the file is stored-like.
Bytes MixedBytes(size_t size, int seed) {
    Bytes b;
    for (int i = 0; b.size() < size; ++i) {
        // Two text parts of 200000 bytes, then one random part of 50000, each with its own seed:
        // 450000 bytes per round of three, cut to size at the end.
        Bytes part = i % 3 == 2 ? RandomBytes(50000, static_cast<uint32_t>(seed + i))
                                : SampleText(200000, seed + i);
        b.insert(b.end(), part.begin(), part.end());
    }
    b.resize(size);
    return b;
}

// A product of several files, two of them over a chunk and one over the four chunks a file
// may have to be packed whole ahead of its turn: the medium stages and extracts back to every
// byte, and it is the same on one thread and on two.
TEST_F(LszMedia, LargeFilesStreamBackByteForByte) {
    // 5 MiB + 12345 bytes is past five chunks, 1048576 + 1 is one byte past one chunk, and 1500000
    // random bytes hardly compress.
    WriteFileBytes(product_ + "/BIG.DAT", MixedBytes(5 * 1048576 + 12345, 20));
    WriteFileBytes(product_ + "/MIDDLE.DAT", MixedBytes(1048576 + 1, 21));
    WriteFileBytes(product_ + "/NOISE.BIN", RandomBytes(1500000, 22));
    // One SOURCE_DATE_EPOCH for both runs, so the two media can be compared byte for byte and
    // their files' times checked.
    const char* env = "SOURCE_DATE_EPOCH=800000000";
    LszRun one = Media("one", "-j1", env);
    ASSERT_EQ(one.exitCode, 0) << one.out;
    LszRun two = Media("two", "-j2", env);
    ASSERT_EQ(two.exitCode, 0) << two.out;
    std::map<std::string, Bytes> medium = Tree(dir_ / "one");
    EXPECT_EQ(Names(medium), (std::set<std::string>{"MFC30.DL_", "SETUP.EXE", "SETUP.LST",
                                                    "SETUP.LSZ", "UNSQUISH.DLL"}));
    EXPECT_TRUE(Tree(dir_ / "two") == medium);
    // The archive keeps the time every other file of the medium has.
    EXPECT_EQ(FileMtime(dir_ / "one/SETUP.LSZ"), 800000000);
    EXPECT_EQ(FileMtime(dir_ / "one/SETUP.EXE"), 800000000);
    // The size printed is the archive's.
    char line[64];
    // The expected summary line: two spaces, the name padded to 14, the archive's size
    // right-aligned in 10.
    std::snprintf(line, sizeof line, "  %-14s %10zu\n", "SETUP.LSZ", medium["SETUP.LSZ"].size());
    EXPECT_NE(one.out.find(line), std::string::npos) << one.out;

    LszRun s = RunLsz(dir_, "stage one -d stage");
    ASSERT_EQ(s.exitCode, 0) << s.out;
    LszRun x = RunLsz(dir_, "x one/SETUP.LSZ -d extracted");
    ASSERT_EQ(x.exitCode, 0) << x.out;
    std::map<std::string, Bytes> staged = Tree(dir_ / "stage");
    std::map<std::string, Bytes> extracted = Tree(dir_ / "extracted");
    uint64_t productBytes = 0;
    // Every product file must come back from both stage and plain extraction, with its bytes.
    for (const auto& [name, bytes] : Tree(product_)) {
        EXPECT_TRUE(staged[name] == bytes) << name;
        EXPECT_TRUE(extracted[name] == bytes) << name;
        productBytes += bytes.size();
    }
    EXPECT_EQ(extracted.size(), Tree(product_).size());
    // The staging requirement counts every byte of the product, streamed or not.
    std::string list(medium["SETUP.LST"].begin(), medium["SETUP.LST"].end());
    size_t at = list.find("TmpDirSize = ");
    ASSERT_NE(at, std::string::npos);
    // TmpDirSize is in KB, so times 1024 it must exceed the product's total bytes.
    EXPECT_GT(std::strtoull(list.c_str() + at + 13, nullptr, 10) * 1024, productBytes);
}

// A run that fails while it packs the product (a file the archive cannot hold, or one that
// cannot be read) exits non-zero and leaves an older medium there as it was, with no partial
// archive beside it; a medium's directory it made is gone again.
TEST_F(LszMedia, AFailedRunLeavesTheOldMedium) {
    // A good medium first; its tree is what every failed run must leave.
    ASSERT_EQ(Media("medium").exitCode, 0);
    const std::map<std::string, Bytes> old = Tree(dir_ / "medium");
    // Two larger files, so that packing is under way and past a chunk when the failing file comes
    // up.
    WriteFileBytes(product_ + "/BIG.DAT", MixedBytes(2 * 1048576, 23));
    WriteFileBytes(product_ + "/MORE.TXT", SampleText(500000, 24));

    struct Case {
        const char* what;
        std::string file;
        std::function<bool()> make; // false when it cannot be made here
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        // Sparse, past what one member can hold; it sorts after the files packed before it.
        {"a file past 2 GiB", product_ + "/ZZ_HUGE.BIN",
         [&] {
             WriteFileBytes(product_ + "/ZZ_HUGE.BIN", {});
             // resize_file makes a sparse 3 GiB file without writing its bytes.
             std::filesystem::resize_file(product_ + "/ZZ_HUGE.BIN", uint64_t{3} << 30);
             return true;
         },
         3, "too large for an archive"},
        // Permissions bind every user but root.
        {"an unreadable file", product_ + "/UNREAD.TXT",
         [&] {
             WriteFileBytes(product_ + "/UNREAD.TXT", SampleText(1000, 25));
             std::filesystem::permissions(product_ + "/UNREAD.TXT", std::filesystem::perms::none);
             // As root the file stays readable, so make returns false and the case is skipped.
             return geteuid() != 0;
         },
         3, "UNREAD.TXT"},
    };
    int ran = 0;
    for (const Case& c : cases) {
        if (c.make()) {
            ++ran;
            // -j2 into the existing medium, then -j1 into a new fresh/medium, which must not exist
            // after the failure.
            LszRun r = Media("medium", "-j2");
            EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.out;
            EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << r.out;
            EXPECT_TRUE(Tree(dir_ / "medium") == old) << c.what;
            EXPECT_EQ(Names(Tree(dir_ / "medium")), Names(old)) << c.what;
            LszRun fresh = Media("fresh/medium", "-j1");
            EXPECT_EQ(fresh.exitCode, c.exitCode) << c.what << "\n" << fresh.out;
            EXPECT_FALSE(fs::exists(dir_ / "fresh/medium")) << c.what;
        }
        // The file is removed whether or not the case ran, so it cannot affect the next one.
        std::filesystem::remove(c.file);
    }
    // The 3 GiB case runs on every machine, so this holds even as root.
    EXPECT_GT(ran, 0);
}

} // namespace
