// SPDX-License-Identifier: MIT
// A library for LD_PRELOAD that does what a time faker does to every
// program it is loaded into: on loading, it opens a file of its own, which
// takes the lowest free descriptor (1, where standard output is closed),
// without O_CLOEXEC, so that what the program starts inherits it (strace's
// program, when strace loads it too), and maps memory; at exit it unmaps it. The behaviour tests run under it
// (the "preloaded" test), since a packager's build may run them so.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const size_t area_size = 4096;
void *area = MAP_FAILED;

__attribute__((constructor)) void loaded()
{
    const char *path = getenv("LINE_ECHO_PRELOAD_FILE");
    // Kept open, as such a library keeps its own file, until the program ends.
    open(path != nullptr ? path : "/dev/null", O_RDWR | O_CREAT, 0600);
    area = mmap(nullptr, area_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

__attribute__((destructor)) void unloaded()
{
    if (area != MAP_FAILED) {
        munmap(area, area_size);
    }
}

} // namespace
