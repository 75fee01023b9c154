// The scan core's C++ API, for the command-line tool, the tests and the
// exported entry. Unlike the exported function it never ends the process: a
// file that cannot be opened comes back as an error value.
#ifndef EDPROBE_SCAN_PROBEFILE_H
#define EDPROBE_SCAN_PROBEFILE_H

#include <cstdint>
#include <cstdio>

namespace edp {

// The first verifiable GRIB message of a file, or edition 0 when none is.
struct message {
    std::int32_t edition = 0;  // 1, 2, or 0 for none
    std::int64_t start = 0;    // offset of the "G"; meaningful only when edition != 0
    std::uint32_t length = 0;  // total length in octets; 0 when edition == 0
};

struct probe_result {
    int open_error = 0;  // errno of a failed open for reading; 0 when the file was opened
    message found;       // valid when open_error == 0
};

// Scans an open stream (see locatemsg for what the scan accepts).
message locate(std::FILE* stream) noexcept;

// Opens `path` for binary reading (as mode "rb" does, but not inherited by
// child processes: see open_for_scan), scans it and closes it on every path.
probe_result probefile(const char* path) noexcept;

}  // namespace edp

#endif
