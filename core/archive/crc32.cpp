// SPDX-License-Identifier: MIT
#include "archive/crc32.h"

#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define SQ_CRC_CLMUL 1
#endif

// Table of the reflected polynomial 0xEDB88320: entry n is the register after eight shifts
// starting from n. Constant data, so the library needs no start-up work to build it.
static const uint32_t kCrcTable[256] = {
    0x00000000u, 0x77073096u, 0xEE0E612Cu, 0x990951BAu, 0x076DC419u, 0x706AF48Fu, 0xE963A535u,
    0x9E6495A3u, 0x0EDB8832u, 0x79DCB8A4u, 0xE0D5E91Eu, 0x97D2D988u, 0x09B64C2Bu, 0x7EB17CBDu,
    0xE7B82D07u, 0x90BF1D91u, 0x1DB71064u, 0x6AB020F2u, 0xF3B97148u, 0x84BE41DEu, 0x1ADAD47Du,
    0x6DDDE4EBu, 0xF4D4B551u, 0x83D385C7u, 0x136C9856u, 0x646BA8C0u, 0xFD62F97Au, 0x8A65C9ECu,
    0x14015C4Fu, 0x63066CD9u, 0xFA0F3D63u, 0x8D080DF5u, 0x3B6E20C8u, 0x4C69105Eu, 0xD56041E4u,
    0xA2677172u, 0x3C03E4D1u, 0x4B04D447u, 0xD20D85FDu, 0xA50AB56Bu, 0x35B5A8FAu, 0x42B2986Cu,
    0xDBBBC9D6u, 0xACBCF940u, 0x32D86CE3u, 0x45DF5C75u, 0xDCD60DCFu, 0xABD13D59u, 0x26D930ACu,
    0x51DE003Au, 0xC8D75180u, 0xBFD06116u, 0x21B4F4B5u, 0x56B3C423u, 0xCFBA9599u, 0xB8BDA50Fu,
    0x2802B89Eu, 0x5F058808u, 0xC60CD9B2u, 0xB10BE924u, 0x2F6F7C87u, 0x58684C11u, 0xC1611DABu,
    0xB6662D3Du, 0x76DC4190u, 0x01DB7106u, 0x98D220BCu, 0xEFD5102Au, 0x71B18589u, 0x06B6B51Fu,
    0x9FBFE4A5u, 0xE8B8D433u, 0x7807C9A2u, 0x0F00F934u, 0x9609A88Eu, 0xE10E9818u, 0x7F6A0DBBu,
    0x086D3D2Du, 0x91646C97u, 0xE6635C01u, 0x6B6B51F4u, 0x1C6C6162u, 0x856530D8u, 0xF262004Eu,
    0x6C0695EDu, 0x1B01A57Bu, 0x8208F4C1u, 0xF50FC457u, 0x65B0D9C6u, 0x12B7E950u, 0x8BBEB8EAu,
    0xFCB9887Cu, 0x62DD1DDFu, 0x15DA2D49u, 0x8CD37CF3u, 0xFBD44C65u, 0x4DB26158u, 0x3AB551CEu,
    0xA3BC0074u, 0xD4BB30E2u, 0x4ADFA541u, 0x3DD895D7u, 0xA4D1C46Du, 0xD3D6F4FBu, 0x4369E96Au,
    0x346ED9FCu, 0xAD678846u, 0xDA60B8D0u, 0x44042D73u, 0x33031DE5u, 0xAA0A4C5Fu, 0xDD0D7CC9u,
    0x5005713Cu, 0x270241AAu, 0xBE0B1010u, 0xC90C2086u, 0x5768B525u, 0x206F85B3u, 0xB966D409u,
    0xCE61E49Fu, 0x5EDEF90Eu, 0x29D9C998u, 0xB0D09822u, 0xC7D7A8B4u, 0x59B33D17u, 0x2EB40D81u,
    0xB7BD5C3Bu, 0xC0BA6CADu, 0xEDB88320u, 0x9ABFB3B6u, 0x03B6E20Cu, 0x74B1D29Au, 0xEAD54739u,
    0x9DD277AFu, 0x04DB2615u, 0x73DC1683u, 0xE3630B12u, 0x94643B84u, 0x0D6D6A3Eu, 0x7A6A5AA8u,
    0xE40ECF0Bu, 0x9309FF9Du, 0x0A00AE27u, 0x7D079EB1u, 0xF00F9344u, 0x8708A3D2u, 0x1E01F268u,
    0x6906C2FEu, 0xF762575Du, 0x806567CBu, 0x196C3671u, 0x6E6B06E7u, 0xFED41B76u, 0x89D32BE0u,
    0x10DA7A5Au, 0x67DD4ACCu, 0xF9B9DF6Fu, 0x8EBEEFF9u, 0x17B7BE43u, 0x60B08ED5u, 0xD6D6A3E8u,
    0xA1D1937Eu, 0x38D8C2C4u, 0x4FDFF252u, 0xD1BB67F1u, 0xA6BC5767u, 0x3FB506DDu, 0x48B2364Bu,
    0xD80D2BDAu, 0xAF0A1B4Cu, 0x36034AF6u, 0x41047A60u, 0xDF60EFC3u, 0xA867DF55u, 0x316E8EEFu,
    0x4669BE79u, 0xCB61B38Cu, 0xBC66831Au, 0x256FD2A0u, 0x5268E236u, 0xCC0C7795u, 0xBB0B4703u,
    0x220216B9u, 0x5505262Fu, 0xC5BA3BBEu, 0xB2BD0B28u, 0x2BB45A92u, 0x5CB36A04u, 0xC2D7FFA7u,
    0xB5D0CF31u, 0x2CD99E8Bu, 0x5BDEAE1Du, 0x9B64C2B0u, 0xEC63F226u, 0x756AA39Cu, 0x026D930Au,
    0x9C0906A9u, 0xEB0E363Fu, 0x72076785u, 0x05005713u, 0x95BF4A82u, 0xE2B87A14u, 0x7BB12BAEu,
    0x0CB61B38u, 0x92D28E9Bu, 0xE5D5BE0Du, 0x7CDCEFB7u, 0x0BDBDF21u, 0x86D3D2D4u, 0xF1D4E242u,
    0x68DDB3F8u, 0x1FDA836Eu, 0x81BE16CDu, 0xF6B9265Bu, 0x6FB077E1u, 0x18B74777u, 0x88085AE6u,
    0xFF0F6A70u, 0x66063BCAu, 0x11010B5Cu, 0x8F659EFFu, 0xF862AE69u, 0x616BFFD3u, 0x166CCF45u,
    0xA00AE278u, 0xD70DD2EEu, 0x4E048354u, 0x3903B3C2u, 0xA7672661u, 0xD06016F7u, 0x4969474Du,
    0x3E6E77DBu, 0xAED16A4Au, 0xD9D65ADCu, 0x40DF0B66u, 0x37D83BF0u, 0xA9BCAE53u, 0xDEBB9EC5u,
    0x47B2CF7Fu, 0x30B5FFE9u, 0xBDBDF21Cu, 0xCABAC28Au, 0x53B39330u, 0x24B4A3A6u, 0xBAD03605u,
    0xCDD70693u, 0x54DE5729u, 0x23D967BFu, 0xB3667A2Eu, 0xC4614AB8u, 0x5D681B02u, 0x2A6F2B94u,
    0xB40BBE37u, 0xC30C8EA1u, 0x5A05DF1Bu, 0x2D02EF8Du,
};

