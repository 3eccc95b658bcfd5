// SPDX-License-Identifier: MIT
// SqExtract over the in-memory platform layer: the archive walk, member handling, failure
// messages and results, and the hardening against hostile archives.
#include <gtest/gtest.h>

#include "archive_builder.h"
#include "archive/extract.h"
#include "memory_system.h"

namespace {

// SetUp registers the drive "A:" as a directory, so "A:\\" with the default name "SETUP" resolves
// to kArchivePath under the extension rule. Every failure the walk reports is expected against
// this path, as Failed shows.
const char kSource[] = "A:\\";
const char kDest[] = "C:\\STAGE";
const char kArchivePath[] = "A:\\SETUP.LSZ";

// kDest has no trailing backslash, so one is inserted. Out("A.TXT") gives "C:\\STAGE\\A.TXT", the
// exact key under which the in-memory layer stores the output.
std::string Out(const std::string& name) {
    return std::string(kDest) + "\\" + name;
}

// Each test gets a fresh MemorySystem. Files, directories, fault counters, messages and events
// therefore never carry over between tests.
class ExtractTest : public ::testing::Test {
  protected:
    MemorySystem fs;
    void SetUp() override {
        // Removing kDest from dirs is how later tests make new outputs impossible to create. Files
        // already present under it can still be opened.
        fs.dirs.insert("A:");
        fs.dirs.insert(kDest);
    }
    // Every call releases what it acquired, whatever the outcome.
    void TearDown() override {
        // These checks run after the test body. A test that leaks a handle or block fails even
        // when all its own expectations pass.
        EXPECT_EQ(fs.openHandles, 0);
        EXPECT_EQ(fs.liveBlocks, 0);
    }
    // Run always places the archive at kArchivePath, replacing any earlier content there. With the
    // default fileName, SqExtract opens that path only because the extension rule appends ".LSZ".
    // The return value is SqExtract's: 1 or 0 in the cases below.
    int32_t Run(const Bytes& archive, const char* fileName = "SETUP",
                const char* altName = nullptr) {
        fs.files[kArchivePath].data = archive;
        return SqExtract(fs.table(), kSource, kDest, fileName, altName);
    }
    // The ASSERT ends only this helper, not the test. A missing output is reported once and its
    // content is not compared.
    void ExpectFile(const std::string& name, const std::string& content) {
        ASSERT_TRUE(fs.files.count(Out(name))) << name;
        EXPECT_EQ(fs.text(Out(name)), content) << name;
    }
};

// The stream loses the last byte of its end marker: every literal is still complete.
Bytes WithoutLastByte(Bytes stream) {
    // The stream must be non-empty. LiteralStream always ends with an end marker, so it is.
    stream.pop_back();
    return stream;
}

// A failure reported against the archive, as every failure but an output that cannot be
// made is.
Message Failed(SqOutcome outcome) {
    // Output files that cannot be created are the exception. Those messages name the full output
    // path instead, as the later tests check.
    return {outcome, kArchivePath};
}

// One archive, what the walk must produce from it.
struct WalkCase {
    // result is SqExtract's return value. messages must match in content and order. files lists
    // every output under kDest, so an extra file fails the case.
    const char* label;
    std::vector<ArchiveMember> members;
    Bytes trailing;
    int32_t result;
    std::vector<Message> messages;
    std::vector<std::pair<std::string, std::string>> files; // exactly these, in kDest
};

class ArchiveWalk : public ExtractTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(ArchiveWalk, ProducesTheListedFilesAndMessages) {
    const WalkCase& c = GetParam();
    EXPECT_EQ(Run(BuildArchive(c.members, c.trailing)), c.result);
    EXPECT_EQ(fs.messages, c.messages);
    size_t outputs = 0;
    for (const auto& entry : fs.files)
        outputs += entry.first.rfind(std::string(kDest) + "\\", 0) == 0;
    EXPECT_EQ(outputs, c.files.size());
    for (const auto& file : c.files)
        ExpectFile(file.first, file.second);
}

// 5000 bytes means two full 2,048-byte blocks and a last block of 904, so block boundaries and a
// partial tail are both exercised.
const std::string kLong(5000, 'x'); // spans several 2,048-byte copy blocks

// Only an unknown method gives 0 and stops the walk. Its output is left empty and later members
// are never made. CRC, decoder and cut-short failures are reported, but the walk goes on and the
// result stays 1. A header is 51 bytes, since NextHeaderPos(6, 0) is 57, so 50 trailing bytes are
// one short of a header and are ignored. Size 0xFFFFFFFF - 50 at position 6 gives 6 + 51 + size =
// 0x100000006, which wraps to 6. Size 0x7FFFFFFF - 56 gives 0x80000000, one past the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveWalk,
    ::testing::Values(
        WalkCase{"SignatureOnly", {}, {}, 1, {}, {}},
        WalkCase{"TrailingBytesUnderOneHeader",
                 {Stored("A.TXT", "alpha")},
                 Bytes(50, 0xEE),
                 1,
                 {},
                 {{"A.TXT", "alpha"}}},
        WalkCase{"ZeroSizeStoredMemberThenNext",
                 {Stored("EMPTY", ""), Stored("B.TXT", "beta")},
                 {},
                 1,
                 {},
                 {{"EMPTY", ""}, {"B.TXT", "beta"}}},
        WalkCase{"StoredAndExplodedMembers",
                 {Stored("LONG.BIN", kLong), Exploded("E.TXT", "exploded text")},
                 {},
                 1,
                 {},
                 {{"LONG.BIN", kLong}, {"E.TXT", "exploded text"}}},
        WalkCase{
            "UnknownMethodAfterGoodMember",
            {Stored("A.TXT", "alpha"), {"B.TXT", 7, ToBytes("beta")}, Stored("C.TXT", "never")},
            {},
            0,
            {Failed(SQ_OUTCOME_UNKNOWN_METHOD)},
            {{"A.TXT", "alpha"}, {"B.TXT", ""}}},
        // The name is refused before the method is looked at, so the walk goes on.
        WalkCase{"UnsafeNameOfUnknownMethodIsSkippedLikeAnyOther",
                 {{"..\\X.TXT", 7, ToBytes("evil")}, Stored("NEXT", "next")},
                 {},
                 1,
                 {Failed(SQ_OUTCOME_UNSAFE_NAME)},
                 {{"NEXT", "next"}}},
        WalkCase{"CrcMismatchKeepsContentAndGoesOn",
                 {{"BAD.TXT", 2, LiteralStream("complete"), 0x1E21, 0x6000, true},
                  Stored("NEXT", "next")},
                 {},
                 1,
                 {Failed(SQ_OUTCOME_CRC_MISMATCH)},
                 {{"BAD.TXT", "complete"}, {"NEXT", "next"}}},
        WalkCase{"FourByteExplodedMemberIsRefusedByTheDecoder",
                 {{"EMPTY.TXT", 2, Bytes{0, 6, 0x01, 0xFF}}, Stored("NEXT", "next")},
                 {},
                 1,
                 {Failed(SQ_OUTCOME_DECODER_FAILED)},
                 {{"EMPTY.TXT", ""}, {"NEXT", "next"}}},
        WalkCase{"StreamCutShortKeepsWhatWasDecoded",
                 {{"CUT.TXT", 2, WithoutLastByte(LiteralStream("abcdef"))}, Stored("NEXT", "next")},
                 {},
                 1,
                 {Failed(SQ_OUTCOME_DECODER_FAILED)},
                 {{"CUT.TXT", "abcdef"}, {"NEXT", "next"}}},
        // A stored member whose data end before its size: what there is is written, and the
        // member is reported, since its file is not what the archive promised.
        WalkCase{"StoredMemberCutShortByTheEndOfTheFile",
                 {Stored("A.TXT", "alpha"),
                  {"CUT.TXT", 1, ToBytes("only part"), 0x1E21, 0x6000, false, 5000}},
                 {},
                 1,
                 {Failed(SQ_OUTCOME_DATA_CUT_SHORT)},
                 {{"A.TXT", "alpha"}, {"CUT.TXT", "only part"}}},
        // A size that would carry the next header past 2 GiB - 1 ends the walk after the
        // member (whose data are then cut short); with 32-bit wrap-around it would otherwise
        // land back on the first header.
        WalkCase{"SizeWrappingToTheFirstHeaderEndsTheWalk",
                 {{"WRAP", 1, ToBytes("wrapped"), 0x1E21, 0x6000, false, 0xFFFFFFFFll - 50}},
                 {},
                 1,
                 {Failed(SQ_OUTCOME_DATA_CUT_SHORT)},
                 {{"WRAP", "wrapped"}}},
        WalkCase{"LargestSizeIsAByteCountLikeAnyOther",
                 {{"MAX", 1, ToBytes("most"), 0x1E21, 0x6000, false, 0xFFFFFFFFll}},
                 {},
                 1,
                 {Failed(SQ_OUTCOME_DATA_CUT_SHORT)},
                 {{"MAX", "most"}}},
        WalkCase{"SizePastTwoGigabytesEndsTheWalk",
                 {{"HUGE", 1, ToBytes("data"), 0x1E21, 0x6000, false, 0x7FFFFFFFll - 56}},
                 {},
                 1,
                 {Failed(SQ_OUTCOME_DATA_CUT_SHORT)},
                 {{"HUGE", "data"}}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.label; });

// The method field is 16 bits wide. 0x0101 and 0x0201 have a low byte of 1 or 2, so they would
// pass if only one byte were compared.
class MethodValues : public ExtractTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(MethodValues, OnlyWholeValuesOneAndTwoAreMethods) {
    // Each value gives result 0 and exactly one message. The output is still created, but left
    // empty.
    EXPECT_EQ(Run(BuildArchive({{"X.TXT", GetParam(), ToBytes("x")}})), 0);
    EXPECT_EQ(fs.messages, std::vector<Message>{Failed(SQ_OUTCOME_UNKNOWN_METHOD)});
    ExpectFile("X.TXT", "");
}

INSTANTIATE_TEST_SUITE_P(Cases, MethodValues, ::testing::Values(0, 3, 0x0101, 0x0201, 0xFFFF));

// Names that could leave the destination directory or open a device are refused, reported,
// and skipped; the walk goes on with the next member.
class HostileNames : public ExtractTest, public ::testing::WithParamInterface<std::string> {};

// The "evil" check covers every file in the layer, not only those under kDest. Content written
// anywhere, such as beside the archive, is caught.
TEST_P(HostileNames, AreNeverUsedAsPaths) {
    EXPECT_EQ(Run(BuildArchive({Stored(GetParam(), "evil"), Stored("OK.TXT", "ok")})), 1);
    EXPECT_EQ(fs.messages, std::vector<Message>{Failed(SQ_OUTCOME_UNSAFE_NAME)});
    for (const auto& entry : fs.files)
        EXPECT_NE(fs.text(entry.first), "evil") << entry.first;
    ExpectFile("OK.TXT", "ok");
}

// Nineteen characters fill the whole name field with no NUL, so a name without a terminator is
// refused like the rest. "" and " " cover empty and blank names.
INSTANTIATE_TEST_SUITE_P(Cases, HostileNames,
                         ::testing::Values("", ".", "..", "..\\BOOT.INI", "SUB\\X.TXT", "../X.TXT",
                                           "C:X.TXT", "A:\\X", "CON", "con", "PRN.TXT", "aux.dat",
                                           "NUL", "Nul.", "COM1", "com9.log", "LPT1", "lpt9.x",
                                           "CON .TXT", "...", ". .", " ", std::string(19, 'N'),
                                           // superscript digits one to three (code page 1252)
                                           "COM\xB9", "lpt\xB2.txt", "Com\xB3"));

// Eighteen characters leave room for the NUL, in contrast to the nineteen 'N' refused above.
// Device names only match whole, so "COM10", "LPT0" and "CONSOLE" are ordinary files and no
// message is raised.
TEST_F(ExtractTest, NamesThatOnlyLookLikeDevicesAreFiles) {
    EXPECT_EQ(Run(BuildArchive({Stored("CONSOLE", "1"), Stored("COM10", "2"), Stored("LPT0", "3"),
                                Stored("NULL.TXT", "4"), Stored(std::string(18, 'L'), "5")})),
              1);
    EXPECT_TRUE(fs.messages.empty());
    ExpectFile("CONSOLE", "1");
    ExpectFile("COM10", "2");
    ExpectFile("LPT0", "3");
    ExpectFile("NULL.TXT", "4");
    ExpectFile(std::string(18, 'L'), "5");
}

// The second member fails its CRC check, yet its file still gets the stored time. Only its dosTime
// is compared, with a value unlike the default.
TEST_F(ExtractTest, EveryMemberGetsItsStoredTime) {
    ArchiveMember a = Stored("A.TXT", "a");
    a.dosDate = 0x2A5C;
    a.dosTime = 0x7BBD;
    ArchiveMember bad = {"BAD", 2, LiteralStream("b"), 0x1E21, 0x1234, true};
    EXPECT_EQ(Run(BuildArchive({a, bad})), 1);
    const MemoryFile& fa = fs.files[Out("A.TXT")];
    const MemoryFile& fb = fs.files[Out("BAD")];
    EXPECT_TRUE(fa.timeSet && fb.timeSet);
    EXPECT_EQ(fa.dosDate, 0x2A5C);
    EXPECT_EQ(fa.dosTime, 0x7BBD);
    EXPECT_EQ(fb.dosTime, 0x1234);
}

// Each old content is longer than the new one. Equality in ExpectFile then proves the file was cut
// to the new length, not just written over. RO.TXT must also end with readOnly cleared.
TEST_F(ExtractTest, ExistingFilesAreOverwrittenAndCutToTheNewLength) {
    fs.files[Out("RO.TXT")] = {ToBytes("old read-only content"), true};
    fs.files[Out("LONG.TXT")].data = ToBytes("a much longer old content");
    fs.files[Out("EXP.TXT")].data = ToBytes("another much longer old content");
    EXPECT_EQ(Run(BuildArchive({Stored("RO.TXT", "new"), Stored("LONG.TXT", "short"),
                                Exploded("EXP.TXT", "fresh")})),
              1);
    ExpectFile("RO.TXT", "new");
    EXPECT_FALSE(fs.files[Out("RO.TXT")].readOnly);
    ExpectFile("LONG.TXT", "short");
    ExpectFile("EXP.TXT", "fresh");
}

// The message names the output file, not the missing directory. Result 0 shows the walk stops
// there.
TEST_F(ExtractTest, MissingOutputDirectoryNamesTheFullOutputPath) {
    fs.files[kArchivePath].data = BuildArchive({Stored("A.TXT", "a")});
    EXPECT_EQ(SqExtract(fs.table(), kSource, "C:\\NODIR", "SETUP", nullptr), 0);
    EXPECT_EQ(fs.messages, (std::vector<Message>{{SQ_OUTCOME_CANNOT_CREATE, "C:\\NODIR\\A.TXT"}}));
}

TEST_F(ExtractTest, OutputFailureAfterEarlierMembersKeepsThem) {
    fs.files[Out("B.TXT")] = {};
    fs.dirs.erase(kDest); // existing files can still be opened, new ones cannot
    EXPECT_EQ(Run(BuildArchive({Stored("B.TXT", "b"), Stored("C.TXT", "c")})), 0);
    EXPECT_EQ(fs.messages, (std::vector<Message>{{SQ_OUTCOME_CANNOT_CREATE, Out("C.TXT")}}));
    ExpectFile("B.TXT", "b");
}

// No archive was placed. The path reported is the one after ".LSZ" was applied, not the bare
// "SETUP".
TEST_F(ExtractTest, MissingSourceNamesThePathWithItsExtension) {
    EXPECT_EQ(SqExtract(fs.table(), kSource, kDest, "SETUP", nullptr), 0);
    EXPECT_EQ(fs.messages, (std::vector<Message>{{SQ_OUTCOME_CANNOT_OPEN, kArchivePath}}));
}

// failAt counts from 0, so the very first allocation fails. That is the work area, taken before
// any member, so no output exists.
TEST_F(ExtractTest, WorkAreaAllocationFailure) {
    fs.faults.alloc.failAt = 0;
    EXPECT_EQ(Run(BuildArchive({Stored("A.TXT", "a")})), 0);
    EXPECT_EQ(fs.messages, (std::vector<Message>{{SQ_OUTCOME_OUT_OF_MEMORY, kArchivePath}}));
    EXPECT_FALSE(fs.files.count(Out("A.TXT")));
}

// Unlike an output that cannot be created, a failed write is reported and does not change the
// result from 1.
TEST_F(ExtractTest, FailedWriteIsReportedAndTheWalkGoesOn) {
    fs.faults.write.failAt = 1; // the second block of LONG.BIN
    EXPECT_EQ(Run(BuildArchive({Stored("LONG.BIN", kLong), Stored("B.TXT", "b")})), 1);
    EXPECT_EQ(fs.messages, std::vector<Message>{Failed(SQ_OUTCOME_WRITE_FAILED)});
    ExpectFile("B.TXT", "b");
}

// The write fault hits inside the explode path's output, which is reported the same way as a
// failed write of stored data.
TEST_F(ExtractTest, FailedWriteInsideAnExplodedMemberIsReported) {
    fs.faults.write.failAt = 0;
    EXPECT_EQ(Run(BuildArchive({Exploded("E.TXT", "text"), Stored("B.TXT", "b")})), 1);
    EXPECT_EQ(fs.messages, std::vector<Message>{Failed(SQ_OUTCOME_WRITE_FAILED)});
    ExpectFile("B.TXT", "b");
}

// A read error is not the end of a member: the file keeps what was read, and the member is
// reported like one that fails its check.
TEST_F(ExtractTest, ReadErrorInsideAStoredMemberIsReportedAndTheWalkGoesOn) {
    // Reads: signature, first header, then the first two blocks of A (the second fails),
    // then the next header.
    fs.faults.read.failAt = 3;
    // A.TXT keeps exactly the one 2,048-byte block read before the fault. It still gets its stored
    // time.
    EXPECT_EQ(Run(BuildArchive({Stored("A.TXT", kLong), Stored("B.TXT", "b")})), 1);
    EXPECT_EQ(fs.messages, std::vector<Message>{Failed(SQ_OUTCOME_READ_FAILED)});
    ExpectFile("A.TXT", kLong.substr(0, 2048));
    EXPECT_TRUE(fs.files[Out("A.TXT")].timeSet);
    ExpectFile("B.TXT", "b");
}

// Three exploded members need the work area three times. A single allocation shows it is reused
// across members rather than taken per member.
TEST_F(ExtractTest, WorkAreaIsAllocatedOncePerCall) {
    EXPECT_EQ(Run(BuildArchive({Exploded("A", "1"), Exploded("B", "2"), Exploded("C", "3")})), 1);
    EXPECT_EQ(fs.faults.alloc.calls, 1);
    ExpectFile("A", "1");
    ExpectFile("C", "3");
}

// Source directory forms and the extension rule decide which file is opened.
struct SourceCase {
    const char* sourceDir;
    const char* fileName;
    const char* opened;
};

class SourcePath : public ExtractTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourcePath, OpensTheExpectedFile) {
    const SourceCase& c = GetParam();
    fs.files[c.opened].data = BuildArchive({Stored("A.TXT", "a")});
    EXPECT_EQ(SqExtract(fs.table(), c.sourceDir, kDest, c.fileName, nullptr), 1);
    ExpectFile("A.TXT", "a");
}

