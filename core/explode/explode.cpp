// SPDX-License-Identifier: MIT
// explode: decoder for the implode format (fixed prefix codes, LZ77 window of up to 4 KB).
//
// Free-standing: no run-time library, no allocation, no writable globals. All state lives in
// the caller's ExplodeWorkArea; the constant code tables are only read.
#include "explode/explode.h"
#include "explode/explode_codes.h"

namespace {

enum {
    SYMBOL_MATCH_BASE = 256,           // symbols 256..772 are matches of length symbol - 254
    SYMBOL_END_OF_STREAM = 773,        // length index 15 with all eight extra bits set
    SYMBOL_INPUT_EXHAUSTED = 774,      // a read returned 0 while bits were still needed
    END_MARKER_INDEX_PLUS_EXTRA = 270, // 15 + 255: the marker's length index and extra bits
    FLUSH_SIZE = 4096,
    FLUSH_LIMIT = 8192
};

} // namespace

// A test build counts the tokens each path decodes, to show which one did the work.
#ifdef EXPLODE_COUNT_TOKENS
extern "C" {
uint32_t explodeFastTokens;
uint32_t explodeCarefulTokens;
}
#define COUNT_TOKENS(counter, n) ((counter) += (n))
#else
#define COUNT_TOKENS(counter, n) ((void)0)
#endif

// Machine words move bytes in bulk and hold the fast path's bit buffer.
#ifdef EXPLODE_NARROW_BIT_WORD
typedef uint32_t BitWord; // lets a 64-bit host test the path 32-bit targets take
#else
typedef uintptr_t BitWord;
#if UINTPTR_MAX > 0xFFFFFFFFu
#define EXPLODE_WIDE_WORD 1
#endif
#endif
enum {
    WORD_BYTES = sizeof(BitWord),
    WORD_BITS = 8 * sizeof(BitWord),
    REFILL_BITS = WORD_BITS - 8 // a fast-path refill leaves at least this many valid bits
};

// Word access at any address: the type tells the compiler that it may be unaligned and may
// alias the bytes around it.
typedef BitWord __attribute__((__may_alias__, __aligned__(1))) UnalignedWord;

static inline BitWord LoadWord(const uint8_t* from) {
    return *(const UnalignedWord*)from;
}

static inline void StoreWord(uint8_t* to, BitWord word) {
    *(UnalignedWord*)to = word;
}

static inline void CopyFourWords(uint8_t* to, const uint8_t* from) {
    StoreWord(to, LoadWord(from));
    StoreWord(to + WORD_BYTES, LoadWord(from + WORD_BYTES));
    StoreWord(to + 2 * WORD_BYTES, LoadWord(from + 2 * WORD_BYTES));
    StoreWord(to + 3 * WORD_BYTES, LoadWord(from + 3 * WORD_BYTES));
}

// Discards n (1..8) bits. Takes at most one byte, and reads a new input block only when the
// current one is used up and the bits are really needed. Returns 0 when the input has ended.
static int DropBits(ExplodeWorkArea* work, uint32_t n) {
    if (work->extraBits >= n) {
        work->bitBuffer >>= n;
        work->extraBits -= n;
        return 1;
    }
    uint32_t k = work->extraBits;
    if (work->inputPos == work->inputCount) {
        uint32_t capacity = EXPLODE_INPUT_BLOCK_SIZE;
        work->inputCount = work->readFn(work->inputBlock, &capacity, work->param);
        if (work->inputCount == 0)
            return 0; // bit reader untouched; decoding ends here
        work->inputPos = 0;
    }
    work->bitBuffer >>= k;
    uint32_t byte = work->inputBlock[work->inputPos++];
    work->bitBuffer = ((byte << 8) + work->bitBuffer) >> (n - k);
    work->extraBits = k - n + 8;
    return 1;
}

// Fills a 256-entry lookup so that every 8-bit value maps to the symbol whose code it starts
// with. Codes are stored with their first bit in bit 0, so a code of length L owns every
// index congruent to it modulo 2^L.
static constexpr void BuildLookup(uint32_t count, const uint8_t* lengths, const uint8_t* codes,
                                  uint8_t* table) {
    for (uint32_t symbol = count; symbol-- > 0;) {
        uint32_t step = 1u << lengths[symbol];
        for (uint32_t index = codes[symbol]; index < 256; index += step)
            table[index] = (uint8_t)symbol;
    }
}

static constexpr void FillStrided(uint8_t* table, uint32_t size, uint32_t start, uint32_t step,
                                  uint8_t value) {
    for (uint32_t index = start; index < size; index += step)
        table[index] = value;
}

