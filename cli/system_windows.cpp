// The tool's system calls on Windows (see system.h). Names arrive as UTF-8
// (WTF-8, see text.h) and go to the wide calls.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "system.h"
#include "text.h"

namespace edp::cli::sys {

namespace {

int error_or_io() { return errno != 0 ? errno : EIO; }

std::wstring wide(const std::string& name) {
    const std::u16string w = utf16_from_wtf8(name);
    return std::wstring(w.begin(), w.end());
}

std::string narrow(const std::wstring& name) {
    return wtf8_from_utf16(std::u16string(name.begin(), name.end()));
}

int errno_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        default: return EIO;
    }
}

}  // namespace

opened open_file(const std::string& name) {
    opened result;
    const std::wstring path = wide(name);
    // Not _wstat64, which refuses a directory name that ends in a separator.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.type = kind::directory;
        return result;
    }
    const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        result.error = error_or_io();
        return result;
    }
    if (!kind_of(fd, result.type, result.error)) {
        _close(fd);
        return result;
    }
    result.fd = fd;
    return result;
}

bool kind_of(int fd, kind& type, int& error) {
    struct _stat64 info;
    if (_fstat64(fd, &info) != 0) {
        error = error_or_io();
        return false;
    }
    const auto mode = info.st_mode & _S_IFMT;
    type = mode == _S_IFREG ? kind::seekable : mode == _S_IFDIR ? kind::directory : kind::stream;
    return true;
}

int descriptor_of(std::FILE* stream) { return _fileno(stream); }

bool at_start(int fd) { return _lseeki64(fd, 0, SEEK_CUR) == 0; }

int duplicate(int fd) { return _dup(fd); }

void close(int fd) { _close(fd); }

os_file os_file_of(int fd) { return static_cast<os_file>(_get_osfhandle(fd)); }

std::string temporary_dir() {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    if (length == 0 || length > MAX_PATH) return std::string();
    return narrow(std::wstring(path, length));
}

int temporary_file(const std::string& dir, int& error) {
    static unsigned serial = 0;
    std::wstring folder = wide(dir);
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = folder + L"edprobe-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(GetTickCount() + serial++) + L".tmp";
        const HANDLE handle =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
            if (fd >= 0) return fd;
            CloseHandle(handle);
            error = EMFILE;
            return -1;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    error = errno_of(GetLastError());
    return -1;
}

bool free_space(const std::string& dir, std::uint64_t& bytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(wide(dir).c_str(), &available, nullptr, nullptr)) return false;
    bytes = available.QuadPart;
    return true;
}

std::int64_t read_some(int fd, unsigned char* into, std::size_t size) {
    const unsigned part = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int got = _read(fd, into, part);
    return got >= 0 ? got : -error_or_io();
}

int write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const unsigned part = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
        const int wrote = _write(fd, data, part);
        if (wrote <= 0) return wrote < 0 ? error_or_io() : ENOSPC;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

std::int64_t read_at(int fd, std::int64_t offset, unsigned char* into, std::size_t size) {
    // The spool is read here alone: a seek and reads, then back to its end,
    // where the next write goes.
    const __int64 end = _lseeki64(fd, 0, SEEK_END);
    if (end < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return -error_or_io();
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t got = read_some(fd, into + done, size - done);
        if (got < 0) return got;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (_lseeki64(fd, end, SEEK_SET) < 0) return -error_or_io();
    return static_cast<std::int64_t>(done);
}

class directory {
public:
    std::string path;
};

void directory_deleter::operator()(directory* d) const noexcept { delete d; }

directory_handle open_directory(const std::string& name, int& error) {
    const DWORD attributes = GetFileAttributesW(wide(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = attributes == INVALID_FILE_ATTRIBUTES ? errno_of(GetLastError()) : ENOTDIR;
        return nullptr;
    }
    directory_handle d(new directory);
    d->path = name;
    return d;
}

directory_handle open_subdirectory(directory& parent, const std::string& name, int& error) {
    return open_directory(join(parent.path, name), error);
}

// Windows lists names with their attributes. A reparse point (a symbolic
// link or a junction) is not followed, whatever it points to.
bool list(directory& dir, std::vector<dir_entry>& entries, int& error) {
    std::wstring pattern = wide(dir.path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return false;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        dir_entry entry;
        entry.name = narrow(name);
        const DWORD a = found.dwFileAttributes;
        if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            entry.type = dir_entry::kind::other;
        else if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0)
            entry.type = dir_entry::kind::directory;
        else
            entry.type = dir_entry::kind::regular;
        entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    if (!complete) error = EIO;
    FindClose(search);
    return complete;
}

opened open_entry(directory& dir, const std::string& name) { return open_file(join(dir.path, name)); }

void release(directory&) {}

bool released(const directory&) { return false; }

bool reacquire(directory&, directory&, int&) { return true; }

std::string join(const std::string& dir, const std::string& name) {
    const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    return separated ? dir + name : dir + "\\" + name;
}

}  // namespace edp::cli::sys
