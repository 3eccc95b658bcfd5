// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "writer/archive_writer.h"
#include "writer/pack_ahead.h"
#include "implode/implode_chunks.h"
#include "archive/crc32.h"
#include "archive/extract.h"
#include "archive/posix_system.h"
#include "testdata/test_bytes.h"
#include "testdata/test_files.h"

namespace {

// Repeats one line of setup text until the string holds at least size bytes, then cuts it to
// exactly size, so any length works, 0 included. The text repeats so heavily that the cases below
// expect it to implode smaller than it is.
Bytes TextBytes(size_t size) {
    std::string s;
    while (s.size() < size) {
        s += "Setup is copying files to the staging directory. Please wait.\r\n";
    }
    s.resize(size);
    return Bytes(s.begin(), s.end());
}

// 1 January 1995, 12:00:01 UTC: the odd second must come back as 12:00:00.
constexpr time_t kJan1995Noon = 788961600;

// Starts from default MemberOptions and changes only the method, so every other setting keeps its
// default.
MemberOptions Method(MemberMethod method) {
    MemberOptions o;
    o.method = method;
    return o;
}

// Every member gets the same time: one second past kJan1995Noon, broken down in UTC (the true
// argument, as the DosTime cases show). A failed encode is recorded by EXPECT_TRUE with its error
// text, and m is still returned as EncodeMember left it.
EncodedMember Encode(const std::string& name, const Bytes& data, MemberOptions options) {
    EncodedMember m;
    std::string error;
    EXPECT_TRUE(
        EncodeMember(name, data, DosTimeFromPosix(kJan1995Noon + 1, true), options, &m, &error))
        << error;
    return m;
}

// Gathers every outcome the extractor reports, in order; an empty list means extraction raised no
// report.
struct Collected {
    std::vector<SqOutcome> ids;
};

// Report hook in the shape onReport takes. The user pointer is the Collected that
// ExtractWithLibrary stores in posix.user. The message text is dropped because the checks compare
// outcomes only.
void CollectMessage(void* user, SqOutcome outcome, const char*) {
    static_cast<Collected*>(user)->ids.push_back(outcome);
}

// Extracts with the library's code on real files; returns SqExtract's result.
int32_t ExtractWithLibrary(const std::string& dir, const std::string& name, const std::string& dest,
                           Collected* messages) {
    PosixSystem posix;
    InitPosixSystem(&posix);
    // Set after InitPosixSystem so that its initialisation cannot replace the hook and user
    // pointer that SqExtract reaches through posix.sys.
    posix.onReport = CollectMessage;
    posix.user = messages;
    return SqExtract(&posix.sys, dir.c_str(), dest.c_str(), name.c_str(), nullptr);
}

// One member to write: the method asked for and the method its header must end up with. These can
// differ; an empty file asked to implode is stored.
struct MemberCase {
    const char* name;
    Bytes data;
    MemberMethod method;
    uint16_t expectedMethod;
};

struct ArchiveCase {
    const char* label;
    std::vector<MemberCase> members;
    size_t trailingBytes; // garbage after the last member, fewer than a header
};

// Four archives: one with no members, one followed by 50 stray bytes, an empty member before a
// non-empty one, and five members of mixed methods with 17 stray bytes after them. In
// MixedMethods, random bytes on MEMBER_AUTO come out stored, random bytes forced with
// MEMBER_IMPLODE stay exploded, text under MEMBER_STORE stays stored, and a one-byte member on
// auto is stored.
std::vector<ArchiveCase> ArchiveCases() {
    return {
        {"SignatureOnly", {}, 0},
        {"TrailingBytes", {{"A.TXT", TextBytes(5000), MEMBER_AUTO, SQ_METHOD_EXPLODED}}, 50},
        {"ZeroSizeStoredThenMore",
         {{"EMPTY.DAT", {}, MEMBER_IMPLODE, SQ_METHOD_STORED},
          {"NEXT.TXT", TextBytes(300), MEMBER_AUTO, SQ_METHOD_EXPLODED}},
         0},
        {"MixedMethods",
         {{"SETUP.INF", TextBytes(70000), MEMBER_IMPLODE, SQ_METHOD_EXPLODED},
          {"RANDOM.BIN", RandomBytes(9000, 1), MEMBER_AUTO, SQ_METHOD_STORED},
          {"FORCED.BIN", RandomBytes(3000, 2), MEMBER_IMPLODE, SQ_METHOD_EXPLODED},
          {"PLAIN.TXT", TextBytes(4096), MEMBER_STORE, SQ_METHOD_STORED},
          {"ONE", {'x'}, MEMBER_AUTO, SQ_METHOD_STORED}},
         17},
    };
}

class WriteAndExtract : public ::testing::TestWithParam<ArchiveCase> {};

// Writes each case's members, pads the file with the stray bytes and extracts it with the library.
// It then checks that exactly the members came out, each with its bytes and its time.
TEST_P(WriteAndExtract, LibraryRecreatesEveryMemberWithItsTime) {
    const ArchiveCase& c = GetParam();
    TempDir dir;
    std::string archive = dir / "TEST.LSZ";
    ArchiveWriter w;
    // On failure OpenArchive leaves the reason in w.error; ASSERT stops the case here, since
    // nothing after it can run on an unopened writer.
    ASSERT_TRUE(OpenArchive(&w, archive)) << w.error;
    for (const MemberCase& m : c.members) {
        EncodedMember e = Encode(m.name, m.data, Method(m.method));
        // Checked before appending but not fatal, so a wrong method still lets the rest of the
        // archive be written and extracted.
        EXPECT_EQ(e.header.method, m.expectedMethod) << m.name;
        ASSERT_TRUE(AppendMember(&w, e)) << w.error;
    }
    ASSERT_TRUE(CloseArchive(&w)) << w.error;
    // The stray 0xA5 bytes number fewer than a 51-byte header (50 and 17 here). Extraction must
    // still report success and create no extra file from them.
    if (c.trailingBytes != 0) {
        Bytes all = ReadFileBytes(archive);
        all.insert(all.end(), c.trailingBytes, 0xA5);
        WriteFileBytes(archive, all);
    }

    std::string out = dir / "out";
    std::filesystem::create_directory(out);
    Collected messages;
    EXPECT_EQ(ExtractWithLibrary(dir.path(), "TEST.LSZ", out, &messages), 1);
    // The text after << is built only when the expectation fails, so ids[0] is read only when at
    // least one report exists.
    EXPECT_TRUE(messages.ids.empty()) << "first report: " << SqOutcomeCause(messages.ids[0]);
    // Counts everything that landed in out, so an extra file fails the case and not just a wrong
    // one.
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(out)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, c.members.size());
    for (const MemberCase& m : c.members) {
        std::string path = out + "/" + m.name;
        EXPECT_TRUE(ReadFileBytes(path) == m.data) << m.name;
        // The members were encoded at kJan1995Noon + 1. DOS time keeps seconds in units of two, so
        // the odd second comes back as kJan1995Noon.
        EXPECT_EQ(FileMtime(path), kJan1995Noon) << m.name;
    }
}