// Builds the literal lookups of ASCII mode. Codes of up to 8 bits resolve in asciiLookup.
// A longer code is split by where its low bits leave room: if its low 6 bits are nonzero, its
// low 8 bits mark it in asciiLookup and bits 4..11 resolve it in asciiLookup4; if only the
// low 8 bits are nonzero, bits 6..12 resolve it in asciiLookup6; if its low 8 bits are zero,
// bits 8..15 resolve it in asciiLookup8. asciiRemainingBits (holding the full lengths on
// entry) becomes the count still to drop after the lookup that finds each literal.
static constexpr void BuildAsciiLookups(ExplodeWorkArea* work) {
    for (uint32_t c = 256; c-- > 0;) {
        uint32_t length = work->asciiRemainingBits[c];
        uint32_t code = ASCII_CODES[c];
        if (length <= 8) {
            FillStrided(work->asciiLookup, 256, code, 1u << length, (uint8_t)c);
        } else if ((code & 0xFF) != 0) {
            work->asciiLookup[code & 0xFF] = 255;
            if ((code & 0x3F) != 0) {
                work->asciiRemainingBits[c] = (uint8_t)(length - 4);
                FillStrided(work->asciiLookup4, 256, code >> 4, 1u << (length - 4), (uint8_t)c);
            } else {
                work->asciiRemainingBits[c] = (uint8_t)(length - 6);
                FillStrided(work->asciiLookup6, 128, code >> 6, 1u << (length - 6), (uint8_t)c);
            }
        } else {
            work->asciiRemainingBits[c] = (uint8_t)(length - 8);
            FillStrided(work->asciiLookup8, 256, code >> 8, 1u << (length - 8), (uint8_t)c);
        }
    }
}

static constexpr void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
        to[i] = from[i];
}

// Fills the work area's lookups for its literal mode.
static constexpr void PrepareTables(ExplodeWorkArea* work) {
    CopyBytes(work->lengthCodeLengths, LENGTH_CODE_LENGTHS, 16);
    BuildLookup(16, work->lengthCodeLengths, LENGTH_CODES, work->lengthLookup);
    CopyBytes(work->lengthExtraBits, LENGTH_EXTRA_BITS, 16);
    for (uint32_t i = 0; i < 16; i++)
        work->lengthBase[i] = LENGTH_BASE[i];
    CopyBytes(work->distanceCodeLengths, DISTANCE_CODE_LENGTHS, 64);
    BuildLookup(64, work->distanceCodeLengths, DISTANCE_CODES, work->distanceLookup);
    if (work->literalMode == 1) {
        CopyBytes(work->asciiRemainingBits, ASCII_CODE_LENGTHS, 256);
        BuildAsciiLookups(work);
    }
}

static uint32_t DecodeAsciiLiteral(ExplodeWorkArea* work) {
    uint32_t low = work->bitBuffer & 0xFF;
    uint32_t c;
    if (low == 0) {
        if (!DropBits(work, 8))
            return SYMBOL_INPUT_EXHAUSTED;
        c = work->asciiLookup8[work->bitBuffer & 0xFF];
    } else {
        c = work->asciiLookup[low];
        if (c == 255) { // marker: the code is longer than 8 bits
            if ((work->bitBuffer & 0x3F) != 0) {
                if (!DropBits(work, 4))
                    return SYMBOL_INPUT_EXHAUSTED;
                c = work->asciiLookup4[work->bitBuffer & 0xFF];
            } else {
                if (!DropBits(work, 6))
                    return SYMBOL_INPUT_EXHAUSTED;
                c = work->asciiLookup6[work->bitBuffer & 0x7F];
            }
        }
    }
    if (!DropBits(work, work->asciiRemainingBits[c]))
        return SYMBOL_INPUT_EXHAUSTED;
    return c;
}

// Returns a literal byte (0..255), a match length + 254 (256..772), the end-of-stream
// marker or SYMBOL_INPUT_EXHAUSTED.
static uint32_t DecodeLiteralOrLength(ExplodeWorkArea* work) {
    if (work->bitBuffer & 1) {
        if (!DropBits(work, 1))
            return SYMBOL_INPUT_EXHAUSTED;
        uint32_t index = work->lengthLookup[work->bitBuffer & 0xFF];
        if (!DropBits(work, work->lengthCodeLengths[index]))
            return SYMBOL_INPUT_EXHAUSTED;
        uint32_t n = work->lengthExtraBits[index];
        if (n == 0)
            return SYMBOL_MATCH_BASE + index;
        uint32_t extra = work->bitBuffer & ((1u << n) - 1);
        // The marker's eight extra bits always need one more byte, and a stream may end
        // right after them: no byte to take is then no error.
        if (!DropBits(work, n) && index + extra != END_MARKER_INDEX_PLUS_EXTRA)
            return SYMBOL_INPUT_EXHAUSTED;
        return SYMBOL_MATCH_BASE + work->lengthBase[index] + extra;
    }
    if (!DropBits(work, 1))
        return SYMBOL_INPUT_EXHAUSTED;
    if (work->literalMode == 1)
        return DecodeAsciiLiteral(work);
    uint32_t c = work->bitBuffer & 0xFF;
    if (!DropBits(work, 8))
        return SYMBOL_INPUT_EXHAUSTED;
    return c;
}

