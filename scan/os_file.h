// Files opened, read and sought with the system's own calls, without a
// stdio stream around them. The platform's headers stay in os_file.cpp.
#ifndef EDPROBE_SCAN_OS_FILE_H
#define EDPROBE_SCAN_OS_FILE_H

#include <cstddef>
#include <cstdint>

#include "scan/source.h"
#include "scan/sys_result.h"

namespace edp {

// The one value no open file has: -1, the failed descriptor of POSIX, and
// INVALID_HANDLE_VALUE on Windows alike.
constexpr os_file no_file = static_cast<os_file>(-1);

// Opens `path` (8-bit characters, as fopen takes them) for binary reading,
// as fopen(path, "rb") would (on Windows with the same sharing: others may
// read and write the file meanwhile), but bare, and so that child processes
// do not inherit it: a host that starts programs from other threads while a
// call runs does not hand them the file. The file, or the errno of why it
// could not be opened.
sys_result<os_file> open_file_for_scan(const char* path) noexcept;

// Opens `path` as open_file_for_scan does, but never waits and never
// takes a terminal: a FIFO without a writer is opened at once (POSIX
// O_NONBLOCK, which a regular file or block device does not heed) and a
// terminal does not become the process's controlling one. A directory,
// which Windows will not open as a file, fails there with EISDIR. For a
// probe that reads only what kind_of_file calls seekable.
sys_result<os_file> open_file_to_probe(const char* path) noexcept;

// What an open file is, as far as a scan cares: a file that can seek and
// ends (a regular file, a block device, a Windows disk file), a directory,
// or anything else: a FIFO, a socket, a character device such as a
// terminal or /dev/zero, a Windows pipe or console.
enum class file_kind { seekable, directory, other };
sys_result<file_kind> kind_of_file(os_file file) noexcept;

void close_file(os_file file) noexcept;

// Reads up to `size` bytes from the file's position, as fread does on an
// unbuffered stream: until `size` bytes or the end of the file. The bytes
// delivered, fewer than `size` only at the end of the file; or the errno of
// a failed read (what it delivered before failing is not to be used).
sys_result<std::size_t> read_file(os_file file, unsigned char* into, std::size_t size) noexcept;

// Seeks to an absolute position: done, or the errno of the failure (EINVAL
// for a position the system refuses, a negative one included).
sys_status seek_file(os_file file, std::int64_t position) noexcept;

}  // namespace edp

#endif
