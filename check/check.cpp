#include "check/check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "check/gap.h"
#include "fields/fields.h"
#include "fields/head_reads.h"
#include "scan/grib.h"

namespace edp {

namespace {

// Edition 1's section flags: octet 8 of the product definition section.
constexpr std::size_t grib1_flag_octet = 7;  // from the section's first octet

// An unsigned big-endian field of `width` octets.
std::uint64_t octets_value(const unsigned char* b, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = v << 8 | b[i];
    return v;
}

// The check of one file.
class checker {
public:
    checker(source& reads, problem_sink sink, std::int64_t size, const check_hooks& hooks)
        : reads_(reads, size),
          sink_(sink),
          hooks_(hooks),
          heads_(reads),
          head_source_(heads_.as_source()) {}

    check_summary run(message_scan& scan) {
        std::int64_t at = 0;  // where the last message ended
        message m;
        while (scan.next(m)) {
            const std::int64_t end = m.start + static_cast<std::int64_t>(m.length);
            reads_.holds(end);
            if (m.start > at && !gap(at, m.start)) return done();
            if (!walk(m)) return done();
            ++sum_.messages;
            sum_.message_bytes += m.length;
            at = end;
            if (hooks_.reached != nullptr) hooks_.reached(hooks_.context, at);
        }
        if (scan.error() != 0) {
            sum_.error = scan.error();
            return done();
        }
        gap(at, max_position);
        return done();
    }

private:
    check_summary done() {
        if (reads_.size_min() == reads_.size_max()) sum_.size = reads_.size_min();
        if (sum_.error == 0) sum_.error = reads_.error();
        return sum_;
    }

    // The gap from `from` to `to` (max_position: to the end of the file),
    // then the failed candidates in it: those read_gap kept, or, when it
    // met too many to keep, each again from a second reading.
    bool gap(std::int64_t from, std::int64_t to) {
        if (!read_gap(reads_, from, to, buffer_, found_)) return false;
        if (found_.empty) return true;
        if (!report(found_.gap)) return false;
        if (found_.all_kept) {
            for (const check_problem& p : found_.candidates)
                if (!report(p)) return false;
            return true;
        }
        const std::int64_t end = found_.gap.offset + static_cast<std::int64_t>(found_.gap.length);
        return read_gap(reads_, from, end, buffer_, found_, {&report_each, this});
    }

    static bool report_each(void* self, const check_problem& p) noexcept {
        return static_cast<checker*>(self)->report(p);
    }

    bool report(const check_problem& p) {
        if (sum_.stopped) return false;
        if (!p.benign) ++sum_.problems;
        if (sink_.take != nullptr && !sink_.take(sink_.context, p)) sum_.stopped = true;
        return !sum_.stopped;
    }

    bool fail(int error) {
        reads_.failed(error);
        return false;
    }

    // The walk over the sections of `m`; false when the check must stop.
    bool walk(const message& m) {
        heads_.start(m);
        read_fields(head_source_, m, fields_);
        if (fields_.error != 0) return fail(fields_.error);
        sum_.fields += static_cast<std::int64_t>(fields_.fields.size());
        if (fields_.problem != nullptr)
            return report(sections_problem(m, fields_.stopped_at, chain_detail(m)));
        if (m.edition == 1) return grib1_sections(m);
        return true;
    }

    check_problem sections_problem(const message& m, std::int64_t at, std::string detail) {
        check_problem p;
        p.kind = problem_kind::sections;
        p.offset = at;
        p.message = m.start;
        p.length = m.length;
        p.detail = std::move(detail);
        return p;
    }

    // Why the walk over `m` stopped, in the words of the chain: which
    // section came where another belongs, an end section too early.
    std::string chain_detail(const message& m) {
        const std::string why = fields_.problem;
        const std::int64_t at = fields_.stopped_at;
        const std::int64_t end = m.start + static_cast<std::int64_t>(m.length);
        if (m.edition != 2 || at < m.start || end - at < 5 || fields_.sections.empty()) return why;
        unsigned char header[5];
        if (head_source_.read_at(at, header, sizeof header).count != sizeof header) return why;
        if (std::memcmp(header, "7777", trailer_size) == 0)
            return "an end section before the end of the message";
        const unsigned previous = fields_.sections.back().number;
        const unsigned number = header[4];
        if (why == "section out of order" && number >= 1 && number <= 7) {
            std::string text =
                "section " + std::to_string(number) + " after section " + std::to_string(previous);
            if (previous >= 3 && number > previous + 1 && number <= 7) {
                text += ": a field without section";
                text += number > previous + 2 ? "s " : " ";
                for (unsigned s = previous + 1; s < number; ++s)
                    text += (s > previous + 1 ? (s + 1 == number ? " and " : ", ") : "") +
                            std::to_string(s);
            }
            return text;
        }
        return why;
    }

