// SPDX-License-Identifier: MIT
// The library API as another program uses it: linked against libsq.so.0, through sq.h only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sq.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& path) {
    // Reads in binary mode so archive bytes come back unaltered, ready to be damaged or compared
    // byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any later line reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class Api : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so pattern holds the new directory's path
        // afterwards. Each test gets its own directory, and TearDown removes it.
        char pattern[] = "/tmp/sqapiXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        text = "The quick brown fox jumps over the lazy dog.\n";
        // 300 lines cycling through 17 numbers make a long, repetitive text, which the first test
        // expects back as SQ_IMPLODED.
        for (int i = 0; i < 300; ++i)
            text += "line " + std::to_string(i % 17) + " of a setup information file\n";
        WriteText(dir + "/setup.inf", text);
        // The empty file becomes a member of zero bytes. For that member, the first sq_read
        // already reports the end.
        WriteText(dir + "/empty.txt", "");
    }
    void TearDown() override { fs::remove_all(dir); }

    // An archive of an imploded text, a stored short file and an empty one.
    std::string MakeArchive(const std::string& name = "SETUP.LSZ") {
        std::string path = dir + "/" + name;
        sq_writer* w = nullptr;
        EXPECT_EQ(sq_writer_open(path.c_str(), nullptr, &w), SQ_OK);
        EXPECT_EQ(sq_writer_add_file(w, "SETUP.INF", (dir + "/setup.inf").c_str()), SQ_OK)
            << sq_writer_cause(w);
        // This member comes from memory with its DOS date and time given directly. Being short, it
        // is expected back as SQ_STORED.
        EXPECT_EQ(sq_writer_add_memory(w, "README.TXT", "read me\n", 8, 0x5A21, 0x6000), SQ_OK);
        EXPECT_EQ(sq_writer_add_file(w, "EMPTY.TXT", (dir + "/empty.txt").c_str()), SQ_OK);
        // Closing with 1 keeps the archive. The handle test below closes with 0 and checks that no
        // file remains.
        EXPECT_EQ(sq_writer_close(w, 1), SQ_OK);
        return path;
    }

    struct Seen {
        std::string name;
        int method;
        std::string bytes;
    };
    // Every member and its bytes, read through sq_read in pieces of `piece` bytes.
    static std::vector<Seen> ReadAll(sq_reader* r, size_t piece) {
        std::vector<Seen> seen;
        sq_member m;
        sq_member_init(&m);
        int status;
        while ((status = sq_next(r, &m)) == SQ_OK) {
            // m.name is null when the stored name cannot become a file name, so the name is
            // recorded as empty.
            Seen s{m.name ? m.name : "", m.method, ""};
            std::vector<char> buffer(piece);
            size_t got;
            // sq_read marks a member's end with SQ_OK and zero bytes. Any other status stops the
            // loop and is checked on the next line with the reader's cause.
            while ((status = sq_read(r, buffer.data(), piece, &got)) == SQ_OK && got > 0)
                s.bytes.append(buffer.data(), got);
            EXPECT_EQ(status, SQ_OK) << s.name << ": " << sq_reader_cause(r);
            seen.push_back(s);
        }
        // The outer loop must end on SQ_END. Damage found after the last member would make sq_next
        // return a failure instead.
        EXPECT_EQ(status, SQ_END);
        return seen;
    }

    std::string dir;
    std::string text;
};

