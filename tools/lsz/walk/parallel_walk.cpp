// SPDX-License-Identifier: MIT
#include "lsz/walk/parallel_walk.h"

#if defined(_GLIBCXX_HAS_GTHREADS) || !defined(__MINGW32__)
// This holds on every compiler but MinGW, and on MinGW only where its thread model has gthreads.
#define LSZ_HAVE_THREADS 1
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>
#endif

bool ParallelDecodingAvailable() {
#ifdef LSZ_HAVE_THREADS
    return true;
#else
    return false;
#endif
}

#ifdef LSZ_HAVE_THREADS

// The mutex guards done, finished and stopping: done keeps each result by member index until
// Take() removes it, and finished[k] tells Take() that worker k has no more members.
struct ParallelWalk::State {
    std::string path;
    int jobs;
    Wanted wanted;
    MakeSink makeSink;
    std::mutex mutex;
    std::condition_variable ready;
    std::map<size_t, DecodedMember> done;
    std::vector<bool> finished;
    bool stopping = false;
    std::vector<std::thread> threads;

    void Work(int worker);
};

ParallelWalk::ParallelWalk(std::string path, int jobs, Wanted wanted, MakeSink makeSink)
    : state_(new State) {
    State& s = *state_;
    s.path = std::move(path);
    s.jobs = jobs;
    s.wanted = std::move(wanted);
    s.makeSink = std::move(makeSink);
    s.finished.assign(static_cast<size_t>(jobs), false);
    for (int k = 0; k < jobs; ++k) {
        // Each thread holds s by reference, which stays valid because state_ keeps it on the heap
        // and the destructor joins every thread before it goes.
        s.threads.emplace_back([&s, k] { s.Work(k); });
    }
}

ParallelWalk::~ParallelWalk() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->ready.notify_all();
    for (std::thread& t : state_->threads) {
        t.join();
    }
    // Results nobody took (the walk stopped early) go with the state; their sinks clean up.
}

void ParallelWalk::State::Work(int worker) {
    MemberStream walk;
    const bool open = walk.Open(path) == SQ_OUTCOME_OK;
    StreamMember m;
    // Every member is counted, wanted or not, so index matches the caller's index_; a worker
    // decodes only the members where index mod jobs equals its number.
    for (size_t index = 0; open && walk.Next(&m); ++index) {
        if (static_cast<int>(index % static_cast<size_t>(jobs)) != worker ||
            !wanted(index, m.header)) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // stopping is looked at only between members, so the destructor waits for at most the
            // one member each worker has in hand.
            if (stopping) {
                break;
            }
        }
        DecodedMember d;
        d.sink = makeSink(&d.sinkError);
        // A sink refused with a reason skips decoding but is still stored, so Take() hands the
        // sinkError over; a null sink with no reason decodes for checking only.
        if (d.sink || d.sinkError.empty()) {
            d.result = walk.Decode(d.sink.get());
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            done.emplace(index, std::move(d));
        }
        ready.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished[static_cast<size_t>(worker)] = true;
    }
    ready.notify_all();
}

DecodedMember ParallelWalk::Take(size_t index) {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    const size_t worker = index % static_cast<size_t>(s.jobs);
    // Only the worker that owns index is waited on: with jobs 3, index 7 waits for worker 1's
    // entry, or for worker 1 to finish.
    s.ready.wait(lock, [&] { return s.done.count(index) != 0 || s.finished[worker]; });
    auto it = s.done.find(index);
    if (it == s.done.end()) {
        // The thread's own handle on the archive failed where the caller's did not.
        DecodedMember d;
        d.result.outcome = SQ_OUTCOME_READ_FAILED;
        return d;
    }
    DecodedMember d = std::move(it->second);
    s.done.erase(it);
    return d;
}

#else

struct ParallelWalk::State {};

ParallelWalk::ParallelWalk(std::string, int, Wanted, MakeSink) {}

ParallelWalk::~ParallelWalk() = default;

DecodedMember ParallelWalk::Take(size_t) {
    DecodedMember d; // never reached: callers ask ParallelDecodingAvailable() first
    d.result.outcome = SQ_OUTCOME_READ_FAILED;
    return d;
}

#endif
