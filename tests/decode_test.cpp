// The decoder of values on hand-built sections: the arithmetic of simple
// packing, the bitmaps, the buffer contract, and every hostile input it
// must refuse. The packings' agreement with the reference decoder is the
// oracle's (decode_oracle.cpp); here are the cases it cannot write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "complex_encoder.h"
#include "decode/decode.h"
#include "decode/octets.h"
#include "decode/unpack.h"
#include "fixtures.h"

namespace {

using edp::decode::status;
using edp::test::bit_writer;
using edp::test::bytes;
using edp::test::put_be;
using edp::test::sign_magnitude_of;

edp::decode::span of(const bytes& b) { return {b.data(), b.size()}; }

bytes section(unsigned number, std::size_t length) {
    bytes s(length, 0);
    put_be(s, 0, length, 4);
    s[4] = static_cast<unsigned char>(number);
    return s;
}

// The sections of one edition 2 field, owned; each in a block of its own
// exact size, so a read past one is the address sanitizer's to catch.
struct field2 {
    bytes s3 = section(3, 72), s5, s6, s7, earlier;
    edp::decode::grib2_field_sections spans() const {
        return {of(s3), of(s5), s6.empty() ? edp::decode::span{} : of(s6), of(s7),
                earlier.empty() ? edp::decode::span{} : of(earlier)};
    }
};

// Template 5.0 of `width` bits with R, E, D, for the integers x over
// `points` points.
field2 simple(const std::vector<std::uint32_t>& x, unsigned width, float r, int e, int d, std::size_t points = 0) {
    field2 f;
    put_be(f.s3, 6, points != 0 ? points : x.size(), 4);
    f.s5 = section(5, 21);
    put_be(f.s5, 5, x.size(), 4);
    std::uint32_t bits;
    std::memcpy(&bits, &r, 4);
    put_be(f.s5, 11, bits, 4);
    put_be(f.s5, 15, sign_magnitude_of(e, 2), 2);
    put_be(f.s5, 17, sign_magnitude_of(d, 2), 2);
    f.s5[19] = static_cast<unsigned char>(width);
    bit_writer w;
    for (std::uint32_t v : x) w.put(v, width);
    f.s7 = section(7, 5) ;
    f.s7.insert(f.s7.end(), w.data().begin(), w.data().end());
    put_be(f.s7, 0, f.s7.size(), 4);
    return f;
}

// A section 6 of indicator 0 with the bitmap `marks` ('1' a value, '0' none).
bytes bitmap(const std::string& marks) {
    bit_writer w;
    for (char c : marks) w.put(c == '1', 1);
    bytes s = section(6, 6);
    s.insert(s.end(), w.data().begin(), w.data().end());
    put_be(s, 0, s.size(), 4);
    return s;
}

std::vector<double> decode(const field2& f, edp::decode::result* r) {
    const edp::decode::result counted = edp::decode::value_count(f.spans());
    std::vector<double> out(counted.ok() ? counted.count : 0);
    *r = counted.ok() ? edp::decode::decode_values(f.spans(), out.data(), out.size()) : counted;
    return out;
}

TEST(Decode, SimplePackingIsThePlainFormulaInDouble) {
    // (R + X * 2^E) * 10^-D, computed in that order in double.
    struct scale {
        float r;
        int e, d;
    };
    for (const scale& s : {scale{1.5f, 1, 1}, scale{-273.15f, -7, 0}, scale{1e-3f, 3, -2}, scale{5e4f, -12, 5}}) {
        const std::vector<std::uint32_t> x = {0, 1, 5, 7, 3};
        const field2 f = simple(x, 3, s.r, s.e, s.d);
        edp::decode::result r;
        const std::vector<double> got = decode(f, &r);
        ASSERT_TRUE(r.ok()) << r.text;
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_EQ(got[i], (static_cast<double>(s.r) + x[i] * std::ldexp(1.0, s.e)) * std::pow(10.0, -s.d));
    }
}

TEST(Decode, FastUnpackingEqualsItsPlainTwin) {
    // Every width from every bit offset of an octet, long enough to take
    // the wide loads and the tail.
    const bytes data = edp::test::random_bytes(600, 42);
    const edp::decode::scaling s = edp::decode::make_scaling(-3.25, -5, 1);
    for (unsigned width = 1; width <= 32; ++width) {
        for (unsigned offset = 0; offset < 8; ++offset) {
            const std::size_t n = (data.size() * 8 - offset) / width;
            std::vector<double> fast(n), plain(n);
            edp::decode::unpack_scaled(data.data(), data.size(), offset, width, n, s, fast.data());
            edp::decode::unpack_scaled_plain(data.data(), offset, width, n, s, plain.data());
            ASSERT_EQ(fast, plain) << "width " << width << " offset " << offset;
        }
    }
}

TEST(Decode, IbmFloatingPoint) {
    struct ibm {
        std::uint32_t bits;
        double value;
    };
    for (const ibm& c : {ibm{0x42640000, 100.0}, ibm{0xC276A000, -118.625}, ibm{0x41100000, 1.0},
                         ibm{0x00000000, 0.0}, ibm{0x3F800000, 0.03125}, ibm{0x7FFFFFFF, 0xFFFFFF * std::ldexp(1.0, 4 * 63 - 24)}}) {
        unsigned char b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(c.bits >> (24 - 8 * i));
        EXPECT_EQ(edp::decode::ibm32(b), c.value) << std::hex << c.bits;
    }
}

TEST(Decode, ConstantFieldNeedsNoData) {
    field2 f = simple({}, 0, 12.5f, 0, 1, 4);
    put_be(f.s5, 5, 4, 4);
    edp::decode::result r;
    const std::vector<double> got = decode(f, &r);
    ASSERT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(got, std::vector<double>(4, 12.5 * 0.1));
}

TEST(Decode, BitmapsPutNaNWhereNoValueIs) {
    const std::vector<std::uint32_t> x = {1, 2, 3};
    // Indicator 0: the bitmap follows; 254: the one given as in force.
    field2 here = simple(x, 4, 0.0f, 0, 0, 6);
    here.s6 = bitmap("100110");
    field2 reused = simple(x, 4, 0.0f, 0, 0, 6);
    reused.s6 = section(6, 6);
    reused.s6[5] = 254;
    reused.earlier = bitmap("100110");
    for (const field2* f : {&here, &reused}) {
        edp::decode::result r;
        const std::vector<double> got = decode(*f, &r);
        ASSERT_TRUE(r.ok()) << r.text;
        ASSERT_EQ(got.size(), 6u);
        EXPECT_EQ(got[0], 1);
        EXPECT_TRUE(std::isnan(got[1]) && std::isnan(got[2]) && std::isnan(got[5]));
        EXPECT_EQ(got[3], 2);
        EXPECT_EQ(got[4], 3);
    }
    // Indicator 255: none applies.
    field2 none = simple(x, 4, 0.0f, 0, 0);
    none.s6 = section(6, 6);
    none.s6[5] = 255;
    edp::decode::result r;
    EXPECT_EQ(decode(none, &r), (std::vector<double>{1, 2, 3}));
}

TEST(Decode, BufferContract) {
    const field2 f = simple({1, 2, 3, 4, 5}, 8, 0.0f, 0, 0);
    const edp::decode::result counted = edp::decode::value_count(f.spans());
    ASSERT_TRUE(counted.ok());
    EXPECT_EQ(counted.count, 5u);
    double small[4] = {-1, -1, -1, -1};
    edp::decode::result r = edp::decode::decode_values(f.spans(), small, 4);
    EXPECT_EQ(r.status, status::buffer_too_small);
    EXPECT_EQ(r.count, 5u);
    EXPECT_EQ(small[0], -1);  // nothing written
    r = edp::decode::decode_values(f.spans(), static_cast<double*>(nullptr), 0);
    EXPECT_EQ(r.status, status::buffer_too_small);
    EXPECT_EQ(r.count, 5u);
    // The float form rounds each double to nearest.
    const field2 g = simple({1, 2, 3}, 8, 0.1f, -3, 1);
    std::vector<double> d(3);
    std::vector<float> fl(3);
    ASSERT_TRUE(edp::decode::decode_values(g.spans(), d.data(), 3).ok());
    ASSERT_TRUE(edp::decode::decode_values(g.spans(), fl.data(), 3).ok());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fl[i], static_cast<float>(d[i]));
}

