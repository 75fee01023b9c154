// Input that cannot seek (a pipe, a FIFO, a socket, a character device),
// copied as the scan reads it: in memory first, then into a temporary file.
#ifndef EDPROBE_CLI_SPOOL_H
#define EDPROBE_CLI_SPOOL_H

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"

namespace edp::cli {

// The first bytes of a stream that a spool holds in memory. Only a longer
// stream needs a temporary file, so that small input needs no writable
// TMPDIR (a read-only container, say).
constexpr std::size_t spool_memory = std::size_t{4} << 20;

// The most a spool holds unless told otherwise: what it holds in memory and
// half of what TMPDIR's file system has free when the temporary file is
// made, so that the other half is left to everything else however long the
// input is.
constexpr unsigned default_limit_share = 2;

// A copy of a stream, grown on demand: read_at reads the stream on into the
// copy until the bytes asked for are there or the stream ends, then reads
// them from the copy; read_arrived, the scan's read, gives what the copy
// holds from where it is asked, and reads the stream only when the copy
// holds nothing there, so that a scan looks at what has arrived before
// it waits for more. The first spool_memory bytes are held in memory; the
// rest go to a temporary file in TMPDIR that has no name (see
// sys::temporary_file), made when the stream first runs past them. A scan
// that stops early (the first message found) stops the reading too.
// Memory: what the stream gave, up to spool_memory, and then one 64 KiB
// buffer.
class spool {
public:
    // A spool of `from`, which it reads from where it stands with single
    // reads of its descriptor `from_fd` (what a pipe has is taken at once,
    // without waiting for more) or, for a stream without one (-1), with
    // fread. `from` is not closed. `limit` bytes at most are copied (0: the
    // default).
    static std::unique_ptr<spool> start(std::FILE* from, int from_fd, std::uint64_t limit);
    ~spool();
    spool(const spool&) = delete;
    spool& operator=(const spool&) = delete;

    // Up to `size` bytes at `offset`, fewer only where the stream ends: the
    // count, or -errno (the failure is kept for failure()). A form of
    // edp::read_at_function through read_at_callback.
    std::int64_t read_at(std::int64_t offset, unsigned char* into, std::size_t size) noexcept;
    static std::int64_t read_at_callback(void* self, std::int64_t offset, unsigned char* into,
                                         std::size_t size) noexcept;

    // Up to `size` bytes at `offset` of what the copy holds, after one read
    // of the stream when it holds none there (which waits for what comes
    // next); 0 only where the stream ends: what an arriving source
    // (edp::source::arriving) reads, through read_arrived_callback.
    std::int64_t read_arrived(std::int64_t offset, unsigned char* into, std::size_t size) noexcept;
    static std::int64_t read_arrived_callback(void* self, std::int64_t offset,
                                              unsigned char* into, std::size_t size) noexcept;

    // Calls `call(context)` before each read of the stream, which may wait
    // for input: the tool flushes its output there, so that nothing it has
    // found is held back while it waits.
    void before_each_read(void (*call)(void* context), void* context) noexcept {
        before_read_ = call;
        before_read_context_ = context;
    }

    // The first failure: the stream's own read error, or the spool's (its
    // folder, its limit); nothing failed while !failure().failed().
    const read_failure& failure() const { return failure_; }

    // The limit in force, in bytes; the default one is known once the
    // temporary file is made (until then, the largest value).
    std::uint64_t limit() const { return limit_; }

    // The bytes read from the stream so far; read from any thread (the
    // progress display's).
    std::uint64_t copied() const noexcept { return copied_.load(std::memory_order_relaxed); }

private:
    spool() = default;
    // Reads the stream on until the copy holds `wanted` bytes or the
    // stream ends; false with failure_ set when that fails.
    bool grow_to(std::uint64_t wanted) noexcept;
    // Copies what the copy holds of `size` bytes at `start`: the count, or
    // -errno.
    std::int64_t copy_out(std::uint64_t start, unsigned char* into, std::size_t size) noexcept;
    // Makes the temporary file; false with failure_ saying what is wrong
    // with the folder.
    bool make_file() noexcept;
    // Keeps the first failure; the errno as the scan takes it (negative).
    std::int64_t fail(read_failure::cause what, int error) noexcept;

    std::FILE* from_ = nullptr;
    int from_fd_ = -1;
    bool default_limit_ = false;
    std::uint64_t limit_ = 0;
    std::uint64_t held_ = 0;              // bytes in the copy: memory_, then the file
    std::atomic<std::uint64_t> copied_{0};  // held_, for other threads
    bool ended_ = false;                  // the stream has no more
    std::vector<unsigned char> memory_;   // the first bytes, up to spool_memory
    int fd_ = -1;                         // the file, past them
    std::vector<unsigned char> buffer_;   // the file's writes
    read_failure failure_;
    void (*before_read_)(void*) = nullptr;
    void* before_read_context_ = nullptr;
};

// The spool limit as written in --spool-limit or EDPROBE_SPOOL_LIMIT: a
// count of bytes with an optional suffix K, M, G or T (powers of 1024);
// false when `text` is not one or is 0.
bool parse_size(const std::string& text, std::uint64_t& bytes);

}  // namespace edp::cli

#endif
