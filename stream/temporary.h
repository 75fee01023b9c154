// The system calls a spool makes, in one place: the temporary folder, the
// file without a name it writes there, and the reads and writes of that
// file; the tool reads its inputs with the same reads (cli/system.h). temporary_posix.cpp and temporary_windows.cpp implement them, and
// CMake builds the one for the platform. Files are held as the C runtime's
// descriptors (on Windows the CRT's, over a HANDLE); names are bytes, UTF-8
// on Windows. Every call that can fail gives a sys_result: its value, or the
// errno of why there is none.
#ifndef EDPROBE_STREAM_TEMPORARY_H
#define EDPROBE_STREAM_TEMPORARY_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan/sys_result.h"

namespace edp {

// A folder for temporary files: its `path` (empty when there is none) and
// `shown`, how a message names it: "TMPDIR=DIR" when TMPDIR set it,
// "temporary folder DIR" otherwise.
struct temporary_folder {
    std::string path;
    std::string shown;
};

namespace temporary {

// TMPDIR (/tmp when unset) on POSIX, the folder GetTempPath names on
// Windows.
temporary_folder default_folder();

// A file in `dir` that has no name (POSIX: O_TMPFILE, or a name removed at
// once; Windows: a file deleted when its handle closes), so that nothing is
// left however the process ends, closed on exec (not inherited on Windows).
// Its descriptor, which the caller owns (see close).
sys_result<int> unnamed_file(const std::string& dir);

// Whether `dir` opens as a folder: ENOENT, ENOTDIR or EACCES say why not.
sys_status folder_opens(const std::string& dir);

// The bytes the process may still write to the file system that holds
// `dir` (statvfs's f_bavail; GetDiskFreeSpaceEx's caller-available bytes).
sys_result<std::uint64_t> free_space(const std::string& dir);

// Writes all of `data` at the end of what `fd` holds (ENOSPC for a write
// that made no progress; retried on EINTR).
sys_status write_all(int fd, const unsigned char* data, std::size_t size);

// Reads up to `size` bytes at `offset`, until the end or `size`: the count.
// Where `fd` stands is left as it was (the next write_all still goes to
// the end), so that a reader of the same descriptor in order is not
// disturbed: the tool peeks at the files it scans so (cli/system.h). On
// Windows it reads the HANDLE under the descriptor, which translates no
// text whatever mode the descriptor was opened in.
sys_result<std::size_t> read_at(int fd, std::int64_t offset, unsigned char* into,
                                std::size_t size);

// Reads up to `size` bytes from `fd` where it stands: the count, 0 at its
// end (retried on EINTR). What a spool's stream and the tool's inputs are
// read with.
sys_result<std::size_t> read_some(int fd, unsigned char* into, std::size_t size);

// Closes `fd` (a file of unnamed_file, or one the tool reads): nothing is
// left to lose, so a failure is not reported.
void close(int fd);

}  // namespace temporary
}  // namespace edp

#endif
