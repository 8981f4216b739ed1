// SPDX-License-Identifier: MIT
// Forced in front of main.cpp (-include), after stub-writes.h, to build a
// variant for the cost breakdown: the newline search finds nothing, so the
// variant reads the whole input as line-echo does and sends out whole
// blocks, with no search and no work per line. x86-64's search by 64-byte
// masks is left out, for memchr's, which finds nothing here.
#include <string.h>

static inline const void *bench_stub_memchr(const void *, int, size_t)
{
    return nullptr;
}
#define memchr(p, c, n) bench_stub_memchr(p, c, n)
#undef __SSE2__
