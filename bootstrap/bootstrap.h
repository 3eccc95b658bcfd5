// SPDX-License-Identifier: MIT
// Operations of the setup bootstrap that talk to the platform. The portable rules they
// apply are in decisions.h, listfile.h and paths.h.
#ifndef BOOTSTRAP_BOOTSTRAP_H
#define BOOTSTRAP_BOOTSTRAP_H

#include <windows.h>

#include "context.h"

// Checks (main.cpp)
int CheckProcessor();
int CheckPlatform();

// Texts, boxes and the progress window (messages.cpp)
char* LoadText(UINT id, int slot);
void ShowErrorBox(UINT captionId, UINT textId, UINT type);
__attribute__((noreturn)) void AbortWithPath(UINT textId);
int CreateProgressWindow(HINSTANCE instance);
INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Staging directory (staging.cpp)
void PrepareStagingDir(const char* windowsDir);
int IsWritableDir(const char* path);
int HasStagingSpace(const char* path);
void EnterDir(const char* path);
void RemoveStagingDir(const char* path);

// Setup list file (setuplist.cpp)
HANDLE OpenSetupList(const char* modulePath);
// Line-reader source over an open file; a failed read ends a pass like the end of the file.
int32_t ReadListBytes(void* source, void* buffer, uint32_t size);
int ReadSetupList(const char* modulePath, int pass);

// Expansion and system libraries (expand.cpp)
int PrepareExpansionLibrary();
int LzExpandFile(const char* sourceDir, const char* destDir, const char* sourceName,
                 const char* targetName);
int ExpandListedFile(HWND owner, const char* sourceDir, const char* destDir, const char* sourceName,
                     const char* targetName);
int GetFileVersionMS(const char* path, DWORD* place);
int ShouldReplaceInstalled(const char* newPath, const char* installedPath);
int InstallSystemLibraries(HWND owner, const char* programPath);

// Platform libraries reached from the system directory by full path (services.cpp). Each
// Open fills the table and returns 1, or returns 0 with the table cleared when the library or
// one of its entries cannot be had; Close unloads it again.
struct VersionService {
    HMODULE Module;
    DWORD(WINAPI* GetInfoSize)(LPCSTR path, LPDWORD unused);
    BOOL(WINAPI* GetInfo)(LPCSTR path, DWORD unused, DWORD size, LPVOID info);
    BOOL(WINAPI* QueryValue)(LPCVOID info, LPCSTR block, LPVOID* value, PUINT length);
};
struct LzService {
    HMODULE Module;
    INT(WINAPI* OpenFile)(LPSTR path, LPOFSTRUCT openFile, WORD style);
    LONG(WINAPI* Copy)(INT source, INT target);
    VOID(WINAPI* Close)(INT file);
};
int OpenVersionService(VersionService* service);
void CloseVersionService(VersionService* service);
int OpenLzService(LzService* service);
void CloseLzService(LzService* service);
// Loads name from the system directory by its full path; NULL when that fails.
HMODULE LoadSystemLibrary(const char* name);
// Where the platform allows it, keeps later loads by bare name out of the program's
// directory and the current directory.
void RestrictLibrarySearch();

// Second stage (launch.cpp)
int LaunchSecondStage(const char* stagingDir, const char* cmdLine, const char* argument);

#endif