// "A:" gains a backslash, while "" leaves the name relative. As the extension-rule cases show, up
// to three characters after the last dot count as an extension even across a backslash. "X.Y\\Z"
// keeps its name, but "SETUP.DATA" gets ".LSZ".
INSTANTIATE_TEST_SUITE_P(Cases, SourcePath,
                         ::testing::Values(SourceCase{"A:\\", "SETUP", "A:\\SETUP.LSZ"},
                                           SourceCase{"A:", "SETUP", "A:\\SETUP.LSZ"},
                                           SourceCase{"", "SETUP", "SETUP.LSZ"},
                                           SourceCase{"A:\\", "SETUP.EX", "A:\\SETUP.EX"},
                                           SourceCase{"A:\\", "SETUP.", "A:\\SETUP."},
                                           SourceCase{"A:\\", "SETUP.DATA", "A:\\SETUP.DATA.LSZ"},
                                           SourceCase{"D:\\X.Y", "Z", "D:\\X.Y\\Z"}));

// With an empty destination, the output key is the bare member name, with no separator in front.
TEST_F(ExtractTest, EmptyDestinationWritesIntoTheCurrentDirectory) {
    fs.files[kArchivePath].data = BuildArchive({Stored("A.TXT", "a")});
    EXPECT_EQ(SqExtract(fs.table(), kSource, "", "SETUP", nullptr), 1);
    EXPECT_EQ(fs.text("A.TXT"), "a");
}