// Returns the match distance (1..4096), or 0 when the input ended. Matches of length 2 carry
// only 2 low bits, whatever the dictionary size.
static uint32_t DecodeDistance(ExplodeWorkArea* work, uint32_t length) {
    uint32_t index = work->distanceLookup[work->bitBuffer & 0xFF];
    if (!DropBits(work, work->distanceCodeLengths[index]))
        return 0;
    uint32_t distance;
    if (length == 2) {
        distance = (index << 2) + (work->bitBuffer & 3);
        if (!DropBits(work, 2))
            return 0;
    } else {
        distance = (index << work->dictBits) + (work->bitBuffer & work->dictMask);
        if (!DropBits(work, work->dictBits))
            return 0;
    }
    return distance + 1;
}

static void WriteOutput(ExplodeWorkArea* work, uint32_t count) {
    uint32_t size = count;
    work->writeFn(&work->outputArea[FLUSH_SIZE], &size, work->param);
}

// Hands a full block to writeFn and slides it, with any overhang, down into the history.
static void FlushBlock(ExplodeWorkArea* work) {
    WriteOutput(work, FLUSH_SIZE);
    uint8_t* area = work->outputArea;
    uint32_t end = work->outputPos;
    // Ascending, a step of four units at a time: safe for the overlapping tail, as the ranges
    // lie 4096 apart. The last step may carry up to four units of bytes past `end` (read from
    // inside the work area) into positions that are written before they are ever read.
#ifdef __SSE2__
    // The unit is a 16-byte vector where every processor of the host has them (x86-64): the
    // slide, once per 4 KB written, then takes half the loads and stores (1-2% on text).
    typedef uint8_t __attribute__((__vector_size__(16), __may_alias__, __aligned__(1))) Vector;
    for (uint32_t i = FLUSH_SIZE; i < end; i += 4 * sizeof(Vector)) {
        const Vector* from = (const Vector*)(area + i);
        Vector* to = (Vector*)(area + i - FLUSH_SIZE);
        Vector a = from[0], b = from[1], c = from[2], d = from[3];
        to[0] = a;
        to[1] = b;
        to[2] = c;
        to[3] = d;
    }
#else
    for (uint32_t i = FLUSH_SIZE; i < end; i += 4 * WORD_BYTES)
        CopyFourWords(area + i - FLUSH_SIZE, area + i);
#endif
    work->outputPos = end - FLUSH_SIZE;
}

static void CopyMatch(ExplodeWorkArea* work, uint32_t length, uint32_t distance) {
    uint8_t* area = work->outputArea;
    uint32_t pos = work->outputPos;
    // One byte at a time in ascending order, so a short distance repeats a pattern.
    for (uint32_t i = 0; i < length; i++)
        area[pos + i] = area[pos + i - distance];
    work->outputPos = pos + length;
}

// Decodes one token through the exact bit reader and stores its bytes. Used where the
// input block is nearly used up, so that reads happen exactly when bits are needed.
static uint32_t DecodeTokenCarefully(ExplodeWorkArea* work) {
    uint32_t symbol = DecodeLiteralOrLength(work);
    if (symbol >= SYMBOL_END_OF_STREAM)
        return symbol;
    if (symbol < SYMBOL_MATCH_BASE) {
        work->outputArea[work->outputPos++] = (uint8_t)symbol;
    } else {
        uint32_t length = symbol - 254;
        uint32_t distance = DecodeDistance(work, length);
        if (distance == 0)
            return SYMBOL_INPUT_EXHAUSTED;
        CopyMatch(work, length, distance);
    }
    COUNT_TOKENS(explodeCarefulTokens, 1);
    if (work->outputPos >= FLUSH_LIMIT)
        FlushBlock(work);
    return symbol;
}

// ---- Fast path ------------------------------------------------------------------------------
//
// While the input block holds a whole machine word beyond the bytes in use, tokens are decoded
// from a word-wide bit buffer held in locals, and no read can be due. A refill leaves at least
// 56 valid bits in a 64-bit word and a token takes at most 30; a 32-bit word keeps 24, takes
// in one step only what leaves 8 of them (one or two literals, or a whole match of up to 16
// bits) and is otherwise refilled again before the distance, as neither half of a match
// (flag, length code and extra bits; distance code and low bits) takes more than 16. So after
// every token the word still holds the byte that the exact reader would have taken ahead of
// it. On leaving, the exact reader's state (8 to 15 valid bits and the matching input
// position) is rebuilt, and the careful path takes over for the last few bytes of each block.
//
// Tests build the decoder with EXPLODE_CAREFUL_ONLY to run the careful path on its own.
#ifdef EXPLODE_CAREFUL_ONLY
static const bool kFastRuns = false;
#else
static const bool kFastRuns = true;
#endif

