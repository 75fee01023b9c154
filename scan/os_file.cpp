/*
 * Wraps the system's own file calls, once for Windows and once for POSIX, behind one set of
 * functions whose failures come back as errno values. An open yields an os_file, which is the
 * HANDLE or descriptor itself cast to an integer, so nothing closes it until close_file is called.
 * Reads start at the file's current position and move it, so a caller that wants an absolute
 * position calls seek_file first. A probe opens the file, asks kind_of_file, and reads only if the
 * answer is seekable.
 */
#include "scan/os_file.h"

#include <cerrno>

// NOMINMAX and WIN32_LEAN_AND_MEAN come from the build.
#if defined(_WIN32)
#include <windows.h>

#include "scan/windows_errno.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace edp {

#if defined(_WIN32)

namespace {

HANDLE handle_of(os_file file) noexcept { return reinterpret_cast<HANDLE>(file); }

}  // namespace

sys_result<os_file> open_file_for_scan(const char* path) noexcept {
    // No security attributes: the handle is not inheritable.
    const HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return sys_result<os_file>::failure(errno_from_windows(GetLastError()));
    return static_cast<os_file>(reinterpret_cast<std::intptr_t>(h));
}

sys_result<os_file> open_file_to_probe(const char* path) noexcept {
    // The plain open comes first, so the attributes are looked up only after a failure; the first
    // error is already held in `file` and survives that lookup.
    const sys_result<os_file> file = open_file_for_scan(path);
    if (file) return file;
    // CreateFile refuses a directory (access denied); GetFileAttributes
    // tells it from a file that cannot be read.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return sys_result<os_file>::failure(EISDIR);
    return file;
}

sys_result<file_kind> kind_of_file(os_file file) noexcept {
    // GetFileType returns FILE_TYPE_UNKNOWN both on failure and for a type it cannot name, and
    // only the last error tells them apart. Without this reset, an error left by an earlier call
    // would pass for a failure.
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(handle_of(file));
    if (type == FILE_TYPE_DISK) return file_kind::seekable;
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        return sys_result<file_kind>::failure(errno_from_windows(GetLastError()));
    return file_kind::other;
}

void close_file(os_file file) noexcept { CloseHandle(handle_of(file)); }

sys_result<std::size_t> read_file(os_file file, unsigned char* into, std::size_t size) noexcept {
    std::size_t got = 0;
    while (got < size) {
        // ReadFile takes at most 4 GiB - 1 at a time.
        const std::size_t rest = size - got;
        // Each request is capped at 1 GiB, which fits a DWORD: 2.5 GiB is asked for as 1, 1 and
        // 0.5 GiB.
        const DWORD ask = rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest);
        DWORD n = 0;
        if (!ReadFile(handle_of(file), into + got, ask, &n, nullptr)) {
            const DWORD error = GetLastError();
            // A pipe whose writer has closed counts as ended, so the bytes gathered so far are
            // returned.
            if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
            return sys_result<std::size_t>::failure(errno_from_windows(error));
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

sys_status seek_file(os_file file, std::int64_t position) noexcept {
    if (position < 0) return sys_status::failure(EINVAL);
    LARGE_INTEGER to;
    to.QuadPart = position;
    if (SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN)) return done;
    return sys_status::failure(errno_from_windows(GetLastError()));
}

#else

sys_result<os_file> open_file_for_scan(const char* path) noexcept {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) return sys_result<os_file>::failure(errno);
    return static_cast<os_file>(fd);
}

sys_result<os_file> open_file_to_probe(const char* path) noexcept {
    // O_NONBLOCK stays set on the descriptor, and read_file reports EAGAIN as a failure instead of
    // retrying.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd == -1) return sys_result<os_file>::failure(errno);
    return static_cast<os_file>(fd);
}

sys_result<file_kind> kind_of_file(os_file file) noexcept {
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) return sys_result<file_kind>::failure(errno);
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return file_kind::seekable;
    if (S_ISDIR(st.st_mode)) return file_kind::directory;
    return file_kind::other;
}

void close_file(os_file file) noexcept { ::close(static_cast<int>(file)); }

sys_result<std::size_t> read_file(os_file file, unsigned char* into, std::size_t size) noexcept {
    std::size_t got = 0;
    while (got < size) {
        // A short read only advances `got`: if 32000 bytes are wanted and 20000 arrive, the next
        // call asks for 12000 at into + 20000. An interrupted call (EINTR) repeats with `got`
        // unchanged.
        const ssize_t n = ::read(static_cast<int>(file), into + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return sys_result<std::size_t>::failure(errno);
        }
    }
    return got;
}

sys_status seek_file(os_file file, std::int64_t position) noexcept {
    // Refused before the system call, so a negative position gives EINVAL on either platform.
    if (position < 0) return sys_status::failure(EINVAL);
    if (::lseek(static_cast<int>(file), static_cast<off_t>(position), SEEK_SET) == -1)
        return sys_status::failure(errno);
    return done;
}

#endif

}  // namespace edp
