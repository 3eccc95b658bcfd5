// SPDX-License-Identifier: MIT
// lsz: creates, lists, tests and extracts .LSZ archives, the containers that the setup
// bootstrap expands with UNSQUISH.DLL, for preparing and checking setup media.
#include <cstdlib>
#include <cstring>

#include "lsz/cmd/commands.h"
#include "lsz/diagnostics.h"
#include "lsz/exit_codes.h"
#include "lsz/cmd/media.h"

int main(int argc, char** argv) {
#ifdef _WIN32
    // The C run-time reads TZ as "EST5EDT"-style text; a zone name such as Europe/Berlin
    // (set by a POSIX shell, or by Wine from the host) would be misread as some odd offset.
    // Without TZ it asks the system for its zone, which is what the name means.
    const char* tz = std::getenv("TZ");
    if (tz != nullptr && std::strchr(tz, '/') != nullptr) {
        _putenv("TZ=");
    }
#endif
    LszOptions options;
    int rc = ParseCommandLine(argc, argv, &options);
    if (rc >= 0) {
        return rc;
    }
    switch (options.command) {
    case CMD_LIST:
        rc = RunList(options);
        break;
    case CMD_TEST:
        rc = RunTest(options);
        break;
    case CMD_EXTRACT:
        rc = RunExtract(options);
        break;
    case CMD_CREATE:
        rc = RunCreate(options);
        break;
    case CMD_STAGE:
        rc = RunStage(options.stage);
        break;
    case CMD_MEDIA:
        rc = RunMedia(options.media);
        break;
    default:
        rc = LSZ_EXIT_USAGE;
        break;
    }
    return FinalExitCode(rc);
}
