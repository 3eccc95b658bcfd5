// SPDX-License-Identifier: MIT
/*
 * explodebench: speed of the decoder as UNSQUISH.DLL builds it (the same 386 object), on an
 * imploded stream held in memory, with callbacks that only copy: what remains of
 * SQExtractFile's time once file reading, writing and the CRC-32 are taken away.
 *
 *   explodebench.exe RUNS STREAMFILE
 *
 * Runs the decoder alone, then again with the CRC-32 of every block read, as SQExtractFile
 * checks the stored bytes, so the two lines tell the check's share. For each it prints the decoded
 * size and the best run's MB/s by the wall clock, and the MB/s by this thread's CPU time over all
 * runs (the platform counts it in coarse ticks, so only the sum of many runs is telling; a busy
 * machine does not slow it down). Exit code: 0 done; 1 the stream did not decode; 2 usage or
 * unreadable file.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "archive/crc32.h"
#include "explode/explode.h"
#include "thread_time.h"

typedef struct Memory {
    const uint8_t* in;
    size_t inLeft;
    uint8_t* out;
    size_t outSize;
    int checked;
    uint32_t crc;
} Memory;

static uint32_t ReadBlock(uint8_t* buffer, uint32_t* size, void* param) {
    Memory* m = (Memory*)param;
    uint32_t n = m->inLeft < *size ? (uint32_t)m->inLeft : *size;
    memcpy(buffer, m->in, n);
    m->in += n;
    m->inLeft -= n;
    if (m->checked)
        m->crc = UpdateCrc32(buffer, n, m->crc);
    return n;
}

/* Keeps only the last block, as a file write would leave the bytes behind. */
static void WriteBlock(uint8_t* buffer, uint32_t* size, void* param) {
    Memory* m = (Memory*)param;
    memcpy(m->out, buffer, *size);
    m->outSize += *size;
}

/* Times RUNS decodings of the stream; returns 0 when one failed. */
static int TimeRuns(const uint8_t* stream, long size, int runs, int checked) {
    static uint8_t lastBlock[4096];
    static ExplodeWorkArea work;
    double best = 1e30, cpuStart, cpu;
    size_t decoded = 0;
    LARGE_INTEGER frequency;
    int run;
    QueryPerformanceFrequency(&frequency);
    cpuStart = ThreadSeconds();
    for (run = 0; run < runs; run++) {
        Memory m = {stream, (size_t)size, lastBlock, 0, checked, 0xFFFFFFFFu};
        LARGE_INTEGER start, end;
        double took;
        QueryPerformanceCounter(&start);
        if (explode(ReadBlock, WriteBlock, &work, &m) != EXPLODE_OK)
            return 0;
        QueryPerformanceCounter(&end);
        took = (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
        if (took < best)
            best = took;
        decoded = m.outSize;
    }
    cpu = (ThreadSeconds() - cpuStart) / runs;
    printf("explode%s (386 build, memory I/O): %lu bytes, best %.1f ms, %.1f MB/s; "
           "CPU time %.1f ms per run, %.1f MB/s\n",
           checked ? " + CRC-32" : "", (unsigned long)decoded, best * 1e3, decoded / 1e6 / best,
           cpu * 1e3, decoded / 1e6 / cpu);
    return 1;
}

int main(int argc, char** argv) {
    int runs;
    FILE* f;
    uint8_t* stream;
    long size;
    if (argc != 3 || (runs = atoi(argv[1])) < 1 || !(f = fopen(argv[2], "rb"))) {
        fprintf(stderr, "usage: explodebench RUNS STREAMFILE\n");
        return 2;
    }
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    stream = (uint8_t*)malloc(size > 0 ? (size_t)size : 1);
    if (!stream || fread(stream, 1, (size_t)size, f) != (size_t)size)
        return 2;
    fclose(f);
    if (!TimeRuns(stream, size, runs, 0) || !TimeRuns(stream, size, runs, 1)) {
        fprintf(stderr, "explodebench: the stream did not decode\n");
        return 1;
    }
    return 0;
}
