// SPDX-License-Identifier: MIT
// Hostile list files through the three passes (settings, files, [MFCDLL]): NUL bytes,
// Ctrl-Z, lone carriage returns, a 10 MB line, 100,000 lines and random bytes. Every pass
// ends, hands on only names that are whole tokens of at most 255 characters, and reads the
// same whatever the size of the reads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "setup/listfile.h"

namespace {

// Where the passes put the settings, as SETUP.EXE puts them into its state record.
SetupSettings Current;

using namespace std::string_literals; // "..."s keeps the NUL bytes inside a literal
using Entries = std::vector<std::pair<std::string, std::string>>;

struct ListSource {
    const std::string* text;
    size_t position;
    int chunk;
};

int32_t ReadChunk(void* source, void* buffer, uint32_t size) {
    ListSource* s = static_cast<ListSource*>(source);
    size_t n = std::min<size_t>({(size_t)size, (size_t)s->chunk, s->text->size() - s->position});
    std::memcpy(buffer, s->text->data() + s->position, n);
    s->position += n;
    return (int)n;
}

int Record(void* context, const char* sourceName, const char* targetName) {
    static_cast<Entries*>(context)->push_back({sourceName, targetName});
    return 1;
}

// What the three passes made of a list file.
struct Passes {
    int settingsResult, filesResult, librariesResult;
    SetupSettings settings; // after both passes that apply settings
    Entries files, libraries;
};

int OnePass(const std::string& text, int chunk, int pass, Entries* entries) {
    ListSource source{&text, 0, chunk};
    LineReader reader;
    StartLineReader(&reader, ReadChunk, &source);
    // The settings go where SETUP.EXE puts them.
    const ListSettings settings = {Current.wndTitle, Current.wndMess, Current.tmpDirName,
                                   &Current.tmpDirSize, Current.cmdLine};
    return pass == 2 ? WalkSystemLibraryList(&reader, Record, entries)
                     : WalkSetupList(&reader, pass, &settings, Record, entries);
}

Passes RunPasses(const std::string& text, int chunk = 512) {
    Passes p;
    std::memset(&Current, 0, sizeof Current);
    Entries none;
    p.settingsResult = OnePass(text, chunk, SETTINGS_PASS, &none);
    EXPECT_TRUE(none.empty());
    p.filesResult = OnePass(text, chunk, FILES_PASS, &p.files);
    p.librariesResult = OnePass(text, chunk, 2, &p.libraries);
    p.settings = Current;
    return p;
}

struct HostileList {
    const char* label;
    std::string text;
    const char* title; // WndTitle after the passes
    Entries files;
    Entries libraries;
};

class HostileListFile : public ::testing::TestWithParam<HostileList> {};

TEST_P(HostileListFile, ReadsAsTheLineRulesSay) {
    const HostileList& c = GetParam();
    for (int chunk : {1, 3, 512}) {
        Passes p = RunPasses(c.text, chunk);
        EXPECT_EQ(p.settingsResult, 1) << chunk;
        EXPECT_EQ(p.filesResult, 1) << chunk;
        EXPECT_EQ(p.librariesResult, 1) << chunk;
        EXPECT_STREQ(p.settings.wndTitle, c.title) << chunk;
        EXPECT_EQ(p.files, c.files) << chunk;
        EXPECT_EQ(p.libraries, c.libraries) << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, HostileListFile,
    ::testing::Values(
        // A NUL byte ends the text of its line: what follows it on the line is not seen.
        HostileList{"NulBytes",
                    "WndTitle = Se\0tup\r\n[Files]\r\na\0.LSZ = B\r\n\0C.LSZ\r\nD.LSZ = "
                    "E\0F\r\n[MFCDLL]\r\nX.DL\0_ = X.DLL\r\n"s,
                    "Se",
                    {{"A", ""}, {"D.LSZ", "E"}},
                    {{"X.DL", ""}}},
        // Ctrl-Z ends the file: the line it stands on is unfinished and not handled.
        HostileList{"CtrlZBetweenEntries",
                    "[Files]\r\nA.LSZ\r\n\x1A\r\nB.LSZ\r\n[MFCDLL]\r\nX.DL_ = X.DLL\r\n",
                    "",
                    {{"A.LSZ", ""}},
                    {}},
        HostileList{
            "CtrlZInsideAnEntry", "[Files]\r\nA.LSZ\r\nB.L\x1ASZ\r\n", "", {{"A.LSZ", ""}}, {}},
        HostileList{
            "CtrlZBeforeTheFilesHeader", "WndTitle = T\r\n\x1A[Files]\r\nA.LSZ\r\n", "T", {}, {}},
        // A carriage return without its line feed stays in the line: a header followed by one
        // is no header, and an entry keeps it in its name.
        HostileList{"LoneCarriageReturns",
                    "WndTitle = a\rb\r\n[Files]\rA.LSZ\r\n[Files]\r\nC.LSZ\r = D\rE\r\n\r\r\r\n",
                    "a\rb",
                    {{"C.LSZ\r", "D\rE"}, {"\r\r", ""}},
                    {}}),
    [](const ::testing::TestParamInfo<HostileList>& info) { return info.param.label; });

// A 10 MB line is read as pieces of 255 characters, each a line of its own: as a title, only
// the first piece's value counts; as an entry, every piece is an entry.
TEST(HugeListFile, TenMegabyteLineComesInPiecesOf255) {
    const size_t size = 10 * 1024 * 1024;
    std::string text = "WndTitle = " + std::string(size, 'T') + "\r\n[Files]\r\n" +
                       std::string(size, 'N') + "\r\n[MFCDLL]\r\n";
    Passes p = RunPasses(text);
    EXPECT_EQ(p.filesResult, 1);
    EXPECT_EQ(std::string(p.settings.wndTitle), std::string(255 - 11, 'T'));
    ASSERT_EQ(p.files.size(), (size + 254) / 255);
    for (size_t i = 0; i + 1 < p.files.size(); ++i)
        ASSERT_EQ(p.files[i].first, std::string(255, 'N')) << i;
    EXPECT_EQ(p.files.back().first, std::string(size % 255, 'N'));
    EXPECT_TRUE(p.libraries.empty());
}

TEST(HugeListFile, HundredThousandLinesAreEachHandedOnInOrder) {
    const int count = 100000;
    std::string files, libraries;
    for (int i = 0; i < count; ++i) {
        files += "f" + std::to_string(i) + ".tx_ = F" + std::to_string(i) + ".txt\r\n";
        libraries += "L" + std::to_string(i) + ".DL_ = L" + std::to_string(i) + ".DLL\n";
    }
    Passes p = RunPasses("[Files]\r\n" + files + "[MFCDLL]\r\n" + libraries);
    ASSERT_EQ(p.files.size(), (size_t)count);
    ASSERT_EQ(p.libraries.size(), (size_t)count);
    for (int i : {0, 1, 54321, count - 1}) {
        EXPECT_EQ(p.files[i], std::make_pair("F" + std::to_string(i) + ".TX_",
                                             "F" + std::to_string(i) + ".txt"));
        EXPECT_EQ(p.libraries[i], std::make_pair("L" + std::to_string(i) + ".DL_",
                                                 "L" + std::to_string(i) + ".DLL"));
    }
}

// Random bytes (with the characters the rules look at made frequent): every pass ends, every
// name is a whole token of at most 255 characters, and the read size changes nothing.
TEST(RandomListFile, EndsAndHandsOnOnlyWholeTokens) {
    std::mt19937 rng(1995);
    const char frequent[] = "\r\n\x1A =\t[]FilesMFCDLLParams";
    for (int round = 0; round < 20; ++round) {
        std::string text(64 * 1024, '\0');
        for (char& c : text)
            c = rng() % 4 == 0 ? frequent[rng() % (sizeof frequent - 1)] : (char)rng();
        // Some rounds without Ctrl-Z, so that the whole file is read.
        if (round % 2)
            for (char& c : text)
                if (c == 0x1A)
                    c = 'Z';
        Passes whole = RunPasses(text, 512);
        Passes bytewise = RunPasses(text, 1);
        EXPECT_EQ(whole.files, bytewise.files) << round;
        EXPECT_EQ(whole.libraries, bytewise.libraries) << round;
        EXPECT_STREQ(whole.settings.wndTitle, bytewise.settings.wndTitle) << round;
        for (const Entries* list : {&whole.files, &whole.libraries}) {
            for (const auto& [source, target] : *list) {
                EXPECT_LE(source.size(), 255u);
                EXPECT_LE(target.size(), 255u);
                EXPECT_EQ(source.find_first_of(" =\t\n\x1A"), std::string::npos) << source;
                EXPECT_EQ(target.find_first_of(" \n\x1A"), std::string::npos) << target;
                for (char c : source)
                    EXPECT_FALSE(c >= 'a' && c <= 'z') << source;
            }
        }
    }
}

} // namespace
