// SPDX-License-Identifier: MIT
// An exhaustive check of line-echo: its own main.cpp (program.cpp) runs
// against a model of every system call it makes, and the model answers each
// call, in turn, in every way that POSIX and Linux allow, depth first: every
// split of every read, every short, interrupted, refused or failed write,
// every answer of poll and of the sleep, and, with short inputs, every
// answer of the calls by which main decides whether to copy at all. Every
// execution is held to what the README and the manual page promise.
//
// usage: line-echo-proof-bB [--max N] [--alphabet aL|aLNC] [--k K] [--main]
//   --max N        every input of 0 to N bytes (default 6)
//   --alphabet     aL: the bytes 'a' and LF; aLNC: 'a', LF, NUL and CR
//   --k K          at most K interruptions (EINTR, EAGAIN) in one execution
//   --main         main's own decisions: inputs of at most --max bytes, each
//                  with every answer of open, fstat, fcntl, lseek,
//                  posix_fadvise and close (the copy's calls as ever)
//   --shard I/N    only every Nth input from the Ith (0 to N-1) on, so that
//                  N processes share a long run
//   --fast-path    in place of every input: every one of 64 to 193 bytes over
//                  {a, LF} with at most two LFs, read in two parts split
//                  anywhere, each write taken whole, no interruption: the
//                  inputs that reach the search of 64 bytes at a time
//   --poll-kinds   poll answers one of each kind (POLLOUT, POLLERR, POLLNVAL,
//                  a failure, EINTR), not also POLLOUT|POLLERR, POLLHUP and
//                  no event: for the long runs, whose inputs, not waits, are
//                  the point
#include "model.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef LINE_ECHO_BLOCK
#error "LINE_ECHO_BLOCK must name the block that the program is built with"
#endif

