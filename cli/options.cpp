#include "options.h"

#include <algorithm>

#include "spool.h"

namespace edp::cli {

namespace {

enum class kind { flag, help, version, spool_limit, progress, no_progress, where, index };

// One option: its names, what it does, and its lines in --help. Each option
// is defined here once: the parser and --help are made from this table, and
// the test man_page_options_match_help holds man/edprobe.1's OPTIONS to it
// (names, order, value), so an option added or renamed here fails until the
// man page says the same.
struct option_entry {
    char short_name;        // '\0' when it has none
    const char* long_name;  // without the leading "--"
    kind what;
    bool options::*flag;    // for kind::flag
    const char* value;      // the value's name in --help; null when it takes none
    const char* help;       // lines after the first are indented to its column
    const char* needs = nullptr;  // the long name of an option it needs, or null
};

constexpr option_entry table[] = {
    {'l', "long", kind::flag, &options::long_form, nullptr,
     "also print where the message starts and its length\n"
     "in octets"},
    {'a', "all", kind::flag, &options::all, nullptr,
     "print every message of each FILE, one line each, in\n"
     "the --long form; a FILE that holds none prints\n"
     "'FILE: 0'"},
    {'\0', "json", kind::flag, &options::json, nullptr,
     "print JSON Lines: one object per FILE, or per\n"
     "message with --all: {\"file\":...,\"edition\":2,\n"
     "\"start\":21,\"length\":191}, {\"file\":...,\"edition\":0}\n"
     "or {\"file\":...,\"error\":...}"},
    {'\0', "fields", kind::flag, &options::fields, nullptr,
     "print every field of every message, one line each:\n"
     "its message and field number, start, length,\n"
     "reference time, parameter, surfaces and forecast\n"
     "time; with --json, an object of every key"},
    {'w', "where", kind::where, nullptr, "SELECTION",
     "keep only the fields whose keys match SELECTION,\n"
     "KEY=VALUE[,KEY=VALUE...], each KEY once; VALUE is\n"
     "a whole number or 'missing' (the field has no\n"
     "value), or several joined by '/'; KEY!=VALUE takes\n"
     "the fields whose KEY is none of them, one without\n"
     "KEY too; with --fields or --extract"},
    {'\0', "extract", kind::flag, &options::extract, nullptr,
     "write the messages that hold the selected fields\n"
     "to standard output, byte for byte, each once, FILEs\n"
     "in order; never to a terminal"},
    {'\0', "check", kind::flag, &options::check, nullptr,
     "report every problem of each FILE in order of offset,\n"
     "one line each, then a line of what it holds: bytes\n"
     "in no message (gap), a message cut short by the end\n"
     "(truncated) or not ending on 7777 (no_end), sections\n"
     "that do not chain (sections); and the problems of\n"
     "its sidecar index FILE.idx or FILE.index, when there"},
    {'\0', "index", kind::index, nullptr, "SIDECAR",
     "with --check, hold the one FILE to the index SIDECAR\n"
     "(NOAA lines N[.M]:OFFSET:..., or ECMWF JSON lines\n"
     "with _offset and _length) instead",
     "check"},
    {'r', "recursive", kind::flag, &options::recursive, nullptr,
     "probe every regular file under each directory FILE,\n"
     "in name order; symbolic links inside are not followed"},
    {'q', "quiet", kind::flag, &options::quiet, nullptr,
     "print nothing on standard output; the exit status\n"
     "answers"},
    {'0', "null", kind::flag, &options::null, nullptr,
     "print a NUL byte after each file name instead of\n"
     "': ' (no effect with --json)"},
    {'\0', "spool-limit", kind::spool_limit, nullptr, "SIZE",
     "copy at most SIZE bytes of an input that cannot\n"
     "seek (suffix K, M, G, T: powers of 1024); default:\n"
     "EDPROBE_SPOOL_LIMIT, else 4 MiB and half the free\n"
     "space of TMPDIR's file system"},
    {'\0', "progress", kind::progress, nullptr, nullptr,
     "show progress on standard error even when it is not\n"
     "a terminal (on a terminal it is shown unless\n"
     "--no-progress): files done, bytes scanned, rate and\n"
     "time left, redrawn in place after half a second"},
    {'\0', "no-progress", kind::no_progress, nullptr, nullptr,
     "never show progress"},
    {'h', "help", kind::help, nullptr, nullptr, "show this help and exit"},
    {'\0', "version", kind::version, nullptr, nullptr, "show the version and exit"},
};

const char* const help_head =
    "Usage: edprobe [OPTIONS] FILE...\n"
    "Tell which edition of GRIB each FILE holds: prints 'FILE: EDITION', where\n"
    "EDITION is 1 or 2 for the first verifiable GRIB message, 0 for none.\n"
    "With --fields, list the fields of every message; with --extract, copy the\n"
    "messages that hold the fields -w selects; with --check, report what is\n"
    "wrong in each FILE and in its sidecar index.\n"
    "\n";

const char* const help_tail =
    "\n"
    "FILE '-' is standard input. A regular file or block device is read where\n"
    "it lies. Anything else (a pipe, a FIFO, a socket, a character device such\n"
    "as a terminal or /dev/zero) is kept as it is read, its first 4 MiB in\n"
    "memory and the rest in a temporary file in TMPDIR, deleted at once, up to\n"
    "the spool limit. It is scanned as it arrives: a message is answered once\n"
    "it has come whole, though the writer holds the input open, and the reading\n"
    "stops as soon as the answer is known (without --all, at the first\n"
    "message). What was printed is flushed before the tool waits for input.\n"
    "\n"
    "JSON: file names are written as UTF-8. A name that is not valid UTF-8 has\n"
    "each maximal ill-formed sequence of bytes replaced by U+FFFD in \"file\",\n"
    "and its exact bytes as hexadecimal digits in \"file_hex\", so that every\n"
    "line is valid JSON and different names stay apart.\n"
    "\n"
    "Exit status: 0 when every FILE holds a GRIB message, 1 when some FILE holds\n"
    "none (a directory with no regular file under it counts as one), 2 when a\n"
    "FILE could not be opened or read, output could not be written, or the\n"
    "command line is wrong. With --check: 0 when every FILE holds messages and\n"
    "no problem, 1 when one has a problem or no message, 2 as above.\n";

command usage_error(const std::string& what) {
    command c;
    c.what = command::action::usage_error;
    c.error = what;
    return c;
}

// Applies `entry` with `value` (for an option that takes one); false with
// `c` made a usage error when the value is wrong.
bool apply(const option_entry& entry, const std::string& value, command& c) {
    switch (entry.what) {
        case kind::flag: c.opts.*entry.flag = true; return true;
        case kind::help: c.what = command::action::help; return true;
        case kind::version: c.what = command::action::version; return true;
        case kind::progress: c.opts.progress = progress_mode::always; return true;
        case kind::no_progress: c.opts.progress = progress_mode::never; return true;
        case kind::spool_limit:
            if (!parse_size(value, c.opts.spool_limit)) {
                c = usage_error("invalid --spool-limit '" + value + "'");
                return false;
            }
            return true;
        case kind::index:
            if (value.empty()) {
                c = usage_error("--index needs the name of a sidecar index");
                return false;
            }
            c.opts.index = value;
            return true;
        case kind::where: {
            std::string error;
            if (!parse_selection(value, c.opts.where, error)) {
                c = usage_error("-w: " + error);
                return false;
            }
            return true;
        }
    }
    return true;
}

// The options that cannot go together.
command check_together(const command& c) {
    const options& o = c.opts;
    if (!o.where.empty() && !o.fields && !o.extract)
        return usage_error("-w selects fields: use it with --fields or --extract");
    if (o.check) {
        const struct {
            bool given;
            const char* name;
        } other[] = {{o.fields, "--fields"}, {o.extract, "--extract"}, {o.long_form, "--long"},
                     {o.all, "--all"}, {!o.where.empty(), "-w"}};
        for (const auto& p : other)
            if (p.given)
                return usage_error(std::string("--check cannot go with ") + p.name);
        if (!o.index.empty() && c.files.size() != 1)
            return usage_error("--index names the sidecar of one FILE: give exactly one");
    }
    if (o.extract) {
        const struct {
            bool given;
            const char* name;
        } printing[] = {{o.fields, "--fields"}, {o.json, "--json"}, {o.long_form, "--long"},
                        {o.all, "--all"},       {o.quiet, "--quiet"}, {o.null, "--null"}};
        for (const auto& p : printing)
            if (p.given)
                return usage_error(std::string("--extract writes messages, not lines: it "
                                               "cannot go with ") +
                                   p.name);
    }
    return c;
}

// An option given without the one it needs (--index without --check);
// null when there is none.
const option_entry* lacking_what_it_needs(const std::vector<const option_entry*>& given) {
    for (const option_entry* entry : given) {
        if (entry->needs == nullptr) continue;
        const bool there = std::any_of(given.begin(), given.end(), [entry](const option_entry* e) {
            return std::string(e->long_name) == entry->needs;
        });
        if (!there) return entry;
    }
    return nullptr;
}

const option_entry* find_long(const std::string& name) {
    for (const option_entry& entry : table)
        if (name == entry.long_name) return &entry;
    return nullptr;
}

const option_entry* find_short(char name) {
    for (const option_entry& entry : table)
        if (entry.short_name != '\0' && name == entry.short_name) return &entry;
    return nullptr;
}

}  // namespace

command parse_command_line(int argc, const char* const* argv, const char* spool_limit_env) {
    command c;
    if (spool_limit_env != nullptr && *spool_limit_env != '\0' &&
        !parse_size(spool_limit_env, c.opts.spool_limit))
        return usage_error("invalid EDPROBE_SPOOL_LIMIT '" + std::string(spool_limit_env) + "'");
    bool options_done = false;
    std::vector<const option_entry*> given;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            c.files.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
            const option_entry* entry = find_long(name);
            if (entry == nullptr) return usage_error("unknown option '--" + name + "'");
            std::string value;
            if (entry->value == nullptr && equals != std::string::npos)
                return usage_error("option '--" + name + "' takes no value");
            if (entry->value != nullptr) {
                if (equals != std::string::npos)
                    value = arg.substr(equals + 1);
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    return usage_error("option '--" + name + "' needs a value");
            }
            given.push_back(entry);
            if (!apply(*entry, value, c)) return c;
        } else {
            // Short options, alone or run together: -l, -lr. One that
            // takes a value takes the rest of the word or the next one:
            // -wKEY=1, -w KEY=1.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const option_entry* entry = find_short(arg[k]);
                if (entry == nullptr)
                    return usage_error(std::string("unknown option '-") + arg[k] + "'");
                given.push_back(entry);
                if (entry->value == nullptr) {
                    if (!apply(*entry, std::string(), c)) return c;
                    continue;
                }
                std::string value = arg.substr(k + 1);
                if (value.empty()) {
                    if (i + 1 >= argc)
                        return usage_error(std::string("option '-") + arg[k] + "' needs a value");
                    value = argv[++i];
                }
                if (!apply(*entry, value, c)) return c;
                break;
            }
        }
        // Help and version answer at once, whatever follows.
        if (c.what != command::action::probe) return c;
    }
    if (c.files.empty()) return usage_error("no FILE given");
    // Before what cannot go together: --fields --index F lacks --check
    // first of all.
    if (const option_entry* entry = lacking_what_it_needs(given))
        return usage_error(std::string("--") + entry->long_name + " needs --" + entry->needs);
    return check_together(c);
}

std::string help_text() {
    // "  -l, --long", "      --json", "      --spool-limit=SIZE"
    const auto names_of = [](const option_entry& entry) {
        std::string names = entry.short_name != '\0' ? std::string("  -") + entry.short_name + ", "
                                                    : std::string("      ");
        names += std::string("--") + entry.long_name;
        if (entry.value != nullptr) names += std::string("=") + entry.value;
        return names;
    };
    std::size_t help_column = 0;
    for (const option_entry& entry : table) help_column = std::max(help_column, names_of(entry).size() + 2);
    std::string text = help_head;
    for (const option_entry& entry : table) {
        std::string names = names_of(entry);
        names.resize(help_column, ' ');
        const std::string help = entry.help;
        std::size_t at = 0;
        for (bool first = true; at <= help.size(); first = false) {
            std::size_t end = help.find('\n', at);
            if (end == std::string::npos) end = help.size();
            text += (first ? names : std::string(help_column, ' ')) + help.substr(at, end - at) + "\n";
            at = end + 1;
        }
    }
    return text + help_tail;
}

}  // namespace edp::cli
