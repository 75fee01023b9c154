// The tool's system calls on Windows (see system.h). Names arrive as UTF-8
// (WTF-8, see text.h) and go to the wide calls.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "stream/temporary.h"
#include "system.h"
#include "text.h"
#include "scan/windows_errno.h"

namespace edp::cli::sys {

namespace {

// The failure of the CRT call that just set errno.
template <class T>
sys_result<T> failed() {
    return sys_result<T>::failure(errno);
}

// The failure of the Windows call that just failed.
template <class T>
sys_result<T> failed_windows() {
    return sys_result<T>::failure(errno_from_windows(GetLastError()));
}

std::wstring wide(const std::string& name) {
    const std::u16string w = utf16_from_wtf8(name);
    return std::wstring(w.begin(), w.end());
}

std::string narrow(const std::wstring& name) {
    return wtf8_from_utf16(std::u16string(name.begin(), name.end()));
}

}  // namespace

sys_result<opened> open_file(const std::string& name) {
    const std::wstring path = wide(name);
    // Not _wstat64, which refuses a directory name that ends in a separator.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return opened{-1, kind::directory, {}};
    const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return failed<opened>();
    const sys_result<kind> type = kind_of(fd);
    const sys_result<file_identity> identity =
        type ? identity_of(fd) : sys_result<file_identity>::failure(type.error());
    if (!identity) {
        _close(fd);
        return sys_result<opened>::failure(identity.error());
    }
    return opened{fd, *type, *identity};
}

sys_result<kind> kind_of(int fd) {
    struct _stat64 info;
    if (_fstat64(fd, &info) != 0) return failed<kind>();
    const auto mode = info.st_mode & _S_IFMT;
    return mode == _S_IFREG ? kind::seekable : mode == _S_IFDIR ? kind::directory : kind::stream;
}

// A file on a disk that is not a directory is a regular file, as _fstat64
// tells one. Its 64-bit index names it on its volume; on ReFS, whose file
// identifiers have 128 bits, Windows does not promise that it is unique. A
// file whose information cannot be read (a share that does not give it)
// has no identity, and is read as any file.
sys_result<file_identity> identity_of(int fd) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) return sys_result<file_identity>::failure(EBADF);
    file_identity id;
    if (GetFileType(handle) != FILE_TYPE_DISK) return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return id;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return id;
    id.known = true;
    id.device = info.dwVolumeSerialNumber;
    id.number = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

sys_result<int> descriptor_of(std::FILE* stream) {
    const int fd = _fileno(stream);
    return fd >= 0 ? sys_result<int>(fd) : sys_result<int>::failure(EBADF);
}

sys_result<bool> at_start(int fd) {
    const __int64 at = _lseeki64(fd, 0, SEEK_CUR);
    if (at < 0) return failed<bool>();
    return at == 0;
}

sys_result<int> duplicate(int fd) {
    const int own = _dup(fd);
    if (own < 0) return failed<int>();
    return own;
}

void close(int fd) { temporary::close(fd); }

os_file os_file_of(int fd) { return static_cast<os_file>(_get_osfhandle(fd)); }

sys_result<std::int64_t> position(int fd) {
    const __int64 at = _telli64(fd);
    if (at < 0) return failed<std::int64_t>();
    return static_cast<std::int64_t>(at);
}

sys_result<std::int64_t> size_of(int fd) {
    struct _stat64 info;
    if (_fstat64(fd, &info) != 0) return failed<std::int64_t>();
    return static_cast<std::int64_t>(info.st_size);
}

namespace {
// The console behind `stream`, or null: _isatty says yes to NUL and other
// character devices too, where nothing is seen.
HANDLE console_of(std::FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0) return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
    return handle;
}
}  // namespace

bool is_terminal(std::FILE* stream) { return console_of(stream) != nullptr; }

std::size_t terminal_columns(std::FILE* stream) {
    const HANDLE console = console_of(stream);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info)) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

sys_result<std::size_t> read_some(int fd, unsigned char* into, std::size_t size) {
    return temporary::read_some(fd, into, size);
}

sys_result<std::size_t> peek_at(int fd, std::int64_t offset, unsigned char* into,
                                std::size_t size) {
    return temporary::read_at(fd, offset, into, size);
}

class directory {
public:
    std::string path;
};

sys_result<directory_handle> open_directory(const std::string& name) {
    const DWORD attributes = GetFileAttributesW(wide(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed_windows<directory_handle>();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return sys_result<directory_handle>::failure(ENOTDIR);
    directory_handle d = std::make_shared<directory>();
    d->path = name;
    return d;
}

sys_result<directory_handle> open_subdirectory(directory& parent, const std::string& name) {
    return open_directory(join(parent.path, name));
}

// Windows lists names with their attributes. A reparse point (a symbolic
// link or a junction) is not followed, whatever it points to.
sys_status list(directory& dir, std::vector<dir_entry>& entries) {
    std::wstring pattern = wide(dir.path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return failed_windows<done_t>();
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
    const DWORD stopped = GetLastError();
    FindClose(search);
    if (stopped != ERROR_NO_MORE_FILES) return sys_status::failure(errno_from_windows(stopped));
    return done;
}

sys_result<opened> open_entry(directory& dir, const std::string& name) {
    return open_file(join(dir.path, name));
}

void release(directory&) {}

bool released(const directory&) { return false; }

sys_status reacquire(directory&, directory&) { return done; }

std::string join(const std::string& dir, const std::string& name) {
    const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    return separated ? dir + name : dir + "\\" + name;
}

}  // namespace edp::cli::sys
