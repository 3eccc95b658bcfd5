// SPDX-License-Identifier: MIT
#include "stream_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace explode_test {

StreamBuilder::StreamBuilder(uint8_t literalMode, uint8_t dictBits)
    : literalMode_(literalMode), dictBits_(dictBits) {}

// Sends the value low bit first, appending a zero byte whenever the bit count reaches a multiple
// of 8. The last byte of the stream is therefore zero-padded.
void StreamBuilder::PutBits(uint32_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        if (bitCount_ % 8 == 0)
            bits_.push_back(0);
        if ((value >> i) & 1)
            bits_.back() |= (uint8_t)(1u << (bitCount_ % 8));
        bitCount_++;
    }
}

void StreamBuilder::EndToken() {
    // Records where the token's bits end and how many bytes are decoded after it. DecodedBeforeCut
    // and StreamBytesThrough rely on these records, which stay in stream order.
    tokens_.push_back({bitCount_, expected_.size()});
}

void StreamBuilder::Literal(uint8_t byte) {
    PutBits(0, 1); // flag: literal
    if (literalMode_ == 1)
        PutBits(ASCII_CODES[byte], ASCII_CODE_LENGTHS[byte]);
    else
        PutBits(byte, 8);
    expected_.push_back(byte);
    EndToken();
}

void StreamBuilder::Match(uint32_t length, uint32_t distance) {
    if (length < 2 || length > 518 || distance < 1)
        throw std::invalid_argument("match out of range");
    uint32_t index = 15;
    // Finds the highest index whose range starts at or below the length. Length 10 gives index 8
    // with extra value 0 in 1 bit; length 518 gives index 15 with extra value 254.
    while (LENGTH_BASE[index] + 2u > length)
        index--;
    PutBits(1, 1); // flag: match
    PutBits(LENGTH_CODES[index], LENGTH_CODE_LENGTHS[index]);
    PutBits(length - 2 - LENGTH_BASE[index], LENGTH_EXTRA_BITS[index]);
    // distance - 1 splits into low bits (2 for length-2 matches, dictBits_ otherwise) and a high
    // part sent as a distance code. With dictBits_ 6, distance 4096 gives high 63; 4097 gives 64
    // and throws.
    uint32_t lowBits = length == 2 ? 2 : dictBits_;
    uint32_t high = (distance - 1) >> lowBits;
    if (high > 63)
        throw std::invalid_argument("distance out of range");
    PutBits(DISTANCE_CODES[high], DISTANCE_CODE_LENGTHS[high]);
    PutBits((distance - 1) & ((1u << lowBits) - 1), lowBits);
    // Copies one byte at a time, so a distance shorter than the length repeats bytes just
    // produced. A distance before the first byte gives 0, as the cleared history does.
    for (uint32_t i = 0; i < length; i++) {
        size_t size = expected_.size();
        expected_.push_back(distance > size ? 0 : expected_[size - distance]);
    }
    EndToken();
}

void StreamBuilder::EndMarker() {
    PutBits(1, 1);                                      // flag: match
    PutBits(LENGTH_CODES[15], LENGTH_CODE_LENGTHS[15]); // length index 15
    // On an empty builder this gives the bytes 0x01 0xFF: the flag bit, seven zero code bits, then
    // eight ones. The marker adds no token record and no output.
    PutBits(0xFF, 8);                                   // extra bits all set
}

std::vector<uint8_t> StreamBuilder::Bytes() const {
    // Two header bytes, mode then dictBits, come before the bit stream.
    std::vector<uint8_t> out(2 + bits_.size());
    out[0] = literalMode_;
    out[1] = dictBits_;
    std::copy(bits_.begin(), bits_.end(), out.begin() + 2);
    return out;
}

size_t StreamBuilder::DecodedBeforeCut(size_t streamBytes) const {
    // The bit reader keeps at least 8 bits ahead of the bits it has used, so a token ending
    // at bit b of the bit stream needs ceil(b / 8) + 1 of its bytes to complete (and takes
    // no more).
    size_t available = streamBytes < 2 ? 0 : streamBytes - 2;
    size_t decoded = 0;
    for (const TokenEnd& token : tokens_) {
        // Tokens are in stream order, so the first one that needs more bytes than are present ends
        // the search. A token ending at bit 17 needs 3 + 1 = 4 bytes after the header.
        if ((token.bitEnd + 7) / 8 + 1 > available)
            break;
        decoded = token.decodedBytes;
    }
    return decoded;
}

size_t StreamBuilder::StreamBytesThrough(size_t decoded) const {
    for (const TokenEnd& token : tokens_)
        if (token.decodedBytes >= decoded)
            return 2 + (token.bitEnd + 7) / 8 + 1;
    throw std::invalid_argument("no token reaches that far");
}

StreamBuilder StreamFilledTo(uint8_t literalMode, uint32_t areaPosition) {
    const uint32_t kLiterals = 150;
    // Below this bound the unsigned left would wrap around.
    if (areaPosition < EXPLODE_HISTORY_SIZE + kLiterals)
        throw std::invalid_argument("position inside the history or the literals");
    StreamBuilder builder(literalMode, 6);
    for (uint32_t i = 0; i < kLiterals; i++)
        builder.Literal((uint8_t)(i * 37 + 11));
    for (;;) {
        uint32_t left = areaPosition - EXPLODE_HISTORY_SIZE - (uint32_t)builder.Expected().size();
        if (left == 0)
            break;
        if (left == 1)
            builder.Literal(0x33);
        else
            builder.Match(left == 519 ? 517 : std::min(left, 518u), kLiterals);
    }
    return builder;
}

uint32_t Harness::Read(uint8_t* buffer, uint32_t* size, void* param) {
    Harness* h = static_cast<Harness*>(param);
    // Any call after one that returned 0 is flagged for ExpectContractKept.
    if (!h->reads.empty() && h->reads.back().returned == 0)
        h->readAfterEnd = true;
    size_t want = h->reads.empty() ? h->firstPiece : h->piece;
    // The first call uses firstPiece and later calls use piece; both are capped by the capacity
    // and the bytes left.
    size_t count = std::min({want, (size_t)*size, h->stream.size() - h->position});
    std::copy_n(h->stream.begin() + h->position, count, buffer);
    // An empty last read keeps the previous piece, which explode's input block must still hold.
    if (count > 0)
        h->lastPiece.assign(buffer, buffer + count);
    h->position += count;
    h->reads.push_back({buffer, *size, (uint32_t)count});
    *size = 1; // explode must not rely on the word after the call
    return (uint32_t)count;
}

void Harness::Write(uint8_t* buffer, uint32_t* size, void* param) {
    Harness* h = static_cast<Harness*>(param);
    // readsBefore lets a test check which reads came before each block was written.
    h->writes.push_back({buffer, *size, h->reads.size()});
    h->output.insert(h->output.end(), buffer, buffer + *size);
    *size = 0xFFFFFFFF; // explode must ignore what the callback leaves in the word
}

void WorkAreaDeleter::operator()(ExplodeWorkArea* work) const {
    delete work;
}

WorkAreaPtr NewWorkArea(uint8_t fill) {
    WorkAreaPtr work(new ExplodeWorkArea);
    // Fills the whole area with the given byte, so the tests see stale contents instead of zeroed
    // memory.
    std::memset(work.get(), fill, sizeof(ExplodeWorkArea));
    return work;
}

ExplodeResult RunExplode(Harness& harness, ExplodeWorkArea* work) {
    // The harness is the param that Read and Write cast back.
    return explode(Harness::Read, Harness::Write, work, &harness);
}

} // namespace explode_test
