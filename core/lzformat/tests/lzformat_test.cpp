// SPDX-License-Identifier: MIT
// The LZ packed-file format: hand-built streams for each rule of the expander, round trips
// through our packer, damaged files, and Debian's mscompress/msexpand as outside peers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>

#include "lzformat/lzformat.h"
#include "testdata/test_files.h"

namespace {

// A source over memory that hands out at most `chunk` bytes per read and fails at `failAt`.
struct MemorySource {
    // position is how far reads have got, chunk caps each read to force refills, and any read
    // starting at or after failAt returns -1.
    const Bytes* data;
    size_t position = 0;
    size_t chunk = 1 << 20;
    size_t failAt = SIZE_MAX;
};

// Returns the smallest of size, chunk and what is left, so 0 at the end. With chunk 10 and failAt
// 5, the first read gets bytes 0 to 9 and the next one fails.
int32_t ReadMemory(void* user, void* buffer, uint32_t size) {
    auto* s = static_cast<MemorySource*>(user);
    if (s->position >= s->failAt)
        return -1;
    size_t n = std::min({static_cast<size_t>(size), s->chunk, s->data->size() - s->position});
    std::copy_n(s->data->begin() + static_cast<ptrdiff_t>(s->position), n,
                static_cast<uint8_t*>(buffer));
    s->position += n;
    return static_cast<int32_t>(n);
}

struct MemorySink {
    Bytes bytes;
    size_t failAfter = SIZE_MAX; // a write that would go past this many bytes fails
};

// All or nothing: a write that would take the total past failAfter appends nothing and returns 0.
// With failAfter 4096, the expander's first full 4096-byte flush passes and the next one fails.
int WriteMemory(void* user, const void* buffer, uint32_t size) {
    auto* s = static_cast<MemorySink*>(user);
    if (s->bytes.size() + size > s->failAfter)
        return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    s->bytes.insert(s->bytes.end(), p, p + size);
    return 1;
}

struct Expanded {
    LzOutcome outcome;
    LzExpandResult result;
    Bytes bytes;
};

// The default chunk of 1 MiB hands any test file over in one read.
Expanded Expand(const Bytes& packed, size_t chunk = 1 << 20) {
    MemorySource source{&packed};
    source.chunk = chunk;
    MemorySink sink;
    LzSource in{ReadMemory, &source};
    LzSink out{WriteMemory, &sink};
    Expanded e;
    e.outcome = LzExpand(&in, &out, &e.result);
    e.bytes = sink.bytes;
    return e;
}

// Uses a fresh work area per call. The EXPECT_EQ records a packing failure, but whatever reached
// the sink is still returned.
Bytes Pack(const Bytes& data, uint8_t lastChar = 0) {
    auto work = std::make_unique<LzPackWork>();
    MemorySink sink;
    LzSink out{WriteMemory, &sink};
    EXPECT_EQ(LzPack(data.data(), static_cast<uint32_t>(data.size()), lastChar, work.get(), &out),
              LZ_OK);
    return sink.bytes;
}

// lastChar is left 0. size is stored least significant byte first in bytes 10 to 13, where
// LzParseHeader reads it.
Bytes Header(uint32_t size, uint8_t mode = 'A') {
    Bytes h = {0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x33, mode, 0};
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<uint8_t>(size >> (8 * i)));
    return h;
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Text cut to exactly size bytes, with lines that repeat at periods of 53 and 7, so the packer has
// matches to find.
Bytes SampleText(size_t size) {
    std::string s;
    for (int i = 0; s.size() < size; ++i)
        s += "[Files] entry " + std::to_string(i % 53) + " = SETUP" + std::to_string(i % 7) +
             ".LSZ\r\n";
    s.resize(size);
    return Text(s);
}

// Executable-like bytes: runs of zeros, small integers and repeated records.
Bytes SampleBinary(size_t size) {
    Bytes b(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        // The first 200 bytes of every 512 are zero. Of the others, those whose index mod 16 is
        // below 4 take three bits of x, and the rest take i mod 61.
        b[i] = (i % 512 < 200) ? 0 : static_cast<uint8_t>((i % 16 < 4) ? (x >> 24) & 7 : i % 61);
    }
    return b;
}

struct Sample {
    const char* name;
    Bytes data;
};

// Includes 15, 16 and 17 bytes. The last sample repeats one 4096-byte block three times, so each
// repeat lies exactly one ring length back, a distance the packer never uses.
std::vector<Sample> Samples() {
    Bytes period4096 = RandomBytes(4096, 7);
    period4096 = Join(Join(period4096, period4096), period4096);
    return {
        {"empty", {}},
        {"one_byte", {'x'}},
        {"one_space", {' '}},
        {"fifteen", Text("MFC30.DLL here!")},
        {"sixteen", Text("0123456789ABCDEF")},
        {"seventeen", Text("aaaaaaaaaaaaaaaaa")},
        {"spaces_then_text", Join(Bytes(40, ' '), Text("end"))},
        {"text", SampleText(30000)},
        {"binary", SampleBinary(70000)},
        {"random", RandomBytes(20000, 3)},
        {"repetitive", Bytes(100000, 'a')},
        {"random_block_repeated_at_4096", period4096},
    };
}

Bytes Prefix(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(n));
}

