// What the bytes between messages hold, for the check of a file
// (check.h): failed candidates, BUFR messages, WMO bulletin headings,
// zeros or junk.
#ifndef EDPROBE_CHECK_GAP_H
#define EDPROBE_CHECK_GAP_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/problem.h"
#include "scan/scan_reads.h"
#include "scan/source.h"

namespace edp {

// The octets of a file as a check reads them, in positioned reads, keeping
// what each read tells of where the file ends: at least size_min(), at
// most size_max() (max_position until a read meets the end).
class check_reads {
public:
    // `size`: the file's, or unknown_size.
    check_reads(source& from, std::int64_t size) noexcept : from_(from) {
        if (size != unknown_size) size_min_ = size_max_ = size;
    }

    // Up to `size` octets from `at` into `into`, `count` of them (fewer at
    // the end of the file); false when the read failed (error()).
    bool read(std::int64_t at, unsigned char* into, std::size_t size, std::size_t& count) noexcept;

    // Whether the octet at `pos` is in the file, read when no read told;
    // `ok` false when that read failed.
    bool present(std::int64_t pos, bool& ok) noexcept;

    // The file's size, found with one-octet reads where no read told it
    // (up in doubling steps from what is known, then halving); false when
    // a read failed.
    bool find_size(std::int64_t& size) noexcept;

    // The file holds at least `end` octets (a message ends there).
    void holds(std::int64_t end) noexcept {
        if (end > size_min_) size_min_ = end;
    }

    std::int64_t size_min() const noexcept { return size_min_; }
    std::int64_t size_max() const noexcept { return size_max_; }
    int error() const noexcept { return error_; }
    // Keeps the first error.
    void failed(int error) noexcept {
        if (error_ == 0) error_ = error;
    }

private:
    source& from_;
    std::int64_t size_min_ = 0;
    std::int64_t size_max_ = max_position;
    int error_ = 0;
};

// What a "GRIB" states of its message's length.
struct stated_message {
    enum class state {
        not_grib,    // no "GRIB" with edition 1 or 2
        impossible,  // a length too short for a message of its edition
        past_end,    // a message that would run past the end of the file
        possible,    // a length that the file holds
    };
    state what = state::not_grib;
    std::int32_t edition = 0;
    // As stated (an edition 1 large message's, counted from its sections);
    // 0 when the file ends before it could be read.
    std::uint64_t length = 0;
};

// What the octets at `at` state: `in_hand` holds `have` of them, and the
// rest that the reading needs is read (an edition 1 large message's section
// lengths, the last octet of the stated length to see that the file holds
// it). "7777" is not looked at. False when a read failed.
bool read_stated_message(check_reads& reads, std::int64_t at, const unsigned char* in_hand,
                         std::size_t have, stated_message& out);

// A gap is read in blocks this long, each with the few octets after it
// that a piece starting near its end needs in hand: the longest WMO
// heading line with its line end, an edition 2 indicator section.
constexpr std::size_t gap_block = 65536;
constexpr std::size_t gap_look = 64;

// What read_gap finds: the gap, and the failed candidates in it.
struct gap_found {
    bool empty = true;  // the file ends at the gap's start: no gap
    check_problem gap;
    // The failed candidates in order, up to max_kept_candidates; past them
    // `all_kept` is false and none is kept, so that a gap crowded with
    // failed candidates takes no more memory than a few: read it again with
    // a sink to have each.
    std::vector<check_problem> candidates;
    bool all_kept = true;
};
constexpr std::size_t max_kept_candidates = 4096;

// Reads the gap from `from` to `to` (max_position: to the end of the file)
// and names what it holds (see check_file in check.h). Each failed
// candidate goes to `each` when it is given, else into `out.candidates`.
// `buffer` is the reading space, grown to gap_block + gap_look octets on
// first use. False when a read failed (reads.error()) or `each` said stop.
bool read_gap(check_reads& reads, std::int64_t from, std::int64_t to,
              std::vector<unsigned char>& buffer, gap_found& out, problem_sink each = {});

}  // namespace edp

#endif
