// SPDX-License-Identifier: MIT
// implode: writer of the explode stream format, for preparing archive members and for
// testing the decoder. The encoder streams: it takes the input in pieces of any size and hands
// the stream out in pieces as it goes, holding only the window, a bounded look-ahead and its
// match tables, so a file of any size packs in the same few hundred kilobytes. The bytes it
// produces depend only on the input and the options, never on how the input was cut.
#ifndef CORE_IMPLODE_IMPLODE_H
#define CORE_IMPLODE_IMPLODE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

enum ImplodeLiteralMode {
    IMPLODE_LITERAL_AUTO = -1, // pick by the data (see ChooseLiteralMode)
    IMPLODE_LITERAL_BINARY = 0,
    IMPLODE_LITERAL_ASCII = 1
};

enum ImplodeLevel {
    IMPLODE_LEVEL_FAST = 1,    // greedy, short hash chains
    IMPLODE_LEVEL_DEFAULT = 2, // cost-optimal parse over the nearer candidates
    IMPLODE_LEVEL_BEST = 3     // cost-optimal parse over every candidate in the window, but
                               // none inside a match of 128 bytes or more
};

enum {
    IMPLODE_MIN_DICT_BITS = 4,
    IMPLODE_MAX_DICT_BITS = 6,
    IMPLODE_MIN_MATCH = 2,
    IMPLODE_MAX_MATCH = 518,
    IMPLODE_SHORT_MATCH_REACH = 256 // a length-2 match carries only 2 low distance bits
};

// Positions are kept as 32-bit signed values, and an archive cannot hold more either.
constexpr uint64_t IMPLODE_MAX_INPUT = 0x7FFFFFFF;

struct ImplodeOptions {
    int literalMode = IMPLODE_LITERAL_AUTO;
    int dictBits = IMPLODE_MAX_DICT_BITS; // window of 64 << dictBits bytes
    int level = IMPLODE_LEVEL_DEFAULT;
};

// One token of a parse: a literal (length 0, the byte is the input byte at the token's
// position) or a match of length bytes starting distance bytes back.
struct ImplodeToken {
    uint16_t length;
    uint16_t distance;
};

// Counts, over data seen in pieces, what its bytes would cost as ASCII-coded literals, so
// the literal mode can be chosen in a first pass over a file that is not held in memory.
struct LiteralModeCounter {
    uint64_t asciiBits = 0;
    uint64_t bytes = 0;
};
void CountLiterals(LiteralModeCounter* counter, const uint8_t* data, size_t size);
int ChosenLiteralMode(const LiteralModeCounter& counter);

// The literal mode expected to give the smaller stream: ASCII when the data's bytes would
// cost fewer bits under the ASCII literal codes than as plain bytes.
int ChooseLiteralMode(const uint8_t* data, size_t size);

// True when every option is in range (literal mode AUTO, BINARY or ASCII; dictBits 4..6;
// level 1..3).
bool ImplodeOptionsValid(const ImplodeOptions& options);
// The options for packing size bytes of data whole: false when they are invalid or the data
// too large, else *resolved with an AUTO literal mode chosen by the data.
bool ResolveImplodeOptions(const ImplodeOptions& options, const uint8_t* data, size_t size,
                           ImplodeOptions* resolved);

// Takes each piece of the stream as it is produced; returns false to stop the encoder (a
// failed write, or a stream already too large to be worth finishing).
typedef bool (*ImplodeSink)(const uint8_t* bytes, size_t size, void* param);

struct ImplodeEncoder;
struct ImplodeEncoderFree {
    void operator()(ImplodeEncoder* e) const;
};
using ImplodeEncoderPtr = std::unique_ptr<ImplodeEncoder, ImplodeEncoderFree>;

// A streaming encoder. The options must be valid and the literal mode resolved (not AUTO);
// otherwise the result is empty. The header bytes reach the sink with the first output.
ImplodeEncoderPtr ImplodeEncoderNew(const ImplodeOptions& options, ImplodeSink sink, void* param);
// Takes the next piece of input. Returns false when the sink stopped the encoder or the input
// grew past IMPLODE_MAX_INPUT; the encoder then takes nothing more.
bool ImplodeEncoderWrite(ImplodeEncoder* e, const uint8_t* data, size_t size);
// Encodes what is still held, writes the end-of-stream marker and hands out the rest.
bool ImplodeEncoderFinish(ImplodeEncoder* e);
// Input bytes taken and stream bytes handed to the sink so far.
uint64_t ImplodeEncoderInput(const ImplodeEncoder* e);
uint64_t ImplodeEncoderOutput(const ImplodeEncoder* e);

// Splits data into tokens, as the encoder does. Matches never reach before the first byte of
// data, never exceed the window, and length-2 matches reach back at most 256 bytes.
// literalMode must be resolved (not AUTO).
std::vector<ImplodeToken> ImplodeParse(const uint8_t* data, size_t size,
                                       const ImplodeOptions& options);

// Compresses data held whole into a complete explode stream: header, tokens, end-of-stream
// marker, last byte padded with zero bits. Returns false (out untouched) on invalid options or
// an input over IMPLODE_MAX_INPUT, more than an archive can hold.
bool Implode(const uint8_t* data, size_t size, const ImplodeOptions& options,
             std::vector<uint8_t>* out);

#endif
