// The tool's system calls on POSIX systems (see system.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "system.h"

namespace edp::cli::sys {

namespace {

int error_or_io() { return errno != 0 ? errno : EIO; }

kind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return kind::directory;
    if (S_ISREG(mode) || S_ISBLK(mode)) return kind::seekable;
    return kind::stream;
}

// A descriptor opened, its kind read; closed again when it is a directory.
opened finish_open(int fd) {
    opened result;
    if (fd < 0) {
        result.error = error_or_io();
        return result;
    }
    int error = 0;
    if (!kind_of(fd, result.type, error)) {
        ::close(fd);
        result.error = error;
        return result;
    }
    if (result.type == kind::directory)
        ::close(fd);
    else
        result.fd = fd;
    return result;
}

}  // namespace

opened open_file(const std::string& name) {
    return finish_open(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

bool kind_of(int fd, kind& type, int& error) {
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        error = error_or_io();
        return false;
    }
    type = kind_of_mode(info.st_mode);
    return true;
}

int descriptor_of(std::FILE* stream) { return ::fileno(stream); }

bool at_start(int fd) { return ::lseek(fd, 0, SEEK_CUR) == 0; }

int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void close(int fd) { ::close(fd); }

os_file os_file_of(int fd) { return static_cast<os_file>(fd); }

std::string temporary_dir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

int temporary_file(const std::string& dir, int& error) {
#if defined(O_TMPFILE)
    const int unnamed = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return unnamed;
#endif
    std::string name = dir + "/edprobe-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = error_or_io();
        return -1;
    }
    ::unlink(name.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

bool free_space(const std::string& dir, std::uint64_t& bytes) {
    struct statvfs info;
    if (::statvfs(dir.c_str(), &info) != 0) return false;
    bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

std::int64_t read_some(int fd, unsigned char* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, into, size);
        if (got >= 0) return got;
        if (errno != EINTR) return -error_or_io();
    }
}

int write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote < 0 ? error_or_io() : ENOSPC;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

std::int64_t read_at(int fd, std::int64_t offset, unsigned char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, into + done, size - done, static_cast<off_t>(offset) +
                                                                      static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -error_or_io();
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

// A directory's descriptor (-1 while released) and its identity, by which a
// reopening is checked.
class directory {
public:
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

void directory_deleter::operator()(directory* d) const noexcept {
    if (d->fd >= 0) ::close(d->fd);
    delete d;
}

namespace {
directory_handle directory_from(int fd, int& error) {
    if (fd < 0) {
        error = error_or_io();
        return nullptr;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        error = error_or_io();
        ::close(fd);
        return nullptr;
    }
    directory_handle d(new directory);
    d->fd = fd;
    d->device = info.st_dev;
    d->inode = info.st_ino;
    return d;
}
}  // namespace

directory_handle open_directory(const std::string& name, int& error) {
    return directory_from(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), error);
}

directory_handle open_subdirectory(directory& parent, const std::string& name, int& error) {
    return directory_from(
        ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), error);
}

bool list(directory& dir, std::vector<dir_entry>& entries, int& error) {
    // fdopendir takes the descriptor it is given: it gets one of its own.
    const int own = ::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = own >= 0 ? ::fdopendir(own) : nullptr;
    if (stream == nullptr) {
        error = error_or_io();
        if (own >= 0) ::close(own);
        return false;
    }
    bool complete = true;
    for (;;) {
        errno = 0;
        const struct dirent* found = ::readdir(stream);
        if (found == nullptr) {
            if (errno != 0) {
                error = errno;
                complete = false;
            }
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
                entry.error = error_or_io();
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
    return complete;
}

opened open_entry(directory& dir, const std::string& name) {
    return finish_open(
        ::openat(dir.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
}

void release(directory& dir) {
    if (dir.fd >= 0) ::close(dir.fd);
    dir.fd = -1;
}

bool released(const directory& dir) { return dir.fd < 0; }

bool reacquire(directory& dir, directory& child, int& error) {
    const int fd = ::openat(child.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = error_or_io();
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_dev != dir.device || info.st_ino != dir.inode) {
        error = ENOENT;  // the directory left while the walk was below it
        ::close(fd);
        return false;
    }
    dir.fd = fd;
    return true;
}

std::string join(const std::string& dir, const std::string& name) {
    const bool separated = !dir.empty() && dir.back() == '/';
    return separated ? dir + name : dir + "/" + name;
}

}  // namespace edp::cli::sys
