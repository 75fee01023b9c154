// The tool's command line: one table of options, their help, and the
// parser.
#ifndef EDPROBE_CLI_OPTIONS_H
#define EDPROBE_CLI_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "extract.h"
#include "select.h"

namespace edp::cli {

// Whether the progress line is drawn (see progress.h): on a terminal
// alone, always (--progress), or never (--no-progress).
enum class progress_mode { terminal, always, never };

struct options {
    bool long_form = false;
    bool all = false;
    bool json = false;
    bool recursive = false;
    bool quiet = false;
    bool null = false;
    bool fields = false;
    bool extract = false;
    bool check = false;
    bool stats = false;
    bool decode = false;  // --decode: the check decodes every field
    std::string index;              // --index: the sidecar index of the one FILE
    selection where;                // -w: the fields --fields, --extract and --stats keep
    output_pattern output;          // -o: the files --extract writes; empty: standard output
    std::uint64_t spool_limit = 0;  // 0: the default (see spool.h)
    progress_mode progress = progress_mode::terminal;
};

// What the command line asks for.
struct command {
    enum class action { probe, help, version, usage_error };
    action what = action::probe;
    options opts;
    std::vector<std::string> files;
    std::string error;  // for usage_error: what is wrong
};

// Parses argv[1..argc-1]. Long options may take their value as
// --name=VALUE or as the next argument; short options may be run together
// (-lr). "--" ends the options. `spool_limit_env` is EDPROBE_SPOOL_LIMIT's
// value (null when unset), which --spool-limit overrides.
command parse_command_line(int argc, const char* const* argv, const char* spool_limit_env);

// The text of --help, its option lines made from the table.
std::string help_text();

// The man page's list of options, in roff: for each option of the table,
// ".TP", its names, its description, and what it needs and cannot go with
// (see man_page.cpp, which puts it in man/edprobe.1).
std::string man_options();

}  // namespace edp::cli

#endif