namespace {

constexpr size_t block = LINE_ECHO_BLOCK;
// What the README promises of every read, whatever the input: room for a
// whole record (a packet-mode pipe's packet, a /dev/kmsg record), which such
// an input hands out whole or not at all.
constexpr size_t least_read = size_t{64} * 1024;
constexpr char message[] = "Sorry I could not open the input file.\n";
constexpr size_t message_size = sizeof message - 1;
constexpr int pipe_goal = 1 << 20;
// The README's pause where poll cannot wait: 1 ms after any progress,
// doubling while the output stays full, to at most 64 ms.
constexpr long long first_pause_ns = 1000LL * 1000;
constexpr long long last_pause_ns = 64 * first_pause_ns;
constexpr int input_fd = 3;

// ---- the choices: depth first, by running the program again for each ----

constexpr size_t max_depth = 4096;
struct Choice {
    uint8_t pick, count;
};
Choice path[max_depth];
size_t path_size = 0; // the choices of the execution being replayed, then extended
size_t depth = 0;     // how many of them the running execution has made

struct Stop {};        // ends an execution that has failed, from inside a call
struct NeverDrains {}; // ends one whose output stays full from here on: it passes

void fail(const char *what, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

unsigned choose(unsigned count)
{
    if (count > 255)
        abort();
    if (depth < path_size) {
        if (path[depth].count != count) {
            fprintf(stderr, "the program answered the same calls differently in two runs: it is not deterministic\n");
            exit(2);
        }
        return path[depth++].pick;
    }
    if (depth == max_depth) {
        fprintf(stderr, "an execution made more than %zu choices\n", max_depth);
        exit(2);
    }
    path[depth] = Choice{0, static_cast<uint8_t>(count)};
    path_size = ++depth;
    return 0;
}

// The next execution's choices: the last choice that has another outcome
// takes it, and everything after it is chosen anew.
bool next_path()
{
    while (path_size > 0 && path[path_size - 1].pick + 1 >= path[path_size - 1].count)
        --path_size;
    if (path_size == 0)
        return false;
    ++path[path_size - 1].pick;
    return true;
}

// ---- what the system is, for one execution ----

enum Kind : uint8_t { regular, fifo, chardev, directory };
const char *const kind_name[] = {"a regular file", "a FIFO", "a character device", "a directory"};

struct Config {
    int open_error = 0; // 0, ENOENT, EACCES
    Kind in_kind = fifo;
    bool in_stat_fails = false;
    bool out_stat_fails = false;
    Kind out_kind = fifo;
    bool same = false;         // the output is the input's own inode
    bool other_device = false; // another file: another device, the same inode number
    uint8_t flags = 0;         // F_GETFL: 0 plain, 1 O_APPEND, 2 fails
    uint8_t offset = 0;        // lseek: 0 at the start, 1 past it, 2 fails
    int pipe_size = 65536;     // F_GETPIPE_SZ, or -1 when it fails
    int grow_error = 0;        // F_SETPIPE_SZ: 0, EPERM, EBUSY
    bool harmless = false;     // posix_fadvise and close answered in every way
};

// What the README promises for this system, before anything is copied.
struct Promise {
    bool cannot_open, refused;
};

Promise promise(const Config &c, size_t size)
{
    Promise p{};
    p.cannot_open = c.open_error != 0 || c.in_stat_fails || c.in_kind == directory;
    if (p.cannot_open)
        return p;
    // The output is refused when it is the input in a way that never ends:
    // the input's own FIFO; the input file, not empty, appended to or
    // written past its start; or an output that cannot be examined.
    const bool unclear = c.flags != 0 || c.offset != 0;
    p.refused = c.out_stat_fails ||
                (c.same && (c.in_kind == fifo || (c.in_kind == regular && size > 0 && unclear)));
    return p;
}

// ---- one execution's record, for a failure that a person reads ----

enum Call : uint8_t { c_open, c_fstat, c_fcntl, c_lseek, c_fadvise, c_read, c_write, c_poll, c_sleep, c_close };
enum Outcome : uint8_t {
    o_done, o_short, o_end, o_eintr, o_eagain, o_eio, o_epipe, o_zero, o_enoent, o_eacces,
    o_fails, o_ready, o_ready_err, o_pollerr, o_pollhup, o_no_event, o_pollnval, o_never_drains, o_other, o_asked, outcomes
};
const char *const outcome_name[] = {"done", "short", "end", "EINTR", "EAGAIN", "EIO", "EPIPE", "0",
                                    "ENOENT", "EACCES", "fails", "ready", "POLLOUT|POLLERR", "POLLERR", "POLLHUP",
                                    "no event", "POLLNVAL", "never drains", "other", "asked"};
const char *const call_name[] = {"open", "fstat", "fcntl", "lseek", "posix_fadvise",
                                 "read", "write", "poll", "sleep", "close"};
constexpr int calls_known = 10;

struct Event {
    Call call;
    Outcome outcome;
    int fd;
    long asked, done, extra;
};
constexpr size_t max_events = 1024;
Event events[max_events];
size_t n_events = 0;

// Which outcome of which call the model gave at least once: a call whose
// outcomes the program never met is one the check says nothing of.
unsigned long long seen[calls_known][outcomes];
// How often a write made progress after a poll without POLLOUT, and the
// output was then full again.
unsigned long long waits_moved_and_full_again = 0;
bool poll_kinds_only = false; // --poll-kinds
bool fast_path = false;       // --fast-path
// A line long enough (64 bytes, in this build) to be left to memchr in a
// window without a newline, that newline, and a window after it.
constexpr size_t fast_path_longest = 64 + 64 + 1 + 64;

// ---- the state of the running execution ----

// The wait that the last call left the program in, if any.
enum Last : uint8_t { l_none, l_eagain, l_poll_eintr, l_poll_failed, l_poll_ready, l_poll_quiet, l_paused };

struct Run {
    Config cfg;
    Promise pr;
    const unsigned char *input;
    size_t size;
    unsigned char expected[256]; // the input and one LF
    size_t piece_end[256];       // where the write that begins at a position must end
    size_t line_start[256];      // where the line unfinished after so many bytes begins
    size_t out;                  // bytes the output took
    unsigned char output[256];
    size_t done_reading;         // bytes read
    bool opened, closed, ended, read_failed, write_failed, invalid, grown;
    long long next_pause_ns;      // the length the next pause must have
    bool quiet_since_eagain;      // poll answered without POLLOUT since the last EAGAIN
    bool moved_after_quiet;       // and a write made progress after it
    int interruptions, k;
    bool read_fault, write_fault; // used
    Last last;
    unsigned calls, call_limit;
} run;

// ---- failures: the shortest of each kind, in words ----

struct Failure {
    const char *what;
    char text[8192];
    size_t input_size, calls;
    unsigned long long count;
};
constexpr int max_kinds = 64;
Failure failures[max_kinds];
int n_failures = 0;
unsigned long long failing = 0;

void show_bytes(char *to, size_t room, const unsigned char *p, size_t n)
{
    size_t at = 0;
    to[at++] = '"';
    for (size_t i = 0; i < n && at + 8 < room; ++i) {
        const unsigned char c = p[i];
        if (c == '\n')
            at += static_cast<size_t>(snprintf(to + at, room - at, "\\n"));
        else if (c == '\r')
            at += static_cast<size_t>(snprintf(to + at, room - at, "\\r"));
        else if (c == '\0')
            at += static_cast<size_t>(snprintf(to + at, room - at, "\\0"));
        else if (c == '"' || c == '\\')
            at += static_cast<size_t>(snprintf(to + at, room - at, "\\%c", c));
        else if (c < 32 || c > 126)
            at += static_cast<size_t>(snprintf(to + at, room - at, "\\x%02x", c));
        else
            to[at++] = static_cast<char>(c);
    }
    to[at++] = '"';
    to[at] = '\0';
}

size_t say_event(char *to, size_t room, const Event &e)
{
    const char *o = outcome_name[e.outcome];
    if (e.outcome == o_asked)
        return static_cast<size_t>(e.call == c_read || e.call == c_write
                                       ? snprintf(to, room, "%s of %ld (the call broke the promise)", call_name[e.call], e.asked)
                                       : snprintf(to, room, "%s (the call broke the promise)", call_name[e.call]));
    switch (e.call) {
    case c_read:
        if (e.outcome == o_done || e.outcome == o_short)
            return static_cast<size_t>(snprintf(to, room, "read %ld of %ld left", e.done, e.extra));
        if (e.outcome == o_end)
            return static_cast<size_t>(snprintf(to, room, "read: the end (0)"));
        return static_cast<size_t>(snprintf(to, room, "read: %s", o));
    case c_write:
        if (e.outcome == o_done || e.outcome == o_short)
            return static_cast<size_t>(snprintf(to, room, "write %ld of %ld", e.done, e.asked));
        if (e.outcome == o_zero)
            return static_cast<size_t>(snprintf(to, room, "write 0 of %ld", e.asked));
        return static_cast<size_t>(snprintf(to, room, "write of %ld: %s", e.asked, o));
    case c_poll:
        return static_cast<size_t>(snprintf(to, room, "poll: %s", e.outcome == o_fails ? "fails (ENOMEM)" : o));
    case c_sleep:
        return static_cast<size_t>(snprintf(to, room, "sleep %ld ns: %s", e.asked, o));
    case c_fstat:
        if (e.outcome == o_fails)
            return static_cast<size_t>(snprintf(to, room, "fstat of %s: fails (EIO)", e.fd == 1 ? "the output" : "the input"));
        return static_cast<size_t>(snprintf(to, room, "fstat of %s: %s", e.fd == 1 ? "the output" : "the input",
                                            kind_name[e.extra]));
    case c_fcntl:
        if (e.asked == F_GETFL)
            return static_cast<size_t>(snprintf(to, room, "F_GETFL: %s", e.outcome == o_fails ? "fails" : e.done & O_APPEND ? "O_APPEND" : "no O_APPEND"));
        if (e.asked == F_GETPIPE_SZ)
            return e.outcome == o_fails ? static_cast<size_t>(snprintf(to, room, "F_GETPIPE_SZ: fails"))
                                        : static_cast<size_t>(snprintf(to, room, "F_GETPIPE_SZ: %ld", e.done));
        return static_cast<size_t>(snprintf(to, room, "F_SETPIPE_SZ %ld: %s", e.extra, o));
    case c_lseek:
        return e.outcome == o_fails ? static_cast<size_t>(snprintf(to, room, "lseek: fails"))
                                    : static_cast<size_t>(snprintf(to, room, "lseek: %ld", e.done));
    default:
        return static_cast<size_t>(snprintf(to, room, "%s: %s", call_name[e.call], o));
    }
}

void config_words(char *to, size_t room, const Config &c)
{
    if (c.open_error) {
        snprintf(to, room, "no input to open (%s)", c.open_error == ENOENT ? "ENOENT" : "EACCES");
        return;
    }
    int at = snprintf(to, room, "the input %s", kind_name[c.in_kind]);
    if (c.in_stat_fails) {
        snprintf(to + at, room - static_cast<size_t>(at), " that fstat fails on");
        return;
    }
    if (c.out_stat_fails) {
        snprintf(to + at, room - static_cast<size_t>(at), "; an output that fstat fails on");
        return;
    }
    at += snprintf(to + at, room - static_cast<size_t>(at), "; the output %s%s", c.same ? "the input itself, " : "",
                   c.same ? "" : kind_name[c.out_kind]);
    if (!c.same)
        at += snprintf(to + at, room - static_cast<size_t>(at), " (%s)", c.other_device ? "another device, the same inode number" : "another inode");
    if (c.same && c.in_kind == regular)
        at += snprintf(to + at, room - static_cast<size_t>(at), "%s, %s", c.flags == 0 ? "no O_APPEND" : c.flags == 1 ? "O_APPEND" : "F_GETFL fails",
                       c.offset == 0 ? "at its start" : c.offset == 1 ? "past its start" : "lseek fails");
    if (c.out_kind == fifo)
        snprintf(to + at, room - static_cast<size_t>(at), ", a pipe of %d bytes%s", c.pipe_size,
                 c.grow_error == EPERM ? " that may not grow (EPERM)" : c.grow_error == EBUSY ? " that cannot grow (EBUSY)" : "");
}

void fail(const char *what, const char *fmt, ...)
{
    ++failing;
    int slot = 0;
    while (slot < n_failures && strcmp(failures[slot].what, what) != 0)
        ++slot;
    if (slot == n_failures) {
        if (n_failures == max_kinds)
            throw Stop{};
        failures[n_failures].what = what;
        failures[n_failures].count = 0;
        failures[n_failures].input_size = ~size_t{0};
        ++n_failures;
    }
    Failure &f = failures[slot];
    ++f.count;
    if (run.size > f.input_size || (run.size == f.input_size && n_events >= f.calls))
        throw Stop{};
    f.input_size = run.size;
    f.calls = n_events;
    char bytes[1024], words[512];
    show_bytes(bytes, sizeof bytes, run.input, run.size);
    config_words(words, sizeof words, run.cfg);
    int at = snprintf(f.text, sizeof f.text, "input %s (%zu byte%s), block %zu, %s:\n    ", bytes, run.size,
                      run.size == 1 ? "" : "s", block, words);
    va_list ap;
    va_start(ap, fmt);
    at += vsnprintf(f.text + at, sizeof f.text - static_cast<size_t>(at), fmt, ap);
    va_end(ap);
    at += snprintf(f.text + at, sizeof f.text - static_cast<size_t>(at), "\n    after: ");
    for (size_t i = 0; i < n_events && static_cast<size_t>(at) + 200 < sizeof f.text;) {
        if (i)
            at += snprintf(f.text + at, sizeof f.text - static_cast<size_t>(at), ", ");
        at += static_cast<int>(say_event(f.text + at, sizeof f.text - static_cast<size_t>(at), events[i]));
        ++i;
        // A loop is said once, with how often it went round again.
        for (size_t period = 1; period <= 4 && period <= i; ++period) {
            size_t again = 0;
            while (i + (again + 1) * period <= n_events &&
                   memcmp(&events[i - period], &events[i + again * period], period * sizeof(Event)) == 0)
                ++again;
            if (again >= 2) {
                at += snprintf(f.text + at, sizeof f.text - static_cast<size_t>(at), " (the last %zu call%s %zu times more)",
                               period, period == 1 ? "" : "s", again);
                i += again * period;
                break;
            }
        }
    }
    if (n_events == 0)
        snprintf(f.text + at, sizeof f.text - static_cast<size_t>(at), "(no call)");
    throw Stop{};
}

Event &record(Call call, int fd, long asked)
{
    if (n_events == max_events)
        fail("an endless execution", "more than %zu calls", max_events);
    Event &e = events[n_events++];
    e = Event{call, o_asked, fd, asked, 0, 0};
    return e;
}

void outcome(Event &e, Outcome o)
{
    e.outcome = o;
    ++seen[e.call][o];
}

// Every call: no livelock, and nothing after the input's close; once a write
// has failed, nothing but the close; EAGAIN is followed by a wait, a poll
// that cannot wait by a pause, and a wait or a pause by the write again.
void begin(Call call)
{
    if (++run.calls > run.call_limit)
        fail("no livelock", "more than %u calls for an input of %zu bytes and %d interruption%s: the program does not end",
             run.call_limit, run.size, run.interruptions, run.interruptions == 1 ? "" : "s");
    if (run.closed)
        fail("nothing after the close", "%s after the input was closed", call_name[call]);
    if (run.invalid && call != c_close)
        fail("POLLNVAL ends the copy", "%s after poll answered POLLNVAL", call_name[call]);
    if (run.write_failed && call != c_close)
        fail("nothing after a failed write", "%s after the write failed", call_name[call]);
    switch (run.last) {
    case l_eagain:
        if (call != c_poll)
            fail("EAGAIN is followed by a wait", "%s after a write answered EAGAIN, without waiting", call_name[call]);
        break;
    case l_poll_eintr:
        if (call != c_poll)
            fail("an interrupted wait waits again", "%s after poll was interrupted", call_name[call]);
        break;
    case l_poll_failed:
    case l_poll_quiet:
        if (call != c_sleep)
            fail("a poll that cannot wait is followed by a pause", "%s after poll %s, without a pause", call_name[call],
                 run.last == l_poll_failed ? "failed" : "answered without POLLOUT");
        break;
    case l_poll_ready:
    case l_paused:
        if (call != c_write)
            fail("after a wait the write is tried again", "%s after a %s, in place of the write", call_name[call],
                 run.last == l_paused ? "pause" : "wait");
        break;
    case l_none:
        break;
    }
    run.last = l_none;
}

bool interrupt_left()
{
    return run.interruptions < run.k;
}

void unknown(const char *what)
{
    fprintf(stderr, "the model does not know %s: teach it the call before trusting the proof\n", what);
    exit(2);
}

} // namespace

// ---- the calls ----

namespace model {

int open(const char *path, int flags, ...)
{
    begin(c_open);
    Event &e = record(c_open, -1, 0);
    if (strcmp(path, "myFileIn.txt") != 0)
        fail("only myFileIn.txt is opened", "opened \"%s\"", path);
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & ~(O_ACCMODE | O_CLOEXEC | O_NOCTTY | O_LARGEFILE)) != 0)
        unknown("an open with flags other than O_RDONLY, O_CLOEXEC and O_NOCTTY");
    if (run.opened)
        fail("the input is opened once", "a second open");
    const unsigned pick = choose(interrupt_left() ? 2 : 1);
    if (pick == 1) {
        ++run.interruptions;
        outcome(e, o_eintr);
        errno = EINTR;
        return -1;
    }
    if (run.cfg.open_error) {
        outcome(e, run.cfg.open_error == ENOENT ? o_enoent : o_eacces);
        errno = run.cfg.open_error;
        return -1;
    }
    outcome(e, o_done);
    run.opened = true;
    return input_fd;
}

