// SPDX-License-Identifier: MIT
// Expanding LZ packed files, and the parts of the format both directions share.
#include "lzformat/lzformat.h"

const uint8_t kLzMagic[LZ_MAGIC_SIZE] = {0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x33};

const char* LzOutcomeText(LzOutcome outcome) {
    switch (outcome) {
    case LZ_OK:
        return "ok";
    case LZ_TRUNCATED:
        return "the packed data end before the size its header states";
    case LZ_TOO_LONG:
        return "the packed data go on past the size its header states";
    case LZ_UNKNOWN_MODE:
        return "unknown packing mode in the header";
    case LZ_READ_FAILED:
        return "read failed";
    case LZ_WRITE_FAILED:
        return "write failed";
    case LZ_TOO_BIG:
        return "too big to pack (2 GiB at most)";
    }
    return "unknown outcome";
}

// Least significant byte first: bytes 04 03 02 01 give 0x01020304. The caller must have four
// readable bytes at p.
static uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Every field is cleared first, so each return leaves the header defined. Short input and a wrong
// signature both return LZ_OK with packed = 0, so callers tell packed from plain by the packed
// field and not by the outcome.
LzOutcome LzParseHeader(const uint8_t* bytes, uint32_t count, LzHeader* header) {
    header->packed = 0;
    header->mode = 0;
    header->lastChar = 0;
    header->size = 0;
    if (count < LZ_MAGIC_SIZE)
        return LZ_OK;
    for (int i = 0; i < LZ_MAGIC_SIZE; ++i) {
        if (bytes[i] != kLzMagic[i])
            return LZ_OK;
    }
    // From here the file counts as packed even when the rest of the header is missing, so LzExpand
    // reports an error instead of copying it.
    header->packed = 1;
    if (count < LZ_HEADER_SIZE)
        return LZ_TRUNCATED;
    // After the signature, byte 8 is the mode, byte 9 the name's last character and bytes 10 to 13
    // the unpacked size. These fields are filled even for an unknown mode.
    header->mode = bytes[8];
    header->lastChar = bytes[9];
    header->size = ReadLe32(bytes + 10);
    return header->mode == LZ_MODE ? LZ_OK : LZ_UNKNOWN_MODE;
}

// Copies the name with its terminating zero, so outSize must be at least length + 1: a 9-character
// name needs 10. When the name does not fit, out is untouched and 0 is returned. The n > 0 test
// keeps an empty name from touching out[-1].
int LzUnpackedName(const char* packedName, uint8_t lastChar, char* out, int outSize) {
    int n = 0;
    while (packedName[n] != 0)
        ++n;
    if (n + 1 > outSize)
        return 0;
    for (int i = 0; i <= n; ++i)
        out[i] = packedName[i];
    if (n > 0 && out[n - 1] == '_' && lastChar != 0)
        out[n - 1] = static_cast<char>(lastChar);
    return 1;
}

