/*
 * Loads one message into memory, splits it into section spans and decodes field after field into a
 * scratch buffer that is then dropped; only the status of each decode matters. Failures pass
 * through one reporter, which counts them and relays the sink's wish to go on. The spans point
 * into the message buffer, so it must outlive the loop over fields.
 */
#include "decode/check_values.h"

#include <cerrno>
#include <memory>
#include <new>

#include "decode/decode.h"
#include "decode/message_spans.h"

namespace edp::decode {

namespace {

struct reporter {
    const message& m;
    problem_sink sink;
    std::int64_t& problems;

    bool operator()(std::int64_t offset, std::int64_t field, const char* why) {
        check_problem p;
        p.kind = problem_kind::data;
        p.offset = offset;
        p.message = m.start;
        p.field = field;
        p.length = 0;
        p.detail = why;
        // Counted before the sink answers, so the problem it stops on is included; with no sink,
        // problems are still counted and the check goes on.
        ++problems;
        return sink.take == nullptr || sink.take(sink.context, p);
    }
};

const char* reason(const result& r) noexcept { return r.text[0] != '\0' ? r.text : status_name(r.status); }

}  // namespace

// On false, `error` tells the causes apart: 0 means the sink stopped, nonzero a failed read.
bool check_values(source& reads, const message& m, problem_sink sink, std::int64_t& problems,
                  int& error) noexcept {
    reporter report{m, sink, problems};
    error = 0;
    if (m.length > static_cast<std::uint64_t>(static_cast<std::size_t>(-1)))
        return report(m.start, 1, "the message is too large to decode in memory");
    const auto length = static_cast<std::size_t>(m.length);
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[length > 0 ? length : 1]);
    if (!bytes) return report(m.start, 1, "the message is too large to decode in memory");
    std::size_t done = 0;
    // Reads may come back short: of 100 bytes, a first read of 60 leaves 40 to ask for at m.start
    // + 60. A count of 0 must end the loop, or it would never finish.
    while (done < length) {
        const source::read_result r =
            reads.read_at(m.start + static_cast<std::int64_t>(done), bytes.get() + done, length - done);
        if (r.error != 0) {
            error = r.error;
            return false;
        }
        if (r.count == 0) {
            error = EIO;  // the file ended inside a message the scan verified: it changed
            return false;
        }
        done += r.count;
    }
    message_spans spans;
    if (!spans_of_message(bytes.get(), length, spans)) return true;  // the walk's problem is the check's
    const std::size_t fields = field_count(spans);
    for (std::size_t i = 0; i < fields; ++i) {
        const span data = spans.edition == 1 ? spans.grib1.bds : spans.grib2[i].section7;
        // Turns a buffer position into a file offset: a section 40 bytes into a message at 1000
        // gives 1040.
        const std::int64_t at = m.start + (data.data - bytes.get());
        const auto number = static_cast<std::int64_t>(i + 1);
        result r = spans.edition == 1 ? value_count(spans.grib1) : value_count(spans.grib2[i]);
        // A failed count skips decoding and keeps its reason in `r` for the report below, so a
        // field yields at most one problem.
        if (r.ok()) {
            std::unique_ptr<double[]> values(new (std::nothrow) double[r.count > 0 ? r.count : 1]);
            if (!values) {
                if (!report(at, number, "the field's values are too many to hold in memory")) return false;
                continue;
            }
            r = spans.edition == 1 ? decode_values(spans.grib1, values.get(), r.count)
                                   : decode_values(spans.grib2[i], values.get(), r.count);
        }
        if (!r.ok() && !report(at, number, reason(r))) return false;
    }
    return true;
}

}  // namespace edp::decode