// The result is 1 with no message, and the copy is byte-exact. A plain copy gets no stored time,
// since timeSet stays false.
TEST_F(ExtractTest, PlainFileIsCopiedWholeToTheAlternateName) {
    // Begins like the signature but for its last byte, and spans several copy blocks.
    std::string content = std::string("\x37\xF0\xFF\xFF\x00\x04", 6) + kLong;
    fs.files["A:\\README.TXT"].data = ToBytes(content);
    EXPECT_EQ(SqExtract(fs.table(), kSource, kDest, "README.TXT", "COPY.TXT"), 1);
    EXPECT_TRUE(fs.messages.empty());
    ExpectFile("COPY.TXT", content);
    EXPECT_FALSE(fs.files[Out("COPY.TXT")].timeSet);
}

// These are the signature's bytes in big-endian order. They are copied as plain data, not read as
// an archive.
TEST_F(ExtractTest, BigEndianSignatureIsAPlainFile) {
    std::string content("\xFF\xFF\xF0\x37\x03\x00", 6);
    fs.files["A:\\X.LSZ"].data = ToBytes(content);
    EXPECT_EQ(SqExtract(fs.table(), kSource, kDest, "X.LSZ", "X.OUT"), 1);
    ExpectFile("X.OUT", content);
}

// A fail index of -1 injects no fault. Otherwise it counts calls from 0, as in the tests above.
struct PlainFailure {
    const char* label;
    const char* altName;
    const char* dest;
    int failReadAt, failWriteAt;
    Message message;
};