// Each hostile field is refused with its status and a text naming what
// failed; nothing is read outside the sections (the sanitizer build runs
// these).
TEST(Decode, HostileFieldsAreRefused) {
    struct hostile {
        const char* name;
        field2 f;
        status want;
        const char* text;  // a part of the error text
    };
    std::vector<hostile> cases;
    const std::vector<std::uint32_t> x = {1, 2, 3, 4, 5, 6, 7, 8};
    {
        field2 f = simple(x, 12, 0.0f, 0, 0);
        f.s7.resize(f.s7.size() - 2);
        put_be(f.s7, 0, f.s7.size(), 4);
        cases.push_back({"data shorter than its values", f, status::truncated, "fewer than 8 values"});
    }
    {
        field2 f = simple(x, 12, 0.0f, 0, 0);
        f.s7.pop_back();  // the stated length now passes the span
        cases.push_back({"section longer than its span", f, status::truncated, "section 7 states"});
    }
    {
        field2 f = simple(x, 12, 0.0f, 0, 0);
        f.s5[19] = 40;
        cases.push_back({"bits per value past 32", f, status::unsupported, "40 bits, past 32"});
    }
    {
        field2 f = simple(x, 12, 0.0f, 0, 0);
        put_be(f.s5, 9, 7, 2);
        cases.push_back({"unknown template", f, status::unsupported, "template 5.7 is not decoded"});
    }
    {
        field2 f = simple(x, 12, 0.0f, 0, 0);
        f.s6 = section(6, 6);
        f.s6[5] = 17;
        cases.push_back({"predefined bitmap", f, status::predefined_bitmap, "predefined bitmap 17"});
    }
    {
        field2 f = simple(x, 12, 0.0f, 0, 0, 10);
        f.s6 = bitmap("1111111011");  // 9 ones for 8 values
        cases.push_back({"bitmap with more ones than values", f, status::malformed, "marks 9 points"});
    }
    {
        field2 f = simple(x, 12, 0.0f, 0, 0, 10);
        f.s6 = bitmap("1111100011");  // 7 ones for 8 values
        cases.push_back({"bitmap with fewer ones than values", f, status::malformed, "marks 7 points"});
    }
    {
        field2 f = simple(x, 12, 0.0f, 0, 0, 1000);
        f.s6 = bitmap("11111111");
        cases.push_back({"bitmap shorter than the grid", f, status::truncated, "fewer than the grid's 1000"});
    }
    {
        field2 f = simple(x, 12, 0.0f, 0, 0, 10);
        f.s6 = section(6, 6);
        f.s6[5] = 254;
        cases.push_back({"indicator 254 with no bitmap before", f, status::truncated, "indicator 254"});
    }
    {
        field2 f = simple(x, 12, 0.0f, 0, 0, 9);
        cases.push_back({"values and points differ without bitmap", f, status::malformed, "8 values for the grid's 9"});
    }
    {
        field2 f = simple(x, 12, 0.0f, 0, 0);
        f.s5.resize(15);
        put_be(f.s5, 0, 15, 4);
        cases.push_back({"section 5 cut inside its template", f, status::truncated, "too short for template 5.0"});
    }
    // Complex packing with spatial differencing, from the tests' encoder,
    // then broken.
    auto spatial = [](unsigned order) {
        std::vector<std::int64_t> y(200);
        for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::int64_t>((i * 37) % 101 + i);
        const auto c = edp::test::encode_spatial(y, 0.0f, 0, 0, order, 3, 9);
        field2 f;
        put_be(f.s3, 6, y.size(), 4);
        f.s5 = c.section5;
        f.s7 = c.section7;
        return f;
    };
    {
        field2 f = spatial(2);
        f.s7.resize(f.s7.size() - 3);
        put_be(f.s7, 0, f.s7.size(), 4);
        cases.push_back({"complex data cut short", f, status::truncated, "ends inside group"});
    }
    {
        field2 f = spatial(1);
        f.s5[35] = 30;  // every group's width now 30 and more: past 32 for some
        cases.push_back({"group width past 32 bits", f, status::malformed, "past 32"});
    }
    {
        field2 f = spatial(2);
        put_be(f.s5, 42, 500, 4);  // the last group longer than the values left
        cases.push_back({"groups holding more than the values", f, status::malformed, "more than the 200 values"});
    }
    {
        field2 f = spatial(2);
        f.s5[47] = 3;
        cases.push_back({"spatial differencing of order 3", f, status::unsupported, "order 3"});
    }
    {
        field2 f = spatial(1);
        put_be(f.s5, 31, 0, 4);
        cases.push_back({"no groups", f, status::malformed, "0 groups"});
    }
    {
        field2 f = spatial(1);
        f.s5[46] = 0;  // lengths of 0 bits: every group of the reference length
        put_be(f.s5, 37, 0, 4);
        cases.push_back({"empty groups", f, status::malformed, "is empty"});
    }
    for (const hostile& c : cases) {
        edp::decode::result r;
        decode(c.f, &r);
        EXPECT_EQ(r.status, c.want) << c.name << ": " << r.text;
        EXPECT_NE(std::string(r.text).find(c.text), std::string::npos) << c.name << ": " << r.text;
    }
}

