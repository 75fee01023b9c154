#include "input.h"

#include <cerrno>
#include <cstring>

namespace edp::cli {

namespace {

input failed(int code) {
    input result;
    result.error = std::strerror(code != 0 ? code : EIO);
    return result;
}

// `fd` read where it lies, through a stream that owns it.
input in_place(int fd) {
    std::FILE* stream = sys::stream_over(fd);
    if (stream == nullptr) return failed(errno);
    input result;
    result.stream = stream;
    result.owned.reset(stream);
    return result;
}

// A spool of `from` (its descriptor `fd`, or -1 to read it with fread).
input spooled(std::FILE* from, int fd, std::uint64_t limit) {
    input result;
    result.spooled = spool::start(from, fd, limit, result.error);
    return result;
}

}  // namespace

input take_opened(const sys::opened& opened, std::uint64_t spool_limit) {
    if (opened.type == sys::kind::directory) {
        input result;
        result.directory = true;
        return result;
    }
    if (opened.fd < 0) return failed(opened.error);
    if (opened.type == sys::kind::seekable) {
        input result = in_place(opened.fd);
        result.just_opened = result.stream != nullptr;  // nothing has read or moved it yet
        return result;
    }
    std::FILE* stream = sys::stream_over(opened.fd);
    if (stream == nullptr) return failed(errno);
    input result = spooled(stream, opened.fd, spool_limit);
    if (result.spooled)
        result.spooled->own(stream);
    else
        std::fclose(stream);
    return result;
}

input open_input(const std::string& name, std::uint64_t spool_limit) {
    return take_opened(sys::open_file(name), spool_limit);
}

input take_input(std::FILE* in, std::uint64_t spool_limit) {
    if (in == nullptr) return failed(EBADF);
    const int fd = sys::descriptor_of(in);
    if (fd < 0) {
        if (std::fseek(in, 0, SEEK_SET) == 0) {
            input result;
            result.stream = in;
            return result;
        }
        return spooled(in, -1, spool_limit);
    }
    sys::kind type = sys::kind::stream;
    int error = 0;
    if (!sys::kind_of(fd, type, error)) return failed(error);
    // A regular file read from its start is read where it lies, through a
    // descriptor of its own; one read from elsewhere is spooled from where
    // it stands, so that the answer is about what reading it gives.
    if (type == sys::kind::seekable && sys::at_start(fd)) {
        const int own = sys::duplicate(fd);
        if (own < 0) return failed(errno);
        return in_place(own);
    }
    return spooled(in, fd, spool_limit);
}

}  // namespace edp::cli