int fstat(int fd, struct stat *st)
{
    begin(c_fstat);
    Event &e = record(c_fstat, fd, 0);
    if (fd != 1 && !(fd == input_fd && run.opened))
        unknown("fstat of a descriptor other than the input and the output");
    const bool fails = fd == 1 ? run.cfg.out_stat_fails : run.cfg.in_stat_fails;
    if (fails) {
        outcome(e, o_fails);
        errno = EIO;
        return -1;
    }
    const Kind kind = fd == 1 ? (run.cfg.same ? run.cfg.in_kind : run.cfg.out_kind) : run.cfg.in_kind;
    e.extra = kind;
    outcome(e, o_done);
    memset(st, 0, sizeof *st);
    const mode_t modes[] = {S_IFREG | 0644, S_IFIFO | 0600, S_IFCHR | 0666, S_IFDIR | 0755};
    st->st_mode = modes[kind];
    st->st_nlink = 1;
    st->st_dev = 8;
    st->st_ino = 100;
    st->st_blksize = 4096;
    if (fd == 1 && !run.cfg.same) {
        if (run.cfg.other_device)
            st->st_dev = 9;
        else
            st->st_ino = 200;
    }
    if (kind == regular)
        st->st_size = fd == input_fd || run.cfg.same ? static_cast<off_t>(run.size) : 0;
    return 0;
}

