// SPDX-License-Identifier: MIT
// line-echo: copies myFileIn.txt from the working directory to standard
// output a line at a time, each line that fits a block in one write, and
// ends the output with one further newline.

// Files past 2 GiB must open and read on 32-bit systems too, and a file or
// pipe dated after January 2038 (or before December 1901) must still pass
// fstat there: with a 32-bit time_t the C library answers EOVERFLOW for it.
// The names are the C library's own switches, reserved for just this; glibc
// takes 64-bit time (2.34 on) only together with 64-bit offsets, and a C
// library that has 64-bit time anyway ignores the second.
#define _FILE_OFFSET_BITS 64 // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#define _TIME_BITS 64        // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
// The C headers, and nothing of the C++ library: the same source then builds
// with a C library that has no C++ library beside it.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#ifndef LINE_ECHO_BLOCK
#define LINE_ECHO_BLOCK (size_t{128} * 1024)
#endif

namespace {

constexpr char input_name[] = "myFileIn.txt";
constexpr char open_failure[] = "Sorry I could not open the input file.\n";
constexpr size_t block = LINE_ECHO_BLOCK;
// The largest page of any target: ppc64el's, and arm64's and mips64el's at
// most. A buffer aligned to it is page-aligned whatever the kernel's page
// size, at no cost: it is zero-filled memory, not part of the file.
constexpr size_t page = size_t{64} * 1024;
// Room for the unfinished end of a line before the read area, in whole pages.
constexpr size_t lead = (block + page - 1) / page * page;
// A pipe in packet mode hands out one packet a read and drops what does not
// fit, and /dev/kmsg refuses a read shorter than its next record, so no read
// asks for less than either can be: a packet is a pipe buffer, one page; a
// record is at most the kernel's CONSOLE_EXT_LOG_MAX, 8 KiB.
constexpr size_t record = page;
// Whole blocks, so that their ends are the input's, and room for a record
// beyond the part of a block that starting again keeps.
constexpr size_t span = (block + record + block - 1) / block * block;
static_assert(block >= 2, "a block must hold a byte and a newline");

// An inherited O_NONBLOCK makes write answer EAGAIN: wait instead of spinning.
// Returns poll's answer, or none where poll itself cannot be had
// (RLIMIT_NOFILE 0 makes it answer EINVAL).
short wait_writable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    int r;
    do
        r = poll(&p, 1, -1);
    while (r < 0 && errno == EINTR);
    if (r > 0)
        return p.revents;
    return 0;
}

// The pause where poll cannot wait: short at first, so that an output which
// answers poll without POLLOUT while it is only full keeps its pace; longer
// while it stays full, so that a long stall costs nothing.
constexpr long first_pause_ms = 1;
constexpr long last_pause_ms = 64;

void pause_for(long ms)
{
    const timespec pause{0, ms * 1000 * 1000};
    nanosleep(&pause, nullptr); // cut short by a signal, it has done its part
}

// Stop and continue can end a blocking call with EINTR even with no handler
// installed, and leave a pipe write short: both mean "go on", never "failed".
// EAGAIN never means "failed" either: an answer without POLLOUT is no sign
// that the output will not drain (a socket with time stamps in its error
// queue answers POLLERR, a FIFO whose reader left may get another, a pty
// master whose slave closed may see it opened again), and only a write tells
// that a reader has gone. w is what the first write of p answered.
bool write_rest(int fd, const char *p, size_t n, ssize_t w)
{
    long pause_ms = first_pause_ms; // the next pause, if the output stays full
    for (;; w = write(fd, p, n)) {
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            pause_ms = first_pause_ms;
            if (n == 0)
                return true;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const short ready = wait_writable(fd);
            if ((ready & POLLNVAL) != 0)
                return false;
            if ((ready & POLLOUT) == 0) {
                pause_for(pause_ms);
                pause_ms = pause_ms < last_pause_ms ? 2 * pause_ms : last_pause_ms;
            }
            continue;
        }
        return false; // a zero-byte write too: retrying it could loop forever
    }
}

