#include "check/gap.h"

#include "check/bulletin.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "scan/grib.h"
#include "scan/head.h"

namespace edp {

namespace {

using namespace bulletin;

// A BUFR message: "BUFR", its total length in octets 5-7, its edition in
// octet 8 (2 to 4 state the length there), "7777" at its end.
constexpr std::uint32_t bufr_magic = 0x42554652u;
constexpr std::uint64_t bufr_min_length = 8 + trailer_size;
// Edition 1 files are written in units of 120 octets, the unit of a large
// message's length (scan/grib.h): zeros after a message fill its last one.
constexpr std::int64_t padding_unit = static_cast<std::int64_t>(grib1_large_unit);

std::string number(std::int64_t v) { return std::to_string(v); }
std::string number(std::uint64_t v) { return std::to_string(v); }

// What a gap holds, tallied as it is read: for each kind of piece, where
// its first one starts and how many there are.
struct gap_tally {
    struct kind_count {
        std::int64_t first = -1;
        std::int64_t count = 0;
        std::string first_phrase;
    };
    kind_count junk, zeros, wmo, bufr, candidates, framing, frames, padding;
    bool bulletin_mark = false;  // a start or end of bulletin was met
    std::uint32_t holds = 0;

    void note(kind_count& k, std::uint32_t bit, std::int64_t at, std::int64_t count = 1) {
        if (k.first < 0) k.first = at;
        k.count += count;
        holds |= bit;
    }

    // The likeliest reason, in order of first appearance.
    std::string detail() {
        // Line ends and digits are a bulletin's framing only where a
        // heading or a start or end of bulletin says there is one.
        if (framing.count > 0) {
            if (wmo.count > 0 || bulletin_mark) {
                holds |= holds_wmo_heading;
                if (wmo.first < 0 || framing.first < wmo.first) wmo.first = framing.first;
            } else {
                note(junk, holds_junk, framing.first, framing.count);
                junk.first = std::min(junk.first, framing.first);
            }
        }
        // Zeros among junk are junk's.
        if (junk.count > 0 && zeros.count > 0) {
            junk.first = std::min(junk.first, zeros.first);
            zeros = kind_count();
            holds &= ~static_cast<std::uint32_t>(holds_zeros);
        }
        std::vector<std::pair<std::int64_t, std::string>> parts;
        if (candidates.count == 1) parts.emplace_back(candidates.first, candidates.first_phrase);
        if (candidates.count > 1)
            parts.emplace_back(candidates.first, number(candidates.count) +
                                                     " failed messages, the first " +
                                                     candidates.first_phrase);
        if (bufr.count == 1)
            parts.emplace_back(bufr.first, "a BUFR message at " + number(bufr.first));
        if (bufr.count > 1)
            parts.emplace_back(bufr.first,
                               number(bufr.count) + " BUFR messages from " + number(bufr.first));
        if (wmo.count > 0)
            parts.emplace_back(wmo.first, wmo.count == 1
                                              ? std::string("a WMO bulletin heading")
                                              : number(wmo.count) + " WMO bulletin headings");
        else if ((holds & holds_wmo_heading) != 0)
            parts.emplace_back(wmo.first, "the framing of a WMO bulletin");
        if (frames.count > 0)
            parts.emplace_back(frames.first, frames.count == 1
                                                 ? std::string("a count frame")
                                                 : number(frames.count) + " count frames");
        if (padding.count > 0)
            parts.emplace_back(padding.first, "padding to a multiple of 120 octets");
        if (zeros.count > 0) parts.emplace_back(zeros.first, "zeros");
        if (junk.count > 0) parts.emplace_back(junk.first, "junk");
        std::stable_sort(parts.begin(), parts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string text;
        for (const auto& p : parts) text += (text.empty() ? "" : ", ") + p.second;
        return text;
    }
};
// One reading of one gap.
class gap_reader {
public:
    gap_reader(check_reads& reads, const gap_around& around, std::vector<unsigned char>& buffer,
               gap_found& out, problem_sink each)
        : reads_(reads), around_(around), buffer_(buffer), out_(out), each_(each) {}

