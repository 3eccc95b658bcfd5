// SPDX-License-Identifier: MIT
// implode_bench: compressed size and speed of every implode level on the given files, each
// checked by decoding it again. Speeds are given by the wall clock and by the process's CPU
// time, which is the fairer figure on a machine shared with other work. Then the chunked
// encoder that archives use (1 MiB chunks): its speed on one thread and on N (-j N, default
// every core) and what its cuts cost in size against the one unbroken stream. Not a test: run
// it by hand, e.g. implode_bench big.txt a.dll, or implode_bench -l 2 -j 2 big.txt.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "implode/explode_buffer.h"
#include "implode/implode.h"
#include "implode/implode_chunks.h"

namespace {

bool ReadWhole(const char* path, std::vector<uint8_t>* data) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    data->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

void PrintUsage(FILE* to) {
    std::fprintf(to, "usage: implode_bench [-l LEVEL] [-j THREADS] FILE...\n");
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Timed {
    double wall;
    double cpu;
};

// Runs f once, timed by the wall clock and by the process's CPU time.
template <typename F> Timed Time(F f) {
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    f();
    return {Seconds(start), static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC};
}

double MBps(size_t bytes, double seconds) {
    return static_cast<double>(bytes) / 1e6 / seconds;
}

} // namespace

int main(int argc, char** argv) {
    int onlyLevel = 0;
    int threads = ImplodeCores();
    int first = 1;
    while (first + 1 < argc &&
           (std::string(argv[first]) == "-l" || std::string(argv[first]) == "-j")) {
        (argv[first][1] == 'l' ? onlyLevel : threads) = std::atoi(argv[first + 1]);
        first += 2;
    }
    threads = std::max(threads, 1);
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        PrintUsage(stdout);
        return 0;
    }
    if (first >= argc || argv[first][0] == '-' ||
        (onlyLevel != 0 && (onlyLevel < IMPLODE_LEVEL_FAST || onlyLevel > IMPLODE_LEVEL_BEST)) ||
        threads > 256) {
        PrintUsage(stderr);
        return 2;
    }
    auto work = std::make_unique<ExplodeWorkArea>();
    ImplodePool pool(threads);
    std::printf("%-24s %10s %-6s %5s %10s %8s %8s %8s | %10s %8s %8s %8s\n", "file", "size", "mode",
                "level", "imploded", "ratio", "MB/s", "cpu MB/s", "chunked", "+size%", "-j1 MB/s",
                "-jN MB/s");
    std::printf("(-jN: %d thread%s)\n", threads, threads == 1 ? "" : "s");
    int failures = 0;
    for (int i = first; i < argc; ++i) {
        std::vector<uint8_t> data;
        if (!ReadWhole(argv[i], &data)) {
            std::fprintf(stderr, "implode_bench: cannot read %s\n", argv[i]);
            ++failures;
            continue;
        }
        // The decoder refuses the 4-byte stream of no data (archives store empty files), so
        // there is no round trip to time.
        if (data.empty()) {
            std::fprintf(stderr, "implode_bench: %s is empty; nothing to measure\n", argv[i]);
            continue;
        }
        int mode = ChooseLiteralMode(data.data(), data.size());
        for (int level = IMPLODE_LEVEL_FAST; level <= IMPLODE_LEVEL_BEST; ++level) {
            if (onlyLevel != 0 && level != onlyLevel) {
                continue;
            }
            ImplodeOptions o;
            o.literalMode = mode;
            o.level = level;
            std::vector<uint8_t> stream;
            Timed whole = Time([&] { Implode(data.data(), data.size(), o, &stream); });
            std::vector<uint8_t> chunked;
            Timed one = Time([&] {
                ImplodeChunked(data.data(), data.size(), o, IMPLODE_CHUNK_SIZE, nullptr, &chunked);
            });
            std::vector<uint8_t> chunkedN;
            Timed many = Time([&] {
                ImplodeChunked(data.data(), data.size(), o, IMPLODE_CHUNK_SIZE, &pool, &chunkedN);
            });
            bool ok = true;
            for (const std::vector<uint8_t>* s : {&stream, &chunked}) {
                std::vector<uint8_t> back;
                ExplodeRun run =
                    ExplodeBuffer(s->data(), s->size(), ExplodePieces(), work.get(), &back);
                ok = ok && run.result == EXPLODE_OK && back == data;
            }
            // The stream may not depend on the number of threads.
            ok = ok && chunkedN == chunked;
            failures += !ok;
            std::printf(
                "%-24s %10zu %-6s %5d %10zu %8.4f %8.1f %8.1f | %10zu %+8.3f %8.1f %8.1f%s\n",
                argv[i], data.size(), mode ? "ascii" : "binary", level, stream.size(),
                static_cast<double>(stream.size()) / static_cast<double>(data.size()),
                MBps(data.size(), whole.wall), MBps(data.size(), whole.cpu), chunked.size(),
                100.0 *
                    (static_cast<double>(chunked.size()) / static_cast<double>(stream.size()) - 1),
                MBps(data.size(), one.wall), MBps(data.size(), many.wall),
                ok ? "" : "  ROUND TRIP FAILED");
        }
    }
    return failures == 0 ? 0 : 1;
}
