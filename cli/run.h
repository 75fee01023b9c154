// The command-line tool as a function, so that tests can run it in-process.
#ifndef EDPROBE_CLI_RUN_H
#define EDPROBE_CLI_RUN_H

#include <cstdio>

namespace edp::cli {

// Exit statuses of the tool.
constexpr int status_all_found = 0;  // every file holds a GRIB message
constexpr int status_some_none = 1;  // some file holds none, or a walk found no file;
                                     // all could be opened and read
constexpr int status_trouble = 2;    // a file could not be opened or read, a write failed,
                                     // or the command line is wrong
constexpr int status_incomplete = 3;  // a listing is incomplete: a file holds a message cut
                                      // short or without its end (outside --check); all
                                      // could be opened and read
// When several apply, the first of 2, 3, 1 is given.

// Runs `edprobe [OPTIONS] FILE...`: reads the FILE operand "-" from `in`
// (null: standard input is closed), writes the answers to `out` and
// messages to `err`, and returns the exit status. File names are taken and
// printed as the bytes given (UTF-8 on Windows, where main converts the
// wide command line). Every write to `out` and its final flush are checked;
// `out` is flushed, not closed. EDPROBE_SPOOL_LIMIT is read from the
// environment.
int run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace edp::cli

#endif
