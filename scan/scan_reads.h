// A source as one scan reads it: every read of the chunks, the window and
// the trailer read-ahead goes through here, which keeps where the source
// ends once a read met its end, and the error that ended the scan.
#ifndef EDPROBE_SCAN_SCAN_READS_H
#define EDPROBE_SCAN_SCAN_READS_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "scan/source.h"

namespace edp {

// No file reaches past this position; a stated length that puts a message's
// end past it is passed over without a read.
constexpr std::int64_t max_position = std::numeric_limits<std::int64_t>::max();

struct scan_reads {
    explicit scan_reads(source s) noexcept
        : from(std::move(s)), arriving(from.arrives_in_pieces()) {
        error = from.open_error();
        if (from.size() != unknown_size) {
            end = from.size();
            end_exact = true;
        }
    }

    // Reads as source::read_at does. A read that delivers less than it asked
    // for met the end of the source, which is kept; from an arriving source
    // only a read that delivers nothing did. A read that starts past the end
    // tells only that the end lies at or before it.
    source::read_result read_at(std::int64_t at, unsigned char* into, std::size_t size) noexcept {
        const source::read_result r = from.read_at(at, into, size);
        if (r.error != 0) return r;
        const std::int64_t reached = at + static_cast<std::int64_t>(r.count);
        if (r.count > 0 && reached > present_to) present_to = reached;
        if (r.count < size && (!arriving || r.count == 0)) {
            if (reached < end) end = reached;
            if (reached <= present_to) end_exact = true;
        }
        return r;
    }

    source from;
    bool arriving;                    // a short read is what has arrived so far
    // Where the source ends, once known: at most there, and exactly there
    // once end_exact (a read met the end from before it).
    std::int64_t end = max_position;
    bool end_exact = false;
    std::int64_t present_to = 0;  // every octet before it is in the source
    int error = 0;                    // 0, or the errno that ended the scan
};

}  // namespace edp

#endif
