// SPDX-License-Identifier: MIT
// The floor: the least that the writing alone costs a copier that flushes
// every line. Untimed, it loads the whole input, finds every line's end and
// grows a pipe on standard output to 1 MiB, as line-echo grows its own. Timed,
// it makes one write(2) per line straight from memory, the newline included,
// and the final extra newline with the last line, as line-echo does; nothing
// else happens between the two clock readings.
//   floor [REPORT [search]]
// writes "wall_seconds cpu_seconds" of the timed part to REPORT, after it.
// With "search" the timed part writes nothing: it finds every line's end
// again, one memchr per line from the line's start, as line-echo searches,
// which prices the search alone.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

double seconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    int fd = open("myFileIn.txt", O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return 1;
    std::vector<char> data(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t size = 0;
    for (ssize_t n; (n = read(fd, data.data() + size, data.size() - 1 - size)) > 0;)
        size += static_cast<std::size_t>(n);
    close(fd);
    data[size++] = '\n';
    std::vector<std::size_t> ends;
    for (const char *p = data.data(), *end = p + size; p < end;) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        ends.push_back(static_cast<std::size_t>(nl + 1 - data.data()));
        p = nl + 1;
    }
    struct stat out;
    if (fstat(1, &out) == 0 && S_ISFIFO(out.st_mode) && fcntl(1, F_GETPIPE_SZ) < (1 << 20))
        fcntl(1, F_SETPIPE_SZ, 1 << 20);

    const char *base = data.data();
    const bool search = argc > 2 && std::strcmp(argv[2], "search") == 0;
    double wall = seconds(CLOCK_MONOTONIC), cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
    std::size_t from = 0;
    if (search) {
        for (const char *p = base, *end = p + size; p < end; from++)
            p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))) + 1;
    } else {
        for (std::size_t to : ends) {
            if (write(1, base + from, to - from) != static_cast<ssize_t>(to - from))
                return 1;
            from = to;
        }
    }
    wall = seconds(CLOCK_MONOTONIC) - wall;
    cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    if (search && from != ends.size())
        return 1;

    if (argc > 1) {
        std::FILE *report = std::fopen(argv[1], "w");
        if (!report || std::fprintf(report, "%.6f %.6f\n", wall, cpu) < 0 || std::fclose(report) != 0)
            return 1;
    }
    return 0;
}
