// SPDX-License-Identifier: MIT
/*
 * The CPU time the benchmarks report next to the wall clock: it does not grow when a busy
 * machine takes the processor away, though the platform counts it only in coarse ticks.
 */
#ifndef TOOLS_BENCH_WIN_THREAD_TIME_H
#define TOOLS_BENCH_WIN_THREAD_TIME_H

/* User plus kernel time of the calling thread so far, in seconds. */
double ThreadSeconds(void);

#endif