// Trace of the first case: flag 0x02 makes bit 0 a match, where 00 00 names slot 0 with length 3,
// which still holds spaces. Bit 1 is then the literal 'x', giving three spaces and x.
TEST(LzExpand, HandBuiltStreams) {
    struct Case {
        const char* what;
        Bytes file;
        LzOutcome outcome;
        Bytes expected;
    };
    // High-nibble case: sixteen literals fill slots 4080 to 4095 and 'G' wraps to slot 0. The
    // match FE F0 names 0xFE | 0xF0 << 4 = 0xFFE, slot 4094, with length 3, copying 'E', 'F', 'G'.
    // Overlap case: F0 F2 names slot 4080 with length 5, and each copy reads the 'a' just written.
    const Case cases[] = {
        {"match into the initial spaces", Join(Header(4), {0x02, 0x00, 0x00, 'x'}), LZ_OK,
         Text("   x")},
        {"overlapping match repeats the byte just written",
         Join(Header(6), {0x01, 'a', 0xF0, 0xF2}), LZ_OK, Text("aaaaaa")},
        {"position's high bits come from the second byte's high nibble",
         Join(Header(20), {0xFF, '0', '1', '2', '3', '4', '5', '6',  '7', 0xFF, '8',
                           '9',  'A', 'B', 'C', 'D', 'E', 'F', 0x01, 'G', 0xFE, 0xF0}),
         LZ_OK, Text("0123456789ABCDEFGEFG")},
        {"size reached inside a group: the other flag bits are unused",
         Join(Header(2), {0xFF, 'a', 'b'}), LZ_OK, Text("ab")},
        {"empty file", Header(0), LZ_OK, {}},
        {"match running past the stated size is cut there",
         Join(Header(4), {0x01, 'a', 0xF0, 0xF2}), LZ_TOO_LONG, Text("aaaa")},
        {"bytes after the last item", Join(Header(2), {0xFF, 'a', 'b', 'c'}), LZ_TOO_LONG,
         Text("ab")},
        {"data after an empty file", Join(Header(0), {0x00}), LZ_TOO_LONG, {}},
        {"data end before the stated size", Join(Header(10), {0xFF, 'a', 'b'}), LZ_TRUNCATED,
         Text("ab")},
        {"data end inside a match item", Join(Header(10), {0x00, 0xF0}), LZ_TRUNCATED, {}},
        {"no flag byte at all", Header(1), LZ_TRUNCATED, {}},
        {"header cut short", Prefix(Header(5), 11), LZ_TRUNCATED, {}},
        {"unknown mode", Join(Header(1, 'B'), {0xFF, 'a'}), LZ_UNKNOWN_MODE, {}},
        {"no signature: copied", Text("hello"), LZ_OK, Text("hello")},
        {"seven bytes of the signature: copied", Prefix(Header(0), 7), LZ_OK, Prefix(Header(0), 7)},
        {"signature with one byte changed: copied",
         Join({0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x34}, Text("abc")), LZ_OK,
         Join({0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x34}, Text("abc"))},
        {"nothing at all: copied", {}, LZ_OK, {}},
    };
    for (const Case& c : cases) {
        // Reads of 1 and 3 bytes force refills inside the header and inside items. Each case must
        // give the same result at every chunk size.
        for (size_t chunk : {size_t(1), size_t(3), size_t(1) << 20}) {
            Expanded e = Expand(c.file, chunk);
            EXPECT_EQ(e.outcome, c.outcome) << c.what << " chunk " << chunk;
            EXPECT_EQ(e.bytes, c.expected) << c.what << " chunk " << chunk;
            EXPECT_EQ(e.result.written, c.expected.size()) << c.what;
        }
    }
}

