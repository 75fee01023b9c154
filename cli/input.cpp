#include "input.h"

#include <cerrno>
#include <cstdint>
#include <utility>

namespace edp::cli {

namespace {

input failed(int code) {
    input result;
    result.error = code != 0 ? code : EIO;
    return result;
}

// A spool of `from` (its descriptor `fd`, or -1 to read it with fread).
input spooled(std::FILE* from, int fd, std::uint64_t limit) {
    input result;
    result.spooled = start_spool(from, fd, limit);
    if (!result.spooled) return failed(ENOMEM);
    return result;
}

}  // namespace

source input::for_scan() noexcept {
    if (spooled) return source::arriving(&spool::read_arrived_callback, spooled.get());
    return source::file(sys::os_file_of(file.get()), just_opened);
}

namespace {

// The descriptor travels as the context itself, so that nothing has to
// stay where the source points.
std::int64_t peek_callback(void* fd, std::int64_t offset, unsigned char* into,
                           std::size_t size) noexcept {
    const int descriptor = static_cast<int>(reinterpret_cast<std::intptr_t>(fd));
    const sys_result<std::size_t> got = sys::peek_at(descriptor, offset, into, size);
    if (!got) return -(got.error() != 0 ? got.error() : EIO);
    return static_cast<std::int64_t>(*got);
}

}  // namespace

source input::for_reads() const noexcept {
    if (spooled) return source::reader(&spool::read_at_callback, spooled.get());
    return source::reader(&peek_callback,
                          reinterpret_cast<void*>(static_cast<std::intptr_t>(file.get())));
}

read_failure input::failure(int scan_error) const {
    if (scan_error != 0 && spooled && spooled->failure().failed()) return spooled->failure();
    read_failure f;
    f.error = scan_error;
    return f;
}

input take_opened(const sys_result<sys::opened>& opened, std::uint64_t spool_limit) {
    if (!opened) return failed(opened.error());
    if (opened.value().type == sys::kind::directory) {
        input result;
        result.directory = true;
        return result;
    }
    sys::descriptor file(opened.value().fd);
    if (opened.value().type == sys::kind::seekable) {
        input result;
        result.file = std::move(file);  // nothing has read or moved it yet
        result.identity = opened.value().identity;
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
    const sys_result<int> fd = sys::descriptor_of(in);
    if (!fd) return spooled(in, -1, spool_limit);
    const sys_result<sys::kind> type = sys::kind_of(*fd);
    if (!type) return failed(type.error());
    const sys_result<sys::file_identity> identity = sys::identity_of(*fd);
    if (!identity) return failed(identity.error());
    // A regular file read from its start is read where it lies, through a
    // descriptor of its own; one read from elsewhere is spooled from where
    // it stands, so that the answer is about what reading it gives.
    const sys_result<bool> at_start = sys::at_start(*fd);
    if (*type == sys::kind::seekable && at_start && *at_start) {
        const sys_result<int> own = sys::duplicate(*fd);
        if (!own) return failed(own.error());
        input result;
        result.file = sys::descriptor(*own);
        result.identity = *identity;
        return result;
    }
    input result = spooled(in, *fd, spool_limit);
    result.identity = *identity;
    return result;
}

}  // namespace edp::cli
