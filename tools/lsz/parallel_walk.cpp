/*
 * Decodes members on several threads. Each worker opens its own ArchiveWalk and steps through
 * every header, but decodes only the members whose index modulo jobs equals its number and that
 * wanted_ accepts. Results go into done_, keyed by index, under mutex_. Take blocks the caller
 * until that index's result arrives or its worker has finished. The destructor sets stopping_ and
 * joins every worker; without thread support no worker is started.
 */
#include "parallel_walk.h"

#if defined(_GLIBCXX_HAS_GTHREADS) || !defined(__MINGW32__)
#define LSZ_HAVE_THREADS 1
#include <thread>
#endif

bool ParallelDecodingAvailable() {
#ifdef LSZ_HAVE_THREADS
    return true;
#else
    return false;
#endif
}

ParallelWalk::ParallelWalk(std::string path, int jobs, Wanted wanted, MakeSink makeSink)
    : path_(std::move(path)), jobs_(jobs), wanted_(std::move(wanted)),
      makeSink_(std::move(makeSink)), finished_(static_cast<size_t>(jobs), false) {
#ifdef LSZ_HAVE_THREADS
    for (int k = 0; k < jobs_; ++k) {
        // The thread sits in a shared_ptr so the joining lambda can be copied, as std::function
        // requires.
        auto t = std::make_shared<std::thread>([this, k] { Work(k); });
        joiners_.push_back([t] { t->join(); });
    }
#endif
}

ParallelWalk::~ParallelWalk() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& join : joiners_) {
        join();
    }
    // Results nobody took (the walk stopped early) are dropped here; their sinks clean up.
}

void ParallelWalk::Work(int worker) {
    ArchiveWalk walk;
    const bool open = walk.Open(path_) == ARCHIVE_OK;
    MemberHeader h;
    for (size_t index = 0; open && walk.Next(&h); ++index) {
        // Skipped members still cost a header read, because the walk can only move from header to
        // header.
        if (static_cast<int>(index % static_cast<size_t>(jobs_)) != worker || !wanted_(index, h)) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checking before each decode means the destructor waits for at most the member in
            // progress.
            if (stopping_) {
                break;
            }
        }
        DecodedMember d;
        d.sink = makeSink_(&d.sinkError);
        // A null sink with an empty sinkError means count and discard. When sinkError is set, no
        // decode runs and the result keeps its default MEMBER_OK, so the caller must look at
        // sinkError.
        if (d.sink || d.sinkError.empty()) {
            d.result = walk.Decode(d.sink.get());
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.emplace(index, std::move(d));
        }
        ready_.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_[static_cast<size_t>(worker)] = true;
    }
    ready_.notify_all();
}

DecodedMember ParallelWalk::Take(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t worker = index % static_cast<size_t>(jobs_);
    // finished_ releases the wait for an index the worker never reached, because its walk ended
    // early or Open failed.
    ready_.wait(lock, [&] { return done_.count(index) != 0 || finished_[worker]; });
    auto it = done_.find(index);
    // Such a missing member is reported as a read failure.
    if (it == done_.end()) {
        DecodedMember d;
        d.result.outcome = MEMBER_READ_FAILED;
        return d;
    }
    DecodedMember d = std::move(it->second);
    done_.erase(it);
    return d;
}