// Only the parse is checked: a bare header with byte 9 set, and a size whose four bytes all
// differ, so a byte-order slip shows.
TEST(LzExpand, HeaderFieldsAreReported) {
    Bytes file = Join(Header(0x01020304), {});
    file[9] = 'L';
    LzHeader h;
    EXPECT_EQ(LzParseHeader(file.data(), static_cast<uint32_t>(file.size()), &h), LZ_OK);
    EXPECT_EQ(h.packed, 1);
    EXPECT_EQ(h.lastChar, 'L');
    EXPECT_EQ(h.size, 0x01020304u);
}

TEST(LzExpand, ReadAndWriteFailuresAreReported) {
    Bytes packed = Pack(SampleText(20000));
    // failAt 0 fails the very first read, and 5 fails a read during the header. Even one byte
    // before the end is caught, because after the last item the expander reads once more to look
    // for trailing bytes.
    for (size_t failAt : {size_t(0), size_t(5), packed.size() / 2, packed.size() - 1}) {
        MemorySource source{&packed};
        source.chunk = 10;
        source.failAt = failAt;
        MemorySink sink;
        LzSource in{ReadMemory, &source};
        LzSink out{WriteMemory, &sink};
        LzExpandResult r;
        EXPECT_EQ(LzExpand(&in, &out, &r), LZ_READ_FAILED) << failAt;
    }
    // The packed text expands to 20000 bytes: failAfter 0 fails the first flush, 4096 the second,
    // and 19999 only the final flush of the last 3616 bytes.
    for (size_t failAfter : {size_t(0), size_t(4096), size_t(19999)}) {
        MemorySource source{&packed};
        MemorySink sink;
        sink.failAfter = failAfter;
        LzSource in{ReadMemory, &source};
        LzSink out{WriteMemory, &sink};
        LzExpandResult r;
        EXPECT_EQ(LzExpand(&in, &out, &r), LZ_WRITE_FAILED) << failAfter;
    }
}

// Reads of 7 bytes split flag groups and match items across refills. The header's size and
// lastChar must survive the round trip.
TEST(LzPack, RoundTripsEverySample) {
    for (const Sample& s : Samples()) {
        Bytes packed = Pack(s.data, 'L');
        ASSERT_GE(packed.size(), size_t(LZ_HEADER_SIZE)) << s.name;
        Expanded e = Expand(packed, 7);
        EXPECT_EQ(e.outcome, LZ_OK) << s.name;
        EXPECT_EQ(e.result.header.size, s.data.size()) << s.name;
        EXPECT_EQ(e.result.header.lastChar, 'L') << s.name;
        EXPECT_TRUE(e.bytes == s.data) << s.name;
    }
}

// Every size from 0 to 40, of text and of spaces: the sizes around one flag group and the
// first ring slots are where an off-by-one shows.
TEST(LzPack, RoundTripsEverySmallSize) {
    for (size_t n = 0; n <= 40; ++n) {
        for (const Bytes& data : {SampleText(n), Bytes(n, ' '), RandomBytes(n, uint32_t(n))}) {
            Expanded e = Expand(Pack(data));
            EXPECT_EQ(e.outcome, LZ_OK) << n;
            EXPECT_TRUE(e.bytes == data) << n;
        }
    }
}