// Each instance is named by its label, so the labels must be unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(Archives, WriteAndExtract, ::testing::ValuesIn(ArchiveCases()),
                         [](const ::testing::TestParamInfo<ArchiveCase>& info) {
                             return std::string(info.param.label);
                         });

// With no member appended, CloseArchive leaves only the six signature bytes in the file.
TEST(ArchiveWriter, SignatureOnlyArchiveIsTheSixSignatureBytes) {
    TempDir dir;
    ArchiveWriter w;
    ASSERT_TRUE(OpenArchive(&w, dir / "E.LSZ"));
    ASSERT_TRUE(CloseArchive(&w));
    EXPECT_EQ(ReadFileBytes(dir / "E.LSZ"), (Bytes{0x37, 0xF0, 0xFF, 0xFF, 0x00, 0x03}));
}

// The bytes a reader sees: fields at their offsets, little-endian, reserved bytes zero, and
// the CRC-32 of the stored bytes ("123456789" has the well-known check value).
TEST(ArchiveWriter, HeaderFieldsLieAtTheirOffsets) {
    // Layout of the 51-byte header: 4 reserved bytes, a 19-byte zero-padded name, storedSize and
    // storedCrc as 32-bit values, then DOS date and time, 2 reserved bytes, the 16-bit method and
    // 12 reserved bytes. The date is (1995 - 1980) << 9 | 1 << 5 | 1 = 0x1E21 and the time is 12
    // << 11 = 0x6000. The CRC bytes read little-endian give 0xCBF43926.
    TempDir dir;
    ArchiveWriter w;
    ASSERT_TRUE(OpenArchive(&w, dir / "H.LSZ"));
    Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_TRUE(AppendMember(&w, Encode("CHECK.TXT", digits, Method(MEMBER_STORE))));
    ASSERT_TRUE(CloseArchive(&w));
    Bytes a = ReadFileBytes(dir / "H.LSZ");
    // Checked with ASSERT before h is used, so reads up to h + 60 stay inside the buffer: 6
    // signature bytes, one header and nine data bytes.
    ASSERT_EQ(a.size(), 6u + 51u + 9u);
    const uint8_t* h = a.data() + 6;
    const Bytes expected = {0,    0,    0,    0, // reserved
                            'C',  'H',  'E',  'C',  'K', '.', 'T', 'X', 'T', 0, 0, 0,
                            0,    0,    0,    0,    0,   0,   0,                       // name
                            9,    0,    0,    0,                                       // storedSize
                            0x26, 0x39, 0xF4, 0xCB,                                    // storedCrc
                            0x21, 0x1E,                                                // 1995-01-01
                            0x00, 0x60,                                                // 12:00:00
                            0,    0,                                                   // reserved
                            1,    0,                                                   // stored
                            0,    0,    0,    0,    0,   0,   0,   0,   0,   0, 0, 0}; // reserved
    EXPECT_EQ(Bytes(h, h + 51), expected);
    // The stored bytes follow the header directly, with nothing between them.
    EXPECT_EQ(Bytes(h + 51, h + 60), digits);
}

