// The tool's inputs: a named file or standard input, each made ready for
// the scan: read where it lies when it can seek, spooled when it cannot.
#ifndef EDPROBE_CLI_INPUT_H
#define EDPROBE_CLI_INPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "errors.h"
#include "source.h"
#include "spool.h"
#include "system.h"

namespace edp::cli {

// An input ready for the scan, or why it is not: a spool, a file read where
// it lies (`file` alone), a large regular file mapped (`file` and `mapped`),
// a directory, or an error.
struct input {
    sys::descriptor file;            // the file, or the stream `spooled` reads
    sys::mapped_file mapped;         // the file's bytes, when it is mapped
    std::unique_ptr<spool> spooled;  // a stream, copied as the scan reads it
    bool directory = false;          // the name is a directory; nothing was opened
    int error = 0;                   // the errno of why it cannot be opened

    // Whether the file shrank under its mapping: what the scan has looked at
    // since may be zeros in place of the file's bytes, so no message it finds
    // from then on is the file's.
    bool shrank() const noexcept { return mapped.faulted(); }

    // Why the scan of it, which stopped with `scan_error` (0 when it did not
    // fail), cannot be trusted: the file shrank under its mapping, its own
    // read error, or its spool's failure. Not failed() when nothing went
    // wrong.
    read_failure failure(int scan_error) const;

    // What the scan reads: the mapping, the file as an OS file, which stands
    // at its start, or the spool. Valid while the input lives.
    source for_scan() const noexcept;
};

// Regular files from this size on are mapped rather than read where the
// platform maps files (see sys::map_file): below it, mapping and unmapping
// a file costs more than the copy it saves (docs/performance.md).
constexpr std::uint64_t map_from = std::uint64_t{4} << 20;

// The file `name` (UTF-8 on Windows), following symbolic links, as
// sys::open_file opens it. A regular file or block device is read where it
// lies, or mapped when it is a regular file of `map_from` bytes or more;
// anything else (a pipe, a FIFO, a socket, a character device) is spooled,
// `spool_limit` bytes at most (0: the default).
input open_input(const std::string& name, std::uint64_t spool_limit);

// The same for a file already opened as `opened` (see sys::open_entry).
input take_opened(const sys_result<sys::opened>& opened, std::uint64_t spool_limit);

// Standard input as `in` delivers it: read where it lies (or mapped, as
// above) when it is a regular file read from its start, spooled from where it stands otherwise.
// A stream without a descriptor (a test's) is spooled. A closed standard
// input is an error (EBADF), as reading it is.
input take_input(std::FILE* in, std::uint64_t spool_limit);

}  // namespace edp::cli

#endif
