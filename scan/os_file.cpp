#include "scan/os_file.h"

#include <cerrno>

// NOMINMAX and WIN32_LEAN_AND_MEAN come from the build.
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace edp {

#if defined(_WIN32)

namespace {

HANDLE handle_of(os_file file) noexcept { return reinterpret_cast<HANDLE>(file); }

// The errno a failed CreateFile stands for, as the C runtime maps it.
int errno_of_open_failure(DWORD error) noexcept {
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

}  // namespace

os_file open_file_for_scan(const char* path) noexcept {
    // No security attributes: the handle is not inheritable.
    const HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of_open_failure(GetLastError());
        return no_file;
    }
    return static_cast<os_file>(reinterpret_cast<std::intptr_t>(h));
}

void close_file(os_file file) noexcept { CloseHandle(handle_of(file)); }

std::size_t read_file(os_file file, unsigned char* into, std::size_t size, bool& failed) noexcept {
    std::size_t got = 0;
    while (got < size) {
        // ReadFile takes at most 4 GiB - 1 at a time.
        const std::size_t rest = size - got;
        const DWORD ask = rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest);
        DWORD n = 0;
        if (!ReadFile(handle_of(file), into + got, ask, &n, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
            errno = EIO;
            failed = true;
            break;
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

bool seek_file(os_file file, std::int64_t position) noexcept {
    if (position < 0) {
        errno = EINVAL;
        return false;
    }
    LARGE_INTEGER to;
    to.QuadPart = position;
    if (SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN)) return true;
    errno = EINVAL;
    return false;
}

#else

os_file open_file_for_scan(const char* path) noexcept {
    return static_cast<os_file>(::open(path, O_RDONLY | O_CLOEXEC));
}

void close_file(os_file file) noexcept { ::close(static_cast<int>(file)); }

std::size_t read_file(os_file file, unsigned char* into, std::size_t size, bool& failed) noexcept {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(static_cast<int>(file), into + got, size - got);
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

bool seek_file(os_file file, std::int64_t position) noexcept {
    if (position < 0) {
        errno = EINVAL;
        return false;
    }
    return ::lseek(static_cast<int>(file), static_cast<off_t>(position), SEEK_SET) != -1;
}

#endif

}  // namespace edp
