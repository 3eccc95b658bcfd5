// SPDX-License-Identifier: MIT
// Runs a fuzz target's entry point over saved inputs, without libFuzzer, so that the
// regression fixtures and seeds replay in every tree (and under whatever sanitizers that
// tree has) as part of the normal test command.
//
// Usage: <target>_replay PATH...   each PATH a file or a directory of files (not recursive).
// A missing directory is skipped; finding no input at all is a failure, so a replay that
// silently checks nothing cannot pass.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace fs = std::filesystem;

static bool Replay(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An exact-size heap copy: reading one byte past the input is caught by the sanitizers.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : exact.get(), bytes.size());
    return true;
}

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        fs::path path(argv[i]);
        if (fs::is_directory(path)) {
            for (const auto& entry : fs::directory_iterator(path))
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
        } else if (fs::exists(path)) {
            inputs.push_back(path);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no input found to replay\n");
        return 1;
    }
    for (const fs::path& path : inputs)
        if (!Replay(path))
            return 1;
    std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
    return 0;
}