    // Edition 1: the grid, bitmap and binary data sections, as the product
    // definition section's flags announce them, must end before the end
    // section.
    bool grib1_sections(const message& m) {
        const std::int64_t end = m.start + static_cast<std::int64_t>(m.length);
        const std::int64_t trailer_at = end - static_cast<std::int64_t>(trailer_size);
        std::int64_t at = m.start + static_cast<std::int64_t>(grib1_indicator_size);
        unsigned char octets[grib1_flag_octet + 1];
        if (!read_in_message(at, octets, sizeof octets)) return !sum_.stopped && sum_.error == 0;
        at += static_cast<std::int64_t>(octets_value(octets, section_length_octets));
        const unsigned flags = octets[grib1_flag_octet];
        struct announced {
            bool present;
            const char* name;
        };
        const bool large = grib1_stated_length_of(m) >= grib1_large_flag;
        const announced sections[] = {{(flags & grib1_has_section2) != 0, "grid description"},
                                      {(flags & grib1_has_section3) != 0, "bitmap"},
                                      {true, "binary data"}};
        for (std::size_t i = 0; i < 3; ++i) {
            if (!sections[i].present) continue;
            const std::string name = sections[i].name;
            if (trailer_at - at < static_cast<std::int64_t>(section_length_octets))
                return report(sections_problem(m, at, "no room for the " + name + " section"));
            unsigned char length_octets[section_length_octets];
            if (!read_in_message(at, length_octets, sizeof length_octets))
                return !sum_.stopped && sum_.error == 0;
            const auto length =
                static_cast<std::int64_t>(octets_value(length_octets, section_length_octets));
            // The binary data section of a large message states the unused
            // part of its last unit, not its length (grib.h).
            if (i == 2 && large && length < static_cast<std::int64_t>(grib1_large_unit)) break;
            if (length < static_cast<std::int64_t>(section_length_octets))
                return report(
                    sections_problem(m, at, "the " + name + " section is shorter than its length"));
            if (length > trailer_at - at)
                return report(sections_problem(
                    m, at, "the " + name + " section runs past the end of the message"));
            at += length;
        }
        return true;
    }

    std::uint64_t grib1_stated_length_of(const message& m) {
        unsigned char head[grib1_indicator_size];
        if (head_source_.read_at(m.start, head, sizeof head).count != sizeof head) return 0;
        return octets_value(head + grib1_length_offset, section_length_octets);
    }

    // Octets of the message in hand; false when they could not be read
    // (the error kept).
    bool read_in_message(std::int64_t at, unsigned char* into, std::size_t size) {
        const source::read_result r = head_source_.read_at(at, into, size);
        if (r.error != 0) return fail(r.error);
        if (r.count != size) return fail(EIO);
        return true;
    }

    check_reads reads_;
    problem_sink sink_;
    check_hooks hooks_;
    head_reads heads_;
    source head_source_;
    message_fields fields_;
    check_summary sum_;
    std::vector<unsigned char> buffer_;
    gap_found found_;
};

std::int64_t forward_read(void* context, std::int64_t offset, unsigned char* into,
                          std::size_t size) noexcept {
    const source::read_result r = static_cast<source*>(context)->read_at(offset, into, size);
    if (r.error != 0) return -r.error;
    return static_cast<std::int64_t>(r.count);
}

}  // namespace

check_summary check_file(source scan_from, source& reads, problem_sink sink, std::int64_t size,
                         const check_hooks& hooks) noexcept {
    check_summary sum;
    if (scan_from.open_error() != 0 || reads.open_error() != 0) {
        sum.error = scan_from.open_error() != 0 ? scan_from.open_error() : reads.open_error();
        return sum;
    }
    if (size == unknown_size) size = reads.size();
    message_scan scan(std::move(scan_from));
    scan.check_before_pieces(hooks.before_pieces);
    checker c(reads, sink, size, hooks);
    return c.run(scan);
}

check_summary check_file(source& from, problem_sink sink, const check_hooks& hooks) noexcept {
    if (from.open_error() != 0) {
        check_summary sum;
        sum.error = from.open_error();
        return sum;
    }
    source scan_from = from.bytes() != nullptr
                           ? source::memory(from.bytes(), static_cast<std::size_t>(from.size()))
                           : source::reader(&forward_read, &from, from.size());
    return check_file(std::move(scan_from), from, sink, from.size(), hooks);
}

}  // namespace edp
