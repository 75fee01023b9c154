/*
 * Copies a forward-only stream on demand so that it can be read at an offset. A read first has
 * grow_to pull the stream until the copy reaches far enough or the stream ends, then copy_out
 * gives the bytes back from memory, the file or both. The two parts meet at exactly spool_memory:
 * file offset 0 is stream offset spool_memory. The first failure stays in failure_, and later
 * calls of read_at and read_arrived return its errno without touching the stream.
 */
#include "stream/spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace edp {

std::unique_ptr<spool> spool::start(stream_read_function read, void* context,
                                    std::uint64_t limit) noexcept {
    std::unique_ptr<spool> s(new (std::nothrow) spool);
    if (!s) return s;
    s->read_ = read;
    s->read_context_ = context;
    s->default_limit_ = limit == 0;
    // With the default limit this largest value stands until make_file learns the free space.
    s->limit_ = limit != 0 ? limit : std::numeric_limits<std::uint64_t>::max();
    s->failure_.limit = limit;
    return s;
}

spool::~spool() {
    if (fd_ >= 0) temporary::close(fd_);
}

std::int64_t spool::fail(spool_failure::cause what, int error) noexcept {
    // A later failure must not hide the first, so the return value is the first one's errno too.
    // An error of 0 becomes EIO, because failed() tells a failure by a nonzero error.
    if (!failure_.failed()) {
        failure_.what = what;
        failure_.error = error != 0 ? error : EIO;
    }
    return -failure_.error;
}

bool spool::make_file() noexcept {
    try {
        const temporary_folder folder =
            folder_ != nullptr ? folder_(folder_context_) : temporary::default_folder();
        // Kept before anything has failed, so that a write or read error later on can still name
        // the folder.
        failure_.folder = folder.shown;
        failure_.path = folder.path;
        if (folder.path.empty()) {
            fail(spool_failure::cause::no_spool_folder, ENOENT);
            return false;
        }
        const sys_result<int> copy = temporary::unnamed_file(folder.path);
        if (!copy) {
            // Say what is wrong with the folder: it is missing or no folder
            // (as opening it tells), or it is one that takes no file.
            // Running out of room or descriptors says so itself.
            const int e = copy.error();
            // These say nothing about the folder's permissions. Without the test a full disk would
            // be reported as a folder not writable, since the folder itself still opens.
            const bool for_now = e == ENOSPC || e == EMFILE || e == ENFILE || e == ENOMEM;
            const sys_status opens = temporary::folder_opens(folder.path);
            if (!for_now && opens)
                fail(spool_failure::cause::spool_folder_not_writable, e);
            else
                fail(spool_failure::cause::spool_folder, for_now ? e : opens.error());
            return false;
        }
        fd_ = *copy;
        if (default_limit_) {
            const sys_result<std::uint64_t> free_bytes = temporary::free_space(folder.path);
            // With 4 MiB held and 10 GiB free the limit becomes 4 MiB + 5 GiB. When the free space
            // cannot be told, the limit stays at the largest value.
            if (free_bytes) limit_ = held_ + *free_bytes / default_limit_share;
        }
        failure_.limit = limit_;
        return true;
    } catch (const std::bad_alloc&) {
        fail(spool_failure::cause::input, ENOMEM);
        return false;
    }
}