int fcntl(int fd, int cmd, ...)
{
    begin(c_fcntl);
    Event &e = record(c_fcntl, fd, cmd);
    if (fd != 1)
        unknown("fcntl of a descriptor other than the output");
    if (cmd == F_GETFL) {
        if (run.cfg.flags == 2) {
            outcome(e, o_fails);
            errno = EBADF;
            return -1;
        }
        e.done = O_WRONLY | (run.cfg.flags == 1 ? O_APPEND : 0);
        outcome(e, o_done);
        return static_cast<int>(e.done);
    }
#ifdef F_SETPIPE_SZ
    if (cmd == F_GETPIPE_SZ) {
        if (run.cfg.out_kind != fifo || run.cfg.pipe_size < 0) {
            outcome(e, o_fails);
            errno = run.cfg.out_kind != fifo ? EBADF : EINVAL;
            return -1;
        }
        e.done = run.cfg.pipe_size;
        outcome(e, o_done);
        return run.cfg.pipe_size;
    }
    if (cmd == F_SETPIPE_SZ) {
        va_list ap;
        va_start(ap, cmd);
        const int want = va_arg(ap, int);
        va_end(ap);
        e.extra = want;
        if (run.cfg.out_kind != fifo) {
            outcome(e, o_fails);
            errno = EBADF;
            return -1;
        }
        if (run.cfg.pipe_size >= pipe_goal && want < run.cfg.pipe_size)
            fail("a pipe of 1 MiB or more is left as it is", "F_SETPIPE_SZ %d on a pipe of %d bytes", want, run.cfg.pipe_size);
        if (run.cfg.pipe_size >= 0 && run.cfg.pipe_size < pipe_goal && want != pipe_goal)
            fail("a smaller pipe is grown to 1 MiB", "F_SETPIPE_SZ %d on a pipe of %d bytes", want, run.cfg.pipe_size);
        run.grown = true;
        if (run.cfg.grow_error) {
            outcome(e, o_fails);
            errno = run.cfg.grow_error;
            return -1;
        }
        outcome(e, o_done);
        return want;
    }
#endif
    unknown("this fcntl command");
    return -1;
}

off_t lseek(int fd, off_t offset, int whence)
{
    begin(c_lseek);
    Event &e = record(c_lseek, fd, 0);
    if (fd != 1 || offset != 0 || whence != SEEK_CUR)
        unknown("an lseek other than the output's position");
    if (run.cfg.offset == 2) {
        outcome(e, o_fails);
        errno = ESPIPE;
        return -1;
    }
    e.done = run.cfg.offset == 1 ? 100 : 0;
    outcome(e, o_done);
    return e.done;
}

int posix_fadvise(int fd, off_t, off_t, int)
{
    begin(c_fadvise);
    Event &e = record(c_fadvise, fd, 0);
    if (fd != input_fd || !run.opened)
        unknown("posix_fadvise of a descriptor other than the input");
    // It answers with the error itself, never through errno.
    switch (run.cfg.harmless ? choose(3) : 0) {
    case 0:
        outcome(e, o_done);
        return 0;
    case 1:
        outcome(e, o_fails);
        return ESPIPE;
    default:
        outcome(e, o_other);
        return EINVAL;
    }
}