enum {
    RUN_LEFT = 0, // the fast run stopped between tokens; input is short
    // One table load on this many next bits resolves a whole token start: one or two
    // literals, or a match's flag, length code and (mostly) its extra bits and distance code.
    // A wide word's tables are computed as the decoder is compiled, so their size costs no
    // time per call. 12 bits measured fastest there too: at 13 the 32 KB token table fills
    // the first-level data cache by itself, and every 4 KB block handed to writeFn evicts
    // part of it; the lines fetched back cost text more than the 4% more tokens per lookup
    // (pairs of literals, whole matches) that the 13th bit resolves.
    // A narrow word's are built onto the stack, by the same functions, in each call that gets
    // past its careful lead (EXPLODE_CAREFUL_LEAD).
    TOKEN_BITS = 12,
    TOKEN_TABLE_SIZE = 1 << TOKEN_BITS,
    // A match copy may store up to four words past its end; it does so only this far from the
    // end of outputArea, which the input block follows.
    COPY_SLACK = 4 * WORD_BYTES,
    // Where the shared step loads a literal's unused "match" word from on a wide word: far
    // enough back that the stores of the last few tokens are done. At distance 0 the load
    // would span the previous token's stores, which the processor cannot forward to it, and
    // every literal waited for them to reach the cache. (The 386 build measured no gain.)
    LITERAL_SOURCE_DISTANCE = 64
};

// A token table entry:
//   bits 0..4    stream bits the entry accounts for
//   bit 5        TOKEN_MATCH: bits 8..17 hold the length (base + 2, plus the extra bits when
//                they fit in the index), bits 20..23 how many extra bits are still to read,
//                24..28 the bits of flag, length code and extra bits together, and bit 30
//                is set unless the length is 2 (which picks the distance table)
//   bit 6        TOKEN_LONG_LITERAL: an ASCII code too long for the index, decoded through
//                the secondary lookups
//   bit 7        TOKEN_WHOLE_MATCH: length, extra bits and distance code all lie in the
//                index; bits 8..15 hold the length (at most 23), 16..27 the distance that
//                its low bits are added to (the code index scaled by them, plus one),
//                28..31 where the low bits start (they follow the code), and bits 0..4
//                count the low bits too
//   otherwise    literals: bits 8..15 how many (1 or 2), 16..23 the first byte, 24..31 the
//                second
// So bits 8..15 always give how many bytes a literal or whole-match entry stores.
enum {
    TOKEN_MATCH = 1u << 5,
    TOKEN_LONG_LITERAL = 1u << 6,
    TOKEN_WHOLE_MATCH = 1u << 7,
    TOKEN_SLOW = TOKEN_MATCH | TOKEN_LONG_LITERAL,
    MATCH_HEAD_SHIFT = 24, // of a TOKEN_MATCH entry's bit count up to its distance code
    MATCH_LONGER_SHIFT = 30,
    END_OF_STREAM_LENGTH = 519, // length index 15 with all eight extra bits set
    // The longest whole match: three 64-bit words copy it. Longer lengths need 11 bits or
    // more before the distance, so few of them would fit a token index anyway.
    WHOLE_MATCH_MAX_LENGTH = 23
};

// Distance table entry, one table for matches of length 2 and one for longer ones, indexed by
// the next 8 bits: bits 0..4 the code length, 8..12 code length plus low bits, 16..31 the
// code index times 2^(low bits), plus one.
struct FastTables {
    uint32_t token[TOKEN_TABLE_SIZE];
    uint32_t distance[2][256];
};

// Decodes the ASCII literal whose code starts in bit 0 of `code` (at least 16 bits, zeros
// past the stream's end) and stores its code length in *length. Kept out of line: the fast
// path takes it only for rare long codes, and the library has no room for copies.
__attribute__((noinline)) static constexpr uint32_t
AsciiLiteralAt(const ExplodeWorkArea* work, uint32_t code, uint32_t* length) {
    uint32_t low = code & 0xFF;
    uint32_t c = 0;
    uint32_t used = 0;
    if (low == 0) {
        c = work->asciiLookup8[(code >> 8) & 0xFF];
        used = 8;
    } else {
        c = work->asciiLookup[low];
        if (c == 255) { // marker: the code is longer than 8 bits
            used = (low & 0x3F) != 0 ? 4 : 6;
            c = used == 4 ? work->asciiLookup4[(code >> 4) & 0xFF]
                          : work->asciiLookup6[(code >> 6) & 0x7F];
        }
    }
    *length = used + work->asciiRemainingBits[c];
    return c;
}

// A literal token (flag bit included) at the start of `bits`, as a one-literal entry, or
// TOKEN_LONG_LITERAL when it is longer than `room`. Bits past `room` are zeros: a code that
// fits within the real bits is found whatever follows, as the codes are prefix-free.
static constexpr uint32_t LiteralEntry(const ExplodeWorkArea* work, uint32_t bits, uint32_t room) {
    uint32_t c = (bits >> 1) & 0xFF;
    uint32_t length = 8;
    if (work->literalMode == 1)
        c = AsciiLiteralAt(work, bits >> 1, &length);
    if (1 + length > room)
        return TOKEN_LONG_LITERAL;
    return c << 16 | 1u << 8 | (1 + length);
}

