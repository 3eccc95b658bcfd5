/*
 * Maps each SqOutcome to what is reported for it: a library text id, which path fills that text,
 * an exit code and a short cause. All of these are read from one table indexed by the outcome's
 * value. A compile-time check keeps the rows in enum order, each with a cause, so a lookup is one
 * bounds check and one index. Values outside the table get fallbacks: the internal-error text with
 * the archive path, the damaged exit code and "unknown failure".
 */
#include "walker_outcome.h"

#include "explode/explode.h"
#include "sqsystem.h"

namespace {

struct OutcomeRow {
    SqOutcome outcome; // the row's own outcome: rows are checked to sit at its index
    // 0 means the library shows no text for this outcome, as for "not an archive" and the
    // end-of-walk rows.
    uint32_t textId;
    SqMessageArg arg;
    SqExitCode exitCode;
    // Never null; RowsInOrder rejects a row without one.
    const char* cause;
};

// Every damaged member gets the library's one "cannot decompress" text naming the archive;
// the end of a walk (trailing bytes, the 2 GiB limit) is not reported by the library at all,
// as it ends the archive normally for it.
constexpr OutcomeRow kOutcomes[SQ_OUTCOME_COUNT] = {
    {SQ_OUTCOME_OK, 0, SQ_ARG_NONE, SQ_EXIT_OK, "ok"},
    {SQ_OUTCOME_CANNOT_OPEN, SQ_MSG_CANNOT_OPEN_SOURCE, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_IO,
     "cannot open the archive"},
    {SQ_OUTCOME_NOT_ARCHIVE, 0, SQ_ARG_NONE, SQ_EXIT_NOT_ARCHIVE, "not an archive"},
    {SQ_OUTCOME_OUT_OF_MEMORY, SQ_MSG_OUT_OF_MEMORY, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_IO,
     "not enough memory"},
    {SQ_OUTCOME_READ_FAILED, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_IO, "read error"},
    {SQ_OUTCOME_UNSAFE_NAME, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_MEMBER_FAILED,
     "not a plain file name"},
    {SQ_OUTCOME_UNKNOWN_METHOD, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_DAMAGED,
     "unknown method"},
    {SQ_OUTCOME_DECODER_FAILED, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_MEMBER_FAILED,
     "damaged compressed data"},
    {SQ_OUTCOME_CRC_MISMATCH, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_MEMBER_FAILED,
     "CRC-32 mismatch"},
    {SQ_OUTCOME_DATA_CUT_SHORT, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_MEMBER_FAILED,
     "data cut short"},
    {SQ_OUTCOME_HEADER_CUT_SHORT, 0, SQ_ARG_NONE, SQ_EXIT_DAMAGED,
     "header cut short after the last member"},
    {SQ_OUTCOME_BEYOND_LIMIT, 0, SQ_ARG_NONE, SQ_EXIT_DAMAGED,
     "member size reaches past the 2 GiB limit"},
    {SQ_OUTCOME_CANNOT_CREATE, SQ_MSG_CANNOT_CREATE_OUTPUT, SQ_ARG_OUTPUT_PATH, SQ_EXIT_IO,
     "cannot create the output file"},
    {SQ_OUTCOME_WRITE_FAILED, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_IO,
     "write error"},
    {SQ_OUTCOME_NO_OUTPUT_NAME, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_NOT_ARCHIVE,
     "not an archive, and no name to copy it to"},
};

// A missing, extra or reordered row stops the build. For example, swapping the CRC and
// data-cut-short rows puts outcome 9 at index 8.
constexpr bool RowsInOrder() {
    for (uint32_t i = 0; i < (uint32_t)SQ_OUTCOME_COUNT; ++i)
        if ((uint32_t)kOutcomes[i].outcome != i || kOutcomes[i].cause == nullptr)
            return false;
    return true;
}
static_assert(RowsInOrder(), "every outcome needs its row, in the order of the enum");

const OutcomeRow* RowOf(SqOutcome outcome) {
    // The unsigned cast makes a negative value also fall outside the table, so it yields null,
    // which each caller below turns into its own fallback.
    uint32_t index = (uint32_t)outcome;
    return index < (uint32_t)SQ_OUTCOME_COUNT ? &kOutcomes[index] : 0;
}

} // namespace

uint32_t SqOutcomeTextId(SqOutcome outcome) {
    const OutcomeRow* row = RowOf(outcome);
    return row ? row->textId : (uint32_t)SQ_MSG_INTERNAL_ERROR;
}

SqMessageArg SqOutcomeMessageArg(SqOutcome outcome) {
    const OutcomeRow* row = RowOf(outcome);
    return row ? row->arg : SQ_ARG_ARCHIVE_PATH;
}

SqExitCode SqOutcomeExitCode(SqOutcome outcome) {
    const OutcomeRow* row = RowOf(outcome);
    return row ? row->exitCode : SQ_EXIT_DAMAGED;
}

const char* SqOutcomeCause(SqOutcome outcome) {
    const OutcomeRow* row = RowOf(outcome);
    return row ? row->cause : "unknown failure";
}

// Gives a cause for each explode result named here, and a generic cause for any other value.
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
