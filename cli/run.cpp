#include "run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/sidecar.h"
#include "check_output.h"
#include "errors.h"
#include "extract.h"
#include "fields/fields.h"
#include "fields/head_reads.h"
#include "fields_output.h"
#include "input.h"
#include "options.h"
#include "progress.h"
#include "scan/message_scan.h"
#include "system.h"
#include "text.h"
#include "walk.h"

#ifndef EDPROBE_VERSION
#define EDPROBE_VERSION "unknown"
#endif

namespace edp::cli {

namespace {

constexpr const char* program = "edprobe";

// The names a sidecar index has beside its file: FILE.idx (NOAA), FILE.index
// (ECMWF).
constexpr const char* sidecar_suffixes[] = {".idx", ".index"};

// Writes to `out`, remembering the first failure; nothing is written after
// one.
class output {
public:
    explicit output(std::FILE* out) : out_(out) {}

    void write(const std::string& text) {
        write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    void write(const unsigned char* data, std::size_t size) {
        if (failure_ != 0 || size == 0) return;
        // The line goes above the progress line, when both share a screen.
        const progress::paused shown = screen_ != nullptr ? screen_->pause() : progress::paused(nullptr);
        errno = 0;
        if (std::fwrite(data, 1, size, out_) != size) failed();
        if (screen_ != nullptr) flush();
    }
    bool flush() {
        if (failure_ == 0) {
            errno = 0;
            if (std::fflush(out_) != 0 || std::ferror(out_)) failed();
        }
        return failure_ == 0;
    }
    bool ok() const { return failure_ == 0; }
    void shares_screen_with(progress* p) { screen_ = p->shares_screen() ? p : nullptr; }
    int failure() const { return failure_; }

private:
    void failed() { failure_ = errno != 0 ? errno : EIO; }

    std::FILE* out_;
    int failure_ = 0;
    progress* screen_ = nullptr;
};

// "edprobe: write error: REASON" and status 2.
int write_error(std::FILE* err, int failure) {
    std::fprintf(err, "%s: write error: %s\n", program, error_text(failure).c_str());
    return status_trouble;
}

class tool {
public:
    tool(const options& opts, bool show_progress, std::FILE* in, std::FILE* out, std::FILE* err)
        : opts_(opts), in_(in), out_(out), err_(err), output_file_(identity_of(out)),
          progress_(err, show_progress, sys::is_terminal(out)) {
        out_.shares_screen_with(&progress_);
    }

    // The FILE operands to come, for the progress line's total.
    void operands(std::size_t count) { progress_.operands(count); }

    // Probes one operand; false once output can no longer be written.
    bool operand(const std::string& name) {
        progress_.operand_begins();
        if (name == "-") {
            input stdin_input = take_input(in_, opts_.spool_limit);
            return probe(name, stdin_input);
        }
        input opened = open_input(name, opts_.spool_limit);
        if (opened.directory) {
            if (opts_.recursive) return walk_directory(name);
            return trouble(name, error_text(EISDIR));
        }
        return probe(name, opened);
    }

    int status() {
        progress_.finish();
        if (!out_.flush()) return write_error(err_, out_.failure());
        if (trouble_) return status_trouble;
        return some_none_ ? status_some_none : status_all_found;
    }

    int failure() {
        progress_.finish();
        return out_.failure();
    }

private:
    bool walk_directory(const std::string& dir) {
        bool troubled = false;
        walk_calls calls;
        calls.file = [this](const std::string& path, const sys_result<sys::opened>& file) {
            input opened = take_opened(file, opts_.spool_limit);
            return probe(path, opened);
        };
        calls.trouble = [this, &troubled](const std::string& path, int error) {
            troubled = true;
            return trouble(path, error_text(error));
        };
        calls.listed = [this](std::size_t files, bool complete) { progress_.listed(files, complete); };
        std::size_t files = 0;
        const bool going = walk(dir, calls, files);
        if (files > 0) return going;
        // Nothing found, as grep -r says of an empty tree (status 1), and
        // said in a line, so that a script sees the operand answered.
        some_none_ = true;
        if (!going || troubled) return going;
        return no_file_found(dir);
    }

    // The note for a directory that held no file at any depth: a JSON
    // object, or a line on standard error.
    bool no_file_found(const std::string& dir) {
        if (opts_.quiet) return true;
        const std::string why = empty_walk_text;
        if (opts_.json) {
            json_line(dir, nullptr, &why);
            return out_.ok();
        }
        return note(dir, why);
    }

