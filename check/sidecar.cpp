/*
 * Checks the lines of a sidecar index against the file they describe and hands each disagreement
 * to a sink. The work runs in phases: the text is parsed into entries, the distinct offsets are
 * read in increasing order and judged, the stretches between the messages found are scanned for
 * others, and then the problems are reported, line by line and last the missing messages. Nothing
 * reaches the sink before all reading of offsets and stretches is done, because a line's text may
 * name a message start that the scan alone finds. The phases share the map of offsets, the set of
 * known starts and one read error, which ends the run when set.
 */
#include "check/sidecar.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <iterator>
#include <utility>
#include <vector>

#include "check/check_reads.h"
#include "check/index_lines.h"
#include "fields/fields.h"
#include "fields/head_reads.h"
#include "scan/grib.h"
#include "scan/message_scan.h"

namespace edp {

namespace {

// Each distinct offset brings one block of the file, from the trailer of a
// message ending there: the head of the message starting there and, for
// an ordinary message, the sections whose fields the sub-numbers count.
constexpr std::size_t line_block = head_reads::block;

std::string number(std::int64_t v) { return std::to_string(v); }

// What a distinct offset holds.
struct at_offset {
    // True when the file has no octet at the offset itself. The state `past_end` in `what` is
    // another case: a message starts at the offset but its stated length runs beyond the file.
    bool past_end = false;
    bool message = false;
    message_state what = message_state::not_grib;
    std::uint64_t length = 0;
    std::int64_t fields = -1;  // -1: not walked, or its walk stopped
    std::vector<field_facts> facts;  // of the fields the walk completed
};

// Holds the state of one check and is used for a single run. Octets come through one chain: reads_
// is wrapped as file_, heads_ keeps blocks read from file_, and blocks_ and fields_from_ are two
// views of heads_. Since file_ is built on the address of reads_, the object must stay where it
// was constructed.
class index_checker {
public:
    index_checker(source& reads, problem_sink sink, std::int64_t size)
        : reads_(reads, size),
          sink_(sink),
          file_(source::reader(&file_read, &reads_, size)),
          heads_(file_),
          blocks_(heads_.as_scan_source()),
          fields_from_(heads_.as_source()) {}

    // The order matters: find_missing needs the lengths that look_at_offsets sets, and
    // report_lines needs the starts that find_missing collects. A read error skips the later
    // phases, so no line is judged on offsets that were not reached; the error is copied into the
    // summary at the end.
    index_summary run(const char* text, std::size_t size, index_format format) {
        parse(text, size, format);
        if (!sum_.stopped) look_at_offsets();
        if (reads_.error() == 0) find_missing();
        if (reads_.error() == 0 && !sum_.stopped) report_lines();
        if (reads_.error() == 0 && !sum_.stopped) report_missing();
        sum_.error = reads_.error();
        return sum_;
    }

private:
    // Counts the problem before offering it, so one on which the sink says stop is still in the
    // total. Without a `take` function the problems are just counted. A false return means stop,
    // and callers pass it up at once.
    bool report(check_problem p) {
        if (sum_.stopped) return false;
        ++sum_.problems;
        if (sink_.take != nullptr && !sink_.take(sink_.context, p)) sum_.stopped = true;
        return !sum_.stopped;
    }

    // For a kind whose figures are the line and its offset alone; kinds with more figures fill a
    // check_problem themselves.
    bool line_problem(problem_kind kind, const index_entry& e, std::string detail) {
        check_problem p;
        p.kind = kind;
        p.line = e.line;
        p.offset = e.offset;
        p.detail = std::move(detail);
        return report(std::move(p));
    }