// Literals alone cost 9 bits a byte; a match finder does far better on anything repetitive.
TEST(LzPack, FindsMatches) {
    struct Case {
        const char* name;
        Bytes data;
        size_t atMost;
    };
    // For repetitive, 5555 matches take 11110 bytes plus 694 flag bytes, with 64 more for the
    // header and slack. Eighteen spaces are one match into the initial ring: 14 header bytes, one
    // flag byte and two item bytes.
    const Case cases[] = {
        // 100000 / 18 matches of 2 bytes plus a flag byte per 8 items.
        {"repetitive", Bytes(100000, 'a'), 100000 / 18 * 2 + 100000 / 18 / 8 + 64},
        {"text", SampleText(30000), 30000 / 3},
        {"spaces only match the initial ring", Bytes(18, ' '), LZ_HEADER_SIZE + 3},
        {"binary", SampleBinary(70000), 70000 / 3},
    };
    for (const Case& c : cases)
        EXPECT_LE(Pack(c.data).size(), c.atMost) << c.name;
}

// Expanders differ on whether a match may start at the slot about to be written; decoding our
// output both ways must agree, so the packer never relies on either.
TEST(LzPack, NeverUsesTheSlotAboutToBeWritten) {
    // A second decoder that, when a copy reads the slot it is about to write, takes 0xEE instead
    // of the ring's byte. Any packed file that names that slot therefore decodes to something
    // other than the data.
    auto decodeWriteFirst = [](const Bytes& packed) {
        Bytes ring(LZ_RING_SIZE, ' ');
        Bytes out;
        size_t r = LZ_RING_START, i = LZ_HEADER_SIZE;
        uint32_t size =
            packed[10] | packed[11] << 8 | packed[12] << 16 | uint32_t(packed[13]) << 24;
        while (out.size() < size) {
            int flags = packed[i++];
            for (int bit = 0; bit < 8 && out.size() < size; ++bit) {
                if (flags >> bit & 1) {
                    out.push_back(packed[i]);
                    ring[r] = packed[i++];
                    r = (r + 1) % LZ_RING_SIZE;
                    continue;
                }
                size_t pos = packed[i] | (packed[i + 1] & 0xF0) << 4;
                int len = (packed[i + 1] & 0x0F) + 3;
                i += 2;
                for (int k = 0; k < len; ++k) {
                    size_t from = (pos + k) % LZ_RING_SIZE;
                    uint8_t c = (from == r) ? 0xEE : ring[from]; // the other reading order
                    ring[r] = c;
                    r = (r + 1) % LZ_RING_SIZE;
                    out.push_back(c);
                }
            }
        }
        return out;
    };
    for (const Sample& s : Samples()) {
        if (s.data.empty())
            continue;
        EXPECT_TRUE(decodeWriteFirst(Pack(s.data)) == s.data) << s.name;
    }
}

// LzPack resets the hash heads and links on each call, so one work area serves all three runs.
// failAfter 0 fails the first write, and 13 is one byte short of the 14-byte header. 5000 lets the
// first chunk through and fails a later one.
TEST(LzPack, WriteFailureIsReported) {
    Bytes data = SampleText(50000);
    auto work = std::make_unique<LzPackWork>();
    for (size_t failAfter : {size_t(0), size_t(13), size_t(5000)}) {
        MemorySink sink;
        sink.failAfter = failAfter;
        LzSink out{WriteMemory, &sink};
        EXPECT_EQ(LzPack(data.data(), static_cast<uint32_t>(data.size()), 0, work.get(), &out),
                  LZ_WRITE_FAILED)
            << failAfter;
    }
}

// Cut anywhere, our packed file expands to a prefix of the original and says it is short.
TEST(LzExpand, EveryCutOfAPackedFileIsTruncated) {
    Bytes data = SampleText(3000);
    Bytes packed = Pack(data);
    // Cuts start at eight bytes, because shorter files lack the signature and would be copied
    // rather than reported short. Cuts from 8 to 13 end inside the header and write nothing; later
    // ones stop before the stated size.
    for (size_t cut = LZ_MAGIC_SIZE; cut < packed.size(); ++cut) {
        Expanded e = Expand(Bytes(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(cut)));
        ASSERT_EQ(e.outcome, LZ_TRUNCATED) << cut;
        ASSERT_LT(e.bytes.size(), data.size()) << cut;
        ASSERT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), data.begin())) << cut;
    }
}

