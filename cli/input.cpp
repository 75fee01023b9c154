#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "text.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace edp::cli {

namespace {

constexpr std::size_t spool_buffer_size = 64 * 1024;

input failed(int code) {
    input result;
    result.error = std::strerror(code != 0 ? code : EIO);
    return result;
}

// A stream over `fd` for the scan; the descriptor is closed when that fails.
input scan_in_place(int fd) {
#if defined(_WIN32)
    std::FILE* stream = _fdopen(fd, "rb");
#else
    std::FILE* stream = ::fdopen(fd, "rb");
#endif
    if (stream == nullptr) {
        const int code = errno;
#if defined(_WIN32)
        _close(fd);
#else
        ::close(fd);
#endif
        return failed(code);
    }
    // The scan reads whole chunks and seeks for the rare candidate; a stdio
    // buffer would only split each chunk read in two and copy it.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    input result;
    result.stream = stream;
    result.owned.reset(stream);
    return result;
}

#if defined(_WIN32)

std::wstring wide(const std::string& name) {
    const std::u16string w = utf16_from_wtf8(name);
    return std::wstring(w.begin(), w.end());
}

std::string narrow(const std::wstring& name) {
    return wtf8_from_utf16(std::u16string(name.begin(), name.end()));
}

bool read_in_place(int fd) {
    struct _stat64 info;
    return _fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}

// The folder GetTempPath names (with its trailing separator); false when
// there is none.
bool temporary_folder(std::wstring& dir) {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    if (length == 0 || length > MAX_PATH) return false;
    dir.assign(path, length);
    return true;
}

// An unlinked temporary file: one deleted by the system when its last
// handle closes, which also happens when the process is killed.
int temporary_file(std::string& error) {
    std::wstring dir;
    if (!temporary_folder(dir)) {
        error = "temporary folder: cannot be found";
        return -1;
    }
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = dir + L"edprobe-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount() + serial++) + L".tmp";
        const HANDLE handle =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
            if (fd < 0) CloseHandle(handle);
            if (fd >= 0) return fd;
            break;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    error = "temporary file in " + narrow(dir) + ": cannot be created";
    return -1;
}

std::string temporary_dir() {
    std::wstring dir;
    return temporary_folder(dir) ? narrow(dir) : std::string("?");
}

bool write_all(int fd, const unsigned char* data, std::size_t size, int& code) {
    while (size > 0) {
        const unsigned part = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
        const int wrote = _write(fd, data, part);
        if (wrote <= 0) {
            code = wrote < 0 ? errno : ENOSPC;
            return false;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

void close_descriptor(int fd) { _close(fd); }

#else

bool read_in_place(int fd) {
    struct stat info;
    return ::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}

std::string temporary_dir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// An unlinked temporary file in TMPDIR: it has no name from the start where
// the system can make one so (O_TMPFILE), and loses it at once otherwise.
int temporary_file(std::string& error) {
    const std::string dir = temporary_dir();
#if defined(O_TMPFILE)
    const int unnamed = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return unnamed;
#endif
    std::string name = dir + "/edprobe-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = "temporary file in " + dir + ": " + std::strerror(errno);
        return -1;
    }
    ::unlink(name.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

bool write_all(int fd, const unsigned char* data, std::size_t size, int& code) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            code = wrote < 0 ? errno : ENOSPC;
            return false;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

void close_descriptor(int fd) { ::close(fd); }

#endif

}  // namespace

input open_input(const std::string& name) {
#if defined(_WIN32)
    const std::wstring path = wide(name);
    // Not _wstat64, which refuses a directory name that ends in a separator.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        input result;
        result.directory = true;
        return result;
    }
    const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return failed(errno);
#else
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failed(errno);
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return failed(code);
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        input result;
        result.directory = true;
        return result;
    }
#endif
    const bool in_place = read_in_place(fd);
    input opened = scan_in_place(fd);
    if (opened.stream == nullptr) return opened;
    if (in_place) {
        opened.just_opened = true;  // nothing has read or moved it yet
        return opened;
    }
    // A stream: the scan would need to seek it.
    return spool(opened.stream);
}

input take_input(std::FILE* in) {
#if defined(_WIN32)
    const int fd = _fileno(in);
#else
    const int fd = ::fileno(in);
#endif
    if (fd < 0) {
        if (std::fseek(in, 0, SEEK_SET) == 0) {
            input result;
            result.stream = in;
            return result;
        }
        return spool(in);
    }
    // A regular file read from its start is scanned where it lies, through
    // a descriptor of its own; one read from elsewhere is spooled from where
    // it stands, so that the answer is about what reading it gives.
#if defined(_WIN32)
    if (read_in_place(fd) && _lseeki64(fd, 0, SEEK_CUR) == 0) {
        const int own = _dup(fd);
        if (own < 0) return failed(errno);
        return scan_in_place(own);
    }
#else
    if (read_in_place(fd) && ::lseek(fd, 0, SEEK_CUR) == 0) {
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) return failed(errno);
        return scan_in_place(own);
    }
#endif
    return spool(in);
}

input spool(std::FILE* source) {
    std::string error;
    const int fd = temporary_file(error);
    if (fd < 0) {
        input result;
        result.error = error;
        return result;
    }
    std::vector<unsigned char> buffer(spool_buffer_size);
    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), source);
        const int read_code = errno;
        int write_code = 0;
        if (got > 0 && !write_all(fd, buffer.data(), got, write_code)) {
            close_descriptor(fd);
            input result;
            result.error = "temporary file in " + temporary_dir() + ": " + std::strerror(write_code);
            return result;
        }
        if (got < buffer.size()) {
            if (std::ferror(source)) {
                close_descriptor(fd);
                return failed(read_code);
            }
            break;
        }
    }
    return scan_in_place(fd);
}

namespace {
void sort_by_name(std::vector<dir_entry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; });
}
}  // namespace

#if defined(_WIN32)

// Windows lists names with their attributes. A reparse point (a symbolic
// link or a junction) is not followed, whatever it points to.
bool list_directory(const std::string& dir, std::vector<dir_entry>& entries, std::string& error) {
    std::wstring pattern = wide(dir);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        error = GetLastError() == ERROR_ACCESS_DENIED ? std::strerror(EACCES) : std::strerror(ENOENT);
        return false;
    }
    bool complete = true;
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
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        error = std::strerror(EIO);
        complete = false;
    }
    FindClose(search);
    sort_by_name(entries);
    return complete;
}

#else

bool list_directory(const std::string& dir, std::vector<dir_entry>& entries, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code code;
    fs::directory_iterator it(fs::path(dir), code);
    bool complete = true;
    if (code) {
        error = code.message();
        complete = false;
    }
    for (const fs::directory_iterator end; complete && it != end;) {
        dir_entry entry;
        entry.name = it->path().filename().native();
        const fs::file_status status = it->symlink_status(code);
        if (code) {
            entry.error = code.message();
        } else if (status.type() == fs::file_type::regular) {
            entry.type = dir_entry::kind::regular;
        } else if (status.type() == fs::file_type::directory) {
            entry.type = dir_entry::kind::directory;
        }
        entries.push_back(std::move(entry));
        it.increment(code);
        if (code) {
            error = code.message();
            complete = false;
        }
    }
    sort_by_name(entries);
    return complete;
}

#endif

std::string join(const std::string& dir, const std::string& name) {
#if defined(_WIN32)
    const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    return separated ? dir + name : dir + "\\" + name;
#else
    const bool separated = !dir.empty() && dir.back() == '/';
    return separated ? dir + name : dir + "/" + name;
#endif
}

}  // namespace edp::cli
