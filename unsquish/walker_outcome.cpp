#include "walker_outcome.h"

#include "sqsystem.h"

namespace {

struct OutcomeRow {
    SqOutcome outcome; // the row's own outcome: rows are checked to sit at its index
    uint32_t textId;
    SqMessageArg arg;
    SqExitCode exitCode;
};

// Every damaged member gets the library's one "cannot decompress" text naming the archive;
// the end of a walk (trailing bytes, the 2 GiB limit) is not reported by the library at all,
// as it ends the archive normally for it.
constexpr OutcomeRow kOutcomes[SQ_OUTCOME_COUNT] = {
    {SQ_OUTCOME_OK, 0, SQ_ARG_NONE, SQ_EXIT_OK},
    {SQ_OUTCOME_CANNOT_OPEN, SQ_MSG_CANNOT_OPEN_SOURCE, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_IO},
    {SQ_OUTCOME_NOT_ARCHIVE, 0, SQ_ARG_NONE, SQ_EXIT_NOT_ARCHIVE},
    {SQ_OUTCOME_OUT_OF_MEMORY, SQ_MSG_OUT_OF_MEMORY, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_IO},
    {SQ_OUTCOME_READ_FAILED, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_IO},
    {SQ_OUTCOME_UNSAFE_NAME, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_MEMBER_FAILED},
    {SQ_OUTCOME_UNKNOWN_METHOD, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_DAMAGED},
    {SQ_OUTCOME_DECODER_FAILED, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_MEMBER_FAILED},
    {SQ_OUTCOME_CRC_MISMATCH, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_MEMBER_FAILED},
    {SQ_OUTCOME_DATA_CUT_SHORT, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_MEMBER_FAILED},
    {SQ_OUTCOME_HEADER_CUT_SHORT, 0, SQ_ARG_NONE, SQ_EXIT_DAMAGED},
    {SQ_OUTCOME_BEYOND_LIMIT, 0, SQ_ARG_NONE, SQ_EXIT_DAMAGED},
    {SQ_OUTCOME_CANNOT_CREATE, SQ_MSG_CANNOT_CREATE_OUTPUT, SQ_ARG_OUTPUT_PATH, SQ_EXIT_IO},
    {SQ_OUTCOME_WRITE_FAILED, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_IO},
    {SQ_OUTCOME_NO_OUTPUT_NAME, SQ_MSG_INTERNAL_ERROR, SQ_ARG_ARCHIVE_PATH, SQ_EXIT_NOT_ARCHIVE},
};

constexpr bool RowsInOrder() {
    for (uint32_t i = 0; i < (uint32_t)SQ_OUTCOME_COUNT; ++i)
        if ((uint32_t)kOutcomes[i].outcome != i)
            return false;
    return true;
}
static_assert(RowsInOrder(), "every outcome needs its row, in the order of the enum");

const OutcomeRow* RowOf(SqOutcome outcome) {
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