ssize_t read(int fd, void *buf, size_t n)
{
    begin(c_read);
    Event &e = record(c_read, fd, static_cast<long>(n));
    if (fd != input_fd || !run.opened)
        unknown("a read of a descriptor other than the input");
    if (run.pr.cannot_open)
        fail("nothing is read from what cannot be opened", "a read of %s", kind_name[run.cfg.in_kind]);
    if (run.pr.refused)
        fail("nothing is read when the output is refused", "a read although the output feeds the input");
    if (run.ended)
        fail("no read after the end", "a read after the end of the input");
    if (run.read_failed)
        fail("no read after a read error", "a read after a read error");
    if (n < least_read)
        fail("a read has room for a record", "a read of %zu bytes from %s, where the README promises at least %zu",
             n, kind_name[run.cfg.in_kind], least_read);
    if (n == 0)
        fail("a read has room for a record", "a read of 0 bytes");
    if (run.cfg.out_kind == fifo && !run.cfg.same && run.cfg.pipe_size >= 0 && run.cfg.pipe_size < pipe_goal && !run.grown)
        fail("a smaller pipe is grown to 1 MiB", "the copy began on a pipe of %d bytes that was never grown", run.cfg.pipe_size);
    // What has been read goes out before the next read: every whole line,
    // and all but less than a block of an unfinished line (one that may
    // still fit a block waits whole; once it cannot, its pieces that end
    // where a block of the input ends go out), so that a long line fed
    // slowly is never held back by a whole block.
    const size_t r = run.done_reading;
    const size_t line = run.line_start[r];
    if (run.out < line)
        fail("every line goes out as soon as it has been read", "a read with %zu bytes of whole lines not yet written", line - run.out);
    if (r - run.out >= block)
        fail("an unfinished line is held back by less than a block", "a read with %zu bytes of an unfinished line not yet written (the block is %zu)",
             r - run.out, block);
    // The whole buffer that the program offers must be its own.
    volatile const char *room = static_cast<volatile const char *>(buf);
    (void)room[0];
    (void)room[n - 1];

    const size_t left = run.size - r;
    const unsigned counts = static_cast<unsigned>(left < n ? left : n);
    // On the fast path only the first read is split: the second takes the rest.
    const bool split = !fast_path || r == 0;
    const unsigned successes = counts && split ? counts : 1;
    const bool may_interrupt = interrupt_left();
    const bool may_fail = !run.read_fault && !fast_path;
    const unsigned pick = choose(successes + may_interrupt + may_fail);
    e.extra = static_cast<long>(left);
    if (pick < successes) {
        if (!counts) {
            outcome(e, o_end);
            run.ended = true;
            return 0;
        }
        const size_t got = split ? pick + 1 : counts;
        memcpy(buf, run.input + r, got);
        run.done_reading += got;
        e.done = static_cast<long>(got);
        outcome(e, got == counts ? o_done : o_short);
        return static_cast<ssize_t>(got);
    }
    if (may_interrupt && pick == successes) {
        ++run.interruptions;
        outcome(e, o_eintr);
        errno = EINTR;
        return -1;
    }
    run.read_fault = true;
    run.read_failed = true;
    outcome(e, o_eio);
    errno = EIO;
    return -1;
}

ssize_t write(int fd, const void *buf, size_t n)
{
    const bool waited = run.last != l_none;
    begin(c_write);
    Event &e = record(c_write, fd, static_cast<long>(n));
    if (fd != 1)
        unknown("a write to a descriptor other than the output");
    const Promise &pr = run.pr;
    const size_t p = run.out;
    if (pr.refused)
        fail("nothing is written when the output is refused", "a write of %zu bytes although the output feeds the input", n);
    if (n == 0)
        fail("no empty write", "a write of 0 bytes");
    const unsigned char *want;
    if (pr.cannot_open) {
        // The message, in one write of its own, continued only after a short count.
        if (n != message_size - p)
            fail("the message is one write", "a write of %zu bytes at %zu of the message of %zu", n, p, message_size);
        want = reinterpret_cast<const unsigned char *>(message) + p;
    } else {
        if (n > block)
            fail("no write over a block", "a write of %zu bytes, over the block of %zu", n, block);
        const size_t have = run.done_reading + (run.ended ? 1 : 0);
        if (p + n > have)
            fail("only what was read is written", "a write of %zu bytes at %zu, of which only %zu have been read", n, p, have - p);
        if (!run.read_failed && n != run.piece_end[p] - p)
            fail("a line that fits a block is one write; a longer one is cut only where the input's blocks end",
                 "a write of %zu bytes at %zu, where the write at %zu must end at %zu", n, p, p, run.piece_end[p]);
        want = run.expected + p;
    }
    if (memcmp(buf, want, n) != 0)
        fail("the output is the input", "a write at %zu of other bytes than the input's", p);

    const bool may_interrupt = interrupt_left();
    // The message's 39 bytes taken in every split would be 2^38 runs:
    // a short count there is an interruption of its own.
    const bool whole = fast_path || (pr.cannot_open && !may_interrupt);
    const unsigned counts = whole ? 1 : static_cast<unsigned>(n);
    const bool may_fail = !run.write_fault && !fast_path;
    // Once no interruption is left, an output that the program waits on may
    // stay full for ever: the execution ends there, and passes, for the
    // program has given no status while it was only full.
    const bool may_stall = waited && !may_interrupt;
    unsigned pick = choose(counts + 2 * may_interrupt + 3 * may_fail + may_stall);
    if (pick < counts) {
        const size_t took = whole ? n : n - pick;
        if (took < n && pr.cannot_open)
            ++run.interruptions;
        memcpy(run.output + p, buf, took);
        run.out += took;
        e.done = static_cast<long>(took);
        outcome(e, took == n ? o_done : o_short);
        run.last = l_none;
        run.next_pause_ns = first_pause_ns;
        if (run.quiet_since_eagain)
            run.moved_after_quiet = true;
        return static_cast<ssize_t>(took);
    }
    pick -= counts;
    Outcome o;
    if (may_interrupt && pick < 2) {
        ++run.interruptions;
        o = pick == 0 ? o_eintr : o_eagain;
    } else if (pick - 2 * may_interrupt < 3 * may_fail) {
        pick -= 2 * may_interrupt;
        o = pick == 0 ? o_eio : pick == 1 ? o_epipe : o_zero;
        run.write_fault = true;
    } else {
        outcome(e, o_never_drains);
        throw NeverDrains{};
    }
    outcome(e, o);
    switch (o) {
    case o_eintr:
        run.last = l_none;
        errno = EINTR;
        return -1;
    case o_eagain:
        if (run.moved_after_quiet)
            ++waits_moved_and_full_again;
        run.moved_after_quiet = run.quiet_since_eagain = false;
        run.last = l_eagain;
        errno = EAGAIN;
        return -1;
    case o_zero:
        run.write_failed = true;
        run.last = l_none;
        return 0;
    default:
        run.write_failed = true;
        run.last = l_none;
        errno = o == o_epipe ? EPIPE : EIO;
        return -1;
    }
}

