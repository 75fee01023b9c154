// Input that cannot seek (a pipe, a FIFO, a socket, a character device),
// copied into a temporary file as the scan reads it.
#ifndef EDPROBE_CLI_SPOOL_H
#define EDPROBE_CLI_SPOOL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"

namespace edp::cli {

// The most a spool holds unless told otherwise: half of what TMPDIR's file
// system has free when the spool starts, so that the other half is left to
// everything else however long the input is.
constexpr unsigned default_limit_share = 2;

// A copy of a stream in a temporary file in TMPDIR that has no name (see
// sys::temporary_file), grown on demand: read_at reads the stream on into
// the copy until the bytes asked for are there or the stream ends, then
// reads them from the copy. A scan that stops early (the first message
// found) stops the reading too. Memory: one 64 KiB buffer.
class spool {
public:
    // A spool of `from`, which it reads from where it stands with single
    // reads of its descriptor (what a pipe has is taken at once, without
    // waiting for more) or, for a stream without one, with fread. `from`
    // is not closed. `limit` bytes at most are copied (0: the default share
    // of the free space). When the temporary file cannot be made, every
    // read_at fails and failure() says why.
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

    // The first failure: the stream's own read error, or the spool's (its
    // folder, its limit); nothing failed while !failure().failed().
    const read_failure& failure() const { return failure_; }

    // The limit in force, in bytes.
    std::uint64_t limit() const { return limit_; }

private:
    spool() = default;
    // Reads the stream on until the copy holds `wanted` bytes or the
    // stream ends; false with failure_ set when that fails.
    bool grow_to(std::uint64_t wanted) noexcept;
    // Keeps the first failure; the errno as the scan takes it (negative).
    std::int64_t fail(read_failure::cause what, int error) noexcept;

    std::FILE* from_ = nullptr;
    int from_fd_ = -1;
    int fd_ = -1;          // the copy
    std::string dir_;      // where it lies
    std::uint64_t limit_ = 0;
    std::uint64_t held_ = 0;  // bytes in the copy
    bool ended_ = false;      // the stream has no more
    read_failure failure_;
    std::vector<unsigned char> buffer_;
};

// The spool limit as written in --spool-limit or EDPROBE_SPOOL_LIMIT: a
// count of bytes with an optional suffix K, M, G or T (powers of 1024);
// false when `text` is not one or is 0.
bool parse_size(const std::string& text, std::uint64_t& bytes);

}  // namespace edp::cli

#endif
