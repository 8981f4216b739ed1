// SPDX-License-Identifier: MIT
// For the hardening packaging check, which compiles it with the build's own
// flags (hardening.sh says what it shows).
#include <string.h>
char d[8];
void f(const char *s, unsigned long n)
{
    memmove(d + 1, s, n);
}
void g(unsigned long n)
{
    volatile char big[1 << 16];
    big[n] = 0;
}
