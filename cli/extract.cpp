#include "extract.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace edp::cli {

namespace {

// Large enough that a copy costs few reads, small enough to stay in cache.
constexpr std::size_t copy_piece = std::size_t{64} << 10;

}  // namespace

int copy_message(source& from, const message& m,
                 const std::function<bool(const unsigned char*, std::size_t)>& write) {
    std::vector<unsigned char> piece(static_cast<std::size_t>(
        std::min<std::uint64_t>(m.length, copy_piece)));
    std::uint64_t done = 0;
    while (done < m.length) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m.length - done, copy_piece));
        const source::read_result r =
            from.read_at(m.start + static_cast<std::int64_t>(done), piece.data(), want);
        if (r.error != 0) return r.error;
        if (r.count != want) return EIO;
        if (!write(piece.data(), r.count)) return 0;
        done += r.count;
    }
    return 0;
}

}  // namespace edp::cli
