#include "run.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "input.h"
#include "message_scan.h"
#include "probefile.h"
#include "text.h"

#ifndef EDPROBE_VERSION
#define EDPROBE_VERSION "unknown"
#endif

namespace edp::cli {

namespace {

constexpr const char* program = "edprobe";

const char* const help_text =
    "Usage: edprobe [OPTIONS] FILE...\n"
    "Tell which edition of GRIB each FILE holds: prints 'FILE: EDITION', where\n"
    "EDITION is 1 or 2 for the first verifiable GRIB message, 0 for none.\n"
    "\n"
    "  -l, --long       also print where the message starts and its length in octets\n"
    "  -a, --all        print every message of each FILE, one line each, in the\n"
    "                   --long form; a FILE that holds none prints 'FILE: 0'\n"
    "      --json       print JSON Lines: one object per FILE, or per message with\n"
    "                   --all: {\"file\":...,\"edition\":2,\"start\":21,\"length\":160},\n"
    "                   {\"file\":...,\"edition\":0}, or {\"file\":...,\"error\":...}\n"
    "  -r, --recursive  probe every regular file under each directory FILE, in\n"
    "                   name order; symbolic links inside are not followed\n"
    "  -q, --quiet      print nothing on standard output; the exit status answers\n"
    "  -0, --null       print a NUL byte after each file name instead of ': '\n"
    "                   (no effect with --json)\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "FILE '-' is standard input. Input that cannot seek (a pipe, a FIFO, a\n"
    "socket) is copied first into a temporary file in TMPDIR, deleted at once:\n"
    "it needs as much free disk there as the input holds, and little memory.\n"
    "\n"
    "JSON: file names are written as UTF-8. A name that is not valid UTF-8 has\n"
    "each bad byte replaced by U+FFFD in \"file\", and its exact bytes as\n"
    "hexadecimal digits in \"file_hex\", so that every line is valid JSON and\n"
    "different names stay apart.\n"
    "\n"
    "Exit status: 0 when every FILE holds a GRIB message, 1 when some FILE holds\n"
    "none, 2 when a FILE could not be opened or read, output could not be\n"
    "written, or the command line is wrong.\n";

struct options {
    bool long_form = false;
    bool all = false;
    bool json = false;
    bool recursive = false;
    bool quiet = false;
    bool null = false;
};

// Writes to `out`, remembering the first failure; nothing is written after
// one.
class output {
public:
    explicit output(std::FILE* out) : out_(out) {}

    void write(const std::string& text) {
        if (failure_ != 0 || text.empty()) return;
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) failed();
    }
    bool flush() {
        if (failure_ == 0) {
            errno = 0;
            if (std::fflush(out_) != 0 || std::ferror(out_)) failed();
        }
        return failure_ == 0;
    }
    bool ok() const { return failure_ == 0; }
    int failure() const { return failure_; }

private:
    void failed() { failure_ = errno != 0 ? errno : EIO; }

    std::FILE* out_;
    int failure_ = 0;
};

class tool {
public:
    tool(const options& opts, std::FILE* in, std::FILE* out, std::FILE* err)
        : opts_(opts), in_(in), out_(out), err_(err) {}

    // Probes one operand; false once output can no longer be written.
    bool operand(const std::string& name) {
        if (name == "-") {
            input stdin_input = take_input(in_);
            return probe(name, stdin_input);
        }
        input opened = open_input(name);
        if (opened.directory) {
            if (opts_.recursive) return walk(name);
            return trouble(name, std::strerror(EISDIR));
        }
        return probe(name, opened);
    }

    int status() {
        if (!out_.flush()) return write_failed();
        if (trouble_) return status_trouble;
        return some_none_ ? status_some_none : status_all_found;
    }

