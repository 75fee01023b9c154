// A verifiable GRIB message as the scan reports it.
#ifndef EDPROBE_SCAN_MESSAGE_H
#define EDPROBE_SCAN_MESSAGE_H

#include <cstdint>

namespace edp {

// A verifiable GRIB message of a file, or edition 0 when there is none.
struct message {
    std::int32_t edition = 0;  // 1, 2, or 0 for none
    std::int64_t start = 0;    // offset of the "G"; 0 when edition == 0
    std::uint64_t length = 0;  // total length in octets; 0 when edition == 0
};

}  // namespace edp

#endif