// Nearly every write is taken whole at once, so the loop above stays out of
// the way of the one call per line: on short lines to /dev/null, passing
// through it cost about 3 % of line-echo's CPU time.
inline bool write_all(int fd, const char *p, size_t n)
{
    if (n == 0)
        return true;
    const ssize_t w = write(fd, p, n);
    return w == static_cast<ssize_t>(n) || write_rest(fd, p, n, w);
}

ssize_t read_some(int fd, char *p, size_t n)
{
    ssize_t r;
    do
        r = read(fd, p, n);
    while (r < 0 && errno == EINTR);
    return r;
}

// Appending our own output to the file we read would feed the copy forever,
// and so would writing it ahead of where we read. Only writing over the input
// from its start is sure to end; what cannot be told counts as feeding it.
// A FIFO or pipe that is also our output never reaches its end: we hold its
// writer ourselves. Only an empty regular file is safe to append to. A device
// ends as it would as the input alone: a terminal at ^D, /dev/null at once.
bool output_feeds_input(const struct stat &in, const struct stat &o, int out)
{
    if (o.st_dev != in.st_dev || o.st_ino != in.st_ino)
        return false;
    if (S_ISFIFO(in.st_mode))
        return true;
    if (!S_ISREG(in.st_mode) || in.st_size == 0)
        return false;
    const int flags = fcntl(out, F_GETFL);
    return flags < 0 || (flags & O_APPEND) != 0 || lseek(out, 0, SEEK_CUR) != 0;
}

// In a pipe of the default 64 KiB a writer of long lines is put to sleep and
// woken again sixteen times per MiB. 1 MiB is what an unprivileged process
// may ask for by default; a refusal only leaves the pipe as it was.
void grow_pipe(int fd)
{
#ifdef F_SETPIPE_SZ
    constexpr int want = 1 << 20;
    const int size = fcntl(fd, F_GETPIPE_SZ);
    if (size >= 0 && size < want)
        fcntl(fd, F_SETPIPE_SZ, want);
#else
    (void)fd;
#endif
}

// A line longer than a block goes out in pieces cut where the input's blocks
// end; cut is where the block that holds its end begins, so only the piece
// before it can be of an earlier block, and neither piece is over a block.
bool write_line(int fd, const char *from, const char *to, const char *cut)
{
    if (static_cast<size_t>(to - from) > block && from < cut) {
        if (!write_all(fd, from, static_cast<size_t>(cut - from)))
            return false;
        from = cut;
    }
    return write_all(fd, from, static_cast<size_t>(to - from));
}

// The lines that end in [scan, stop), inside the block that begins at first.
bool write_lines(int fd, const char *&line, const char *scan, const char *stop, const char *first)
{
#ifdef __SSE2__
    // One memchr per line mispredicts a branch or two on lines of varied
    // length: on short lines it was the largest part of what line-echo
    // spends beyond its writes, three times its reads. With SSE2 (every
    // x86-64) the newlines of 64 bytes are found at once, as bits, and the
    // lines taken from them one by one. memchr, several times faster over
    // a long stretch, keeps the rest of a line already long, the end of a
    // block, and every other target.
    constexpr ptrdiff_t lane = 16;  // the bytes of one compare
    constexpr ptrdiff_t width = 64; // one bit each
    constexpr ptrdiff_t long_line = 256;
    const __m128i newline = _mm_set1_epi8('\n');
    for (; stop - scan >= width; scan += width) {
        uint64_t bits = 0;
        for (ptrdiff_t at = 0; at < width; at += lane) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scan + at));
            const auto found = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
            bits |= uint64_t{found} << at;
        }
        if (bits == 0 && scan - line >= long_line) {
            const char *const nl = static_cast<const char *>(memchr(scan, '\n', static_cast<size_t>(stop - scan)));
            if (nl == nullptr)
                return true;
            if (!write_line(fd, line, nl + 1, first))
                return false;
            line = nl + 1;
            scan = line - width; // the next 64 bytes begin after it
            continue;
        }
        for (; bits != 0; bits &= bits - 1) {
            const char *const to = scan + __builtin_ctzll(bits) + 1;
            if (!write_line(fd, line, to, first))
                return false;
            line = to;
        }
    }