class PlainCopyFailure : public ExtractTest, public ::testing::WithParamInterface<PlainFailure> {};

// Every plain-copy failure ends with 0 and exactly one message, unlike the archive walk where many
// member failures keep 1.
TEST_P(PlainCopyFailure, ReportsAndReturnsZero) {
    const PlainFailure& c = GetParam();
    fs.files["A:\\PLAIN.TXT"].data = ToBytes(kLong);
    fs.faults.read.failAt = c.failReadAt;
    fs.faults.write.failAt = c.failWriteAt;
    EXPECT_EQ(SqExtract(fs.table(), kSource, c.dest, "PLAIN.TXT", c.altName), 0);
    EXPECT_EQ(fs.messages, std::vector<Message>{c.message});
}

// A missing alternate name and failed reads or writes name the source file. An output that cannot
// be created names its full path. A write fault at index 1 hits the second of the copy's three
// blocks.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainCopyFailure,
    ::testing::Values(
        PlainFailure{"NoAlternateName",
                     nullptr,
                     kDest,
                     -1,
                     -1,
                     {SQ_OUTCOME_NO_OUTPUT_NAME, "A:\\PLAIN.TXT"}},
        PlainFailure{"OutputCannotBeCreated",
                     "C.TXT",
                     "C:\\NODIR",
                     -1,
                     -1,
                     {SQ_OUTCOME_CANNOT_CREATE, "C:\\NODIR\\C.TXT"}},
        PlainFailure{
            "WriteFails", "C.TXT", kDest, -1, 1, {SQ_OUTCOME_WRITE_FAILED, "A:\\PLAIN.TXT"}},
        // Reads: the signature test, then the copy's blocks; the second block fails.
        PlainFailure{
            "ReadFails", "C.TXT", kDest, 2, -1, {SQ_OUTCOME_READ_FAILED, "A:\\PLAIN.TXT"}}),
    [](const ::testing::TestParamInfo<PlainFailure>& info) { return info.param.label; });

