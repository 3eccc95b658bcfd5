// SPDX-License-Identifier: MIT
/*
 * sqwinbench: times UNSQUISH.DLL's SQExtractFile on an archive against the platform's own
 * LZCopy on the same content packed in the platform's LZ format, in one process.
 *
 *   sqwinbench.exe RUNS DLLPATH SOURCEDIR ARCHIVE DESTDIR MEMBER LZFILE LZOUT
 *
 * Each run of SQExtractFile unpacks SOURCEDIR\ARCHIVE into DESTDIR (DESTDIR\MEMBER is the
 * member whose size gives the speed); each run of LZCopy expands LZFILE into LZOUT. The two
 * take turns RUNS times. Two figures are given for each: the fastest run by the wall clock,
 * and the average of this thread's CPU time (user and kernel, so the file work that the
 * platform does in the calling thread counts; the platform counts it in coarse ticks, so
 * only the sum of many runs is telling, but a busy machine does not inflate it). Both
 * outputs must be equal byte for byte.
 * Exit code: 0 done; 1 a call failed or the outputs differ; 2 usage; 3 the library or its
 * export is missing.
 */
#include <windows.h>
#include <lzexpand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "thread_time.h"

typedef int(WINAPI* ExtractFileFn)(HWND owner, LPCSTR sourceDir, LPCSTR destDir, LPCSTR fileName,
                                   LPCSTR altName);

static double Now(void) {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart / (double)frequency.QuadPart;
}

static long FileSize(const char* path) {
    FILE* f = fopen(path, "rb");
    long size;
    if (!f)
        return -1;
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fclose(f);
    return size;
}

static int SameContent(const char* a, const char* b) {
    FILE* fa = fopen(a, "rb");
    FILE* fb = fopen(b, "rb");
    int same = fa && fb;
    static char bufferA[65536], bufferB[65536];
    while (same) {
        size_t na = fread(bufferA, 1, sizeof bufferA, fa);
        size_t nb = fread(bufferB, 1, sizeof bufferB, fb);
        same = na == nb && memcmp(bufferA, bufferB, na) == 0;
        if (na == 0)
            break;
    }
    if (fa)
        fclose(fa);
    if (fb)
        fclose(fb);
    return same;
}

/* One LZCopy of lzFile into lzOut; returns its result (bytes written, or a negative code). */
static LONG ExpandOnce(const char* lzFile, const char* lzOut) {
    OFSTRUCT sourceInfo, destInfo;
    LONG copied;
    INT source = LZOpenFileA((LPSTR)lzFile, &sourceInfo, OF_READ);
    INT dest = LZOpenFileA((LPSTR)lzOut, &destInfo, OF_CREATE);
    if (source < 0 || dest < 0) {
        if (source >= 0)
            LZClose(source);
        if (dest >= 0)
            LZClose(dest);
        return -100;
    }
    copied = LZCopy(source, dest);
    LZClose(source);
    LZClose(dest);
    return copied;
}

int main(int argc, char** argv) {
    int runs, run;
    HMODULE library;
    ExtractFileFn extractFile;
    double bestExtract = 1e30, bestCopy = 1e30, cpuExtract = 0, cpuCopy = 0;
    char memberPath[MAX_PATH];
    long size;
    if (argc != 9 || (runs = atoi(argv[1])) < 1) {
        fprintf(stderr, "usage: sqwinbench RUNS DLLPATH SOURCEDIR ARCHIVE DESTDIR MEMBER LZFILE "
                        "LZOUT\n");
        return 2;
    }
    /* MFC30.DLL is found beside the library, as in the library's own tests. */
    library = LoadLibraryExA(argv[2], NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library)
        return 3;
    extractFile = (ExtractFileFn)(void*)GetProcAddress(library, "SQExtractFile");
    if (!extractFile)
        return 3;
    for (run = 0; run < runs; run++) {
        double start = Now(), cpuStart = ThreadSeconds(), took;
        LONG copied;
        if (extractFile(NULL, argv[3], argv[5], argv[4], NULL) != 1) {
            fprintf(stderr, "sqwinbench: SQExtractFile failed\n");
            return 1;
        }
        took = Now() - start;
        cpuExtract += ThreadSeconds() - cpuStart;
        if (took < bestExtract)
            bestExtract = took;
        start = Now();
        cpuStart = ThreadSeconds();
        copied = ExpandOnce(argv[7], argv[8]);
        took = Now() - start;
        cpuCopy += ThreadSeconds() - cpuStart;
        if (copied < 0) {
            fprintf(stderr, "sqwinbench: LZCopy returned %ld\n", (long)copied);
            return 1;
        }
        if (took < bestCopy)
            bestCopy = took;
    }
    snprintf(memberPath, sizeof memberPath, "%s\\%s", argv[5], argv[6]);
    size = FileSize(memberPath);
    if (size < 0 || !SameContent(memberPath, argv[8])) {
        fprintf(stderr, "sqwinbench: %s and %s differ\n", memberPath, argv[8]);
        return 1;
    }
    cpuExtract /= runs;
    cpuCopy /= runs;
    printf("%-14s %12s %10s %10s %10s %10s\n", "", "bytes", "best ms", "MB/s", "CPU ms", "MB/s");
    printf("%-14s %12ld %10.1f %10.1f %10.1f %10.1f\n", "SQExtractFile", size, bestExtract * 1e3,
           size / 1e6 / bestExtract, cpuExtract * 1e3, size / 1e6 / cpuExtract);
    printf("%-14s %12ld %10.1f %10.1f %10.1f %10.1f\n", "LZCopy", size, bestCopy * 1e3,
           size / 1e6 / bestCopy, cpuCopy * 1e3, size / 1e6 / cpuCopy);
    printf("SQExtractFile / LZCopy speed: %.2f by the best wall-clock run, %.2f by CPU time "
           "(%d runs each, taking turns)\n",
           bestCopy / bestExtract, cpuCopy / cpuExtract, runs);
    FreeLibrary(library);
    return 0;
}