    // A "GRIB" of edition 1 or 2 at `p` in the gap [.., gap_end), which the
    // scan did not take. Returns where the next piece may start; the
    // candidate's own problem is added to `later`. `head` holds `have`
    // octets from `p`.
    bool candidate(std::int64_t p, std::int64_t gap_end, const unsigned char* head_in_hand,
                   std::size_t have, gap_tally& tally, std::int64_t& next) {
        const judged_message s = reads_.judge(p, {p, head_in_hand, have});
        if (s.state == message_state::failed) return false;
        check_problem problem;
        std::string phrase;
        if (s.state == message_state::not_grib || s.state == message_state::impossible) {
            tally.note(tally.candidates, holds_bad_length, p);
            if (tally.candidates.count == 1)
                tally.candidates.first_phrase =
                    "a \"GRIB\" stating a length too short for a message at " + number(p);
            next = p + 4;
            return true;
        }
        std::int64_t size = unknown_size;
        const failed_candidate failed{p, s.edition, s.length, s.state == message_state::past_end};
        if (failed.past_end) {
            if (!reads_.find_size(size)) return false;
            tally.note(tally.candidates, holds_truncated, p);
            phrase = "a truncated message at " + number(p);
            next = std::max(gap_end, size);
        } else {
            // No "7777" at its end (a whole message there is the scan's).
            const std::int64_t end = p + static_cast<std::int64_t>(s.length);
            phrase = end > gap_end ? "a message cut short at " + number(p)
                                   : "a message without its end section at " + number(p);
            tally.note(tally.candidates, holds_no_end, p);
            next = std::min(end, gap_end);
        }
        problem = failed_candidate_problem(failed, gap_end, size);
        if (tally.candidates.count == 1) tally.candidates.first_phrase = phrase;
        if (each_.take != nullptr) return each_.take(each_.context, problem);
        if (out_.all_kept && out_.candidates.size() < max_kept_candidates) {
            out_.candidates.push_back(std::move(problem));
        } else {
            out_.all_kept = false;
            out_.candidates.clear();
        }
        return true;
    }

    // Whether `b` (with `n` octets in hand) starts a whole BUFR message that
    // ends by `gap_end`; its length in `length`.
    bool bufr_at(std::int64_t p, const unsigned char* b, std::size_t n, std::int64_t gap_end,
                 std::uint64_t& length, bool& ok) {
        ok = true;
        if (n < 8 || field(b, 0, 32) != bufr_magic || b[7] < 2 || b[7] > 4) return false;
        length = field(b, 4, 24);
        if (length < bufr_min_length || static_cast<std::int64_t>(length) > gap_end - p)
            return false;
        unsigned char tail[trailer_size];
        std::size_t count = 0;
        if (!reads_.read(p + static_cast<std::int64_t>(length - trailer_size), tail, trailer_size,
                         count)) {
            ok = false;
            return false;
        }
        return count == trailer_size && is_trailer(tail);
    }

