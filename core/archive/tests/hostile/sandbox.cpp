// SPDX-License-Identifier: MIT
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/extract.h"

namespace fs = std::filesystem;

// Installed as the POSIX layer's onReport with the Sandbox as user, so every report lands in
// messages in the order it was made.
static void Collect(void* user, SqOutcome outcome, const char* subject) {
    static_cast<Sandbox*>(user)->messages.push_back({outcome, subject});
}

Sandbox::Sandbox() {
    // mkdtemp rewrites the six X characters in place, so the pattern has to be a writable array
    // and not a string literal.
    char pattern[] = "/tmp/sqhostileXXXXXX";
    if (!mkdtemp(pattern))
        ADD_FAILURE() << "cannot make a temporary directory";
    root_ = pattern;
    fs::create_directories(root_ + "/src");
    // dest() is ROOT/dest/stage, and create_directories makes ROOT/dest on the way.
    fs::create_directories(dest());
    InitPosixSystem(&posix_);
    posix_.onReport = Collect;
    posix_.user = this;
}

Sandbox::~Sandbox() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ignored);
}

void Sandbox::WriteArchive(const Bytes& archive) {
    std::ofstream(root_ + "/src/SETUP.LSZ", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(archive.data()), (std::streamsize)archive.size());
}

int32_t Sandbox::Extract(const char* altName) {
    std::string src = root_ + "/src";
    std::string dst = dest();
    // With the base name SETUP and src as the source directory, the archive looked for is the one
    // WriteArchive left at src/SETUP.LSZ.
    return SqExtract(&posix_.sys, src.c_str(), dst.c_str(), "SETUP", altName);
}

std::set<std::string> Sandbox::Listing() const {
    std::set<std::string> found;
    // Plain directories are left out, but a link is kept even when it points to a directory, so a
    // planted link always shows.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        if (!entry.is_directory() || entry.is_symlink())
            found.insert(fs::relative(entry.path(), root_).string());
    return found;
}

std::string Sandbox::Read(const std::string& path) const {
    std::ifstream in(root_ + "/" + path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int OpenDescriptorCount() {
    int n = 0;
    // The iterator holds a descriptor of its own while it counts, so only the difference between
    // two calls means anything.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}
