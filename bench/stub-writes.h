// SPDX-License-Identifier: MIT
// Forced in front of main.cpp (-include) to build a variant for the cost
// breakdown: every write is taken whole at once, with no system call, so
// that the variant costs what line-echo spends on all but its writes.
#define _FILE_OFFSET_BITS 64 // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#define _TIME_BITS 64        // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <unistd.h>

static inline ssize_t bench_stub_write(int, const void *p, size_t n)
{
    // The bytes must look used, or the compiler could drop what made them.
    __asm__ volatile("" : : "r"(p) : "memory");
    return static_cast<ssize_t>(n);
}
#define write(fd, p, n) bench_stub_write(fd, p, n)
