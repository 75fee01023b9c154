// Spherical harmonics: the order of the coefficients and the complex
// packing of spectral fields, which both editions share. Coefficients go
// m from 0 to M, and for each m, n from m to min(J + m, K) (a pentagonal
// truncation; triangular when J = K = M), each as its real then its
// imaginary part. Complex packing keeps the subset (JS, KS, MS) of the
// largest scales as floating point, first in the data, and packs the rest
// with simple packing after multiplying each by (n (n + 1))^P. Two
// conventions of the writers of this packing, which a decoder must follow
// to give back what they meant:
//   - in edition 1, the subset's outermost wave numbers, n = JS, are stored
//     multiplied by (n (n + 1))^P like the packed ones, though as floating
//     point (outer_subset_scaled); edition 2 stores them as they are;
//   - the imaginary parts of the m = 0 coefficients outside the subset are
//     zero (a real field has none); what the packed stream holds there is
//     the packing's rounding, and is not given back.
#include <cmath>
#include <memory>
#include <new>

#include "decode/octets.h"
#include "decode/packing.h"

namespace edp::decode {

namespace {

// The last n of column m, or -1 where the column is empty.
std::int64_t last_n(const truncation& t, std::uint32_t m) noexcept {
    const std::int64_t top = std::int64_t{t.j} + m < std::int64_t{t.k} ? std::int64_t{t.j} + m : std::int64_t{t.k};
    return top >= m ? top : -1;
}

result subset_outside(const truncation& subset) noexcept {
    return failure(status::malformed, "the unpacked subset JS=%u KS=%u MS=%u reaches outside the truncation",
                   subset.j, subset.k, subset.m);
}

}  // namespace

bool truncation_reals(const truncation& t, std::size_t* reals) noexcept {
    // Edition 1 states J, K and M in two octets, and no model comes near
    // that; a larger one (edition 2 gives four octets) is refused before
    // any loop or scale table over it.
    constexpr std::uint32_t largest = 0xFFFF;
    if (t.j > largest || t.k > largest || t.m > largest) return false;
    std::uint64_t total = 0;
    for (std::uint64_t m = 0; m <= t.m; ++m) {
        const std::int64_t top = last_n(t, static_cast<std::uint32_t>(m));
        if (top >= 0) total += 2 * static_cast<std::uint64_t>(top - static_cast<std::int64_t>(m) + 1);
        if (total > (std::uint64_t{1} << 40)) return false;  // no real truncation is this large
    }
    *reals = static_cast<std::size_t>(total);
    return true;
}

result spectral_complex_values(const truncation& whole, const truncation& subset, const double* subset_values,
                               std::size_t subset_count, double p, span data, std::uint64_t bit, unsigned width,
                               const scaling& s, std::size_t n, bool outer_subset_scaled,
                               double* out) noexcept {
    std::size_t reals = 0;
    if (!truncation_reals(whole, &reals) || reals != n)
        return failure(status::malformed, "the truncation J=%u K=%u M=%u does not give the %zu values stated",
                       whole.j, whole.k, whole.m, n);
    std::size_t subset_reals = 0;
    if (!truncation_reals(subset, &subset_reals) || subset.m > whole.m || subset_reals != subset_count)
        return failure(status::malformed, "the unpacked subset JS=%u KS=%u MS=%u does not match its %zu values",
                       subset.j, subset.k, subset.m, subset_count);
    const std::size_t packed = n - subset_count;
    if (width > 0 && !bits_fit(data.size, bit, packed, width))
        return failure(status::truncated, "the data section holds fewer than %zu packed coefficients", packed);

    // The scale of each n, computed once per n rather than per value.
    const std::uint32_t top = whole.k > whole.j + whole.m ? whole.j + whole.m : whole.k;
    std::unique_ptr<double[]> factor(new (std::nothrow) double[std::size_t{top} + 1]);
    if (!factor) return failure(status::out_of_memory, "no memory for %u scales", top + 1);
    for (std::uint32_t k = 0; k <= top; ++k)
        factor[k] = k == 0 ? 1.0 : std::pow(static_cast<double>(k) * (k + 1), p);

    std::size_t from_subset = 0, from_packed = 0, at = 0;
    for (std::uint32_t m = 0; m <= whole.m; ++m) {
        const std::int64_t last = last_n(whole, m);
        const std::int64_t subset_last = m <= subset.m ? last_n(subset, m) : -1;
        for (std::int64_t k = m; k <= last; ++k) {
            for (int part = 0; part < 2; ++part) {
                if (k <= subset_last) {
                    if (from_subset == subset_count) return subset_outside(subset);
                    const double v = subset_values[from_subset++];
                    out[at++] = outer_subset_scaled && k == subset_last && k > 0 ? v / factor[static_cast<std::size_t>(k)] : v;
                } else {
                    if (from_packed == packed) return subset_outside(subset);
                    const std::uint64_t x = width == 0 ? 0 : bits_at(data.data, bit + from_packed * width, width);
                    ++from_packed;
                    if (m == 0 && part == 1) {
                        out[at++] = 0.0;
                        continue;
                    }
                    out[at++] = (s.reference + static_cast<double>(x) * s.binary) * s.decimal /
                                factor[static_cast<std::size_t>(k)];
                }
            }
        }
    }
    return success(n);
}

}  // namespace edp::decode
