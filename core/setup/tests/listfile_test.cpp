// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "setup/listfile.h"
#include "product_list.h"

namespace {

// A list file in memory, handed out in chunks of a chosen size so that a carriage return
// and its line feed can fall into different reads.
struct MemoryFile {
    std::string data;
    size_t position = 0;
    // Largest number of bytes one read hands out; a chunk of 1 puts a carriage return and its line
    // feed into separate reads, so a result that changes with the chunk shows a reader that
    // depends on where reads split.
    int chunk = 512;
};

// Hands out the smallest of the size asked for, the chunk and the bytes left, and 0 once the text
// is used up: a 10-byte text with chunk 3 gives reads of 3, 3, 3, 1 and then 0.
int32_t ReadMemory(void* source, void* buffer, uint32_t size) {
    MemoryFile* file = static_cast<MemoryFile*>(source);
    size_t n = std::min<size_t>({static_cast<size_t>(size), static_cast<size_t>(file->chunk),
                                 file->data.size() - file->position});
    std::memcpy(buffer, file->data.data() + file->position, n);
    file->position += n;
    return static_cast<int32_t>(n);
}

// Collects every line ReadListLine hands back until it returns false; each line is copied out
// because the next call fills the same buffer again.
std::vector<std::string> ReadAllLines(const std::string& text, int chunk) {
    MemoryFile file{text, 0, chunk};
    LineReader reader;
    StartLineReader(&reader, ReadMemory, &file);
    std::vector<std::string> lines;
    char line[LIST_LINE_SIZE];
    while (ReadListLine(&reader, line))
        lines.push_back(line);
    return lines;
}

struct LineCase {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
};

// Each case is read with chunks of 1, 2 and 512 bytes and must give the same lines. A last line
// with no line feed is dropped, so "A\nB\r" gives only "A", and 300 characters come back as pieces
// of 255 and 45.
TEST(ReadListLine, AppliesTextModeRulesAndDropsAnUnterminatedLastLine) {
    const std::string long300(300, 'x');
    const LineCase cases[] = {
        {"crlf and lf", "[Params]\r\nA\n\r\n", {"[Params]", "A", ""}},
        {"lone cr stays", "A\rB\r\n", {"A\rB"}},
        {"cr before cr lf", "A\r\r\n", {"A\r"}},
        {"last line without lf", "A\r\n[Files]", {"A"}},
        {"last line ends in cr", "A\nB\r", {"A"}},
        {"ctrl-z ends the file",
         "A\r\nB\r\n\x1A"
         "C\r\n",
         {"A", "B"}},
        {"ctrl-z inside a line", "A\r\nB\x1A\r\n", {"A"}},
        {"300 characters", long300 + "\r\n", {std::string(255, 'x'), std::string(45, 'x')}},
        {"255 characters exactly at the end", std::string(255, 'y'), {std::string(255, 'y')}},
        {"nothing", "", {}},
        {"spaces kept", " \tA \r\n", {" \tA "}},
    };
    for (const LineCase& c : cases) {
        for (int chunk : {1, 2, 512}) {
            EXPECT_EQ(ReadAllLines(c.text, chunk), c.lines) << c.what << ", chunk " << chunk;
        }
    }
}

struct EntryCase {
    const char* line;
    const char* source;
    const char* target;
};

// The pieces of a long line carry the number of the line they came from; a lone carriage
// return does not end a line.
TEST(ReadListLine, NumbersLinesOfTheFile) {
    MemoryFile file{"A\r\n\r\n" + std::string(300, 'x') + "\nB\rC\n\nD\n", 0, 7};
    LineReader reader;
    StartLineReader(&reader, ReadMemory, &file);
    std::vector<int> numbers;
    char line[LIST_LINE_SIZE];
    while (ReadListLine(&reader, line))
        numbers.push_back(reader.lineNumber);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 3, 4, 5, 6}));
}

// The cases expect the source to end at a space, tab or equals sign, after skipping leading
// spaces, tabs and equals signs. An equals sign counts as the separator only when it stands alone
// between blanks. The target ends at the next space but may begin with a tab. The source keeps its
// case here.
TEST(SplitFileEntry, CutsSourceSeparatorAndTargetByTheirOwnDelimiters) {
    const EntryCase cases[] = {
        {"README.TX_ = README.TXT", "README.TX_", "README.TXT"},
        {"README.TX_\t= README.TXT", "README.TX_", "README.TXT"},
        {"README.TX_=README.TXT", "README.TX_", ""},
        {"README.TX_ =README.TXT", "README.TX_", ""},
        {"README.TX_ = README.TXT old", "README.TX_", "README.TXT"},
        {"SETUP.LSZ", "SETUP.LSZ", ""},
        {" \t=readme.tx_   =   README.TXT", "readme.tx_", "README.TXT"},
        {"A = \tB", "A", "\tB"}, // a tab after the source name only is a delimiter
        {" = \t =", "", ""},
    };
    for (const EntryCase& c : cases) {
        char source[LIST_LINE_SIZE];
        char target[LIST_LINE_SIZE];
        SplitFileEntry(c.line, source, target);
        EXPECT_STREQ(source, c.source) << c.line;
        EXPECT_STREQ(target, c.target) << c.line;
    }
}

