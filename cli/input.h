// The tool's inputs: a named file or standard input, each made ready for
// the scan: read where it lies when it can seek, spooled when it cannot.
#ifndef EDPROBE_CLI_INPUT_H
#define EDPROBE_CLI_INPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "errors.h"
#include "scan/source.h"
#include "spool.h"
#include "system.h"

namespace edp::cli {

// An input ready for the scan, or why it is not: a spool, a file read where
// it lies (`file` alone), a directory, or an error. A file is read, never
// mapped, whatever its size: measured, the mapping lost as often as it won
// (docs/design.md, "The tool reads, as the library does").
struct input {
    sys::descriptor file;            // the file, or the stream `spooled` reads
    std::unique_ptr<spool> spooled;  // a stream, copied as the scan reads it
    bool directory = false;          // the name is a directory; nothing was opened
    sys::file_identity identity;     // which regular file it reads, when it reads one
    int error = 0;                   // the errno of why it cannot be opened

    // Why the scan of it, which stopped with `scan_error` (0 when it did not
    // fail), cannot be trusted: its own read error, or its spool's failure.
    // Not failed() when nothing went wrong.
    read_failure failure(int scan_error) const;

    // What the scan reads: the file as an OS file, which stands at its
    // start, or the spool, as an arriving source: the scan looks at what the
    // stream has given before it waits for more. Valid while the input lives.
    source for_scan() noexcept;

    // A second source over the same bytes, for reads beside the scan's (a
    // message's fields, its copy): the spool through its own positioned
    // reads, which find every byte the scan has verified already in the
    // copy, or the file through reads that leave where it stands as it was,
    // so that the scan's source, which knows where the file stands, is not
    // disturbed. Valid while the input lives.
    source for_reads() const noexcept;
};

// The file `name` (UTF-8 on Windows), following symbolic links, as
// sys::open_file opens it. A regular file or block device is read where it
// lies; anything else (a pipe, a FIFO, a socket, a character device) is
// spooled, `spool_limit` bytes at most (0: the default).
input open_input(const std::string& name, std::uint64_t spool_limit);

// The same for a file already opened as `opened` (see sys::open_entry).
input take_opened(const sys_result<sys::opened>& opened, std::uint64_t spool_limit);

// Standard input as `in` delivers it: read where it lies when it is a
// regular file read from its start, spooled from where it stands otherwise.
// A stream without a descriptor (a test's) is spooled. A closed standard
// input is an error (EBADF), as reading it is.
input take_input(std::FILE* in, std::uint64_t spool_limit);

}  // namespace edp::cli

#endif
