// SPDX-License-Identifier: MIT
// The floor: the least any copier that flushes every line can do. The whole
// input is read into memory first, then every line goes out in exactly one
// write(2), its newline included.
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main()
{
    int fd = open("myFileIn.txt", O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return 1;
    std::vector<char> data(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t size = 0;
    for (ssize_t n; (n = read(fd, data.data() + size, data.size() - 1 - size)) > 0;)
        size += static_cast<std::size_t>(n);
    data[size++] = '\n';
    const char *p = data.data();
    const char *end = p + size;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        std::size_t len = static_cast<std::size_t>(nl + 1 - p);
        if (write(1, p, len) != static_cast<ssize_t>(len))
            return 1;
        p = nl + 1;
    }
    return 0;
}