    int write_failed() {
        std::fprintf(err_, "%s: write error: %s\n", program, std::strerror(out_.failure()));
        return status_trouble;
    }

private:
    bool walk(const std::string& dir) {
        std::vector<dir_entry> entries;
        std::string error;
        if (!list_directory(dir, entries, error) && !trouble(dir, error)) return false;
        for (const dir_entry& entry : entries) {
            const std::string path = join(dir, entry.name);
            bool going = true;
            if (!entry.error.empty()) {
                going = trouble(path, entry.error);
            } else if (entry.type == dir_entry::kind::directory) {
                going = walk(path);
            } else if (entry.type == dir_entry::kind::regular) {
                input opened = open_input(path);
                going = opened.directory ? true : probe(path, opened);
            }
            if (!going) return false;
        }
        return true;
    }

    // Prints the messages of one file as they are found: the first, or every
    // one with --all. A read that fails is an error: nothing is printed for
    // the file when it comes before the first message; with --all the
    // messages listed before it stand (each was verified by its own reads)
    // and the error follows them.
    bool probe(const std::string& name, input& opened) {
        if (opened.stream == nullptr) return trouble(name, opened.error);
        // A file opened here needs no seek to its start before the first read.
        message_scan messages(opened.just_opened ? source::stream(opened.stream, just_opened)
                                                 : source::stream(opened.stream));
        message m;
        bool any = false;
        while ((opts_.all || !any) && out_.ok() && messages.next(m)) {
            any = true;
            print_message(name, &m);
        }
        const int error = messages.error();
        opened.owned.reset();
        if (error != 0) return trouble(name, std::strerror(error));
        if (!any) {
            some_none_ = true;
            print_message(name, nullptr);
        }
        return out_.ok();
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
        // What went to `out` so far comes before the message.
        if (!out_.flush()) return false;
        std::fprintf(err_, "%s: %s: %s\n", program, name.c_str(), error.c_str());
        return true;
    }

    options opts_;
    std::FILE* in_;
    output out_;
    std::FILE* err_;
    bool trouble_ = false;
    bool some_none_ = false;
};

int usage_error(std::FILE* err, const std::string& what) {
    std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", program, what.c_str(),
                 program);
    return status_trouble;
}

// Prints the help or the version text; status 2 when it cannot be written.
int print_and_exit(std::FILE* out, std::FILE* err, const std::string& text) {
    output o(out);
    o.write(text);
    if (o.flush()) return status_all_found;
    std::fprintf(err, "%s: write error: %s\n", program, std::strerror(o.failure()));
    return status_trouble;
}

int run_checked(int argc, const char* const* argv, std::FILE* in, std::FILE* out,
                std::FILE* err) {
    options opts;
    std::vector<std::string> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--long") {
            opts.long_form = true;
        } else if (arg == "--all") {
            opts.all = true;
        } else if (arg == "--json") {
            opts.json = true;
        } else if (arg == "--recursive") {
            opts.recursive = true;
        } else if (arg == "--quiet") {
            opts.quiet = true;
        } else if (arg == "--null") {
            opts.null = true;
        } else if (arg == "--help") {
            return print_and_exit(out, err, help_text);
        } else if (arg == "--version") {
            return print_and_exit(out, err, std::string(program) + " " + EDPROBE_VERSION + "\n");
        } else if (arg[1] == '-') {
            return usage_error(err, "unknown option '" + arg + "'");
        } else {
            // Short options, alone or run together: -l, -lr.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                switch (arg[k]) {
                    case 'l': opts.long_form = true; break;
                    case 'a': opts.all = true; break;
                    case 'r': opts.recursive = true; break;
                    case 'q': opts.quiet = true; break;
                    case '0': opts.null = true; break;
                    case 'h': return print_and_exit(out, err, help_text);
                    default:
                        return usage_error(err, std::string("unknown option '-") + arg[k] + "'");
                }
            }
        }
    }
    if (files.empty()) return usage_error(err, "no FILE given");

    tool t(opts, in, out, err);
    for (const std::string& name : files)
        if (!t.operand(name)) return t.write_failed();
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

int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    return run(argc, argv, stdin, out, err);
}

}  // namespace edp::cli
