// SPDX-License-Identifier: MIT
// The model: every answer that POSIX and Linux allow each call of line-echo,
// one table of them per call; the engine picks one in turn. The program's
// side of each call is checked first (promises.h).
#include "model.h"
#include "promises.h"
#include "proof.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace proof {

namespace {

// When an answer of a table may be given.
enum When : uint8_t {
    always,
    interrupting, // while an interruption is left; it takes one
    faulting,     // once in an execution, for the call's first error (not on the fast path)
    stalling,     // to a write after a wait, once no interruption is left
    harmless,     // with main's own decisions: posix_fadvise and close in every way
    every,        // not with --poll-kinds
    limiting,     // to a poll, while fewer than most_limits waits have run to their limit (not with --poll-kinds)
    still_full,   // to a write right after a wait that ran to its limit
};

struct Answer {
    Outcome o;
    When when;
    int error; // errno, or what posix_fadvise returns
};

// Which of them may be given now; fault_left: the call has not failed yet,
// waited: the program waited on the output before this call; limit_left: a
// poll may run to its limit; after_limit: the wait before this call did.
struct Allowed {
    bool interrupting, faulting, stalling, harmless, every, limiting, still_full;
};

inline __attribute__((always_inline)) Allowed allowed(bool fault_left, bool waited, bool limit_left = false,
                                                      bool after_limit = false)
{
    const bool interrupt_left = run.interruptions < run.k;
    return Allowed{interrupt_left,   fault_left && !fast_path, waited && !interrupt_left,
                   run.cfg.harmless, !poll_kinds_only,         limit_left,
                   after_limit};
}

inline bool given(const Allowed &now, When w)
{
    return w == always || (w == interrupting && now.interrupting) || (w == faulting && now.faulting) ||
           (w == stalling && now.stalling) || (w == harmless && now.harmless) || (w == every && now.every) ||
           (w == limiting && now.limiting) || (w == still_full && now.still_full);
}

void outcome(Event &e, Outcome o)
{
    e.outcome = o;
    ++seen[e.call][o];
}

template <class Row, size_t N> constexpr unsigned rows(const Row (&table)[N], unsigned w, size_t i = 0)
{
    return i == N ? 0 : (table[i].when == w ? 1U : 0U) + rows(table, w, i + 1);
}

// One of counts counts (a read's, a write's), then the answers of the table
// that may be given now, in its order: the answer, recorded, or null for a
// count, left in *count.
template <class Row, size_t N>
inline __attribute__((always_inline)) const Row *answer(Event &e, const Row (&table)[N], const Allowed &now,
                                                        unsigned counts = 0, unsigned *count = nullptr)
{
    // Counted from the table by the compiler, since every call makes this
    // choice: a loop over the table here, or a When for w in rows(), costs
    // the proof a twentieth of its speed.
    const unsigned offered = rows(table, always) + rows(table, interrupting) * now.interrupting +
                             rows(table, faulting) * now.faulting + rows(table, stalling) * now.stalling +
                             rows(table, harmless) * now.harmless + rows(table, every) * now.every +
                             rows(table, limiting) * now.limiting + rows(table, still_full) * now.still_full;
    unsigned pick = counts + offered > 1 ? choose(counts + offered) : 0;
    if (pick < counts) {
        *count = pick;
        return nullptr;
    }
    pick -= counts;
    for (const Row &a : table)
        if (given(now, a.when) && pick-- == 0) {
            if (a.when == interrupting)
                ++run.interruptions;
            outcome(e, a.o);
            return &a;
        }
    abort();
}

void unknown(const char *what)
{
    fprintf(stderr, "the model does not know %s: teach it the call before trusting the proof\n", what);
    exit(2);
}

} // namespace

Config copy_config()
{
    Config c;
    c.in_kind = fifo;
    c.out_kind = chardev;
    return c;
}

// main's own decisions, drawn as the first choices of an execution.
Config main_config()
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
    if (c.out_kind == regular) {
        c.flags = static_cast<uint8_t>(choose(3));
        // Appending, the input's own size is where the output is.
        if (c.flags == 0)
            c.offset = static_cast<uint8_t>(choose(4));
        else if (c.flags == 1 && !c.same)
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

} // namespace proof

