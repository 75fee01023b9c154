// --stats: the count, missing points, minimum, maximum and mean of the
// values of each field -w keeps, decoded from its data sections.
#include <cerrno>
#include <new>
#include <vector>

#include "decode/decode.h"
#include "decode/message_spans.h"
#include "extract.h"
#include "list_output.h"
#include "message_heads.h"
#include "modes.h"
#include "stats_output.h"

namespace edp::cli {

namespace {

// Takes each message in two steps: its fields are read first to apply -w, and only when one is
// kept is the whole message copied into memory and decoded field by field. Both buffers are reused
// between messages.
class stats_listing final : public message_heads {
public:
    explicit stats_listing(driver& d) : message_heads(d) {}

private:
    bool says_none() const override { return true; }

    int take(const field_origin& at, source& heads, source& reads, message_fields& found) override {
        const options& opts = d_.opts();
        read_fields(heads, at.m, found);
        if (found.error != 0) return found.error;
        std::vector<std::int32_t> chosen;
        for (const field& f : found.fields)
            if (opts.where.takes(f)) chosen.push_back(f.number);
        // A walk that stopped early has its own line only without -w, as no selection can take a
        // partial field; the complete fields are still decoded below.
        if (found.problem != nullptr && opts.where.empty())
            write(at, found.partial.number, nullptr, found.problem);
        if (chosen.empty()) return 0;
        // The message whole, as the decoder reads its sections in place.
        if (!hold_message(at.m)) {
            for (const std::int32_t n : chosen)
                write(at, n, nullptr, "the message is too large to hold in memory");
            return 0;
        }
        const int error = copy_message(reads, at.m, [this](const unsigned char* data, std::size_t size) {
            message_.insert(message_.end(), data, data + size);
            return true;
        });
        if (error != 0) return error;
        decode::message_spans spans;
        decode::spans_of_message(message_.data(), message_.size(), spans);
        for (const std::int32_t n : chosen) take_field(at, spans, n);
        return 0;
    }

    // Clearing keeps the capacity, so memory is allocated only for a message longer than those
    // before it. Reserving the full length makes a shortage show here, not midway through the
    // copy.
    bool hold_message(const message& m) {
        message_.clear();
        try {
            message_.reserve(static_cast<std::size_t>(m.length));
        } catch (const std::exception&) {  // bad_alloc, or a length past what a vector holds
            return false;
        }
        return true;
    }

    void take_field(const field_origin& at, const decode::message_spans& spans, std::int32_t n) {
        // Fields are numbered from 1, so field 3 is index 2. A 0 would wrap to a huge index, hence
        // the test of n itself.
        const auto index = static_cast<std::size_t>(n - 1);
        if (n < 1 || index >= decode::field_count(spans)) {
            write(at, n, nullptr, "the field's sections cannot be found");
            return;
        }
        const auto decoded = [&](double* out, std::size_t room) {
            return spans.edition == 1 ? decode::decode_values(spans.grib1, out, room)
                                      : decode::decode_values(spans.grib2[index], out, room);
        };
        // With no room given, this call asks for the size: a field of 1000 values answers
        // buffer_too_small with count 1000, and the second call fills a buffer of that size. Any
        // other status skips the second call.
        decode::result r = decoded(nullptr, 0);
        if (r.status == decode::status::buffer_too_small) {
            try {
                values_.resize(r.count);
            } catch (const std::exception&) {
                write(at, n, nullptr, "the field's values are too many to hold in memory");
                return;
            }
            r = decoded(values_.data(), values_.size());
        }
        if (!r.ok()) {
            write(at, n, nullptr, r.text[0] != '\0' ? r.text : decode::status_name(r.status));
            return;
        }
        // The count is the decoder's, not the buffer's size, which is still an earlier field's
        // when the first call succeeds at once.
        const field_stats s = stats_of(values_.data(), r.count);
        write(at, n, &s, nullptr);
    }

    void write(const field_origin& at, std::int32_t n, const field_stats* s, const char* problem) {
        // Recorded before the test for quiet, so that a failed field counts even when no line is
        // written.
        if (problem != nullptr) d_.some_field_failed();
        const options& opts = d_.opts();
        if (opts.quiet) return;
        d_.out().write(opts.json ? stats_json(at, n, s, problem)
                                 : stats_text(at, opts.null, n, s, problem));
    }

    std::vector<unsigned char> message_;
    std::vector<double> values_;
};

}  // namespace

std::unique_ptr<mode> stats_mode(driver& d) { return std::make_unique<stats_listing>(d); }

}  // namespace edp::cli