int poll(pollfd *fds, nfds_t n, int timeout)
{
    const Last before = run.last;
    begin(c_poll);
    Event &e = record(c_poll, 1, 0);
    if (before != l_eagain && before != l_poll_eintr)
        fail("a wait only for a full output", "poll although no write answered EAGAIN");
    if (n != 1 || fds[0].fd != 1 || (fds[0].events & POLLOUT) == 0 || timeout != -1)
        unknown("a poll other than for the output to take more, without a time limit");
    // Its answers, and what it sets in revents: none without POLLOUT says
    // that the output will never drain (a socket with time stamps in its
    // error queue answers POLLERR while it is only full, a FIFO whose reader
    // left may get another, a terminal whose slave side closed may see it
    // opened again); what the write after it answers tells.
    struct Answer {
        Outcome o;
        short revents;
    };
    const Answer every[] = {{o_ready, POLLOUT}, {o_ready_err, POLLOUT | POLLERR}, {o_pollerr, POLLERR},
                            {o_pollhup, POLLHUP}, {o_no_event, 0}, {o_pollnval, POLLNVAL},
                            {o_fails, 0}, {o_eintr, 0}};
    const Answer kinds[] = {{o_ready, POLLOUT}, {o_pollerr, POLLERR}, {o_pollnval, POLLNVAL}, {o_fails, 0}, {o_eintr, 0}};
    const Answer *const answers = poll_kinds_only ? kinds : every;
    const unsigned count = poll_kinds_only ? sizeof kinds / sizeof kinds[0] : sizeof every / sizeof every[0];
    // EINTR, the last, only while an interruption is left.
    const Answer a = answers[choose(interrupt_left() ? count : count - 1)];
    const Outcome o = a.o;
    outcome(e, o);
    fds[0].revents = a.revents;
    switch (o) {
    case o_ready:
    case o_ready_err:
        run.last = l_poll_ready;
        return 1;
    case o_pollerr:
    case o_pollhup:
    case o_no_event:
        run.last = l_poll_quiet;
        run.quiet_since_eagain = true;
        return 1;
    case o_pollnval:
        // The output is no descriptor at all: the copy must end, failed.
        run.write_failed = run.invalid = true;
        run.last = l_none;
        return 1;
    case o_fails:
        run.last = l_poll_failed;
        errno = ENOMEM;
        return -1;
    default:
        ++run.interruptions;
        run.last = l_poll_eintr;
        errno = EINTR;
        return -1;
    }
}

int nanosleep(const timespec *want, timespec *left)
{
    const Last before = run.last;
    begin(c_sleep);
    const long long ns = static_cast<long long>(want->tv_sec) * 1000000000LL + want->tv_nsec;
    Event &e = record(c_sleep, -1, static_cast<long>(ns));
    if (before != l_poll_failed && before != l_poll_quiet)
        fail("a pause only where poll cannot wait", "a pause although poll %s",
             before == l_poll_ready ? "answered POLLOUT" : "was not asked");
    if (want->tv_nsec < 0 || want->tv_nsec >= 1000000000L || want->tv_sec < 0)
        fail("a pause of 1 ms after progress, doubling to 64 ms while the output stays full", "a pause of an invalid length");
    if (ns != run.next_pause_ns)
        fail("a pause of 1 ms after progress, doubling to 64 ms while the output stays full",
             "a pause of %lld ns where %lld were due", ns, run.next_pause_ns);
    run.next_pause_ns = run.next_pause_ns < last_pause_ns ? 2 * run.next_pause_ns : last_pause_ns;
    run.last = l_paused;
    if (interrupt_left() && choose(2) == 1) {
        ++run.interruptions;
        outcome(e, o_eintr);
        if (left) {
            left->tv_sec = 0;
            left->tv_nsec = 1;
        }
        errno = EINTR;
        return -1;
    }
    outcome(e, o_done);
    return 0;
}

int close(int fd)
{
    begin(c_close);
    Event &e = record(c_close, fd, 0);
    if (fd != input_fd || !run.opened)
        unknown("a close of a descriptor other than the input");
    run.closed = true;
    switch (run.cfg.harmless ? choose(3) : 0) {
    case 0:
        outcome(e, o_done);
        return 0;
    case 1:
        outcome(e, o_eio);
        errno = EIO;
        return -1;
    default:
        outcome(e, o_eintr);
        errno = EINTR;
        return -1;
    }
}

} // namespace model

