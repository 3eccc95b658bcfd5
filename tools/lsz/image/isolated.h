// SPDX-License-Identifier: MIT
// A disk image is read by a library that was not written for hostile input in mind of bounded
// time (The Sleuth Kit takes time that grows with the square of an ISO folder's entries) nor
// of a crash: each image is staged in a child process with limits on its CPU time and memory,
// so that an image which takes too long, needs too much or crashes the reader is reported as
// such and the other media of a collection are still checked.
//
// Limits: LSZ_IMAGE_CPU_SECONDS (default 300) and LSZ_IMAGE_MEMORY_MB (default 1024).
#ifndef TOOLS_LSZ_IMAGE_ISOLATED_H
#define TOOLS_LSZ_IMAGE_ISOLATED_H

#include "lsz/cmd/media.h"

// RunStage(o) in a child process; the report, when o.report is set, comes back through a
// pipe. Returns the child's exit code, or LSZ_EXIT_IO (reported) when it was stopped.
int RunStageIsolated(const StageOptions& o);

#ifndef _WIN32
#include <shared_mutex>
// A child forked while another thread of lsz holds a lock of the C library (the time zone's,
// a stream's) finds that lock held for ever: the collection check does its other work under
// this gate, shared, and a child is forked only with the gate held alone.
std::shared_mutex& ForkGate();
#endif

#endif
