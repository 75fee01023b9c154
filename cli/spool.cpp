#include "spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "system.h"

namespace edp::cli {

namespace {
constexpr std::size_t buffer_size = 64 * 1024;
}

std::unique_ptr<spool> spool::start(std::FILE* from, int from_fd, std::uint64_t limit,
                                    std::string& error) {
    std::unique_ptr<spool> s(new spool);
    s->from_ = from;
    s->from_fd_ = from_fd;
    s->dir_ = sys::temporary_dir();
    if (s->dir_.empty()) {
        error = "temporary folder: cannot be found";
        return nullptr;
    }
    int code = 0;
    s->fd_ = sys::temporary_file(s->dir_, code);
    if (s->fd_ < 0) {
        error = "temporary file in " + s->dir_ + ": " + std::strerror(code);
        return nullptr;
    }
    if (limit == 0) {
        std::uint64_t free_bytes = 0;
        limit = sys::free_space(s->dir_, free_bytes) ? free_bytes / default_limit_share
                                                     : std::numeric_limits<std::uint64_t>::max();
    }
    s->limit_ = limit;
    s->buffer_.resize(buffer_size);
    return s;
}

spool::~spool() {
    if (fd_ >= 0) sys::close(fd_);
}

int spool::grow_to(std::uint64_t wanted) noexcept {
    while (held_ < wanted && !ended_) {
        // Past the limit only to learn whether the stream ends there.
        const std::uint64_t room = held_ < limit_ ? limit_ - held_ : 1;
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(room, buffer_.size()));
        std::int64_t got;
        if (from_fd_ >= 0) {
            got = sys::read_some(from_fd_, buffer_.data(), ask);
        } else {
            errno = 0;
            got = static_cast<std::int64_t>(std::fread(buffer_.data(), 1, ask, from_));
            if (got == 0 && std::ferror(from_)) got = -(errno != 0 ? errno : EIO);
        }
        if (got < 0) return static_cast<int>(-got);
        if (got == 0) {
            ended_ = true;
            break;
        }
        if (held_ >= limit_) {
            failure_ = "input larger than the spool limit (" + std::to_string(limit_) +
                       " bytes); raise it with --spool-limit or EDPROBE_SPOOL_LIMIT";
            return EFBIG;
        }
        const int code = sys::write_all(fd_, buffer_.data(), static_cast<std::size_t>(got));
        if (code != 0) {
            failure_ = "temporary file in " + dir_ + ": " + std::strerror(code);
            return code;
        }
        held_ += static_cast<std::uint64_t>(got);
    }
    return 0;
}

std::int64_t spool::read_at(std::int64_t offset, unsigned char* into, std::size_t size) noexcept {
    if (failed_ != 0) return -failed_;
    const std::uint64_t start = static_cast<std::uint64_t>(offset);
    const std::uint64_t end = start + std::min<std::uint64_t>(
                                          size, std::numeric_limits<std::uint64_t>::max() - start);
    failed_ = grow_to(end);
    if (failed_ != 0) return -failed_;
    if (start >= held_) return 0;
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(end, held_) - start);
    const std::int64_t got = sys::read_at(fd_, offset, into, have);
    if (got < 0) {
        failed_ = static_cast<int>(-got);
        failure_ = "temporary file in " + dir_ + ": " + std::strerror(failed_);
    }
    return got;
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
