/*
 * Reads a file's octets for a check and narrows the bounds on its size with each result: octets
 * that arrive raise size_min_, a short read lowers size_max_. present and find_size go through
 * read, so what one of them learns can spare another a read, and the size is known once the bounds
 * meet. judge lends judge_message a reader that copies from octets already in hand where it can
 * and otherwise falls back on read.
 */
#include "check/check_reads.h"

#include <algorithm>
#include <cstring>

namespace edp {

bool check_reads::read(std::int64_t at, unsigned char* into, std::size_t size,
                       std::size_t& count) noexcept {
    count = 0;
    // At or past the known end this is no failure: the count stays 0 and nothing is read.
    if (at >= size_max_ || size == 0) return true;
    const source::read_result r = from_.read_at(at, into, size);
    if (r.error != 0) {
        failed(r.error);
        return false;
    }
    count = r.count;
    const std::int64_t reached = at + static_cast<std::int64_t>(r.count);
    if (r.count < size && reached < size_max_) size_max_ = reached;
    if (r.count > 0) holds(reached);
    return true;
}

bool check_reads::present(std::int64_t pos, bool& ok) noexcept {
    ok = true;
    if (pos < size_min_) return true;
    if (pos >= size_max_) return false;
    unsigned char octet;
    std::size_t count = 0;
    if (!read(pos, &octet, 1, count)) ok = false;
    return count == 1;
}

bool check_reads::find_size(std::int64_t& size) noexcept {
    while (size_min_ < size_max_) {
        std::int64_t probe;
        if (size_max_ == max_position) {
            // With no upper bound yet, the probes from 0 are 4096, 8194 and 16390; in a file of
            // 10000 octets the third is absent, and halving goes on between 8195 and 16390.
            const std::int64_t step = std::max<std::int64_t>(size_min_, 4096);
            probe = size_min_ > max_position - step ? max_position - 1 : size_min_ + step;
        } else {
            probe = size_min_ + (size_max_ - size_min_) / 2;
        }
        bool ok = true;
        if (present(probe, ok)) {
            holds(probe + 1);
        } else {
            if (!ok) return false;
            if (probe < size_max_) size_max_ = probe;
        }
    }
    size = size_min_;
    return true;
}

namespace {

struct judged_reads {
    check_reads& reads;
    octets_in_hand held[2];

    static octets_read read(void* context, std::uint64_t at, std::size_t size,
                            unsigned char* into) noexcept {
        auto& self = *static_cast<judged_reads*>(context);
        const auto pos = static_cast<std::int64_t>(at);
        // The offset into a block is held to its count first, so the subtraction after it cannot
        // wrap.
        for (const octets_in_hand& h : self.held)
            if (h.bytes != nullptr && pos >= h.at &&
                static_cast<std::uint64_t>(pos - h.at) <= h.count &&
                size <= h.count - static_cast<std::size_t>(pos - h.at)) {
                std::memcpy(into, h.bytes + (pos - h.at), size);
                return octets_read::whole;
            }
        std::size_t count = 0;
        if (!self.reads.read(pos, into, size, count)) return octets_read::failed;
        return count == size ? octets_read::whole : octets_read::ends;
    }
};

}  // namespace

judged_message check_reads::judge(std::int64_t at, octets_in_hand first,
                                  octets_in_hand second) noexcept {
    judged_reads from{*this, {first, second}};
    return judge_message({&judged_reads::read, &from}, at);
}

}  // namespace edp