namespace {

enum { IO_CHUNK = 4096 };

// Buffered reading of the source; the first failure sticks.
struct InputBuffer {
    const LzSource* source;
    uint8_t bytes[IO_CHUNK];
    int32_t position;
    int32_t length;
    // ended is set by the first read that returns zero or less, and no read is made after it;
    // failed is set only when that read was negative.
    int ended;
    int failed;
};

// The next byte, or -1 at the end of the data or after a failed read.
int NextByte(InputBuffer* in) {
    if (in->position == in->length) {
        if (in->ended)
            return -1;
        int32_t n = in->source->read(in->source->user, in->bytes, IO_CHUNK);
        if (n <= 0) {
            in->ended = 1;
            in->failed = n < 0;
            return -1;
        }
        in->position = 0;
        in->length = n;
    }
    return in->bytes[in->position++];
}

// Batches output into 4096-byte writes. written counts every byte handed to Put, buffered or not,
// and is what the decoder compares with the header size.
struct OutputBuffer {
    const LzSink* sink;
    uint8_t bytes[IO_CHUNK];
    uint32_t length;
    uint64_t written;
    int failed;
};

// The buffer is emptied even when the write fails, so Put can never overrun it. Once failed, later
// flushes drop their bytes and keep returning 0.
int Flush(OutputBuffer* out) {
    if (out->length > 0 && !out->failed) {
        if (!out->sink->write(out->sink->user, out->bytes, out->length))
            out->failed = 1;
    }
    out->length = 0;
    return !out->failed;
}

int Put(OutputBuffer* out, uint8_t c) {
    out->bytes[out->length++] = c;
    out->written++;
    return out->length < IO_CHUNK || Flush(out);
}

// The end of a run: what was decoded so far goes out before the outcome is given.
LzOutcome Finish(InputBuffer* in, OutputBuffer* out, LzOutcome outcome) {
    // Flushing comes first, so a write failure outranks a read failure, which in turn outranks the
    // decoder's own outcome.
    if (!Flush(out))
        return LZ_WRITE_FAILED;
    if (in->failed)
        return LZ_READ_FAILED;
    return outcome;
}

LzOutcome CopyPlain(InputBuffer* in, OutputBuffer* out) {
    for (int c = NextByte(in); c >= 0; c = NextByte(in)) {
        if (!Put(out, static_cast<uint8_t>(c)))
            return LZ_WRITE_FAILED;
    }
    return Finish(in, out, LZ_OK);
}

struct Ring {
    uint8_t bytes[LZ_RING_SIZE];
    uint32_t next;
};

int Emit(Ring* ring, OutputBuffer* out, uint8_t c) {
    ring->bytes[ring->next] = c;
    ring->next = (ring->next + 1) & (LZ_RING_SIZE - 1);
    return Put(out, c);
}

// The ring starts as 4096 spaces with writing at slot 4080, so matches may reach back into spaces
// before any data exist. The loop runs until written reaches size; stopping there means the
// group's remaining flag bits are ignored.
LzOutcome DecodeItems(InputBuffer* in, OutputBuffer* out, uint32_t size) {
    Ring ring;
    for (int i = 0; i < LZ_RING_SIZE; ++i)
        ring.bytes[i] = ' ';
    ring.next = LZ_RING_START;
    while (out->written < size) {
        int flags = NextByte(in);
        if (flags < 0)
            return Finish(in, out, LZ_TRUNCATED);
        for (int bit = 0; bit < 8 && out->written < size; ++bit) {
            if (flags & (1 << bit)) {
                int c = NextByte(in);
                if (c < 0)
                    return Finish(in, out, LZ_TRUNCATED);
                if (!Emit(&ring, out, static_cast<uint8_t>(c)))
                    return LZ_WRITE_FAILED;
                continue;
            }
            int b0 = NextByte(in);
            int b1 = b0 < 0 ? -1 : NextByte(in);
            if (b1 < 0)
                return Finish(in, out, LZ_TRUNCATED);
            // For b0 = 0xF0 and b1 = 0xF2: position is 0xF0 | 0xF0 << 4 = 0xFF0 (4080) and length
            // is 2 + 3 = 5.
            uint32_t position = static_cast<uint32_t>(b0) | (static_cast<uint32_t>(b1) & 0xF0) << 4;
            int length = (b1 & 0x0F) + LZ_MIN_MATCH;
            for (int k = 0; k < length; ++k) {
                // A match that runs past the stated size is cut there and the file is damaged.
                if (out->written == size)
                    return Finish(in, out, LZ_TOO_LONG);
                // Read before the ring is written: a match may start at the write position.
                uint8_t c = ring.bytes[(position + k) & (LZ_RING_SIZE - 1)];
                if (!Emit(&ring, out, c))
                    return LZ_WRITE_FAILED;
            }
        }
    }
    // The rest of the last flag byte carries no items; anything after it does not belong.
    if (NextByte(in) >= 0)
        return Finish(in, out, LZ_TOO_LONG);
    return Finish(in, out, LZ_OK);
}

} // namespace

// Reads the header through the same buffer as the data, then takes one of four paths: read
// failure, plain copy, header error or decoding. result->written is set on every path.
LzOutcome LzExpand(const LzSource* source, const LzSink* sink, LzExpandResult* result) {
    InputBuffer in;
    in.source = source;
    in.position = 0;
    in.length = 0;
    in.ended = 0;
    in.failed = 0;
    OutputBuffer out;
    out.sink = sink;
    out.length = 0;
    out.written = 0;
    out.failed = 0;

    uint8_t head[LZ_HEADER_SIZE];
    uint32_t count = 0;
    for (; count < LZ_HEADER_SIZE; ++count) {
        int c = NextByte(&in);
        if (c < 0)
            break;
        head[count] = static_cast<uint8_t>(c);
    }
    LzOutcome outcome = LzParseHeader(head, count, &result->header);
    LzOutcome end;
    if (in.failed) {
        end = LZ_READ_FAILED;
    } else if (!result->header.packed) {
        // Not packed: copied as it is, header bytes first.
        end = LZ_OK;
        // The header bytes already consumed are replayed first, so the copy is byte for byte. For
        // 'hello', count is 5, the source has already ended, and CopyPlain only flushes.
        for (uint32_t i = 0; i < count && end == LZ_OK; ++i) {
            if (!Put(&out, head[i]))
                end = LZ_WRITE_FAILED;
        }
        if (end == LZ_OK)
            end = CopyPlain(&in, &out);
    } else if (outcome != LZ_OK) {
        end = outcome;
    } else {
        end = DecodeItems(&in, &out, result->header.size);
    }
    result->written = out.written;
    return end;
}
