// SPDX-License-Identifier: MIT
// The parts of the image layer that need no outside tool: the raw sector layout, the floppy
// writer's layout, and short names.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/crc32.h"
#include "lsz/image/image_writer.h"
#include "lsz/image/sector_file.h"

namespace {

// Little-endian 16-bit field at a byte offset, as FAT boot sectors and directory entries store
// them.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// FAT12 packs two 12-bit entries into three bytes, and entry n begins at byte n*3/2. An odd entry
// is the high 12 bits of the 16 read, an even one the low 12. For example, cluster 3 reads bytes 4
// and 5 and shifts right by 4.
uint32_t Fat12(const uint8_t* fat, uint32_t cluster) {
    uint16_t pair = static_cast<uint16_t>(fat[cluster * 3 / 2] | fat[cluster * 3 / 2 + 1] << 8);
    return cluster & 1 ? pair >> 4 : pair & 0xFFF;
}

// Gives each test a fresh directory from mkdtemp. TearDown removes only the paths recorded in
// made_ and then the directory, so a test that creates anything else must remove it itself.
class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/lsz_image_unit_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const std::string& f : made_)
            std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& data) {
        std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!data.empty()) // an empty vector's data() may be null, which fwrite does not take
            std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        made_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> made_;
};

// Raw sectors around user data of a known pattern: byte i of the user data is i * 31 % 251.
std::vector<uint8_t> RawImage(int mode, size_t sectors, size_t cutLast = 0) {
    std::vector<uint8_t> out;
    size_t user = 0;
    for (size_t s = 0; s < sectors; ++s) {
        std::vector<uint8_t> sector(kRawSectorSize, 0xEE); // error codes: not user data
        const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        std::memcpy(sector.data(), sync, 12);
        sector[15] = static_cast<uint8_t>(mode);
        // Mode 2 zeroes the 8 subheader bytes, so the form-2 bit that DetectSectorLayout tests is
        // clear and the sector counts as form 1.
        if (mode == 2)
            std::memset(&sector[16], 0, 8);
        uint32_t off = mode == 2 ? 24 : 16;
        for (uint32_t i = 0; i < kUserSectorSize; ++i)
            sector[off + i] = static_cast<uint8_t>(user++ * 31 % 251);
        out.insert(out.end(), sector.begin(), sector.end());
    }
    // cutLast trims the end of the last sector; the tests keep it below one sector.
    out.resize(out.size() - cutLast);
    return out;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t size) {
    v.resize(size);
    return v;
}

TEST(SectorLayout, RecognisedFromTheData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> head;
        bool ok;
        SectorLayout layout;
    } cases[] = {
        {"plain ISO", std::vector<uint8_t>(4096, 0), true, LAYOUT_PLAIN},
        {"mode 1", RawImage(1, 1), true, LAYOUT_MODE1_2352},
        {"mode 2 form 1", RawImage(2, 1), true, LAYOUT_MODE2_2352},
        {"mode 0", RawImage(0, 1), false, LAYOUT_PLAIN},
        {"mode 3", RawImage(3, 1), false, LAYOUT_PLAIN},
        {"sync then cut", Cut(RawImage(1, 1), 100), false, LAYOUT_PLAIN},
    };
    // Form 2 is checked apart from the table, because its error must name "form 2".
    std::vector<uint8_t> form2 = RawImage(2, 1);
    form2[18] = 0x20;
    // Every case starts from LAYOUT_PLAIN. A refused head must leave it there, because
    // DetectSectorLayout writes the layout before any check. err must be empty exactly when
    // detection succeeds.
    for (Case& c : cases) {
        SectorLayout layout = LAYOUT_PLAIN;
        std::string err;
        EXPECT_EQ(DetectSectorLayout(c.head.data(), c.head.size(), &layout, &err), c.ok) << c.name;
        EXPECT_EQ(layout, c.layout) << c.name;
        EXPECT_EQ(err.empty(), c.ok) << c.name << ": " << err;
    }
    SectorLayout layout;
    std::string err;
    EXPECT_FALSE(DetectSectorLayout(form2.data(), form2.size(), &layout, &err));
    EXPECT_NE(err.find("form 2"), std::string::npos) << err;
}

