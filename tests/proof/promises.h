// SPDX-License-Identifier: MIT
// What every execution is held to: what the README and the manual page
// promise, call by call (each check_ before the model answers) and at the
// end (judge). Inline, for the model makes these checks on every call of
// every execution: as calls into another file they cost the proof a
// twentieth of its speed.
#ifndef LINE_ECHO_PROOF_PROMISES_H
#define LINE_ECHO_PROOF_PROMISES_H

#include "proof.h"

#include <string.h>

namespace proof {

inline Promise promise(const Config &c, size_t size)
{
    Promise p{};
    p.cannot_open = c.open_error != 0 || c.in_stat_fails || c.in_kind == directory;
    if (p.cannot_open)
        return p;
    // The output is refused when it is the input in a way that never ends:
    // the input's own FIFO; the input file, not empty, appended to or
    // written past its start; or an output that cannot be examined.
    const bool unclear = c.flags != 0 || c.offset != 0;
    p.refused = c.out_stat_fails || (c.same && (c.in_kind == fifo || (c.in_kind == regular && size > 0 && unclear)));
    // A long line is cut where the output's blocks end: counted from where
    // its first write lands, or, where that cannot be told, from the copy's start.
    // (Appending to the input itself, the place is its size: refused unless 0.)
    const bool regular_out = c.same ? c.in_kind == regular : c.out_kind == regular;
    if (regular_out && c.flags != 2 && c.offset != offset_fails)
        p.shift = static_cast<size_t>(places[c.offset]) % block;
    return p;
}

// Every call: no livelock, and nothing after the input's close; once a write
// has failed, nothing but the close; EAGAIN is followed by a wait, a poll
// that cannot wait by a pause, and a wait or a pause by the write again.
inline void begin(Call call)
{
    if (++run.calls > run.call_limit)
        fail("no livelock",
             "more than %u calls for an input of %zu bytes and %d interruption%s: the program does not end",
             run.call_limit, input.size, run.interruptions, run.interruptions == 1 ? "" : "s");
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
    case l_poll_limit:
    case l_paused:
        if (call != c_write)
            fail("after a wait the write is tried again", "%s after a %s, in place of the write", call_name[call],
                 run.last == l_paused       ? "pause"
                 : run.last == l_poll_limit ? "wait that ran to its limit"
                                            : "wait");
        break;
    case l_none:
        break;
    }
    run.last = l_none;
}

inline void check_open(const char *path)
{
    if (strcmp(path, "myFileIn.txt") != 0)
        fail("only myFileIn.txt is opened", "opened \"%s\"", path);
    if (run.opened)
        fail("the input is opened once", "a second open");
}

inline void check_grow(int want)
{
    const int size = run.cfg.pipe_size;
    if (size >= pipe_goal && want < size)
        fail("a pipe of 1 MiB or more is left as it is", "F_SETPIPE_SZ %d on a pipe of %d bytes", want, size);
    if (size >= 0 && size < pipe_goal && want != pipe_goal)
        fail("a smaller pipe is grown to 1 MiB", "F_SETPIPE_SZ %d on a pipe of %d bytes", want, size);
}

inline void check_read(const void *buf, size_t n)
{
    if (run.pr.cannot_open)
        fail("nothing is read from what cannot be opened", "a read of %s", kind_name[run.cfg.in_kind]);
    if (run.pr.refused)
        fail("nothing is read when the output is refused", "a read although the output feeds the input");
    if (run.ended)
        fail("no read after the end", "a read after the end of the input");
    if (run.read_failed)
        fail("no read after a read error", "a read after a read error");
    if (n < least_read)
        fail("a read has room for a record", "a read of %zu bytes from %s, where CONTRIBUTING gives at least %zu", n,
             kind_name[run.cfg.in_kind], least_read);
    if (n == 0)
        fail("a read has room for a record", "a read of 0 bytes");
    if (run.cfg.out_kind == fifo && !run.cfg.same && run.cfg.pipe_size >= 0 && run.cfg.pipe_size < pipe_goal &&
        !run.grown)
        fail("a smaller pipe is grown to 1 MiB", "the copy began on a pipe of %d bytes that was never grown",
             run.cfg.pipe_size);
    // What has been read goes out before the next read: every whole line,
    // and all but less than a block of an unfinished line (one that may
    // still fit a block waits whole; once it cannot, its pieces that end
    // where a block of the output ends go out), so that a long line fed
    // slowly is never held back by a whole block.
    const size_t r = run.done_reading;
    const size_t line = input.line_start[r];
    if (run.out < line)
        fail("every line goes out as soon as it has been read", "a read with %zu bytes of whole lines not yet written",
             line - run.out);
    if (r - run.out >= block)
        fail("an unfinished line is held back by less than a block",
             "a read with %zu bytes of an unfinished line not yet written (the block is %zu)", r - run.out, block);
    // The whole buffer that the program offers must be its own.
    volatile const char *room = static_cast<volatile const char *>(buf);
    (void)room[0];
    (void)room[n - 1];
}

