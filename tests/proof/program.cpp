// SPDX-License-Identifier: MIT
// line-echo's own source, compiled unchanged against the model's calls. Every
// header it includes is read first, as it is, so that only its own calls are
// renamed; a call that the model does not know stays a call of the C library,
// and the build refuses it (calls.cmake reads this object's symbols).
#include "model.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#if defined(_FORTIFY_SOURCE) && _FORTIFY_SOURCE > 0
// The fortified wrappers would call the C library's checked functions in
// place of the model's.
#error "the proof must be built without _FORTIFY_SOURCE"
#endif

#define open model::open
#define fstat model::fstat
#define fcntl model::fcntl
#define lseek model::lseek
#define posix_fadvise model::posix_fadvise
#define read model::read
#define write model::write
#define poll model::poll
#define nanosleep model::nanosleep
#define close model::close
#define main program_main

#include "main.cpp"
