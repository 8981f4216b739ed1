// SPDX-License-Identifier: MIT
// An exhaustive check of line-echo's search of 64 bytes at a time
// (newlines_of_window in main.cpp, which class Newlines walks), against a plain loop over the bytes. Each
// compare is of one byte with LF, and a window is four compares of 16 bytes
// each: so every byte value at every position of a window, at every offset
// from an aligned address, among bytes that are all LF or none, and every
// pattern of LFs in each 16 bytes, is every case there is.
// usage: line-echo-window (exit 0: all agree; 1: one did not, said; 77: no
// such search on this machine)
#define main program_main
#include "main.cpp"
#undef main

#include <stdio.h>

#ifdef __SSE2__
namespace {

uint64_t newlines_by_byte(const char *p)
{
    uint64_t bits = 0;
    for (int i = 0; i < window; ++i)
        if (p[i] == '\n')
            bits |= uint64_t{1} << i;
    return bits;
}

alignas(64) char buffer[window + 64];
unsigned long long windows = 0;

bool agrees(const char *p, const char *what)
{
    ++windows;
    const uint64_t got = newlines_of_window(p), want = newlines_by_byte(p);
    if (got == want)
        return true;
    printf("FAILED: %s: the newlines of the window are %016llx, where its bytes have %016llx\n", what,
           static_cast<unsigned long long>(got), static_cast<unsigned long long>(want));
    return false;
}

} // namespace

int main()
{
    char what[128];
    for (int offset = 0; offset < 16; ++offset) {
        char *const p = buffer + offset;
        const char fillers[] = {'\n', 'a'};
        for (const char others : fillers)
            for (int at = 0; at < window; ++at)
                for (int value = 0; value < 256; ++value) {
                    memset(p, others, window);
                    p[at] = static_cast<char>(value);
                    snprintf(what, sizeof what, "byte %d at %d, the others %s, offset %d", value, at,
                             others == '\n' ? "LF" : "not", offset);
                    if (!agrees(p, what))
                        return 1;
                }
        for (int lane = 0; lane < window; lane += 16)
            for (unsigned pattern = 0; pattern < 1u << 16; ++pattern) {
                // The bytes that are no LF take other values in turn.
                for (int i = 0; i < window; ++i) {
                    const auto other = static_cast<char>((pattern * 7 + static_cast<unsigned>(i) * 13) & 0xff);
                    p[i] = other == '\n' ? '\v' : other;
                }
                for (int i = 0; i < 16; ++i)
                    if ((pattern >> i & 1) != 0)
                        p[lane + i] = '\n';
                snprintf(what, sizeof what, "LFs %04x at bytes %d to %d, offset %d", pattern, lane, lane + 15, offset);
                if (!agrees(p, what))
                    return 1;
            }
    }
    printf("the search of 64 bytes at a time agrees with a loop over the bytes in all %llu windows\n", windows);
    return 0;
}
#else
int main()
{
    printf("SKIP: this machine has no search of 64 bytes at a time (no SSE2)\n");
    return 77;
}
#endif