TEST(Decode, SpatialDifferencingUndoneOverThePointsPresent) {
    // The tests' encoder and the decoder agree on random walks of both
    // orders; the oracle holds both to the reference decoder.
    for (unsigned order : {1u, 2u}) {
        std::mt19937 gen(order);
        std::vector<std::int64_t> y(3000);
        std::int64_t at = 1 << 20;
        for (auto& v : y) v = at += static_cast<std::int64_t>(gen() % 2001) - 1000;
        const auto c = edp::test::encode_spatial(y, 10.0f, -2, 1, order, 1, order);
        field2 f;
        put_be(f.s3, 6, y.size(), 4);
        f.s5 = c.section5;
        f.s7 = c.section7;
        edp::decode::result r;
        const std::vector<double> got = decode(f, &r);
        ASSERT_TRUE(r.ok()) << r.text;
        for (std::size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ(got[i], (10.0 + static_cast<double>(y[i]) * 0.25) * 0.1) << "order " << order << " at " << i;
    }
}

TEST(Decode, CodecStreamsThatAreNotTheirFormatAreRefused) {
    for (unsigned t : {40u, 41u, 42u}) {
        field2 f = simple({1, 2, 3, 4}, 8, 0.0f, 0, 0);
        f.s5.resize(25);
        put_be(f.s5, 0, 25, 4);
        put_be(f.s5, 9, t, 2);
        f.s5[22] = 32;  // CCSDS block size
        put_be(f.s5, 23, 128, 2);
        if (t == 42) {
            // Any bits are a CCSDS stream: none at all is the one that is
            // not, holding fewer samples than the field's values.
            f.s7.resize(5);
            put_be(f.s7, 0, 5, 4);
        }
        edp::decode::result r;
        decode(f, &r);
        EXPECT_TRUE(r.status == status::codec_failed || r.status == status::codec_not_built)
            << "template 5." << t << ": " << edp::decode::status_name(r.status) << ": " << r.text;
        EXPECT_NE(std::string(r.text).find("5.4"), std::string::npos) << r.text;
    }
}

TEST(Decode, Edition1SimplePackingWithBitmap) {
    // PDS with D = -1, a 2x3 grid, a bitmap, simple packing of 4 bits.
    bytes pds(28, 0);
    put_be(pds, 0, 28, 3);
    pds[7] = 0xC0;
    put_be(pds, 26, sign_magnitude_of(-1, 2), 2);
    bytes gds(32, 0);
    put_be(gds, 0, 32, 3);
    gds[4] = 255;
    put_be(gds, 6, 2, 2);
    put_be(gds, 8, 3, 2);
    bytes bms = {0, 0, 7, 2, 0, 0, 0xB4};  // 101101, 2 bits unused
    bytes bds = {0, 0, 14, 0, 0x80, 0x01, 0x42, 0x64, 0, 0, 4, 0x12, 0x34, 0};
    bds[3] = 8;  // 8 unused bits at the end
    const edp::decode::grib1_field_sections f{of(pds), of(gds), of(bms), of(bds)};
    std::vector<double> out(6);
    const edp::decode::result r = edp::decode::decode_values(f, out.data(), out.size());
    ASSERT_TRUE(r.ok()) << r.text;
    // E = -1 (sign and magnitude 0x8001), R = 100 (IBM 0x42640000).
    const double want[] = {(100 + 1 * 0.5) * 10, NAN, (100 + 2 * 0.5) * 10, (100 + 3 * 0.5) * 10, NAN, (100 + 4 * 0.5) * 10};
    for (int i = 0; i < 6; ++i) {
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(out[i])) << i;
        else EXPECT_EQ(out[i], want[i]) << i;
    }
    bytes predefined = bms;
    predefined[5] = 3;
    const edp::decode::grib1_field_sections g{of(pds), of(gds), of(predefined), of(bds)};
    EXPECT_EQ(edp::decode::value_count(g).status, status::predefined_bitmap);
}

}  // namespace
