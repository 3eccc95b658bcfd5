// SPDX-License-Identifier: MIT
// Packing into the LZ format: hash chains over the ring's view of the data, with one step of
// lazy matching.
//
// Positions are counted in one stream that begins with the ring's 4096 initial spaces and goes
// on with the data (stream position = data offset + 4096). The ring before data offset i then
// holds exactly stream positions i .. i + 4095, so a match may start in the spaces as long as
// it lies within the last 4095 positions. A distance of 4096 would name the slot about to be
// written; expanders differ on whether it is read first, so it is never used.
#include "lzformat/lzformat.h"

namespace {

enum {
    PREFIX = LZ_RING_SIZE,
    MAX_DISTANCE = LZ_RING_SIZE - 1,
    MAX_CHAIN = 256, // candidates looked at per position: the size/speed trade-off
    NO_POSITION = -1,
    OUT_CHUNK = 4096,
    GROUP_BYTES = 1 + 8 * 2,
};

struct Packer {
    const uint8_t* data;
    int32_t end; // stream position after the last data byte
    LzPackWork* work;
    const LzSink* sink;
    uint8_t out[OUT_CHUNK];
    uint32_t outLength;
    int failed;
    uint8_t group[GROUP_BYTES];
    int groupLength;
    int items;
};

struct Match {
    int32_t length;
    int32_t source; // stream position
};

inline uint8_t At(const Packer* p, int32_t position) {
    return position < PREFIX ? ' ' : p->data[position - PREFIX];
}

inline uint32_t HashAt(const Packer* p, int32_t position) {
    uint32_t key = static_cast<uint32_t>(At(p, position)) << 16 |
                   static_cast<uint32_t>(At(p, position + 1)) << 8 | At(p, position + 2);
    return (key * 2654435761u) >> (32 - LZ_HASH_BITS);
}

void Insert(Packer* p, int32_t position) {
    if (position + LZ_MIN_MATCH > p->end)
        return;
    uint32_t h = HashAt(p, position);
    p->work->link[position & (LZ_RING_SIZE - 1)] = p->work->head[h];
    p->work->head[h] = position;
}

// The longest match for position among the earlier positions on its chain; the nearest wins
// a tie, since the chain runs from near to far.
Match Find(const Packer* p, int32_t position) {
    Match best = {0, 0};
    int32_t limit = p->end - position;
    if (limit > LZ_MAX_MATCH)
        limit = LZ_MAX_MATCH;
    if (limit < LZ_MIN_MATCH)
        return best;
    int32_t candidate = p->work->head[HashAt(p, position)];
    for (int steps = 0; steps < MAX_CHAIN && candidate != NO_POSITION; ++steps) {
        // Chain links are reused once the ring wraps: a link that does not lead further back,
        // or leads out of reach, ends the chain.
        if (candidate >= position || position - candidate > MAX_DISTANCE)
            break;
        if (At(p, candidate + best.length) == At(p, position + best.length)) {
            int32_t n = 0;
            while (n < limit && At(p, candidate + n) == At(p, position + n))
                ++n;
            if (n > best.length) {
                best.length = n;
                best.source = candidate;
                if (n == limit)
                    break;
            }
        }
        int32_t next = p->work->link[candidate & (LZ_RING_SIZE - 1)];
        if (next >= candidate)
            break;
        candidate = next;
    }
    if (best.length < LZ_MIN_MATCH)
        best.length = 0;
    return best;
}

void FlushOut(Packer* p) {
    if (p->outLength > 0 && !p->failed && !p->sink->write(p->sink->user, p->out, p->outLength))
        p->failed = 1;
    p->outLength = 0;
}

void PutBytes(Packer* p, const uint8_t* bytes, int count) {
    if (p->outLength + static_cast<uint32_t>(count) > OUT_CHUNK)
        FlushOut(p);
    for (int i = 0; i < count; ++i)
        p->out[p->outLength++] = bytes[i];
}

void EndGroup(Packer* p) {
    if (p->items > 0)
        PutBytes(p, p->group, p->groupLength);
    p->group[0] = 0;
    p->groupLength = 1;
    p->items = 0;
}

void AddLiteral(Packer* p, uint8_t c) {
    p->group[0] = static_cast<uint8_t>(p->group[0] | 1 << p->items);
    p->group[p->groupLength++] = c;
    if (++p->items == 8)
        EndGroup(p);
}

void AddMatch(Packer* p, Match m) {
    // The ring slot of a stream position: data offset 0 went to slot 4080.
    uint32_t slot = static_cast<uint32_t>(m.source - PREFIX + LZ_RING_START) & (LZ_RING_SIZE - 1);
    p->group[p->groupLength++] = static_cast<uint8_t>(slot & 0xFF);
    p->group[p->groupLength++] =
        static_cast<uint8_t>((slot >> 4 & 0xF0) | static_cast<uint32_t>(m.length - LZ_MIN_MATCH));
    if (++p->items == 8)
        EndGroup(p);
}

void PutHeader(Packer* p, uint32_t size, uint8_t lastChar) {
    uint8_t header[LZ_HEADER_SIZE];
    for (int i = 0; i < LZ_MAGIC_SIZE; ++i)
        header[i] = kLzMagic[i];
    header[8] = LZ_MODE;
    header[9] = lastChar;
    for (int i = 0; i < 4; ++i)
        header[10 + i] = static_cast<uint8_t>(size >> (8 * i));
    PutBytes(p, header, LZ_HEADER_SIZE);
}

} // namespace

LzOutcome LzPack(const uint8_t* data, uint32_t size, uint8_t lastChar, LzPackWork* work,
                 const LzSink* sink) {
    if (size > LZ_MAX_PACK_SIZE)
        return LZ_TOO_BIG;
    Packer p;
    p.data = data;
    p.end = PREFIX + static_cast<int32_t>(size);
    p.work = work;
    p.sink = sink;
    p.outLength = 0;
    p.failed = 0;
    p.group[0] = 0;
    p.groupLength = 1;
    p.items = 0;
    for (int i = 0; i < LZ_HASH_SIZE; ++i)
        work->head[i] = NO_POSITION;
    for (int i = 0; i < LZ_RING_SIZE; ++i)
        work->link[i] = NO_POSITION;
    PutHeader(&p, size, lastChar);

    // The initial spaces are matchable: a file that starts with blanks packs from its first
    // byte.
    for (int32_t position = 0; position < PREFIX; ++position)
        Insert(&p, position);

    int32_t position = PREFIX;
    int haveNext = 0;
    Match next = {0, 0};
    while (position < p.end) {
        Match m = haveNext ? next : Find(&p, position);
        haveNext = 0;
        Insert(&p, position);
        if (m.length == 0) {
            AddLiteral(&p, At(&p, position));
            ++position;
            continue;
        }
        if (m.length < LZ_MAX_MATCH) {
            // One step of lazy matching: a longer match one byte on is worth a literal.
            next = Find(&p, position + 1);
            if (next.length > m.length) {
                AddLiteral(&p, At(&p, position));
                ++position;
                haveNext = 1;
                continue;
            }
        }
        AddMatch(&p, m);
        for (int32_t k = 1; k < m.length; ++k)
            Insert(&p, position + k);
        position += m.length;
    }
    EndGroup(&p);
    FlushOut(&p);
    return p.failed ? LZ_WRITE_FAILED : LZ_OK;
}