struct NumberCase {
    const char* text;
    int32_t value;
};

// The cases expect leading white space skipped, one optional sign, digits up to the first other
// character, 0 when no digit follows, and values past the 32-bit range held at the limit, so
// "2147483648" gives 2147483647.
TEST(ReadDecimal, ReadsSignAndDigitsAndHoldsAtTheLimits) {
    const NumberCase cases[] = {
        {"1500", 1500},
        {" \t\n\v\f\r+42x", 42},
        {"-7", -7},
        {"2048K", 2048},
        {"abc", 0},
        {"", 0},
        {"+", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999", -2147483647 - 1},
    };
    for (const NumberCase& c : cases)
        EXPECT_EQ(ReadDecimal(c.text), c.value) << c.text;
}

// Kilobytes are multiplied by 1024: 2097151 gives 2147482624, which fits, while 2097152 would give
// 2^31 and is held at 2147483647; -2097152 gives exactly -2^31, and anything lower is held there.
TEST(KilobytesToBytes, HoldsAByteCountBeyondTheSignedRangeAtItsLimit) {
    EXPECT_EQ(KilobytesToBytes(1500), 1536000);
    EXPECT_EQ(KilobytesToBytes(2097151), 2147482624);
    EXPECT_EQ(KilobytesToBytes(2097152), 2147483647);
    EXPECT_EQ(KilobytesToBytes(-2097152), -2147483647 - 1);
    EXPECT_EQ(KilobytesToBytes(-2097153), -2147483647 - 1);
    EXPECT_EQ(KilobytesToBytes(-3), -3072);
}

// The fields a list file's settings go to, as a caller of the reader keeps them.
struct Settings {
    char WndTitle[LIST_LINE_SIZE];
    char WndMess[LIST_LINE_SIZE];
    char TmpDirName[LIST_LINE_SIZE];
    int32_t TmpDirSize;
    char CmdLine[LIST_LINE_SIZE];
};

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { Clear(); }
    void Clear() { std::memset(&values_, 0, sizeof values_); }
    void Apply(const char* line) { ApplyParamLine(&settings_, line); }
    Settings values_;
    // Points into values_, so ApplyParamLine through settings_ writes straight into the fixture's
    // fields and Clear resets what it wrote.
    const ListSettings settings_ = {values_.WndTitle, values_.WndMess, values_.TmpDirName,
                                    &values_.TmpDirSize, values_.CmdLine};
};

struct ParamCase {
    std::vector<const char*> lines;
    const char* title;
    const char* cmdLine;
    int32_t size;
};

// The cases expect the key to end at a space and the next word to be taken as the separator,
// whatever it is, with one blank after it skipped. The value stops at an equals sign and numbers
// become bytes. A line with no value leaves the field as it was, while "CmdLine =" on cleared
// fields gives RUNINST.EXE.
TEST_F(SettingsTest, ApplyParamLineTakesKeySeparatorAndValue) {
    const ParamCase cases[] = {
        {{"WndTitle = Product Setup"}, "Product Setup", "", 0},
        {{"WndTitle=Product Setup"}, "Setup", "", 0}, // first word lost as separator
        {{"WndTitle =Product Setup"}, "Setup", "", 0},
        {{"WndTitle =  Two"}, " Two", "", 0},           // further spaces stay
        {{"  \twndtitle = X=Y"}, "X", "", 0},           // case-insensitive, cut at "="
        {{"WndTitle\t= X"}, "", "", 0},                 // a tab does not end the key
        {{"WndTitle = A", "WndTitle = B"}, "B", "", 0}, // the later line wins
        {{"WndTitle = A", "WndTitle"}, "A", "", 0},     // no value keeps the text
        {{"WndTitle = A", "WndTitle ="}, "A", "", 0},
        {{"CmdLine = RUNINST.EXE /X=1"}, "", "RUNINST.EXE /X", 0},
        {{"CmdLine ="}, "", "RUNINST.EXE", 0},
        {{"CmdLine = SECOND.EXE", "CmdLine"}, "", "SECOND.EXE", 0},
        {{"TmpDirSize = 1500"}, "", "", 1536000},
        {{"TmpDirSize = 2048K"}, "", "", 2097152},
        {{"TmpDirSize = abc"}, "", "", 0},
        {{"TmpDirSize = -1"}, "", "", -1024},
        {{"TmpDirSize = 3000000"}, "", "", 2147483647},
        {{"TmpDirSize = 10", "TmpDirSize ="}, "", "", 10240}, // no value: unchanged
        {{"TmpDirSize = 10", "TmpDirSize"}, "", "", 10240},
        {{"Other = 1", "= = =", "   "}, "", "", 0},
    };
    for (const ParamCase& c : cases) {
        // The cases share one fixture, so the fields are cleared before each, and the case's last
        // line names it in a failure message.
        Clear();
        for (const char* line : c.lines)
            Apply(line);
        std::string where = c.lines.back();
        EXPECT_STREQ(values_.WndTitle, c.title) << where;
        EXPECT_STREQ(values_.CmdLine, c.cmdLine) << where;
        EXPECT_EQ(values_.TmpDirSize, c.size) << where;
    }
}