static constexpr uint32_t MatchEntry(const ExplodeWorkArea* work, uint32_t index) {
    uint32_t i = work->lengthLookup[(index >> 1) & 0xFF];
    uint32_t used = 1 + work->lengthCodeLengths[i];
    uint32_t extra = work->lengthExtraBits[i];
    uint32_t length = work->lengthBase[i] + 2u;
    if (used + extra > TOKEN_BITS)
        return 1u << MATCH_LONGER_SHIFT | (used + extra) << MATCH_HEAD_SHIFT | TOKEN_MATCH |
               extra << 20 | length << 8 | used;
    length += (index >> used) & ((1u << extra) - 1);
    used += extra;
    uint32_t code = work->distanceLookup[(index >> used) & 0xFF];
    uint32_t codeLength = work->distanceCodeLengths[code];
    uint32_t lowBits = length == 2 ? 2 : work->dictBits;
    // The whole token must also leave the 8 bits that the exact reader holds ahead, which a
    // 32-bit word refilled to 24 bits does only for tokens of up to 16 bits.
    if (used + codeLength > TOKEN_BITS || used + codeLength + lowBits > REFILL_BITS - 8 ||
        length > WHOLE_MATCH_MAX_LENGTH)
        return (uint32_t)(length != 2) << MATCH_LONGER_SHIFT | used << MATCH_HEAD_SHIFT |
               TOKEN_MATCH | length << 8 | used;
    return (used + codeLength) << 28 | ((code << lowBits) + 1) << 16 | length << 8 |
           TOKEN_WHOLE_MATCH | (used + codeLength + lowBits);
}

static constexpr uint32_t TokenEntry(const ExplodeWorkArea* work, uint32_t index) {
    if (index & 1)
        return MatchEntry(work, index);
    uint32_t first = LiteralEntry(work, index, TOKEN_BITS);
    if (first & TOKEN_LONG_LITERAL)
        return first;
    uint32_t used = first & 31;
    uint32_t rest = index >> used;
    if (rest & 1)
        return first;
    uint32_t second = LiteralEntry(work, rest, TOKEN_BITS - used);
    if (second & TOKEN_LONG_LITERAL)
        return first;
    return (second & 0xFF0000) << 8 | (first & 0xFF0000) | 2u << 8 | (used + (second & 31));
}

static constexpr void BuildFastTables(const ExplodeWorkArea* work, FastTables* tables) {
    for (uint32_t index = 0; index < TOKEN_TABLE_SIZE; index++)
        tables->token[index] = TokenEntry(work, index);
    for (uint32_t longer = 0; longer < 2; longer++) {
        uint32_t lowBits = longer ? work->dictBits : 2;
        for (uint32_t next8 = 0; next8 < 256; next8++) {
            uint32_t code = work->distanceLookup[next8];
            uint32_t used = work->distanceCodeLengths[code];
            tables->distance[longer][next8] =
                ((code << lowBits) + 1) << 16 | (used + lowBits) << 8 | used;
        }
    }
}

#ifdef EXPLODE_WIDE_WORD
static constexpr FastTables ComputeFastTables(uint32_t literalMode, uint32_t dictBits) {
    ExplodeWorkArea work{};
    work.literalMode = literalMode;
    work.dictBits = dictBits;
    PrepareTables(&work);
    FastTables tables{};
    BuildFastTables(&work, &tables);
    return tables;
}

// One constant each: compilers bound the work of evaluating any one of them.
static constexpr FastTables kBinary4 = ComputeFastTables(0, 4);
static constexpr FastTables kBinary5 = ComputeFastTables(0, 5);
static constexpr FastTables kBinary6 = ComputeFastTables(0, 6);
static constexpr FastTables kAscii4 = ComputeFastTables(1, 4);
static constexpr FastTables kAscii5 = ComputeFastTables(1, 5);
static constexpr FastTables kAscii6 = ComputeFastTables(1, 6);

// By literal mode, then dictionary size (4, 5, 6). Reached through a pointer, a table's
// address stays in a register: indexing one two-dimensional array instead would add its
// offset to every lookup's index, one more step between a token and the next (5% on text).
static const FastTables* const kFastTables[2][3] = {{&kBinary4, &kBinary5, &kBinary6},
                                                    {&kAscii4, &kAscii5, &kAscii6}};
#endif

struct FastBits {
    BitWord bits;      // next bit in bit 0; bits above `count` are stream bits or zeros
    uint32_t count;    // valid bits
    const uint8_t* in; // next byte not yet in `bits`
};

static inline void Refill(FastBits* r) {
    r->bits |= LoadWord(r->in) << r->count;
    r->in += (WORD_BITS - 1 - r->count) >> 3;
    r->count |= REFILL_BITS;
}

static inline void Consume(FastBits* r, uint32_t n) {
    r->bits >>= n;
    r->count -= n;
}

