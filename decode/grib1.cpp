// Edition 1: the number of points from the bitmap or the grid, the bitmap
// section, and the binary data section's packings: simple grid-point,
// spectral simple and complex, general extended second order.
#include <cmath>
#include <memory>
#include <new>

#include "decode/octets.h"
#include "decode/packing.h"
#include "decode/to_float.h"

namespace edp::decode {

namespace {

// The data section's flags (its octet 4, high nibble).
constexpr unsigned spherical_harmonics = 0x80;
constexpr unsigned complex_packing = 0x40;

result section(span s, const char* name, std::size_t least, span* body) noexcept {
    if (s.data == nullptr || s.size < 3) return failure(status::truncated, "the %s is missing", name);
    const std::uint64_t stated = be(s.data, 3);
    if (stated > s.size)
        return failure(status::truncated, "the %s states %llu octets, its span holds %zu", name,
                       static_cast<unsigned long long>(stated), s.size);
    if (stated < least)
        return failure(status::truncated, "the %s of %llu octets is shorter than the %zu it must hold", name,
                       static_cast<unsigned long long>(stated), least);
    *body = {s.data, static_cast<std::size_t>(stated)};
    return success(0);
}

struct plan {
    span pds, gds, bds;
    std::size_t points = 0;
    std::size_t packed = 0;
    const unsigned char* bitmap = nullptr;
    unsigned flags = 0, width = 0;
};

// The points a grid description gives: Ni x Nj for the grids that start
// with them, the sum of the row lengths for a reduced grid, the reals of
// the coefficients for spherical harmonics; false where it cannot tell.
bool grid_points(span gds, std::size_t* points) noexcept {
    if (gds.size < 12) return false;
    const unsigned type = gds.data[5];
    if (type == 50 || type == 60 || type == 70 || type == 80) {
        const truncation t{static_cast<std::uint32_t>(be(gds.data + 6, 2)),
                           static_cast<std::uint32_t>(be(gds.data + 8, 2)),
                           static_cast<std::uint32_t>(be(gds.data + 10, 2))};
        return truncation_reals(t, points);
    }
    switch (type) {
        case 0: case 1: case 3: case 4: case 5: case 10: case 14: case 20: case 24: case 30: case 34: break;
        default: return false;
    }
    const std::uint64_t ni = be(gds.data + 6, 2), nj = be(gds.data + 8, 2);
    if (ni != 0xFFFF) {
        *points = static_cast<std::size_t>(ni * nj);
        return true;
    }
    // A reduced grid: the row lengths follow the vertical coordinates, from
    // the octet that octet 5 names (1-based), 4 octets per coordinate.
    const unsigned nv = gds.data[3], pvl = gds.data[4];
    if (pvl == 255 || pvl == 0) return false;
    const std::size_t from = std::size_t{pvl} - 1 + 4 * std::size_t{nv};
    if (!fits(gds.size, from, 2 * static_cast<std::size_t>(nj))) return false;
    std::uint64_t total = 0;
    for (std::uint64_t row = 0; row < nj; ++row) total += be(gds.data + from + 2 * row, 2);
    *points = static_cast<std::size_t>(total);
    return true;
}

result read_plan(const grib1_field_sections& f, plan* p) noexcept {
    result r = section(f.pds, "product definition section", 28, &p->pds);
    if (!r.ok()) return r;
    if (f.large && f.bds.size >= 11 && be(f.bds.data, 3) < 120) {
        // A large message's data section runs to the end section.
        p->bds = f.bds;
        r = success(0);
    } else {
        r = section(f.bds, "binary data section", 11, &p->bds);
    }
    if (!r.ok()) return r;
    const span bds = p->bds;
    p->flags = bds.data[3] & 0xF0;
    p->width = bds.data[10];
    r = check_width(p->width, "bits per value");
    if (!r.ok()) return r;

    std::size_t grid = 0;
    bool grid_known = false;
    if (f.gds.data != nullptr) {
        r = section(f.gds, "grid description section", 6, &p->gds);
        if (!r.ok()) return r;
        grid_known = grid_points(p->gds, &grid);
    }
    if (f.bms.data != nullptr) {
        span bms;
        r = section(f.bms, "bitmap section", 6, &bms);
        if (!r.ok()) return r;
        const unsigned table = static_cast<unsigned>(be(bms.data + 4, 2));
        if (table != 0) return failure(status::predefined_bitmap, "predefined bitmap %u is not known", table);
        const unsigned unused = bms.data[3];
        const std::uint64_t bits = (bms.size - 6) * std::uint64_t{8};
        if (unused > bits) return failure(status::malformed, "the bitmap section has more unused bits than bits");
        const std::size_t marked = static_cast<std::size_t>(bits - unused);
        if (grid_known && marked < grid)
            return failure(status::truncated, "the bitmap holds %zu bits for the grid's %zu points", marked, grid);
        p->points = grid_known ? grid : marked;
        p->bitmap = bms.data + 6;
        p->packed = count_ones(p->bitmap, p->points);
    } else if (grid_known) {
        p->points = p->packed = grid;
    } else {
        // No grid to count: the values the data section holds, by its length.
        if ((p->flags & (complex_packing | spherical_harmonics)) != 0 || p->width == 0)
            return failure(status::malformed, "the number of points cannot be told without a grid description");
        const std::uint64_t bits = (bds.size - 11) * std::uint64_t{8};
        const unsigned unused = bds.data[3] & 0x0F;
        p->points = p->packed = static_cast<std::size_t>((bits - (unused < bits ? unused : bits)) / p->width);
    }
    return success(p->points);
}

result packed_values(const plan& p, double* out) noexcept {
    const span bds = p.bds;
    const std::size_t n = p.packed;
    const int e = static_cast<int>(sign_magnitude(bds.data + 4, 2));
    const int d = static_cast<int>(sign_magnitude(p.pds.data + 26, 2));
    const scaling s = make_scaling(ibm32(bds.data + 6), e, d);
    if ((p.flags & spherical_harmonics) == 0) {
        if ((p.flags & complex_packing) == 0) return simple_values(bds, 11 * 8, p.width, n, s, out);
        return second_order_values(bds, n, s, out);
    }
    if (p.bitmap != nullptr) return failure(status::malformed, "a spherical harmonics field with a bitmap");
    if ((p.flags & complex_packing) == 0) {
        // The real part of coefficient (0, 0) whole, the rest packed.
        if (bds.size < 15) return failure(status::truncated, "the binary data section is too short for spectral packing");
        if (n == 0) return success(0);
        out[0] = ibm32(bds.data + 11);
        const result r = simple_values(bds, 15 * 8, p.width, n - 1, s, out + 1);
        return r.ok() ? success(n) : r;
    }
    // Complex spectral packing: P (in thousandths) and the subset at octets
    // 14-18, the subset's coefficients as IBM floats from octet 19, then the
    // rest packed.
    if (bds.size < 18 || p.gds.data == nullptr || p.gds.size < 12)
        return failure(status::truncated, "complex spectral packing without its descriptors");
    const double laplacian = static_cast<double>(sign_magnitude(bds.data + 13, 2)) / 1000.0;
    const truncation subset{bds.data[15], bds.data[16], bds.data[17]};
    const truncation whole{static_cast<std::uint32_t>(be(p.gds.data + 6, 2)),
                           static_cast<std::uint32_t>(be(p.gds.data + 8, 2)),
                           static_cast<std::uint32_t>(be(p.gds.data + 10, 2))};
    std::size_t ts = 0;
    if (!truncation_reals(subset, &ts) || ts > n || !fits(bds.size, 18, 4 * ts))
        return failure(status::truncated, "the binary data section holds fewer than its unpacked coefficients");
    std::unique_ptr<double[]> first(new (std::nothrow) double[ts > 0 ? ts : 1]);
    if (!first) return failure(status::out_of_memory, "no memory for %zu coefficients", ts);
    for (std::size_t i = 0; i < ts; ++i) first[i] = ibm32(bds.data + 18 + 4 * i);
    return spectral_complex_values(whole, subset, first.get(), ts, laplacian, bds, (18 + 4 * std::uint64_t{ts}) * 8,
                                   p.width, s, n, true, out);
}

}  // namespace

result value_count(const grib1_field_sections& field) noexcept {
    plan p;
    return read_plan(field, &p);
}

result decode_values(const grib1_field_sections& field, double* out, std::size_t capacity) noexcept {
    plan p;
    result r = read_plan(field, &p);
    if (!r.ok()) return r;
    r = room_for(p.points, out, capacity);
    if (!r.ok()) return r;
    return over_points(packed_values(p, out), p.bitmap, p.points, p.packed, out);
}

result decode_values(const grib1_field_sections& field, float* out, std::size_t capacity) noexcept {
    return decode_as_float(field, out, capacity);
}

}  // namespace edp::decode
