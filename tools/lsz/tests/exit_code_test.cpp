// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "lsz/exit_codes.h"

namespace {

// One row of the table: a walker outcome and the exit code lsz must give for it.
struct ExitCase {
    SqOutcome outcome;
    LszExitCode exitCode;
};

class ExitCodes : public ::testing::TestWithParam<ExitCase> {};

// Damage beyond the members (5) is told apart from a member that failed (1), from a file that
// is no archive (4) and from input or output trouble (3).
TEST_P(ExitCodes, SayWhatKindOfTroubleEachOutcomeIs) {
    EXPECT_EQ(ExitCodeOf(GetParam().outcome), GetParam().exitCode);
}

// Open, memory, read, create and write failures all give the input-or-output code, and header,
// limit and method trouble give the damaged code; a file that is no archive and a missing output
// name share code 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitCodes,
    ::testing::Values(ExitCase{SQ_OUTCOME_OK, LSZ_EXIT_OK},
                      ExitCase{SQ_OUTCOME_CANNOT_OPEN, LSZ_EXIT_IO},
                      ExitCase{SQ_OUTCOME_NOT_ARCHIVE, LSZ_EXIT_NOT_ARCHIVE},
                      ExitCase{SQ_OUTCOME_OUT_OF_MEMORY, LSZ_EXIT_IO},
                      ExitCase{SQ_OUTCOME_READ_FAILED, LSZ_EXIT_IO},
                      ExitCase{SQ_OUTCOME_UNSAFE_NAME, LSZ_EXIT_MEMBER_FAILED},
                      ExitCase{SQ_OUTCOME_UNKNOWN_METHOD, LSZ_EXIT_DAMAGED},
                      ExitCase{SQ_OUTCOME_DECODER_FAILED, LSZ_EXIT_MEMBER_FAILED},
                      ExitCase{SQ_OUTCOME_CRC_MISMATCH, LSZ_EXIT_MEMBER_FAILED},
                      ExitCase{SQ_OUTCOME_DATA_CUT_SHORT, LSZ_EXIT_MEMBER_FAILED},
                      ExitCase{SQ_OUTCOME_HEADER_CUT_SHORT, LSZ_EXIT_DAMAGED},
                      ExitCase{SQ_OUTCOME_BEYOND_LIMIT, LSZ_EXIT_DAMAGED},
                      ExitCase{SQ_OUTCOME_CANNOT_CREATE, LSZ_EXIT_IO},
                      ExitCase{SQ_OUTCOME_WRITE_FAILED, LSZ_EXIT_IO},
                      ExitCase{SQ_OUTCOME_NO_OUTPUT_NAME, LSZ_EXIT_NOT_ARCHIVE}),
    [](const ::testing::TestParamInfo<ExitCase>& info) {
        // Test names are the outcome's cause text with everything but letters and digits dropped,
        // since test names allow only those and the underscore; a text 'cut short' would become
        // 'cutshort', so two texts that differ only in punctuation would clash.
        std::string label;
        for (char ch : std::string(SqOutcomeCause(info.param.outcome)))
            if (std::isalnum(static_cast<unsigned char>(ch)))
                label += ch;
        return label;
    });

} // namespace