// How a call ends: files are closed and the work area released in a fixed order, and a
// message that ends the call comes after the closes that precede it, so no file is held open
// while the user looks at the box. Where a member of unknown method stops the walk, the
// message comes first, while its output file is still open.
struct OrderCase {
    const char* label;
    Bytes archive; // at A:\SETUP.LSZ when it begins with the signature, else at A:\PLAIN.TXT
    const char* dest;
    const char* altName;
    int failAllocAt, failReadAt, failWriteAt;
    std::vector<std::string> events;
};

class EndingOrder : public ExtractTest, public ::testing::WithParamInterface<OrderCase> {};

// This check only tells the two test inputs apart by the signature's first byte. kPlain starts
// with 'p'. The return value is ignored, since only the event order is checked.
TEST_P(EndingOrder, ClosesReleasesAndMessagesComeInOrder) {
    const OrderCase& c = GetParam();
    bool isArchive = c.archive.size() >= 6 && c.archive[0] == 0x37;
    fs.files[isArchive ? kArchivePath : "A:\\PLAIN.TXT"].data = c.archive;
    fs.faults.alloc.failAt = c.failAllocAt;
    fs.faults.read.failAt = c.failReadAt;
    fs.faults.write.failAt = c.failWriteAt;
    SqExtract(fs.table(), kSource, c.dest, isArchive ? "SETUP" : "PLAIN.TXT", c.altName);
    EXPECT_EQ(fs.events, c.events);
}

