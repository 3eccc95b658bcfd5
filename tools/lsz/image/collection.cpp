// SPDX-License-Identifier: MIT
#include "lsz/image/collection.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

// MinGW's win32 thread model has no std::thread: there the media are checked one by one.
#if defined(_GLIBCXX_HAS_GTHREADS) || !defined(__MINGW32__)
#define LSZ_HAVE_THREADS 1
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "lsz/diagnostics.h"
#include "lsz/exit_codes.h"
#include "lsz/image/isolated.h"
#include "lsz/image/medium_image.h"
#include "names/names.h"
#include "lsz/progress.h"
#include "lsz/image/stage_report.h"

namespace {

// Eight uppercase hex digits and the terminator fill the nine-byte buffer; 0x1A2B gives
// "00001A2B".
std::string Hex32(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// A file is "ok" only when it has no faults and every member is ok; a good member gives its size
// and CRC, a failed one its cause.
nlohmann::json FileJson(const StageReportFile& f) {
    bool ok = f.faults.empty();
    nlohmann::json members = nlohmann::json::array();
    for (const StageReportMember& m : f.members) {
        nlohmann::json j = {{"name", Printable(m.name)}, {"outcome", m.ok ? "ok" : "failed"}};
        if (m.ok) {
            j["size"] = m.size;
            j["crc32"] = Hex32(m.crc);
        } else {
            j["cause"] = m.cause;
            ok = false;
        }
        members.push_back(j);
    }
    nlohmann::json j = {{"source", Printable(f.source)},
                        {"section", f.section},
                        {"outcome", ok ? "ok" : "failed"},
                        {"members", members}};
    if (!f.target.empty())
        j["target"] = Printable(f.target);
    // A line of 0 means no line, so the key is left out.
    if (f.line != 0)
        j["line"] = f.line;
    if (!f.faults.empty()) {
        nlohmann::json causes = nlohmann::json::array();
        for (const std::string& c : f.faults)
            causes.push_back(Printable(c));
        j["causes"] = causes;
    }
    return j;
}

nlohmann::json MediumJson(const std::string& medium, const StageReport& r) {
    nlohmann::json j = {{"medium", Printable(medium)}};
    if (!r.kind.empty())
        j["kind"] = r.kind;
    // The folder is given only for kinds other than "directory", and only when a kind is known.
    if (r.kind != "directory" && !r.kind.empty())
        j["folder"] = Printable(r.folder);
    if (r.haveSettings) {
        j["listFile"] = Printable(r.listFile);
        j["settings"] = {{"title", Printable(r.title)},
                         {"message", Printable(r.message)},
                         {"stagingName", Printable(r.stagingName)},
                         {"stagingSize", r.stagingSize},
                         {"cmdLine", Printable(r.cmdLine)}};
    }
    nlohmann::json files = nlohmann::json::array();
    for (const StageReportFile& f : r.files)
        files.push_back(FileJson(f));
    j["files"] = files;
    // secondStage is JSON null when no command was found.
    j["secondStage"] = r.command.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.command);
    j["messages"] = r.messages;
    j["totals"] = {{"files", r.staged}, {"bytes", r.bytes}, {"faults", r.faults}};
    j["exitCode"] = r.exitCode;
    return j;
}

// Only a regular file gives a size; anything else, or a failed stat, gives 0 and adds nothing to
// the progress total.
uint64_t SizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size)
                                                               : 0;
}

} // namespace

