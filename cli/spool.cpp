/*
 * Feeds a spool from a descriptor or a C stream, and reads sizes written with a unit letter. Both
 * read functions return the count of bytes, or an error number negated.
 */
#include "spool.h"

#include <cerrno>
#include <cstdint>
#include <limits>

#include "system.h"

namespace edp::cli {

namespace {

// The stream's reads: the descriptor (or the stream) travels as the context
// itself, so that nothing has to stay where the spool points.
std::int64_t read_descriptor(void* fd, unsigned char* into, std::size_t size) noexcept {
    // The pointer is only a number in disguise and is never dereferenced; descriptor 0 may well
    // arrive as null.
    const int descriptor = static_cast<int>(reinterpret_cast<std::intptr_t>(fd));
    const sys_result<std::size_t> got = sys::read_some(descriptor, into, size);
    if (!got) return -got.error();
    return static_cast<std::int64_t>(*got);
}

std::int64_t read_stream(void* from, unsigned char* into, std::size_t size) noexcept {
    auto* const stream = static_cast<std::FILE*>(from);
    errno = 0;
    const std::size_t got = std::fread(into, 1, size, stream);
    // Bytes already read are delivered first, even after an error. EIO stands in when errno was
    // not set, since returning 0 would hide the failure.
    if (got == 0 && std::ferror(stream)) return -(errno != 0 ? errno : EIO);
    return static_cast<std::int64_t>(got);
}

}  // namespace

// A descriptor of 0 or more wins, and `from` is then not used.
std::unique_ptr<spool> start_spool(std::FILE* from, int from_fd, std::uint64_t limit) {
    if (from_fd >= 0)
        return spool::start(&read_descriptor,
                            reinterpret_cast<void*>(static_cast<std::intptr_t>(from_fd)), limit);
    return spool::start(&read_stream, from, limit);
}

bool parse_size(const std::string& text, std::uint64_t& bytes) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, so that value * 10 + digit cannot wrap.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (i == 0) return false;
    unsigned shift = 0;
    if (i + 1 == text.size()) {
        switch (text[i]) {
            case 'k': case 'K': shift = 10; break;
            case 'm': case 'M': shift = 20; break;
            case 'g': case 'G': shift = 30; break;
            case 't': case 'T': shift = 40; break;
            default: return false;
        }
    } else if (i != text.size()) {
        return false;
    }
    // Zero is refused, and so is a shift that would lose bits: 16777215t fits, 16777216t would be
    // 2^64. `bytes` changes only on success.
    if (value == 0 || value > (std::numeric_limits<std::uint64_t>::max() >> shift)) return false;
    bytes = value << shift;
    return true;
}

}  // namespace edp::cli
