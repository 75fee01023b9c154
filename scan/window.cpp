#include "scan/window.h"

#include <cstring>

#include "scan/grib.h"

namespace edp {

bool window::octets(scan_reads& reads, const chunk_view& chunk, std::uint64_t at, std::size_t size,
                    unsigned char* into) noexcept {
    if (at > static_cast<std::uint64_t>(max_position) - size) return false;
    const auto position = static_cast<std::int64_t>(at);
    const std::int64_t end = position + static_cast<std::int64_t>(size);
    if (position >= chunk.offset && end <= chunk.offset + static_cast<std::int64_t>(chunk.count)) {
        std::memcpy(into, chunk.data + (position - chunk.offset), size);
        return true;
    }
    if (count_ != 0 && position >= offset_ && end <= offset_ + static_cast<std::int64_t>(count_)) {
        std::memcpy(into, bytes_ + (position - offset_), size);
        return true;
    }
    if (end > reads.end || bytes_ == nullptr) return false;
    // A lone read takes the octets and a head's worth more: a trailer
    // then brings the indicator section of what follows it. A miss just
    // past the last read is a run, which a whole window serves.
    const bool run = count_ != 0 && position >= offset_ &&
                     position - offset_ < static_cast<std::int64_t>(window_size);
    if (!fill(reads, position, run && !small_reads ? window_size : size + head_size, size))
        return false;
    if (count_ < size) return false;
    std::memcpy(into, bytes_, size);
    return true;
}

bool window::fill(scan_reads& reads, std::int64_t position, std::size_t want,
                  std::size_t need) noexcept {
    count_ = 0;
    ++fills_;
    offset_ = position;
    // An arriving source is read on until the octets needed have arrived
    // (what else came with them is kept) or it ends; a short read from any
    // other source is its end.
    std::size_t got = 0;
    do {
        const source::read_result r = reads.read_at(position + static_cast<std::int64_t>(got),
                                                    bytes_ + got, want - got);
        if (r.error != 0) {
            // A position the system cannot seek to lies past any file it
            // holds: the candidate is passed over, the scan goes on.
            if (!r.seek_refused) reads.error = r.error;
            return false;
        }
        got += r.count;
        if (r.count == 0) break;
    } while (reads.arriving && got < need);
    count_ = got;
    return true;
}

}  // namespace edp