// Copies four words per step, at least one step, until `end` is reached. Most matches are
// short and take one step. The compiler must not widen the loop into vector copies: those
// need a run-time overlap check on every match, which costs more than the short copies save.
static inline void CopyWordsUntil(uint8_t* to, const uint8_t* from, const uint8_t* end) {
    do {
        __asm__("" : "+r"(to), "+r"(from)); // hides the stride from the vectorizer
        CopyFourWords(to, from);
        to += 4 * WORD_BYTES;
        from += 4 * WORD_BYTES;
    } while (to < end);
}

// Copies a match whose end lies at least COPY_SLACK before the end of outputArea, a word
// (four per step) at a time, each word read only once the bytes it holds are final. A
// distance shorter than a word repeats a pattern: its first bytes go one at a time until
// a whole number of periods spans a word, and later words read that many bytes back.
static inline void CopyMatchFast(uint8_t* to, uint32_t length, uint32_t distance) {
    uint8_t* end = to + length;
    const uint8_t* from = to - distance;
    if (distance < WORD_BYTES) {
        uint32_t period = distance;
        while (period < WORD_BYTES)
            period += distance;
        uint8_t* lead = to + (period - distance);
        while (to < lead && to < end)
            *to++ = *from++;
        from = to - period;
    }
    CopyWordsUntil(to, from, end);
}

// The distance of a whole-match entry, whose low bits lie in `bits` from where the entry says.
static inline uint32_t WholeMatchDistance(uint32_t entry, BitWord bits) {
    uint32_t start = entry >> 28;
    uint32_t lowBits = (entry - start) & 31;
    return ((entry >> 16) & 0xFFF) + ((uint32_t)(bits >> start) & ((1u << lowBits) - 1));
}

// Decodes one ASCII literal, two, or a whole match, with no branch on which: a literal is
// a "match" at distance 0 (or LITERAL_SOURCE_DISTANCE, still inside the area, as positions
// below 4096 are history) whose first word is replaced by the literal bytes. The first two
// words are stored whatever the length (the area has room past any whole match), and only
// longer matches and distances shorter than a word take a branch.
static inline uint32_t DecodeSimpleToken(FastBits* r, uint8_t* area, uint32_t pos, uint32_t entry) {
    uint32_t isMatch = (entry >> 7) & 1;
    uint32_t length = (entry >> 8) & 0xFF;
    // The token's bits are consumed first and the distance read from a copy of the word: the
    // next refill waits on the bit count, and a count kept for later was spilled to the stack
    // on x86-64 (3% on text there; the 386 code is 16 bytes smaller).
    // Bit 5 (TOKEN_MATCH) is clear here, so the count may keep bits 0..5: the mask is then
    // the one the shift instruction applies anyway, and the compiler drops it from the path
    // between one table load and the next.
    BitWord bits = r->bits;
    Consume(r, entry & (WORD_BITS - 1));
    uint32_t distance = WholeMatchDistance(entry, bits) & (0u - isMatch);
    if (WORD_BITS >= 64)
        distance |= LITERAL_SOURCE_DISTANCE & (isMatch - 1);
    BitWord first = entry >> 16;
    COUNT_TOKENS(explodeFastTokens, isMatch ? 1 : length);
    uint8_t* to = area + pos;
    const uint8_t* from = to - distance;
    if (distance - 1 < WORD_BYTES - 1) {
        CopyMatchFast(to, length, distance);
        return pos + length;
    }
    BitWord copied = LoadWord(from);
    BitWord keep = 0 - (BitWord)isMatch;
    StoreWord(to, (copied & keep) | (first & ~keep));
    StoreWord(to + WORD_BYTES, LoadWord(from + WORD_BYTES));
    if (length > 2 * WORD_BYTES)
        CopyWordsUntil(to + 2 * WORD_BYTES, from + 2 * WORD_BYTES, to + length);
    return pos + length;
}