// Without --json each medium is staged in turn and prints as it goes; with it, each is staged
// quietly into its own report, up to -j at a time, and one document is printed after all have
// finished.
int RunStageCollection(const StageOptions& o) {
    std::vector<std::string> media{o.medium};
    media.insert(media.end(), o.more.begin(), o.more.end());

    if (!o.json) {
        // Printed as each runs, one after the other, exactly as for one medium.
        int worst = LSZ_EXIT_OK;
        for (const std::string& m : media) {
            StageOptions one = o;
            one.medium = m;
            one.more.clear();
            worst = WorseExit(worst, RunStage(one));
        }
        return worst;
    }

    std::vector<StageReport> reports(media.size());
    std::vector<int> codes(media.size(), LSZ_EXIT_OK);
    // check(i) writes only reports[i] and codes[i], so threads never share a slot.
    auto check = [&](size_t i) {
        StageOptions one = o;
        one.medium = media[i];
        one.more.clear();
        one.json = false;
        one.quiet = true;
        one.report = &reports[i];
        // One medium that cannot even be read is one result; the others go on.
        int code;
        // An exception from one medium becomes an I/O code and a message in its report, so the
        // other media still run.
        try {
#ifdef LSZ_HAVE_THREADS
            // A directory is staged here, under the gate that forks wait for; an image is
            // staged in a child, forked with the gate held alone (isolated.h).
            std::shared_lock<std::shared_mutex> staging(ForkGate(), std::defer_lock);
            // The gate is locked shared only for a medium that does not look like an image.
            if (!LooksLikeImage(media[i]))
                staging.lock();
#endif
            code = RunStage(one);
        } catch (const std::exception& e) {
            reports[i].messages.push_back("lsz: " + media[i] + ": " + e.what());
            code = LSZ_EXIT_IO;
        }
        codes[i] = code;
        reports[i].exitCode = code;
    };
    uint64_t total = 0;
    for (const std::string& m : media)
        total += SizeOf(m);
    {
        Progress progress(total, o.quiet);
        uint64_t bytesDone = 0;
#ifdef LSZ_HAVE_THREADS
        // Each medium on its own thread, -j at a time; the progress line is drawn here.
        std::atomic<size_t> next{0};
        std::mutex lock;
        std::condition_variable changed;
        size_t finished = 0;
        auto work = [&] {
            // Each index is taken exactly once, from the atomic counter, and a thread stops when
            // the counter passes the last medium.
            for (size_t i; (i = next++) < media.size();) {
                check(i);
                // finished and bytesDone change only under the lock, which the drawing loop below
                // holds while it reads them.
                std::lock_guard<std::mutex> g(lock);
                ++finished;
                bytesDone += SizeOf(media[i]);
                changed.notify_all();
            }
        };
        // At least one thread and no more than there are media; for example, -j 8 with 3 media
        // gives 3 threads, and -j 0 gives 1.
        size_t threads = std::min<size_t>(std::max(o.jobs, 1), media.size());
        std::vector<std::thread> pool;
        for (size_t t = 0; t < threads; ++t)
            pool.emplace_back(work);
        {
            std::unique_lock<std::mutex> g(lock);
            while (finished < media.size()) {
                // Wakes when a medium finishes, or at least every 100 ms, and redraws the progress
                // line while holding the gate shared.
                changed.wait_for(g, std::chrono::milliseconds(100));
                std::shared_lock<std::shared_mutex> drawing(ForkGate());
                progress.Update(bytesDone);
            }
        }
        // The loop above ended after every medium finished, so the joins do not wait on work.
        for (std::thread& t : pool)
            t.join();
#else
        for (size_t i = 0; i < media.size(); ++i) {
            check(i);
            bytesDone += SizeOf(media[i]);
            progress.Update(bytesDone);
        }
#endif
    }

    nlohmann::json doc = {{"format", 1}};
    nlohmann::json list = nlohmann::json::array();
    int worst = LSZ_EXIT_OK;
    int files = 0, faults = 0;
    uint64_t bytes = 0;
    // Messages are relayed in the order the media were given, not the order they finished.
    for (size_t i = 0; i < media.size(); ++i) {
        for (const std::string& m : reports[i].messages)
            Relay(m);
        list.push_back(MediumJson(media[i], reports[i]));
        worst = WorseExit(worst, codes[i]);
        files += reports[i].staged;
        // A medium whose code is LSZ_EXIT_IO adds one fault beyond its report's own count.
        faults += reports[i].faults + (codes[i] == LSZ_EXIT_IO ? 1 : 0);
        bytes += reports[i].bytes;
    }
    doc["media"] = list;
    doc["totals"] = {{"media", media.size()},
                     {"files", files},
                     {"bytes", bytes},
                     {"faults", faults},
                     {"exitCode", worst}};
    // The whole document is printed once, indented by two spaces.
    std::printf("%s\n", doc.dump(2).c_str());
    return worst;
}