    // Splits the text into trimmed lines and sorts them into entries_ and bad_lines_, both in
    // order of line number, which report_lines relies on to merge them.
    void parse(const char* text, std::size_t size, index_format format) {
        const char* p = text;
        const char* const end = text + size;
        if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) p += 3;  // a byte order mark
        std::int64_t line = 0;
        while (p < end) {
            // Measured from the start of the text and before trimming, so a byte order mark and
            // leading blanks count: with a mark, the first line starts at 3.
            const std::int64_t line_at = p - text;
            const char* eol =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            // A last line without a newline still counts as a line.
            if (eol == nullptr) eol = end;
            ++line;
            const char* stop = eol;
            while (stop > p && (stop[-1] == '\r' || stop[-1] == ' ' || stop[-1] == '\t')) --stop;
            const char* start = p;
            while (start < stop && (*start == ' ' || *start == '\t')) ++start;
            p = eol < end ? eol + 1 : end;
            // A blank line has already advanced `line`, so reported line numbers match those of an
            // editor, but it is left out of sum_.lines and does not settle the format.
            if (start == stop) continue;
            // Assigning to `format` makes the guess once: the lines after the first that is not
            // blank are held to the same format, even if they look like the other.
            if (format == index_format::guess)
                format = *start == '{' ? index_format::ecmwf : index_format::noaa;
            ++sum_.lines;
            index_entry e;
            e.line = line;
            bool ok;
            if (format == index_format::noaa) {
                ok = parse_noaa_line(start, stop, e);
            } else {
                // A negative "_offset" can be read as a number but is no position in a file, so
                // the line is treated as unreadable.
                ok = parse_ecmwf_line(start, stop, e) && e.offset >= 0;
            }
            if (!ok) {
                check_problem problem;
                problem.kind = problem_kind::index_line;
                problem.line = line;
                problem.offset = line_at;
                problem.detail = format == index_format::noaa
                                     ? "not a line N[.M]:OFFSET:... of a NOAA index"
                                     : "not a JSON object with \"_offset\" and \"_length\"";
                // Kept back rather than reported here, since the problems of earlier readable
                // lines are not known until the file is read, and the sink gets line problems in
                // line order.
                bad_lines_.push_back(std::move(problem));
                continue;
            }
            entries_.push_back(e);
        }
        // Still `guess` only when every line was blank; the summary must name a real format, so it
        // says noaa.
        sum_.format = format == index_format::guess ? index_format::noaa : format;
    }

    // One block of the file from 4 octets before `offset`, through heads_
    // (where the walk over a message's sections finds it again).
    struct block_read {
        // `from` is the position in the file of the first octet of `bytes`, and `count` is how
        // many were read, fewer than the buffer near the end of the file. What held() returns
        // points into `bytes`, so it serves until the block is read again.
        std::int64_t from = 0;
        std::size_t count = 0;
        std::vector<unsigned char> bytes = std::vector<unsigned char>(line_block);
        octets_in_hand held() const { return {from, bytes.data(), count}; }
    };
    bool read_block(std::int64_t offset, block_read& b) {
        // Clamped at the start of the file: offset 1000 is read from 996, offset 2 from 0. Code
        // that looks for the offset's own octet must therefore use offset - from, not a fixed 4.
        b.from = offset >= static_cast<std::int64_t>(trailer_size)
                     ? offset - static_cast<std::int64_t>(trailer_size)
                     : 0;
        const source::read_result r = blocks_.read_at(b.from, b.bytes.data(), b.bytes.size());
        if (r.error != 0) {
            // The error came back through heads_, so it is recorded in reads_, the one place where
            // run looks for it.
            reads_.failed(r.error);
            return false;
        }
        b.count = r.count;
        return true;
    }

