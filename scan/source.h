// Where a scan reads its bytes from: a path, a stdio stream, an OS file, a
// buffer in memory, or a caller's positioned read, of bytes that are there
// or of bytes that arrive over time.
#ifndef EDPROBE_SCAN_SOURCE_H
#define EDPROBE_SCAN_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace edp {

// A file open for reading as the system names it: a POSIX descriptor, or a
// Windows HANDLE (os_file.h opens, reads and closes one).
enum class os_file : std::intptr_t {};

// Says that a stream or file handed to a scan was just opened, and nothing
// has read from it or moved it since: it stands at offset 0, and the scan's
// first read needs no seek.
struct just_opened_t {
    explicit just_opened_t() = default;
};
inline constexpr just_opened_t just_opened{};

// A caller's positioned read: copies up to `size` bytes of the source from
// offset `offset` on into `into` and returns how many it copied. Fewer than
// `size` means the source ends there (0 at or past its end): the scan does
// not ask again for bytes past it. A failure returns a negative errno value
// (-EIO when there is no better one); the scan then stops with that error.
// `offset` is never negative. Called only from the thread that runs the
// scan, and never after the scan's last next().
using read_at_function = std::int64_t (*)(void* context, std::int64_t offset,
                                          unsigned char* into, std::size_t size) noexcept;

// The size of a source that does not tell it.
constexpr std::int64_t unknown_size = -1;

// The bytes a scan reads, in one of five forms. Only the path form owns
// what it reads (it closes its file); every other form borrows, and what it
// borrows must outlive the scan and not be used by anything else meanwhile.
// A source is moved into message_scan, which reads it from offset 0.
class source {
public:
    // The file at `path` (8-bit characters, as fopen takes them), opened for
    // binary reading as fopen(path, "rb") would but with the system's own
    // calls, and so that child processes do not inherit it. When it cannot
    // be opened, open_error() tells why and a scan of it finds nothing.
    static source open(const char* path) noexcept;

    // A stdio stream open for binary reading and seekable. Reads are whole
    // chunks and small pieces at absolute positions: an unbuffered stream
    // (setvbuf _IONBF) makes each one system call. Its position afterwards
    // is unspecified; it is not closed.
    static source stream(std::FILE* stream) noexcept;
    static source stream(std::FILE* stream, just_opened_t) noexcept;

    // An OS file open for reading and seekable, read with no stream between.
    // It is not closed.
    static source file(os_file file) noexcept;
    static source file(os_file file, just_opened_t) noexcept;

    // `size` bytes at `data`, scanned in place: nothing is copied or read.
    static source memory(const void* data, std::size_t size) noexcept;

    // Bytes delivered by `read` (see read_at_function), with `context`
    // handed back to it on each call. `size` is the source's length when the
    // caller knows it (no read is then made past it), else unknown_size.
    // The scan calls `read` once per chunk it reads and once per small
    // piece it reads elsewhere (a trailer, the head of what follows a
    // message), never for fewer bytes than it would read from a file.
    static source reader(read_at_function read, void* context,
                         std::int64_t size = unknown_size) noexcept;

    // Bytes that arrive over time, as a pipe, a FIFO, a socket or a
    // terminal gives them, delivered by `read` as they arrive: each call
    // copies what has arrived from `offset` on, up to `size` bytes, and
    // returns how many. It may wait, but only until one byte at `offset`
    // has arrived: fewer than `size` bytes is what there is for now, and 0
    // says that the source ends at `offset` (the scan never asks past it).
    // A failure is a negative errno, as for read_at_function.
    //
    // The scan looks at what each short read delivered before it asks for
    // more, and judges a candidate only once the octets it needs have
    // arrived (or the source ended); until then it waits for them. So each
    // message is found as soon as its own bytes, and those that the
    // candidates before it need, have arrived, and the answers are those of
    // the same bytes read in full.
    static source arriving(read_at_function read, void* context) noexcept;

    source(source&& other) noexcept;
    source& operator=(source&& other) noexcept;
    source(const source&) = delete;
    source& operator=(const source&) = delete;
    ~source();

    // 0, or the errno of a failed open(): ENOENT, EACCES, EISDIR...
    int open_error() const noexcept { return open_error_; }

    // The length in bytes when the source knows it (memory, a reader told
    // its size), else unknown_size.
    std::int64_t size() const noexcept { return size_; }

    // The bytes of a memory source; nullptr for every other form.
    const unsigned char* bytes() const noexcept { return bytes_; }

    // Whether a read that delivers fewer bytes than asked may be followed by
    // more (an arriving source); for every other form it met the end.
    bool arrives_in_pieces() const noexcept { return arriving_; }

    // Whether a failed read leaves nothing behind, so that a scan may read
    // ahead of the position it judges and disregard such a read's failure:
    // true for an OS file (a path's included). A stream keeps an error
    // indicator, and a caller's reader may keep what failed.
    bool failed_reads_leave_no_trace() const noexcept { return form_ == form::file; }

    // What a positioned read gave: `count` bytes, fewer than asked only at
    // the end of the source, on failure, or from an arriving source. `error` is 0 or the errno of the
    // failure; `seek_refused` says the failure was the system refusing the
    // position itself (EINVAL, EOVERFLOW: past any file it holds).
    struct read_result {
        std::size_t count = 0;
        int error = 0;
        bool seek_refused = false;
    };

    // Up to `size` bytes from offset `offset` into `into`, as one read where
    // the form allows: a seek (skipped where the file stands there already)
    // and a read until `size` bytes or the end for a stream or OS file, one
    // call of the reader, a copy for memory.
    read_result read_at(std::int64_t offset, unsigned char* into, std::size_t size) noexcept;

private:
    enum class form { none, stream, file, memory, reader };
    source() noexcept = default;
    void release() noexcept;

    form form_ = form::none;
    bool owns_file_ = false;
    bool arriving_ = false;
    int open_error_ = 0;
    std::int64_t size_ = unknown_size;
    std::int64_t position_ = -1;  // where the stream or file stands, -1 when unknown
    std::FILE* stream_ = nullptr;
    os_file file_ = static_cast<os_file>(-1);
    const unsigned char* bytes_ = nullptr;
    read_at_function read_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace edp

#endif
