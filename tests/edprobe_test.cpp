// The exported entry, called as a host calls it: through the shared library.
#include "edprobe.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "matchers.h"

namespace {

using namespace edp::test;

struct export_case {
    const char* name;
    bytes file;
    std::int32_t edition;
};
void PrintTo(const export_case& c, std::ostream* os) { *os << c.name; }


class ExportCases : public ::testing::TestWithParam<export_case> {};

TEST_P(ExportCases, WritesTheEditionAndReturnsZero) {
    temp_dir dir;
    const std::string path = dir.write("f.grb", GetParam().file);
    std::int32_t edition = -1;
    EXPECT_EQ(edprobe(path.c_str(), &edition), 0);
    EXPECT_EQ(edition, GetParam().edition);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExportCases,
    ::testing::Values(export_case{"grib1", grib1(100), 1},
                      export_case{"grib2_behind_a_header", text("TTAA00 EGRR\r\r\n") + grib2(80), 2},
                      export_case{"empty", {}, 0},
                      export_case{"eight_bytes", indicator1(12), 0},
                      export_case{"no_grib", text("plain text, nothing else\n"), 0},
                      // The two readings of the length: an edition 1 message
                      // over 16 MiB counted in units of 120 octets, and an
                      // edition 2 high half that is part of the length.
                      export_case{"grib1_large_convention_18_MB", grib1_large(18000000, true, true), 1},
                      export_case{"grib2_high_half_not_zero", grib2(64, 1), 0}),
    case_name);

TEST(ExportDeathTest, UnopenablePathEndsTheProcessWithStatus1) {
    temp_dir dir;
    const std::string missing = (dir.path() / "no-such-file.grb").string();
    std::int32_t edition = -1;
    EXPECT_EXIT(edprobe(missing.c_str(), &edition), ::testing::ExitedWithCode(1), "");
}

}  // namespace
