// The float forms of the decoders: the double decode into a scratch array,
// each value then rounded to nearest, as the header promises.
#ifndef EDPROBE_DECODE_TO_FLOAT_H
#define EDPROBE_DECODE_TO_FLOAT_H

#include <cstdio>
#include <memory>
#include <new>

#include "decode/decode.h"

namespace edp::decode {

template <typename Sections>
result decode_as_float(const Sections& field, float* out, std::size_t capacity) noexcept {
    result counted = value_count(field);
    if (!counted.ok()) return counted;
    const std::size_t n = counted.count;
    if (out == nullptr || capacity < n) {
        counted.status = status::buffer_too_small;
        return counted;
    }
    std::unique_ptr<double[]> scratch(new (std::nothrow) double[n > 0 ? n : 1]);
    if (!scratch) {
        result r;
        r.status = status::out_of_memory;
        r.count = n;
        std::snprintf(r.text, sizeof r.text, "no memory for %zu values", n);
        return r;
    }
    result r = decode_values(field, scratch.get(), n);
    if (!r.ok()) return r;
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(scratch[i]);
    return r;
}

}  // namespace edp::decode

#endif
