// Bare descriptors for the scan, on every platform: opening a file so that
// child processes do not inherit it, reading and seeking as an unbuffered
// stream would. Kept apart from platform.h because the system headers it
// needs declare names (glibc's struct file_handle) that the tests have too.
#ifndef EDPROBE_SCAN_DESCRIPTOR_H
#define EDPROBE_SCAN_DESCRIPTOR_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#else
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace edp {

// Opens `path` (8-bit characters, as fopen takes them) for binary reading,
// as fopen(path, "rb") would, but as a bare descriptor that child processes
// do not inherit: a host that starts programs from other threads while a
// call runs does not hand them the file. -1 with errno set on failure.
inline int open_descriptor_for_scan(const char* path) noexcept {
#if defined(_WIN32)
    return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    return ::open(path, O_RDONLY | O_CLOEXEC);
#endif
}

inline void close_descriptor(int fd) noexcept {
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
}

// Reads up to `size` bytes from the descriptor's position, as fread does on
// an unbuffered stream: until `size` bytes or the end of the file. The bytes
// delivered; `failed` set, with errno, when a read failed.
inline std::size_t read_descriptor(int fd, unsigned char* into, std::size_t size,
                                   bool& failed) noexcept {
    std::size_t got = 0;
    while (got < size) {
#if defined(_WIN32)
        // The pieces of a scan are far below _read's limit of INT_MAX.
        const int n = _read(fd, into + got, static_cast<unsigned>(size - got));
#else
        const ssize_t n = ::read(fd, into + got, size - got);
#endif
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    return got;
}

// Seeks a descriptor to an absolute position; true on success.
inline bool seek_descriptor(int fd, std::int64_t position) noexcept {
    if (position < 0) return false;
#if defined(_WIN32)
    return _lseeki64(fd, position, SEEK_SET) != -1;
#else
    return ::lseek(fd, static_cast<off_t>(position), SEEK_SET) != -1;
#endif
}

}  // namespace edp

#endif
