// The spool's system calls on POSIX systems (see temporary.h).
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "stream/temporary.h"

namespace edp::temporary {

namespace {

// The failure of the call that just set errno.
template <class T>
sys_result<T> failed() {
    // errno must be read before another call can change it, so this comes straight after the
    // failing call.
    return sys_result<T>::failure(errno);
}

}  // namespace

temporary_folder default_folder() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    if (dir != nullptr && *dir != '\0') return {dir, std::string("TMPDIR=") + dir};
    return {"/tmp", "temporary folder /tmp"};
}

sys_result<int> unnamed_file(const std::string& dir) {
#if defined(O_TMPFILE)
    const int unnamed = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Whatever made this fail, such as a file system without O_TMPFILE, the named way below is
    // tried, and its errno is the one reported.
    if (unnamed >= 0) return unnamed;
#endif
    std::string name = dir + "/edprobe-XXXXXX";
    // mkstemp writes the name it chose over the X's, so `name` must be writable and is what unlink
    // then removes.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return failed<int>();
    ::unlink(name.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

sys_status folder_opens(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed<done_t>();
    ::close(fd);
    return done;
}

sys_result<std::uint64_t> free_space(const std::string& dir) {
    struct statvfs info;
    if (::statvfs(dir.c_str(), &info) != 0) return failed<std::uint64_t>();
    // f_bavail counts blocks of f_frsize bytes; widening it first keeps the product from
    // overflowing where the fields are 32 bits wide.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

sys_status write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote == 0) return sys_status::failure(ENOSPC);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return failed<done_t>();
        }
        // A write may take only part of the data; the loop goes on with the rest.
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return done;
}

sys_result<std::size_t> read_at(int fd, std::int64_t offset, unsigned char* into,
                                std::size_t size) {
    // pread leaves the offset alone.
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got,
                                  static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed<std::size_t>();
        // The end of the file: the count so far is returned, less than `size`.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

sys_result<std::size_t> read_some(int fd, unsigned char* into, std::size_t size) {
    // Unlike read_at, one successful read is enough, however short, so a pipe's bytes are handed
    // on without waiting for more.
    for (;;) {
        const ssize_t got = ::read(fd, into, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return failed<std::size_t>();
    }
}

// The leading colons reach the system's close; without them this function would call itself.
void close(int fd) { ::close(fd); }

}  // namespace edp::temporary
