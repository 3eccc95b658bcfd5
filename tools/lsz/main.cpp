// lsz: creates, lists, tests and extracts .LSZ archives, the containers that the setup
// bootstrap expands with UNSQUISH.DLL, for preparing and checking setup media.
#include "commands.h"
#include "exit_codes.h"

int main(int argc, char** argv) {
    LszOptions options;
    int rc = ParseCommandLine(argc, argv, &options);
    if (rc >= 0) {
        return rc;
    }
    switch (options.command) {
    case CMD_LIST:
        return RunList(options);
    case CMD_TEST:
        return RunTest(options);
    case CMD_EXTRACT:
        return RunExtract(options);
    case CMD_CREATE:
        return RunCreate(options);
    case CMD_NONE:
        break;
    }
    return LSZ_EXIT_USAGE;
}
