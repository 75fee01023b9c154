/*
 * Serves two streams of small reads from three cached pieces of the file. Both look through all
 * the pieces first; on a miss the scan refills the older of its two, while the field reader
 * refills the third, so neither evicts the other's bytes. Requests too large for a piece bypass
 * the cache. Errors come back as negative errno values.
 */
#include "fields/head_reads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace edp {

std::int64_t head_reads::read_callback(void* self, std::int64_t offset, unsigned char* into,
                                       std::size_t size) noexcept {
    return static_cast<head_reads*>(self)->read(offset, into, size);
}

std::int64_t head_reads::scan_callback(void* self, std::int64_t offset, unsigned char* into,
                                       std::size_t size) noexcept {
    return static_cast<head_reads*>(self)->scan_read(offset, into, size);
}

// The test on offset - p.at comes before the subtraction from `have`, which would otherwise wrap.
// With 4096 bytes at 1000, 20 bytes at 5076 just fit; 21 do not.
const head_reads::piece* head_reads::in_hand(std::int64_t offset, std::size_t size) const noexcept {
    for (const piece& p : pieces_)
        if (p.have != 0 && offset >= p.at && offset - p.at <= static_cast<std::int64_t>(p.have) &&
            size <= p.have - static_cast<std::size_t>(offset - p.at))
            return &p;
    return nullptr;
}

std::int64_t head_reads::fill(piece& p, std::int64_t offset, std::size_t want, unsigned char* into,
                              std::size_t size) noexcept {
    // Emptied first, since a failed read may leave `bytes` partly overwritten.
    p.have = 0;
    const source::read_result r = under_.read_at(offset, p.bytes, want);
    if (r.error != 0) return -r.error;
    p.at = offset;
    p.have = r.count;
    // Counts from 1, so a piece not yet filled, at 0, is chosen before a filled one.
    p.read_at = ++reads_;
    size = std::min(size, p.have);  // fewer only where the source ends
    std::memcpy(into, p.bytes, size);
    return static_cast<std::int64_t>(size);
}

std::int64_t head_reads::direct(std::int64_t offset, unsigned char* into, std::size_t size) noexcept {
    const source::read_result r = under_.read_at(offset, into, size);
    if (r.error != 0) return -r.error;
    return static_cast<std::int64_t>(r.count);
}

std::int64_t head_reads::scan_read(std::int64_t offset, unsigned char* into,
                                   std::size_t size) noexcept {
    if (size > block) return direct(offset, into, size);
    if (const piece* p = in_hand(offset, size)) {
        std::memcpy(into, p->bytes + (offset - p->at), size);
        return static_cast<std::int64_t>(size);
    }
    piece& older = pieces_[0].read_at <= pieces_[1].read_at ? pieces_[0] : pieces_[1];
    return fill(older, offset, block, into, size);
}

std::int64_t head_reads::read(std::int64_t offset, unsigned char* into, std::size_t size) noexcept {
    if (const piece* p = in_hand(offset, size)) {
        std::memcpy(into, p->bytes + (offset - p->at), size);
        return static_cast<std::int64_t>(size);
    }
    // As much of the message as a block holds, and never less than asked.
    const std::int64_t left = end_ - offset;
    // With 30 bytes of the message left and 100 asked for, `want` is 100; past the end it is just
    // `size`.
    const std::size_t want = std::max<std::size_t>(
        size, left > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(left, block)) : 0);
    if (want > block) return direct(offset, into, size);
    return fill(pieces_[2], offset, want, into, size);
}

}  // namespace edp
