// The fields the decoder's benchmarks time and weigh (decode_bench.cpp,
// decode_memory.cpp): one of the reference decoder's samples filled with
// smooth data with noise, written by the reference decoder in the packing
// asked for, or by the tests' encoder in complex packing with spatial
// differencing of order 2 (what NCEP writes), which the reference decoder
// cannot write.
#ifndef EDPROBE_BENCH_DECODE_FIELDS_H
#define EDPROBE_BENCH_DECODE_FIELDS_H

#include <eccodes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "complex_encoder.h"
#include "decode_sections.h"

namespace edp::bench {

using test::bytes;

inline bytes message_of(codes_handle* h) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (codes_get_message(h, &data, &size) != 0) return {};
    const auto* p = static_cast<const unsigned char*>(data);
    return bytes(p, p + size);
}

// The reduced Gaussian grid of 640 rows: 2,140,702 points.
constexpr const char* large_sample = "reduced_gg_pl_640_grib2";

// The field of `sample`, of smooth data with noise, packed as `packing`
// with `bits` bits per value; empty where the reference decoder refuses.
inline bytes written(const char* packing, long bits, const char* sample = large_sample) {
    codes_handle* h = codes_handle_new_from_samples(nullptr, sample);
    if (h == nullptr) return {};
    long n = 0;
    codes_get_long(h, "numberOfValues", &n);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 280 + 20 * std::sin(static_cast<double>(i) * 1e-3) + u(gen);
    bool ok = codes_set_long(h, "bitsPerValue", bits) == 0 &&
              codes_set_double_array(h, "values", v.data(), v.size()) == 0;
    std::size_t len = std::strlen(packing);
    if (ok && std::strcmp(packing, "grid_simple") != 0) ok = codes_set_string(h, "packingType", packing, &len) == 0;
    bytes out = ok ? message_of(h) : bytes{};
    codes_handle_delete(h);
    return out;
}

// The same field in complex packing with spatial differencing of order 2,
// from the tests' encoder, in the frame of the reference decoder's 5.3.
inline bytes spatial_order2(long bits, const char* sample = large_sample) {
    const bytes frame = written("grid_complex_spatial_differencing", bits, sample);
    const test::message_fields m = test::walk_message(frame.data(), frame.size());
    if (m.grib2.size() != 1) return {};
    const auto n = static_cast<std::size_t>(test::be_at(m.grib2[0].section5.data + 5, 4));
    std::mt19937 gen(2);
    std::vector<std::int64_t> y(n);
    const double top = std::ldexp(1.0, static_cast<int>(bits)) - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = (0.5 + 0.45 * std::sin(static_cast<double>(i) * 1e-3)) * top + static_cast<double>(gen() % 64);
        y[i] = static_cast<std::int64_t>(std::min(x, top));
    }
    // Groups of 8 to 39 values, as NCEP's encoder makes them.
    const auto f = test::encode_spatial(y, 250.0f, -static_cast<int>(bits) + 6, 0, 2, 8, 3);
    return test::splice_field(frame, f);
}

// A field by its packing: nullptr for spatial differencing of order 2.
inline bytes field_message(const char* packing, long bits, const char* sample = large_sample) {
    return packing == nullptr ? spatial_order2(bits, sample) : written(packing, bits, sample);
}

}  // namespace edp::bench

#endif
