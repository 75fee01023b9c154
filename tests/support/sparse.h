// Files of many GiB that take next to no disk: a few pieces written at their
// offsets, holes elsewhere. The one place where the tests' 64-bit seeks
// differ between the platforms.
#ifndef EDPROBE_TESTS_SPARSE_H
#define EDPROBE_TESTS_SPARSE_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"

#if !defined(_WIN32)
#include <sys/types.h>
static_assert(sizeof(off_t) == 8, "the tests need 64-bit file offsets");
#endif

namespace edp::test {

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

struct piece {
    std::uint64_t at;
    bytes content;
};

// An edition 2 message of `length` octets (any 64-bit length) at `at`, as
// the two pieces that are not zero: its indicator section and its "7777".
inline std::vector<piece> grib2_pieces(std::uint64_t at, std::uint64_t length) {
    return {{at, indicator2_of(length)}, {at + length - 4, trailer()}};
}

namespace detail {
inline bool seek_to(std::FILE* f, std::uint64_t at) {
#if defined(_WIN32)
    return _fseeki64(f, static_cast<long long>(at), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}
}  // namespace detail

// Writes a file of `size` bytes that holds each piece at its offset and zero
// bytes elsewhere. The file is grown by writing past its end, never by
// writing the zeros, so a filesystem with holes stores only the pieces (and
// the last byte, which sets the size). Returns "" on success, else why the
// filesystem would not hold the file; the tests skip on that.
inline std::string write_sparse(const std::string& path, std::uint64_t size,
                                const std::vector<piece>& pieces) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "cannot create " + path + ": " + std::strerror(errno);
    std::string why;
    std::uint64_t end = 0;
    auto place = [&](std::uint64_t at, const unsigned char* data, std::size_t n) {
        if (!why.empty()) return;
        errno = 0;
        if (!detail::seek_to(f, at) || std::fwrite(data, 1, n, f) != n)
            why = "cannot write " + std::to_string(n) + " bytes at offset " + std::to_string(at) +
                  ": " + (errno ? std::strerror(errno) : "short write");
        if (at + n > end) end = at + n;
    };
    for (const piece& p : pieces) place(p.at, p.content.data(), p.content.size());
    const unsigned char zero = 0;
    if (end < size) place(size - 1, &zero, 1);
    errno = 0;
    if (std::fclose(f) != 0 && why.empty())
        why = std::string("cannot close ") + path + ": " + std::strerror(errno);
    if (!why.empty()) return why;
    std::error_code ec;
    const std::uintmax_t got = std::filesystem::file_size(path, ec);
    if (ec || got != size)
        return "the file has " + std::to_string(got) + " bytes, not " + std::to_string(size);
    return "";
}

}  // namespace edp::test

#endif
