// Fuzzes the decoder of values (fuzz/decode_input.h says how the input
// becomes sections). Each section lies in a block of exactly its size, so a
// read past one is caught by the address sanitizer. The count, the double
// and the float decodes must agree: the same status, the same count, and
// the float values the doubles rounded.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/decode.h"
#include "decode_input.h"

namespace {

// A block of exactly the section's size (none for an empty one).
struct block {
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
    explicit block(const std::vector<unsigned char>& s) : size(s.size()) {
        if (size == 0) return;
        data.reset(new unsigned char[size]);
        std::memcpy(data.get(), s.data(), size);
    }
    edp::decode::span span() const { return {data.get(), size}; }
};

// The most values a run decodes: more is the buffer-too-small path only,
// so that a field that states billions of points costs no memory.
constexpr std::size_t most_values = std::size_t{1} << 20;

template <typename Sections>
void run(const Sections& field) {
    const edp::decode::result counted = edp::decode::value_count(field);
    if (!counted.ok()) return;
    const std::size_t n = counted.count;
    double probe = 0;
    const edp::decode::result small = edp::decode::decode_values(field, &probe, 0);
    if (n > 0 && small.status != edp::decode::status::buffer_too_small) {
        std::fprintf(stderr, "FINDING: no room, status %s\n", edp::decode::status_name(small.status));
        std::abort();
    }
    if (n > most_values) return;
    std::vector<double> values(n);
    std::vector<float> floats(n);
    const edp::decode::result d = edp::decode::decode_values(field, values.data(), n);
    const edp::decode::result f = edp::decode::decode_values(field, floats.data(), n);
    if (d.status != f.status || (d.ok() && (d.count != n || f.count != n))) {
        std::fprintf(stderr, "FINDING: double %s (%zu), float %s (%zu), count %zu\n",
                     edp::decode::status_name(d.status), d.count, edp::decode::status_name(f.status), f.count, n);
        std::abort();
    }
    if (!d.ok()) return;
    for (std::size_t i = 0; i < n; ++i) {
        const float want = static_cast<float>(values[i]);
        if (!(std::isnan(want) ? std::isnan(floats[i]) : std::memcmp(&want, &floats[i], sizeof want) == 0)) {
            std::fprintf(stderr, "FINDING: value %zu: double %.17g, float %.9g\n", i, values[i],
                         static_cast<double>(floats[i]));
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool edition1 = false;
    const auto sections = edp::fuzz::split_decode_input(data, size, &edition1);
    const block a(sections[0]), b(sections[1]), c(sections[2]), d(sections[3]), e(sections[4]);
    if (edition1) {
        // The large form too: its data section by its span alone. The
        // unused fifth section's first octet, where present, says which.
        const bool large = !sections[4].empty() && (sections[4][0] & 1u) != 0;
        run(edp::decode::grib1_field_sections{a.span(), b.span(), c.span(), d.span(), large});
    } else {
        run(edp::decode::grib2_field_sections{a.span(), b.span(), c.span(), d.span(), e.span()});
    }
    return 0;
}
