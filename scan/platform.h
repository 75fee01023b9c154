// The one place where the platforms differ for the scan: 64-bit seeks and
// opening a file so that child processes do not inherit it.
#ifndef EDPROBE_SCAN_PLATFORM_H
#define EDPROBE_SCAN_PLATFORM_H

#include <cerrno>
#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/types.h>
#if !defined(__GLIBC__)
#include <fcntl.h>
#include <unistd.h>
#endif
static_assert(sizeof(off_t) == 8,
              "build with _FILE_OFFSET_BITS=64 so that files past 2 GiB can be scanned");
#endif

namespace edp {

// Seeks to an absolute position; true on success. Positions are 64-bit on
// every platform, 32-bit ones included.
inline bool seek64(std::FILE* stream, std::int64_t position) noexcept {
    if (position < 0) return false;
#if defined(_WIN32)
    return _fseeki64(stream, position, SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

#if defined(_WIN32)
namespace detail {
// Clears the inherit flag of a stream's handle where a runtime left it set
// (one that ignores the "N" letter instead of refusing it).
inline void keep_from_children(std::FILE* stream) noexcept {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD flags = 0;
    if (handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags) &&
        (flags & HANDLE_FLAG_INHERIT) != 0)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
}

// A descriptor from _open or _wopen as a read-only binary stream; the
// descriptor is closed when that fails.
inline std::FILE* stream_from(int fd) noexcept {
    if (fd < 0) return nullptr;
    std::FILE* stream = _fdopen(fd, "rb");
    if (stream == nullptr) {
        const int saved = errno;
        _close(fd);
        errno = saved;
    }
    return stream;
}
}  // namespace detail
#endif

// Opens `path` (8-bit characters, as fopen takes them) for binary reading,
// as fopen(path, "rb") does, except that the descriptor is not inherited by
// child processes: a host that starts programs from other threads while a
// call runs does not hand them the file. Null with errno set on failure.
inline std::FILE* open_for_scan(const char* path) noexcept {
#if defined(__GLIBC__)
    return std::fopen(path, "rbe");  // "e": O_CLOEXEC
#elif defined(_WIN32)
    // "N" is the Microsoft runtime's letter for a handle not inherited. A
    // runtime that does not know a mode letter refuses the mode with EINVAL;
    // the descriptor API's _O_NOINHERIT, which every runtime knows, then
    // opens the file (a bad name gives EINVAL there too).
    std::FILE* stream = std::fopen(path, "rbN");
    if (stream == nullptr && errno == EINVAL)
        stream = detail::stream_from(_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    if (stream != nullptr) detail::keep_from_children(stream);
    return stream;
#else
    // Where the "e" letter may not be understood: the descriptor API.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
#endif
}

}  // namespace edp

#endif
