// SPDX-License-Identifier: MIT
// line-echo: copies myFileIn.txt from the working directory to standard
// output a line at a time, and ends the output with one further newline.

// Files past 2 GiB must open and read on 32-bit systems too, and a file or
// pipe dated after January 2038 (or before December 1901) must still pass
// fstat there: with a 32-bit time_t the C library answers EOVERFLOW for it.
// The names are the C library's own switches, reserved for just this; glibc
// takes 64-bit time only together with 64-bit offsets, and a C library that
// has 64-bit time anyway ignores the second.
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

// The build names both (CMakeLists.txt): the read block, the largest write;
// and how long a line grows before its newline is left to memchr.
#if !defined(LINE_ECHO_BLOCK) || !defined(LINE_ECHO_LONG_LINE)
#error "build with LINE_ECHO_BLOCK and LINE_ECHO_LONG_LINE defined, as CMakeLists.txt does"
#endif

namespace {

constexpr char input_name[] = "myFileIn.txt";
constexpr char open_failure[] = "Sorry I could not open the input file.\n";
constexpr size_t block = LINE_ECHO_BLOCK;
// The largest page of any target (cmake/targets.txt). A buffer aligned to
// it is page-aligned whatever the kernel's page size, at no cost: it is
// zero-filled memory, not part of the file.
constexpr size_t largest_page = size_t{64} * 1024;
// Room for the unfinished end of a line before the read area, in whole pages.
constexpr size_t lead = (block + largest_page - 1) / largest_page * largest_page;
// A pipe in packet mode hands out one packet a read and drops what does not
// fit, and /dev/kmsg refuses a read shorter than its next record, so no read
// asks for less than either can be: a packet is a pipe buffer, one page; a
// record is at most the kernel's CONSOLE_EXT_LOG_MAX, 8 KiB.
constexpr size_t least_read = largest_page;
// Whole blocks, so that their ends are the input's, and room for the least
// read beyond the part of a block that starting again keeps.
constexpr size_t span = (block + least_read + block - 1) / block * block;
static_assert(block >= 2, "a block must hold a byte and a newline");

// The longest a wait on a full output lasts before the write is tried again.
// poll answers nothing when a socket that is full stops taking bytes for
// good (its peer shuts its reading side, another holder of ours shuts its
// writing side, a datagram receiver connects elsewhere): only a write tells.
constexpr int wait_limit_ms = 1000;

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

// An inherited O_NONBLOCK makes write answer EAGAIN: this waits instead of
// spinning, until the output may take more or the wait reaches its limit;
// where poll cannot wait, it pauses, pause_ms, and doubles the next pause.
// An answer without POLLOUT is no sign that the output will not drain (a
// socket with time stamps in its error queue answers POLLERR, a FIFO whose
// reader left may get another, a pty master whose slave closed may see it
// opened again): the write after the wait tells. False where the output is
// no descriptor at all (POLLNVAL).
bool wait_for_room(int fd, long &pause_ms)
{
    pollfd p{fd, POLLOUT, 0};
    int r;
    do
        r = poll(&p, 1, wait_limit_ms);
    while (r < 0 && errno == EINTR);
    if (r > 0 && (p.revents & POLLNVAL) != 0)
        return false;
    // poll fails outright where it cannot be had (RLIMIT_NOFILE 0 makes it
    // answer EINVAL); r == 0 is the limit, after which the write is due.
    if (r < 0 || (r > 0 && (p.revents & POLLOUT) == 0)) {
        const timespec pause{0, pause_ms * 1000 * 1000};
        nanosleep(&pause, nullptr); // cut short by a signal, it has done its part
        pause_ms = next_pause(pause_ms);
    }
    return true;
}

// Stop and continue can end a blocking call with EINTR even with no handler
// installed, and leave a pipe write short: both mean "go on", never "failed";
// so does EAGAIN, once the output has been waited on. first is what the
// first write of p answered.
[[gnu::noinline]] bool write_rest(int fd, const char *p, size_t n, ssize_t first)
{
    long pause_ms = first_pause_ms; // the next pause, if the output stays full
    for (ssize_t w = first;; w = write(fd, p, n)) {
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            pause_ms = first_pause_ms;
            if (n == 0)
                return true;
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for_room(fd, pause_ms))
                return false;
        } else {
            return false; // a zero-byte write too: retrying it could loop forever
        }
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

// The rule of every write: a line that fits a block goes out in one write,
// its newline with it; a longer one in pieces cut where the output's blocks
// end, so that none is over a block (a datagram or SOCK_SEQPACKET socket
// takes each write as one message, and refuses one larger than its buffer),
// and each lands on whole blocks of a file.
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

// The newlines of a read, one at a time, in order.
#ifdef __SSE2__
// With SSE2 (every x86-64) the newlines of a window of 64 bytes are found at
// once, one bit each, the first byte's the lowest, in place of a call and its
// branches per line.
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

// A line already long, in a window without a newline, is left to memchr,
// faster over a long stretch; so is the end of the read short of a window.
class Newlines {
  public:
    Newlines(const char *from, const char *to) : next_window(from), end(to) {}

