// The spool's system calls on Windows (see temporary.h). Names are UTF-8
// here and go to the wide calls.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "scan/windows_errno.h"
#include "stream/temporary.h"

namespace edp::temporary {

namespace {

// The failure of the CRT call that just set errno.
template <class T>
sys_result<T> failed() {
    // errno is read here before another CRT call can replace it, so call this directly after the
    // failure.
    return sys_result<T>::failure(errno);
}

// The failure of the Windows call that just failed.
template <class T>
sys_result<T> failed_windows() {
    // GetLastError holds one value per thread that later Windows calls may overwrite, so nothing
    // may run between the failing call and this one.
    return sys_result<T>::failure(errno_from_windows(GetLastError()));
}

// A lone surrogate (which Windows allows in names) becomes U+FFFD: a folder
// so named is then not found, and the message says which one was looked for.
std::wstring wide(const std::string& name) {
    if (name.empty()) return {};
    // With a null buffer the call only counts the UTF-16 units needed. The length is passed
    // explicitly, so no terminator is counted or written.
    const int n = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                                      nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& name) {
    if (name.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), s.data(), n,
                            nullptr, nullptr);
    return s;
}

}  // namespace

temporary_folder default_folder() {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    // On success the length leaves out the terminator, so it is at most MAX_PATH. A larger value
    // is the size the buffer should have had, with no path written. Both failures give a
    // default-constructed folder.
    if (length == 0 || length > MAX_PATH) return {};
    const std::string dir = narrow(std::wstring(path, length));
    return {dir, "temporary folder " + dir};
}

sys_result<int> unnamed_file(const std::string& dir) {
    // Kept across calls, so that two files made within one clock tick get different names: tick
    // 5000 gives 5000, then 5001.
    static unsigned serial = 0;
    std::wstring folder = wide(dir);
    // An empty dir gets no separator, as a lone backslash would mean the root of the drive.
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = folder + L"edprobe-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(GetTickCount() + serial++) + L".tmp";
        // CREATE_NEW refuses a name that exists, so another's file is never opened. Share mode 0
        // keeps other opens out, and the system deletes the file when its last handle closes, even
        // if the process dies.
        const HANDLE handle =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            // On success the descriptor owns the handle, and closing the descriptor closes both.
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
            if (fd >= 0) return fd;
            // The handle is still ours here, and closing it also deletes the file.
            CloseHandle(handle);
            return sys_result<int>::failure(EMFILE);
        }
        // Just a name already taken is worth another attempt; a missing folder would fail the same
        // way each time.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return failed_windows<int>();
}

sys_status folder_opens(const std::string& dir) {
    const DWORD attributes = GetFileAttributesW(wide(dir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed_windows<done_t>();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return sys_status::failure(ENOTDIR);
    return done;
}

sys_result<std::uint64_t> free_space(const std::string& dir) {
    ULARGE_INTEGER available;
    // The first figure is what the calling user may still write, quotas included, not the free
    // total of the disk.
    if (!GetDiskFreeSpaceExW(wide(dir).c_str(), &available, nullptr, nullptr))
        return failed_windows<std::uint64_t>();
    return static_cast<std::uint64_t>(available.QuadPart);
}

sys_status write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        // _write returns an int, so a part is capped at 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5 if
        // no write falls short.
        const unsigned part = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
        const int wrote = _write(fd, data, part);
        if (wrote < 0) return failed<done_t>();
        // Without this a write that takes nothing would loop forever.
        if (wrote == 0) return sys_status::failure(ENOSPC);
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return done;
}

sys_result<std::size_t> read_at(int fd, std::int64_t offset, unsigned char* into,
                                std::size_t size) {
    // The handle itself: the CRT's reads of a descriptor could translate
    // text. Where it stood is restored after.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    LARGE_INTEGER stood, to, zero;
    zero.QuadPart = 0;
    to.QuadPart = offset;
    if (!SetFilePointerEx(handle, zero, &stood, FILE_CURRENT) ||
        !SetFilePointerEx(handle, to, nullptr, FILE_BEGIN))
        return failed_windows<std::size_t>();
    std::size_t got = 0;
    bool read_failed = false;
    while (got < size) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        if (!ReadFile(handle, into + got, ask, &n, nullptr)) {
            read_failed = true;
            break;
        }
        // A successful read of nothing is the end of the file; the caller gets the shorter count,
        // not a failure.
        if (n == 0) break;
        got += n;
    }
    // The result is built before the position is restored, because that call may replace the last
    // error. A failed restore is reported only if the read itself succeeded.
    const sys_result<std::size_t> read =
        read_failed ? failed_windows<std::size_t>() : sys_result<std::size_t>(got);
    if (!SetFilePointerEx(handle, stood, nullptr, FILE_BEGIN) && read)
        return failed_windows<std::size_t>();
    return read;
}

sys_result<std::size_t> read_some(int fd, unsigned char* into, std::size_t size) {
    const unsigned part = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int got = _read(fd, into, part);
    if (got < 0) return failed<std::size_t>();
    return static_cast<std::size_t>(got);
}

void close(int fd) { _close(fd); }

}  // namespace edp::temporary