inline void check_write(const void *buf, size_t n)
{
    const Promise &pr = run.pr;
    const size_t p = run.out;
    if (pr.refused)
        fail("nothing is written when the output is refused",
             "a write of %zu bytes although the output feeds the input", n);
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
            fail("only what was read is written", "a write of %zu bytes at %zu, of which only %zu have been read", n, p,
                 have - p);
        const size_t end = input.piece_end[pr.shift][p];
        if (!run.read_failed && n != end - p)
            fail("a line that fits a block is one write; a longer one is cut only where the output's blocks end",
                 "a write of %zu bytes at %zu, where the write at %zu must end at %zu (the output's blocks shifted by "
                 "%zu)",
                 n, p, p, end, pr.shift);
        want = input.expected + p;
    }
    if (memcmp(buf, want, n) != 0)
        fail("the output is the input", "a write at %zu of other bytes than the input's", p);
}

inline void check_poll(Last before, int timeout)
{
    if (before != l_eagain && before != l_poll_eintr)
        fail("a wait only for a full output", "poll although no write answered EAGAIN");
    if (timeout != wait_limit_ms)
        fail("no wait without end: a write at least every second while the output is full",
             "a poll with a time limit of %d ms, where %d ms are due", timeout, wait_limit_ms);
}

// Due: 1 ms after a write that took anything (model.cpp's write), then twice
// the last, to 64 ms.
inline void check_pause(Last before, long long tv_sec, long long tv_nsec, long long ns)
{
    if (before != l_poll_failed && before != l_poll_quiet)
        fail("a pause only where poll cannot wait", "a pause although poll %s",
             before == l_poll_ready ? "answered POLLOUT" : "was not asked");
    if (tv_nsec < 0 || tv_nsec >= 1000000000LL || tv_sec < 0)
        fail("a pause of 1 ms after progress, doubling to 64 ms while the output stays full",
             "a pause of an invalid length");
    if (ns != run.next_pause_ns)
        fail("a pause of 1 ms after progress, doubling to 64 ms while the output stays full",
             "a pause of %lld ns where %lld were due", ns, run.next_pause_ns);
    run.next_pause_ns = 2 * run.next_pause_ns < last_pause_ns ? 2 * run.next_pause_ns : last_pause_ns;
}

// Where each write of the copy must end, from the README's rules alone: a
// line that fits a block is one write; a longer one is cut wherever a block
// of the output ends, the output's first byte shift bytes into its block.
inline void plan_pieces(Input &r)
{
    const size_t m = r.size + 1;
    for (size_t i = 0; i <= m; ++i)
        r.line_start[i] = i > 0 && r.expected[i - 1] == '\n' ? i : i > 0 ? r.line_start[i - 1] : 0;
    for (size_t shift = 0; shift < block; ++shift) {
        size_t start = 0;
        for (size_t i = 0; i < m; ++i) {
            if (r.expected[i] != '\n')
                continue;
            const size_t end = i + 1;
            for (size_t p = start; p < end; ++p) {
                const size_t block_end = ((p + shift) / block + 1) * block - shift;
                r.piece_end[shift][p] = end - start <= block || block_end >= end ? end : block_end;
            }
            start = end;
        }
    }
}

// What every execution must end with: status and output as the README says.
inline void judge(int status)
{
    if (run.last != l_none)
        fail("no status while the output is only full",
             "the program ended with status %d while it waited on the output", status);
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
            fail("after a read error, what was read is written", "%zu bytes written of the %zu that were read", run.out,
                 run.done_reading);
        return;
    }
    if (!run.ended)
        fail("the copy reads to the end", "the copy stopped after %zu of %zu bytes with no error (status %d)",
             run.done_reading, input.size, status);
    if (status != 0)
        fail("the status follows the README's table", "status %d after a whole copy", status);
    if (run.out != input.size + 1)
        fail("the output is the input and one LF", "%zu bytes written of %zu", run.out, input.size + 1);
}

} // namespace proof

#endif