// For an exploded member, the header's size and CRC describe the compressed stream, not the 1000
// original bytes. Starting from ~0 and inverting the result is the usual CRC-32 convention.
TEST(ArchiveWriter, ExplodedMemberCrcCoversTheStream) {
    EncodedMember m = Encode("A.TXT", TextBytes(1000), Method(MEMBER_IMPLODE));
    ASSERT_EQ(m.header.method, SQ_METHOD_EXPLODED);
    EXPECT_LT(m.stored.size(), 1000u);
    EXPECT_EQ(m.header.storedSize, m.stored.size());
    EXPECT_EQ(m.header.storedCrc,
              ~UpdateCrc32(m.stored.data(), static_cast<uint32_t>(m.stored.size()), ~0u));
}

// Names clash regardless of letter case. SETUP.EXE is refused after Setup.Exe and the error names
// it, while SETUP.EX_ differs by one character and is accepted. The final size, six signature
// bytes plus two members of a 51-byte header and one data byte each, shows that the refused member
// left nothing in the file.
TEST(ArchiveWriter, RefusesDuplicateNamesWhateverTheirCase) {
    TempDir dir;
    ArchiveWriter w;
    ASSERT_TRUE(OpenArchive(&w, dir / "D.LSZ"));
    ASSERT_TRUE(AppendMember(&w, Encode("Setup.Exe", {1}, Method(MEMBER_STORE))));
    EXPECT_FALSE(AppendMember(&w, Encode("SETUP.EXE", {2}, Method(MEMBER_STORE))));
    EXPECT_NE(w.error.find("SETUP.EXE"), std::string::npos) << w.error;
    EXPECT_TRUE(AppendMember(&w, Encode("SETUP.EX_", {3}, Method(MEMBER_STORE))));
    ASSERT_TRUE(CloseArchive(&w));
    EXPECT_EQ(ReadFileBytes(dir / "D.LSZ").size(), 6u + 2 * 52u);
}

TEST(MemberName, OnlyPlainNamesThatFitAreWritable) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {"SETUP.EXE", true},
        {"a", true},
        {"EIGHTEEN_CHARS.TXT", true},
        {"NINETEEN_CHARS.TEXT", false},
        {"", false},
        {"DIR/FILE", false},
        {"DIR\\FILE", false},
        {"C:FILE", false},
        {".", false},
        {"..", false},
        {"CON", false},
        {"nul.txt", false},
        {"COM1", false},
        {"CONFIG.SYS", true},
        {"...", false}, // names the directory itself on Windows
        {"A..B", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsWritableMemberName(c.name), c.ok) << "'" << c.name << "'";
        EncodedMember m;
        std::string error;
        EXPECT_EQ(EncodeMember(c.name, {1}, {0x21, 0}, MemberOptions(), &m, &error), c.ok)
            << c.name;
    }
}