    // Reads what each distinct offset holds, in increasing order. The block
    // of the next offset is read before a message is judged, so that the
    // trailer of a message that ends where the next line points is in hand.
    void look_at_offsets() {
        // Indexing creates an empty entry for each offset. The map drops repeats, so the many
        // lines of one message cost one read, and its order makes the reads go forward through the
        // file.
        for (const index_entry& e : entries_) offsets_[e.offset];
        block_read here_block, next_block;
        auto it = offsets_.begin();
        if (it != offsets_.end() && !read_block(it->first, here_block)) return;
        for (; it != offsets_.end(); ++it) {
            const std::int64_t o = it->first;
            at_offset& here = it->second;
            const auto after = std::next(it);
            if (after != offsets_.end() && !read_block(after->first, next_block)) return;
            // The block must reach beyond the offset to hold an octet of it. In a file of 1000
            // octets, offset 1000 is read from 996 and yields 4, and 4 <= 4 is past the end;
            // offset 999 is read from 995 and yields 5, which is more than 4.
            if (here_block.count <= static_cast<std::size_t>(o - here_block.from)) {
                here.past_end = true;
            } else {
                // After the last offset there is no next block, so an empty one is passed instead
                // of the leftover contents of next_block.
                const judged_message s = reads_.judge(o, here_block.held(),
                                                      after != offsets_.end() ? next_block.held()
                                                                              : octets_in_hand{});
                if (s.state == message_state::failed) return;
                here.what = s.state;
                here.message = s.state == message_state::message;
                if (here.message) {
                    here.length = s.length;
                    ++sum_.messages;
                }
                // The walk is done for both formats: noaa needs the count of fields for its
                // sub-numbers, and the keys of either format are compared with the facts.
                if (here.message && !walk({s.edition, o, s.length}, here)) return;
            }
            // The block read ahead becomes the current one without a second read, and the old
            // buffer is reused for the next.
            std::swap(here_block, next_block);
        }
    }

    // The fields of `m`, its head read with its offset's block.
    bool walk(const message& m, at_offset& here) {
        // Must come before read_fields, which reads through heads_ by way of fields_from_.
        heads_.start(m);
        message_fields found;
        read_fields(fields_from_, m, found);
        if (found.error != 0) {
            reads_.failed(found.error);
            return false;
        }
        // A walk that stopped on a problem gives no reliable count, so -1 turns off the sub-number
        // check for this message. The fields completed before that still give facts for the keys.
        // This is not a failure of the check, so true is returned.
        here.fields =
            found.problem == nullptr ? static_cast<std::int64_t>(found.fields.size()) : -1;
        for (const field& f : found.fields) here.facts.push_back(facts_of(f, m.edition));
        return true;
    }

    // Adapts check_reads to the callback a source takes: the count of octets read, or the error
    // negated.
    static std::int64_t file_read(void* context, std::int64_t offset, unsigned char* into,
                                  std::size_t size) noexcept {
        auto& reads = *static_cast<check_reads*>(context);
        std::size_t count = 0;
        if (!reads.read(offset, into, size, count)) return -reads.error();
        return static_cast<std::int64_t>(count);
    }

    // The problems of each line, in order of the lines.
    void report_lines() {
        // The sub-numbers each message's lines give, and its last line.
        std::map<std::int64_t, std::vector<std::int64_t>> listed;
        // The addresses of entries tell which line is a message's last. They hold because entries_
        // no longer grows once parsing is done.
        std::map<std::int64_t, const index_entry*> last_line;
        if (sum_.format == index_format::noaa)
            for (const index_entry& e : entries_) {
                listed[e.offset].push_back(e.m);
                last_line[e.offset] = &e;
            }
        std::size_t bad = 0;
        for (const index_entry& e : entries_) {
            while (bad < bad_lines_.size() && bad_lines_[bad].line < e.line)
                if (!report(bad_lines_[bad++])) return;
            const at_offset& here = offsets_[e.offset];
            if (here.past_end) {
                std::int64_t size = 0;
                // The size is looked for here, when a line needs it, because finding it may cost
                // reads.
                if (!reads_.find_size(size)) return;
                check_problem p;
                p.kind = problem_kind::index_past_end;
                p.line = e.line;
                p.offset = e.offset;
                p.size = size;
                p.detail = "the file ends at " + number(size);
                if (!report(std::move(p))) return;
                continue;
            }
            if (!here.message) {
                const char* why = "no message starts there";
                if (here.what == message_state::impossible)
                    why = "the \"GRIB\" there states a length too short for a message";
                if (here.what == message_state::past_end)
                    why = "the message there runs past the end of the file";
                if (here.what == message_state::no_end)
                    why = "the message there does not end on \"7777\"";
                std::string detail = why;
                // The nearest known start after the offset, whether a line gave it or the scan
                // found it: with starts at 0 and 400, a line saying 396 is told of 400.
                const auto next = starts_.upper_bound(e.offset);
                if (next != starts_.end()) detail += "; the next starts at " + number(*next);
                if (!line_problem(problem_kind::index_offset, e, std::move(detail))) return;
                continue;
            }
            // A negative length means the line states none. Unlike the two cases above, a wrong
            // length does not end the line's checks, because the message is there and its keys and
            // fields can still be compared.
            if (e.length >= 0 && static_cast<std::uint64_t>(e.length) != here.length) {
                check_problem p;
                p.kind = problem_kind::index_length;
                p.line = e.line;
                p.offset = e.offset;
                p.length = here.length;
                p.stated = static_cast<std::uint64_t>(e.length);
                p.detail = "the message is " + std::to_string(here.length) + " octets long";
                if (!report(std::move(p))) return;
            }
            if (!keys_match(e, here)) return;
            if (sum_.format == index_format::noaa && here.fields >= 0 &&
                !fields_match(e, here, listed[e.offset], last_line[e.offset] == &e))
                return;
        }
        while (bad < bad_lines_.size())
            if (!report(bad_lines_[bad++])) return;
    }