// True also when the stream ended short of `wanted`; copy_out then cuts the count to what is held.
bool spool::grow_to(std::uint64_t wanted) noexcept {
    while (held_ < wanted && !ended_) {
        const bool in_memory = held_ < spool_memory;
        // Past the limit only to learn whether the stream ends there.
        const std::uint64_t room = held_ < limit_ ? limit_ - held_ : 1;
        // A need of 10 bytes asks for 64 KiB, one of 300 KiB for just that, and one of 5 MiB for 1
        // MiB a turn.
        const std::uint64_t far = std::min<std::uint64_t>(
            std::max<std::uint64_t>(wanted - held_, spool_piece), spool_piece_most);
        // Cut at the end of the memory part, so that no read straddles memory and file and the
        // file starts at exactly spool_memory.
        const std::uint64_t piece =
            in_memory ? std::min<std::uint64_t>(spool_memory - held_, far) : far;
        const auto ask = static_cast<std::size_t>(std::min(room, piece));
        try {
            if (in_memory) {
                // Taken at once, touched only as the stream fills it: never
                // moved, so never held twice while it grows.
                if (memory_.capacity() < spool_memory) memory_.reserve(spool_memory);
                memory_.resize(static_cast<std::size_t>(held_) + ask);
            } else if (buffer_size_ < ask) {
                // Not zeroed: only what the stream's reads touch takes pages.
                buffer_.reset();
                // The old buffer is freed first, so two are never held at once. If this throws,
                // buffer_ is null, and the handler sets buffer_size_ to 0 to match.
                buffer_.reset(new unsigned char[ask]);
                buffer_size_ = ask;
            }
        } catch (const std::bad_alloc&) {
            buffer_size_ = 0;
            fail(spool_failure::cause::input, ENOMEM);
            return false;
        }
        unsigned char* const into =
            in_memory ? memory_.data() + static_cast<std::size_t>(held_) : buffer_.get();
        if (before_read_ != nullptr) before_read_(before_read_context_);
        const std::int64_t read = read_(read_context_, into, ask);
        // A count above what was asked for cannot be true, so it fails as EIO before it is used as
        // a size.
        if (read < 0 || static_cast<std::uint64_t>(read) > ask) {
            // Takes back the room made for the read, as copy_out uses memory_.size() as the end of
            // the bytes in memory.
            if (in_memory) memory_.resize(static_cast<std::size_t>(held_));
            fail(spool_failure::cause::input, read < 0 ? static_cast<int>(-read) : EIO);
            return false;
        }
        const auto got = static_cast<std::size_t>(read);
        if (in_memory) memory_.resize(static_cast<std::size_t>(held_) + got);  // never grows
        if (got == 0) {
            ended_ = true;
            break;
        }
        // At the limit one byte was asked for: getting it proves the stream is longer, while a
        // stream of exactly `limit` bytes gave 0 above and ended normally.
        if (held_ >= limit_) {
            fail(spool_failure::cause::spool_limit, EFBIG);
            return false;
        }
        if (!in_memory) {
            // The file is made only once the stream is known to go on.
            if (fd_ < 0 && !make_file()) return false;
            const sys_status written = temporary::write_all(fd_, into, got);
            if (!written) {
                fail(spool_failure::cause::spool_folder, written.error());
                return false;
            }
        }
        // Counted only once the bytes are stored, so held_ never covers bytes that a failed write
        // lost.
        held_ += got;
        copied_.store(held_, std::memory_order_relaxed);
    }
    return true;
}

std::int64_t spool::read_at(std::int64_t offset, unsigned char* into, std::size_t size) noexcept {
    if (failure_.failed()) return -failure_.error;
    const std::uint64_t start = static_cast<std::uint64_t>(offset);
    // The size is cut so that the sum cannot wrap past the largest 64-bit value.
    const std::uint64_t end = start + std::min<std::uint64_t>(
                                          size, std::numeric_limits<std::uint64_t>::max() - start);
    if (!grow_to(end)) return -failure_.error;
    return copy_out(start, into, size);
}

std::int64_t spool::read_arrived(std::int64_t offset, unsigned char* into,
                                 std::size_t size) noexcept {
    if (failure_.failed()) return -failure_.error;
    const auto start = static_cast<std::uint64_t>(offset);
    // A read of the stream gives at least one byte, or tells its end.
    if (!grow_to(start + 1)) return -failure_.error;
    return copy_out(start, into, size);
}

// Example: with 4 MiB + 100 bytes held, 30 bytes at 4 MiB - 10 come as 10 from memory and 20 from
// file offset 0.
std::int64_t spool::copy_out(std::uint64_t start, unsigned char* into, std::size_t size) noexcept {
    if (start >= held_) return 0;
    const std::uint64_t end = start + std::min<std::uint64_t>(size, held_ - start);
    const auto have = static_cast<std::size_t>(end - start);
    std::size_t done_here = 0;
    if (start < memory_.size()) {
        done_here = std::min<std::size_t>(have, memory_.size() - static_cast<std::size_t>(start));
        std::memcpy(into, memory_.data() + static_cast<std::size_t>(start), done_here);
    }
    if (done_here < have) {
        const std::uint64_t at = start + done_here - spool_memory;
        const sys_result<std::size_t> got = temporary::read_at(
            fd_, static_cast<std::int64_t>(at), into + done_here, have - done_here);
        if (!got) return fail(spool_failure::cause::spool_folder, got.error());
        done_here += *got;
    }
    return static_cast<std::int64_t>(done_here);
}

std::int64_t spool::read_at_callback(void* self, std::int64_t offset, unsigned char* into,
                                     std::size_t size) noexcept {
    return static_cast<spool*>(self)->read_at(offset, into, size);
}

std::int64_t spool::read_arrived_callback(void* self, std::int64_t offset, unsigned char* into,
                                          std::size_t size) noexcept {
    return static_cast<spool*>(self)->read_arrived(offset, into, size);
}

}  // namespace edp
