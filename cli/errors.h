// Every error the tool reports is made text here, and nowhere else: below
// this, errors are errnos (see system.h) and the causes around them.
#ifndef EDPROBE_CLI_ERRORS_H
#define EDPROBE_CLI_ERRORS_H

#include <cstdint>
#include <string>

#include "stream/spool.h"

namespace edp::cli {

// Why an input could not be opened or read to its end: the input's own
// error (`input`), or its spool's (stream/spool.h).
using read_failure = spool_failure;

// What the tool says of a directory walked with -r that held no regular
// file at any depth. Not an error: status 1, as for a file without a
// message.
constexpr const char* empty_walk_text = "no file in the directory";

// What the tool says of an input that is the file its standard output
// writes to, which it does not read (an error: status 2).
constexpr const char* input_is_output_text = "input file is output file";

// What the tool says of a name that -o makes which is one of its inputs,
// which it does not write (an error: status 2).
constexpr const char* output_is_input_text = "output file is an input";

// The system's words for an errno, as strerror gives them (EIO's for 0).
std::string error_text(int error);

// What the tool says of a failed input, after its name.
std::string error_text(const read_failure& failure);

}  // namespace edp::cli

#endif
