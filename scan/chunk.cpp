#include "scan/chunk.h"

#include <cstdlib>

namespace edp {

namespace {

// A chunk lies in a larger array, from a cache line on (see
// chunk_space::place). The line is found by hand: an over-aligned type
// would make each scan's allocation an aligned one, which costs glibc's
// allocator more than the alignment saves on a small file.
constexpr std::size_t line = 64;

unsigned char* first_line(unsigned char* space) noexcept {
    if (space == nullptr) return nullptr;
    return space + (line - reinterpret_cast<std::uintptr_t>(space) % line) % line;
}

// Pieces shorter than this would leave the chunk little room past the
// overlap.
constexpr std::size_t smallest_piece = 64;

}  // namespace

chunking usable(chunking asked) noexcept {
    if (asked.first < smallest_piece) asked.first = smallest_piece;
    if (asked.later < asked.first) asked.later = asked.first;
    return asked;
}

std::size_t chunk_space::space_for(std::size_t piece) noexcept {
    return overlap + piece + 2 * (line - 1);
}

chunk_space::chunk_space(chunking pieces, unsigned char* first_space) noexcept
    : pieces_(pieces), piece_(pieces.first), lines_(first_line(first_space)) {}

chunk_space::~chunk_space() { std::free(later_space_); }

// Each byte lies half a cache line away from where it lies within a line of
// the file's pages: the system's copy into the chunk and the search that
// follows it then both work on whole lines.
unsigned char* chunk_space::place(std::int64_t offset) const noexcept {
    return lines_ + (static_cast<std::size_t>(offset) + line / 2) % line;
}

void chunk_space::take_later_pieces() noexcept {
    if (piece_ == pieces_.later || later_space_ != nullptr) return;
    later_space_ = static_cast<unsigned char*>(std::malloc(space_for(pieces_.later)));
    if (later_space_ == nullptr) {
        pieces_.later = piece_;
        return;
    }
    lines_ = first_line(later_space_);
    piece_ = pieces_.later;
}

}  // namespace edp
