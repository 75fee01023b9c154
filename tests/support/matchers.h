// Comparison and printing of scan results for GoogleTest, and the names of
// the cases of a table.
#ifndef EDPROBE_TESTS_MATCHERS_H
#define EDPROBE_TESTS_MATCHERS_H

#include <ostream>
#include <string>

#include "scan/message.h"

namespace edp {

inline bool operator==(const message& a, const message& b) {
    return a.edition == b.edition && a.start == b.start && a.length == b.length;
}
inline bool operator!=(const message& a, const message& b) { return !(a == b); }

inline void PrintTo(const message& m, std::ostream* os) {
    *os << "{edition " << m.edition << ", start " << m.start << ", length " << m.length << "}";
}

inline message found(std::int32_t edition, std::int64_t start, std::uint64_t length) {
    message m;
    m.edition = edition;
    m.start = start;
    m.length = length;
    return m;
}
inline message none() { return message{}; }

namespace test {
// Names each case of a table by its `name` member, for the last argument of
// INSTANTIATE_TEST_SUITE_P.
struct case_namer {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};
inline constexpr case_namer case_name{};
}  // namespace test

}  // namespace edp

#endif