// Seven more tables, so that eight bytes are folded in with eight independent loads instead
// of a chain of eight dependent ones, and the check costs a fraction of the decoding beside
// it. Slice k entry n is the register after 8 * (k + 2) shifts starting from n. They are
// derived from the table above on first use rather than stored: 7 KB more constants would not
// fit in the library's size, and deriving them takes a few microseconds once.
//
// They are plain memory, so that each lookup is a plain load the compiler can fold into the
// XOR (atomic loads cost a third more time per byte). Exactly one thread ever writes them:
// the one that claims them first by an exchange, which even a 386 has (compare-and-swap it
// lacks, and nothing here may wait or lock). The others never read them before
// `gSlicesReady` says they are done; until then they fold bytes in one at a time with the
// constant table.
enum { DERIVED_SLICES = 7 };
static uint32_t gSlices[DERIVED_SLICES][256];
static std::atomic<int> gSlicesClaimed;
static std::atomic<int> gSlicesReady;

static void DeriveSlices(void) {
    for (int k = 0; k < DERIVED_SLICES; ++k) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t prev = k == 0 ? kCrcTable[n] : gSlices[k - 1][n];
            gSlices[k][n] = (prev >> 8) ^ kCrcTable[prev & 0xFF];
        }
    }
    gSlicesReady.store(1, std::memory_order_release);
}

// True once this thread may read the slices.
static bool SlicesReady(void) {
    if (gSlicesReady.load(std::memory_order_acquire))
        return true;
    if (gSlicesClaimed.exchange(1, std::memory_order_relaxed) != 0)
        return false; // another thread is deriving them
    DeriveSlices();
    return true;
}

