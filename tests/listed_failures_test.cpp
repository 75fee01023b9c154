// The failed candidates a listing's scan reports (message_scan::
// watch_failures, listed_failures): the same, figures and text, as the
// check's truncated and no_end problems, over every search form, chunking
// and form of source; and the messages the same as without watching.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check.h"
#include "fixtures.h"
#include "section_fixtures.h"
#include "scan/scan_reads.h"
#include "scan/search_forms.h"
#include "sources.h"

namespace edp::test {
namespace {

// The check's truncated and no_end problems, as text.
std::vector<std::string> checked(const bytes& file) {
    std::vector<check_problem> all;
    source from = source::memory(file.data(), file.size());
    EXPECT_EQ(check_file(from, collect_into(all)).error, 0);
    std::vector<std::string> out;
    for (const check_problem& p : all)
        if (p.kind == problem_kind::truncated || p.kind == problem_kind::no_end)
            out.push_back(problem_text(p));
    return out;
}

struct listed {
    std::vector<message> messages;
    std::vector<std::string> failures;
    int error = 0;
};

// A listing as the tool's makes it: the failures told where each gap ends.
listed list_watched(source from, const search_form* form, chunking pieces) {
    listed out;
    message_scan scan(std::move(from), form, pieces);
    listed_failures failures({[](void* context, const check_problem& p) noexcept {
                                  static_cast<listed*>(context)->failures.push_back(
                                      problem_text(p));
                                  return true;
                              },
                              &out});
    failures.watch(scan);
    for (message m; scan.next(m);) {
        failures.gap_ends(m.start);
        out.messages.push_back(m);
    }
    out.error = scan.error();
    failures.gap_ends(max_position);
    return out;
}

bool same(const std::vector<message>& a, const std::vector<message>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].length != b[i].length || a[i].edition != b[i].edition)
            return false;
    return true;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += "\n  " + l;
    return all;
}

// Every way the listing reads `file` gives the check's failures.
void expect_agreement(const std::string& name, const bytes& file) {
    const std::vector<std::string> want = checked(file);
    const listing_result plain = list_all(source::memory(file.data(), file.size()));
    for (const search_form* form : available_search_forms()) {
        for (const chunking& pieces : all_chunkings()) {
            const std::string where = name + " (" + form->name + ", chunk " +
                                      std::to_string(pieces.first) + ")";
            std::vector<std::pair<std::string, listed>> got;
            got.emplace_back("memory",
                             list_watched(source::memory(file.data(), file.size()), form, pieces));
            for (bool tell_size : {true, false}) {
                counting_reader r{&file};
                got.emplace_back(tell_size ? "reader" : "reader, no size",
                                 list_watched(r.as_source(tell_size), form, pieces));
            }
            arriving_reader a(file, 7);
            got.emplace_back("arriving", list_watched(a.as_source(), form, pieces));
            for (const auto& [how, g] : got) {
                EXPECT_EQ(g.error, 0) << where << " " << how;
                EXPECT_TRUE(same(g.messages, plain.messages)) << where << " " << how;
                EXPECT_EQ(g.failures, want) << where << " " << how << ": got" << joined(g.failures)
                                            << "\nwant" << joined(want);
            }
        }
    }
}

bytes m2() { return grib2(200); }
bytes m1() { return grib1(150); }

TEST(ListedFailures, AreTheChecksOwn) {
    struct named {
        std::string name;
        bytes file;
    };
    bytes wrong_total = m2();
    set_octets(wrong_total, 13, 190, 4);
    std::vector<named> cases = {
        {"sound", m2() + m1() + m2()},
        {"junk_only_between", m2() + filler(100) + m1()},
        {"truncated_last", m2() + head(m1(), 50)},
        {"cut_then_another", m2() + head(m2(), 70) + m1()},
        {"repeated_with_wrong_total", m2() + wrong_total + m1()},
        // A failed candidate inside the span of one before it is that one's.
        {"failure_inside_a_failure", m2() + indicator1(60) + filler(10) + indicator1(20) +
                                         filler(60) + indicator1(16) + filler(20) + m1()},
        // Several that stand apart, none a message, with no "7777" near.
        {"failures_apart", filler(30) + indicator1(12) + filler(40) + indicator2(24) +
                               filler(30) + indicator1(14) + filler(3) + m1()},
        {"only_a_cut_message", head(m2(), 120)},
        {"cut_large_edition1", m2() + head(grib1_large(5000), 3000)},
        {"length_too_short", m2() + indicator1(4) + filler(20) + m1()},
        // Past a truncated one, nothing more in its gap; after a message
        // inside its span, the next gap is told again.
        {"message_inside_a_truncated_span", m2() + indicator1(100000) + filler(20) + m1() +
                                                indicator2(30) + filler(50)},
        // A failure whose span ends at 113 opens the search there, and a
        // "7777" at 584 ends its stretch at 625; the next failure, at 614,
        // lies in the stretch's last block, and its span covers the
        // message at 637, past the stretch's end: the search goes on at
        // 625, not past the block.
        {"message_past_a_stretch_in_a_failed_span",
         filler(43) + indicator1(70) + filler(62) + filler(471) + text("7777") + filler(26) +
             indicator1(70) + filler(15) + grib1(70) + filler(40)},
    };
    for (std::size_t tail = 1; tail <= 10; ++tail)
        cases.push_back({"cut_at_" + std::to_string(tail) + "_octets", m2() + head(m1(), tail)});
    // At chunk edges: the first chunk's size and the small chunkings'.
    for (std::size_t edge : {std::size_t{100}, std::size_t{4099}, chunk_size}) {
        bytes file = placed(edge + 300, 0, m2());
        put(file, edge - 6, indicator1(40));
        put(file, edge + 100, head(m1(), 60));
        cases.push_back({"at_edge_" + std::to_string(edge), file});
    }
    for (const named& c : cases) expect_agreement(c.name, c.file);
}

// Crowds of candidates, far trailers read ahead among them, and random
// bytes with candidates planted everywhere, between messages.
TEST(ListedFailures, AreTheChecksOwnInCrowds) {
    bytes crowd;
    for (int i = 0; i < 300; ++i) crowd = std::move(crowd) + indicator1(12) + filler(4);
    expect_agreement("crowded_in_chunk", m2() + crowd + m1());
    // Candidates whose trailers lie past the chunk: read ahead in groups.
    bytes far = m2();
    for (int i = 0; i < 200; ++i) far = std::move(far) + indicator1(40000 + 8 * i) + filler(24);
    expect_agreement("far_trailers", far + filler(60000) + m1());
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const bytes noise = planted_candidates(20000, seed, 8, 300);
        expect_agreement("planted_" + std::to_string(seed), m2() + noise + m1() + noise);
    }
}

}  // namespace
}  // namespace edp::test
