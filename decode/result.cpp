// The results' texts, the checks every packing shares and the constant
// field and simple packing, which every edition has.
#include <cstdarg>
#include <cstdio>

#include "decode/octets.h"
#include "decode/packing.h"

namespace edp::decode {

result failure(status s, const char* fmt, ...) noexcept {
    result r;
    r.status = s;
    std::va_list args;
    va_start(args, fmt);
    std::vsnprintf(r.text, sizeof r.text, fmt, args);
    va_end(args);
    return r;
}

result check_width(unsigned width, const char* what) noexcept {
    // The packed integers are read as 32-bit fields; wider ones no encoder
    // writes, and they would not be exact in a double's scaling anyway.
    if (width > 32) return failure(status::unsupported, "%s of %u bits, past 32", what, width);
    return success(0);
}

result simple_values(span data, std::uint64_t bit, unsigned width, std::size_t n, const scaling& s,
                     double* out) noexcept {
    if (width == 0) {
        const double constant = s.reference * s.decimal;
        for (std::size_t i = 0; i < n; ++i) out[i] = constant;
        return success(n);
    }
    if (!bits_fit(data.size, bit, n, width))
        return failure(status::truncated, "the data section holds fewer than %zu values of %u bits", n, width);
    unpack_scaled(data.data, data.size, bit, width, n, s, out);
    return success(n);
}

result room_for(std::size_t points, const double* out, std::size_t capacity) noexcept {
    if (out != nullptr && capacity >= points) return success(points);
    result r = failure(status::buffer_too_small, "the field has %zu values, the buffer room for %zu", points,
                       out == nullptr ? std::size_t{0} : capacity);
    r.count = points;
    return r;
}

const char* status_name(status s) noexcept {
    switch (s) {
        case status::ok: return "ok";
        case status::buffer_too_small: return "buffer too small";
        case status::truncated: return "truncated";
        case status::malformed: return "malformed";
        case status::unsupported: return "unsupported";
        case status::predefined_bitmap: return "predefined bitmap";
        case status::codec_not_built: return "codec not built";
        case status::codec_failed: return "codec failed";
        case status::out_of_memory: return "out of memory";
    }
    return "unknown";
}

}  // namespace edp::decode
