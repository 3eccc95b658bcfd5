// SPDX-License-Identifier: MIT
// implode_bench: compressed size and speed of every implode level on the given files, each
// checked by decoding it again. Speeds are given by the wall clock and by the process's CPU
// time, which is the fairer figure on a machine shared with other work. Not a test: run it
// by hand, e.g. implode_bench big.txt a.dll, or implode_bench -l 2 big.txt for one level.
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
    std::fprintf(to, "usage: implode_bench [-l LEVEL] FILE...\n");
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    int onlyLevel = 0;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "-l") {
        onlyLevel = std::atoi(argv[2]);
        first = 3;
    }
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        PrintUsage(stdout);
        return 0;
    }
    if (first >= argc || argv[first][0] == '-' ||
        (onlyLevel != 0 && (onlyLevel < IMPLODE_LEVEL_FAST || onlyLevel > IMPLODE_LEVEL_BEST))) {
        PrintUsage(stderr);
        return 2;
    }
    auto work = std::make_unique<ExplodeWorkArea>();
    std::printf("%-24s %10s %-6s %5s %10s %8s %8s %8s\n", "file", "size", "mode", "level",
                "imploded", "ratio", "MB/s", "cpu MB/s");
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
            auto start = std::chrono::steady_clock::now();
            std::clock_t cpuStart = std::clock();
            Implode(data.data(), data.size(), o, &stream);
            double s = Seconds(start);
            double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
            std::vector<uint8_t> back;
            ExplodeRun run =
                ExplodeBuffer(stream.data(), stream.size(), ExplodePieces(), work.get(), &back);
            bool ok = run.result == EXPLODE_OK && back == data;
            failures += !ok;
            std::printf("%-24s %10zu %-6s %5d %10zu %8.4f %8.1f %8.1f%s\n", argv[i], data.size(),
                        mode ? "ascii" : "binary", level, stream.size(),
                        static_cast<double>(stream.size()) / static_cast<double>(data.size()),
                        static_cast<double>(data.size()) / 1e6 / s,
                        static_cast<double>(data.size()) / 1e6 / cpu,
                        ok ? "" : "  ROUND TRIP FAILED");
        }
    }
    return failures == 0 ? 0 : 1;
}
