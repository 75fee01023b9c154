// The tool's system calls on POSIX systems (see system.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "stream/temporary.h"
#include "system.h"

namespace edp::cli::sys {

namespace {

// The failure of the call that just set errno.
template <class T>
sys_result<T> failed() {
    // Reads errno at once, so no other call may come between the failing one and this. Where a
    // descriptor must be closed first, the callers save errno themselves.
    return sys_result<T>::failure(errno);
}

kind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return kind::directory;
    if (S_ISREG(mode) || S_ISBLK(mode)) return kind::seekable;
    return kind::stream;
}

// A block device is seekable but gets no identity here, so same_file never matches it.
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
    // Takes the result of open or openat directly, while errno still belongs to that call.
    if (fd < 0) return failed<opened>();
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return sys_result<opened>::failure(error);
    }
    const kind type = kind_of_mode(info.st_mode);
    if (type == kind::directory) {
        ::close(fd);
        return opened{-1, kind::directory, {}};
    }
    return opened{fd, type, identity_of_info(info)};
}

}  // namespace

sys_result<opened> open_file(const std::string& name) {
    // O_NOCTTY keeps a terminal opened by name from becoming the process's controlling terminal. A
    // directory opens too with O_RDONLY, and finish_open then recognises it.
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
    // Moving by 0 from the current position only asks for it. A pipe cannot seek, so it gives a
    // failure (ESPIPE), not false.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return failed<bool>();
    return at == 0;
}

sys_result<int> duplicate(int fd) {
    // Sets close-on-exec in the same step, which plain dup would not. The new descriptor shares
    // its file offset with fd: reading through one moves the other.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return failed<int>();
    return own;
}

// Inside this namespace a bare close means this function; the calls written ::close go straight to
// the system.
void close(int fd) { temporary::close(fd); }

os_file os_file_of(int fd) { return static_cast<os_file>(fd); }

sys_result<std::size_t> read_some(int fd, unsigned char* into, std::size_t size) {
    return temporary::read_some(fd, into, size);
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
    return temporary::read_at(fd, offset, into, size);
}

bool is_terminal(std::FILE* stream) {
    const int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd) == 1;
}

std::size_t terminal_columns(std::FILE* stream) {
    const int fd = ::fileno(stream);
    // Zeroed beforehand; a terminal that does not know its size may also report 0 columns, which
    // callers see as unknown.
    struct winsize size {};
    if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

// A directory's descriptor (-1 while released) and its identity, by which a
// reopening is checked.
class directory {
public:
    // A released directory holds -1, so its descriptor is not closed a second time.
    ~directory() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    // Device and inode outlive release(), so that reacquire() can compare the reopened directory
    // with them.
    dev_t device = 0;
    ino_t inode = 0;
};

namespace {
// Takes over fd: it is closed here when fstat fails, and otherwise by the directory's destructor
// or release().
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
    // O_DIRECTORY makes anything but a directory fail in the open itself, so a FIFO named here is
    // not waited on.
    return directory_from(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

sys_result<directory_handle> open_subdirectory(directory& parent, const std::string& name) {
    // The parent must not be released, as the name is resolved against its descriptor. With
    // O_NOFOLLOW, an entry that has become a symbolic link since it was listed fails to open.
    return directory_from(
        ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

sys_status list(directory& dir, std::vector<dir_entry>& entries) {
    // fdopendir takes the descriptor it is given: it gets one of its own.
    const int own = ::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Opening "." gives a read position of its own, so each listing starts at the first entry; a
    // duplicate of dir.fd would share its position. Once fdopendir succeeds, closedir closes own
    // as well.
    DIR* stream = own >= 0 ? ::fdopendir(own) : nullptr;
    if (stream == nullptr) {
        const int error = errno;
        if (own >= 0) ::close(own);
        return sys_status::failure(error);
    }
    sys_status listed = done;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each round because the calls made for the previous entry may have set it.
        errno = 0;
        const struct dirent* found = ::readdir(stream);
        if (found == nullptr) {
            if (errno != 0) listed = failed<done_t>();
            break;
        }
        // Copied, since the next readdir may overwrite the entry it returned.
        const std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        dir_entry entry;
        entry.name = name;
        unsigned char type = DT_UNKNOWN;
#if defined(_DIRENT_HAVE_D_TYPE) || defined(DT_UNKNOWN)
        type = found->d_type;
#endif
        // Some file systems do not give the type in the listing, so the entry itself is asked,
        // without following a link. If that fails, the entry is still listed, as other, with the
        // reason in type_read.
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
    // A symbolic link as the last component makes openat fail, where open_file would follow it.
    return finish_open(
        ::openat(dir.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
}

// May be called again on a released directory. Until reacquire() succeeds, opening or listing
// through it fails.
void release(directory& dir) {
    if (dir.fd >= 0) ::close(dir.fd);
    dir.fd = -1;
}

bool released(const directory& dir) { return dir.fd < 0; }

sys_status reacquire(directory& dir, directory& child) {
    // The child must still be open, since its descriptor is the only way back to the parent.
    const int fd = ::openat(child.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed<done_t>();
    struct stat info;
    // If the child was moved elsewhere meanwhile, ".." leads to another directory, whose device
    // and inode differ. info is compared only once fstat has filled it.
    if (::fstat(fd, &info) != 0 || info.st_dev != dir.device || info.st_ino != dir.inode) {
        ::close(fd);
        return sys_status::failure(ENOENT);  // the directory left while the walk was below it
    }
    // Overwrites the old descriptor without closing it, so dir must have been released before.
    dir.fd = fd;
    return done;
}

std::string join(const std::string& dir, const std::string& name) {
    // Avoids a doubled separator: "/" and "etc" give "/etc", "a" and "b" give "a/b".
    const bool separated = !dir.empty() && dir.back() == '/';
    return separated ? dir + name : dir + "/" + name;
}

}  // namespace edp::cli::sys
