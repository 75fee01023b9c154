#include "scan/trailer_read_ahead.h"

#include <algorithm>
#include <cstdlib>

#include "scan/grib.h"
#include "scan/head.h"

namespace edp {

namespace {

// Trailer reads of one chunk's candidates, one by one, before the scan
// reads the trailers of the chunk's other candidates ahead.
constexpr std::size_t ahead_after = 16;
// Candidates stand at least 8 bytes apart: a "GRIB" at fewer bytes after
// another's "G" would put one of its own letters on the other's edition
// octet. So a chunk of n bytes holds at most n / 8 + 1 of them.
constexpr std::size_t most_candidates(std::size_t bytes) { return bytes / 8 + 1; }
// The most one read of trailers takes, and the widest gap between two
// trailers that it bridges: a read of a gap that wide costs about what the
// system call it saves does.
constexpr std::size_t ahead_span = 64 * 1024;
constexpr std::size_t ahead_gap = 16 * 1024;
// A read-ahead sorts keys that hold a trailer's position above a chunk
// position of this many bits; the stated lengths it takes leave the
// trailer's position below 2^40.
constexpr unsigned ahead_position_bits = 24;
constexpr std::uint64_t ahead_longest = std::uint64_t{1} << 38;

// Where the trailer of the candidate at chunk position q stands, counted
// from the chunk's first byte, when judge_in_chunk leaves the candidate to
// the source for its trailer alone and that trailer can lie in the source;
// false for every other candidate.
bool far_trailer(const chunk_view& chunk, std::int64_t source_end, std::size_t q,
                 std::uint64_t& t) noexcept {
    const stated_length s = read_stated_length(chunk.data + q, chunk.count - q);
    if (s.state != length_state::possible) return false;
    if (s.length <= chunk.count - q || s.length >= ahead_longest) return false;
    if (chunk.offset + static_cast<std::int64_t>(q + s.length) > source_end) return false;
    t = q + s.length - trailer_size;
    return true;
}

}  // namespace

trailer_read_ahead::~trailer_read_ahead() { std::free(keys_); }

void trailer_read_ahead::count_far_read(std::size_t p, const chunk_view& chunk,
                                        const search_form& search, std::size_t largest_chunk,
                                        scan_reads& reads) noexcept {
    if (p >= to_ && ++far_reads_ == ahead_after) read(p + 1, chunk, search, largest_chunk, reads);
}

// Each far trailer would cost a read of its own, since stated lengths
// scatter them: a few microseconds of system call per candidate. Instead,
// the trailers of the chunk's candidates from position `from` on are
// sorted and read in groups, each one read of trailers that lie close
// together; the candidates whose trailers are not "7777" are marked
// rejected. The rest, and any whose trailer a group did not hold, are
// judged in order as before, so every answer and every error stays what it
// was: a failed read ahead is disregarded (only sources whose failed reads
// leave no trace are read ahead) and the in-order judgement then reads for
// itself. A group reads at most ahead_gap bytes per trailer it serves, so
// this costs little where it does not pay.
void trailer_read_ahead::read(std::size_t from, const chunk_view& chunk, const search_form& search,
                              std::size_t largest_chunk, scan_reads& reads) noexcept {
    far_reads_ = 0;
    if (off_ || chunk.count > (std::size_t{1} << ahead_position_bits)) return;
    if (keys_ == nullptr && !make_space(largest_chunk)) return;
    const unsigned char* const data = chunk.data;
    const std::size_t count = chunk.count;
    const std::size_t limit = count - overlap;
    std::size_t n = 0;  // at most most_candidates(count): within the keys' room
    for (candidate_block b = search.next_block(data, from, limit, count, keep_every_candidate);
         b.mask != 0;
         b = search.next_block(data, b.at + block_positions, limit, count, keep_every_candidate)) {
        for (std::uint64_t mask = b.mask; mask != 0; mask &= mask - 1) {
            const std::size_t q = b.at + lowest_bit(mask);
            std::uint64_t t;
            if (far_trailer(chunk, reads.end, q, t) && n < room_)
                keys_[n++] = t << ahead_position_bits | q;
        }
    }
    from_ = from;
    to_ = limit;
    for (std::size_t w = from / 64; w <= (limit - 1) / 64; ++w) marks_[w] = 0;
    std::sort(keys_, keys_ + n);
    constexpr std::uint64_t position_mask = (std::uint64_t{1} << ahead_position_bits) - 1;
    const auto trailer_of = [this](std::size_t i) { return keys_[i] >> ahead_position_bits; };
    for (std::size_t i = 0; i < n;) {
        const std::uint64_t start = trailer_of(i);
        std::size_t j = i + 1;
        while (j < n && trailer_of(j) + trailer_size - start <= ahead_span &&
               trailer_of(j) - trailer_of(j - 1) <= ahead_gap)
            ++j;
        if (j - i >= 2) {  // a lone trailer is left to its own small read
            const auto size = static_cast<std::size_t>(trailer_of(j - 1) + trailer_size - start);
            const std::int64_t at = chunk.offset + static_cast<std::int64_t>(start);
            const source::read_result r = reads.read_at(at, span_, size);
            if (r.error != 0) {
                off_ = true;
                return;
            }
            for (std::size_t k = i; k < j; ++k) {
                const auto offset = static_cast<std::size_t>(trailer_of(k) - start);
                if (offset + trailer_size <= r.count && !is_trailer(span_ + offset))
                    mark(static_cast<std::size_t>(keys_[k] & position_mask));
            }
        }
        i = j;
    }
}

// A key and a mark for every candidate and position of the largest chunk,
// and the groups' reads, allocated when a source first needs them. Should
// it fail, the scan goes on without reading ahead.
bool trailer_read_ahead::make_space(std::size_t largest_chunk) noexcept {
    const std::size_t keys = most_candidates(largest_chunk);
    const std::size_t mark_words = (largest_chunk + 63) / 64;
    void* space = std::malloc((keys + mark_words) * sizeof(std::uint64_t) + ahead_span);
    if (space == nullptr) {
        off_ = true;
        return false;
    }
    keys_ = static_cast<std::uint64_t*>(space);
    room_ = keys;
    marks_ = keys_ + keys;
    span_ = reinterpret_cast<unsigned char*>(marks_ + mark_words);
    return true;
}

}  // namespace edp
