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
#ifndef LINE_ECHO_LONG_LINE
#define LINE_ECHO_LONG_LINE 256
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
constexpr size_t least_read = page;
// Whole blocks, so that their ends are the input's, and room for the least
// read beyond the part of a block that starting again keeps.
constexpr size_t span = (block + least_read + block - 1) / block * block;
static_assert(block >= 2, "a block must hold a byte and a newline");

// The longest a wait on a full output lasts before the write is tried again.
// poll answers nothing when a socket that is full stops taking bytes for
// good (its peer shuts its reading side, another holder of ours shuts its
// writing side, a datagram receiver connects elsewhere): only a write tells.
constexpr int wait_limit_ms = 1000;

// An inherited O_NONBLOCK makes write answer EAGAIN: wait instead of spinning.
// Returns poll's answer, POLLOUT where the wait reached its limit (the write
// is due then), or none where poll itself cannot be had (RLIMIT_NOFILE 0
// makes it answer EINVAL).
short wait_writable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    int r;
    do
        r = poll(&p, 1, wait_limit_ms);
    while (r < 0 && errno == EINTR);
    if (r == 0)
        return POLLOUT;
    if (r > 0)
        return p.revents;
    return 0;
}

// The pause where poll cannot wait: short at first, so that an output which
// answers poll without POLLOUT while it is only full keeps its pace; longer
// while it stays full, so that a long stall costs nothing.
constexpr long first_pause_ms = 1;
constexpr long last_pause_ms = 64;
// Twice the last pause, up to the cap.
constexpr long next_pause(long ms)
{
    return 2 * ms < last_pause_ms ? 2 * ms : last_pause_ms;
}
// The longest pause the doubling can reach is the cap, a fixed point of it:
// within the wait's limit, and under a second, as a timespec's tv_nsec must be.
constexpr long second_ms = 1000;
static_assert(0 < first_pause_ms && first_pause_ms <= last_pause_ms && next_pause(last_pause_ms) == last_pause_ms &&
                  last_pause_ms <= wait_limit_ms && last_pause_ms < second_ms,
              "every pause is at least 1 ms, at most the cap, and less than a second");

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
[[gnu::noinline]] bool write_rest(int fd, const char *p, size_t n, ssize_t w)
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
                pause_ms = next_pause(pause_ms);
            }
            continue;
        }
        return false; // a zero-byte write too: retrying it could loop forever
    }
}

// Nearly every write is taken whole at once: the loop of write_rest, kept
// out of line, is entered only where one is not.
bool write_all(int fd, const char *p, size_t n)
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

// Where the first write to a regular output lands: its size where it
// appends, since a shell's >> leaves the offset at 0 until then; -1 where
// that cannot be told.
off_t output_offset(const struct stat &output, int out)
{
    const int flags = fcntl(out, F_GETFL);
    if (flags < 0)
        return -1;
    return (flags & O_APPEND) != 0 ? output.st_size : lseek(out, 0, SEEK_CUR);
}

// Appending our own output to the file we read would feed the copy forever,
// and so would writing it ahead of where we read. Only writing over the input
// from its start is sure to end; what cannot be told counts as feeding it.
// A FIFO or pipe that is also our output never reaches its end: we hold its
// writer ourselves. Only an empty regular file is safe to append to. A device
// ends as it would as the input alone: a terminal at ^D, /dev/null at once.
bool output_feeds_input(const struct stat &input, const struct stat &output, off_t offset)
{
    if (output.st_dev != input.st_dev || output.st_ino != input.st_ino)
        return false;
    if (S_ISFIFO(input.st_mode))
        return true;
    if (!S_ISREG(input.st_mode) || input.st_size == 0)
        return false;
    return offset != 0;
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

// Where the output's block that holds p ends. blocks is where one begins,
// and p is less than a block before it or after it.
const char *end_of_block(const char *blocks, const char *p)
{
    constexpr auto size = static_cast<ptrdiff_t>(block);
    return blocks + ((p - blocks + size) / size * size);
}

// A line that fits a block goes out in one write; a longer one in pieces cut
// where the output's blocks end, so that none is over a block.
bool write_line(int fd, const char *blocks, const char *from, const char *to)
{
    if (to - from <= static_cast<ptrdiff_t>(block))
        return write_all(fd, from, static_cast<size_t>(to - from));
    while (from < to) {
        const char *const block_end = end_of_block(blocks, from);
        const char *const piece_end = block_end < to ? block_end : to;
        if (!write_all(fd, from, static_cast<size_t>(piece_end - from)))
            return false;
        from = piece_end;
    }
    return true;
}

#ifdef __SSE2__
// With SSE2 (every x86-64) the newlines of a window of 64 bytes are found at
// once, one bit each, the first byte's the lowest; a memchr per line
// mispredicts a branch or two on lines of varied length.
constexpr ptrdiff_t window = 64;

uint64_t newlines_of_window(const char *p)
{
    constexpr int lane = 16; // the bytes of one compare
    const __m128i newline = _mm_set1_epi8('\n');
    uint64_t bits = 0;
    for (int at = 0; at < window; at += lane) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
        const auto found = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
        bits |= uint64_t{found} << at;
    }
    return bits;
}
#endif

