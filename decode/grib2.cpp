// Edition 2: the sections of one field read, the bitmap found, the data
// representation template dispatched, the values spread over the points.
#include <cmath>
#include <cstring>

#include "decode/octets.h"
#include "decode/packing.h"
#include "decode/to_float.h"

namespace edp::decode {

namespace {

// Section `number`, whole in its span, at least `least` octets as stated:
// `body` is the section by its stated length.
result section(span s, unsigned number, std::size_t least, span* body) noexcept {
    // The length and the number take up the first 5 octets, so a shorter span cannot even be asked
    // which section it is.
    if (s.data == nullptr || s.size < 5)
        return failure(status::truncated, "section %u is missing or shorter than 5 octets", number);
    const std::uint64_t stated = be(s.data, 4);
    if (s.data[4] != number)
        return failure(status::malformed, "the span of section %u holds section %u", number, s.data[4]);
    // The span may be longer than the section, and body then ends at the stated length. A length
    // past the span is refused because later bounds checks rely on the size of body.
    if (stated > s.size)
        return failure(status::truncated, "section %u states %llu octets, its span holds %zu", number,
                       static_cast<unsigned long long>(stated), s.size);
    // least must cover the octets a caller reads with no further check: 14 for section 3 reaches
    // the grid template number at octets 13-14, 11 for section 5 reaches the representation number
    // at octets 10-11.
    if (stated < least)
        return failure(status::truncated, "section %u of %llu octets is shorter than the %zu it must hold",
                       number, static_cast<unsigned long long>(stated), least);
    *body = {s.data, static_cast<std::size_t>(stated)};
    return success(0);
}

// What a field's sections say before any value is read.
struct plan {
    std::size_t points = 0;    // values written
    std::size_t packed = 0;    // values section 7 holds
    unsigned representation = 0;
    // s5 keeps its header, so octet k of the section is s5.data[k - 1]. s7 starts after its 5
    // header octets, so bit 0 is the first bit of data. Both point into the caller's memory.
    span s5, s7;
    const unsigned char* bitmap = nullptr;  // points bits, 1 for a point with a value; null for none
};

// Fills p from sections 3, 5, 6 and 7, checking each section before reading it. On success packed
// does not exceed points: it equals the ones in the bitmap, or points itself without a bitmap.
// After a failure p may be half filled and must not be used.
result read_plan(const grib2_field_sections& f, plan* p) noexcept {
    span s3, s5, s6, s7;
    result r = section(f.section3, 3, 14, &s3);
    if (!r.ok()) return r;
    r = section(f.section5, 5, 11, &s5);
    if (!r.ok()) return r;
    p->points = static_cast<std::size_t>(be(s3.data + 6, 4));
    p->packed = static_cast<std::size_t>(be(s5.data + 5, 4));
    p->representation = static_cast<unsigned>(be(s5.data + 9, 2));
    p->s5 = s5;
    // An unknown template is refused here, before the bitmap or the data is looked at, so
    // value_count reports it as well as decode_values.
    switch (p->representation) {
        case 0: case 2: case 3: case 4: case 40: case 41: case 42: case 50: case 51: case 61: break;
        default:
            return failure(status::unsupported, "data representation template 5.%u is not decoded",
                           p->representation);
    }

    // A null section 6 counts as no bitmap, the same as indicator 255.
    if (f.section6.data != nullptr) {
        r = section(f.section6, 6, 6, &s6);
        if (!r.ok()) return r;
        const unsigned indicator = s6.data[5];
        if (indicator == 254) {
            // s6 is replaced by the earlier section while indicator stays 254, so the code below
            // treats it like a bitmap of the field's own. That section must itself have indicator
            // 0; a reference to another reference is not followed.
            r = section(f.bitmap_in_force, 6, 6, &s6);
            if (!r.ok())
                return failure(r.status, "bitmap indicator 254 refers to an earlier bitmap: %s", r.text);
            if (s6.data[5] != 0)
                return failure(status::malformed,
                               "bitmap indicator 254 refers to a section 6 of indicator %u, not a bitmap",
                               s6.data[5]);
        } else if (indicator >= 1 && indicator <= 253) {
            return failure(status::predefined_bitmap, "predefined bitmap %u is not known", indicator);
        }
        if (indicator != 255) {
            // This has to come before count_ones, which reads one bit per point. The bits start
            // after 6 octets: 20 points need 3 more, so a section of 9 octets is just enough.
            if (!bits_fit(s6.size, 6 * 8, p->points, 1))
                return failure(status::truncated, "the bitmap holds fewer than the grid's %zu points", p->points);
            p->bitmap = s6.data + 6;
            const std::size_t ones = count_ones(p->bitmap, p->points);
            // Spreading takes one packed value for each marked point, so the two counts must
            // agree: 10 points with 7 bits set need exactly 7 values in section 5.
            if (ones != p->packed)
                return failure(status::malformed, "the bitmap marks %zu points with values, section 5 states %zu",
                               ones, p->packed);
        }
    }
    if (p->bitmap == nullptr && p->packed != p->points)
        return failure(status::malformed, "section 5 states %zu values for the grid's %zu points, with no bitmap",
                       p->packed, p->points);
    // A section 7 of exactly 5 octets is accepted and leaves s7 empty, as for a field with zero
    // bits per value.
    r = section(f.section7, 7, 5, &s7);
    if (!r.ok()) return r;
    p->s7 = {s7.data + 5, s7.size - 5};
    result counted = success(p->points);
    return counted;
}

// The scaling of templates 5.0, 5.2, 5.3, 5.40-5.42, 5.50, 5.51, 5.61:
// octets 12-19 of section 5, and the bits per value at 20.
scaling scaling_of(span s5) noexcept {
    // Reads up to octet 19 without checking, so the caller must first have called need with at
    // least that many.
    return make_scaling(ieee32(s5.data + 11), static_cast<int>(sign_magnitude(s5.data + 15, 2)),
                        static_cast<int>(sign_magnitude(s5.data + 17, 2)));
}

// read_plan has shown only 11 octets of section 5 to exist. Each template asks here for the rest
// it reads, before reading it.
result need(span s5, std::size_t octets, unsigned representation) noexcept {
    if (s5.size < octets)
        return failure(status::truncated, "section 5 of %zu octets is too short for template 5.%u", s5.size,
                       representation);
    return success(0);
}

// The codecs' templates: integer samples from the library, then scaled.
result scale_samples(result got, const scaling& s, std::size_t n, double* out) noexcept {
    // Works in place: the codec has left its raw samples in out. With reference 270, binary 0.5
    // and decimal 0.1, a sample of 6 becomes (270 + 3) * 0.1 = 27.3. A codec failure is passed on
    // and out is not scaled.
    if (!got.ok()) return got;
    for (std::size_t i = 0; i < n; ++i) out[i] = (s.reference + out[i] * s.binary) * s.decimal;
    return success(n);
}

// The packed values, into out[0 .. n - 1].
result packed_values(const grib2_field_sections& f, const plan& p, double* out) noexcept {
    const span s5 = p.s5, data = p.s7;
    const std::size_t n = p.packed;
    const unsigned t = p.representation;
    // Template 5.4 stores plain IEEE numbers and has no scaling or width, so it needs only the
    // precision at octet 12 and returns before scaling_of is reached.
    result r = need(s5, t == 4 ? 12 : 20, t);
    if (!r.ok()) return r;
    if (t == 4) {
        const unsigned precision = s5.data[11];
        const unsigned octets = precision == 1 ? 4 : precision == 2 ? 8 : 0;
        if (octets == 0) return failure(status::unsupported, "IEEE precision %u of template 5.4 is not decoded", precision);
        // Dividing the size keeps a huge n from overflowing a product. 41 octets hold 10 values of
        // 4 octets, so n = 11 is refused.
        if (n > data.size / octets)
            return failure(status::truncated, "the data section holds fewer than %zu IEEE values", n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = octets == 4 ? ieee32(data.data + 4 * i) : ieee64(data.data + 8 * i);
        return success(n);
    }
    const scaling s = scaling_of(s5);
    const unsigned width = s5.data[19];
    r = check_width(width, "bits per value");
    if (!r.ok()) return r;
    switch (t) {
        case 0: return simple_values(data, 0, width, n, s, out);
        case 61: {
            // The preprocessing parameter B at octets 21-24: the values
            // packed are ln(Y + B).
            r = need(s5, 24, t);
            if (!r.ok()) return r;
            const double b = ieee32(s5.data + 20);
            r = simple_values(data, 0, width, n, s, out);
            if (!r.ok()) return r;
            // Undoes the logarithm after the ordinary unscaling: with B = 1, a value of 9 was
            // packed as ln 10, and exp gives 10, less 1.
            for (std::size_t i = 0; i < n; ++i) out[i] = std::exp(out[i]) - b;
            return r;
        }
        // These templates get section 5 itself rather than s, because their group descriptors lie
        // there too.
        case 2: case 3: return complex_values(s5, data, n, t == 3, out);
        case 40: case 41: case 42: {
            // Must stay ahead of the codecs, which would be handed an empty stream for a constant
            // field.
            if (width == 0) return simple_values(data, 0, 0, n, s, out);  // no stream at all
            if (t == 40) return scale_samples(jpeg2000_samples(data, n, out), s, n, out);
            if (t == 41) return scale_samples(png_samples(data, width, n, out), s, n, out);
            r = need(s5, 25, t);
            if (!r.ok()) return r;
            return scale_samples(ccsds_samples(data, width, s5.data[21], s5.data[22],
                                               static_cast<unsigned>(be(s5.data + 23, 2)), n, out),
                                 s, n, out);
        }
        case 50: {
            // The real part of coefficient (0, 0) at octets 21-24, whole;
            // the other values packed.
            r = need(s5, 24, t);
            if (!r.ok()) return r;
            // Without this test out[0] would be written with no room for it, and n - 1 would wrap
            // to a huge count.
            if (n == 0) return success(0);
            out[0] = ieee32(s5.data + 20);
            // The scaling applies only to the packed values; out[0] is already in its final form.
            r = simple_values(data, 0, width, n - 1, s, out + 1);
            if (!r.ok()) return r;
            return success(n);
        }
        case 51: {
            r = need(s5, 35, t);
            if (!r.ok()) return r;
            span s3;
            // The plan keeps no span of section 3, so it is read again for the truncation of the
            // whole field.
            r = section(f.section3, 3, 14, &s3);
            if (!r.ok()) return r;
            const unsigned grid = static_cast<unsigned>(be(s3.data + 12, 2));
            // 26 octets cover the three truncation numbers of 4 octets each, the last at octets
            // 23-26.
            if (grid < 50 || grid > 53 || s3.size < 26)
                return failure(status::malformed, "template 5.51 on grid template 3.%u, not spherical harmonics", grid);
            const truncation whole{static_cast<std::uint32_t>(be(s3.data + 14, 4)),
                                   static_cast<std::uint32_t>(be(s3.data + 18, 4)),
                                   static_cast<std::uint32_t>(be(s3.data + 22, 4))};
            const truncation subset{static_cast<std::uint32_t>(be(s5.data + 24, 2)),
                                    static_cast<std::uint32_t>(be(s5.data + 26, 2)),
                                    static_cast<std::uint32_t>(be(s5.data + 28, 2))};
            // The Laplacian power is stored in millionths: 500000 stands for 0.5.
            const double laplacian = static_cast<double>(sign_magnitude(s5.data + 20, 4)) * 1e-6;
            const auto ts = static_cast<std::size_t>(be(s5.data + 30, 4));
            const unsigned precision = s5.data[34];
            const unsigned octets = precision == 1 ? 4 : precision == 2 ? 8 : 0;
            if (octets == 0)
                return failure(status::unsupported, "unpacked subset precision %u of template 5.51 is not decoded", precision);
            // The subset is part of the n values, so ts may not exceed n. This also bounds the
            // allocation below by the octets actually present.
            if (ts > n || ts > data.size / octets)
                return failure(status::truncated, "the data section holds fewer than the %zu unpacked coefficients", ts);
            // The subset is read in place: it comes first in the data, and
            // out[] receives it reordered.
            std::unique_ptr<double[]> first(new (std::nothrow) double[ts > 0 ? ts : 1]);
            if (!first) return failure(status::out_of_memory, "no memory for %zu coefficients", ts);
            for (std::size_t i = 0; i < ts; ++i)
                first[i] = octets == 4 ? ieee32(data.data + 4 * i) : ieee64(data.data + 8 * i);
            // The packed part starts at the bit after the subset: 12 coefficients of 4 octets put
            // it at bit 384.
            return spectral_complex_values(whole, subset, first.get(), ts, laplacian, data,
                                           static_cast<std::uint64_t>(ts) * octets * 8, width, s, n, false, out);
        }
        default: break;
    }
    // read_plan admits only the templates handled above, so a new one must be added to both
    // switches.
    return failure(status::unsupported, "data representation template 5.%u is not decoded", t);
}

}  // namespace

// Counts the points of the grid, including those the bitmap leaves without a value, and unpacks
// nothing.
result value_count(const grib2_field_sections& field) noexcept {
    plan p;
    return read_plan(field, &p);
}

// Room is checked for all points, not just the packed values, because out serves twice:
// packed_values fills its front, then over_points spreads those values over the grid in the same
// array. After a failed unpacking out may already be partly overwritten.
result decode_values(const grib2_field_sections& field, double* out, std::size_t capacity) noexcept {
    plan p;
    result r = read_plan(field, &p);
    if (!r.ok()) return r;
    r = room_for(p.points, out, capacity);
    if (!r.ok()) return r;
    return over_points(packed_values(field, p, out), p.bitmap, p.points, p.packed, out);
}

result decode_values(const grib2_field_sections& field, float* out, std::size_t capacity) noexcept {
    return decode_as_float(field, out, capacity);
}

}  // namespace edp::decode