    // The gap from `from` to `to`; see read_gap.
    bool run(std::int64_t from, std::int64_t to) {
        if (from >= to) return true;
        if (buffer_.empty()) buffer_.resize(gap_block + gap_look);
        gap_tally tally;
        std::int64_t buffer_at = from;
        std::size_t buffer_count = 0;
        bool filled = false;
        std::int64_t pos = from;
        while (pos < to) {
            const bool ends_short = filled && buffer_count < buffer_.size();
            if (!filled || pos < buffer_at ||
                (pos + static_cast<std::int64_t>(gap_look) >
                     buffer_at + static_cast<std::int64_t>(buffer_count) &&
                 !ends_short)) {
                std::size_t count = 0;
                if (!reads_.read(pos, buffer_.data(), buffer_.size(), count)) return false;
                buffer_at = pos;
                buffer_count = count;
                filled = true;
                to = std::min(to, reads_.size_max());
                if (pos >= to) break;
            }
            const std::size_t in_buffer = static_cast<std::size_t>(pos - buffer_at);
            const unsigned char* b = buffer_.data() + in_buffer;
            const std::size_t n = buffer_count - in_buffer;  // in hand from pos, past the gap too
            if (n == 0) break;
            // Each piece below ends in the gap, but may need octets past it.
            const auto in_gap = static_cast<std::size_t>(
                std::min<std::int64_t>(to - pos, static_cast<std::int64_t>(n)));
            std::uint64_t length = 0;
            bool ok = true;
            bool mark = false;
            std::int64_t next = pos + 1;
            if ((n >= grib1_indicator_size && announced_edition(b) != 0) ||
                (n >= 4 && n < grib1_indicator_size && field(b, 0, 32) == grib_magic)) {
                // The second: a "GRIB" that the end of the file cuts before
                // its edition.
                if (!candidate(pos, to, b, n, tally, next)) return false;
            } else if (bufr_at(pos, b, n, to, length, ok)) {
                tally.note(tally.bufr, holds_bufr, pos);
                next = pos + static_cast<std::int64_t>(length);
            } else if (!ok) {
                return false;
            } else if (const std::size_t c = count_frame(b, n, pos, after_end())) {
                tally.note(tally.frames, holds_count_frame, pos);
                next = pos + static_cast<std::int64_t>(c);
            } else if (const std::size_t h = heading_line(b, in_gap)) {
                tally.note(tally.wmo, holds_wmo_heading, pos);
                next = pos + static_cast<std::int64_t>(h);
            } else if (const std::size_t f = framing(b, in_gap, mark)) {
                tally.note(tally.framing, 0, pos, static_cast<std::int64_t>(f));
                if (mark) tally.bulletin_mark = true;
                next = pos + static_cast<std::int64_t>(f);
            } else {
                // A run of zeros or of junk, up to the next octet that may
                // start a piece.
                const bool zero = b[0] == 0;
                std::size_t run = 1;
                // Zeros among junk are junk's (gap_tally::detail), so junk
                // runs on over them.
                if (zero)
                    while (run < in_gap && b[run] == 0) ++run;
                else
                    while (run < in_gap && !may_start_piece(b + run, n - run)) ++run;
                if (zero && is_padding(from, pos, run))
                    tally.note(tally.padding, holds_padding, pos, static_cast<std::int64_t>(run));
                else if (zero)
                    tally.note(tally.zeros, holds_zeros, pos, static_cast<std::int64_t>(run));
                else
                    tally.note(tally.junk, holds_junk, pos, static_cast<std::int64_t>(run));
                next = pos + static_cast<std::int64_t>(run);
            }
            pos = next;
            to = std::min(to, reads_.size_max());
        }
        if (to == max_position) to = std::max(pos, from);
        to = std::min(to, std::max(reads_.size_min(), from));
        if (to <= from) return true;
        check_problem g;
        g.kind = problem_kind::gap;
        g.offset = from;
        g.length = static_cast<std::uint64_t>(to - from);
        g.detail = tally.detail();
        g.holds = tally.holds;
        // A bulletin's heading and framing, the BUFR messages that
        // bulletins mix with GRIB, a count frame and padding are where they
        // belong.
        constexpr std::uint32_t belongs =
            holds_wmo_heading | holds_bufr | holds_count_frame | holds_padding;
        g.benign = (g.holds & ~belongs) == 0;
        out_.gap = std::move(g);
        out_.empty = false;
        return true;
    }

private:
    // The end of the message after the gap, or -1.
    std::int64_t after_end() const {
        if (around_.after.edition == 0) return -1;
        return around_.after.start + static_cast<std::int64_t>(around_.after.length);
    }

    // Whether the run of `run` zeros at `pos` in the gap from `from` is
    // the padding of the edition 1 message before it: all its zeros (the
    // run stops at an octet that is not zero or at the gap's end), fewer
    // than a unit, ending on a whole unit from the message's start.
    bool is_padding(std::int64_t from, std::int64_t pos, std::size_t run) const {
        if (pos != from || around_.before.edition != 1) return false;
        if (static_cast<std::int64_t>(run) >= padding_unit) return false;
        return (pos + static_cast<std::int64_t>(run) - around_.before.start) % padding_unit == 0;
    }

    check_reads& reads_;
    const gap_around& around_;
    std::vector<unsigned char>& buffer_;
    gap_found& out_;
    problem_sink each_;
};

}  // namespace

check_problem failed_candidate_problem(const failed_candidate& c, std::int64_t gap_end,
                                       std::int64_t size) {
    check_problem problem;
    problem.offset = c.offset;
    problem.length = c.length;
    if (c.past_end) {
        problem.kind = problem_kind::truncated;
        problem.present = size - c.offset;
        problem.detail = c.length == 0
                             ? "the file ends before its length is complete"
                             : "the file ends " +
                                   number(c.length - static_cast<std::uint64_t>(size - c.offset)) +
                                   " octets before its stated end";
        return problem;
    }
    const std::int64_t end = c.offset + static_cast<std::int64_t>(c.length);
    problem.kind = problem_kind::no_end;
    problem.detail = end > gap_end ? "a message starts at " + number(gap_end) +
                                         ", before its stated end at " + number(end)
                                   : "no \"7777\" at its stated end, " + number(end);
    return problem;
}

bool read_gap(check_reads& reads, std::int64_t from, std::int64_t to, const gap_around& around,
              std::vector<unsigned char>& buffer, gap_found& out, problem_sink each) {
    out = gap_found();
    return gap_reader(reads, around, buffer, out, each).run(from, to);
}

}  // namespace edp
