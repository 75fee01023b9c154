#include "check/check_reads.h"

#include <algorithm>

namespace edp {

bool check_reads::read(std::int64_t at, unsigned char* into, std::size_t size,
                       std::size_t& count) noexcept {
    count = 0;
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

}  // namespace edp
