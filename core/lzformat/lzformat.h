// SPDX-License-Identifier: MIT
// The platform's LZ packed-file format (the files that LZ32 expands, such as MFC30.DL_):
// an expander and a packer over two small byte-stream procedures, with no C run-time, so the
// archive tool, the tests and a fuzzer all run the same code.
//
// A packed file is a 14-byte header, then groups of one flag byte and up to eight items. Flag
// bits are taken from the least significant: 1 = one literal byte; 0 = a two-byte match
// b0 b1 naming ring position b0 | (b1 & 0xF0) << 4 and length (b1 & 0x0F) + 3. The ring holds
// 4096 bytes, starts filled with spaces and is written from position 4080 on; every output
// byte also goes into the ring.
#ifndef CORE_LZFORMAT_LZFORMAT_H
#define CORE_LZFORMAT_LZFORMAT_H

#include <stdint.h>

#include "base/io.h"

enum {
    LZ_HEADER_SIZE = 14,
    LZ_MAGIC_SIZE = 8,
    LZ_MODE = 0x41, // 'A', the one mode the platform writes
    LZ_RING_SIZE = 4096,
    LZ_RING_START = 4080,
    LZ_MIN_MATCH = 3,
    LZ_MAX_MATCH = 18,
};

extern const uint8_t kLzMagic[LZ_MAGIC_SIZE]; // 53 5A 44 44 88 F0 27 33

struct LzSource {
    SqReadFn read;
    void* user;
};

struct LzSink {
    SqWriteFn write;
    void* user;
};

// What one expansion or packing came to. The text for each is LzOutcomeText.
enum LzOutcome {
    LZ_OK = 0,       // expanded to exactly the stated size, or copied (not packed)
    LZ_TRUNCATED,    // the file ends inside the header or before the stated size
    LZ_TOO_LONG,     // items go on after the stated size was reached
    LZ_UNKNOWN_MODE, // the header's mode byte is not 'A'
    LZ_READ_FAILED,  // the source could not be read
    LZ_WRITE_FAILED, // the output could not be written
    LZ_TOO_BIG,      // packing: more than the packer takes (LZ_MAX_PACK_SIZE)
};

const char* LzOutcomeText(LzOutcome outcome);

struct LzHeader {
    int packed;       // 1 when the file starts with the LZ signature
    uint8_t mode;     // 'A' for every file the platform writes
    uint8_t lastChar; // the original name's last character, or 0
    uint32_t size;    // what the data unpack to
};

// Looks at the first bytes of a file. Fewer than 8 bytes, or other bytes than the signature,
// give packed = 0 (such a file is copied as it is). With the signature, LZ_TRUNCATED when
// fewer than 14 bytes were given.
LzOutcome LzParseHeader(const uint8_t* bytes, uint32_t count, LzHeader* header);

struct LzExpandResult {
    LzHeader header;
    uint64_t written; // bytes given to the sink; never more than header.size when packed
};

// Expands the whole source into the sink; a source without the signature is copied whole.
// Never writes beyond the header's size, whatever the data say.
LzOutcome LzExpand(const LzSource* source, const LzSink* sink, LzExpandResult* result);

// Match-finder state of the packer: hash heads and one chain link per ring position. Kept
// outside the call so that the caller chooses where its 32 KB live.
enum { LZ_HASH_BITS = 12, LZ_HASH_SIZE = 1 << LZ_HASH_BITS };
struct LzPackWork {
    int32_t head[LZ_HASH_SIZE];
    int32_t link[LZ_RING_SIZE];
};

// Packs size bytes of data into the sink: header (with lastChar), then the items. LZ_OK,
// LZ_WRITE_FAILED, or LZ_TOO_BIG above LZ_MAX_PACK_SIZE (positions are kept in 32 bits).
enum { LZ_MAX_PACK_SIZE = 0x7FFF0000 };
LzOutcome LzPack(const uint8_t* data, uint32_t size, uint8_t lastChar, LzPackWork* work,
                 const LzSink* sink);

// The name a packed file stands for: a name ending in '_' gets lastChar in its place when
// lastChar is set; any other name is kept. out holds outSize bytes. Returns 0 when it did not
// fit.
int LzUnpackedName(const char* packedName, uint8_t lastChar, char* out, int outSize);

#endif
