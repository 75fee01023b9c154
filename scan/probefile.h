// The scan core's C++ API, for the command-line tool, the tests and the
// exported entry. Unlike the exported function it never ends the process: a
// file that cannot be opened or read comes back as an error value.
#ifndef EDPROBE_SCAN_PROBEFILE_H
#define EDPROBE_SCAN_PROBEFILE_H

#include <cstdint>
#include <cstdio>

namespace edp {

// A verifiable GRIB message of a file, or edition 0 when there is none.
struct message {
    std::int32_t edition = 0;  // 1, 2, or 0 for none
    std::int64_t start = 0;    // offset of the "G"; 0 when edition == 0
    std::uint64_t length = 0;  // total length in octets; 0 when edition == 0
};

struct probe_result {
    int open_error = 0;  // errno of a failed open for reading; 0 when the file was opened
    // errno of a read or seek of the file that failed other than by meeting
    // its end (EIO when errno said nothing); 0 otherwise. A failed read ends
    // the scan, and `found` is then edition 0: the scan stops at the first
    // message, so none can have been accepted before the failure.
    int read_error = 0;
    message found;  // the first verifiable message; valid when open_error == 0
};

// The first verifiable message of an open stream (see locatemsg for what
// the scan accepts, and message_scan in messages.h for every message). A
// failed read gives edition 0; message_scan tells the error.
message locate(std::FILE* stream) noexcept;

// Opens `path` for binary reading (as mode "rb" does, but with the system's
// own calls and not inherited by child processes: see open_file_for_scan in
// descriptor.h), scans it for its first message and closes it on every path.
probe_result probefile(const char* path) noexcept;

}  // namespace edp

#endif
