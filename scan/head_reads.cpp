/*
 * Serves small reads of one message from a buffer that a miss refills from the source; a piece
 * larger than the buffer goes straight to the caller.
 */
#include "scan/head_reads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace edp {

std::int64_t head_reads::read_callback(void* self, std::int64_t offset, unsigned char* into,
                                       std::size_t size) noexcept {
    return static_cast<head_reads*>(self)->read(offset, into, size);
}

std::int64_t head_reads::read(std::int64_t offset, unsigned char* into, std::size_t size) noexcept {
    // The middle test keeps the unsigned subtraction from wrapping when offset lies past the bytes
    // in hand.
    const auto in_hand = [&] {
        return offset >= at_ && offset - at_ <= static_cast<std::int64_t>(have_) &&
               size <= have_ - static_cast<std::size_t>(offset - at_);
    };
    if (!in_hand()) {
        // As much of the message as a block holds, and never less than asked.
        const std::int64_t left = end_ - offset;
        const std::size_t want = std::max<std::size_t>(
            size, left > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(left, block)) : 0);
        // Only a size above 4096 gets here, since the read-ahead is capped at block; the buffer
        // stays valid.
        if (want > block) {
            const source::read_result r = under_.read_at(offset, into, size);
            if (r.error != 0) return -r.error;
            return static_cast<std::int64_t>(r.count);
        }
        // Emptied first, so that after a failed read no overwritten bytes pass for those at at_.
        have_ = 0;
        const source::read_result r = under_.read_at(offset, buffer_, want);
        if (r.error != 0) return -r.error;
        at_ = offset;
        have_ = r.count;
        if (size > have_) size = have_;  // the source ends there
    }
    std::memcpy(into, buffer_ + (offset - at_), size);
    return static_cast<std::int64_t>(size);
}

}  // namespace edp