    // The next newline, or none; line is where the unfinished line begins.
    const char *next(const char *line)
    {
        for (;;) {
            if (bits != 0) {
                const char *const nl = found_in + __builtin_ctzll(bits);
                bits &= bits - 1;
                return nl;
            }
            if (end - next_window >= window) {
                const uint64_t found = newlines_of_window(next_window);
                if (found != 0 || next_window - line < long_line) {
                    found_in = next_window;
                    bits = found;
                    next_window += window;
                    continue;
                }
            }
            const char *const nl =
                static_cast<const char *>(memchr(next_window, '\n', static_cast<size_t>(end - next_window)));
            if (nl != nullptr)
                next_window = nl + 1;
            return nl;
        }
    }

  private:
    static constexpr ptrdiff_t long_line = LINE_ECHO_LONG_LINE;
    const char *found_in = nullptr; // the window whose newlines bits holds
    uint64_t bits = 0;              // those not yet given
    const char *next_window;
    const char *const end;
};
#else
class Newlines {
  public:
    Newlines(const char *begin, const char *to) : from(begin), end(to) {}

    const char *next(const char * /* line */)
    {
        const char *const nl = static_cast<const char *>(memchr(from, '\n', static_cast<size_t>(end - from)));
        if (nl != nullptr)
            from = nl + 1;
        return nl;
    }

  private:
    const char *from;
    const char *const end;
};
#endif

// Every line that ends in [from, end) goes out, as it is found; line is
// where the unfinished one begins.
bool write_lines(int fd, const char *blocks, const char *&line, const char *from, const char *end)
{
    Newlines newlines(from, end);
    while (const char *const nl = newlines.next(line)) {
        if (!write_line(fd, blocks, line, nl + 1))
            return false;
        line = nl + 1;
    }
    return true;
}

// Makes room for the next read: what of the area was read moves back near
// its front, each byte where it was in its block, the unfinished line with
// it. That line is less than a block (copy_lines writes out the rest), so
// the lead before the area has room for it. Returns how much of the area now
// counts as read.
size_t start_again(char *area, const char *&line, size_t filled)
{
    const size_t in_block = filled % block;
    const size_t held = static_cast<size_t>(area + filled - line);
    memmove(area + in_block - held, line, held);
    line = area + in_block - held;
    return in_block;
}

// Copies the input to the output, each line as it is read, so memory stays
// flat. shift is where in its block the output's first byte lands. On a read
// error what was read is written, cut line and all.
bool copy_lines(int in, int out, size_t shift)
{
    // Reads fill an aligned area of whole blocks, and the unfinished end of a
    // line waits just before it. The kernel copies slower to a place off its
    // alignment: into this buffer on a read, into the page cache on a write to
    // a file. Pieces cut where the output's blocks end land aligned there,
    // also where the output began mid-block (appended to a file of odd size).
    alignas(largest_page) static char buf[lead + span];
    char *const area = buf + lead;
    // A block of the output begins here: each byte of the area is as far past
    // it, in whole blocks and the rest, as the byte will be in the output.
    const char *const blocks = area - shift;
    const char *line = area; // the unfinished line, up to area + filled
    size_t filled = 0;       // how much of the area has been read
    for (;;) {
        if (span - filled < least_read)
            filled = start_again(area, line, filled);
        const ssize_t n = read_some(in, area + filled, span - filled);
        if (n < 0) {
            // The read error decides the status, whatever this write answers.
            (void)write_line(out, blocks, line, area + filled);
            return false;
        }
        if (n == 0) {
            area[filled] = '\n'; // the one further newline, after the last line
            return write_line(out, blocks, line, area + filled + 1);
        }
        const char *const read_from = area + filled;
        filled += static_cast<size_t>(n);
        if (!write_lines(out, blocks, line, read_from, area + filled))
            return false;
        // An unfinished line that has reached a block goes out up to the
        // last block end read: it is never held back by a whole block.
        if (area + filled - line >= static_cast<ptrdiff_t>(block)) {
            const char *const last_end = blocks + ((shift + filled) / block * block);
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
        // Status 1 however the message fares: the input is what failed.
        (void)write_all(STDOUT_FILENO, open_failure, sizeof open_failure - 1);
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
    // A longer read-ahead window, for a file read front to back.
    posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Where the output cannot tell its offset, its blocks are taken to begin
    // where the copy does.
    const size_t shift = offset > 0 ? static_cast<size_t>(offset % static_cast<off_t>(block)) : 0;
    const bool copied = copy_lines(in, STDOUT_FILENO, shift);
    close(in); // a failure to close a file only read loses nothing
    return copied ? 0 : 1;
}
