// Files opened by the system's own calls, without a stdio stream around
// them, on every platform: opening a file so that child processes do not
// inherit it, and reading and seeking it as an unbuffered stream would.
// Kept apart from platform.h because the system headers it needs declare
// names (glibc's struct file_handle) that the tests have too.
#ifndef EDPROBE_SCAN_DESCRIPTOR_H
#define EDPROBE_SCAN_DESCRIPTOR_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "messages.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace edp {

// What a failed open gives: -1 is the failed descriptor of POSIX and
// INVALID_HANDLE_VALUE on Windows alike.
constexpr os_file no_file = static_cast<os_file>(-1);

#if defined(_WIN32)
inline HANDLE handle_of(os_file file) noexcept { return reinterpret_cast<HANDLE>(file); }

// The errno a failed CreateFile stands for, as the C runtime maps it.
inline int errno_of_open_failure(DWORD error) noexcept {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        default:
            return EINVAL;
    }
}
#endif

// Opens `path` (8-bit characters, as fopen takes them) for binary reading,
// as fopen(path, "rb") would (on Windows with the same sharing: others may
// read and write the file meanwhile), but bare, and so that child processes
// do not inherit it: a host that starts programs from other threads while a
// call runs does not hand them the file. no_file with errno set on failure.
inline os_file open_file_for_scan(const char* path) noexcept {
#if defined(_WIN32)
    // No security attributes: the handle is not inheritable.
    const HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of_open_failure(GetLastError());
        return no_file;
    }
    return static_cast<os_file>(reinterpret_cast<std::intptr_t>(h));
#else
    return static_cast<os_file>(::open(path, O_RDONLY | O_CLOEXEC));
#endif
}

inline void close_file(os_file file) noexcept {
#if defined(_WIN32)
    CloseHandle(handle_of(file));
#else
    ::close(static_cast<int>(file));
#endif
}

// Reads up to `size` bytes from the file's position, as fread does on an
// unbuffered stream: until `size` bytes or the end of the file. The bytes
// delivered; `failed` set, with errno, when a read failed.
inline std::size_t read_file(os_file file, unsigned char* into, std::size_t size,
                             bool& failed) noexcept {
    std::size_t got = 0;
    while (got < size) {
#if defined(_WIN32)
        // The pieces of a scan are far below ReadFile's limit of 4 GiB.
        DWORD n = 0;
        if (!ReadFile(handle_of(file), into + got, static_cast<DWORD>(size - got), &n, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
            errno = EIO;
            failed = true;
            break;
        }
        if (n == 0) break;
        got += n;
#else
        const ssize_t n = ::read(static_cast<int>(file), into + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
#endif
    }
    return got;
}

// Seeks to an absolute position; true on success.
inline bool seek_file(os_file file, std::int64_t position) noexcept {
    if (position < 0) return false;
#if defined(_WIN32)
    LARGE_INTEGER to;
    to.QuadPart = position;
    if (SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN)) return true;
    errno = EINVAL;
    return false;
#else
    return ::lseek(static_cast<int>(file), static_cast<off_t>(position), SEEK_SET) != -1;
#endif
}

}  // namespace edp

#endif
