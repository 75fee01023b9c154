// A file object's reads, kept, so that the reads near one another cost one
// call into Python (see binding.h).
#include <cerrno>
#include <cstring>
#include <new>

#include "binding.h"

namespace edprobe_python {

// Answers reads at positions from kept blocks of bytes, and calls the underlying function only
// when no block can. read_at() is the plain-function entry to read(), with the cache itself as its
// context. A miss refills an unused block, or else the least recently used one. Negative results
// are error numbers and pass through unkept.
read_cache::read_cache(edp::read_at_function underlying, void* context, std::int64_t size)
    : read_(underlying), context_(context), size_(size) {}

std::int64_t read_cache::read_at(void* context, std::int64_t offset, unsigned char* into,
                                 std::size_t size) noexcept {
    return static_cast<read_cache*>(context)->read(offset, into, size);
}

std::int64_t read_cache::read(std::int64_t offset, unsigned char* into, std::size_t size) noexcept {
    ++clock_;
    for (block& b : blocks_) {
        if (!b.valid || offset < b.offset) continue;
        const std::int64_t end = b.offset + static_cast<std::int64_t>(b.bytes.size());
        if (offset > end) continue;
        // A block that ends the source may answer short: with 50 bytes kept from offset 100, a
        // read of 20 at 140 gets 10. Elsewhere a partly held range counts as a miss.
        const auto held = static_cast<std::size_t>(end - offset);
        if (held < size && !b.ends_source) continue;
        const std::size_t n = held < size ? held : size;
        if (n != 0) std::memcpy(into, b.bytes.data() + (offset - b.offset), n);
        b.used = clock_;
        return static_cast<std::int64_t>(n);
    }
    std::size_t want = size < fill_ ? fill_ : size;
    if (size_ != edp::unknown_size) {
        if (offset >= size_) return 0;
        if (static_cast<std::uint64_t>(size_ - offset) < want) want = static_cast<std::size_t>(size_ - offset);
    }
    block* oldest = &blocks_[0];
    for (block& b : blocks_) {
        if (!b.valid) {
            oldest = &b;
            break;
        }
        if (b.used < oldest->used) oldest = &b;
    }
    block& b = *oldest;
    // Invalid until refilled: a failed resize or read must not leave a block that later reads
    // would match.
    b.valid = false;
    try {
        b.bytes.resize(want);
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
    const std::int64_t got = read_(context_, offset, b.bytes.data(), want);
    if (got < 0) return got;
    b.bytes.resize(static_cast<std::size_t>(got));
    b.offset = offset;
    b.used = clock_;
    // A short read counts as the source's end, so that later reads reaching past it need no call.
    b.ends_source = static_cast<std::size_t>(got) < want ||
                    (size_ != edp::unknown_size && offset + got >= size_);
    b.valid = true;
    const std::size_t n = static_cast<std::size_t>(got) < size ? static_cast<std::size_t>(got) : size;
    if (n != 0) std::memcpy(into, b.bytes.data(), n);
    return static_cast<std::int64_t>(n);
}

}  // namespace edprobe_python
