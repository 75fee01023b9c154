// Reading far trailers ahead: in a chunk crowded with candidates whose
// trailers lie past it, the trailers are read in groups rather than one
// read each, and the candidates whose trailer is not "7777" are marked.
#ifndef EDPROBE_SCAN_TRAILER_READ_AHEAD_H
#define EDPROBE_SCAN_TRAILER_READ_AHEAD_H

#include <cstddef>
#include <cstdint>

#include "scan/candidates.h"
#include "scan/chunk.h"
#include "scan/scan_reads.h"

namespace edp {

class trailer_read_ahead {
public:
    // `on` when the source's failed reads leave no trace
    // (source::failed_reads_leave_no_trace): a failed read ahead is then
    // disregarded. Otherwise nothing is ever read ahead.
    explicit trailer_read_ahead(bool on) noexcept : off_(!on) {}
    trailer_read_ahead(const trailer_read_ahead&) = delete;
    trailer_read_ahead& operator=(const trailer_read_ahead&) = delete;
    ~trailer_read_ahead();

    // A new chunk is in hand: no mark holds for it.
    void new_chunk() noexcept {
        from_ = to_ = 0;
        far_reads_ = 0;
    }

    // Whether the candidate at chunk position p was read ahead and its
    // trailer is not "7777".
    bool rejected(std::size_t p) const noexcept { return p >= from_ && p < to_ && marked(p); }

    // Counts a candidate at chunk position p that was rejected after a read
    // of its own. After ahead_after of the chunk's candidates have each cost
    // one, the trailers of all its later ones are read ahead.
    void count_far_read(std::size_t p, const chunk_view& chunk, const search_form& search,
                        std::size_t largest_chunk, scan_reads& reads) noexcept;

private:
    void read(std::size_t from, const chunk_view& chunk, const search_form& search,
              std::size_t largest_chunk, scan_reads& reads) noexcept;
    bool make_space(std::size_t largest_chunk) noexcept;
    void mark(std::size_t p) noexcept { marks_[p / 64] |= std::uint64_t{1} << (p % 64); }
    bool marked(std::size_t p) const noexcept { return (marks_[p / 64] >> (p % 64) & 1) != 0; }

    // Its space (null until needed; keys, then marks, then the groups'
    // reads), the chunk positions its marks cover, and the trailer reads
    // since the chunk's last read-ahead.
    std::uint64_t* keys_ = nullptr;
    std::size_t room_ = 0;
    std::uint64_t* marks_ = nullptr;
    unsigned char* span_ = nullptr;
    std::size_t from_ = 0;
    std::size_t to_ = 0;
    std::size_t far_reads_ = 0;
    bool off_;  // the source is not read ahead, or a read-ahead failed
};

}  // namespace edp

#endif