TEST_F(SettingsTest, ApplyParamLineFillsEachTextField) {
    Apply("WndMess = Copying setup files...");
    Apply("TmpDirName = ~INSTTMP");
    EXPECT_STREQ(values_.WndMess, "Copying setup files...");
    EXPECT_STREQ(values_.TmpDirName, "~INSTTMP");
    EXPECT_STREQ(values_.WndTitle, "");
}

// Entries handed on by a walk, and the entry at which the walk is told to fail.
std::vector<std::string> gEntries;
std::string gFailAt;

// Records each entry as "source|target" and returns 0 exactly when the source equals gFailAt; the
// walks then stop and return 0. The context check shows the walk passes its context through
// unchanged.
int RecordEntry(void* context, const char* source, const char* target) {
    EXPECT_EQ(context, &gEntries);
    gEntries.push_back(std::string(source) + "|" + target);
    return gFailAt != source;
}

class WalkTest : public SettingsTest {
  protected:
    // Each walk reads the text from its start in 512-byte chunks and empties gEntries first, but
    // values_ keeps what earlier walks wrote until Clear is called.
    int Walk(const std::string& text, int pass) {
        gEntries.clear();
        file_ = MemoryFile{text, 0, 512};
        LineReader reader;
        StartLineReader(&reader, ReadMemory, &file_);
        return WalkSetupList(&reader, pass, &settings_, RecordEntry, &gEntries);
    }
    int WalkLibraries(const std::string& text) {
        gEntries.clear();
        file_ = MemoryFile{text, 0, 512};
        LineReader reader;
        StartLineReader(&reader, ReadMemory, &file_);
        return WalkSystemLibraryList(&reader, RecordEntry, &gEntries);
    }
    // gFailAt is global, so a name set by one test must not stay for the next.
    void TearDown() override { gFailAt.clear(); }
    MemoryFile file_;
};

TEST_F(WalkTest, ProductListSettingsFilesAndLibraries) {
    // The settings pass hands on no entries and fills all five fields; TmpDirSize 1500 becomes
    // 1500 * 1024 = 1536000 bytes.
    EXPECT_EQ(Walk(kProductList, SETTINGS_PASS), 1);
    EXPECT_TRUE(gEntries.empty());
    EXPECT_STREQ(values_.WndTitle, "Product Setup");
    EXPECT_STREQ(values_.WndMess, "Copying setup files...");
    EXPECT_STREQ(values_.TmpDirName, "~INSTTMP");
    EXPECT_EQ(values_.TmpDirSize, 1536000);
    EXPECT_STREQ(values_.CmdLine, "RUNINST.EXE");

    EXPECT_EQ(Walk(kProductList, FILES_PASS), 1);
    // Source names come out in capitals, as "readme.tx_" becomes README.TX_, while targets keep
    // their case and a line without a target gives an empty one.
    EXPECT_EQ(gEntries, (std::vector<std::string>{"SETUP.LSZ|", "README.TX_|README.TXT"}));
    EXPECT_STREQ(values_.WndTitle, "Product Setup");

    EXPECT_EQ(WalkLibraries(kProductList), 1);
    EXPECT_EQ(gEntries, (std::vector<std::string>{"SYSLIB.DL_|SYSLIB.DLL"}));
}

struct WalkCase {
    const char* what;
    std::string text;
    int result;
    std::vector<std::string> entries;
    const char* title; // after the files pass
};

