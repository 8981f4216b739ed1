// SPDX-License-Identifier: MIT
// The words of a failure: an execution's system, its input and its calls'
// outcomes, said as a person reads them; of each kind of failure only the
// shortest execution is kept.
#include "proof.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace proof {

// Indexed by in_kind and out_kind of a Config and by extra of an fstat event, so the order here
// must follow the values of the kinds.
const char *const kind_name[] = {"a regular file", "a FIFO", "a character device", "a directory"};
// Indexed by Event::call and, like outcome_name by Event::outcome, with no range check: a value
// added to either enumeration needs its word at the same place here.
const char *const call_name[] = {"open", "fstat", "fcntl", "lseek", "posix_fadvise",
                                 "read", "write", "poll",  "sleep", "close"};
const char *const outcome_name[] = {
    "done",     "short",        "end",       "EINTR",        "EAGAIN",          "EIO",     "EPIPE",   "0",
    "ENOENT",   "EACCES",       "fails",     "ready",        "POLLOUT|POLLERR", "POLLERR", "POLLHUP", "no event",
    "POLLNVAL", "never drains", "its limit", "EAGAIN again", "other",           "asked"};

// The trace of the current execution; fail reads its first run.events entries.
Event events[max_events];

namespace {

// One slot for each distinct what. The text is the finished report, built when the failure is
// kept, so it doesn't depend on input, run or events, which later executions may change.
struct Failure {
    const char *what = nullptr;
    char text[8192] = {};
    // The largest size_t stands for no execution kept yet: the first failure of a kind has a
    // smaller input and so is always taken.
    size_t input_size = ~size_t{0}, calls = 0;
    unsigned long long count = 0;
};
constexpr int max_kinds = 64;
Failure failures[max_kinds];
int n_failures = 0;
// Counts failures of every kind, also those that find no free slot, so it can be more than the sum
// of the slots' counts.
unsigned long long failing = 0;

void show_bytes(char *to, size_t room, const unsigned char *p, size_t n)
{
    size_t at = 0;
    to[at++] = '"';
    // The longest escape is four characters, as in \x7f; the margin of 8 leaves room for it, the
    // closing quote and the final zero. A longer input is cut there without a mark.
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

// Returns the length snprintf gives, which fail adds to its position in the text. What asked, done
// and extra hold depends on the call: extra is the bytes left for a read, the kind of file for
// fstat and the size wanted for F_SETPIPE_SZ.
size_t say_event(char *to, size_t room, const Event &e)
{
    const char *o = outcome_name[e.outcome];
    // Taken before the switch, as a call that itself broke the promise has no result to tell; only
    // read and write have a length worth saying.
    if (e.outcome == o_asked)
        return static_cast<size_t>(
            e.call == c_read || e.call == c_write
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
        // On failure extra is not looked at, so kind_name is indexed only for an fstat that gave a
        // kind.
        if (e.outcome == o_fails)
            return static_cast<size_t>(
                snprintf(to, room, "fstat of %s: fails (EIO)", e.fd == 1 ? "the output" : "the input"));
        return static_cast<size_t>(
            snprintf(to, room, "fstat of %s: %s", e.fd == 1 ? "the output" : "the input", kind_name[e.extra]));
    case c_fcntl:
        // For fcntl, asked holds the command; whatever is neither F_GETFL nor F_GETPIPE_SZ is said
        // as F_SETPIPE_SZ.
        if (e.asked == F_GETFL)
            return static_cast<size_t>(snprintf(to, room, "F_GETFL: %s",
                                                e.outcome == o_fails ? "fails"
                                                : e.done & O_APPEND  ? "O_APPEND"
                                                                     : "no O_APPEND"));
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
    // Each early return leaves out the settings that come after the failure in this description.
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
        at += snprintf(to + at, room - static_cast<size_t>(at), " (%s)",
                       c.other_device ? "another device, the same inode number" : "another inode");
    if (c.out_kind == regular) {
        char where[64] = "at its start";
        // offset_fails is tested first, so that places is indexed only by the other offsets. With
        // O_APPEND the number is said as the file's size, otherwise as the position; a place of 0
        // keeps the words above.
        if (c.offset == offset_fails)
            snprintf(where, sizeof where, "lseek fails");
        else if (places[c.offset] != 0)
            snprintf(where, sizeof where, "%s %ld", c.flags == 1 ? "of size" : "at", places[c.offset]);
        at += snprintf(to + at, room - static_cast<size_t>(at), ", %s%s",
                       c.flags == 0   ? "no O_APPEND, "
                       : c.flags == 1 ? "O_APPEND, "
                                      : "F_GETFL fails",
                       c.flags == 2             ? ""
                       : c.same && c.flags == 1 ? "the input's size"
                                                : where);
    }
    if (c.out_kind == fifo)
        snprintf(to + at, room - static_cast<size_t>(at), ", a pipe of %d bytes%s", c.pipe_size,
                 c.grow_error == EPERM   ? " that may not grow (EPERM)"
                 : c.grow_error == EBUSY ? " that cannot grow (EBUSY)"
                                         : "");
}

} // namespace

// Never returns: each way out throws Stop, which ends the execution. The failure is counted first,
// so executions that are not kept still show in the totals.
void fail(const char *what, const char *fmt, ...)
{
    ++failing;
    int slot = 0;
    // Compared by text and not by address, so equal messages from different places share a slot.
    while (slot < n_failures && strcmp(failures[slot].what, what) != 0)
        ++slot;
    if (slot == n_failures) {
        if (n_failures == max_kinds)
            throw Stop{};
        // Only the pointer is kept, so what must live until say_failures has printed it, as a
        // string literal does.
        failures[n_failures].what = what;
        ++n_failures;
    }
    Failure &f = failures[slot];
    ++f.count;
    const size_t size = input.size, n_events = run.events;
    // A smaller input wins, then fewer calls; on a full tie the earlier execution stays.
    if (size > f.input_size || (size == f.input_size && n_events >= f.calls))
        throw Stop{};
    f.input_size = size;
    f.calls = n_events;
    char bytes[1024], words[512];
    show_bytes(bytes, sizeof bytes, input.bytes, size);
    config_words(words, sizeof words, run.cfg);
    int at = snprintf(f.text, sizeof f.text, "input %s (%zu byte%s), block %zu, %s:\n    ", bytes, size,
                      size == 1 ? "" : "s", block, words);
    va_list ap;
    va_start(ap, fmt);
    at += vsnprintf(f.text + at, sizeof f.text - static_cast<size_t>(at), fmt, ap);
    va_end(ap);
    at += snprintf(f.text + at, sizeof f.text - static_cast<size_t>(at), "\n    after: ");
    // The 200 bytes held back are for a comma, one event and the note of a repeat; a trace that
    // comes closer to the end of the text is cut.
    for (size_t i = 0; i < n_events && static_cast<size_t>(at) + 200 < sizeof f.text;) {
        if (i)
            at += snprintf(f.text + at, sizeof f.text - static_cast<size_t>(at), ", ");
        at += static_cast<int>(say_event(f.text + at, sizeof f.text - static_cast<size_t>(at), events[i]));
        ++i;
        // A loop is said once, with how often it went round again.
        for (size_t period = 1; period <= 4 && period <= i; ++period) {
            // Counts how often the last period events come again right after themselves. For A B A
            // B A B, after the first A B, i is 2 and period 2 gives again = 2: the note says 2
            // calls, 2 times more, and i moves to 6. Shorter periods are tried first, so A A A A
            // is a loop of one call.
            size_t again = 0;
            while (i + (again + 1) * period <= n_events &&
                   memcmp(&events[i - period], &events[i + again * period], period * sizeof(Event)) == 0)
                ++again;
            // A single repeat is written out in full.
            if (again >= 2) {
                at += snprintf(f.text + at, sizeof f.text - static_cast<size_t>(at),
                               " (the last %zu call%s %zu times more)", period, period == 1 ? "" : "s", again);
                i += again * period;
                break;
            }
        }
    }
    if (n_events == 0)
        snprintf(f.text + at, sizeof f.text - static_cast<size_t>(at), "(no call)");
    throw Stop{};
}

void thousands(char *to, size_t room, unsigned long long n)
{
    char digits[32];
    const int len = snprintf(digits, sizeof digits, "%llu", n);
    size_t at = 0;
    for (int i = 0; i < len && at + 2 < room; ++i) {
        // A comma goes where the digits left are a multiple of three: 1234567 has 7 digits, so
        // before i = 1 and i = 4, giving 1,234,567.
        if (i > 0 && (len - i) % 3 == 0)
            to[at++] = ',';
        to[at++] = digits[i];
    }
    to[at] = '\0';
}

// Tells whether any execution has failed, without printing.
bool failed()
{
    return failing != 0;
}

// Prints the kept failures and returns true, or prints nothing and returns false if there are
// none.
bool say_failures()
{
    if (n_failures == 0)
        return false;
    // The shortest failing execution of each kind, the shortest first.
    int order[max_kinds] = {};
    for (int i = 0; i < n_failures; ++i)
        order[i] = i;
    // An insertion sort of the indices, which leaves the slots in place. Inputs of 3, 1 and 2
    // bytes give the order 1, 2, 0; equal ones stay in the order they were first met.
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
        // The buffer is used again for each kind; the total in it has been printed by now.
        thousands(count, sizeof count, f.count);
        printf("- %s (%s executions)\n  %s\n", f.what, count, f.text);
    }
    return true;
}

} // namespace proof
