// SPDX-License-Identifier: MIT
#include "lsz/image/isolated.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lsz/diagnostics.h"
#include "lsz/exit_codes.h"
#include "names/names.h"
#include "lsz/image/stage_report.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__;
// SetLimits checks both.
#define LSZ_UNDER_ASAN 1
#endif
#endif

namespace {

// Reads name as a positive decimal number; an unset or empty variable, trailing characters ("12x")
// or zero give fallback.
unsigned long Limit(const char* name, unsigned long fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == 0)
        return fallback;
    char* end;
    unsigned long n = std::strtoul(v, &end, 10);
    return *end == 0 && n > 0 ? n : fallback;
}

// Each record is a positional array, and FromJson reads the same indices, so the two must change
// together. Name fields go as arrays of byte values because nlohmann's dump throws on strings that
// are not valid UTF-8.
nlohmann::json ToJson(const StageReport& r) {
    nlohmann::json files = nlohmann::json::array();
    for (const StageReportFile& f : r.files) {
        nlohmann::json members = nlohmann::json::array();
        for (const StageReportMember& m : f.members)
            members.push_back({m.name, m.size, m.crc, m.ok, m.cause});
        files.push_back({f.source, f.target, f.section, f.line, members, f.faults});
    }
    // Names are bytes; they cross the pipe as byte values, not as text.
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    nlohmann::json j = {{"kind", r.kind},
                        {"folder", bytes(r.folder)},
                        {"listFile", bytes(r.listFile)},
                        {"settings",
                         {bytes(r.title), bytes(r.message), bytes(r.stagingName), bytes(r.cmdLine),
                          r.stagingSize, r.haveSettings}},
                        {"messages", r.messages},
                        {"command", r.command},
                        {"totals", {r.staged, r.faults, r.bytes, r.exitCode}}};
    // Patches the byte fields after the arrays are built: index 0 source, 1 target, 4 the members
    // with their name at 0, 5 the fault lines; these indices follow the push_back above.
    for (auto& f : files) {
        f[0] = bytes(f[0].get<std::string>());
        f[1] = bytes(f[1].get<std::string>());
        for (auto& m : f[4])
            m[0] = bytes(m[0].get<std::string>());
        for (auto& c : f[5])
            c = bytes(c.get<std::string>());
    }
    j["files"] = files;
    return j;
}

// The inverse of the bytes lambda in ToJson; a value that is not a byte array throws.
std::string Text(const nlohmann::json& j) {
    std::vector<uint8_t> b = j.get<std::vector<uint8_t>>();
    return std::string(b.begin(), b.end());
}

// at() throws on any missing key or index; RunStageIsolated catches that as a lost report. Files
// are appended to r->files, not put in place of it.
void FromJson(const nlohmann::json& j, StageReport* r) {
    r->kind = j.at("kind").get<std::string>();
    r->folder = Text(j.at("folder"));
    r->listFile = Text(j.at("listFile"));
    const auto& s = j.at("settings");
    r->title = Text(s.at(0));
    r->message = Text(s.at(1));
    r->stagingName = Text(s.at(2));
    r->cmdLine = Text(s.at(3));
    r->stagingSize = s.at(4).get<long>();
    r->haveSettings = s.at(5).get<bool>();
    r->messages = j.at("messages").get<std::vector<std::string>>();
    r->command = j.at("command").get<std::string>();
    const auto& t = j.at("totals");
    r->staged = t.at(0).get<int>();
    r->faults = t.at(1).get<int>();
    r->bytes = t.at(2).get<uint64_t>();
    r->exitCode = t.at(3).get<int>();
    for (const auto& f : j.at("files")) {
        StageReportFile file;
        file.source = Text(f.at(0));
        file.target = Text(f.at(1));
        file.section = f.at(2).get<std::string>();
        file.line = f.at(3).get<int>();
        for (const auto& m : f.at(4)) {
            StageReportMember member;
            member.name = Text(m.at(0));
            member.size = m.at(1).get<uint64_t>();
            member.crc = m.at(2).get<uint32_t>();
            member.ok = m.at(3).get<bool>();
            member.cause = m.at(4).get<std::string>();
            file.members.push_back(member);
        }
        for (const auto& c : f.at(5))
            file.faults.push_back(Text(c));
        r->files.push_back(file);
    }
}

