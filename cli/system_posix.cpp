// The tool's system calls on POSIX systems (see system.h).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "system.h"

namespace edp::cli::sys {

namespace {

// The failure of the call that just set errno.
template <class T>
sys_result<T> failed() {
    return sys_result<T>::failure(errno);
}

kind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return kind::directory;
    if (S_ISREG(mode) || S_ISBLK(mode)) return kind::seekable;
    return kind::stream;
}

file_identity identity_of_info(const struct stat& info) {
    file_identity id;
    if (!S_ISREG(info.st_mode)) return id;
    id.known = true;
    id.device = static_cast<std::uint64_t>(info.st_dev);
    id.number = static_cast<std::uint64_t>(info.st_ino);
    return id;
}

// A descriptor opened, its kind read; closed again when it is a directory.
sys_result<opened> finish_open(int fd) {
    if (fd < 0) return failed<opened>();
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return sys_result<opened>::failure(error);
    }
    const kind type = kind_of_mode(info.st_mode);
    if (type == kind::directory) {
        ::close(fd);
        return opened{-1, kind::directory, 0, {}};
    }
    opened result{fd, type, 0, {}};
    if (S_ISREG(info.st_mode) && info.st_size > 0) result.size = static_cast<std::uint64_t>(info.st_size);
    result.identity = identity_of_info(info);
    return result;
}

}  // namespace

sys_result<opened> open_file(const std::string& name) {
    return finish_open(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

sys_result<kind> kind_of(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return failed<kind>();
    return kind_of_mode(info.st_mode);
}

sys_result<file_identity> identity_of(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return failed<file_identity>();
    return identity_of_info(info);
}

sys_result<int> descriptor_of(std::FILE* stream) {
    const int fd = ::fileno(stream);
    return fd >= 0 ? sys_result<int>(fd) : sys_result<int>::failure(EBADF);
}

sys_result<bool> at_start(int fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return failed<bool>();
    return at == 0;
}

sys_result<int> duplicate(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return failed<int>();
    return own;
}

void close(int fd) { ::close(fd); }

os_file os_file_of(int fd) { return static_cast<os_file>(fd); }

namespace {

// The mapping the SIGBUS handler guards (none while `guarded_data` is null),
// and whether it lost a page. The handler reads them, so they are lock-free.
std::atomic<unsigned char*> guarded_data{nullptr};
std::atomic<std::size_t> guarded_size{0};
std::atomic<bool> guarded_faulted{false};
static_assert(std::atomic<unsigned char*>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

std::uintptr_t page_size = 0;  // set before the handler is installed
struct sigaction previous_bus;

// A file that shrinks under its mapping faults at the pages it lost. When
// the fault lies in the guarded mapping, zero-filled pages replace it from
// the faulting page to the end (the file lost them all), the fault is
// marked, and the access is made again, over zeros: the look goes on, and
// the tool reports the file. Any other SIGBUS is handed to what was there
// before.
void on_bus(int signal, siginfo_t* info, void*) {
    const int saved = errno;
    const auto data = reinterpret_cast<std::uintptr_t>(guarded_data.load());
    const std::size_t size = guarded_size.load();
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (data != 0 && info->si_code > 0 && at >= data && at - data < size) {
        const std::uintptr_t from = at - (at - data) % page_size;
        void* zeros = ::mmap(reinterpret_cast<void*>(from), data + size - from, PROT_READ,
                             MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (zeros != MAP_FAILED) {
            guarded_faulted.store(true);
            errno = saved;
            return;
        }
    }
    ::sigaction(SIGBUS, &previous_bus, nullptr);
    if (info->si_code <= 0) ::raise(signal);  // sent, not a fault: send it again
    errno = saved;  // a fault happens again, and meets the previous action
}

bool guard_installed() {
    static const bool installed = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page <= 0) return false;
        page_size = static_cast<std::uintptr_t>(page);
        struct sigaction action {};
        action.sa_sigaction = &on_bus;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previous_bus) == 0;
    }();
    return installed;
}

}  // namespace

std::uint64_t mappable(std::uint64_t size, std::uint64_t at_least) {
    if (size == 0 || size < at_least || size > std::numeric_limits<std::size_t>::max()) return 0;
    return size;
}

std::uint64_t mappable_size(int fd, std::uint64_t at_least) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return 0;
    return mappable(static_cast<std::uint64_t>(info.st_size), at_least);
}

mapped_file map_file(int fd, std::uint64_t at_least) {
    mapped_file mapped;
    const std::uint64_t size = mappable_size(fd, at_least);
    if (size == 0 || guarded_data.load() != nullptr || !guard_installed()) return mapped;
    void* data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return mapped;
    mapped.data_ = static_cast<const unsigned char*>(data);
    mapped.size_ = static_cast<std::size_t>(size);
    guarded_faulted.store(false);
    guarded_size.store(mapped.size_);
    guarded_data.store(static_cast<unsigned char*>(data));
    return mapped;
}

