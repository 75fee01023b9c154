/*
 * Checks unpackbits, which extracts a big-endian bit field from a byte array, in three ways. A
 * table of hand-worked fields pins down the bit numbering, a sweep over random bytes compares it
 * with a bit-by-bit reference, and a last test gives it heap blocks that end with the field. Bit 0
 * is the top bit of the first byte throughout.
 */
#include "scan/unpackbits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "matchers.h"
#include "reference.h"

namespace {

using edp::unpackbits;

struct field_case {
    const char* name;
    std::vector<unsigned char> data;
    std::int32_t bitoffset;
    std::int32_t width;
    std::uint32_t expected;
};
// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of its raw
// bytes.
void PrintTo(const field_case& c, std::ostream* os) { *os << c.name; }


class UnpackbitsCases : public ::testing::TestWithParam<field_case> {};

TEST_P(UnpackbitsCases, ExtractsTheField) {
    const field_case& c = GetParam();
    // Starts with a nonzero pattern, so that a result merged into old bits, or never written,
    // would show.
    std::uint32_t out = 0xDEADBEEF;
    unpackbits(c.data.data(), &out, c.bitoffset, c.width);
    EXPECT_EQ(out, c.expected);
}

// For example, 0xB4 is 10110100, and three bits from offset 2 are 110, or 6.
INSTANTIATE_TEST_SUITE_P(
    Table, UnpackbitsCases,
    ::testing::Values(
        field_case{"magic", {'G', 'R', 'I', 'B'}, 0, 32, 0x47524942u},
        field_case{"whole_byte_k", {0x11, 0x22, 0x33, 0x44}, 16, 8, 0x33},
        field_case{"grib1_length", {0x00, 0x00, 0x00, 0x64}, 8, 24, 100},
        field_case{"inside_one_byte", {0xB4}, 2, 3, 6},
        field_case{"across_two_bytes", {0xAB, 0xCD}, 4, 12, 0xBCD},
        field_case{"spans_five_bytes", {0x00, 0x00, 0x00, 0x0F, 0xF0}, 4, 32, 255},
        field_case{"top_bit", {0x80}, 0, 1, 1},
        field_case{"bottom_bit", {0x01}, 7, 1, 1},
        field_case{"all_ones_32_unaligned", {0x0F, 0xFF, 0xFF, 0xFF, 0xF0}, 4, 32, 0xFFFFFFFFu},
        field_case{"zero_among_ones", {0xFE, 0x7F}, 7, 2, 0}),
    edp::test::case_name);

// The fixed seed makes a failure repeatable. Offsets go up to 128 - width, so the last field of
// each width ends exactly at the end of the 16 bytes.
TEST(Unpackbits, AgreesWithBitByBitForEveryOffsetAndWidth) {
    std::mt19937 gen(2026);
    std::vector<unsigned char> data(16);
    for (int round = 0; round < 50; ++round) {
        for (auto& b : data) b = static_cast<unsigned char>(gen());
        for (std::int32_t width = 1; width <= 32; ++width)
            for (std::int32_t offset = 0; offset + width <= 16 * 8; ++offset) {
                std::uint32_t out;
                unpackbits(data.data(), &out, offset, width);
                ASSERT_EQ(out, edp::test::reference_unpackbits(data.data(), offset, width))
                    << "offset " << offset << " width " << width;
            }
    }
}

TEST(Unpackbits, ReadsNoByteBeyondTheField) {
    // A field that ends on a byte boundary must not touch the next byte: the
    // heap block ends exactly there, so a sanitizer or valgrind would see it.
    for (std::int32_t width = 1; width <= 32; ++width)
        for (std::int32_t offset = 0; offset < 8; ++offset) {
            // Rounds up to whole bytes: offset 7 and width 32 end at bit 39 and need 5 bytes.
            const std::size_t bytes = static_cast<std::size_t>((offset + width + 7) / 8);
            std::unique_ptr<unsigned char[]> block(new unsigned char[bytes]);
            for (std::size_t i = 0; i < bytes; ++i) block[i] = 0xFF;
            std::uint32_t out;
            unpackbits(block.get(), &out, offset, width);
            // Width 32 is set apart because shifting a 32-bit value by 32 is undefined.
            EXPECT_EQ(out, width == 32 ? 0xFFFFFFFFu : (1u << width) - 1);
        }
}

}  // namespace
