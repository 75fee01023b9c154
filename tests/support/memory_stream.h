// A stdio stream over bytes in memory whose reads can fail, as a disk's bad
// sector or a dropped network file makes them fail, and that counts what is
// asked of it (glibc's fopencookie).
#ifndef EDPROBE_TESTS_MEMORY_STREAM_H
#define EDPROBE_TESTS_MEMORY_STREAM_H

#if defined(__GLIBC__)

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace edp::test {

// The stream is unbuffered, so each read or seek of whoever reads it is one
// call here, as a file's descriptor would see it. A read that touches one
// of the `bad` ranges [from, to) fails with EIO. Without `seekable` the
// stream cannot seek, as a pipe cannot.
struct memory_stream {
    const bytes* data;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bad = {};
    bool seekable = true;
    std::uint64_t position = 0;
    std::size_t calls = 0;  // reads and seeks

    // Fails every read from `at` on.
    static std::vector<std::pair<std::uint64_t, std::uint64_t>> failing_from(std::uint64_t at) {
        return {{at, UINT64_MAX}};
    }

    // The stream, reading this object's bytes; it must not outlive them.
    file_handle open() {
        cookie_io_functions_t io{};
        io.read = &memory_stream::read;
        if (seekable) io.seek = &memory_stream::seek;
        std::FILE* f = fopencookie(this, "rb", io);
        if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
        return file_handle(f);
    }

private:
    static ssize_t read(void* cookie, char* into, std::size_t size) {
        auto* s = static_cast<memory_stream*>(cookie);
        ++s->calls;
        for (const auto& [from, to] : s->bad) {
            if (s->position < to && s->position + size > from) {
                errno = EIO;
                return -1;
            }
        }
        const std::size_t left = s->position < s->data->size() ? s->data->size() - s->position : 0;
        const std::size_t n = size < left ? size : left;
        std::memcpy(into, s->data->data() + s->position, n);
        s->position += n;
        return static_cast<ssize_t>(n);
    }

    static int seek(void* cookie, off64_t* offset, int whence) {
        auto* s = static_cast<memory_stream*>(cookie);
        ++s->calls;
        const off64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<off64_t>(s->position)
                                                  : static_cast<off64_t>(s->data->size());
        if (*offset + base < 0) {
            errno = EINVAL;
            return -1;
        }
        s->position = static_cast<std::uint64_t>(*offset + base);
        *offset = static_cast<off64_t>(s->position);
        return 0;
    }
};

}  // namespace edp::test

#endif

#endif
