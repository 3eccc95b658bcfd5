// SPDX-License-Identifier: MIT
// The English causes of the outcomes, for the tools and the library API. The DLL shows only
// its own string table's texts and must fit floppy-era media, so it links none of them.
#include "archive/outcome.h"

#include "explode/explode.h"

namespace {

struct CauseRow {
    SqOutcome outcome; // the row's own outcome: rows are checked to sit at its index
    const char* cause;
};

constexpr CauseRow kCauses[SQ_OUTCOME_COUNT] = {
    {SQ_OUTCOME_OK, "ok"},
    {SQ_OUTCOME_CANNOT_OPEN, "cannot open the archive"},
    {SQ_OUTCOME_NOT_ARCHIVE, "not an archive"},
    {SQ_OUTCOME_OUT_OF_MEMORY, "not enough memory"},
    {SQ_OUTCOME_READ_FAILED, "read error"},
    {SQ_OUTCOME_UNSAFE_NAME, "not a plain file name"},
    {SQ_OUTCOME_UNKNOWN_METHOD, "unknown method"},
    {SQ_OUTCOME_DECODER_FAILED, "damaged compressed data"},
    {SQ_OUTCOME_CRC_MISMATCH, "CRC-32 mismatch"},
    {SQ_OUTCOME_DATA_CUT_SHORT, "data cut short"},
    {SQ_OUTCOME_HEADER_CUT_SHORT, "header cut short after the last member"},
    {SQ_OUTCOME_BEYOND_LIMIT, "member size reaches past the 2 GiB limit"},
    {SQ_OUTCOME_CANNOT_CREATE, "cannot create the output file"},
    {SQ_OUTCOME_WRITE_FAILED, "write error"},
    {SQ_OUTCOME_NO_OUTPUT_NAME, "not an archive, and no name to copy it to"},
};

constexpr bool RowsInOrder() {
    for (uint32_t i = 0; i < (uint32_t)SQ_OUTCOME_COUNT; ++i)
        if ((uint32_t)kCauses[i].outcome != i || kCauses[i].cause == nullptr)
            return false;
    return true;
}
static_assert(RowsInOrder(), "every outcome needs its cause, in the order of the enum");

} // namespace

const char* SqOutcomeCause(SqOutcome outcome) {
    uint32_t index = (uint32_t)outcome;
    return index < (uint32_t)SQ_OUTCOME_COUNT ? kCauses[index].cause : "unknown failure";
}

const char* SqExplodeResultCause(uint32_t explodeResult) {
    switch (explodeResult) {
    case EXPLODE_OK:
        return "complete";
    case EXPLODE_BAD_DICTIONARY_SIZE:
        return "bad dictionary size in the stream header";
    case EXPLODE_BAD_LITERAL_MODE:
        return "bad literal mode in the stream header";
    case EXPLODE_SHORT_INPUT:
        return "stream of 4 bytes or fewer";
    case EXPLODE_INPUT_EXHAUSTED:
        return "stream ends before its end marker";
    default:
        return "unknown decoder result";
    }
}
