// --check: the problems of each file, then of its sidecar indexes, then the
// file's summary.
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/sidecar.h"
#include "decode/check_values.h"
#include "check_output.h"
#include "modes.h"

namespace edp::cli {

namespace {

// A read that fails ends the file's report with an error, as --all's
// listing: what was printed before it stands.
class checking final : public mode {
public:
    explicit checking(driver& d) : d_(d) {}

    file_answer file(const std::string& name, input& opened) override {
        const options& opts = d_.opts();
        file_answer answer;
        if (name != "-" && opts.index.empty() && is_sidecar_of_checked(name)) return answer;
        checked_.insert(name);
        const std::string no_index;
        check_summary sum;
        std::int64_t problems = 0;
        {
            source reads = opened.for_reads();
            check_hooks hooks;
            hooks.reached = [](void* self, std::int64_t offset) noexcept {
                static_cast<progress*>(self)->reached(static_cast<std::uint64_t>(offset));
            };
            hooks.context = &d_.shown();
            if (opts.decode) hooks.values = &decode::check_values;
            problem_writer writer{this, {name, no_index}};
            sum = check_file(opened.for_scan(), reads, writer.sink(), unknown_size, hooks);
            problems = sum.problems;
            if (sum.error == 0 && d_.out().ok()) {
                for (const std::string& sidecar : sidecars_of(name)) {
                    std::string why;
                    if (!check_sidecar(name, sidecar, reads, sum.size, problems, why)) {
                        // Empty: output can no longer be written.
                        answer.trouble = why;
                        answer.trouble_of = sidecar;
                        return answer;
                    }
                }
            }
        }
        if (sum.error != 0) {
            answer.trouble = error_text(opened.failure(sum.error));
            return answer;
        }
        answer.none = problems > 0 || sum.messages == 0;
        if (!opts.quiet)
            d_.out().write(opts.json ? summary_json(name, sum, problems)
                                     : summary_line(name, opts.null, sum, problems));
        return answer;
    }

private:
    // The sidecar indexes of `name`: the one --index names, or those beside
    // it under their usual names (check/sidecar.h). Whatever is there is
    // checked: a folder or a file that cannot be opened under such a name
    // is an error of its own, never passed over in silence.
    std::vector<std::string> sidecars_of(const std::string& name) const {
        const options& opts = d_.opts();
        if (!opts.index.empty()) return {opts.index};
        std::vector<std::string> found;
        if (name == "-") return found;
        for (const std::string& sidecar : sidecar_names(name)) {
            input probe = open_input(sidecar, opts.spool_limit);
            if (probe.error != ENOENT && probe.error != ENOTDIR) found.push_back(sidecar);
        }
        return found;
    }

    // Whether `name` is a sidecar of a FILE checked before, so that a walk
    // or a glob that meets both checks the index with its file alone.
    bool is_sidecar_of_checked(const std::string& name) const {
        const std::string file = file_of_sidecar(name);
        return !file.empty() && checked_.count(file) != 0;
    }

    // Reads the index `sidecar` and holds `reads` to it; false with `why`
    // set when the index cannot be read, or left empty once output can no
    // longer be written.
    bool check_sidecar(const std::string& name, const std::string& sidecar, source& reads,
                       std::int64_t size, std::int64_t& problems, std::string& why) {
        const options& opts = d_.opts();
        std::string text;
        {
            input index = open_input(sidecar, opts.spool_limit);
            if (index.error != 0 || index.directory) {
                why = error_text(index.directory ? EISDIR : index.error);
                return false;
            }
            if (d_.is_output(index)) {
                why = input_is_output_text;
                return false;
            }
            source from = index.for_reads();
            unsigned char piece[65536];
            for (std::int64_t at = 0;;) {
                const source::read_result r = from.read_at(at, piece, sizeof piece);
                if (r.error != 0) {
                    why = error_text(index.failure(r.error).error);
                    return false;
                }
                text.append(reinterpret_cast<const char*>(piece), r.count);
                at += static_cast<std::int64_t>(r.count);
                if (r.count < sizeof piece) break;
            }
        }
        if (const char* not_text = not_index_text(text.data(), text.size())) {
            why = std::string("not a sidecar index (NOAA lines N[.M]:OFFSET:... or ECMWF JSON "
                              "lines with _offset and _length): ") +
                  not_text;
            return false;
        }
        problem_writer writer{this, {name, sidecar}};
        const index_summary s = check_index(text.data(), text.size(), reads, writer.sink(), size,
                                            format_of_name(sidecar));
        if (s.error != 0) {
            why = error_text(s.error);
            return false;
        }
        problems += s.problems;
        if (!opts.quiet) {
            const check_origin at{name, sidecar};
            d_.out().write(opts.json ? index_json(at, s) : index_line(at, opts.null, s));
        }
        return d_.out().ok();
    }

    // Writes each problem as it is found; stops the check once output can
    // no longer be written.
    struct problem_writer {
        checking* self;
        check_origin at;

        static bool take(void* context, const check_problem& p) noexcept {
            auto& w = *static_cast<problem_writer*>(context);
            const options& opts = w.self->d_.opts();
            output& out = w.self->d_.out();
            if (opts.quiet) return true;
            try {
                out.write(opts.json ? problem_json(w.at, p) : problem_line(w.at, opts.null, p));
            } catch (...) {
                return false;
            }
            return out.ok();
        }
        problem_sink sink() { return {&take, this}; }
    };

    driver& d_;
    std::set<std::string> checked_;  // the files checked, for their sidecars
};

}  // namespace

std::unique_ptr<mode> check_mode(driver& d) { return std::make_unique<checking>(d); }

}  // namespace edp::cli