// ---- the calls ----

namespace model {

using namespace proof;

int open(const char *path, int flags, ...)
{
    begin(c_open);
    Event &e = record(c_open, -1, 0);
    check_open(path);
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & ~(O_ACCMODE | O_CLOEXEC | O_NOCTTY | O_LARGEFILE)) != 0)
        unknown("an open with flags other than O_RDONLY, O_CLOEXEC and O_NOCTTY");
    // The system's own answer (the input there, or not) comes first.
    static constexpr Answer answers[] = {{o_eintr, interrupting, EINTR}};
    unsigned own = 0;
    if (const Answer *a = answer(e, answers, allowed(false, false), 1, &own)) {
        errno = a->error;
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
        st->st_size = fd == input_fd || run.cfg.same ? static_cast<off_t>(input.size)
                      : run.cfg.flags == 1           ? places[run.cfg.offset]
                                                     : 0;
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
        check_grow(want);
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
    if (run.cfg.offset == offset_fails) {
        outcome(e, o_fails);
        errno = ESPIPE;
        return -1;
    }
    e.done = places[run.cfg.offset];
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
    static constexpr Answer answers[] = {{o_done, always, 0}, {o_fails, harmless, ESPIPE}, {o_other, harmless, EINVAL}};
    return answer(e, answers, allowed(false, false))->error;
}

ssize_t read(int fd, void *buf, size_t n)
{
    begin(c_read);
    Event &e = record(c_read, fd, static_cast<long>(n));
    if (fd != input_fd || !run.opened)
        unknown("a read of a descriptor other than the input");
    check_read(buf, n);
    const size_t r = run.done_reading;
    const size_t left = input.size - r;
    const unsigned counts = static_cast<unsigned>(left < n ? left : n);
    // On the fast path only the first read is split: the second takes the rest.
    const bool split = !fast_path || r == 0;
    e.extra = static_cast<long>(left);
    static constexpr Answer answers[] = {{o_eintr, interrupting, EINTR}, {o_eio, faulting, EIO}};
    unsigned pick = 0;
    if (const Answer *a = answer(e, answers, allowed(!run.read_failed, false), counts && split ? counts : 1, &pick)) {
        if (a->o == o_eio)
            run.read_failed = true;
        errno = a->error;
        return -1;
    }
    if (!counts) {
        outcome(e, o_end);
        run.ended = true;
        return 0;
    }
    const size_t got = split ? pick + 1 : counts;
    memcpy(buf, input.bytes + r, got);
    run.done_reading += got;
    e.done = static_cast<long>(got);
    outcome(e, got == counts ? o_done : o_short);
    return static_cast<ssize_t>(got);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    const bool waited = run.last != l_none;
    const bool after_limit = run.last == l_poll_limit;
    begin(c_write);
    Event &e = record(c_write, fd, static_cast<long>(n));
    if (fd != 1)
        unknown("a write to a descriptor other than the output");
    check_write(buf, n);
    const bool to_message = run.pr.cannot_open;
    const bool interrupt_left = run.interruptions < run.k;
    // The message's 39 bytes taken in every split would be 2^38 runs:
    // a short count there is an interruption of its own.
    const bool whole = fast_path || (to_message && !interrupt_left);
    // Once no interruption is left, an output that the program waits on may
    // stay full for ever: the execution ends there, and passes, for the
    // program has given no status while it was only full. After a wait that
    // ran to its limit, the output may still be full, as often as the waits
    // may run to it: no interruption is taken for that.
    static constexpr Answer answers[] = {{o_eintr, interrupting, EINTR},
                                         {o_eagain, interrupting, EAGAIN},
                                         {o_eio, faulting, EIO},
                                         {o_epipe, faulting, EPIPE},
                                         {o_zero, faulting, 0},
                                         {o_never_drains, stalling, 0},
                                         {o_still_full, still_full, EAGAIN}};
    unsigned pick = 0;
    const Answer *a = answer(e, answers, allowed(!run.write_failed, waited, false, after_limit),
                             whole ? 1 : static_cast<unsigned>(n), &pick);
    if (!a) {
        const size_t took = whole ? n : n - pick;
        if (took < n && to_message)
            ++run.interruptions;
        run.out += took;
        e.done = static_cast<long>(took);
        outcome(e, took == n ? o_done : o_short);
        run.next_pause_ns = first_pause_ns;
        if (run.quiet_since_eagain)
            run.moved_after_quiet = true;
        return static_cast<ssize_t>(took);
    }
    switch (a->o) {
    case o_never_drains:
        throw NeverDrains{};
    case o_eintr:
        break;
    case o_eagain:
    case o_still_full:
        if (run.moved_after_quiet)
            ++waits_moved_and_full_again;
        run.moved_after_quiet = run.quiet_since_eagain = false;
        run.last = l_eagain;
        break;
    default:
        run.write_failed = true;
        if (a->o == o_zero)
            return 0;
    }
    errno = a->error;
    return -1;
}

