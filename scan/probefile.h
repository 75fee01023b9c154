// The scan core's C++ API, for the command-line tool, the tests and the
// exported entry. Unlike the exported function it never ends the process: a
// file that cannot be opened or read comes back as an error value.
#ifndef EDPROBE_SCAN_PROBEFILE_H
#define EDPROBE_SCAN_PROBEFILE_H

#include "scan/message.h"

namespace edp {

struct probe_result {
    int open_error = 0;  // errno of a failed open for reading; 0 when the file was opened
    // errno of a read or seek of the file that failed other than by meeting
    // its end (EIO when errno said nothing); 0 otherwise. A failed read ends
    // the scan, and `found` is then edition 0: the scan stops at the first
    // message, so none can have been accepted before the failure.
    int read_error = 0;
    message found;  // the first verifiable message; valid when open_error == 0
};

// Opens `path` for binary reading (as mode "rb" does, but with the system's
// own calls, not inherited by child processes, and without waiting: see
// open_file_to_probe in os_file.h), scans it for its first message and
// closes it on every path. Only a file that can seek and ends (a regular
// file, a block device) is read. A directory, a FIFO, a socket and a
// character device (/dev/zero, a terminal) hold no message: `found` is
// edition 0 and no error is given; a directory is no open error either,
// on Windows as on POSIX.
probe_result probefile(const char* path) noexcept;

}  // namespace edp

#endif