void mapped_file::release() noexcept {
    if (data_ == nullptr) return;
    guarded_data.store(nullptr);
    guarded_size.store(0);
    ::munmap(const_cast<unsigned char*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

bool mapped_file::faulted() const noexcept { return data_ != nullptr && guarded_faulted.load(); }

temporary_folder temporary_dir() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0') return {dir, std::string("TMPDIR=") + dir};
    return {"/tmp", "temporary folder /tmp"};
}

sys_result<int> temporary_file(const std::string& dir) {
#if defined(O_TMPFILE)
    const int unnamed = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return unnamed;
#endif
    std::string name = dir + "/edprobe-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return failed<int>();
    ::unlink(name.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

sys_result<std::uint64_t> free_space(const std::string& dir) {
    struct statvfs info;
    if (::statvfs(dir.c_str(), &info) != 0) return failed<std::uint64_t>();
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

sys_result<std::size_t> read_some(int fd, unsigned char* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, into, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return failed<std::size_t>();
    }
}

sys_result<std::size_t> write_some(int fd, const unsigned char* data, std::size_t size) {
    for (;;) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote > 0) return static_cast<std::size_t>(wrote);
        if (wrote == 0) return sys_result<std::size_t>::failure(ENOSPC);
        if (errno != EINTR) return failed<std::size_t>();
    }
}

sys_result<std::size_t> read_at(int fd, std::int64_t offset, unsigned char* into,
                                std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got,
                                  static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed<std::size_t>();
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

sys_result<std::int64_t> position(int fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return failed<std::int64_t>();
    return static_cast<std::int64_t>(at);
}

sys_result<std::int64_t> size_of(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return failed<std::int64_t>();
    return static_cast<std::int64_t>(info.st_size);
}

sys_result<std::size_t> peek_at(int fd, std::int64_t offset, unsigned char* into,
                                std::size_t size) {
    return read_at(fd, offset, into, size);  // pread leaves the offset alone
}

bool is_terminal(std::FILE* stream) {
    const int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd) == 1;
}

std::size_t terminal_columns(std::FILE* stream) {
    const int fd = ::fileno(stream);
    struct winsize size {};
    if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

// A directory's descriptor (-1 while released) and its identity, by which a
// reopening is checked.
class directory {
public:
    ~directory() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

namespace {
sys_result<directory_handle> directory_from(int fd) {
    if (fd < 0) return failed<directory_handle>();
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return sys_result<directory_handle>::failure(error);
    }
    directory_handle d = std::make_shared<directory>();
    d->fd = fd;
    d->device = info.st_dev;
    d->inode = info.st_ino;
    return d;
}
}  // namespace

sys_result<directory_handle> open_directory(const std::string& name) {
    return directory_from(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

sys_result<directory_handle> open_subdirectory(directory& parent, const std::string& name) {
    return directory_from(
        ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

sys_status list(directory& dir, std::vector<dir_entry>& entries) {
    // fdopendir takes the descriptor it is given: it gets one of its own.
    const int own = ::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = own >= 0 ? ::fdopendir(own) : nullptr;
    if (stream == nullptr) {
        const int error = errno;
        if (own >= 0) ::close(own);
        return sys_status::failure(error);
    }
    sys_status listed = done;
    for (;;) {
        errno = 0;
        const struct dirent* found = ::readdir(stream);
        if (found == nullptr) {
            if (errno != 0) listed = failed<done_t>();
            break;
        }
        const std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        dir_entry entry;
        entry.name = name;
        unsigned char type = DT_UNKNOWN;
#if defined(_DIRENT_HAVE_D_TYPE) || defined(DT_UNKNOWN)
        type = found->d_type;
#endif
        if (type == DT_UNKNOWN) {
            struct stat info;
            if (::fstatat(dir.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                entry.type_read = failed<done_t>();
            else if (S_ISREG(info.st_mode))
                type = DT_REG;
            else if (S_ISDIR(info.st_mode))
                type = DT_DIR;
        }
        if (type == DT_REG) entry.type = dir_entry::kind::regular;
        if (type == DT_DIR) entry.type = dir_entry::kind::directory;
        entries.push_back(std::move(entry));
    }
    ::closedir(stream);
    return listed;
}

sys_result<opened> open_entry(directory& dir, const std::string& name) {
    return finish_open(
        ::openat(dir.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
}

void release(directory& dir) {
    if (dir.fd >= 0) ::close(dir.fd);
    dir.fd = -1;
}

bool released(const directory& dir) { return dir.fd < 0; }

sys_status reacquire(directory& dir, directory& child) {
    const int fd = ::openat(child.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed<done_t>();
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_dev != dir.device || info.st_ino != dir.inode) {
        ::close(fd);
        return sys_status::failure(ENOENT);  // the directory left while the walk was below it
    }
    dir.fd = fd;
    return done;
}

std::string join(const std::string& dir, const std::string& name) {
    const bool separated = !dir.empty() && dir.back() == '/';
    return separated ? dir + name : dir + "/" + name;
}

}  // namespace edp::cli::sys
