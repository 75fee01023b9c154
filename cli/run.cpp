#include "run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "probefile.h"

#ifndef EDPROBE_VERSION
#define EDPROBE_VERSION "unknown"
#endif

namespace edp::cli {

namespace {

constexpr const char* program = "edprobe";

void usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: %s [OPTIONS] FILE...\n"
                 "Tell which edition of GRIB each FILE holds: prints 'FILE: EDITION', where\n"
                 "EDITION is 1 or 2 for the first verifiable GRIB message, 0 for none.\n"
                 "\n"
                 "  -l, --long     also print where the message starts and its length in octets\n"
                 "  -h, --help     show this help and exit\n"
                 "      --version  show the version and exit\n"
                 "\n"
                 "Exit status: 0 when every FILE holds a GRIB message, 1 when some FILE holds\n"
                 "none, 2 when a FILE could not be opened or the command line is wrong.\n",
                 program);
}

int usage_error(std::FILE* err, const char* what, const char* arg) {
    std::fprintf(err, "%s: %s '%s'\nTry '%s --help' for more information.\n", program, what,
                 arg, program);
    return status_trouble;
}

// fopen() succeeds on a directory on POSIX systems, and reading it then fails;
// say what it is, as other tools do, rather than report it as "no message".
bool is_directory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}

}  // namespace

int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    bool long_form = false;
    std::vector<const char*> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_done || arg[0] != '-' || arg[1] == '\0') {
            files.push_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            options_done = true;
        } else if (std::strcmp(arg, "-l") == 0 || std::strcmp(arg, "--long") == 0) {
            long_form = true;
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            usage(out);
            return status_all_found;
        } else if (std::strcmp(arg, "--version") == 0) {
            std::fprintf(out, "%s %s\n", program, EDPROBE_VERSION);
            return status_all_found;
        } else {
            return usage_error(err, "unknown option", arg);
        }
    }
    if (files.empty()) {
        std::fprintf(err, "%s: no FILE given\nTry '%s --help' for more information.\n", program,
                     program);
        return status_trouble;
    }

    bool trouble = false;
    bool some_none = false;
    for (const char* path : files) {
        probe_result result;
        if (is_directory(path))
            result.open_error = EISDIR;
        else
            result = probefile(path);
        if (result.open_error != 0) {
            std::fflush(out);
            std::fprintf(err, "%s: %s: %s\n", program, path, std::strerror(result.open_error));
            trouble = true;
            continue;
        }
        const message& found = result.found;
        if (long_form && found.edition != 0)
            std::fprintf(out, "%s: %" PRId32 " start=%" PRId64 " length=%" PRIu64 "\n", path,
                         found.edition, found.start, found.length);
        else
            std::fprintf(out, "%s: %" PRId32 "\n", path, found.edition);
        if (found.edition == 0) some_none = true;
    }
    std::fflush(out);
    if (trouble) return status_trouble;
    return some_none ? status_some_none : status_all_found;
}

}  // namespace edp::cli
