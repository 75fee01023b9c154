// The octets of a file as its check reads them (check.h, sidecar.h), and
// what those reads learn of where the file ends.
#ifndef EDPROBE_CHECK_CHECK_READS_H
#define EDPROBE_CHECK_CHECK_READS_H

#include <cstddef>
#include <cstdint>

#include "scan/judge_message.h"
#include "scan/scan_reads.h"
#include "scan/source.h"

namespace edp {

// Octets of the file already in hand: `count` of them from `at`.
struct octets_in_hand {
    std::int64_t at = 0;
    const unsigned char* bytes = nullptr;
    std::size_t count = 0;
};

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

    // What the octets at `at` make of a message (judge_message in
    // scan/judge_message.h), each piece taken from `first` or `second`
    // where one holds it whole, else read here.
    judged_message judge(std::int64_t at, octets_in_hand first = {},
                         octets_in_hand second = {}) noexcept;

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

}  // namespace edp

#endif