// These are built once and shared by several cases. kPlain is ten bytes, under one copy block.
const Bytes kOneStored = BuildArchive({Stored("A.TXT", "a")});
const Bytes kPlain = ToBytes("plain text");

// In most endings the output closes, then the archive closes, then memory is freed, and only then
// is a message shown. Two cases differ. An unknown method is reported and the work area freed
// before either file closes. A failed allocation is reported before the archive closes. Plain
// copies never allocate a work area.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndingOrder,
    ::testing::Values(
        OrderCase{"EndOfArchive",
                  kOneStored,
                  kDest,
                  nullptr,
                  -1,
                  -1,
                  -1,
                  {"open A:\\SETUP.LSZ", "alloc", "output C:\\STAGE\\A.TXT",
                   "time C:\\STAGE\\A.TXT", "close C:\\STAGE\\A.TXT", "close A:\\SETUP.LSZ",
                   "free"}},
        OrderCase{"BadMemberReportedWhileItsFileIsOpen",
                  BuildArchive({{"BAD", 2, LiteralStream("b"), 0x1E21, 0x6000, true}}),
                  kDest,
                  nullptr,
                  -1,
                  -1,
                  -1,
                  {"open A:\\SETUP.LSZ", "alloc", "output C:\\STAGE\\BAD", "report CRC-32 mismatch",
                   "time C:\\STAGE\\BAD", "close C:\\STAGE\\BAD", "close A:\\SETUP.LSZ", "free"}},
        OrderCase{"OutputCannotBeCreated",
                  kOneStored,
                  "C:\\NODIR",
                  nullptr,
                  -1,
                  -1,
                  -1,
                  {"open A:\\SETUP.LSZ", "alloc", "close A:\\SETUP.LSZ", "free",
                   "report cannot create the output file"}},
        OrderCase{"UnknownMethod",
                  BuildArchive({{"B.TXT", 7, ToBytes("b")}}),
                  kDest,
                  nullptr,
                  -1,
                  -1,
                  -1,
                  {"open A:\\SETUP.LSZ", "alloc", "output C:\\STAGE\\B.TXT",
                   "report unknown method", "free", "close C:\\STAGE\\B.TXT",
                   "close A:\\SETUP.LSZ"}},
        OrderCase{"WorkAreaCannotBeAllocated",
                  kOneStored,
                  kDest,
                  nullptr,
                  0,
                  -1,
                  -1,
                  {"open A:\\SETUP.LSZ", "alloc failed", "report not enough memory",
                   "close A:\\SETUP.LSZ"}},
        OrderCase{"PlainCopy",
                  kPlain,
                  kDest,
                  "COPY.TXT",
                  -1,
                  -1,
                  -1,
                  {"open A:\\PLAIN.TXT", "output C:\\STAGE\\COPY.TXT", "close C:\\STAGE\\COPY.TXT",
                   "close A:\\PLAIN.TXT"}},
        OrderCase{
            "PlainCopyOutputCannotBeCreated",
            kPlain,
            "C:\\NODIR",
            "COPY.TXT",
            -1,
            -1,
            -1,
            {"open A:\\PLAIN.TXT", "close A:\\PLAIN.TXT", "report cannot create the output file"}},
        OrderCase{"PlainCopyWithoutAlternateName",
                  kPlain,
                  kDest,
                  nullptr,
                  -1,
                  -1,
                  -1,
                  {"open A:\\PLAIN.TXT", "close A:\\PLAIN.TXT",
                   "report not an archive, and no name to copy it to"}},
        OrderCase{"PlainCopyWriteFails",
                  kPlain,
                  kDest,
                  "COPY.TXT",
                  -1,
                  -1,
                  0,
                  {"open A:\\PLAIN.TXT", "output C:\\STAGE\\COPY.TXT", "close C:\\STAGE\\COPY.TXT",
                   "close A:\\PLAIN.TXT", "report write error"}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.label; });

// The destination here is 253 characters. Adding a backslash and the 12-character member name
// gives 266, more than a path may hold. The message names only the member, and no key of 256 or
// more characters is ever created, so no shortened path is written to.
TEST_F(ExtractTest, PathsThatDoNotFitAreRefusedNotCut) {
    std::string deepDir = "C:\\" + std::string(250, 'D');
    fs.dirs.insert(deepDir);
    fs.files[kArchivePath].data = BuildArchive({Stored("LONGNAME.TXT", "x")});
    EXPECT_EQ(SqExtract(fs.table(), kSource, deepDir.c_str(), "SETUP", nullptr), 0);
    EXPECT_EQ(fs.messages, (std::vector<Message>{{SQ_OUTCOME_CANNOT_CREATE, "LONGNAME.TXT"}}));
    for (const auto& entry : fs.files)
        EXPECT_LT(entry.first.size(), 256u);
}

} // namespace