static uint32_t UpdateBytewise(const uint8_t* data, uint32_t length, uint32_t crc) {
    for (; length > 0; --length, ++data)
        crc = kCrcTable[(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return crc;
}

static uint32_t LittleEndianWord(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

#ifdef SQ_CRC_CLMUL
// On x86-64 processors with carry-less multiplication (nearly all since 2010) 64 bytes at a
// time are folded into four 128-bit lanes, as polynomial products by x^(512+32) and
// x^(512-32) modulo the CRC polynomial, then the lanes into one and that to 32 bits (Barrett
// reduction); a check of the stored bytes then costs next to nothing beside the decoding.
// The constants are those powers of x modulo the reflected polynomial, in the reflected
// bit order the lanes hold. The 386 builds never see this.
enum { CLMUL_UNKNOWN, CLMUL_ABSENT, CLMUL_PRESENT };
static std::atomic<int> gClmul;

static bool ClmulAvailable(void) {
    int known = gClmul.load(std::memory_order_relaxed);
    if (known == CLMUL_UNKNOWN) {
        unsigned a, b, c, d;
        bool present = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSE4_1);
        known = present ? CLMUL_PRESENT : CLMUL_ABSENT;
        gClmul.store(known, std::memory_order_relaxed);
    }
    return known == CLMUL_PRESENT;
}

// One 128-bit lane carried over the next one's 128 bits (by: x^(128+32), x^(128-32)).
__attribute__((target("pclmul,sse4.1"))) static inline __m128i Fold(__m128i x, __m128i next,
                                                                    __m128i by) {
    __m128i t = _mm_clmulepi64_si128(x, by, 0x00);
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, by, 0x11), t), next);
}

// Folds length bytes (at least 64, a multiple of 16) into crc.
__attribute__((target("pclmul,sse4.1"))) static uint32_t
UpdateClmul(const uint8_t* data, uint32_t length, uint32_t crc) {
    const __m128i* p = reinterpret_cast<const __m128i*>(data);
    __m128i x1 = _mm_xor_si128(_mm_loadu_si128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = _mm_loadu_si128(p + 1);
    __m128i x3 = _mm_loadu_si128(p + 2);
    __m128i x4 = _mm_loadu_si128(p + 3);
    p += 4;
    length -= 64;
    // x^(512+32) and x^(512-32): one 512-bit step for each lane.
    const __m128i by512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    for (; length >= 64; length -= 64, p += 4) {
        __m128i t1 = _mm_clmulepi64_si128(x1, by512, 0x00);
        __m128i t2 = _mm_clmulepi64_si128(x2, by512, 0x00);
        __m128i t3 = _mm_clmulepi64_si128(x3, by512, 0x00);
        __m128i t4 = _mm_clmulepi64_si128(x4, by512, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, by512, 0x11), t1),
                           _mm_loadu_si128(p));
        x2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x2, by512, 0x11), t2),
                           _mm_loadu_si128(p + 1));
        x3 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x3, by512, 0x11), t3),
                           _mm_loadu_si128(p + 2));
        x4 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x4, by512, 0x11), t4),
                           _mm_loadu_si128(p + 3));
    }
    // x^(128+32) and x^(128-32): one lane into the next, then 16 bytes at a time.
    const __m128i by128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    x1 = Fold(x1, x2, by128);
    x1 = Fold(x1, x3, by128);
    x1 = Fold(x1, x4, by128);
    for (; length >= 16; length -= 16, ++p)
        x1 = Fold(x1, _mm_loadu_si128(p), by128);
    // 128 bits to 64, 64 to 32, then the Barrett reduction by the polynomial.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, by128, 0x10), _mm_srli_si128(x1, 8));
    const __m128i by64 = _mm_set_epi64x(0, 0x163cd6124);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), by64, 0x00),
                       _mm_srli_si128(x1, 4));
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}
#endif

uint32_t UpdateCrc32(const uint8_t* data, uint32_t length, uint32_t crc) {
#ifdef SQ_CRC_CLMUL
    if (length >= 64 && ClmulAvailable()) {
        uint32_t folded = length & ~15u;
        crc = UpdateClmul(data, folded, crc);
        data += folded;
        length -= folded;
    }
#endif
    if (!SlicesReady())
        return UpdateBytewise(data, length, crc);
    for (; length >= 8; length -= 8, data += 8) {
        crc ^= LittleEndianWord(data);
        uint32_t next = LittleEndianWord(data + 4);
        crc = gSlices[6][crc & 0xFF] ^ gSlices[5][(crc >> 8) & 0xFF] ^
              gSlices[4][(crc >> 16) & 0xFF] ^ gSlices[3][crc >> 24] ^ gSlices[2][next & 0xFF] ^
              gSlices[1][(next >> 8) & 0xFF] ^ gSlices[0][(next >> 16) & 0xFF] ^
              kCrcTable[next >> 24];
    }
    return UpdateBytewise(data, length, crc);
}