// write may take fewer bytes than asked; the loop resends the rest, retries on EINTR and gives up
// on an error or a zero-byte write.
bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The soft CPU limit sends SIGXCPU at cpuSeconds, the hard limit SIGKILL two seconds later; a core
// limit of zero keeps crashing readers from leaving core files.
void SetLimits(unsigned long cpuSeconds, unsigned long memoryMb) {
    struct rlimit cpu = {cpuSeconds, cpuSeconds + 2};
    setrlimit(RLIMIT_CPU, &cpu);
    struct rlimit core = {0, 0};
    setrlimit(RLIMIT_CORE, &core);
    // A reader that waits rather than computes uses no CPU time: the clock bounds it too.
    alarm(static_cast<unsigned>(cpuSeconds * 4 + 60));
#if !defined(__SANITIZE_ADDRESS__) && !defined(LSZ_UNDER_ASAN)
    // AddressSanitizer reserves far more address space than any limit here allows.
    rlim_t bytes = static_cast<rlim_t>(memoryMb) << 20;
    // With the default of 1024 MB this is 1 << 30 bytes; allocations beyond it fail, and new then
    // throws bad_alloc, caught in the child.
    struct rlimit as = {bytes, bytes};
    setrlimit(RLIMIT_AS, &as);
#else
    (void)memoryMb;
#endif
}

} // namespace

// A function-local static, so every caller shares the same mutex.
std::shared_mutex& ForkGate() {
    static std::shared_mutex gate;
    return gate;
}

// Runs the stage in a forked child under CPU, time and memory limits. The child sends its report
// back over the pipe as JSON, and the parent turns a killed or failed child into one error line
// with LSZ_EXIT_IO.
int RunStageIsolated(const StageOptions& o) {
    unsigned long cpuSeconds = Limit("LSZ_IMAGE_CPU_SECONDS", 300);
    unsigned long memoryMb = Limit("LSZ_IMAGE_MEMORY_MB", 1024);
    int fds[2];
    if (pipe(fds) != 0) {
        ComplainArchive(o.medium, std::strerror(errno));
        return LSZ_EXIT_IO;
    }
    pid_t pid;
    {
        // fork copies only the calling thread; holding the gate exclusively means no thread that
        // takes it in shared mode is inside its section when the copy is made.
        std::unique_lock<std::shared_mutex> alone(ForkGate());
        // Anything still buffered would be copied into the child and printed twice, so it goes out
        // before the fork.
        std::fflush(stdout);
        std::fflush(stderr);
        pid = fork();
    }
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        ComplainArchive(o.medium, std::strerror(errno));
        return LSZ_EXIT_IO;
    }
    if (pid == 0) {
        close(fds[0]);
        SetLimits(cpuSeconds, memoryMb);
        StageOptions inner = o;
        // The child's copy of the options is marked in-process and, when a report is wanted,
        // points at a local report that is serialized after RunStage returns.
        inner.inProcess = true;
        StageReport report;
        if (o.report != nullptr)
            inner.report = &report;
        int code;
        try {
            code = RunStage(inner);
            if (o.report != nullptr && !WriteAll(fds[1], ToJson(report).dump()))
                code = LSZ_EXIT_IO;
        } catch (const std::bad_alloc&) {
            ComplainArchive(o.medium,
                            "more than " + std::to_string(memoryMb) + " MB of memory needed");
            code = LSZ_EXIT_IO;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips the parent's atexit handlers and static destructors inherited by the child,
        // so the streams are flushed by hand just before it.
        _exit(code);
    }
    // The parent must drop its own write end, or read would never see end of file.
    close(fds[1]);
    std::string data;
    char block[65536];
    // The pipe is drained before waitpid: a child whose report fills the pipe would block on write
    // while the parent waited for it to exit.
    for (;;) {
        ssize_t n = read(fds[0], block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(block, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Retries waitpid when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string why;
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (o.report == nullptr)
            return code;
        try {
            FromJson(nlohmann::json::parse(data), o.report);
            return code;
        } catch (const std::exception&) {
            // No parseable report: with LSZ_EXIT_IO the child failed on its own, for example on
            // bad_alloc, which sends no report; with any other code it exited but its data was cut
            // or missing.
            why = code == LSZ_EXIT_IO ? "cannot be read" : "its report was lost";
        }
    } else if (WIFSIGNALED(status) &&
               (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
        why = "stopped after " + std::to_string(cpuSeconds) +
              " s of CPU time (the image takes longer than that to read: taken as hostile)";
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        why = "stopped after " + std::to_string(cpuSeconds * 4 + 60) +
              " s without finishing (the image reader waits: taken as hostile)";
    } else if (WIFSIGNALED(status)) {
        why = "the image reader stopped on signal " + std::to_string(WTERMSIG(status)) +
              " (a damaged image, or more than " + std::to_string(memoryMb) + " MB of memory)";
    } else {
        why = "the image reader ended abnormally";
    }
    std::string line = ErrorLine(o.medium + ": " + why);
    // With a report the error goes into its messages and exit code; without one it is passed on as
    // a line.
    if (o.report != nullptr) {
        o.report->messages.push_back(line);
        o.report->exitCode = LSZ_EXIT_IO;
    } else {
        Relay(line);
    }
    return LSZ_EXIT_IO;
}