// Flipped bits anywhere after the header: whatever the data say, nothing beyond the stated
// size is written and the count reported is what reached the sink.
TEST(LzExpand, CorruptDataNeverWritesPastTheStatedSize) {
    Bytes data = SampleBinary(5000);
    Bytes packed = Pack(data);
    for (size_t at = LZ_HEADER_SIZE; at < packed.size(); ++at) {
        // Applied to a match's second byte, 0x0F changes its length and 0xF0 the high bits of its
        // position; 0x01 flips one flag or data bit.
        for (uint8_t mask : {uint8_t(0x01), uint8_t(0x0F), uint8_t(0xF0)}) {
            Bytes bad = packed;
            bad[at] ^= mask;
            Expanded e = Expand(bad);
            ASSERT_LE(e.bytes.size(), data.size()) << at;
            ASSERT_EQ(e.result.written, e.bytes.size()) << at;
            ASSERT_TRUE(e.outcome == LZ_OK || e.outcome == LZ_TRUNCATED || e.outcome == LZ_TOO_LONG)
                << at;
            if (e.outcome == LZ_OK) {
                ASSERT_EQ(e.bytes.size(), data.size()) << at;
            }
        }
    }
}

TEST(LzFormat, UnpackedName) {
    struct Case {
        const char* packed;
        uint8_t lastChar;
        const char* name;
    };
    // '_' alone becomes lastChar, and an empty name stays empty. small holds 4 bytes, while
    // MFC30.DL_ with its terminator needs 10.
    const Case cases[] = {
        {"MFC30.DL_", 'L', "MFC30.DLL"},
        {"README.TX_", 'T', "README.TXT"},
        {"README.TX_", 0, "README.TX_"},
        {"PLAIN.DLL", 'X', "PLAIN.DLL"},
        {"_", 'A', "A"},
        {"", 'A', ""},
    };
    for (const Case& c : cases) {
        char out[32];
        ASSERT_EQ(LzUnpackedName(c.packed, c.lastChar, out, sizeof out), 1);
        EXPECT_STREQ(out, c.name) << c.packed;
    }
    char small[4];
    EXPECT_EQ(LzUnpackedName("MFC30.DL_", 'L', small, sizeof small), 0);
}

int RunShell(const std::string& command) {
    int status = std::system(command.c_str());
    // Gives -1 when the shell did not exit normally, for example when it was killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Debian's msexpand, run as a black box, expands what our packer wrote.
TEST(LzPeers, MsexpandExpandsOurFiles) {
    TempDir dir;
    for (const Sample& s : Samples()) {
        WriteFileBytes(dir / "packed", Pack(s.data));
        // The packed file goes in on standard input and the expansion comes from standard output.
        // Paths are single-quoted for the shell.
        ASSERT_EQ(RunShell("msexpand < '" + dir / "packed" + "' > '" + dir / "out" + "'"), 0)
            << s.name;
        EXPECT_TRUE(ReadFileBytes(dir / "out") == s.data) << s.name;
    }
}

// Files packed by Debian's mscompress expand with ours. It mis-packs files under 16 bytes,
// so those are left out.
TEST(LzPeers, WeExpandMscompressFiles) {
    TempDir dir;
    for (const Sample& s : Samples()) {
        if (s.data.size() < 16)
            continue;
        WriteFileBytes(dir / "in", s.data);
        // Runs inside the directory; the test then reads the packed result under the name in_.
        ASSERT_EQ(RunShell("cd '" + dir.path() + "' && mscompress in"), 0) << s.name;
        Expanded e = Expand(ReadFileBytes(dir / "in_"));
        EXPECT_EQ(e.outcome, LZ_OK) << s.name;
        EXPECT_TRUE(e.bytes == s.data) << s.name;
        std::remove((dir / "in_").c_str());
    }
}

} // namespace