    // Each key `e` states that its message contradicts; false when the
    // check must stop.
    bool keys_match(const index_entry& e, const at_offset& here) {
        // Each contradicted key is a problem of its own, so one line may give several. contradicts
        // writes the message's value into the problem, which is why the problem is made before the
        // test.
        for (const stated_key& k : e.keys) {
            check_problem p;
            if (!contradicts(k, here.facts, p.message_value)) continue;
            p.kind = problem_kind::index_keys;
            p.line = e.line;
            p.offset = e.offset;
            p.key = index_key_name(k.key);
            p.index_value = k.value;
            p.detail = std::string("the message holds ") + p.key + "=" + p.message_value;
            if (!report(std::move(p))) return false;
        }
        return true;
    }

    // Whether the sub-number of `e` fits the fields of its message; on the
    // message's last line, whether every field is listed. False when the
    // check must stop.
    bool fields_match(const index_entry& e, const at_offset& here,
                      const std::vector<std::int64_t>& all, bool last) {
        const auto fields_problem = [&](std::string detail) {
            check_problem p;
            p.kind = problem_kind::index_fields;
            p.line = e.line;
            p.offset = e.offset;
            p.message_number = e.n;
            p.sub_number = static_cast<std::uint64_t>(e.m);
            p.fields = static_cast<std::uint64_t>(here.fields);
            p.detail = std::move(detail);
            return report(std::move(p));
        };
        const std::string holds = "message " + number(e.n) + " holds " + number(here.fields) +
                                  (here.fields == 1 ? " field" : " fields");
        // A plain N is fine for a message of one field. With several it is reported at once, and
        // the search for unlisted fields is skipped, since the line names none.
        if (e.m == 0 && here.fields > 1)
            return fields_problem(holds + ", listed without sub-numbers");
        // A sub-number too high does not end the check: if this is the last line, the fields left
        // unlisted are reported too.
        if (e.m > here.fields && !fields_problem(holds + ", not " + number(e.m))) return false;
        if (!last || e.m == 0) return true;
        std::vector<bool> seen(static_cast<std::size_t>(here.fields) + 1, false);
        for (std::int64_t m : all)
            if (m > 0 && m <= here.fields) seen[static_cast<std::size_t>(m)] = true;
        std::string missing;
        std::int64_t count = 0;
        for (std::int64_t m = 1; m <= here.fields; ++m)
            if (!seen[static_cast<std::size_t>(m)]) {
                // Names the first 8 and counts the rest, to keep the text short: 11 unlisted
                // fields give eight numbers " and 3 more".
                if (count++ < 8) missing += (missing.empty() ? "" : ", ") + number(m);
            }
        if (count == 0) return true;
        if (count > 8) missing += " and " + number(count - 8) + " more";
        return fields_problem(holds + ", no line lists field" + (count > 1 ? "s " : " ") + missing);
    }