TEST(DosTime, BrokenDownInLocalTimeOrUtcAndClampedToTheDosRange) {
    struct Case {
        const char* tz;
        time_t t;
        bool utc;
        uint16_t date, time;
    };
    // In EST5, noon UTC is 07:00 local, which gives 7 << 11 = 0x3800, and 12:00:58 gives 0x6000 |
    // 58 / 2 = 0x601D. 315532800 is 1980-01-01, the earliest DOS date, 0x0021. Time 0 is clamped
    // up to it, and a 2108 time clamps down to 0xFF9F/0xBF7D, that is 2107-12-31 23:59:58. For the
    // leap day 2000-02-29, 20 << 9 | 2 << 5 | 29 = 0x285D.
    const Case cases[] = {
        {"UTC0", kJan1995Noon + 1, false, 0x1E21, 0x6000}, // 1995-01-01 12:00:00
        {"EST5", kJan1995Noon + 1, false, 0x1E21, 0x3800}, // 07:00:00 local
        {"EST5", kJan1995Noon + 1, true, 0x1E21, 0x6000},  // asked for UTC
        {"EST5", kJan1995Noon + 59, true, 0x1E21, 0x601D}, // 12:00:58
        {"UTC0", 315532800, false, 0x0021, 0x0000},        // 1980-01-01 00:00:00
        {"UTC0", 0, false, 0x0021, 0x0000},                // 1970: clamped up
        {"UTC0", 4354819200, false, 0xFF9F, 0xBF7D},       // 2108: clamped down
        {"UTC0", 951825600, false, 0x285D, 0x6000},        // 2000-02-29 12:00:00
    };
    // A later setenv may overwrite the string getenv returned, so its value is copied first.
    // Afterwards TZ is put back, or removed if it was unset, so later tests see the original zone.
    const char* saved = std::getenv("TZ");
    std::string savedTz = saved != nullptr ? saved : "";
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        // Without tzset the new TZ would not reach the local-time breakdown; the cases with utc
        // set must come out the same whatever TZ holds.
        tzset();
        DosDateTime d = DosTimeFromPosix(c.t, c.utc);
        EXPECT_EQ(d.date, c.date) << c.tz << " " << c.t;
        EXPECT_EQ(d.time, c.time) << c.tz << " " << c.t;
    }
    if (saved != nullptr) {
        setenv("TZ", savedTz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// A regular file yields its bytes and its modification time. A missing path fails with an error
// naming it, and a directory fails too.
TEST(ReadInputFile, ReportsMissingFilesAndDirectories) {
    TempDir dir;
    WriteFileBytes(dir / "F", {7, 8});
    SetFileMtime(dir / "F", kJan1995Noon);
    Bytes data;
    time_t mtime = 0;
    std::string error;
    ASSERT_TRUE(ReadInputFile(dir / "F", &data, &mtime, &error)) << error;
    EXPECT_EQ(data, (Bytes{7, 8}));
    EXPECT_EQ(mtime, kJan1995Noon);
    EXPECT_FALSE(ReadInputFile(dir / "MISSING", &data, &mtime, &error));
    EXPECT_NE(error.find("MISSING"), std::string::npos);
    EXPECT_FALSE(ReadInputFile(dir.path(), &data, &mtime, &error));
}

// ---- members streamed from files ----

MemberOptions Options(MemberMethod method, int literalMode, int level, int dictBits) {
    // Sets the method and the three implode settings that the file cases vary. Chunk size, pool
    // and time keep their defaults until the caller sets them.
    MemberOptions o;
    o.method = method;
    o.implode.literalMode = literalMode;
    o.implode.level = level;
    o.implode.dictBits = dictBits;
    return o;
}

struct FileCase {
    const char* name;
    Bytes data;
    MemberOptions options;
    uint16_t expectedMethod;
};

// Text is followed by random bytes so that the 3 MB case crosses many read blocks and both
// literal choices are close.
Bytes TextThenRandom(size_t size) {
    // Half the size is text and the rest is random bytes from seed 9, so 3000000 gives 1500000 of
    // each.
    Bytes b = TextBytes(size / 2);
    Bytes r = RandomBytes(size - b.size(), 9);
    b.insert(b.end(), r.begin(), r.end());
    return b;
}

std::vector<FileCase> FileCases() {
    // Short names for the three literal modes in the table. EMPTY.DAT asked to implode is stored.
    // RANDOM.BIN on auto is stored, while FORCED.BIN's random bytes stay exploded because
    // MEMBER_IMPLODE forces the method. LARGE.DAT, half text, comes out exploded.
    const int A = IMPLODE_LITERAL_AUTO, B = IMPLODE_LITERAL_BINARY, T = IMPLODE_LITERAL_ASCII;
    return {
        {"EMPTY.DAT", {}, Options(MEMBER_IMPLODE, A, 2, 6), SQ_METHOD_STORED},
        {"ONE", {'x'}, Options(MEMBER_AUTO, A, 2, 6), SQ_METHOD_STORED},
        {"SETUP.INF", TextBytes(70000), Options(MEMBER_AUTO, A, 2, 6), SQ_METHOD_EXPLODED},
        {"FAST.TXT", TextBytes(70000), Options(MEMBER_AUTO, B, 1, 4), SQ_METHOD_EXPLODED},
        {"BEST.TXT", TextBytes(70000), Options(MEMBER_IMPLODE, T, 3, 5), SQ_METHOD_EXPLODED},
        // The stream outgrows the file: it is dropped and the file stored over it.
        {"RANDOM.BIN", RandomBytes(300000, 1), Options(MEMBER_AUTO, A, 2, 6), SQ_METHOD_STORED},
        {"FORCED.BIN", RandomBytes(3000, 2), Options(MEMBER_IMPLODE, A, 1, 6), SQ_METHOD_EXPLODED},
        {"PLAIN.TXT", TextBytes(4096), Options(MEMBER_STORE, A, 2, 6), SQ_METHOD_STORED},
        {"LARGE.DAT", TextThenRandom(3000000), Options(MEMBER_AUTO, A, 2, 6), SQ_METHOD_EXPLODED},
    };
}

// How members are cut into chunks and on how many threads they are encoded.
struct ChunkSetting {
    // chunkSize replaces each case's chunk size, and threads is the count given to the ImplodePool
    // that every member shares.
    const char* name;
    size_t chunkSize;
    int threads;
};

class WholeAndStreamed : public ::testing::TestWithParam<ChunkSetting> {};

// An archive streamed from files holds exactly the bytes of one built from the same files
// read whole, and of one from files packed ahead (as lsz create does with files of one chunk
// or less), and the library extracts every member from it.
TEST_P(WholeAndStreamed, GiveTheSameBytes) {
    // Each file goes into three archives by three routes: read whole and encoded, streamed by
    // AppendFileMember, and prepared ahead by PrepareFileMember (or streamed once past the limit).
    // After every file the routes must agree on header and size. At the end the three files must
    // be equal and must extract to the inputs.
    TempDir dir;
    const std::vector<FileCase> cases = FileCases();
    // One pool serves the whole case and reaches every member through options.pool.
    ImplodePool pool(GetParam().threads);
    ArchiveWriter whole;
    ArchiveWriter streamed;
    ArchiveWriter ahead;
    ASSERT_TRUE(OpenArchive(&whole, dir / "WHOLE.LSZ"));
    ASSERT_TRUE(OpenArchive(&streamed, dir / "STREAMED.LSZ"));
    ASSERT_TRUE(OpenArchive(&ahead, dir / "AHEAD.LSZ"));
    std::filesystem::create_directory(dir / "in");
    for (const FileCase& c : cases) {
        std::string path = dir / ("in/" + std::string(c.name));
        WriteFileBytes(path, c.data);
        // The odd second makes rounding to two-second DOS units part of what the three routes must
        // agree on.
        SetFileMtime(path, kJan1995Noon + 1);
        MemberOptions options = c.options;
        options.chunkSize = GetParam().chunkSize;
        options.pool = &pool;

        Bytes data;
        time_t mtime = 0;
        std::string error;
        ASSERT_TRUE(ReadInputFile(path, &data, &mtime, &error)) << error;
        EncodedMember m;
        // The whole route breaks the time down with the same true flag the other routes receive,
        // so its header matches theirs.
        ASSERT_TRUE(EncodeMember(c.name, data, DosTimeFromPosix(mtime, true), options, &m, &error));
        ASSERT_TRUE(AppendMember(&whole, m)) << whole.error;

        AppendedMember added;
        ASSERT_EQ(AppendFileMember(&streamed, c.name, path, true, options, &added), APPEND_OK)
            << c.name << ": " << streamed.error;
        EXPECT_EQ(added.header.method, c.expectedMethod) << c.name;
        EXPECT_EQ(added.originalSize, c.data.size()) << c.name;
        EXPECT_EQ(added.header.storedSize, m.header.storedSize) << c.name;
        // The sizes must agree after every member, so a difference is caught at the file that
        // caused it and not only at the end.
        EXPECT_EQ(streamed.size, whole.size) << c.name;
        // Flushed so file_size sees every written byte. A stream dropped in favour of storing, as
        // for RANDOM.BIN, must leave no bytes past streamed.size.
        std::fflush(streamed.file); // nothing of a dropped stream may be left behind
        EXPECT_EQ(std::filesystem::file_size(dir / "STREAMED.LSZ"), streamed.size) << c.name;

        PreparedMember prepared;
        // Files of several chunks are packed whole too; larger ones are streamed (from eight
        // chunks on here: with the small chunks some of the cases are).
        PrepareFileMember(c.name, path, true, options, 8 * options.chunkSize, &prepared);
        EXPECT_EQ(prepared.tooLarge, c.data.size() > 8 * options.chunkSize) << c.name;
        AppendedMember addedAhead;
        ASSERT_EQ(prepared.tooLarge
                      ? AppendFileMember(&ahead, c.name, path, true, options, &addedAhead)
                      : AppendPreparedMember(&ahead, prepared, &addedAhead),
                  APPEND_OK)
            << c.name << ": " << ahead.error;
        EXPECT_EQ(addedAhead.originalSize, c.data.size()) << c.name;
        // The whole header structure must match the streamed route's, not only chosen fields.
        EXPECT_EQ(std::memcmp(&addedAhead.header, &added.header, sizeof added.header), 0) << c.name;
    }
    ASSERT_TRUE(CloseArchive(&whole));
    ASSERT_TRUE(CloseArchive(&streamed));
    ASSERT_TRUE(CloseArchive(&ahead));
    Bytes a = ReadFileBytes(dir / "WHOLE.LSZ");
    Bytes b = ReadFileBytes(dir / "STREAMED.LSZ");
    ASSERT_EQ(b.size(), a.size());
    EXPECT_TRUE(a == b);
    // All three routes give byte-identical archives, so extracting STREAMED.LSZ covers the other
    // two.
    EXPECT_TRUE(ReadFileBytes(dir / "AHEAD.LSZ") == a);

    std::string out = dir / "out";
    std::filesystem::create_directory(out);
    Collected messages;
    EXPECT_EQ(ExtractWithLibrary(dir.path(), "STREAMED.LSZ", out, &messages), 1);
    EXPECT_TRUE(messages.ids.empty());
    for (const FileCase& c : cases) {
        EXPECT_TRUE(ReadFileBytes(out + "/" + c.name) == c.data) << c.name;
        EXPECT_EQ(FileMtime(out + "/" + c.name), kJan1995Noon) << c.name;
    }
}

// The archive's own chunk size without threads, 10000-byte chunks without and with two threads,
// and 4099-byte chunks on three threads. A 70000-byte file then ends in a 317-byte chunk after 17
// whole ones.
INSTANTIATE_TEST_SUITE_P(Chunks, WholeAndStreamed,
                         ::testing::Values(ChunkSetting{"ArchiveChunks", IMPLODE_CHUNK_SIZE, 0},
                                           ChunkSetting{"SmallChunksHere", 10000, 0},
                                           ChunkSetting{"SmallChunksOnTwoThreads", 10000, 2},
                                           ChunkSetting{"OddChunksOnThreeThreads", 4099, 3}),
                         [](const ::testing::TestParamInfo<ChunkSetting>& p) {
                             return std::string(p.param.name);
                         });

// Files whose readings do not give the size they had when opened: the kernel's own files say
// 0 bytes (/proc) or 4,096 (/sys) and read otherwise, as a file that grows or shrinks while
// it is packed does. Both ways of adding a file refuse them and leave the archive as it was.
TEST(AppendFileMember, AFileThatChangesWhileItIsPackedIsRefused) {
    TempDir dir;
    ArchiveWriter w;
    ASSERT_TRUE(OpenArchive(&w, dir / "C.LSZ"));
    int tried = 0;
    // Paths absent on this machine are skipped; tried records whether any ran. Each path is tried
    // with both methods on both routes, and every refusal must leave the writer at the signature
    // alone.
    for (const char* path : {"/proc/self/status", "/sys/devices/system/cpu/online"}) {
        if (!std::filesystem::exists(path)) {
            continue;
        }
        ++tried;
        for (MemberMethod method : {MEMBER_AUTO, MEMBER_STORE}) {
            AppendedMember added;
            EXPECT_EQ(AppendFileMember(&w, "CHANGING", path, true, Method(method), &added),
                      APPEND_READ_FAILED)
                << path;
            EXPECT_NE(w.error.find("changed while it was being packed"), std::string::npos)
                << w.error;
            PreparedMember prepared;
            // PrepareFileMember's result is not checked here; the refusal is expected from
            // AppendPreparedMember.
            PrepareFileMember("CHANGING", path, true, Method(method), 1 << 20, &prepared);
            EXPECT_EQ(AppendPreparedMember(&w, prepared, &added), APPEND_READ_FAILED) << path;
            EXPECT_NE(w.error.find("changed while it was being packed"), std::string::npos)
                << w.error;
            EXPECT_EQ(w.size, SQ_SIGNATURE_SIZE);
        }
    }
    // Closed before any skip; with no member added, the file holds only the signature.
    ASSERT_TRUE(CloseArchive(&w));
    EXPECT_EQ(ReadFileBytes(dir / "C.LSZ").size(), SQ_SIGNATURE_SIZE);
    // The skip comes after the checks, so a machine with neither path reports a skip rather than a
    // pass.
    if (tried == 0) {
        GTEST_SKIP() << "neither /proc nor /sys here";
    }
}

// A file that cannot be added leaves the archive as it was: the members before it stay, and
// the next file is added as if nothing had happened.
TEST(AppendFileMember, AFailureLeavesTheArchiveAsItWas) {
    // One member is added first. Each bad case must then fail with its outcome and message while
    // the file and w.size stay as before. Finally B.TXT is added under its own name, which shows
    // that the refused attempts registered no name.
    TempDir dir;
    WriteFileBytes(dir / "A.TXT", TextBytes(20000));
    WriteFileBytes(dir / "B.TXT", TextBytes(300));
    std::filesystem::create_directory(dir / "SUBDIR");
    ArchiveWriter w;
    ASSERT_TRUE(OpenArchive(&w, dir / "F.LSZ"));
    AppendedMember added;
    ASSERT_EQ(AppendFileMember(&w, "A.TXT", dir / "A.TXT", true, MemberOptions(), &added),
              APPEND_OK);
    std::fflush(w.file);
    const Bytes before = ReadFileBytes(dir / "F.LSZ");
    ASSERT_EQ(before.size(), w.size);

    MemberOptions badOptions;
    // A dictBits of 7 is refused as invalid, as the last case expects; the file cases use 4 to 6.
    badOptions.implode.dictBits = 7;
    struct Case {
        const char* name;
        std::string path;
        MemberOptions options;
        AppendOutcome outcome;
        const char* said;
    };
    // a.txt clashes with A.TXT whatever the case, and CON.TXT is a device name with an extension.
    // B.TXT with bad options fails before its name is taken, which is why B.TXT can be added
    // afterwards.
    const Case cases[] = {
        {"MISSING", dir / "MISSING", MemberOptions(), APPEND_READ_FAILED, "MISSING"},
        {"SUBDIR", dir / "SUBDIR", MemberOptions(), APPEND_READ_FAILED, "not a regular file"},
        {"a.txt", dir / "B.TXT", MemberOptions(), APPEND_REFUSED, "already a member"},
        {"CON.TXT", dir / "B.TXT", MemberOptions(), APPEND_REFUSED, "cannot be a member name"},
        {"B.TXT", dir / "B.TXT", badOptions, APPEND_REFUSED, "invalid compression options"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppendFileMember(&w, c.name, c.path, true, c.options, &added), c.outcome)
            << c.name;
        EXPECT_NE(w.error.find(c.said), std::string::npos) << c.name << ": " << w.error;
        // Flushed before reading, so anything a failed append had written would show in the
        // comparison.
        std::fflush(w.file);
        EXPECT_TRUE(ReadFileBytes(dir / "F.LSZ") == before) << c.name;
        EXPECT_EQ(w.size, before.size()) << c.name;
    }
    ASSERT_EQ(AppendFileMember(&w, "B.TXT", dir / "B.TXT", true, MemberOptions(), &added),
              APPEND_OK);
    ASSERT_TRUE(CloseArchive(&w));
    Bytes after = ReadFileBytes(dir / "F.LSZ");
    EXPECT_EQ(after.size(), w.size);
    // The members added before the failures are unchanged at the start of the final file.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
}

// Readers address members with signed 32-bit offsets: a stored file that would end past
// them is refused before anything is written.
TEST(AppendFileMember, RefusesAStoredFileThatWouldPassTwoGigabytes) {
    TempDir dir;
    WriteFileBytes(dir / "TEN", Bytes(10, 'x'));
    ArchiveWriter w;
    ASSERT_TRUE(OpenArchive(&w, dir / "BIG.LSZ"));
    // Chosen so that size + header + 10 data bytes = SQ_MAX_OFFSET + 1, one byte past what readers
    // can address, so the 10-byte stored file must be refused.
    const uint32_t fakeSize = SQ_MAX_OFFSET - SQ_HEADER_SIZE - 9; // as if nearly full
    // Only the recorded size changes; the file on disk still holds the signature alone.
    w.size = fakeSize;
    AppendedMember added;
    EXPECT_EQ(
        AppendFileMember(&w, "TEN", dir / "TEN", true, Options(MEMBER_STORE, -1, 2, 6), &added),
        APPEND_REFUSED);
    EXPECT_NE(w.error.find("past 2 GiB"), std::string::npos) << w.error;
    EXPECT_EQ(w.size, fakeSize);
    // Put back to the file's real length before closing.
    w.size = SQ_SIGNATURE_SIZE;
    ASSERT_TRUE(CloseArchive(&w));
    EXPECT_EQ(ReadFileBytes(dir / "BIG.LSZ").size(), SQ_SIGNATURE_SIZE);
}

// With a fixed time every member carries it, whatever its file's own time and whichever way
// it is added: a reproducible build's archive must not depend on when files were copied.
TEST(AppendFileMember, AFixedTimeStandsForEveryFilesOwn) {
    // A.TXT and B.TXT carry different times of their own. With fixedTime set, both headers take
    // the UTC breakdown of options.time, on the streamed route and the prepared route alike.
    TempDir dir;
    WriteFileBytes(dir / "A.TXT", TextBytes(5000));
    WriteFileBytes(dir / "B.TXT", TextBytes(7000));
    SetFileMtime(dir / "A.TXT", 1000000000);
    SetFileMtime(dir / "B.TXT", 1200000000);
    MemberOptions options;
    options.fixedTime = true;
    options.time = kJan1995Noon + 1;
    const DosDateTime want = DosTimeFromPosix(kJan1995Noon + 1, true);
    ArchiveWriter w;
    ASSERT_TRUE(OpenArchive(&w, dir / "T.LSZ"));
    AppendedMember added;
    ASSERT_EQ(AppendFileMember(&w, "A.TXT", dir / "A.TXT", true, options, &added), APPEND_OK);
    EXPECT_EQ(added.header.dosDate, want.date);
    EXPECT_EQ(added.header.dosTime, want.time);
    PreparedMember prepared;
    PrepareFileMember("B.TXT", dir / "B.TXT", true, options, 1 << 20, &prepared);
    ASSERT_EQ(AppendPreparedMember(&w, prepared, &added), APPEND_OK) << w.error;
    EXPECT_EQ(added.header.dosDate, want.date);
    EXPECT_EQ(added.header.dosTime, want.time);
    // Without it, the file's own time.
    options.fixedTime = false;
    // With fixedTime cleared, the prepared header takes B.TXT's own time; it is only checked here,
    // never appended.
    PrepareFileMember("B.TXT", dir / "B.TXT", true, options, 1 << 20, &prepared);
    EXPECT_EQ(prepared.member.header.dosDate, DosTimeFromPosix(1200000000, true).date);
    ASSERT_TRUE(CloseArchive(&w));
}

// An archive written on a file the caller opened is the archive OpenArchive writes.
TEST(ArchiveWriter, AFileOpenedByTheCallerGetsTheSameBytes) {
    // One writer opens the path itself and the other is handed a FILE* opened with "wb". The same
    // member must give the same bytes, and the path passed in is kept in byFile.path.
    TempDir dir;
    WriteFileBytes(dir / "A.TXT", TextBytes(30000));
    ArchiveWriter byName;
    ArchiveWriter byFile;
    ASSERT_TRUE(OpenArchive(&byName, dir / "NAME.LSZ"));
    FILE* f = std::fopen((dir / "FILE.LSZ").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(OpenArchiveFile(&byFile, f, dir / "FILE.LSZ"));
    EXPECT_EQ(byFile.path, dir / "FILE.LSZ");
    // Each writer is filled and closed in turn, so both files are complete before they are read.
    for (ArchiveWriter* w : {&byName, &byFile}) {
        AppendedMember added;
        ASSERT_EQ(AppendFileMember(w, "A.TXT", dir / "A.TXT", true, MemberOptions(), &added),
                  APPEND_OK);
        ASSERT_TRUE(CloseArchive(w));
    }
    Bytes a = ReadFileBytes(dir / "NAME.LSZ");
    // Larger than a signature and a header, so the comparison covers a real member.
    EXPECT_GT(a.size(), SQ_SIGNATURE_SIZE + SQ_HEADER_SIZE);
    EXPECT_TRUE(ReadFileBytes(dir / "FILE.LSZ") == a);
}

// Files of every size packed in order through PackAhead, on pools of no, two and three
// threads: the archive is the one AppendFileMember writes file after file, and a file that
// cannot be read fails at its turn, the members before it kept.
TEST(PackAhead, GivesTheBytesOfFilesAppendedOneAfterTheOther) {
    // The reference archive is built first with AppendFileMember, file by file. PackAhead must
    // reproduce it on each pool size while Append is called with indexes in order.
    TempDir dir;
    // A 10000-byte chunk keeps every file small while the four-chunk limit of 40000 still splits
    // packed-ahead files from streamed ones.
    const size_t chunk = 10000;
    // Sizes around the limit of files packed ahead (four chunks) and well past it, mixed so
    // that the budget of bytes ahead stops the look ahead and resumes it.
    const size_t sizes[] = {0,
                            1,
                            chunk - 1,
                            chunk,
                            3 * chunk + 17,
                            4 * chunk,
                            4 * chunk + 1,
                            12 * chunk + 5,
                            2 * chunk,
                            700,
                            4 * chunk,
                            4 * chunk,
                            4 * chunk,
                            9 * chunk,
                            5,
                            chunk + 1};
    std::vector<PackInput> inputs;
    std::filesystem::create_directory(dir / "in");
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        std::string name = "F" + std::to_string(i) + ".DAT";
        // Every third file (index 0, 3, 6 and so on) holds random bytes seeded with its index; the
        // rest hold text.
        Bytes data = i % 3 == 0 ? RandomBytes(sizes[i], static_cast<int>(i)) : TextBytes(sizes[i]);
        WriteFileBytes(dir / ("in/" + name), data);
        inputs.push_back({name, dir / ("in/" + name)});
    }
    // The fixed time keeps the reference and every PackAhead run on the same header time whatever
    // the files' own times; the best implode level applies to all of them.
    MemberOptions options;
    options.chunkSize = chunk;
    options.implode.level = IMPLODE_LEVEL_BEST;
    options.fixedTime = true;
    options.time = kJan1995Noon;

    ArchiveWriter one;
    ASSERT_TRUE(OpenArchive(&one, dir / "ONE.LSZ"));
    uint64_t total = 0;
    for (const PackInput& in : inputs) {
        AppendedMember added;
        ASSERT_EQ(AppendFileMember(&one, in.name, in.path, true, options, &added), APPEND_OK);
        // The sum of original sizes is the figure each PackAhead run must match.
        total += added.originalSize;
    }
    ASSERT_TRUE(CloseArchive(&one));
    const Bytes expected = ReadFileBytes(dir / "ONE.LSZ");

    // Each run opens AHEAD.LSZ afresh and must end byte-equal to the reference.
    for (int threads : {0, 2, 3}) {
        ImplodePool pool(threads);
        MemberOptions pooled = options;
        pooled.pool = &pool;
        ArchiveWriter w;
        ASSERT_TRUE(OpenArchive(&w, dir / "AHEAD.LSZ"));
        // The packer gets the whole input list up front; Append then writes file i into w when its
        // turn comes.
        PackAhead packer(inputs, pooled, true);
        uint64_t packed = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            AppendedMember added;
            ASSERT_EQ(packer.Append(&w, i, &added), APPEND_OK) << threads << " " << w.error;
            packed += added.originalSize;
        }
        ASSERT_TRUE(CloseArchive(&w));
        EXPECT_EQ(packed, total) << threads;
        EXPECT_TRUE(ReadFileBytes(dir / "AHEAD.LSZ") == expected) << threads << " threads";
    }

    // A file gone once the run has started, small (packed ahead) or large (streamed).
    for (size_t gone : {size_t{3}, size_t{7}}) {
        // Index 3 holds 10000 bytes, one chunk, so it is packed ahead; index 7 holds 120005 bytes,
        // past four chunks, so it is streamed. Only its path changes, so the members before it
        // match the reference.
        std::vector<PackInput> missing = inputs;
        missing[gone].path = dir / "in/NONE";
        ImplodePool pool(2);
        MemberOptions pooled = options;
        pooled.pool = &pool;
        ArchiveWriter w;
        ASSERT_TRUE(OpenArchive(&w, dir / "GONE.LSZ"));
        PackAhead packer(missing, pooled, true);
        for (size_t i = 0; i < gone; ++i) {
            AppendedMember added;
            ASSERT_EQ(packer.Append(&w, i, &added), APPEND_OK) << w.error;
        }
        // Taken before the failing append; the failure must leave both w.size and the file at this
        // length.
        const uint32_t before = w.size;
        AppendedMember added;
        EXPECT_EQ(packer.Append(&w, gone, &added), APPEND_READ_FAILED) << gone;
        EXPECT_NE(w.error.find("NONE"), std::string::npos) << w.error;
        EXPECT_EQ(w.size, before);
        ASSERT_TRUE(CloseArchive(&w));
        Bytes partial = ReadFileBytes(dir / "GONE.LSZ");
        ASSERT_EQ(partial.size(), before);
        // The partial archive must equal the reference up to the missing file.
        EXPECT_TRUE(std::equal(partial.begin(), partial.end(), expected.begin())) << gone;
    }
}

} // namespace
