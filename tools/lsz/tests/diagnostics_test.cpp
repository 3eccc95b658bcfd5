// SPDX-License-Identifier: MIT
// The one voice of lsz: what it prints, and that the exit code follows what it said.
#include <gtest/gtest.h>

#include <string>

#include "lsz/diagnostics.h"
#include "lsz/exit_codes.h"

namespace {

// Names come from archives: a control character in one must never reach the terminal.
TEST(Diagnostics, MessagesNameTheArchiveAndMemberAndShowNoControlCharacter) {
    testing::internal::CaptureStderr();
    Complain("A.LSZ", "EVIL\x1b[2J.TXT", "CRC-32 mismatch");
    ComplainArchive("B\x07.LSZ", "damaged");
    Warn("A.LSZ", "X.TXT", "named twice");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "lsz: A.LSZ: EVIL\\x1B[2J.TXT: CRC-32 mismatch\n"
                   "lsz: B\\x07.LSZ: damaged\n"
                   "lsz: warning: A.LSZ: X.TXT: named twice\n");
    EXPECT_EQ(ErrorLine("C.LSZ: cut\n"), "lsz: C.LSZ: cut\\x0A");
}

// A run that said an error must not end with success, whatever its own bookkeeping says;
// a warning alone leaves the code as it was.
TEST(Diagnostics, AnErrorSaidNeverEndsWithSuccess) {
    testing::internal::CaptureStderr();
    const int before = ErrorsReported();
    Warn("A.LSZ", "X.TXT", "named twice");
    EXPECT_EQ(ErrorsReported(), before);
    Tally tally;
    tally.done = 1;
    tally.Fail("A.LSZ", "Y.TXT", "CRC-32 mismatch", LSZ_EXIT_MEMBER_FAILED);
    tally.Note(LSZ_EXIT_DAMAGED);
    EXPECT_EQ(tally.FinishTest("A.LSZ", true), LSZ_EXIT_DAMAGED);
    EXPECT_EQ(ErrorsReported(), before + 1);
    EXPECT_EQ(FinalExitCode(LSZ_EXIT_OK), LSZ_EXIT_MEMBER_FAILED);
    EXPECT_EQ(FinalExitCode(LSZ_EXIT_IO), LSZ_EXIT_IO);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("A.LSZ: 2 members tested, 1 failed, archive damaged\n"), std::string::npos)
        << err;
}

} // namespace