// Every line that ends in [p, end) goes out, as it is found; line is where
// the unfinished one begins.
bool write_lines(int fd, const char *blocks, const char *&line, const char *p, const char *end)
{
    for (;;) {
#ifdef __SSE2__
        // A line already long, in a window without a newline, is left to
        // memchr, faster over a long stretch; so is what is left of the read
        // short of a window.
        constexpr ptrdiff_t long_line = LINE_ECHO_LONG_LINE;
        if (end - p >= window) {
            uint64_t bits = newlines_of_window(p);
            if (bits != 0 || p - line < long_line) {
                for (; bits != 0; bits &= bits - 1) {
                    const char *const to = p + __builtin_ctzll(bits) + 1;
                    if (!write_line(fd, blocks, line, to))
                        return false;
                    line = to;
                }
                p += window;
                continue;
            }
        }
#endif
        const char *const nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (nl == nullptr)
            return true;
        if (!write_line(fd, blocks, line, nl + 1))
            return false;
        line = p = nl + 1;
    }
}

// Every line that fits in a block goes out in one write together with its
// newline; a longer one goes out as it is read, cut wherever a block of the
// output ends, so memory stays flat. shift is where in its block the output's
// first byte lands. On a read error what was read is written, cut line and all.
bool copy_lines(int in, int out, size_t shift)
{
    // Reads fill an aligned area of whole blocks, and the unfinished end of a
    // line waits just before it. The kernel copies slower to a place off its
    // alignment: into this buffer on a read, into the page cache on a write to
    // a file. Pieces cut where the output's blocks end land aligned there,
    // also where the output began mid-block (appended to a file of odd size);
    // pieces of a block counted from the line's own start would not.
    // No write carries more than a block: a datagram or SOCK_SEQPACKET socket
    // takes each write as one message, and refuses one larger than its buffer.
    alignas(page) static char buf[lead + span];
    char *const area = buf + lead;
    // A block of the output begins here: each byte of the area is as far past
    // it, in whole blocks and the rest, as the byte will be in the output.
    const char *const blocks = area - shift;
    const char *line = area; // the unfinished line, up to area + at
    size_t at = 0;           // how much of the area is read
    for (;;) {
        if (at > span - least_read) { // not at + least_read > span: no sum that could wrap
            // Start again near the front, each byte where it was in its
            // block. What is held is less than a block (see below): the
            // lead before the area has room for it.
            const size_t kept = at % block;
            const size_t held = static_cast<size_t>(area + at - line);
            memmove(area + kept - held, line, held);
            line = area + kept - held;
            at = kept;
        }
        const ssize_t n = read_some(in, area + at, span - at);
        if (n < 0) {
            write_line(out, blocks, line, area + at);
            return false;
        }
        if (n == 0) {
            area[at] = '\n'; // the one further newline, after the last line
            return write_line(out, blocks, line, area + at + 1);
        }
        const char *const read_from = area + at;
        at += static_cast<size_t>(n);
        if (!write_lines(out, blocks, line, read_from, area + at))
            return false;
        // An unfinished line that has reached a block goes out up to the
        // last block end read: it is never held back by a whole block.
        if (area + at - line >= static_cast<ptrdiff_t>(block)) {
            const char *const last_end = blocks + ((shift + at) / block * block);
            if (!write_line(out, blocks, line, last_end))
                return false;
            line = last_end;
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
    struct stat input;
    if (in < 0 || fstat(in, &input) != 0 || S_ISDIR(input.st_mode)) {
        write_all(STDOUT_FILENO, open_failure, sizeof open_failure - 1);
        return 1;
    }
    struct stat output;
    // Refused without a word: a message could go into the input itself, and
    // nothing is ever written to standard error.
    if (fstat(STDOUT_FILENO, &output) != 0)
        return 1;
    const off_t offset = S_ISREG(output.st_mode) ? output_offset(output, STDOUT_FILENO) : 0;
    if (output_feeds_input(input, output, offset))
        return 1;
    if (S_ISFIFO(output.st_mode))
        grow_pipe(STDOUT_FILENO);
    // A longer read-ahead window: measurably faster even from the page cache.
    posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Where the output cannot tell its offset, its blocks are taken to begin
    // where the copy does.
    const size_t shift = offset > 0 ? static_cast<size_t>(offset % static_cast<off_t>(block)) : 0;
    const bool copied = copy_lines(in, STDOUT_FILENO, shift);
    close(in);
    return copied ? 0 : 1;
}
