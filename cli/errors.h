// Every error the tool reports is made text here, and nowhere else: below
// this, errors are errnos (see system.h) and the causes around them.
#ifndef EDPROBE_CLI_ERRORS_H
#define EDPROBE_CLI_ERRORS_H

#include <cstdint>
#include <string>

namespace edp::cli {

// Why an input could not be opened or read to its end.
struct read_failure {
    enum class cause {
        input,                      // opening or reading the input itself
        spool_folder,               // making, writing or reading the spool in `folder`
        spool_folder_not_writable,  // `folder` is a folder, but takes no file
        no_spool_folder,            // the system names no temporary folder
        spool_limit,                // the input holds more than `limit` bytes
    };
    cause what = cause::input;
    int error = 0;  // the errno; 0 while nothing failed
    std::string folder;  // the spool's, as sys::temporary_folder shows it
    std::uint64_t limit = 0;

    bool failed() const noexcept { return error != 0; }
};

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
