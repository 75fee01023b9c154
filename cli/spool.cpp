#include "spool.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "system.h"

namespace edp::cli {

namespace {

constexpr std::size_t buffer_size = 64 * 1024;

sys_status write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const sys_result<std::size_t> wrote = sys::write_some(fd, data, size);
        if (!wrote) return sys_status::failure(wrote.error());
        data += *wrote;
        size -= *wrote;
    }
    return done;
}

}  // namespace

std::unique_ptr<spool> spool::start(std::FILE* from, int from_fd, std::uint64_t limit) {
    std::unique_ptr<spool> s(new spool);
    s->from_ = from;
    s->from_fd_ = from_fd;
    s->dir_ = sys::temporary_dir();
    s->failure_.folder = s->dir_;
    if (s->dir_.empty()) {
        s->fail(read_failure::cause::no_spool_folder, ENOENT);
        return s;
    }
    const sys_result<int> copy = sys::temporary_file(s->dir_);
    if (!copy) {
        s->fail(read_failure::cause::spool_folder, copy.error());
        return s;
    }
    s->fd_ = *copy;
    if (limit == 0) {
        const sys_result<std::uint64_t> free_bytes = sys::free_space(s->dir_);
        limit = free_bytes ? *free_bytes / default_limit_share
                           : std::numeric_limits<std::uint64_t>::max();
    }
    s->limit_ = limit;
    s->failure_.limit = limit;
    s->buffer_.resize(buffer_size);
    return s;
}

spool::~spool() {
    if (fd_ >= 0) sys::close(fd_);
}

std::int64_t spool::fail(read_failure::cause what, int error) noexcept {
    if (!failure_.failed()) {
        failure_.what = what;
        failure_.error = error != 0 ? error : EIO;
    }
    return -failure_.error;
}

bool spool::grow_to(std::uint64_t wanted) noexcept {
    while (held_ < wanted && !ended_) {
        // Past the limit only to learn whether the stream ends there.
        const std::uint64_t room = held_ < limit_ ? limit_ - held_ : 1;
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(room, buffer_.size()));
        std::size_t got;
        if (from_fd_ >= 0) {
            const sys_result<std::size_t> read = sys::read_some(from_fd_, buffer_.data(), ask);
            if (!read) {
                fail(read_failure::cause::input, read.error());
                return false;
            }
            got = *read;
        } else {
            errno = 0;
            got = std::fread(buffer_.data(), 1, ask, from_);
            if (got == 0 && std::ferror(from_)) {
                fail(read_failure::cause::input, errno);
                return false;
            }
        }
        if (got == 0) {
            ended_ = true;
            break;
        }
        if (held_ >= limit_) {
            fail(read_failure::cause::spool_limit, EFBIG);
            return false;
        }
        const sys_status written = write_all(fd_, buffer_.data(), got);
        if (!written) {
            fail(read_failure::cause::spool_folder, written.error());
            return false;
        }
        held_ += got;
    }
    return true;
}

std::int64_t spool::read_at(std::int64_t offset, unsigned char* into, std::size_t size) noexcept {
    if (failure_.failed()) return -failure_.error;
    const std::uint64_t start = static_cast<std::uint64_t>(offset);
    const std::uint64_t end = start + std::min<std::uint64_t>(
                                          size, std::numeric_limits<std::uint64_t>::max() - start);
    if (!grow_to(end)) return -failure_.error;
    if (start >= held_) return 0;
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(end, held_) - start);
    const sys_result<std::size_t> got = sys::read_at(fd_, offset, into, have);
    if (!got) return fail(read_failure::cause::spool_folder, got.error());
    return static_cast<std::int64_t>(*got);
}

std::int64_t spool::read_at_callback(void* self, std::int64_t offset, unsigned char* into,
                                     std::size_t size) noexcept {
    return static_cast<spool*>(self)->read_at(offset, into, size);
}

bool parse_size(const std::string& text, std::uint64_t& bytes) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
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
    if (value == 0 || value > (std::numeric_limits<std::uint64_t>::max() >> shift)) return false;
    bytes = value << shift;
    return true;
}

}  // namespace edp::cli
