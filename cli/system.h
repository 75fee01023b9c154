// The system calls the tool makes, in one place: system_posix.cpp and
// system_windows.cpp implement them, and CMake builds the one for the
// platform. Everything else in cli/ is the same on every platform.
//
// Files are held as the C runtime's descriptors (POSIX descriptors; on
// Windows the CRT's, over a HANDLE). Every descriptor opened here is closed
// on exec (not inherited on Windows). Names are bytes, UTF-8 on Windows.
//
// Every call that can fail gives a sys_result: its value, or the errno of
// why there is none (Windows codes mapped by edp::errno_from_windows).
// Errors become text only where the tool shows them (errors.h).
#ifndef EDPROBE_CLI_SYSTEM_H
#define EDPROBE_CLI_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "scan/source.h"
#include "scan/sys_result.h"

namespace edp::cli::sys {

// What a descriptor reads. Only a regular file and a block device are read
// where they lie: they can seek and end. Anything else (a pipe, a FIFO, a
// socket, a character device such as a terminal or /dev/zero) is a stream.
enum class kind { seekable, directory, stream };

// Which regular file a descriptor reads or writes, however it was opened
// (a name, a link to it, /dev/stdout, a shell's redirection): the device it
// lies on and its number there (POSIX: st_dev and st_ino; Windows: the
// volume's serial number and the file index). Anything but a regular file
// has none, and is the same as nothing.
struct file_identity {
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t number = 0;
};

// Whether `a` and `b` are one regular file.
inline bool same_file(const file_identity& a, const file_identity& b) noexcept {
    return a.known && b.known && a.device == b.device && a.number == b.number;
}

// The identity of what `fd` reads or writes: not known when it is not a
// regular file, nor on Windows for a file whose volume does not tell it.
sys_result<file_identity> identity_of(int fd);

// A file just opened: its descriptor, which the caller then owns (see
// descriptor), and what it reads. A directory has no descriptor (-1).
struct opened {
    int fd = -1;
    kind type = kind::stream;
    // A regular file's identity, from the same fstat that told its kind.
    file_identity identity;
};

// Opens `name` for reading, following symbolic links. A directory comes back
// as such, its descriptor closed. Opening a FIFO waits for a writer.
sys_result<opened> open_file(const std::string& name);

// What `fd` reads (EBADF for a closed descriptor).
sys_result<kind> kind_of(int fd);

// The descriptor under `stream`; EBADF when it has none (a test's stream).
sys_result<int> descriptor_of(std::FILE* stream);

// Whether `fd` stands at offset 0.
sys_result<bool> at_start(int fd);

// A descriptor of its own for what `fd` reads.
sys_result<int> duplicate(int fd);

// Closes `fd`. Only files read or spooled here are closed: a failure has
// nothing left to lose, so it is not reported.
void close(int fd);

// A descriptor opened here, closed when it goes.
class descriptor {
public:
    descriptor() noexcept = default;
    explicit descriptor(int fd) noexcept : fd_(fd) {}
    descriptor(descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    descriptor& operator=(descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() {
        if (fd_ >= 0) close(fd_);
    }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The file under `fd` as the scan reads one (see edp::source::file): the
// descriptor itself on POSIX, the HANDLE under the CRT's descriptor on
// Windows. It stays owned by `fd`.
os_file os_file_of(int fd);

// Reads up to `size` bytes from `fd` where it stands: the count, 0 at its
// end (retried on EINTR).
sys_result<std::size_t> read_some(int fd, unsigned char* into, std::size_t size);

// Where `fd` stands, as the scan's reads leave it: the progress display
// reads it from another thread while the scan goes on.
sys_result<std::int64_t> position(int fd);

// The size of what `fd` reads, in bytes.
sys_result<std::int64_t> size_of(int fd);

// Reads up to `size` bytes at `offset`, until the end or `size`, and
// leaves where `fd` stands as it was, so that a source reading `fd` in
// order (the scan's) is not disturbed: the count.
sys_result<std::size_t> peek_at(int fd, std::int64_t offset, unsigned char* into,
                                std::size_t size);

// Whether `stream` writes to a terminal (a console on Windows), and its
// width in columns (0 when it cannot be told).
bool is_terminal(std::FILE* stream);
std::size_t terminal_columns(std::FILE* stream);

// A directory open for a walk: listed, its files and subdirectories opened
// by their names in it. POSIX holds a descriptor and opens everything
// relative to it (openat), so that no path grows with the depth; Windows
// holds the path. One owner holds each: the handle is shared only because
// sys_result copies its value.
class directory;
using directory_handle = std::shared_ptr<directory>;

struct dir_entry {
    enum class kind { regular, directory, other };
    std::string name;  // the entry's own name, without the directory's
    kind type = kind::other;
    sys_status type_read = done;  // why its type could not be read, when it could not
};

// The directory `name` (a FILE operand: symbolic links followed).
sys_result<directory_handle> open_directory(const std::string& name);

// The subdirectory `name` of `parent`, not following a symbolic link.
sys_result<directory_handle> open_subdirectory(directory& parent, const std::string& name);

// Adds the entries of `dir` ("." and ".." left out) to `entries`, in the
// order the system gives them. Symbolic links and reparse points are
// `other`. A failure says the listing stopped short: `entries` holds what
// could be listed.
sys_status list(directory& dir, std::vector<dir_entry>& entries);

// The file `name` of `dir`, opened as open_file opens one, but not through
// a symbolic link.
sys_result<opened> open_entry(directory& dir, const std::string& name);

// A walk that holds many directories open lets go of the oldest: release()
// gives up what the directory holds (its descriptor) and reacquire() takes
// it back as the parent ("..") of `child`, still open, after checking that
// it is the same directory; ENOENT when it is not (the tree changed
// meanwhile). Windows holds paths: nothing to give up.
void release(directory& dir);
bool released(const directory& dir);
sys_status reacquire(directory& dir, directory& child);

// `dir` and an entry's name joined with the platform's separator.
std::string join(const std::string& dir, const std::string& name);

}  // namespace edp::cli::sys

#endif