TEST_F(TempDir, RawSectorsReadAsUserDataOnly) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        // Four sectors, the last cut 1,000 bytes short: its first 1,352 - offset remain.
        std::string path = Write("m.bin", RawImage(mode, 4, 1000));
        SectorFile f;
        std::string err;
        ASSERT_TRUE(f.Open(path, &err)) << err;
        uint32_t off = mode == 2 ? 24 : 16;
        // Mode 1 gives 6,144 + 1,336 = 7,480 bytes, and mode 2 gives 6,144 + 1,328 = 7,472.
        uint64_t expected = 3 * kUserSectorSize + (kRawSectorSize - 1000 - off);
        EXPECT_EQ(f.Size(), expected);
        // A read across sector bounds, and one past the end.
        std::vector<uint8_t> buf(5000);
        // Offsets 2,000 to 7,000 cross the sector bounds at 2,048, 4,096 and 6,144, and stay
        // inside either size.
        ASSERT_EQ(f.Read(2000, buf.data(), buf.size()), 5000);
        for (size_t i = 0; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], (2000 + i) * 31 % 251) << i;
        // Ten bytes before the end give a short count of 10, and a read at the end gives 0.
        EXPECT_EQ(f.Read(expected - 10, buf.data(), 100), 10);
        EXPECT_EQ(f.Read(expected, buf.data(), 100), 0);
    }
}