// Decodes tokens while the input block has a word to spare. Returns SYMBOL_END_OF_STREAM
// when it decoded the marker, else RUN_LEFT with the exact reader's state restored.
// kLiteralMode is 0 or 1 for a copy of the loop made for that literal mode alone (a wide
// word gets one per mode: no test of the mode per token, and the registers serve one kind
// of stream; 3% on text, 4% on binaries), or ANY_LITERAL_MODE for one copy that reads it
// from the work area (a narrow word: the library has no room for two).
enum { ANY_LITERAL_MODE = -1 };
template <int kLiteralMode>
static uint32_t DecodeRun(ExplodeWorkArea* work, const FastTables* tables) {
    if (work->inputCount < WORD_BYTES + work->inputPos)
        return RUN_LEFT;
    FastBits r;
    r.bits = work->bitBuffer;
    r.count = 8 + work->extraBits;
    r.in = work->inputBlock + work->inputPos;
    const uint8_t* lastLoad = work->inputBlock + work->inputCount - WORD_BYTES;
    uint8_t* area = work->outputArea;
    uint32_t pos = work->outputPos;
    uint32_t dictMask = work->dictMask;
    uint32_t result = RUN_LEFT;
    const bool binary =
        kLiteralMode == ANY_LITERAL_MODE ? work->literalMode == 0 : kLiteralMode == 0;
    // Binary whole matches: a wide word decodes them in a branchy step of their own, which
    // measured faster beside the two-literal step; a narrow word sends them through the
    // shared step, as the library has no room for both.
    const bool sharedStepTakesBinaryMatches = WORD_BITS < 64;
    Refill(&r);
    uint32_t entry = tables->token[r.bits & (TOKEN_TABLE_SIZE - 1)];
    for (;;) {
        if (binary && (r.bits & 1) == 0) {
            // Told by the flag bit itself, not by the entry, so that a mispredicted branch is
            // caught without waiting for the table load. One or two binary literals; the
            // second byte is stored either way and, for one, overwritten by the next token
            // (outputArea has room past position 8192). A binary literal leaves too few index
            // bits for a second one, but its 9 bits are plain: the next flag bit says, without
            // a branch, whether the 9 bits after them are a second literal. Both must leave
            // the 8 bits the exact reader holds ahead, which a 32-bit word, refilled to 24 to
            // 31 bits, does only from 26 on.
            uint32_t room = WORD_BITS >= 64 || r.count >= 26;
            uint32_t two = ~(uint32_t)(r.bits >> 9) & room;
            area[pos] = (uint8_t)(r.bits >> 1);
            area[pos + 1] = (uint8_t)(r.bits >> 10);
            pos += 1 + two;
            COUNT_TOKENS(explodeFastTokens, 1 + two);
            Consume(&r, 9 + 9 * two);
        } else if ((entry & TOKEN_SLOW) == 0 && (!binary || sharedStepTakesBinaryMatches)) {
            // An ASCII literal or whole match, or a binary whole match (binary literals
            // never get here).
            pos = DecodeSimpleToken(&r, area, pos, entry);
        } else if ((entry & TOKEN_SLOW) == 0) { // a binary whole match, on a wide word
            uint32_t used = entry & 31;
            uint32_t length = (entry >> 8) & 0xFF;
            uint32_t distance = WholeMatchDistance(entry, r.bits);
            Consume(&r, used);
            // At most WHOLE_MATCH_MAX_LENGTH bytes, three words, from below 8192: the slack
            // always fits.
            uint8_t* to = area + pos;
            if (distance < WORD_BYTES) {
                CopyMatchFast(to, length, distance);
            } else {
                const uint8_t* from = to - distance;
                StoreWord(to, LoadWord(from));
                StoreWord(to + WORD_BYTES, LoadWord(from + WORD_BYTES));
                StoreWord(to + 2 * WORD_BYTES, LoadWord(from + 2 * WORD_BYTES));
            }
            pos += length;
            COUNT_TOKENS(explodeFastTokens, 1);
        } else if (entry & TOKEN_MATCH) {
            // Flag, length code and extra bits go in one shift, and the distance table is
            // picked by the entry rather than by the length, so that the distance lookup waits
            // for nothing but the entry and the shift. The shift count keeps bit 30 of the
            // entry, which the instruction's own mask drops.
            uint32_t extra = (entry >> 20) & 0xF;
            uint32_t length =
                ((entry >> 8) & 0x3FF) + ((uint32_t)(r.bits >> (entry & 31)) & ((1u << extra) - 1));
            Consume(&r, (entry >> MATCH_HEAD_SHIFT) & (WORD_BITS - 1));
            if (length == END_OF_STREAM_LENGTH) {
                result = SYMBOL_END_OF_STREAM;
                break;
            }
            if (WORD_BITS < 64)
                Refill(&r); // a narrow word may not hold the distance as well
            uint32_t longer = entry >> MATCH_LONGER_SHIFT;
            uint32_t code = tables->distance[longer][r.bits & 0xFF];
            uint32_t lowMask = 3 ^ ((dictMask ^ 3) & (0u - longer));
            uint32_t distance = (code >> 16) + ((uint32_t)(r.bits >> (code & 31)) & lowMask);
            Consume(&r, (code >> 8) & 31);
            if (pos + length + COPY_SLACK <= EXPLODE_OUTPUT_AREA_SIZE)
                CopyMatchFast(area + pos, length, distance);
            else
                for (uint32_t i = 0; i < length; i++)
                    area[pos + i] = area[pos + i - distance];
            pos += length;
            COUNT_TOKENS(explodeFastTokens, 1);
        } else {
            uint32_t length;
            area[pos++] = (uint8_t)AsciiLiteralAt(work, (uint32_t)(r.bits >> 1), &length);
            COUNT_TOKENS(explodeFastTokens, 1);
            Consume(&r, 1 + length);
        }
        if (pos >= FLUSH_LIMIT) {
            work->outputPos = pos;
            FlushBlock(work);
            pos = work->outputPos;
        }
        if (r.in > lastLoad)
            break;
        // A 64-bit word still holds at least 26 bits after any token, enough to find the next
        // entry before the refill, which then runs beside the lookup instead of before it.
        if (WORD_BITS >= 64) {
            entry = tables->token[r.bits & (TOKEN_TABLE_SIZE - 1)];
            Refill(&r);
        } else {
            Refill(&r);
            entry = tables->token[r.bits & (TOKEN_TABLE_SIZE - 1)];
        }
    }
    // The exact reader holds 8 + (count mod 8) valid bits and has taken every byte before
    // them, no more.
    uint32_t valid = 8 + (r.count & 7);
    work->bitBuffer = (uint32_t)(r.bits & ((1u << valid) - 1));
    work->extraBits = valid - 8;
    work->inputPos = (uint32_t)(r.in - work->inputBlock) - (r.count - valid) / 8;
    work->outputPos = pos;
    return result;
}