    // Whether `opened` is the file standard output writes to. The tool
    // never reads it, as cat does not: it would read what it writes, and
    // --extract would find its copies again and copy them on without end.
    bool is_output(const input& opened) const {
        return sys::same_file(opened.identity, output_file_);
    }

    // The regular file `stream` writes to, when it writes to one.
    static sys::file_identity identity_of(std::FILE* stream) {
        const sys_result<int> fd = sys::descriptor_of(stream);
        if (!fd) return {};
        const sys_result<sys::file_identity> identity = sys::identity_of(*fd);
        return identity ? *identity : sys::file_identity{};
    }

    // Prints the messages of one file as they are found: the first, or every
    // one with --all. A read that fails is an error: nothing is printed for
    // the file when it comes before the first message; with --all the
    // messages listed before it stand (each was verified by its own reads)
    // and the error follows them.
    bool probe(const std::string& name, input& opened) {
        if (opened.error != 0) {
            progress_.file_ends();
            return trouble(name, error_text(opened.error));
        }
        if (is_output(opened)) {
            opened = input();
            progress_.file_ends();
            return trouble(name, input_is_output_text);
        }
        // A stream may make the tool wait for its next bytes: what was
        // found before is written out first, so that a pipeline sees each
        // message as it comes.
        if (opened.spooled) opened.spooled->before_each_read(&tool::flush_output, this);
        if (opts_.check) {
            const bool ok = probe_check(name, opened);
            progress_.file_ends();
            return ok;
        }
        if (opts_.fields || opts_.extract) {
            const bool ok = probe_fields(name, opened);
            progress_.file_ends();
            return ok;
        }
        bool any = false;
        read_failure failure;
        {
            const progress_scope shown(progress_, opened);
            message_scan messages(opened.for_scan());
            message m;
            while ((opts_.all || !any) && out_.ok() && messages.next(m)) {
                any = true;
                progress_.reached(static_cast<std::uint64_t>(m.start) + m.length);
                print_message(name, &m);
            }
            failure = opened.failure(messages.error());
        }
        const std::string why = failure.failed() ? error_text(failure) : std::string();
        opened = input();  // closed, and a spool's copy gone, before the next FILE
        if (failure.failed()) return trouble(name, why);
        if (!any) {
            some_none_ = true;
            print_message(name, nullptr);
        }
        return out_.ok();
    }

    // --check: the problems of the file, then of its sidecar indexes, then
    // the file's summary. A read that fails ends the file's report with an
    // error, as --all's listing: what was printed before it stands.
    bool probe_check(const std::string& name, input& opened) {
        if (name != "-" && opts_.index.empty() && is_sidecar_of_checked(name)) {
            opened = input();
            return true;
        }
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
            hooks.context = &progress_;
            problem_writer writer{this, {name, no_index}};
            {
                const progress_scope shown(progress_, opened);
                sum = check_file(opened.for_scan(), reads, writer.sink(), unknown_size, hooks);
            }
            problems = sum.problems;
            if (sum.error == 0 && out_.ok()) {
                for (const std::string& sidecar : sidecars_of(name)) {
                    std::string why;
                    if (!check_sidecar(name, sidecar, reads, sum.size, problems, why)) {
                        if (why.empty()) return false;
                        opened = input();
                        return trouble(sidecar, why);
                    }
                }
            }
        }
        if (sum.error != 0) {
            const std::string why = error_text(opened.failure(sum.error));
            opened = input();
            return trouble(name, why);
        }
        opened = input();
        if (problems > 0 || sum.messages == 0) some_none_ = true;
        if (!opts_.quiet)
            out_.write(opts_.json ? summary_json(name, sum, problems)
                                  : summary_line(name, opts_.null, sum, problems));
        return out_.ok();
    }

    // The sidecar indexes of `name`: the one --index names, or those found
    // beside it under their usual names.
    std::vector<std::string> sidecars_of(const std::string& name) {
        if (!opts_.index.empty()) return {opts_.index};
        std::vector<std::string> found;
        if (name == "-") return found;
        for (const char* suffix : sidecar_suffixes) {
            const std::string sidecar = name + suffix;
            input probe = open_input(sidecar, opts_.spool_limit);
            if (probe.error == 0 && !probe.directory) found.push_back(sidecar);
        }
        return found;
    }

