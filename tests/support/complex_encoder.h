// An encoder of complex packing with spatial differencing (template 5.3) of
// order 1 or 2, for the tests: the reference decoder reads these but writes
// only order 0, so the tests make their own. Integers in, sections 5 and 7
// out, spliced into a message in place of its own.
#ifndef EDPROBE_TESTS_COMPLEX_ENCODER_H
#define EDPROBE_TESTS_COMPLEX_ENCODER_H

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fixtures.h"

namespace edp::test {

// Appends bits, most significant first.
class bit_writer {
public:
    // Writes the low `width` bits of `value`, where `width` is at most 64. A width of 0 writes
    // nothing, which is how a group of equal values takes no room.
    void put(std::uint64_t value, unsigned width) {
        for (unsigned i = width; i-- > 0;) {
            if (bit_ % 8 == 0) out_.push_back(0);
            if ((value >> i & 1) != 0) out_.back() |= static_cast<unsigned char>(0x80 >> (bit_ % 8));
            ++bit_;
        }
    }
    // Only the position moves: the last octet was appended zeroed, so its unused bits are already
    // 0. After 13 bits the position becomes 16 and the next put() starts a new octet.
    void pad() { bit_ = (bit_ + 7) / 8 * 8; }
    bytes& data() { return out_; }

private:
    bytes out_;
    std::uint64_t bit_ = 0;
};

// The fewest bits that hold v: 0 for 0, 3 for 5. v must be below 2^63, since a shift by 64 is
// undefined.
inline unsigned bits_for(std::uint64_t v) {
    unsigned b = 0;
    while (v >> b != 0) ++b;
    return b;
}

// Overwrites n octets in place, so b must already reach at + n.
inline void put_be(bytes& b, std::size_t at, std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
}

// The top bit of the field is the sign and the rest the magnitude, not two's complement: -2 in 2
// octets is 0x8002. The magnitude must fit in 8 * octets - 1 bits.
inline std::uint64_t sign_magnitude_of(std::int64_t v, unsigned octets) {
    return v >= 0 ? static_cast<std::uint64_t>(v)
                  : (std::uint64_t{1} << (8 * octets - 1)) | static_cast<std::uint64_t>(-v);
}

struct complex_field {
    bytes section5, section7;
};

// Sections 5 and 7 of template 5.3 for the integers y (the scaled values),
// with reference R, scale factors E and D, differencing of `order` (1 or 2)
// and groups of lengths drawn from [min_length, min_length + 31] by `seed`.
inline complex_field encode_spatial(const std::vector<std::int64_t>& y, float reference, int binary, int decimal,
                                    unsigned order, unsigned min_length, std::uint32_t seed) {
    // y must not be empty, as lengths.back() below needs a group.
    const std::size_t n = y.size();
    std::vector<std::int64_t> d(n, 0);
    // The first `order` differences stay 0, as those values are sent whole. For y = 3, 5, 9 and
    // order 1, d is 0, 2, 4, the minimum 2 and x 0, 0, 2.
    for (std::size_t i = order; i < n; ++i)
        d[i] = order == 1 ? y[i] - y[i - 1] : y[i] - 2 * y[i - 1] + y[i - 2];
    std::int64_t minimum = 0;
    if (n > order) {
        // Starts from a real difference, not 0, so that a positive minimum is found too.
        minimum = d[order];
        for (std::size_t i = order; i < n; ++i) minimum = d[i] < minimum ? d[i] : minimum;
    }
    std::vector<std::uint64_t> x(n, 0);
    for (std::size_t i = order; i < n; ++i) x[i] = static_cast<std::uint64_t>(d[i] - minimum);

    // The groups: lengths, references, widths.
    std::mt19937 gen(seed);
    std::vector<std::size_t> lengths;
    for (std::size_t at = 0; at < n;) {
        std::size_t len = min_length + gen() % 32;
        // The last group takes what remains and may be shorter than min_length.
        if (len > n - at) len = n - at;
        lengths.push_back(len);
        at += len;
    }
    std::vector<std::uint64_t> refs, widths;
    std::uint64_t max_ref = 0, max_width = 0, max_scaled = 0;
    for (std::size_t g = 0, at = 0; g < lengths.size(); at += lengths[g], ++g) {
        std::uint64_t lo = x[at], hi = x[at];
        for (std::size_t i = at; i < at + lengths[g]; ++i) {
            lo = x[i] < lo ? x[i] : lo;
            hi = x[i] > hi ? x[i] : hi;
        }
        refs.push_back(lo);
        // Values 7 to 12 give reference 7 and width 3.
        widths.push_back(bits_for(hi - lo));
        max_ref = lo > max_ref ? lo : max_ref;
        max_width = widths.back() > max_width ? widths.back() : max_width;
        // The last group is left out: its true length has a field of its own in section 5, and
        // below min_length the subtraction would wrap.
        if (g + 1 < lengths.size()) max_scaled = std::max<std::uint64_t>(max_scaled, lengths[g] - min_length);
    }
    const unsigned ref_bits = bits_for(max_ref), width_bits = bits_for(max_width),
                   length_bits = bits_for(max_scaled);
    std::int64_t largest = minimum < 0 ? -minimum : minimum;
    for (unsigned i = 0; i < order && i < n; ++i) largest = std::max(largest, y[i] < 0 ? -y[i] : y[i]);
    // One bit is kept for the sign: a largest magnitude of 127 fits 1 octet, 128 needs 2.
    unsigned octets = 1;
    while (static_cast<std::uint64_t>(largest) >> (8 * octets - 1) != 0) ++octets;

    complex_field f;
    // Indices are octet numbers less one; octets not set below stay 0.
    f.section5.assign(49, 0);
    bytes& s5 = f.section5;
    put_be(s5, 0, 49, 4);
    s5[4] = 5;
    put_be(s5, 5, n, 4);
    put_be(s5, 9, 3, 2);
    std::uint32_t r;
    std::memcpy(&r, &reference, 4);
    put_be(s5, 11, r, 4);
    put_be(s5, 15, sign_magnitude_of(binary, 2), 2);
    put_be(s5, 17, sign_magnitude_of(decimal, 2), 2);
    s5[19] = static_cast<unsigned char>(ref_bits);
    s5[21] = 1;  // general group splitting
    put_be(s5, 31, lengths.size(), 4);
    // Width reference 0 and, below, length increment 1: widths are stored as they are, lengths as
    // their excess over min_length.
    s5[35] = 0;
    s5[36] = static_cast<unsigned char>(width_bits);
    put_be(s5, 37, min_length, 4);
    s5[41] = 1;
    put_be(s5, 42, lengths.back(), 4);
    s5[46] = static_cast<unsigned char>(length_bits);
    s5[47] = static_cast<unsigned char>(order);
    s5[48] = static_cast<unsigned char>(octets);

    // The order is fixed: first values, minimum, then group references, widths, lengths and data,
    // each of these four lists padded to a whole octet.
    bit_writer w;
    for (unsigned i = 0; i < order; ++i) w.put(sign_magnitude_of(n > i ? y[i] : 0, octets), 8 * octets);
    w.put(sign_magnitude_of(minimum, octets), 8 * octets);
    for (std::uint64_t ref : refs) w.put(ref, ref_bits);
    w.pad();
    for (std::uint64_t width : widths) w.put(width, width_bits);
    w.pad();
    // With min_length 10 a last group of 4 wraps to a huge number and is written as 0; a last
    // group too long for length_bits is written as 0 too.
    for (std::size_t len : lengths) w.put(len - min_length > max_scaled ? 0 : len - min_length, length_bits);
    w.pad();
    for (std::size_t g = 0, at = 0; g < lengths.size(); at += lengths[g], ++g)
        for (std::size_t i = at; i < at + lengths[g]; ++i) w.put(x[i] - refs[g], static_cast<unsigned>(widths[g]));
    w.pad();
    f.section7.assign(5, 0);
    f.section7.insert(f.section7.end(), w.data().begin(), w.data().end());
    // Set after the insertion, as the length counts the 5 header octets and the data.
    put_be(f.section7, 0, f.section7.size(), 4);
    f.section7[4] = 7;
    return f;
}

// The edition 2 message `message` with its (one field's) sections 5 and 7
// replaced, and its total length set anew.
inline bytes splice_field(const bytes& message, const complex_field& f) {
    // Section 0 has a fixed 16 octets and no section number, so it is copied before the walk.
    bytes out(message.begin(), message.begin() + 16);
    std::size_t at = 16;
    while (at + 4 <= message.size() && std::memcmp(message.data() + at, "7777", 4) != 0) {
        std::size_t len = 0;
        for (int i = 0; i < 4; ++i) len = len << 8 | message[at + static_cast<std::size_t>(i)];
        const unsigned number = message[at + 4];
        if (number == 5) out.insert(out.end(), f.section5.begin(), f.section5.end());
        else if (number == 7) out.insert(out.end(), f.section7.begin(), f.section7.end());
        else out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
                        message.begin() + static_cast<std::ptrdiff_t>(at + len));
        // Steps by the old section's length, even where a replacement of another size was written.
        at += len;
    }
    out.insert(out.end(), {'7', '7', '7', '7'});
    put_be(out, 8, out.size(), 8);
    return out;
}

}  // namespace edp::test

#endif
