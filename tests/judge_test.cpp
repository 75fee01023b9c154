// judge_message: the one answer to whether a message starts at a position,
// which the scan's judge, the check's gaps and a sidecar's offsets share.
// What each kind of head makes of it, and the reads it makes.
#include "scan/judge_message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"

namespace edp::test {
namespace {

// The octets of `file`, each read counted; a read that touches `fails_at`
// fails.
struct file_octets {
    const bytes* file;
    std::int64_t fails_at = -1;
    int reads = 0;

    static octets_read read(void* context, std::uint64_t at, std::size_t size,
                            unsigned char* into) noexcept {
        auto& self = *static_cast<file_octets*>(context);
        ++self.reads;
        if (self.fails_at >= 0 && at <= static_cast<std::uint64_t>(self.fails_at) &&
            static_cast<std::uint64_t>(self.fails_at) < at + size)
            return octets_read::failed;
        if (at > self.file->size() || size > self.file->size() - at) return octets_read::ends;
        std::memcpy(into, self.file->data() + at, size);
        return octets_read::whole;
    }
};

struct judge_case {
    const char* name;
    bytes file;
    std::int64_t pos;
    message_state state;
    std::int32_t edition;
    std::uint64_t length;
    std::int64_t fails_at = -1;
};

bytes cut(const bytes& b, std::size_t size) { return bytes(b.begin(), b.begin() + size); }

bytes without_end(bytes b) {
    b[b.size() - 1] = '8';
    return b;
}

std::vector<judge_case> judge_cases() {
    const bytes m2 = grib2(100);
    const bytes m1 = grib1(60);
    const bytes large = grib1_large(0x800000 * 2, true, true);
    bytes large_zero = grib1_large(3000);
    // No unit stated, and a section 4 whose unused octets take the 4 of
    // the trailer: a total of 0, which no message has.
    large_zero[4] = 0x80;
    large_zero[5] = 0;
    large_zero[6] = 0;
    return {
        {"edition_2", filler(5) + m2, 5, message_state::message, 2, 100},
        {"edition_1", m1 + m2, 0, message_state::message, 1, 60},
        {"large_edition_1", large, 0, message_state::message, 1, large.size()},
        {"no_grib", filler(40), 0, message_state::not_grib, 0, 0},
        {"edition_3", indicator1(40, 3) + filler(40), 0, message_state::not_grib, 0, 0},
        {"cut_before_its_edition", text("GRIB") + bytes{0, 0}, 0, message_state::past_end, 0, 0},
        {"four_octets_not_grib", text("GRIX") + bytes{0, 0}, 0, message_state::not_grib, 0, 0},
        {"cut_before_its_length", cut(m2, 12), 0, message_state::past_end, 2, 0},
        {"large_cut_before_section_4", cut(large, 40), 0, message_state::past_end, 1, 0},
        {"large_stating_nothing", large_zero, 0, message_state::impossible, 1, 0},
        {"too_short_for_edition_2", indicator2(19) + filler(30), 0, message_state::impossible, 2,
         19},
        {"too_short_for_edition_1", indicator1(11) + filler(30), 0, message_state::impossible, 1,
         11},
        {"past_the_end", cut(m2, 99), 0, message_state::past_end, 2, 100},
        {"past_any_file", indicator2(40, 2, 0x80000000u) + filler(30), 0, message_state::past_end,
         2, std::uint64_t{0x80000000u} << 32 | 40},
        {"no_end", without_end(m2), 0, message_state::no_end, 2, 100},
        {"head_unreadable", m2, 0, message_state::failed, 0, 0, 3},
        {"trailer_unreadable", m2, 0, message_state::failed, 2, 100, 98},
    };
}

class JudgeMessage : public ::testing::TestWithParam<judge_case> {};

TEST_P(JudgeMessage, SaysWhatTheOctetsMake) {
    const judge_case& c = GetParam();
    file_octets from{&c.file, c.fails_at};
    const judged_message got = judge_message({&file_octets::read, &from}, c.pos);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.edition, c.edition);
    EXPECT_EQ(got.length, c.length);
}

INSTANTIATE_TEST_SUITE_P(Heads, JudgeMessage, ::testing::ValuesIn(judge_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// Octets 1-8, then the trailer; edition 2 reads octets 9-16 apart; a head
// that settles the answer reads no trailer.
TEST(JudgeMessageReads, EachOnlyWhenTheAnswerIsOpen) {
    const bytes m1 = grib1(60);
    const bytes m2 = grib2(100);
    const bytes short1 = indicator1(11) + filler(30);
    const struct {
        const bytes* file;
        int reads;
    } cases[] = {{&m1, 2}, {&m2, 3}, {&short1, 1}};
    for (const auto& c : cases) {
        file_octets from{c.file};
        judge_message({&file_octets::read, &from}, 0);
        EXPECT_EQ(from.reads, c.reads);
    }
}

}  // namespace
}  // namespace edp::test
