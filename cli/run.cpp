#include "run.h"

#include <cstdlib>
#include <memory>
#include <exception>
#include <string>

#include "driver.h"
#include "modes.h"
#include "options.h"
#include "output.h"
#include "system.h"

#ifndef EDPROBE_VERSION
#define EDPROBE_VERSION "unknown"
#endif

namespace edp::cli {

namespace {

constexpr const char* program = "edprobe";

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
    if (c.opts.extract && c.opts.output.parts.empty() && sys::is_terminal(out)) {
        std::fprintf(err, "%s: --extract writes GRIB messages: send standard output to a file "
                          "or a pipe, not a terminal\n", program);
        return status_trouble;
    }
    driver d(c.opts, show_progress(c, in, err), in, out, err);
    const std::unique_ptr<mode> each = mode_for(d);
    d.use(*each);
    if (!c.opts.output.parts.empty()) d.inputs_given(c.files);
    d.operands(c.files.size());
    for (const std::string& name : c.files)
        if (!d.operand(name)) return write_error(err, d.failure(), d.failed_name());
    return d.status();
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
