// SPDX-License-Identifier: MIT
// The system calls of line-echo as the proof's model answers them: the
// program is compiled with its calls renamed to these (program.cpp), and
// model.cpp decides, call by call, every answer that the system may give.
#ifndef LINE_ECHO_PROOF_MODEL_H
#define LINE_ECHO_PROOF_MODEL_H

// The same offsets and times as the program itself is built with, so that
// both sides of the model agree on struct stat and off_t.
#define _FILE_OFFSET_BITS 64 // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#define _TIME_BITS 64        // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

#include <poll.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace model {

int open(const char *path, int flags, ...);
int fstat(int fd, struct stat *st);
int fcntl(int fd, int cmd, ...);
off_t lseek(int fd, off_t offset, int whence);
int posix_fadvise(int fd, off_t offset, off_t len, int advice);
ssize_t read(int fd, void *buf, size_t n);
ssize_t write(int fd, const void *buf, size_t n);
int poll(pollfd *fds, nfds_t n, int timeout);
int nanosleep(const timespec *want, timespec *left);
int close(int fd);

} // namespace model

// main.cpp's main, renamed.
int program_main();

#endif
