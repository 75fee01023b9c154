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
// it lies (`file` alone), a large regular file that may be mapped (`file`,
// `mappable`, then `mapped`), a directory, or an error.
//
// A large regular file is read until the scan begins to go through it
// (a later chunk, or trailers scattered over it): the answer near
// its start, or a listing that jumps from message to message, costs a few
// small reads and no mapping. That read stops the scan (map_instead), and
// the file is mapped and scanned again from its start.
struct input {
    sys::descriptor file;            // the file, or the stream `spooled` reads
    std::uint64_t mappable = 0;      // the size of a file to map once it is gone through
    sys::mapped_file mapped;         // the file's bytes, when it is mapped
    std::unique_ptr<spool> spooled;  // a stream, copied as the scan reads it
    bool directory = false;          // the name is a directory; nothing was opened
    sys::file_identity identity;     // which regular file it reads, when it reads one
    int error = 0;                   // the errno of why it cannot be opened

    // After a scan that stopped with `scan_error`: true when it stopped
    // because it began to go through a file to map, which is then mapped
    // (or, when it cannot be, read as any file) for a scan from its start.
    // The messages the stopped scan found come again, first.
    bool map_instead(int scan_error);

    // Whether the file shrank under its mapping: what the scan has looked at
    // since may be zeros in place of the file's bytes, so no message it finds
    // from then on is the file's.
    bool shrank() const noexcept { return mapped.faulted(); }

    // Why the scan of it, which stopped with `scan_error` (0 when it did not
    // fail), cannot be trusted: the file shrank under its mapping, its own
    // read error, or its spool's failure. Not failed() when nothing went
    // wrong.
    read_failure failure(int scan_error) const;

    // What the scan reads: the mapping, a file to map read until it is gone
    // through, the file as an OS file, which stands at its start, or the
    // spool, as an arriving source: the scan looks at what the stream has
    // given before it waits for more. Valid while the input lives and stays
    // where it is (the reader of a file to map holds its address).
    source for_scan() noexcept;

    // A second source over the same bytes, for reads beside the scan's (a
    // message's fields, its copy): the mapping, the spool through its own
    // positioned reads, which find every byte the scan has verified already
    // in the copy, or the file through reads that leave where it stands as
    // it was, so that the scan's source, which knows where the file stands,
    // is not disturbed. Valid while the input lives.
    source for_reads() const noexcept;

private:
    static std::int64_t read_until_gone_through(void* self, std::int64_t offset,
                                                unsigned char* into, std::size_t size) noexcept;
    bool gone_through_ = false;
    std::int64_t last_read_ = 0;  // where the last read made began
};

// Regular files from this size on are mapped rather than read where the
// platform maps files (see sys::map_file): below it, mapping and unmapping
// a file costs more than the copy it saves (docs/performance.md).
constexpr std::uint64_t map_from = std::uint64_t{4} << 20;

// The file `name` (UTF-8 on Windows), following symbolic links, as
// sys::open_file opens it. A regular file or block device is read where it
// lies (mapped once the scan goes through it, when it is a regular file of
// `map_from` bytes or more); anything else (a pipe, a FIFO, a socket, a
// character device) is spooled, `spool_limit` bytes at most (0: the
// default).
input open_input(const std::string& name, std::uint64_t spool_limit);

// The same for a file already opened as `opened` (see sys::open_entry).
input take_opened(const sys_result<sys::opened>& opened, std::uint64_t spool_limit);

// Standard input as `in` delivers it: read where it lies (or mapped, as
// above) when it is a regular file read from its start, spooled from where
// it stands otherwise.
// A stream without a descriptor (a test's) is spooled. A closed standard
// input is an error (EBADF), as reading it is.
input take_input(std::FILE* in, std::uint64_t spool_limit);

}  // namespace edp::cli

#endif