    // The messages in each stretch that no line's message covers; with
    // the lines' messages, every message start the check knows.
    void find_missing() {
        // The end of what the lines' messages have covered so far. With messages at 0 of 100
        // octets and at 250 of 50, the stretches scanned are 100 to 250 and 300 to the end.
        std::int64_t covered_to = 0;
        for (const auto& o : offsets_) {
            if (!o.second.message) continue;
            starts_.insert(o.first);
            if (o.first > covered_to && !scan_stretch(covered_to, o.first)) return;
            // The maximum keeps a message lying inside an earlier one from moving the mark back:
            // after 0 to 100, one at 10 of 20 octets leaves it at 100, not 30.
            covered_to = std::max(covered_to, o.first + static_cast<std::int64_t>(o.second.length));
        }
        scan_stretch(covered_to, max_position);
    }

    void report_missing() {
        for (const auto& m : missing_) {
            check_problem p;
            p.kind = problem_kind::index_missing;
            p.offset = m.first;
            p.length = m.second;
            p.detail = "no line gives this message";
            if (!report(std::move(p))) return;
        }
    }

    struct stretch {
        check_reads* reads;
        std::int64_t from;
    };
    // Shifts each read by the stretch's start, so that the scan sees the stretch as a file
    // beginning at 0.
    static std::int64_t stretch_read(void* context, std::int64_t offset, unsigned char* into,
                                     std::size_t size) noexcept {
        const stretch& s = *static_cast<stretch*>(context);
        std::size_t count = 0;
        if (!s.reads->read(s.from + offset, into, size, count)) return -s.reads->error();
        return static_cast<std::int64_t>(count);
    }

    // Finds the messages between `from` and `to` (max_position: the end of
    // the file), read from there alone; false when a read failed.
    bool scan_stretch(std::int64_t from, std::int64_t to) {
        if (from >= reads_.size_max()) return true;
        stretch s{&reads_, from};
        const std::int64_t size = to == max_position ? unknown_size : to - from;
        message_scan scan(source::reader(&stretch_read, &s, size));
        message m;
        while (scan.next(m)) {
            // The scan counts from the start of the stretch: a message it finds at 20 in a stretch
            // from 300 lies at 320 in the file.
            missing_.emplace_back(from + m.start, m.length);
            starts_.insert(from + m.start);
        }
        if (scan.error() != 0) {
            reads_.failed(scan.error());
            return false;
        }
        return true;
    }

    // Members are initialised in the order declared here, and each of the sources is built from
    // one above it: reads_, then file_, heads_, and the two views of heads_. Moving one before
    // what it is built from would use it unconstructed.
    check_reads reads_;
    problem_sink sink_;
    std::vector<std::pair<std::int64_t, std::uint64_t>> missing_;  // start, length
    std::set<std::int64_t> starts_;                                // every message start known
    index_summary sum_;
    std::vector<index_entry> entries_;
    std::vector<check_problem> bad_lines_;
    std::map<std::int64_t, at_offset> offsets_;
    source file_;         // reads_ as a source
    head_reads heads_;    // the offsets' blocks, and the walk's reads
    source blocks_;       // heads_' reads of the offsets' blocks
    source fields_from_;  // heads_' reads for read_fields
};

}  // namespace

index_summary check_index(const char* text, std::size_t size, source& reads, problem_sink sink,
                          std::int64_t file_size, index_format format) noexcept {
    // A source that could not be opened yields a summary with its error alone: the index text is
    // not parsed, so `lines` stays 0 and the format `guess`.
    if (reads.open_error() != 0) {
        index_summary sum;
        sum.error = reads.open_error();
        return sum;
    }
    if (file_size == unknown_size) file_size = reads.size();
    return index_checker(reads, sink, file_size).run(text, size, format);
}

}  // namespace edp
