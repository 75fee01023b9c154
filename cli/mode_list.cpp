// The listing: the first message of each file, or every one with --all.
#include <cstdint>

#include "check/check.h"
#include "list_output.h"
#include "modes.h"
#include "scan/message_scan.h"
#include "scan/scan_reads.h"

namespace edp::cli {

namespace {

// Prints the messages of one file as they are found: the first, or every
// one with --all. A read that fails is an error: nothing is printed for the
// file when it comes before the first message; with --all the messages
// listed before it stand (each was verified by its own reads) and the error
// follows them. With --all, each message cut short or without its end
// that the scan meets is said on standard error (status 3), as --check
// would name it, from the scan's own judgement: nothing is read again.
class listing final : public mode {
public:
    explicit listing(driver& d) : d_(d) {}

    file_answer file(const std::string& name, input& opened) override {
        const options& opts = d_.opts();
        output& out = d_.out();
        bool any = false;
        message_scan messages(opened.for_scan());
        driver::failures_of failures(d_, name);
        if (opts.all) failures.watch(messages);
        message m;
        while ((opts.all || !any) && out.ok() && messages.next(m)) {
            any = true;
            d_.shown().reached(static_cast<std::uint64_t>(m.start) + m.length);
            failures.gap_ends(m.start);
            if (!opts.quiet) out.write(message_line(opts, name, &m));
        }
        if (messages.error() == 0 && out.ok()) failures.gap_ends(max_position);
        const read_failure failure = opened.failure(messages.error());
        file_answer answer;
        if (failure.failed()) {
            answer.trouble = error_text(failure);
        } else if (!any) {
            answer.none = true;
            if (!opts.quiet) out.write(message_line(opts, name, nullptr));
        }
        return answer;
    }

private:
    driver& d_;
};

}  // namespace

std::unique_ptr<mode> list_mode(driver& d) { return std::make_unique<listing>(d); }

std::unique_ptr<mode> mode_for(driver& d) {
    const options& opts = d.opts();
    if (opts.check) return check_mode(d);
    if (opts.extract) return extract_mode(d);
    if (opts.stats) return stats_mode(d);
    if (opts.fields) return fields_mode(d);
    return list_mode(d);
}

}  // namespace edp::cli
