// SPDX-License-Identifier: MIT
// What the rooms of the proof share: the system of one execution, its state,
// and what each room offers the others.
//   engine.cpp    the choices, replayed depth first; every input; the totals
//   model.cpp     every answer of every call (model.h), one table per call
//   promises.h    what an execution is held to
//   words.cpp     the calls of an execution, and a failure, in words
#ifndef LINE_ECHO_PROOF_H
#define LINE_ECHO_PROOF_H

#include <stddef.h>
#include <stdint.h>

#ifndef LINE_ECHO_BLOCK
#error "LINE_ECHO_BLOCK must name the block that the program is built with"
#endif

namespace proof {

constexpr size_t block = LINE_ECHO_BLOCK;
// What CONTRIBUTING gives of every read, whatever the input: room for a
// whole record (a packet-mode pipe's packet, a /dev/kmsg record), which such
// an input hands out whole or not at all.
constexpr size_t least_read = size_t{64} * 1024;
constexpr char message[] = "Sorry I could not open the input file.\n";
constexpr size_t message_size = sizeof message - 1;
constexpr int pipe_goal = 1 << 20;
// The pause where poll cannot wait, as CONTRIBUTING gives it: 1 ms after any progress,
// doubling while the output stays full, to at most 64 ms.
constexpr long long first_pause_ms = 1;
constexpr long long last_pause_ms = 64;
constexpr long long first_pause_ns = first_pause_ms * 1000 * 1000;
constexpr long long last_pause_ns = last_pause_ms * 1000 * 1000;
// The longest wait on a full output (the README: a write at least every second).
constexpr int wait_limit_ms = 1000;
constexpr int input_fd = 3;

// ---- what the system is, for one execution ----

enum Kind : uint8_t { regular, fifo, chardev, directory };

struct Config {
    int open_error = 0; // 0, ENOENT, EACCES
    Kind in_kind = fifo;
    bool in_stat_fails = false;
    bool out_stat_fails = false;
    Kind out_kind = fifo;
    bool same = false;         // the output is the input's own inode
    bool other_device = false; // another file: another device, the same inode number
    // A regular output's: F_GETFL 0 plain, 1 O_APPEND, 2 fails; where it
    // is (lseek where plain, its size where it appends; not the input's):
    // one of places[], or lseek fails (offset 3).
    uint8_t flags = 0;
    uint8_t offset = 0;
    int pipe_size = 65536; // F_GETPIPE_SZ, or -1 when it fails
    int grow_error = 0;    // F_SETPIPE_SZ: 0, EPERM, EBUSY
    bool harmless = false; // posix_fadvise and close answered in every way
};

// Where a regular output may be: at its start, in its first block, and in
// its second block's last byte, so that its blocks end anywhere in a line.
constexpr long places[] = {0, 1, 2 * static_cast<long>(block) - 1};
constexpr uint8_t offset_fails = 3;

// What the README promises for this system, before anything is copied.
struct Promise {
    bool cannot_open = false, refused = false;
    size_t shift = 0; // where in its block the output's first byte lands
};

// ---- the calls, and what they answered ----

enum Call : uint8_t {
    c_open,
    c_fstat,
    c_fcntl,
    c_lseek,
    c_fadvise,
    c_read,
    c_write,
    c_poll,
    c_sleep,
    c_close,
    calls_known
};
enum Outcome : uint8_t {
    o_done,
    o_short,
    o_end,
    o_eintr,
    o_eagain,
    o_eio,
    o_epipe,
    o_zero,
    o_enoent,
    o_eacces,
    o_fails,
    o_ready,
    o_ready_err,
    o_pollerr,
    o_pollhup,
    o_no_event,
    o_pollnval,
    o_never_drains,
    o_limit,
    o_still_full,
    o_other,
    o_asked,
    outcomes
};

struct Event {
    Call call;
    Outcome outcome;
    int fd;
    long asked, done, extra;
};

// ---- the input being explored, and what it must become ----

struct Input {
    const unsigned char *bytes = nullptr;
    size_t size = 0;
    unsigned char expected[256] = {};  // the input and one LF
    size_t piece_end[block][256] = {}; // where the write that begins at a position must end, by the shift
    size_t line_start[256] = {};       // where the line unfinished after so many bytes begins
};
extern Input input;

// ---- the state of the running execution ----

// The wait that the last call left the program in, if any.
enum Last : uint8_t {
    l_none,
    l_eagain,
    l_poll_eintr,
    l_poll_failed,
    l_poll_ready,
    l_poll_limit,
    l_poll_quiet,
    l_paused
};

// Every execution begins from a fresh one.
struct Run {
    Config cfg;
    Promise pr;
    size_t out = 0;          // bytes the output took
    size_t done_reading = 0; // bytes read
    size_t events = 0;       // calls in the record (words.cpp)
    bool opened = false, closed = false, ended = false, read_failed = false, write_failed = false, invalid = false,
         grown = false;
    long long next_pause_ns = first_pause_ns; // the length the next pause must have
    bool quiet_since_eagain = false;          // poll answered without POLLOUT since the last EAGAIN
    bool moved_after_quiet = false;           // and a write made progress after it
    int interruptions = 0, k = 0;
    int limits = 0; // waits that ran to their limit
    Last last = l_none;
    unsigned calls = 0, call_limit = 0;
};
extern Run run;

// ---- engine.cpp ----

struct Stop {};        // ends an execution that has failed, from inside a call
struct NeverDrains {}; // ends one whose output stays full from here on: it passes

extern bool poll_kinds_only; // --poll-kinds
// How many waits of one execution may run to their limit: enough for one
// write to meet a full output again after such a wait, and another wait to
// run to its limit after that.
constexpr int most_limits = 2;
extern bool fast_path; // --fast-path
// A line long enough (64 bytes, in this build) to be left to memchr in a
// window without a newline, that newline, and a window after it.
constexpr size_t fast_path_longest = 64 + 64 + 1 + 64;

// One of count outcomes: each in turn, over the executions.
unsigned choose(unsigned count);
// Which outcome of which call the model gave at least once: a call whose
// outcomes the program never met is one the check says nothing of.
extern unsigned long long seen[calls_known][outcomes];
// How often a write made progress after a poll without POLLOUT, and the
// output was then full again.
extern unsigned long long waits_moved_and_full_again;

// ---- model.cpp ----

// main's own decisions, drawn as the first choices of an execution, or the
// one system of the copy's long enumeration.
Config main_config();
Config copy_config();

// ---- words.cpp ----

extern const char *const kind_name[];
extern const char *const call_name[];
extern const char *const outcome_name[];

// Ends the execution as failed: the shortest of each kind is kept, in words.
[[noreturn]] void fail(const char *what, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void thousands(char *to, size_t room, unsigned long long n);
// Whether any execution has failed yet.
bool failed();
// The failures kept, the shortest first; false when there is none.
bool say_failures();

constexpr size_t max_events = 1024;
extern Event events[max_events];

// The call's event in the record (inline: every call makes one).
inline Event &record(Call call, int fd, long asked)
{
    if (run.events == max_events)
        fail("an endless execution", "more than %zu calls", max_events);
    Event &e = events[run.events++];
    e = Event{call, o_asked, fd, asked, 0, 0};
    return e;
}

} // namespace proof

#endif
