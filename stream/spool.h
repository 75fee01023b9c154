// A stream that cannot seek (a pipe, a FIFO, a socket, a character device,
// a Python file object without seek), copied as the scan reads it: in
// memory first, then into a temporary file. The caller passes the stream's
// read in; the spool does the rest.
#ifndef EDPROBE_STREAM_SPOOL_H
#define EDPROBE_STREAM_SPOOL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/temporary.h"

namespace edp {

// The stream's next bytes, from where it stands: up to `size` of them into
// `into`, with one read (what a pipe has is taken at once, without waiting
// for more). The count, 0 only where the stream ends, or -errno.
using stream_read_function = std::int64_t (*)(void* context, unsigned char* into,
                                              std::size_t size) noexcept;

// The folder the spool makes its file in, asked for when it first needs
// one: its path (empty when there is none) and how a message names it.
using spool_folder_function = temporary_folder (*)(void* context) noexcept;

// The first bytes of a stream that a spool holds in memory. Only a longer
// stream needs a temporary file, so that small input needs no writable
// temporary folder (a read-only container, say).
constexpr std::size_t spool_memory = std::size_t{4} << 20;

// The most a spool holds unless told otherwise: what it holds in memory and
// half of what the temporary folder's file system has free when the file is
// made, so that the other half is left to everything else however long the
// stream is.
constexpr unsigned default_limit_share = 2;

// What the spool asks of the stream in one read: spool_piece, or as much as
// it must read on to reach the bytes asked for, up to spool_piece_most. A
// scan passing over a large message's body then reads it in few calls
// (each a call into Python for a file object), while a scan waiting for
// what arrives asks no more than spool_piece.
constexpr std::size_t spool_piece = 64 * 1024;
constexpr std::size_t spool_piece_most = std::size_t{1} << 20;

// Why a spooled stream could not be read to its end.
struct spool_failure {
    enum class cause {
        input,                      // reading the stream itself
        spool_folder,               // making, writing or reading the spool in `folder`
        spool_folder_not_writable,  // `folder` is a folder, but takes no file
        no_spool_folder,            // the system names no temporary folder
        spool_limit,                // the stream holds more than `limit` bytes
    };
    cause what = cause::input;
    int error = 0;       // the errno; 0 while nothing failed
    std::string folder;  // the spool's folder, as temporary_folder::shown names it
    std::string path;    // the same folder's path
    std::uint64_t limit = 0;

    bool failed() const noexcept { return error != 0; }
};

// A copy of a stream, grown on demand: read_at reads the stream on into the
// copy until the bytes asked for are there or the stream ends, then reads
// them from the copy; read_arrived, the scan's read, gives what the copy
// holds from where it is asked, and reads the stream only when the copy
// holds nothing there, so that a scan looks at what has arrived before it
// waits for more. The first spool_memory bytes are held in memory; the rest
// go to a temporary file that has no name (see temporary::unnamed_file),
// made when the stream first runs past them. A scan that stops early (the
// first message found) stops the reading too. Memory: what the stream gave,
// up to spool_memory, and then one buffer of the largest read asked of the
// stream (spool_piece_most at most).
//
// One thread at a time calls a spool (copied() aside); the stream's read and
// the folder's function are called from that thread, inside read_at and
// read_arrived, and nowhere else.
class spool {
public:
    // A spool of the stream that `read(context, ...)` reads, from where it
    // stands. `limit` bytes at most are copied (0: the default). Null only
    // when memory runs out.
    static std::unique_ptr<spool> start(stream_read_function read, void* context,
                                        std::uint64_t limit) noexcept;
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

    // Where the file goes: by default temporary::default_folder() (TMPDIR,
    // else /tmp; on Windows the folder GetTempPath names). Asked once, when
    // the stream first runs past spool_memory; an empty path is the failure
    // no_spool_folder.
    void folder_from(spool_folder_function folder, void* context) noexcept {
        folder_ = folder;
        folder_context_ = context;
    }

    // The first failure: the stream's own read error, or the spool's (its
    // folder, its limit); nothing failed while !failure().failed().
    const spool_failure& failure() const { return failure_; }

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
    std::int64_t fail(spool_failure::cause what, int error) noexcept;

    stream_read_function read_ = nullptr;
    void* read_context_ = nullptr;
    spool_folder_function folder_ = nullptr;  // null: temporary::default_folder
    void* folder_context_ = nullptr;
    bool default_limit_ = false;
    std::uint64_t limit_ = 0;
    std::uint64_t held_ = 0;                // bytes in the copy: memory_, then the file
    std::atomic<std::uint64_t> copied_{0};  // held_, for other threads
    bool ended_ = false;                    // the stream has no more
    std::vector<unsigned char> memory_;     // the first bytes, up to spool_memory
    int fd_ = -1;                           // the file, past them
    std::unique_ptr<unsigned char[]> buffer_;  // the file's writes
    std::size_t buffer_size_ = 0;
    spool_failure failure_;
    void (*before_read_)(void*) = nullptr;
    void* before_read_context_ = nullptr;
};

}  // namespace edp

#endif
