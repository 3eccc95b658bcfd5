// SPDX-License-Identifier: MIT
#include "thread_time.h"

#include <windows.h>

double ThreadSeconds(void) {
    FILETIME created, exited, kernel, user;
    ULARGE_INTEGER k, u;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    // ULARGE_INTEGER joins the two 32-bit halves of each FILETIME into one 64-bit count.
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    // FILETIME counts 100-nanosecond units, so dividing by 1e7 gives seconds: 25,000,000 units is
    // 2.5 s.
    return (double)(k.QuadPart + u.QuadPart) / 1e7;
}