    // Whether `name` is FILE.idx or FILE.index of a FILE checked before, so
    // that a walk or a glob that meets both checks the index with its file
    // alone.
    bool is_sidecar_of_checked(const std::string& name) const {
        for (const char* suffix : sidecar_suffixes) {
            const std::string s = suffix;
            if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0 &&
                checked_.count(name.substr(0, name.size() - s.size())) != 0)
                return true;
        }
        return false;
    }

    // Reads the index `sidecar` and holds `reads` to it; false with `why`
    // set when the index cannot be read, or left empty once output can no
    // longer be written.
    bool check_sidecar(const std::string& name, const std::string& sidecar, source& reads,
                       std::int64_t size, std::int64_t& problems, std::string& why) {
        std::string text;
        {
            input index = open_input(sidecar, opts_.spool_limit);
            if (index.error != 0 || index.directory) {
                why = error_text(index.directory ? EISDIR : index.error);
                return false;
            }
            if (is_output(index)) {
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
        problem_writer writer{this, {name, sidecar}};
        const index_summary s =
            check_index(text.data(), text.size(), reads, writer.sink(), size);
        if (s.error != 0) {
            why = error_text(s.error);
            return false;
        }
        problems += s.problems;
        if (!opts_.quiet) {
            const check_origin at{name, sidecar};
            out_.write(opts_.json ? index_json(at, s) : index_line(at, opts_.null, s));
        }
        return out_.ok();
    }

    // Writes each problem as it is found; stops the check once output can
    // no longer be written.
    struct problem_writer {
        tool* self;
        check_origin at;

        static bool take(void* context, const check_problem& p) noexcept {
            auto& w = *static_cast<problem_writer*>(context);
            tool& t = *w.self;
            if (t.opts_.quiet) return true;
            try {
                t.out_.write(t.opts_.json ? problem_json(w.at, p)
                                          : problem_line(w.at, t.opts_.null, p));
            } catch (...) {
                return false;
            }
            return t.out_.ok();
        }
        problem_sink sink() { return {&take, this}; }
    };

    static void flush_output(void* self) { static_cast<tool*>(self)->out_.flush(); }

    // --fields and --extract: every message, as --all finds them, each
    // read again through a second source over the same bytes for its
    // fields, or copied. The scan's small reads and the field reader's go
    // through one buffer (head_reads), so that the read at one message's
    // end brings the next one's head.
    bool probe_fields(const std::string& name, input& opened) {
        bool any = false;
        int error = 0;
        {
            source reads = opened.for_reads();
            head_reads heads(reads);
            source head_source = heads.as_source();
            // A stream is scanned as it arrives (for_scan), so that a field
            // is listed as soon as its message is in.
            message_scan messages(opened.spooled ? opened.for_scan() : heads.as_scan_source());
            message_fields found;
            message m;
            std::int64_t number = 0;
            while (error == 0 && out_.ok() && messages.next(m)) {
                any = true;
                heads.start(m);
                const field_origin at{name, ++number, m};
                error = opts_.extract ? extract(head_source, reads, m, found)
                                      : list_fields(head_source, at, found);
            }
            if (error == 0) error = messages.error();
        }
        const std::string why = error != 0 ? error_text(opened.failure(error)) : std::string();
        opened = input();
        if (error != 0) return trouble(name, why);
        if (!any) {
            some_none_ = true;
            if (!opts_.extract) print_message(name, nullptr);
        }
        return out_.ok();
    }

    // The lines of the fields of one message that -w keeps, and of where
    // its walk stopped; 0, or the errno of a read that failed.
    int list_fields(source& reads, const field_origin& at, message_fields& found) {
        read_fields(reads, at.m, found);
        if (found.error != 0) return found.error;
        if (opts_.quiet) return 0;
        for (const field& f : found.fields)
            if (opts_.where.takes(f))
                out_.write(opts_.json ? field_json(at, f) : field_text(at, opts_.null, f));
        // Keys of a field the walk did not finish are not trusted: the line
        // gives the message's place and the reason, and no selection takes
        // it.
        if (found.problem != nullptr && opts_.where.empty())
            out_.write(opts_.json ? field_json(at, found.partial, found.problem)
                                  : field_text(at, opts_.null, found.partial, found.problem));
        return 0;
    }

    // Copies `m` from `reads` when -w takes one of its fields, read through
    // `heads` (every message without -w); 0, or the errno of a read that
    // failed.
    int extract(source& heads, source& reads, const message& m, message_fields& found) {
        if (!opts_.where.empty()) {
            read_fields(heads, m, found);
            if (found.error != 0) return found.error;
            if (std::none_of(found.fields.begin(), found.fields.end(),
                             [this](const field& f) { return opts_.where.takes(f); }))
                return 0;
        }
        return copy_message(reads, m, [this](const unsigned char* data, std::size_t size) {
            out_.write(data, size);
            return out_.ok();
        });
    }

    // One answer line: a message, or none (null).
    void print_message(const std::string& name, const message* m) {
        if (opts_.quiet) return;
        if (opts_.json) {
            json_line(name, m);
            return;
        }
        std::string line = opts_.null ? name + '\0' : name + ": ";
        if (m == nullptr) {
            line += "0";
        } else {
            line += std::to_string(m->edition);
            if (opts_.long_form || opts_.all)
                line += " start=" + std::to_string(m->start) +
                        " length=" + std::to_string(m->length);
        }
        out_.write(line + "\n");
    }

    void json_line(const std::string& name, const message* m, const std::string* error = nullptr) {
        nlohmann::ordered_json line;
        line["file"] = name;
        if (!is_utf8(name)) line["file_hex"] = hex(name);
        if (error != nullptr) {
            line["error"] = *error;
        } else {
            line["edition"] = m != nullptr ? m->edition : 0;
            if (m != nullptr) {
                line["start"] = m->start;
                line["length"] = m->length;
            }
        }
        out_.write(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                   "\n");
    }

    // Reports a file that could not be opened or read; false once output
    // can no longer be written.
    bool trouble(const std::string& name, const std::string& error) {
        trouble_ = true;
        if (opts_.json && !opts_.quiet) json_line(name, nullptr, &error);
        return note(name, error);
    }

    // "edprobe: NAME: TEXT" on standard error; false once output can no
    // longer be written.
    bool note(const std::string& name, const std::string& text) {
        // What went to `out` so far comes before the message.
        if (!out_.flush()) return false;
        const progress::paused shown = progress_.pause();
        std::fprintf(err_, "%s: %s: %s\n", program, name.c_str(), text.c_str());
        return true;
    }

    options opts_;
    std::FILE* in_;
    output out_;
    std::FILE* err_;
    sys::file_identity output_file_;  // the regular file standard output writes to, if one
    bool trouble_ = false;
    bool some_none_ = false;
    std::set<std::string> checked_;  // --check: the files checked, for their sidecars
    progress progress_;
};

// Prints the help or the version text; status 2 when it cannot be written.
int print_and_exit(std::FILE* out, std::FILE* err, const std::string& text) {
    output o(out);
    o.write(text);
    return o.flush() ? status_all_found : write_error(err, o.failure());
}

// Whether the progress line is drawn: always with --progress, never with
// --no-progress, else when standard error is a terminal, unless the input
// is typed on one (FILE '-' from a terminal): the line would be drawn over
// what is typed.
bool show_progress(const command& c, std::FILE* in, std::FILE* err) {
    if (c.opts.progress != progress_mode::terminal) return c.opts.progress == progress_mode::always;
    if (!sys::is_terminal(err)) return false;
    for (const std::string& name : c.files)
        if (name == "-" && in != nullptr && sys::is_terminal(in)) return false;
    return true;
}

int run_checked(int argc, const char* const* argv, std::FILE* in, std::FILE* out,
                std::FILE* err) {
    const command c = parse_command_line(argc, argv, std::getenv("EDPROBE_SPOOL_LIMIT"));
    switch (c.what) {
        case command::action::help: return print_and_exit(out, err, help_text());
        case command::action::version:
            return print_and_exit(out, err, std::string(program) + " " + EDPROBE_VERSION + "\n");
        case command::action::usage_error:
            std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", program,
                         c.error.c_str(), program);
            return status_trouble;
        case command::action::probe: break;
    }
    if (c.opts.extract && sys::is_terminal(out)) {
        std::fprintf(err, "%s: --extract writes GRIB messages: send standard output to a file "
                          "or a pipe, not a terminal\n", program);
        return status_trouble;
    }
    tool t(c.opts, show_progress(c, in, err), in, out, err);
    t.operands(c.files.size());
    for (const std::string& name : c.files)
        if (!t.operand(name)) return write_error(err, t.failure());
    return t.status();
}

}  // namespace

int run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
    try {
        return run_checked(argc, argv, in, out, err);
    } catch (const std::exception& e) {
        std::fflush(out);
        std::fprintf(err, "%s: %s\n", program, e.what());
        return status_trouble;
    }
}

}  // namespace edp::cli