namespace {

// Where each write of the copy must end, from the README's rules alone: a
// line that fits a block is one write; a longer one is cut wherever a block
// of the input ends.
void plan_pieces(Run &r)
{
    const size_t m = r.size + 1;
    size_t start = 0;
    for (size_t i = 0; i <= m; ++i)
        r.line_start[i] = i > 0 && r.expected[i - 1] == '\n' ? i : i > 0 ? r.line_start[i - 1] : 0;
    for (size_t i = 0; i < m; ++i) {
        if (r.expected[i] != '\n')
            continue;
        const size_t end = i + 1;
        for (size_t p = start; p < end; ++p)
            r.piece_end[p] = end - start <= block ? end : (p / block + 1) * block < end ? (p / block + 1) * block : end;
        start = end;
    }
}

// What every execution must end with: status and output as the README says.
void judge(int status)
{
    const Promise &pr = run.pr;
    if (status != 0 && status != 1)
        fail("the status is 0 or 1", "status %d", status);
    if (pr.cannot_open) {
        if (status != 1)
            fail("the status follows the README's table", "status %d where the input cannot be opened", status);
        if (!run.write_failed && run.out != message_size)
            fail("the message when the open fails", "%zu of the message's %zu bytes written", run.out, message_size);
        return;
    }
    if (pr.refused) {
        if (status != 1)
            fail("the status follows the README's table", "status %d where the output must be refused", status);
        return;
    }
    if (run.write_failed) {
        if (status != 1)
            fail("the status follows the README's table", "status %d after the output failed", status);
        return;
    }
    if (run.read_failed) {
        if (status != 1)
            fail("the status follows the README's table", "status %d after a read error", status);
        if (run.out != run.done_reading)
            fail("after a read error, what was read is written", "%zu bytes written of the %zu that were read", run.out, run.done_reading);
        return;
    }
    if (!run.ended)
        fail("the copy reads to the end", "the copy stopped after %zu of %zu bytes with no error (status %d)", run.done_reading, run.size, status);
    if (status != 0)
        fail("the status follows the README's table", "status %d after a whole copy", status);
    if (run.out != run.size + 1)
        fail("the output is the input and one LF", "%zu bytes written of %zu", run.out, run.size + 1);
}

// The system for the copy's long enumeration: a FIFO, whose every read must
// have room for a record, to a terminal (the pipe's own calls are main's,
// explored with --main).
Config copy_config()
{
    Config c;
    c.in_kind = fifo;
    c.out_kind = chardev;
    return c;
}

// main's own decisions, drawn as the first choices of an execution.
Config main_config(size_t size)
{
    Config c;
    c.harmless = true;
    const int errors[] = {0, ENOENT, EACCES};
    c.open_error = errors[choose(3)];
    if (c.open_error)
        return c;
    c.in_kind = static_cast<Kind>(choose(4));
    c.in_stat_fails = choose(2) == 1;
    if (c.in_stat_fails || c.in_kind == directory)
        return c;
    c.out_stat_fails = choose(2) == 1;
    if (c.out_stat_fails)
        return c;
    c.out_kind = static_cast<Kind>(choose(4));
    c.same = c.out_kind == c.in_kind && choose(2) == 1;
    if (!c.same)
        c.other_device = choose(2) == 1;
    if (c.same && c.in_kind == regular && size > 0) {
        c.flags = static_cast<uint8_t>(choose(3));
        c.offset = static_cast<uint8_t>(choose(3));
    }
    if (c.out_kind == fifo) {
        const int sizes[] = {65536, pipe_goal, 2 * pipe_goal, -1};
        c.pipe_size = sizes[choose(4)];
        if (c.pipe_size == 65536) {
            const int errs[] = {0, EPERM, EBUSY};
            c.grow_error = errs[choose(3)];
        }
    }
    return c;
}

struct Totals {
    unsigned long long executions = 0, inputs = 0;
};

void explore(const unsigned char *input, size_t size, bool main_space, int k, Totals &t)
{
    ++t.inputs;
    path_size = 0;
    run.input = input;
    run.size = size;
    memcpy(run.expected, input, size);
    run.expected[size] = '\n';
    plan_pieces(run);
    do {
        depth = 0;
        n_events = 0;
        run.cfg = main_space ? main_config(size) : copy_config();
        run.pr = promise(run.cfg, size);
        run.out = run.done_reading = 0;
        run.opened = run.closed = run.ended = run.read_failed = run.write_failed = run.invalid = run.grown = false;
        run.next_pause_ns = first_pause_ns;
        run.moved_after_quiet = run.quiet_since_eagain = false;
        run.interruptions = 0;
        run.k = k;
        run.read_fault = run.write_fault = false;
        run.last = l_none;
        run.calls = 0;
        run.call_limit = static_cast<unsigned>(8 * (size + 1) + 12 * static_cast<size_t>(k) + 40);
        ++t.executions;
        try {
            const int status = program_main();
            if (run.last != l_none)
                fail("no status while the output is only full", "the program ended with status %d while it waited on the output",
                     status);
            judge(status);
        } catch (Stop &) {
        } catch (NeverDrains &) {
        }
    } while (next_path());
}

bool check_seen(bool main_space, int k)
{
    // Each with the interruptions it takes to be reached at all.
    struct Need {
        Call call;
        Outcome o;
        int k;
        bool every_answer; // only where poll gives every answer, not one of each kind
    };
    const Need copy[] = {{c_read, o_done, 0, false}, {c_read, o_short, 0, false}, {c_read, o_end, 0, false},
                         {c_read, o_eio, 0, false}, {c_write, o_done, 0, false}, {c_write, o_short, 0, false},
                         {c_write, o_eio, 0, false}, {c_write, o_epipe, 0, false}, {c_write, o_zero, 0, false},
                         {c_read, o_eintr, 1, false}, {c_write, o_eintr, 1, false}, {c_write, o_eagain, 1, false},
                         {c_poll, o_ready, 1, false}, {c_poll, o_ready_err, 1, true}, {c_poll, o_pollerr, 1, false},
                         {c_poll, o_pollhup, 1, true}, {c_poll, o_no_event, 1, true}, {c_poll, o_pollnval, 1, false},
                         {c_poll, o_fails, 1, false}, {c_sleep, o_done, 1, false}, {c_write, o_never_drains, 1, false},
                         {c_poll, o_eintr, 2, false}, {c_sleep, o_eintr, 2, false}};
    const Need main_calls[] = {{c_open, o_done, 0, false},    {c_open, o_enoent, 0, false},  {c_open, o_eacces, 0, false},
                               {c_open, o_eintr, 1, false},   {c_fstat, o_done, 0, false},   {c_fstat, o_fails, 0, false},
                               {c_fcntl, o_done, 0, false},   {c_fcntl, o_fails, 0, false},  {c_lseek, o_done, 0, false},
                               {c_lseek, o_fails, 0, false},  {c_fadvise, o_done, 0, false}, {c_fadvise, o_fails, 0, false},
                               {c_fadvise, o_other, 0, false}, {c_close, o_done, 0, false},  {c_close, o_eio, 0, false},
                               {c_close, o_eintr, 0, false}};
    // Those of a list that no run met; said, when say is set.
    auto unmet = [&](const Need *from, const Need *to, bool say) {
        bool any = false;
        for (const Need *n = from; n != to; ++n) {
            // The fast path meets reads of every count and whole writes alone.
            const bool on_fast_path = (n->call == c_read && n->o != o_eio && n->o != o_eintr) ||
                                      (n->call == c_write && n->o == o_done);
            if (n->k <= k && !(n->every_answer && poll_kinds_only) && (on_fast_path || !fast_path) &&
                !seen[n->call][n->o]) {
                any = true;
                if (say)
                    printf(" %s %s;", call_name[n->call], outcome_name[n->o]);
            }
        }
        return any;
    };
    const Need *const copy_end = copy + sizeof copy / sizeof copy[0];
    const Need *const main_end = main_calls + (main_space ? sizeof main_calls / sizeof main_calls[0] : 0);
    // A wait without POLLOUT, a write that made progress, and EAGAIN again.
    const bool sequence_unmet = k >= 2 && waits_moved_and_full_again == 0;
    if (!unmet(copy, copy_end, false) && !unmet(main_calls, main_end, false) && !sequence_unmet)
        return true;
    printf("FAILED: the program never met these outcomes, so the check says nothing of them:");
    unmet(copy, copy_end, true);
    unmet(main_calls, main_end, true);
    if (sequence_unmet)
        printf(" a write that made progress after a poll without POLLOUT, then EAGAIN;");
    printf("\n");
    return false;
}

void thousands(char *to, size_t room, unsigned long long n)
{
    char digits[32];
    const int len = snprintf(digits, sizeof digits, "%llu", n);
    size_t at = 0;
    for (int i = 0; i < len && at + 2 < room; ++i) {
        if (i > 0 && (len - i) % 3 == 0)
            to[at++] = ',';
        to[at++] = digits[i];
    }
    to[at] = '\0';
}

} // namespace

