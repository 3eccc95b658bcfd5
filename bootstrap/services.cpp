// SPDX-License-Identifier: MIT
// The platform libraries that the bootstrap reaches at run time instead of importing them.
//
// Setup programs are often started from a downloads folder, where anyone may have dropped a
// VERSION.DLL, LZ32.DLL or MFC30.DLL. A static import, or a load by bare name, lets the
// loader take such a file from the program's directory or the current directory before the
// system's own. So every library that is not the platform's core is loaded here from the
// system directory by its full path. LoadLibraryA, GetProcAddress and GetSystemDirectoryA
// exist on Windows 95 and NT 3.5, so the program still loads there.
#include "bootstrap.h"

#include "base/paths.h"
#include "base/text.h"

// The full path of name in the system directory, or 0 when it does not fit.
static int SystemLibraryPath(char* out, const char* name) {
    char systemDir[SETUP_PATH_SIZE];
    ClearBytes(systemDir, sizeof systemDir);
    UINT length = GetSystemDirectoryA(systemDir, sizeof systemDir);
    if (length == 0 || length >= sizeof systemDir)
        return 0;
    return JoinPath(out, systemDir, name) != 0;
}

HMODULE LoadSystemLibrary(const char* name) {
    char path[SETUP_PATH_SIZE];
    if (!SystemLibraryPath(path, name))
        return NULL;
    return LoadLibraryA(path);
}

// Stores the address of entry name of module in *slot (a pointer to a function pointer of
// the entry's real type); 0 when the entry is missing.
template <typename Entry> static int FindEntry(HMODULE module, const char* name, Entry* slot) {
    *slot = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *slot != 0;
}

int OpenVersionService(VersionService* service) {
    ClearBytes(service, sizeof *service);
    service->Module = LoadSystemLibrary("VERSION.DLL");
    if (service->Module == NULL)
        return 0;
    if (FindEntry(service->Module, "GetFileVersionInfoSizeA", &service->GetInfoSize) &&
        FindEntry(service->Module, "GetFileVersionInfoA", &service->GetInfo) &&
        FindEntry(service->Module, "VerQueryValueA", &service->QueryValue))
        return 1;
    CloseVersionService(service);
    return 0;
}

void CloseVersionService(VersionService* service) {
    if (service->Module != NULL)
        FreeLibrary(service->Module);
    ClearBytes(service, sizeof *service);
}

int OpenLzService(LzService* service) {
    ClearBytes(service, sizeof *service);
    service->Module = LoadSystemLibrary("LZ32.DLL");
    if (service->Module == NULL)
        return 0;
    if (FindEntry(service->Module, "LZOpenFileA", &service->OpenFile) &&
        FindEntry(service->Module, "LZCopy", &service->Copy) &&
        FindEntry(service->Module, "LZClose", &service->Close))
        return 1;
    CloseLzService(service);
    return 0;
}

void CloseLzService(LzService* service) {
    if (service->Module != NULL)
        FreeLibrary(service->Module);
    ClearBytes(service, sizeof *service);
}

void RestrictLibrarySearch() {
    // Newer systems can drop the program's directory and the current directory from the
    // search for every later load; older ones lack these functions, so they are looked up.
    typedef BOOL(WINAPI * SetDefaultDirsProc)(DWORD);
    typedef BOOL(WINAPI * SetDllDirectoryProc)(LPCSTR);
    const DWORD searchSystem32 = 0x00000800; // LOAD_LIBRARY_SEARCH_SYSTEM32
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    if (kernel == NULL)
        return;
    SetDefaultDirsProc setDefaultDirs = 0;
    if (FindEntry(kernel, "SetDefaultDllDirectories", &setDefaultDirs) &&
        setDefaultDirs(searchSystem32))
        return;
    // Only the current directory can be taken out of the search here.
    SetDllDirectoryProc setDllDirectory = 0;
    if (FindEntry(kernel, "SetDllDirectoryA", &setDllDirectory))
        setDllDirectory("");
}
