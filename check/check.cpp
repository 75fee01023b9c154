#include "check/check.h"

#include <utility>
#include <vector>

#include "check/data_sections.h"
#include "check/gap.h"
#include "fields/fields.h"
#include "fields/head_reads.h"

namespace edp {

namespace {

// The check of one file.
class checker {
public:
    checker(source& reads, problem_sink sink, std::int64_t size, const check_hooks& hooks)
        : from_(reads),
          reads_(reads, size),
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
            if (m.start > at && !gap(at, m.start, {before_, m})) return done();
            if (!walk(m)) return done();
            ++sum_.messages;
            sum_.message_bytes += m.length;
            at = end;
            before_ = m;
            if (hooks_.reached != nullptr) hooks_.reached(hooks_.context, at);
        }
        if (scan.error() != 0) {
            sum_.error = scan.error();
            return done();
        }
        gap(at, max_position, {before_, message()});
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
    bool gap(std::int64_t from, std::int64_t to, const gap_around& around) {
        if (!read_gap(reads_, from, to, around, buffer_, found_)) return false;
        if (found_.empty) return true;
        if (!report(found_.gap)) return false;
        if (found_.all_kept) {
            for (const check_problem& p : found_.candidates)
                if (!report(p)) return false;
            return true;
        }
        const std::int64_t end = found_.gap.offset + static_cast<std::int64_t>(found_.gap.length);
        return read_gap(reads_, from, end, around, buffer_, found_, {&report_each, this});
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
    // The caller's hook has the fields as read_fields gives them; for
    // edition 1, the sections past the product definition section are
    // walked after.
    bool walk(const message& m) {
        heads_.start(m);
        read_fields(head_source_, m, fields_);
        if (fields_.error != 0) return fail(fields_.error);
        sum_.fields += static_cast<std::int64_t>(fields_.fields.size());
        if (hooks_.verified != nullptr) hooks_.verified(hooks_.context, m, fields_);
        read_grib1_sections(head_source_, m, fields_);
        if (fields_.error != 0) return fail(fields_.error);
        // The complete fields' data sections: all of a whole message's, and
        // those an edition 2 walk completed before it stopped (they lie
        // before where it stopped).
        faulted_.clear();
        if (fields_.problem == nullptr || m.edition == 2) {
            int error = 0;
            if (!check_data_sections(head_source_, m, fields_, buffer_, {&report_data, this},
                                     error))
                return error != 0 ? fail(error) : false;
        }
        if (fields_.problem == nullptr) return hooks_.values == nullptr || check_values(m);
        check_problem p;
        p.kind = problem_kind::sections;
        p.offset = fields_.stopped_at;
        p.message = m.start;
        p.length = m.length;
        p.detail = sections_detail(head_source_, m, fields_);
        return report(p);
    }

    // A data problem of the check's own, its field noted so that the
    // decoder's check does not tell it again.
    static bool report_data(void* self, const check_problem& p) noexcept {
        auto& me = *static_cast<checker*>(self);
        if (me.faulted_.empty() || me.faulted_.back() != p.field) me.faulted_.push_back(p.field);
        return me.report(p);
    }

    // The decoder's problems, but for the fields the check found at fault
    // already: their sections say why they cannot be decoded.
    static bool report_decoded(void* self, const check_problem& p) noexcept {
        auto& me = *static_cast<checker*>(self);
        for (std::int64_t field : me.faulted_)
            if (field == p.field) return true;
        return me.report(p);
    }

    // The caller's check of the values of `m`, its problems handed on as
    // the check's own.
    bool check_values(const message& m) {
        if (sum_.stopped) return false;
        std::int64_t found = 0;
        int error = 0;
        const bool go_on = hooks_.values(from_, m, {&report_decoded, this}, found, error);
        if (error != 0) return fail(error);
        return go_on && !sum_.stopped;
    }

    source& from_;  // the file, for the caller's check of values
    check_reads reads_;
    problem_sink sink_;
    check_hooks hooks_;
    head_reads heads_;
    source head_source_;
    message_fields fields_;
    check_summary sum_;
    std::vector<unsigned char> buffer_;
    gap_found found_;
    message before_;  // the last message, edition 0 before the first
    std::vector<std::int64_t> faulted_;  // the fields of this message with a data problem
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

void listed_failures::take(void* self, const failed_candidate& c) noexcept {
    auto& me = *static_cast<listed_failures*>(self);
    ++me.count_;
    if (me.most_told_ >= 0 && me.count_ > me.most_told_) {
        ++me.untold_;
        return;
    }
    // The scan has gone on to `c`: the gap of those held runs at least to
    // it.
    me.tell_known(c.offset, false);
    me.held_.push_back(c);
    me.tell_known(c.offset, false);
}

void listed_failures::gap_ends(std::int64_t at) { tell_known(at, true); }

void listed_failures::tell_known(std::int64_t at, bool gap_ended) {
    const std::int64_t size = scan_ != nullptr ? scan_->end() : unknown_size;
    std::size_t told = 0;
    for (const failed_candidate& c : held_) {
        // A truncated one needs the size; one without its end, whether a
        // message starts before its stated end: known once the gap is
        // known to end, or to run past that end.
        const bool known =
            c.past_end ? size != unknown_size
                       : gap_ended || c.offset + static_cast<std::int64_t>(c.length) <= at;
        if (!known) break;
        ++told;
        if (tell_.take != nullptr)
            tell_.take(tell_.context, failed_candidate_problem(c, at, size));
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(told));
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