#endif
    while (const char *nl = static_cast<const char *>(memchr(scan, '\n', static_cast<size_t>(stop - scan)))) {
        if (!write_line(fd, line, nl + 1, first))
            return false;
        line = scan = nl + 1;
    }
    return true;
}

// Once the unfinished line cannot fit a block with its newline, what it has
// of the blocks read goes out at once: the rest of the block before, and
// this block when it is read to its end and the line has all of it.
bool write_held(int fd, const char *&line, const char *first, const char *stop)
{
    if (stop - line < static_cast<ptrdiff_t>(block))
        return true;
    if (line < first) {
        if (!write_all(fd, line, static_cast<size_t>(first - line)))
            return false;
        line = first;
    }
    if (stop - first == static_cast<ptrdiff_t>(block)) {
        if (!write_all(fd, first, block))
            return false;
        line = stop;
    }
    return true;
}

// Every line that fits in a block goes out in one write together with its
// newline; a longer one goes out as it is read, cut wherever a block of the
// input ends, so memory stays flat. On a read error what was read is
// written, cut line and all.
bool copy_lines(int in, int out)
{
    // Reads fill an aligned area of whole blocks, and the unfinished end of a
    // line waits just before it. On x86-64 the kernel copies several times
    // slower to a place one byte off its alignment (whether to a cache line,
    // 4 KiB or 64 KiB makes no difference): into this buffer on a read, into
    // the page cache on a write to a file. Pieces cut where the input's blocks
    // end land aligned in an output written from its start; pieces of a block
    // counted from the line's own start would not.
    // No write carries more than a block: a datagram or SOCK_SEQPACKET socket
    // takes each write as one message, and refuses one larger than its buffer.
    alignas(page) static char buf[lead + span];
    char *const area = buf + lead;
    const char *line = area; // the unfinished line, up to area + at
    size_t at = 0;           // how much of the area is read
    for (;;) {
        if (at + record > span) {
            // Start again near the front, the block's end where it was.
            const size_t kept = at % block;
            const size_t held = static_cast<size_t>(area + at - line);
            memmove(area + kept - held, line, held);
            line = area + kept - held;
            at = kept;
        }
        const ssize_t n = read_some(in, area + at, span - at);
        const char *const begun = area + (at / block * block); // the block being read
        if (n < 0) {
            write_line(out, line, area + at, begun);
            return false;
        }
        if (n == 0) {
            area[at] = '\n';
            return write_line(out, line, area + at + 1, begun);
        }
        const char *scan = area + at;
        const char *const end = scan + n;
        at += static_cast<size_t>(n);
        for (const char *first = begun; scan < end; first += block) {
            const char *const last = first + block;
            const char *const stop = end < last ? end : last;
            if (!write_lines(out, line, scan, stop, first) || !write_held(out, line, first, stop))
                return false;
            scan = stop;
        }
    }
}

} // namespace

int main()
{
    int in;
    do
        in = open(input_name, O_RDONLY | O_CLOEXEC);
    while (in < 0 && errno == EINTR);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        write_all(STDOUT_FILENO, open_failure, sizeof open_failure - 1);
        return 1;
    }
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) != 0 || output_feeds_input(st, out, STDOUT_FILENO))
        return 1;
    if (S_ISFIFO(out.st_mode))
        grow_pipe(STDOUT_FILENO);
    // A longer read-ahead window: measurably faster even from the page cache.
    posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    const bool copied = copy_lines(in, STDOUT_FILENO);
    close(in);
    return copied ? 0 : 1;
}
