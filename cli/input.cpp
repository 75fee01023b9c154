#include "input.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace edp::cli {

namespace {

input failed(int code) {
    input result;
    result.error = std::strerror(code != 0 ? code : EIO);
    return result;
}

// A spool of `from` (its descriptor `fd`, or -1 to read it with fread).
input spooled(std::FILE* from, int fd, std::uint64_t limit) {
    input result;
    result.spooled = spool::start(from, fd, limit, result.error);
    return result;
}

}  // namespace

source input::for_scan() const noexcept {
    if (spooled) return source::reader(&spool::read_at_callback, spooled.get());
    return source::file(sys::os_file_of(file.get()), just_opened);
}

input take_opened(const sys::opened& opened, std::uint64_t spool_limit) {
    if (opened.type == sys::kind::directory) {
        input result;
        result.directory = true;
        return result;
    }
    if (opened.fd < 0) return failed(opened.error);
    sys::descriptor file(opened.fd);
    if (opened.type == sys::kind::seekable) {
        input result;
        result.file = std::move(file);  // nothing has read or moved it yet
        return result;
    }
    input result = spooled(nullptr, file.get(), spool_limit);
    result.file = std::move(file);
    return result;
}

input open_input(const std::string& name, std::uint64_t spool_limit) {
    return take_opened(sys::open_file(name), spool_limit);
}

input take_input(std::FILE* in, std::uint64_t spool_limit) {
    if (in == nullptr) return failed(EBADF);
    const int fd = sys::descriptor_of(in);
    if (fd < 0) return spooled(in, -1, spool_limit);
    sys::kind type = sys::kind::stream;
    int error = 0;
    if (!sys::kind_of(fd, type, error)) return failed(error);
    // A regular file read from its start is read where it lies, through a
    // descriptor of its own; one read from elsewhere is spooled from where
    // it stands, so that the answer is about what reading it gives.
    if (type == sys::kind::seekable && sys::at_start(fd)) {
        input result;
        result.file = sys::descriptor(sys::duplicate(fd));
        if (!result.file) return failed(errno);
        return result;
    }
    return spooled(in, fd, spool_limit);
}

}  // namespace edp::cli
