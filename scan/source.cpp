/*
 * Puts one positioned read in front of files, stdio streams, memory and callbacks. A factory sets
 * the form and the fields that form needs, and read_at() switches on it: memory and callbacks
 * answer inside the switch, while streams and files share the tail that seeks, reads and records
 * where the handle stands. That record, position_, lets sequential reads skip the seek, and -1
 * forces one. Only owns_file_ decides whether the handle is closed, and a move clears it in the
 * source moved from.
 */
#include "scan/source.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "scan/os_file.h"
#include "scan/stdio_seek.h"

namespace edp {

source source::open(const char* path) noexcept {
    source s;
    // Opened bare: the scan reads whole chunks and seeks for the rare
    // candidate, so a stdio stream would add nothing but its set-up and
    // teardown, a measurable part of probing a small file.
    const sys_result<os_file> file = open_file_for_scan(path);
    if (!file) {
        // The form stays none, so read_at() reports this errno instead of touching a handle.
        s.open_error_ = file.error();
        return s;
    }
    s.form_ = form::file;
    s.file_ = *file;
    s.owns_file_ = true;
    s.position_ = 0;
    return s;
}

source source::stream(std::FILE* stream) noexcept {
    source s;
    s.form_ = form::stream;
    s.stream_ = stream;
    // An error indicator left from earlier use would make read_at() take a short read at the end
    // of the file for a failure.
    std::clearerr(stream);
    return s;
}

source source::stream(std::FILE* stream, just_opened_t) noexcept {
    source s = source::stream(stream);
    s.position_ = 0;
    return s;
}

source source::file(os_file file) noexcept {
    source s;
    s.form_ = form::file;
    s.file_ = file;
    return s;
}

source source::file(os_file file, just_opened_t) noexcept {
    source s = source::file(file);
    s.position_ = 0;
    return s;
}

source source::memory(const void* data, std::size_t size) noexcept {
    source s;
    // An empty buffer may have no address; the scan still needs one.
    static const unsigned char nothing = 0;
    s.form_ = form::memory;
    // A null here would also make bytes() answer as it does for forms that are not memory.
    s.bytes_ = data != nullptr ? static_cast<const unsigned char*>(data) : &nothing;
    s.size_ = static_cast<std::int64_t>(size);
    return s;
}

source source::reader(read_at_function read, void* context, std::int64_t size) noexcept {
    source s;
    s.form_ = form::reader;
    s.read_ = read;
    s.context_ = context;
    // Any negative size becomes the one value that read_at() tests for.
    s.size_ = size < 0 ? unknown_size : size;
    return s;
}

source source::arriving(read_at_function read, void* context) noexcept {
    source s = reader(read, context);
    s.arriving_ = true;
    return s;
}

// Both objects hold the same handle afterwards, but only the new one may close it; the old one,
// now of form none, no longer reads through it.
source::source(source&& other) noexcept
    : form_(other.form_),
      owns_file_(std::exchange(other.owns_file_, false)),
      arriving_(other.arriving_),
      open_error_(other.open_error_),
      size_(other.size_),
      position_(other.position_),
      stream_(other.stream_),
      file_(other.file_),
      bytes_(other.bytes_),
      read_(other.read_),
      context_(other.context_) {
    other.form_ = form::none;
}

source& source::operator=(source&& other) noexcept {
    if (this != &other) {
        // This must come before file_ is overwritten, or an owned handle would be lost unclosed.
        release();
        form_ = std::exchange(other.form_, form::none);
        owns_file_ = std::exchange(other.owns_file_, false);
        arriving_ = other.arriving_;
        open_error_ = other.open_error_;
        size_ = other.size_;
        position_ = other.position_;
        stream_ = other.stream_;
        file_ = other.file_;
        bytes_ = other.bytes_;
        read_ = other.read_;
        context_ = other.context_;
    }
    return *this;
}

source::~source() { release(); }

void source::release() noexcept {
    if (owns_file_) close_file(file_);
    owns_file_ = false;
}

source::read_result source::read_at(std::int64_t offset, unsigned char* into,
                                    std::size_t size) noexcept {
    read_result r;
    // No source holds a position past 2^63 - 1: a read that would reach
    // beyond it (the end a stated length of nearly 2^63 names) reads up to
    // it, and one that starts there meets the end.
    constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
    // With offset 2^63 - 11 and size 4096, last - offset is 10, so 10 bytes are asked for. The
    // sign test comes first because subtracting a negative offset would overflow.
    if (offset >= 0 && static_cast<std::uint64_t>(last - offset) < size) {
        size = static_cast<std::size_t>(last - offset);
        if (size == 0) return r;
    }
    switch (form_) {
        case form::none:
            r.error = open_error_ != 0 ? open_error_ : EBADF;
            return r;
        case form::memory:
            if (offset < size_) {
                const auto rest = static_cast<std::uint64_t>(size_ - offset);
                // With size_ 100, offset 90 and size 64, rest is 10 and 10 bytes are copied.
                r.count = rest < size ? static_cast<std::size_t>(rest) : size;
                std::memcpy(into, bytes_ + offset, r.count);
            }
            return r;
        case form::reader: {
            if (size_ != unknown_size) {
                // No read for what lies past the end the caller told.
                if (offset >= size_) return r;
                const auto rest = static_cast<std::uint64_t>(size_ - offset);
                if (rest < size) size = static_cast<std::size_t>(rest);
            }
            const std::int64_t got = read_(context_, offset, into, size);
            if (got < 0) {
                // A negative errno; anything else negative says nothing better.
                r.error = got >= -4095 ? static_cast<int>(-got) : EIO;
            } else {
                // A callback that claims more than it was asked for is held to size, so count
                // never exceeds the request.
                r.count = static_cast<std::uint64_t>(got) < size ? static_cast<std::size_t>(got)
                                                                 : size;
            }
            return r;
        }
        case form::stream:
        case form::file:
            break;
    }
    if (position_ != offset) {
        const int refused = form_ == form::stream ? seek64(stream_, offset).error()
                                                  : seek_file(file_, offset).error();
        if (refused != 0) {
            position_ = -1;
            r.error = refused;
            r.seek_refused = refused == EINVAL || refused == EOVERFLOW;
            return r;
        }
    }
    if (form_ == form::stream) {
        // Cleared so that an older errno is not reported when fread fails without setting one; EIO
        // stands in then.
        errno = 0;
        r.count = std::fread(into, 1, size, stream_);
        if (r.count < size && std::ferror(stream_)) r.error = errno != 0 ? errno : EIO;
    } else {
        const sys_result<std::size_t> got = read_file(file_, into, size);
        r.count = *got;
        r.error = got.error();
    }
    if (r.error != 0) {
        // A failed read may have moved the handle by an unknown amount, so the next read must
        // seek.
        position_ = -1;
    } else {
        // After 1000 bytes at offset 0 this is 1000, and a read at 1000 needs no seek. The clamp
        // on size above keeps the sum from overflowing.
        position_ = offset + static_cast<std::int64_t>(r.count);
    }
    return r;
}

}  // namespace edp
