// SPDX-License-Identifier: MIT
// Starting the second stage from the staging directory and waiting for it.
#include "bootstrap.h"

#include "setup/decisions.h"
#include "base/text.h"

// Builds the second stage's application path and command line from the staging directory, the
// list's command line and the argument, then starts it in a new console whose current directory is
// the staging directory. Returns 0 on every path.
int LaunchSecondStage(const char* stagingDir, const char* cmdLine, const char* argument) {
    char application[SETUP_PATH_SIZE];
    char commandLine[SETUP_PATH_SIZE];
    if (!BuildLaunchCommand(stagingDir, cmdLine, argument, application, commandLine))
        return 0;

    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    ClearBytes(&startup, sizeof startup);
    ClearBytes(&process, sizeof process);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    if (!CreateProcessA(application, commandLine, NULL, NULL, TRUE, CREATE_NEW_CONSOLE,
                        GetEnvironmentStrings(), stagingDir, &startup, &process))
        return 0;
    // Blocks until the second stage ends, so the staging directory is not removed under it.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
