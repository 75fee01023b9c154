// The shipped sample files (examples/, written by mkexamples), read octet
// by octet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

#if defined(EDPROBE_EXAMPLES) && !defined(_WIN32)

using edp::test::bytes;

// The sample files are whole messages, section by section as GRIB lays
// them out, so that a decoder reads what the tool finds: GRIB1 sections 0
// to 5, GRIB2 sections 0 to 8 with grid (3.0), product (4.0) and simple
// packing (5.0) templates; the values unpack to 270 K plus the packed
// integers. Read with literal offsets, not the
// scan's own constants.
bytes read_example(const std::string& name) {
    // A file that cannot be opened gives empty bytes, not an error here; the size assertions at
    // the head of each test stop it before any octet is indexed.
    std::ifstream in(std::string(EDPROBE_EXAMPLES) + "/" + name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Folds the octets in from the most significant, so 0, 0, 28 gives 28; up to 8 octets fit. A read
// past the end throws from at() and fails the test.
std::uint64_t big_endian(const bytes& b, std::size_t at, int octets) {
    std::uint64_t v = 0;
    for (int k = 0; k < octets; ++k) v = (v << 8) | b.at(at + static_cast<std::size_t>(k));
    return v;
}

// Both samples hold these twelve values, packed as 3, 5, 8 and so on over a reference of 270.
const std::vector<int> example_values = {273, 275, 278, 280, 276, 279,
                                         282, 284, 280, 283, 285, 287};

TEST(Examples, Grib1HoldsSections0To5) {
    const bytes m = read_example("temperature.grb");
    ASSERT_GE(m.size(), 8u);
    EXPECT_EQ(std::string(m.begin(), m.begin() + 4), "GRIB");
    EXPECT_EQ(m[7], 1);
    const std::size_t total = big_endian(m, 4, 3);
    EXPECT_EQ(total, m.size());
    std::size_t at = 8;
    // Each section opens with its own length in 3 octets, and adding that to `at` finds the next
    // one, so a wrong length misplaces every later check.
    const std::size_t s1 = big_endian(m, at, 3);
    EXPECT_EQ(s1, 28u);
    const unsigned flag = m.at(at + 7);
    EXPECT_EQ(flag, 0xC0u) << "sections 2 and 3 present";
    at += s1;
    const std::size_t s2 = big_endian(m, at, 3);
    EXPECT_EQ(m.at(at + 5), 0) << "latitude/longitude grid";
    const std::size_t ni = big_endian(m, at + 6, 2), nj = big_endian(m, at + 8, 2);
    EXPECT_EQ(ni * nj, example_values.size());
    at += s2;
    const std::size_t s3 = big_endian(m, at, 3);
    EXPECT_EQ(big_endian(m, at + 4, 2), 0u) << "the bit map follows";
    at += s3;
    const std::size_t s4 = big_endian(m, at, 3);
    EXPECT_EQ(s4 % 2, 0u);
    EXPECT_EQ(m.at(at + 3) & 0xF0, 0) << "grid point, simple packing";
    EXPECT_EQ(big_endian(m, at + 4, 2), 0u) << "E";
    // IBM single precision: sign, base-16 exponent excess 64, 24-bit fraction.
    const std::uint64_t ibm = big_endian(m, at + 6, 4);
    // The fraction is scaled by 2^-24 and the sign bit is left out, which suits a reference that
    // is not negative. For 270 the word is 0x4310E000: 0x10E000 / 2^24 * 16^(67 - 64) = 270.
    const double reference = static_cast<double>(ibm & 0xFFFFFF) / 16777216.0 *
                             std::pow(16.0, static_cast<int>((ibm >> 24) & 0x7F) - 64);
    EXPECT_EQ(m.at(at + 10), 8) << "bits per value";
    // With E zero and 8 bits per value, each octet is one packed integer and adds to the reference
    // unscaled.
    for (std::size_t k = 0; k < example_values.size(); ++k)
        EXPECT_EQ(reference + m.at(at + 11 + k), example_values[k]) << k;
    at += s4;
    // Compared up to the end of the file, so octets after the trailer fail too.
    EXPECT_EQ(std::string(m.begin() + static_cast<std::ptrdiff_t>(at), m.end()), "7777");
}

TEST(Examples, Grib2HoldsSections0To8) {
    const bytes file = read_example("forecast.grb2");
    const std::size_t start = 21;  // behind the bulletin heading
    ASSERT_GT(file.size(), start);
    const bytes m(file.begin() + start, file.end());
    EXPECT_EQ(std::string(m.begin(), m.begin() + 4), "GRIB");
    EXPECT_EQ(m[7], 2);
    // The length counts from "GRIB", so it matches only once the heading is cut off.
    EXPECT_EQ(big_endian(m, 8, 8), m.size());
    std::vector<unsigned> numbers;
    std::size_t at = 16, points = 0, values = 0;
    std::uint64_t ieee = 0;
    while (at + 4 <= m.size() && std::string(m.begin() + static_cast<std::ptrdiff_t>(at),
                                             m.begin() + static_cast<std::ptrdiff_t>(at) + 4) != "7777") {
        const std::size_t length = big_endian(m, at, 4);
        // Length and number take 5 octets; a stated length of 0 would keep the loop in place for
        // ever.
        ASSERT_GE(length, 5u);
        const unsigned number = m.at(at + 4);
        numbers.push_back(number);
        if (number == 3) {
            EXPECT_EQ(big_endian(m, at + 12, 2), 0u) << "template 3.0";
            points = big_endian(m, at + 6, 4);
            EXPECT_EQ(big_endian(m, at + 30, 4) * big_endian(m, at + 34, 4), points) << "Ni x Nj";
            EXPECT_EQ(length, 72u);
        } else if (number == 4) {
            EXPECT_EQ(big_endian(m, at + 7, 2), 0u) << "template 4.0";
            EXPECT_EQ(length, 34u);
        } else if (number == 5) {
            values = big_endian(m, at + 5, 4);
            EXPECT_EQ(big_endian(m, at + 9, 2), 0u) << "template 5.0";
            // Kept as raw bits until section 7, which needs both this and the value count from
            // section 5.
            ieee = big_endian(m, at + 11, 4);
            EXPECT_EQ(big_endian(m, at + 15, 2), 0u) << "E";
            EXPECT_EQ(big_endian(m, at + 17, 2), 0u) << "D";
            EXPECT_EQ(m.at(at + 19), 8) << "bits per value";
            EXPECT_EQ(length, 21u);
        } else if (number == 6) {
            EXPECT_EQ(m.at(at + 5), 255) << "no bit map";
        } else if (number == 7) {
            ASSERT_EQ(length, 5 + values);
            float reference;
            const auto bits = static_cast<std::uint32_t>(ieee);
            std::memcpy(&reference, &bits, sizeof reference);
            for (std::size_t k = 0; k < example_values.size(); ++k)
                EXPECT_EQ(reference + m.at(at + 5 + k), example_values[k]) << k;
        }
        at += length;
    }
    // The checks in the loop run only for sections that occur; this one catches a section missing,
    // repeated or out of order.
    EXPECT_EQ(numbers, (std::vector<unsigned>{1, 3, 4, 5, 6, 7}));
    EXPECT_EQ(points, example_values.size());
    EXPECT_EQ(values, example_values.size());
    // Holds only if the loop stopped at a trailer that is the last four octets; running out of
    // data leaves `at` too far on.
    EXPECT_EQ(at + 4, m.size());
}

#endif

}  // namespace