TEST_F(TempDir, CueSheetNamesThePlainFileBesideIt) {
    Write("d.bin", RawImage(1, 2));
    struct Case {
        const char* name;
        const char* sheet;
        bool ok;
    } cases[] = {
        {"mode 1", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n", true},
        {"mode disagrees with data", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n", false},
        {"path out", "FILE \"../d.bin\" BINARY\n  TRACK 01 MODE1/2352\n", false},
        {"audio", "FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n", false},
        {"no file", "TRACK 01 MODE1/2352\n", false},
    };
    // Each case rewrites the same d.cue beside mode 1 data. Only the first case opens. MODE2
    // disagrees with the sectors, ../d.bin is no plain name, and AUDIO is no data mode. A TRACK
    // before any FILE is ignored, so that sheet names nothing.
    for (const Case& c : cases) {
        std::string sheet =
            Write("d.cue", std::vector<uint8_t>(c.sheet, c.sheet + std::strlen(c.sheet)));
        SectorFile f;
        std::string err;
        EXPECT_EQ(f.Open(sheet, &err), c.ok) << c.name << ": " << err;
    }
}

// kb * 1024 / 512 gives the sector count, e.g. 1,440 KB is 2,880 sectors. Those fields are checked
// at their standard FAT boot sector offsets: bytes per sector at 11, sectors per cluster at 13,
// reserved at 14, FAT count at 16, root entries at 17, total sectors at 19, media at 21, sectors
// per FAT at 22, sectors per track at 24 and heads at 26.
TEST_F(TempDir, FloppyLayoutOfEverySize) {
    struct Format {
        int kb;
        uint16_t sectors;
        uint8_t spc;
        uint16_t rootEntries;
        uint8_t media;
        uint16_t spf;
        uint16_t spt;
    } formats[] = {{720, 1440, 2, 112, 0xF9, 3, 9},
                   {1200, 2400, 1, 224, 0xF9, 7, 15},
                   {1440, 2880, 1, 224, 0xF0, 9, 18},
                   {2880, 5760, 2, 240, 0xF0, 9, 36}};
    // 3,000 bytes need six 512-byte clusters or three 1,024-byte ones, so the chain walk below
    // follows several links.
    std::vector<uint8_t> big(3000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 13);
    // EMPTY has size zero, and MFC30.DL_ is three bytes.
    std::vector<ImageInput> files = {
        {"SETUP.EXE", Write("a", big), big.size(), 0},
        {"EMPTY", Write("b", {}), 0, 0},
        {"MFC30.DL_", Write("c", {1, 2, 3}), 3, 0},
    };
    time_t epoch = 800000000; // 1995-05-09 06:13:20 UTC
    for (const Format& f : formats) {
        SCOPED_TRACE(f.kb);
        std::vector<uint8_t> img;
        std::string err;
        ASSERT_TRUE(BuildFloppyImage(files, f.kb, &epoch, &img, &err)) << err;
        ASSERT_EQ(img.size(), f.kb * 1024u);
        EXPECT_EQ(Get16(img, 11), 512);
        EXPECT_EQ(img[13], f.spc);
        EXPECT_EQ(Get16(img, 14), 1);
        EXPECT_EQ(img[16], 2);
        EXPECT_EQ(Get16(img, 17), f.rootEntries);
        EXPECT_EQ(Get16(img, 19), f.sectors);
        EXPECT_EQ(img[21], f.media);
        EXPECT_EQ(Get16(img, 22), f.spf);
        EXPECT_EQ(Get16(img, 24), f.spt);
        EXPECT_EQ(Get16(img, 26), 2);
        EXPECT_EQ(Get16(img, 510), 0xAA55);
        // The FATs follow the single reserved sector, and the two copies must match byte for byte.
        const uint8_t* fat1 = &img[512];
        const uint8_t* fat2 = fat1 + f.spf * 512;
        EXPECT_EQ(std::memcmp(fat1, fat2, f.spf * 512), 0);
        // FAT entry 0 holds the media byte in its low 8 bits with 0xF00 above it.
        EXPECT_EQ(Fat12(fat1, 0), 0xF00u | f.media);
        // The root follows the reserved sector and both FATs, and data follows the root's 32-byte
        // entries. For 1,440 KB, root = 512 + 2 * 9 * 512 = 9,728 and data = 9,728 + 224 * 32 =
        // 16,896.
        size_t root = 512 + 2 * f.spf * 512;
        size_t data = root + f.rootEntries * 32;
        // 8.3 names are stored without the dot: eight blank-padded name bytes, then three
        // extension bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&img[root]), 11), "SETUP   EXE");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&img[root + 32]), 11), "EMPTY      ");
        EXPECT_EQ(Get16(img, root + 32 + 26), 0); // an empty file has no cluster
        // Offset 24 is the date field. The year since 1980 sits in bits 9 and up, the month in
        // bits 5 to 8 and the day in the low 5 bits. For the 1995-05-09 epoch that is (15 << 9) |
        // (5 << 5) | 9.
        EXPECT_EQ(Get16(img, root + 24), ((1995 - 1980) << 9) | (5 << 5) | 9);
        // SETUP.EXE's chain, then its bytes where the chain says.
        uint32_t clusterBytes = 512u * f.spc;
        uint32_t c = Get16(img, root + 26);
        EXPECT_EQ(c, 2u);
        std::vector<uint8_t> back;
        // A value of 0xFF8 or more ends a FAT12 chain, and the guard stops a chain that loops.
        // Whole clusters are gathered and then trimmed to the file's size.
        for (int guard = 0; c < 0xFF8 && guard < 100; ++guard) {
            size_t at = data + (c - 2) * clusterBytes;
            back.insert(back.end(), img.begin() + at, img.begin() + at + clusterBytes);
            c = Fat12(fat1, c);
        }
        back.resize(big.size());
        EXPECT_EQ(back, big);
        // MFC30.DL_ is the third root entry, at root + 64. Its three bytes fit one cluster, so its
        // FAT entry is the end mark 0xFFF, and its last byte, at index 2, is 3.
        uint32_t mfc = Get16(img, root + 64 + 26);
        EXPECT_EQ(Fat12(fat1, mfc), 0xFFFu);
        EXPECT_EQ(img[data + (mfc - 2) * clusterBytes + 2], 3);
    }
}

// Changing only ImageInput's fourth field from 0 to 5 must leave the image byte for byte the same.
// Changing one byte of content must change the 4 boot sector bytes at 39, where FAT keeps the
// volume serial.
TEST_F(TempDir, FloppySerialFollowsTheContent) {
    std::vector<uint8_t> a = {1, 2, 3}, b = {1, 2, 4};
    time_t epoch = 800000000;
    std::vector<uint8_t> one, two, three;
    std::string err;
    ASSERT_TRUE(BuildFloppyImage({{"A.TXT", Write("a", a), 3, 0}}, 1440, &epoch, &one, &err));
    ASSERT_TRUE(BuildFloppyImage({{"A.TXT", Write("a2", a), 3, 5}}, 1440, &epoch, &two, &err));
    ASSERT_TRUE(BuildFloppyImage({{"A.TXT", Write("b", b), 3, 0}}, 1440, &epoch, &three, &err));
    EXPECT_EQ(one, two);
    EXPECT_NE(std::memcmp(&one[39], &three[39], 4), 0);
}

// Each refusal must fail and put its cause somewhere in err.
TEST_F(TempDir, FloppyRefusals) {
    time_t epoch = 800000000;
    std::string small = Write("s", {1});
    struct Case {
        const char* name;
        std::vector<ImageInput> files;
        int kb;
        const char* cause;
    } cases[] = {
        {"long name", {{"LONGNAME12.TXT", small, 1, 0}}, 1440, "not an 8.3 name"},
        {"lower case", {{"setup.exe", small, 1, 0}}, 1440, "not an 8.3 name"},
        {"device name", {{"CON.TXT", small, 1, 0}}, 1440, "not an 8.3 name"},
        {"no size of floppy", {{"A", small, 1, 0}}, 1000, "not 720, 1200, 1440 or 2880"},
        {"too large", {{"A", small, 800000, 0}}, 720, "does not fit on a 720 KB floppy: "},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> img;
        std::string err;
        EXPECT_FALSE(BuildFloppyImage(c.files, c.kb, &epoch, &img, &err)) << c.name;
        EXPECT_NE(err.find(c.cause), std::string::npos) << c.name << ": " << err;
    }
    // 713 KB of clusters on a 720 KB floppy: 800,000 bytes need 800,768 in 1,024-byte clusters.
    std::vector<uint8_t> img;
    std::string err;
    BuildFloppyImage({{"A", small, 800000, 0}}, 720, &epoch, &img, &err);
    // 782 clusters of 1,024 bytes are needed against 713 available, so 69 * 1,024 = 70,656 bytes
    // are missing.
    EXPECT_NE(err.find(": " + std::to_string(782 * 1024 - 713 * 1024) + " bytes missing"),
              std::string::npos)
        << err;
}

// A CD image that does not fit names how much is missing and leaves no file; one that just
// fits is written.
TEST_F(TempDir, IsoImageThatDoesNotFitNamesTheMissingBytes) {
    // The first write gives the exact size of the image. Writing again with that size as the limit
    // must succeed, and a limit one 2,048-byte sector smaller must report exactly 2048 bytes
    // missing.
    time_t epoch = 800000000;
    std::string data = Write("d", std::vector<uint8_t>(10000, 7));
    std::vector<ImageInput> files = {{"DATA.BIN", data, 10000, 0}};
    std::string err;
    std::string fits = dir_ + "/fits.iso";
    ASSERT_TRUE(WriteIsoImage(files, "TEST", &epoch, fits, &err)) << err;
    made_.push_back(fits);
    struct stat st;
    ASSERT_EQ(stat(fits.c_str(), &st), 0);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    ASSERT_TRUE(WriteIsoImage(files, "TEST", &epoch, fits, &err, size)) << err;

    std::string over = dir_ + "/over.iso";
    EXPECT_FALSE(WriteIsoImage(files, "TEST", &epoch, over, &err, size - 2048));
    EXPECT_NE(err.find("does not fit on a CD of " + std::to_string(size - 2048) +
                       " bytes: 2048 bytes missing"),
              std::string::npos)
        << err;
    // stat failing means the refused write left no file behind.
    EXPECT_NE(stat(over.c_str(), &st), 0) << "no image is left behind";
}

// An image is written beside its name and renamed over it: a link planted where an earlier
// version wrote its partial image (NAME.partial) is never followed, and no stray file stays.
TEST_F(TempDir, ImagesAreNeverWrittenThroughAPlantedLink) {
    mkdir((dir_ + "/medium").c_str(), 0755);
    std::string setup = Write("medium/SETUP.EXE", std::vector<uint8_t>(3000, 'S'));
    std::string victim = Write("victim", {'k', 'e', 'e', 'p'});
    time_t epoch = 800000000;
    for (const char* name : {"out.iso", "out.img"}) {
        SCOPED_TRACE(name);
        std::string output = dir_ + "/" + name;
        std::string planted = output + ".partial";
        // The link points at victim, so an image written through it would overwrite victim's four
        // bytes.
        ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
        made_.push_back(planted);
        made_.push_back(output);
        // Standard output is captured so the writer's printed lines do not mix into the test log.
        testing::internal::CaptureStdout();
        EXPECT_EQ(WriteMediumImage(dir_ + "/medium", output, 0, "TEST", &epoch, true), 0);
        testing::internal::GetCapturedStdout();
        struct stat st;
        // lstat does not follow links, so a regular file here shows the rename replaced the path
        // itself. Its size above 3,000 shows SETUP.EXE is inside.
        ASSERT_EQ(lstat(output.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_GT(st.st_size, 3000);
        FILE* f = std::fopen(victim.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char kept[8] = {};
        EXPECT_EQ(std::fread(kept, 1, sizeof kept, f), 4u);
        std::fclose(f);
        EXPECT_STREQ(kept, "keep");
    }
    DIR* d = opendir(dir_.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d))
        EXPECT_NE(std::string(e->d_name).rfind(".lsz-new-", 0), 0u) << e->d_name;
    closedir(d);
    // TearDown knows nothing of the medium folder, so it is emptied and removed here. The later
    // remove of SETUP.EXE in TearDown then finds nothing.
    std::remove(setup.c_str());
    rmdir((dir_ + "/medium").c_str());
}

} // namespace