TEST_F(Api, WhatIsWrittenReadsBackFromAPathMemoryAndCallbacks) {
    std::string path = MakeArchive();
    std::string archive = ReadText(path);
    // The members are expected in the order they were added: the long text imploded, the two short
    // files stored.
    const std::vector<Seen> expected = {{"SETUP.INF", SQ_IMPLODED, text},
                                        {"README.TXT", SQ_STORED, "read me\n"},
                                        {"EMPTY.TXT", SQ_STORED, ""}};
    auto same = [&](const std::vector<Seen>& seen) {
        ASSERT_EQ(seen.size(), expected.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].name, expected[i].name);
            EXPECT_EQ(seen[i].method, expected[i].method) << seen[i].name;
            EXPECT_EQ(seen[i].bytes, expected[i].bytes) << seen[i].name;
        }
    };
    // A 1-byte piece splits each decoded block over many sq_read calls, while 100000 bytes is more
    // than the whole text. Both ends of the block hand-over are exercised with a fresh reader each
    // time.
    for (size_t piece : {1u, 7u, 4096u, 100000u}) {
        sq_reader* r = nullptr;
        ASSERT_EQ(sq_open_path(path.c_str(), nullptr, &r), SQ_OK);
        EXPECT_EQ(sq_reader_kind(r), SQ_KIND_ARCHIVE);
        same(ReadAll(r, piece));
        EXPECT_EQ(sq_close(r), SQ_OK);
    }
    sq_reader* r = nullptr;
    // The same archive bytes from memory must read back identically, here with yet another piece
    // size.
    ASSERT_EQ(sq_open_memory(archive.data(), archive.size(), nullptr, &r), SQ_OK);
    same(ReadAll(r, 333));
    sq_close(r);

    // Cursor serves a string through the callback API the way the library's memory reader does. A
    // seek past the end fails with -1, while a seek to exactly the end succeeds.
    struct Cursor {
        const std::string* data;
        size_t pos;
        static int64_t Read(void* p, void* buffer, size_t size) {
            Cursor* c = static_cast<Cursor*>(p);
            size_t n = std::min(size, c->data->size() - c->pos);
            std::memcpy(buffer, c->data->data() + c->pos, n);
            c->pos += n;
            return static_cast<int64_t>(n);
        }
        static int Seek(void* p, uint64_t offset) {
            Cursor* c = static_cast<Cursor*>(p);
            if (offset > c->data->size())
                return -1;
            c->pos = offset;
            return 0;
        }
    } cursor{&archive, 0};
    ASSERT_EQ(sq_open_callbacks(Cursor::Read, Cursor::Seek, &cursor, nullptr, &r), SQ_OK);
    same(ReadAll(r, 4096));
    sq_close(r);
}

// A member read only in part is left behind cleanly by the next sq_next and by sq_close.
TEST_F(Api, AMemberReadInPartIsLeftCleanly) {
    std::string path = MakeArchive();
    sq_reader* r = nullptr;
    ASSERT_EQ(sq_open_path(path.c_str(), nullptr, &r), SQ_OK);
    sq_member m;
    sq_member_init(&m);
    // Only 10 bytes of SETUP.INF are read, which leaves its decoder thread waiting mid-member.
    // sq_next must stop that pull before moving on to README.TXT.
    ASSERT_EQ(sq_next(r, &m), SQ_OK);
    char buffer[10];
    size_t got;
    ASSERT_EQ(sq_read(r, buffer, sizeof buffer, &got), SQ_OK);
    EXPECT_EQ(std::string(buffer, got), text.substr(0, got));
    ASSERT_EQ(sq_next(r, &m), SQ_OK);
    EXPECT_STREQ(m.name, "README.TXT");
    // README.TXT is left half read and then closed, so sq_close must stop the pull in progress. If
    // it hung on the thread, the test would never finish.
    ASSERT_EQ(sq_read(r, buffer, 3, &got), SQ_OK);
    EXPECT_EQ(std::string(buffer, got), "rea");
    EXPECT_EQ(sq_close(r), SQ_OK);
}

// The cause of a damaged member is what lsz says of it, word for word.
struct Damage {
    const char* label;
    long offset; // from the end of the archive: the byte to flip, or where to cut
    bool cut;
    int status;
};

// Each Damage case gets the fixture's own temporary directory and setup files, plus its parameter.
class DamagedMember : public Api, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedMember, GivesItsStatusAndCauseAsLszReportsIt) {
    const Damage& d = GetParam();
    std::string path = dir + "/ONE.LSZ";
    sq_writer* w = nullptr;
    ASSERT_EQ(sq_writer_open(path.c_str(), nullptr, &w), SQ_OK);
    ASSERT_EQ(sq_writer_add_file(w, "SETUP.INF", (dir + "/setup.inf").c_str()), SQ_OK);
    ASSERT_EQ(sq_writer_close(w, 1), SQ_OK);
    std::string archive = ReadText(path);
    // Either cuts offset bytes off the end of the archive, or XORs the byte that far from the end
    // with 0x55, changing four of its bits.
    if (d.cut)
        archive.resize(archive.size() - d.offset);
    else
        archive[archive.size() - d.offset] ^= 0x55;
    WriteText(path, archive);

    sq_reader* r = nullptr;
    ASSERT_EQ(sq_open_path(path.c_str(), nullptr, &r), SQ_OK);
    sq_member m;
    sq_member_init(&m);
    ASSERT_EQ(sq_next(r, &m), SQ_OK);
    // The cause is read after the failed sq_test, because that call is what leaves it on the
    // reader.
    EXPECT_EQ(sq_test(r), d.status);
    std::string cause = sq_reader_cause(r);
    sq_close(r);

