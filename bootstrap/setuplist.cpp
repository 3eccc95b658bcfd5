// SPDX-License-Identifier: MIT
// Reading the setup list file that lies beside the program.
#include "bootstrap.h"

#include "setup/listfile.h"
#include "base/paths.h"
#include "base/text.h"

// Finds the list file beside the program, named from the program's directory and base name with
// .LST added, and reads it through the line reader in the given pass. ReadSetupList feeds the
// reader a file handle through ReadListBytes and sends settings straight into SetupContext.
HANDLE OpenSetupList(const char* modulePath) {
    char directory[SETUP_PATH_SIZE];
    char baseName[SETUP_PATH_SIZE];
    char path[SETUP_PATH_SIZE];
    ClearBytes(directory, sizeof directory);
    ClearBytes(baseName, sizeof baseName);
    SplitPath(directory, modulePath, SPLIT_DIRECTORY);
    SplitPath(baseName, modulePath, SPLIT_BASE_NAME);
    // A name too long for the buffer returns INVALID_HANDLE_VALUE, like a missing file, so callers
    // test one value.
    if (JoinPath(path, directory, baseName) == 0 || !AppendText(path, sizeof path, ".LST"))
        return INVALID_HANDLE_VALUE;
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

int32_t ReadListBytes(void* source, void* buffer, uint32_t size) {
    DWORD count = 0;
    if (!ReadFile(static_cast<HANDLE>(source), buffer, size, &count, NULL))
        return -1;
    return static_cast<int32_t>(count);
}

// The settings are written into SetupContext text buffers, so a list line must not be longer than
// those buffers.
static_assert(static_cast<int>(LIST_LINE_SIZE) == static_cast<int>(SETUP_TEXT_SIZE),
              "list settings are read into SetupContext");

static int ExpandEntry(void*, const char* sourceName, const char* targetName) {
    return ExpandListedFile(static_cast<HWND>(SetupContext.ProgressWnd), SetupContext.SourceDir,
                            SetupContext.StagingDir, sourceName, targetName);
}

int ReadSetupList(const char* modulePath, int pass) {
    HANDLE file = OpenSetupList(modulePath);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    // The list file's settings are the bootstrap's own: they go straight into SetupContext.
    ListSettings settings;
    settings.wndTitle = SetupContext.WndTitle;
    settings.wndMess = SetupContext.WndMess;
    settings.tmpDirName = SetupContext.TmpDirName;
    settings.tmpDirSize = &SetupContext.TmpDirSize;
    settings.cmdLine = SetupContext.CmdLine;
    LineReader reader;
    StartLineReader(&reader, ReadListBytes, file);
    // ExpandEntry takes no context and reads its directories from SetupContext, so a files pass
    // needs StagingDir and SourceDir set first; WinMain runs the settings pass before either is
    // set.
    int result = WalkSetupList(&reader, pass, &settings, ExpandEntry, NULL);
    CloseHandle(file);
    return result;
}
