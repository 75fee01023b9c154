// The command-line tool as a function, so that tests can run it in-process.
#ifndef EDPROBE_CLI_RUN_H
#define EDPROBE_CLI_RUN_H

#include <cstdio>

namespace edp::cli {

// Exit statuses of the tool.
constexpr int status_all_found = 0;  // every file holds a GRIB message
constexpr int status_some_none = 1;  // some file holds none; all could be opened
constexpr int status_trouble = 2;    // a file could not be opened, or a usage error

// Runs `edprobe [OPTIONS] FILE...`, writing results to `out` and messages to
// `err`; returns the exit status.
int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace edp::cli

#endif