int poll(pollfd *fds, nfds_t n, int timeout)
{
    const Last before = run.last;
    begin(c_poll);
    Event &e = record(c_poll, 1, timeout);
    if (n != 1 || fds[0].fd != 1 || (fds[0].events & POLLOUT) == 0)
        unknown("a poll other than for the output to take more");
    check_poll(before, timeout);
    // Its answers, and what it sets in revents: none without POLLOUT says
    // that the output will never drain (a socket with time stamps in its
    // error queue answers POLLERR while it is only full, a FIFO whose reader
    // left may get another, a terminal whose slave side closed may see it
    // opened again); what the write after it answers tells. One of each
    // kind is always given; POLLNVAL says the output is no descriptor at
    // all, and the copy must end, failed. The wait may also run to its limit
    // with nothing to say, as it does where a socket that is full can no
    // longer take a byte: the write after it tells.
    struct PollAnswer {
        Outcome o;
        When when;
        int error;
        short revents;
        Last after;
    };
    static constexpr PollAnswer answers[] = {
        {o_ready, always, 0, POLLOUT, l_poll_ready},   {o_ready_err, every, 0, POLLOUT | POLLERR, l_poll_ready},
        {o_pollerr, always, 0, POLLERR, l_poll_quiet}, {o_pollhup, every, 0, POLLHUP, l_poll_quiet},
        {o_no_event, every, 0, 0, l_poll_quiet},       {o_pollnval, always, 0, POLLNVAL, l_none},
        {o_fails, always, ENOMEM, 0, l_poll_failed},   {o_eintr, interrupting, EINTR, 0, l_poll_eintr},
        {o_limit, limiting, 0, 0, l_poll_limit}};
    const PollAnswer *a = answer(e, answers, allowed(false, false, run.limits < most_limits && !poll_kinds_only));
    fds[0].revents = a->revents;
    run.last = a->after;
    if (a->after == l_poll_quiet)
        run.quiet_since_eagain = true;
    if (a->o == o_pollnval)
        run.write_failed = run.invalid = true;
    if (a->error) {
        errno = a->error;
        return -1;
    }
    if (a->o == o_limit) {
        ++run.limits;
        return 0;
    }
    return 1;
}

int nanosleep(const timespec *want, timespec *left)
{
    const Last before = run.last;
    begin(c_sleep);
    const long long ns = static_cast<long long>(want->tv_sec) * 1000000000LL + want->tv_nsec;
    Event &e = record(c_sleep, -1, static_cast<long>(ns));
    check_pause(before, want->tv_sec, want->tv_nsec, ns);
    run.last = l_paused;
    static constexpr Answer answers[] = {{o_done, always, 0}, {o_eintr, interrupting, EINTR}};
    const Answer *a = answer(e, answers, allowed(false, false));
    if (!a->error)
        return 0;
    if (left) {
        left->tv_sec = 0;
        left->tv_nsec = 1;
    }
    errno = a->error;
    return -1;
}

int close(int fd)
{
    begin(c_close);
    Event &e = record(c_close, fd, 0);
    if (fd != input_fd || !run.opened)
        unknown("a close of a descriptor other than the input");
    run.closed = true;
    static constexpr Answer answers[] = {{o_done, always, 0}, {o_eio, harmless, EIO}, {o_eintr, harmless, EINTR}};
    const Answer *a = answer(e, answers, allowed(false, false));
    if (!a->error)
        return 0;
    errno = a->error;
    return -1;
}

} // namespace model
