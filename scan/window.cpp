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
    if (!fill(reads, position, run && !small_reads ? window_size : size + head_size)) return false;
    if (count_ < size) return false;
    std::memcpy(into, bytes_, size);
    return true;
}

bool window::fill(scan_reads& reads, std::int64_t position, std::size_t want) noexcept {
    count_ = 0;
    ++fills_;
    const source::read_result r = reads.read_at(position, bytes_, want);
    if (r.error != 0) {
        // A position the system cannot seek to lies past any file it
        // holds: the candidate is passed over, the scan goes on.
        if (!r.seek_refused) reads.error = r.error;
        return false;
    }
    offset_ = position;
    count_ = r.count;
    return true;
}

}  // namespace edp
