// SPDX-License-Identifier: MIT
// A throw-away directory tree for extracting hostile archives onto real files through the
// POSIX platform layer, with what it takes to show that a call stayed inside its
// destination and released what it opened:
//   ROOT/src/SETUP.LSZ     the archive
//   ROOT/dest/stage/       the destination, one level below ROOT/dest so that a name that
//                          climbs out of it would land where the listing sees it
#ifndef UNSQUISH_TESTS_HOSTILE_SANDBOX_H
#define UNSQUISH_TESTS_HOSTILE_SANDBOX_H

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive_builder.h"
#include "archive/posix_system.h"

class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& root() const { return root_; }
    std::string dest() const { return root_ + "/dest/stage"; }
    std::string destFile(const std::string& name) const { return dest() + "/" + name; }

    void WriteArchive(const Bytes& archive);
    // SqExtract of SETUP from src into dest/stage; messages are collected.
    int32_t Extract(const char* altName = nullptr);

    // Every file and link below the root, as paths relative to it ("dest/stage/A.TXT").
    std::set<std::string> Listing() const;
    std::string Read(const std::string& path) const;

    std::vector<std::pair<SqOutcome, std::string>> messages;

  private:
    std::string root_;
    PosixSystem posix_;
};

// Open file descriptors of this process.
int OpenDescriptorCount();

#endif
