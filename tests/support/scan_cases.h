// Tables of files and the message the locator must find in them: the case
// type, the parameterised test that runs them (defined in
// locatemsg_test.cpp) and probing a byte sequence through a file.
#ifndef EDPROBE_TESTS_SCAN_CASES_H
#define EDPROBE_TESTS_SCAN_CASES_H

#include <gtest/gtest.h>

#include <ostream>

#include "fixtures.h"
#include "matchers.h"
#include "scan/probefile.h"

namespace edp::test {

struct scan_case {
    const char* name;
    bytes file;
    message expected;
};
inline void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

// Instantiate with a table of scan_case; each case is probed as a file and
// held to the reference model too.
class LocatorCases : public ::testing::TestWithParam<scan_case> {};

// What probefile finds in a file holding `content`.
inline message probe_bytes(const bytes& content) {
    temp_dir dir;
    const probe_result r = probefile(dir.write("case.bin", content).c_str());
    EXPECT_EQ(r.open_error, 0);
    return r.found;
}

}  // namespace edp::test

#endif
