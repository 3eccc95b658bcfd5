// SPDX-License-Identifier: MIT
// The archive format's building blocks: header layout, signature, walk positions, paths,
// the extension rule and CRC-32.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "archive/extract.h"

namespace {

uint32_t Crc(const std::string& s) {
    return ~UpdateCrc32(reinterpret_cast<const uint8_t*>(s.data()), (uint32_t)s.size(),
                        0xFFFFFFFFu);
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(Crc(""), 0x00000000u);
    EXPECT_EQ(Crc("a"), 0xE8B7BE43u);
    EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(Crc(std::string(32, '\0')), 0x190A55ADu);
}

TEST(Crc32, PiecesGiveTheSameRegisterAsOneRun) {
    std::string text = "The quick brown fox jumps over the lazy dog";
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    for (uint32_t cut = 0; cut <= text.size(); ++cut) {
        uint32_t reg = UpdateCrc32(p, cut, 0xFFFFFFFFu);
        reg = UpdateCrc32(p + cut, (uint32_t)text.size() - cut, reg);
        EXPECT_EQ(~reg, 0x414FA339u) << cut;
    }
}

// Bit by bit, straight from the polynomial: a reference that shares nothing with the tables.
uint32_t BitwiseCrc(const uint8_t* p, size_t n) {
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return ~reg;
}

// Bytes are folded in eight at a time with a byte-wise tail, and on hosts that have it 64 at
// a time by carry-less multiplication with a 16-byte step and a tail: every length around
// those steps, every start address and registers carried between pieces must give the same
// value.
TEST(Crc32, EveryLengthAndAlignmentMatchesTheBitwiseReference) {
    static uint8_t data[70000];
    uint32_t seed = 12345;
    for (uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = (uint8_t)(seed >> 16);
    }
    for (size_t offset = 0; offset < 16; offset += (offset < 8 ? 1 : 7)) {
        for (size_t n = 0; n <= 2100; n += (n < 600 ? 1 : 37)) {
            EXPECT_EQ(~UpdateCrc32(data + offset, (uint32_t)n, 0xFFFFFFFFu),
                      BitwiseCrc(data + offset, n))
                << "offset " << offset << " length " << n;
        }
    }
    EXPECT_EQ(~UpdateCrc32(data + 3, 65536 + 61, 0xFFFFFFFFu), BitwiseCrc(data + 3, 65536 + 61));
    // A long run in pieces of odd sizes, as the decoder hands them over.
    uint32_t reg = 0xFFFFFFFFu;
    size_t at = 0;
    for (size_t piece = 1; at + piece <= sizeof data; at += piece, piece = piece * 3 % 1021 + 1)
        reg = UpdateCrc32(data + at, (uint32_t)piece, reg);
    EXPECT_EQ(~reg, BitwiseCrc(data, at));
}

TEST(MemberHeaderLayout, FieldsAreLittleEndianAtTheirOffsets) {
    uint8_t raw[SQ_HEADER_SIZE];
    for (int i = 0; i < SQ_HEADER_SIZE; ++i)
        raw[i] = 0xCC; // reserved bytes must not leak into any field
    memcpy(raw + 4, "MEMBER.TXT\0", 11);
    const uint8_t fields[] = {
        0x78, 0x56, 0x34, 0x12, // storedSize 0x12345678 at 23
        0xEF, 0xBE, 0xAD, 0xDE, // storedCrc 0xDEADBEEF at 27
        0x21, 0x1E,             // dosDate 0x1E21 at 31
        0x00, 0x60,             // dosTime 0x6000 at 33
    };
    memcpy(raw + 23, fields, sizeof fields);
    raw[37] = 0x02; // method 2 at 37, little-endian
    raw[38] = 0x00;
    MemberHeader h;
    ParseMemberHeader(raw, &h);
    EXPECT_STREQ(h.memberName, "MEMBER.TXT");
    EXPECT_EQ(h.storedSize, 0x12345678u);
    EXPECT_EQ(h.storedCrc, 0xDEADBEEFu);
    EXPECT_EQ(h.dosDate, 0x1E21);
    EXPECT_EQ(h.dosTime, 0x6000);
    EXPECT_EQ(h.method, 2);

    raw[38] = 0x01; // 0x0102 is not method 2
    ParseMemberHeader(raw, &h);
    EXPECT_EQ(h.method, 0x0102);
}

TEST(MemberHeaderLayout, FormatWritesZeroReservedBytesAndParsesBack) {
    MemberHeader h = {};
    strcpy(h.memberName, "SETUP.INF");
    h.storedSize = 0x01020304;
    h.storedCrc = 0xA1B2C3D4;
    h.dosDate = 0x2A5C;
    h.dosTime = 0x7BBF;
    h.method = 1;
    uint8_t raw[SQ_HEADER_SIZE];
    memset(raw, 0xCC, sizeof raw);
    FormatMemberHeader(&h, raw);
    for (int i : {0, 1, 2, 3, 35, 36, 39, 44, 50})
        EXPECT_EQ(raw[i], 0) << i;
    EXPECT_EQ(raw[23], 0x04);
    EXPECT_EQ(raw[26], 0x01);
    MemberHeader back;
    ParseMemberHeader(raw, &back);
    EXPECT_EQ(memcmp(back.memberName, h.memberName, SQ_NAME_FIELD_SIZE), 0);
    EXPECT_EQ(back.storedSize, h.storedSize);
    EXPECT_EQ(back.storedCrc, h.storedCrc);
    EXPECT_EQ(back.dosDate, h.dosDate);
    EXPECT_EQ(back.dosTime, h.dosTime);
    EXPECT_EQ(back.method, h.method);
}

TEST(Signature, OnlyTheExactSixBytes) {
    const uint8_t good[] = {0x37, 0xF0, 0xFF, 0xFF, 0x00, 0x03, 0x99};
    const uint8_t bigEndian[] = {0xFF, 0xFF, 0xF0, 0x37, 0x03, 0x00};
    const uint8_t lastByteOff[] = {0x37, 0xF0, 0xFF, 0xFF, 0x00, 0x04};
    EXPECT_TRUE(IsArchiveSignature(good, 6));
    EXPECT_TRUE(IsArchiveSignature(good, 7));
    EXPECT_FALSE(IsArchiveSignature(good, 5));
    EXPECT_FALSE(IsArchiveSignature(bigEndian, 6));
    EXPECT_FALSE(IsArchiveSignature(lastByteOff, 6));
}

TEST(NextHeader, StaysWithinSignedThirtyTwoBitOffsets) {
    struct {
        uint32_t pos, size, next;
    } cases[] = {
        {6, 0, 57},
        {6, 100, 157},
        {6, 0x7FFFFFFFu - 57, 0x7FFFFFFFu}, // the last offset a reader can seek to
        {6, 0x7FFFFFFFu - 56, 0},           // one past it
        {6, 0xFFFFFFFFu - 50, 0},           // would wrap around to the first header
        {6, 0xFFFFFFFFu, 0},
        {0x7FFFFFFFu - 50, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NextHeaderPos(c.pos, c.size), c.next) << c.pos << " + " << c.size;
}

TEST(Paths, ArchiveExtensionRule) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"SETUP", "SETUP.LSZ"},
        {"SETUP.LSZ", "SETUP.LSZ"},
        {"SETUP.EX", "SETUP.EX"},
        {"SETUP.", "SETUP."},
        {"SETUP.DATA", "SETUP.DATA.LSZ"},
        {"D:\\X.Y\\Z", "D:\\X.Y\\Z"}, // the last dot may lie in a directory name
        {"D:\\X.YZW\\Z", "D:\\X.YZW\\Z.LSZ"},
    };
    for (const auto& c : cases) {
        char path[SQ_PATH_SIZE];
        strcpy(path, c.in);
        EXPECT_EQ(ApplyArchiveExtension(path), 1);
        EXPECT_STREQ(path, c.out);
    }
    char full[SQ_PATH_SIZE];
    memset(full, 'N', 252);
    full[252] = '\0';
    EXPECT_EQ(ApplyArchiveExtension(full), 0); // 252 + 4 would not leave room for the NUL
}

} // namespace