    // LSZ_PATH names the lsz program to run. The 2>&1 merges its error output into what popen
    // captures.
    std::string command = std::string(LSZ_PATH) + " t " + path + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string printed;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr)
        printed += line;
    pclose(p);
    // The library's cause must appear verbatim in lsz's line "lsz: path: member: cause". A change
    // of wording on either side breaks this check.
    EXPECT_NE(printed.find("lsz: " + path + ": SETUP.INF: " + cause + "\n"), std::string::npos)
        << "the library says \"" << cause << "\"; lsz printed:\n"
        << printed;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedMember,
                         ::testing::Values(Damage{"FlippedByte", 40, false, SQ_CRC_MISMATCH},
                                           Damage{"CutShort", 40, true, SQ_DATA_CUT_SHORT}),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             // The label becomes the case's name in the test output.
                             return std::string(info.param.label);
                         });

// A link planted in the destination under a member's name is replaced, never written through.
TEST_F(Api, ALinkInTheDestinationIsNeverFollowed) {
    std::string path = MakeArchive();
    std::string dest = dir + "/out";
    fs::create_directory(dest);
    WriteText(dir + "/outside.txt", "keep me");
    // The link sits at the name README.TXT will be extracted to, and points outside the
    // destination.
    ASSERT_EQ(symlink((dir + "/outside.txt").c_str(), (dest + "/README.TXT").c_str()), 0);

    sq_reader* r = nullptr;
    ASSERT_EQ(sq_open_path(path.c_str(), nullptr, &r), SQ_OK);
    unsigned extracted = 0, failed = 0;
    // Flags 0 means existing entries are replaced, so all three members should be extracted and
    // none should fail.
    EXPECT_EQ(sq_extract_all(r, dest.c_str(), 0, &extracted, &failed), SQ_OK) << sq_reader_cause(r);
    sq_close(r);
    EXPECT_EQ(extracted, 3u);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(ReadText(dir + "/outside.txt"), "keep me");
    struct stat st;
    // lstat is used rather than stat: stat follows a link and would report the outside file as
    // regular. Only lstat shows the link itself was replaced.
    ASSERT_EQ(lstat((dest + "/README.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadText(dest + "/README.TXT"), "read me\n");
    EXPECT_EQ(ReadText(dest + "/SETUP.INF"), text);
}

// A member that fails its check leaves no file behind, unless asked to keep it.
TEST_F(Api, ABrokenMemberIsRemovedUnlessKept) {
    std::string path = dir + "/BAD.LSZ";
    sq_writer* w = nullptr;
    ASSERT_EQ(sq_writer_open(path.c_str(), nullptr, &w), SQ_OK);
    ASSERT_EQ(sq_writer_add_file(w, "SETUP.INF", (dir + "/setup.inf").c_str()), SQ_OK);
    ASSERT_EQ(sq_writer_close(w, 1), SQ_OK);
    std::string archive = ReadText(path);
    // This is the same flip as the FlippedByte case, so extraction fails with SQ_CRC_MISMATCH.
    archive[archive.size() - 40] ^= 0x55;
    WriteText(path, archive);
    // With flags 0 the temporary file is discarded. SQ_EXTRACT_KEEP_BROKEN commits it under its
    // name, yet the mismatch status is still returned.
    for (int flags : {0, static_cast<int>(SQ_EXTRACT_KEEP_BROKEN)}) {
        std::string dest = dir + "/out" + std::to_string(flags);
        sq_reader* r = nullptr;
        ASSERT_EQ(sq_open_path(path.c_str(), nullptr, &r), SQ_OK);
        sq_member m;
        sq_member_init(&m);
        ASSERT_EQ(sq_next(r, &m), SQ_OK);
        EXPECT_EQ(sq_extract(r, dest.c_str(), flags), SQ_CRC_MISMATCH);
        sq_close(r);
        EXPECT_EQ(fs::exists(dest + "/SETUP.INF"), flags != 0);
        // Counting every entry in dest also catches a temporary file left behind under another
        // name, which the exists check alone would miss.
        EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator{}),
                  flags != 0 ? 1 : 0)
            << "no temporary file is left";
    }
}

TEST_F(Api, AHandleIsRefusedOnceClosed) {
    std::string path = MakeArchive();
    sq_reader* r = nullptr;
    ASSERT_EQ(sq_open_path(path.c_str(), nullptr, &r), SQ_OK);
    ASSERT_EQ(sq_close(r), SQ_OK);
    sq_member m;
    sq_member_init(&m);
    char buffer[4];
    size_t got;
    // The closed pointer is passed again. The handle set no longer contains it, so each call
    // refuses it before touching the reader.
    EXPECT_EQ(sq_next(r, &m), SQ_BAD_HANDLE);
    EXPECT_EQ(sq_read(r, buffer, sizeof buffer, &got), SQ_BAD_HANDLE);
    EXPECT_EQ(sq_test(r), SQ_BAD_HANDLE);
    EXPECT_EQ(sq_close(r), SQ_BAD_HANDLE);
    // sq_reader_kind returns no status, so a refused handle gives 0.
    EXPECT_EQ(sq_reader_kind(r), 0);
    EXPECT_EQ(sq_next(nullptr, &m), SQ_BAD_HANDLE);

    sq_writer* w = nullptr;
    ASSERT_EQ(sq_writer_open((dir + "/W.LSZ").c_str(), nullptr, &w), SQ_OK);
    // Closing a writer with 0 abandons it. Afterwards its handle is refused like a closed
    // reader's, and the file must not exist.
    ASSERT_EQ(sq_writer_close(w, 0), SQ_OK);
    EXPECT_EQ(sq_writer_add_memory(w, "A", "a", 1, 0, 0), SQ_BAD_HANDLE);
    EXPECT_EQ(sq_writer_close(w, 1), SQ_BAD_HANDLE);
    EXPECT_FALSE(fs::exists(dir + "/W.LSZ")) << "an abandoned archive is not left behind";
}

// Records of another size or API version are refused before anything is read into them.
TEST_F(Api, RecordsOfAnotherSizeOrVersionAreRefused) {
    std::string path = MakeArchive();
    sq_options o;
    sq_options_init(&o);
    // r starts non-null on purpose, to prove that sq_open_path clears *out even when it refuses
    // the options.
    sq_reader* r = reinterpret_cast<sq_reader*>(&o);
    // OptionsUsable requires struct_size to equal sizeof exactly, so a record even one byte
    // smaller is a version mismatch.
    o.struct_size -= 1;
    EXPECT_EQ(sq_open_path(path.c_str(), &o, &r), SQ_VERSION_MISMATCH);
    EXPECT_EQ(r, nullptr);
    sq_options_init(&o);
    o.api_version = SQ_API_VERSION + 1;
    EXPECT_EQ(sq_open_path(path.c_str(), &o, &r), SQ_VERSION_MISMATCH);

    ASSERT_EQ(sq_open_path(path.c_str(), nullptr, &r), SQ_OK);
    sq_member m;
    sq_member_init(&m);
    // MemberUsable checks struct_size before sq_next writes anything into m, so a record claiming
    // a larger size is refused unfilled.
    m.struct_size = sizeof m + 8;
    EXPECT_EQ(sq_next(r, &m), SQ_VERSION_MISMATCH);
    sq_close(r);

    sq_write_options wo;
    sq_write_options_init(&wo);
    wo.api_version = 0;
    sq_writer* w = nullptr;
    EXPECT_EQ(sq_writer_open((dir + "/X.LSZ").c_str(), &wo, &w), SQ_VERSION_MISMATCH);
    EXPECT_EQ(w, nullptr);
}

// An LZ packed file reads as an archive of one member, named as lsz names it: the restored
// last character takes the case of the rest of the name (the header kept 'f').
TEST_F(Api, AnLzPackedFileIsOneMember) {
    std::string packed = dir + "/SETUP.IN_";
    // The packed file is opened by path. The reader finds an LZ packed file rather than an archive
    // and reports SQ_KIND_LZ.
    ASSERT_EQ(sq_lz_pack_file((dir + "/setup.inf").c_str(), packed.c_str()), SQ_OK);
    sq_reader* r = nullptr;
    ASSERT_EQ(sq_open_path(packed.c_str(), nullptr, &r), SQ_OK);
    EXPECT_EQ(sq_reader_kind(r), SQ_KIND_LZ);
    std::vector<Seen> seen = ReadAll(r, 1000);
    sq_close(r);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "SETUP.INF");
    // NextLz sets SQ_LZ_PACKED for its one member, whatever its contents.
    EXPECT_EQ(seen[0].method, SQ_LZ_PACKED);
    EXPECT_EQ(seen[0].bytes, text);
}

TEST_F(Api, WhatIsNoArchiveIsSaidSo) {
    // Again a non-null pointer, to prove that a failed open sets *out to null.
    sq_reader* r = reinterpret_cast<sq_reader*>(this);
    // The text file opens but is neither an archive nor an LZ packed file. Begin fails, and Open
    // closes the reader it had made.
    EXPECT_EQ(sq_open_path((dir + "/setup.inf").c_str(), nullptr, &r), SQ_NOT_ARCHIVE);
    EXPECT_EQ(r, nullptr);
    // A missing path fails at fopen, before any reader is added to the handle set.
    EXPECT_EQ(sq_open_path((dir + "/missing").c_str(), nullptr, &r), SQ_CANNOT_OPEN);
    // SQ_CRC_MISMATCH lies in the outcome range, so this text comes from the core's causes, the
    // same words lsz prints.
    EXPECT_STREQ(sq_strerror(SQ_CRC_MISMATCH), "CRC-32 mismatch");
    EXPECT_STRNE(sq_version(), "");
}

} // namespace
