// SPDX-License-Identifier: MIT
// An exhaustive check of line-echo: its own main.cpp (program.cpp) runs
// against a model of every system call it makes, and the model answers each
// call, in turn, in every way that POSIX and Linux allow, depth first: every
// split of every read, every short, interrupted, refused or failed write,
// every answer of poll and of the sleep, and, with short inputs, every
// answer of the calls by which main decides whether to copy at all. Every
// execution is held to what the README and the manual page promise.
// This is the engine: it replays the choices of one execution, makes the
// next, runs every input, and says what was explored and met.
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
#include "promises.h"
#include "proof.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace proof {

Input input;
Run run;
bool poll_kinds_only = false;
bool fast_path = false;
unsigned long long seen[calls_known][outcomes];
unsigned long long waits_moved_and_full_again = 0;

namespace {

// ---- the choices: depth first, by running the program again for each ----

constexpr size_t max_depth = 4096;
struct Choice {
    uint8_t pick, count;
};
Choice path[max_depth];
size_t path_size = 0; // the choices of the execution being replayed, then extended
size_t depth = 0;     // how many of them the running execution has made

} // namespace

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

namespace {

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

struct Totals {
    unsigned long long executions = 0, inputs = 0;
};

// Each execution's end is an exception caught here: a frame of its own, and
// a small one, keeps the unwinder's search of it short.
__attribute__((noinline)) void explore(const unsigned char *bytes, size_t size, bool main_space, int k, Totals &t)
{
    ++t.inputs;
    path_size = 0;
    input.bytes = bytes;
    input.size = size;
    memcpy(input.expected, bytes, size);
    input.expected[size] = '\n';
    plan_pieces(input);
    // Every execution begins from it; only main's own decisions are drawn anew.
    Run fresh;
    fresh.cfg = copy_config();
    fresh.pr = promise(fresh.cfg, size);
    fresh.k = k;
    fresh.call_limit = static_cast<unsigned>(8 * (size + 1) + 12 * static_cast<size_t>(k) + 2 * most_limits + 40);
    do {
        depth = 0;
        run = fresh;
        if (main_space) {
            run.cfg = main_config();
            run.pr = promise(run.cfg, size);
        }
        ++t.executions;
        try {
            judge(program_main());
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
    const Need copy[] = {
        {c_read, o_done, 0, false},   {c_read, o_short, 0, false},      {c_read, o_end, 0, false},
        {c_read, o_eio, 0, false},    {c_write, o_done, 0, false},      {c_write, o_short, 0, false},
        {c_write, o_eio, 0, false},   {c_write, o_epipe, 0, false},     {c_write, o_zero, 0, false},
        {c_read, o_eintr, 1, false},  {c_write, o_eintr, 1, false},     {c_write, o_eagain, 1, false},
        {c_poll, o_ready, 1, false},  {c_poll, o_ready_err, 1, true},   {c_poll, o_pollerr, 1, false},
        {c_poll, o_pollhup, 1, true}, {c_poll, o_no_event, 1, true},    {c_poll, o_pollnval, 1, false},
        {c_poll, o_fails, 1, false},  {c_sleep, o_done, 1, false},      {c_write, o_never_drains, 1, false},
        {c_poll, o_limit, 1, true},   {c_write, o_still_full, 1, true}, {c_poll, o_eintr, 2, false},
        {c_sleep, o_eintr, 2, false}};
    const Need main_calls[] = {
        {c_open, o_done, 0, false},     {c_open, o_enoent, 0, false},  {c_open, o_eacces, 0, false},
        {c_open, o_eintr, 1, false},    {c_fstat, o_done, 0, false},   {c_fstat, o_fails, 0, false},
        {c_fcntl, o_done, 0, false},    {c_fcntl, o_fails, 0, false},  {c_lseek, o_done, 0, false},
        {c_lseek, o_fails, 0, false},   {c_fadvise, o_done, 0, false}, {c_fadvise, o_fails, 0, false},
        {c_fadvise, o_other, 0, false}, {c_close, o_done, 0, false},   {c_close, o_eio, 0, false},
        {c_close, o_eintr, 0, false}};
    // Those of a list that no run met; said, when say is set.
    auto unmet = [&](const Need *from, const Need *to, bool say) {
        bool any = false;
        for (const Need *n = from; n != to; ++n) {
            // The fast path meets reads of every count and whole writes alone.
            const bool on_fast_path =
                (n->call == c_read && n->o != o_eio && n->o != o_eintr) || (n->call == c_write && n->o == o_done);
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

} // namespace

} // namespace proof

int main(int argc, char **argv)
{
    using namespace proof;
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
            fprintf(stderr,
                    "usage: %s [--max N] [--alphabet aL|aLNC] [--k K] [--main] [--shard I/N] [--poll-kinds] "
                    "[--fast-path]\n",
                    argv[0]);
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
    unsigned char bytes[256] = {};
    size_t digits[256] = {};
    unsigned long long counted = 0;
    // Inputs go by length, so once a length has failed no shorter failure can
    // follow: the run ends there, its failures told.
    size_t failed_at = 0;
    if (fast_path) {
        // No LF, one, or two, at every position: a position of len is none.
        for (size_t len = 64; len <= fast_path_longest && !failed(); failed_at = len++)
            for (size_t first = 0; first <= len; ++first)
                for (size_t second = first + 1; second <= len || (first == len && second == len + 1); ++second) {
                    memset(bytes, 'a', len);
                    const size_t at[] = {first, second};
                    for (const size_t lf : at)
                        if (lf < len)
                            bytes[lf] = '\n';
                    if (counted++ % shards == shard)
                        explore(bytes, len, false, 0, t);
                }
    }
    for (size_t len = 0; len <= max && !fast_path && !failed(); failed_at = len++) {
        for (size_t i = 0; i < len; ++i)
            digits[i] = 0;
        for (;;) {
            for (size_t i = 0; i < len; ++i)
                bytes[i] = letters[digits[i]];
            if (counted++ % shards == shard)
                explore(bytes, len, main_space, k, t);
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
        snprintf(part, sizeof part, ", every %u%s from the %u%s", shards,
                 shards == 2   ? "nd"
                 : shards == 3 ? "rd"
                               : "th",
                 shard + 1,
                 shard == 0   ? "st"
                 : shard == 1 ? "nd"
                 : shard == 2 ? "rd"
                              : "th");
    if (fast_path)
        printf("block %zu, the fast path: every input of 64 to %zu bytes over {a, LF} with at most two LFs%s (%llu "
               "inputs), "
               "read in two parts split anywhere, each write taken whole: %s executions\n",
               block, fast_path_longest, part, t.inputs, executions);
    else
        printf("block %zu, at most %d interruption%s: every input of up to %zu bytes over %s%s (%llu inputs)%s%s: %s "
               "executions\n",
               block, k, k == 1 ? "" : "s", max, alphabet_words, part, t.inputs,
               main_space ? ", with every answer to main's own calls" : "",
               poll_kinds_only ? ", poll answering one of each kind" : "", executions);
    if (failed()) {
        // What the inputs not reached would have met is not known.
        printf("stopped after the inputs of %zu bytes, the shortest that failed\n", failed_at);
        say_failures();
        return 1;
    }
    const bool covered = check_seen(main_space, k);
    return say_failures() || !covered ? 1 : 0;
}
