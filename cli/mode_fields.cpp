// --fields: a line for each field of every message; and the loop it shares
// with --extract.
#include "check/check.h"
#include "fields/head_reads.h"
#include "list_output.h"
#include "message_heads.h"
#include "modes.h"
#include "scan/message_scan.h"
#include "scan/scan_reads.h"

namespace edp::cli {

file_answer message_heads::file(const std::string& name, input& opened) {
    bool any = false;
    int error = 0;
    {
        // The scan and the field reader read beside the file's position:
        // the progress line is told how far each read reaches.
        counted_reads reads(opened.for_reads(), d_.shown());
        head_reads heads(reads.get());
        source head_source = heads.as_source();
        // A stream is scanned as it arrives (for_scan), so that a field is
        // listed as soon as its message is in.
        message_scan messages(opened.spooled ? opened.for_scan() : heads.as_scan_source());
        // A message cut short or without its end is said on standard error
        // (status 3), as --check would name it: a field in it is not
        // listed, nor copied.
        driver::failures_of failures(d_, name);
        failures.watch(messages);
        message_fields found;
        message m;
        std::int64_t number = 0;
        while (error == 0 && d_.out().ok() && messages.next(m)) {
            any = true;
            failures.gap_ends(m.start);
            heads.start(m);
            error = take({name, ++number, m}, head_source, reads.get(), found);
        }
        if (error == 0) error = messages.error();
        if (error == 0 && d_.out().ok()) failures.gap_ends(max_position);
    }
    file_answer answer;
    if (error != 0) {
        answer.trouble = error_text(opened.failure(error));
    } else if (!any) {
        answer.none = true;
        if (says_none() && !d_.opts().quiet) d_.out().write(message_line(d_.opts(), name, nullptr));
    }
    return answer;
}

namespace {

class fields_listing final : public message_heads {
public:
    explicit fields_listing(driver& d) : message_heads(d) {}

private:
    bool says_none() const override { return true; }

    // The lines of the fields of one message that -w keeps, and of where
    // its walk stopped.
    int take(const field_origin& at, source& heads, source&, message_fields& found) override {
        const options& opts = d_.opts();
        output& out = d_.out();
        read_fields(heads, at.m, found);
        if (found.error != 0) return found.error;
        if (opts.quiet) return 0;
        for (const field& f : found.fields)
            if (opts.where.takes(f))
                out.write(opts.json ? field_json(at, f) : field_text(at, opts.null, f));
        // Keys of a field the walk did not finish are not trusted: the line
        // gives the message's place and the reason, and no selection takes
        // it.
        if (found.problem != nullptr && opts.where.empty())
            out.write(opts.json ? field_json(at, found.partial, found.problem)
                                : field_text(at, opts.null, found.partial, found.problem));
        return 0;
    }
};

}  // namespace

std::unique_ptr<mode> fields_mode(driver& d) { return std::make_unique<fields_listing>(d); }

}  // namespace edp::cli