// Under [Files] the files pass hands on every non-empty line up to [MFCDLL], a params line there
// included as an entry, while params lines outside that section set the fields. Headers match in
// any case, but only with nothing after the bracket.
TEST_F(WalkTest, FilesPassSectionRules) {
    const WalkCase cases[] = {
        {"lower-case headers", "[files]\nA.LSZ\n[mfcdll]\nB.LSZ\n", 1, {"A.LSZ|"}, ""},
        {"only the source name is upper-cased",
         "[Files]\nreadme.tx_ = ReadMe.txt\ndata.lsz\n",
         1,
         {"README.TX_|ReadMe.txt", "DATA.LSZ|"},
         ""},
        {"header with a trailing space is a params line",
         "[Files] \nWndTitle = T\nA.LSZ\n",
         1,
         {},
         "T"},
        {"[MFCDLL] before [Files]", "[MFCDLL]\n[Files]\nA.LSZ\n", 1, {}, ""},
        {"[Params] after [Files] keeps the section",
         "[Files]\nA.LSZ\n[Params]\nWndTitle = T\n",
         1,
         {"A.LSZ|", "WNDTITLE|T"},
         ""},
        {"no [Files] header", "WndTitle = T\nA.LSZ\n", 1, {}, "T"},
        {"last entry without a line feed", "[Files]\nA.LSZ\nB.LSZ", 1, {"A.LSZ|"}, ""},
        {"blank-only entry is still an entry", "[Files]\n = \n", 1, {"|"}, ""},
        {"empty lines skipped", "[Files]\n\n\nA.LSZ\n", 1, {"A.LSZ|"}, ""},
        {"a failing entry stops the pass",
         "[Files]\nA.LSZ\nFAIL.LSZ\nC.LSZ\n",
         0,
         {"A.LSZ|", "FAIL.LSZ|"},
         ""},
    };
    for (const WalkCase& c : cases) {
        Clear();
        gFailAt = "FAIL.LSZ";
        EXPECT_EQ(Walk(c.text, FILES_PASS), c.result) << c.what;
        EXPECT_EQ(gEntries, c.entries) << c.what;
        EXPECT_STREQ(values_.WndTitle, c.title) << c.what;
    }
}

// The settings pass stops at [Files] or [MFCDLL], so a WndTitle after either is not applied; with
// no header it reads to the end and the later line wins.
TEST_F(WalkTest, SettingsPassStopsAtEitherHeaderAndReadsPlainFilesToTheEnd) {
    EXPECT_EQ(Walk("WndTitle = A\n[MFCDLL]\nWndTitle = B\n", SETTINGS_PASS), 1);
    EXPECT_STREQ(values_.WndTitle, "A");
    EXPECT_EQ(Walk("WndTitle = A\n[Files]\nWndTitle = B\n", SETTINGS_PASS), 1);
    EXPECT_STREQ(values_.WndTitle, "A");
    EXPECT_EQ(Walk("WndTitle = A\nWndTitle = C\n", SETTINGS_PASS), 1);
    EXPECT_STREQ(values_.WndTitle, "C");
    // A 300-character line is two lines: the second piece is an ordinary params line.
    EXPECT_EQ(Walk(std::string(255, ' ') + "WndTitle = Tail\n", SETTINGS_PASS), 1);
    // The 255 spaces fill the first piece, which is blank, so "WndTitle = Tail" arrives as a line
    // of its own.
    EXPECT_STREQ(values_.WndTitle, "Tail");
}

// Lines before [MFCDLL] are ignored; after it every non-empty line is an entry, [Files] lines
// included, while the [Params] header and the empty line hand nothing on and C.DL_ is dropped for
// lacking a line feed.
TEST_F(WalkTest, LibraryPassHandlesEverythingAfterItsHeaderUpToTheEnd) {
    gFailAt = "FAIL.DL_";
    EXPECT_EQ(WalkLibraries("A.DL_ = A.DLL\n[MFCDLL]\nb.dl_ = b.dll\n[Files]\nSYS.LSZ = X.DLL\n"
                            "[Params]\n\nC.DL_ = C.DLL"),
              1);
    EXPECT_EQ(gEntries, (std::vector<std::string>{"B.DL_|b.dll", "SYS.LSZ|X.DLL"}));
    EXPECT_EQ(WalkLibraries("[MFCDLL]\nFAIL.DL_ = F.DLL\nC.DL_ = C.DLL\n"), 0);
    EXPECT_EQ(gEntries, (std::vector<std::string>{"FAIL.DL_|F.DLL"}));
    EXPECT_EQ(WalkLibraries("[Files]\nA.LSZ\n"), 1);
    EXPECT_TRUE(gEntries.empty());
}

} // namespace