int main(int argc, char **argv)
{
    size_t max = 6;
    int k = 1;
    bool main_space = false;
    const char *alphabet = "aL";
    unsigned shard = 0, shards = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--max") == 0 && i + 1 < argc)
            max = static_cast<size_t>(atoi(argv[++i]));
        else if (strcmp(argv[i], "--k") == 0 && i + 1 < argc)
            k = atoi(argv[++i]);
        else if (strcmp(argv[i], "--alphabet") == 0 && i + 1 < argc)
            alphabet = argv[++i];
        else if (strcmp(argv[i], "--main") == 0)
            main_space = true;
        else if (strcmp(argv[i], "--poll-kinds") == 0)
            poll_kinds_only = true;
        else if (strcmp(argv[i], "--fast-path") == 0)
            fast_path = true;
        else if (strcmp(argv[i], "--shard") == 0 && i + 1 < argc && sscanf(argv[++i], "%u/%u", &shard, &shards) == 2 &&
                 shard < shards)
            continue;
        else {
            fprintf(stderr, "usage: %s [--max N] [--alphabet aL|aLNC] [--k K] [--main] [--shard I/N] [--poll-kinds] [--fast-path]\n", argv[0]);
            return 2;
        }
    }
    unsigned char letters[4];
    size_t n_letters;
    const char *alphabet_words;
    if (strcmp(alphabet, "aL") == 0) {
        letters[0] = 'a';
        letters[1] = '\n';
        n_letters = 2;
        alphabet_words = "{a, LF}";
    } else if (strcmp(alphabet, "aLNC") == 0) {
        letters[0] = 'a';
        letters[1] = '\n';
        letters[2] = '\0';
        letters[3] = '\r';
        n_letters = 4;
        alphabet_words = "{a, LF, NUL, CR}";
    } else {
        fprintf(stderr, "unknown alphabet %s\n", alphabet);
        return 2;
    }
    if (max > 200 || k < 0) {
        fprintf(stderr, "bounds out of range\n");
        return 2;
    }

    Totals t;
    unsigned char input[256] = {};
    size_t digits[256] = {};
    unsigned long long counted = 0;
    if (fast_path) {
        // No LF, one, or two, at every position: a position of len is none.
        for (size_t len = 64; len <= fast_path_longest; ++len)
            for (size_t first = 0; first <= len; ++first)
                for (size_t second = first + 1; second <= len || (first == len && second == len + 1); ++second) {
                    memset(input, 'a', len);
                    const size_t at[] = {first, second};
                    for (const size_t lf : at)
                        if (lf < len)
                            input[lf] = '\n';
                    if (counted++ % shards == shard)
                        explore(input, len, false, 0, t);
                }
    }
    for (size_t len = 0; len <= max && !fast_path; ++len) {
        for (size_t i = 0; i < len; ++i)
            digits[i] = 0;
        for (;;) {
            for (size_t i = 0; i < len; ++i)
                input[i] = letters[digits[i]];
            if (counted++ % shards == shard)
                explore(input, len, main_space, k, t);
            size_t i = len;
            while (i > 0 && ++digits[i - 1] == n_letters)
                digits[--i] = 0;
            if (i == 0)
                break;
        }
    }

    char executions[64];
    thousands(executions, sizeof executions, t.executions);
    char part[64] = "";
    if (shards > 1)
        snprintf(part, sizeof part, ", every %u%s from the %u%s", shards, shards == 2 ? "nd" : shards == 3 ? "rd" : "th",
                 shard + 1, shard == 0 ? "st" : shard == 1 ? "nd" : shard == 2 ? "rd" : "th");
    if (fast_path)
        printf("block %zu, the fast path: every input of 64 to %zu bytes over {a, LF} with at most two LFs%s (%llu inputs), "
               "read in two parts split anywhere, each write taken whole: %s executions\n",
               block, fast_path_longest, part, t.inputs, executions);
    else
        printf("block %zu, at most %d interruption%s: every input of up to %zu bytes over %s%s (%llu inputs)%s%s: %s executions\n",
               block, k, k == 1 ? "" : "s", max, alphabet_words, part, t.inputs,
               main_space ? ", with every answer to main's own calls" : "",
               poll_kinds_only ? ", poll answering one of each kind" : "", executions);
    const bool covered = check_seen(main_space, k);
    if (n_failures == 0)
        return covered ? 0 : 1;
    // The shortest failing execution of each kind, the shortest first.
    int order[max_kinds] = {};
    for (int i = 0; i < n_failures; ++i)
        order[i] = i;
    for (int i = 1; i < n_failures; ++i)
        for (int j = i; j > 0; --j) {
            const Failure &a = failures[order[j - 1]], &b = failures[order[j]];
            if (a.input_size < b.input_size || (a.input_size == b.input_size && a.calls <= b.calls))
                break;
            const int s = order[j];
            order[j] = order[j - 1];
            order[j - 1] = s;
        }
    char count[64];
    thousands(count, sizeof count, failing);
    printf("FAILED: %s executions broke a promise; the shortest of each kind:\n", count);
    for (int i = 0; i < n_failures; ++i) {
        const Failure &f = failures[order[i]];
        thousands(count, sizeof count, f.count);
        printf("- %s (%s executions)\n  %s\n", f.what, count, f.text);
    }
    return 1;
}
