// SPDX-License-Identifier: MIT
#include "implode/explode_buffer.h"

#include <algorithm>
#include <cstring>

namespace {

// State shared by both callbacks through explode's param pointer; pos counts stream bytes handed
// out so far, and reads picks the next piece size.
struct BufferState {
    const uint8_t* stream;
    size_t size;
    size_t pos;
    ExplodePieces pieces;
    std::vector<uint8_t>* out;
    uint32_t reads;
    uint32_t writes;
};

uint32_t ReadPiece(uint8_t* buffer, uint32_t* size, void* param) {
    BufferState* s = static_cast<BufferState*>(param);
    // The first read asks for pieces.first and later ones for pieces.rest, each capped by
    // explode's capacity: first 1, rest 256, capacity 4096 gives reads of 1, 256, 256 and so on.
    uint32_t want = s->reads == 0 ? s->pieces.first : s->pieces.rest;
    want = std::min(want, *size);
    // Once pos reaches size this returns 0, and that call still counts as a read.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(want, s->size - s->pos));
    std::memcpy(buffer, s->stream + s->pos, n);
    s->pos += n;
    ++s->reads;
    return n;
}

void WritePiece(uint8_t* buffer, uint32_t* size, void* param) {
    BufferState* s = static_cast<BufferState*>(param);
    s->out->insert(s->out->end(), buffer, buffer + *size);
    ++s->writes;
}

} // namespace

ExplodeRun ExplodeBuffer(const uint8_t* stream, size_t size, const ExplodePieces& pieces,
                         ExplodeWorkArea* work, std::vector<uint8_t>* out) {
    out->clear();
    BufferState state = {stream, size, 0, pieces, out, 0, 0};
    ExplodeRun run;
    run.result = explode(ReadPiece, WritePiece, work, &state);
    run.reads = state.reads;
    run.writes = state.writes;
    // Bytes delivered to explode, whether or not it decoded them all.
    run.consumed = state.pos;
    return run;
}