// Tokens of each call that the careful path decodes before the fast path starts. Building a
// narrow word's tables costs as much as decoding 10 to 15 KB carefully, so a call builds them
// only once its member has shown itself long: 2,048 tokens are about 8 KB. The small members
// that most setup media are made of never pay for the tables. Tests set 0 to run the fast path
// from the start.
#ifndef EXPLODE_CAREFUL_LEAD
#ifdef EXPLODE_WIDE_WORD
#define EXPLODE_CAREFUL_LEAD 0 // the tables are ready
#else
#define EXPLODE_CAREFUL_LEAD 2048
#endif
#endif

// Builds a narrow word's tables; a wide word's are ready.
static void PrepareFastTables(const ExplodeWorkArea* work, FastTables* built) {
#ifdef EXPLODE_WIDE_WORD
    (void)work, (void)built;
#else
    if (kFastRuns)
        BuildFastTables(work, built);
#endif
}

static uint32_t DecodeRunInMode(ExplodeWorkArea* work, const FastTables* tables) {
#ifdef EXPLODE_WIDE_WORD
    return work->literalMode ? DecodeRun<1>(work, tables) : DecodeRun<0>(work, tables);
#else
    return DecodeRun<ANY_LITERAL_MODE>(work, tables);
#endif
}

static uint32_t DecodeStream(ExplodeWorkArea* work) {
#ifdef EXPLODE_WIDE_WORD
    const FastTables* tables = kFastTables[work->literalMode][work->dictBits - 4];
    FastTables* built = 0;
#else
    FastTables tablesBuilt;
    FastTables* built = &tablesBuilt;
    const FastTables* tables = built;
#endif
    uint32_t lead = EXPLODE_CAREFUL_LEAD; // tokens still to decode before the fast path starts
    uint32_t symbol;
    work->outputPos = FLUSH_SIZE;
    if (lead == 0)
        PrepareFastTables(work, built);
    for (;;) {
        if (kFastRuns && lead == 0 && DecodeRunInMode(work, tables) == SYMBOL_END_OF_STREAM) {
            symbol = SYMBOL_END_OF_STREAM;
            break;
        }
        symbol = DecodeTokenCarefully(work);
        if (symbol >= SYMBOL_END_OF_STREAM)
            break;
        if (lead != 0 && --lead == 0)
            PrepareFastTables(work, built);
    }
    WriteOutput(work, work->outputPos - FLUSH_SIZE);
    return symbol;
}

// A match that reaches back before the first byte of this call must copy zeros, never bytes
// of an earlier member or stale memory.
static void ClearHistory(ExplodeWorkArea* work) {
    for (uint32_t i = 0; i < EXPLODE_HISTORY_SIZE; i += WORD_BYTES)
        StoreWord(work->outputArea + i, 0);
}

extern "C" ExplodeResult explode(ExplodeReadFn readFn, ExplodeWriteFn writeFn,
                                 ExplodeWorkArea* work, void* param) {
    ClearHistory(work);
    work->readFn = readFn;
    work->writeFn = writeFn;
    work->param = param;
    uint32_t capacity = EXPLODE_INPUT_BLOCK_SIZE;
    work->inputCount = readFn(work->inputBlock, &capacity, param);
    if (work->inputCount <= 4)
        return EXPLODE_SHORT_INPUT;
    work->literalMode = work->inputBlock[0];
    work->dictBits = work->inputBlock[1];
    work->bitBuffer = work->inputBlock[2];
    work->extraBits = 0;
    work->inputPos = 3;
    if (work->dictBits < 4 || work->dictBits > 6)
        return EXPLODE_BAD_DICTIONARY_SIZE;
    work->dictMask = (1u << work->dictBits) - 1;
    if (work->literalMode > 1)
        return EXPLODE_BAD_LITERAL_MODE;
    PrepareTables(work);
    if (DecodeStream(work) == SYMBOL_INPUT_EXHAUSTED)
        return EXPLODE_INPUT_EXHAUSTED;
    return EXPLODE_OK;
}
