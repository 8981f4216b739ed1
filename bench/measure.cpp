// SPDX-License-Identifier: MIT
// Runs one command the way the benchmark needs it, from a parent small
// enough that the child's peak resident memory is its own:
//   measure BOUND_SECONDS null|pipe|file=FOLDER|append=FOLDER DIR COMMAND [ARG...]
// COMMAND runs in DIR with standard output on /dev/null, on a pipe that a
// forked reader drains, on a new file in FOLDER, or on a new file in FOLDER
// that holds 3 bytes and is opened to append, as `>>` opens it: a file of
// odd size, whose end lies across its blocks. The file is removed afterwards.
// Prints: wall cpu maxrss_kib status out_bytes pipe_bytes reader_seconds,
// where cpu is the command's user and system time from wait4, status the exit
// status, -SIGNAL, or "bound" when it was stopped, out_bytes what reached the
// pipe or the file beyond what the file held ("-" for /dev/null),
// pipe_bytes the pipe's capacity when the command ended and reader_seconds
// the time from the first byte the reader got to the pipe's end (both "-"
// but for a pipe). Every run gets a new pipe, of the system's default size,
// or a new file.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t timed_out = 0;
volatile pid_t child = 0;

void on_alarm(int)
{
    timed_out = 1;
    if (child > 0)
        kill(child, SIGKILL);
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

[[noreturn]] void die(const char *what)
{
    std::perror(what);
    std::exit(2);
}

// MEASURE_CPUS="A,B" pins the command to CPU A and the pipe's reader to B:
// without it, where the scheduler puts the two decides a pipe run's time.
void pin(int which)
{
    const char *cpus = std::getenv("MEASURE_CPUS");
    if (!cpus)
        return;
    int a = -1, b = -1;
    if (std::sscanf(cpus, "%d,%d", &a, &b) != 2)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(which == 0 ? a : b, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The reader of the pipe, as a process of its own: counts what arrives.
pid_t start_drain(int rfd, int wfd, int result_fd)
{
    pid_t p = fork();
    if (p < 0)
        die("fork");
    if (p == 0) {
        close(wfd); // else the pipe never reaches its end
        pin(1);
        static char buf[1 << 17];
        unsigned long long total = 0;
        double first = 0;
        for (;;) {
            ssize_t n = read(rfd, buf, sizeof buf);
            if (n > 0) {
                if (total == 0)
                    first = now();
                total += static_cast<unsigned long long>(n);
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        char line[64];
        int len = std::snprintf(line, sizeof line, "%llu %.6f", total, total ? now() - first : 0.0);
        if (write(result_fd, line, static_cast<std::size_t>(len)) != len)
            _exit(1);
        _exit(0);
    }
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: measure BOUND_SECONDS null|pipe|file=FOLDER|append=FOLDER DIR COMMAND [ARG...]\n");
        return 2;
    }
    unsigned bound = static_cast<unsigned>(std::atoi(argv[1]));
    bool to_pipe = std::strcmp(argv[2], "pipe") == 0;
    char file[4096] = "";
    bool append = std::strncmp(argv[2], "append=", 7) == 0;
    const char *folder = append ? argv[2] + 7 : std::strncmp(argv[2], "file=", 5) == 0 ? argv[2] + 5 : nullptr;
    if (folder)
        std::snprintf(file, sizeof file, "%s/line-echo-bench-out.%ld", folder, static_cast<long>(getpid()));
    static const char held[] = "abc";
    const off_t before = append ? static_cast<off_t>(sizeof held - 1) : 0;
    if (chdir(argv[3]) != 0)
        die("chdir");

    int out = -1, result[2] = {-1, -1}, keep = -1;
    pid_t drain = -1;
    if (to_pipe) {
        int p[2];
        if (pipe(p) != 0 || pipe(result) != 0)
            die("pipe");
        out = p[1];
        drain = start_drain(p[0], out, result[1]);
        keep = p[0]; // to read the pipe's capacity once the command is done
        close(result[1]);
    } else if (file[0]) {
        if ((out = open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) < 0)
            die(file);
        if (append) {
            if (write(out, held, static_cast<std::size_t>(before)) != before)
                die(file);
            // The command gets the file as a shell's `>>` gives it: opened anew, to append.
            int appended = open(file, O_WRONLY | O_APPEND | O_CLOEXEC);
            if (appended < 0)
                die(file);
            close(out);
            out = appended;
        }
    } else if ((out = open("/dev/null", O_WRONLY)) < 0) {
        die("/dev/null");
    }

    std::signal(SIGALRM, on_alarm);
    double start = now();
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0)
            _exit(127);
        if (keep >= 0)
            close(keep);
        std::signal(SIGALRM, SIG_DFL);
        pin(0);
        execvp(argv[4], argv + 4);
        _exit(127);
    }
    child = pid;
    struct stat written {};
    if (!file[0])
        close(out);
    alarm(bound);
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0)
        if (errno != EINTR)
            die("wait4");
    double wall = now() - start;
    alarm(0);

    char drained[64] = "-", capacity[32] = "-", pace[32] = "-";
    if (file[0]) {
        if (fstat(out, &written) != 0)
            die("fstat");
        std::snprintf(drained, sizeof drained, "%lld", static_cast<long long>(written.st_size - before));
        close(out);
        unlink(file);
    }
    if (to_pipe) {
        std::snprintf(capacity, sizeof capacity, "%d", fcntl(keep, F_GETPIPE_SZ));
        close(keep);
        ssize_t n = read(result[0], drained, sizeof drained - 1);
        drained[n > 0 ? n : 0] = '\0';
        if (char *space = std::strchr(drained, ' ')) {
            *space = '\0';
            std::snprintf(pace, sizeof pace, "%s", space + 1);
        }
        waitpid(drain, nullptr, 0);
    }
    double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    char st[16];
    if (timed_out)
        std::snprintf(st, sizeof st, "bound");
    else if (WIFSIGNALED(status))
        std::snprintf(st, sizeof st, "-%d", WTERMSIG(status));
    else
        std::snprintf(st, sizeof st, "%d", WEXITSTATUS(status));
    std::printf("%.6f %.6f %ld %s %s %s %s\n", wall, cpu, ru.ru_maxrss, st, drained, capacity, pace);
    return 0;
}
